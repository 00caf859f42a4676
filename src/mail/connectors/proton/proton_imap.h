#pragma once
// Proton Mail Bridge engine: reads "INBOX" through the Bridge, the IMAP service the user runs
// on this computer, strictly read-only. It lists the newest messages with their attachments'
// bytes, downloads one message by UID under a UIDVALIDITY check, tests a Bridge account, and
// classifies every failure into a code and a French message. The Bridge's own certificate is
// trusted by the endpoint's remembered fingerprint (BridgeCertificateStore). Each operation
// opens its own connection on the calling thread and logs out before it returns.

#include "mail/accounts/bridge_endpoint.h"
#include "mail/connectors/scan/mail_message_summary.h"
#include "mail/imap_client/imap_client.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

struct _GMimeObject;

namespace proton_imap {

using bridge_endpoint::BRIDGE_HOST_HINT;
using bridge_endpoint::BRIDGE_PORT_HINT;
using bridge_endpoint::resolve_bridge_endpoint;

inline constexpr char DEFAULT_MAILBOX[] = "INBOX";
inline constexpr int BRIDGE_SOCKET_TIMEOUT_SEC = 30;

inline const QString MSG_BRIDGE_UNAVAILABLE = QStringLiteral(
    "Connexion à Proton Mail Bridge impossible. Vérifiez que Proton Mail Bridge est ouvert et que les paramètres "
    "IMAP sont corrects.");
inline const QString MSG_AUTH_FAILED = QStringLiteral(
    "Authentification Proton Mail Bridge refusée. Vérifiez le nom d\u2019utilisateur et le mot de passe affichés "
    "dans Bridge.");
inline const QString MSG_TIMEOUT = QStringLiteral(
    "Délai dépassé lors de la connexion à Proton Mail Bridge. Vérifiez que Bridge est ouvert et que le port est "
    "correct.");
inline const QString MSG_TLS = QStringLiteral(
    "Erreur de sécurité locale avec Proton Mail Bridge. Vérifiez les paramètres de sécurité affichés dans Bridge.");
inline const QString MSG_CREDENTIALS_MISSING = QStringLiteral("Identifiants Proton Bridge manquants");
inline const QString MSG_LEGACY_SEQUENCE_REF = QStringLiteral(
    "Référence Proton obsolète (identifiant de séquence IMAP non durable). Actualisez le compte Proton pour recréer "
    "les pièces avec des références UID stables.");
inline const QString MSG_UIDVALIDITY_MISMATCH = QStringLiteral(
    "La boîte Proton a changé (UIDVALIDITY différente). Actualisez le compte Proton pour reconstruire les "
    "références stables.");
inline const QString MSG_INVALID_UID = QStringLiteral("Identifiant UID Proton invalide ou manquant.");

// ---------------------------------------------------------------------------------------
// Errors and their classification

// What lay under a failure the engine replaced by one of its messages.
enum class FailureKind {
  none,
  refused,   // the connection was refused
  timeout,   // no answer in time
  system,    // another system-level failure: name resolution, reset, TLS handshake
  protocol,  // an IMAP answer (NO, BAD) or a broken exchange, with the server's text
  other,
};

struct FailureCause {
  FailureKind kind = FailureKind::none;
  int system_error_number = 0;  // the operating system's number, when one is known
  QString text = {};            // the protocol answer or the failure's own text
};

// Every failure the engine raises itself: the French text to show, and what lay under it.
class ProtonBridgeError : public std::runtime_error {
 public:
  explicit ProtonBridgeError(const QString& message, FailureCause cause = {});
  QString message() const;
  const FailureCause& cause() const { return cause_; }

 private:
  FailureCause cause_;
};

struct BridgeErrorClass {
  QString code;
  QString message;
};

// The kind of a failure that is not the engine's own (the IMAP client's errors and others).
FailureCause failure_cause_of(const std::exception& failure);
// (code, message) of any failure of this engine.
BridgeErrorClass classify_bridge_error(const std::exception& failure);

// Throws ProtonBridgeError "proton_readonly_violation:..." for a command text that would
// change the mailbox or read a body without peek.
void assert_readonly_peek_contract(const QString& command);

// ---------------------------------------------------------------------------------------
// Trust of the Bridge's certificate

// The certificates remembered per Bridge endpoint ("host:port"): SHA-256 of the leaf's DER,
// in lower-case hexadecimal. Safe from any thread.
class BridgeCertificateStore {
 public:
  virtual ~BridgeCertificateStore() = default;
  virtual std::optional<QString> remembered(const QString& endpoint) = 0;
  virtual void remember(const QString& endpoint, const QString& sha256) = 0;
};

// The settings store, under "proton_bridge/certificate_sha256/<host>:<port>".
BridgeCertificateStore& settings_bridge_certificate_store();

class InMemoryBridgeCertificateStore final : public BridgeCertificateStore {
 public:
  std::optional<QString> remembered(const QString& endpoint) override;
  void remember(const QString& endpoint, const QString& sha256) override;

 private:
  std::mutex mutex_;
  QHash<QString, QString> certificates_;
};

// How a Bridge is trusted. A loopback Bridge's certificate (self-signed) is pinned: the first
// connection whose LOGIN succeeds remembers it, and another one stops the connection before
// any credential is sent (MSG_TLS). A Bridge host that is not loopback gets the normal
// verification, host name included.
struct BridgeTrust {
  BridgeCertificateStore* certificates = nullptr;  // the settings store when none is given
  imap_client::LoopbackPredicate is_loopback = imap_client::is_loopback_peer;
  // Authorities for a Bridge that is not loopback; empty: the application's bundle, else the
  // system store.
  QList<QSslCertificate> ca_certificates = {};
};

struct BridgeOptions {
  BridgeTrust trust = {};
  int socket_timeout_ms = BRIDGE_SOCKET_TIMEOUT_SEC * 1000;
  // Owned by the caller, who sets it from another thread to stop the work: tested before each
  // command; a stopped operation raises imap_client::ImapCancelledError and logs out.
  const std::atomic<bool>* cancelled = nullptr;
  // The user's explicit test after a Bridge reinstall: a certificate other than the remembered
  // one is accepted and, once LOGIN succeeded, remembered in its place.
  bool replace_remembered_certificate = false;
};

// ---------------------------------------------------------------------------------------
// Connection, listing, download, test

struct BridgeAccount {
  QString username = {};                 // empty: PROTON_BRIDGE_USER (listing and download)
  std::optional<QString> password = {};  // absent: PROTON_BRIDGE_PASS (listing and download)
  QString host = {};                     // empty: BRIDGE_HOST_HINT
  int port = 0;                          // out of 1..65535: BRIDGE_PORT_HINT
  bool use_starttls = false;             // false still upgrades when the Bridge offers STARTTLS
};

// The credentials of the listing, the download and the source check: an empty user name is
// PROTON_BRIDGE_USER's, an absent password PROTON_BRIDGE_PASS's; throws ProtonBridgeError
// MSG_CREDENTIALS_MISSING when either is still empty.
BridgeAccount with_environment_credentials(const BridgeAccount& account);

// An open, logged-in connection to the Bridge, no folder selected; the caller logs out
// (imap_generic::logout_imap_safe).
// Throws ProtonBridgeError carrying one of the messages, its cause attached.
std::unique_ptr<imap_client::ImapConnection> connect_imap(const BridgeAccount& account,
                                                          const BridgeOptions& options = {});
// EXAMINE "INBOX"; its UIDVALIDITY, empty when the Bridge gave none.
QString select_inbox_readonly(imap_client::ImapConnection& connection);

// The newest messages of INBOX, `max_results` from the offset of `page_token`, each with the
// bytes of its attachments.
mail_message_summary::ListingPage get_last_emails(int max_results = 20,
                                                  const std::optional<QString>& page_token = {},
                                                  const BridgeAccount& account = {},
                                                  const BridgeOptions& options = {});

struct DownloadTarget {
  std::optional<QString> expected_uidvalidity = {};  // empty or absent: not checked
  std::optional<QString> mailbox = {};               // empty or absent: INBOX
  std::optional<QString> account_id = {};            // accepted, not used
};

// The whole message of that UID; empty bytes when the Bridge does not deliver it.
QByteArray download_raw_email(const QString& msg_id, const BridgeAccount& account = {},
                              const DownloadTarget& target = {}, const BridgeOptions& options = {});

struct BridgeTestResult {
  const bool success;
  const QString code;     // empty on success
  const QString message;  // empty on success
};

// Connects and opens INBOX read-only with exactly the credentials given.
BridgeTestResult test_proton_bridge_readonly_connection(const BridgeAccount& account,
                                                        const BridgeOptions& options = {});

// ---------------------------------------------------------------------------------------
// Reading a downloaded message

// A header value decoded from RFC 2047 words with charset fallbacks; never fails.
QString decode_rfc2047_header(const QByteArray& value);
QString html_to_text(const QString& html);

// One attachment part of a message, in part order, numbered from 1.
struct BridgeAttachmentPart {
  int index = 0;
  QString filename = {};
  QString mime_type = {};           // type and subtype, lower case
  QString content_id = {};          // trimmed
  QString content_location = {};    // trimmed
  QString disposition_header = {};  // the whole Content-Disposition, lower case
  QByteArray data = {};             // decoded bytes
};

// The file name of an attachment part; a nameless part gets "piece_jointe_NN_", the first
// 8 hexadecimal digits of the SHA-256 of its bytes and the extension of its type.
QString get_attachment_filename(_GMimeObject* part, int index);
QList<BridgeAttachmentPart> parse_attachment_parts(const QByteArray& raw);
// The summary of one downloaded message; none when the bytes are not a message.
std::optional<mail_message_summary::MessageSummary> summary_of_raw_message(const QByteArray& raw, const QString& uid,
                                                                           const QString& uidvalidity);

}  // namespace proton_imap
