#pragma once
// Owns the wizard's Gmail sign-in: its connect and success pages, its worker, the browser opening and the worker's result; GUI thread (the sign-in runs on the worker's thread).

#include "mail/widgets/setup_sign_in_flow.h"

#include <boost/json.hpp>

namespace mail_accounts_settings_ui {

class GmailSetupFlow final : public SignInSetupFlow {
  Q_OBJECT

 public:
  // Appends the connect page and the success page to the kit's stack.
  GmailSetupFlow(SetupFlowHost& host, const WizardPageKit& kit, MailSettingsServices services,
                 QObject* parent = nullptr);

  // Arriving on the connect page with the chosen catalogue record.
  void fill_connect_page(const boost::json::object& choice);
  // "Se connecter avec Google": one sign-in at a time.
  void start_sign_in();
  void on_authorization_url_ready(const QString& url);
  void on_sign_in_finished(const GmailFlowResultPtr& result, const OptionalEntry& entry, const QString& text);
  // "Annuler" during a sign-in: the flow is asked to stop and waited for a while.
  void cancel_sign_in();
};

}  // namespace mail_accounts_settings_ui
