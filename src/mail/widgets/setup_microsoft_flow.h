#pragma once
// Owns the wizard's Microsoft sign-in: its connect and success pages, its worker and the worker's result; GUI thread (the sign-in runs on the worker's thread).

#include "mail/widgets/settings_workers.h"
#include "mail/widgets/setup_wizard_kit.h"

#include <QObject>

namespace mail_accounts_settings_ui {

class MicrosoftSetupFlow : public QObject {
  Q_OBJECT

 public:
  // Appends the connect page and the success page to the kit's stack.
  MicrosoftSetupFlow(SetupFlowHost& host, const WizardPageKit& kit, MailSettingsServices services,
                     QObject* parent = nullptr);
  ~MicrosoftSetupFlow() override;

  bool is_busy() const { return in_progress_; }
  // Arriving on the connect page from the provider page.
  void fill_connect_page();
  // "Se connecter avec Microsoft": one sign-in at a time.
  void start_sign_in();
  void on_sign_in_finished(const MicrosoftFlowResultPtr& result, const OptionalEntry& entry, const QString& text);
  // The user gave up: the sign-in is no longer listened to and may not register the account.
  void release_worker();

 private:
  SetupFlowHost& host_;
  const MailSettingsServices services_;
  const SignInPages pages_;
  zorva_qt_managed_task::ManagedTaskSlots slots_;
  CancelFlag cancel_;
  bool in_progress_ = false;
  bool success_handled_ = false;
};

}  // namespace mail_accounts_settings_ui
