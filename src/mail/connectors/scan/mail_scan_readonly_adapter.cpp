// The read-only adapter's error, its provider test, the helpers its files share and the refresh logs.
#include "mail/connectors/scan/mail_scan_readonly_adapter.h"
#include "mail/connectors/scan/mail_scan_readonly_adapter_shared.h"

#include "mail/accounts/json_value_text.h"
#include "foundation/zorva_logging.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QThread>

#include <gmime/gmime.h>

#include <cmath>

namespace mail_scan_readonly_adapter {

using boost::json::object;
using boost::json::value;
using zorva_refresh_execution_context::get_active_refresh_context;

// Holds the ground the scan, source checks and fetch share: error text kept as UTF-8, small text
// and size rules, and the steps that turn a registry account into connection settings. Passwords
// come from the environment's store or the system one; the IMAP lookup also goes through the
// active refresh context, while the Bridge one reads the store directly. The log helpers reduce
// provider and phase to comparable words before they reach the diagnostic log.
ReadonlyMailError::ReadonlyMailError(const QString& message) : std::runtime_error(message.toStdString()) {}
QString ReadonlyMailError::message() const { return QString::fromUtf8(what()); }

// Proton is ruled out whatever the keychain test answers, since Bridge accounts take their own
// path.
bool is_imap_engine_provider(const QString& provider) {
  const QString word = mail_account_identity::normalize_provider(provider);
  return word != QLatin1String("proton") && mail_account_identity::uses_imap_keychain_engine_v0(word);
}

// SHA-1 gives 40 hex digits, so a larger count returns just those 40.
QString sha1_hex(const QString& text, int digits) {
  return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex().left(digits));
}

// Accepts ASCII digits only, which QChar::isDigit would not ensure; empty text is not a number.
bool all_digits(const QString& text) {
  if (text.isEmpty()) return false;
  for (const QChar character : text) {
    if (character < QLatin1Char('0') || character > QLatin1Char('9')) return false;
  }
  return true;
}

// Division rounds down, with a floor of 1: 0 and 1500 bytes both give 1, 2048 gives 2.
qint64 size_in_kb(qint64 bytes) { return std::max<qint64>(1, bytes / 1024); }

// Trims again after the prefix, so " MS: 42 " becomes "42".
QString uid_token(const QString& value) {
  QString token = value.trimmed();
  if (token.startsWith(QLatin1String("ms:"), Qt::CaseInsensitive)) token = token.mid(3).trimmed();
  return token;
}

mail_secrets_store::MailSecretsStore& store_of(const ConnectorEnvironment& environment) {
  return environment.store ? *environment.store : mail_secrets_store::system_mail_secrets_store();
}

mail_microsoft_account_service::MicrosoftServiceEnvironment microsoft_environment(const ConnectorEnvironment& environment) {
  return {.store = environment.store, .endpoints = environment.microsoft};
}

std::optional<QString> account_password(const QString& account_id, const ConnectorEnvironment& environment) {
  auto* context = get_active_refresh_context();
  if (context) {
    // A loaded but absent secret is returned too, so a failed lookup is not repeated. No account
    // id is passed, so the context must be serving this account.
    if (const auto [loaded, secret] = context->get_imap_secret(); loaded) return secret;
  }
  const std::optional<QString> password = store_of(environment).get_mail_password(account_id);
  if (context) {
    context->set_imap_secret(password);
    context->bump(QStringLiteral("secret_lookup"), true);
  }
  return password;
}

void bump(const QString& operation) {
  if (auto* context = get_active_refresh_context()) context->bump(operation, true);
}

// A blank user name falls back on the address. The port and TLS defaults replace absent values
// only; a stored port of 0 is kept.
imap_generic::ImapAccountSettings imap_settings_of_account(const MailAccount& account, const QString& password) {
  QString user = account.username.value_or(QString()).trimmed();
  if (user.isEmpty()) user = account.email.trimmed();
  return {.imap_host = account.imap_host.value_or(QString()).trimmed(), .imap_port = account.imap_port.value_or(993),
          .imap_ssl = account.imap_ssl.value_or(true), .imap_user = user, .password = password};
}

proton_imap::BridgeOptions bridge_options(const ConnectorEnvironment& environment) {
  return {.trust = environment.bridge,
          .socket_timeout_ms = environment.engine.socket_timeout_ms,
          .cancelled = environment.engine.cancelled};
}

proton_imap::BridgeAccount proton_runtime_credentials_v0(const MailAccount& account,
                                                         const mail_account_identity::MailScanContextV0* context,
                                                         const ConnectorEnvironment& environment) {
  // The scan context's account id wins over the registry's, whereas user, host and port below
  // prefer the account's own values.
  QString account_id = context ? context->account_id.trimmed() : QString();
  if (account_id.isEmpty()) account_id = account.account_id.trimmed();
  QString user;
  for (const QString& candidate : {account.username.value_or(QString()).trimmed(),
                                   context ? context->username.trimmed() : QString(), account.email.trimmed()}) {
    if (!candidate.isEmpty()) {
      user = candidate;
      break;
    }
  }
  QString password;
  if (!account_id.isEmpty()) password = store_of(environment).get_mail_password(account_id).value_or(QString());
  // The environment variable is used when there is no account id, no stored password or an empty
  // one.
  if (password.isEmpty()) password = qEnvironmentVariable("PROTON_BRIDGE_PASS");
  QString host = account.imap_host.value_or(QString()).trimmed();
  if (host.isEmpty() && context) host = context->imap_host.trimmed();
  std::optional<long long> port = account.imap_port;
  // A context port of 0 means unset, so the resolver receives no port rather than 0.
  if (!port && context && context->imap_port != 0) port = context->imap_port;
  const bridge_endpoint::BridgeEndpoint endpoint = bridge_endpoint::resolve_bridge_endpoint(host, port);
  // Testing the pointer first keeps a null context from being read; with neither source, STARTTLS
  // is off.
  const bool starttls = account.imap_ssl.value_or(context && context->imap_ssl);
  return {.username = user, .password = password, .host = endpoint.host, .port = endpoint.port,
          .use_starttls = starttls};
}

namespace {

QString word_or_unknown(const QString& text) {
  const QString word = text.trimmed().toLower();
  return word.isEmpty() ? UNKNOWN : word;
}

}  // namespace

void log_refresh_timing_v0(const QString& provider, const QString& phase, double seconds) {
  // Casting NaN or infinity to an integer is undefined, so those log 0; 0.0129 seconds truncates
  // to 12.
  const long long milliseconds = std::isfinite(seconds) ? static_cast<long long>(seconds * 1000.0) : 0;
  zorva_logging::diagnostic_log(QStringLiteral("REFRESH"), QStringLiteral("timing"),
                                {{QStringLiteral("provider"), word_or_unknown(provider)},
                                 {QStringLiteral("phase"), word_or_unknown(phase)},
                                 {QStringLiteral("duration_ms"), milliseconds}});
}

void log_refresh_thread_v0(const QString& provider, const QString& phase) {
  const QCoreApplication* application = QCoreApplication::instance();
  // Without an application object there is no UI thread to compare with, and the event says
  // "worker".
  const bool ui = application && QThread::currentThread() == application->thread();
  zorva_logging::diagnostic_log(QStringLiteral("REFRESH"), QStringLiteral("thread"),
                                {{QStringLiteral("provider"), word_or_unknown(provider)},
                                 {QStringLiteral("phase"), word_or_unknown(phase)},
                                 {QStringLiteral("thread"), ui ? "ui" : "worker"}});
}

}  // namespace mail_scan_readonly_adapter
