// The main window's active account: the registry at construction, the account selector, the
// one entry point of a switch, the local view of an account, the start-up and automatic
// refreshes with their queue of one account, the post-connection step, the events of the mail
// accounts settings tab, the no-account view, the add-account wizard and the refresh button.

#include "dashboard/dashboard_window.h"

#include "dashboard/console_lines.h"
#include "dashboard/widgets/dashboard_constants.h"
#include "dashboard/scan_failure_messages.h"
#include "foundation/console_tags.h"
#include "foundation/zorva_logging.h"
#include "mail/accounts/mail_account_identity.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "tracking/account_scopes.h"
#include "tracking/history_model.h"
#include "tracking/refresh/mail_refresh_predicates.h"
#include "tracking/state/ignored_state.h"
#include "tracking/state/pending_queue.h"
#include "tracking/state/ranged_state.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QThread>
#include <QTimer>

namespace zorva_pj_dashboard_prototype {

using attachment_records::ScannedAttachment;
using mail_accounts_registry::MailAccount;

namespace {

const QString QUEUED_LINE = QStringLiteral("scan déjà actif, dernier compte mis en attente");

using console_lines::print_console_line;

// An absent account and an account without an id both give an empty string. A match against a
// non-empty id therefore also proves that the optional holds an account, and the callers below
// rely on that before they dereference it.
QString account_id_of(const std::optional<MailAccount>& entry) {
  return entry ? entry->account_id.trimmed() : QString();
}

QString provider_name_of(const MailAccount& entry) {
  return mail_accounts_registry::provider_display_name(entry.provider.trimmed(),
                                                       entry.provider_preset.value_or(QString()).trimmed());
}

// The entry's stored scope when it is reliable, else the scope built from its provider and address.
QString account_scope_of(const MailAccount& entry) {
  const QString stored = entry.account_id.trimmed();
  if (account_scopes::account_scope_is_reliable_v0(stored)) return stored;
  return mail_account_identity::build_account_id(entry.provider.trimmed(), entry.email.trimmed());
}

// Only the stored id is trimmed here, so the caller must pass a trimmed id. Each call asks the
// registry again, which the bootstrap uses to see a status it has just changed. A disabled account
// is reported as absent.
std::optional<MailAccount> enabled_account(const QString& account_id) {
  for (MailAccount& entry : mail_accounts_registry::list_enabled_accounts()) {
    if (entry.account_id.trimmed() == account_id) return std::move(entry);
  }
  return std::nullopt;
}

mail_accounts_settings_ui::ColorPalette colour_table() {
  mail_accounts_settings_ui::ColorPalette colours;
  for (const auto& [name, colour] : COLORS.entries()) colours.insert(QString::fromLatin1(name), QString::fromLatin1(colour));
  return colours;
}

}  // namespace

// Meant to run once, when the header and centre widgets exist: each call appends the item rules to
// the combo's sheet again and adds another set of connections, so one click would run its handler
// twice.
void PJDashboardWindow::connect_account_widgets() {
  // Rows drawn by a styled delegate follow the sheet's item rules: a disabled row reads greyed.
  header_.account_combo->setItemDelegate(new QStyledItemDelegate(header_.account_combo));
  header_.account_combo->setStyleSheet(
      header_.account_combo->styleSheet() +
      QStringLiteral("QComboBox QAbstractItemView::item { padding: 4px 8px; }"
                     "QComboBox QAbstractItemView::item:disabled { color: %1; }").arg(QString::fromLatin1(COLORS.gray)));
  // currentIndexChanged is also emitted when code moves the index, not just the user. That is why
  // refresh_account_combo_v0 blocks signals and raises a flag while it rebuilds the rows.
  connect(header_.account_combo, &QComboBox::currentIndexChanged, this,
          [this](int index) { run_guarded([&] { on_account_combo_changed_v0(index); }); });
  // activated is emitted even when the chosen row is already the current one. The lone placeholder
  // row shown without accounts can only be picked that way, since its index does not change.
  connect(header_.account_combo, &QComboBox::activated, this,
          [this](int index) { run_guarded([&] { on_account_combo_activated_v0(index); }); });
  connect(center_.empty_state_add_btn, &QPushButton::clicked, this,
          [this] { run_guarded([this] { open_mail_account_setup_wizard_v0(); }); });
  connect(header_.refresh_btn, &QPushButton::clicked, this, [this] { run_guarded([this] { run_real_readonly_test(); }); });
}

// Works on the snapshot it is given and returns the one it ended with, which differs only after a
// repair. An active account that is not ready still sets the scope and the last active id, but
// none of its local rows are loaded.
mail_accounts_registry::RegistryAccounts PJDashboardWindow::init_mail_accounts_registry_v0(
    mail_accounts_registry::RegistryAccounts registry) {
  // The repair writes only when it has something to repair; its change is then read back.
  if (mail_accounts_registry::scan_ready_replacement_of_active(registry) &&
      mail_accounts_registry::ensure_registry_scan_metadata_v0()) {
    registry = mail_accounts_registry::read_registry_accounts();
  }
  if (registry.has_configured_accounts()) {
    if (const std::optional<MailAccount> active = registry.active_account()) {
      account_scopes::set_active_account_scope_v0(account_scope_of(*active));
      accounts_.last_active_account_id_v0 = account_id_of(active);
      if (mail_accounts_registry::account_scan_is_ready(*active)) {
        const std::vector<ScannedAttachment> local = pending_queue::merge_scan_results_with_pending_queue_v0({});
        // With nothing stored locally, the real-data flag is not raised here.
        // consume_startup_auto_refresh_v0 later finds it down and loads the local view itself,
        // which raises it.
        if (!local.empty()) {
          set_displaying_real_data(true);
          reload_senders_from_scan_results(local, false);
        }
      }
    }
  } else {
    account_scopes::set_active_account_scope_v0(QString());
    accounts_.last_active_account_id_v0.clear();
    print_console_line(console_tags::ACCOUNT_SETUP, QStringLiteral("aucun compte configuré"));
  }
  refresh_account_combo_v0(registry);
  return registry;
}

void PJDashboardWindow::refresh_account_combo_v0() {
  refresh_account_combo_v0(mail_accounts_registry::read_registry_accounts());
}

// Rebuilds every row from one registry snapshot, then updates the refresh button from that same
// snapshot so the two widgets cannot disagree. Call it after a registry write, with a snapshot
// read after that write.
void PJDashboardWindow::refresh_account_combo_v0(const mail_accounts_registry::RegistryAccounts& registry) {
  QComboBox* combo = header_.account_combo;
  if (combo == nullptr) return;
  // on_account_combo_changed_v0 ignores changes while this flag is up. Without the flag and the
  // signal blocker, clearing and refilling the combo would look like the user choosing another
  // account.
  accounts_.account_combo_rebuilding_v0 = true;
  combo->hidePopup();
  {
    const QSignalBlocker blocker(combo);
    combo->clear();
    const QString active_id = account_id_of(registry.active_account());
    auto* model = qobject_cast<QStandardItemModel*>(combo->model());
    int selected = 0;
    for (const MailAccount& account : registry.accounts) {
      const QString id = account.account_id.trimmed();
      combo->addItem(mail_accounts_registry::format_account_combo_label(account), id);
      const int row = combo->count() - 1;
      // The active account's row stays enabled even when it is not ready, so the selection can
      // rest on it. With A ready, B active and C not ready, B sets selected to 1 and C is greyed
      // with a tooltip that gives the reason. Without a match, row 0 is shown.
      if (!active_id.isEmpty() && id == active_id) {
        selected = row;
      } else if (!mail_accounts_registry::account_scan_is_ready(account) && model != nullptr) {
        model->item(row)->setEnabled(false);
        combo->setItemData(row, scan_failure_messages::scan_activation_combo_tooltip_v0(account), Qt::ToolTipRole);
      }
    }
    // The placeholder carries no id. on_account_combo_changed_v0 therefore ignores it, while
    // on_account_combo_activated_v0 opens the wizard when no account is configured.
    if (combo->count() == 0) combo->addItem(QStringLiteral("Aucun compte mail"));
    combo->setCurrentIndex(selected);
  }
  accounts_.account_combo_rebuilding_v0 = false;
  update_refresh_button_state_v0(registry);
}

void PJDashboardWindow::on_account_combo_changed_v0(int index) {
  QComboBox* combo = header_.account_combo;
  if (accounts_.account_combo_rebuilding_v0 || index < 0 || combo->count() == 0) return;
  const QString account_id = combo->itemData(index).toString();
  if (account_id.isEmpty()) return;
  request_account_switch_v0(account_id, true, QStringLiteral("header"));
}

void PJDashboardWindow::on_account_combo_activated_v0(int) {
  if (!mail_accounts_registry::has_configured_accounts()) open_mail_account_setup_wizard_v0();
}

// Returns true when the target is active at the end, including when it was already the account on
// display, and false when the id is empty, unknown, not allowed to be active or refused by the
// registry. True does not mean that a refresh was started.
bool PJDashboardWindow::request_account_switch_v0(const QString& account_id, bool auto_refresh, const QString& source) {
  const QString target = account_id.trimmed();
  if (target.isEmpty()) return false;
  const bool from_header = source == QLatin1String("header");
  const auto refuse = [&] {
    // After a choice in the header, the combo already shows the refused account. Rebuilding it
    // puts the selection back on the account the registry holds as active.
    if (from_header) refresh_account_combo_v0();
    return false;
  };
  const QString current_id = account_id_of(mail_accounts_registry::get_active_account());
  // The window's own record comes first because the registry may have moved ahead of the display.
  // If the window shows A while the registry already says B, a request for B gives previous A and
  // current B: the switch goes on, but the registry write is skipped.
  const QString previous_id = accounts_.last_active_account_id_v0.isEmpty() ? current_id : accounts_.last_active_account_id_v0;
  const std::optional<MailAccount> entry = mail_accounts_registry::get_account_by_id(target);
  if (!entry || !mail_accounts_registry::account_can_be_set_active(*entry)) return refuse();
  if (target == previous_id) return true;
  if (current_id != target && !mail_accounts_registry::set_active_account(target)) return refuse();

  zorva_logging::product_log(
      QStringLiteral("ACCOUNT"), QStringLiteral("switch"),
      {{QStringLiteral("from_provider"), zorva_logging::normalize_log_provider(current_id)},
       {QStringLiteral("to_provider"), zorva_logging::normalize_log_provider(target)},
       {QStringLiteral("from_hash"), current_id.isEmpty() ? QString() : zorva_logging::safe_hash(current_id)},
       {QStringLiteral("to_hash"), zorva_logging::safe_hash(target)},
       {QStringLiteral("source"), source}});
  // This must come before the scheduling below, because it cancels the pending refresh and changes
  // the generation that schedule_auto_refresh_v0 records.
  advance_scan_request_generation();
  accounts_.last_active_account_id_v0 = target;

  // The target's local view, shown next, is real data.
  const bool refresh_follows =
      !refresh_->mail_refresh_running() &&
      mail_refresh_predicates::should_schedule_auto_refresh_v0(auto_refresh, true, source, previous_id);
  load_local_view_for_active_account_v0(*entry, refresh_follows);
  if (refresh_->mail_refresh_running()) {
    // The queue holds a single id, so the latest switch wins. Moving to B and then to C while A is
    // refreshing leaves only C waiting.
    accounts_.queued_auto_refresh_account_id_v0 = target;
    print_console_line(LOG_PREFIX_6I2I_V0, QUEUED_LINE);
  } else if (refresh_follows) {
    schedule_auto_refresh_v0(target, source, provider_name_of(*entry));
  }
  // A header choice already shows the target in the combo, so only the button needs updating. Any
  // other source has to move the selection as well.
  if (from_header) {
    update_refresh_button_state_v0();
  } else {
    refresh_account_combo_v0();
  }
  return true;
}

// Replaces everything on display with what is stored locally for the account, without starting a
// refresh. auto_refresh_pending only chooses the status text; scheduling is left to the caller.
void PJDashboardWindow::load_local_view_for_active_account_v0(const MailAccount& account, bool auto_refresh_pending) {
  account_scopes::set_active_account_scope_v0(account_scope_of(account));
  // The selected sender and the recently resolved keys belong to the view being left, so they are
  // dropped before the new senders are loaded.
  pieces_.active_sender = nullptr;
  pieces_.recently_resolved_sender_keys_v0.clear();

  // Merging an empty scan list yields just the pending queue's content. The statuses are then
  // normalised before the persisted ones are applied, and the ignored pass runs last, on what the
  // ranged pass left.
  std::vector<ScannedAttachment> local = pending_queue::merge_scan_results_with_pending_queue_v0({});
  ranged_state::normalize_real_scan_statuses_to_scan_results(local);
  ranged_state::apply_persistent_ranged_status_to_scan_results(local);
  ignored_state::apply_persistent_ignored_status_to_scan_results(local);

  // Raised even when the local list is empty. schedule_auto_refresh_v0 and the timer handler both
  // give up while this flag is down, so an account with no local rows would otherwise not get its
  // first automatic refresh.
  set_displaying_real_data(true);
  reload_senders_from_scan_results(local, false);
  refresh_all();
  update_analysis_status_text();
  update_refresh_button_state_v0();

  // A pending refresh takes precedence over an empty list: zero local rows with a refresh to
  // follow reads as being prepared, and the message about no local attachment appears only when
  // nothing is due to follow.
  const QString outcome = auto_refresh_pending ? QStringLiteral("Préparation des données du compte… Actualisation en cours…")
                          : local.empty()      ? QStringLiteral("Aucune pièce jointe locale pour ce compte.")
                                               : QStringLiteral("Chargement local terminé.");
  show_status_text(QStringLiteral("Compte actif : ") + mail_accounts_registry::format_account_combo_label(account) +
                      QLatin1Char('\n') + outcome);
  print_console_line(LOG_PREFIX_6I2I_V0, QStringLiteral("chargement local terminé"));
}

void PJDashboardWindow::consume_startup_auto_refresh_v0() {
  if (accounts_.startup_refresh_consumed_v0) return;
  // Set before the checks, so an attempt that is ignored counts as well: an account that is not
  // ready now gets no second start-up refresh from this method.
  accounts_.startup_refresh_consumed_v0 = true;
  if (closing_v0_) {
    print_console_line(console_tags::STARTUP_REFRESH, QStringLiteral("Ignorée : fenêtre en fermeture"));
    return;
  }
  const mail_accounts_registry::RegistryAccounts registry = mail_accounts_registry::read_registry_accounts();
  const std::optional<MailAccount> active =
      registry.has_configured_accounts() ? registry.active_account() : std::nullopt;
  if (account_id_of(active).isEmpty()) {
    print_console_line(console_tags::STARTUP_REFRESH, QStringLiteral("Ignorée : aucun compte actif"));
    return;
  }
  if (!mail_accounts_registry::account_scan_is_ready(*active)) {
    print_console_line(console_tags::STARTUP_REFRESH, QStringLiteral("Ignorée : compte non utilisable"));
    return;
  }
  print_console_line(console_tags::STARTUP_REFRESH, QStringLiteral("Données locales affichées"));
  // Skipped when construction already loaded local rows. Otherwise this call raises the real-data
  // flag that the scheduling on the next line requires.
  if (!pieces_.displaying_real_data) load_local_view_for_active_account_v0(*active, false);
  schedule_auto_refresh_v0(account_id_of(active), QStringLiteral("startup"), provider_name_of(*active));
}

// Arms one delayed refresh for one account. It does nothing for an empty id or while real data is
// not displayed, and it returns no result, so a caller that must know compares the pending id
// afterwards, as the bootstrap does. The provider serves only the start-up message.
void PJDashboardWindow::schedule_auto_refresh_v0(const QString& account_id, const QString& source,
                                                 const QString& provider) {
  if (account_id.trimmed().isEmpty() || !pieces_.displaying_real_data) return;
  accounts_.pending_auto_refresh_account_id_v0 = account_id.trimmed();
  // The generation is recorded with the request. If it is 4 here and has become 5 when the timer
  // fires, the handler sees the mismatch and cancels the refresh.
  accounts_.auto_refresh_generation_v0 = accounts_.scan_request_generation_v0;
  if (!accounts_.auto_refresh_timer_v0) {
    accounts_.auto_refresh_timer_v0 = new QTimer(this);
    accounts_.auto_refresh_timer_v0->setSingleShot(true);
    connect(accounts_.auto_refresh_timer_v0, &QTimer::timeout, this,
            [this] { run_guarded([this] { on_auto_refresh_timer_fired_v0(); }); });
  }
  // Starting a timer that is already running restarts its delay. Several requests in quick
  // succession thus end in one refresh, for the last account recorded.
  accounts_.auto_refresh_timer_v0->start(mail_refresh_predicates::AUTO_REFRESH_DELAY_MS_V0);
  if (source == QLatin1String("startup")) {
    print_console_line(console_tags::STARTUP_REFRESH, QStringLiteral("Actualisation programmée : ") +
                                  (provider.isEmpty() ? QStringLiteral("compte actif") : provider));
  } else if (source == QLatin1String("bootstrap")) {
    print_console_line(console_tags::STARTUP_BOOTSTRAP, QStringLiteral("Actualisation initiale programmée"));
  } else {
    print_console_line(LOG_PREFIX_6I2I_V0, QStringLiteral("actualisation automatique programmée"));
  }
}

// The deferred flag is left as it is. A hold released later finds the pending id empty and does
// not restart the timer, so a cancelled refresh stays cancelled.
void PJDashboardWindow::cancel_pending_auto_refresh_v0() {
  if (accounts_.auto_refresh_timer_v0) accounts_.auto_refresh_timer_v0->stop();
  accounts_.pending_auto_refresh_account_id_v0.clear();
}

// Holds are counted, so they can be nested. While one exists, the timer may still fire, but its
// handler only notes that the refresh is due. The window must outlive the hold, which keeps a
// reference to it.
PJDashboardWindow::AutoRefreshHold::AutoRefreshHold(PJDashboardWindow& window) : window_(window) {
  ++window_.accounts_.auto_refresh_holds;
}

PJDashboardWindow::AutoRefreshHold::~AutoRefreshHold() {
  AccountState& accounts = window_.accounts_;
  // The order of the two tests matters: while other holds remain, the deferred flag is not
  // consumed. With two holds and a timer that fired, the first release brings the count to 1 and
  // returns; the second reaches 0, takes the flag and restarts the full delay.
  if (--accounts.auto_refresh_holds > 0 || !std::exchange(accounts.auto_refresh_deferred, false)) return;
  if (!accounts.pending_auto_refresh_account_id_v0.isEmpty() && accounts.auto_refresh_timer_v0)
    accounts.auto_refresh_timer_v0->start(mail_refresh_predicates::AUTO_REFRESH_DELAY_MS_V0);
}

// Everything is checked again here, because the account, its readiness or the window may have
// changed during the delay.
void PJDashboardWindow::on_auto_refresh_timer_fired_v0() {
  if (accounts_.auto_refresh_holds > 0) {
    // The pending id is kept in this case, since the last hold's destructor needs it to restart
    // the timer.
    accounts_.auto_refresh_deferred = true;
    return;
  }
  // Taking the id empties the field before the remaining checks, so a request that fails one of
  // them is dropped and not retried.
  const QString account_id = std::exchange(accounts_.pending_auto_refresh_account_id_v0, QString());
  const int generation = accounts_.auto_refresh_generation_v0;
  if (closing_v0_) {
    print_console_line(console_tags::STARTUP_REFRESH, QStringLiteral("Ignorée : fenêtre en fermeture"));
    return;
  }
  if (account_id.isEmpty()) return;
  const std::optional<MailAccount> active = mail_accounts_registry::get_active_account();
  // A match with the non-empty id also guarantees that an active account exists, which the
  // dereferences below depend on.
  if (account_id_of(active) != account_id || generation != accounts_.scan_request_generation_v0) {
    print_console_line(console_tags::STARTUP_REFRESH, QStringLiteral("Annulée : compte changé"));
    return;
  }
  if (!pieces_.displaying_real_data || !mail_accounts_registry::account_scan_is_ready(*active)) return;
  if (refresh_->mail_refresh_running()) {
    // A refresh already running for this account does the same work, so the request is dropped. If
    // it runs for another account, this one takes the queue's single place.
    if (refresh_->scan_running_account_id() == account_id) {
      print_console_line(console_tags::STARTUP_REFRESH, QStringLiteral("Ignorée : actualisation déjà en cours"));
    } else {
      accounts_.queued_auto_refresh_account_id_v0 = account_id;
    }
    return;
  }
  print_console_line(console_tags::STARTUP_REFRESH, QStringLiteral("Actualisation lancée : ") + provider_name_of(*active));
  run_mail_refresh_v0(true, account_id, generation);
}

// May be called at any moment: it leaves the queue untouched while the refresh thread is alive,
// and does nothing when the queue is empty.
void PJDashboardWindow::maybe_run_queued_refresh_v0() {
  // A run ends just before its thread does: the queued refresh waits for the thread's end,
  // which calls this again.
  if (QThread* thread = refresh_->mail_refresh_thread(); thread != nullptr && thread->isRunning()) return;
  // Taken only after the thread check, so an early call does not lose the request. From here on
  // the request is used up, even if the account is no longer active or ready.
  const QString account_id = std::exchange(accounts_.queued_auto_refresh_account_id_v0, QString());
  if (account_id.isEmpty() || closing_v0_ || refresh_->mail_refresh_running()) return;
  const std::optional<MailAccount> active = mail_accounts_registry::get_active_account();
  if (account_id_of(active) != account_id || !pieces_.displaying_real_data ||
      !mail_accounts_registry::account_scan_is_ready(*active)) {
    return;
  }
  print_console_line(LOG_PREFIX_6I2I_V0, QStringLiteral("lancement du compte en attente"));
  run_mail_refresh_v0(true, account_id, 0);
}

// Clears the data, the real-data flag and the scope only. The callers then update the combo and
// the button and call refresh_all to bring the widgets in line.
void PJDashboardWindow::apply_no_mail_account_view_v0() {
  replace_senders({});
  pieces_.scan_results.clear();
  set_displaying_real_data(false);
  account_scopes::set_active_account_scope_v0(QString());
}

void PJDashboardWindow::open_mail_account_setup_wizard_v0() {
  collaborators_.wizard_opener(this, colour_table(), [this] { run_guarded([this] { on_mail_account_added_v0(); }); });
  // Covers an account that is active and ready although the callback did not bootstrap it. If the
  // callback did and a refresh was armed, the recorded id makes this call end without effect.
  ensure_post_connection_bootstrap_v0();
}

void PJDashboardWindow::maybe_show_first_mail_setup_wizard_v0() {
  if (accounts_.first_mail_setup_prompt_shown_v1 || closing_v0_ || mail_accounts_registry::has_configured_accounts()) {
    return;
  }
  // Set before the wizard opens, so a repeated call while it is open, or after it was closed
  // without adding an account, does not open it again.
  accounts_.first_mail_setup_prompt_shown_v1 = true;
  print_console_line(console_tags::ACCOUNT_SETUP, QStringLiteral("assistant premier utilisateur ouvert"));
  open_mail_account_setup_wizard_v0();
}

void PJDashboardWindow::on_mail_account_added_v0() {
  const std::optional<MailAccount> active = mail_accounts_registry::get_active_account();
  if (!active) {
    apply_no_mail_account_view_v0();
    refresh_account_combo_v0();
    update_refresh_button_state_v0();
    refresh_all();
    return;
  }
  finalize_mail_account_bootstrap_v0(account_id_of(active), QStringLiteral("account_added"));
}

bool PJDashboardWindow::ensure_post_connection_bootstrap_v0() {
  const std::optional<MailAccount> active = mail_accounts_registry::get_active_account();
  if (!active || account_id_of(active).isEmpty() || !mail_accounts_registry::account_scan_is_ready(*active)) return false;
  return finalize_mail_account_bootstrap_v0(account_id_of(active), QStringLiteral("account_added"));
}

bool PJDashboardWindow::finalize_mail_account_bootstrap_v0(const QString& account_id, const QString& source) {
  return run_mail_account_bootstrap(account_id, source) == BootstrapOutcome::taken_over;
}

// Once the id is forgotten, the next bootstrap of this account runs in full instead of ending as
// already finalised.
void PJDashboardWindow::forget_bootstrapped_refresh_id(const QString& account_id) {
  accounts_.bootstrapped_refresh_ids_v0.remove(account_id.trimmed());
}

// Brings a newly usable account on screen and arms its first refresh. declined means that the
// bootstrap did not take charge, already_finalized that an earlier one armed a refresh for this
// id, and taken_over that the account is now active and displayed, even if no refresh could be
// armed.
PJDashboardWindow::BootstrapOutcome PJDashboardWindow::run_mail_account_bootstrap(const QString& account_id,
                                                                                     const QString&) {
  const QString id = account_id.trimmed();
  if (id.isEmpty() || closing_v0_) return BootstrapOutcome::declined;
  const auto decline = [](const QString& line) {
    print_console_line(console_tags::STARTUP_BOOTSTRAP, line);
    return BootstrapOutcome::declined;
  };
  // Stops a nested call for the same account, which the steps below could cause while they update
  // the registry-backed widgets.
  if (accounts_.bootstrap_account_id_v0 == id) return decline(QStringLiteral("ignoré : bootstrap déjà en cours"));
  if (accounts_.bootstrapped_refresh_ids_v0.contains(id)) {
    print_console_line(console_tags::STARTUP_BOOTSTRAP, QStringLiteral("ignoré : déjà finalisé pour ce compte"));
    return BootstrapOutcome::already_finalized;
  }
  if (accounts_.pending_auto_refresh_account_id_v0 == id && accounts_.auto_refresh_timer_v0 &&
      accounts_.auto_refresh_timer_v0->isActive()) {
    return decline(QStringLiteral("ignoré : refresh déjà programmé"));
  }
  if (refresh_->mail_refresh_running() && refresh_->scan_running_account_id() == id) {
    return decline(QStringLiteral("ignoré : refresh déjà en cours"));
  }
  std::optional<MailAccount> entry = enabled_account(id);
  if (!entry) return BootstrapOutcome::declined;
  if (entry->scan_status.trimmed() == QLatin1String("pending_activation")) {
    mail_accounts_registry::update_account_scan_status(id, QStringLiteral("ready"));
    // The entry is a copy and still carries the old status, so it is read again. If the update did
    // not take effect, or the account is gone, the next test declines.
    entry = enabled_account(id);
  }
  if (!entry || !mail_accounts_registry::account_scan_is_ready(*entry)) {
    show_status_text(QStringLiteral("Connexion incomplète. Reconnexion nécessaire."));
    refresh_account_combo_v0();
    update_refresh_button_state_v0();
    return decline(QStringLiteral("compte non prêt — pas de refresh"));
  }
  if (account_id_of(mail_accounts_registry::get_active_account()) != id &&
      !mail_accounts_registry::set_active_account(id)) {
    return decline(QStringLiteral("activation refusée"));
  }

  accounts_.bootstrap_account_id_v0 = id;
  // Clears the marker on every way out, including an exception. A marker left behind would make
  // each later bootstrap of this account decline as already in progress.
  struct ClearOnExit {
    QString& field;
    ~ClearOnExit() { field.clear(); }
  } clear_on_exit{accounts_.bootstrap_account_id_v0};
  // Older requests are cancelled before the new one is armed below; in the reverse order, this
  // call would cancel the account's own first refresh.
  advance_scan_request_generation();
  accounts_.last_active_account_id_v0 = id;
  account_scopes::set_active_account_scope_v0(account_scope_of(*entry));
  load_local_view_for_active_account_v0(*entry, true);
  // Replaces the text that loading the local view has just written.
  show_status_text(QStringLiteral("Connexion réussie. Actualisation de la messagerie…"));
  refresh_account_combo_v0();
  update_refresh_button_state_v0();

  bool refresh_armed = false;
  if (!can_run_mail_refresh_v0()) {
    print_console_line(console_tags::STARTUP_BOOTSTRAP, QStringLiteral("compte actif sans refresh auto"));
  } else if (refresh_->mail_refresh_running()) {
    accounts_.queued_auto_refresh_account_id_v0 = id;
    print_console_line(console_tags::STARTUP_BOOTSTRAP, QStringLiteral("refresh mis en file d'attente"));
    refresh_armed = true;
  } else {
    schedule_auto_refresh_v0(id, QStringLiteral("bootstrap"), provider_name_of(*entry));
    print_console_line(console_tags::STARTUP_BOOTSTRAP, QStringLiteral("refresh initial programmé"));
    // schedule_auto_refresh_v0 can return without arming anything, so the pending id is compared
    // to learn whether it accepted the request.
    refresh_armed = accounts_.pending_auto_refresh_account_id_v0 == id;
  }
  // The id is recorded only when a refresh was scheduled or queued. An account that could not be
  // refreshed yet can therefore go through the bootstrap again later.
  if (refresh_armed) accounts_.bootstrapped_refresh_ids_v0.insert(id);
  return BootstrapOutcome::taken_over;
}

// Handles a ready active account that differs from the one last recorded. The first time B becomes
// active, the bootstrap takes over; when the user later returns to B, it answers already_finalized
// and an ordinary switch shows B. A declined bootstrap falls through to the plain update below.
void PJDashboardWindow::on_mail_accounts_registry_changed_v0() {
  const std::optional<MailAccount> active = mail_accounts_registry::get_active_account();
  const QString active_id = account_id_of(active);
  if (!active_id.isEmpty() && mail_accounts_registry::account_scan_is_ready(*active) &&
      active_id != accounts_.last_active_account_id_v0) {
    const BootstrapOutcome outcome = run_mail_account_bootstrap(active_id, QStringLiteral("settings"));
    if (outcome == BootstrapOutcome::taken_over) return;
    if (outcome == BootstrapOutcome::already_finalized) {
      request_account_switch_v0(active_id, true, QStringLiteral("settings"));
      return;
    }
  }
  // Reached when the active account is unchanged, absent or not ready, or when its bootstrap
  // declined. The window's record is aligned with the registry without loading a local view.
  if (active) {
    account_scopes::set_active_account_scope_v0(account_scope_of(*active));
    accounts_.last_active_account_id_v0 = active_id;
  } else {
    accounts_.last_active_account_id_v0.clear();
  }
  refresh_account_combo_v0();
  update_refresh_button_state_v0();
  refresh_all();
}

void PJDashboardWindow::on_mail_account_lifecycle_v0(const mail_accounts_settings_ui::AccountLifecycleEvent& event) {
  const QString account_id = event.account_id.trimmed();
  // Done for every event, even an unknown action or an inactive account: scheduled and queued
  // refreshes are dropped, and forgetting the id lets a reconnected account be bootstrapped again.
  advance_scan_request_generation();
  accounts_.queued_auto_refresh_account_id_v0.clear();
  accounts_.bootstrapped_refresh_ids_v0.remove(account_id);
  const bool known_action = event.action == QLatin1String("disconnect") || event.action == QLatin1String("remove");
  if (!known_action || account_id.isEmpty()) {
    on_mail_accounts_registry_changed_v0();
    return;
  }
  zorva_logging::diagnostic_log(
      QStringLiteral("ACCOUNT"), event.action,
      {{QStringLiteral("provider"), zorva_logging::normalize_log_provider(account_id)},
       {QStringLiteral("account_hash"), zorva_logging::safe_hash(account_id)},
       {QStringLiteral("result"), event.was_active ? QStringLiteral("was_active") : QStringLiteral("inactive")}});
  if (!event.was_active) {
    on_mail_accounts_registry_changed_v0();
    return;
  }
  const QString fallback_id = event.fallback_account_id.trimmed();
  // The fallback is used only if the registry still knows it. The last active id is not cleared
  // first, so the switch sees the departed account as the previous one, and goes ahead even if the
  // registry has already made the fallback active.
  if (!fallback_id.isEmpty() && mail_accounts_registry::get_account_by_id(fallback_id)) {
    request_account_switch_v0(fallback_id, true, QStringLiteral("settings"));
    return;
  }
  // No usable fallback remains: the record is cleared so that the next account to become active
  // counts as a change.
  accounts_.last_active_account_id_v0.clear();
  apply_no_mail_account_view_v0();
  refresh_account_combo_v0();
  update_refresh_button_state_v0();
  refresh_all();
  // Other accounts may still be configured without one being active; the message is then left out.
  if (!mail_accounts_registry::has_configured_accounts()) {
    show_status_text(QStringLiteral("Aucun compte mail prêt. Reconnectez ou ajoutez un compte dans Paramètres."));
  }
}

void PJDashboardWindow::on_mail_account_local_data_erased_v0(const mail_accounts_settings_ui::LocalDataErasedEvent& event) {
  advance_scan_request_generation();
  accounts_.queued_auto_refresh_account_id_v0.clear();
  print_console_line(console_tags::ACCOUNT_LOCAL_DATA, QStringLiteral("scan du compte invalidé"));
  // The accounts library cannot reach the tracking caches: the next reads come from disk.
  history_model::reset_all_attachment_state_caches_v0();
  const std::optional<MailAccount> active = mail_accounts_registry::get_active_account();
  // The view is reloaded only when the erased account was active and still is. If another account
  // has become active meanwhile, its rows stay on display and only the header is updated.
  if (event.was_active && !account_id_of(active).isEmpty() && account_id_of(active) == event.account_id.trimmed()) {
    load_local_view_for_active_account_v0(*active, false);
    show_status_text(QStringLiteral("Compte actif : ") + mail_accounts_registry::format_account_combo_label(*active) +
                        QStringLiteral("\nLes données locales de ce compte ont été effacées. Elles pourront être "
                                       "détectées à nouveau lors d'une prochaine actualisation."));
    print_console_line(console_tags::ACCOUNT_LOCAL_DATA, QStringLiteral("interface locale vidée"));
  } else {
    refresh_account_combo_v0();
    update_refresh_button_state_v0();
  }
  refresh_all();
}

void PJDashboardWindow::update_refresh_button_state_v0() {
  update_refresh_button_state_v0(mail_accounts_registry::read_registry_accounts());
}

// The first case that applies decides: no account configured, none active, active but not ready,
// then ready. Only the last can enable the button, provided no refresh is running. State and
// tooltip are set together, so a tooltip from an earlier case does not linger.
void PJDashboardWindow::update_refresh_button_state_v0(const mail_accounts_registry::RegistryAccounts& registry) {
  QPushButton* button = header_.refresh_btn;
  if (button == nullptr) return;
  const auto set = [button](bool enabled, const QString& tooltip) {
    button->setEnabled(enabled);
    button->setToolTip(tooltip);
  };
  if (!registry.has_configured_accounts()) {
    set(false, QStringLiteral("Ajoutez d'abord un compte mail dans Paramètres."));
    return;
  }
  const std::optional<MailAccount> active = registry.active_account();
  if (!active) {
    set(false, QStringLiteral("L'analyse IMAP sera activée dans la prochaine étape. Actualiser reste disponible pour "
                              "un compte Gmail actif."));
  } else if (!mail_accounts_registry::account_scan_is_ready(*active)) {
    set(false, scan_failure_messages::scan_activation_refresh_tooltip_v0(*active));
  } else {
    // A running refresh keeps the button disabled until it ends.
    set(!refresh_->mail_refresh_running(), RefreshController::refresh_btn_tooltip_default);
  }
}

// Outdates refreshes requested so far: the armed one is cancelled, and the new number no longer
// matches a generation recorded earlier. The queued account is not touched, so callers that want
// it gone clear it themselves. Schedule a new refresh only after this call.
void PJDashboardWindow::advance_scan_request_generation() {
  cancel_pending_auto_refresh_v0();
  ++accounts_.scan_request_generation_v0;
  refresh_->clear_auto_refresh_failure_text();
}

void PJDashboardWindow::show_status_text(const QString& text) {
  center_.analysis_status_label->setText(text);
  center_.analysis_strip->show();
}

}  // namespace zorva_pj_dashboard_prototype
