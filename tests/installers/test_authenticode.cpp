// The Authenticode decision of the update setup: injected probes for every branch, the default
// probes on this system, the X.500 reading and PowerShell's subject through a runner stand-in.
#include "pe_fixture.h"
#include "test_ca.h"
#include "test_support.h"

#include "installers/zorva_windows_authenticode.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace zorva_windows_authenticode;
using zorva_windows_external_process::ExternalProcessResultV0;
using zorva_windows_external_process::ProcessRunOptions;

namespace {

// Checks how a setup file's signature is judged: trust comes first, then the signer's subject,
// then an exact match of its CN and O with the expected publisher. Functions passed in through
// options replace the Windows probes and the PowerShell process, so the branches can be driven on
// another system, and the table also fixes how often the fallback is asked. Further cases cover
// the default probes, the parsing of subjects and of PowerShell's output, and how the path is
// handed over. They share one small executable written at the start.
const QString PUBLISHER = QStringLiteral("CN=%1, O=%2, L=Paris, C=FR").arg(EXPECTED_SIGNER_CN_V0, EXPECTED_SIGNER_O_V0);
// The right CN without an O: not enough to accept the signer, and from the native reader it is
// what triggers the fallback.
const QString CN_ONLY = QStringLiteral("CN=%1, L=Paris").arg(EXPECTED_SIGNER_CN_V0);

// The answer of a reader stand-in: "raise" throws, anything else is "subject|technical".
SubjectProbe reader(const QString& answer, int* calls = nullptr) {
  // The answer is copied into the closure but the counter is only pointed to, so the counter must
  // outlive the probe.
  return [answer, calls](const QString&) -> std::pair<QString, QString> {
    // Counted before the throw, so a reader that raises still counts as asked.
    if (calls) ++*calls;
    if (answer == QLatin1String("raise")) throw std::runtime_error("probe failed");
    // Split at the last bar: "|native_signer_not_found" gives an empty subject and the text after
    // the bar as the technical part.
    const qsizetype bar = answer.lastIndexOf(QLatin1Char('|'));
    return {answer.left(bar), answer.mid(bar + 1)};
  };
}

}  // namespace

class TestAuthenticode : public QObject {
  Q_OBJECT

  QTemporaryDir folder_;
  // Path of the unsigned executable shared by the cases. It lives as long as the temporary folder,
  // and the cases read it without changing it.
  QString file_;

 private Q_SLOTS:
  // Qt Test calls this slot by its name, once, before the other slots.
  void initTestCase() {
    file_ = folder_.filePath(QStringLiteral("setup.exe"));
    QVERIFY(test_support::write_file(file_, pe_fixture::executable()));
  }

  // A subject probe, when given, takes the place of both readers, so the native and PowerShell
  // columns matter only in rows where it is empty or must be shown to be ignored.
  void decisions_data() {
    QTest::addColumn<QString>("trust");            // "yes" or "no"
    QTest::addColumn<QString>("subject_probe");    // "" for none, else a reader answer
    QTest::addColumn<QString>("native");           // reader answers used without a subject probe
    QTest::addColumn<QString>("powershell");
    QTest::addColumn<bool>("fallback");
    QTest::addColumn<bool>("trust_ok");
    QTest::addColumn<bool>("signer_ok");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("technical");
    QTest::addColumn<QString>("subject_source");
    QTest::addColumn<int>("powershell_calls");

    const QString mismatch_case = QStringLiteral("CN=%1, O=%2").arg(EXPECTED_SIGNER_CN_V0.toUpper(), EXPECTED_SIGNER_O_V0);
    // The subject would match, but refused trust ends the decision: no subject source is set and
    // the technical text holds the trust code alone.
    QTest::newRow("trust refused") << "no" << PUBLISHER + "|injected" << "" << "" << true << false << false
                                   << "trust_invalid" << "WinVerifyTrust:0x800B0100" << "" << 0;
    QTest::newRow("injected publisher") << "yes" << PUBLISHER + "|probe_ok" << "" << "" << true << true << true << "ok"
                                        << "ERROR_SUCCESS|probe_ok" << "injected" << 0;
    // The exception does not escape. Its type name goes into the technical text, while its message
    // "probe failed" does not.
    QTest::newRow("subject probe raises") << "yes" << "raise" << "" << "" << true << true << false
                                          << "subject_unavailable" << "ERROR_SUCCESS|subject_probe_exception:runtime_error"
                                          << "injected" << 0;
    // Only the capitals of the CN differ, which is enough for a mismatch.
    QTest::newRow("CN in other capitals") << "yes" << mismatch_case + "|probe_ok" << "" << "" << true << true << false
                                          << "signer_mismatch" << "ERROR_SUCCESS|probe_ok" << "injected" << 0;
    // An injected subject is final: PowerShell would supply the matching O here, yet it must not
    // be asked.
    QTest::newRow("injected CN without O: no fallback") << "yes" << CN_ONLY + "|probe_ok" << "" << PUBLISHER + "|ps"
                                                        << true << true << false << "signer_mismatch"
                                                        << "ERROR_SUCCESS|probe_ok" << "injected" << 0;
    QTest::newRow("native publisher") << "yes" << "" << PUBLISHER + "|native_rdn" << "" << true << true << true << "ok"
                                      << "ERROR_SUCCESS|native_rdn" << "native" << 0;
    // A complete identity of someone else is an answer, not a gap, so the matching PowerShell
    // subject is never consulted.
    QTest::newRow("native other publisher") << "yes" << "" << "CN=Autre, O=Autre|native_rdn" << PUBLISHER + "|ps"
                                            << true << true << false << "signer_mismatch"
                                            << "ERROR_SUCCESS|native_rdn" << "native" << 0;
    // The CN fits but the O is missing, so PowerShell is asked once. Its subject replaces the
    // native one, and both technical texts are joined by bars.
    QTest::newRow("native CN without O, PowerShell gives O")
        << "yes" << "" << CN_ONLY + "|native_rdn" << PUBLISHER + "|powershell_status=Valid" << true << true << true
        << "ok" << "ERROR_SUCCESS|native_rdn|powershell_status=Valid" << "powershell_fallback" << 1;
    QTest::newRow("native empty, PowerShell gives subject")
        << "yes" << "" << "|native_signer_not_found" << PUBLISHER + "|powershell_status=Valid" << true << true << true
        << "ok" << "ERROR_SUCCESS|native_signer_not_found|powershell_status=Valid" << "powershell_fallback" << 1;
    // An empty fallback answer adds nothing: its technical text is dropped and the native one
    // stands, though the call itself is counted.
    QTest::newRow("native empty, PowerShell empty") << "yes" << "" << "|native_signer_not_found" << "|powershell_status="
                                                    << true << true << false << "subject_unavailable"
                                                    << "ERROR_SUCCESS|native_signer_not_found" << "native_empty" << 1;
    // An exception in the fallback ends like an empty answer, with the native error code kept for
    // diagnosis.
    QTest::newRow("native empty, PowerShell raises") << "yes" << "" << "|CryptQueryObject:2148081670" << "raise" << true
                                                     << true << false << "subject_unavailable"
                                                     << "ERROR_SUCCESS|CryptQueryObject:2148081670" << "native_empty" << 1;
    // A crash of the native reader is recorded under a prefix of its own, different from that of
    // an injected probe, and leaves the subject unavailable.
    QTest::newRow("native raises") << "yes" << "" << "raise" << "|x" << false << true << false << "subject_unavailable"
                                   << "ERROR_SUCCESS|native_crash:runtime_error" << "native_empty" << 0;
    // The same native answer that led to the fallback above is a plain mismatch when the fallback
    // is switched off.
    QTest::newRow("fallback not allowed") << "yes" << "" << CN_ONLY + "|native_rdn" << PUBLISHER + "|ps" << false << true
                                          << false << "signer_mismatch" << "ERROR_SUCCESS|native_rdn" << "native" << 0;
  }

  void decisions() {
    QFETCH(QString, trust);
    QFETCH(QString, subject_probe);
    QFETCH(QString, native);
    QFETCH(QString, powershell);
    QFETCH(bool, fallback);
    QFETCH(bool, trust_ok);
    QFETCH(bool, signer_ok);
    QFETCH(QString, status);
    QFETCH(QString, technical);
    QFETCH(QString, subject_source);
    QFETCH(int, powershell_calls);

    int subject_calls = 0;
    int fallback_calls = 0;
    AuthenticodeVerifyOptions options{
        .trust_probe = [trust](const QString&) -> std::pair<bool, QString> {
          // Stands for the Windows trust check; its text becomes the first part of the technical
          // result.
          if (trust == QLatin1String("yes")) return {true, QStringLiteral("ERROR_SUCCESS")};
          return {false, QStringLiteral("WinVerifyTrust:0x800B0100")};
        },
        .allow_powershell_subject_fallback = fallback,
        .native_subject_reader = reader(native),
        .powershell_subject_reader = reader(powershell, &fallback_calls),
    };
    // Left unset when the column is empty, because the mere presence of a subject probe makes the
    // native and PowerShell readers unused.
    if (!subject_probe.isEmpty()) options.subject_probe = reader(subject_probe, &subject_calls);

    const WindowsAuthenticodeResultV0 result = verify_windows_authenticode_file_v0(file_, options);
    QCOMPARE(result.trust_ok, trust_ok);
    QCOMPARE(result.signer_ok, signer_ok);
    QCOMPARE(result.status, status);
    QCOMPARE(result.technical, technical);
    // Holds for each row, since the trust probe is injected in all of them.
    QCOMPARE(result.trust_source, QStringLiteral("injected"));
    QCOMPARE(result.subject_source, subject_source);
    QCOMPARE(fallback_calls, powershell_calls);
    if (!trust_ok) QCOMPARE(subject_calls, 0);  // the subject is never read without trust
    // The parsed names are compared only for accepted signers; in the other rows they may be empty
    // or belong to someone else.
    if (signer_ok) {
      QCOMPARE(result.cn, EXPECTED_SIGNER_CN_V0);
      QCOMPARE(result.o, EXPECTED_SIGNER_O_V0);
    }
    QCOMPARE(result.thumbprint, QString());
  }

  void missing_file() {
    const WindowsAuthenticodeResultV0 result =
        verify_windows_authenticode_file_v0(folder_.filePath(QStringLiteral("absent.exe")));
    // The default trust check would answer "not_windows" on this system, so "missing" shows that
    // the file's existence is examined before trust.
    QCOMPARE(result.status, QStringLiteral("missing"));
    QCOMPARE(result.technical, QStringLiteral("missing_file"));
    QVERIFY(!result.trust_ok && !result.signer_ok);
  }

  // Off Windows no signature is ever trusted, whatever a subject probe says; a signed and an
  // unsigned executable alike.
  void default_trust_refuses_every_file_here() {
    QTemporaryDir pki;
    test_support::TestCa ca;
    QVERIFY(ca.create(pki.filePath(QStringLiteral("ca"))));
    // A server certificate serves as signer here; what counts is that its CN is the expected one,
    // so the name alone could not explain the refusal.
    const auto signer = ca.issue_server_certificate(QStringLiteral("signer"), EXPECTED_SIGNER_CN_V0, {}, {});
    QVERIFY(!signer.certificate_path.isEmpty());
    const QString signed_file = pki.filePath(QStringLiteral("signed.exe"));
    QByteArray output;
    // Needs the osslsigncode program on the machine; an exit code other than 0 fails the case.
    QCOMPARE(test_support::run_program(QStringLiteral("osslsigncode"),
                                       {QStringLiteral("sign"), QStringLiteral("-certs"), signer.certificate_path,
                                        QStringLiteral("-key"), signer.key_path, QStringLiteral("-in"), file_,
                                        QStringLiteral("-out"), signed_file},
                                       &output),
             0);
    // The signature is added to the file, so a larger size confirms that the two paths compared
    // below really differ.
    QVERIFY(test_support::read_file(signed_file).size() > pe_fixture::executable().size());

    for (const QString& path : {file_, signed_file}) {
      // The trust probe is left at its default while the subject probe offers the right publisher,
      // so only the trust check can cause the refusal.
      const WindowsAuthenticodeResultV0 result = verify_windows_authenticode_file_v0(
          path, {.subject_probe = reader(PUBLISHER + QStringLiteral("|probe_ok"))});
      QCOMPARE(result.status, QStringLiteral("trust_invalid"));
      QCOMPARE(result.technical, QStringLiteral("not_windows"));
      QCOMPARE(result.trust_source, QStringLiteral("winverifytrust"));
      QVERIFY(!result.trust_ok && !result.signer_ok);
    }
    // The three underlying functions are also called directly: each refuses with the same reason
    // instead of failing in its own way.
    QCOMPARE(winverify_trust_file_v0(signed_file), std::make_pair(false, QStringLiteral("not_windows")));
    QCOMPARE(extract_signer_subject_native_v0(signed_file), std::make_pair(QString(), QStringLiteral("not_windows")));
    QCOMPARE(extract_signer_subject_powershell_v0(signed_file, {.windows = false}),
             std::make_pair(QString(), QStringLiteral("not_windows")));
  }

  void x500_attributes_data() {
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("attr");
    QTest::addColumn<QString>("value");
    QTest::newRow("CN") << "CN=Editeur X, O=Editeur X SA, C=FR" << "CN" << "Editeur X";
    // Attribute names are matched without regard to case, in the subject as well as in the
    // request, while values keep their capitals.
    QTest::newRow("lower-case name") << "cn=x, o=y" << "CN" << "x";
    // The requested name is trimmed as well, so " o " finds O.
    QTest::newRow("lower-case wanted") << "CN=x, O=y" << " o " << "y";
    // A comma inside quotes belongs to the value and does not end it; the quotes themselves are
    // removed.
    QTest::newRow("quoted comma") << "CN=\"Editeur, SA\", O=Editeur" << "CN" << "Editeur, SA";
    // The comma inside the quoted CN must not shift the search: the attribute that follows is
    // still found whole.
    QTest::newRow("after a quoted value") << "CN=\"Editeur, SA\", O=Editeur" << "O" << "Editeur";
    QTest::newRow("blanks around") << "  CN =  Editeur  ,O= Z " << "CN" << "Editeur";
    // With a repeated attribute the first value wins.
    QTest::newRow("first of two") << "OU=a, OU=b" << "OU" << "a";
    // An absent attribute gives an empty string, not an error.
    QTest::newRow("absent") << "CN=x, O=y" << "L" << "";
    // The whole name must match, so CNX is passed over and the search goes on to the real CN.
    QTest::newRow("prefix is not the name") << "CNX=a, CN=b" << "CN" << "b";
    QTest::newRow("empty subject") << " " << "CN" << "";
    QTest::newRow("empty attribute") << "CN=x" << " " << "";
  }

  void x500_attributes() {
    QFETCH(QString, subject);
    QFETCH(QString, attr);
    QFETCH(QString, value);
    QCOMPARE(parse_x500_attribute_v0(subject, attr), value);
  }

  // Surrounding blanks are forgiven on both names, but a change of case or a missing O is not.
  void identity_is_exact_after_trimming() {
    QVERIFY(signer_identity_matches_zorva_v0(QStringLiteral("  ") + EXPECTED_SIGNER_CN_V0, EXPECTED_SIGNER_O_V0 + QStringLiteral(" ")));
    QVERIFY(!signer_identity_matches_zorva_v0(EXPECTED_SIGNER_CN_V0.toLower(), EXPECTED_SIGNER_O_V0));
    QVERIFY(!signer_identity_matches_zorva_v0(EXPECTED_SIGNER_CN_V0, QString()));
  }

  void powershell_subject_data() {
    QTest::addColumn<QString>("stdout_text");
    QTest::addColumn<bool>("timed_out");
    QTest::addColumn<QString>("runner_technical");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("technical");
    QTest::newRow("valid") << "Valid|CN=Editeur X, O=Editeur X\r\n" << false << "" << "CN=Editeur X, O=Editeur X"
                           << "powershell_status=Valid";
    // Only the last non-blank line is read, so a warning printed before it does no harm. A status
    // other than Valid is reported as it stands.
    QTest::newRow("last line counts") << "warning\nNotSigned|\n" << false << "" << "" << "powershell_status=NotSigned";
    // The line is split at its first bar, which leaves later bars inside the subject; the blanks
    // around it are trimmed.
    QTest::newRow("bar inside the subject") << "Valid| CN=a|b \n" << false << "" << "CN=a|b" << "powershell_status=Valid";
    QTest::newRow("nothing printed") << "" << false << "" << "" << "powershell_status=";
    // A usable line was printed, but the time-out takes precedence and the subject is dropped.
    QTest::newRow("time-out") << "Valid|CN=x" << true << "timeout" << "" << "powershell:timeout";
    // Only the part before the colon is kept, so the system's message does not reach the technical
    // text.
    QTest::newRow("cannot start") << "" << false << "os_error:No such file" << "" << "powershell:os_error";
  }

  void powershell_subject() {
    QFETCH(QString, stdout_text);
    QFETCH(bool, timed_out);
    QFETCH(QString, runner_technical);
    QFETCH(QString, subject);
    QFETCH(QString, technical);
    QStringList argv;
    ProcessRunOptions seen;
    const PowerShellAccess access{
        .runner = [&](const QStringList& arguments, const ProcessRunOptions& options) {
          // Keeps what the function asked for, so that the arguments and options can be compared
          // after the call.
          argv = arguments;
          seen = options;
          ExternalProcessResultV0 run;
          // Both kinds of failure, time-out and failed start, come with a return code of -1.
          run.returncode = timed_out || !runner_technical.isEmpty() ? -1 : 0;
          run.stdout_text = stdout_text;
          run.timed_out = timed_out;
          run.technical = runner_technical;
          return run;
        },
        .windows = true};
    QCOMPARE(extract_signer_subject_powershell_v0(file_, access), std::make_pair(subject, technical));
    // Only the fixed head is compared: program, switches and "-Command". The script text after it
    // is examined in the next case.
    QCOMPARE(argv.mid(0, 4), (QStringList{QStringLiteral("powershell.exe"), QStringLiteral("-NoProfile"),
                                          QStringLiteral("-NonInteractive"), QStringLiteral("-Command")}));
    QCOMPARE(seen.timeout, 60.0);
  }

  // The path reaches PowerShell as data: no character of it is in the argument list.
  void powershell_gets_the_path_as_data() {
    // Typographic and plain quotes, $(...) and backticks all have a meaning in PowerShell source,
    // so a path pasted into the command would change it.
    const QString path = folder_.filePath(QStringLiteral("Jean’s 'setup' $(calc) `x`.exe"));
    QVERIFY(test_support::write_file(path, pe_fixture::executable()));
    QStringList argv;
    ProcessRunOptions seen;
    const PowerShellAccess access{.runner =
                                      [&](const QStringList& arguments, const ProcessRunOptions& options) {
                                        argv = arguments;
                                        seen = options;
                                        ExternalProcessResultV0 run;
                                        run.returncode = 0;
                                        run.stdout_text = QStringLiteral("Valid|CN=x");
                                        return run;
                                      },
                                  .windows = true};
    // The returned subject does not matter here; the case looks only at what the runner received.
    extract_signer_subject_powershell_v0(path, access);
    const QString command_line = argv.join(QLatin1Char(' '));
    // The pieces are looked for one by one, so a path that was escaped or only partly copied into
    // the arguments would be noticed too.
    for (const QString& piece : {QStringLiteral("Jean"), QStringLiteral("’"), QStringLiteral("$(calc)"),
                                 QStringLiteral("`x`"), QStringLiteral("'setup'")}) {
      QVERIFY2(!command_line.contains(piece), qPrintable(command_line));
    }
    // The command names the environment variable instead of the path, and -LiteralPath keeps
    // wildcard characters in it from being expanded.
    QVERIFY(command_line.contains(QStringLiteral("-LiteralPath $env:ZORVA_VERIFY_PATH")));
    // The environment is optional, so its presence is checked before the next line reads through
    // it.
    QVERIFY(seen.env.has_value());
    // The value must arrive unchanged, with nothing quoted, escaped or replaced.
    QCOMPARE(seen.env->value(QStringLiteral("ZORVA_VERIFY_PATH")), path);
  }
};

// Runs under a QCoreApplication, so these cases need no display.
QTEST_GUILESS_MAIN(TestAuthenticode)
#include "test_authenticode.moc"
