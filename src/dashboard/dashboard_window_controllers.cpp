// The window's controllers built over its interface and connected to it and to one another.

#include "dashboard/dashboard_window.h"

#include <QLineEdit>
#include <QThread>

namespace zorva_pj_dashboard_prototype {

// Builds the controllers in a fixed order although they refer to one another in circles. This
// works because the hooks capture the window and look up pieces_page_, marks_, accounts_ and the
// others when they are called, not when they are made. A controller's constructor must therefore
// not call a hook that leads to a controller built further down, as that pointer is still null.
// The widgets are read while the structs are filled, so header_, center_ and panel_ must be
// complete beforehand. The designated initializers have to follow the order in which the fields
// are declared.
void PJDashboardWindow::build_controllers() {
  // tracking_settings_ is not created here: it must already exist, and only receives its widgets.
  tracking_settings_->attach_widgets(
      {.mail_limit_combo = header_.mail_limit_combo, .tracking_since_label = center_.tracking_since_label});
  // The filter text, the view and the start date are passed as functions, so the page gets the
  // current value at each call instead of the one at build time. attachment_row_actions leads to
  // marks_, which is built next, so no row can be drawn from inside this constructor. Four of the
  // panel widgets are also given to the history controller.
  pieces_page_ = std::make_unique<PiecesPageController>(
      pieces_model_,
      PiecesPageWidgets{.sender_grid = center_.sender_grid,
                        .senders_section_label = center_.senders_section_label,
                        .counter_cards = center_.counter_cards,
                        .empty_state = center_.empty_state,
                        .empty_state_title = center_.empty_state_title,
                        .empty_state_subtitle = center_.empty_state_subtitle,
                        .empty_state_privacy = center_.empty_state_privacy,
                        .empty_state_add_btn = center_.empty_state_add_btn,
                        .active_sender_label = panel_.active_sender_label,
                        .list_info_label = panel_.list_info_label,
                        .selection_summary_label = panel_.selection_summary_label,
                        .available_label = panel_.available_label,
                        .attachment_list_container = panel_.attachment_list_container,
                        .attachments_layout = panel_.panel_attachments_layout},
      PiecesPageHooks{
          .filter_text = [this] { return header_.search_input->text(); },
          .nav_view = [this] { return navigation_.nav_view; },
          .load_and_render_history = [this] { load_and_render_history_v0(); },
          .show_action_panel = [this] { show_action_panel(); },
          .tracking_start_date = [this] { return tracking_start_date(); },
          .on_attachment_double_click = [this](const attachment_records::Attachment& piece) {
            on_attachment_double_click(piece);
          },
          .attachment_row_actions = [this] { return marks_->attachment_row_actions(); },
          .single_shot = [this](int delay_ms, const std::function<void()>& operation) { single_shot(delay_ms, operation); },
          .run_guarded = [this](const std::function<void()>& operation) { run_guarded(operation); },
          .prompts = collaborators_.prompts,
          .dialog_parent = this});
  // Works on the same pieces_model_ as the page above and asks that page to prune and redraw.
  // Ignoring a piece leads to ignore_, built further down, so it can only be used once this method
  // has finished.
  marks_ = std::make_unique<PieceMarksController>(
      pieces_model_,
      PieceMarksHooks{.file_piece = [this](const attachment_records::Attachment& piece) {
                        // Goes through a method of the window, so the marks hold no direct tie to
                        // the filing controller, which is built last.
                        prepare_single_attachment_ranging_from_status(piece);
                      },
                      .open_filed_destination = [this](const attachment_records::Attachment& piece) {
                        open_ranged_attachment_destination(piece);
                      },
                      .ignore_attachment = [this](attachment_records::Attachment& piece) { ignore_->ignore_attachment(piece); },
                      .prune_senders_for_main_view = [this] { pieces_page_->prune_senders_for_main_view_v0(); },
                      .refresh_all = [this] { pieces_page_->refresh_all(); },
                      .show_refused_save_warning = [this] { show_refused_tracking_save_warning(); },
                      .run_guarded = [this](const std::function<void()>& operation) { run_guarded(operation); }});
  // Refresh and accounts depend on each other: this controller queues refreshes in accounts_ and
  // reads its request generation, while accounts_ asks refresh_ whether a scan is running and for
  // which account. accounts_ is still null at this point. The generation and the closing flag are
  // functions because both can change while a scan is under way, and a value taken here would go
  // stale.
  refresh_ = std::make_unique<RefreshController>(
      RefreshWidgets{.refresh_btn = header_.refresh_btn,
                     .account_combo = header_.account_combo,
                     .mail_limit_combo = header_.mail_limit_combo,
                     .analysis_strip = center_.analysis_strip,
                     .analysis_status_label = center_.analysis_status_label,
                     .analysis_progress = center_.analysis_progress},
      RefreshHooks{
          .scan_request_generation = [this] { return accounts_->scan_request_generation(); },
          .closing = [this] { return closing_v0_; },
          .tracking_start_date = [this] { return tracking_start_date(); },
          .cancel_pending_auto_refresh = [this] { cancel_pending_auto_refresh_v0(); },
          .open_setup_wizard = [this] { open_mail_account_setup_wizard_v0(); },
          .queue_refresh = [this](const QString& account_id) { accounts_->queue_refresh(account_id); },
          .maybe_run_queued_refresh = [this] { maybe_run_queued_refresh_v0(); },
          .update_refresh_button_state = [this] { update_refresh_button_state_v0(); },
          .update_analysis_status_text = [this] { update_analysis_status_text(); },
          .show_status_text = [this](const QString& text) { show_status_text(text); },
          .show_scan_results =
              [this](const std::vector<attachment_records::ScannedAttachment>& scan_results) {
                // Scan results enter through the page, whereas the local pieces of an account are
                // loaded straight into the model by the accounts hook show_local_pieces.
                pieces_page_->show_refreshed_scan_results(scan_results);
              },
          .run_guarded = [this](const std::function<void()>& operation) { run_guarded(operation); },
          .prompts = collaborators_.prompts,
          .worker_factory = collaborators_.refresh_worker_factory,
          .owner = this,
          .dialog_parent = this});
  // Takes its one callback directly instead of a hooks struct. Its delayed work goes through the
  // window's single_shot, as it does for the pieces, ignore and history controllers.
  geometry_ = std::make_unique<WindowGeometryController>(
      WindowGeometryWidgets{.window = this,
                            .search_input = header_.search_input,
                            .mail_limit_combo = header_.mail_limit_combo,
                            .account_combo = header_.account_combo,
                            .refresh_btn = header_.refresh_btn,
                            .toggle_panel_btn = header_.toggle_panel_btn,
                            .body_splitter = panel_.body_splitter,
                            .action_panel = panel_.action_panel,
                            .counters_strip = center_.counters_strip,
                            .sender_grid = center_.sender_grid,
                            .history_grid = center_.history_grid},
      [this](int delay_ms, const std::function<void()>& operation) { single_shot(delay_ms, operation); });
  // scan_results hands out the model's own vector for writing, so changes made by an ignore job
  // are seen by the other controllers that read the model. The trailing return type is what keeps
  // it a reference: a lambda without one would return a copy. The active sender is fetched again
  // at each call, since a pointer kept across a reload could dangle.
  ignore_ = std::make_unique<IgnoreJobsController>(IgnoreJobsHooks{
      .scan_results = [this]() -> std::vector<attachment_records::ScannedAttachment>& { return pieces_model_.scan_results(); },
      .active_sender = [this]() -> const attachment_records::Sender* { return pieces_model_.active_sender(); },
      .scan_request_generation = [this] { return accounts_->scan_request_generation(); },
      .closing = [this] { return closing_v0_; },
      .scan_item_for_attachment = [this](const attachment_records::Attachment& piece) {
        return pieces_model_.scan_item_for_attachment(piece);
      },
      .for_each_displayed_piece = [this](const std::function<void(attachment_records::Attachment&)>& visit) {
        // The visitor receives each piece by non-const reference and can change it in place.
        pieces_model_.for_each_displayed_piece(visit);
      },
      .set_piece_status = [this](const PieceStatusOutcome& outcome) { pieces_model_.set_piece_status(outcome); },
      .prune_senders_for_main_view = [this] { prune_senders_for_main_view_v0(); },
      .single_shot = [this](int delay_ms, const std::function<void()>& operation) { single_shot(delay_ms, operation); },
      .run_guarded = [this](const std::function<void()>& operation) { run_guarded(operation); },
      .worker_factory = collaborators_.ignore_worker_factory,
      .owner = this});
  // The history shares the sender label, the info label and the attachment list of the panel with
  // the pieces page, so whichever view writes last is the one seen. It clears the list and adds
  // messages through pieces_page_ to keep one owner of that content. page_shown compares nav_view
  // with the exact text "historique"; changing that text elsewhere alone would make the history
  // believe it is never on screen.
  history_ = std::make_unique<HistoryController>(
      HistoryViewWidgets{.header_label = center_.history_header_label,
                         .period_combo = center_.history_period_combo,
                         .scope_label = center_.history_scope_label,
                         .empty_state = center_.history_empty_state,
                         .empty_title = center_.history_empty_title,
                         .empty_subtitle = center_.history_empty_subtitle,
                         .grid = center_.history_grid,
                         .counter_cards = center_.history_counter_cards,
                         .active_sender_label = panel_.active_sender_label,
                         .list_info_label = panel_.list_info_label,
                         .attachment_list_container = panel_.attachment_list_container,
                         .attachments_layout = panel_.panel_attachments_layout},
      HistoryHooks{
          .displaying_real_data = [this] { return pieces_model_.displaying_real_data(); },
          .senders = [this]() -> const std::vector<attachment_records::Sender>& { return pieces_model_.senders(); },
          .scan_results = [this]() -> const std::vector<attachment_records::ScannedAttachment>& {
            // The explicit reference type matters here: a deduced one would produce a temporary
            // copy, and the reference given to the caller would point to a destroyed vector.
            return pieces_model_.scan_results();
          },
          .filter_text = [this] { return header_.search_input->text(); },
          .page_shown = [this] { return navigation_.nav_view == QLatin1String("historique"); },
          .clear_attachment_list = [this] { pieces_page_->clear_attachment_list(); },
          .add_attachment_list_message = [this](const QString& text) { pieces_page_->add_attachment_list_message(text); },
          .single_shot = [this](int delay_ms, const std::function<void()>& operation) { single_shot(delay_ms, operation); },
          .show_refused_save_warning = [this] { show_refused_tracking_save_warning(); },
          .piece_reactivated =
              [this](const attachment_records::ScannedAttachment& reactivated, const boost::json::object& entry,
                     const QString& sender_address) {
                // Only hands the piece back to the model; this hook asks for no redraw itself.
                pieces_model_.take_back_reactivated_piece(reactivated, entry, sender_address);
              },
          .prompts = collaborators_.prompts,
          .opener = collaborators_.opener,
          .dialog_parent = this});
  // Closes the circle with refresh_, which already exists here. The automatic refresh delay is
  // read now, so startup_timers_ must be set before this method runs.
  accounts_ = std::make_unique<AccountController>(
      AccountWidgets{.account_combo = header_.account_combo,
                     .refresh_btn = header_.refresh_btn,
                     .empty_state_add_btn = center_.empty_state_add_btn},
      AccountHooks{
          .closing = [this] { return closing_v0_; },
          .displaying_real_data = [this] { return pieces_model_.displaying_real_data(); },
          .show_local_pieces =
              [this](const std::vector<attachment_records::ScannedAttachment>& local) {
                // The flag is raised before the reload, so code that asks displaying_real_data()
                // during it already gets true.
                pieces_model_.set_displaying_real_data(true);
                pieces_model_.reload_senders_from_merged_results(local, false);
              },
          .forget_shown_senders = [this] { pieces_model_.forget_shown_senders(); },
          .clear_pieces = [this] { pieces_model_.clear(); },
          .refresh_all = [this] { refresh_all(); },
          .update_analysis_status_text = [this] { update_analysis_status_text(); },
          .show_status_text = [this](const QString& text) { show_status_text(text); },
          .can_run_mail_refresh = [this] { return can_run_mail_refresh_v0(); },
          .mail_refresh_running = [this] { return refresh_->mail_refresh_running(); },
          .scan_running_account_id = [this] { return refresh_->scan_running_account_id(); },
          .mail_refresh_thread_running =
              [this] {
                // The thread pointer can be null, hence the test before isRunning(). This asks the
                // thread itself, while mail_refresh_running asks the controller for its own state.
                const QThread* thread = refresh_->mail_refresh_thread();
                return thread != nullptr && thread->isRunning();
              },
          .run_mail_refresh =
              [this](bool automatic, const QString& account_id, int request_generation) {
                // The generation given by the accounts controller is passed on unchanged, so the
                // run stays tied to the request that started it.
                run_mail_refresh_v0(automatic, account_id, request_generation);
              },
          .run_manual_refresh = [this] { run_real_readonly_test(); },
          .clear_auto_refresh_failure_text = [this] { refresh_->clear_auto_refresh_failure_text(); },
          .run_guarded = [this](const std::function<void()>& operation) { run_guarded(operation); },
          .wizard_opener = collaborators_.wizard_opener,
          .owner = this,
          .dialog_parent = this},
      startup_timers_.auto_refresh_delay_ms);
  // Holds the cabinet root folder for the others: the filing hooks read, ensure, save and keep it
  // through this controller instead of having a copy of their own.
  preview_ = std::make_unique<PreviewController>(PreviewHooks{
      .active_sender_email = [this] { return sender_email(pieces_model_.active_sender()); },
      .readonly_item_for_attachment = [this](const attachment_records::Attachment& attachment) {
        return pieces_model_.readonly_item_for_attachment(attachment);
      },
      .cabinet_root_changed =
          [this] {
            // The search view may be null, in which case there is nothing to notify.
            if (center_.search_view != nullptr) center_.search_view->on_cabinet_root_changed();
          },
      .prompts = collaborators_.prompts,
      .attachment_fetch = collaborators_.attachment_fetch,
      .opener = collaborators_.opener,
      .folder_is_readable = collaborators_.folder_is_readable,
      .dialog_parent = this});
  // Built last. The controllers its hooks name directly, pieces_page_, accounts_ and preview_, all
  // exist by now.
  filing_ = std::make_unique<FilingController>(FilingHooks{
      .displaying_real_data = [this] { return pieces_model_.displaying_real_data(); },
      .active_sender = [this]() -> const attachment_records::Sender* { return pieces_model_.active_sender(); },
      .active_sender_among_senders = [this]() -> const attachment_records::Sender* {
        // Looks the active sender up by address in the current list. The result can be a different
        // object from the one active_sender returns, for example after the list was rebuilt.
        return find_sender_by_email(pieces_model_.senders(), sender_email(pieces_model_.active_sender()));
      },
      .active_sender_email = [this] { return sender_email(pieces_model_.active_sender()); },
      .scan_item_for_attachment = [this](const attachment_records::Attachment& attachment) {
        return pieces_model_.scan_item_for_attachment(attachment);
      },
      .scan_record_for_attachment = [this](const attachment_records::Attachment& attachment) {
        return pieces_model_.scan_record_for_attachment(attachment);
      },
      .find_displayed_attachment = [this](const QString& piece_key) {
        // Found by key, which stays usable after the list is rebuilt, unlike a pointer to a piece.
        return pieces_model_.find_displayed_attachment(piece_key);
      },
      .apply_piece_status_outcomes = [this](const std::vector<PieceStatusOutcome>& outcomes) {
        // Applied as a batch by the page, whereas the ignore controller sets its outcomes one at a
        // time in the model.
        pieces_page_->apply_piece_status_outcomes(outcomes);
      },
      .ignore_attachment = [this](attachment_records::Attachment& attachment) { on_attachment_ignore_action(attachment); },
      .prune_senders_for_main_view = [this] { prune_senders_for_main_view_v0(); },
      .rebuild_pieces_view =
          [this] {
            // The prune comes last, once the list, the cards and the counters have been rebuilt.
            rebuild_attachment_list();
            rebuild_sender_cards();
            update_counters();
            prune_senders_for_main_view_v0();
          },
      .update_analysis_status_text = [this] { update_analysis_status_text(); },
      .with_auto_refresh_held =
          [this](const std::function<void()>& dialog) {
            // The hold lasts as long as this named object, so it is released when the dialog
            // returns or throws. An unnamed temporary would be gone before the dialog opened. The
            // function passed in must block until its dialog is closed, otherwise the hold ends
            // too early.
            const AccountController::AutoRefreshHold hold(*accounts_);
            dialog();
          },
      .cabinet_root_folder = [this] { return preview_->cabinet_root_folder(); },
      .ensure_cabinet_root_folder = [this] { return preview_->ensure_cabinet_root_folder(); },
      .save_cabinet_root_folder = [this](const QString& folder) { preview_->save_cabinet_root_folder(folder); },
      .keep_cabinet_root_folder = [this](const QString& folder) { preview_->keep_cabinet_root_folder(folder); },
      .preview_real_attachment = [this](const attachment_records::Attachment& attachment) {
        preview_->preview_real_attachment(attachment);
      },
      .prompts = collaborators_.prompts,
      .filing = collaborators_.filing,
      .attachment_fetch = collaborators_.attachment_fetch,
      .opener = collaborators_.opener,
      .libreoffice_installation = collaborators_.libreoffice_installation,
      .dialog_parent = this});
}

}  // namespace zorva_pj_dashboard_prototype
