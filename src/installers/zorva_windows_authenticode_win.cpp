// The Windows trust and certificate calls of the Authenticode verification (Win32 and the
// standard library only).
#include "installers/zorva_windows_authenticode_native.h"

#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdio>
#include <vector>


namespace zorva_windows_authenticode::native {

namespace {

// The code is appended in decimal, so error 2 gives "CryptQueryObject:2", unlike the hexadecimal
// form used by verify_trust.
std::string with_last_error(const char* prefix, DWORD error) { return std::string(prefix) + std::to_string(error); }

// For "  CN=A " the first kept index is 2 and the last is 5, so four characters remain: "CN=A".
// The early return keeps npos out of the subtraction when the text is all blanks.
std::wstring trimmed(const std::wstring& text) {
  const auto first = text.find_first_not_of(L" \t\r\n");
  if (first == std::wstring::npos) return {};
  const auto last = text.find_last_not_of(L" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The certificate's name of the given type; empty when Windows gives at most the terminator.
std::wstring certificate_name(PCCERT_CONTEXT certificate, DWORD type, DWORD string_type) {
  DWORD flags = string_type;
  // The first call only asks for the length, which counts the terminator: a length of 1 is an
  // empty name.
  const DWORD length = CertGetNameStringW(certificate, type, 0, &flags, nullptr, 0);
  if (length <= 1) return {};
  std::vector<wchar_t> buffer(length);
  flags = string_type;
  const DWORD written = CertGetNameStringW(certificate, type, 0, &flags, buffer.data(), length);
  if (written <= 1) return {};
  // Building the string from the pointer stops at the terminator. Using the buffer's whole length
  // would put a null character inside the subject.
  return trimmed(std::wstring(buffer.data()));
}

}  // namespace

bool available() { return true; }

TrustAnswer verify_trust(const std::wstring& path) {
  WINTRUST_FILE_INFO file_info{};
  file_info.cbStruct = sizeof(file_info);
  // Only the pointer is stored, so path must stay alive and unchanged until the closing call
  // below.
  file_info.pcwszFilePath = path.c_str();

  WINTRUST_DATA data{};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  // Revocation is checked along the chain but the root: a revoked or unverifiable publisher
  // certificate refuses the file.
  data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
  // Tells Windows which member of the union is filled; it must agree with pFile.
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file_info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_SAFER_FLAG | WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;

  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG status = WinVerifyTrust(nullptr, &action, &data);
  // The closing call needs the same structure, because the first call left its state handle there.
  // It runs after a refusal too, and status was saved beforehand so that the second call cannot
  // alter the answer.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(nullptr, &action, &data);  // releases the state; its failure is ignored

  if (status == 0) return {true, "ERROR_SUCCESS"};
  char code[32];
  // Failure codes are negative as LONG; the cast to DWORD shows their usual form. An unsigned
  // file, -2146762496, becomes "WinVerifyTrust:0x800B0100". That text takes 26 characters with its
  // terminator, within the 32 of the buffer.
  std::snprintf(code, sizeof code, "WinVerifyTrust:0x%08lX", static_cast<unsigned long>(static_cast<DWORD>(status)));
  return {false, code};
}

SubjectAnswer read_signer_subject(const std::wstring& path) {
  // The three handles are declared outside the try block so that the release code at the end can
  // reach them after an exception as well.
  HCERTSTORE store = nullptr;
  HCRYPTMSG message = nullptr;
  PCCERT_CONTEXT certificate = nullptr;
  SubjectAnswer answer;
  try {
    DWORD encoding = 0, content_type = 0, format_type = 0;
    if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                          CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &content_type, &format_type, &store, &message,
                          nullptr)) {
      // Leaving here skips the release code, which is harmless as the failed call handed over no
      // store or message.
      return {{}, with_last_error("CryptQueryObject:", GetLastError())};
    }
    DWORD size = 0;
    // The first call gives the size and the second fills the buffer. Index 0 selects the first
    // signer of the message.
    if (CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size)) {
      std::vector<BYTE> buffer(size > 0 ? size : 1);
      if (CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size)) {
        const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());
        CERT_ID id{};
        id.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
        // Issuer and serial number are copied as pointers into buffer, so the certificate search
        // has to happen before buffer goes out of scope.
        id.IssuerSerialNumber.Issuer = signer->Issuer;
        id.IssuerSerialNumber.SerialNumber = signer->SerialNumber;
        certificate = CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_CERT_ID,
                                                 &id, nullptr);
      }
    }
    // Also reached when either CryptMsgGetParam call failed, since certificate is then still null.
    if (certificate == nullptr) {
      // Another certificate of the signature's store says nothing of who signed.
      answer = {{}, "native_signer_not_found"};
    } else if (std::wstring subject = certificate_name(certificate, CERT_NAME_RDN_TYPE, CERT_X500_NAME_STR);
               !subject.empty()) {
      answer = {subject, "native_rdn"};
    } else {
      DWORD flags = 0;
      // Asking for the length first keeps a missing name ("CertGetNameString_empty") apart from
      // one that is blank after trimming, which gives an empty subject marked
      // "native_simple_display".
      const DWORD length = CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, &flags, nullptr, 0);
      if (length <= 1) {
        answer = {{}, "CertGetNameString_empty"};
      } else {
        const std::wstring name = certificate_name(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0);
        // The prefix lets parse_x500_attribute_v0 find the name as a CN. No O is present, so such
        // a subject cannot pass the identity test unaided.
        answer = {name.empty() ? std::wstring() : L"CN=" + name, "native_simple_display"};
      }
    }
  } catch (const std::exception&) {
    answer = {{}, "native_exception:std::exception"};
  }
  if (certificate != nullptr) CertFreeCertificateContext(certificate);
  if (message != nullptr) CryptMsgClose(message);
  if (store != nullptr) CertCloseStore(store, 0);
  return answer;
}

}  // namespace zorva_windows_authenticode::native
