// Systems without Authenticode: no trust is ever granted and no subject is read.
#include "installers/zorva_windows_authenticode_native.h"

namespace zorva_windows_authenticode::native {

bool available() { return false; }

TrustAnswer verify_trust(const std::wstring&) { return {false, "not_windows"}; }

SubjectAnswer read_signer_subject(const std::wstring&) { return {{}, "not_windows"}; }

}  // namespace zorva_windows_authenticode::native
