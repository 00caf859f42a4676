// Owns the wizard's Microsoft sign-in steps, from the connect button to the success page; GUI thread.
#include "mail/widgets/setup_microsoft_flow.h"

#include <QLabel>
#include <QProgressBar>

namespace mail_accounts_settings_ui {

namespace microsoft = mail_microsoft_account_service;

// Runs a Microsoft sign-in on a worker and shows its outcome in the wizard. start_sign_in hands
// the worker the services and the shared cancel flag, and on_sign_in_finished gets the result, the
// registered entry and a text. No URL signal is connected here, so this class takes no part in
// opening the browser. A result counts only if end_sign_in accepts it.
MicrosoftSetupFlow::MicrosoftSetupFlow(SetupFlowHost& host, const WizardPageKit& kit, MailSettingsServices services,
                                       QObject* parent)
    : SignInSetupFlow(host,
                      kit.add_sign_in_pages(QStringLiteral("Connexion Microsoft"),
                                            QStringLiteral("Connexion sécurisée Microsoft OAuth.\n"
                                                           "Zorva ne vous demandera jamais votre mot de passe Microsoft.\n"
                                                           "Votre navigateur va s'ouvrir pour l'authentification."),
                                            QStringLiteral("Compte Microsoft ajouté")),
                      std::move(services), parent) {}

void MicrosoftSetupFlow::fill_connect_page() { reset_connect_page(QString()); }

void MicrosoftSetupFlow::start_sign_in() {
  if (!begin_sign_in(QStringLiteral("Connexion Microsoft en cours…"))) return;
  // Synced after begin_sign_in has accepted the run, so the host refreshes its buttons for a
  // sign-in under way.
  host_.sync_nav_buttons();
  start_settings_worker(QStringLiteral("microsoft_oauth"), this, slots_, new MicrosoftOAuthWorker(services_, cancel_),
                        [this](const MicrosoftFlowResultPtr& result, const OptionalEntry& entry, const QString& text) {
                          on_sign_in_finished(result, entry, text);
                        });
  print_console_line(console_tags::MICROSOFT_ACCOUNT, QStringLiteral("OAuth Microsoft lancé depuis l'assistant"));
}

void MicrosoftSetupFlow::on_sign_in_finished(const MicrosoftFlowResultPtr& result, const OptionalEntry& entry,
                                             const QString& text) {
  if (!end_sign_in()) return;
  const ProgressLines& lines = pages_.connect;
  // A missing result has no code or message to read, so it gets the generic text, and the branches
  // below can dereference the pointer.
  if (!result) {
    lines.status->clear();
    lines.error->setText(microsoft::error_message_for_code(QStringLiteral("unknown_error")));
  } else if (!result->success || !entry) {
    lines.status->clear();
    // The most specific text wins: the worker's text, then the result's message, then the text for
    // its code. A worker text of only spaces trims to empty and falls through.
    QString shown = text.trimmed();
    if (shown.isEmpty()) shown = result->error_message;
    if (shown.isEmpty()) shown = microsoft::error_message_for_code(result->error_code);
    lines.error->setText(shown);
    // The console line carries the code rather than the displayed text, and an empty code is
    // written as unknown_error.
    const QString code = result->error_code.isEmpty() ? QStringLiteral("unknown_error") : result->error_code;
    print_console_line(console_tags::MICROSOFT_ACCOUNT, QStringLiteral("OAuth Microsoft échec code=%1").arg(code));
  } else {
    lines.error->clear();
    const QString email =
        finish_sign_in(QStringLiteral("Microsoft"), *entry, result->email, SetupFlowHost::PAGE_MS_SUCCESS);
    print_console_line(console_tags::MICROSOFT_ACCOUNT, QStringLiteral("compte Microsoft ajouté email=%1").arg(email));
  }
  // Reached after success and both kinds of failure, but not when end_sign_in turned the result
  // away.
  host_.sync_nav_buttons();
}

}  // namespace mail_accounts_settings_ui
