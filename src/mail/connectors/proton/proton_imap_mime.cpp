// Proton Mail Bridge engine: reading a downloaded message, its headers with charset fallbacks,
// its body text, its attachment parts and their file names.
#include "mail/connectors/proton/proton_imap.h"

#include "mail/connectors/imap/imap_bodystructure.h"

#include <QCryptographicHash>
#include <QMimeDatabase>
#include <QRegularExpression>

#include <gmime/gmime.h>
#include <iconv.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <functional>

namespace proton_imap {

using mail_message_summary::AttachmentMeta;
using mail_message_summary::MessageSummary;

namespace {

using imap_generic::ensure_gmime;

// ---------------------------------------------------------------------------------------
// Charsets

enum class Undecodable { replace, drop, refuse };

// The bytes decoded from the charset; none when the charset is unknown, or when a byte does
// not decode and `mode` refuses.
std::optional<QString> decode_bytes(const QByteArray& bytes, const QString& charset, Undecodable mode) {
  // An empty charset name counts as unknown, so callers move on to their next choice. Bytes 61 FF
  // 62 read as UTF-8 show the three modes: replace gives "a", U+FFFD, "b"; drop gives "ab"; refuse
  // gives none.
  ensure_gmime();
  const QByteArray name = charset.trimmed().toLatin1();
  if (name.isEmpty()) return std::nullopt;
  iconv_t converter = g_mime_iconv_open("UTF-8", name.constData());
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  QByteArray output;
  std::array<char, 4096> chunk{};
  // iconv takes a non-const pointer but only reads through it. It moves the pointer and the count
  // forward itself, so each pass resumes where the last one stopped.
  char* in = const_cast<char*>(bytes.constData());
  size_t in_left = static_cast<size_t>(bytes.size());
  bool failed = false;
  while (true) {
    char* out = chunk.data();
    size_t out_left = chunk.size();
    // With no input left the call gets a null pointer, which only resets the converter. Empty
    // bytes thus succeed on the first pass and give an empty text, which charset_known relies on.
    const size_t result = iconv(converter, in_left > 0 ? &in : nullptr, &in_left, &out, &out_left);
    // Whatever was converted before an error is kept: this runs before the result is tested, so
    // the good bytes ahead of a bad one are not lost.
    output.append(chunk.data(), static_cast<qsizetype>(chunk.size() - out_left));
    if (result != static_cast<size_t>(-1)) {
      if (in_left == 0) break;
      continue;
    }
    // The chunk is full. Its content is already in the output, so the next pass starts again with
    // an empty chunk and the remaining input.
    if (errno == E2BIG) continue;
    // EILSEQ, or EINVAL for a truncated sequence at the end: one byte is given up.
    if (mode == Undecodable::refuse) {
      failed = true;
      break;
    }
    // These three bytes are U+FFFD in UTF-8, the encoding of the output at this point.
    if (mode == Undecodable::replace) output.append("\xEF\xBF\xBD");
    ++in;
    --in_left;
    if (in_left == 0) break;
  }
  // The refusal leaves the loop by a flag rather than a return, so the converter is closed on that
  // path too.
  g_mime_iconv_close(converter);
  if (failed) return std::nullopt;
  return QString::fromUtf8(output);
}

bool charset_known(const QString& charset) {
  // Converting nothing cannot meet a bad byte, so the answer depends only on whether the converter
  // opens.
  return decode_bytes(QByteArray(), charset, Undecodable::refuse).has_value();
}

// UTF-8, then Windows-1252, then Latin-1: the first that decodes every byte.
QString decode_with_fallbacks(const QByteArray& bytes) {
  // The order matters. UTF-8 comes first because it rejects most text written in another charset:
  // "caf" followed by byte E9 fails there and reads as "café" in Windows-1252. The reverse order
  // would turn real UTF-8 accents into pairs of wrong characters.
  for (const char* charset : {"UTF-8", "WINDOWS-1252"}) {
    if (auto text = decode_bytes(bytes, QString::fromLatin1(charset), Undecodable::refuse)) return *text;
  }
  // Latin-1 gives each of the 256 byte values a character, so this last step cannot fail. It
  // serves the few values Windows-1252 leaves undefined, such as 81.
  return QString::fromLatin1(bytes);
}

// ---------------------------------------------------------------------------------------
// RFC 2047

struct HeaderPiece {
  // Kept undecoded until all neighbours of the same charset are joined, since a character's bytes
  // may be spread over two encoded words.
  QByteArray bytes;
  std::optional<QString> charset;  // none: a plain run
};

// The Q encoding gives bytes, not characters: "=C3=A9" becomes the two bytes C3 A9, and the
// charset is applied later. An "=" without two hexadecimal digits after it stays as written, so
// this decoder has no failure case, unlike decode_b.
QByteArray decode_q(const QString& encoded) {
  const QByteArray text = encoded.toLatin1();
  QByteArray out;
  for (qsizetype at = 0; at < text.size(); ++at) {
    const char c = text.at(at);
    if (c == '_') {
      out.append(' ');
    } else if (c == '=' && at + 2 < text.size() &&
               std::isxdigit(static_cast<unsigned char>(text.at(at + 1))) &&
               std::isxdigit(static_cast<unsigned char>(text.at(at + 2)))) {
      out.append(static_cast<char>(text.mid(at + 1, 2).toInt(nullptr, 16)));
      // The loop's own increment passes the "=", this one the two digits.
      at += 2;
    } else {
      out.append(c);
    }
  }
  return out;
}

// Padding and stray characters are discarded before decoding, and fromBase64 accepts the missing
// padding: "YWI=" is reduced to "YWI" and gives "ab".
std::optional<QByteArray> decode_b(const QString& encoded) {
  QByteArray alphabet;
  for (const QChar c : encoded) {
    const char16_t code = c.unicode();
    if ((code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z') || (code >= '0' && code <= '9') || code == '+' ||
        code == '/') {
      alphabet.append(static_cast<char>(code));
    }
  }
  // Each character carries 6 bits, so one left over after the groups of four cannot make a byte.
  // The word is then refused, and split_rfc2047 refuses the whole value with it.
  if (alphabet.size() % 4 == 1) return std::nullopt;
  return QByteArray::fromBase64(alphabet);
}

// Only the start is trimmed: the blank at the end of a run separates it from the encoded word that
// follows, as in "Re: " before an encoded subject.
QString left_trimmed(const QString& text) {
  qsizetype start = 0;
  while (start < text.size() && text.at(start).isSpace()) ++start;
  return text.mid(start);
}

// The encoded words and plain runs of a value, adjacent words of one charset joined, the
// blanks between two encoded words dropped; none when an encoded word does not decode.
std::optional<QList<HeaderPiece>> split_rfc2047(const QString& value) {
  static const QRegularExpression encoded_word(QStringLiteral(R"(=\?([^?]*?)\?([qQbB])\?(.*?)\?=)"));
  // A first pass lists runs and words in order, and a second one joins them, because whether a
  // blank run is dropped depends on the word after it. `plain` is filled for a run, `charset` and
  // `bytes` for an encoded word.
  struct Word {
    QString plain{};
    bool encoded = false;
    QString charset{};
    QByteArray bytes{};
  };
  QList<Word> words;
  qsizetype position = 0;
  bool first = true;
  for (auto matches = encoded_word.globalMatch(value); matches.hasNext();) {
    const QRegularExpressionMatch match = matches.next();
    QString plain = value.mid(position, match.capturedStart() - position);
    // Only the text ahead of the first encoded word loses its leading blanks. Later runs keep
    // theirs, which separate them from the word before.
    if (first) plain = left_trimmed(plain);
    first = false;
    if (!plain.isEmpty()) words.append({.plain = plain});
    const bool base64 = match.captured(2).compare(QLatin1String("b"), Qt::CaseInsensitive) == 0;
    std::optional<QByteArray> bytes = base64 ? decode_b(match.captured(3)) : decode_q(match.captured(3));
    // One bad word gives up the whole value, so the caller shows the text as written rather than a
    // half-decoded mix.
    if (!bytes) return std::nullopt;
    // A language after "*" (RFC 2231) is not part of the charset.
    words.append({.encoded = true, .charset = match.captured(1).section(QLatin1Char('*'), 0, 0).toLower(), .bytes = *bytes});
    position = match.capturedEnd();
  }
  // The text after the last encoded word, or the whole value when it holds none: a plain value
  // comes out as a single piece.
  const QString rest = value.mid(position);
  if (!rest.isEmpty()) words.append({.plain = rest});
  QList<HeaderPiece> pieces;
  for (qsizetype index = 0; index < words.size(); ++index) {
    const Word& word = words[index];
    const bool between_words = !word.encoded && index > 0 && index + 1 < words.size() && words[index - 1].encoded &&
                               words[index + 1].encoded && word.plain.trimmed().isEmpty();
    if (between_words) continue;
    if (!word.encoded) {
      // Plain text goes back to bytes as UTF-8, so that pieces of both sorts can be decoded alike.
      // Readers of a piece without a charset must try UTF-8 first.
      pieces.append({word.plain.toUtf8(), std::nullopt});
    } else if (!pieces.isEmpty() && pieces.back().charset == word.charset) {
      // Joining happens on bytes: when one utf-8 word ends with C3 and the next starts with A9,
      // the two together decode to "é", while each alone would be invalid. The lower-casing above
      // lets "UTF-8" and "utf-8" join.
      pieces.back().bytes += word.bytes;
    } else {
      pieces.append({word.bytes, word.charset});
    }
  }
  return pieces;
}

bool has_encoded_word(const QString& value) {
  static const QRegularExpression encoded_word(QStringLiteral(R"(=\?[^?]*?\?[qQbB]\?.*?\?=)"));
  return encoded_word.match(value).hasMatch();
}

// Raw header bytes as text: UTF-8 when they are, else through the fallback charsets.
QString header_text(const QByteArray& value) {
  QByteArray unfolded = value;
  // Only the line breaks of a folded header go. The blank that starts each continuation line stays
  // and separates the words: "a", a line break and " b" give "a b".
  unfolded.replace("\r", "").replace("\n", "");
  return decode_with_fallbacks(unfolded);
}

// ---------------------------------------------------------------------------------------
// HTML

QString unescape_html(const QString& text) {
  // The Latin-1 named references, U+00A0 to U+00FF in order, and a few others mail uses.
  static const QStringList latin1 = QStringLiteral(
      "nbsp iexcl cent pound curren yen brvbar sect uml copy ordf laquo not shy reg macr deg plusmn sup2 sup3 "
      "acute micro para middot cedil sup1 ordm raquo frac14 frac12 frac34 iquest Agrave Aacute Acirc Atilde Auml "
      "Aring AElig Ccedil Egrave Eacute Ecirc Euml Igrave Iacute Icirc Iuml ETH Ntilde Ograve Oacute Ocirc Otilde "
      "Ouml times Oslash Ugrave Uacute Ucirc Uuml Yacute THORN szlig agrave aacute acirc atilde auml aring aelig "
      "ccedil egrave eacute ecirc euml igrave iacute icirc iuml eth ntilde ograve oacute ocirc otilde ouml divide "
      "oslash ugrave uacute ucirc uuml yacute thorn yuml").split(QLatin1Char(' '));
  // These characters lie outside the Latin-1 range or at no regular position, so each is paired
  // with its code. Names are case-sensitive in both tables: "dagger" and "Dagger" differ.
  static const QHash<QString, char32_t> others = {
      {"amp", U'&'},       {"lt", U'<'},        {"gt", U'>'},       {"quot", U'"'},     {"apos", U'\''},
      {"euro", U'\u20AC'}, {"hellip", U'\u2026'}, {"ndash", U'\u2013'}, {"mdash", U'\u2014'}, {"lsquo", U'\u2018'},
      {"rsquo", U'\u2019'}, {"sbquo", U'\u201A'}, {"ldquo", U'\u201C'}, {"rdquo", U'\u201D'}, {"bdquo", U'\u201E'},
      {"bull", U'\u2022'}, {"trade", U'\u2122'}, {"OElig", U'\u0152'}, {"oelig", U'\u0153'}, {"Scaron", U'\u0160'},
      {"scaron", U'\u0161'}, {"Yuml", U'\u0178'}, {"dagger", U'\u2020'}, {"Dagger", U'\u2021'}, {"permil", U'\u2030'},
      {"lsaquo", U'\u2039'}, {"rsaquo", U'\u203A'}, {"ensp", U'\u2002'}, {"emsp", U'\u2003'}, {"thinsp", U'\u2009'}};
  // A numeric reference may lack its semicolon, a named one may not, so "&copy" in a link's
  // parameters is left alone. Eight digits at most keep either number within 32 bits.
  static const QRegularExpression reference(QStringLiteral("&(#[0-9]{1,8};?|#[xX][0-9a-fA-F]{1,8};?|[A-Za-z][A-Za-z0-9]{1,7};)"));
  QString out;
  qsizetype position = 0;
  // Matches come from the original text and results go to `out`, so nothing is decoded twice:
  // "&amp;lt;" gives "&lt;" and not "<".
  for (auto matches = reference.globalMatch(text); matches.hasNext();) {
    const QRegularExpressionMatch match = matches.next();
    out += text.mid(position, match.capturedStart() - position);
    position = match.capturedEnd();
    QString body = match.captured(1);
    if (body.endsWith(QLatin1Char(';'))) body.chop(1);
    std::optional<char32_t> code;
    if (body.startsWith(QLatin1Char('#'))) {
      bool ok = false;
      const bool hex = body.size() > 1 && (body.at(1) == QLatin1Char('x') || body.at(1) == QLatin1Char('X'));
      const uint number = hex ? body.mid(2).toUInt(&ok, 16) : body.mid(1).toUInt(&ok, 10);
      // Zero, surrogates and values past U+10FFFF are no characters a text can hold, and become
      // U+FFFD. "&#233;" is valid and gives "é".
      const bool valid = ok && number > 0 && number <= 0x10FFFF && !(number >= 0xD800 && number <= 0xDFFF);
      code = valid ? char32_t(number) : char32_t(0xFFFD);
    } else if (const qsizetype index = latin1.indexOf(body); index >= 0) {
      // The position in the list is the offset from U+00A0, so the names must stay in order and
      // without gaps: "copy" is at index 9 and gives U+00A9.
      code = char32_t(0xA0 + index);
    } else if (others.contains(body)) {
      code = others.value(body);
    }
    if (code) {
      out += QString::fromUcs4(&*code, 1);
    } else {
      // An unknown name is copied as written, ampersand and semicolon included.
      out += match.captured(0);
    }
  }
  out += text.mid(position);
  return out;
}

// ---------------------------------------------------------------------------------------
// Parts

GMimeParserOptions* strict_parser_options() {
  // Parameters keep their RFC 2047 words (RFC 2231 values are decoded): names are read as
  // they were written and decoded by the engine's own rule.
  static GMimeParserOptions* options = [] {
    // Built on first use, which the language makes safe between threads, then shared by every
    // parse and kept until the process ends. Callers must not free or alter it.
    ensure_gmime();
    GMimeParserOptions* created = g_mime_parser_options_new();
    g_mime_parser_options_set_rfc2047_compliance_mode(created, GMIME_RFC_COMPLIANCE_STRICT);
    imap_generic::read_raw_8bit_as_windows_1252(created);
    return created;
  }();
  return options;
}

// A parsed message, released with its last reference.
using MessagePointer = std::unique_ptr<GMimeMessage, void (*)(GMimeMessage*)>;

// The result may hold null, so callers test it before use. The parser and the stream are released
// here, leaving the caller only the message to own.
MessagePointer parse_message(const QByteArray& raw) {
  ensure_gmime();
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.constData(), static_cast<size_t>(raw.size()));
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, strict_parser_options());
  g_object_unref(parser);
  g_object_unref(stream);
  return MessagePointer(message, [](GMimeMessage* held) {
    if (held) g_object_unref(held);
  });
}

// None means the header is absent, empty bytes that it is there without a value. The value is
// still folded and encoded, since GMime's own decoding is bypassed in favour of the engine's rule.
std::optional<QByteArray> raw_header(GMimeObject* object, const char* name) {
  GMimeHeaderList* list = g_mime_object_get_header_list(object);
  GMimeHeader* header = list ? g_mime_header_list_get_header(list, name) : nullptr;
  if (!header) return std::nullopt;
  const char* raw = g_mime_header_get_raw_value(header);
  return QByteArray(raw ? raw : "").trimmed();
}

// Encoded words are not decoded here, which suits structural headers such as Content-ID or Date.
// From and Subject go through decode_rfc2047_header instead. An absent header gives an empty text.
QString header_value_text(GMimeObject* object, const char* name) {
  return header_text(raw_header(object, name).value_or(QByteArray())).trimmed();
}

// A part without a type counts as text/plain, the MIME default. Lower case lets callers compare
// with plain equality.
QString mime_type_of(GMimeObject* part) {
  GMimeContentType* type = g_mime_object_get_content_type(part);
  if (!type) return QStringLiteral("text/plain");
  return (QString::fromUtf8(g_mime_content_type_get_media_type(type)) + QLatin1Char('/') +
          QString::fromUtf8(g_mime_content_type_get_media_subtype(type)))
      .trimmed()
      .toLower();
}

// The disposition "filename", else the Content-Type "name", as written (RFC 2231 decoded).
QString raw_part_name(GMimeObject* part) {
  // GMime returns null for a missing parameter, which becomes an empty string here, so one test
  // covers both an absent and an empty "filename".
  QString name = QString::fromUtf8(g_mime_object_get_content_disposition_parameter(part, "filename"));
  if (name.isEmpty()) name = QString::fromUtf8(g_mime_object_get_content_type_parameter(part, "name"));
  return name;
}

// Every part depth first, the part itself first, attached messages entered.
void walk(GMimeObject* part, const std::function<bool(GMimeObject*)>& visit, int depth = 0) {
  // The depth limit bounds the recursion on a message nested on purpose or by accident; parts at
  // or below it are not visited.
  if (!part || depth >= imap_generic::MAX_BODYSTRUCTURE_DEPTH) return;
  // False from the visitor keeps the walk out of this part's children only. Its siblings are still
  // visited, so a visitor that has finished must keep returning false.
  if (!visit(part)) return;
  if (GMIME_IS_MULTIPART(part)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(part);
    for (int index = 0; index < g_mime_multipart_get_count(multipart); ++index) {
      walk(g_mime_multipart_get_part(multipart, index), visit, depth + 1);
    }
  } else if (GMIME_IS_MESSAGE_PART(part)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
    if (inner) walk(g_mime_message_get_mime_part(inner), visit, depth + 1);
  }
}

QString decode_part_text(GMimeObject* part, const QByteArray& payload) {
  const QString charset = QString::fromUtf8(g_mime_object_get_content_type_parameter(part, "charset"));
  std::optional<QString> text;
  // Bytes that do not decode are dropped, so a few bad ones cannot cost the whole body. Only a
  // missing or unknown charset leads on to UTF-8.
  if (!charset.trimmed().isEmpty()) text = decode_bytes(payload, charset, Undecodable::drop);
  if (!text) text = decode_bytes(payload, QStringLiteral("UTF-8"), Undecodable::drop);
  return text.value_or(QString()).trimmed();
}

QString body_text(GMimeMessage* message) {
  GMimeObject* root = g_mime_message_get_mime_part(message);
  if (!root) return {};
  QString body;
  QString html;
  if (GMIME_IS_MULTIPART(root)) {
    walk(root, [&](GMimeObject* part) {
      // The first non-empty plain text wins. Once it is found, each later part is turned away here
      // before its payload is decoded.
      if (!body.isEmpty()) return false;
      // A named part is an attachment, even when its type is text, and must not pass for the
      // letter.
      if (!raw_part_name(part).isEmpty()) return true;
      const QString type = mime_type_of(part);
      if (type != QLatin1String("text/plain") && type != QLatin1String("text/html")) return true;
      const QString text = decode_part_text(part, imap_generic::mime_part_payload(part));
      if (type == QLatin1String("text/plain") && !text.isEmpty()) {
        body = text;
      } else if (type == QLatin1String("text/html") && html.isEmpty()) {
        // Kept in reserve while the walk goes on, since a plain text found later is preferred. The
        // first HTML part that yields text is the one used.
        html = text;
      }
      // True also lets the walk go down into containers, which the type test above sends back with
      // the same answer.
      return true;
    });
  } else {
    // A single part is the body only when it is text: a bare document is no letter.
    const QString type = mime_type_of(root);
    if (type.startsWith(QLatin1String("text/"))) {
      const QString text = decode_part_text(root, imap_generic::mime_part_payload(root));
      (type == QLatin1String("text/html") ? html : body) = text;
    }
  }
  // HTML is converted only when no plain text was found, and only once the walk has ended.
  if (body.isEmpty() && !html.isEmpty()) body = html_to_text(html);
  return body;
}

// The extension the platform's MIME table gives a content type, with its dot; empty when none.
QString extension_for_type(const QString& mime_type) {
  // The table's suffix has no dot, hence the one added at the end: "application/pdf" gives ".pdf".
  const QMimeType type = QMimeDatabase().mimeTypeForName(mime_type);
  if (!type.isValid()) return {};
  QString suffix = type.preferredSuffix();
  if (suffix.isEmpty()) return {};
  if (suffix == QLatin1String("jpe")) suffix = QStringLiteral("jpg");
  return QLatin1Char('.') + suffix;
}

// The first RFC 2047 piece of a name; none when it does not decode.
std::optional<QString> first_name_piece(const QString& name) {
  const std::optional<QList<HeaderPiece>> pieces = split_rfc2047(name);
  if (!pieces || pieces->isEmpty()) return std::nullopt;
  const HeaderPiece& first = pieces->front();
  // A long name cut into several words of one charset is already a single piece: words holding
  // "rap" and "port.pdf" give "rapport.pdf". An unknown charset gives none, and the caller keeps
  // the name as written.
  return decode_bytes(first.bytes, first.charset.value_or(QStringLiteral("UTF-8")), Undecodable::drop);
}

QString clean_name(const QString& name) {
  QString cleaned;
  // Compatibility normalization must come before the replacement: it turns look-alikes such as the
  // full-width slash U+FF0F into a plain "/", which then becomes "_" like the others. "a/b:c.pdf"
  // gives "a_b_c.pdf".
  for (const QChar c : name.normalized(QString::NormalizationForm_KC)) {
    const char16_t code = c.unicode();
    if (code < 0x20 || code == 0x7f) continue;
    cleaned.append(code == '/' || code == '\\' || code == ':' || code == '?' ? QChar(u'_') : c);
  }
  cleaned = cleaned.trimmed();
  // Dots and blanks go from both ends, so "../x" becomes ".._x" and then "_x". A name made only of
  // dots ends up empty and is treated as missing.
  static const QRegularExpression edges(QStringLiteral("^[ .\\t\\r\\n]+|[ .\\t\\r\\n]+$"));
  return cleaned.remove(edges);
}

QString attachment_filename(GMimeObject* part, int index, const QByteArray& data) {
  QString name = raw_part_name(part);
  if (!name.isEmpty()) name = first_name_piece(name).value_or(name);
  name = clean_name(name);
  const QString extension = extension_for_type(mime_type_of(part));
  if (name.isEmpty()) {
    // Stable: the scan and the fetch name the same bytes alike.
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().left(8));
    // The first part, a PDF, is named "piece_jointe_01_", eight digits and ".pdf". The name
    // depends on the number as well as the bytes, so a caller must pass the same index to get the
    // same name.
    return QStringLiteral("piece_jointe_%1_").arg(index, 2, 10, QLatin1Char('0')) + digest +
           (extension.isEmpty() ? QStringLiteral(".bin") : extension);
  }
  // Any dot counts as an extension already present. "facture" of type application/pdf becomes
  // "facture.pdf"; with a type the table does not know, it stays "facture".
  if (!name.contains(QLatin1Char('.'))) name += extension;
  return name;
}

QList<BridgeAttachmentPart> attachment_parts_of(GMimeMessage* message) {
  QList<BridgeAttachmentPart> parts;
  walk(g_mime_message_get_mime_part(message), [&parts](GMimeObject* part) {
    const QString disposition = header_value_text(part, "Content-Disposition").toLower();
    // A name is enough without the disposition, so named inline images count as attachments too.
    if (!disposition.contains(QLatin1String("attachment")) && raw_part_name(part).isEmpty()) return true;
    QByteArray data = imap_generic::mime_part_payload(part);
    // An empty part is skipped before it takes a number, so numbers stay consecutive. Listing and
    // download both number parts here, and changing what is skipped would shift the numbers held
    // in attachment identifiers.
    if (data.isEmpty()) return true;
    const int index = static_cast<int>(parts.size()) + 1;
    // Braced initializers run in the order written, so the file name is computed from the bytes
    // before the last one moves them away.
    parts.append({.index = index,
                  .filename = attachment_filename(part, index, data),
                  .mime_type = mime_type_of(part),
                  .content_id = header_value_text(part, "Content-ID"),
                  .content_location = header_value_text(part, "Content-Location"),
                  .disposition_header = disposition,
                  .data = std::move(data)});
    return true;
  });
  return parts;
}

}  // namespace

QString decode_rfc2047_header(const QByteArray& value) {
  if (value.isEmpty()) return {};
  const QString text = header_text(value);
  if (!has_encoded_word(text)) return text.trimmed();
  const std::optional<QList<HeaderPiece>> pieces = split_rfc2047(text);
  // A value with a broken encoded word is shown as it was written, unfolded and trimmed.
  if (!pieces) return text.trimmed();
  QString decoded;
  for (const HeaderPiece& piece : *pieces) {
    std::optional<QString> part;
    // A bad byte leaves a visible U+FFFD here, where names and bodies drop it. An unknown charset,
    // or a plain run, goes through the fallbacks instead; a plain run is UTF-8 by then and comes
    // back unchanged.
    if (piece.charset && charset_known(*piece.charset)) part = decode_bytes(piece.bytes, *piece.charset, Undecodable::replace);
    decoded += part ? *part : decode_with_fallbacks(piece.bytes);
  }
  return decoded.trimmed();
}

QString html_to_text(const QString& html) {
  if (html.isEmpty()) return {};
  using Pattern = QRegularExpression;
  // The dot has to match line breaks as well, or a script or style block written over several
  // lines would not be matched whole.
  const auto options = Pattern::CaseInsensitiveOption | Pattern::DotMatchesEverythingOption;
  static const Pattern scripts(QStringLiteral(R"(<(script|style)\b.*?>.*?</\1\s*>)"), options);
  static const Pattern line_break(QStringLiteral(R"(<br\s*/?\s*>)"), options);
  static const Pattern paragraph_end(QStringLiteral(R"(</p\s*>)"), options);
  static const Pattern block_end(QStringLiteral(R"(</(div|li)\s*>)"), options);
  static const Pattern tag(QStringLiteral(R"(<[^>]+>)"), options);
  static const Pattern blanks(QStringLiteral("[ \\t\\r\\f\\x0B]+"));  // PCRE's \v takes line breaks too
  static const Pattern blank_lines(QStringLiteral("\\n{3,}"));
  QString text = html;
  // The order of the replacements matters. Scripts and styles go first with their content, which
  // removing the tags alone would leave in the text; line and block ends become line breaks before
  // the general rule turns the remaining tags into blanks.
  text.replace(scripts, QStringLiteral(" "));
  text.replace(line_break, QStringLiteral("\n"));
  text.replace(paragraph_end, QStringLiteral("\n\n"));
  text.replace(block_end, QStringLiteral("\n"));
  text.replace(tag, QStringLiteral(" "));
  // References are decoded only after the tags are gone, so an escaped "<" in the letter stays as
  // text and is not taken for the start of a tag.
  text = unescape_html(text);
  text.replace(blanks, QStringLiteral(" "));
  // A paragraph end followed by a div end makes three line breaks, brought back to two, which is
  // one blank line.
  text.replace(blank_lines, QStringLiteral("\n\n"));
  return text.trimmed();
}

QString get_attachment_filename(GMimeObject* part, int index) {
  // The payload is decoded again here because a nameless part's name is built from its bytes.
  return attachment_filename(part, index, imap_generic::mime_part_payload(part));
}

QList<BridgeAttachmentPart> parse_attachment_parts(const QByteArray& raw) {
  const MessagePointer message = parse_message(raw);
  // Bytes that are no message and a message without a body both give an empty list, so the caller
  // cannot tell them apart from a message without attachments.
  if (!message || !g_mime_message_get_mime_part(message.get())) return {};
  return attachment_parts_of(message.get());
}

std::optional<MessageSummary> summary_of_raw_message(const QByteArray& raw, const QString& uid,
                                                     const QString& uidvalidity) {
  const MessagePointer message = parse_message(raw);
  if (!message) return std::nullopt;
  GMimeObject* headers = GMIME_OBJECT(message.get());
  MessageSummary summary;
  // The UID serves as the message's identifier. It means something only together with the
  // UIDVALIDITY stored beside it, since a server that changes that value may give the UID to
  // another message.
  summary.id = uid;
  summary.uid = uid;
  summary.uidvalidity = uidvalidity;
  summary.mailbox = summary.folder = QString::fromLatin1(DEFAULT_MAILBOX);
  summary.from = decode_rfc2047_header(raw_header(headers, "From").value_or(QByteArray()));
  summary.subject = decode_rfc2047_header(raw_header(headers, "Subject").value_or(QByteArray()));
  summary.date = header_value_text(headers, "Date");
  summary.body = body_text(message.get());
  if (g_mime_message_get_mime_part(message.get())) {
    // The list is a temporary that lives as long as the loop, so its bytes can be moved into the
    // summary rather than copied. The second attachment of UID 812 gets the identifier "812|2".
    for (BridgeAttachmentPart& part : attachment_parts_of(message.get())) {
      summary.attachments.append(AttachmentMeta{.filename = part.filename,
                                                .attachment_id = uid + QLatin1Char('|') + QString::number(part.index),
                                                .data = std::move(part.data),
                                                .index = part.index});
    }
  }
  return summary;
}

}  // namespace proton_imap
