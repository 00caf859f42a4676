#pragma once
// Generic IMAP engine: reads "INBOX" of a password account strictly read-only. It lists the
// newest messages as message summaries, describing their attachments from the server's
// BODYSTRUCTURE alone (no body is downloaded), and downloads one whole message by UID.
// Each operation opens its own connection on the calling thread and closes it before it
// returns. The BODYSTRUCTURE analysis is in imap_generic_bodystructure.h.

#include "mail/connectors/imap/imap_bodystructure.h"
#include "mail/imap_client/imap_client.h"
#include "mail/connectors/scan/mail_message_summary.h"
#include "foundation/secrets_store.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>

namespace imap_generic {

inline constexpr int IMAP_SOCKET_TIMEOUT_SEC = 30;
inline constexpr int IMAP_RETRY_WAIT_SEC = 1;
inline constexpr int IMAP_LIGHTWEIGHT_BATCH_SIZE = 10;
// Batches of one page whose FETCH commands are in flight together.
inline constexpr int IMAP_PIPELINE_WINDOW = 20;
inline constexpr const char* LIGHTWEIGHT_FETCH =
    "(UID INTERNALDATE RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (FROM DATE SUBJECT)])";

inline constexpr const char* CONNECTION_MESSAGE =
    "Connexion IMAP impossible. Vérifiez le compte ou réessayez dans quelques instants.";
inline constexpr const char* TIMEOUT_MESSAGE =
    "Le serveur IMAP n'a pas répondu dans le délai prévu. Réessayez ou réduisez temporairement le nombre de mails.";
inline constexpr const char* RENUMBERED_MESSAGE =
    "La boîte IMAP a été renumérotée depuis l'analyse de cette pièce. Actualisez la liste ; si la pièce n'y "
    "réapparaît pas, elle ne peut plus être récupérée.";

// Every failure of the engine: a runtime error carrying the French text to show.
class ImapEngineError : public std::runtime_error {
 public:
  explicit ImapEngineError(const QString& message);
  QString message() const;
};

struct ImapAccountSettings {
  QString imap_host = {};
  int imap_port = 993;  // 0 means 993
  bool imap_ssl = true;
  QString imap_user = {};
  QString password = {};
};

struct EngineOptions {
  // Trusted CA certificates; empty means the application's CA bundle when one is found,
  // else the system store.
  QList<QSslCertificate> ca_certificates = {};
  int socket_timeout_ms = IMAP_SOCKET_TIMEOUT_SEC * 1000;
  imap_client::LoopbackPredicate is_loopback = imap_client::is_loopback_peer;
  // Owned by the caller, who sets it from another thread to stop the work: checked before
  // each command and between pipelined answers. A cancelled operation raises
  // imap_client::ImapCancelledError (never retried, never reported as a listing) and closes
  // its connection with LOGOUT.
  const std::atomic<bool>* cancelled = nullptr;
};

// The newest messages of INBOX, `max_results` from the offset of `page_token`.
mail_message_summary::ListingPage get_last_emails_with_credentials(const ImapAccountSettings& account,
                                                                   int max_results = 20,
                                                                   const std::optional<QString>& page_token = {},
                                                                   const EngineOptions& options = {});

// The whole message of that UID in INBOX; empty bytes when there is no such message. When
// `expected_uidvalidity` is given and the folder's differs, the download is refused.
QByteArray download_raw_email_with_credentials(const QString& uid, const ImapAccountSettings& account,
                                               const std::optional<QString>& expected_uidvalidity = {},
                                               const EngineOptions& options = {});

struct OlderDownloadOptions {
  secrets_store::GetPasswordOptions password_store = {};
  EngineOptions engine = {};
};

// The same download for the older single-account configuration: the server and user name of
// "user_config.json" and the password the older store holds for that user name. The account
// id is accepted and not used.
QByteArray download_raw_email(const QString& uid, const std::optional<QString>& account_id = {},
                              const OlderDownloadOptions& options = {});

// An open, logged-in connection with no folder selected; the caller closes it.
std::unique_ptr<imap_client::ImapConnection> connect_imap_with_password(const ImapAccountSettings& account,
                                                                        const EngineOptions& options = {});
// CLOSE when a folder is open, then LOGOUT (pipelined), ignoring every error; null is
// accepted. After a cancellation, LOGOUT alone, without waiting for the answers still due.
void logout_imap_safe(imap_client::ImapConnection* connection);

QList<QList<qint64>> chunk_uids(const QList<qint64>& uids, int size);

// The summaries of a page of UIDs on a connection with INBOX opened, in the order of `uids`:
// its batches of IMAP_LIGHTWEIGHT_BATCH_SIZE are sent pipelined, IMAP_PIPELINE_WINDOW at a
// time; a batch refused or unreadable goes through fetch_lightweight_batch_with_fallback once
// its window has drained, so the result equals the batch-by-batch one.
QList<mail_message_summary::MessageSummary> fetch_lightweight_page(imap_client::ImapConnection& connection,
                                                                   const QList<qint64>& uids,
                                                                   const QString& uidvalidity = {});

// The summaries of up to 10 UIDs on a connection with INBOX opened, in the order of `uids`;
// a refused FETCH is split in halves down to single UIDs, and a failing UID is left out.
QList<mail_message_summary::MessageSummary> fetch_lightweight_batch_with_fallback(
    imap_client::ImapConnection& connection, const QList<qint64>& uids, const QString& uidvalidity = {});

}  // namespace imap_generic
