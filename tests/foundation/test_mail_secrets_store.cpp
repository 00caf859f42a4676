// The mail password store: its contract against the in-memory store and the Windows and macOS
// backends through their stand-ins, the Windows layer's decisions, the macOS command channel,
// and the older store.

#include "foundation/mail_secrets_store.h"
#include "mail_store_contract.h"
#include "mail_store_stand_ins.h"
#include "output_capture.h"
#include "foundation/secrets_store.h"
#include "foundation/zorva_windows_credential_store.h"

#include <QCryptographicHash>
#include <QTest>

#include <memory>

using namespace mail_store_stand_ins;
using mail_secrets_store::MailKeychainError;

namespace {

const QString ACCOUNT = QStringLiteral("imap:avocat@cabinet.fr");
const QString SERVICE = QString(mail_secrets_store::DEFAULT_SERVICE);

// Turns a thrown MailKeychainError into its message so that a test can compare it like a value.
// When nothing is thrown the marker "<no error>" comes back, which makes a missing error fail the
// comparison. Other exception types pass through.
QString keychain_error_text(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const MailKeychainError& error) {
    return error.message();
  }
  return QStringLiteral("<no error>");
}

// Builds the expected blob by hand, low byte first, so the result depends neither on the host's
// byte order nor on the encoder under test. "é" (U+00E9) becomes E9 00. No terminator is added, so
// n code units give exactly 2n bytes.
QByteArray utf16le(const QString& text) {
  QByteArray bytes;
  for (const QChar unit : text) {
    bytes.append(static_cast<char>(unit.unicode() & 0xff));
    bytes.append(static_cast<char>(unit.unicode() >> 8));
  }
  return bytes;
}

}  // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills a table for the slot of
// the same name, which then runs once per row and reads the columns with QFETCH. Column names must
// therefore match the fetched variable names.
class TestMailSecretsStore : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Rows carry only a name, because contract() builds the store itself and so each row starts from
  // an empty one.
  void contract_data() {
    QTest::addColumn<QString>("backend");
    QTest::newRow("in-memory") << QStringLiteral("memory");
    QTest::newRow("Credential Manager stand-in") << QStringLiteral("windows");
    QTest::newRow("security tool stand-in") << QStringLiteral("macos");
  }

  void contract() {
    QFETCH(QString, backend);
    FakeCredentialManager credentials;
    FakeSecurityTool security;
    std::unique_ptr<mail_secrets_store::MailSecretsStore> store;
    if (backend == QLatin1String("memory")) store = std::make_unique<mail_secrets_store::InMemoryMailSecretsStore>();
    if (backend == QLatin1String("windows"))
      store = std::make_unique<mail_secrets_store::CredentialManagerMailSecretsStore>(credentials);
    if (backend == QLatin1String("macos"))
      store = std::make_unique<mail_secrets_store::KeychainMailSecretsStore>(security.runner());

    // Capture starts before the contract runs so that whatever the store prints along the way can
    // be searched for passwords.
    test_support::OutputCapture capture;
    mail_store_contract::check_mail_store_contract(*store);
    const QByteArray output = capture.finish();
    // A failed check inside the contract helper returns only from that helper. Without this line
    // the test would go on to search the output of a half-finished run.
    if (QTest::currentTestFailed()) return;
    mail_store_contract::check_no_password_in(output);
    // Only the macOS row records argument lists, so the loop does nothing for the others. Process
    // arguments can be read by other processes on the machine, which is why a password must not
    // appear there.
    for (const QStringList& argv : security.argument_lists)
      mail_store_contract::check_no_password_in(argv.join(QLatin1Char(' ')).toUtf8());
  }

  // Windows layer.

  void target_name_is_the_service_and_the_hash_of_the_trimmed_key() {
    // The hash is taken over ACCOUNT without blanks, while the call below passes it with blanks
    // around it. Equality therefore proves that trimming comes before hashing.
    const QString expected_hash = QString::fromLatin1(
        QCryptographicHash::hash(ACCOUNT.toUtf8(), QCryptographicHash::Sha256).toHex());
    const QString target = zorva_windows_credential_store::build_target_name(QStringLiteral(" ZorvaJuvaneMailAccounts "),
                                                                            QStringLiteral("  ") + ACCOUNT + QStringLiteral(" "));
    QCOMPARE(target, QStringLiteral("Zorva/ZorvaJuvaneMailAccounts/") + expected_hash);
    // Section 2 is what follows the second slash. SHA-256 gives 32 bytes, hence 64 hex digits.
    QCOMPARE(target.section(QLatin1Char('/'), 2).size(), 64);
    // The target name must not show the mail address in readable form.
    QVERIFY(!target.contains(QStringLiteral("avocat")));
    // Padded and plain spellings must give the same target, otherwise a password saved under one
    // could not be found under the other.
    QCOMPARE(zorva_windows_credential_store::build_target_name(SERVICE, ACCOUNT), target);
    // Each pair blanks one part and keeps the other valid, so service and key are shown to be
    // refused independently.
    for (const auto& [service, key] : {std::pair{QStringLiteral(" "), ACCOUNT}, std::pair{SERVICE, QStringLiteral(" ")}}) {
      try {
        zorva_windows_credential_store::build_target_name(service, key);
        QFAIL("a blank target part was accepted");
      } catch (const zorva_windows_credential_store::WindowsCredentialError& error) {
        QCOMPARE(error.operation(), QStringLiteral("invalid_target"));
        // No system call failed here, so the text carries no Win32 code.
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Credential Manager invalid_target failed"));
      }
    }
  }

  // The code suffix appears only when a code is given: 5 yields "(Win32=5)". An empty operation
  // name is replaced by the word "credential".
  void windows_error_message() {
    QCOMPARE(QString::fromUtf8(zorva_windows_credential_store::WindowsCredentialError(QStringLiteral("write"), 5).what()),
             QStringLiteral("Credential Manager write failed (Win32=5)"));
    QCOMPARE(QString::fromUtf8(zorva_windows_credential_store::WindowsCredentialError(QString()).what()),
             QStringLiteral("Credential Manager credential failed"));
  }

  // Tests both sides of the size limit. 1280 characters at two bytes each make exactly 2560 bytes
  // and are stored, while 1281 characters make 2562 and are refused.
  void blob_is_utf16le_and_limited_to_2560_bytes() {
    FakeCredentialManager credentials;
    mail_secrets_store::CredentialManagerMailSecretsStore store(credentials);
    const QString longest(1280, QLatin1Char('x'));
    store.set_mail_password(ACCOUNT, longest);
    QCOMPARE(credentials.credentials.first(), utf16le(longest));
    QCOMPARE(store.get_mail_password(ACCOUNT), std::optional<QString>(longest));

    // Clears the traces of the accepted write so that the checks below concern the refused one
    // alone.
    credentials.credentials.clear();
    credentials.write_calls = 0;
    test_support::OutputCapture capture;
    const QString refused = keychain_error_text([&] { store.set_mail_password(ACCOUNT, longest + QLatin1Char('x')); });
    const QByteArray output = capture.finish();
    QCOMPARE(refused, QStringLiteral("Impossible d'enregistrer le mot de passe dans le Credential Manager."));
    // No write call and no entry together show that the length is checked before the credential
    // layer is asked to write.
    QCOMPARE(credentials.write_calls, 0);
    QVERIFY(credentials.credentials.isEmpty());
    QVERIFY(output.contains("[6I-2D1] échec écriture Credential Manager"));
  }

  // Saving no password does not remove the entry: it leaves one with an empty blob. Reading then
  // gives none and has_mail_password says false, yet delete_mail_password still returns true
  // because an entry was there to remove.
  void empty_password_leaves_an_empty_credential_read_as_none() {
    FakeCredentialManager credentials;
    mail_secrets_store::CredentialManagerMailSecretsStore store(credentials);
    store.set_mail_password(ACCOUNT, std::nullopt);
    QCOMPARE(credentials.credentials.size(), 1);
    QVERIFY(credentials.credentials.first().isEmpty());
    QCOMPARE(store.get_mail_password(ACCOUNT), std::nullopt);
    QVERIFY(!store.has_mail_password(ACCOUNT));
    QVERIFY(store.delete_mail_password(ACCOUNT));
  }

  // The byte count selects the decoding: an even size is read as UTF-16LE, an odd size as UTF-8.
  // Trailing NULs are dropped, and a result with no text left counts as none.
  void decode_credential_blob_data() {
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("blob");
    QTest::addColumn<QString>("expected");  // "<none>" for none
    const QString none = QStringLiteral("<none>");
    QTest::newRow("no blob") << false << QByteArray() << none;
    QTest::newRow("empty blob") << true << QByteArray() << none;
    QTest::newRow("even size: UTF-16LE") << true << utf16le(QStringLiteral("mot é\"\\")) << QStringLiteral("mot é\"\\");
    // Three letters take 6 bytes and the padding 4, so the size stays even at 10 and the two extra
    // NUL units must be dropped.
    QTest::newRow("UTF-16LE with trailing NULs") << true << utf16le(QStringLiteral("abc")) + QByteArray(4, '\0')
                                                 << QStringLiteral("abc");
    QTest::newRow("UTF-16LE of NULs only") << true << QByteArray(4, '\0') << none;
    // "a" takes one byte and "é" two, which makes 3 bytes, a size UTF-16 cannot have.
    QTest::newRow("odd size: UTF-8") << true << QByteArray("a\xc3\xa9") << QStringLiteral("aé");
    // The explicit length of 5 is needed, because the constructor would otherwise stop at the
    // first NUL. Two letters and three NULs give an odd size, so this is read as UTF-8.
    QTest::newRow("UTF-8 with a trailing NUL") << true << QByteArray("ab\0\0\0", 5) << QStringLiteral("ab");
    // FF never occurs in valid UTF-8, so the blob decodes to none instead of to replacement
    // characters.
    QTest::newRow("odd size, not UTF-8") << true << QByteArray("\xff\xfe\xfd") << none;
  }

  void decode_credential_blob() {
    QFETCH(bool, present);
    QFETCH(QByteArray, blob);
    QFETCH(QString, expected);
    const std::optional<QString> decoded =
        zorva_windows_credential_store::decode_credential_blob(present ? std::optional(blob) : std::nullopt);
    QCOMPARE(decoded.value_or(QStringLiteral("<none>")), expected);
  }

  // Each operation has its own user message and its own printed line. The system code 1312 goes
  // only into the printed line, not into the message.
  void windows_failures_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("expected_text");
    QTest::addColumn<QByteArray>("expected_line");
    QTest::newRow("write") << QStringLiteral("write")
                           << QStringLiteral("Impossible d'enregistrer le mot de passe dans le Credential Manager.")
                           << QByteArray("[6I-2D1] échec écriture Credential Manager (1312)\n");
    QTest::newRow("read") << QStringLiteral("read")
                          << QStringLiteral("Impossible de lire le mot de passe depuis le Credential Manager.")
                          << QByteArray("[6I-2D1] échec lecture Credential Manager (1312)\n");
    QTest::newRow("delete") << QStringLiteral("delete")
                            << QStringLiteral("Impossible de supprimer le mot de passe du Credential Manager.")
                            << QByteArray("[6I-2D1] échec suppression Credential Manager (1312)\n");
  }

  void windows_failures() {
    QFETCH(QString, operation);
    QFETCH(QString, expected_text);
    QFETCH(QByteArray, expected_line);
    FakeCredentialManager credentials;
    mail_secrets_store::CredentialManagerMailSecretsStore store(credentials);
    // All three errors are set, so each row fails at whichever call its operation makes first.
    credentials.write_error = credentials.read_error = credentials.delete_error = 1312;
    test_support::OutputCapture capture;
    const QString text = keychain_error_text([&] {
      if (operation == QLatin1String("write")) store.set_mail_password(ACCOUNT, mail_store_contract::FIRST_PASSWORD);
      // The read row goes through has_mail_password, which shows that a failed lookup throws
      // instead of answering false.
      if (operation == QLatin1String("read")) store.has_mail_password(ACCOUNT);
      if (operation == QLatin1String("delete")) store.delete_mail_password(ACCOUNT);
    });
    const QByteArray output = capture.finish();
    QCOMPARE(text, expected_text);
    // Equality, not a search, so an additional line or a missing line break would also fail.
    QCOMPARE(output, expected_line);
  }

  // The first deletion removes the entry and prints a line. The second finds nothing, returns
  // false without an error and prints nothing, so the output holds exactly one line.
  void windows_delete_prints_its_line_only_when_an_entry_went() {
    FakeCredentialManager credentials;
    mail_secrets_store::CredentialManagerMailSecretsStore store(credentials);
    store.set_mail_password(ACCOUNT, mail_store_contract::FIRST_PASSWORD);
    test_support::OutputCapture capture;
    QVERIFY(store.delete_mail_password(ACCOUNT));
    QVERIFY(!store.delete_mail_password(ACCOUNT));
    QCOMPARE(capture.finish(), QByteArray("[6I-2D1] secret Credential Manager supprimé\n"));
  }

  // macOS channel.

  void keychain_quote_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("quoted");
    QTest::newRow("plain") << QStringLiteral("abc") << QByteArray("\"abc\"");
    QTest::newRow("double quote") << QStringLiteral("a\"b") << QByteArray("\"a\\\"b\"");
    QTest::newRow("backslashes") << QStringLiteral("a\\b\\\\") << QByteArray("\"a\\\\b\\\\\\\\\"");
    QTest::newRow("single quote and blanks") << QStringLiteral(" it's ") << QByteArray("\" it's \"");
    QTest::newRow("accent") << QStringLiteral("é") << QByteArray("\"\xc3\xa9\"");
    // Empty text still yields a pair of quotes, so the argument keeps its place on the command
    // line.
    QTest::newRow("empty") << QString() << QByteArray("\"\"");
  }

  void keychain_quote() {
    QFETCH(QString, text);
    QFETCH(QByteArray, quoted);
    QCOMPARE(mail_secrets_store::keychain_quote(text), std::optional(quoted));
    // The tool's own splitting gives the text back.
    QCOMPARE(split_security_line(quoted), QStringList{text});
  }

  void keychain_command_carries_the_password_on_standard_input() {
    FakeSecurityTool security;
    mail_secrets_store::KeychainMailSecretsStore store(security.runner());
    // Holds the characters that need care on a command line: a double quote, a backslash, inner
    // and trailing blanks and a non-ASCII letter.
    const QString password = QStringLiteral("p\"a\\ss é ");
    store.set_mail_password(QStringLiteral(" ") + ACCOUNT, password);
    // The arguments hold just the tool and its interactive switch. The command itself, password
    // included, travels on standard input.
    QCOMPARE(security.argument_lists.last(), (QStringList{QStringLiteral("/usr/bin/security"), QStringLiteral("-i")}));
    // The account arrives trimmed while the password keeps its trailing blank inside the quotes.
    // The -U option updates an existing item instead of failing on it, and the final line break
    // ends the command.
    QCOMPARE(security.inputs.last(),
             QByteArray("add-generic-password -U -a \"imap:avocat@cabinet.fr\" -s \"ZorvaJuvaneMailAccounts\" -w "
                        "\"p\\\"a\\\\ss \xc3\xa9 \"\n"));
    QCOMPARE(store.get_mail_password(ACCOUNT), std::optional(password));
    // A read sends no secret, so it can use ordinary arguments and leave standard input empty.
    // With -w the tool prints only the password.
    QCOMPARE(security.argument_lists.last(),
             (QStringList{QStringLiteral("/usr/bin/security"), QStringLiteral("find-generic-password"),
                          QStringLiteral("-a"), ACCOUNT, QStringLiteral("-s"), SERVICE, QStringLiteral("-w")}));
    QVERIFY(security.inputs.last().isEmpty());
    for (const double timeout : security.timeouts) QCOMPARE(timeout, 30.0);
  }

  // A command ends at its line break, so a password containing one would be cut in two. The second
  // password, 4100 characters long, is refused for its length.
  void keychain_refuses_what_one_line_cannot_carry() {
    FakeSecurityTool security;
    mail_secrets_store::KeychainMailSecretsStore store(security.runner());
    for (const QString& password : {QStringLiteral("ligne\nsuivante"), QString(4100, QLatin1Char('x'))}) {
      test_support::OutputCapture capture;
      QCOMPARE(keychain_error_text([&] { store.set_mail_password(ACCOUNT, password); }),
               QStringLiteral("Impossible d'enregistrer le mot de passe dans le Trousseau."));
      QCOMPARE(capture.finish(), QByteArray("[6I-2D1] échec écriture Trousseau\n"));
    }
    // The tool was never started, so the refusal comes before any part of the password leaves the
    // process.
    QVERIFY(security.argument_lists.isEmpty());
  }

  void keychain_reading_strips_only_the_final_line_break() {
    FakeSecurityTool security;
    mail_secrets_store::KeychainMailSecretsStore store(security.runner());
    security.items.insert({SERVICE, ACCOUNT}, QStringLiteral("  entouré  "));
    QCOMPARE(store.get_mail_password(ACCOUNT), std::optional(QStringLiteral("  entouré  ")));
    security.items.insert({SERVICE, ACCOUNT}, QString());
    QCOMPARE(store.get_mail_password(ACCOUNT), std::nullopt);
  }

  // A tool that hangs is handled differently by each operation: reading gives none, deleting gives
  // false, and only saving throws, since the caller must know that the password was not kept.
  void keychain_time_outs() {
    FakeSecurityTool security;
    security.hangs = true;
    mail_secrets_store::KeychainMailSecretsStore store(security.runner());
    test_support::OutputCapture capture;
    QCOMPARE(store.get_mail_password(ACCOUNT), std::nullopt);
    QVERIFY(!store.delete_mail_password(ACCOUNT));
    QCOMPARE(keychain_error_text([&] { store.set_mail_password(ACCOUNT, mail_store_contract::FIRST_PASSWORD); }),
             QStringLiteral("Impossible d'enregistrer le mot de passe dans le Trousseau."));
    const QByteArray output = capture.finish();
    QVERIFY(output.contains("[ACCOUNT] action=keychain_read_timeout"));
    QVERIFY(output.contains("[6I-2D1] échec écriture Trousseau"));
    QVERIFY(!output.contains("secret Trousseau supprimé"));
    mail_store_contract::check_no_password_in(output);
  }

  void keychain_delete_prints_its_line() {
    FakeSecurityTool security;
    mail_secrets_store::KeychainMailSecretsStore store(security.runner());
    security.items.insert({SERVICE, ACCOUNT}, mail_store_contract::FIRST_PASSWORD);
    test_support::OutputCapture capture;
    QVERIFY(store.delete_mail_password(ACCOUNT));
    QVERIFY(!store.delete_mail_password(ACCOUNT));
    QCOMPARE(capture.finish(), QByteArray("[6I-2D1] secret Trousseau supprimé\n"));
  }

  // Older store.

  void older_store_reads_the_brevalis_service() {
    mail_secrets_store::InMemoryMailSecretsStore store;
    // The third argument files the entry under the service the older store looks in, not under the
    // default one.
    store.set_mail_password(QStringLiteral("ancien@cabinet.fr"), QStringLiteral("vieux"), QStringLiteral("Brevalis"));
    QCOMPARE(secrets_store::get_password(QStringLiteral(" ancien@cabinet.fr "), {.store = &store}),
             std::optional(QStringLiteral("vieux")));
    // A blank name and an unknown name both give none instead of an error.
    QCOMPARE(secrets_store::get_password(QStringLiteral("  "), {.store = &store}), std::nullopt);
    QCOMPARE(secrets_store::get_password(QStringLiteral("autre"), {.store = &store}), std::nullopt);
  }

  void older_store_windows_failure_keeps_only_the_code() {
    FakeCredentialManager credentials;
    mail_secrets_store::CredentialManagerMailSecretsStore store(credentials);
    // The entry is placed directly under its computed target, which shows that the older store
    // finds entries by the same target naming and UTF-16LE blob.
    credentials.credentials.insert(
        zorva_windows_credential_store::build_target_name(QStringLiteral("Brevalis"), QStringLiteral("ancien")),
        utf16le(QStringLiteral("vieux")));
    QCOMPARE(secrets_store::get_password(QStringLiteral("ancien"), {.store = &store}),
             std::optional(QStringLiteral("vieux")));
    credentials.read_error = 5;
    try {
      secrets_store::get_password(QStringLiteral("ancien"), {.store = &store});
      QFAIL("a read failure was not reported");
    } catch (const MailKeychainError&) {
      // Handlers are tried in order, so this one has to stand before the general one to notice a
      // mail store error derived from std::runtime_error.
      QFAIL("the older store reported a mail store error");
    } catch (const std::runtime_error& error) {
      // The text names get_password and the code, and nothing of the account or the password.
      QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Credential Manager get_password failed (Win32=5)"));
    }
  }
};

QTEST_GUILESS_MAIN(TestMailSecretsStore)
#include "test_mail_secrets_store.moc"
