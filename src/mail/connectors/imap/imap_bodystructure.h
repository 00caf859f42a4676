#pragma once
// IMAP BODYSTRUCTURE analysis: the parser of parenthesised values and the walk that lists a
// message's attachments from its structure alone. Pure functions, shared by the IMAP readers.

#include "mail/imap_client/imap_client.h"
#include "mail/connectors/scan/mail_message_summary.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <variant>
#include <vector>

struct _GMimeObject;
struct _GMimeParserOptions;

namespace imap_generic {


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

// Lists nested deeper than this make a structure unreadable: no real message comes near it,
// and the analysis recurses once per level.
inline constexpr int MAX_BODYSTRUCTURE_DEPTH = 100;

// Parses the first value of an IMAP parenthesised text, or of a response from a position of
// one of its segments on, each literal read in its place as the same bytes in a quoted string
// would be. A quoted string keeps its escapes; quoted strings and atoms are decoded by
// decode_raw_header_bytes. The parse never reads beyond the end and stops at
// MAX_BODYSTRUCTURE_DEPTH nested lists (too_deep() then tells).
class ImapListParser {
 public:
  explicit ImapListParser(const QString& text);
  // The response must outlive the parser.
  ImapListParser(const imap_client::UntaggedResponse& response, qsizetype segment, qsizetype offset);
  ImapValue parse();
  bool too_deep() const { return too_deep_; }
  // Whether every list the parse opened was closed.
  bool complete() const { return complete_; }

 private:
  // A segment's text up to its literal marker, and the literal that follows it.
  struct Piece {
    QByteArrayView text;
    const QByteArray* literal_after = nullptr;
  };
  ImapValue parse_value();
  ImapValue take_literal();
  ImapValue parse_list();
  ImapValue parse_quoted();
  ImapValue parse_atom();
  void skip_space();
  bool at_piece_end() const { return position_ >= pieces_[piece_].text.size(); }
  // Nothing left: the end of the last piece, or of a piece no literal follows.
  bool exhausted() const { return at_piece_end() && !pieces_[piece_].literal_after; }
  char current() const { return pieces_[piece_].text[position_]; }
  QByteArray owned_;
  std::vector<Piece> pieces_;
  size_t piece_ = 0;
  qsizetype position_ = 0;
  int depth_ = 0;
  bool too_deep_ = false;
  bool complete_ = true;
};

// The BODYSTRUCTURE text (parentheses included) found in response bytes; empty when none.
QString extract_bodystructure_text_from_meta(const QByteArray& data);
// The longest BODYSTRUCTURE text found among several response pieces.
QString extract_bodystructure_payload(const QList<QByteArray>& items);
// The normalised, unwrapped structure of a text; none when it holds no list or nests too
// deep (one warning in the diagnostic log).
std::optional<ImapValue> parse_bodystructure_text(const QString& text);
// The structure found in one FETCH response, read from its bytes where it stands: a literal
// inside the structure (a raw 8-bit name) is read in its place, the others are never looked at.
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
QString decode_mime_header(const QByteArray& value);
// GMime, initialised once for the process, its default parser options reading raw 8-bit text
// by the rule of read_raw_8bit_as_windows_1252.
void ensure_gmime();
// Raw 8-bit header text that is not valid UTF-8 (a name sent unencoded by an older mailer) is
// read as Windows-1252, where "€", "’" and "œ" are 0x80, 0x92 and 0x9C: Latin-1 would make
// them control characters. Sets that rule on the parser options.
void read_raw_8bit_as_windows_1252(_GMimeParserOptions* options);
// Raw 8-bit header bytes (a file name sent without encoding) as text: valid UTF-8 as UTF-8,
// else through the fallback charsets of GMime's default parser options, the ones the fetch
// parses downloaded messages with, so that the listing and the fetch name a part alike.
QString decode_raw_header_bytes(QByteArrayView bytes);
// The decoded bytes of a MIME leaf part (transfer encoding undone); empty for a container.
QByteArray mime_part_payload(_GMimeObject* part);
// The INTERNALDATE of a response text as an RFC 2822 local date; unchanged when unreadable.
QString format_internaldate(const QByteArray& response_text);

// One line of the IMAP diagnostic log (event "diag"), cut to 100 characters.
void diag(const QString& text);

}  // namespace imap_generic
