#pragma once
// The add-account wizard: a modal dialog of twelve pages (welcome, provider list, the
// prepare-only identity and summary, the password flows over IMAP, the browser sign-ins) that
// registers at most one account, makes it the active one and tells its caller once.

#include "mail/accounts/mail_account.h"
#include "mail/accounts/mail_account_setup_model.h"
#include "mail/lifecycle/mail_account_lifecycle.h"
#include "mail/widgets/settings_styles.h"
#include "mail/widgets/settings_workers.h"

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

using mail_accounts_registry::MailAccount;

// Colours the wizard draws with: palette entry name to colour.
using ColorPalette = QHash<QString, QString>;
using SetupRequest = mail_account_setup_model::MailAccountSetupRequest;
using SetupDraft = mail_account_setup_model::ImapAccountDraft;

// The connection flow of a catalogue record. Yahoo, iCloud, Infomaniak and the mailbox-password
// providers are the shared guided flows.
enum class SetupFlow { none, imap, proton, yahoo, icloud, infomaniak, mailbox_password, microsoft, gmail };

// The record's flow: IMAP, Proton, a guided flow, Microsoft, Gmail, first match wins.
SetupFlow setup_flow_of(const boost::json::value& choice);
bool is_guided_flow(SetupFlow flow);

// The next button's text on a page, while busy or not, once finished or not.
QString next_button_text(int page, bool busy, bool finished);

class MailAccountSetupWizard : public QDialog {
  Q_OBJECT

 public:
  static constexpr int PAGE_WELCOME = 0;
  static constexpr int PAGE_PROVIDER = 1;
  static constexpr int PAGE_IDENTITY = 2;
  static constexpr int PAGE_SUMMARY = 3;
  static constexpr int PAGE_IMAP_CONFIG = 4;
  static constexpr int PAGE_IMAP_PASSWORD = 5;
  static constexpr int PAGE_IMAP_TEST = 6;
  static constexpr int PAGE_IMAP_SUCCESS = 7;
  static constexpr int PAGE_MS_CONNECT = 8;
  static constexpr int PAGE_MS_SUCCESS = 9;
  static constexpr int PAGE_GMAIL_CONNECT = 10;
  static constexpr int PAGE_GMAIL_SUCCESS = 11;

  explicit MailAccountSetupWizard(QWidget* parent = nullptr, const ColorPalette& colors = {},
                                  std::function<void()> on_account_added = {}, MailSettingsServices services = {});
  ~MailAccountSetupWizard() override;

  std::optional<SetupRequest> prepared_request() const { return prepared_request_; }
  std::optional<MailAccount> registered_account() const { return registered_account_; }
  int current_page() const;
  bool is_busy() const { return test_in_progress_ || microsoft_in_progress_ || gmail_in_progress_; }
  bool is_finished() const { return finished_; }

  // Every end of the dialog (accept, reject, closing the window) lets the workers go and clears
  // the password field.
  void done(int result) override;

 private:
  // The busy bar, status line and error line of the test and sign-in pages.
  struct ProgressLines {
    QProgressBar* busy = nullptr;
    QLabel* status = nullptr;
    QLabel* error = nullptr;
  };
  // The message and detail lines of a success page.
  struct SuccessLines {
    QLabel* message = nullptr;
    QLabel* detail = nullptr;
  };

  // ----- frame, provider list, prepare-only path (setup_wizard.cpp)
  QWidget* new_page(const QString& title, int point_size, QVBoxLayout** layout, bool scrollable = false);
  QLabel* label(const QString& text, int point_size = 11, bool bold = false, const QString& colour = {});
  QLabel* error_line();
  ProgressLines add_progress_lines(QVBoxLayout* layout);
  SuccessLines add_success_page(const QString& title);
  QString secondary_colour() const;
  void build_welcome_page();
  void build_provider_page();
  void populate_provider_list();
  void build_identity_page();
  void build_summary_page();
  void show_page(int page);
  void sync_nav_buttons();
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
  void finish_on(int success_page);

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

  // ----- Gmail and Microsoft sign-in (setup_wizard_oauth_pages.cpp)
  void build_microsoft_pages();
  void build_gmail_pages();
  void fill_microsoft_connect_page();
  void fill_gmail_connect_page();
  void start_microsoft_oauth();
  void on_microsoft_oauth_finished(const MicrosoftFlowResultPtr& result, const OptionalEntry& entry,
                                   const QString& text);
  void start_gmail_oauth();
  void on_gmail_authorization_url_ready(const QString& url);
  void on_gmail_oauth_finished(const GmailFlowResultPtr& result, const OptionalEntry& entry, const QString& text);
  void cancel_gmail_sign_in();
  // Shows the success page of a sign-in: the entry becomes the registered account.
  QString finish_sign_in(const MailAccount& entry, const QString& result_email, const SuccessLines& lines,
                         const QString& provider_word, int page);

  const OwnedPalette palette_;
  const Palette& colors_;
  const std::function<void()> on_account_added_;
  const MailSettingsServices services_;
  const boost::json::array choices_;

  // State.
  std::optional<boost::json::object> selected_choice_;
  std::optional<SetupRequest> prepared_request_;
  std::optional<MailAccount> registered_account_;
  bool finished_ = false;
  SetupFlow flow_ = SetupFlow::none;
  std::vector<boost::json::object> rows_;  // the record of each list row, section rows included
  int previous_provider_row_ = -1;
  QString summary_email_;
  zorva_qt_managed_task::ManagedTaskSlots test_slots_, microsoft_slots_, gmail_slots_;
  bool test_in_progress_ = false, microsoft_in_progress_ = false, gmail_in_progress_ = false;
  CancelFlag microsoft_cancel_, gmail_cancel_;
  bool username_follows_email_ = true;
  bool username_guard_ = false;
  bool account_added_notified_ = false;
  bool registration_in_progress_ = false;
  bool sign_in_success_handled_ = false;
  bool closed_ = false;  // the dialog has ended: a result still queued changes nothing

  // Frame.
  QStackedWidget* stack_ = nullptr;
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
  // Sign-in pages.
  ProgressLines microsoft_lines_, gmail_lines_;
  SuccessLines microsoft_success_, gmail_success_;
};

// The same class under its second name.
using AddMailAccountWizardV0 = MailAccountSetupWizard;

// Runs the wizard modally. Returns the prepared request of the prepare-only path when the dialog
// was accepted with one; nothing otherwise (also when an account was registered).
std::optional<SetupRequest> open_mail_account_setup_wizard(QWidget* parent, const ColorPalette& colors,
                                                           const std::function<void()>& on_account_added,
                                                           const MailSettingsServices& services = {});

}  // namespace mail_accounts_settings_ui
