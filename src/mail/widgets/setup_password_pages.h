#pragma once
// Owns the widgets of the wizard's password pages (server settings, password, test, success) and the user name that follows the address; GUI thread only.

#include "mail/accounts/mail_account_setup_model.h"
#include "mail/widgets/settings_workers.h"
#include "mail/widgets/setup_wizard_kit.h"

#include <QObject>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace mail_accounts_settings_ui {

// What a password flow shows on the server settings page when it starts.
struct ConfigPageSetup {
  QString intro = {};
  QString help_url = {};  // also the password page's help
  QString help_text = {};
  bool help_visible = false;
  QString display_name = {};
  QString host = {};
  int port = 993;
  bool tls = true;
  QString tls_text = {};
  bool username_is_local_part = false;  // the user name is the address's local part, whatever was typed
  bool advanced_visible = false;
  bool server_editable = true;
};

// The four pages shared by the password flows, appended to the kit's stack in their order.
class PasswordFlowPages : public QObject {
  Q_OBJECT

 public:
  PasswordFlowPages(const WizardPageKit& kit, MailSettingsServices services, QObject* parent = nullptr);

  // The server settings page as a flow starts; the address and user name are emptied.
  void reset_config_page(const ConfigPageSetup& setup);
  void set_server_fields_editable(bool editable);
  // The typed fields of the server settings page.
  mail_account_setup_model::DraftFields fields() const;
  void show_config_error(const QString& text);
  // The password page on arrival: its title, its help button, an empty password.
  void reset_password_page(const QString& title, bool help_visible);
  QString typed_password() const;
  void show_password_error(const QString& text);
  void clear_password();
  const ProgressLines& test_lines() const { return test_lines_; }
  const SuccessLines& success_lines() const { return success_; }

 Q_SIGNALS:
  void advanced_toggled(bool checked);

 private:
  void build_config_page(const WizardPageKit& kit);
  void build_password_page(const WizardPageKit& kit);
  void on_email_changed();
  void use_email_as_username();
  void set_username_programmatically(const QString& username);
  void open_help() const;

  const MailSettingsServices services_;
  QString help_url_;
  bool username_follows_email_ = true;
  bool username_guard_ = false;
  bool username_is_local_part_ = false;

  QLabel* intro_ = nullptr;
  QPushButton* config_help_button_ = nullptr;
  QLineEdit* email_ = nullptr;
  QLineEdit* display_name_ = nullptr;
  QLineEdit* username_ = nullptr;
  QLineEdit* host_ = nullptr;
  QSpinBox* port_ = nullptr;
  QCheckBox* ssl_ = nullptr;
  QCheckBox* advanced_ = nullptr;
  QLabel* config_error_ = nullptr;
  QLabel* password_title_ = nullptr;
  QPushButton* password_help_button_ = nullptr;
  QLineEdit* password_ = nullptr;
  QPushButton* show_password_button_ = nullptr;
  QLabel* password_error_ = nullptr;
  ProgressLines test_lines_;
  SuccessLines success_;
};

}  // namespace mail_accounts_settings_ui
