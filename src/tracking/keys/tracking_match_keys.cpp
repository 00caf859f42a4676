// Sender normalisation and the exact-document key.
#include "tracking/keys/tracking_match_keys.h"

#include <gmime/gmime.h>

#include <QCryptographicHash>
#include <QHash>
#include <QRegularExpression>

#include <mutex>
#include <optional>

namespace tracking_match_keys {
namespace {

void ensure_gmime_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// The address of the first mailbox of the text read as an address header value, or empty.
QString parsed_header_address(const QString& text) {
  ensure_gmime_initialised();
  const QByteArray utf8 = text.toUtf8();
  InternetAddressList* list = internet_address_list_parse(nullptr, utf8.constData());
  if (list == nullptr) return {};
  QString address;
  if (internet_address_list_length(list) > 0) {
    InternetAddress* first = internet_address_list_get_address(list, 0);
    if (INTERNET_ADDRESS_IS_MAILBOX(first)) {
      const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(first));
      if (addr != nullptr) address = QString::fromUtf8(addr).trimmed();
    }
  }
  g_object_unref(list);
  return address;
}

bool is_plain_character(char16_t c, bool local_part) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
         (local_part && (c == u'_' || c == u'+'));
}

// The number of runs of a part of an address made of dot-separated, non-empty runs of ASCII
// letters, digits and hyphens ("_" and "+" too in the local part), no domain label beginning
// with the encoded-label prefix "xn--"; none for any other part.
std::optional<int> plain_runs(QStringView part, bool local_part) {
  int runs = 0;
  qsizetype start = 0;
  for (qsizetype at = 0; at <= part.size(); ++at) {
    if (at < part.size() && part[at] != u'.') {
      if (!is_plain_character(part[at].unicode(), local_part)) return std::nullopt;
      continue;
    }
    const QStringView run = part.sliced(start, at - start);
    if (run.isEmpty() || (!local_part && run.startsWith(u"xn--", Qt::CaseInsensitive))) return std::nullopt;
    ++runs;
    start = at + 1;
  }
  return runs;
}

// A bare address of plain ASCII words ("jean.p+x@ex-ample.fr"), which the header parser gives
// back unchanged: the parse is skipped for the most common stored sender by far.
bool is_plain_address(QStringView text) {
  const qsizetype at = text.indexOf(u'@');
  if (at < 0 || !plain_runs(text.first(at), true)) return false;
  const std::optional<int> labels = plain_runs(text.sliced(at + 1), false);
  return labels && *labels >= 2;
}

// The sender of a trimmed text that is no plain address.
QString parsed_sender(const QString& text) {
  const QString parsed = parsed_header_address(text);
  if (!parsed.isEmpty()) return parsed.toLower();
  static const QRegularExpression mailto(QStringLiteral("mailto:([^)\\s]+)"),
                                         QRegularExpression::CaseInsensitiveOption);
  if (const auto match = mailto.match(text); match.hasMatch()) return match.captured(1).toLower();
  static const QRegularExpression address_like(QStringLiteral("[\\w.+-]+@[\\w.-]+\\.\\w+"),
                                               QRegularExpression::UseUnicodePropertiesOption);
  if (const auto match = address_like.match(text); match.hasMatch()) return match.captured(0).toLower();
  return text.toLower();
}

}  // namespace

QString normalize_sender_for_match_v0(const QString& value) {
  const QString text = value.trimmed();
  if (text.isEmpty()) return {};
  // A plain address costs less to lower-case than to look up.
  if (is_plain_address(text)) return text.toLower();
  // The same few senders come back for every piece and state entry, and the header parse is
  // the costly part: each thread remembers the texts it normalised, up to a bound.
  constexpr qsizetype REMEMBERED_SENDERS = 4096;
  thread_local QHash<QString, QString> remembered;
  if (const auto found = remembered.constFind(text); found != remembered.cend()) return found.value();
  const QString normalised = parsed_sender(text);
  // Once full it starts again at full capacity: no rehash on the way up to the bound.
  if (remembered.size() >= REMEMBERED_SENDERS) remembered.clear();
  if (remembered.capacity() < REMEMBERED_SENDERS) remembered.reserve(REMEMBERED_SENDERS);
  remembered.insert(text, normalised);
  return normalised;
}

QString exact_document_key(const QString& account_scope, const QString& sender, const QString& original_filename,
                              const QString& content_sha256) {
  const QString joined = account_scope.trimmed() + QLatin1Char('|') + normalize_sender_for_match_v0(sender) +
                         QLatin1Char('|') + original_filename + QLatin1Char('|') +
                         content_sha256.trimmed().toLower();
  return QString::fromLatin1(QCryptographicHash::hash(joined.toUtf8(), QCryptographicHash::Sha256).toHex());
}

}  // namespace tracking_match_keys
