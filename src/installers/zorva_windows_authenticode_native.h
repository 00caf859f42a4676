#pragma once
// The Windows calls behind the Authenticode verification, in plain standard types (no Qt):
// zorva_windows_authenticode_win.cpp on Windows, zorva_windows_authenticode_posix.cpp elsewhere.

#include <string>

namespace zorva_windows_authenticode::native {

// False where the Windows trust and certificate calls do not exist.
bool available();

struct TrustAnswer {
  bool accepted = false;
  std::string technical;  // "ERROR_SUCCESS" or "WinVerifyTrust:0x<8 upper-case hex digits>"
};
// WinVerifyTrust with the generic verification policy, no user interface, revocation checked
// along the whole chain but the root; the state is closed by a second call.
TrustAnswer verify_trust(const std::wstring& path);

struct SubjectAnswer {
  std::wstring subject;
  std::string technical;
};
// The subject of the certificate that signed the file's embedded PKCS #7 signature (found by its
// issuer and serial number), as an X.500 string, else its simple display name as "CN=...".
// Never raises; every handle obtained is released.
SubjectAnswer read_signer_subject(const std::wstring& path);

}  // namespace zorva_windows_authenticode::native
