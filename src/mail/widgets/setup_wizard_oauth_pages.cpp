// The wizard's Gmail sign-in: its connect page, its worker's result and its success page.
#include "mail/widgets/setup_wizard.h"

#include "mail/accounts/json_value_text.h"
#include "mail/connectors/oauth/mail_oauth_browser_open.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace mail_accounts_settings_ui {

namespace model = mail_account_setup_model;
namespace gmail = mail_gmail_account_service;

// Keeps the connect page's lines and the success page's lines, which the handlers below write
// into, so this has to run before a sign-in can start.
void MailAccountSetupWizard::build_gmail_pages() {
  const SignInPages pages = kit_.add_sign_in_pages(QStringLiteral("Connexion Gmail / Google"),
                                                   QStringLiteral("Connexion sécurisée Google OAuth.\n"
                                                                  "Zorva ne vous demandera jamais votre mot de passe Gmail.\n"
                                                                  "Votre navigateur va s'ouvrir pour l'authentification."),
                                                   QStringLiteral("Compte Gmail ajouté"));
  gmail_lines_ = pages.connect;
  gmail_success_ = pages.success;
}

// Needs a selected choice, since the record is dereferenced unchecked. It also wipes the error and
// busy bar left by an earlier attempt.
void MailAccountSetupWizard::fill_gmail_connect_page() {
  gmail_lines_.status->setText(model::provider_step3_text(*selected_choice_));
  gmail_lines_.error->clear();
  gmail_lines_.busy->hide();
}

// ----- Gmail -----------------------------------------------------------------------------------

void MailAccountSetupWizard::start_gmail_oauth() {
  // A second start is ignored while a sign-in runs; the flag drops again in
  // on_gmail_oauth_finished or cancel_gmail_sign_in.
  if (gmail_in_progress_) return;
  gmail_lines_.error->clear();
  gmail_lines_.status->setText(QStringLiteral("Connexion Google en cours…"));
  gmail_lines_.busy->show();
  gmail_in_progress_ = true;
  // The previous worker must leave gmail_slots_ before the same slots take the new one.
  release_settings_worker(this, gmail_slots_, services_.worker_release_wait);
  // Each attempt gets a fresh flag shared with its worker. Reusing the old one would carry over a
  // true value set by an earlier cancel.
  gmail_cancel_ = std::make_shared<std::atomic_bool>(false);
  auto* worker = new GmailOAuthWorker(services_, gmail_cancel_);
  // Queued, so the slot runs from the wizard's own event loop, where touching widgets is allowed,
  // and not inside the worker's emit.
  connect(worker, &GmailOAuthWorker::authorization_url_ready, this,
          &MailAccountSetupWizard::on_gmail_authorization_url_ready, Qt::QueuedConnection);
  start_settings_worker(QStringLiteral("gmail_oauth"), this, gmail_slots_, worker,
                        [this](const GmailFlowResultPtr& result, const OptionalEntry& entry, const QString& text) {
                          on_gmail_oauth_finished(result, entry, text);
                        });
  sync_nav_buttons();
}

void MailAccountSetupWizard::on_gmail_authorization_url_ready(const QString& url) {
  if (closed_) return;
  // A hook set in services_ replaces the built-in browser opener; both return the same pair of
  // outcome and code.
  const auto [opened, code] = services_.open_authorization_url
                                  ? services_.open_authorization_url(url)
                                  : mail_oauth_browser_open::open_authorization_url_controlled_v0(url);
  if (opened) {
    gmail_lines_.status->setText(QStringLiteral("Navigateur ouvert. Terminez la connexion Google puis revenez ici."));
    return;
  }
  // The code's value is not shown: an empty one gives the general text, and any other gives the
  // browser_unavailable message.
  gmail_lines_.error->setText(code.isEmpty() ? QStringLiteral("Impossible d'ouvrir le navigateur.")
                                             : gmail::error_message_for_code(QStringLiteral("browser_unavailable")));
  // Without a browser the user cannot finish, so the flow is asked to stop. The busy state stays
  // until the worker reports back.
  gmail::request_gmail_oauth_cancel_v0();
}

void MailAccountSetupWizard::on_gmail_oauth_finished(const GmailFlowResultPtr& result, const OptionalEntry& entry,
                                                     const QString& text) {
  // The state is reset and the worker released before the early return, so a closed or already
  // finished wizard is tidied up too.
  gmail_in_progress_ = false;
  gmail_lines_.busy->hide();
  release_settings_worker(this, gmail_slots_, services_.worker_release_wait);
  if (closed_ || sign_in_success_handled_ || account_added_notified_ || finished_) return;
  // Success needs a result, its success flag and a registry entry. A failure without text is shown
  // as a cancellation.
  if (!result || !result->success || !entry) {
    gmail_lines_.status->clear();
    gmail_lines_.error->setText(text.isEmpty() ? QStringLiteral("Connexion Google annulée.") : text);
  } else {
    // Set before the account is announced, so a repeated result stops at the check above and
    // cannot register the account twice.
    sign_in_success_handled_ = true;
    const QString email = fill_sign_in_success(gmail_success_, QStringLiteral("Gmail"), *entry, result->email);
    account_registered(*entry, PAGE_GMAIL_SUCCESS);
    print_console_line(console_tags::GMAIL_ACCOUNT, QStringLiteral("compte Gmail ajouté email=%1").arg(email));
  }
  sync_nav_buttons();
}

// "Annuler" during a Gmail sign-in: the flow is asked to stop and waited for a while.
void MailAccountSetupWizard::cancel_gmail_sign_in() {
  // Both stop signals go out before the wait below, otherwise the worker would be waited for
  // without having been told to end.
  if (gmail_cancel_) gmail_cancel_->store(true);
  gmail::request_gmail_oauth_cancel_v0();
  release_settings_worker(this, gmail_slots_, GMAIL_CANCEL_WAIT);
  gmail_in_progress_ = false;
  gmail_lines_.busy->hide();
}

}  // namespace mail_accounts_settings_ui
