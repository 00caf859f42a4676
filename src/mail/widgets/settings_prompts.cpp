/*
 * Sends each prompt of the mail account settings to the replacement function held in the services
 * when one is set, and otherwise to the real modal box, so callers need not choose.
 */
#include "mail/widgets/settings_prompts.h"

#include "foundation/widgets/zorva_qt_french.h"
#include "foundation/widgets/zorva_storage_error_box.h"

#include <QDialog>
#include <QMessageBox>

namespace mail_accounts_settings_ui {

bool ask_question(const MailSettingsServices& services, QWidget* parent, const QString& title, const QString& text,
                  const QString& accept_label) {
  // An empty std::function throws when called, hence the test first.
  if (services.prompts.question) return services.prompts.question(parent, title, text, accept_label);
  return zorva_qt_french::run_labeled_question(parent, title, text, accept_label);
}

void show_information(const MailSettingsServices& services, QWidget* parent, const QString& title,
                      const QString& text) {
  if (services.prompts.information) return services.prompts.information(parent, title, text);
  QMessageBox::information(parent, title, text);
}

void show_warning(const MailSettingsServices& services, QWidget* parent, const QString& title, const QString& text) {
  if (services.prompts.warning) return services.prompts.warning(parent, title, text);
  QMessageBox::warning(parent, title, text);
}

int run_dialog(const MailSettingsServices& services, QDialog& dialog) {
  // The replacement's int is returned in place of the exec() code: 1 reads as QDialog::Accepted.
  return services.prompts.run_dialog ? services.prompts.run_dialog(dialog) : dialog.exec();
}

bool run_guarded(const MailSettingsServices& services, QWidget* parent, const std::function<void()>& operation) {
  // The reporter goes through show_warning, so a replaced warning also receives these error texts.
  // It captures by reference and is valid only during this call.
  return zorva_storage_error_box::run_guarded(operation, [&](const QString& text) {
    show_warning(services, parent, QStringLiteral("Comptes mail"), text);
  });
}

}  // namespace mail_accounts_settings_ui
