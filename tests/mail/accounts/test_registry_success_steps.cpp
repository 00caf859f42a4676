// The registry's success steps of a reconnection and of a settings change: what they mark,
// what they replace, and when they write nothing.

#include "mail/accounts/mail_accounts_registry.h"
#include "registry_fixture.h"

#include "output_capture.h"

#include <QtTest>

namespace registry = mail_accounts_registry;
using registry::ConnectionSettingsChange;
using registry_fixture::text_of;

namespace {

// Runs the reconnection step and the settings-change step through one set of checks, since both
// have the signature held in Step. init() saves a registry holding the single entry of
// stored_entry(), and QtTest calls it before each data row, so a row never sees the previous row's
// edits. steps() applies two changes in a row, the second building on what the first saved.
// nothing_written() compares the registry file's bytes before and after refused calls.
const QString ACCOUNT_ID = QStringLiteral("imap:avocat@example.test");

boost::json::object stored_entry() {
  return {{"provider", "imap"},
          {"email", "avocat@example.test"},
          {"display_name", "Cabinet"},
          {"imap_host", "imap.example.test"},
          {"imap_port", 993},
          {"imap_ssl", true},
          {"username", "avocat"},
          {"scan_status", "pending_activation"},
          {"connection_status", "needs_reauthentication"},
          {"last_error_code", "authentication_failed"}};
}

using Step = std::optional<registry::MailAccount> (*)(const QString&, const ConnectionSettingsChange&);

}  // namespace

class TestRegistrySuccessSteps : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    registry::save_registry(boost::json::object{
        {"version", 1}, {"active_account_id", ""}, {"accounts", boost::json::array{stored_entry()}}});
  }

  void steps_data() {
    QTest::addColumn<bool>("reconnect");
    QTest::addColumn<QString>("scan_status");
    QTest::addColumn<QString>("event");
    // Only a reconnection moves scan_status on to "ready"; a settings change has to leave the
    // stored "pending_activation" alone.
    QTest::newRow("reconnect") << true << "ready" << "reconnect_ok";
    QTest::newRow("settings change") << false << "pending_activation" << "imap_updated";
  }
  void steps() {
    QFETCH(bool, reconnect);
    QFETCH(QString, scan_status);
    QFETCH(QString, event);
    const Step step = reconnect ? registry::apply_reconnect_success_v0 : registry::apply_imap_modify_success_v0;
    test_support::OutputCapture capture;
    // The id is padded with blanks and must still find the entry. The change mixes the cases: a
    // padded label, a blank host, a port given as text, and no user name at all.
    const std::optional<registry::MailAccount> saved =
        step(QStringLiteral("  ") + ACCOUNT_ID + QStringLiteral(" "),
             {.display_name = QStringLiteral("  Nouveau libellé "), .imap_host = QStringLiteral("   "),
              .imap_port = boost::json::value("1143"), .imap_ssl = false, .username = std::nullopt});
    const QByteArray output = capture.finish();
    QVERIFY(saved);
    // The returned account must equal a fresh read, so the step hands back what was saved.
    QCOMPARE(*saved, *registry::get_account_by_id(ACCOUNT_ID));
    QCOMPARE(text_of(*saved, "connection_status"), QStringLiteral("connected"));
    QCOMPARE(text_of(*saved, "scan_status"), scan_status);
    QCOMPARE(text_of(*saved, "last_error_code"), QString());
    QVERIFY(!text_of(*saved, "last_connection_test_at").isEmpty());
    QCOMPARE(text_of(*saved, "last_successful_connection_at"), text_of(*saved, "last_connection_test_at"));
    QCOMPARE(text_of(*saved, "display_name"), QStringLiteral("Nouveau libellé"));
    QCOMPARE(text_of(*saved, "imap_host"), QStringLiteral("imap.example.test"));  // blank: kept
    // The text "1143" is stored as a number; the fallback 0 makes a missing port fail.
    QCOMPARE(saved->imap_port.value_or(0), 1143);
    // The fallback is true so that a missing flag cannot pass for the stored false.
    QCOMPARE(saved->imap_ssl.value_or(true), false);
    QCOMPARE(text_of(*saved, "username"), QStringLiteral("avocat"));
    QCOMPARE(text_of(*saved, "account_id"), ACCOUNT_ID);
    QCOMPARE(test_support::lines_starting_with(output, "[ACCOUNT] action=" + event.toLatin1()).size(), 1);

    // A port that does not convert keeps the stored one; host and user name replaced.
    const std::optional<registry::MailAccount> again =
        step(ACCOUNT_ID, {.imap_host = QStringLiteral(" imap2.example.test "), .imap_port = boost::json::value("abc"),
                          .username = QStringLiteral("clerc")});
    // 1143 comes from the first step, not from the 993 of stored_entry().
    QCOMPARE(again->imap_port.value_or(0), 1143);
    QCOMPARE(text_of(*again, "imap_host"), QStringLiteral("imap2.example.test"));
    QCOMPARE(text_of(*again, "username"), QStringLiteral("clerc"));
    QCOMPARE(again->imap_ssl.value_or(true), false);
  }

  void nothing_written_data() {
    QTest::addColumn<QString>("account_id");
    QTest::addColumn<QString>("label");
    QTest::newRow("blank id") << "   " << "";
    QTest::newRow("missing entry") << "imap:autre@example.test" << "";
    // The id exists here, so the label alone causes the refusal.
    QTest::newRow("refused by the sanitiser") << ACCOUNT_ID << "mon password";
  }
  void nothing_written() {
    QFETCH(QString, account_id);
    QFETCH(QString, label);
    const QByteArray before = registry_fixture::read_file_bytes(registry_fixture::registry_path());
    for (const Step step : {registry::apply_reconnect_success_v0, registry::apply_imap_modify_success_v0}) {
      // An empty label in the table stands for no label in the change, so the first two rows fail
      // on their id alone.
      QCOMPARE(step(account_id, {.display_name = label.isEmpty() ? std::nullopt : std::optional(label)}), std::nullopt);
    }
    QCOMPARE(registry_fixture::read_file_bytes(registry_fixture::registry_path()), before);
  }
};

QTEST_GUILESS_MAIN(TestRegistrySuccessSteps)
#include "test_registry_success_steps.moc"
