#pragma once
// Owns the steps the wizard's password flows share: the checks of the server settings and password pages, the connection test on its worker and the registration after it; GUI thread (the test runs on the worker's thread).

#include "mail/lifecycle/mail_account_lifecycle.h"
#include "mail/widgets/setup_password_pages.h"

#include <QObject>
#include <QStringList>

#include <boost/json.hpp>

#include <optional>

namespace mail_accounts_settings_ui {

using SetupDraft = mail_account_setup_model::ImapAccountDraft;

// The server account fields of a registration: the draft's and the password.
mail_account_lifecycle::ServerAccountFields server_fields_of(const SetupDraft& draft, const QString& password);

// A password flow over the shared pages: each flow says how its record fills them, how its
// draft and password are made, what it refuses and how it registers the tested account.
class PasswordSetupFlow : public QObject {
  Q_OBJECT

 public:
  PasswordSetupFlow(SetupFlowHost& host, PasswordFlowPages& pages, MailSettingsServices services,
                    QObject* parent = nullptr);
  ~PasswordSetupFlow() override;

  bool is_busy() const { return test_in_progress_; }
  // Leaving the provider page with the flow's record: the server settings page filled and shown.
  void start(const boost::json::object& choice);
  // "Paramètres avancés" ticked or unticked.
  void on_advanced_toggled(bool checked);
  // "Suivant" on the server settings page.
  void validate_config_step();
  // "Suivant" on the password page.
  void password_next();
  // The typed password as the flow tests and stores it.
  QString test_password() const;
  // "Tester la connexion": one test at a time, none once a registration runs or the run is over.
  void start_test();
  void on_test_finished(const ImapTestResultPtr& result);
  QString user_facing_error(const ImapTestResult& result) const;
  // The user gave up: the test is no longer listened to.
  void release_worker();

 protected:
  // The message's account words ("Compte Proton") and the detail's lines of the success page.
  struct SuccessTexts {
    QString account_words;
    QStringList detail;
  };

  const boost::json::object& choice() const { return choice_; }
  QString choice_text(const char* key) const;
  // The record's choice id, else its provider, in lower case.
  QString guided_identifier() const;
  SetupDraft build_draft() const;
  // The page's help, introduction and TLS box text as most flows show them.
  ConfigPageSetup common_setup() const;

  virtual void on_start() {}
  virtual ConfigPageSetup config_page_setup() const = 0;
  virtual bool is_guided() const { return false; }
  virtual bool tests_bridge() const { return false; }
  virtual SetupDraft make_draft(const boost::json::value& choice,
                                const mail_account_setup_model::DraftFields& fields) const = 0;
  // The flow's refusal of the settings before the look for a duplicate, and after it.
  virtual std::optional<QString> settings_refusal(const SetupDraft& draft) const = 0;
  virtual std::optional<QString> late_settings_refusal(const SetupDraft&) const { return std::nullopt; }
  // The provider word of the account id.
  virtual QString provider_word(const SetupDraft& draft) const = 0;
  virtual QString normalise_password(const QString& typed) const { return typed; }
  virtual mail_account_lifecycle::AccountOperationResult register_account(
      const SetupDraft& draft, const QString& password, const mail_account_lifecycle::LifecycleOptions& options) const = 0;
  // The text of a refused registration (a duplicate aside).
  virtual QString refusal_text(const SetupDraft& draft, const QString& code) const;
  virtual SuccessTexts success_texts(const SetupDraft& draft) const = 0;

 private:
  void register_tested_account();

  SetupFlowHost& host_;
  PasswordFlowPages& pages_;
  const MailSettingsServices services_;
  boost::json::object choice_;
  zorva_qt_managed_task::ManagedTaskSlots slots_;
  bool test_in_progress_ = false;
  bool registration_in_progress_ = false;
};

}  // namespace mail_accounts_settings_ui
