// The window's active account over a real registry and real pending-state files: the start-up
// refresh, the selector, switches and their automatic refresh, the queue of one account while a
// refresh runs, a late ignore job of the account left, the wizard and the post-connection step,
// the settings tab's events and the refresh button, with the console lines read from the
// standard output.

#include "ignore_fixture.h"
#include "refresh_fixture.h"
#include "settings_fixture.h"
#include "tracking/history_model.h"

#include "tracking/state/pending_state.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QMap>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardItemModel>
#include <QTimer>

#include <algorithm>

using namespace refresh_fixture;
using settings_fixture::SettingsDialogDriver;
using settings_dialog::ZorvaSettingsDialog;

namespace {

// Expected selector texts, compared character for character with the combo's current text, dash
// included. The IMAP one also forms part of the strip text that names the active account.
const QString GMAIL_LABEL = QStringLiteral("Gmail — associe@example.test");
const QString IMAP_LABEL = QStringLiteral("IMAP — avocat@example.test");

// Gives -1 when no row carries the id. pick() would then clear the current row and emit
// activated(-1), so the cases pass ids that have a row.
int row_of(const QComboBox* combo, const QString& account_id) { return combo->findData(account_id); }

// Picks a row of the selector as the user does.
void pick(PJDashboardWindow& window, const QString& account_id) {
  QComboBox* combo = window.account_combo();
  // Qt emits activated() for a user's choice, not for setCurrentIndex(), so the signal is emitted
  // by hand. The index is set first, because a handler that reads the current row must find the
  // new one.
  combo->setCurrentIndex(row_of(combo, account_id));
  Q_EMIT combo->activated(combo->currentIndex());
}

// Keeps the lines containing the tag followed by a space, in their printed order. Comparing the
// result with a whole list therefore checks the wording, the order and the absence of further
// lines under that tag.
QStringList with_tag(const QStringList& lines, const QString& tag) { return lines.filter(tag + QLatin1Char(' ')); }

// The window's delays, short: the cases wait for what follows them, not for their length. One
// case keeps the window's own automatic-refresh delay.
constexpr int WIZARD_DELAY_MS = 10;
// Ten milliseconds may run out while a case is still waiting for a text. A case that must look at
// the window between the arming of the refresh and its launch therefore leaves this option at its
// default.
constexpr int AUTO_REFRESH_DELAY_MS = 10;

// Takes the collaborators by value: a temporary from harness.made() is moved in, while a named set
// is copied and stays usable by its case. Options not named here keep their defaults.
DashboardWindowOptions short_delays(DashboardWindowCollaborators collaborators) {
  return {.collaborators = std::move(collaborators),
          .first_mail_setup_wizard_delay_ms = WIZARD_DELAY_MS,
          .auto_refresh_delay_ms = AUTO_REFRESH_DELAY_MS};
}

// Returns once every timer of the window armed so far with `delay_ms` has had its turn (a coarse
// timer may fire up to 5 % late), so that what it would do has been done.
void let_delay_pass(PJDashboardWindow& window, int delay_ms) {
  bool passed = false;
  // Integer arithmetic: 10 ms gives 10 + 0 + 1 = 11, 100 ms gives 100 + 5 + 1 = 106, and 0 gives
  // 1, which still lets zero-delay timers already queued run first. The window is the timer's
  // context object, so the callback can't run once the window is destroyed.
  QTimer::singleShot(delay_ms + delay_ms / 20 + 1, &window, [&passed] { passed = true; });
  QTRY_VERIFY(passed);
}

// The parses of each data file in the diagnostic events of a captured error output.
QMap<QString, int> parses_in(const QByteArray& errors) {
  // A file that was not read has no entry rather than a zero, so comparing two of these maps also
  // reveals a file read in one and absent from the other.
  QMap<QString, int> parses;
  for (const QString& line : test_support::lines_starting_with(errors, "[STORAGE] action=read")) {
    const qsizetype at = line.indexOf(QStringLiteral("resource="));
    // 9 is the length of "resource=". From "resource=a.json status=ok" the rest is "a.json
    // status=ok", and its first space-separated section, "a.json", is the key. operator[] starts a
    // new key at 0, so the first line seen makes it 1.
    if (at >= 0) ++parses[line.mid(at + 9).section(QLatin1Char(' '), 0, 0)];
  }
  return parses;
}

}  // namespace

// Qt Test runs init() before each case and before each row of a data-driven one, so a case starts
// from freshly written files. Inside a case the harness, and the console capture if there is one,
// are declared before the window: locals die in reverse order, so they outlive the window that
// uses them.
class TestAccountsSwitching : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The IMAP account isn't the active one at this point. Its two pending pieces give it the
  // senders Durand and Martin, which is how the cases recognise that the view has moved to this
  // account.
  void init() {
    reset_with_four_accounts();
    store_pending({piece_of(IMAP_ID, "31", "contrat", "durand@cabinet.test"),
                   piece_of(IMAP_ID, "32", "avenant", "martin@cabinet.test")});
  }

  // Follows one start from construction to the end of its refresh: the local view first, then the
  // locked controls and the progress text, then the merged result. The refresh stays open until
  // the case answers it, so the state in between can be examined.
  void start_shows_local_pieces_then_refreshes() {
    Harness harness;
    ConsoleCapture output;
    PJDashboardWindow window(short_delays(harness.made()));
    // Read before show() and before any turn of the event loop: construction alone has to fill the
    // view from the state files.
    QCOMPARE(sorted_addresses(window), QStringList{"greffe@tribunal.test"});
    window.show();
    QTRY_COMPARE(harness.refreshes.count(), 1);
    QCOMPARE(harness.refreshes.request(0).account_id, GMAIL_ID);
    QCOMPARE(harness.refreshes.request(0).max_mails, 100);
    QCOMPARE(strip_text(window), QStringLiteral("Actualisation automatique de Gmail (associe@example.test)…"));
    // The selector and the button are both locked while a refresh runs; they are checked again
    // after the answer, when both must be back.
    QVERIFY(!window.account_combo()->isEnabled());
    QVERIFY(!window.refresh_button()->isEnabled());
    // A layout change while the refresh runs leaves its text.
    window.resize(window.width() + 40, window.height());
    // A zero delay becomes a 1 ms wait, enough for zero-delay work queued by the resize to run
    // before the text is read again.
    let_delay_pass(window, 0);
    QCOMPARE(strip_text(window), QStringLiteral("Actualisation automatique de Gmail (associe@example.test)…"));

    // The answer brings two pieces and the final text counts three: the piece that was already
    // held locally is part of the total.
    harness.refreshes.answer({.pieces = {piece_of(GMAIL_ID, "22", "jugement", "greffe@tribunal.test"),
                                         piece_of(GMAIL_ID, "23", "note", "huissier@etude.test")}});
    QTRY_VERIFY(!window.mail_refresh_running());
    QCOMPARE(strip_text(window), QStringLiteral("Actualisation terminée : 3 PJ détectées."));
    // Same check for the final text: undoing the 40 pixels triggers another layout change, which
    // must not bring back an earlier message.
    window.resize(window.width() - 40, window.height());
    let_delay_pass(window, 0);
    QCOMPARE(strip_text(window), QStringLiteral("Actualisation terminée : 3 PJ détectées."));
    QVERIFY(!window.findChild<QProgressBar*>()->isVisible());
    QVERIFY(window.account_combo()->isEnabled());
    QVERIFY(window.refresh_button()->isEnabled());
    // The whole list is compared, so a second scheduling or a second launch of the start-up
    // refresh would fail here.
    QCOMPARE(with_tag(output.lines(), "[STARTUP REFRESH]"),
             (QStringList{"[STARTUP REFRESH] Données locales affichées", "[STARTUP REFRESH] Actualisation programmée : Gmail",
                          "[STARTUP REFRESH] Actualisation lancée : Gmail"}));
  }

  // The construction parses every data file once; the start-up refresh step after the first
  // show reads the registry once more and no state file again.
  void start_parses_each_data_file_once_per_step() {
    Harness harness;
    // As in a new process: nothing loaded yet.
    history_model::reset_all_attachment_state_caches_v0();
    // Set before the window is built, because the read events of the construction are the baseline
    // of this case. The guard below removes the variable even when a failed check returns early,
    // so later cases run without the diagnostic output.
    qputenv("ZORVA_DIAGNOSTIC", "1");
    const auto quiet = qScopeGuard([] { qunsetenv("ZORVA_DIAGNOSTIC"); });
    ConsoleCapture output;
    // The window's own automatic-refresh delay: the step is read before the refresh it arms.
    PJDashboardWindow window({.collaborators = harness.made()});
    // Taken before show(), so it holds the reads of the constructor alone.
    const QMap<QString, int> construction = parses_in(output.errors());
    const QString registry = QString::fromLatin1(mail_accounts_registry::REGISTRY_FILE_NAME);
    QCOMPARE(construction.value(registry), 1);
    QCOMPARE(construction.value(QStringLiteral("pending_attachments_state.json")), 1);
    // Each file read during construction must have been read exactly once. Comparing pairs keeps
    // the file's name next to its count.
    for (auto it = construction.cbegin(); it != construction.cend(); ++it)
      QCOMPARE(std::pair(it.key(), it.value()), std::pair(it.key(), 1));
    window.show();
    // This line marks the end of the step being measured. Waiting for the refresh itself would let
    // in the reads that belong to the refresh.
    QTRY_VERIFY(output.lines().contains("[STARTUP REFRESH] Actualisation programmée : Gmail"));
    QMap<QString, int> expected = construction;
    // One read at construction and one in the start-up step make 2. The other counts must stay as
    // they were, and a file first read during this step would add a key and break the equality
    // too.
    expected[registry] = 2;
    QCOMPARE(parses_in(output.errors()), expected);
  }

  void start_without_local_piece_says_so_then_refreshes() {
    // Drops the two pieces stored by init(), so the IMAP account made active on the next line has
    // nothing local to show.
    tracking_fixture::reset_state();
    write_four_accounts(IMAP_ID);
    Harness harness;
    // The window's own automatic-refresh delay: the local view comes first, the refresh after it.
    PJDashboardWindow window({.collaborators = harness.made()});
    window.show();
    QTRY_COMPARE(strip_text(window), "Compte actif : " + IMAP_LABEL + "\nAucune pièce jointe locale pour ce compte.");
    // Read as soon as the local text appears. The default delay leaves room between that text and
    // the launch, so a count of 0 shows that the view didn't wait for the refresh.
    QCOMPARE(harness.refreshes.count(), 0);
    QTRY_COMPARE(harness.refreshes.count(), 1);
    QCOMPARE(harness.refreshes.request(0).account_id, IMAP_ID);
    // An empty answer is a finished refresh, not a failure: the strip reports 0 pieces and the
    // sender list stays empty.
    harness.refreshes.answer({});
    QTRY_COMPARE(strip_text(window), QStringLiteral("Actualisation terminée : 0 PJ détectées."));
    QVERIFY(window.filtered_senders().empty());
  }

  void selector_rows_and_refused_choices() {
    Harness harness;
    PJDashboardWindow window(short_delays(harness.made()));
    QComboBox* combo = window.account_combo();
    QCOMPARE(combo->count(), 4);
    QCOMPARE(combo->currentText(), GMAIL_LABEL);
    // The enabled state belongs to a row's item, not to the combo box, so the check goes through
    // the item model behind it.
    auto* model = qobject_cast<QStandardItemModel*>(combo->model());
    const int waiting = row_of(combo, PENDING_IMAP_ID);
    QVERIFY(!model->item(waiting)->isEnabled());
    QCOMPARE(combo->itemData(waiting, Qt::ToolTipRole).toString(),
             QStringLiteral("Connexion vérifiée. Activez l'analyse IMAP dans Paramètres."));
    QVERIFY(model->item(row_of(combo, IMAP_ID))->isEnabled());

    // The account shown, the disabled account, an account no longer ready: nothing changes.
    pick(window, GMAIL_ID);
    // Read after the first pick, so the comparison at the end covers the two picks that follow. An
    // unchanged number means that neither of them started a switch.
    const int generation = window.scan_request_generation();
    pick(window, DISABLED_ID);
    QCOMPARE(combo->currentText(), GMAIL_LABEL);
    // The registry changes without the case calling a handler of the window, so the row still
    // looks as it was built. The refusal has to come from the account's state at the moment of the
    // pick.
    mail_accounts_registry::update_account_scan_status(IMAP_ID, QStringLiteral("pending_activation"));
    pick(window, IMAP_ID);
    QCOMPARE(combo->currentText(), GMAIL_LABEL);
    QCOMPARE(active_id(), GMAIL_ID);
    QCOMPARE(window.scan_request_generation(), generation);
    QCOMPARE(sorted_addresses(window), QStringList{"greffe@tribunal.test"});
    // A refused choice isn't a request to add an account: the wizard must stay closed.
    QCOMPARE(harness.wizard.openings, 0);
  }

  void two_switches_within_the_delay_refresh_only_the_second() {
    Harness harness;
    ConsoleCapture output;
    PJDashboardWindow window(short_delays(harness.made()));
    // Brings the start-up refresh to its end, so the request counts below start from 1.
    settle_start(window, harness.refreshes);

    // The view, the active account and the strip change within the pick itself; the refresh alone
    // is deferred. The checks that follow therefore need no wait.
    pick(window, IMAP_ID);
    QCOMPARE(active_id(), IMAP_ID);
    QCOMPARE(sorted_addresses(window), (QStringList{"durand@cabinet.test", "martin@cabinet.test"}));
    QCOMPARE(strip_text(window),
             "Compte actif : " + IMAP_LABEL + "\nPréparation des données du compte… Actualisation en cours…");
    // The case lets no timer run between the two picks, so the refresh armed for the IMAP account
    // is still pending when Gmail comes back.
    pick(window, GMAIL_ID);
    QCOMPARE(active_id(), GMAIL_ID);
    QTRY_COMPARE(harness.refreshes.count(), 2);
    QCOMPARE(harness.refreshes.request(1).account_id, GMAIL_ID);
    // The expected total is 2: the start's refresh and Gmail's. Waiting one more full delay gives
    // a leftover IMAP timer the chance to fire before the count is read again.
    let_delay_pass(window, AUTO_REFRESH_DELAY_MS);
    QCOMPARE(harness.refreshes.count(), 2);
    // Both switches announce a scheduled refresh although one is launched: the second arming
    // replaces the first.
    QCOMPARE(with_tag(output.lines(), "[6I-2I]").filter("programmée").size(), 2);
  }

  void settings_switch_during_a_refresh_queues_and_drops_its_result() {
    Harness harness;
    ConsoleCapture output;
    PJDashboardWindow window(short_delays(harness.made()));
    window.show();
    QTRY_COMPARE(harness.refreshes.count(), 1);  // Gmail's, left running

    // The settings disconnect the active Gmail account and fall back on the IMAP one.
    mail_accounts_registry::update_account_scan_status(GMAIL_ID, QStringLiteral("pending_activation"));
    // The registry is brought to its final state before the window is told, as the notice
    // describes a change already made. The window is then expected to show the account the
    // registry holds as active.
    mail_accounts_registry::set_active_account(IMAP_ID);
    window.on_mail_account_lifecycle_v0({.action = "disconnect", .account_id = GMAIL_ID,
                                         .fallback_account_id = IMAP_ID, .was_active = true});
    QCOMPARE(sorted_addresses(window), (QStringList{"durand@cabinet.test", "martin@cabinet.test"}));
    // A refresh is already running, so the new account's can't start. Its id waits in the queue,
    // while the local view has already moved to it.
    QCOMPARE(window.queued_auto_refresh_account_id(), IMAP_ID);
    QVERIFY(output.lines().contains("[6I-2I] scan déjà actif, dernier compte mis en attente"));

    // The late answer has two effects to tell apart: its piece must not appear, since it belongs
    // to the account left, yet its end must release the queue and launch the IMAP refresh.
    harness.refreshes.answer({.pieces = {piece_of(GMAIL_ID, "24", "tardive", "greffe@tribunal.test")}});
    QTRY_COMPARE(harness.refreshes.count(), 2);
    QCOMPARE(harness.refreshes.request(1).account_id, IMAP_ID);
    QCOMPARE(sorted_addresses(window), (QStringList{"durand@cabinet.test", "martin@cabinet.test"}));
    QVERIFY(output.lines().contains("[6I-2I] lancement du compte en attente"));
    harness.refreshes.answer({.pieces = {piece_of(IMAP_ID, "33", "pouvoir", "notaire@etude.test")}});
    // The two senders held locally remain and the new one joins them, so the answer for the queued
    // account is applied where Gmail's was dropped.
    QTRY_COMPARE(sorted_addresses(window),
                 (QStringList{"durand@cabinet.test", "martin@cabinet.test", "notaire@etude.test"}));
    QCOMPARE(active_id(), IMAP_ID);
  }

  // The content-rule job of an ignore of Gmail's still downloads when the user picks the IMAP
  // account, whose pieces repeat the job's ids, sender and name: the job's late result changes
  // nothing the window shows for the IMAP account, nor its pending entries.
  void late_ignore_job_of_the_previous_account_changes_nothing_shown() {
    Harness harness;
    // Declared before the window because the worker factory keeps a reference to it and a job may
    // still be reading from it while the window closes.
    ignore_fixture::GatedFetch fetch;
    // Both ids return the same bytes, so a rule based on content finds the second piece equal to
    // the ignored one. The job then has a result that could wrongly reach pieces with the same
    // ids.
    for (const char* id : {"41", "42"}) fetch.set_bytes(id, "%PDF-1.4 rapport du greffe");
    DashboardWindowCollaborators made = harness.made();
    // Builds the real worker and replaces its download alone, so the rule's own logic runs and the
    // case controls when the bytes arrive.
    made.ignore_worker_factory = [&fetch](const boost::json::object& job) {
      return new mail_refresh_workers::IgnoreContentRuleWorkerV0(job, fetch.fetch());
    };
    PJDashboardWindow window(short_delays(made));
    window.show();
    QTRY_COMPARE(harness.refreshes.count(), 1);
    const QString greffe = QStringLiteral("greffe@tribunal.test");
    // Ids, sender and name are the same for both accounts; the account id is the sole difference.
    // A result matched without the account would therefore hit the other account's pieces.
    const auto two_reports = [&greffe](const QString& account_id) {
      return std::vector<ScannedAttachment>{piece_of(account_id, "41", "rapport", greffe),
                                            piece_of(account_id, "42", "rapport", greffe)};
    };
    harness.refreshes.answer({.pieces = two_reports(GMAIL_ID)});
    QTRY_VERIFY(!window.mail_refresh_running());
    window.on_sender_selected(*find_sender_by_email(window.senders(), greffe));
    // Closed before the click, so the job is held at its first download. The wait for one asked id
    // proves that it has really started before the account changes.
    fetch.close();
    const auto release = qScopeGuard([&fetch] { fetch.open(); });  // a failed check lets the job end
    QVERIFY(ignore_fixture::click_ignore(window, "rapport.pdf"));
    QTRY_COMPARE(fetch.asked().size(), 1);

    // No mail refresh is running at this point, only the ignore job, and that job must not prevent
    // the switch.
    pick(window, IMAP_ID);
    QTRY_COMPARE(harness.refreshes.count(), 2);
    QCOMPARE(harness.refreshes.request(1).account_id, IMAP_ID);
    harness.refreshes.answer({.pieces = two_reports(IMAP_ID)});
    QTRY_VERIFY(!window.mail_refresh_running());
    // Waits for the sender to be present again in the rebuilt list before the next line
    // dereferences the pointer.
    QTRY_VERIFY(find_sender_by_email(window.senders(), greffe) != nullptr);
    window.on_sender_selected(*find_sender_by_email(window.senders(), greffe));
    // The IMAP account's pieces: the two of this scan and the two its pending queue held.
    const QHash<QString, PieceStatus> to_file{{"31", PieceStatus::A_RANGER},
                                              {"32", PieceStatus::A_RANGER},
                                              {"41", PieceStatus::A_RANGER},
                                              {"42", PieceStatus::A_RANGER}};
    QCOMPARE(ignore_fixture::shown_statuses(window), to_file);
    // Taken while the job is still held, so the comparison after its end shows whether its result
    // changed a row.
    const QStringList rows_before = shown_row_names(window);

    fetch.open();
    // The checks below mean something only after the job has finished; before that, unchanged
    // statuses would prove nothing. The scan results and the displayed pieces are then compared
    // separately, as a result could reach one without the other.
    QVERIFY(ignore_fixture::jobs_done(window));
    QCOMPARE(ignore_fixture::scan_statuses(window), to_file);
    QCOMPARE(ignore_fixture::shown_statuses(window), to_file);
    QCOMPARE(shown_row_names(window), rows_before);
    QCOMPARE(counter(window, "ignorees"), QStringLiteral("0"));
    for (const ScannedAttachment& item : window.scan_results()) {
      QCOMPARE(item.account_scope, IMAP_ID);
      // An empty hash shows that the job's computed content hash wasn't written onto the IMAP
      // pieces, and the lookup below shows that their pending entries weren't removed.
      QCOMPARE(item.content_sha256, QString());
      QVERIFY(pending_state::lookup_pending_state_entry_v0(attachment_records::fields_of(item), item.mail.from_email).has_value());
    }
  }

  // The accounts tab of the settings dialog opened from the window: each of its three notices
  // reaches the window's own handler, once.
  void settings_tab_notices_reach_the_window_once() {
    Harness harness;
    ConsoleCapture output;
    PJDashboardWindow window(short_delays(harness.made()));
    settle_start(window, harness.refreshes);
    QCOMPARE(active_id(), GMAIL_ID);
    // Values are gathered inside the dialog's callback and checked after the click. A failed
    // QCOMPARE merely returns from the function it stands in, so inside the lambda it would leave
    // the lambda and not the case.
    struct Seen {
      int erasure_generations = 0;
      int lifecycle_generations = 0;
      QString shown_after_lifecycle;
      QString shown_after_registry_change;
    } seen;
    // Has to exist before the click that opens the dialog. The callback plays the part of the tab,
    // and its reject() closes the dialog at the end.
    SettingsDialogDriver driver([&](ZorvaSettingsDialog& dialog) {
      int generation = window.scan_request_generation();
      // The erased account isn't the one shown. The generation must still advance by one, which
      // invalidates a scan, while the view is left alone.
      dialog.notify_mail_account_local_data_erased_v0({.account_id = PENDING_IMAP_ID, .was_active = false});
      seen.erasure_generations = window.scan_request_generation() - generation;

      // The tab has disconnected the active Gmail account and made the IMAP one active.
      mail_accounts_registry::update_account_scan_status(GMAIL_ID, QStringLiteral("pending_activation"));
      mail_accounts_registry::set_active_account(IMAP_ID);
      // Read again so that the step made by the erasure isn't counted with those of the lifecycle
      // notice.
      generation = window.scan_request_generation();
      dialog.notify_mail_account_lifecycle_v0(
          {.action = "disconnect", .account_id = GMAIL_ID, .fallback_account_id = IMAP_ID, .was_active = true});
      seen.lifecycle_generations = window.scan_request_generation() - generation;
      seen.shown_after_lifecycle = window.account_combo()->currentData().toString();

      // The tab has reconnected Gmail and made it active again.
      mail_accounts_registry::update_account_scan_status(GMAIL_ID, QStringLiteral("ready"));
      mail_accounts_registry::set_active_account(GMAIL_ID);
      dialog.notify_mail_accounts_changed();
      seen.shown_after_registry_change = window.account_combo()->currentData().toString();
      dialog.reject();
    });
    window.nav_button(QStringLiteral("parametres"))->click();
    QCOMPARE(driver.opened(), 1);
    QCOMPARE(seen.erasure_generations, 1);
    // One line only: the second line of this tag, about the emptied view, belongs to the erasure
    // of the active account.
    QCOMPARE(with_tag(output.lines(), "[6I-2N]"), QStringList{"[6I-2N] scan du compte invalidé"});
    // The handler's own step, then the switch to the fallback account.
    QCOMPARE(seen.lifecycle_generations, 2);
    // Two local loads, the IMAP account's and then Gmail's, each logged once. A notice delivered
    // twice to the window would add lines here.
    QCOMPARE(with_tag(output.lines(), "[6I-2I]"), (QStringList{"[6I-2I] chargement local terminé",
                                                               "[6I-2I] actualisation automatique programmée",
                                                               "[6I-2I] chargement local terminé"}));
    QCOMPARE(seen.shown_after_lifecycle, IMAP_ID);
    QCOMPARE(seen.shown_after_registry_change, GMAIL_ID);
    // The IMAP account's refresh, still waiting for its timer, gave way to Gmail's.
    QTRY_COMPARE(harness.refreshes.count(), 2);
    QCOMPARE(harness.refreshes.request(1).account_id, GMAIL_ID);
    harness.refreshes.answer({});
    QTRY_VERIFY(!window.mail_refresh_running());
    // The count must hold at 2 after another full delay, which shows that the timer armed for the
    // IMAP account no longer launches anything.
    let_delay_pass(window, AUTO_REFRESH_DELAY_MS);
    QCOMPARE(harness.refreshes.count(), 2);
  }

  void refresh_button_rows_data() {
    // Names the registry the body writes. "four" matches none of its branches and keeps the four
    // accounts written by init(), Gmail being active.
    QTest::addColumn<QString>("registry");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<int>("refreshes");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("tooltip");
    const QString ready_tip =
        QStringLiteral("Vérifie s'il y a de nouvelles pièces jointes dans vos mails, sans modifier votre messagerie.");
    QTest::newRow("no account") << "none" << false << 0 << false
                                << "Ajoutez d'abord un compte mail dans Paramètres.";
    QTest::newRow("active not ready") << "waiting active" << false << 0 << false
                                      << "Compte configuré — activation de l'analyse IMAP en attente.";
    QTest::newRow("none active") << "waiting only" << false << 0 << false
                                 << "L'analyse IMAP sera activée dans la prochaine étape. Actualiser reste "
                                    "disponible pour un compte Gmail actif.";
    QTest::newRow("ready, idle") << "four" << true << 1 << true << ready_tip;
    // Same registry as the row before, but the refresh is left unanswered: the button is disabled
    // and its tooltip stays that of a ready account.
    QTest::newRow("ready, refresh running") << "four" << false << 1 << false << ready_tip;
  }
  void refresh_button_rows() {
    QFETCH(QString, registry);
    QFETCH(bool, answered);
    QFETCH(int, refreshes);
    QFETCH(bool, enabled);
    QFETCH(QString, tooltip);
    const boost::json::object waiting = imap_entry(QStringLiteral("secretariat@example.test"), QStringLiteral("pending_activation"));
    if (registry == "none") write_accounts({}, {});
    // The active account is set, but it isn't ready to be scanned: being active isn't enough to
    // enable the button.
    if (registry == "waiting active") write_accounts({waiting}, PENDING_IMAP_ID);
    // Two accounts: a single one would be made active by the registry itself.
    if (registry == "waiting only") {
      write_accounts({waiting, imap_entry(QStringLiteral("avocat@example.test"), QStringLiteral("pending_activation"))}, {});
    }
    Harness harness;
    PJDashboardWindow window(short_delays(harness.made()));
    window.show();
    // The start-up step arms the automatic-refresh timer in its 0 ms turn, after the wizard's.
    let_delay_pass(window, 0);
    // With both delays at 10 ms this waits 11 ms. Taking the larger keeps the wait long enough for
    // both timers if one constant is changed.
    let_delay_pass(window, std::max(WIZARD_DELAY_MS, AUTO_REFRESH_DELAY_MS));
    // Without an answer the refresh remains open, which is the "refresh running" row; the rows
    // without a ready account have no request to answer.
    if (answered) {
      harness.refreshes.answer({});
      QTRY_VERIFY(!window.mail_refresh_running());
    }
    QCOMPARE(harness.refreshes.count(), refreshes);
    QCOMPARE(window.refresh_button()->isEnabled(), enabled);
    QCOMPARE(window.refresh_button()->toolTip(), tooltip);
    if (registry == "waiting only") QVERIFY(window.filtered_senders().empty());
  }

  void wizard_offered_once_and_opened_on_every_ask() {
    write_accounts({}, {});
    Harness harness;
    ConsoleCapture output;
    PJDashboardWindow window(short_delays(harness.made()));
    window.show();
    QTRY_COMPARE(harness.wizard.openings, 1);
    // A window shown again receives a second show event. The automatic offer belongs to the first
    // one, so the count must still be 1 after the wizard's delay.
    window.hide();
    window.show();
    let_delay_pass(window, WIZARD_DELAY_MS);
    QCOMPARE(harness.wizard.openings, 1);
    // An explicit request isn't bound by the once-per-window rule: 1 automatic opening and 2
    // clicks make 3.
    window.empty_state_add_btn()->click();
    window.empty_state_add_btn()->click();
    QCOMPARE(harness.wizard.openings, 3);
    QComboBox* combo = window.account_combo();
    QCOMPARE(combo->itemText(0), QStringLiteral("Aucun compte mail"));
    // With no account the selector holds a placeholder row. Activating it asks for the wizard as
    // the button does, which makes the fourth opening.
    Q_EMIT combo->activated(0);
    QCOMPARE(harness.wizard.openings, 4);
    const QStringList lines = with_tag(output.lines(), "[6I-2C]");
    // Four openings but two lines: this tag traces the automatic offer, not the openings the user
    // asks for.
    QCOMPARE(lines, (QStringList{"[6I-2C] aucun compte configuré", "[6I-2C] assistant premier utilisateur ouvert"}));
  }

  void added_account_refreshes_once_and_settings_switch_back_refreshes() {
    // The registry now holds Gmail alone, but the pending file from init() still contains the IMAP
    // account's two pieces. They appear as soon as that account is added.
    write_accounts({gmail_entry()}, GMAIL_ID);
    Harness harness;
    ConsoleCapture output;
    PJDashboardWindow window(short_delays(harness.made()));
    settle_start(window, harness.refreshes);

    harness.wizard.to_register = imap_entry(QStringLiteral("avocat@example.test"), QStringLiteral("pending_activation"));
    window.open_mail_account_setup_wizard_v0();
    QCOMPARE(active_id(), IMAP_ID);
    QCOMPARE(window.account_combo()->currentText(), IMAP_LABEL);
    QCOMPARE(strip_text(window), QStringLiteral("Connexion réussie. Actualisation de la messagerie…"));
    QCOMPARE(sorted_addresses(window), (QStringList{"durand@cabinet.test", "martin@cabinet.test"}));
    QTRY_COMPARE(harness.refreshes.count(), 2);
    QCOMPARE(harness.refreshes.request(1).account_id, IMAP_ID);
    harness.refreshes.answer({});
    QTRY_VERIFY(!window.mail_refresh_running());
    let_delay_pass(window, AUTO_REFRESH_DELAY_MS);
    // One refresh for the start and one for the new account. The third bootstrap line below
    // records a repeated attempt that was dropped, and the count shows that it launched nothing.
    QCOMPARE(harness.refreshes.count(), 2);
    const QStringList bootstrap = with_tag(output.lines(), "[14A-3C-FIX2 BOOTSTRAP]");
    QCOMPARE(bootstrap, (QStringList{"[14A-3C-FIX2 BOOTSTRAP] Actualisation initiale programmée",
                                     "[14A-3C-FIX2 BOOTSTRAP] refresh initial programmé",
                                     "[14A-3C-FIX2 BOOTSTRAP] ignoré : déjà finalisé pour ce compte"}));

    // The settings make Gmail active, then the IMAP account again: both are shown and refreshed.
    for (const QString& account_id : {GMAIL_ID, IMAP_ID}) {
      // Requests are numbered from 0, so the count before the change is also the index of the
      // request to come: with 2 requests made, the next is request(2) and the count becomes 3.
      const int before = harness.refreshes.count();
      mail_accounts_registry::set_active_account(account_id);
      window.on_mail_accounts_registry_changed_v0();
      QCOMPARE(window.account_combo()->currentData().toString(), account_id);
      QTRY_COMPARE(harness.refreshes.count(), before + 1);
      QCOMPARE(harness.refreshes.request(before).account_id, account_id);
      harness.refreshes.answer({});
      QTRY_VERIFY(!window.mail_refresh_running());
    }
    QCOMPARE(sorted_addresses(window), (QStringList{"durand@cabinet.test", "martin@cabinet.test"}));
  }

  void removing_or_disconnecting_the_only_account_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("text");
    QTest::newRow("remove") << "remove" << "Aucun compte mail prêt. Reconnectez ou ajoutez un compte dans Paramètres.";
    // An empty text means that no exact wording is required; the body then checks that the removal
    // message isn't the one shown.
    QTest::newRow("disconnect") << "disconnect" << "";
  }
  void removing_or_disconnecting_the_only_account() {
    QFETCH(QString, action);
    QFETCH(QString, text);
    // A single account that is ready and active, so losing it leaves no account to fall back on.
    write_accounts({imap_entry(QStringLiteral("avocat@example.test"), QStringLiteral("ready"))}, IMAP_ID);
    Harness harness;
    PJDashboardWindow window(short_delays(harness.made()));
    settle_start(window, harness.refreshes);
    QVERIFY(!window.filtered_senders().empty());

    if (action == "remove") {
      // The registry is rewritten before the notice: removal leaves it empty, while disconnection
      // keeps the account, no longer ready and no longer active.
      write_accounts({}, {});
    } else {
      write_accounts({imap_entry(QStringLiteral("avocat@example.test"), QStringLiteral("pending_activation"))}, {});
    }
    window.on_mail_account_lifecycle_v0({.action = action, .account_id = IMAP_ID, .fallback_account_id = {}, .was_active = true});
    QVERIFY(window.filtered_senders().empty());
    QVERIFY(window.scan_results().empty());
    if (!text.isEmpty()) {
      QCOMPARE(strip_text(window), text);
      QVERIFY(window.analysis_strip()->isVisible());
    } else {
      QVERIFY(strip_text(window) != QStringLiteral("Aucun compte mail prêt. Reconnectez ou ajoutez un compte dans Paramètres."));
    }
    let_delay_pass(window, AUTO_REFRESH_DELAY_MS);
    // The one request is the start's: with no ready account left, the lifecycle notice must not
    // arm another.
    QCOMPARE(harness.refreshes.count(), 1);
  }

  void erasure_reloads_the_view_from_disk_without_refresh() {
    // The pending file as the erasure will have left it: one piece of the IMAP account.
    tracking_fixture::reset_state();
    store_pending({piece_of(IMAP_ID, "41", "reste", "durand@cabinet.test")});
    // The expected file is produced by the program's own storing code and kept as bytes, so the
    // case doesn't have to spell out its format. The state is then reset and rebuilt as it stands
    // before the erasure.
    const QByteArray after_erasure = test_support::read_file(
        zorva_storage_runtime::production_path_for(tracking_fixture::PENDING_FILE));
    tracking_fixture::reset_state();
    store_pending({piece_of(IMAP_ID, "31", "contrat", "durand@cabinet.test"),
                   piece_of(IMAP_ID, "32", "avenant", "martin@cabinet.test")});
    // Written after the last reset, so that the IMAP account is the active one when the window is
    // built.
    write_four_accounts(IMAP_ID);
    Harness harness;
    ConsoleCapture output;
    PJDashboardWindow window(short_delays(harness.made()));
    settle_start(window, harness.refreshes);
    QCOMPARE(sorted_addresses(window), (QStringList{"durand@cabinet.test", "martin@cabinet.test"}));

    // The file changes behind the window's back. The single remaining sender can appear below only
    // if the handler reads the file again instead of using what it loaded at the start.
    QVERIFY(test_support::write_file(zorva_storage_runtime::production_path_for(tracking_fixture::PENDING_FILE),
                                     after_erasure));
    const int generation = window.scan_request_generation();
    window.on_mail_account_local_data_erased_v0({.account_id = IMAP_ID, .was_active = true});
    // One step, as the account stays the same; the lifecycle notice of the settings case takes two
    // because a switch follows it.
    QCOMPARE(window.scan_request_generation(), generation + 1);
    QCOMPARE(sorted_addresses(window), QStringList{"durand@cabinet.test"});
    QCOMPARE(window.scan_results().size(), size_t(1));
    QCOMPARE(strip_text(window), "Compte actif : " + IMAP_LABEL +
                                     "\nLes données locales de ce compte ont été effacées. Elles pourront être détectées "
                                     "à nouveau lors d'une prochaine actualisation.");
    let_delay_pass(window, AUTO_REFRESH_DELAY_MS);
    // Still the start's request alone: a refresh here could bring the erased pieces straight back.
    QCOMPARE(harness.refreshes.count(), 1);
    QCOMPARE(with_tag(output.lines(), "[6I-2N]"),
             (QStringList{"[6I-2N] scan du compte invalidé", "[6I-2N] interface locale vidée"}));
  }
};

// Supplies main() with its application object. The moc output is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestAccountsSwitching)
#include "test_accounts_switching.moc"
