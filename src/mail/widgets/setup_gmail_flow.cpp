// Owns the wizard's Gmail sign-in steps, from the connect button to the success page; GUI thread.
#include "mail/widgets/setup_gmail_flow.h"

#include "mail/accounts/mail_account_setup_model.h"

#include <QLabel>
#include <QProgressBar>

namespace mail_accounts_settings_ui {

namespace gmail = mail_gmail_account_service;

GmailSetupFlow::GmailSetupFlow(SetupFlowHost& host, const WizardPageKit& kit, MailSettingsServices services,
                               QObject* parent)
    : QObject(parent),
      host_(host),
      services_(std::move(services)),
      pages_(kit.add_sign_in_pages(QStringLiteral("Connexion Gmail / Google"),
                                   QStringLiteral("Connexion sécurisée Google OAuth.\n"
                                                  "Zorva ne vous demandera jamais votre mot de passe Gmail.\n"
                                                  "Votre navigateur va s'ouvrir pour l'authentification."),
                                   QStringLiteral("Compte Gmail ajouté"))) {}

GmailSetupFlow::~GmailSetupFlow() { release_worker(); }

void GmailSetupFlow::fill_connect_page(const boost::json::object& choice) {
  pages_.connect.status->setText(mail_account_setup_model::provider_step3_text(choice));
  pages_.connect.error->clear();
  pages_.connect.busy->hide();
}

void GmailSetupFlow::start_sign_in() {
  if (in_progress_) return;
  pages_.connect.error->clear();
  pages_.connect.status->setText(QStringLiteral("Connexion Google en cours…"));
  pages_.connect.busy->show();
  in_progress_ = true;
  release_settings_worker(this, slots_, services_.worker_release_wait);
  cancel_ = std::make_shared<std::atomic_bool>(false);
  auto* worker = new GmailOAuthWorker(services_, cancel_);
  connect(worker, &GmailOAuthWorker::authorization_url_ready, this, &GmailSetupFlow::on_authorization_url_ready,
          Qt::QueuedConnection);
  start_settings_worker(QStringLiteral("gmail_oauth"), this, slots_, worker,
                        [this](const GmailFlowResultPtr& result, const OptionalEntry& entry, const QString& text) {
                          on_sign_in_finished(result, entry, text);
                        });
  host_.sync_nav_buttons();
}

void GmailSetupFlow::on_authorization_url_ready(const QString& url) {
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
  gmail::request_gmail_oauth_cancel_v0();
}

void GmailSetupFlow::on_sign_in_finished(const GmailFlowResultPtr& result, const OptionalEntry& entry,
                                         const QString& text) {
  in_progress_ = false;
  pages_.connect.busy->hide();
  release_settings_worker(this, slots_, services_.worker_release_wait);
  if (success_handled_ || !host_.accepts_results()) return;
  if (!result || !result->success || !entry) {
    pages_.connect.status->clear();
    pages_.connect.error->setText(text.isEmpty() ? QStringLiteral("Connexion Google annulée.") : text);
  } else {
    success_handled_ = true;
    const QString email = fill_sign_in_success(pages_.success, QStringLiteral("Gmail"), *entry, result->email);
    host_.account_registered(*entry, SetupFlowHost::PAGE_GMAIL_SUCCESS);
    print_console_line(console_tags::GMAIL_ACCOUNT, QStringLiteral("compte Gmail ajouté email=%1").arg(email));
  }
  host_.sync_nav_buttons();
}

void GmailSetupFlow::cancel_sign_in() {
  if (cancel_) cancel_->store(true);
  gmail::request_gmail_oauth_cancel_v0();
  release_settings_worker(this, slots_, GMAIL_CANCEL_WAIT);
  in_progress_ = false;
  pages_.connect.busy->hide();
}

void GmailSetupFlow::release_worker() {
  if (cancel_) cancel_->store(true);
  release_settings_worker(this, slots_, services_.worker_release_wait);
  in_progress_ = false;
}

}  // namespace mail_accounts_settings_ui
