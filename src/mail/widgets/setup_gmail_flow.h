#pragma once
// Owns the wizard's Gmail sign-in: its connect and success pages, its worker, the browser opening and the worker's result; GUI thread (the sign-in runs on the worker's thread).

#include "mail/widgets/settings_workers.h"
#include "mail/widgets/setup_wizard_kit.h"

#include <QObject>

#include <boost/json.hpp>

namespace mail_accounts_settings_ui {

class GmailSetupFlow : public QObject {
  Q_OBJECT

 public:
  // Appends the connect page and the success page to the kit's stack.
  GmailSetupFlow(SetupFlowHost& host, const WizardPageKit& kit, MailSettingsServices services,
                 QObject* parent = nullptr);
  ~GmailSetupFlow() override;

  bool is_busy() const { return in_progress_; }
  // Arriving on the connect page with the chosen catalogue record.
  void fill_connect_page(const boost::json::object& choice);
  // "Se connecter avec Google": one sign-in at a time.
  void start_sign_in();
  void on_authorization_url_ready(const QString& url);
  void on_sign_in_finished(const GmailFlowResultPtr& result, const OptionalEntry& entry, const QString& text);
  // "Annuler" during a sign-in: the flow is asked to stop and waited for a while.
  void cancel_sign_in();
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
