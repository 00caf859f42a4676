// The window's mail refresh run with the real refresh worker over a recording scan: the
// completion and failure texts, a second request while a refresh runs, results and failures
// that arrive after the account or the generation moved, the failure's kind in the log, the
// reconnection mark, and the registry's active account left to the window.

#include "account_entries.h"
#include "refresh_fixture.h"

#include "dashboard/scan_failure_messages.h"
#include "queued_turns.h"

#include <QComboBox>
#include <QPushButton>

using namespace refresh_fixture;

namespace {

// The strip's text after an automatic Gmail refresh fails. It is also the text that must not
// appear once another account has become active.
const QString GMAIL_FAILURE =
    QStringLiteral("Impossible d'actualiser Gmail (associe@example.test). Les données locales restent disponibles.");

// The account must exist in the registry, because the lookup's result is dereferenced without a
// test.
QString entry_field(const QString& account_id, std::string_view field) {
  return account_entries::field_of(*mail_accounts_registry::get_account_by_id(account_id), std::string(field).c_str());
}

// Widens the window by 30 pixels, then narrows it by 30, so it ends at its first width. Queued
// events run after each step, giving layout work the chance to overwrite the strip's text before a
// test reads it.
void wiggle(PJDashboardWindow& window) {
  for (const int delta : {30, -30}) {
    window.resize(window.width() + delta, window.height());
    QVERIFY(test_support::run_queued_turns(3));
  }
}

}  // namespace

// The harness holds each refresh until answer() supplies its pieces or error, so a test can act
// while the worker is still busy. count() and request() tell which refreshes were started and for
// which account. Showing the window starts the first one, for Gmail unless the test writes another
// active account. Tests wait for that count before they answer or switch accounts.
class TestWindowRefreshRun : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    reset_with_four_accounts();
  }

  void manual_refresh_finding_nothing_shows_zero_and_the_empty_view() {
    tracking_fixture::reset_state();
    write_four_accounts(IMAP_ID);
    Harness harness;
    PJDashboardWindow window({.collaborators = harness.made()});
    // Gets the start-up refresh out of the way, so the click's refresh is the second one counted.
    settle_start(window, harness.refreshes);
    window.refresh_button()->click();
    // The scan is still held at this point, so the strip must show the running text.
    QCOMPARE(strip_text(window), QStringLiteral("Actualisation IMAP en cours…"));
    QCOMPARE(harness.refreshes.count(), 2);
    harness.refreshes.answer({});
    QTRY_VERIFY(!window.mail_refresh_running());
    QCOMPARE(strip_text(window), QStringLiteral("Actualisation terminée : 0 PJ détectées."));
    QVERIFY(window.filtered_senders().empty());
    QVERIFY(window.empty_state()->isVisible());
  }

  void manual_request_for_the_running_account_leaves_it_alone() {
    Harness harness;
    PJDashboardWindow window({.collaborators = harness.made()});
    window.show();
    QTRY_COMPARE(harness.refreshes.count(), 1);
    // Asks for the account whose refresh is already running: the request must be answered by a
    // text alone, with no second scan and nothing queued.
    window.run_real_readonly_test();
    QCOMPARE(strip_text(window), QStringLiteral("Une actualisation de ce compte est déjà en cours."));
    QCOMPARE(harness.refreshes.count(), 1);
    QVERIFY(window.queued_auto_refresh_account_id().isEmpty());
    harness.refreshes.answer({.pieces = {piece_of(GMAIL_ID, "22", "jugement", "huissier@etude.test")}});
    QTRY_COMPARE(strip_text(window), QStringLiteral("Actualisation terminée : 2 PJ détectées."));
    QCOMPARE(sorted_addresses(window), (QStringList{"greffe@tribunal.test", "huissier@etude.test"}));
  }

  void manual_request_for_another_account_is_queued_data() {
    QTest::addColumn<bool>("still_active");
    QTest::newRow("still active when the first ends") << true;
    QTest::newRow("no longer active") << false;
  }
  void manual_request_for_another_account_is_queued() {
    QFETCH(bool, still_active);
    Harness harness;
    ConsoleCapture output;
    PJDashboardWindow window({.collaborators = harness.made()});
    window.show();
    QTRY_COMPARE(harness.refreshes.count(), 1);  // Gmail's
    // Another window of the application made the IMAP account active meanwhile.
    mail_accounts_registry::set_active_account(IMAP_ID);
    window.run_real_readonly_test();
    QCOMPARE(window.queued_auto_refresh_account_id(), IMAP_ID);
    QVERIFY(output.lines().contains("[6I-2I] scan déjà actif, dernier compte mis en attente"));
    // Makes the queued account inactive again before the first run ends. The queued request must
    // then be given up, leaving a single refresh.
    if (!still_active) mail_accounts_registry::set_active_account(GMAIL_ID);
    harness.refreshes.answer({});
    // Either condition will do: when the queued refresh starts quickly, the window may never be
    // seen idle between the two runs.
    QTRY_VERIFY(!window.mail_refresh_running() || harness.refreshes.count() == 2);
    // The first run's thread is released, and that release is what starts a queued refresh.
    QTRY_VERIFY(output.errors().contains("[QT TASK] action=references_released state=references_released task=mail_refresh"));
    QTRY_COMPARE(harness.refreshes.count(), still_active ? 2 : 1);
    // Requests are numbered from 0, so 1 is the second refresh.
    if (still_active) QCOMPARE(harness.refreshes.request(1).account_id, IMAP_ID);
  }

  void erasure_during_a_refresh_drops_its_result() {
    Harness harness;
    PJDashboardWindow window({.collaborators = harness.made()});
    window.show();
    QTRY_COMPARE(harness.refreshes.count(), 1);
    // The stored pieces go first and the window is told afterwards, so a reload prompted by the
    // notice finds nothing.
    tracking_fixture::reset_state();  // the erasure removed the account's stored pieces
    window.on_mail_account_local_data_erased_v0({.account_id = GMAIL_ID, .was_active = true});
    QVERIFY(window.filtered_senders().empty());
    // The answer arrives after the erasure. Its piece must not bring the erased account's sender
    // back, and no new refresh may follow.
    harness.refreshes.answer({.pieces = {piece_of(GMAIL_ID, "22", "jugement", "huissier@etude.test")}});
    QTRY_VERIFY(!window.mail_refresh_running());
    QVERIFY(window.filtered_senders().empty());
    QCOMPARE(harness.refreshes.count(), 1);
  }

  void result_of_another_account_is_dropped_at_display() {
    Harness harness;
    ConsoleCapture output;
    qputenv("ZORVA_DIAGNOSTIC", "1");
    PJDashboardWindow window({.collaborators = harness.made()});
    window.show();
    QTRY_COMPARE(harness.refreshes.count(), 1);
    // Kept to show that the result is refused for its account alone: the generation is the same
    // before and after.
    const int generation = window.scan_request_generation();
    // The refresh was requested for Gmail, but the answer names the IMAP account as its owner.
    harness.refreshes.answer({.pieces = {piece_of(IMAP_ID, "31", "contrat", "durand@cabinet.test")},
                              .result_account_id = IMAP_ID});
    QTRY_VERIFY(!window.mail_refresh_running());
    // Unset before the comparisons, because a failing QCOMPARE returns at once and would leave the
    // variable set for the tests that follow.
    qunsetenv("ZORVA_DIAGNOSTIC");
    QCOMPARE(window.scan_request_generation(), generation);
    QCOMPARE(sorted_addresses(window), QStringList{"greffe@tribunal.test"});
    const QStringList stale = test_support::lines_starting_with(output.errors(), "[REFRESH] action=stale_result");
    QCOMPARE(stale.size(), 1);
    // The log line names the result's provider as to_provider and the provider on display as
    // from_provider.
    QVERIFY2(stale.front().contains("to_provider=imap") && stale.front().contains("from_provider=gmail"),
             qPrintable(stale.front()));
  }

  void failed_automatic_refresh_keeps_its_text() {
    Harness harness;
    PJDashboardWindow window({.collaborators = harness.made()});
    window.show();
    QTRY_COMPARE(harness.refreshes.count(), 1);
    harness.refreshes.answer({.error = "Échec lecture mail readonly : Connexion IMAP impossible."});
    QTRY_VERIFY(!window.mail_refresh_running());
    // The failure text must survive layout work, not just be present at the moment the run ends.
    wiggle(window);
    QCOMPARE(strip_text(window), GMAIL_FAILURE);
    QVERIFY(window.analysis_strip()->isVisible());
    // An automatic failure is told in the strip only; the box belongs to manual requests.
    QCOMPARE(harness.recorder.warnings, QStringList());
    QCOMPARE(sorted_addresses(window), QStringList{"greffe@tribunal.test"});
    // The next refresh's own texts replace it.
    wait_for_refresh_thread_end(window);
    window.run_real_readonly_test();
    harness.refreshes.answer({});
    QTRY_VERIFY(!window.mail_refresh_running());
    wiggle(window);
    // The answer brings no piece, so the count of 1 is the stored one.
    QCOMPARE(strip_text(window), QStringLiteral("Actualisation terminée : 1 PJ détectées."));
  }

  void manual_failure_box_mark_and_kind_data() {
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("unexpected");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("connection_status");
    // The box shows the error without its "Échec lecture mail readonly : " prefix. An empty
    // connection_status in the other rows means that the field must stay as it was.
    QTest::newRow("password missing") << "Échec lecture mail readonly : Mot de passe IMAP absent du Trousseau." << false
                                      << "Mot de passe IMAP absent du Trousseau." << "error"
                                      << "needs_reauthentication";
    // Here the box does not repeat the error: it shows the connection hint instead, and the
    // account is not marked for reconnection.
    QTest::newRow("rejected login") << "Échec lecture mail readonly : Connexion IMAP impossible." << false
                                    << scan_failure_messages::CONNECTION_HINT << "error" << "";
    // No error text is given; the unexpected flag alone drives this row. It must reach the log as
    // unexpected_error while the user still gets the same kind of box.
    QTest::newRow("outside the runtime family") << "" << true << "état impossible" << "unexpected_error" << "";
  }
  void manual_failure_box_mark_and_kind() {
    QFETCH(QString, error);
    QFETCH(bool, unexpected);
    QFETCH(QString, box);
    QFETCH(QString, result);
    QFETCH(QString, connection_status);
    tracking_fixture::reset_state();
    write_four_accounts(IMAP_ID);
    Harness harness;
    PJDashboardWindow window({.collaborators = harness.made()});
    settle_start(window, harness.refreshes);
    // Read after the start-up refresh has settled, so only the manual failure can account for a
    // difference.
    const QString status_before = entry_field(IMAP_ID, "connection_status");
    // Capture begins after the start-up run, so the single action=failed line expected below
    // belongs to the manual one.
    ConsoleCapture output;
    window.run_real_readonly_test();
    harness.refreshes.answer({.error = error, .unexpected = unexpected});
    QTRY_VERIFY(!window.mail_refresh_running());
    QCOMPARE(harness.recorder.warnings, QStringList{"Analyse impossible|" + box});
    QCOMPARE(entry_field(IMAP_ID, "connection_status"), connection_status.isEmpty() ? status_before : connection_status);
    QCOMPARE(entry_field(IMAP_ID, "scan_status"), QStringLiteral("ready"));
    if (!connection_status.isEmpty()) QCOMPARE(entry_field(IMAP_ID, "last_error_code"), QStringLiteral("authentication_failed"));
    // The button must be usable again, or the user could not retry after a failure.
    QVERIFY(window.refresh_button()->isEnabled());
    const QStringList failed = test_support::lines_starting_with(output.errors(), "[REFRESH] action=failed");
    QCOMPARE(failed.size(), 1);
    QVERIFY2(failed.front().contains("result=" + result), qPrintable(failed.front()));
  }

  void failure_after_another_account_became_active_changes_nothing() {
    Harness harness;
    PJDashboardWindow window({.collaborators = harness.made()});
    window.show();
    QTRY_COMPARE(harness.refreshes.count(), 1);  // Gmail's
    const QByteArray registry_before = test_support::read_file(
        zorva_storage_runtime::production_path_for(mail_accounts_registry::REGISTRY_FILE_NAME));
    pick_from_settings(window, IMAP_ID);
    // A second reading, after the switch has itself changed the file. This is the state that the
    // late failure must leave untouched.
    const QByteArray registry_switched = test_support::read_file(
        zorva_storage_runtime::production_path_for(mail_accounts_registry::REGISTRY_FILE_NAME));
    QVERIFY(registry_switched != registry_before);
    // This error marks the account for reconnection when it is still active, as the "password
    // missing" row shows, so a mark written by the late failure would show up as a changed file.
    harness.refreshes.answer({.error = "Échec lecture mail readonly : Mot de passe IMAP absent du Trousseau."});
    // The queued refresh starts after the failed one has ended, so by now the failure has been
    // handled.
    QTRY_COMPARE(harness.refreshes.count(), 2);  // the IMAP account's queued refresh
    QCOMPARE(test_support::read_file(zorva_storage_runtime::production_path_for(mail_accounts_registry::REGISTRY_FILE_NAME)),
             registry_switched);
    QCOMPARE(harness.recorder.warnings, QStringList());
    QVERIFY(strip_text(window) != GMAIL_FAILURE);
  }

  void settings_switch_during_a_refresh_stands() {
    Harness harness;
    ConsoleCapture output;
    qputenv("ZORVA_DIAGNOSTIC", "1");
    PJDashboardWindow window({.collaborators = harness.made()});
    window.show();
    QTRY_COMPARE(harness.refreshes.count(), 1);  // Gmail's, blocked
    pick_from_settings(window, IMAP_ID);
    QCOMPARE(window.queued_auto_refresh_account_id(), IMAP_ID);
    // Gmail's result comes in when the window has already moved to the IMAP account.
    harness.refreshes.answer({.pieces = {piece_of(GMAIL_ID, "22", "jugement", "huissier@etude.test")}});
    QTRY_COMPARE(harness.refreshes.count(), 2);
    QCOMPARE(active_id(), IMAP_ID);
    QCOMPARE(harness.refreshes.request(1).account_id, IMAP_ID);
    // Neither Gmail's stored piece nor the one just answered may show under the IMAP account.
    QVERIFY(sorted_addresses(window).isEmpty());
    harness.refreshes.answer({.pieces = {piece_of(IMAP_ID, "31", "contrat", "durand@cabinet.test")}});
    QTRY_COMPARE(sorted_addresses(window), QStringList{"durand@cabinet.test"});
    qunsetenv("ZORVA_DIAGNOSTIC");
    QCOMPARE(active_id(), IMAP_ID);
    // One stale line for Gmail's result and none for the IMAP one, which was displayed.
    QCOMPARE(test_support::lines_starting_with(output.errors(), "[REFRESH] action=stale_result").size(), 1);
  }

 private:
  // The settings tab makes the account active and tells the window.
  static void pick_from_settings(PJDashboardWindow& window, const QString& account_id) {
    // The registry is changed before the window is told, because the window takes the new active
    // account from it. The combo box then confirms that the window followed.
    QVERIFY(mail_accounts_registry::set_active_account(account_id));
    window.on_mail_accounts_registry_changed_v0();
    QCOMPARE(window.account_combo()->currentData().toString(), account_id);
  }
};

QTEST_MAIN(TestWindowRefreshRun)
#include "test_window_refresh_run.moc"
