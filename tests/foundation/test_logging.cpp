// The event log: redaction, line format, levels and the stream.
#include "test_support.h"
#include "foundation/zorva_logging.h"

#include <QFile>
#include <QSet>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <thread>
#include <unistd.h>

using namespace zorva_logging;
using Write = std::function<void()>;
Q_DECLARE_METATYPE(Write)
Q_DECLARE_METATYPE(zorva_logging::LogValue)
Q_DECLARE_METATYPE(std::optional<QByteArray>)

namespace test_errors {
struct DiskFullError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
}  // namespace test_errors

namespace {

// Sends descriptor 2 into a temporary file while write runs and returns what was written.
QByteArray captured_standard_error(const Write& write) {
  QTemporaryFile file;
  if (!file.open()) return "<capture failed>";
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(file.handle(), STDERR_FILENO);
  write();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  QFile written(file.fileName());
  written.open(QIODevice::ReadOnly);
  return written.readAll();
}

// Sets or removes ZORVA_DIAGNOSTIC for one scope.
class DiagnosticSwitch {
 public:
  explicit DiagnosticSwitch(const std::optional<QByteArray>& value) {
    if (value) {
      qputenv("ZORVA_DIAGNOSTIC", *value);
    } else {
      qunsetenv("ZORVA_DIAGNOSTIC");
    }
  }
  ~DiagnosticSwitch() { qunsetenv("ZORVA_DIAGNOSTIC"); }
};

}  // namespace

class TestLogging : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void golden_lines_data();
  void golden_lines();
  void diagnostic_switch_data();
  void diagnostic_switch();
  void no_secret_in_any_line_data();
  void no_secret_in_any_line();
  void safe_hash_of_empty_values();
  void provider_names_data();
  void provider_names();
  void lines_of_threads_never_interleave();
  void unusable_standard_error_data();
  void unusable_standard_error();
};

void TestLogging::golden_lines_data() {
  QTest::addColumn<Write>("write");
  QTest::addColumn<QByteArray>("expected");

  QTest::newRow("product event") << Write([] {
    product_log("REFRESH", "finished", {{"duration_ms", 1234}, {"result", "error"}});
  }) << QByteArray("[REFRESH] action=finished duration_ms=1234 result=error\n");
  QTest::newRow("keys trimmed, lower-cased, sorted; value kinds")
      << Write([] {
           product_log("MAIL", "listed",
                       {{"seconds", 1.5}, {" Count ", 5}, {"automatic", true}, {"limit", 2.0}, {"records", std::nullopt}});
         })
      << QByteArray("[MAIL] action=listed automatic=True count=5 limit=2.0 seconds=1.5\n");
  QTest::newRow("empty category") << Write([] { product_log("", "started"); }) << QByteArray("[APP] action=started\n");
  QTest::newRow("category upper-cased") << Write([] { product_log(" Gmail ", "fetched"); })
                                         << QByteArray("[GMAIL] action=fetched\n");

  QTest::newRow("account id hashed") << Write([] {
    product_log("ACCOUNT", "switched", {{"account_id", "gmail:jean.dupont@cabinet.fr"}});
  }) << QByteArray("[ACCOUNT] action=switched account_hash=cb859b7e81\n");
  QTest::newRow("hashes given pass, lower-cased") << Write([] {
    product_log("ACCOUNT", "moved", {{"from_hash", "0123abcdef"}, {"to_hash", "ABCDEF12"}});
  }) << QByteArray("[ACCOUNT] action=moved from_hash=0123abcdef to_hash=abcdef12\n");
  QTest::newRow("hashed keys renamed") << Write([] {
    product_log("MAIL", "seen",
                {{"uid", 42}, {"to_account", "imap:cabinet-martin"}, {"message_id", "<AB12@mail.cabinet.fr>"},
                 {"mailbox", "INBOX"}});
  }) << QByteArray("[MAIL] action=seen account_hash=126c0fdab1 mailbox_hash=83ecb521bf message_id_hash=563be132f4 "
                   "uid_hash=73475cb40a\n");

  QTest::newRow("secrets and mail content dropped") << Write([] {
    product_log("MAIL", "listed",
                {{"password", "hunter2"},
                 {"token", "t0k"},
                 {"subject", "Divorce"},
                 {"body", "Bonjour"},
                 {"search_query", "avocat"},
                 {"client_secret", "s"},
                 {"api_token", "a"},
                 {"proton_bridge_pass", "p"},
                 {"credential_file", "c"},
                 {"count", 3}});
  }) << QByteArray("[MAIL] action=listed count=3\n");
  QTest::newRow("file name gives its extension")
      << Write([] { product_log("MAIL", "found", {{"filename", "Contrat signé.PDF"}}); })
      << QByteArray("[MAIL] action=found ext=pdf\n");
  QTest::newRow("paths give resource=path") << Write([] {
    product_log("STORAGE", "written", {{"file_path", "/home/u/x.json"}});
    product_log("STORAGE", "written", {{"backup_path", "C:\\Users\\u"}});
    product_log("STORAGE", "written", {{"detail", "~/Documents/Clients"}});
  }) << QByteArray("[STORAGE] action=written resource=path\n"
                   "[STORAGE] action=written resource=path\n"
                   "[STORAGE] action=written resource=path\n");

  QTest::newRow("address among words") << Write([] {
    product_log("MAIL", "noted", {{"detail", "écrire à jean.dupont@cabinet.fr demain"}});
  }) << QByteArray("[MAIL] action=noted email_hash=ea4ce1e3ab\n");
  QTest::newRow("account id holding an address") << Write([] {
    product_log("MAIL", "noted", {{"detail", "gmail:jean.dupont@cabinet.fr"}});
  }) << QByteArray("[MAIL] action=noted email_hash=cb859b7e81\n");
  QTest::newRow("account id without an address")
      << Write([] { product_log("MAIL", "noted", {{"detail", "imap:cabinet-martin"}}); })
      << QByteArray("[MAIL] action=noted value_hash=126c0fdab1\n");

  QTest::newRow("endpoint loses query and fragment") << Write([] {
    product_log("MICROSOFT", "called", {{"url", "https://graph.example.com/v1.0/me/messages?$top=10#x"}});
  }) << QByteArray("[MICROSOFT] action=called endpoint=https://graph.example.com/v1.0/me/messages\n");
  QTest::newRow("endpoint loses its sign-in part") << Write([] {
    product_log("IMAP", "called", {{"endpoint", "imaps://jean:motdepasse@imap.example.com:993/INBOX?x=1"}});
  }) << QByteArray("[IMAP] action=called endpoint=imaps://imap.example.com:993/INBOX\n");
  QTest::newRow("endpoint without scheme") << Write([] {
    product_log("IMAP", "called", {{"endpoint", "imap.example.com/path?q=1#f"}});
  }) << QByteArray("[IMAP] action=called endpoint=imap.example.com/path\n");
  QTest::newRow("endpoint that cannot be read")
      << Write([] { product_log("IMAP", "called", {{"endpoint", "https://[::1/path"}}); })
      << QByteArray("[IMAP] action=called endpoint=url\n");
  QTest::newRow("line scrubbed of addresses")
      << Write([] { product_log("MAIL", "called", {{"endpoint", "mailto:jean.dupont@cabinet.fr"}}); })
      << QByteArray("[MAIL] action=called endpoint=mailto:<email>\n");

  QTest::newRow("error message scrubbed") << Write([] {
    error_log("STORAGE", "failed", LogError{"RuntimeError", "token: abc and path /home/u/x"});
  }) << QByteArray("[STORAGE] action=failed error=RuntimeError error_detail=token=<redacted> and path <path>\n");
  QTest::newRow("bearer token after a space") << Write([] {
    error_log("GMAIL", "failed", LogError{"RuntimeError", "refus Bearer abc123 du serveur"});
  }) << QByteArray("[GMAIL] action=failed error=RuntimeError error_detail=refus Bearer=<redacted> du serveur\n");
  QTest::newRow("authorization header replaced whole") << Write([] {
    error_log("IMAP", "failed", LogError{"RuntimeError", "Authorization: Basic dXNlcjpwYXNz\nsuite"});
  }) << QByteArray("[IMAP] action=failed error=RuntimeError error_detail=authorization: <redacted>\\nsuite\n");
  QTest::newRow("token after a space") << Write([] {
    error_log("IMAP", "failed", LogError{"RuntimeError", "token abc refusé"});
  }) << QByteArray("[IMAP] action=failed error=RuntimeError error_detail=token=<redacted> refusé\n");
  QTest::newRow("text without secret unchanged") << Write([] {
    error_log("IMAP", "failed", LogError{"RuntimeError", "Le serveur IMAP a refusé la connexion."});
  }) << QByteArray("[IMAP] action=failed error=RuntimeError error_detail=Le serveur IMAP a refusé la connexion.\n");
  QTest::newRow("error message cut to 160") << Write([] {
    error_log("STORAGE", "failed", LogError{"RuntimeError", QString(200, u'e')});
  }) << QByteArray("[STORAGE] action=failed error=RuntimeError error_detail=" + QByteArray(157, 'e') + "...\n");
  QTest::newRow("error replaces a field named error") << Write([] {
    error_log("IMAP", "fetch", LogError{"TimeoutError", "délai dépassé"}, {{"error", "ancien"}, {"count", 2}});
  }) << QByteArray("[IMAP] action=fetch count=2 error=TimeoutError error_detail=délai dépassé\n");
  QTest::newRow("error of a caught exception") << Write([] {
    try {
      throw test_errors::DiskFullError("disque plein");
    } catch (const std::exception& error) {
      error_log("STORAGE", "write", log_error_from(error));
    }
  }) << QByteArray("[STORAGE] action=write error=DiskFullError error_detail=disque plein\n");

  QTest::newRow("value of 300 characters") << Write([] {
    product_log("UI", "shown", {{"detail", QString(300, u'a')}});
  }) << QByteArray("[UI] action=shown detail=" + QByteArray(117, 'a') + "...\n");
  QTest::newRow("control characters escaped") << Write([] {
    warning_log("IMAP", "refused", {{"status", "NO ligne 1\r\n[IMAP] action=forged\tfin\x01\x7f"}});
  }) << QByteArray("[IMAP] action=refused status=NO ligne 1\\r\\n[IMAP] action=forged\\tfin\\x01\\x7f\n");
  QTest::newRow("escaping after the cut") << Write([] {
    warning_log("IMAP", "refused", {{"status", QString(116, u'b') + u'\n' + QString(20, u'c')}});
  }) << QByteArray("[IMAP] action=refused status=" + QByteArray(116, 'b') + "\\n...\n");
}

void TestLogging::golden_lines() {
  QFETCH(Write, write);
  QFETCH(QByteArray, expected);
  QCOMPARE(captured_standard_error(write), expected);
}

void TestLogging::diagnostic_switch_data() {
  QTest::addColumn<std::optional<QByteArray>>("value");
  QTest::addColumn<bool>("written");
  QTest::newRow("1 between blanks") << std::optional<QByteArray>(" 1 ") << true;
  QTest::newRow("1 between tab and line break") << std::optional<QByteArray>("\t1\n") << true;
  QTest::newRow("unset") << std::optional<QByteArray>() << false;
  QTest::newRow("true") << std::optional<QByteArray>("true") << false;
  QTest::newRow("0") << std::optional<QByteArray>("0") << false;
  QTest::newRow("11") << std::optional<QByteArray>("11") << false;
}

void TestLogging::diagnostic_switch() {
  QFETCH(std::optional<QByteArray>, value);
  QFETCH(bool, written);
  const DiagnosticSwitch diagnostics(value);
  QCOMPARE(is_diagnostic_enabled(), written);
  const QByteArray output = captured_standard_error([] {
    diagnostic_log("STORAGE", "read", {{"resource", "tracking_settings.json"}, {"source", "production"}, {"result", "ok"}});
  });
  QCOMPARE(output, written ? QByteArray("[STORAGE] action=read resource=tracking_settings.json result=ok source=production\n")
                           : QByteArray());
}

void TestLogging::no_secret_in_any_line_data() {
  QTest::addColumn<QString>("key");
  QTest::addColumn<LogValue>("value");
  QTest::addColumn<QStringList>("secrets");
  const auto row = [](const char* key, const LogValue& value, const QStringList& secrets) {
    QTest::newRow(key) << QString::fromUtf8(key) << value << secrets;
  };
  row("password", "Hunter2!", {"Hunter2"});
  row("IMAP_Password", "Hunter2!", {"Hunter2"});
  row("refresh_token", "1//0gRefresh", {"0gRefresh"});
  row("access_token", "ya29.Access", {"ya29"});
  row("oauth_token", "ya29.Access", {"ya29"});
  row("client_secret", "GOCSPX-Secret", {"GOCSPX"});
  row("proton_bridge_pass", "BridgePass", {"BridgePass"});
  row("subject", "Divorce Martin", {"Divorce"});
  row("body", "Madame Martin", {"Martin"});
  row("query", "from:martin", {"martin"});
  row("search_query", "Martin", {"Martin"});
  row("credentials", "{\"key\":1}", {"key"});
  row("file_path", "/home/jean/Clients/Martin/contrat.pdf", {"jean", "Martin", "contrat"});
  row("detail", "C:\\Clients\\Martin\\contrat.pdf", {"Martin", "contrat"});
  row("filename", "Martin contrat.pdf", {"Martin", "contrat"});
  row("name", "Clients/Martin", {"Martin"});
  row("email", "jean.dupont@cabinet.fr", {"jean", "cabinet"});
  row("address", "Jean Dupont", {"Jean"});
  row("status", "échec pour jean.dupont@cabinet.fr", {"jean", "cabinet"});
  row("reason", "compte imap:cabinet-martin", {"cabinet", "martin"});
  row("account_scope", "gmail:jean.dupont@cabinet.fr", {"jean", "cabinet"});
  row("endpoint", "https://jean:Hunter2@imap.example.com/?token=abc", {"jean", "Hunter2", "abc"});
  row("error", LogError{"ValueError", "password=Hunter2 at /home/jean/x for jean.dupont@cabinet.fr Bearer: ya29"},
      {"Hunter2", "jean", "cabinet", "ya29"});
  row("unknown_key", "microsoft:jean@cabinet.fr", {"jean", "cabinet"});
}

void TestLogging::no_secret_in_any_line() {
  QFETCH(QString, key);
  QFETCH(LogValue, value);
  QFETCH(QStringList, secrets);
  const DiagnosticSwitch diagnostics(QByteArray("1"));
  const Fields fields = {{key, value}};
  const QByteArray output = captured_standard_error([&] {
    product_log("MAIL", "listed", fields);
    diagnostic_log("MAIL", "listed", fields);
    warning_log("MAIL", "listed", fields);
    error_log("MAIL", "listed", std::nullopt, fields);
  });
  QCOMPARE(output.count('\n'), 4);
  for (const QString& secret : secrets) {
    QVERIFY2(!QString::fromUtf8(output).contains(secret, Qt::CaseInsensitive), output.constData());
  }
}

void TestLogging::safe_hash_of_empty_values() {
  for (const LogValue& empty : {LogValue(), LogValue(false), LogValue(0), LogValue(0.0), LogValue("")}) {
    QCOMPARE(safe_hash(empty), QString());
  }
  QCOMPARE(safe_hash(42), QStringLiteral("73475cb40a"));
  QCOMPARE(safe_hash("42"), QStringLiteral("73475cb40a"));
  QCOMPARE(safe_hash(true), QStringLiteral("3cbc87c768"));
}

void TestLogging::provider_names_data() {
  QTest::addColumn<QString>("value");
  QTest::addColumn<QString>("provider");
  QTest::newRow("empty") << "" << "unknown";
  QTest::newRow("known, trimmed and lower-cased") << " GMAIL " << "gmail";
  QTest::newRow("account id") << "microsoft:jean@cabinet.fr" << "microsoft";
  QTest::newRow("guided provider") << "yahoo" << "unknown";
  QTest::newRow("guided provider id") << "yahoo:jean" << "unknown";
  QTest::newRow("provider inside a word") << "imapx" << "unknown";
}

void TestLogging::provider_names() {
  QFETCH(QString, value);
  QFETCH(QString, provider);
  QCOMPARE(normalize_log_provider(value), provider);
}

void TestLogging::lines_of_threads_never_interleave() {
  constexpr int thread_count = 8;
  constexpr int lines_per_thread = 300;
  const auto line_of = [](int thread, int count) {
    const QString letters(110, QChar(u'a' + thread));
    return QStringLiteral("[QT TASK] action=tick count=%1 detail=%2 reason=%2 status=%2 thread=%3")
        .arg(count)
        .arg(letters)
        .arg(thread)
        .toUtf8();
  };
  const QByteArray output = captured_standard_error([] {
    std::vector<std::thread> threads;
    for (int thread = 0; thread < thread_count; ++thread) {
      threads.emplace_back([thread] {
        const QString letters(110, QChar(u'a' + thread));
        for (int count = 0; count < lines_per_thread; ++count) {
          product_log("QT TASK", "tick",
                      {{"thread", thread}, {"count", count}, {"detail", letters}, {"reason", letters}, {"status", letters}});
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  });
  QSet<QByteArray> expected;
  for (int thread = 0; thread < thread_count; ++thread) {
    for (int count = 0; count < lines_per_thread; ++count) expected.insert(line_of(thread, count));
  }
  QVERIFY(output.endsWith('\n'));
  const QList<QByteArray> lines = output.chopped(1).split('\n');
  QCOMPARE(lines.size(), thread_count * lines_per_thread);
  QCOMPARE(QSet<QByteArray>(lines.begin(), lines.end()), expected);
}

void TestLogging::unusable_standard_error_data() {
  QTest::addColumn<QString>("mode");
  QTest::newRow("closed") << "closed";
  QTest::newRow("reader gone") << "broken_pipe";
}

void TestLogging::unusable_standard_error() {
  QFETCH(QString, mode);
  QByteArray output;
  QCOMPARE(test_support::run_program(test_support::helper_program("helper_log_line"), {mode}, &output), 0);
  QCOMPARE(output, QByteArray("returned\n"));
}

QTEST_GUILESS_MAIN(TestLogging)
#include "test_logging.moc"
