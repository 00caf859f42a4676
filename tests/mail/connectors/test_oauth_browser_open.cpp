// The controlled opening of an authorization URL through injected openers and platforms.
#include "mail/connectors/oauth/mail_oauth_browser_open.h"

#include "output_capture.h"

#include <QtTest>

using namespace mail_oauth_browser_open;
using zorva_windows_external_process::ExternalProcessResultV0;
using zorva_windows_external_process::ProcessRunOptions;

Q_DECLARE_METATYPE(Platform)

namespace {
const QString URL = QStringLiteral("https://accounts.example.test/o/oauth2/auth?client_id=C&state=SECRETSTATE#frag");
}

class TestOAuthBrowserOpen : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void openers_by_platform_data() {
    QTest::addColumn<Platform>("platform");
    QTest::addColumn<bool>("desktop_opens");
    QTest::addColumn<int>("second_exit");  // exit status of /usr/bin/open, or the Windows opener's answer
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("method");
    QTest::newRow("desktop first") << Platform::macos << true << 1 << true << QString() << "QDesktopServices";
    QTest::newRow("macos open") << Platform::macos << false << 0 << true << QString() << "usr_bin_open";
    QTest::newRow("macos open fails") << Platform::macos << false << 1 << false << "open_failed" << QString();
    QTest::newRow("windows startfile") << Platform::windows << false << 0 << true << QString() << "startfile";
    QTest::newRow("windows fails") << Platform::windows << false << 1 << false << "open_failed" << QString();
    QTest::newRow("linux desktop only") << Platform::other << false << 0 << false << "open_failed" << QString();
  }
  void openers_by_platform() {
    QFETCH(Platform, platform);
    QFETCH(bool, desktop_opens);
    QFETCH(int, second_exit);
    QFETCH(bool, ok);
    QFETCH(QString, code);
    QFETCH(QString, method);
    QList<QStringList> runs;
    int windows_calls = 0;
    OpenerOptions options{
        .desktop_services_open = [&](const QString& url) {
          if (url != URL) throw std::runtime_error("wrong url");
          return desktop_opens;
        },
        .process_runner = [&](const QStringList& argv, const ProcessRunOptions& run) {
          runs << argv;
          ExternalProcessResultV0 result;
          result.returncode = run.timeout == 20.0 ? second_exit : -1;
          return result;
        },
        .platform = platform};
    if (platform == Platform::windows) {
      options.open_binary_runner = [&](const QString&) {
        ++windows_calls;
        return second_exit == 0;
      };
    }
    test_support::OutputCapture capture;
    const auto [opened, error] = open_authorization_url_controlled_v0(QStringLiteral("  ") + URL + QStringLiteral(" "), options);
    const QByteArray output = capture.finish();
    QCOMPARE(opened, ok);
    QCOMPARE(error, code);
    QVERIFY(output.contains("GMAIL OAUTH action=browser_open_requested host=accounts.example.test"));
    if (ok) QVERIFY(output.contains("action=browser_open_result ok=1 method=" + method.toUtf8()));
    else QVERIFY(output.contains("action=browser_open_result ok=0 reason=open_failed"));
    QVERIFY(!output.contains("SECRETSTATE"));
    // macOS: /usr/bin/open with the URL as its only argument, never a shell.
    const QList<QStringList> expected_runs =
        platform == Platform::macos && !desktop_opens ? QList<QStringList>{{QStringLiteral("/usr/bin/open"), URL}}
                                                      : QList<QStringList>{};
    QCOMPARE(runs, expected_runs);
    QCOMPARE(windows_calls, platform == Platform::windows && !desktop_opens ? 1 : 0);
  }

  void an_opener_that_throws_goes_on_to_the_next() {
    int runs = 0;
    const auto [opened, error] = open_authorization_url_controlled_v0(
        URL, {.desktop_services_open = [](const QString&) -> bool { throw std::runtime_error("no desktop"); },
              .open_binary_runner = [&](const QString&) { return ++runs == 1; },
              .platform = Platform::macos});
    QVERIFY(opened);
    QCOMPARE(error, QString());
    QCOMPARE(runs, 1);
  }

  void invalid_urls_data() {
    QTest::addColumn<QString>("url");
    for (const char* url : {"file:///dossier/fichier.txt", "ftp://h", "https://", "javascript:alert(1)", "", "  ",
                            "http//nohost", "mailto:a@b.c"}) {
      QTest::newRow(url) << QString::fromUtf8(url);
    }
  }
  void invalid_urls() {
    QFETCH(QString, url);
    bool called = false;
    test_support::OutputCapture capture;
    const auto result = open_authorization_url_controlled_v0(
        url, {.desktop_services_open = [&](const QString&) { return called = true; }, .platform = Platform::macos});
    const QByteArray output = capture.finish();
    QCOMPARE(result, std::make_pair(false, QStringLiteral("invalid_url")));
    QVERIFY(!called);
    QVERIFY(output.contains("GMAIL OAUTH action=browser_open_result ok=0 reason=invalid_url"));
  }

  void a_url_with_user_and_password_opens_but_logs_only_the_host() {
    test_support::OutputCapture capture;
    const auto result = open_authorization_url_controlled_v0(
        QStringLiteral("https://user:pa55word@accounts.example.test/x?code=K"),
        {.desktop_services_open = [](const QString&) { return true; }});
    const QByteArray output = capture.finish();
    QVERIFY(result.first);
    QVERIFY(!output.contains("pa55word"));
    QVERIFY(!output.contains("code=K"));
  }

  void redaction_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("redacted");
    QTest::newRow("empty") << QString() << "(vide)";
    QTest::newRow("blank") << QStringLiteral("   ") << "(vide)";
    QTest::newRow("query and fragment") << URL << QStringLiteral("https://accounts.example.test/…");
    QTest::newRow("user and password") << "https://u:p@h.test/x" << QStringLiteral("https://h.test/…");
    QTest::newRow("no scheme") << "//h.test/x" << QStringLiteral("?://h.test/…");
    QTest::newRow("no host") << "javascript:alert(1)" << QStringLiteral("javascript://?/…");
    QTest::newRow("unparsable") << "http://[::1" << "(url)";
  }
  void redaction() {
    QFETCH(QString, url);
    QFETCH(QString, redacted);
    QCOMPARE(redact_oauth_url_for_log(url), redacted);
  }
};

QTEST_GUILESS_MAIN(TestOAuthBrowserOpen)
#include "test_oauth_browser_open.moc"
