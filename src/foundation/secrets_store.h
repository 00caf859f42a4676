#pragma once
// The older password store, read only: the older single-account IMAP engine reads its password
// under the service "Brevalis", keyed by the older configuration's IMAP user name. This system
// never writes or clears it.

#include "foundation/mail_secrets_store.h"

#include <QString>

#include <optional>

namespace secrets_store {

inline constexpr auto DEFAULT_SERVICE = "Brevalis";

struct GetPasswordOptions {
  QString service = QString::fromLatin1(DEFAULT_SERVICE);
  mail_secrets_store::MailSecretsStore* store = nullptr;  // the system's store when none is given
};

// The password, or none (blank key, nothing stored, no store on this system). On Windows a
// Credential Manager failure raises std::runtime_error with the Windows code only.
std::optional<QString> get_password(const QString& account_key, const GetPasswordOptions& options = {});

}  // namespace secrets_store
