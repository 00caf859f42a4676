// Windows: mail passwords in the Credential Manager.
#include "foundation/mail_secrets_store.h"

namespace mail_secrets_store {

MailSecretsStore& system_mail_secrets_store() {
  static CredentialManagerMailSecretsStore store(zorva_windows_credential_store::system_credential_api());
  return store;
}

}  // namespace mail_secrets_store
