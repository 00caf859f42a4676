#pragma once
// Owns the wizard's Microsoft sign-in: its connect and success pages, its worker and the worker's result; GUI thread (the sign-in runs on the worker's thread).

#include "mail/widgets/setup_sign_in_flow.h"

namespace mail_accounts_settings_ui {

class MicrosoftSetupFlow final : public SignInSetupFlow {
  Q_OBJECT

 public:
  // Appends the connect page and the success page to the kit's stack.
  MicrosoftSetupFlow(SetupFlowHost& host, const WizardPageKit& kit, MailSettingsServices services,
                     QObject* parent = nullptr);

  // Arriving on the connect page from the provider page.
  void fill_connect_page();
  // "Se connecter avec Microsoft": one sign-in at a time.
  void start_sign_in();
  void on_sign_in_finished(const MicrosoftFlowResultPtr& result, const OptionalEntry& entry, const QString& text);
};

}  // namespace mail_accounts_settings_ui
