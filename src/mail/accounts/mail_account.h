#pragma once
// One mail account as the registry hands it out: its identity, label, connection settings
// and statuses, read once from the validated registry entry. Absent optional values stay
// absent, so that a saved account writes back exactly the entry it was read from.

#include <QString>

#include <optional>

namespace mail_accounts_registry {

struct MailAccount {
  QString account_id = {};  // also the entry's scope
  QString provider = {};
  QString email = {};
  QString display_name = {};
  bool enabled = true;
  // Server settings.
  std::optional<QString> imap_host = std::nullopt;
  std::optional<int> imap_port = std::nullopt;
  std::optional<bool> imap_ssl = std::nullopt;
  std::optional<QString> username = std::nullopt;
  std::optional<QString> provider_preset = std::nullopt;
  // Authentication kind and the names the secrets are kept under.
  std::optional<QString> auth_method = std::nullopt;
  std::optional<QString> secret_ref = std::nullopt;
  std::optional<QString> token_ref = std::nullopt;
  // Scan and connection state; the two statuses are always present once validated.
  QString scan_status = {};
  QString connection_status = {};
  std::optional<QString> last_error_code = std::nullopt;
  std::optional<QString> last_connection_test_at = std::nullopt;
  std::optional<QString> last_successful_connection_at = std::nullopt;

  bool operator==(const MailAccount&) const = default;
};

}  // namespace mail_accounts_registry
