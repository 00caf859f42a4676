// The account controller on its own, over a selector and buttons of the test's and a real
// registry with real pending-state files: a switch from the selector shows the account's local
// pieces and arms its automatic refresh (or queues the account while a refresh runs), an account
// that cannot be active is refused, a filing hold defers the automatic refresh until it ends,
// and the refresh button follows the active account.

#include "refresh_fixture.h"

#include "dashboard/account_controller.h"
#include "dashboard/refresh_controller.h"

#include <QComboBox>
#include <QFrame>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace refresh_fixture;

namespace {

// Arguments of one run_mail_refresh call. The hook stores them instead of contacting a mail
// server, so a test can check which account would have been refreshed, whether automatically, and
// with which generation.
struct RunRequest {
  bool automatic = false;
  QString account_id;
  int generation = 0;
};

// The account widgets and what the controller asked of the rest of the window.
struct Accounts {
  // Parent of the widgets below, which are therefore raw pointers without a delete. Members are
  // destroyed in reverse order, so the controller goes first, while the widgets and the lists its
  // hooks write to still exist. Keep the controller last.
  QFrame frame;
  QComboBox* combo = new QComboBox(&frame);
  QPushButton* refresh_btn = new QPushButton(&frame);
  QPushButton* add_btn = new QPushButton(&frame);
  // What the displaying_real_data hook answers. The controller's own calls move it:
  // show_local_pieces sets it and clear_pieces takes it back.
  bool displaying = false;
  // Set by a test to play a refresh in progress. The hook reads it at each call, so a change takes
  // effect without rebuilding the controller.
  bool running = false;
  // One entry for each show_local_pieces call, so the size counts the displays and back() is the
  // latest one. An account switch is seen as a second entry.
  std::vector<std::vector<ScannedAttachment>> shown;
  std::vector<RunRequest> runs;
  std::unique_ptr<AccountController> controller;

  // Builds a controller that is ready to use. The registry file is read here, so a test has to
  // write its accounts and pending pieces before it creates this object; the active account's
  // pieces are already shown when the constructor returns.
  Accounts() {
    controller = std::make_unique<AccountController>(
        AccountWidgets{.account_combo = combo, .refresh_btn = refresh_btn, .empty_state_add_btn = add_btn},
        AccountHooks{.closing = [] { return false; },
                     .displaying_real_data = [this] { return displaying; },
                     .show_local_pieces =
                         [this](const std::vector<ScannedAttachment>& local) {
                           displaying = true;
                           shown.push_back(local);
                         },
                     .forget_shown_senders = [] {},
                     .clear_pieces = [this] { displaying = false; },
                     .refresh_all = [] {},
                     .update_analysis_status_text = [] {},
                     .show_status_text = [](const QString&) {},
                     .can_run_mail_refresh = [] { return true; },
                     .mail_refresh_running = [this] { return running; },
                     .scan_running_account_id = [] { return GMAIL_ID; },
                     .mail_refresh_thread_running = [] { return false; },
                     .run_mail_refresh =
                         [this](bool automatic, const QString& account_id, int generation) {
                           runs.push_back({automatic, account_id, generation});
                         },
                     .run_manual_refresh = [] {},
                     .clear_auto_refresh_failure_text = [] {},
                     .run_guarded = [](const std::function<void()>& operation) { operation(); },
                     .wizard_opener = [](QWidget*, const mail_accounts_settings_ui::ColorPalette&,
                                         const std::function<void()>&) {},
                     .owner = &frame,
                     .dialog_parent = &frame});
    controller->connect_account_widgets();
    controller->init_mail_accounts_registry_v0(mail_accounts_registry::read_registry_accounts());
  }

  // Picks a row of the selector as the user does.
  void pick(const QString& account_id) {
    // findData gives -1 for an id without a row, which would clear the selection, so the id has to
    // be one that the selector lists.
    combo->setCurrentIndex(combo->findData(account_id));
    // QComboBox emits activated for a user's choice, not for setCurrentIndex, so the signal is
    // sent by hand.
    Q_EMIT combo->activated(combo->currentIndex());
  }

  // The controller's timer is reached through the frame, which was given to it as owner. An empty
  // name matches any child, and the direct-children option leaves out timers that live inside the
  // combo box or its view. The result is null when there is none.
  QTimer* auto_refresh_timer() const { return frame.findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly); }
};

// Gmail active with one stored piece, the ready IMAP account with one of its own.
void reset_with_pieces_of_two_accounts() {
  reset_with_four_accounts();
  // Comes after the reset and adds to what it stored: the Gmail piece "convocation" is still the
  // one shown at the start.
  store_pending({piece_of(IMAP_ID, "31", "facture", "compta@fournisseur.test")});
}

// The data rows carry these values as int, and the test casts them back in its switch.
enum class ButtonRegistry { no_account, ready_active, waiting_active };

}  // namespace

// There is no init() here: each test resets the stored state itself and then builds Accounts,
// because the constructor reads the registry. Changing the registry afterwards would not replay
// that start.
class TestAccountController : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void switch_shows_local_pieces_then_refreshes_or_queues_data() {
    QTest::addColumn<bool>("refresh_running");
    QTest::newRow("no refresh running") << false;
    QTest::newRow("a refresh running") << true;
  }
  // Both rows make the same switch from Gmail to IMAP and end with one automatic run for IMAP.
  // They differ in the path: without a running refresh the account is pending until the timer
  // fires, with one it waits in the queue until the test empties it.
  void switch_shows_local_pieces_then_refreshes_or_queues() {
    QFETCH(bool, refresh_running);
    reset_with_pieces_of_two_accounts();
    Accounts accounts;
    // The start itself counts as one display, that of the Gmail piece, so the switch below brings
    // the count to 2.
    QCOMPARE(accounts.shown.size(), size_t{1});
    QCOMPARE(accounts.shown.front().front().mail.filename, QStringLiteral("convocation"));
    accounts.running = refresh_running;

    accounts.pick(IMAP_ID);
    QCOMPARE(active_id(), IMAP_ID);
    // The count starts at 0, as the refused switches below confirm, and one accepted switch moves
    // it to 1.
    QCOMPARE(accounts.controller->scan_request_generation(), 1);
    QCOMPARE(accounts.shown.size(), size_t{2});
    QCOMPARE(accounts.shown.back().size(), size_t{1});
    QCOMPARE(accounts.shown.back().front().mail.filename, QStringLiteral("facture"));
    if (refresh_running) {
      QCOMPARE(accounts.controller->queued_auto_refresh_account_id(), IMAP_ID);
      QVERIFY(accounts.controller->pending_auto_refresh_account_id().isEmpty());
      QVERIFY(accounts.runs.empty());
      // Plays the end of the running refresh: the hook has to answer false before the queue is
      // asked to run. The run is recorded within that call, so the check after the branches needs
      // no waiting.
      accounts.running = false;
      accounts.controller->maybe_run_queued_refresh_v0();
    } else {
      QCOMPARE(accounts.controller->pending_auto_refresh_account_id(), IMAP_ID);
      QVERIFY(accounts.controller->queued_auto_refresh_account_id().isEmpty());
      // The armed refresh comes from a timer, so the event loop has to turn before the run is
      // recorded.
      QTRY_COMPARE(accounts.runs.size(), size_t{1});
    }
    QCOMPARE(accounts.runs.size(), size_t{1});
    QVERIFY(accounts.runs.front().automatic);
    QCOMPARE(accounts.runs.front().account_id, IMAP_ID);
    // A queued refresh runs with the current generation; an armed one with the generation of its arming.
    QCOMPARE(accounts.runs.front().generation, refresh_running ? 0 : 1);
    QVERIFY(accounts.controller->queued_auto_refresh_account_id().isEmpty());
  }

  void account_that_cannot_be_active_is_refused_data() {
    QTest::addColumn<QString>("account_id");
    QTest::newRow("waiting for its activation") << PENDING_IMAP_ID;
    QTest::newRow("disabled") << DISABLED_ID;
    QTest::newRow("unknown") << QStringLiteral("imap:personne@example.test");
  }
  // Calls the controller directly instead of using pick(), which gives access to the return value
  // and allows an id that has no row in the selector. A refusal must leave no trace: same active
  // account, generation still 0, no second display and nothing pending.
  void account_that_cannot_be_active_is_refused() {
    QFETCH(QString, account_id);
    reset_with_pieces_of_two_accounts();
    Accounts accounts;
    QVERIFY(!accounts.controller->request_account_switch_v0(account_id, true, QStringLiteral("header")));
    QCOMPARE(active_id(), GMAIL_ID);
    QCOMPARE(accounts.controller->scan_request_generation(), 0);
    QCOMPARE(accounts.shown.size(), size_t{1});
    QVERIFY(accounts.controller->pending_auto_refresh_account_id().isEmpty());
    // The selector shows the active account again.
    QCOMPARE(accounts.combo->currentData().toString(), GMAIL_ID);
  }

  // The hold works by scope. While it lives the timer runs out without starting a refresh, and its
  // destructor arms the timer again for the account that is still pending.
  void filing_hold_defers_the_automatic_refresh_until_it_ends() {
    reset_with_pieces_of_two_accounts();
    Accounts accounts;
    {
      const AccountController::AutoRefreshHold hold(*accounts.controller);
      accounts.pick(IMAP_ID);
      QTimer* timer = accounts.auto_refresh_timer();
      QVERIFY(timer != nullptr);
      // Waits for the timer to stop, so that the empty run list below shows a deferred refresh and
      // not one that has yet to fire.
      QTRY_VERIFY(!timer->isActive());
      QVERIFY(accounts.runs.empty());
      // The account stays pending during the hold; this is what the release has to work from.
      QCOMPARE(accounts.controller->pending_auto_refresh_account_id(), IMAP_ID);
    }
    // Checked without waiting: the end of the scope above has already restarted the timer.
    QVERIFY(accounts.auto_refresh_timer()->isActive());
    QTRY_COMPARE(accounts.runs.size(), size_t{1});
    QCOMPARE(accounts.runs.front().account_id, IMAP_ID);
  }

  void refresh_button_follows_the_active_account_data() {
    QTest::addColumn<int>("registry");
    QTest::addColumn<bool>("refresh_running");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("tooltip");
    const QString ready = RefreshController::refresh_btn_tooltip_default;
    QTest::newRow("no account") << int(ButtonRegistry::no_account) << false << false
                                << QStringLiteral("Ajoutez d'abord un compte mail dans Paramètres.");
    QTest::newRow("ready") << int(ButtonRegistry::ready_active) << false << true << ready;
    QTest::newRow("ready, a refresh running") << int(ButtonRegistry::ready_active) << true << false << ready;
    // The empty tooltip is a marker, not an expected value: the test then asks for some text that
    // differs from the default one.
    QTest::newRow("waiting for its activation") << int(ButtonRegistry::waiting_active) << false << false << QString();
  }
  void refresh_button_follows_the_active_account() {
    QFETCH(int, registry);
    QFETCH(bool, refresh_running);
    QFETCH(bool, enabled);
    QFETCH(QString, tooltip);
    reset_pieces_state();
    switch (ButtonRegistry(registry)) {
      case ButtonRegistry::no_account:
        write_accounts({}, QString());
        break;
      case ButtonRegistry::ready_active:
        write_four_accounts(IMAP_ID);
        break;
      case ButtonRegistry::waiting_active:
        // Alone, so that no ready account takes its place at the start.
        write_accounts({imap_entry(QStringLiteral("secretariat@example.test"), QStringLiteral("pending_activation"))},
                       PENDING_IMAP_ID);
        break;
    }
    Accounts accounts;
    accounts.running = refresh_running;
    // The running flag changed after the constructor had set up the button, so the state has to be
    // computed again.
    accounts.controller->update_refresh_button_state_v0();
    QCOMPARE(accounts.refresh_btn->isEnabled(), enabled);
    if (tooltip.isEmpty()) {
      // The account's own activation text, not the ready account's.
      QVERIFY(!accounts.refresh_btn->toolTip().isEmpty());
      QVERIFY(accounts.refresh_btn->toolTip() != RefreshController::refresh_btn_tooltip_default);
    } else {
      QCOMPARE(accounts.refresh_btn->toolTip(), tooltip);
    }
  }
};

QTEST_MAIN(TestAccountController)
#include "test_account_controller.moc"
