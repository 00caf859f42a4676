#pragma once
// The add-account wizard: a modal dialog of twelve pages (welcome, provider list, the
// prepare-only identity and summary, the password flows over IMAP, the browser sign-ins) that
// registers at most one account, makes it the active one and tells its caller once.

#include "mail/accounts/mail_account.h"
#include "mail/accounts/mail_account_setup_model.h"
#include "mail/lifecycle/mail_account_lifecycle.h"
#include "mail/widgets/settings_styles.h"
#include "mail/widgets/settings_workers.h"
#include "mail/widgets/setup_wizard_kit.h"

#include <QDialog>
#include <QHash>
#include <QString>

#include <boost/json.hpp>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QVBoxLayout;

namespace mail_accounts_settings_ui {

class GmailSetupFlow;
class MicrosoftSetupFlow;

// Colours the wizard draws with: palette entry name to colour.
using ColorPalette = QHash<QString, QString>;
using SetupRequest = mail_account_setup_model::MailAccountSetupRequest;
using SetupDraft = mail_account_setup_model::ImapAccountDraft;

// The next button's text on a page, while busy or not, once finished or not.
QString next_button_text(int page, bool busy, bool finished);

class MailAccountSetupWizard : public QDialog, public SetupFlowHost {
  Q_OBJECT

 public:
  explicit MailAccountSetupWizard(QWidget* parent = nullptr, const ColorPalette& colors = {},
                                  std::function<void()> on_account_added = {}, MailSettingsServices services = {});
  ~MailAccountSetupWizard() override;

  std::optional<SetupRequest> prepared_request() const { return prepared_request_; }
  std::optional<MailAccount> registered_account() const { return registered_account_; }
  int current_page() const;
  bool is_busy() const;
  bool is_finished() const { return finished_; }

  // Every end of the dialog (accept, reject, closing the window) lets the workers go and clears
  // the password field.
  void done(int result) override;

  // The flows' steps under the wizard's names.
  void start_microsoft_oauth();
  void on_microsoft_oauth_finished(const MicrosoftFlowResultPtr& result, const OptionalEntry& entry,
                                   const QString& text);
  void start_gmail_oauth();
  void on_gmail_authorization_url_ready(const QString& url);
  void on_gmail_oauth_finished(const GmailFlowResultPtr& result, const OptionalEntry& entry, const QString& text);

 private:
  // ----- what the flows ask of the wizard
  void show_page(int page) override;
  void sync_nav_buttons() override;
  bool accepts_results() const override;
  void account_registered(const MailAccount& entry, int success_page) override;

  // ----- frame, provider list, prepare-only path (setup_wizard.cpp)
  void build_welcome_page();
  void build_provider_page();
  void populate_provider_list();
  void build_identity_page();
  void build_summary_page();
  void on_next();
  void go_back();
  void on_cancel();
  void release_workers();
  void clear_password();
  const boost::json::object* row_record(int row) const;
  bool is_section_row(int row) const;
  bool selected_choice_usable() const;
  void on_provider_row_changed(int row);
  void on_provider_clicked(QListWidgetItem* item);
  void leave_provider_page();
  void fill_identity_page();
  void identity_next();
  void fill_summary(const QString& email);
  void prepare_request();
  void notify_account_added_once_v0();

  // ----- IMAP, Proton and guided flows (setup_wizard_password_flows.cpp)
  void build_imap_config_page();
  void build_password_page();
  void build_test_page();
  void fill_imap_config_page();
  void on_imap_advanced_toggled(bool checked);
  void set_server_fields_editable(bool editable);
  void on_imap_email_changed();
  void on_imap_username_changed();
  void use_email_as_username();
  void set_username_programmatically(const QString& username);
  QString guided_identifier() const;
  QString help_url() const;
  QString help_button_text() const;
  void open_help() const;
  SetupDraft build_draft() const;
  void validate_imap_config_step();
  void fill_password_page();
  void password_next();
  QString guided_test_password() const;
  void start_imap_test();
  void on_imap_test_finished(const ImapTestResultPtr& result);
  QString imap_user_facing_error(const ImapTestResult& result) const;
  void register_tested_account();
  mail_account_lifecycle::AccountOperationResult register_with_flow(const SetupDraft& draft, const QString& password);
  QString registration_refusal_text(const SetupDraft& draft, const QString& code) const;
  void fill_imap_success(const SetupDraft& draft);

  const OwnedPalette palette_;
  const Palette& colors_;
  const std::function<void()> on_account_added_;
  const MailSettingsServices services_;
  const boost::json::array choices_;
  QStackedWidget* const stack_;
  const WizardPageKit kit_;

  // State.
  std::optional<boost::json::object> selected_choice_;
  std::optional<SetupRequest> prepared_request_;
  std::optional<MailAccount> registered_account_;
  bool finished_ = false;
  SetupFlow flow_ = SetupFlow::none;
  std::vector<boost::json::object> rows_;  // the record of each list row, section rows included
  int previous_provider_row_ = -1;
  QString summary_email_;
  zorva_qt_managed_task::ManagedTaskSlots test_slots_;
  bool test_in_progress_ = false;
  bool username_follows_email_ = true;
  bool username_guard_ = false;
  bool account_added_notified_ = false;
  bool registration_in_progress_ = false;
  bool closed_ = false;  // the dialog has ended: a result still queued changes nothing

  // Frame.
  QPushButton* back_button_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
  QPushButton* next_button_ = nullptr;
  // Provider page.
  QListWidget* provider_list_ = nullptr;
  QLabel* provider_error_ = nullptr;
  // Identity and summary pages.
  QLabel* identity_explanation_ = nullptr;
  QLabel* identity_email_label_ = nullptr;
  QLineEdit* identity_email_ = nullptr;
  QLabel* identity_hint_ = nullptr;
  QLabel* identity_error_ = nullptr;
  QLabel* summary_provider_ = nullptr;
  QLabel* summary_method_ = nullptr;
  QLabel* summary_email_label_ = nullptr;
  QLabel* summary_storage_ = nullptr;
  QLabel* summary_confirmation_ = nullptr;
  // IMAP settings, password, test and success pages.
  QLabel* imap_intro_ = nullptr;
  QPushButton* imap_help_button_ = nullptr;
  QLineEdit* imap_email_ = nullptr;
  QLineEdit* imap_display_name_ = nullptr;
  QLineEdit* imap_username_ = nullptr;
  QLineEdit* imap_host_ = nullptr;
  QSpinBox* imap_port_ = nullptr;
  QCheckBox* imap_ssl_ = nullptr;
  QCheckBox* imap_advanced_ = nullptr;
  QLabel* imap_error_ = nullptr;
  QLabel* password_title_ = nullptr;
  QPushButton* password_help_button_ = nullptr;
  QLineEdit* password_ = nullptr;
  QPushButton* show_password_button_ = nullptr;
  QLabel* password_error_ = nullptr;
  ProgressLines test_lines_;
  SuccessLines imap_success_;
  // The flows, children of the wizard.
  MicrosoftSetupFlow* microsoft_flow_ = nullptr;
  GmailSetupFlow* gmail_flow_ = nullptr;
};

// The same class under its second name.
using AddMailAccountWizardV0 = MailAccountSetupWizard;

// Runs the wizard modally. Returns the prepared request of the prepare-only path when the dialog
// was accepted with one; nothing otherwise (also when an account was registered).
std::optional<SetupRequest> open_mail_account_setup_wizard(QWidget* parent, const ColorPalette& colors,
                                                           const std::function<void()>& on_account_added,
                                                           const MailSettingsServices& services = {});

}  // namespace mail_accounts_settings_ui
