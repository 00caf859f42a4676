#pragma once
// Generic credentials of the Windows Credential Manager, one per (service, account key).
// The decisions (target name, blob encoding and decoding, error words and codes) are plain
// code compiled on every system; only the four Win32 calls sit behind CredentialApi, whose
// real implementation exists on Windows alone. A secret never reaches an error text.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace zorva_windows_credential_store {

inline constexpr std::uint32_t CRED_TYPE_GENERIC = 1;
inline constexpr std::uint32_t CRED_PERSIST_LOCAL_MACHINE = 2;
inline constexpr qsizetype CRED_MAX_CREDENTIAL_BLOB_SIZE = 2560;
inline constexpr std::uint32_t ERROR_NOT_FOUND = 1168;

// Failure of the Windows layer: an operation word ("invalid_target", "blob_too_large",
// "write", "read", "delete") and the Windows error code when one is known.
class WindowsCredentialError : public std::runtime_error {
 public:
  explicit WindowsCredentialError(const QString& operation, std::optional<std::uint32_t> code = std::nullopt);
  const QString& operation() const { return operation_; }
  std::optional<std::uint32_t> code() const { return code_; }

 private:
  QString operation_;
  std::optional<std::uint32_t> code_;
};

// The four calls of the Credential Manager, as the layer needs them. Every call returns the
// Windows error code of a failure (0 on success); the real one releases what CredReadW
// returned with CredFree before it returns.
class CredentialApi {
 public:
  struct ReadOutcome {
    std::uint32_t error = 0;
    std::optional<QByteArray> blob{};  // absent when the credential has no blob
  };
  virtual ~CredentialApi() = default;
  // Writes a generic, local-machine credential (replacing one of the same target).
  virtual std::uint32_t write_generic(const QString& target_name, const QByteArray& blob) = 0;
  virtual ReadOutcome read_generic(const QString& target_name) = 0;
  virtual std::uint32_t delete_generic(const QString& target_name) = 0;
};

// The system's Credential Manager. Defined on Windows only.
CredentialApi& system_credential_api();

// 64 lower-case hex digits of SHA-256 over the trimmed account key in UTF-8.
QString account_target_token(const QString& account_key);
// "Zorva/" + trimmed service + "/" + account_target_token; "invalid_target" when either is blank.
QString build_target_name(const QString& service, const QString& account_key);

// The blob written for a secret: UTF-16LE without terminator ("blob_too_large" above 2560 bytes).
QByteArray encode_credential_blob(const std::optional<QString>& secret);
// The secret read from a blob: none for no blob or an empty one; an even size as UTF-16LE, an odd
// size as strict UTF-8; trailing NUL characters removed; none when nothing is left. A blob that
// does not decode gives none as well.
std::optional<QString> decode_credential_blob(const std::optional<QByteArray>& blob);

void set_generic_password(const QString& service, const QString& account_key, const std::optional<QString>& secret,
                          CredentialApi& api);
std::optional<QString> get_generic_password(const QString& service, const QString& account_key, CredentialApi& api);
// True when a credential was deleted, false when there was none.
bool delete_generic_password(const QString& service, const QString& account_key, CredentialApi& api);

}  // namespace zorva_windows_credential_store
