#pragma once
// The workers that run the network steps of the mail settings off the GUI thread: connection
// tests, sign-ins, reconnections and scan activations. Each takes its inputs at construction,
// runs one chain of account-service calls in run() on a managed thread and emits exactly one
// finished as its last act, also when a service throws. Their collaborators come from one
// MailSettingsServices record whose empty members are the real services.

#include "mail/accounts/mail_account.h"
#include "foundation/mail_secrets_store.h"
#include "foundation/zorva_qt_managed_task.h"
#include "mail/accounts/mail_account_local_data_service.h"
#include "mail/accounts/mail_imap_account_service.h"
#include "mail/connectors/gmail/mail_gmail_account_service.h"
#include "mail/connectors/microsoft/mail_microsoft_account_service.h"
#include "mail/connectors/oauth/mail_oauth_browser_open.h"
#include "mail/connectors/scan/mail_scan_readonly_adapter.h"
#include "mail/lifecycle/mail_account_lifecycle.h"

#include <QObject>
#include <QString>

#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QDialog;
class QWidget;

namespace mail_accounts_settings_ui {

using mail_accounts_registry::MailAccount;

using ImapConnectionConfig = mail_imap_account_service::ImapConnectionConfig;
using ImapTestResult = mail_imap_account_service::ImapTestResult;
using ImapTestResultPtr = std::shared_ptr<const ImapTestResult>;
using GmailFlowResultPtr = std::shared_ptr<const mail_gmail_account_service::GmailOAuthFlowResult>;
using MicrosoftFlowResultPtr = std::shared_ptr<const mail_microsoft_account_service::MicrosoftOAuthFlowResult>;
using OptionalEntry = std::optional<MailAccount>;
// Shared by a sign-in worker and its owner: set when the user cancels the sign-in.
using CancelFlag = std::shared_ptr<std::atomic_bool>;

// How long an owner waits for a running worker it lets go, and the wizard's Gmail cancel.
inline constexpr std::chrono::milliseconds WORKER_RELEASE_WAIT{3000};
inline constexpr std::chrono::milliseconds GMAIL_CANCEL_WAIT{5000};

struct ProtonTestInputs {
  QString host = {};
  int port = 0;  // 0: the Bridge's default port
  QString username = {};
  QString password = {};
  bool starttls = false;
};

using ImapTestFunction = std::function<ImapTestResult(const ImapConnectionConfig& config)>;
using ProtonTestFunction = std::function<ImapTestResult(const ProtonTestInputs& inputs)>;
using UrlOpenFunction = std::function<std::pair<bool, QString>(const QString& url)>;

// The boxes and modal dialogs of the settings; every member left empty is the real one.
struct SettingsPrompts {
  // A question with one accept button beside "Annuler"; true only when it was clicked.
  std::function<bool(QWidget* parent, const QString& title, const QString& text, const QString& accept_label)>
      question = {};
  std::function<void(QWidget* parent, const QString& title, const QString& text)> information = {};
  std::function<void(QWidget* parent, const QString& title, const QString& text)> warning = {};
  // Runs a modal dialog and gives its result code.
  std::function<int(QDialog& dialog)> run_dialog = {};
};

// The collaborators of the settings module; every member left empty is the real one.
struct MailSettingsServices {
  mail_secrets_store::MailSecretsStore* store = nullptr;  // the system's password store
  // Gmail and Microsoft endpoints and trust, and the IMAP trust of the connection tests.
  mail_scan_readonly_adapter::ConnectorEnvironment environment = {};
  ImapTestFunction imap_test = {};      // test_imap_readonly_connection
  // The time-out of the default connection test, for the connection and every socket operation.
  int imap_test_timeout_ms = mail_imap_account_service::IMAP_TEST_TIMEOUT_SEC * 1000;
  // How long a window waits for a running worker it lets go (closed, cancelled, replaced).
  std::chrono::milliseconds worker_release_wait = WORKER_RELEASE_WAIT;
  ProtonTestFunction proton_test = {};  // the read-only test of the local Bridge
  // Opens the Gmail authorization URL: (opened, error code).
  UrlOpenFunction open_authorization_url = {};
  // Opens a help page; false when it could not.
  std::function<bool(const QString& url)> open_help_url = {};
  // Opens the Microsoft sign-in page (called by the Microsoft flow on its own thread).
  mail_microsoft_account_service::BrowserOpener open_microsoft_browser = {};
  // The providers the wizard offers; none: the catalogue's MAIL_PROVIDER_CHOICES.
  std::optional<boost::json::array> choices = std::nullopt;
  SettingsPrompts prompts = {};
  // Replaces a state file by its rewritten copy during a local-data erasure.
  mail_account_local_data_service::FileReplacer replace_state_file = {};
  // Collaborators of the lifecycle not covered above (the Gmail and Microsoft token services,
  // the registry's success steps).
  mail_account_lifecycle::LifecycleOptions lifecycle = {};
};

mail_secrets_store::MailSecretsStore& store_of(const MailSettingsServices& services);
ImapTestResult run_imap_test(const MailSettingsServices& services, const ImapConnectionConfig& config);
ImapTestResult run_proton_test(const MailSettingsServices& services, const ProtonTestInputs& inputs);
// The Microsoft flow's options with the services' store, endpoints and browser opener, and the
// cancel flag as its cancel check when one is given.
mail_microsoft_account_service::OAuthFlowOptions microsoft_flow_options(const MailSettingsServices& services,
                                                                       const CancelFlag& cancel = {});
// The lifecycle's options with the services' store and environment, and the cancel flag as its
// cancel check when one is given.
mail_account_lifecycle::LifecycleOptions lifecycle_options_of(const MailSettingsServices& services,
                                                             const CancelFlag& cancel = {});

// The text shown for an error met by a worker or a handler: a storage error's own text (a
// registry lock time-out, an invalid registry file), else "Erreur inattendue : " and its text.
QString text_of_exception(const std::exception_ptr& error);

// The French text of a Gmail reconnection or activation failure code.
QString gmail_reconnect_user_message(const QString& code);

// ----- workers ---------------------------------------------------------------------------------

class ImapTestWorker : public QObject {
  Q_OBJECT
 public:
  ImapTestWorker(ImapConnectionConfig config, MailSettingsServices services);
 public Q_SLOTS:
  void run();
 Q_SIGNALS:
  void finished(mail_accounts_settings_ui::ImapTestResultPtr result);

 private:
  const ImapConnectionConfig config_;
  const MailSettingsServices services_;
};

class ProtonTestWorker : public QObject {
  Q_OBJECT
 public:
  ProtonTestWorker(ProtonTestInputs inputs, MailSettingsServices services);
 public Q_SLOTS:
  void run();
 Q_SIGNALS:
  void finished(mail_accounts_settings_ui::ImapTestResultPtr result);

 private:
  const ProtonTestInputs inputs_;
  const MailSettingsServices services_;
};

// The Gmail sign-in of a new account, then its registration.
class GmailOAuthWorker : public QObject {
  Q_OBJECT
 public:
  GmailOAuthWorker(MailSettingsServices services, CancelFlag cancel);
 public Q_SLOTS:
  void run();
 Q_SIGNALS:
  void finished(mail_accounts_settings_ui::GmailFlowResultPtr result, mail_accounts_settings_ui::OptionalEntry entry,
                QString text);
  void authorization_url_ready(QString url);

 private:
  const MailSettingsServices services_;
  const CancelFlag cancel_;
};

// The Microsoft sign-in of a new account, then its registration. The flow opens the browser itself.
class MicrosoftOAuthWorker : public QObject {
  Q_OBJECT
 public:
  MicrosoftOAuthWorker(MailSettingsServices services, CancelFlag cancel);
 public Q_SLOTS:
  void run();
 Q_SIGNALS:
  void finished(mail_accounts_settings_ui::MicrosoftFlowResultPtr result,
                mail_accounts_settings_ui::OptionalEntry entry, QString text);

 private:
  const MailSettingsServices services_;
  const CancelFlag cancel_;
};

// A new Gmail sign-in for a registered account, then its reconnection.
class GmailReconnectWorker : public QObject {
  Q_OBJECT
 public:
  GmailReconnectWorker(const QString& account_id, MailSettingsServices services);
 public Q_SLOTS:
  void run();
 Q_SIGNALS:
  void finished(bool success, QString text);
  void authorization_url_ready(QString url);

 private:
  const QString account_id_;
  const MailSettingsServices services_;
};

// A new Microsoft sign-in for a registered account; the flow updates the registry itself.
class MicrosoftReconnectWorker : public QObject {
  Q_OBJECT
 public:
  MicrosoftReconnectWorker(const QString& account_id, MailSettingsServices services);
 public Q_SLOTS:
  void run();
 Q_SIGNALS:
  void finished(bool success, QString text);

 private:
  const QString account_id_;
  const MailSettingsServices services_;
};

// The scan activation of one account: its read-only test, then its scan status set to "ready".
class ScanActivationWorker : public QObject {
  Q_OBJECT
 public:
  ScanActivationWorker(MailAccount entry, MailSettingsServices services);
 public Q_SLOTS:
  void run();
 Q_SIGNALS:
  void finished(bool success, QString text);

 protected:
  // The provider's word in the texts ("IMAP", "Proton", "Gmail", "Microsoft").
  virtual QString provider_label() const = 0;
  // The read-only test: none on success, else the failure's text.
  virtual std::optional<QString> test_failure(const QString& account_id) const = 0;

  const MailAccount entry_;
  const MailSettingsServices services_;
};

class ImapScanActivationWorker final : public ScanActivationWorker {
 public:
  using ScanActivationWorker::ScanActivationWorker;

 protected:
  QString provider_label() const override { return QStringLiteral("IMAP"); }
  std::optional<QString> test_failure(const QString& account_id) const override;
};

class ProtonScanActivationWorker final : public ScanActivationWorker {
 public:
  using ScanActivationWorker::ScanActivationWorker;

 protected:
  QString provider_label() const override { return QStringLiteral("Proton"); }
  std::optional<QString> test_failure(const QString& account_id) const override;
};

class GmailScanActivationWorker final : public ScanActivationWorker {
 public:
  using ScanActivationWorker::ScanActivationWorker;

 protected:
  QString provider_label() const override { return QStringLiteral("Gmail"); }
  std::optional<QString> test_failure(const QString& account_id) const override;
};

class MicrosoftScanActivationWorker final : public ScanActivationWorker {
 public:
  using ScanActivationWorker::ScanActivationWorker;

 protected:
  QString provider_label() const override { return QStringLiteral("Microsoft"); }
  std::optional<QString> test_failure(const QString& account_id) const override;
};

// The OAuth connection test of an account card: finished(success, error code).
class OAuthTestWorker : public QObject {
  Q_OBJECT
 public:
  OAuthTestWorker(MailAccount entry, MailSettingsServices services);
 public Q_SLOTS:
  void run();
 Q_SIGNALS:
  void finished(bool success, QString code);

 protected:
  virtual mail_account_lifecycle::AccountCheckResult check() const = 0;

  const MailAccount entry_;
  const MailSettingsServices services_;
};

class MicrosoftTestWorker final : public OAuthTestWorker {
 public:
  using OAuthTestWorker::OAuthTestWorker;

 protected:
  mail_account_lifecycle::AccountCheckResult check() const override;
};

class GmailTestWorker final : public OAuthTestWorker {
 public:
  using OAuthTestWorker::OAuthTestWorker;

 protected:
  mail_account_lifecycle::AccountCheckResult check() const override;
};

// ----- owners' side ----------------------------------------------------------------------------

// Moves the worker to a new managed thread of `owner` under the task name, delivers its
// finished to `on_finished` on the owner's thread and starts it; the slots hold it meanwhile.
template <typename Worker, typename OnFinished>
void start_settings_worker(const QString& task, QObject* owner, zorva_qt_managed_task::ManagedTaskSlots& slots,
                           Worker* worker, OnFinished on_finished) {
  namespace kit = zorva_qt_managed_task;
  QThread* thread = kit::make_managed_qthread(owner);
  worker->moveToThread(thread);
  kit::ManagedQtTaskCleanup* cleanup = kit::attach_managed_thread_cleanup(task, owner, slots, thread, worker);
  QObject::connect(thread, &QThread::started, worker, &Worker::run);
  QObject::connect(worker, &Worker::finished, owner, std::move(on_finished), Qt::QueuedConnection);
  QObject::connect(worker, &Worker::finished, cleanup, &kit::ManagedQtTaskCleanup::worker_done);
  kit::log_qt_task(task, QStringLiteral("started"));
  thread->start();
}

// Starts the read-only test of a server account on a worker of `owner`: the Bridge test when
// `proton` (the inputs' flag meaning STARTTLS), else IMAP (the flag meaning TLS from the first byte).
void start_server_test(QObject* owner, zorva_qt_managed_task::ManagedTaskSlots& slots, bool proton,
                       const ProtonTestInputs& inputs, const MailSettingsServices& services,
                       std::function<void(const ImapTestResultPtr& result)> on_finished);

// Lets the owner's worker go: its signals reach the owner no more, the owner waits for it up to
// `wait`, then a thread still running is kept until it ends. Nothing when no worker runs.
void release_settings_worker(QObject* owner, zorva_qt_managed_task::ManagedTaskSlots& slots,
                             std::chrono::milliseconds wait = WORKER_RELEASE_WAIT);

}  // namespace mail_accounts_settings_ui

Q_DECLARE_METATYPE(mail_accounts_settings_ui::ImapTestResultPtr)
Q_DECLARE_METATYPE(mail_accounts_settings_ui::GmailFlowResultPtr)
Q_DECLARE_METATYPE(mail_accounts_settings_ui::MicrosoftFlowResultPtr)
Q_DECLARE_METATYPE(mail_accounts_settings_ui::OptionalEntry)
