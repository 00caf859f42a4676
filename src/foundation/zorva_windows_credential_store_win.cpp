// Windows: the Credential Manager calls behind the generic credential store.
#include "foundation/zorva_windows_credential_store.h"

#include <windows.h>
#include <wincred.h>

#include <memory>

namespace zorva_windows_credential_store {

namespace {

// Carries out the store's write, read and delete through CredWriteW, CredReadW and CredDeleteW,
// with the same generic type in each so that they address the same credential. Names are converted
// to wide strings, blob bytes pass unchanged, and a failure comes back as GetLastError's code. The
// class has no fields; one shared instance serves every caller.
std::wstring wide(const QString& text) { return text.toStdWString(); }

class SystemCredentialApi final : public CredentialApi {
 public:
  std::uint32_t write_generic(const QString& target_name, const QByteArray& blob) override {
    // TargetName is a non-const pointer, so it needs a named, writable string that lives until
    // CredWriteW returns.
    std::wstring target = wide(target_name);
    CREDENTIALW credential{};
    credential.Flags = 0;
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.Comment = nullptr;
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob =
        blob.isEmpty() ? nullptr : reinterpret_cast<LPBYTE>(const_cast<char*>(blob.constData()));
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.AttributeCount = 0;
    credential.Attributes = nullptr;
    credential.TargetAlias = nullptr;
    credential.UserName = nullptr;
    return CredWriteW(&credential, 0) ? 0 : GetLastError();
  }

  ReadOutcome read_generic(const QString& target_name) override {
    PCREDENTIALW raw = nullptr;
    if (!CredReadW(wide(target_name).c_str(), CRED_TYPE_GENERIC, 0, &raw)) return {.error = GetLastError()};
    // Guarded only after a successful read, when raw points to a system buffer. QByteArray copies
    // the bytes below, so the outcome stays valid once the buffer is freed.
    const std::unique_ptr<CREDENTIALW, decltype(&CredFree)> credential(raw, &CredFree);
    ReadOutcome outcome;
    // A credential without bytes leaves the blob absent with error 0, which is distinct from "not
    // found".
    if (credential->CredentialBlob && credential->CredentialBlobSize > 0)
      outcome.blob = QByteArray(reinterpret_cast<const char*>(credential->CredentialBlob),
                                static_cast<qsizetype>(credential->CredentialBlobSize));
    return outcome;
  }

  std::uint32_t delete_generic(const QString& target_name) override {
    return CredDeleteW(wide(target_name).c_str(), CRED_TYPE_GENERIC, 0) ? 0 : GetLastError();
  }
};

}  // namespace

CredentialApi& system_credential_api() {
  static SystemCredentialApi api;
  return api;
}

}  // namespace zorva_windows_credential_store
