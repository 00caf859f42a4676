// The IMAP connection test run before a password account is saved.
#include "mail/accounts/mail_imap_account_service.h"

#include "foundation/console_tags.h"
#include "mail/accounts/json_value_text.h"

#include <QHash>

#include <cstdio>

namespace mail_imap_account_service {

namespace {

using imap_client::ImapConnection;

// The text goes out as UTF-8 bytes, so the French accents do not depend on the C locale, and the
// flush makes each line show at once even when stdout is piped. The callers here pass the host,
// the port and the outcome code, not the user name or the password.
void console_line(const QString& message) {
  const QByteArray line =
      (QString::fromLatin1(console_tags::IMAP_ACCOUNT) + QLatin1Char(' ') + message + QLatin1Char('\n')).toUtf8();
  std::fputs(line.constData(), stdout);
  std::fflush(stdout);
}

// The search is for case-sensitive substrings, so callers lower-case the text first and give the
// words in lower case. "auth" therefore also matches "authentication" and "unauthorized".
bool contains_any(const QString& text, std::initializer_list<const char*> words) {
  for (const char* word : words) {
    if (text.contains(QLatin1String(word))) return true;
  }
  return false;
}

// A socket time-out, or any error whose text speaks of one.
bool is_timeout_error(const std::exception& error) {
  const QString text = QString::fromUtf8(error.what()).toLower();
  return dynamic_cast<const imap_client::ImapTimeoutError*>(&error) || contains_any(text, {"timed out", "timeout"});
}

// The order of the tests decides the code. Types that settle the matter come first, then
// time-outs, then network details, and loose words in the message come last. "TLS handshake timed
// out", for example, gives connection_timeout and not ssl_error, because the time-out test runs
// before the word "tls" is looked for.
QString classify_imap_error(const std::exception& error) {
  // Credentials withheld from an unprotected connection: the connection is not secure.
  if (dynamic_cast<const imap_client::ImapInsecureConnectionError*>(&error)) return QStringLiteral("ssl_error");
  // Protocol errors from EXAMINE and NOOP are caught inside the connection test, so one that
  // arrives here from it was raised while connecting or logging in.
  if (dynamic_cast<const imap_client::ImapProtocolError*>(&error)) return QStringLiteral("authentication_failed");
  const QString text = QString::fromUtf8(error.what()).toLower();
  if (is_timeout_error(error)) return QStringLiteral("connection_timeout");
  // The socket's own code is tried before the message text. A network error that matches nothing
  // in this block is not final: it falls through to the tests below and may end as unknown_error.
  if (const auto* network = dynamic_cast<const imap_client::ImapNetworkError*>(&error)) {
    if (network->socket_error() == QAbstractSocket::ConnectionRefusedError) return QStringLiteral("server_refused");
    if (contains_any(text, {"network is unreachable", "network unreachable", "nodename nor servname"})) {
      return QStringLiteral("network_unreachable");
    }
    if (text.contains(QLatin1String("connection refused"))) return QStringLiteral("server_refused");
  }
  if (dynamic_cast<const imap_client::ImapTlsError*>(&error)) return QStringLiteral("ssl_error");
  // Account words are tested before TLS words, so "SSL authentication failed" counts as
  // authentication_failed.
  if (contains_any(text, {"auth", "login", "credential", "password"})) return QStringLiteral("authentication_failed");
  if (contains_any(text, {"certificate", "ssl", "tls"})) return QStringLiteral("ssl_error");
  if (text.contains(QLatin1String("refused"))) return QStringLiteral("server_refused");
  return QStringLiteral("unknown_error");
}

ImapTestResult failure(const QString& code) { return {false, code, error_message_for_code(code)}; }

// Each polite step has its own try block, so a failed close does not prevent the logout. The
// disconnect comes last because the logout still needs the connection. This also runs after a
// connect or login that failed halfway.
void close_quietly(ImapConnection& connection) {
  try {
    connection.close();
  } catch (const std::exception&) {
  }
  try {
    connection.logout();
  } catch (const std::exception&) {
  }
  connection.disconnect();
}

}  // namespace

const QStringList& allowed_error_codes() {
  static const QStringList codes = {QString(),
                                    QStringLiteral("ssl_error"),
                                    QStringLiteral("unknown_error"),
                                    QStringLiteral("keychain_error"),
                                    QStringLiteral("server_refused"),
                                    QStringLiteral("connection_timeout"),
                                    QStringLiteral("network_unreachable"),
                                    QStringLiteral("authentication_failed"),
                                    QStringLiteral("invalid_configuration")};
  return codes;
}

QString error_message_for_code(const QString& code) {
  static const QHash<QString, QString> texts = {
      {QStringLiteral("authentication_failed"),
       QStringLiteral("Authentification refusée. Vérifiez l'adresse, l'identifiant et le mot de passe.")},
      {QStringLiteral("network_unreachable"),
       QStringLiteral("Impossible de joindre le serveur IMAP. Vérifiez votre connexion réseau.")},
      {QStringLiteral("connection_timeout"), QStringLiteral("Le serveur IMAP n'a pas répondu dans le délai prévu.")},
      {QStringLiteral("ssl_error"), QStringLiteral("Impossible d'établir une connexion sécurisée avec le serveur.")},
      {QStringLiteral("server_refused"), QStringLiteral("Le serveur IMAP a refusé la connexion.")},
      {QStringLiteral("invalid_configuration"), QStringLiteral("Configuration IMAP incomplète ou invalide.")},
      {QStringLiteral("keychain_error"),
       QStringLiteral("Impossible d'enregistrer le mot de passe dans le Trousseau sécurisé.")},
      {QStringLiteral("unknown_error"), QStringLiteral("La connexion IMAP a échoué. Réessayez plus tard.")},
      {QStringLiteral("identity_mismatch"),
       QStringLiteral("L'adresse saisie ne correspond pas au compte à reconnecter.")},
  };
  // An empty code also gets the text of unknown_error, so a successful result is built without
  // calling this function.
  return texts.value(code.trimmed().toLower(), texts.value(QStringLiteral("unknown_error")));
}

bool validate_imap_port(const QVariant& value) {
  bool ok = false;
  // Text such as "993" converts, while "abc" leaves ok false. The range check is what lets the
  // connection test narrow the port to 16 bits without changing it.
  const int port = value.toInt(&ok);
  return ok && port >= 1 && port <= 65535;
}

std::optional<QString> validate_imap_config(const ImapConnectionConfig& config) {
  // The password is tested for emptiness but not trimmed, since spaces can be part of it.
  if (config.host.trimmed().isEmpty() || config.username.trimmed().isEmpty() || config.password.isEmpty() ||
      !validate_imap_port(config.port)) {
    return QStringLiteral("invalid_configuration");
  }
  return std::nullopt;
}

ImapConnectionConfig imap_connection_config_from_account(const mail_accounts_registry::MailAccount& account,
                                                         const std::optional<QString>& password) {
  QString username = account.username.value_or(QString()).trimmed();
  if (username.isEmpty()) username = account.email.trimmed();
  // A missing port and a stored 0 both become 993. A negative port is kept as it is, so that
  // validation rejects it.
  const int port = account.imap_port.value_or(0);
  return {account.imap_host.value_or(QString()).trimmed(), port != 0 ? port : 993, account.imap_ssl.value_or(true),
          username, password.value_or(QString())};
}

ImapTestResult test_imap_readonly_connection(const ImapConnectionConfig& config, const ConnectionTestOptions& options) {
  // A bad configuration ends here, before anything is logged or a connection object is built.
  if (const auto invalid = validate_imap_config(config)) return failure(*invalid);
  const QString host = config.host.trimmed();
  const QString username = config.username.trimmed();
  console_line(QStringLiteral("test IMAP readonly début host=%1 port=%2").arg(host).arg(config.port));

  ImapConnection connection(
      {.tls_mode = config.use_ssl ? imap_client::TlsMode::implicit_tls : imap_client::TlsMode::none,
       .ca_certificates = options.ca_certificates.isEmpty() ? imap_client::application_ca_certificates()
                                                            : options.ca_certificates,
       .timeout_ms = options.timeout_ms,
       .is_loopback = options.is_loopback});
  try {
    connection.connect(host, static_cast<quint16>(config.port));
    connection.login(username, config.password);
    try {
      // EXAMINE opens the mailbox read-only, where SELECT would allow changes. Its protocol errors
      // are caught here because the login has already succeeded, and the general classifier would
      // report them as authentication_failed.
      connection.examine(QStringLiteral("INBOX"));
    } catch (const imap_client::ImapProtocolError&) {
      console_line(QStringLiteral("test IMAP readonly échec code=server_refused"));
      close_quietly(connection);
      return failure(QStringLiteral("server_refused"));
    }
    try {
      // Login and INBOX have already worked by now, so a failed NOOP does not change the result.
      connection.noop();
    } catch (const std::exception&) {
    }
  } catch (const std::exception& error) {
    const QString code = classify_imap_error(error);
    console_line(QStringLiteral("test IMAP readonly échec code=%1").arg(code));
    close_quietly(connection);
    return failure(code);
  }
  console_line(QStringLiteral("test IMAP readonly succès"));
  close_quietly(connection);
  return {true};
}

}  // namespace mail_imap_account_service
