// The main window's mail refresh run: the checks before a run, the refresh worker on its managed
// thread, the status texts, the worker's result or failure back on the GUI thread, the end of a
// run and the stop at close.

#include "dashboard/refresh_controller.h"

#include "dashboard/console_lines.h"
#include "dashboard/widgets/dashboard_constants.h"
#include "dashboard/scan_failure_messages.h"
#include "foundation/console_tags.h"
#include "foundation/zorva_logging.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "mail/connectors/scan/mail_scan_readonly_adapter.h"
#include "tracking/refresh/mail_refresh_predicates.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <cmath>

namespace zorva_pj_dashboard_prototype {

using mail_accounts_registry::MailAccount;
using mail_refresh_workers::RefreshFailureKind;

namespace {

const QString ALREADY_RUNNING = QStringLiteral("Une actualisation de ce compte est déjà en cours.");

// No account gives an empty id, which the comparisons below treat as unknown. Trimming keeps stray
// spaces from making one account look like two.
QString account_id_of(const std::optional<MailAccount>& entry) {
  return entry ? entry->account_id.trimmed() : QString();
}

QString provider_word_of(const MailAccount& entry) {
  return zorva_logging::normalize_log_provider(entry.provider.trimmed());
}

// Rounds to the nearest millisecond instead of truncating: 1.2346 s gives 1235.
long long whole_milliseconds(double seconds) { return std::llround(seconds * 1000.0); }

zorva_logging::Field stale_result_field() { return {QStringLiteral("result"), QStringLiteral("no_ui_inject")}; }

}  // namespace

RefreshController::RefreshController(RefreshWidgets widgets, RefreshHooks hooks)
    : widgets_(widgets), hooks_(std::move(hooks)) {}

void RefreshController::cancel_scan() {
  // The flag is shared with the worker, so this only asks the scan to stop and does not wait for
  // it. Between runs the pointer is null and the call does nothing.
  if (mail_refresh_scan_cancelled_) *mail_refresh_scan_cancelled_ = true;
}

void RefreshController::run_real_readonly_test() { run_mail_refresh_v0(false); }

int RefreshController::selected_mail_limit() const { return selected_mail_limit_v0(widgets_.mail_limit_combo->currentText()); }

// Passes a series of checks, marks the run as started, then hands over to the worker and returns
// before the scan ends. The outcome comes back later through the success or failure handler,
// followed by finalize_mail_refresh_v0.
void RefreshController::run_mail_refresh_v0(bool automatic, const QString& forced_account_id, int request_generation) {
  // Done before the checks, so a pending automatic refresh is dropped even when this request is
  // then turned away.
  hooks_.cancel_pending_auto_refresh();
  if (!mail_accounts_registry::has_configured_accounts()) {
    console_lines::print_console_line(console_tags::ACCOUNT_SETUP, QStringLiteral("aucun compte configuré — Actualiser ignoré"));
    hooks_.show_status_text(QStringLiteral("Ajoutez d'abord un compte mail dans Paramètres."));
    // Only a manual request opens the wizard; an automatic one leaves just the status text, so no
    // window appears unasked.
    if (!automatic) hooks_.open_setup_wizard();
    return;
  }
  std::optional<MailAccount> active = mail_accounts_registry::get_active_account();
  // The null test comes first because the readiness check dereferences the account.
  if (!active || !mail_accounts_registry::account_scan_is_ready(*active)) {
    console_lines::print_console_line(console_tags::REFRESH_WITHOUT_SCAN, QStringLiteral("Actualiser ignoré — analyse non activée"));
    hooks_.show_status_text(active ? scan_failure_messages::scan_activation_pending_message_v0(*active)
                               : QStringLiteral("L'analyse sera activée dans Paramètres > Comptes mail."));
    return;
  }
  active = mail_accounts_registry::get_active_account();
  if (!active) return;
  // A forced id of spaces counts as empty and falls back to the active account's id.
  const QString request_account_id =
      forced_account_id.trimmed().isEmpty() ? account_id_of(active) : forced_account_id.trimmed();

  if (real_readonly_test_in_progress_) {
    // During a run an automatic request is dropped silently. A manual one for the same account
    // only shows a text, and one for another account is queued: with "acc-1" running and "acc-2"
    // active, "acc-2" waits for the end.
    if (automatic) return;
    if (scan_running_account_id_v0_ == request_account_id) {
      hooks_.show_status_text(ALREADY_RUNNING);
      return;
    }
    hooks_.queue_refresh(account_id_of(active));
    console_lines::print_console_line(LOG_PREFIX_6I2I_V0, QStringLiteral("scan déjà actif, dernier compte mis en attente"));
    return;
  }
  // The task slots forget a thread that no longer exists by themselves.
  if (QThread* previous = mail_refresh_thread(); previous != nullptr && previous->isRunning()) {
    // The run flag is already cleared here but the thread has not finished yet, so a second worker
    // must not take over the task slots.
    if (!automatic) hooks_.show_status_text(ALREADY_RUNNING);
    return;
  }

  // 0 stands for the current generation: with the window at 7, a request of 0 captures 7, while a
  // request of 5 keeps 5 and is compared with the window's generation when the result arrives.
  const int captured_generation = request_generation != 0 ? request_generation : hooks_.scan_request_generation();
  // Set before the worker starts, so that a further request meets the check above.
  // finalize_mail_refresh_v0 clears both values.
  real_readonly_test_in_progress_ = true;
  scan_running_account_id_v0_ = request_account_id;
  widgets_.refresh_btn->setEnabled(false);
  const int max_mails = selected_mail_limit();
  const QString provider_label = mail_refresh_predicates::format_auto_refresh_provider_label_v0(*active);
  zorva_logging::product_log(QStringLiteral("REFRESH"), QStringLiteral("started"),
                             {{QStringLiteral("provider"), provider_word_of(*active)},
                              {QStringLiteral("count"), max_mails},
                              {QStringLiteral("automatic"), automatic ? 1 : 0}});
  auto_refresh_failure_text_.clear();
  set_real_readonly_test_progress(
      true, automatic ? QStringLiteral("Actualisation automatique de %1…").arg(provider_label)
                      : mail_refresh_predicates::refresh_in_progress_status_label_v0(*active));
  start_mail_refresh_worker_v0(*active, max_mails, automatic, request_account_id, captured_generation, provider_label);
}

void RefreshController::start_mail_refresh_worker_v0(const MailAccount& active, int max_mails, bool automatic,
                                                     const QString& request_account_id, int captured_generation,
                                                     const QString& provider_label) {
  // The handlers run later and get only the payload or the error, so the facts of the request are
  // kept in members. One set is enough because one run is admitted at a time.
  mail_refresh_auto_v0_ = automatic;
  mail_refresh_captured_generation_v0_ = captured_generation;
  mail_refresh_request_account_id_v0_ = request_account_id;
  mail_refresh_provider_label_v0_ = provider_label;
  // A monotonic clock, so a change of the system time cannot distort the durations.
  mail_refresh_started_v0_ = mail_refresh_preparation::monotonic_seconds();
  // Stays disabled until finalize_mail_refresh_v0, so the user cannot switch account from this box
  // during the run.
  widgets_.account_combo->setEnabled(false);

  mail_refresh_workers::MailRefreshScanWorker* worker =
      hooks_.worker_factory(active, max_mails, hooks_.tracking_start_date());
  // Taken before the worker goes to its thread. The shared pointer keeps the flag valid for
  // cancel_scan whatever happens to the worker.
  mail_refresh_scan_cancelled_ = worker->scan_cancellation_flag();
  zorva_qt_managed_task::start_on_managed_thread(
      QString::fromLatin1(zorva_qt_managed_task::QT_TASK_MAIL_REFRESH), hooks_.owner, mail_refresh_task_, worker,
      [this](const mail_refresh_workers::PreparedPayload& payload) {
        // The handler and the clean-up are guarded separately: an error contained in the first
        // still lets the second give the controls back.
        hooks_.run_guarded([&] { on_mail_refresh_scan_success_v0(payload); });
        hooks_.run_guarded([this] { finalize_mail_refresh_v0(); });
      },
      [this](const QString& error, RefreshFailureKind kind) {
        hooks_.run_guarded([&] { on_mail_refresh_scan_failed_v0(error, kind); });
        hooks_.run_guarded([this] { finalize_mail_refresh_v0(); });
      },
      {.extra_clear = [this] { hooks_.run_guarded([this] { on_mail_refresh_thread_finished_v0(); }); }});
}

void RefreshController::on_mail_refresh_scan_success_v0(const mail_refresh_workers::PreparedPayload& payload) {
  // An early return here does not skip the clean-up, which the caller runs next in any case.
  if (!payload || hooks_.closing()) return;
  // The account and generation captured at the start are set against those of now. A result judged
  // out of date is logged and never reaches the page.
  if (!mail_refresh_predicates::scan_result_should_apply_to_ui_v0(
          mail_refresh_request_account_id_v0_, mail_refresh_captured_generation_v0_,
          account_id_of(mail_accounts_registry::get_active_account()), hooks_.scan_request_generation())) {
    zorva_logging::diagnostic_log(QStringLiteral("REFRESH"), QStringLiteral("stale_result"), {stale_result_field()});
    return;
  }
  const QString result_account_id = payload->result_account_id.trimmed();
  // The account named by the payload takes precedence over the requested one. The empty last
  // argument makes the timing logs use the payload's provider.
  const bool shown = apply_prepared_mail_refresh_to_ui_v0(
      *payload, result_account_id.isEmpty() ? mail_refresh_request_account_id_v0_ : result_account_id, {});
  const int pj_count = static_cast<int>(payload->scan_results.size());
  // A payload dropped at display time leaves the local view's text: no count of pieces not shown.
  if (shown) hooks_.show_status_text(QStringLiteral("Actualisation terminée : %1 PJ détectées.").arg(pj_count));
  const long long duration_ms = whole_milliseconds(payload->scan_seconds);
  // An automatic run logs "auto_finished" and then the common "finished"; a manual run logs only
  // the second. Both are written even when the display was refused.
  if (mail_refresh_auto_v0_) {
    zorva_logging::product_log(QStringLiteral("REFRESH"), QStringLiteral("auto_finished"),
                               {{QStringLiteral("count"), pj_count}, {QStringLiteral("duration_ms"), duration_ms}});
  }
  zorva_logging::product_log(QStringLiteral("REFRESH"), QStringLiteral("finished"),
                             {{QStringLiteral("count"), pj_count},
                              {QStringLiteral("duration_ms"), duration_ms},
                              {QStringLiteral("result"), QStringLiteral("ok")}});
}

// Checks the account once more just before drawing and returns false, with the page untouched, if
// the pieces belong to another one.
bool RefreshController::apply_prepared_mail_refresh_to_ui_v0(
    const mail_refresh_preparation::MailRefreshPreparedPayload& payload, const QString& request_account_id,
    const QString& timing_provider) {
  const QString provider_key = timing_provider.trimmed().isEmpty() ? payload.provider.trimmed() : timing_provider.trimmed();
  mail_scan_readonly_adapter::log_refresh_thread_v0(provider_key.isEmpty() ? QStringLiteral("unknown") : provider_key,
                                                    QStringLiteral("apply"));
  const QString active_id = account_id_of(mail_accounts_registry::get_active_account());
  // The expected id is the first that is not empty among the argument, the payload's id and the
  // active id. In the last case the comparison below cannot fail.
  QString expected_id = request_account_id.trimmed();
  if (expected_id.isEmpty()) expected_id = payload.result_account_id.trimmed();
  if (expected_id.isEmpty()) expected_id = active_id;
  // Only two known and different ids block the display: "acc-1" against "acc-2" is refused, while
  // an empty id on either side lets the pieces through.
  if (!expected_id.isEmpty() && !active_id.isEmpty() && expected_id != active_id) {
    zorva_logging::diagnostic_log(QStringLiteral("REFRESH"), QStringLiteral("stale_result"),
                                  {{QStringLiteral("from_provider"), zorva_logging::normalize_log_provider(active_id)},
                                   {QStringLiteral("to_provider"), zorva_logging::normalize_log_provider(expected_id)},
                                   {QStringLiteral("from_hash"), zorva_logging::safe_hash(active_id)},
                                   {QStringLiteral("to_hash"), zorva_logging::safe_hash(expected_id)},
                                   stale_result_field()});
    return false;
  }
  QElapsedTimer render;
  render.start();
  // Cleared before the status text is updated, since an old failure would otherwise remain
  // available as the resting text after a success.
  auto_refresh_failure_text_.clear();
  hooks_.show_scan_results(payload.scan_results);
  hooks_.update_analysis_status_text();
  if (!provider_key.isEmpty()) {
    // The timer counts nanoseconds and the log takes seconds: 250,000,000 ns becomes 0.25. The
    // span covers both the pieces' display and the status update.
    mail_scan_readonly_adapter::log_refresh_timing_v0(provider_key, QStringLiteral("render"),
                                                      static_cast<double>(render.nsecsElapsed()) / 1e9);
  }
  return true;
}

void RefreshController::on_mail_refresh_scan_failed_v0(const QString& error, RefreshFailureKind kind) {
  if (hooks_.closing()) return;
  const double started = mail_refresh_started_v0_;
  // With no start time the duration is 0. A start at 12.5 s and a failure at 14.0 s give 1500 ms.
  const long long duration_ms =
      started > 0 ? whole_milliseconds(mail_refresh_preparation::monotonic_seconds() - started) : 0;
  const bool runtime = kind == RefreshFailureKind::runtime_error;
  zorva_logging::error_log(
      QStringLiteral("REFRESH"), QStringLiteral("failed"),
      zorva_logging::LogError{runtime ? QStringLiteral("runtime_error") : QStringLiteral("unexpected_error"), error},
      {{QStringLiteral("duration_ms"), duration_ms},
       {QStringLiteral("result"), runtime ? QStringLiteral("error") : QStringLiteral("unexpected_error")}});
  // Prepared before the check below because both the out-of-date path and the normal end log the
  // same closing fields.
  const zorva_logging::Fields finished{{QStringLiteral("duration_ms"), duration_ms},
                                       {QStringLiteral("result"), QStringLiteral("error")}};
  if (!mail_refresh_predicates::scan_result_should_apply_to_ui_v0(
          mail_refresh_request_account_id_v0_, mail_refresh_captured_generation_v0_,
          account_id_of(mail_accounts_registry::get_active_account()), hooks_.scan_request_generation())) {
    zorva_logging::diagnostic_log(QStringLiteral("REFRESH"), QStringLiteral("stale_result"), {stale_result_field()});
    zorva_logging::product_log(QStringLiteral("REFRESH"), QStringLiteral("finished"), finished);
    return;
  }
  // Must stay after the out-of-date check: the mark goes to the account active now, which must not
  // be blamed for the failure of an earlier request.
  scan_failure_messages::maybe_mark_active_account_reconnect_required_v0(error);
  if (mail_refresh_auto_v0_) {
    // An automatic failure opens no box. Its text is kept in the member so that later status
    // updates can still show it, until a new run or a displayed result clears it.
    auto_refresh_failure_text_ =
        QStringLiteral("Impossible d'actualiser %1. Les données locales restent disponibles.")
            .arg(mail_refresh_provider_label_v0_);
    hooks_.show_status_text(auto_refresh_failure_text_);
  } else {
    hooks_.prompts.warning(hooks_.dialog_parent, QStringLiteral("Analyse impossible"),
                                   scan_failure_messages::format_imap_scan_error_message_v0(error));
  }
  zorva_logging::product_log(QStringLiteral("REFRESH"), QStringLiteral("finished"), finished);
}

// Runs after a success and after a failure alike, including results that were dropped, and undoes
// what the start of the run disabled.
void RefreshController::finalize_mail_refresh_v0() {
  if (mail_refresh_started_v0_ > 0) {
    const std::optional<MailAccount> active = mail_accounts_registry::get_active_account();
    mail_scan_readonly_adapter::log_refresh_timing_v0(
        active ? provider_word_of(*active) : QStringLiteral("unknown"), QStringLiteral("total"),
        mail_refresh_preparation::monotonic_seconds() - mail_refresh_started_v0_);
    // Zero marks the run as no longer timed, so a second call would not log the total again.
    mail_refresh_started_v0_ = 0;
  }
  // The run state is cleared before the hooks are called: a queued refresh started from the last
  // one would otherwise find a run still in progress and be turned away.
  real_readonly_test_in_progress_ = false;
  scan_running_account_id_v0_.clear();
  mail_refresh_scan_cancelled_.reset();
  widgets_.account_combo->setEnabled(true);
  // The hook decides the button's state from the window's conditions, instead of this method
  // enabling it outright.
  hooks_.update_refresh_button_state();
  widgets_.analysis_progress->hide();
  hooks_.update_analysis_status_text();
  // Last, once the controls and texts are back at rest, because a refresh started here sets them
  // again for its own run.
  hooks_.maybe_run_queued_refresh();
}

void RefreshController::on_mail_refresh_thread_finished_v0() {
  // The clean-up has already cleared the task slots; a refresh queued while the thread was
  // ending could not start before now.
  hooks_.maybe_run_queued_refresh();
}

// Does not set the cancellation flag itself. Calling cancel_scan first gives the scan a chance to
// end within the wait.
void RefreshController::stop_mail_refresh_worker_v0(int wait_ms) {
  // The worker's late signals reach no handler; a thread still running goes to the keeper,
  // which main() drains once the event loop has returned.
  zorva_qt_managed_task::close_owner_task(hooks_.owner, mail_refresh_task_, std::chrono::milliseconds(wait_ms));
}

void RefreshController::set_real_readonly_test_progress(bool active, const QString& message) {
  // An inactive call ignores the message and returns to the resting text; the bar is hidden by
  // finalize_mail_refresh_v0.
  if (!active) {
    hooks_.update_analysis_status_text();
    return;
  }
  widgets_.analysis_status_label->setText(message);
  widgets_.analysis_progress->setValue(0);
  widgets_.analysis_progress->show();
  widgets_.analysis_strip->show();
}

}  // namespace zorva_pj_dashboard_prototype
