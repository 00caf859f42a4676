// Closing the window while a refresh runs longer than the close waits, in a second process
// running the application's start: the window closes after its wait, the event loop returns,
// the process waits for the abandoned refresh thread until it ends, and exits cleanly.

#include "test_support.h"
#include "dashboard/widgets/dashboard_constants.h"
#include "foundation/zorva_storage_runtime.h"
#include "mail/accounts/mail_accounts_registry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

class TestWindowRefreshClose : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void close_during_a_long_refresh_waits_then_drains() {
    QVERIFY(test_support::write_file(zorva_storage_runtime::production_path_for("tracking_settings.json"),
                                     R"({"tracking_start_date": "2026-01-05"})"));
    boost::json::array accounts;
    accounts.push_back({{"provider", "imap"}, {"email", "avocat@example.test"}, {"imap_host", "127.0.0.2"},
                        {"imap_port", 993}, {"imap_ssl", true}, {"scan_status", "ready"}});
    mail_accounts_registry::save_registry(boost::json::object{
        {"version", 1}, {"active_account_id", "imap:avocat@example.test"}, {"accounts", accounts}});
    const QString release = QDir::homePath() + "/release-the-scan";

    QProcess helper;
    helper.start(test_support::helper_program("helper_refresh_close"), {release});
    QVERIFY(helper.waitForStarted());
    QByteArray output;
    const auto read_until = [&](const QByteArray& marker, int timeout_ms) {
      return QTest::qWaitFor(
          [&] {
            output += helper.readAllStandardOutput();
            return output.contains(marker) || helper.state() == QProcess::NotRunning;
          },
          timeout_ms) &&
             output.contains(marker);
    };
    QVERIFY2(read_until("LOOP_RETURNED", 20000), output.constData());
    const QRegularExpressionMatch closed = QRegularExpression("CLOSED ms=(\\d+)").match(QString::fromUtf8(output));
    QVERIFY2(closed.hasMatch(), output.constData());
    QVERIFY2(closed.captured(1).toInt() >= 2900, output.constData());
    // The drain waits for the refresh thread the window gave up: the scan, held until the
    // release below, ends before the start function returns.
    QCOMPARE(helper.state(), QProcess::Running);
    QVERIFY(test_support::write_file(release, "go"));
    QVERIFY(helper.waitForFinished(10000));
    output += helper.readAllStandardOutput();
    const QByteArray errors = helper.readAllStandardError();
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.exitCode(), 0);
    QVERIFY2(output.contains("DRAINED kept=0"), output.constData());
    QVERIFY2(output.indexOf("SCAN_RELEASED") >= 0 && output.indexOf("SCAN_RELEASED") < output.indexOf("DRAINED"),
             output.constData());
    QVERIFY2(!output.contains("PROMPT="), output.constData());
    QVERIFY2(!errors.contains("QThread: Destroyed while thread is still running"), errors.constData());
    // The close still wrote the window's settings.
    QVERIFY(QSettings(zorva_pj_dashboard_prototype::SETTINGS_ORG, zorva_pj_dashboard_prototype::SETTINGS_APP)
                .contains("window_normal_w"));
  }
};

QTEST_MAIN(TestWindowRefreshClose)
#include "test_window_refresh_close.moc"
