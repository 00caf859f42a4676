#pragma once
// Owns the active account, its selector, its switches and its automatic refreshes; GUI thread only.

#include "dashboard/dashboard_window_collaborators.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "mail/widgets/accounts_tab.h"
#include "tracking/attachment_records.h"
#include "tracking/refresh/mail_refresh_predicates.h"

#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

class QComboBox;
class QObject;
class QPushButton;
class QTimer;
class QWidget;

namespace zorva_pj_dashboard_prototype {

// The header's selector and refresh button, and the empty state's add button.
struct AccountWidgets {
  QComboBox* account_combo = nullptr;
  QPushButton* refresh_btn = nullptr;
  QPushButton* empty_state_add_btn = nullptr;
};

// What the account operations read of the window, the pieces they show and the refresh they start.
struct AccountHooks {
  std::function<bool()> closing;
  std::function<bool()> displaying_real_data;
  // The pieces of an account's local view, as the pending queue's merge gave them, shown as real
  // data without keeping the selection.
  std::function<void(const std::vector<attachment_records::ScannedAttachment>& local)> show_local_pieces;
  // The active sender and the recently resolved senders forgotten before another account's view.
  std::function<void()> forget_shown_senders;
  // No senders, no scan results, nothing shown as real data.
  std::function<void()> clear_pieces;
  std::function<void()> refresh_all;
  std::function<void()> update_analysis_status_text;
  std::function<void(const QString& text)> show_status_text;
  std::function<bool()> can_run_mail_refresh;
  std::function<bool()> mail_refresh_running;
  std::function<QString()> scan_running_account_id;
  // The last run's thread has not ended yet.
  std::function<bool()> mail_refresh_thread_running;
  // `request_generation` 0: the current one.
  std::function<void(bool automatic, const QString& account_id, int request_generation)> run_mail_refresh;
  std::function<void()> run_manual_refresh;
  std::function<void()> clear_auto_refresh_failure_text;
  // Runs an operation reached from Qt.
  std::function<void(const std::function<void()>& operation)> run_guarded;
  WizardOpener wizard_opener;
  // The receiver of the widgets' signals and the parent of the automatic refresh's timer.
  QObject* owner = nullptr;
  QWidget* dialog_parent = nullptr;
};

class AccountController {
 public:
  // `auto_refresh_delay_ms`: how long after a switch the automatic refresh runs.
  AccountController(AccountWidgets widgets, AccountHooks hooks,
                    int auto_refresh_delay_ms = mail_refresh_predicates::AUTO_REFRESH_DELAY_MS_V0);

  void connect_account_widgets();
  // Takes the registry read once for the construction; gives the accounts the rest of it
  // answers from (read again after a start-up repair).
  mail_accounts_registry::RegistryAccounts init_mail_accounts_registry_v0(mail_accounts_registry::RegistryAccounts registry);
  void refresh_account_combo_v0();
  void refresh_account_combo_v0(const mail_accounts_registry::RegistryAccounts& registry);
  void on_account_combo_changed_v0(int index);
  void on_account_combo_activated_v0(int index);
  // True when the account is (now) the one shown; sources "header" (the selector) and "settings".
  bool request_account_switch_v0(const QString& account_id, bool auto_refresh = true,
                                 const QString& source = QStringLiteral("header"));
  void load_local_view_for_active_account_v0(const mail_accounts_registry::MailAccount& account, bool auto_refresh_pending);
  // True once: the first show arms the start-up refresh.
  bool take_startup_refresh_pending() { return std::exchange(state_.startup_refresh_pending_v0, false); }
  void consume_startup_auto_refresh_v0();
  void schedule_auto_refresh_v0(const QString& account_id, const QString& source, const QString& provider);
  void cancel_pending_auto_refresh_v0();
  void on_auto_refresh_timer_fired_v0();
  void maybe_run_queued_refresh_v0();
  // The account whose refresh waits until the running one has ended.
  void queue_refresh(const QString& account_id) { state_.queued_auto_refresh_account_id_v0 = account_id; }
  void apply_no_mail_account_view_v0();
  void open_mail_account_setup_wizard_v0();
  void maybe_show_first_mail_setup_wizard_v0();
  void on_mail_account_added_v0();
  bool ensure_post_connection_bootstrap_v0();
  bool finalize_mail_account_bootstrap_v0(const QString& account_id, const QString& source);
  void forget_bootstrapped_refresh_id(const QString& account_id);
  void on_mail_accounts_registry_changed_v0();
  void on_mail_account_lifecycle_v0(const mail_accounts_settings_ui::AccountLifecycleEvent& event);
  void on_mail_account_local_data_erased_v0(const mail_accounts_settings_ui::LocalDataErasedEvent& event);
  void update_refresh_button_state_v0();
  void update_refresh_button_state_v0(const mail_accounts_registry::RegistryAccounts& registry);

  int scan_request_generation() const { return state_.scan_request_generation_v0; }
  const QString& pending_auto_refresh_account_id() const { return state_.pending_auto_refresh_account_id_v0; }
  const QString& queued_auto_refresh_account_id() const { return state_.queued_auto_refresh_account_id_v0; }

  // Holds the automatic refresh while a filing dialog is open: a filing runs on the GUI thread
  // and processes pending timers when it paints its busy state, so the timer would otherwise
  // start a refresh in the middle of it. A refresh that fell due meanwhile is armed again when
  // the last hold ends.
  class AutoRefreshHold {
   public:
    explicit AutoRefreshHold(AccountController& accounts);
    ~AutoRefreshHold();
    AutoRefreshHold(const AutoRefreshHold&) = delete;
    AutoRefreshHold& operator=(const AutoRefreshHold&) = delete;

   private:
    AccountController& accounts_;
  };

 private:
  enum class BootstrapOutcome { taken_over, already_finalized, declined };
  BootstrapOutcome run_mail_account_bootstrap(const QString& account_id, const QString& source);
  // Every account event: the armed refresh forgotten, the generation moved, the failure text gone.
  void advance_scan_request_generation();

  struct AccountState {
    QString last_active_account_id_v0;
    bool account_combo_rebuilding_v0 = false;
    bool first_mail_setup_prompt_shown_v1 = false;
    int scan_request_generation_v0 = 0;
    QString pending_auto_refresh_account_id_v0;
    int auto_refresh_generation_v0 = 0;
    QPointer<QTimer> auto_refresh_timer_v0;
    int auto_refresh_delay_ms = mail_refresh_predicates::AUTO_REFRESH_DELAY_MS_V0;
    QString queued_auto_refresh_account_id_v0;
    // Filing dialogs open: the automatic refresh waits until the last one has closed.
    int auto_refresh_holds = 0;
    bool auto_refresh_deferred = false;
    bool startup_refresh_pending_v0 = true;
    bool startup_refresh_consumed_v0 = false;
    QString bootstrap_account_id_v0;
    QSet<QString> bootstrapped_refresh_ids_v0;
  };

  AccountWidgets widgets_;
  AccountHooks hooks_;
  AccountState state_;
};

}  // namespace zorva_pj_dashboard_prototype
