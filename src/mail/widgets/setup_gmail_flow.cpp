// Owns the wizard's Gmail sign-in steps, from the connect button to the success page; GUI thread.
#include "mail/widgets/setup_gmail_flow.h"

#include "mail/accounts/mail_account_setup_model.h"

#include <QLabel>
#include <QProgressBar>

namespace mail_accounts_settings_ui {

namespace gmail = mail_gmail_account_service;

// Runs a Google sign-in on a worker and turns its signals into wizard pages. start_sign_in creates
// the worker, which may send back an authorization URL to open in the browser and later delivers a
// result that either fills the error line or goes to finish_sign_in. This object and the worker
// share the cancel flag, so cancel_sign_in can ask a run to stop from the GUI thread.
GmailSetupFlow::GmailSetupFlow(SetupFlowHost& host, const WizardPageKit& kit, MailSettingsServices services,
                               QObject* parent)
    : SignInSetupFlow(host,
                      kit.add_sign_in_pages(QStringLiteral("Connexion Gmail / Google"),
                                            QStringLiteral("Connexion sécurisée Google OAuth.\n"
                                                           "Zorva ne vous demandera jamais votre mot de passe Gmail.\n"
                                                           "Votre navigateur va s'ouvrir pour l'authentification."),
                                            QStringLiteral("Compte Gmail ajouté")),
                      std::move(services), parent) {}

void GmailSetupFlow::fill_connect_page(const boost::json::object& choice) {
  reset_connect_page(mail_account_setup_model::provider_step3_text(choice));
}

void GmailSetupFlow::start_sign_in() {
  // A false return ends the click here, before a worker exists.
  if (!begin_sign_in(QStringLiteral("Connexion Google en cours…"))) return;
  auto* worker = new GmailOAuthWorker(services_, cancel_);
  // Connected before the worker starts so that an early URL is not missed. Queued delivery runs
  // the slot on this object's thread, where labels may be touched.
  connect(worker, &GmailOAuthWorker::authorization_url_ready, this, &GmailSetupFlow::on_authorization_url_ready,
          Qt::QueuedConnection);
  start_settings_worker(QStringLiteral("gmail_oauth"), this, slots_, worker,
                        [this](const GmailFlowResultPtr& result, const OptionalEntry& entry, const QString& text) {
                          on_sign_in_finished(result, entry, text);
                        });
  host_.sync_nav_buttons();
}

void GmailSetupFlow::on_authorization_url_ready(const QString& url) {
  // A queued URL can arrive after the host has stopped accepting results; no browser is opened
  // then.
  if (!host_.accepts_results()) return;
  const auto [opened, code] = services_.open_authorization_url
                                  ? services_.open_authorization_url(url)
                                  : mail_oauth_browser_open::open_authorization_url_controlled_v0(url);
  if (opened) {
    pages_.connect.status->setText(QStringLiteral("Navigateur ouvert. Terminez la connexion Google puis revenez ici."));
    return;
  }
  pages_.connect.error->setText(code.isEmpty() ? QStringLiteral("Impossible d'ouvrir le navigateur.")
                                               : gmail::error_message_for_code(QStringLiteral("browser_unavailable")));
  // The user cannot finish the sign-in without the browser page, so the running flow is asked to
  // stop rather than left waiting.
  gmail::request_gmail_oauth_cancel_v0();
}

void GmailSetupFlow::on_sign_in_finished(const GmailFlowResultPtr& result, const OptionalEntry& entry,
                                         const QString& text) {
  if (!end_sign_in()) return;
  // The pointer is tested before its flag, and the entry before it is dereferenced below. A
  // success flag without an entry still counts as failure.
  if (!result || !result->success || !entry) {
    pages_.connect.status->clear();
    pages_.connect.error->setText(text.isEmpty() ? QStringLiteral("Connexion Google annulée.") : text);
  } else {
    const QString email =
        finish_sign_in(QStringLiteral("Gmail"), *entry, result->email, SetupFlowHost::PAGE_GMAIL_SUCCESS);
    print_console_line(console_tags::GMAIL_ACCOUNT, QStringLiteral("compte Gmail ajouté email=%1").arg(email));
  }
  host_.sync_nav_buttons();
}

void GmailSetupFlow::cancel_sign_in() {
  // Both stop requests go out before the wait, otherwise the wait would be spent on a worker that
  // has not been told to stop. The pointer may be null if there is no flag to set.
  if (cancel_) cancel_->store(true);
  gmail::request_gmail_oauth_cancel_v0();
  release_settings_worker(this, slots_, GMAIL_CANCEL_WAIT);
  in_progress_ = false;
  pages_.connect.busy->hide();
}

}  // namespace mail_accounts_settings_ui
