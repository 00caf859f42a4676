#pragma once
// The IMAP connection test: before a password account is registered, reconnected, changed
// or activated, it logs in, opens INBOX read-only, sends NOOP and leaves, without touching a
// message. Also the French texts of the IMAP error codes. The password lives in memory only.

#include "mail/accounts/mail_account.h"
#include "mail/imap_client/imap_client.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <boost/json/object.hpp>

#include <optional>

namespace mail_imap_account_service {

inline constexpr int IMAP_TEST_TIMEOUT_SEC = 20;

struct ImapConnectionConfig {
  const QString host;
  const int port;
  const bool use_ssl;  // implicit TLS; otherwise plain, upgraded by STARTTLS when offered
  const QString username;
  const QString password;
};

struct ImapTestResult {
  const bool success;
  const QString error_code = {};
  const QString error_message = {};
};

// ALLOWED_ERROR_CODES: the empty text first.
const QStringList& allowed_error_codes();

// "invalid_configuration" for an empty host or user name (trimmed), an empty password or an
// invalid port; none otherwise.
std::optional<QString> validate_imap_config(const ImapConnectionConfig& config);
// True when the value converts to an integer from 1 to 65535.
bool validate_imap_port(const QVariant& value);
// The French text of a code (trimmed, lower-cased); "unknown_error"'s for any other code.
QString error_message_for_code(const QString& code);

// The test's configuration from a registry account and the password read from the store.
ImapConnectionConfig imap_connection_config_from_account(const mail_accounts_registry::MailAccount& account,
                                                         const std::optional<QString>& password);

struct ConnectionTestOptions {
  // Trusted CA certificates; empty means the application's CA bundle when it loads, else the
  // system store.
  QList<QSslCertificate> ca_certificates = {};
  int timeout_ms = IMAP_TEST_TIMEOUT_SEC * 1000;
  imap_client::LoopbackPredicate is_loopback = imap_client::is_loopback_peer;
};

// Never throws: every failure is a result with a code and its French text.
ImapTestResult test_imap_readonly_connection(const ImapConnectionConfig& config,
                                             const ConnectionTestOptions& options = {});

}  // namespace mail_imap_account_service
