// The wizard's browser sign-ins: the Microsoft and Gmail connect pages, their workers' results
// and their success pages.
#include "mail/widgets/setup_wizard.h"

#include "mail/accounts/json_value_text.h"
#include "mail/connectors/oauth/mail_oauth_browser_open.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace mail_accounts_settings_ui {

namespace model = mail_account_setup_model;
namespace gmail = mail_gmail_account_service;
namespace microsoft = mail_microsoft_account_service;

namespace {

QString entry_email(const MailAccount& entry, const QString& result_email) {
  const QString email = entry.email.trimmed();
  return email.isEmpty() ? result_email.trimmed() : email;
}

}  // namespace

void MailAccountSetupWizard::build_microsoft_pages() {
  QVBoxLayout* layout = nullptr;
  new_page(QStringLiteral("Connexion Microsoft"), 14, &layout);
  layout->addWidget(label(QStringLiteral("Connexion sécurisée Microsoft OAuth.\n"
                                         "Zorva ne vous demandera jamais votre mot de passe Microsoft.\n"
                                         "Votre navigateur va s'ouvrir pour l'authentification.")));
  microsoft_lines_ = add_progress_lines(layout);
  microsoft_success_ = add_success_page(QStringLiteral("Compte Microsoft ajouté"));
}

void MailAccountSetupWizard::build_gmail_pages() {
  QVBoxLayout* layout = nullptr;
  new_page(QStringLiteral("Connexion Gmail / Google"), 14, &layout);
  layout->addWidget(label(QStringLiteral("Connexion sécurisée Google OAuth.\n"
                                         "Zorva ne vous demandera jamais votre mot de passe Gmail.\n"
                                         "Votre navigateur va s'ouvrir pour l'authentification.")));
  gmail_lines_ = add_progress_lines(layout);
  gmail_success_ = add_success_page(QStringLiteral("Compte Gmail ajouté"));
}

void MailAccountSetupWizard::fill_microsoft_connect_page() {
  microsoft_lines_.error->clear();
  microsoft_lines_.status->clear();
  microsoft_lines_.busy->hide();
}

void MailAccountSetupWizard::fill_gmail_connect_page() {
  gmail_lines_.status->setText(model::provider_step3_text(*selected_choice_));
  gmail_lines_.error->clear();
  gmail_lines_.busy->hide();
}

QString MailAccountSetupWizard::finish_sign_in(const MailAccount& entry, const QString& result_email,
                                               const SuccessLines& lines, const QString& provider_word, int page) {
  sign_in_success_handled_ = true;
  registered_account_ = entry;
  const QString email = entry_email(entry, result_email);
  lines.message->setText(QStringLiteral("Compte %1 ajouté et activé.").arg(provider_word));
  lines.detail->setText(QStringLiteral("Adresse détectée : %1\nConnexion %2 vérifiée\n"
                                       "Actualisation de la messagerie en lecture seule.")
                            .arg(email, provider_word == QLatin1String("Gmail") ? QStringLiteral("Google")
                                                                                : provider_word));
  finish_on(page);
  return email;
}

// ----- Microsoft -------------------------------------------------------------------------------

void MailAccountSetupWizard::start_microsoft_oauth() {
  if (microsoft_in_progress_) return;
  microsoft_lines_.error->clear();
  microsoft_lines_.status->setText(QStringLiteral("Connexion Microsoft en cours…"));
  microsoft_lines_.busy->show();
  microsoft_in_progress_ = true;
  sync_nav_buttons();
  release_settings_worker(this, microsoft_slots_, services_.worker_release_wait);
  microsoft_cancel_ = std::make_shared<std::atomic_bool>(false);
  start_settings_worker(QStringLiteral("microsoft_oauth"), this, microsoft_slots_,
                        new MicrosoftOAuthWorker(services_, microsoft_cancel_),
                        [this](const MicrosoftFlowResultPtr& result, const OptionalEntry& entry, const QString& text) {
                          on_microsoft_oauth_finished(result, entry, text);
                        });
  print_console_line(console_tags::MICROSOFT_ACCOUNT, QStringLiteral("OAuth Microsoft lancé depuis l'assistant"));
}

void MailAccountSetupWizard::on_microsoft_oauth_finished(const MicrosoftFlowResultPtr& result,
                                                         const OptionalEntry& entry, const QString& text) {
  microsoft_in_progress_ = false;
  microsoft_lines_.busy->hide();
  release_settings_worker(this, microsoft_slots_, services_.worker_release_wait);
  if (closed_ || sign_in_success_handled_ || account_added_notified_ || finished_) return;
  if (!result) {
    microsoft_lines_.status->clear();
    microsoft_lines_.error->setText(microsoft::error_message_for_code(QStringLiteral("unknown_error")));
  } else if (!result->success || !entry) {
    microsoft_lines_.status->clear();
    QString shown = text.trimmed();
    if (shown.isEmpty()) shown = result->error_message;
    if (shown.isEmpty()) shown = microsoft::error_message_for_code(result->error_code);
    microsoft_lines_.error->setText(shown);
    const QString code = result->error_code.isEmpty() ? QStringLiteral("unknown_error") : result->error_code;
    print_console_line(console_tags::MICROSOFT_ACCOUNT, QStringLiteral("OAuth Microsoft échec code=%1").arg(code));
  } else {
    microsoft_lines_.error->clear();
    const QString email =
        finish_sign_in(*entry, result->email, microsoft_success_, QStringLiteral("Microsoft"), PAGE_MS_SUCCESS);
    print_console_line(console_tags::MICROSOFT_ACCOUNT, QStringLiteral("compte Microsoft ajouté email=%1").arg(email));
  }
  sync_nav_buttons();
}

// ----- Gmail -----------------------------------------------------------------------------------

void MailAccountSetupWizard::start_gmail_oauth() {
  if (gmail_in_progress_) return;
  gmail_lines_.error->clear();
  gmail_lines_.status->setText(QStringLiteral("Connexion Google en cours…"));
  gmail_lines_.busy->show();
  gmail_in_progress_ = true;
  release_settings_worker(this, gmail_slots_, services_.worker_release_wait);
  gmail_cancel_ = std::make_shared<std::atomic_bool>(false);
  auto* worker = new GmailOAuthWorker(services_, gmail_cancel_);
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
  const auto [opened, code] = services_.open_authorization_url
                                  ? services_.open_authorization_url(url)
                                  : mail_oauth_browser_open::open_authorization_url_controlled_v0(url);
  if (opened) {
    gmail_lines_.status->setText(QStringLiteral("Navigateur ouvert. Terminez la connexion Google puis revenez ici."));
    return;
  }
  gmail_lines_.error->setText(code.isEmpty() ? QStringLiteral("Impossible d'ouvrir le navigateur.")
                                             : gmail::error_message_for_code(QStringLiteral("browser_unavailable")));
  gmail::request_gmail_oauth_cancel_v0();
}

void MailAccountSetupWizard::on_gmail_oauth_finished(const GmailFlowResultPtr& result, const OptionalEntry& entry,
                                                     const QString& text) {
  gmail_in_progress_ = false;
  gmail_lines_.busy->hide();
  release_settings_worker(this, gmail_slots_, services_.worker_release_wait);
  if (closed_ || sign_in_success_handled_ || account_added_notified_ || finished_) return;
  if (!result || !result->success || !entry) {
    gmail_lines_.status->clear();
    gmail_lines_.error->setText(text.isEmpty() ? QStringLiteral("Connexion Google annulée.") : text);
  } else {
    const QString email = finish_sign_in(*entry, result->email, gmail_success_, QStringLiteral("Gmail"),
                                         PAGE_GMAIL_SUCCESS);
    print_console_line(console_tags::GMAIL_ACCOUNT, QStringLiteral("compte Gmail ajouté email=%1").arg(email));
  }
  sync_nav_buttons();
}

// "Annuler" during a Gmail sign-in: the flow is asked to stop and waited for a while.
void MailAccountSetupWizard::cancel_gmail_sign_in() {
  if (gmail_cancel_) gmail_cancel_->store(true);
  gmail::request_gmail_oauth_cancel_v0();
  release_settings_worker(this, gmail_slots_, GMAIL_CANCEL_WAIT);
  gmail_in_progress_ = false;
  gmail_lines_.busy->hide();
}

}  // namespace mail_accounts_settings_ui
