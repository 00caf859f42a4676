// The mail settings workers, their collaborators and the Gmail reconnection texts.
#include "mail/widgets/settings_workers.h"

#include "foundation/zorva_storage_runtime.h"
#include "mail/accounts/json_value_text.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "mail/widgets/settings_styles.h"

#include <exception>
#include <utility>

namespace mail_accounts_settings_ui {

namespace gmail = mail_gmail_account_service;
namespace imap = mail_imap_account_service;
namespace microsoft = mail_microsoft_account_service;
namespace lifecycle = mail_account_lifecycle;

namespace {

// Carries out the network steps behind the mail settings and turns their outcome into a result, a
// code or a text for the user. A worker's run() catches what its services throw and emits finished
// after the try block, so the owner hears of a failure too. The calls draw on one services record:
// an injected test function wins, else the real service runs with the record's store and
// environment. Scan activations and OAuth tests share the run() of their base class and leave only
// the provider's check to the subclass. Owners start a server test through start_server_test and
// let a worker go through release_settings_worker.
const QString UNKNOWN_ERROR = QStringLiteral("unknown_error");

// The result of a test that threw: the exception's own text is dropped and the user sees the
// service's text for "unknown_error".
ImapTestResultPtr unknown_imap_result() {
  return std::make_shared<const ImapTestResult>(
      ImapTestResult{false, UNKNOWN_ERROR, imap::error_message_for_code(UNKNOWN_ERROR)});
}

}  // namespace

// Rethrows the error to sort it by type. The pointer must not be null; the workers pass
// std::current_exception() from inside a catch block. The storage type is tried before
// std::exception so that its message is shown without the prefix, while a std::runtime_error("disk
// full") becomes "Erreur inattendue : disk full".
QString text_of_exception(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const zorva_storage_runtime::StorageRuntimeError& storage) {
    return storage.message();
  } catch (const std::exception& other) {
    return QStringLiteral("Erreur inattendue : ") + QString::fromUtf8(other.what());
  } catch (...) {
    return QStringLiteral("Erreur inattendue : ") + QStringLiteral("erreur inconnue");
  }
}

// The record holds the store as a bare pointer and the workers copy the record, so an injected
// store has to outlive every worker started with it.
mail_secrets_store::MailSecretsStore& store_of(const MailSettingsServices& services) {
  return services.store ? *services.store : mail_secrets_store::system_mail_secrets_store();
}

ImapTestResult run_imap_test(const MailSettingsServices& services, const ImapConnectionConfig& config) {
  // An injected test gets the configuration alone; the certificates, time-out and loopback check
  // below apply to the real test only.
  if (services.imap_test) return services.imap_test(config);
  return imap::test_imap_readonly_connection(config,
                                             {.ca_certificates = services.environment.engine.ca_certificates,
                                              .timeout_ms = services.imap_test_timeout_ms,
                                              .is_loopback = services.environment.engine.is_loopback});
}

// The Bridge engine's read-only test. It is the user's own action (a test, a reconnection, an
// activation), so a Bridge reinstalled with a new certificate is trusted again once its LOGIN
// succeeds.
ImapTestResult run_proton_test(const MailSettingsServices& services, const ProtonTestInputs& inputs) {
  if (services.proton_test) return services.proton_test(inputs);
  proton_imap::BridgeOptions options = mail_scan_readonly_adapter::bridge_options(services.environment);
  options.replace_remembered_certificate = true;
  const proton_imap::BridgeTestResult result = proton_imap::test_proton_bridge_readonly_connection(
      {.username = inputs.username, .password = inputs.password, .host = inputs.host, .port = inputs.port,
       .use_starttls = inputs.starttls},
      options);
  // The Bridge's answer is recast as an IMAP result, so owners handle both server tests with the
  // same callback type.
  return ImapTestResult{result.success, result.code, result.message};
}

// Starts from the services' own lifecycle options. The store and environment are overwritten even
// if those options had set them, while the two connector functions are filled in only where they
// are empty, so injected ones stay in force.
lifecycle::LifecycleOptions lifecycle_options_of(const MailSettingsServices& services, const CancelFlag& cancel) {
  lifecycle::LifecycleOptions options = services.lifecycle;
  options.store = &store_of(services);
  options.environment = services.environment;
  // The connectors' functions the lifecycle does not choose by itself: the Gmail token readiness
  // (with the migration of an older token) and the Microsoft mailbox test.
  if (!options.gmail.ensure_token_ready)
    options.gmail.ensure_token_ready = [google = services.environment.google](const QString& account_id) {
      const std::optional<MailAccount> entry = mail_accounts_registry::get_account_by_id(account_id);
      if (!entry) return lifecycle::AccountCheckResult{.ok = false, .code = QStringLiteral("account_not_found")};
      const auto [ok, code] = gmail::ensure_gmail_account_token_ready(*entry, std::nullopt, google);
      return lifecycle::AccountCheckResult{.ok = ok, .code = code};
    };
  if (!options.microsoft.test_readonly)
    options.microsoft.test_readonly = [environment = microsoft::MicrosoftServiceEnvironment{
                                           .store = options.store, .endpoints = services.environment.microsoft}](
                                          const QString& account_id, const QString& email) {
      try {
        const microsoft::MicrosoftConnectionTestResult result =
            microsoft::test_connection_readonly(account_id, email, environment);
        return lifecycle::AccountCheckResult{.ok = result.success, .code = result.error_code};
      } catch (const microsoft_oauth::InvalidValueError&) {
        return lifecycle::AccountCheckResult{.ok = false, .code = QString::fromLatin1(microsoft::REFUSED_TOKEN_FILE_CODE)};
      }
    };
  // The lambda holds its own share of the flag, which keeps it alive as long as the options.
  // Without a flag, a cancel check already present in the services' lifecycle options is kept.
  if (cancel) options.cancel_requested = [cancel] { return cancel->load(); };
  return options;
}

microsoft::OAuthFlowOptions microsoft_flow_options(const MailSettingsServices& services, const CancelFlag& cancel) {
  microsoft::OAuthFlowOptions options;
  options.environment = {.store = &store_of(services), .endpoints = services.environment.microsoft};
  // Without an injected opener the member keeps the default that OAuthFlowOptions gives it; the
  // same goes for the cancel check below.
  if (services.open_microsoft_browser) options.open_browser = services.open_microsoft_browser;
  if (cancel) options.cancelled = [cancel] { return cancel->load(); };
  return options;
}

// Sorts a failure code into three groups: codes worded here, codes whose text comes from the Gmail
// service, and the rest, an empty code included, which share the last sentence. A new code needs
// an entry in the list to show the service's text.
QString gmail_reconnect_user_message(const QString& code) {
  static const QStringList SERVICE_TEXT_CODES = {
      QStringLiteral("legacy_migration_ambiguous"),   QStringLiteral("legacy_token_conflict"),
      QStringLiteral("legacy_no_matching_token"),     QStringLiteral("legacy_token_temporarily_unreachable"),
      QStringLiteral("oauth_timeout"),                QStringLiteral("browser_unavailable"),
      QStringLiteral("loopback_unavailable"),         QStringLiteral("port_unavailable"),
      QStringLiteral("product_configuration_missing"), QStringLiteral("unexpected_oauth_client")};
  // Case and outer spaces do not count: " Invalid_Grant " is read as "invalid_grant" and gives the
  // refused or expired text.
  const QString normalized = code.trimmed().toLower();
  if (normalized == QLatin1String("credentials_missing"))
    return QStringLiteral("Autorisation Google absente. Relancez la reconnexion Gmail.");
  if (normalized == QLatin1String("identity_mismatch"))
    return QStringLiteral("Le compte Google connecté ne correspond pas au compte à reconnecter.");
  if (normalized == QLatin1String("authentication_failed") || normalized == QLatin1String("invalid_grant"))
    return QStringLiteral("Connexion Google refusée ou expirée. Réessayez la reconnexion.");
  if (SERVICE_TEXT_CODES.contains(normalized)) return gmail::error_message_for_code(normalized);
  return QStringLiteral("Reconnexion Gmail impossible. Réessayez.");
}

// ----- test workers ----------------------------------------------------------------------------

ImapTestWorker::ImapTestWorker(ImapConnectionConfig config, MailSettingsServices services)
    : config_(std::move(config)), services_(std::move(services)) {}

void ImapTestWorker::run() {
  ImapTestResultPtr result;
  try {
    result = std::make_shared<const ImapTestResult>(run_imap_test(services_, config_));
  } catch (...) {
    result = unknown_imap_result();
  }
  // Emitted outside the try: an exception from a directly connected slot would otherwise be caught
  // above and lead to a second finished.
  Q_EMIT finished(result);
}

ProtonTestWorker::ProtonTestWorker(ProtonTestInputs inputs, MailSettingsServices services)
    : inputs_(std::move(inputs)), services_(std::move(services)) {}

void ProtonTestWorker::run() {
  ImapTestResultPtr result;
  try {
    const ImapTestResult answer = run_proton_test(services_, inputs_);
    result = std::make_shared<const ImapTestResult>(
        ImapTestResult{answer.success, answer.error_code, answer.error_message});
  } catch (...) {
    result = unknown_imap_result();
  }
  Q_EMIT finished(result);
}

// ----- Gmail sign-ins --------------------------------------------------------------------------

namespace {

// Both Gmail workers share these options, each passing itself and a captureless lambda that casts
// the QObject back to its own class to emit the signal. The callback keeps a bare worker pointer,
// which holds because the flow is run from inside that worker's run().
gmail::GmailOAuthFlowOptions gmail_flow_options(const MailSettingsServices& services, QObject* worker,
                                                void (*emit_url)(QObject*, const QString&)) {
  gmail::GmailOAuthFlowOptions options;
  options.endpoints = services.environment.google;
  options.on_authorization_url = [worker, emit_url](const QString& url) { emit_url(worker, url); };
  return options;
}

// The flow's own message comes first; a blank one, such as "  ", falls back to the text of the
// error code.
QString gmail_failure_text(const gmail::GmailOAuthFlowResult& result) {
  const QString message = result.error_message.trimmed();
  return message.isEmpty() ? gmail::error_message_for_code(result.error_code) : message;
}

}  // namespace

// A missing flag is replaced by a new one set to false, so cancel_ is not null; nobody outside
// holds that one, so it cannot be set from there.
GmailOAuthWorker::GmailOAuthWorker(MailSettingsServices services, CancelFlag cancel)
    : services_(std::move(services)), cancel_(cancel ? std::move(cancel) : std::make_shared<std::atomic_bool>(false)) {}

// Three endings reach the owner. A failed sign-in gives an unsuccessful result, no entry and a
// text; a sign-in whose registration failed gives a successful result, still no entry, and a text;
// a full success gives an entry and an empty text. The entry, and not result->success, therefore
// tells whether the account was added.
void GmailOAuthWorker::run() {
  GmailFlowResultPtr result;
  OptionalEntry entry;
  QString text;
  try {
    result = std::make_shared<const gmail::GmailOAuthFlowResult>(
        gmail::run_gmail_oauth_flow_v0(gmail_flow_options(services_, this, [](QObject* worker, const QString& url) {
          Q_EMIT static_cast<GmailOAuthWorker*>(worker)->authorization_url_ready(url);
        })));
    if (!result->success) {
      text = gmail_failure_text(*result);
    } else {
      // The account is registered under the address the sign-in returned, and the cancel flag
      // comes into play here.
      const lifecycle::AccountOperationResult registered =
          lifecycle::secure_register_gmail_account_v0(result->email, lifecycle_options_of(services_, cancel_));
      // Success without an entry is treated as a failure, since the owner would have no account to
      // show; a missing code then becomes "unknown_error".
      if (registered.ok && registered.entry) {
        entry = registered.entry;
      } else {
        text = gmail::error_message_for_code(registered.code.isEmpty() ? UNKNOWN_ERROR : registered.code);
      }
    }
  } catch (...) {
    // Replaces the result even when the sign-in had succeeded and only the registration threw, so
    // result, entry and text agree on a failure.
    result = std::make_shared<const gmail::GmailOAuthFlowResult>(
        gmail::GmailOAuthFlowResult{.success = false, .error_code = UNKNOWN_ERROR,
                                    .error_message = gmail::error_message_for_code(UNKNOWN_ERROR)});
    entry.reset();
    text = result->error_message;
  }
  Q_EMIT finished(result, entry, text);
}

// ----- Microsoft sign-ins ----------------------------------------------------------------------

namespace {

QString microsoft_failure_text(const microsoft::MicrosoftOAuthFlowResult& result) {
  const QString message = result.error_message.trimmed();
  return message.isEmpty() ? microsoft::error_message_for_code(result.error_code) : message;
}

}  // namespace

MicrosoftOAuthWorker::MicrosoftOAuthWorker(MailSettingsServices services, CancelFlag cancel)
    : services_(std::move(services)), cancel_(cancel ? std::move(cancel) : std::make_shared<std::atomic_bool>(false)) {}

// Has the same three endings as the Gmail sign-in: only a filled entry means that the account was
// registered.
void MicrosoftOAuthWorker::run() {
  MicrosoftFlowResultPtr result;
  OptionalEntry entry;
  QString text;
  try {
    // The cancel flag goes to the sign-in here and again to the registration below, so both steps
    // can see a cancellation.
    result = std::make_shared<const microsoft::MicrosoftOAuthFlowResult>(
        microsoft::run_microsoft_oauth_flow_v0({}, true, microsoft_flow_options(services_, cancel_)));
    if (!result->success) {
      text = microsoft_failure_text(*result);
    } else {
      const lifecycle::AccountOperationResult registered =
          lifecycle::secure_register_microsoft_account_v0(result->email, lifecycle_options_of(services_, cancel_));
      if (registered.ok && registered.entry) {
        entry = registered.entry;
      } else {
        text = microsoft::error_message_for_code(registered.code.isEmpty() ? UNKNOWN_ERROR : registered.code);
      }
    }
  } catch (...) {
    result = std::make_shared<const microsoft::MicrosoftOAuthFlowResult>(microsoft::MicrosoftOAuthFlowResult{
        .success = false, .error_code = UNKNOWN_ERROR, .error_message = microsoft::error_message_for_code(UNKNOWN_ERROR)});
    // Clears an entry that may have been set before the throw, so a failure is not sent along with
    // an account.
    entry.reset();
    text = result->error_message;
  }
  Q_EMIT finished(result, entry, text);
}

MicrosoftReconnectWorker::MicrosoftReconnectWorker(const QString& account_id, MailSettingsServices services)
    : account_id_(account_id.trimmed()), services_(std::move(services)) {}

void MicrosoftReconnectWorker::run() {
  bool success = false;
  QString text;
  try {
    // The flow alone decides the outcome, with no lifecycle step after it. No flag is passed, so
    // the flow's cancel check keeps its default.
    const microsoft::MicrosoftOAuthFlowResult result =
        microsoft::run_microsoft_oauth_reconnect_v0(account_id_, microsoft_flow_options(services_));
    success = result.success;
    text = success ? QStringLiteral("Connexion Microsoft rétablie.") : microsoft_failure_text(result);
  } catch (...) {
    success = false;
    // Unlike the sign-in workers, a reconnection shows the error's own text, so a storage error
    // stays recognisable to the user.
    text = text_of_exception(std::current_exception());
  }
  Q_EMIT finished(success, text);
}

GmailReconnectWorker::GmailReconnectWorker(const QString& account_id, MailSettingsServices services)
    : account_id_(account_id.trimmed()), services_(std::move(services)) {}

// Runs in two stages: the Google sign-in, then the lifecycle's reconnection of the stored account.
// A good sign-in is not enough, as success is taken from the second stage.
void GmailReconnectWorker::run() {
  bool success = false;
  QString text;
  try {
    const gmail::GmailOAuthFlowResult result = gmail::run_gmail_oauth_reconnect_v0(
        account_id_, gmail_flow_options(services_, this, [](QObject* worker, const QString& url) {
          Q_EMIT static_cast<GmailReconnectWorker*>(worker)->authorization_url_ready(url);
        }));
    // Tested before success, so that a sign-in the user gave up gets the cancellation text and
    // writes no failure line on the console.
    if (result.cancelled) {
      text = gmail::error_message_for_code(QStringLiteral("cancelled"));
    } else if (!result.success) {
      // The line names neither the account nor the cause; the cause goes to the user through the
      // text below.
      print_console_line(console_tags::ACCOUNT_RECONNECT, QStringLiteral("reconnexion Gmail échec OAuth"));
      text = gmail_failure_text(result);
    } else {
      const lifecycle::AccountOperationResult reconnected =
          lifecycle::secure_reconnect_gmail_account_v0(account_id_, lifecycle_options_of(services_));
      success = reconnected.ok;
      // The second stage reports only a code, so its text comes from the reconnection table and
      // not from gmail_failure_text.
      text = success ? QStringLiteral("Connexion Gmail rétablie.") : gmail_reconnect_user_message(reconnected.code);
    }
  } catch (...) {
    success = false;
    text = text_of_exception(std::current_exception());
  }
  Q_EMIT finished(success, text);
}

// ----- scan activations ------------------------------------------------------------------------

ScanActivationWorker::ScanActivationWorker(MailAccount entry, MailSettingsServices services)
    : entry_(std::move(entry)), services_(std::move(services)) {}

// The order of the conditions is the order of the work: the account id, the provider's read-only
// test, then the registry write. A step that fails ends the chain, so an account whose test failed
// does not get the status "ready".
void ScanActivationWorker::run() {
  bool success = false;
  QString text;
  try {
    const QString account_id = entry_.account_id.trimmed();
    if (account_id.isEmpty()) {
      text = QStringLiteral("Compte %1 invalide.").arg(provider_label());
    } else if (const std::optional<QString> failure = test_failure(account_id)) {
      text = *failure;
    } else if (!mail_accounts_registry::update_account_scan_status(account_id, QStringLiteral("ready"))) {
      text = QStringLiteral("Impossible de mettre à jour le statut d'analyse.");
    } else {
      success = true;
      text = QStringLiteral("Connexion vérifiée\nAnalyse %1 disponible").arg(provider_label());
    }
  } catch (...) {
    success = false;
    text = text_of_exception(std::current_exception());
  }
  Q_EMIT finished(success, text);
}

namespace {

// An empty stored password counts as absent, so callers report the missing password without trying
// a login.
std::optional<QString> stored_password(const MailSettingsServices& services, const QString& account_id) {
  std::optional<QString> password = store_of(services).get_mail_password(account_id);
  if (!password || password->isEmpty()) return std::nullopt;
  return password;
}

}  // namespace

std::optional<QString> ImapScanActivationWorker::test_failure(const QString& account_id) const {
  const std::optional<QString> password = stored_password(services_, account_id);
  if (!password) return QStringLiteral("Mot de passe absent du Trousseau sécurisé.");
  // Tests the entry as it was copied when the worker was built, joined with the password read from
  // the store just now.
  const ImapTestResult result =
      run_imap_test(services_, imap::imap_connection_config_from_account(entry_, password));
  if (result.success) return std::nullopt;
  // The test's own message wins; without one, the text is derived from its error code.
  return result.error_message.isEmpty() ? imap::error_message_for_code(result.error_code) : result.error_message;
}

// Builds the Bridge inputs from the stored IMAP fields. A missing port becomes 0, which stands for
// the Bridge's default port, and the entry's imap_ssl is passed on as the STARTTLS choice.
std::optional<QString> ProtonScanActivationWorker::test_failure(const QString& account_id) const {
  const std::optional<QString> password = stored_password(services_, account_id);
  if (!password) return QStringLiteral("Mot de passe Bridge absent du Trousseau sécurisé.");
  const QString username = entry_.username.value_or(QString()).trimmed();
  const ImapTestResult result = run_proton_test(
      services_, ProtonTestInputs{.host = entry_.imap_host.value_or(QString()),
                                  .port = entry_.imap_port.value_or(0),
                                  .username = username.isEmpty() ? entry_.email : username,
                                  .password = *password,
                                  .starttls = entry_.imap_ssl.value_or(false)});
  if (result.success) return std::nullopt;
  return result.error_message.isEmpty() ? proton_imap::MSG_BRIDGE_UNAVAILABLE : result.error_message;
}

// The id parameter is unused because the lifecycle test takes the whole entry; no password is read
// here either.
std::optional<QString> GmailScanActivationWorker::test_failure(const QString&) const {
  const lifecycle::AccountCheckResult result =
      lifecycle::test_gmail_account_connection_v0(entry_, lifecycle_options_of(services_));
  if (result.ok) return std::nullopt;
  // Goes through the same table as a reconnection, so "identity_mismatch" reads the same in both
  // places.
  return gmail_reconnect_user_message(result.code);
}

std::optional<QString> MicrosoftScanActivationWorker::test_failure(const QString&) const {
  const lifecycle::AccountCheckResult result =
      lifecycle::test_microsoft_account_connection_v0(entry_, lifecycle_options_of(services_));
  if (result.ok) return std::nullopt;
  // The code is normalised before the lookup: " Timeout " becomes "timeout", and a blank one
  // becomes "connection_failed".
  const QString code = result.code.trimmed().toLower();
  return microsoft::error_message_for_code(code.isEmpty() ? QStringLiteral("connection_failed") : code);
}

OAuthTestWorker::OAuthTestWorker(MailAccount entry, MailSettingsServices services)
    : entry_(std::move(entry)), services_(std::move(services)) {}

// Sends the raw code and no text, so the wording is left to the receiver. An exception is reduced
// to "unknown_error" and its details are dropped.
void OAuthTestWorker::run() {
  bool success = false;
  QString code;
  try {
    const lifecycle::AccountCheckResult result = check();
    success = result.ok;
    code = result.code;
  } catch (...) {
    success = false;
    code = UNKNOWN_ERROR;
  }
  Q_EMIT finished(success, code);
}

lifecycle::AccountCheckResult MicrosoftTestWorker::check() const {
  return lifecycle::test_microsoft_account_connection_v0(entry_, lifecycle_options_of(services_));
}

lifecycle::AccountCheckResult GmailTestWorker::check() const {
  return lifecycle::test_gmail_account_connection_v0(entry_, lifecycle_options_of(services_));
}

// The same inputs serve both server kinds; only the branch taken moves on_finished away. The task
// name tells the two apart in the task log.
void start_server_test(QObject* owner, zorva_qt_managed_task::ManagedTaskSlots& slots, bool proton,
                       const ProtonTestInputs& inputs, const MailSettingsServices& services,
                       std::function<void(const ImapTestResultPtr& result)> on_finished) {
  if (proton) {
    // The worker is created without a parent because Qt does not move an object that has one to
    // another thread.
    start_settings_worker(QStringLiteral("proton_test"), owner, slots, new ProtonTestWorker(inputs, services),
                          std::move(on_finished));
  } else {
    start_settings_worker(
        QStringLiteral("imap_test"), owner, slots,
        new ImapTestWorker(ImapConnectionConfig{inputs.host, inputs.port, inputs.starttls, inputs.username, inputs.password},
                           services),
        std::move(on_finished));
  }
}

// Takes no services record: a caller that wants the record's worker_release_wait has to pass it,
// else the default of 3000 ms applies.
void release_settings_worker(QObject* owner, zorva_qt_managed_task::ManagedTaskSlots& slots,
                             std::chrono::milliseconds wait) {
  zorva_qt_managed_task::close_owner_task(owner, slots, wait);
}

}  // namespace mail_accounts_settings_ui
