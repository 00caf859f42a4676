// Owns the start and end steps the wizard's browser sign-ins share; GUI thread.
#include "mail/widgets/setup_sign_in_flow.h"

#include <QLabel>
#include <QProgressBar>

namespace mail_accounts_settings_ui {

// Brackets one browser sign-in at a time: begin_sign_in refuses a second run and prepares the
// page, the worker slots and the cancel flag, end_sign_in tells whether the result still counts,
// and finish_sign_in hands the account to the host. release_worker can cut the run short in
// between.
SignInSetupFlow::SignInSetupFlow(SetupFlowHost& host, SignInPages pages, MailSettingsServices services,
                                 QObject* parent)
    : QObject(parent), host_(host), services_(std::move(services)), pages_(pages) {}

SignInSetupFlow::~SignInSetupFlow() { release_worker(); }

bool SignInSetupFlow::begin_sign_in(const QString& status) {
  if (in_progress_) return false;
  pages_.connect.error->clear();
  pages_.connect.status->setText(status);
  pages_.connect.busy->show();
  in_progress_ = true;
  release_settings_worker(this, slots_, services_.worker_release_wait);
  // A new flag for each run: a worker let go earlier may still hold the old one, and resetting
  // that to false would undo its cancellation.
  cancel_ = std::make_shared<std::atomic_bool>(false);
  return true;
}

void SignInSetupFlow::reset_connect_page(const QString& status) {
  pages_.connect.status->setText(status);
  pages_.connect.error->clear();
  pages_.connect.busy->hide();
}

bool SignInSetupFlow::end_sign_in() {
  in_progress_ = false;
  pages_.connect.busy->hide();
  release_settings_worker(this, slots_, services_.worker_release_wait);
  // A result is dropped once a success was handled or the host has closed or finished.
  return !success_handled_ && host_.accepts_results();
}

QString SignInSetupFlow::finish_sign_in(const QString& provider_word, const MailAccount& entry,
                                        const QString& result_email, int success_page) {
  success_handled_ = true;
  const QString email = fill_sign_in_success(pages_.success, provider_word, entry, result_email);
  host_.account_registered(entry, success_page);
  return email;
}

void SignInSetupFlow::release_worker() {
  // Raised before the release, so the worker can see it during the wait.
  if (cancel_) cancel_->store(true);
  release_settings_worker(this, slots_, services_.worker_release_wait);
  in_progress_ = false;
}

}  // namespace mail_accounts_settings_ui
