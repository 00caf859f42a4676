// Owns the wizard's Microsoft sign-in steps, from the connect button to the success page; GUI thread.
#include "mail/widgets/setup_microsoft_flow.h"

#include <QLabel>
#include <QProgressBar>

namespace mail_accounts_settings_ui {

namespace microsoft = mail_microsoft_account_service;

MicrosoftSetupFlow::MicrosoftSetupFlow(SetupFlowHost& host, const WizardPageKit& kit, MailSettingsServices services,
                                       QObject* parent)
    : QObject(parent),
      host_(host),
      services_(std::move(services)),
      pages_(kit.add_sign_in_pages(QStringLiteral("Connexion Microsoft"),
                                   QStringLiteral("Connexion sécurisée Microsoft OAuth.\n"
                                                  "Zorva ne vous demandera jamais votre mot de passe Microsoft.\n"
                                                  "Votre navigateur va s'ouvrir pour l'authentification."),
                                   QStringLiteral("Compte Microsoft ajouté"))) {}

MicrosoftSetupFlow::~MicrosoftSetupFlow() { release_worker(); }

void MicrosoftSetupFlow::fill_connect_page() {
  pages_.connect.error->clear();
  pages_.connect.status->clear();
  pages_.connect.busy->hide();
}

void MicrosoftSetupFlow::start_sign_in() {
  if (in_progress_) return;
  pages_.connect.error->clear();
  pages_.connect.status->setText(QStringLiteral("Connexion Microsoft en cours…"));
  pages_.connect.busy->show();
  in_progress_ = true;
  host_.sync_nav_buttons();
  release_settings_worker(this, slots_, services_.worker_release_wait);
  cancel_ = std::make_shared<std::atomic_bool>(false);
  start_settings_worker(QStringLiteral("microsoft_oauth"), this, slots_, new MicrosoftOAuthWorker(services_, cancel_),
                        [this](const MicrosoftFlowResultPtr& result, const OptionalEntry& entry, const QString& text) {
                          on_sign_in_finished(result, entry, text);
                        });
  print_console_line(console_tags::MICROSOFT_ACCOUNT, QStringLiteral("OAuth Microsoft lancé depuis l'assistant"));
}

void MicrosoftSetupFlow::on_sign_in_finished(const MicrosoftFlowResultPtr& result, const OptionalEntry& entry,
                                             const QString& text) {
  in_progress_ = false;
  pages_.connect.busy->hide();
  release_settings_worker(this, slots_, services_.worker_release_wait);
  if (success_handled_ || !host_.accepts_results()) return;
  const ProgressLines& lines = pages_.connect;
  if (!result) {
    lines.status->clear();
    lines.error->setText(microsoft::error_message_for_code(QStringLiteral("unknown_error")));
  } else if (!result->success || !entry) {
    lines.status->clear();
    QString shown = text.trimmed();
    if (shown.isEmpty()) shown = result->error_message;
    if (shown.isEmpty()) shown = microsoft::error_message_for_code(result->error_code);
    lines.error->setText(shown);
    const QString code = result->error_code.isEmpty() ? QStringLiteral("unknown_error") : result->error_code;
    print_console_line(console_tags::MICROSOFT_ACCOUNT, QStringLiteral("OAuth Microsoft échec code=%1").arg(code));
  } else {
    success_handled_ = true;
    lines.error->clear();
    const QString email = fill_sign_in_success(pages_.success, QStringLiteral("Microsoft"), *entry, result->email);
    host_.account_registered(*entry, SetupFlowHost::PAGE_MS_SUCCESS);
    print_console_line(console_tags::MICROSOFT_ACCOUNT, QStringLiteral("compte Microsoft ajouté email=%1").arg(email));
  }
  host_.sync_nav_buttons();
}

void MicrosoftSetupFlow::release_worker() {
  if (cancel_) cancel_->store(true);
  release_settings_worker(this, slots_, services_.worker_release_wait);
  in_progress_ = false;
}

}  // namespace mail_accounts_settings_ui
