// IMAP BODYSTRUCTURE analysis: value parsing, parameter decoding and the attachment walk.
#include "mail/connectors/imap/imap_bodystructure.h"

#include "foundation/zorva_logging.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimeZone>

#include <gmime/gmime.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace imap_generic {

using imap_client::UntaggedResponse;
using mail_message_summary::AttachmentMeta;

// Turns the structure part of an IMAP FETCH response into a list of attachments without
// downloading the message. The response is scanned for the opening parenthesis, ImapListParser
// builds nested values across text and literals, and the walk visits the leaves, names them and
// merges twins. Raw bytes are decoded while parsing; encoded names are resolved when parameters
// are read. Field positions within a leaf carry the meaning, so empty values are blanked and not
// removed. Helpers for header text, part contents and the date of arrival complete the listing.
const ImapValue::List& ImapValue::list() const { return std::get<List>(value); }
// The accessors throw std::bad_variant_access when the value is of another kind, so callers test
// is_list, is_text or is_integer first.
const QString& ImapValue::text() const { return std::get<QString>(value); }
qint64 ImapValue::integer() const { return std::get<qint64>(value); }

void diag(const QString& text) {
  if (!zorva_logging::is_diagnostic_enabled()) return;
  // The text is cut at 100 characters, so the most useful part of a message belongs at its start.
  zorva_logging::diagnostic_log(QStringLiteral("IMAP"), QStringLiteral("diag"), {{QStringLiteral("status"), text.left(100)}});
}

// UTF-8 has to come first: almost any run of bytes can be read as Windows-1252, so in the other
// order real UTF-8 would turn into wrong letters. The null pointer ends the list.
void read_raw_8bit_as_windows_1252(GMimeParserOptions* options) {
  static const char* charsets[] = {"UTF-8", "windows-1252", nullptr};
  g_mime_parser_options_set_fallback_charsets(options, charsets);
}

// Must run before the first GMime call, which is why the decoding functions call it themselves.
// Later calls cost almost nothing, and several threads may arrive at once.
void ensure_gmime() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_mime_init();
    read_raw_8bit_as_windows_1252(g_mime_parser_options_get_default());
  });
}

namespace {

bool is_ascii(QByteArrayView bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<uchar>(c) < 0x80; });
}

// Takes over a string allocated by GLib and frees it, so the pointer is dead afterwards. Null
// gives an empty text.
QString from_gchar(char* text) {
  const QString result = text ? QString::fromUtf8(text) : QString();
  g_free(text);
  return result;
}

bool is_multipart_subtype(const QString& token) {
  for (const char* subtype : MULTIPART_SUBTYPES) {
    if (token == QLatin1String(subtype)) return true;
  }
  return false;
}

// The comparison is exact, so the extension must come in lower case and without its dot.
bool is_known_extension(const QString& extension) {
  for (const char* known : KNOWN_ATTACHMENT_EXTENSIONS) {
    if (extension == QLatin1String(known)) return true;
  }
  return false;
}

// "Facture.PDF " is trimmed and lowered and gives "pdf"; a name without a dot has no extension and
// fails.
bool ends_in_known_extension(const QString& name) {
  const QString lowered = name.trimmed().toLower();
  const qsizetype dot = lowered.lastIndexOf(QLatin1Char('.'));
  return dot >= 0 && is_known_extension(lowered.mid(dot + 1));
}

// None, or a text that stands for none: empty or "NIL".
bool is_nil(const ImapValue& value) {
  if (value.is_none()) return true;
  if (!value.is_text()) return false;
  const QString& text = value.text();
  // A quoted "NIL" counts as none too, since the parsed value no longer shows whether it had
  // quotes.
  return text.isEmpty() || text.compare(QLatin1String("NIL"), Qt::CaseInsensitive) == 0;
}

// NIL and empty texts become none, in place.
void normalize_value(ImapValue& value) {
  if (value.is_list()) {
    for (ImapValue& item : std::get<ImapValue::List>(value.value)) normalize_value(item);
  } else if (is_nil(value)) {
    value = {};
  }
}

// A multipart body is its parts (lists) followed by its subtype (a string), whatever the
// subtype word: "digest", "appledouble" or a malformed "*" still hold attachments.
std::optional<size_t> find_multipart_subtype_index(const ImapValue& node) {
  if (!node.is_list()) return std::nullopt;
  const ImapValue::List& items = node.list();
  if (items.empty() || !items.front().is_list()) return std::nullopt;
  for (size_t index = 1; index < items.size(); ++index) {
    if (items[index].is_list()) continue;
    // The first item that is not a list decides. In (part)(part) "mixed" the result is 2, which is
    // also the number of parts before it. If that item is a number or none, the node is not a
    // multipart.
    return items[index].is_text() && !bs_token_str(items[index]).isEmpty() ? std::optional<size_t>(index)
                                                                           : std::nullopt;
  }
  return std::nullopt;
}

// The subtype word of a multipart node, lower case; empty for anything else.
QString multipart_subtype_word(const ImapValue& value) {
  const ImapValue& node = normalize_bodystructure_root(value);
  const auto index = find_multipart_subtype_index(node);
  return index ? bs_token_str(node.list()[*index]) : QString();
}

// The disposition list of a leaf: from position 7 on, the first list naming attachment or inline.
const ImapValue* leaf_disposition(const ImapValue& node) {
  const ImapValue::List& items = node.list();
  // The position varies with the type: a plain leaf has seven fields and then the MD5, while a
  // text leaf has its line count in between. Hence the search by content. The returned pointer
  // points into the node and lives no longer than it.
  for (size_t index = 7; index < items.size(); ++index) {
    const ImapValue& item = items[index];
    if (!item.is_list() || item.list().empty()) continue;
    const QString kind = bs_token_str(item.list().front());
    if (kind == QLatin1String("attachment") || kind == QLatin1String("inline")) return &item;
  }
  return nullptr;
}

QString disposition_kind(const ImapValue& node) {
  const ImapValue* disposition = leaf_disposition(node);
  return disposition ? bs_token_str(disposition->list().front()) : QString();
}

// The parameters of the content type are asked first, "filename" before "name", and the
// disposition's file name is the fallback. A name made of blanks counts as missing.
QString leaf_file_name(const ImapValue& node) {
  const ImapValue::List& items = node.list();
  if (items.size() > 2) {
    const QMap<QString, QString> params = bodystructure_params(items[2]);
    for (const QString& key : {QStringLiteral("filename"), QStringLiteral("name")}) {
      const QString value = params.value(key).trimmed();
      if (!value.isEmpty()) return value;
    }
  }
  if (const ImapValue* disposition = leaf_disposition(node); disposition && disposition->list().size() > 1 &&
                                                             disposition->list()[1].is_list()) {
    return bodystructure_params(disposition->list()[1]).value(QStringLiteral("filename")).trimmed();
  }
  return {};
}

// Quoted the way a MIME header would carry it; the IMAP string escapes are the same.
QByteArray mime_parameter(const QString& name, const QString& value) {
  static const QRegularExpression bare_extended(QStringLiteral(R"(^[^\s;"()<>@,\\/\[\]?=]+$)"));
  QByteArray text = name.toUtf8() + '=';
  // An extended value such as UTF-8''a%20b.pdf must stay without quotes to be read as RFC 2231. If
  // it contains a blank or another special character, quoting is the only way to keep it in one
  // piece.
  if (name.endsWith(QLatin1Char('*')) && bare_extended.match(value).hasMatch()) return text + value.toUtf8();
  return text + '"' + value.toUtf8() + '"';
}

// Follows the same tree and the same attachment test as walk, but without merging twins, so its
// count can be higher than the number of attachments listed.
void count_candidates(const ImapValue& node, int& count) {
  if (!node.is_list() || node.list().empty()) return;
  const ImapValue& root = normalize_bodystructure_root(node);
  if (const auto subtype = find_multipart_subtype_index(root); subtype && root.list().size() >= 2) {
    for (size_t index = 0; index < *subtype; ++index) count_candidates(root.list()[index], count);
    return;
  }
  if (leaf_is_attachment(root)) ++count;
}

bool leaf_is_attachment_named(const ImapValue& node, const QString& file_name);
QString attachment_label_named(const ImapValue& node, const QString& file_name, int n);

// Where a segment's literal marker ("{n}", "{n+}" or "~{n}" at its end) starts; its size
// when it has none.
qsizetype literal_marker_start(QByteArrayView segment) {
  qsizetype open = segment.endsWith('}') ? segment.lastIndexOf('{') : -1;
  // For the text ("a" ~{5} the brace is at 6 and the tilde at 5, so the marker starts at 5 and
  // both are cut off.
  if (open > 0 && segment.at(open - 1) == '~') --open;
  return open >= 0 ? open : segment.size();
}

// A response segment's text without the marker of the literal that follows it.
QByteArrayView segment_text(const UntaggedResponse& response, qsizetype index) {
  const QByteArrayView text = response.segments.at(index);
  // The literal with the same index follows the segment. Without one, a closing brace at the end
  // is ordinary text and stays.
  return index < response.literals.size() ? text.first(literal_marker_start(text)) : text;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The first case-insensitive occurrence of `word` from `from` on; -1 when none.
qsizetype index_of_word(QByteArrayView text, QByteArrayView word, qsizetype from) {
  // Only where the first letter matches is the whole word compared.
  const auto first = static_cast<uchar>(word.front()) | 0x20;
  for (qsizetype at = std::max<qsizetype>(from, 0); at + word.size() <= text.size(); ++at) {
    // Setting bit 0x20 folds an ASCII capital to its small letter, so "B" and "b" both pass. The
    // word must not be empty, as its first byte is read before the loop.
    if ((static_cast<uchar>(text[at]) | 0x20) != first) continue;
    if (text.sliced(at, word.size()).compare(word, Qt::CaseInsensitive) == 0) return at;
  }
  return -1;
}

// The "(" that may open the structure in a response text, in the order they are tried: the
// first one after "BODYSTRUCTURE" when `after_bodystructure`, else the first one after each
// "BODY" item (never a "BODY[...]" or "BODY.PEEK[...]" section).
QList<qsizetype> structure_openings(QByteArrayView text, bool after_bodystructure) {
  QList<qsizetype> openings;
  const auto opening_after = [&](qsizetype from) {
    if (const qsizetype open = text.indexOf('(', from); open >= 0) openings.append(open);
  };
  if (after_bodystructure) {
    if (const qsizetype keyword = index_of_word(text, "BODYSTRUCTURE", 0); keyword >= 0) opening_after(keyword);
    return openings;
  }
  for (qsizetype at = index_of_word(text, "BODY", 0); at >= 0; at = index_of_word(text, "BODY", at + 1)) {
    // Position 4 is the byte after "BODY". A blank there means the plain item, while a bracket or
    // dot opens a section and the "S" belongs to BODYSTRUCTURE itself.
    if (at + 4 < text.size() && is_ascii_space(text.at(at + 4))) opening_after(at);
  }
  return openings;
}

// The position of the ")" matching the "(" at `open`, outside quoted strings.
std::optional<qsizetype> find_matching_paren(QByteArrayView text, qsizetype open) {
  int depth = 0;
  bool in_string = false;
  for (qsizetype index = open; index < text.size(); ++index) {
    const char c = text.at(index);
    if (in_string) {
      // A backslash hides the next byte, so an escaped quote does not end the string.
      if (c == '\\') {
        ++index;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) return index;
    }
  }
  return std::nullopt;
}

// The normalised, unwrapped structure of a parsed value; none for anything but a list.
std::optional<ImapValue> structure_of(ImapValue parsed) {
  if (!parsed.is_list()) return std::nullopt;
  normalize_value(parsed);
  // Comparing addresses tells whether the root was wrapped in one more list. If so, the inner list
  // is moved out, which spares a copy of the whole tree.
  if (&normalize_bodystructure_root(parsed) != &parsed) return std::move(std::get<ImapValue::List>(parsed.value).front());
  return parsed;
}

void warn_too_deep() {
  zorva_logging::warning_log(QStringLiteral("IMAP"), QStringLiteral("bodystructure_too_deep"),
                             {{QStringLiteral("count"), MAX_BODYSTRUCTURE_DEPTH}});
}

// Response bytes as text: ASCII as it is, each quoted string decoded on its own by the rule
// of decode_raw_header_bytes (one part's name may be UTF-8 and another's Windows-1252).
QString response_text_with_decoded_strings(const QByteArray& data) {
  QString text;
  text.reserve(data.size());
  qsizetype index = 0;
  while (index < data.size()) {
    const qsizetype quote = data.indexOf('"', index);
    if (quote < 0) {
      text += QString::fromLatin1(data.mid(index));
      break;
    }
    text += QString::fromLatin1(data.mid(index, quote + 1 - index));
    qsizetype end = quote + 1;
    while (end < data.size() && data.at(end) != '"') end += data.at(end) == '\\' ? 2 : 1;
    // A backslash as the last byte makes the scan jump one past the end, so the position is pulled
    // back before it is used as a length.
    end = std::min(end, data.size());
    text += decode_raw_header_bytes(data.mid(quote + 1, end - quote - 1));
    // The closing quote is written only if it was there; a cut-off string stays cut off.
    if (end < data.size()) text += QLatin1Char('"');
    index = end + 1;
  }
  return text;
}

// Remembers where an accepted attachment sits in the result. An index stays right when the list
// grows and moves its entries, which a pointer would not.
struct TwinEntry {
  QString key;
  qsizetype position;  // in the result list
};

// Visits the parts depth first and in order, so the numbers follow the order of the leaves in the
// message. The counter, the twins and the result are shared by the whole recursion.
void walk(const ImapValue& value, const QString& uid, int& counter, QList<TwinEntry>& twins,
          QList<AttachmentMeta>& result) {
  if (!value.is_list() || value.list().empty()) return;
  const ImapValue& node = normalize_bodystructure_root(value);
  if (is_multipart_bodystructure(node)) {
    const size_t subtype = *find_multipart_subtype_index(node);
    for (size_t index = 0; index < subtype; ++index) walk(node.list()[index], uid, counter, twins, result);
    return;
  }
  const QString file_name = leaf_file_name(node);
  if (!leaf_is_attachment_named(node, file_name)) return;
  // Counted before the twin check, so a merged twin still uses up its number. With leaves A, a
  // sizeless copy of A, and B, the ids end in 1 and 3, and each number stays tied to its leaf.
  const int n = ++counter;
  const ImapValue::List& items = node.list();
  QString media = bs_token_str(items[0]);
  if (media.isEmpty()) media = QStringLiteral("application");
  QString subtype = items.size() > 1 ? bs_token_str(items[1]) : QString();
  if (subtype.isEmpty()) subtype = QStringLiteral("octet-stream");
  // Position 6 holds the octets in the transfer encoding, so a base64 part reports about a third
  // more than the decoded file. Anything but a number counts as 0, unknown.
  const qint64 size = items.size() > 6 && items[6].is_integer() ? items[6].integer() : 0;
  AttachmentMeta entry{.filename = attachment_label_named(node, file_name, n),
                       .mime_type = media + QLatin1Char('/') + subtype,
                       .attachment_id = uid + QLatin1Char('|') + QString::number(n),
                       .size = size};
  const QString key = entry.filename.trimmed().toLower() + QLatin1Char('\n') + entry.mime_type.trimmed().toLower();
  for (const TwinEntry& twin : twins) {
    if (twin.key != key) continue;
    AttachmentMeta& earlier = result[twin.position];
    // Same name and type are merged only if one of the two sizes is 0, and the known size
    // survives. Two entries with real sizes are both kept, even when the sizes are equal.
    if (earlier.size == 0 || entry.size == 0) {
      if (entry.size > earlier.size) earlier.size = entry.size;
      return;
    }
  }
  twins.append({key, result.size()});
  if (zorva_logging::is_diagnostic_enabled()) diag(QStringLiteral("PJ uid=%1 part=%2").arg(uid).arg(n));
  result.append(std::move(entry));
}

}  // namespace

// The pieces are views into owned_, so the UTF-8 bytes have to be kept as a member for as long as
// the parser works.
ImapListParser::ImapListParser(const QString& text) : owned_(text.toUtf8()) { pieces_.push_back({owned_}); }

// Lays out the response from the given segment on as text pieces, each with a pointer to the
// literal that follows it. Nothing is copied, so the response must outlive the parser. The offset
// applies to the first piece only and is clamped to its length.
ImapListParser::ImapListParser(const UntaggedResponse& response, qsizetype segment, qsizetype offset) {
  for (qsizetype index = std::max<qsizetype>(segment, 0); index < response.segments.size(); ++index) {
    QByteArrayView text = segment_text(response, index);
    const QByteArray* literal = index < response.literals.size() ? &response.literals.at(index) : nullptr;
    if (index == segment) text = text.sliced(std::clamp<qsizetype>(offset, 0, text.size()));
    pieces_.push_back({text, literal});
  }
  // The parse always ends on a piece no literal follows.
  if (pieces_.empty() || pieces_.back().literal_after) pieces_.push_back({});
}

// Stops at the end of the piece even if more follow, because the literal in between is a value
// that must be read first.
void ImapListParser::skip_space() {
  while (!at_piece_end() && is_ascii_space(current())) ++position_;
}

ImapValue ImapListParser::parse() { return parse_value(); }

ImapValue ImapListParser::parse_value() {
  skip_space();
  if (exhausted()) return {};
  // The order of the tests matters: the end of the whole input comes first, so a piece end reached
  // here has a literal behind it.
  if (at_piece_end()) return take_literal();
  switch (current()) {
    case '(':
      return parse_list();
    case '"':
      return parse_quoted();
    default:
      return parse_atom();
  }
}

ImapValue ImapListParser::take_literal() {
  QByteArray literal = *pieces_[piece_].literal_after;
  ++piece_;
  position_ = 0;
  // Gives the literal the escapes a quoted string would carry, since mime_parameter puts both
  // between quotes. Backslashes come first; otherwise those added for the quotes would be doubled.
  // A literal a"b\c becomes a\"b\\c.
  literal.replace('\\', "\\\\").replace('"', "\\\"");
  return {decode_raw_header_bytes(literal)};
}

ImapValue ImapListParser::parse_list() {
  // Limits the recursion on deeply nested input. Moving the cursor to the very end makes each
  // enclosing list see exhausted input, so the whole parse unwinds at once.
  if (depth_ >= MAX_BODYSTRUCTURE_DEPTH) {
    too_deep_ = true;
    complete_ = false;
    piece_ = pieces_.size() - 1;
    position_ = pieces_.back().text.size();
    return {};
  }
  ++position_;
  ++depth_;
  ImapValue::List items;
  items.reserve(8);  // a leaf has seven to twelve fields
  while (true) {
    skip_space();
    // The closing parenthesis is missing. What was read is still returned, with complete_ cleared;
    // extract_bodystructure_from_fetch_part then tries the next opening, while
    // parse_bodystructure_text looks only at too_deep and accepts the list.
    if (exhausted()) {
      complete_ = false;
      break;
    }
    // Has to be tested before parse_value: parse_atom stops at a ")" without moving, and the loop
    // would never advance.
    if (!at_piece_end() && current() == ')') {
      ++position_;
      break;
    }
    items.push_back(parse_value());
  }
  --depth_;
  return {std::move(items)};
}

// Returns the text between the quotes with its backslash escapes still in place. A string never
// continues into the next piece; when the closing quote is missing, it ends with the piece.
ImapValue ImapListParser::parse_quoted() {
  const QByteArrayView text = pieces_[piece_].text;
  const qsizetype start = ++position_;
  while (position_ < text.size() && text[position_] != '"') position_ += text[position_] == '\\' ? 2 : 1;
  // The loop can jump past the end on a trailing backslash, so both positions are limited before
  // slicing.
  const qsizetype end = std::min(position_, text.size());
  position_ = std::min(position_ + 1, text.size());
  return {decode_raw_header_bytes(text.sliced(start, end - start))};
}

ImapValue ImapListParser::parse_atom() {
  const QByteArrayView text = pieces_[piece_].text;
  const qsizetype start = position_;
  while (position_ < text.size() && text[position_] != ' ' && text[position_] != ')') ++position_;
  // The loop above stops at a blank or ")", so a tab or line break at the end of the atom is
  // removed here.
  const QByteArrayView atom = text.sliced(start, position_ - start).trimmed();
  if (atom.isEmpty() || atom.compare("NIL", Qt::CaseInsensitive) == 0) return {};
  if (std::all_of(atom.begin(), atom.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    bool ok = false;
    const qint64 number = atom.toLongLong(&ok);
    // Digits too many for 64 bits fail the conversion and are kept as text, so no wrong number is
    // passed on.
    if (ok) return {number};
  }
  return {decode_raw_header_bytes(atom)};
}

QString extract_bodystructure_text_from_meta(const QByteArray& data) {
  // BODYSTRUCTURE is preferred to BODY, whose short form lacks the disposition. The first opening
  // with a matching end wins.
  for (const bool after_bodystructure : {true, false}) {
    for (const qsizetype open : structure_openings(data, after_bodystructure)) {
      if (const auto close = find_matching_paren(data, open)) {
        return response_text_with_decoded_strings(data.mid(open, *close - open + 1));
      }
    }
  }
  return {};
}

QString extract_bodystructure_payload(const QList<QByteArray>& items) {
  QString best;
  for (const QByteArray& item : items) {
    const QString found = extract_bodystructure_text_from_meta(item);
    // The longest structure is taken, as it carries the most detail; on equal length the earlier
    // item stays.
    if (found.size() > best.size()) best = found;
  }
  return best;
}

// The common form for comparing words: trimmed, lower case, with empty for none, NIL and lists. A
// number becomes its digits, so an unquoted numeric name still works.
QString bs_token_str(const ImapValue& value) {
  if (value.is_integer()) return QString::number(value.integer());
  if (!value.is_text() || value.text().compare(QLatin1String("NIL"), Qt::CaseInsensitive) == 0) return {};
  return value.text().trimmed().toLower();
}

bool is_multipart_bodystructure(const ImapValue& node) {
  return node.is_list() && node.list().size() >= 2 && find_multipart_subtype_index(node).has_value();
}

// Some roots come as a list whose single item is the multipart. One such layer is removed; a
// wrapped single leaf is left alone. The result refers into the argument, so it must not outlive
// it.
const ImapValue& normalize_bodystructure_root(const ImapValue& node) {
  if (node.is_list() && node.list().size() == 1 && is_multipart_bodystructure(node.list().front())) {
    return node.list().front();
  }
  return node;
}

std::optional<ImapValue> parse_bodystructure_text(const QString& text) {
  const QString trimmed = text.trimmed();
  // Anything not starting with a parenthesis is no structure and gives none, before a parser is
  // even built.
  if (!trimmed.startsWith(QLatin1Char('('))) return std::nullopt;
  ImapListParser parser(trimmed);
  ImapValue parsed = parser.parse();
  if (parser.too_deep()) {
    warn_too_deep();
    return std::nullopt;
  }
  return structure_of(std::move(parsed));
}

std::optional<ImapValue> extract_bodystructure_from_fetch_part(const UntaggedResponse& response) {
  for (const bool after_bodystructure : {true, false}) {
    for (qsizetype segment = 0; segment < response.segments.size(); ++segment) {
      for (const qsizetype open : structure_openings(segment_text(response, segment), after_bodystructure)) {
        ImapListParser parser(response, segment, open);
        ImapValue parsed = parser.parse();
        if (parser.too_deep()) {
          warn_too_deep();
          // Nesting beyond the limit ends the search altogether, whereas an incomplete list merely
          // moves it on to the next opening.
          return std::nullopt;
        }
        if (parser.complete()) return structure_of(std::move(parsed));
      }
    }
  }
  return std::nullopt;
}

QMap<QString, QString> bodystructure_params(const ImapValue& list) {
  QMap<QString, QString> params;
  if (!list.is_list()) return params;
  QList<std::pair<QString, QString>> pairs;
  const ImapValue::List& items = list.list();
  // Names and values alternate. A last name without a value is ignored, since its partner would
  // lie past the end.
  for (size_t index = 0; index + 1 < items.size(); index += 2) {
    const QString name = bs_token_str(items[index]);
    const ImapValue& value = items[index + 1];
    if (name.isEmpty() || is_nil(value) || value.is_list()) continue;
    pairs.append({name, value.is_text() ? value.text() : QString::number(value.integer())});
  }
  if (pairs.isEmpty()) return params;
  // Plain values (ASCII, unquoted, no encoded word, no RFC 2231 name) are taken as they are.
  const auto plain = [](const std::pair<QString, QString>& pair) {
    const QString& value = pair.second;
    if (pair.first.contains(QLatin1Char('*')) || value.contains(QLatin1String("=?")) || value.trimmed() != value) {
      return false;
    }
    return std::all_of(value.begin(), value.end(), [](QChar c) {
      return c.unicode() >= 0x20 && c.unicode() < 0x7f && c != QLatin1Char('"') && c != QLatin1Char('\\');
    });
  };
  if (std::all_of(pairs.begin(), pairs.end(), plain)) {
    for (const auto& [name, value] : pairs) {
      // The first of several equal names wins here, as it does in the two passes further down.
      if (!value.isEmpty() && !params.contains(name)) params.insert(name, value);
    }
    return params;
  }
  // RFC 2231 (continuations, charsets, the joined "name*" form) and RFC 2047 words.
  ensure_gmime();
  QByteArray header;
  // All pairs go into one header, because a continued name is spread over several of them:
  // filename*0="rap" and filename*1="port.pdf" only together give "rapport.pdf".
  for (const auto& [name, value] : pairs) header += (header.isEmpty() ? "" : "; ") + mime_parameter(name, value);
  if (GMimeParamList* decoded = g_mime_param_list_parse(nullptr, header.constData())) {
    for (int index = 0; index < g_mime_param_list_length(decoded); ++index) {
      // The parameter belongs to the list and is not released on its own; the list itself is
      // released after the loop.
      GMimeParam* param = g_mime_param_list_get_parameter_at(decoded, index);
      const QString name = QString::fromUtf8(g_mime_param_get_name(param)).trimmed().toLower();
      const QString value = QString::fromUtf8(g_mime_param_get_value(param));
      if (!name.isEmpty() && !value.isEmpty() && !params.contains(name)) params.insert(name, value);
    }
    g_object_unref(decoded);
  }
  for (const auto& [name, value] : pairs) {
    // Fills in names GMime did not return, with the raw value decoded. Starred names are left out,
    // as a lone fragment is no usable value.
    if (!params.contains(name) && !name.endsWith(QLatin1Char('*')) && !name.contains(QLatin1Char('*'))) {
      params.insert(name, decode_mime_header(value.toUtf8()));
    }
  }
  return params;
}

bool leaf_is_attachment(const ImapValue& node) {
  return node.is_list() && leaf_is_attachment_named(node, leaf_file_name(node));
}

namespace {

// Decides from type, disposition and name, in that order of exclusions. The name comes from the
// caller so that walk works it out just once per leaf. Containers and message parts are never
// attachments themselves.
bool leaf_is_attachment_named(const ImapValue& node, const QString& file_name) {
  if (!node.is_list() || node.list().empty() || is_multipart_bodystructure(node)) return false;
  const ImapValue::List& items = node.list();
  const QString media = bs_token_str(items[0]);
  const QString subtype = items.size() > 1 ? bs_token_str(items[1]) : QString();
  if (media == QLatin1String("multipart") || media == QLatin1String("message")) return false;
  const QString disposition = disposition_kind(node);
  if (media == QLatin1String("text") && (subtype == QLatin1String("plain") || subtype == QLatin1String("html"))) {
    // A plain or HTML text is usually the body, so it needs a file name to count, even with an
    // attachment disposition.
    return !file_name.isEmpty();
  }
  if (disposition == QLatin1String("attachment")) return true;
  if (!file_name.isEmpty()) {
    // Inline images with a name but no known extension are taken for pictures inside the text.
    // With a known extension they are listed, and so is any other named leaf.
    return !(media == QLatin1String("image") && disposition == QLatin1String("inline") &&
             !ends_in_known_extension(file_name));
  }
  if (disposition == QLatin1String("inline") || media == QLatin1String("image")) return false;
  if (media == QLatin1String("application") || media == QLatin1String("audio") || media == QLatin1String("video")) {
    // Neither a name nor an attachment disposition is left to go by, so the subtype has to
    // identify a document: first as a known extension, then by exact word, then by a part of the
    // word.
    if (is_known_extension(subtype)) return true;
    for (const char* exact : {"octet-stream", "pdf", "msword", "vnd.ms-excel"}) {
      if (subtype == QLatin1String(exact)) return true;
    }
    for (const char* part : {"pdf", "word", "excel", "powerpoint", "opendocument"}) {
      // Catches long names; "vnd.openxmlformats-officedocument.wordprocessingml.document" is
      // recognised by "word".
      if (subtype.contains(QLatin1String(part))) return true;
    }
  }
  return false;
}

}  // namespace

QString attachment_label_from_leaf(const ImapValue& node, int n) {
  return attachment_label_named(node, node.is_list() ? leaf_file_name(node) : QString(), n);
}

namespace {

// Leaf number 3 of type application/pdf without a name becomes "piece_jointe_3.pdf". If the
// subtype has characters unfit for an extension, the media type takes its place, except for
// "application", which would say nothing.
QString attachment_label_named(const ImapValue& node, const QString& file_name, int n) {
  if (!file_name.isEmpty()) return decode_mime_header(file_name.toUtf8());
  const ImapValue::List empty;
  const ImapValue::List& items = node.is_list() ? node.list() : empty;
  const QString media = items.size() > 0 ? bs_token_str(items[0]) : QString();
  const QString subtype = items.size() > 1 ? bs_token_str(items[1]) : QString();
  static const QRegularExpression plain_subtype(QStringLiteral(R"(^[a-z0-9.+\-]+$)"));
  const QString base = QStringLiteral("piece_jointe_%1").arg(n);
  if (plain_subtype.match(subtype).hasMatch()) return base + QLatin1Char('.') + subtype;
  if (!media.isEmpty() && media != QLatin1String("application")) return base + QLatin1Char('.') + media;
  return base;
}

}  // namespace

QList<AttachmentMeta> attachments_from_bodystructure(const ImapValue& node, const QString& uid) {
  QList<AttachmentMeta> result;
  QList<TwinEntry> twins;
  // Numbering starts afresh for each message, so an id such as "481|2" means the second attachment
  // leaf of that message and depends on walking the same structure in the same way.
  int counter = 0;
  walk(node, uid, counter, twins, result);
  return result;
}

void log_bodystructure_diag(const QString& uid, const std::optional<ImapValue>& structure,
                            const QList<AttachmentMeta>& attachments) {
  if (attachments.isEmpty() || !zorva_logging::is_diagnostic_enabled()) return;
  int candidates = 0;
  bool multipart = false;
  if (structure) {
    count_candidates(*structure, candidates);
    multipart = is_multipart_bodystructure(normalize_bodystructure_root(*structure));
  }
  qsizetype named = 0;
  for (const AttachmentMeta& attachment : attachments) named += attachment.filename.isEmpty() ? 0 : 1;
  const auto word = [](bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); };
  diag(QStringLiteral("uid=%1 has_bodystructure=%2 multipart=%3 attachment_candidates=%4 filenames_detected=%5")
           .arg(uid, word(structure.has_value()), word(multipart))
           .arg(candidates)
           .arg(named));
  if (multipart) diag(QStringLiteral("multipart détecté uid=%1").arg(uid));
  // Dereferencing is allowed here because `multipart` can only be true when a structure was given.
  if (multipart && !is_multipart_subtype(multipart_subtype_word(*structure))) {
    diag(QStringLiteral("sous-type multipart inhabituel uid=%1").arg(uid));
  }
}

// Returns the contents with the transfer encoding undone. A multipart, a message or a part without
// content gives an empty array.
QByteArray mime_part_payload(GMimeObject* part) {
  if (!GMIME_IS_PART(part)) return {};
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
  if (!content) return {};
  GMimeStream* stream = g_mime_stream_mem_new();
  g_mime_data_wrapper_write_to_stream(content, stream);
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  // The byte array belongs to the stream, so it is copied before the stream is released. The
  // content object is borrowed from the part and is not released here.
  QByteArray result(reinterpret_cast<const char*>(bytes->data), static_cast<qsizetype>(bytes->len));
  g_object_unref(stream);
  return result;
}

QString decode_raw_header_bytes(QByteArrayView bytes) {
  if (is_ascii(bytes)) return QString::fromLatin1(bytes);
  // Stateless makes a sequence cut off at the end count as an error instead of being held back for
  // a next call.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8.decode(bytes);
  // Valid UTF-8 is accepted before any guess. The bytes C3 A9 give "é" here, while a lone E9 is an
  // error and becomes "é" through the Windows-1252 fallback below.
  if (!utf8.hasError()) return text;
  ensure_gmime();
  return from_gchar(g_mime_utils_decode_8bit(g_mime_parser_options_get_default(), bytes.constData(),
                                             static_cast<size_t>(bytes.size())));
}

QString decode_mime_header(const QByteArray& value) {
  if (value.trimmed().isEmpty()) return {};
  // Without an encoded word or an 8-bit byte, GMime gives the text back as it is.
  if (!value.contains("=?") && is_ascii(value)) return QString::fromLatin1(value).trimmed();
  ensure_gmime();
  const QString decoded = from_gchar(g_mime_utils_header_decode_text(nullptr, value.constData()));
  // If GMime returns nothing, the undecoded text is shown, as an odd name is more useful than
  // none.
  return decoded.isEmpty() ? QString::fromUtf8(value).trimmed() : decoded.trimmed();
}

namespace {

// The offset from UTC of the system zone at that instant, looked up once per quarter of an
// hour (every zone changes its offset on such a boundary): a zone lookup costs microseconds.
int local_offset_at(qint64 utc_seconds) {
  static const QTimeZone local_zone = QTimeZone::systemTimeZone();
  // One cache per thread, so no lock is needed.
  thread_local QHash<qint64, int> offsets;
  // Rounds down also before 1970: second -1 gives (-1 - 899) / 900 = -1, the slot from -900 to -1.
  // Plain division would put it into slot 0.
  const qint64 slot = utc_seconds >= 0 ? utc_seconds / 900 : (utc_seconds - 899) / 900;
  if (const auto found = offsets.constFind(slot); found != offsets.constEnd()) return *found;
  // Bounds the memory by starting over; the values can be looked up again at any time.
  if (offsets.size() > 4096) offsets.clear();
  const int offset = local_zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(slot * 900, Qt::UTC));
  offsets.insert(slot, offset);
  return offset;
}

}  // namespace

namespace {

struct InternalDate {
  QDate date;
  QTime time;
  // Seconds east of UTC: +0130 is 5400 and -0530 is -19800.
  int offset_seconds = 0;
};

// "d-Mon-yyyy hh:mm:ss +hhmm" (the day may have one digit and leading blanks); none otherwise.
std::optional<InternalDate> parse_internaldate(QByteArrayView value) {
  qsizetype at = 0;
  while (at < value.size() && is_ascii_space(value[at])) ++at;
  // Reads at most max_digits and moves the cursor even when too few are found, so a failure has to
  // end the whole parse.
  const auto number = [&](int min_digits, int max_digits) -> std::optional<int> {
    int result = 0;
    int count = 0;
    while (count < max_digits && at < value.size() && value[at] >= '0' && value[at] <= '9') {
      result = result * 10 + (value[at++] - '0');
      ++count;
    }
    return count >= min_digits ? std::optional<int>(result) : std::nullopt;
  };
  const auto expect = [&](char c) { return at < value.size() && value[at] == c ? (++at, true) : false; };
  const auto day = number(1, 2);
  // The length is checked here because the slice for the month name requires three bytes to be
  // there.
  if (!day || !expect('-') || at + 3 > value.size()) return std::nullopt;
  static const QByteArrayView months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
  const QByteArrayView month_name = value.sliced(at, 3);
  at += 3;
  int month = 0;
  for (int index = 0; index < 12 && month == 0; ++index) {
    if (month_name.compare(months[index], Qt::CaseInsensitive) == 0) month = index + 1;
  }
  if (month == 0 || !expect('-')) return std::nullopt;
  const auto year = number(4, 4);
  if (!year || !expect(' ')) return std::nullopt;
  const auto hour = number(2, 2);
  if (!hour || !expect(':')) return std::nullopt;
  const auto minute = number(2, 2);
  if (!minute || !expect(':')) return std::nullopt;
  const auto second = number(2, 2);
  if (!second || !expect(' ') || at >= value.size() || (value[at] != '+' && value[at] != '-')) return std::nullopt;
  const int sign = value[at++] == '-' ? -1 : 1;
  const auto offset_hours = number(2, 2);
  const auto offset_minutes = number(2, 2);
  // Nothing may follow the offset; trailing bytes reject the value.
  if (!offset_hours || !offset_minutes || at != value.size()) return std::nullopt;
  const InternalDate parsed{.date = QDate(*year, month, *day),
                            .time = QTime(*hour, *minute, *second),
                            .offset_seconds = sign * (*offset_hours * 3600 + *offset_minutes * 60)};
  // The digits alone do not make a date: 31 February or a second of 60 is turned down here.
  if (!parsed.date.isValid() || !parsed.time.isValid()) return std::nullopt;
  return parsed;
}

// The instant as an RFC 2822 date in the system zone.
QString rfc2822_local_date(const InternalDate& parsed) {
  constexpr qint64 UNIX_EPOCH_JULIAN_DAY = 2440588;
  // Subtracting the offset gives UTC. For 05-Mar-2024 14:03:00 +0100, day 19787 plus 50580 seconds
  // minus 3600 is 1709643780; in a zone at -0500 it is then written as 08:03:00 -0500.
  const qint64 utc = (parsed.date.toJulianDay() - UNIX_EPOCH_JULIAN_DAY) * 86400 +
                     parsed.time.msecsSinceStartOfDay() / 1000 - parsed.offset_seconds;
  const int local_offset = local_offset_at(utc);
  const qint64 local = utc + local_offset;
  // Rounded down like the slots above, so that second -1 falls on day -1 at 86399 seconds,
  // 23:59:59, and the second of the day never becomes negative.
  const qint64 local_day = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  const QDate local_date = QDate::fromJulianDay(local_day + UNIX_EPOCH_JULIAN_DAY);
  const int second_of_day = static_cast<int>(local - local_day * 86400);
  static const char* const week_days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static const char* const month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Without its sign, which is written separately: -19800 seconds are 330 minutes, printed as "-"
  // and "0530".
  const int minutes = std::abs(local_offset) / 60;
  // "Tue, 05 Mar 2024 14:03:00 +0100", written digit by digit (one listing formats hundreds).
  char text[48];
  // The usual form takes 31 characters of the 48. No terminating zero is written, so the length is
  // passed along at the end.
  char* at = text;
  const auto put = [&at](const char* word) {
    while (*word) *at++ = *word++;
  };
  const auto two_digits = [&at](int value) {
    *at++ = static_cast<char>('0' + value / 10);
    *at++ = static_cast<char>('0' + value % 10);
  };
  put(week_days[local_date.dayOfWeek() - 1]);
  put(", ");
  two_digits(local_date.day());
  *at++ = ' ';
  put(month_names[local_date.month() - 1]);
  *at++ = ' ';
  // two_digits handles 0 to 99 only, so other years take the slower way, where 999 is padded to
  // "0999".
  if (const int year = local_date.year(); year >= 1000 && year <= 9999) {
    two_digits(year / 100);
    two_digits(year % 100);
  } else {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d", year);
    put(digits);
  }
  *at++ = ' ';
  two_digits(second_of_day / 3600);
  *at++ = ':';
  two_digits(second_of_day / 60 % 60);
  *at++ = ':';
  two_digits(second_of_day % 60);
  *at++ = ' ';
  *at++ = local_offset < 0 ? '-' : '+';
  two_digits(minutes / 60 % 100);
  two_digits(minutes % 60);
  return QString::fromLatin1(text, at - text);
}

}  // namespace

// Gives an empty text when the item or its closing quote is missing, and the raw value when it
// cannot be parsed, so a listing still has something to show.
QString format_internaldate(const QByteArray& response_text) {
  QByteArray value;
  if (const qsizetype at = response_text.indexOf("INTERNALDATE \""); at >= 0) {
    // 14 is the length of INTERNALDATE, the blank and the opening quote. This exact spelling
    // avoids converting the whole response for the regular expression, which handles other letter
    // cases.
    const qsizetype start = at + 14;
    const qsizetype end = response_text.indexOf('"', start);
    if (end < 0) return {};
    value = response_text.sliced(start, end - start);
  } else {
    static const QRegularExpression item(QStringLiteral(R"re(INTERNALDATE "([^"]*)")re"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch found = item.match(QString::fromLatin1(response_text));
    if (!found.hasMatch()) return {};
    value = found.captured(1).toLatin1();
  }
  const std::optional<InternalDate> parsed = parse_internaldate(value);
  return parsed ? rfc2822_local_date(*parsed) : QString::fromLatin1(value);
}

}  // namespace imap_generic
