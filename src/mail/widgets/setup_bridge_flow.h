#pragma once
// Owns the wizard's Proton Mail Bridge flow: its page setup, draft, host checks, Bridge test, registration and texts; GUI thread.

#include "mail/widgets/setup_password_flow.h"

namespace mail_accounts_settings_ui {

class BridgeSetupFlow final : public PasswordSetupFlow {
  Q_OBJECT

 public:
  using PasswordSetupFlow::PasswordSetupFlow;

 protected:
  ConfigPageSetup config_page_setup() const override;
  bool tests_bridge() const override { return true; }
  SetupDraft make_draft(const boost::json::value& choice,
                        const mail_account_setup_model::DraftFields& fields) const override;
  std::optional<QString> settings_refusal(const SetupDraft&) const override { return std::nullopt; }
  std::optional<QString> late_settings_refusal(const SetupDraft& draft) const override;
  QString provider_word(const SetupDraft&) const override { return QStringLiteral("proton"); }
  mail_account_lifecycle::AccountOperationResult register_account(
      const SetupDraft& draft, const QString& password,
      const mail_account_lifecycle::LifecycleOptions& options) const override;
  SuccessTexts success_texts(const SetupDraft& draft) const override;
};

}  // namespace mail_accounts_settings_ui
