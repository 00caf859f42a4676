#pragma once
// Owns what the wizard's two browser sign-ins share: their pages, their worker's slots and cancel flag, and the start and end of a sign-in; GUI thread (the sign-in runs on the worker's thread).

#include "mail/widgets/settings_workers.h"
#include "mail/widgets/setup_wizard_kit.h"

#include <QObject>

namespace mail_accounts_settings_ui {

class SignInSetupFlow : public QObject {
  Q_OBJECT

 public:
  ~SignInSetupFlow() override;

  bool is_busy() const { return in_progress_; }
  // The user gave up: the sign-in is no longer listened to and may not register the account.
  void release_worker();

 protected:
  SignInSetupFlow(SetupFlowHost& host, SignInPages pages, MailSettingsServices services, QObject* parent);

  // The start of a sign-in: false while one runs; otherwise the connect page shows `status` and
  // its busy bar, a previous worker is let go and a fresh cancel flag is made.
  bool begin_sign_in(const QString& status);
  // The connect page on arrival: `status` on its status line, no error, no busy bar.
  void reset_connect_page(const QString& status);
  // The end of a sign-in: its worker let go; false when its result changes nothing.
  bool end_sign_in();
  // A registered entry: the success page filled and shown; gives the address shown.
  QString finish_sign_in(const QString& provider_word, const MailAccount& entry, const QString& result_email,
                         int success_page);

  SetupFlowHost& host_;
  const MailSettingsServices services_;
  const SignInPages pages_;
  zorva_qt_managed_task::ManagedTaskSlots slots_;
  CancelFlag cancel_;
  bool in_progress_ = false;

 private:
  bool success_handled_ = false;
};

}  // namespace mail_accounts_settings_ui
