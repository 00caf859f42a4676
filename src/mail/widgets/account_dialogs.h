#pragma once
// The dialogs of an account card's reconnection and changes: the server-account form in its two
// forms (reconnection with a new password, change of settings with an optional one), each in
// Proton Mail Bridge mode for a Bridge account, the local-label dialog of the OAuth accounts and
// the busy dialog of a browser reconnection.

#include "mail/accounts/mail_account.h"
#include "mail/accounts/mail_account_setup_model.h"
#include "mail/widgets/settings_styles.h"
#include "mail/widgets/settings_workers.h"

#include <QDialog>
#include <QString>

#include <boost/json.hpp>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

namespace mail_accounts_settings_ui {

using mail_accounts_registry::MailAccount;

using ReconnectContext = mail_account_setup_model::ReconnectAccountContext;

// A change of settings needs a connection test when a password was typed or the user name,
// host, port (993 when the context has none) or TLS flag differ from the account's.
bool imap_modify_requires_connection_test(const ReconnectContext& context, const QString& username,
                                          const QString& host, int port, bool ssl, const QString& password);

// The form shared by the reconnection and change dialogs: the account's fields, the password,
// an error line, "Annuler" and the action button; it runs at most one connection test.
class ServerAccountDialog : public QDialog {
  Q_OBJECT

 public:
  ~ServerAccountDialog() override;
  bool is_proton() const { return proton_; }
  // Every end of the dialog lets the test worker go and clears the password field.
  void done(int result) override;

 protected:
  struct Texts {
    QString title;
    QString help;
    QString password_label;
    QString password_placeholder;
    QString action;
  };
  ServerAccountDialog(const ReconnectContext& context, const Palette& colors, QWidget* parent,
                      MailSettingsServices services, const Texts& texts);

  // Reads and checks the fields; false with the error shown when they do not hold.
  bool read_fields(const QString& address_refused_text);
  // A Bridge host naming Proton Mail's public service: the error shown, true.
  bool public_proton_host_refused();
  bool settings_valid(const QString& password);
  void start_test(const QString& password);
  mail_account_lifecycle::ServerAccountFields typed_fields() const;
  using SaveOperation = mail_account_lifecycle::AccountOperationResult (*)(
      const QString& account_id, const mail_account_lifecycle::ServerAccountFields& fields,
      const mail_account_lifecycle::LifecycleOptions& options);
  // After the test: a failure shown (and recorded when `mark_failure`), a success saved with the
  // typed fields and the password field cleared at once, the dialog accepted when it was saved.
  void save_after_test(const ImapTestResultPtr& result, bool mark_failure, SaveOperation imap_save,
                       SaveOperation proton_save);
  void show_error(const QString& text);
  virtual void on_action() = 0;
  virtual void on_test_finished(const ImapTestResultPtr& result) = 0;

  const ReconnectContext context_;
  const Palette& colors_;
  const MailSettingsServices services_;
  const bool proton_;
  QString email_, display_name_, username_, host_;
  int port_ = 993;
  bool ssl_ = true;
  zorva_qt_managed_task::ManagedTaskSlots test_slots_;
  QLineEdit* email_field_ = nullptr;
  QLineEdit* display_name_field_ = nullptr;
  QLineEdit* username_field_ = nullptr;
  QLineEdit* host_field_ = nullptr;
  QSpinBox* port_field_ = nullptr;
  QCheckBox* ssl_field_ = nullptr;
  QLineEdit* password_field_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* action_button_ = nullptr;
};

class MailAccountReconnectImapDialog final : public ServerAccountDialog {
  Q_OBJECT

 public:
  MailAccountReconnectImapDialog(const ReconnectContext& context, const Palette& colors, QWidget* parent = nullptr,
                                 MailSettingsServices services = {});

 private:
  void on_action() override;  // "Tester et reconnecter"
  void on_test_finished(const ImapTestResultPtr& result) override;
};

class MailAccountModifyImapDialog final : public ServerAccountDialog {
  Q_OBJECT

 public:
  MailAccountModifyImapDialog(const ReconnectContext& context, const Palette& colors, QWidget* parent = nullptr,
                              MailSettingsServices services = {});

 private:
  void on_action() override;  // "Enregistrer"
  void on_test_finished(const ImapTestResultPtr& result) override;
};

// The local label of a Gmail or Microsoft account.
class MailAccountModifyLabelDialog final : public QDialog {
  Q_OBJECT

 public:
  MailAccountModifyLabelDialog(const MailAccount& entry, const Palette& colors, QWidget* parent = nullptr);
  QString display_name() const;

 private:
  QLineEdit* field_ = nullptr;
};

// The non-modal busy dialog of a browser reconnection.
class MailAccountReconnectProgressDialog final : public QDialog {
  Q_OBJECT

 public:
  MailAccountReconnectProgressDialog(const QString& title, const QString& message, const Palette& colors,
                                     QWidget* parent = nullptr, bool allow_cancel = false);
  void set_status(const QString& text);
  void stop_progress();
  QString status() const;

 Q_SIGNALS:
  void cancelled_by_user();

 private:
  QProgressBar* busy_ = nullptr;
  QLabel* status_ = nullptr;
};

}  // namespace mail_accounts_settings_ui
