#pragma once
// The add-account wizard: a modal dialog of twelve pages (welcome, provider list, the
// prepare-only identity and summary, the password flows over IMAP, the browser sign-ins) that
// registers at most one account, makes it the active one and tells its caller once. The wizard
// holds the frame, the provider list, the navigation and the prepare-only path; each connection
// flow is an object of its own that it builds and drives.

#include "mail/accounts/mail_account.h"
#include "mail/accounts/mail_account_setup_model.h"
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

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QStackedWidget;

namespace mail_accounts_settings_ui {

class BridgeSetupFlow;
class GmailSetupFlow;
class ImapSetupFlow;
class MicrosoftSetupFlow;
class PasswordFlowPages;
class PasswordSetupFlow;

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

  // The flows' steps under the wizard's names; the password steps go to the flow chosen last.
  void on_imap_advanced_toggled(bool checked);
  void validate_imap_config_step();
  QString guided_test_password() const;
  void start_imap_test();
  void on_imap_test_finished(const ImapTestResultPtr& result);
  QString imap_user_facing_error(const ImapTestResult& result) const;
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

  // ----- frame, provider list, prepare-only path
  void build_welcome_page();
  void build_provider_page();
  void populate_provider_list();
  void build_identity_page();
  void build_summary_page();
  void on_next();
  void go_back();
  void on_cancel();
  void release_workers();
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
  std::vector<boost::json::object> rows_;  // the record of each list row, section rows included
  int previous_provider_row_ = -1;
  QString summary_email_;
  bool account_added_notified_ = false;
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
  // The flows, children of the wizard.
  PasswordFlowPages* password_pages_ = nullptr;
  ImapSetupFlow* imap_flow_ = nullptr;
  BridgeSetupFlow* bridge_flow_ = nullptr;
  PasswordSetupFlow* password_flow_ = nullptr;  // the one of the chosen record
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
