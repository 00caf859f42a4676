// The active account: the registry at construction, the account selector, the one entry point
// of a switch, the local view of an account, the start-up and automatic refreshes with their
// queue of one account, the post-connection step, the events of the mail accounts settings tab,
// the no-account view, the add-account wizard and the refresh button's state.

#include "dashboard/account_controller.h"

#include "dashboard/console_lines.h"
#include "dashboard/refresh_controller.h"
#include "dashboard/widgets/dashboard_constants.h"
#include "dashboard/scan_failure_messages.h"
#include "foundation/console_tags.h"
#include "foundation/zorva_logging.h"
#include "mail/accounts/mail_account_identity.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "tracking/account_scopes.h"
#include "tracking/history_model.h"
#include "tracking/refresh/mail_refresh_predicates.h"
#include "tracking/state/pending_queue.h"

#include <QComboBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTimer>

namespace zorva_pj_dashboard_prototype {

using attachment_records::ScannedAttachment;
using mail_accounts_registry::MailAccount;

namespace {

// Keeps the dashboard's displayed account, the registry's active account and the refreshes in
// step. A change of account, from the header or from settings, advances a generation counter,
// which also cancels the armed timer, then shows the account's local pieces and either arms a
// single-shot timer or fills a one-place queue when a refresh is already running. Timer and queue
// both check the active account again before they start a refresh, since it may have changed while
// they waited. The state shared by these steps is the last displayed id, the pending and queued
// ids, the generation and the set of accounts already bootstrapped.
const QString QUEUED_LINE = QStringLiteral("scan déjà actif, dernier compte mis en attente");

using console_lines::print_console_line;

// Gives an empty string when there is no account. Comparing the result with a non-empty id
// therefore also rules out the missing account, which lets callers dereference the optional later
// in the same condition.
QString account_id_of(const std::optional<MailAccount>& entry) {
  return entry ? entry->account_id.trimmed() : QString();
}

// An account without a preset is passed on with an empty one.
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

// Looks among enabled accounts only. The stored id is trimmed for the comparison but the argument
// is not, so the caller must pass a trimmed id.
std::optional<MailAccount> enabled_account(const QString& account_id) {
  for (MailAccount& entry : mail_accounts_registry::list_enabled_accounts()) {
    if (entry.account_id.trimmed() == account_id) return std::move(entry);
  }
  return std::nullopt;
}

// Converts the dashboard's colours to the Qt string map that the account wizard takes.
mail_accounts_settings_ui::ColorPalette colour_table() {
  mail_accounts_settings_ui::ColorPalette colours;
  for (const auto& [name, colour] : COLORS.entries()) colours.insert(QString::fromLatin1(name), QString::fromLatin1(colour));
  return colours;
}

}  // namespace

// Only stores what it is given. Signals are connected by connect_account_widgets and the registry
// is handled by init_mail_accounts_registry_v0.
AccountController::AccountController(AccountWidgets widgets, AccountHooks hooks, int auto_refresh_delay_ms)
    : widgets_(widgets), hooks_(std::move(hooks)) {
  state_.auto_refresh_delay_ms = auto_refresh_delay_ms;
}

// Call once: a second call would connect the signals twice and append the style rules again. The
// widgets must exist here, although the later update methods accept a null combo or button.
void AccountController::connect_account_widgets() {
  // Rows drawn by a styled delegate follow the sheet's item rules: a disabled row reads greyed.
  widgets_.account_combo->setItemDelegate(new QStyledItemDelegate(widgets_.account_combo));
  // Appends to the current sheet, because setStyleSheet alone would replace the rules already
  // there.
  widgets_.account_combo->setStyleSheet(
      widgets_.account_combo->styleSheet() +
      QStringLiteral("QComboBox QAbstractItemView::item { padding: 4px 8px; }"
                     "QComboBox QAbstractItemView::item:disabled { color: %1; }").arg(QString::fromLatin1(COLORS.gray)));
  // The owner is the context object, so these connections end when it is destroyed. The lambdas
  // use this, so the controller has to stay alive as long as they can fire.
  QObject::connect(widgets_.account_combo, &QComboBox::currentIndexChanged, hooks_.owner,
                   [this](int index) { hooks_.run_guarded([&] { on_account_combo_changed_v0(index); }); });
  // activated also fires when the user picks the row that is already current, where
  // currentIndexChanged stays silent. That is what makes the lone "Aucun compte mail" row usable.
  QObject::connect(widgets_.account_combo, &QComboBox::activated, hooks_.owner,
                   [this](int index) { hooks_.run_guarded([&] { on_account_combo_activated_v0(index); }); });
  QObject::connect(widgets_.empty_state_add_btn, &QPushButton::clicked, hooks_.owner,
                   [this] { hooks_.run_guarded([this] { open_mail_account_setup_wizard_v0(); }); });
  QObject::connect(widgets_.refresh_btn, &QPushButton::clicked, hooks_.owner,
                   [this] { hooks_.run_guarded([this] { hooks_.run_manual_refresh(); }); });
}

// Takes a registry the caller has already read and returns the one actually used, which differs
// when the repair below wrote something.
mail_accounts_registry::RegistryAccounts AccountController::init_mail_accounts_registry_v0(
    mail_accounts_registry::RegistryAccounts registry) {
  // The repair writes only when it has something to repair; its change is then read back.
  if (mail_accounts_registry::scan_ready_replacement_of_active(registry) &&
      mail_accounts_registry::ensure_registry_scan_metadata_v0()) {
    registry = mail_accounts_registry::read_registry_accounts();
  }
  if (registry.has_configured_accounts()) {
    // With accounts configured but none active, the scope and the last displayed id are left as
    // they were.
    if (const std::optional<MailAccount> active = registry.active_account()) {
      // Set before the local pieces are merged, in the same order as
      // load_local_view_for_active_account_v0.
      account_scopes::set_active_account_scope_v0(account_scope_of(*active));
      state_.last_active_account_id_v0 = account_id_of(active);
      if (mail_accounts_registry::account_scan_is_ready(*active)) {
        // Merging an empty scan result yields the pieces already held locally. They are shown only
        // if there are some, so an empty list does not replace the current display.
        const std::vector<ScannedAttachment> local = pending_queue::merge_scan_results_with_pending_queue_v0({});
        if (!local.empty()) hooks_.show_local_pieces(local);
      }
    }
  } else {
    account_scopes::set_active_account_scope_v0(QString());
    state_.last_active_account_id_v0.clear();
    print_console_line(console_tags::ACCOUNT_SETUP, QStringLiteral("aucun compte configuré"));
  }
  // Uses the registry at hand and so avoids another read.
  refresh_account_combo_v0(registry);
  return registry;
}

// For callers whose copy of the registry may be out of date after a change.
void AccountController::refresh_account_combo_v0() {
  refresh_account_combo_v0(mail_accounts_registry::read_registry_accounts());
}

// Rebuilds the list from one registry snapshot and passes the same snapshot to the refresh button,
// so the two cannot disagree.
void AccountController::refresh_account_combo_v0(const mail_accounts_registry::RegistryAccounts& registry) {
  QComboBox* combo = widgets_.account_combo;
  if (combo == nullptr) return;
  // Clearing and filling a combo changes its current index. This flag makes
  // on_account_combo_changed_v0 ignore such changes, and the blocker below stops the combo's
  // signals; otherwise a rebuild could start an account switch.
  state_.account_combo_rebuilding_v0 = true;
  combo->hidePopup();
  {
    const QSignalBlocker blocker(combo);
    combo->clear();
    const QString active_id = account_id_of(registry.active_account());
    // Single rows can be disabled only through the standard item model. With another model the
    // cast gives null and the rows stay enabled.
    auto* model = qobject_cast<QStandardItemModel*>(combo->model());
    // Without an active account the first row is displayed, though nothing has been activated.
    int selected = 0;
    for (const MailAccount& account : registry.accounts) {
      const QString id = account.account_id.trimmed();
      combo->addItem(mail_accounts_registry::format_account_combo_label(account), id);
      const int row = combo->count() - 1;
      // The active account is tested first, so its row stays enabled even when it is not ready to
      // scan. Other accounts that are not ready are greyed and explain why in a tooltip.
      if (!active_id.isEmpty() && id == active_id) {
        selected = row;
      } else if (!mail_accounts_registry::account_scan_is_ready(account) && model != nullptr) {
        model->item(row)->setEnabled(false);
        combo->setItemData(row, scan_failure_messages::scan_activation_combo_tooltip_v0(account), Qt::ToolTipRole);
      }
    }
    // This row carries no id, which is how on_account_combo_changed_v0 tells it from an account.
    if (combo->count() == 0) combo->addItem(QStringLiteral("Aucun compte mail"));
    // Still within the blocker's scope, so restoring the selection does not count as a choice by
    // the user.
    combo->setCurrentIndex(selected);
  }
  state_.account_combo_rebuilding_v0 = false;
  update_refresh_button_state_v0(registry);
}

// Turns a change of row into a switch request, leaving aside rebuilds, a cleared selection and the
// row without an id.
void AccountController::on_account_combo_changed_v0(int index) {
  QComboBox* combo = widgets_.account_combo;
  if (state_.account_combo_rebuilding_v0 || index < 0 || combo->count() == 0) return;
  const QString account_id = combo->itemData(index).toString();
  if (account_id.isEmpty()) return;
  request_account_switch_v0(account_id, true, QStringLiteral("header"));
}

// Does nothing while accounts exist, since on_account_combo_changed_v0 handles their selection.
void AccountController::on_account_combo_activated_v0(int) {
  if (!mail_accounts_registry::has_configured_accounts()) open_mail_account_setup_wizard_v0();
}

// Returns true when the target is taken over or was already the displayed account, and false when
// it is blank, unknown, not allowed to become active or refused by the registry.
bool AccountController::request_account_switch_v0(const QString& account_id, bool auto_refresh, const QString& source) {
  const QString target = account_id.trimmed();
  if (target.isEmpty()) return false;
  const bool from_header = source == QLatin1String("header");
  // The header combo already shows the row the user picked, so a refusal rebuilds it to bring back
  // the active account.
  const auto refuse = [&] {
    if (from_header) refresh_account_combo_v0();
    return false;
  };
  const QString current_id = account_id_of(mail_accounts_registry::get_active_account());
  // The last displayed id takes precedence over the registry's. If settings has already activated
  // B while A is displayed, current_id is B but previous_id is A, so the switch to B is carried
  // out and not mistaken for a repeat.
  const QString previous_id = state_.last_active_account_id_v0.isEmpty() ? current_id : state_.last_active_account_id_v0;
  const std::optional<MailAccount> entry = mail_accounts_registry::get_account_by_id(target);
  if (!entry || !mail_accounts_registry::account_can_be_set_active(*entry)) return refuse();
  if (target == previous_id) return true;
  // The registry is written only if it does not already name the target.
  if (current_id != target && !mail_accounts_registry::set_active_account(target)) return refuse();

  // Records providers and hashes of the ids, not the ids themselves.
  zorva_logging::product_log(
      QStringLiteral("ACCOUNT"), QStringLiteral("switch"),
      {{QStringLiteral("from_provider"), zorva_logging::normalize_log_provider(current_id)},
       {QStringLiteral("to_provider"), zorva_logging::normalize_log_provider(target)},
       {QStringLiteral("from_hash"), current_id.isEmpty() ? QString() : zorva_logging::safe_hash(current_id)},
       {QStringLiteral("to_hash"), zorva_logging::safe_hash(target)},
       {QStringLiteral("source"), source}});
  // Must come before schedule_auto_refresh_v0, which copies the new generation; the other way
  // round, this call would cancel the timer just armed.
  advance_scan_request_generation();
  state_.last_active_account_id_v0 = target;

  // The target's local view, shown next, is real data.
  const bool refresh_follows =
      !hooks_.mail_refresh_running() &&
      mail_refresh_predicates::should_schedule_auto_refresh_v0(auto_refresh, true, source, previous_id);
  // The flag only selects the status text; the refresh itself is arranged below.
  load_local_view_for_active_account_v0(*entry, refresh_follows);
  if (hooks_.mail_refresh_running()) {
    // The queue holds one account and the latest wins: going from A to B and then C while A is
    // refreshing leaves only C waiting.
    state_.queued_auto_refresh_account_id_v0 = target;
    print_console_line(LOG_PREFIX_6I2I_V0, QUEUED_LINE);
  } else if (refresh_follows) {
    schedule_auto_refresh_v0(target, source, provider_name_of(*entry));
  }
  // After a header switch the combo already shows the target, so the button alone needs updating.
  // Otherwise the combo is rebuilt, which updates the button as well.
  if (from_header) {
    update_refresh_button_state_v0();
  } else {
    refresh_account_combo_v0();
  }
  return true;
}

// Shows what is held locally for the account without contacting the mail server. It starts no
// refresh; auto_refresh_pending only changes the text shown.
void AccountController::load_local_view_for_active_account_v0(const MailAccount& account, bool auto_refresh_pending) {
  // The scope changes first, so the merge and the redraw below run under the new account.
  account_scopes::set_active_account_scope_v0(account_scope_of(account));
  hooks_.forget_shown_senders();

  // The statuses are derived where the pieces are shown.
  const std::vector<ScannedAttachment> local = pending_queue::merge_scan_results_with_pending_queue_v0({});
  hooks_.show_local_pieces(local);
  hooks_.refresh_all();
  hooks_.update_analysis_status_text();
  update_refresh_button_state_v0();

  // An expected refresh takes precedence over an empty list, so the user is not told there is
  // nothing while data is on its way.
  const QString outcome = auto_refresh_pending ? QStringLiteral("Préparation des données du compte… Actualisation en cours…")
                          : local.empty()      ? QStringLiteral("Aucune pièce jointe locale pour ce compte.")
                                               : QStringLiteral("Chargement local terminé.");
  hooks_.show_status_text(QStringLiteral("Compte actif : ") + mail_accounts_registry::format_account_combo_label(account) +
                      QLatin1Char('\n') + outcome);
  print_console_line(LOG_PREFIX_6I2I_V0, QStringLiteral("chargement local terminé"));
}

void AccountController::consume_startup_auto_refresh_v0() {
  if (state_.startup_refresh_consumed_v0) return;
  // Set before the checks, so a start-up refresh skipped for any reason below is not tried again
  // later.
  state_.startup_refresh_consumed_v0 = true;
  if (hooks_.closing()) {
    print_console_line(console_tags::STARTUP_REFRESH, QStringLiteral("Ignorée : fenêtre en fermeture"));
    return;
  }
  const mail_accounts_registry::RegistryAccounts registry = mail_accounts_registry::read_registry_accounts();
  const std::optional<MailAccount> active =
      registry.has_configured_accounts() ? registry.active_account() : std::nullopt;
  // Covers both a missing account and one with a blank id.
  if (account_id_of(active).isEmpty()) {
    print_console_line(console_tags::STARTUP_REFRESH, QStringLiteral("Ignorée : aucun compte actif"));
    return;
  }
  if (!mail_accounts_registry::account_scan_is_ready(*active)) {
    print_console_line(console_tags::STARTUP_REFRESH, QStringLiteral("Ignorée : compte non utilisable"));
    return;
  }
  print_console_line(console_tags::STARTUP_REFRESH, QStringLiteral("Données locales affichées"));
  // schedule_auto_refresh_v0 gives up unless real data is displayed, so the local view is loaded
  // first if initialisation did not show it.
  if (!hooks_.displaying_real_data()) load_local_view_for_active_account_v0(*active, false);
  schedule_auto_refresh_v0(account_id_of(active), QStringLiteral("startup"), provider_name_of(*active));
}

// Arms the timer for one account. It returns without a message when the id is blank or real data
// is not displayed, so a caller that needs to know must look at the pending id.
void AccountController::schedule_auto_refresh_v0(const QString& account_id, const QString& source,
                                                 const QString& provider) {
  if (account_id.trimmed().isEmpty() || !hooks_.displaying_real_data()) return;
  state_.pending_auto_refresh_account_id_v0 = account_id.trimmed();
  // Stamps the request, so the timer's handler can tell whether the context has moved on since.
  state_.auto_refresh_generation_v0 = state_.scan_request_generation_v0;
  // Created on first use and owned by the hook owner; later requests reuse the same timer.
  if (!state_.auto_refresh_timer_v0) {
    state_.auto_refresh_timer_v0 = new QTimer(hooks_.owner);
    state_.auto_refresh_timer_v0->setSingleShot(true);
    QObject::connect(state_.auto_refresh_timer_v0, &QTimer::timeout, hooks_.owner,
                     [this] { hooks_.run_guarded([this] { on_auto_refresh_timer_fired_v0(); }); });
  }
  // Starting a running timer restarts it, so a new request replaces the earlier one and gets the
  // full delay.
  state_.auto_refresh_timer_v0->start(state_.auto_refresh_delay_ms);
  // From here the source only decides which console line is printed.
  if (source == QLatin1String("startup")) {
    print_console_line(console_tags::STARTUP_REFRESH, QStringLiteral("Actualisation programmée : ") +
                                  (provider.isEmpty() ? QStringLiteral("compte actif") : provider));
  } else if (source == QLatin1String("bootstrap")) {
    print_console_line(console_tags::STARTUP_BOOTSTRAP, QStringLiteral("Actualisation initiale programmée"));
  } else {
    print_console_line(LOG_PREFIX_6I2I_V0, QStringLiteral("actualisation automatique programmée"));
  }
}

// Affects the timer and its pending id only; an account in the queue stays there.
void AccountController::cancel_pending_auto_refresh_v0() {
  if (state_.auto_refresh_timer_v0) state_.auto_refresh_timer_v0->stop();
  state_.pending_auto_refresh_account_id_v0.clear();
}

// While at least one hold exists, a timer that fires is put off rather than lost. Holds are
// counted, so they may overlap, and the controller must outlive them.
AccountController::AutoRefreshHold::AutoRefreshHold(AccountController& accounts) : accounts_(accounts) {
  ++accounts_.state_.auto_refresh_holds;
}

AccountController::AutoRefreshHold::~AutoRefreshHold() {
  AccountState& accounts = accounts_.state_;
  // The deferred flag is read and reset only by the last hold. With two holds and a timer that
  // fired, the first release takes the count from 2 to 1 and leaves the flag; the second reaches 0
  // and restarts the timer.
  if (--accounts.auto_refresh_holds > 0 || !std::exchange(accounts.auto_refresh_deferred, false)) return;
  // A cancellation during the hold empties the pending id, and then nothing is restarted.
  // Otherwise the full delay runs again.
  if (!accounts.pending_auto_refresh_account_id_v0.isEmpty() && accounts.auto_refresh_timer_v0)
    accounts.auto_refresh_timer_v0->start(accounts.auto_refresh_delay_ms);
}

void AccountController::on_auto_refresh_timer_fired_v0() {
  if (state_.auto_refresh_holds > 0) {
    // The pending id is left in place, because the release of the last hold needs it to restart
    // the timer.
    state_.auto_refresh_deferred = true;
    return;
  }
  // Taken out of the state before the checks, so the request is used up whether it runs or is
  // dropped.
  const QString account_id = std::exchange(state_.pending_auto_refresh_account_id_v0, QString());
  const int generation = state_.auto_refresh_generation_v0;
  if (hooks_.closing()) {
    print_console_line(console_tags::STARTUP_REFRESH, QStringLiteral("Ignorée : fenêtre en fermeture"));
    return;
  }
  if (account_id.isEmpty()) return;
  const std::optional<MailAccount> active = mail_accounts_registry::get_active_account();
  // The id alone would accept a request made before the user left the account and came back.
  // Stored generation 5 against current generation 7 is rejected even if the account is the same.
  if (account_id_of(active) != account_id || generation != state_.scan_request_generation_v0) {
    print_console_line(console_tags::STARTUP_REFRESH, QStringLiteral("Annulée : compte changé"));
    return;
  }
  if (!hooks_.displaying_real_data() || !mail_accounts_registry::account_scan_is_ready(*active)) return;
  if (hooks_.mail_refresh_running()) {
    // A refresh already running for this account makes the request redundant; one running for
    // another account sends it to the queue.
    if (hooks_.scan_running_account_id() == account_id) {
      print_console_line(console_tags::STARTUP_REFRESH, QStringLiteral("Ignorée : actualisation déjà en cours"));
    } else {
      state_.queued_auto_refresh_account_id_v0 = account_id;
    }
    return;
  }
  print_console_line(console_tags::STARTUP_REFRESH, QStringLiteral("Actualisation lancée : ") + provider_name_of(*active));
  // The generation goes along with the run, tying it to the request that started it.
  hooks_.run_mail_refresh(true, account_id, generation);
}

void AccountController::maybe_run_queued_refresh_v0() {
  // A run ends just before its thread does: the queued refresh waits for the thread's end,
  // which calls this again.
  if (hooks_.mail_refresh_thread_running()) return;
  // Taken only once the thread has ended, so earlier calls leave the queue intact. From here the
  // entry is gone, even if a check below stops the refresh.
  const QString account_id = std::exchange(state_.queued_auto_refresh_account_id_v0, QString());
  if (account_id.isEmpty() || hooks_.closing() || hooks_.mail_refresh_running()) return;
  const std::optional<MailAccount> active = mail_accounts_registry::get_active_account();
  // Drops an entry whose account is no longer the active one, for instance after a later switch.
  if (account_id_of(active) != account_id || !hooks_.displaying_real_data() ||
      !mail_accounts_registry::account_scan_is_ready(*active)) {
    return;
  }
  print_console_line(LOG_PREFIX_6I2I_V0, QStringLiteral("lancement du compte en attente"));
  // No generation is stored with a queued id, so 0 is passed; the comparison with the active
  // account above does the filtering.
  hooks_.run_mail_refresh(true, account_id, 0);
}

// Empties the display and the scope. The combo, the button and the remaining views are left to the
// callers.
void AccountController::apply_no_mail_account_view_v0() {
  hooks_.clear_pieces();
  account_scopes::set_active_account_scope_v0(QString());
}

void AccountController::open_mail_account_setup_wizard_v0() {
  hooks_.wizard_opener(hooks_.dialog_parent, colour_table(),
                       [this] { hooks_.run_guarded([this] { on_mail_account_added_v0(); }); });
  // Runs once the opener returns, whether or not the callback was called. If the callback already
  // bootstrapped the account and armed a refresh, its id is in the finalised set and this call
  // stops there.
  ensure_post_connection_bootstrap_v0();
}

void AccountController::maybe_show_first_mail_setup_wizard_v0() {
  // When accounts exist the flag stays unset, so a later call can still open the wizard if none
  // are left.
  if (state_.first_mail_setup_prompt_shown_v1 || hooks_.closing() || mail_accounts_registry::has_configured_accounts()) {
    return;
  }
  // Set before the wizard opens, so a call arriving meanwhile does not open a second one.
  state_.first_mail_setup_prompt_shown_v1 = true;
  print_console_line(console_tags::ACCOUNT_SETUP, QStringLiteral("assistant premier utilisateur ouvert"));
  open_mail_account_setup_wizard_v0();
}

void AccountController::on_mail_account_added_v0() {
  const std::optional<MailAccount> active = mail_accounts_registry::get_active_account();
  // The wizard can report an addition while no account is active; the display is then brought to
  // the empty state and no bootstrap is tried.
  if (!active) {
    apply_no_mail_account_view_v0();
    refresh_account_combo_v0();
    update_refresh_button_state_v0();
    hooks_.refresh_all();
    return;
  }
  finalize_mail_account_bootstrap_v0(account_id_of(active), QStringLiteral("account_added"));
}

// Bootstraps the active account if it is ready to scan. False also covers an account finalised
// earlier, so it does not necessarily mean failure.
bool AccountController::ensure_post_connection_bootstrap_v0() {
  const std::optional<MailAccount> active = mail_accounts_registry::get_active_account();
  if (!active || account_id_of(active).isEmpty() || !mail_accounts_registry::account_scan_is_ready(*active)) return false;
  return finalize_mail_account_bootstrap_v0(account_id_of(active), QStringLiteral("account_added"));
}

// Reduces the three outcomes to one bool; callers that must tell already_finalized from declined
// use run_mail_account_bootstrap.
bool AccountController::finalize_mail_account_bootstrap_v0(const QString& account_id, const QString& source) {
  return run_mail_account_bootstrap(account_id, source) == BootstrapOutcome::taken_over;
}

// Lets the account go through the bootstrap again, which is otherwise refused once a refresh has
// been armed for it.
void AccountController::forget_bootstrapped_refresh_id(const QString& account_id) {
  state_.bootstrapped_refresh_ids_v0.remove(account_id.trimmed());
}

// Takes a newly connected account from the registry to its first refresh. The tests down to the
// activation leave the display alone, except for an account that is not ready; after them the
// account is taken over even if no refresh can be started.
AccountController::BootstrapOutcome AccountController::run_mail_account_bootstrap(const QString& account_id,
                                                                                     const QString&) {
  const QString id = account_id.trimmed();
  if (id.isEmpty() || hooks_.closing()) return BootstrapOutcome::declined;
  const auto decline = [](const QString& line) {
    print_console_line(console_tags::STARTUP_BOOTSTRAP, line);
    return BootstrapOutcome::declined;
  };
  // Stops a nested call for the same account, which the display hooks or registry calls below
  // could trigger.
  if (state_.bootstrap_account_id_v0 == id) return decline(QStringLiteral("ignoré : bootstrap déjà en cours"));
  if (state_.bootstrapped_refresh_ids_v0.contains(id)) {
    print_console_line(console_tags::STARTUP_BOOTSTRAP, QStringLiteral("ignoré : déjà finalisé pour ce compte"));
    return BootstrapOutcome::already_finalized;
  }
  // The timer must really be running: a pending id whose timer has already fired under a hold does
  // not block the bootstrap.
  if (state_.pending_auto_refresh_account_id_v0 == id && state_.auto_refresh_timer_v0 &&
      state_.auto_refresh_timer_v0->isActive()) {
    return decline(QStringLiteral("ignoré : refresh déjà programmé"));
  }
  if (hooks_.mail_refresh_running() && hooks_.scan_running_account_id() == id) {
    return decline(QStringLiteral("ignoré : refresh déjà en cours"));
  }
  std::optional<MailAccount> entry = enabled_account(id);
  if (!entry) return BootstrapOutcome::declined;
  if (entry->scan_status.trimmed() == QLatin1String("pending_activation")) {
    mail_accounts_registry::update_account_scan_status(id, QStringLiteral("ready"));
    // entry is a copy made before the status changed, so it is read again for the readiness test
    // below.
    entry = enabled_account(id);
  }
  // The second lookup can come back empty, hence the repeated test of entry.
  if (!entry || !mail_accounts_registry::account_scan_is_ready(*entry)) {
    hooks_.show_status_text(QStringLiteral("Connexion incomplète. Reconnexion nécessaire."));
    refresh_account_combo_v0();
    update_refresh_button_state_v0();
    return decline(QStringLiteral("compte non prêt — pas de refresh"));
  }
  // Activation is attempted only if the account is not active yet, and a refusal leaves the
  // displayed account unchanged.
  if (account_id_of(mail_accounts_registry::get_active_account()) != id &&
      !mail_accounts_registry::set_active_account(id)) {
    return decline(QStringLiteral("activation refusée"));
  }

  state_.bootstrap_account_id_v0 = id;
  // Clears the in-progress id on every way out, exceptions included. A leftover id would make
  // later bootstraps of this account be declined as already running.
  struct ClearOnExit {
    QString& field;
    ~ClearOnExit() { field.clear(); }
  } clear_on_exit{state_.bootstrap_account_id_v0};
  // Invalidates requests made for the previous account before a new one is stamped.
  advance_scan_request_generation();
  state_.last_active_account_id_v0 = id;
  account_scopes::set_active_account_scope_v0(account_scope_of(*entry));
  load_local_view_for_active_account_v0(*entry, true);
  // Has to follow the local load, which sets a status text of its own.
  hooks_.show_status_text(QStringLiteral("Connexion réussie. Actualisation de la messagerie…"));
  refresh_account_combo_v0();
  update_refresh_button_state_v0();

  bool refresh_armed = false;
  // The account stays active, but refresh_armed remains false, so it is not recorded as finalised
  // and a later bootstrap can try again.
  if (!hooks_.can_run_mail_refresh()) {
    print_console_line(console_tags::STARTUP_BOOTSTRAP, QStringLiteral("compte actif sans refresh auto"));
  } else if (hooks_.mail_refresh_running()) {
    state_.queued_auto_refresh_account_id_v0 = id;
    print_console_line(console_tags::STARTUP_BOOTSTRAP, QStringLiteral("refresh mis en file d'attente"));
    refresh_armed = true;
  } else {
    schedule_auto_refresh_v0(id, QStringLiteral("bootstrap"), provider_name_of(*entry));
    print_console_line(console_tags::STARTUP_BOOTSTRAP, QStringLiteral("refresh initial programmé"));
    // Scheduling can give up silently, so the pending id is what shows whether the timer was
    // armed.
    refresh_armed = state_.pending_auto_refresh_account_id_v0 == id;
  }
  if (refresh_armed) state_.bootstrapped_refresh_ids_v0.insert(id);
  return BootstrapOutcome::taken_over;
}

// Brings the dashboard in line with a registry changed from the settings tab. A ready active
// account that is not the displayed one goes through the bootstrap first.
void AccountController::on_mail_accounts_registry_changed_v0() {
  const std::optional<MailAccount> active = mail_accounts_registry::get_active_account();
  const QString active_id = account_id_of(active);
  if (!active_id.isEmpty() && mail_accounts_registry::account_scan_is_ready(*active) &&
      active_id != state_.last_active_account_id_v0) {
    const BootstrapOutcome outcome = run_mail_account_bootstrap(active_id, QStringLiteral("settings"));
    // The bootstrap has already updated the display, so nothing is left to do.
    if (outcome == BootstrapOutcome::taken_over) return;
    // An account that had its first refresh earlier gets an ordinary switch, with its local view
    // and automatic refresh. A declined bootstrap falls through to the plain update below.
    if (outcome == BootstrapOutcome::already_finalized) {
      request_account_switch_v0(active_id, true, QStringLiteral("settings"));
      return;
    }
  }
  if (active) {
    account_scopes::set_active_account_scope_v0(account_scope_of(*active));
    // Recording the id keeps the next registry event from treating the same account as new.
    state_.last_active_account_id_v0 = active_id;
  } else {
    state_.last_active_account_id_v0.clear();
  }
  refresh_account_combo_v0();
  update_refresh_button_state_v0();
  hooks_.refresh_all();
}

void AccountController::on_mail_account_lifecycle_v0(const mail_accounts_settings_ui::AccountLifecycleEvent& event) {
  const QString account_id = event.account_id.trimmed();
  advance_scan_request_generation();
  // Advancing the generation cancels only the timer, so the queued account is dropped separately.
  state_.queued_auto_refresh_account_id_v0.clear();
  // Forgetting the account here gives it a first refresh again if it is reconnected later.
  state_.bootstrapped_refresh_ids_v0.remove(account_id);
  // Other actions, or an event without an id, get the general registry update only.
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
  // Losing an account that was not active leaves the displayed one in place.
  if (!event.was_active) {
    on_mail_accounts_registry_changed_v0();
    return;
  }
  const QString fallback_id = event.fallback_account_id.trimmed();
  // The proposed replacement must still exist in the registry. The switch makes its own checks and
  // updates the display.
  if (!fallback_id.isEmpty() && mail_accounts_registry::get_account_by_id(fallback_id)) {
    request_account_switch_v0(fallback_id, true, QStringLiteral("settings"));
    return;
  }
  // No replacement remains, so the last displayed id is cleared; an account activated later then
  // counts as a change.
  state_.last_active_account_id_v0.clear();
  apply_no_mail_account_view_v0();
  refresh_account_combo_v0();
  update_refresh_button_state_v0();
  hooks_.refresh_all();
  // Shown only when the registry has no configured account left; if some remain, the status text
  // is not changed here.
  if (!mail_accounts_registry::has_configured_accounts()) {
    hooks_.show_status_text(QStringLiteral("Aucun compte mail prêt. Reconnectez ou ajoutez un compte dans Paramètres."));
  }
}

void AccountController::on_mail_account_local_data_erased_v0(const mail_accounts_settings_ui::LocalDataErasedEvent& event) {
  advance_scan_request_generation();
  // A queued refresh from before the erasure is dropped along with the timer.
  state_.queued_auto_refresh_account_id_v0.clear();
  print_console_line(console_tags::ACCOUNT_LOCAL_DATA, QStringLiteral("scan du compte invalidé"));
  // The accounts library cannot reach the tracking caches: the next reads come from disk.
  history_model::reset_all_attachment_state_caches_v0();
  const std::optional<MailAccount> active = mail_accounts_registry::get_active_account();
  // The account must have been active when its data was erased and still be active now. Otherwise
  // the view belongs to another account and is not reloaded.
  if (event.was_active && !account_id_of(active).isEmpty() && account_id_of(active) == event.account_id.trimmed()) {
    load_local_view_for_active_account_v0(*active, false);
    // Replaces the text set by the load just above, so the user learns why the list is empty and
    // that pieces may be detected again.
    hooks_.show_status_text(QStringLiteral("Compte actif : ") + mail_accounts_registry::format_account_combo_label(*active) +
                        QStringLiteral("\nLes données locales de ce compte ont été effacées. Elles pourront être "
                                       "détectées à nouveau lors d'une prochaine actualisation."));
    print_console_line(console_tags::ACCOUNT_LOCAL_DATA, QStringLiteral("interface locale vidée"));
  } else {
    refresh_account_combo_v0();
    update_refresh_button_state_v0();
  }
  hooks_.refresh_all();
}

// Reads the registry itself, for callers that do not hold a current copy.
void AccountController::update_refresh_button_state_v0() {
  update_refresh_button_state_v0(mail_accounts_registry::read_registry_accounts());
}

// Tests from the most general obstacle to the most specific: no account configured, none active,
// active but not ready. The tooltip therefore names the first thing to put right.
void AccountController::update_refresh_button_state_v0(const mail_accounts_registry::RegistryAccounts& registry) {
  QPushButton* button = widgets_.refresh_btn;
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
    set(!hooks_.mail_refresh_running(), RefreshController::refresh_btn_tooltip_default);
  }
}

// Marks earlier refresh requests as outdated and clears the failure text that belonged to them.
// The queue is not touched, so events that must also drop a queued account clear it themselves.
void AccountController::advance_scan_request_generation() {
  cancel_pending_auto_refresh_v0();
  ++state_.scan_request_generation_v0;
  hooks_.clear_auto_refresh_failure_text();
}

}  // namespace zorva_pj_dashboard_prototype
