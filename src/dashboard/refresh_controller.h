#pragma once
// Owns the mail refresh run and its status texts; GUI thread, the scan on its worker's own thread.

#include "dashboard/dashboard_window_collaborators.h"
#include "foundation/zorva_qt_managed_task.h"
#include "tracking/attachment_records.h"
#include "tracking/refresh/mail_refresh_workers.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QComboBox;
class QFrame;
class QLabel;
class QObject;
class QProgressBar;
class QPushButton;
class QThread;
class QWidget;

namespace zorva_pj_dashboard_prototype {

// The header's controls a run disables and reads, and the status strip it fills.
struct RefreshWidgets {
  QPushButton* refresh_btn = nullptr;
  QComboBox* account_combo = nullptr;
  QComboBox* mail_limit_combo = nullptr;
  QFrame* analysis_strip = nullptr;
  QLabel* analysis_status_label = nullptr;
  QProgressBar* analysis_progress = nullptr;
};

// What a run reads of the accounts and the window, and where its result goes.
struct RefreshHooks {
  std::function<int()> scan_request_generation;
  std::function<bool()> closing;
  std::function<QString()> tracking_start_date;
  std::function<void()> cancel_pending_auto_refresh;
  std::function<void()> open_setup_wizard;
  // The account whose refresh waits until the running one has ended.
  std::function<void(const QString& account_id)> queue_refresh;
  std::function<void()> maybe_run_queued_refresh;
  std::function<void()> update_refresh_button_state;
  std::function<void()> update_analysis_status_text;
  std::function<void(const QString& text)> show_status_text;
  // The scan's pieces shown as the active account's: the senders rebuilt and the pages rendered.
  std::function<void(const std::vector<attachment_records::ScannedAttachment>& scan_results)> show_scan_results;
  // Runs an operation reached from the worker's signals.
  std::function<void(const std::function<void()>& operation)> run_guarded;
  DashboardPrompts prompts{};
  RefreshWorkerFactory worker_factory;
  // The owner of the run's thread and the receiver of its signals; the parent of the boxes.
  QObject* owner = nullptr;
  QWidget* dialog_parent = nullptr;
};

class RefreshController {
 public:
  inline static const QString refresh_btn_tooltip_default = QStringLiteral(
      "Vérifie s'il y a de nouvelles pièces jointes dans vos mails, sans modifier votre messagerie.");

  RefreshController(RefreshWidgets widgets, RefreshHooks hooks);

  // The refresh button's action: a manual refresh of the active account.
  void run_real_readonly_test();
  // `forced_account_id` empty: the active account; `request_generation` 0: the current one.
  void run_mail_refresh_v0(bool automatic, const QString& forced_account_id = {}, int request_generation = 0);
  int selected_mail_limit() const;
  void on_mail_refresh_scan_success_v0(const mail_refresh_workers::PreparedPayload& payload);
  void on_mail_refresh_scan_failed_v0(const QString& error, mail_refresh_workers::RefreshFailureKind kind);
  bool apply_prepared_mail_refresh_to_ui_v0(const mail_refresh_preparation::MailRefreshPreparedPayload& payload,
                                            const QString& request_account_id, const QString& timing_provider);
  void finalize_mail_refresh_v0();
  // The managed clean-up has released the run's thread and worker.
  void on_mail_refresh_thread_finished_v0();
  void stop_mail_refresh_worker_v0(int wait_ms);
  void set_real_readonly_test_progress(bool active, const QString& message);
  // The running scan asked to stop (the close, the window's end).
  void cancel_scan();

  QThread* mail_refresh_thread() const { return mail_refresh_task_.thread; }
  bool mail_refresh_running() const { return real_readonly_test_in_progress_; }
  const QString& scan_running_account_id() const { return scan_running_account_id_v0_; }
  // The failure text of an automatic refresh: the resting text until something newer is shown.
  const QString& auto_refresh_failure_text() const { return auto_refresh_failure_text_; }
  void clear_auto_refresh_failure_text() { auto_refresh_failure_text_.clear(); }

 private:
  void start_mail_refresh_worker_v0(const mail_accounts_registry::MailAccount& active, int max_mails, bool automatic,
                                    const QString& request_account_id, int captured_generation,
                                    const QString& provider_label);

  RefreshWidgets widgets_;
  RefreshHooks hooks_;
  bool real_readonly_test_in_progress_ = false;
  QString scan_running_account_id_v0_;
  // The running refresh's thread and worker, held until the thread has finished.
  zorva_qt_managed_task::ManagedTaskSlots mail_refresh_task_;
  // The running scan's cancellation flag, taken from its worker at start; set at close.
  std::shared_ptr<std::atomic<bool>> mail_refresh_scan_cancelled_;
  bool mail_refresh_auto_v0_ = false;
  int mail_refresh_captured_generation_v0_ = 0;
  QString mail_refresh_request_account_id_v0_;
  QString mail_refresh_provider_label_v0_;
  double mail_refresh_started_v0_ = 0;  // monotonic seconds; 0 when no run is timed
  QString auto_refresh_failure_text_;
};

}  // namespace zorva_pj_dashboard_prototype
