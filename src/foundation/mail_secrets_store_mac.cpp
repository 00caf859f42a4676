// macOS: mail passwords in the Keychain through the security tool.
#include "foundation/mail_secrets_store.h"

namespace mail_secrets_store {

MailSecretsStore& system_mail_secrets_store() {
  static KeychainMailSecretsStore store;
  return store;
}

}  // namespace mail_secrets_store
