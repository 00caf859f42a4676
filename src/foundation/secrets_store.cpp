// The older password store, read only, for the older single-account IMAP engine.
#include "foundation/secrets_store.h"

namespace secrets_store {

std::optional<QString> get_password(const QString& account_key, const GetPasswordOptions& options) {
  mail_secrets_store::MailSecretsStore& store =
      options.store ? *options.store : mail_secrets_store::system_mail_secrets_store();
  return store.get_older_password(account_key, options.service);
}

}  // namespace secrets_store
