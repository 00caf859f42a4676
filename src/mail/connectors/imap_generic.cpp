#include "mail/connectors/imap_generic.h"

#include "mail/accounts/json_value_text.h"
#include "mail/accounts/older_user_config.h"
#include "foundation/zorva_logging.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLocale>
#include <QRegularExpression>
#include <QThread>
#include <QTimeZone>

#include <gmime/gmime.h>

#include <mutex>

namespace imap_generic {

using imap_client::ImapConnection;
using imap_client::UntaggedResponse;
using mail_message_summary::AttachmentMeta;
using mail_message_summary::ListingPage;
using mail_message_summary::MessageSummary;

ImapEngineError::ImapEngineError(const QString& message) : std::runtime_error(message.toStdString()) {}

QString ImapEngineError::message() const { return QString::fromUtf8(what()); }

const ImapValue::List& ImapValue::list() const { return std::get<List>(value); }
const QString& ImapValue::text() const { return std::get<QString>(value); }
qint64 ImapValue::integer() const { return std::get<qint64>(value); }

namespace {

const QString INBOX = QStringLiteral("INBOX");

void diag(const QString& text) {
  zorva_logging::diagnostic_log(QStringLiteral("IMAP"), QStringLiteral("diag"), {{QStringLiteral("status"), text.left(100)}});
}

QString seconds_since(const QElapsedTimer& timer) {
  return QString::number(static_cast<double>(timer.elapsed()) / 1000.0, 'f', 1);
}

void ensure_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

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

bool is_known_extension(const QString& extension) {
  for (const char* known : KNOWN_ATTACHMENT_EXTENSIONS) {
    if (extension == QLatin1String(known)) return true;
  }
  return false;
}

bool ends_in_known_extension(const QString& name) {
  const QString lowered = name.trimmed().toLower();
  const qsizetype dot = lowered.lastIndexOf(QLatin1Char('.'));
  return dot >= 0 && is_known_extension(lowered.mid(dot + 1));
}

ImapValue normalize_value(const ImapValue& value) {
  if (value.is_text()) {
    const QString& text = value.text();
    if (text.isEmpty() || text.compare(QLatin1String("NIL"), Qt::CaseInsensitive) == 0) return {};
    return value;
  }
  if (value.is_list()) {
    ImapValue::List items;
    items.reserve(value.list().size());
    for (const ImapValue& item : value.list()) items.push_back(normalize_value(item));
    return {std::move(items)};
  }
  return value;
}

std::optional<size_t> multipart_subtype_index(const ImapValue& node) {
  if (!node.is_list()) return std::nullopt;
  const ImapValue::List& items = node.list();
  if (items.empty() || !items.front().is_list()) return std::nullopt;
  for (size_t index = 1; index < items.size(); ++index) {
    if (items[index].is_list()) continue;
    return is_multipart_subtype(bs_token_str(items[index])) ? std::optional<size_t>(index) : std::nullopt;
  }
  return std::nullopt;
}

// The disposition list of a leaf: from position 7 on, the first list naming attachment or inline.
const ImapValue* leaf_disposition(const ImapValue& node) {
  const ImapValue::List& items = node.list();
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
  if (name.endsWith(QLatin1Char('*')) && bare_extended.match(value).hasMatch()) return text + value.toUtf8();
  return text + '"' + value.toUtf8() + '"';
}

void count_candidates(const ImapValue& node, int& count) {
  if (!node.is_list() || node.list().empty()) return;
  const ImapValue& root = normalize_bodystructure_root(node);
  if (const auto subtype = multipart_subtype_index(root); subtype && root.list().size() >= 2) {
    for (size_t index = 0; index < *subtype; ++index) count_candidates(root.list()[index], count);
    return;
  }
  if (leaf_is_attachment(root)) ++count;
}

bool leaf_is_attachment_named(const ImapValue& node, const QString& file_name);
QString attachment_label_named(const ImapValue& node, const QString& file_name, int n);

// The response text with each literal written in its place as a quoted string: servers send
// a parameter value holding 8-bit bytes (a raw file name) as a literal inside BODYSTRUCTURE.
QByteArray text_with_literals_inlined(const UntaggedResponse& response) {
  static const QRegularExpression marker(QStringLiteral(R"(~?\{\d+\+?\}$)"));
  QByteArray text;
  for (qsizetype index = 0; index < response.segments.size(); ++index) {
    QByteArray segment = response.segments.at(index);
    if (index < response.literals.size()) {
      const QRegularExpressionMatch found = marker.match(QString::fromLatin1(segment));
      if (found.hasMatch()) segment.chop(found.capturedLength());
      QByteArray literal = response.literals.at(index);
      literal.replace('\\', "\\\\").replace('"', "\\\"");
      segment += '"' + literal + '"';
    }
    text += segment;
  }
  return text;
}

struct TwinEntry {
  QString key;
  qsizetype position;  // in the result list
};

void walk(const ImapValue& value, const QString& uid, int& counter, QList<TwinEntry>& twins,
          QList<AttachmentMeta>& result) {
  if (!value.is_list() || value.list().empty()) return;
  const ImapValue& node = normalize_bodystructure_root(value);
  if (is_multipart_bodystructure(node)) {
    const size_t subtype = *multipart_subtype_index(node);
    for (size_t index = 0; index < subtype; ++index) walk(node.list()[index], uid, counter, twins, result);
    return;
  }
  const QString file_name = leaf_file_name(node);
  if (!leaf_is_attachment_named(node, file_name)) return;
  const int n = ++counter;
  const ImapValue::List& items = node.list();
  QString media = bs_token_str(items[0]);
  if (media.isEmpty()) media = QStringLiteral("application");
  QString subtype = items.size() > 1 ? bs_token_str(items[1]) : QString();
  if (subtype.isEmpty()) subtype = QStringLiteral("octet-stream");
  const qint64 size = items.size() > 6 && items[6].is_integer() ? items[6].integer() : 0;
  AttachmentMeta entry{.filename = attachment_label_named(node, file_name, n),
                       .mime_type = media + QLatin1Char('/') + subtype,
                       .attachment_id = uid + QLatin1Char('|') + QString::number(n),
                       .size = size};
  const QString key = entry.filename.trimmed().toLower() + QLatin1Char('\n') + entry.mime_type.trimmed().toLower();
  for (const TwinEntry& twin : twins) {
    if (twin.key != key) continue;
    AttachmentMeta& earlier = result[twin.position];
    if (earlier.size == 0 || entry.size == 0) {
      if (entry.size > earlier.size) earlier.size = entry.size;
      return;
    }
  }
  twins.append({key, result.size()});
  diag(QStringLiteral("PJ uid=%1 part=%2 filename=%3").arg(uid).arg(n).arg(entry.filename));
  result.append(std::move(entry));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Parsing

void ImapListParser::skip_space() {
  while (position_ < text_.size() && text_.at(position_).isSpace()) ++position_;
}

ImapValue ImapListParser::parse() { return parse_value(); }

ImapValue ImapListParser::parse_value() {
  skip_space();
  if (position_ >= text_.size()) return {};
  const QChar c = text_.at(position_);
  if (c == QLatin1Char('(')) {
    ++position_;
    ImapValue::List items;
    while (true) {
      skip_space();
      if (position_ >= text_.size()) break;
      if (text_.at(position_) == QLatin1Char(')')) {
        ++position_;
        break;
      }
      items.push_back(parse_value());
    }
    return {std::move(items)};
  }
  if (c == QLatin1Char('"')) {
    ++position_;
    const qsizetype start = position_;
    while (position_ < text_.size() && text_.at(position_) != QLatin1Char('"')) {
      position_ += text_.at(position_) == QLatin1Char('\\') ? 2 : 1;
    }
    const qsizetype end = std::min(position_, text_.size());
    const QString value = text_.mid(start, end - start);
    if (position_ < text_.size()) ++position_;
    return {value};
  }
  const qsizetype start = position_;
  while (position_ < text_.size() && text_.at(position_) != QLatin1Char(' ') && text_.at(position_) != QLatin1Char(')')) {
    ++position_;
  }
  const QString atom = text_.mid(start, position_ - start).trimmed();
  if (atom.isEmpty() || atom.compare(QLatin1String("NIL"), Qt::CaseInsensitive) == 0) return {};
  bool digits = true;
  for (const QChar ch : atom) digits = digits && ch.isDigit() && ch.unicode() < 128;
  if (digits) {
    bool ok = false;
    const qint64 number = atom.toLongLong(&ok);
    if (ok) return {number};
  }
  return {atom};
}

std::optional<qsizetype> find_matching_paren(const QString& text, qsizetype open) {
  int depth = 0;
  bool in_string = false;
  for (qsizetype index = open; index < text.size(); ++index) {
    const QChar c = text.at(index);
    if (in_string) {
      if (c == QLatin1Char('\\')) {
        ++index;
      } else if (c == QLatin1Char('"')) {
        in_string = false;
      }
      continue;
    }
    if (c == QLatin1Char('"')) {
      in_string = true;
    } else if (c == QLatin1Char('(')) {
      ++depth;
    } else if (c == QLatin1Char(')')) {
      if (--depth == 0) return index;
    }
  }
  return std::nullopt;
}

QString extract_bodystructure_text_from_meta(const QByteArray& data) {
  const QString text = QString::fromUtf8(data);
  const auto stretch_after = [&text](qsizetype from) -> QString {
    const qsizetype open = text.indexOf(QLatin1Char('('), from);
    if (open < 0) return {};
    const auto close = find_matching_paren(text, open);
    return close ? text.mid(open, *close - open + 1) : QString();
  };
  const qsizetype keyword = text.indexOf(QLatin1String("BODYSTRUCTURE"), 0, Qt::CaseInsensitive);
  if (keyword >= 0) {
    const QString found = stretch_after(keyword);
    if (!found.isEmpty()) return found;
  }
  for (qsizetype at = text.indexOf(QLatin1String("BODY"), 0, Qt::CaseInsensitive); at >= 0;
       at = text.indexOf(QLatin1String("BODY"), at + 1, Qt::CaseInsensitive)) {
    const QString twelve = text.mid(at, 12).toUpper();
    if (twelve.startsWith(QLatin1String("BODY[")) || twelve.startsWith(QLatin1String("BODY.PEEK"))) continue;
    if (at + 4 >= text.size() || !text.at(at + 4).isSpace()) continue;
    const QString found = stretch_after(at);
    if (!found.isEmpty()) return found;
  }
  return {};
}

QString extract_bodystructure_payload(const QList<QByteArray>& items) {
  QString best;
  for (const QByteArray& item : items) {
    const QString found = extract_bodystructure_text_from_meta(item);
    if (found.size() > best.size()) best = found;
  }
  return best;
}

QString bs_token_str(const ImapValue& value) {
  if (value.is_integer()) return QString::number(value.integer());
  if (!value.is_text() || value.text().compare(QLatin1String("NIL"), Qt::CaseInsensitive) == 0) return {};
  return value.text().trimmed().toLower();
}

bool is_multipart_bodystructure(const ImapValue& node) {
  return node.is_list() && node.list().size() >= 2 && multipart_subtype_index(node).has_value();
}

const ImapValue& normalize_bodystructure_root(const ImapValue& node) {
  if (node.is_list() && node.list().size() == 1 && is_multipart_bodystructure(node.list().front())) {
    return node.list().front();
  }
  return node;
}

std::optional<ImapValue> parse_bodystructure_text(const QString& text) {
  const QString trimmed = text.trimmed();
  if (!trimmed.startsWith(QLatin1Char('('))) return std::nullopt;
  const ImapValue parsed = ImapListParser(trimmed).parse();
  if (!parsed.is_list()) return std::nullopt;
  const ImapValue normalized = normalize_value(parsed);
  return normalize_bodystructure_root(normalized);
}

std::optional<ImapValue> extract_bodystructure_from_fetch_part(const UntaggedResponse& response) {
  const QString text = extract_bodystructure_text_from_meta(text_with_literals_inlined(response));
  if (text.isEmpty()) return std::nullopt;
  return parse_bodystructure_text(text);
}

QMap<QString, QString> bodystructure_params(const ImapValue& list) {
  QMap<QString, QString> params;
  if (!list.is_list()) return params;
  QList<std::pair<QString, QString>> pairs;
  const ImapValue::List& items = list.list();
  for (size_t index = 0; index + 1 < items.size(); index += 2) {
    const QString name = bs_token_str(items[index]);
    const ImapValue value = normalize_value(items[index + 1]);
    if (name.isEmpty() || value.is_none() || value.is_list()) continue;
    pairs.append({name, value.is_text() ? value.text() : QString::number(value.integer())});
  }
  if (pairs.isEmpty()) return params;
  // RFC 2231 (continuations, charsets, the joined "name*" form) and RFC 2047 words.
  ensure_gmime();
  QByteArray header;
  for (const auto& [name, value] : pairs) header += (header.isEmpty() ? "" : "; ") + mime_parameter(name, value);
  if (GMimeParamList* decoded = g_mime_param_list_parse(nullptr, header.constData())) {
    for (int index = 0; index < g_mime_param_list_length(decoded); ++index) {
      GMimeParam* param = g_mime_param_list_get_parameter_at(decoded, index);
      const QString name = QString::fromUtf8(g_mime_param_get_name(param)).trimmed().toLower();
      const QString value = QString::fromUtf8(g_mime_param_get_value(param));
      if (!name.isEmpty() && !value.isEmpty() && !params.contains(name)) params.insert(name, value);
    }
    g_object_unref(decoded);
  }
  for (const auto& [name, value] : pairs) {
    if (!params.contains(name) && !name.endsWith(QLatin1Char('*')) && !name.contains(QLatin1Char('*'))) {
      params.insert(name, mime_decode_header(value.toUtf8()));
    }
  }
  return params;
}

bool leaf_is_attachment(const ImapValue& node) {
  return node.is_list() && leaf_is_attachment_named(node, leaf_file_name(node));
}

namespace {

bool leaf_is_attachment_named(const ImapValue& node, const QString& file_name) {
  if (!node.is_list() || node.list().empty() || is_multipart_bodystructure(node)) return false;
  const ImapValue::List& items = node.list();
  const QString media = bs_token_str(items[0]);
  const QString subtype = items.size() > 1 ? bs_token_str(items[1]) : QString();
  if (media == QLatin1String("multipart") || media == QLatin1String("message")) return false;
  const QString disposition = disposition_kind(node);
  if (media == QLatin1String("text") && (subtype == QLatin1String("plain") || subtype == QLatin1String("html"))) {
    return !file_name.isEmpty();
  }
  if (disposition == QLatin1String("attachment")) return true;
  if (!file_name.isEmpty()) {
    return !(media == QLatin1String("image") && disposition == QLatin1String("inline") &&
             !ends_in_known_extension(file_name));
  }
  if (disposition == QLatin1String("inline") || media == QLatin1String("image")) return false;
  if (media == QLatin1String("application") || media == QLatin1String("audio") || media == QLatin1String("video")) {
    if (is_known_extension(subtype)) return true;
    for (const char* exact : {"octet-stream", "pdf", "msword", "vnd.ms-excel"}) {
      if (subtype == QLatin1String(exact)) return true;
    }
    for (const char* part : {"pdf", "word", "excel", "powerpoint", "opendocument"}) {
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

QString attachment_label_named(const ImapValue& node, const QString& file_name, int n) {
  if (!file_name.isEmpty()) return mime_decode_header(file_name.toUtf8());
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
}

QString mime_decode_header(const QByteArray& value) {
  if (value.trimmed().isEmpty()) return {};
  ensure_gmime();
  const QString decoded = from_gchar(g_mime_utils_header_decode_text(nullptr, value.constData()));
  return decoded.isEmpty() ? QString::fromUtf8(value).trimmed() : decoded.trimmed();
}

QString format_internaldate(const QByteArray& response_text) {
  static const QRegularExpression item(QStringLiteral(R"re(INTERNALDATE "([^"]*)")re"),
                                       QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch found = item.match(QString::fromLatin1(response_text));
  if (!found.hasMatch()) return {};
  const QString value = found.captured(1);
  static const QRegularExpression form(
      QStringLiteral(R"(^\s*(\d{1,2})-([A-Za-z]{3})-(\d{4}) (\d{2}):(\d{2}):(\d{2}) ([+-])(\d{2})(\d{2})$)"));
  const QRegularExpressionMatch parts = form.match(value);
  if (!parts.hasMatch()) return value;
  static const QStringList months = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  const int month = static_cast<int>(months.indexOf(parts.captured(2).toLower())) + 1;
  const QDate date(parts.captured(3).toInt(), month, parts.captured(1).toInt());
  const QTime time(parts.captured(4).toInt(), parts.captured(5).toInt(), parts.captured(6).toInt());
  if (month == 0 || !date.isValid() || !time.isValid()) return value;
  const int offset = (parts.captured(7) == QLatin1String("-") ? -1 : 1) *
                     (parts.captured(8).toInt() * 3600 + parts.captured(9).toInt() * 60);
  // The zone is looked up once: converting through the C library's local time would read
  // the zone file again for every message.
  static const QTimeZone local_zone = QTimeZone::systemTimeZone();
  const QDateTime local = QDateTime(date, time, QTimeZone(offset)).toTimeZone(local_zone);
  const int local_offset = local.offsetFromUtc();
  const int minutes = std::abs(local_offset) / 60;
  return QLocale::c().toString(local, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")) +
         (local_offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
         QStringLiteral("%1%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// ---------------------------------------------------------------------------------------
// Connection, listing and download

namespace {

bool is_login_step(const QString& step) {
  return step == QLatin1String("connexion") || step == QLatin1String("login");
}

bool is_timeout(const std::exception& error) {
  if (dynamic_cast<const imap_client::ImapTimeoutError*>(&error)) return true;
  const QString text = QString::fromUtf8(error.what()).toLower();
  return text.contains(QLatin1String("timed out")) || text.contains(QLatin1String("timeout"));
}

// A failure after login that may pass on a second attempt: the connection was reset,
// closed or aborted under the command (never a time-out, never a refused login).
bool is_retryable(const std::exception& error, const QString& step) {
  if (is_login_step(step) || is_timeout(error)) return false;
  if (dynamic_cast<const imap_client::ImapNetworkError*>(&error)) return true;
  const QString text = QString::fromUtf8(error.what()).toLower();
  for (const char* word : {"connection reset", "broken pipe", "connection aborted", "eof", "temporarily unavailable",
                           "try again"}) {
    if (text.contains(QLatin1String(word))) return true;
  }
  return false;
}

QString error_text(const std::exception& error) { return QString::fromUtf8(error.what()); }

QString uid_preview(const QList<qint64>& uids) {
  QStringList texts;
  for (const qint64 uid : uids) texts.append(QString::number(uid));
  const QString joined = texts.join(QLatin1Char(','));
  return joined.size() > 80 ? joined.left(77) + QStringLiteral("...") : joined;
}

QByteArray uid_set(const QList<qint64>& uids) {
  QByteArrayList texts;
  for (const qint64 uid : uids) texts.append(QByteArray::number(uid));
  return texts.join(',');
}

imap_client::ConnectOptions connect_options(bool use_ssl, const EngineOptions& options) {
  return {.tls_mode = use_ssl ? imap_client::TlsMode::implicit_tls : imap_client::TlsMode::none,
          .ca_certificates = options.ca_certificates.isEmpty() ? imap_client::application_ca_certificates()
                                                               : options.ca_certificates,
          .timeout_ms = options.socket_timeout_ms,
          .is_loopback = options.is_loopback};
}

// Header fields of an RFC 5322 block, unfolded; the first occurrence of a name wins.
QMap<QByteArray, QByteArray> parse_header_block(const QByteArray& block) {
  QMap<QByteArray, QByteArray> fields;
  QByteArray name;
  QByteArray value;
  const auto flush = [&]() {
    if (!name.isEmpty() && !fields.contains(name)) fields.insert(name, value.trimmed());
    name.clear();
    value.clear();
  };
  for (QByteArray line : block.split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    if (!line.isEmpty() && (line.at(0) == ' ' || line.at(0) == '\t')) {
      value += line;
      continue;
    }
    flush();
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) continue;
    name = line.left(colon).trimmed().toLower();
    value = line.mid(colon + 1);
  }
  flush();
  return fields;
}

QByteArray header_literal(const UntaggedResponse& response) {
  for (qsizetype index = response.literals.size() - 1; index >= 0; --index) {
    const QByteArray& literal = response.literals.at(index);
    if (literal.startsWith("From:") || literal.contains("Subject:") || literal.contains("Date:")) return literal;
  }
  return {};
}

std::optional<qint64> response_uid(const QByteArray& text) {
  static const QRegularExpression after_uid(QStringLiteral(R"(UID (\d+))"));
  static const QRegularExpression leading(QStringLiteral(R"(^\*?\s*(\d+))"));
  const QString line = QString::fromLatin1(text);
  QRegularExpressionMatch match = after_uid.match(line);
  if (!match.hasMatch()) match = leading.match(line);
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1).toLongLong();
}

std::optional<MessageSummary> message_from_fetch_response(const UntaggedResponse& response, const QString& uidvalidity);
QString public_imap_error(const std::exception& error, const QString& step);

void fetch_with_splitting(ImapConnection& connection, const QList<qint64>& uids, const QString& uidvalidity,
                          QList<MessageSummary>& result, int& dropped) {
  if (uids.isEmpty()) return;
  try {
    const imap_client::CommandResult answer = connection.uid_fetch(uid_set(uids), LIGHTWEIGHT_FETCH);
    if (!answer.ok() || answer.untagged.isEmpty()) {
      throw ImapEngineError(QStringLiteral("IMAP FETCH batch KO pour %1 uid(s)").arg(uids.size()));
    }
    QMap<qint64, MessageSummary> by_uid;
    for (const UntaggedResponse& response : answer.untagged) {
      const QByteArray text = response.text();
      if (!text.contains("FETCH") && !text.contains("UID")) continue;
      if (auto summary = message_from_fetch_response(response, uidvalidity)) {
        by_uid.insert(summary->id.toLongLong(), std::move(*summary));
      }
    }
    for (const qint64 uid : uids) {
      if (by_uid.contains(uid)) result.append(by_uid.take(uid));
    }
  } catch (const imap_client::ImapTimeoutError&) {
    throw;
  } catch (const std::exception& error) {
    if (uids.size() == 1) {
      diag(QStringLiteral("batch uid=%1 ignoré : %2").arg(uids.front()).arg(error_text(error)));
      ++dropped;
      return;
    }
    diag(QStringLiteral("batch %1 uid(s) échec (%2) — retry demi-lots").arg(uids.size()).arg(error_text(error)));
    const qsizetype half = std::max<qsizetype>(1, uids.size() / 2);
    fetch_with_splitting(connection, uids.mid(0, half), uidvalidity, result, dropped);
    fetch_with_splitting(connection, uids.mid(half), uidvalidity, result, dropped);
  }
}

qsizetype page_offset(const std::optional<QString>& page_token) {
  if (!page_token) return 0;
  bool ok = false;
  const qlonglong offset = page_token->trimmed().toLongLong(&ok);
  return ok && offset > 0 ? offset : 0;
}

ListingPage scan_attempt(const ImapAccountSettings& account, int max_results, const std::optional<QString>& page_token,
                         const EngineOptions& options, QString& step) {
  QElapsedTimer timer;
  timer.start();
  step = QStringLiteral("connexion");
  std::unique_ptr<ImapConnection> connection;
  const auto close_connection = [&connection]() {
    diag(QStringLiteral("fermeture connexion début"));
    logout_imap_safe(connection.get());
    diag(QStringLiteral("fermeture connexion fin"));
  };
  try {
    connection = connect_imap_with_password(account, options);
    step = QStringLiteral("select");
    diag(QStringLiteral("select mailbox début"));
    const imap_client::ExamineResult examined = connection->examine(INBOX);
    diag(QStringLiteral("select mailbox OK"));

    step = QStringLiteral("search");
    diag(QStringLiteral("search UID début"));
    QList<qint64> uids;
    try {
      uids = connection->uid_search("ALL");
    } catch (const imap_client::ImapProtocolError&) {
      throw ImapEngineError(QStringLiteral("IMAP SEARCH KO"));
    }
    std::sort(uids.begin(), uids.end(), std::greater<>());
    diag(QStringLiteral("search UID OK uid_count=%1").arg(uids.size()));
    diag(QStringLiteral("UID trouvés : %1").arg(uids.size()));

    const qsizetype offset = page_offset(page_token);
    const QList<qint64> page = offset < uids.size() ? uids.mid(offset, std::max(0, max_results)) : QList<qint64>{};
    diag(QStringLiteral("Slice demandée : %1 mail(s) (offset=%2, max_results=%3)").arg(page.size()).arg(offset).arg(max_results));
    ListingPage result;
    if (offset + max_results < uids.size()) result.next_page_token = QString::number(offset + max_results);

    const QList<QList<qint64>> batches = chunk_uids(page, IMAP_LIGHTWEIGHT_BATCH_SIZE);
    for (qsizetype index = 0; index < batches.size(); ++index) {
      const QString of = QStringLiteral("%1/%2").arg(index + 1).arg(batches.size());
      step = QStringLiteral("fetch_batch_%1").arg(index + 1);
      QElapsedTimer batch_timer;
      batch_timer.start();
      diag(QStringLiteral("fetch batch début %1 uids=%2").arg(of, uid_preview(batches[index])));
      diag(QStringLiteral("FETCH léger batch %1 uids=%2").arg(of, uid_preview(batches[index])));
      const QList<MessageSummary> summaries =
          fetch_lightweight_batch_with_fallback(*connection, batches[index], examined.uidvalidity);
      result.messages += summaries;
      diag(QStringLiteral("fetch batch fin %1 mails=%2 durée=%3s").arg(of).arg(summaries.size()).arg(seconds_since(batch_timer)));
      diag(QStringLiteral("batch terminé mails=%1 durée=%2s").arg(summaries.size()).arg(seconds_since(batch_timer)));
    }
    qsizetype with_attachments = 0;
    qsizetype attachments = 0;
    for (const MessageSummary& summary : result.messages) {
      with_attachments += summary.attachments.isEmpty() ? 0 : 1;
      attachments += summary.attachments.size();
    }
    diag(QStringLiteral("imap_generic.get_last_emails fin mails=%1 avec_pj=%2 pj_total=%3 durée=%4s")
             .arg(result.messages.size())
             .arg(with_attachments)
             .arg(attachments)
             .arg(seconds_since(timer)));
    close_connection();
    return result;
  } catch (const std::exception& error) {
    diag(QStringLiteral("erreur étape=%1 durée=%2s : %3").arg(step, seconds_since(timer), error_text(error)));
    close_connection();
    throw;
  }
}

// The public error of a failure at a step ("connexion", "login", "select", ...).
QString public_imap_error(const std::exception& error, const QString& step) {
  const QString text = error_text(error).trimmed();
  if (dynamic_cast<const ImapEngineError*>(&error) &&
      (text.contains(QLatin1String("n'a pas répondu dans le délai prévu")) ||
       text.startsWith(QLatin1String("Connexion IMAP impossible.")))) {
    return text;
  }
  if (is_timeout(error)) {
    return QString::fromUtf8(is_login_step(step) ? CONNECTION_MESSAGE : TIMEOUT_MESSAGE);
  }
  if (is_login_step(step) || text.toLower().contains(QLatin1String("connexion imap impossible"))) {
    return QString::fromUtf8(CONNECTION_MESSAGE);
  }
  return text.isEmpty() ? QStringLiteral("Erreur IMAP") : text;
}

// The summary of one FETCH response; none when it carries no UID.
std::optional<MessageSummary> message_from_fetch_response(const UntaggedResponse& response, const QString& uidvalidity) {
  const QByteArray text = response.text();
  const std::optional<qint64> uid = response_uid(text);
  if (!uid) return std::nullopt;
  const QMap<QByteArray, QByteArray> header = parse_header_block(header_literal(response));
  MessageSummary summary;
  summary.id = QString::number(*uid);
  summary.subject = mime_decode_header(header.value("subject"));
  summary.from = mime_decode_header(header.value("from"));
  summary.internal_date = format_internaldate(text);
  const QString date = QString::fromUtf8(header.value("date")).trimmed();
  summary.date = date.isEmpty() ? summary.internal_date : date;
  summary.uidvalidity = uidvalidity;
  summary.folder = INBOX;
  const std::optional<ImapValue> structure = extract_bodystructure_from_fetch_part(response);
  if (structure) summary.attachments = attachments_from_bodystructure(*structure, summary.id);
  log_bodystructure_diag(summary.id, structure, summary.attachments);
  return summary;
}
}  // namespace

std::unique_ptr<ImapConnection> connect_imap_with_password(const ImapAccountSettings& account,
                                                           const EngineOptions& options) {
  const QString host = account.imap_host.trimmed();
  const QString user = account.imap_user.trimmed();
  if (host.isEmpty() || user.isEmpty()) throw ImapEngineError(QStringLiteral("Configuration IMAP incomplète"));
  if (account.password.isEmpty()) throw ImapEngineError(QStringLiteral("Mot de passe IMAP absent du Keychain"));
  const int port = account.imap_port > 0 ? account.imap_port : 993;
  diag(QStringLiteral("connexion IMAP début host=%1 port=%2").arg(host).arg(port));

  auto connection = std::make_unique<ImapConnection>(connect_options(account.imap_ssl, options));
  QString step = QStringLiteral("connexion");
  try {
    connection->connect(host, static_cast<quint16>(port));
    diag(QStringLiteral("connexion IMAP OK"));
    step = QStringLiteral("login");
    diag(QStringLiteral("login début"));
    connection->login(user, account.password);
    diag(QStringLiteral("login OK"));
  } catch (const std::exception& error) {
    diag((step == QLatin1String("login") ? QStringLiteral("login échec : %1") : QStringLiteral("connexion IMAP échec : %1"))
             .arg(error_text(error)));
    if (dynamic_cast<const imap_client::ImapInsecureConnectionError*>(&error)) {
      zorva_logging::warning_log(QStringLiteral("IMAP"), QStringLiteral("credentials_withheld"),
                                 {{QStringLiteral("reason"), error_text(error)}});
    }
    connection->disconnect();
    throw ImapEngineError(public_imap_error(error, step));
  }
  return connection;
}

void logout_imap_safe(ImapConnection* connection) {
  if (!connection || !connection->is_connected()) return;
  try {
    connection->close();
  } catch (const std::exception&) {
  }
  try {
    if (connection->is_connected()) connection->logout();
  } catch (const std::exception&) {
  }
  connection->disconnect();
}

QList<QList<qint64>> chunk_uids(const QList<qint64>& uids, int size) {
  const qsizetype step = std::max(1, size);
  QList<QList<qint64>> slices;
  for (qsizetype start = 0; start < uids.size(); start += step) slices.append(uids.mid(start, step));
  return slices;
}

QList<MessageSummary> fetch_lightweight_batch_with_fallback(ImapConnection& connection, const QList<qint64>& uids,
                                                            const QString& uidvalidity) {
  QList<MessageSummary> result;
  int dropped = 0;
  fetch_with_splitting(connection, uids, uidvalidity, result, dropped);
  if (dropped > 0) {
    zorva_logging::warning_log(QStringLiteral("IMAP"), QStringLiteral("fetch_uids_dropped"),
                               {{QStringLiteral("count"), dropped}});
  }
  return result;
}


ListingPage get_last_emails_with_credentials(const ImapAccountSettings& account, int max_results,
                                             const std::optional<QString>& page_token, const EngineOptions& options) {
  QElapsedTimer timer;
  timer.start();
  diag(QStringLiteral("imap_generic.get_last_emails_with_credentials début max_results=%1").arg(max_results));
  QString step;
  try {
    return scan_attempt(account, max_results, page_token, options, step);
  } catch (const std::exception& first) {
    const QString first_text = public_imap_error(first, step);
    if (!is_retryable(first, step) && !is_retryable(ImapEngineError(first_text), step)) {
      diag(QStringLiteral("échec final durée=%1s : %2").arg(seconds_since(timer), first_text));
      throw ImapEngineError(first_text);
    }
    diag(QStringLiteral("retry planifié après erreur : %1").arg(first_text));
  }
  diag(QStringLiteral("retry unique tentative 2 après %1s").arg(IMAP_RETRY_WAIT_SEC));
  QThread::sleep(IMAP_RETRY_WAIT_SEC);
  try {
    return scan_attempt(account, max_results, page_token, options, step);
  } catch (const std::exception& second) {
    const QString text = public_imap_error(second, step);
    diag(QStringLiteral("échec final durée=%1s : %2").arg(seconds_since(timer), text));
    throw ImapEngineError(text);
  }
}

QByteArray download_raw_email_with_credentials(const QString& uid, const ImapAccountSettings& account,
                                               const std::optional<QString>& expected_uidvalidity,
                                               const EngineOptions& options) {
  std::unique_ptr<ImapConnection> connection = connect_imap_with_password(account, options);
  const auto close_connection = [&connection]() {
    diag(QStringLiteral("fermeture connexion début"));
    logout_imap_safe(connection.get());
    diag(QStringLiteral("fermeture connexion fin"));
  };
  try {
    const imap_client::ExamineResult examined = connection->examine(INBOX);
    if (expected_uidvalidity && examined.uidvalidity != expected_uidvalidity->trimmed()) {
      throw ImapEngineError(QString::fromUtf8(RENUMBERED_MESSAGE));
    }
    const imap_client::CommandResult answer = connection->uid_fetch(uid.trimmed().toLatin1(), "(BODY.PEEK[])");
    QByteArray message;
    if (answer.ok()) {
      for (const UntaggedResponse& response : answer.untagged) {
        if (!response.text().contains("FETCH")) continue;
        if (!response.literals.isEmpty()) message = response.literals.front();
        break;
      }
    }
    close_connection();
    return message;
  } catch (const std::exception&) {
    close_connection();
    throw;
  }
}

QByteArray download_raw_email(const QString& uid, const std::optional<QString>& /*account_id*/,
                              const OlderDownloadOptions& options) {
  const boost::json::object config = older_user_config::load_user_config_readonly();
  const auto value = [&config](const char* key) { return config.if_contains(key); };
  const auto text = [&value](const char* key) {
    const boost::json::value* found = value(key);
    return found ? json_value_text::value_text(*found) : QString();
  };
  ImapAccountSettings account{.imap_host = text("imap_host"), .imap_user = text("imap_user")};
  if (const boost::json::value* port = value("imap_port")) account.imap_port = static_cast<int>(json_value_text::to_integer(*port).value_or(993));
  if (const boost::json::value* ssl = value("imap_ssl")) account.imap_ssl = json_value_text::truthy(*ssl);
  if (!account.imap_user.trimmed().isEmpty()) {
    account.password = secrets_store::get_password(account.imap_user.trimmed(), options.password_store).value_or(QString());
  }
  return download_raw_email_with_credentials(uid, account, std::nullopt, options.engine);
}

}  // namespace imap_generic
