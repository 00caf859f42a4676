#pragma once
// The boxes and modal dialogs of the mail settings, through the services' prompts: a prompt the
// services leave empty is the real box or the dialog's own modal run.

#include "mail/widgets/settings_workers.h"

#include <QString>

#include <functional>

class QDialog;
class QWidget;

namespace mail_accounts_settings_ui {

bool ask_question(const MailSettingsServices& services, QWidget* parent, const QString& title, const QString& text,
                  const QString& accept_label);
void show_information(const MailSettingsServices& services, QWidget* parent, const QString& title,
                      const QString& text);
void show_warning(const MailSettingsServices& services, QWidget* parent, const QString& title, const QString& text);
int run_dialog(const MailSettingsServices& services, QDialog& dialog);

// Runs a handler's operation: an error it raises ends it with one warning (an unreadable data
// file named, to repair or remove; else "Erreur inattendue : …"). False when it failed.
bool run_guarded(const MailSettingsServices& services, QWidget* parent, const std::function<void()>& operation);

}  // namespace mail_accounts_settings_ui
