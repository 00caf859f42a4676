#pragma once
// Generic IMAP engine: reads "INBOX" of a password account strictly read-only. It lists the
// newest messages as message summaries, describing their attachments from the server's
// BODYSTRUCTURE alone (no body is downloaded), and downloads one whole message by UID.
// Each operation opens its own connection on the calling thread and closes it before it
// returns. The BODYSTRUCTURE analysis is pure and is exposed for the other IMAP readers.

#include "mail/imap_client/imap_client.h"
#include "mail/connectors/mail_message_summary.h"
#include "foundation/secrets_store.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

namespace imap_generic {

inline constexpr int IMAP_SOCKET_TIMEOUT_SEC = 30;
inline constexpr int IMAP_RETRY_WAIT_SEC = 1;
inline constexpr int IMAP_LIGHTWEIGHT_BATCH_SIZE = 10;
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

// ---------------------------------------------------------------------------------------
// BODYSTRUCTURE analysis

// A parsed IMAP value: none (NIL), a text, a non-negative integer, or a list.
struct ImapValue {
  using List = std::vector<ImapValue>;
  std::variant<std::monostate, QString, qint64, List> value;

  bool is_none() const { return std::holds_alternative<std::monostate>(value); }
  bool is_list() const { return std::holds_alternative<List>(value); }
  bool is_text() const { return std::holds_alternative<QString>(value); }
  bool is_integer() const { return std::holds_alternative<qint64>(value); }
  const List& list() const;
  const QString& text() const;
  qint64 integer() const;
};

inline constexpr const char* MULTIPART_SUBTYPES[] = {"mixed",    "report",    "signed",     "related",
                                                     "parallel", "encrypted", "alternative"};
inline constexpr const char* KNOWN_ATTACHMENT_EXTENSIONS[] = {
    "7z", "bmp", "doc", "docx", "eml", "gif", "jpeg", "jpg", "msg", "pdf",
    "png", "ppt", "pptx", "rtf", "tif", "tiff", "txt", "xls", "xlsx", "zip"};

// Parses the first value of an IMAP parenthesised text; the parse never reads beyond the end.
class ImapListParser {
 public:
  explicit ImapListParser(QString text) : text_(std::move(text)) {}
  ImapValue parse();

 private:
  ImapValue parse_value();
  void skip_space();
  QString text_;
  qsizetype position_ = 0;
};

// The position of the ")" matching the "(" at `open`, outside quoted strings.
std::optional<qsizetype> find_matching_paren(const QString& text, qsizetype open);
// The BODYSTRUCTURE text (parentheses included) found in response bytes; empty when none.
QString extract_bodystructure_text_from_meta(const QByteArray& data);
// The longest BODYSTRUCTURE text found among several response pieces.
QString extract_bodystructure_payload(const QList<QByteArray>& items);
// The normalised, unwrapped structure of a text; none when it holds no list.
std::optional<ImapValue> parse_bodystructure_text(const QString& text);
// The structure found in one FETCH response (its text before the first literal).
std::optional<ImapValue> extract_bodystructure_from_fetch_part(const imap_client::UntaggedResponse& response);

QString bs_token_str(const ImapValue& value);
bool is_multipart_bodystructure(const ImapValue& node);
// The node itself, or the multipart node a single extra pair of parentheses wraps.
const ImapValue& normalize_bodystructure_root(const ImapValue& node);
// A parameter list as a map from lower-case names to values, decoded as RFC 2231
// (continuations and charsets) and RFC 2047.
QMap<QString, QString> bodystructure_params(const ImapValue& list);
bool leaf_is_attachment(const ImapValue& node);
QString attachment_label_from_leaf(const ImapValue& node, int n);
QList<mail_message_summary::AttachmentMeta> attachments_from_bodystructure(const ImapValue& node, const QString& uid);
void log_bodystructure_diag(const QString& uid, const std::optional<ImapValue>& structure,
                            const QList<mail_message_summary::AttachmentMeta>& attachments);

// A header value decoded from RFC 2047 words (UTF-8 when no charset is named), trimmed.
QString mime_decode_header(const QByteArray& value);
// The INTERNALDATE of a response text as an RFC 2822 local date; unchanged when unreadable.
QString format_internaldate(const QByteArray& response_text);

// ---------------------------------------------------------------------------------------
// Connection, listing and download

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
// CLOSE when a folder is open, then LOGOUT, ignoring every error; null is accepted.
void logout_imap_safe(imap_client::ImapConnection* connection);

QList<QList<qint64>> chunk_uids(const QList<qint64>& uids, int size);

// The summaries of up to 10 UIDs on a connection with INBOX opened, in the order of `uids`;
// a refused FETCH is split in halves down to single UIDs, and a failing UID is left out.
QList<mail_message_summary::MessageSummary> fetch_lightweight_batch_with_fallback(
    imap_client::ImapConnection& connection, const QList<qint64>& uids, const QString& uidvalidity = {});

}  // namespace imap_generic
