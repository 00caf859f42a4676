#pragma once
// Owns the wizard's IMAP flow (IONOS, other IMAP servers) and its guided-provider flows (Yahoo, iCloud, Infomaniak, the mailbox-password providers): their page setup, drafts, checks, passwords, registrations and texts; GUI thread.

#include "mail/widgets/setup_password_flow.h"

namespace mail_accounts_settings_ui {

class ImapSetupFlow final : public PasswordSetupFlow {
  Q_OBJECT

 public:
  using PasswordSetupFlow::PasswordSetupFlow;

 protected:
  void on_start() override;
  ConfigPageSetup config_page_setup() const override;
  bool is_guided() const override { return is_guided_flow(flow_); }
  SetupDraft make_draft(const boost::json::value& choice,
                        const mail_account_setup_model::DraftFields& fields) const override;
  std::optional<QString> settings_refusal(const SetupDraft& draft) const override;
  QString provider_word(const SetupDraft& draft) const override;
  QString normalise_password(const QString& typed) const override;
  mail_account_lifecycle::AccountOperationResult register_account(
      const SetupDraft& draft, const QString& password,
      const mail_account_lifecycle::LifecycleOptions& options) const override;
  QString refusal_text(const SetupDraft& draft, const QString& code) const override;
  SuccessTexts success_texts(const SetupDraft& draft) const override;

 private:
  SetupFlow flow_ = SetupFlow::imap;
};

}  // namespace mail_accounts_settings_ui
