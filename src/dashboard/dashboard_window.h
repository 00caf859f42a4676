/*
 * Joins the main window's widgets to the controllers that do the work. A call arrives from Qt, a
 * page or the account settings; the window hands it to the controller or model concerned, and
 * widget pointers are kept in the panel, header and centre structs. Scan results go into the
 * pieces model, which turns them into the senders the pieces page shows. The controllers are built
 * over the finished interface, so both steps must be done before a call is forwarded. The account
 * controller reaches the rest of the window through hooks rather than through the window's type.
 */
#pragma once
// The application's main window: sidebar, header, the centre pages and the action panel,
// navigation, the start-up timers and the close. Its state is grouped by concern below; the
// controllers built in dashboard_window_controllers.cpp own the rest, which the window forwards to.

#include "dashboard/account_controller.h"
#include "dashboard/dashboard_window_collaborators.h"
#include "dashboard/filing_controller.h"
#include "dashboard/history_controller.h"
#include "dashboard/ignore_jobs_controller.h"
#include "dashboard/piece_marks_controller.h"
#include "dashboard/pieces_model.h"
#include "dashboard/pieces_page_controller.h"
#include "dashboard/preview_controller.h"
#include "dashboard/refresh_controller.h"
#include "dashboard/tracking_settings_controller.h"
#include "dashboard/window_geometry_controller.h"
#include "dashboard/widgets/attachment_row.h"
#include "filing/filing_records.h"
#include "filing/plan_rangement_execute_v0.h"
#include "foundation/zorva_qt_managed_task.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "mail/widgets/accounts_tab.h"
#include "tracking/attachment_records.h"
#include "tracking/history_model.h"
#include "tracking/ignore_content_rule_job.h"
#include "tracking/refresh/mail_refresh_predicates.h"
#include "tracking/refresh/mail_refresh_workers.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QSettings>
#include <QVariant>
#include <QSet>
#include <QString>
#include <QStringList>

#include <boost/json/object.hpp>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

// Only pointers to these Qt classes appear in this header. A source file that calls a method on
// one of the returned widgets must include that widget's own header.
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSplitter;
class QThread;
class QTimer;
class QVBoxLayout;
class QWidget;

namespace zorva_pj_dashboard_prototype {

// Declared inside the namespace, unlike the Qt classes above. Moving one of them out would declare
// a different class, and the getters' return types would no longer match the widgets' definitions.
class AdaptiveCountersStrip;
class CounterCard;
class ElidedLabel;
class HistoryCard;
class SenderCard;
class SenderCardsGrid;

inline constexpr int SIDEBAR_WIDTH = 200;
// In milliseconds. It is the default both in DashboardWindowOptions and in StartupTimers, so a
// change here moves the two together; a number written into one of them would let them drift
// apart.
inline constexpr int WINDOWS_UPDATER_AUTO_DELAY_MS_V0 = 1500;
// How long after each show the first-account wizard check runs.
inline constexpr int FIRST_MAIL_SETUP_WIZARD_DELAY_MS_V0 = 400;
// Ends with the dash and a space, so the rest of a title can be appended as it is. `inline` makes
// it one object shared by the sources that include this header, instead of one copy in each.
inline const QString WINDOW_TITLE_PREFIX = QStringLiteral("Zorva Juvane — ");

// Every field has a default, so an empty `{}` gives a usable set of options. The application start
// names the fields it sets, and designated initialisers must follow the declaration order: putting
// unsaved_tracking_settings before collaborators would stop that call from compiling.
struct DashboardWindowOptions {
  DashboardWindowCollaborators collaborators{};
  // The first-run record the start could not save: kept for the whole run instead of reloading.
  std::optional<boost::json::object> unsaved_tracking_settings = std::nullopt;
  // How long after the first show the automatic update check runs.
  int update_check_delay_ms = WINDOWS_UPDATER_AUTO_DELAY_MS_V0;
  // How long after each show the first-account wizard check runs.
  int first_mail_setup_wizard_delay_ms = FIRST_MAIL_SETUP_WIZARD_DELAY_MS_V0;
  // How long after a switch the automatic refresh runs (each new switch restarts the wait).
  int auto_refresh_delay_ms = mail_refresh_predicates::AUTO_REFRESH_DELAY_MS_V0;
};

// QMainWindow has to stay the first base, because Qt's meta-object compiler expects the QObject
// side first under multiple inheritance. The second base is the interface through which the
// account settings call back into the window, by way of the three methods marked `override` in the
// account section.
class PJDashboardWindow : public QMainWindow, public mail_accounts_settings_ui::MailAccountsSettingsHost {
  Q_OBJECT

 public:
  // Can end with ManagedJsonInvalidError when a data file holds no readable JSON;
  // run_dashboard_application catches it there and shows one box. A caller that builds a window
  // elsewhere has to expect the same error. The options are taken by value, so the caller's own
  // copy is not tied to the window's life.
  explicit PJDashboardWindow(DashboardWindowOptions options = {}, QWidget* parent = nullptr);
  ~PJDashboardWindow() override;

  // Status strip
  void update_analysis_status_text();
  void on_window_layout_changed();

  // Tracking settings from the window
  QString tracking_start_date() const { return tracking_settings_->tracking_start_date(); }
  void apply_mail_limit_to_combo(int mail_limit) { tracking_settings_->apply_mail_limit_to_combo(mail_limit); }
  void sync_mail_limit_combo_from_settings() { tracking_settings_->sync_mail_limit_combo_from_settings(); }
  void update_tracking_since_label() { tracking_settings_->update_tracking_since_label(); }

  // Settings dialog
  void on_ignored_files_reset_from_settings_v0();
  // Empties the ignored state; a refused save is told.
  void reset_ignored_files_from_settings();

  // History page
  void load_and_render_history_v0() { history_->load_and_render_history_v0(); }
  void rebuild_history_view_v0() { history_->rebuild_history_view_v0(); }
  void on_history_period_changed_v0(int index) { history_->on_history_period_changed_v0(index); }
  std::optional<int> selected_history_period_days_v0() const { return history_->selected_history_period_days_v0(); }
  void apply_history_filter(const QString& text) { history_->apply_history_filter(text); }
  void update_history_local_header_v0() { history_->update_history_local_header_v0(); }
  void rebuild_history_cards() { history_->rebuild_history_cards(); }
  void on_history_group_selected(const history_model::HistorySenderGroup& group) {
    history_->on_history_group_selected(group);
  }
  void rebuild_history_detail_list() { history_->rebuild_history_detail_list(); }
  void open_history_ranged_file_v0(const history_model::HistoryItem& item) { history_->open_history_ranged_file_v0(item); }
  void open_history_folder_v0(const QString& folder) { history_->open_history_folder_v0(folder); }
  void on_history_reactivate_v0(const history_model::HistoryItem& item) { history_->on_history_reactivate_v0(item); }
  // The result is a reference, not a copy. Keep no iterator or element pointer from it across a
  // call that rebuilds the history view, since a rebuilt vector may have moved or dropped its
  // elements.
  const std::vector<history_model::HistorySenderGroup>& filtered_history_groups() const {
    return history_->filtered_history_groups();
  }
  // The reference is to an optional, so test it before reading the group: with no group selected
  // there is nothing inside, and dereferencing an empty optional is undefined.
  const std::optional<history_model::HistorySenderGroup>& active_history_group() const {
    return history_->active_history_group();
  }
  const std::vector<HistoryCard*>& history_cards() const { return history_->history_cards(); }
  // The history page is split in two: its data and its cards come from history_, while its fixed
  // widgets, returned from here to history_grid(), sit in center_. These getters therefore do not
  // need the history controller to exist.
  const std::map<QString, CounterCard*>& history_counter_cards() const { return center_.history_counter_cards; }
  QLabel* history_header_label() const { return center_.history_header_label; }
  QLabel* history_scope_label() const { return center_.history_scope_label; }
  QFrame* history_empty_state() const { return center_.history_empty_state; }
  QLabel* history_empty_title() const { return center_.history_empty_title; }
  QLabel* history_empty_subtitle() const { return center_.history_empty_subtitle; }
  QComboBox* history_period_combo() const { return center_.history_period_combo; }
  SenderCardsGrid* history_grid() const { return center_.history_grid; }

  // Navigation
  void on_nav_click(const QString& nav_key);
  void update_nav_styles(const QString& active_key);
  void go_to_main_view();
  void go_to_history_view();
  void go_to_tools_view();
  void go_to_client_folders_view();
  void go_to_search_view();
  void set_mail_toolbar_visible(bool visible);
  // The header has a single search field, used for the pieces and for the history. The private
  // pieces_filter_handler and history_filter_handler return functions of exactly the type taken
  // here, so a new page that wants the field can supply one more function of that type.
  void switch_search_filter_handler_v0(const std::function<void(const QString&)>& handler);

  // Page callbacks
  QList<QPair<QString, QString>> list_search_account_scopes_v0() const;
  void navigate_client_folders_from_search_v0(const QString& relative_path);
  void open_client_folder_file_v0(const QString& path);
  void open_client_folder_default(const QString& path);

  // Geometry and the action panel
  void apply_portable_minimum_size_v0() { geometry_->apply_portable_minimum_size_v0(); }
  void apply_first_launch_default_geometry_v0() { geometry_->apply_first_launch_default_geometry_v0(); }
  void ensure_main_window_on_screen_v0() { geometry_->ensure_main_window_on_screen_v0(); }
  void update_header_compact_mode() { geometry_->update_header_compact_mode(); }
  void apply_refresh_button_min_width_v0() { geometry_->apply_refresh_button_min_width_v0(); }
  void update_panel_toggle_labels() { geometry_->update_panel_toggle_labels(); }
  void show_action_panel() { geometry_->show_action_panel(); }
  void toggle_action_panel() { geometry_->toggle_action_panel(); }
  // Goes to the pieces page although it stands among the geometry calls: the panel is matched here
  // to the sender grid, which is the page's concern. Visibility and width stay with geometry_.
  void sync_actions_panel_with_sender_grid_v0() { pieces_page_->sync_actions_panel_with_sender_grid_v0(); }
  void on_body_splitter_moved(int pos, int index) { geometry_->on_body_splitter_moved(pos, index); }
  int effective_panel_width() const { return geometry_->effective_panel_width(); }
  void schedule_pieces_geometry_reflow_v0() { geometry_->schedule_pieces_geometry_reflow_v0(); }
  void run_pieces_geometry_reflow_v0() { geometry_->run_pieces_geometry_reflow_v0(); }
  bool pieces_geometry_reflow_running() const { return geometry_->pieces_geometry_reflow_running(); }
  // Returned by value, so the ticks can be collected first and compared or put back after the
  // model has been reloaded; a later change in the model does not alter the collected hash.
  QHash<QString, bool> collect_selected_attachment_ids() const { return pieces_model_.collect_selected_attachment_ids(); }

  // Pieces model and page
  PiecesModel& pieces_model() { return pieces_model_; }
  PiecesPageController& pieces_page() { return *pieces_page_; }
  // Reaches the model alone. The window adds no repaint here, so a caller that wants the new
  // senders on screen also needs the page's calls, such as rebuild_sender_cards() and
  // update_counters().
  void reload_senders_from_scan_results(const std::vector<attachment_records::ScannedAttachment>& scan_results,
                                        bool preserve_selection = false) {
    pieces_model_.reload_senders_from_scan_results(scan_results, preserve_selection);
  }
  // Several page calls come in two forms. The one with a `registry` lets a caller that already
  // holds the accounts pass them on, so a series of updates, for example cards, counters and empty
  // state, answers from the same accounts throughout.
  bool can_run_mail_refresh_v0() const { return pieces_page_->can_run_mail_refresh_v0(); }
  bool can_run_mail_refresh_v0(const mail_accounts_registry::RegistryAccounts& registry) const {
    return pieces_page_->can_run_mail_refresh_v0(registry);
  }
  void refresh_all() { pieces_page_->refresh_all(); }
  void refresh_all(const mail_accounts_registry::RegistryAccounts& registry) { pieces_page_->refresh_all(registry); }
  void copy_to_clipboard(const QString& text) { pieces_page_->copy_to_clipboard(text); }
  // Gives a pointer through which the caller can change the scan item itself, hence the non-const
  // method. readonly_item_for_attachment below hands out a separate value in an optional, which
  // has to be tested before use and whose changes go nowhere.
  attachment_records::ScannedAttachment* scan_item_for_attachment(const attachment_records::Attachment& attachment) {
    return pieces_model_.scan_item_for_attachment(attachment);
  }
  std::optional<mail_scan_readonly_adapter::ReadonlyScannedAttachment> readonly_item_for_attachment(
      const attachment_records::Attachment& attachment) const {
    return pieces_model_.readonly_item_for_attachment(attachment);
  }
  std::vector<PiecesModel::SenderAttachment> all_attachments(
      const std::vector<attachment_records::Sender>* senders = nullptr) const {
    return pieces_model_.all_attachments(senders);
  }
  int selected_count_active() const { return pieces_model_.selected_count_active(); }
  bool is_sender_recently_resolved_v0(const attachment_records::Sender& sender) const {
    return pieces_model_.is_sender_recently_resolved_v0(sender);
  }
  // The vector belongs to the caller but the attachments it points to do not. A reload of the
  // senders can replace them, so use the pointers at once and fetch them again after a reload.
  std::vector<attachment_records::Attachment*> visible_attachments_for_active() {
    return pieces_model_.visible_attachments_for_active();
  }
  void prune_senders_for_main_view_v0() { pieces_page_->prune_senders_for_main_view_v0(); }
  void ensure_active_sender() { pieces_model_.ensure_active_sender(); }
  void apply_filter(const QString& text) { pieces_page_->apply_filter(text); }
  void on_sender_selected(const attachment_records::Sender& sender) { pieces_page_->on_sender_selected(sender); }
  void rebuild_sender_cards() { pieces_page_->rebuild_sender_cards(); }
  void rebuild_sender_cards(const mail_accounts_registry::RegistryAccounts& registry) {
    pieces_page_->rebuild_sender_cards(registry);
  }
  void update_empty_state_message() { pieces_page_->update_empty_state_message(); }
  void update_empty_state_message(const mail_accounts_registry::RegistryAccounts& registry) {
    pieces_page_->update_empty_state_message(registry);
  }
  void rebuild_attachment_list() { pieces_page_->rebuild_attachment_list(); }
  void update_counters() { pieces_page_->update_counters(); }
  void update_counters(const mail_accounts_registry::RegistryAccounts& registry) { pieces_page_->update_counters(registry); }
  void update_sender_card_selection_badges() { pieces_page_->update_sender_card_selection_badges(); }
  void on_attachment_toggled() { pieces_page_->on_attachment_toggled(); }
  bool require_active_sender() { return pieces_page_->require_active_sender(); }
  void select_all() { pieces_page_->select_all(); }
  void deselect_all() { pieces_page_->deselect_all(); }

  // Ignore, reactivation, mark as filed and restore of displayed pieces, on the model's own attachment.
  void on_attachment_ignore_action(attachment_records::Attachment& attachment) {
    // `attachment` is passed on by non-const reference through this whole group. Handing in a
    // temporary copy would let the mark land on the copy while the displayed piece kept its old
    // state.
    marks_->on_attachment_ignore_action(attachment);
  }
  void on_attachment_status_action(attachment_records::Attachment& attachment) {
    marks_->on_attachment_status_action(attachment);
  }
  void on_attachment_reactivate_action(attachment_records::Attachment& attachment) {
    marks_->on_attachment_reactivate_action(attachment);
  }
  void on_mark_already_ranged_action(attachment_records::Attachment& attachment) {
    marks_->on_mark_already_ranged_action(attachment);
  }
  void on_restore_to_range_action(attachment_records::Attachment& attachment) {
    marks_->on_restore_to_range_action(attachment);
  }
  std::vector<attachment_records::Attachment*> attachments_for_mark_restore_v0(
      attachment_records::Attachment& attachment, attachment_records::PieceStatus required_status) {
    return marks_->attachments_for_mark_restore_v0(attachment, required_status);
  }
  void apply_ignore_v2_clone_resync_local_v0() { ignore_->apply_ignore_v2_clone_resync_local_v0(); }
  // `scan_generation` is passed on unchanged beside the result, in the failure case too, so the
  // controller receives the number that came with the job and not one read at the moment the job
  // ended.
  void on_ignore_v2_content_rule_finished_v0(const ignore_content_rule_job::IgnoreJobResult& result,
                                             int scan_generation) {
    ignore_->on_ignore_v2_content_rule_finished_v0(result, scan_generation);
  }
  void on_ignore_v2_content_rule_failed_v0(const boost::json::object& job, int scan_generation) {
    ignore_->on_ignore_v2_content_rule_failed_v0(job, scan_generation);
  }
  int ignore_v2_inflight_count() const { return ignore_->ignore_v2_inflight_count(); }
  QThread* ignore_v2_content_rule_thread() const { return ignore_->ignore_v2_content_rule_thread(); }
  bool ignore_v2_job_running() const { return ignore_->ignore_v2_job_running(); }
  int ignore_v2_queued_count() const { return ignore_->ignore_v2_queued_count(); }

  // Preview and the firm root folder
  void on_attachment_double_click(const attachment_records::Attachment& attachment) {
    preview_->on_attachment_double_click(attachment);
  }
  void preview_real_attachment(const attachment_records::Attachment& attachment) {
    preview_->preview_real_attachment(attachment);
  }
  bool confirm_risky_preview(const QString& filename) { return preview_->confirm_risky_preview(filename); }
  void execute_real_preview(const attachment_records::Attachment& attachment) { preview_->execute_real_preview(attachment); }
  bool ensure_cabinet_root_folder() { return preview_->ensure_cabinet_root_folder(); }
  void save_cabinet_root_folder(const QString& path) { preview_->save_cabinet_root_folder(path); }
  void open_pending_from_search_record_v0(const global_local_search_page::SearchRecord& record) {
    preview_->open_pending_from_search_record_v0(record);
  }

  // Filing from the pieces view. The filing service and the filing dialog work on copies; each
  // outcome is applied to the displayed pieces by the piece's key.
  filing_records::FilingOutcome range_single_attachment_entry(const filing_records::FilingEntry& entry) {
    return filing_->range_single_attachment_entry(entry);
  }
  void prepare_single_attachment_ranging_from_status(const attachment_records::Attachment& attachment) {
    filing_->prepare_single_attachment_ranging_from_status(attachment);
  }
  void prepare_real_attachment_batch(const attachment_records::Sender& sender,
                                     const std::vector<attachment_records::Attachment>& attachments) {
    filing_->prepare_real_attachment_batch(sender, attachments);
  }
  filing_records::BatchReport perform_real_ranging_v0_batch(const std::vector<filing_records::FilingEntry>& entries) {
    return filing_->perform_real_ranging_v0_batch(entries);
  }
  void open_ranged_attachment_destination(const attachment_records::Attachment& attachment) {
    filing_->open_ranged_attachment_destination(attachment);
  }

  // Advanced filing plan: opened for the ticked pieces of the active sender ("Ranger les pièces
  // sélectionnées"); the dialog hands the plan back to run.
  void on_open_plan_rangement_avance_v0() { filing_->on_open_plan_rangement_avance_v0(); }
  // The request comes from the dialog and the result goes back to it by value, so the dialog can
  // go on reading the outcome whatever the filing controller does next.
  plan_rangement_execute_v0::PlanExecuteResult execute_plan_rangement_avance_v0(
      const plan_rangement_execute_v0::PlanExecuteRequest& request) {
    return filing_->execute_plan_rangement_avance_v0(request);
  }

  // Self-update
  void run_windows_updater_auto_check_v0();
  void run_windows_updater_manual_check_v0();
  void cleanup_obsolete_windows_updater_temps_v0();
  bool finalize_windows_updater_install_launch_v0();
  // What the install step of the update prompts does before it closes the window.
  void arm_windows_updater_install_for_close(const QString& armed_setup);

  // Runs a window operation reached from Qt: a storage error stops it with one warning naming
  // the file; any other error with "Erreur inattendue".
  void run_guarded(const std::function<void()>& operation);
  // T cannot be deduced from a lambda, since a lambda is not itself a std::function: callers write
  // the type, as in run_guarded_value<bool>(...). T also has to be default-constructible and
  // assignable. The template is defined here because each source that uses it needs its body.
  template <typename T>
  T run_guarded_value(const std::function<T()>& operation) {
    // The braces give a defined answer for the case where the operation throws: false for a bool,
    // 0 for an int, null for a pointer. With T = bool, an operation that returns true gives true,
    // and one stopped by a storage error gives false. A caller cannot tell that false from one the
    // operation returned.
    T result{};
    // `result` and `operation` are captured by reference, so run_guarded has to call the function
    // before it returns. If it were changed to queue the operation for later, the lambda would
    // write to a variable that is gone.
    run_guarded([&] { result = operation(); });
    return result;
  }
  // The warning after a user action whose save to the tracking files was refused.
  void show_refused_tracking_save_warning();

  // Active account, account switching and the mail refresh run
  // True when the account is (now) the one shown; sources "header" (the selector) and "settings".
  bool request_account_switch_v0(const QString& account_id, bool auto_refresh = true,
                                 const QString& source = QStringLiteral("header")) {
    // The defaults for `auto_refresh` and `source` are repeated from AccountController. All three
    // arguments are passed on explicitly, so a call through the window uses the defaults written
    // here: change both places together, or the same short call would behave differently on the
    // window and on the controller.
    return accounts_->request_account_switch_v0(account_id, auto_refresh, source);
  }
  void on_mail_account_added_v0() { accounts_->on_mail_account_added_v0(); }
  void on_mail_accounts_registry_changed_v0() { accounts_->on_mail_accounts_registry_changed_v0(); }
  void on_mail_account_lifecycle_v0(const mail_accounts_settings_ui::AccountLifecycleEvent& event) {
    accounts_->on_mail_account_lifecycle_v0(event);
  }
  void on_mail_account_local_data_erased_v0(const mail_accounts_settings_ui::LocalDataErasedEvent& event) {
    accounts_->on_mail_account_local_data_erased_v0(event);
  }
  // This method and the two overrides after it are called by the account settings through
  // MailAccountsSettingsHost. `override` makes the compiler refuse a signature that no longer
  // matches the interface, so a change has to be made there, here and in AccountController.
  bool finalize_mail_account_bootstrap_v0(const QString& account_id, const QString& source) override {
    return accounts_->finalize_mail_account_bootstrap_v0(account_id, source);
  }
  bool ensure_post_connection_bootstrap_v0() override { return accounts_->ensure_post_connection_bootstrap_v0(); }
  void forget_bootstrapped_refresh_id(const QString& account_id) override {
    accounts_->forget_bootstrapped_refresh_id(account_id);
  }
  void open_mail_account_setup_wizard_v0() { accounts_->open_mail_account_setup_wizard_v0(); }
  void update_refresh_button_state_v0() { accounts_->update_refresh_button_state_v0(); }
  void update_refresh_button_state_v0(const mail_accounts_registry::RegistryAccounts& registry) {
    accounts_->update_refresh_button_state_v0(registry);
  }
  // The refresh button's action: a manual refresh of the active account.
  void run_real_readonly_test() { refresh_->run_real_readonly_test(); }
  // `forced_account_id` empty: the active account; `request_generation` 0: the current one.
  void run_mail_refresh_v0(bool automatic, const QString& forced_account_id = {}, int request_generation = 0) {
    refresh_->run_mail_refresh_v0(automatic, forced_account_id, request_generation);
  }
  int selected_mail_limit() const { return refresh_->selected_mail_limit(); }
  // Account events move this number on. Work that takes time can keep the value it started with
  // and compare it later: a kept value that differs from this one means an account event came in
  // between. Where a refresh is requested, 0 stands for the current generation.
  int scan_request_generation() const { return accounts_->scan_request_generation(); }
  bool mail_refresh_running() const { return refresh_->mail_refresh_running(); }
  // Pending is the account the timer is armed for; queued, below, is the account whose refresh
  // waits for the running one to end. Both ids are copied out, so a caller's value stays as it was
  // when the controller clears or replaces its own.
  QString pending_auto_refresh_account_id() const { return accounts_->pending_auto_refresh_account_id(); }
  QString queued_auto_refresh_account_id() const { return accounts_->queued_auto_refresh_account_id(); }

  // Read access for the pages, the later items and the tests.
  const QString& nav_view() const { return navigation_.nav_view; }
  // A plain read of the flag, with no other effect. The account controller has a hook of the same
  // name for this question, as it holds no pointer to the window's fields.
  bool closing() const { return closing_v0_; }
  const boost::json::object& tracking_settings() const { return tracking_settings_->tracking_settings(); }
  const QString& cabinet_root_folder() const { return preview_->cabinet_root_folder(); }
  // The pieces are held at three levels: the scan results, the senders that
  // reload_senders_from_scan_results makes from them, and the filtered senders, which are pointers
  // to senders. A change made at one level does not by itself rebuild the next.
  const std::vector<attachment_records::ScannedAttachment>& scan_results() const { return pieces_model_.scan_results(); }
  // Given as a mutable reference, so a caller can change the list in place. Adding or erasing
  // entries can move the elements of a std::vector, and a pointer to a sender taken before that
  // may then dangle.
  std::vector<attachment_records::Sender>& senders() { return pieces_model_.senders(); }
  const std::vector<attachment_records::Sender*>& filtered_senders() const { return pieces_model_.filtered_senders(); }
  // Test for null before use: an account switch forgets the active sender, and
  // ensure_active_sender() and require_active_sender() exist for code that needs one.
  const attachment_records::Sender* active_sender() const { return pieces_model_.active_sender(); }
  const std::vector<SenderCard*>& sender_cards() const { return pieces_page_->sender_cards(); }
  // Being const, the map has no operator[]: look a card up with find(), which copes with a missing
  // key, or with at(), which throws for one.
  const std::map<QString, CounterCard*>& counter_cards() const { return center_.counter_cards; }
  QFrame* empty_state() const { return center_.empty_state; }
  QLabel* empty_state_title() const { return center_.empty_state_title; }
  QLabel* empty_state_subtitle() const { return center_.empty_state_subtitle; }
  QLabel* empty_state_privacy() const { return center_.empty_state_privacy; }
  QPushButton* empty_state_add_btn() const { return center_.empty_state_add_btn; }
  QLabel* senders_section_label() const { return center_.senders_section_label; }
  QLabel* active_sender_label() const { return panel_.active_sender_label; }
  QLabel* list_info_label() const { return panel_.list_info_label; }
  QLabel* selection_summary_label() const { return panel_.selection_summary_label; }
  QLabel* available_label() const { return panel_.available_label; }
  QWidget* attachment_list_container() const { return panel_.attachment_list_container; }
  QPushButton* select_all_button() const { return panel_.select_all_btn; }
  QPushButton* unselect_all_button() const { return panel_.unselect_all_btn; }
  QWidget* page(const QString& nav_key) const;
  // QHash::value gives a default-constructed value for a missing key, here a null pointer, and
  // inserts nothing. An unknown `nav_key` therefore yields null rather than a new empty entry, and
  // the caller has to test for it.
  QPushButton* nav_button(const QString& nav_key) const { return navigation_.nav_buttons.value(nav_key); }
  const QList<QWidget*>& mail_header_widgets() const { return header_.mail_header_widgets; }
  QLineEdit* search_input() const { return header_.search_input; }
  QComboBox* mail_limit_combo() const { return header_.mail_limit_combo; }
  QComboBox* account_combo() const { return header_.account_combo; }
  QPushButton* refresh_button() const { return header_.refresh_btn; }
  QPushButton* toggle_panel_button() const { return header_.toggle_panel_btn; }
  ElidedLabel* header_title_label() const { return header_.header_title_label; }
  QSplitter* body_splitter() const { return panel_.body_splitter; }
  QFrame* action_panel() const { return panel_.action_panel; }
  bool panel_visible() const { return geometry_->panel_visible(); }
  QFrame* analysis_strip() const { return center_.analysis_strip; }
  QLabel* analysis_status_label() const { return center_.analysis_status_label; }
  AdaptiveCountersStrip* counters_strip() const { return center_.counters_strip; }
  SenderCardsGrid* sender_grid() const { return center_.sender_grid; }
  client_folders_page::ClientFoldersPage* client_folders_view() const { return center_.client_folders_view; }
  global_local_search_page::GlobalLocalSearchPage* search_view() const { return center_.search_view; }
  toolbox_page::ToolboxPage* tools_view() const { return center_.tools_view; }

 protected:
  // Qt can send a show event more than once for the same window. The update check and the
  // temporary files' cleanup are armed once, which the two flags in StartupTimers record, while
  // the first-account wizard check is armed after each show. A new start-up step has to choose
  // between the two.
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // Qt reads the answer from the event: accepted, the window closes; ignored, it stays open. The
  // flag in updater_ marks a close made for an install, apart from an ordinary one.
  void closeEvent(QCloseEvent* event) override;

 private:
  // Construction (frame)
  void build_interface();
  QWidget* build_sidebar();
  QWidget* build_header();
  // Layout
  QWidget* build_center();
  QWidget* build_pieces_view();
  QWidget* build_history_view();
  QFrame* build_action_panel();
  void build_hosted_pages(QVBoxLayout* layout);
  void apply_global_style();
  // Navigation
  void switch_page(const QString& nav_key);
  void leave_for_a_page_without_panel();
  void open_settings_dialog_v0();
  std::function<void(const QString&)> pieces_filter_handler();
  std::function<void(const QString&)> history_filter_handler();
  // Geometry
  void restore_window_geometry() { geometry_->restore_window_geometry(); }
  // Active account and account switching
  // Takes the registry read once for the construction; gives the accounts the rest of it
  // answers from (read again after a start-up repair).
  mail_accounts_registry::RegistryAccounts init_mail_accounts_registry_v0(mail_accounts_registry::RegistryAccounts registry) {
    // `registry` is moved into the controller and must not be read afterwards. Go on with the
    // returned accounts: after a start-up repair they can differ from those passed in.
    return accounts_->init_mail_accounts_registry_v0(std::move(registry));
  }
  void refresh_account_combo_v0() { accounts_->refresh_account_combo_v0(); }
  void refresh_account_combo_v0(const mail_accounts_registry::RegistryAccounts& registry) {
    accounts_->refresh_account_combo_v0(registry);
  }
  // QComboBox reports a changed index for changes made by code as well as by the user, and gives
  // -1 when the list is emptied. The activated signal, handled below, comes only from the user's
  // choice, even when the same entry is picked again. The controller keeps a flag for the time the
  // list is being rebuilt.
  void on_account_combo_changed_v0(int index) { accounts_->on_account_combo_changed_v0(index); }
  void on_account_combo_activated_v0(int index) { accounts_->on_account_combo_activated_v0(index); }
  void load_local_view_for_active_account_v0(const mail_accounts_registry::MailAccount& account,
                                             bool auto_refresh_pending) {
    accounts_->load_local_view_for_active_account_v0(account, auto_refresh_pending);
  }
  void consume_startup_auto_refresh_v0() { accounts_->consume_startup_auto_refresh_v0(); }
  // An automatic refresh starts here with the timer armed for one account; when the delay ends,
  // on_auto_refresh_timer_fired_v0 takes over. A refresh that must wait for a running one is taken
  // up later by maybe_run_queued_refresh_v0. Each new switch restarts the wait: with a delay of
  // 800 ms, switches at 0 and 500 ms lead to one firing at 1300 ms, for the second account.
  void schedule_auto_refresh_v0(const QString& account_id, const QString& source, const QString& provider) {
    accounts_->schedule_auto_refresh_v0(account_id, source, provider);
  }
  void cancel_pending_auto_refresh_v0() { accounts_->cancel_pending_auto_refresh_v0(); }
  void on_auto_refresh_timer_fired_v0() { accounts_->on_auto_refresh_timer_fired_v0(); }
  void maybe_run_queued_refresh_v0() { accounts_->maybe_run_queued_refresh_v0(); }
  void apply_no_mail_account_view_v0() { accounts_->apply_no_mail_account_view_v0(); }
  void maybe_show_first_mail_setup_wizard_v0() { accounts_->maybe_show_first_mail_setup_wizard_v0(); }
  void show_status_text(const QString& text);
  // Shutdown
  void single_shot(int delay_ms, const std::function<void()>& operation);

  // Builds the controllers over the built interface and connects them to the window.
  void build_controllers();

  // Members are destroyed in reverse order of declaration. The flags and widget structs below go
  // first, then marks_, back through the controllers to history_, and the collaborators last, so
  // these are still there while the controllers are being destroyed. Keep this member above them.
  DashboardWindowCollaborators collaborators_;
  // The controllers are null until build_controllers() has run, and the forwarding methods
  // dereference them without a test. pieces_model_ differs: held by value, it exists as soon as
  // the members are constructed.
  std::unique_ptr<HistoryController> history_;
  std::unique_ptr<WindowGeometryController> geometry_;
  std::unique_ptr<IgnoreJobsController> ignore_;
  std::unique_ptr<RefreshController> refresh_;
  // An AutoRefreshHold keeps a reference to this controller and uses it again in its destructor. A
  // hold must therefore end before accounts_ is reset or destroyed.
  std::unique_ptr<AccountController> accounts_;
  std::unique_ptr<PreviewController> preview_;
  std::unique_ptr<FilingController> filing_;
  std::unique_ptr<TrackingSettingsController> tracking_settings_;
  // Follows the pieces filter's text.
  PiecesModel pieces_model_;
  // pieces_page_ and marks_ are declared after pieces_model_ and so are destroyed before it.
  // Moving either above the model would let it outlive the pieces it works on.
  std::unique_ptr<PiecesPageController> pieces_page_;
  std::unique_ptr<PieceMarksController> marks_;



  // The action panel
  struct PanelState {
    // The pointers in this struct and in the header and centre structs own nothing: no struct
    // deletes a widget, which is left to Qt's parent and child ownership. They are null until the
    // part they belong to has been built, so code run earlier has to test them.
    QSplitter* body_splitter = nullptr;
    QFrame* action_panel = nullptr;
    QLabel* panel_title = nullptr;
    QFrame* selection_box = nullptr;
    QLabel* active_sender_label = nullptr;
    QLabel* list_info_label = nullptr;
    QLabel* selection_summary_label = nullptr;
    QLabel* available_label = nullptr;
    QWidget* attachment_list_container = nullptr;
    QVBoxLayout* panel_attachments_layout = nullptr;
    QWidget* footer = nullptr;
    QPushButton* select_all_btn = nullptr;
    QPushButton* unselect_all_btn = nullptr;
    QPushButton* process_selected_btn = nullptr;
  } panel_;

  // account_combo and refresh_btn, with empty_state_add_btn from center_, are the three widgets
  // AccountWidgets carries. It holds copies of the pointers, so they must be set before the
  // account controller is built; replacing a widget here later would not reach the controller.
  struct HeaderWidgets {
    ElidedLabel* header_title_label = nullptr;
    QPushButton* toggle_panel_btn = nullptr;
    QLineEdit* search_input = nullptr;
    QComboBox* mail_limit_combo = nullptr;
    QComboBox* account_combo = nullptr;
    QPushButton* refresh_btn = nullptr;
    QList<QWidget*> mail_header_widgets;
  } header_;

  // The pieces and the history pages each have their own grid, counter map and empty state in this
  // one struct, with the same types. The compiler will not notice if one page's widget is used for
  // the other, so check the `history_` prefix.
  struct CenterWidgets {
    QFrame* analysis_strip = nullptr;
    QLabel* analysis_status_label = nullptr;
    QProgressBar* analysis_progress = nullptr;
    QWidget* pieces_view = nullptr;
    AdaptiveCountersStrip* counters_strip = nullptr;
    std::map<QString, CounterCard*> counter_cards;
    QLabel* senders_section_label = nullptr;
    QLabel* tracking_since_label = nullptr;
    QFrame* empty_state = nullptr;
    QLabel* empty_state_title = nullptr;
    QLabel* empty_state_subtitle = nullptr;
    QLabel* empty_state_privacy = nullptr;
    QPushButton* empty_state_add_btn = nullptr;
    SenderCardsGrid* sender_grid = nullptr;
    QWidget* history_view = nullptr;
    QLabel* history_header_label = nullptr;
    QComboBox* history_period_combo = nullptr;
    QLabel* history_scope_label = nullptr;
    QFrame* history_empty_state = nullptr;
    QLabel* history_empty_title = nullptr;
    QLabel* history_empty_subtitle = nullptr;
    SenderCardsGrid* history_grid = nullptr;
    std::map<QString, CounterCard*> history_counter_cards;
    toolbox_page::ToolboxPage* tools_view = nullptr;
    client_folders_page::ClientFoldersPage* client_folders_view = nullptr;
    global_local_search_page::GlobalLocalSearchPage* search_view = nullptr;
  } center_;

  // The defaults describe the window before any navigation: the pieces page with the mail toolbar
  // visible. The interface has to be built in that same state, or the first comparison with
  // nav_view would start from a page that is not shown.
  struct NavigationState {
    QString nav_view = QStringLiteral("pieces");
    QHash<QString, QPushButton*> nav_buttons;
    bool mail_toolbar_visible = true;
  } navigation_;

  // The delays of the window's timers, and the start-up timers armed once per window
  struct StartupTimers {
    int update_check_delay_ms = WINDOWS_UPDATER_AUTO_DELAY_MS_V0;
    int first_mail_setup_wizard_delay_ms = FIRST_MAIL_SETUP_WIZARD_DELAY_MS_V0;
    // AccountController takes its delay by value when it is constructed. Changing this field after
    // the controllers are built does not change the wait of the account refresh.
    int auto_refresh_delay_ms = mail_refresh_predicates::AUTO_REFRESH_DELAY_MS_V0;
    // A flag set by the first show, so that a later show of the same window does not start a
    // second update check; temp_cleanup_armed does the same for the cleanup.
    bool update_check_armed = false;
    bool temp_cleanup_armed = false;
  } startup_timers_;

  // Self-update (the window fields the update prompts set)
  struct UpdaterState {
    // Held by the window because an install spans two moments: it is armed from the update prompts
    // and the window closes afterwards, when the prompt's own variables may be gone.
    QString windows_updater_pending_install_v0;
    bool windows_updater_close_for_install_v0 = false;
    QString windows_updater_last_install_error_fr_v0;
  } updater_;

  // Belongs to this one window and starts false, so a new window begins open whatever happened to
  // an earlier one.
  bool closing_v0_ = false;
};

}  // namespace zorva_pj_dashboard_prototype
