/*
 * Lists the attachments of a mailbox, checks whether their source messages still exist, and
 * fetches one attachment into a preview file. A scan goes from account to context, password,
 * message summaries and then items. A fetch goes back from an item to its account, downloads the
 * raw message, walks its MIME tree and picks the part by id and metadata, or else by name. Both
 * directions must share the same part numbering, name splitting and KB rounding, or items stop
 * finding their bytes. An active refresh context, when there is one, keeps the password and the
 * source statuses between calls.
 */
#include "mail/connectors/mail_scan_readonly_adapter.h"

#include "mail/accounts/json_value_text.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "mail/connectors/mail_backend.h"
#include "mail/accounts/older_user_config.h"
#include "foundation/zorva_logging.h"
#include "foundation/zorva_storage_paths.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <gmime/gmime.h>
#include <unicode/unistr.h>

#include <cmath>
#include <filesystem>
#include <mutex>

namespace mail_scan_readonly_adapter {

using mail_message_summary::AttachmentMeta;
using mail_message_summary::MessageSummary;

// runtime_error stores bytes: the text goes in as UTF-8, and message() has to read it back as
// UTF-8 to keep the accents.
ReadonlyMailError::ReadonlyMailError(const QString& message) : std::runtime_error(message.toStdString()) {}
QString ReadonlyMailError::message() const { return QString::fromUtf8(what()); }

namespace {

const QString PIECE_JOINTE = QStringLiteral("piece_jointe");
const QString UNKNOWN = QStringLiteral("unknown");

// g_mime_init has to run before other GMime calls, so the three entries into GMime here
// (parse_sender, parse_mail_date and the raw message parser) call this first. call_once lets
// threads that arrive together wait for one initialisation.
void ensure_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// Keeps the first `digits` of the 40 lower-case hex digits. Callers ask for 10, 12 or 16; another
// length or another input text would change the ids and file names built from it.
QString sha1_hex(const QString& text, int digits) {
  return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex().left(digits));
}

// Accepts ASCII digits alone, whereas QChar::isDigit would also take those of other scripts. Empty
// text fails, and so do "-1" and "1:5", which keeps ranges and signs out of the UID lists sent to
// the server. The length is not limited, so a later conversion can still overflow.
bool all_digits(const QString& text) {
  if (text.isEmpty()) return false;
  for (const QChar character : text) {
    if (character < QLatin1Char('0') || character > QLatin1Char('9')) return false;
  }
  return true;
}

}  // namespace

// Proton is ruled out whatever uses_imap_keychain_engine_v0 says of it, because the scan and the
// fetch treat it apart from the plain IMAP accounts. The word is normalised first, so callers may
// pass the provider as it was stored.
bool is_imap_engine_provider(const QString& provider) {
  const QString word = mail_account_identity::normalize_provider(provider);
  return word != QLatin1String("proton") && mail_account_identity::uses_imap_keychain_engine_v0(word);
}

namespace {

QString normalized_provider_word(const QString& provider) {
  const QString word = mail_account_identity::normalize_provider(provider);
  return word.isEmpty() ? UNKNOWN : word;
}

// An empty result means that no usable address is known; the items then carry an empty mailbox
// instead of a doubtful one.
QString reliable_mailbox(const QString& mailbox) {
  const QString address = mail_account_identity::normalize_email(mailbox);
  return mail_account_identity::is_reliable_mailbox(address) ? address : QString();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Conversion of message summaries

std::pair<QString, QString> parse_sender(const QString& from_header) {
  // Works on the first address of the header. An address without a display name gets one from its
  // local part: "support_team.fr" before the "@" gives "support team fr". A header that is empty
  // or cannot be parsed ends as {"Inconnu", ""}.
  QString name;
  QString address;
  const QByteArray header = from_header.trimmed().toUtf8();
  if (!header.isEmpty()) {
    ensure_gmime();
    // The parser hands over a reference to the list, released below. `first` is borrowed from the
    // list, so its name and address are copied into QStrings before that release.
    if (InternetAddressList* list = internet_address_list_parse(nullptr, header.constData())) {
      if (internet_address_list_length(list) > 0) {
        InternetAddress* first = internet_address_list_get_address(list, 0);
        name = QString::fromUtf8(internet_address_get_name(first));
        // A group also counts as an address in GMime, but it has just a name; `address` then stays
        // empty.
        if (INTERNET_ADDRESS_IS_MAILBOX(first)) {
          address = QString::fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(first)));
        }
      }
      g_object_unref(list);
    }
  }
  name = name.trimmed();
  // Double quotes are peeled off before single ones, as many as there are, so a name that arrives
  // as "'Support'" ends as Support.
  for (const QChar quote : {QLatin1Char('"'), QLatin1Char('\'')}) {
    while (name.startsWith(quote)) name.remove(0, 1);
    while (name.endsWith(quote)) name.chop(1);
  }
  name = name.trimmed();
  address = address.trimmed().toLower();
  if (name.isEmpty() && !address.isEmpty()) {
    name = address.section(QLatin1Char('@'), 0, 0).replace(QLatin1Char('.'), QLatin1Char(' '))
               .replace(QLatin1Char('_'), QLatin1Char(' ')).trimmed();
    // A local part made of dots and underscores alone becomes blank after the replacements; the
    // whole address then serves as the name.
    if (name.isEmpty()) name = address;
  }
  if (name.isEmpty() && address.isEmpty()) name = QStringLiteral("Inconnu");
  return {name, address};
}

// Gives a stem that is not empty and a lower-case extension without its dot. "C:\tmp\Facture.PDF"
// gives {"Facture", "pdf"}, "archive.tar.gz" gives {"archive.tar", "gz"}, ".pdf" gives
// {"piece_jointe", "pdf"} and "README" gives {"README", ""}. The scan and the MIME walk both use
// it, which is what makes their names comparable.
std::pair<QString, QString> split_file_name(const QString& name) {
  QString base = name.trimmed();
  base.remove(QChar(0));
  // Cuts at both kinds of separator on any platform, so that no folder part of a sender's path
  // ends up in a name. A text ending in a separator leaves nothing and becomes "piece_jointe".
  base = base.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
  if (base.isEmpty()) base = PIECE_JOINTE;
  const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return {base, QString()};
  QString stem = base.left(dot).trimmed();
  if (stem.isEmpty()) stem = PIECE_JOINTE;
  return {stem, base.mid(dot + 1).trimmed().toLower()};
}

// Joins what split_file_name took apart, but gives a normal form and not the original: "Plan.DWG"
// comes back as "Plan.dwg", and "notes." as "notes".
QString display_file_name(const QString& stem, const QString& extension) {
  return extension.isEmpty() ? stem : stem + QLatin1Char('.') + extension;
}

// An id given by the engine wins over the computed one. Otherwise the hash covers
// "message|index|name", for instance "57|2|facture.pdf", so the same attachment gets the same id
// at the next scan as long as its position and its name stay the same.
QString make_stable_attachment_id(const QString& mail_id, const QString& filename, int index,
                                  const QString& attachment_id) {
  if (!attachment_id.trimmed().isEmpty()) return attachment_id.trimmed();
  QString message = mail_id.trimmed();
  if (message.isEmpty()) message = UNKNOWN;
  QString name = filename.trimmed();
  if (name.isEmpty()) name = PIECE_JOINTE;
  return QStringLiteral("att-") + sha1_hex(message + QLatin1Char('|') + QString::number(index) + QLatin1Char('|') + name, 12);
}

// Tries the id, then the uid, then a hash of sender, subject and date. An id "42" gives
// "gmail:42", whichever provider it comes from, while one that starts with "ms:" is kept; a uid
// "7" alone gives "uid:7". These texts are compared with the ids of filed messages, so a change of
// format would make filed messages look new.
QString mail_local_id(const MessageSummary& mail) {
  const QString id = mail.id.trimmed();
  if (!id.isEmpty()) {
    return id.startsWith(QLatin1String("ms:"), Qt::CaseInsensitive) ? id : QStringLiteral("gmail:") + id;
  }
  const QString uid = mail.uid.trimmed();
  if (!uid.isEmpty()) return QStringLiteral("uid:") + uid;
  const QString fallback = mail.from.trimmed().toLower() + QStringLiteral("||") + mail.subject.trimmed().toLower() +
                           QStringLiteral("||") + mail.date.trimmed().toLower();
  // Two "||" separators with nothing around them: sender, subject and date are all blank. An empty
  // id is returned, because a hash would give such messages one common identity.
  if (fallback == QLatin1String("||||")) return {};
  return QStringLiteral("fb:") + sha1_hex(fallback, 16);
}

// Keeps the clock time as the sender wrote it and drops the offset: 23:30 +0900 becomes 23:30 in a
// QDateTime without that offset, not the matching local hour. Blank, unreadable or invalid dates
// give none.
std::optional<QDateTime> parse_mail_date(const QString& date) {
  const QByteArray text = date.trimmed().toUtf8();
  if (text.isEmpty()) return std::nullopt;
  ensure_gmime();
  GDateTime* parsed = g_mime_utils_header_decode_date(text.constData());
  if (!parsed) return std::nullopt;
  const QDateTime result(QDate(g_date_time_get_year(parsed), g_date_time_get_month(parsed),
                               g_date_time_get_day_of_month(parsed)),
                         QTime(g_date_time_get_hour(parsed), g_date_time_get_minute(parsed),
                               g_date_time_get_second(parsed)));
  // A GDateTime has its own reference count and is not a GObject, so g_object_unref would be wrong
  // here. The fields were copied into `result` above.
  g_date_time_unref(parsed);
  if (!result.isValid()) return std::nullopt;
  return result;
}

namespace {

// The Date header comes first; the internal date is read when the header is blank or cannot be
// parsed.
std::optional<QDateTime> reception_date(const MessageSummary& mail) {
  if (auto date = parse_mail_date(mail.date)) return date;
  return parse_mail_date(mail.internal_date);
}

// Rounds down but not below 1: 300 bytes give 1, 2047 give 1 and 5000 give 4. The minimum matters
// because a size of 0 KB stands for "unknown" in the items and in the matching.
qint64 size_in_kb(qint64 bytes) { return std::max<qint64>(1, bytes / 1024); }

// `n` counts from 1. For proton, an engine id that already holds a "|" is kept, and a numeric
// message id such as "57" gives "57|2" for the second attachment; target_index can later read that
// number back. The other cases go through make_stable_attachment_id.
QString attachment_id_for(const QString& provider, const QString& message_id, int n, const QString& display,
                          const QString& engine_id) {
  if (provider == QLatin1String("proton")) {
    if (engine_id.trimmed().contains(QLatin1Char('|'))) return engine_id.trimmed();
    if (all_digits(message_id)) return message_id + QLatin1Char('|') + QString::number(n);
  }
  return make_stable_attachment_id(message_id, display, n, engine_id);
}

}  // namespace

// The message's values are worked out once and copied into the item of each attachment. Without an
// id the uid names the message, then "unknown". The filed status belongs to the message, so its
// attachments share it; a message without a local id counts as not filed.
QList<ReadonlyScannedAttachment> mail_dict_to_scan_items(const MessageSummary& mail, const QString& provider,
                                                         const QString& mailbox, const QSet<QString>& ranged_ids) {
  QList<ReadonlyScannedAttachment> items;
  if (mail.attachments.isEmpty()) return items;
  QString message_id = mail.id.trimmed();
  if (message_id.isEmpty()) message_id = mail.uid.trimmed();
  if (message_id.isEmpty()) message_id = UNKNOWN;
  QString subject = mail.subject.trimmed();
  if (subject.isEmpty()) subject = QStringLiteral("Sans sujet");
  const auto [from_name, from_email] = parse_sender(mail.from);
  const std::optional<QDateTime> received_at = reception_date(mail);
  const QString local_id = mail_local_id(mail);
  const QString status = !local_id.isEmpty() && ranged_ids.contains(local_id) ? STATUS_DEJA_RANGEE : STATUS_A_RANGER;
  const QString provider_word = normalized_provider_word(provider);
  const QString mailbox_address = reliable_mailbox(mailbox);
  // The UIDVALIDITY and folder let the source checks and the fetch notice a renumbered folder.
  const bool keeps_folder = provider_word == QLatin1String("proton") || is_imap_engine_provider(provider_word);
  const QString uidvalidity = keeps_folder ? mail.uidvalidity.trimmed() : QString();
  // A blank folder falls back to the summary's own `mailbox` field. That is not the `mailbox`
  // parameter, which holds the address of the account.
  const QString folder = keeps_folder ? (mail.folder.trimmed().isEmpty() ? mail.mailbox : mail.folder).trimmed() : QString();

  // The position counts from 1 and goes into the attachment ids and into the names of nameless
  // parts, such as "piece_3". Skipping or reordering attachments in this loop would change the ids
  // of those that follow.
  int n = 0;
  for (const AttachmentMeta& attachment : mail.attachments) {
    ++n;
    QString name = attachment.filename.trimmed();
    if (name.isEmpty()) name = QStringLiteral("piece_") + QString::number(n);
    const auto [stem, extension] = split_file_name(name);
    const QString display = display_file_name(stem, extension);
    // The size stated by the engine is preferred, then the length of the data at hand; 0 remains
    // when neither is known. declared_size_bytes below takes the stated size alone, with a
    // negative one turned into 0, so a size measured from the data shows up just in KB.
    qint64 size_kb = 0;
    if (attachment.size > 0) {
      size_kb = size_in_kb(attachment.size);
    } else if (!attachment.data.isEmpty()) {
      size_kb = size_in_kb(attachment.data.size());
    }
    items.append(ReadonlyScannedAttachment{
        .provider = provider_word,
        .mailbox = mailbox_address,
        .message_id = message_id,
        .attachment_id = attachment_id_for(provider_word, message_id, n, display, attachment.attachment_id),
        .from_name = from_name,
        .from_email = from_email,
        .received_at = received_at,
        .subject = subject,
        .filename = stem,
        .file_ext = extension,
        .size_kb = size_kb,
        .status = status,
        .mime_type = attachment.mime_type.trimmed().toLower(),
        .declared_size_bytes = std::max<qint64>(0, attachment.size),
        .uidvalidity = uidvalidity,
        .folder = folder,
    });
  }
  return items;
}

// The provider and the mailbox of the scan identity win when they are not blank; the two
// parameters are the fallback. Items keep the order of the messages and, within a message, that of
// its attachments.
QList<ReadonlyScannedAttachment> build_scan_items_from_mail_dicts(
    const QList<MessageSummary>& mails, const QString& provider, const QString& mailbox,
    const QSet<QString>& ranged_ids, const mail_account_identity::ScanAccountIdentityV0& scan_identity) {
  const QString provider_word =
      scan_identity.provider.trimmed().isEmpty() ? normalized_provider_word(provider) : scan_identity.provider;
  const QString mailbox_address =
      scan_identity.mailbox.trimmed().isEmpty() ? reliable_mailbox(mailbox) : scan_identity.mailbox;
  QList<ReadonlyScannedAttachment> items;
  for (const MessageSummary& mail : mails) items += mail_dict_to_scan_items(mail, provider_word, mailbox_address, ranged_ids);
  return items;
}

// ---------------------------------------------------------------------------------------
// Locating an attachment in a raw message

namespace {

// Extensions of documents that an inline image may carry and still be a real attachment.
const QStringList KNOWN_ATTACHMENT_EXTENSIONS_RAW = {"7z",  "bmp",  "doc", "docx", "gif", "jpeg", "jpg",
                                                     "odp", "ods",  "odt", "pdf",  "png", "ppt",  "pptx",
                                                     "rtf", "tif",  "tiff", "txt", "xls", "xlsx", "zip"};

// Takes the text after the last dot, so "scan.PDF" passes while "logo" and "image001.webp" do not.
// visit_leaf asks this for named inline images.
bool looks_like_attachment(const QString& name) {
  const QString lowered = name.trimmed().toLower();
  const qsizetype dot = lowered.lastIndexOf(QLatin1Char('.'));
  return dot >= 0 && KNOWN_ATTACHMENT_EXTENSIONS_RAW.contains(lowered.mid(dot + 1));
}

// Full Unicode folding, so "STRASSE" equals "straße", which toLower would not give. UChar and
// QChar are both 16-bit units, hence the casts without conversion. The length is passed because
// ICU's buffer need not end with a zero.
QString case_folded(const QString& text) {
  icu::UnicodeString unicode(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
  unicode.foldCase();
  return QString(reinterpret_cast<const QChar*>(unicode.getBuffer()), unicode.length());
}

// Brings the two ways of writing a message id to one form: " MS: 12 " and "12" both give "12".
QString uid_token(const QString& value) {
  QString token = value.trimmed();
  if (token.startsWith(QLatin1String("ms:"), Qt::CaseInsensitive)) token = token.mid(3).trimmed();
  return token;
}

// The attachment number is what follows the first bar: "57|3" gives 3. "57", "57|" and "57|3|x"
// give none, and so does a number too large for an int.
std::optional<int> target_index(const QString& attachment_id) {
  const qsizetype bar = attachment_id.indexOf(QLatin1Char('|'));
  if (bar < 0) return std::nullopt;
  const QString tail = attachment_id.mid(bar + 1);
  if (!all_digits(tail)) return std::nullopt;
  bool ok = false;
  const int value = tail.toInt(&ok);
  return ok ? std::optional<int>(value) : std::nullopt;
}

// The item's stem and extension in the form that candidate names are compared in: "Facture" and
// "pdf" give "facture.pdf". When both are blank the result is empty: the metadata check then skips
// the name, whereas the fallback search finds no candidate for it.
QString requested_name(const ReadonlyScannedAttachment& item) {
  return case_folded(display_file_name(item.filename.trimmed(), item.file_ext.trimmed()).trimmed());
}

bool candidate_has_name(const CandidatePart& candidate, const QString& folded_name) {
  for (const QString& name : candidate.display_names) {
    if (case_folded(name.trimmed()) == folded_name) return true;
  }
  return false;
}

// A blank side means that the value is unknown, and an unknown value does not count against a
// candidate.
bool both_set_and_differ(const QString& left, const QString& right) {
  return !left.isEmpty() && !right.isEmpty() && left != right;
}

QString header_value(GMimeObject* part, const char* name) {
  return QString::fromUtf8(g_mime_object_get_header(part, name)).trimmed();
}

QString content_type_parameter(GMimeObject* part, const char* name) {
  return imap_generic::mime_decode_header(g_mime_object_get_content_type_parameter(part, name));
}

// GMime removes the transfer encoding while writing to the stream, so the result holds the bytes
// of the file and its length is that of the file, not of its base64 text. An object that is no
// leaf part or has no content gives an empty array.
QByteArray decoded_payload(GMimeObject* part) {
  if (!GMIME_IS_PART(part)) return {};
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
  if (!content) return {};
  GMimeStream* stream = g_mime_stream_mem_new();
  g_mime_data_wrapper_write_to_stream(content, stream);
  // The byte array still belongs to the memory stream, so it is copied into the QByteArray before
  // the stream is released.
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  QByteArray result(reinterpret_cast<const char*>(bytes->data), static_cast<qsizetype>(bytes->len));
  g_object_unref(stream);
  return result;
}

// How the IMAP listing sees a leaf: the BODYSTRUCTURE node a server would report for it, so
// that its attachment test and its label of a nameless part are the listing's own.
imap_generic::ImapValue listing_view_of_leaf(GMimeObject* part, const QString& media, const QString& subtype) {
  using imap_generic::ImapValue;
  const auto text = [](const QString& value) { return ImapValue{value}; };
  ImapValue::List params;
  for (const char* name : {"filename", "name"}) {
    const QString value = content_type_parameter(part, name);
    if (!value.isEmpty()) params.insert(params.end(), {text(QString::fromLatin1(name)), text(value)});
  }
  // The positions carry the meaning, as in a BODYSTRUCTURE node: type, subtype, parameters, id,
  // description, encoding, size. The id, description and encoding stay empty and the size is 0,
  // but they must be present so that the disposition added below lands in its own place.
  ImapValue::List node = {text(media), text(subtype), ImapValue{params}, ImapValue{}, ImapValue{}, ImapValue{},
                          ImapValue{qint64{0}}};
  if (GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(part)) {
    ImapValue::List disposition_params;
    const QString filename =
        imap_generic::mime_decode_header(g_mime_content_disposition_get_parameter(disposition, "filename"));
    if (!filename.isEmpty()) disposition_params = {text(QStringLiteral("filename")), text(filename)};
    node.push_back(ImapValue{ImapValue::List{
        text(QString::fromUtf8(g_mime_content_disposition_get_disposition(disposition))), ImapValue{disposition_params}}});
  }
  return ImapValue{node};
}

bool is_listing_multipart_subtype(const QString& subtype) {
  for (const char* known : imap_generic::MULTIPART_SUBTYPES) {
    if (subtype == QLatin1String(known)) return true;
  }
  return false;
}

// A depth-first walk in the order of the message, with two counters that can drift apart.
// listing_counter numbers the leaves that the listing would call attachments; a candidate's index
// is its rank among the parts kept here. A listed leaf with an empty payload advances just the
// first, a file inside an attached message just the second.
struct CandidateWalk {
  QString uid;
  int listing_counter = 0;  // the listing's attachment numbers
  QList<CandidatePart> candidates = {};

  // `listing_visible` can turn from true to false on the way down but not back. The parts are
  // borrowed from the message, which has to stay alive during the walk; the candidates hold
  // copies.
  void visit(GMimeObject* part, bool listing_visible) {
    GMimeContentType* type = g_mime_object_get_content_type(part);
    const QString media = QString::fromUtf8(g_mime_content_type_get_media_type(type)).trimmed().toLower();
    const QString subtype = QString::fromUtf8(g_mime_content_type_get_media_subtype(type)).trimmed().toLower();
    if (GMIME_IS_MULTIPART(part)) {
      // Under a multipart subtype that the listing does not know, the leaves are still collected,
      // but they no longer take a listing number.
      const bool children_visible = listing_visible && is_listing_multipart_subtype(subtype);
      GMimeMultipart* multipart = GMIME_MULTIPART(part);
      for (int index = 0; index < g_mime_multipart_get_count(multipart); ++index) {
        visit(g_mime_multipart_get_part(multipart, index), children_visible);
      }
      return;
    }
    if (GMIME_IS_MESSAGE_PART(part)) {
      // The listing never describes the parts of an attached message; the fetch still finds them.
      GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
      if (inner && g_mime_message_get_mime_part(inner)) visit(g_mime_message_get_mime_part(inner), false);
      return;
    }
    visit_leaf(part, media, subtype, listing_visible);
  }

  void visit_leaf(GMimeObject* part, const QString& media, const QString& subtype, bool listing_visible) {
    std::optional<QString> listing_label;
    // Comes before the early returns below on purpose: a leaf that is dropped later, for instance
    // because its payload is empty, still took a number in the listing, and the labels of later
    // nameless parts depend on that count.
    if (listing_visible) {
      const imap_generic::ImapValue node = listing_view_of_leaf(part, media, subtype);
      if (imap_generic::leaf_is_attachment(node)) {
        listing_label = imap_generic::attachment_label_from_leaf(node, ++listing_counter);
      }
    }
    const QString disposition_header = header_value(part, "Content-Disposition").toLower();
    // Reduced to "attachment" or "inline". Anything else, a missing header included, leaves it
    // empty, which the metadata check reads as unknown.
    QString disposition;
    if (disposition_header.contains(QLatin1String("attachment"))) {
      disposition = QStringLiteral("attachment");
    } else if (disposition_header.contains(QLatin1String("inline"))) {
      disposition = QStringLiteral("inline");
    }
    const QString disposition_name = imap_generic::mime_decode_header(
        g_mime_object_get_content_disposition_parameter(part, "filename"));
    const QString type_name = content_type_parameter(part, "name");
    const QString type_filename = content_type_parameter(part, "filename");
    // Names are tried in a fixed order: the filename of the disposition, then the name and the
    // filename of the content type.
    QString filename = disposition_name.isEmpty() ? type_name : disposition_name;
    if (filename.isEmpty()) filename = type_filename;
    const bool named = !filename.isEmpty();
    // This test keeps the text bodies of the message out: a nameless part stays when it is marked
    // as an attachment or when the listing would have numbered it.
    if (!named && disposition != QLatin1String("attachment") && !listing_label) return;
    const QByteArray data = decoded_payload(part);
    if (data.isEmpty()) return;
    // Named inline images are mostly pictures of the message body. One called "logo" is dropped
    // here, while "photo.jpg" has an extension of the list and is kept.
    if (named && media == QLatin1String("image") && disposition == QLatin1String("inline") &&
        !looks_like_attachment(filename)) {
      return;
    }
    // Counted after the rejections above, so the indexes run from 1 without gaps. The second part
    // kept for uid "57" gets the source_id "57|2", the form that attachment ids are compared with.
    const int n = static_cast<int>(candidates.size()) + 1;
    // Takes the listing's label for a nameless part, so that its name here agrees with the one the
    // listing gave; "piece_n" serves for the parts that the listing does not see.
    if (!named) filename = listing_label ? *listing_label : QStringLiteral("piece_") + QString::number(n);
    CandidatePart candidate{
        .index = n,
        .filename = filename,
        .source_id = uid + QLatin1Char('|') + QString::number(n),
        .mime_type = (media + QLatin1Char('/') + subtype).trimmed().toLower(),
        .payload_length = data.size(),
        .content_id = header_value(part, "Content-ID"),
        .content_location = header_value(part, "Content-Location"),
        .disposition = disposition,
        .data = data,
    };
    // The item may have been built from another of these names than the one chosen above, so the
    // different forms are kept for candidate_has_name. The first one that is not empty also
    // becomes display_filename.
    for (const QString& name : {filename, disposition_name, type_name, type_filename}) {
      if (name.isEmpty()) continue;
      const auto [stem, extension] = split_file_name(name);
      const QString display = display_file_name(stem, extension);
      if (candidate.display_names.isEmpty()) candidate.display_filename = display;
      if (!candidate.display_names.contains(display)) candidate.display_names.append(display);
    }
    candidates.append(std::move(candidate));
  }
};

}  // namespace

// Gives the kept parts in message order, or an empty list when GMime can build no message. The
// walk starts as visible to the listing. The message is released after the walk, since the visited
// parts belong to it, and the returned candidates own their data.
QList<CandidatePart> parse_imap_generic_attachments_from_raw(const QByteArray& raw, const QString& uid) {
  ensure_gmime();
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.constData(), static_cast<size_t>(raw.size()));
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  CandidateWalk walk{.uid = uid};
  if (message && g_mime_message_get_mime_part(message)) walk.visit(g_mime_message_get_mime_part(message), true);
  if (message) g_object_unref(message);
  g_object_unref(parser);
  g_object_unref(stream);
  return walk.candidates;
}

// Accepts the candidate's own source_id, or "uid|k" where the uid equals the item's message once
// "ms:" is removed from both: for message "57", the id "ms:57|2" names the candidate with index 2.
// A blank id matches nothing. The caller also compares the metadata, since a number alone could
// point to another part.
bool attachment_id_matches(const ReadonlyScannedAttachment& item, const CandidatePart& candidate) {
  const QString wanted = item.attachment_id.trimmed();
  if (wanted.isEmpty()) return false;
  if (wanted == candidate.source_id.trimmed()) return true;
  const qsizetype bar = wanted.indexOf(QLatin1Char('|'));
  if (bar >= 0) {
    const QString tail = wanted.mid(bar + 1);
    if (uid_token(wanted.left(bar)) == uid_token(item.message_id) && all_digits(tail)) {
      const int k = tail.toInt();
      // A number 0 can only come from counting that starts at 0, so it names the first part. Other
      // numbers are read as counting from 1, because "57|1" alone does not tell which way was
      // used.
      if (k == candidate.index || (k == 0 && candidate.index == 1)) return true;
    }
  }
  return wanted ==
         make_stable_attachment_id(item.message_id, candidate.display_filename, candidate.index, candidate.source_id);
}

// Refuses a candidate when a value known on both sides differs; unknown values are passed over.
// The exact byte size decides when both sides have one, so 5000 against 5001 fails although both
// are 4 KB. The KB size is compared when the item has no byte size: 4 KB then fits payloads from
// 4096 to 5119 bytes.
bool candidate_matches_exact_metadata(const ReadonlyScannedAttachment& item, const CandidatePart& candidate) {
  const QString name = requested_name(item);
  if (!name.isEmpty() && !candidate_has_name(candidate, name)) return false;
  if (both_set_and_differ(item.mime_type.trimmed().toLower(), candidate.mime_type.trimmed().toLower())) return false;
  if (both_set_and_differ(item.content_id.trimmed(), candidate.content_id.trimmed())) return false;
  if (both_set_and_differ(item.content_location.trimmed(), candidate.content_location.trimmed())) return false;
  if (both_set_and_differ(item.disposition.trimmed().toLower(), candidate.disposition.trimmed().toLower())) return false;
  if (item.declared_size_bytes != 0 && candidate.payload_length != 0) {
    return item.declared_size_bytes == candidate.payload_length;
  }
  if (item.size_kb != 0 && candidate.payload_length != 0) return size_in_kb(candidate.payload_length) == item.size_kb;
  return true;
}

namespace {

// The one candidate of `pool` with index k, else (k being 0) the one with index 1.
std::optional<CandidatePart> unique_by_index(const QList<CandidatePart>& pool, std::optional<int> k,
                                             bool zero_based) {
  const auto unique_with = [&pool](int index) -> std::optional<CandidatePart> {
    std::optional<CandidatePart> found;
    for (const CandidatePart& candidate : pool) {
      if (candidate.index != index) continue;
      // A second candidate with the same index makes the answer void, so that the order of the
      // pool does not decide.
      if (found) return std::nullopt;
      found = candidate;
    }
    return found;
  };
  if (!k) return std::nullopt;
  if (!zero_based) return unique_with(*k);
  return *k == 0 ? unique_with(1) : std::nullopt;
}

}  // namespace

// Used when the id leads nowhere. The name is a must; the metadata then narrows the choice, and
// the index of the id settles what is left. With two "facture.pdf" of index 1 and 3 that both fit
// the metadata, an id ending in "|3" picks the second, while one ending in "|2" gives
// "ambiguous_same_filename". The reason texts end up in the logs.
FallbackResolution resolve_candidate_by_fallback(const ReadonlyScannedAttachment& item,
                                                 const QList<CandidatePart>& candidates) {
  if (candidates.isEmpty()) return {std::nullopt, QStringLiteral("no_candidates")};
  const QString name = requested_name(item);
  QList<CandidatePart> same_name;
  for (const CandidatePart& candidate : candidates) {
    if (candidate_has_name(candidate, name)) same_name.append(candidate);
  }
  if (same_name.isEmpty()) return {std::nullopt, QStringLiteral("no_exact_filename")};
  const std::optional<int> k = target_index(item.attachment_id.trimmed());
  QList<CandidatePart> exact;
  for (const CandidatePart& candidate : same_name) {
    if (candidate_matches_exact_metadata(item, candidate)) exact.append(candidate);
  }
  if (exact.size() == 1) return {exact.first(), QStringLiteral("fallback_metadata_unique")};
  if (exact.size() > 1) {
    if (auto found = unique_by_index(exact, k, false)) return {found, QStringLiteral("fallback_metadata_plus_exact_index")};
    if (auto found = unique_by_index(exact, k, true)) return {found, QStringLiteral("fallback_zero_based_index")};
    return {std::nullopt, QStringLiteral("ambiguous_same_filename")};
  }
  // No candidate of that name fits the metadata at this point. A name that occurs once in the
  // message is still accepted; when it occurs several times, the index has to decide.
  if (same_name.size() == 1) return {same_name.first(), QStringLiteral("fallback_exact_filename_only")};
  if (auto found = unique_by_index(same_name, k, false)) {
    return {found, QStringLiteral("fallback_exact_filename_plus_index")};
  }
  if (auto found = unique_by_index(same_name, k, true)) {
    return {found, QStringLiteral("fallback_exact_filename_plus_zero_based_index")};
  }
  // Several parts share the name and nothing tells them apart: no candidate is returned, as a
  // guess could show the content of another file.
  return {std::nullopt, QStringLiteral("ambiguous_exact_filename")};
}

// Returns a copy of the part's bytes or throws; an empty array does not come back, since the walk
// drops parts with no payload. The outcome is logged in both events before the return or the
// throw, so a failed search leaves its reason behind.
QByteArray find_attachment_bytes_imap(const ReadonlyScannedAttachment& item, const QByteArray& raw) {
  const QList<CandidatePart> candidates = parse_imap_generic_attachments_from_raw(raw, uid_token(item.message_id));
  const auto report = [&](bool matched, const QString& reason) {
    preview_fetch_log_v0(item, {.source_found = true, .raw_downloaded = true, .parsing_done = true,
                             .candidates_count = candidates.size(), .matched = matched, .reason = reason});
  };
  for (const CandidatePart& candidate : candidates) {
    // The id and the metadata must both agree. An index can point to another part when the listing
    // and this walk count differently; the name, type or size then reveals it and the search goes
    // on to the fallback.
    if (attachment_id_matches(item, candidate) && candidate_matches_exact_metadata(item, candidate)) {
      report(true, QStringLiteral("imap_match"));
      preview_match_log(item, candidates.size(), QStringLiteral("direct_attachment_id"), true);
      return candidate.data;
    }
  }
  const FallbackResolution fallback = resolve_candidate_by_fallback(item, candidates);
  report(fallback.candidate.has_value(), fallback.reason);
  preview_match_log(item, candidates.size(), fallback.reason, fallback.candidate.has_value());
  if (fallback.candidate) return fallback.candidate->data;
  throw ReadonlyMailError(
      QStringLiteral("Pièce jointe introuvable dans le message IMAP (message_id=%1, attachment_id=%2).")
          .arg(item.message_id, item.attachment_id));
}

// "pending" means that no part was matched at this stage, and the status shows how far the fetch
// came: "source=1,raw=1,parse=1" with "pending" is a message that was read but where the part was
// not found. The file is described by its extension, not by its name, and the reason is cut at 64
// characters.
void preview_fetch_log_v0(const ReadonlyScannedAttachment& item, const PreviewFetchProgress& progress) {
  const auto bit = [](bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); };
  zorva_logging::diagnostic_log(
      QStringLiteral("REFRESH"), QStringLiteral("preview_fetch"),
      {{QStringLiteral("result"), progress.matched ? "ok" : "pending"},
       {QStringLiteral("ext"), item.file_ext},
       {QStringLiteral("status"), QStringLiteral("source=%1,raw=%2,parse=%3")
                                      .arg(bit(progress.source_found), bit(progress.raw_downloaded),
                                           bit(progress.parsing_done))},
       {QStringLiteral("count"), static_cast<long long>(progress.candidates_count)},
       {QStringLiteral("reason"), progress.reason.left(64)}});
}

// The verdict on the search itself, hence "failed" here where the fetch event says "pending".
void preview_match_log(const ReadonlyScannedAttachment& item, qsizetype candidates_count, const QString& reason,
                       bool success) {
  zorva_logging::diagnostic_log(QStringLiteral("REFRESH"), QStringLiteral("preview_match"),
                                {{QStringLiteral("result"), success ? "ok" : "failed"},
                                 {QStringLiteral("ext"), item.file_ext},
                                 {QStringLiteral("count"), static_cast<long long>(candidates_count)},
                                 {QStringLiteral("reason"), reason.left(64)}});
}


// ---------------------------------------------------------------------------------------
// What the scan, the source checks and the fetch share

namespace {

using boost::json::object;
using boost::json::value;
using mail_account_identity::MailScanContextV0;
using zorva_refresh_execution_context::get_active_refresh_context;

const QString IMAP_PASSWORD_MISSING = QStringLiteral("Mot de passe IMAP absent du Trousseau.");
const QString PROTON_CREDENTIALS_MISSING = QStringLiteral("Identifiants Proton Bridge manquants.");
const QString SOURCE_UNAVAILABLE = QStringLiteral("source_message_unavailable");

// A null store in the environment means the system's password store. The reference is borrowed, so
// a store passed in has to outlive the call.
mail_secrets_store::MailSecretsStore& store_of(const ConnectorEnvironment& environment) {
  return environment.store ? *environment.store : mail_secrets_store::system_mail_secrets_store();
}

QString word_or_unknown(const QString& text) {
  const QString word = text.trimmed().toLower();
  return word.isEmpty() ? UNKNOWN : word;
}

QString entry_text(const object& entry, const char* key) {
  const value* found = entry.if_contains(key);
  return found ? json_value_text::value_text(*found).trimmed() : QString();
}

// The account's password: once per refresh context (a missing one is remembered too), else
// straight from the store.
std::optional<QString> account_password(const QString& account_id, const ConnectorEnvironment& environment) {
  // The context holds one secret and is not told the account id, so a refresh context must serve a
  // single account; otherwise the password of the first account would be handed out for the
  // second.
  auto* context = get_active_refresh_context();
  if (context) {
    // `loaded` says that the store was already asked, and `secret` may still be empty. Testing the
    // secret instead would ask the store again each time for an account without a password.
    if (const auto [loaded, secret] = context->get_imap_secret(); loaded) return secret;
  }
  const std::optional<QString> password = store_of(environment).get_mail_password(account_id);
  if (context) {
    context->set_imap_secret(password);
    context->bump(QStringLiteral("secret_lookup"), true);
  }
  return password;
}

// Counts for the active refresh; outside of one it does nothing, so callers need no test of their
// own.
void bump(const QString& operation) {
  if (auto* context = get_active_refresh_context()) context->bump(operation, true);
}

// The connection settings a registry entry names, for the given password.
imap_generic::ImapAccountSettings imap_settings_of_entry(const object& entry, const QString& password) {
  // 993 is the port of IMAP over TLS and stays when the entry has no port or one that is not an
  // integer. Likewise a missing "imap_ssl" means that TLS is on, and a blank user name falls back
  // to the account's address.
  int port = 993;
  if (const value* found = entry.if_contains("imap_port")) {
    if (const auto number = json_value_text::to_integer(*found)) port = static_cast<int>(*number);
  }
  const value* ssl = entry.if_contains("imap_ssl");
  QString user = entry_text(entry, "username");
  if (user.isEmpty()) user = entry_text(entry, "email");
  return {.imap_host = entry_text(entry, "imap_host"), .imap_port = port,
          .imap_ssl = ssl == nullptr || json_value_text::truthy(*ssl), .imap_user = user, .password = password};
}

}  // namespace

void log_refresh_timing_v0(const QString& provider, const QString& phase, double seconds) {
  // Converting NaN or infinity to an integer is undefined in C++, so such a value is logged as 0.
  // Fractions of a millisecond are cut: 0.0019 s gives 1.
  const long long milliseconds = std::isfinite(seconds) ? static_cast<long long>(seconds * 1000.0) : 0;
  zorva_logging::diagnostic_log(QStringLiteral("REFRESH"), QStringLiteral("timing"),
                                {{QStringLiteral("provider"), word_or_unknown(provider)},
                                 {QStringLiteral("phase"), word_or_unknown(phase)},
                                 {QStringLiteral("duration_ms"), milliseconds}});
}

void log_refresh_thread_v0(const QString& provider, const QString& phase) {
  const QCoreApplication* application = QCoreApplication::instance();
  // The thread that the application object lives in counts as the interface thread. Without an
  // application object the event says "worker".
  const bool ui = application && QThread::currentThread() == application->thread();
  zorva_logging::diagnostic_log(QStringLiteral("REFRESH"), QStringLiteral("thread"),
                                {{QStringLiteral("provider"), word_or_unknown(provider)},
                                 {QStringLiteral("phase"), word_or_unknown(phase)},
                                 {QStringLiteral("thread"), ui ? "ui" : "worker"}});
}

// ---------------------------------------------------------------------------------------
// Scan of one registry account

namespace {

// Only the IMAP engine is served. A Gmail or Microsoft context gets this far without a password
// and ends in the throw below, whose text the scan then wraps in its own message.
QList<MessageSummary> fetch_mails_for_scan_context_v0(const MailScanContextV0& context, int limit,
                                                   const std::optional<QString>& password,
                                                   const ConnectorEnvironment& environment) {
  const QString provider = context.provider;
  if (is_imap_engine_provider(provider)) {
    if (!password || password->isEmpty()) throw ReadonlyMailError(IMAP_PASSWORD_MISSING);
    log_refresh_thread_v0(provider, QStringLiteral("fetch"));
    bump(QStringLiteral("fetch"));
    const imap_generic::ImapAccountSettings settings{.imap_host = context.imap_host, .imap_port = context.imap_port,
                                                     .imap_ssl = context.imap_ssl, .imap_user = context.username,
                                                     .password = *password};
    return imap_generic::get_last_emails_with_credentials(settings, limit, std::nullopt, environment.engine).messages;
  }
  // The Gmail, Microsoft and Proton Mail Bridge engines are not part of this build yet.
  throw ReadonlyMailError(QStringLiteral("Provider non supporté pour le scan readonly : %1").arg(provider));
}

}  // namespace

// Runs in a fixed order: context, limit, identity, password, messages, items. Failures leave as
// ReadonlyMailError when they come from the context, the password check or the engine. The
// duration in the logs covers the password lookup and the conversion as well as the download.
ScanResult scan_mailbox_attachments_readonly_for_account_v0(const value& account, const ScanOptions& options) {
  const std::optional<MailScanContextV0> context = mail_account_identity::build_scan_context_from_account(account);
  if (!context) throw ReadonlyMailError(QStringLiteral("Configuration du compte mail incomplète ou invalide."));
  // Forces the request into the range from 1 to REAL_V0_MAX_LIMIT, so 0 or a negative number still
  // asks for one message.
  const int limit = std::clamp(options.max_messages, 1, REAL_V0_MAX_LIMIT);
  QElapsedTimer clock;
  clock.start();
  const mail_account_identity::ScanAccountIdentityV0 identity =
      mail_account_identity::resolve_scan_account_identity_from_account(account);
  const QString provider = context->provider.isEmpty() ? identity.provider : context->provider;
  // The logs carry a hash in place of the account id; the account scope of the identity is hashed
  // when the id is empty.
  const QString account_hash =
      zorva_logging::safe_hash(context->account_id.isEmpty() ? identity.account_scope : context->account_id);
  zorva_logging::product_log(QStringLiteral("REFRESH"), QStringLiteral("scan_started"),
                             {{QStringLiteral("provider"), provider}, {QStringLiteral("count"), limit}});
  zorva_logging::diagnostic_log(QStringLiteral("REFRESH"), QStringLiteral("scan_context"),
                                {{QStringLiteral("provider"), provider},
                                 {QStringLiteral("account_hash"), account_hash},
                                 {QStringLiteral("count"), limit}});

  const bool proton = provider == QLatin1String("proton");
  std::optional<QString> password;
  // Done before the try block below, so that the text about a missing password reaches the caller
  // as it is, without the "Échec lecture mail readonly" prefix.
  if (proton || is_imap_engine_provider(provider)) {
    log_refresh_thread_v0(provider, QStringLiteral("secret_lookup"));
    password = account_password(context->account_id, options.environment);
    if (!password || password->isEmpty()) throw ReadonlyMailError(proton ? PROTON_CREDENTIALS_MISSING : IMAP_PASSWORD_MISSING);
  }

  QList<MessageSummary> mails;
  try {
    mails = fetch_mails_for_scan_context_v0(*context, limit, password, options.environment);
  } catch (const std::exception& failure) {
    // The diagnostic event gets the type of the error and not its message, which is handed to the
    // caller alone.
    const zorva_logging::LogError error = zorva_logging::log_error_from(failure);
    zorva_logging::diagnostic_log(QStringLiteral("REFRESH"), QStringLiteral("scan_detail"),
                                  {{QStringLiteral("status"), (QStringLiteral("échec lecture compte : ") + error.type_name).left(80)}});
    throw ReadonlyMailError(QStringLiteral("Échec lecture mail readonly : ") + error.message);
  }

  // The older single-account filed list never applies to IMAP-engine accounts.
  log_refresh_thread_v0(provider, QStringLiteral("prepare"));
  // The identity takes precedence over the two arguments before it; they count when one of its
  // fields is blank. The filed ids come from the caller's options.
  QList<ReadonlyScannedAttachment> items =
      build_scan_items_from_mail_dicts(mails, identity.provider, identity.mailbox, options.ranged_ids, identity);
  const qint64 elapsed_ms = clock.elapsed();
  log_refresh_timing_v0(provider, QStringLiteral("scan"), static_cast<double>(elapsed_ms) / 1000.0);
  zorva_logging::diagnostic_log(
      QStringLiteral("REFRESH"), QStringLiteral("scan_finished"),
      {{QStringLiteral("provider"),
        zorva_logging::normalize_log_provider(context->provider.isEmpty() ? context->account_id : context->provider)},
       {QStringLiteral("count"), static_cast<long long>(items.size())},
       {QStringLiteral("duration_ms"), static_cast<long long>(elapsed_ms)},
       {QStringLiteral("account_hash"), zorva_logging::safe_hash(context->account_id)}});
  return {std::move(items), *context, context->account_id};
}

// ---------------------------------------------------------------------------------------
// Source-message existence checks

namespace {

constexpr int SOURCE_CHECK_BATCH_SIZE = 40;
// Only CONFIRMED_MISSING says that a message is gone. A check that could not be completed or gave
// no clear answer ends in one of the two words after it.
const QString EXISTS = QStringLiteral("EXISTS");
const QString CONFIRMED_MISSING = QStringLiteral("CONFIRMED_MISSING");
const QString TEMPORARY_ERROR = QStringLiteral("TEMPORARY_ERROR");
const QString UNKNOWN_STATUS = QStringLiteral("UNKNOWN");

// Keeps the set of provider words in the counters small: a word outside the four, such as that of
// another IMAP-engine account, is counted as "imap".
QString count_provider(const QString& provider) {
  static const QStringList named = {"gmail", "imap", "proton", "microsoft"};
  return named.contains(provider) ? provider : QStringLiteral("imap");
}

void count_event(const QString& provider, const char* operation, qint64 count) {
  if (get_active_refresh_context()) {
    zorva_refresh_execution_context::log_refresh_count_v0(count_provider(provider), QString::fromLatin1(operation), count);
  }
}

// Turns a token into a status and a reason: "missing" with the prefix "imap" gives
// CONFIRMED_MISSING and "imap_missing". A changed UIDVALIDITY gives UNKNOWN, because the message
// may well exist under a new UID. An empty or unfamiliar token gives UNKNOWN too.
ReadonlyMessageSourceCheckResult result_of_token(const QString& token, const QString& prefix) {
  const QString word = token.trimmed().toLower();
  if (word == QLatin1String("exists")) return {EXISTS, prefix + QStringLiteral("_exists")};
  if (word == QLatin1String("missing")) return {CONFIRMED_MISSING, prefix + QStringLiteral("_missing")};
  if (word == QLatin1String("uidvalidity_changed")) return {UNKNOWN_STATUS, QStringLiteral("imap_uidvalidity_changed")};
  return {UNKNOWN_STATUS, prefix + QStringLiteral("_unknown")};
}

bool contains_any(const QString& text, std::initializer_list<const char*> words) {
  for (const char* word : words) {
    if (text.contains(QLatin1String(word))) return true;
  }
  return false;
}

// The timeout type is tested first, so it is recognised whatever its text says. For the IMAP
// engine the lower-cased text then decides: "Connection refused" contains "connection" and gives
// TEMPORARY_ERROR, while "login failed" holds none of the words and gives UNKNOWN with that text
// as the reason.
ReadonlyMessageSourceCheckResult classify_failure(const std::exception& failure, const QString& provider) {
  if (dynamic_cast<const imap_client::ImapTimeoutError*>(&failure)) return {TEMPORARY_ERROR, QStringLiteral("timeout")};
  const QString text = QString::fromUtf8(failure.what()).trimmed().toLower();
  if (dynamic_cast<const std::runtime_error*>(&failure)) {
    if (provider == QLatin1String("imap") || provider == QLatin1String("proton")) {
      // The whole text must be equal here, as this is the one failure that counts as proof that
      // the message is gone.
      if (text == SOURCE_UNAVAILABLE) return {CONFIRMED_MISSING, text};
      if (text.isEmpty()) return {UNKNOWN_STATUS, provider + QStringLiteral("_runtime")};
      if (contains_any(text, {"timeout", "network", "authentication", "connection", "trousseau", "bridge indisponible",
                              "manquants"})) {
        return {TEMPORARY_ERROR, text};
      }
      return {UNKNOWN_STATUS, text};
    }
    return {UNKNOWN_STATUS, text.isEmpty() ? QStringLiteral("runtime_error") : text};
  }
  if (contains_any(text, {"timeout", "timed out", "network", "connection reset", "temporarily unavailable"})) {
    return {TEMPORARY_ERROR, QStringLiteral("generic_network_like")};
  }
  return {UNKNOWN_STATUS, zorva_logging::log_error_from(failure).type_name};
}

// The IMAP-engine words are all checked, and answer, as "imap".
QString check_provider(const QString& provider) {
  return is_imap_engine_provider(provider) ? QStringLiteral("imap") : provider;
}

// A hint that is not blank wins over the context's provider. The word is also the key of the
// cached statuses, so the single check and the batch check both have to take it from here to find
// each other's results.
QString provider_word_of_check(const MailScanContextV0& context, const SourceCheckOptions& options) {
  const QString hint = options.provider_hint.trimmed();
  const QString word = (hint.isEmpty() ? context.provider : hint).trimmed().toLower();
  return word.isEmpty() ? UNKNOWN : word;
}

// Keeps the order of the first occurrences: " 7", "7" and "" become the single id "7". Results are
// stored under the trimmed form.
QStringList cleaned_ids(const QStringList& ids) {
  QStringList cleaned;
  for (const QString& id : ids) {
    const QString trimmed = id.trimmed();
    if (!trimmed.isEmpty() && !cleaned.contains(trimmed)) cleaned.append(trimmed);
  }
  return cleaned;
}

// The id a UID FETCH response names: the UID item, else the sequence number that opens it.
std::optional<QString> uid_of_fetch_response(const imap_client::UntaggedResponse& response) {
  static const QRegularExpression uid_item(QStringLiteral(R"(UID\s+(\d+))"), QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression leading(QStringLiteral(R"(^\s*(\d+))"));
  const QString text = QString::fromUtf8(response.text());
  // The UID item has to be tried first: in "12 FETCH (UID 345 FLAGS ())" the 12 is the position in
  // the folder, and 345 is the id that was asked for.
  if (const auto found = uid_item.match(text); found.hasMatch()) return found.captured(1);
  if (const auto found = leading.match(text); found.hasMatch()) return found.captured(1);
  return std::nullopt;
}

}  // namespace

// Several attachments of one message give one key. The ids are trimmed just as the batch check
// trims its own, so the two can be compared directly.
QSet<QString> collect_seen_message_source_keys_from_scan_v0(const QList<ReadonlyScannedAttachment>& scan_items) {
  QSet<QString> keys;
  for (const ReadonlyScannedAttachment& item : scan_items) {
    if (!item.message_id.trimmed().isEmpty()) keys.insert(item.message_id.trimmed());
  }
  return keys;
}

// Gives a token for each cleaned id and throws when the connection or a command fails outright. A
// UID is called missing after two steps: a FETCH that did not return it and a SEARCH that did not
// find it either.
ExistenceTokens check_imap_message_uids_exist_batch_readonly_v0(const QStringList& message_uids,
                                                                const imap_generic::ImapAccountSettings& account,
                                                                const QHash<QString, QString>& recorded_uidvalidity,
                                                                const imap_generic::EngineOptions& options) {
  const QStringList uids = cleaned_ids(message_uids);
  ExistenceTokens tokens;
  // "unknown" is the starting value and remains for ids that are not plain numbers and for batches
  // that the server refuses.
  for (const QString& uid : uids) tokens.insert(uid, QStringLiteral("unknown"));
  if (uids.isEmpty()) return tokens;
  std::unique_ptr<imap_client::ImapConnection> connection = imap_generic::connect_imap_with_password(account, options);
  try {
    // EXAMINE opens the folder for reading only, so the check changes no flags. The UIDVALIDITY it
    // returns is what the recorded ones are compared with.
    const imap_client::ExamineResult examined = connection->examine(QStringLiteral("INBOX"));
    // Only plain UIDs are sent; a UID recorded under another UIDVALIDITY may name another message.
    QStringList asked;
    for (const QString& uid : uids) {
      const QString recorded = recorded_uidvalidity.value(uid).trimmed();
      // With "100" recorded and "200" reported now, the UID is not asked at all: an answer could
      // concern another message. A blank record does not block the question.
      if (!recorded.isEmpty() && recorded != examined.uidvalidity) {
        tokens[uid] = QStringLiteral("uidvalidity_changed");
      } else if (all_digits(uid)) {
        asked.append(uid);
      }
    }
    QStringList missing;
    // Sending the ids in groups keeps the command lines short: 95 ids make three commands, of 40,
    // 40 and 15.
    for (qsizetype start = 0; start < asked.size(); start += SOURCE_CHECK_BATCH_SIZE) {
      const QStringList batch = asked.mid(start, SOURCE_CHECK_BATCH_SIZE);
      const imap_client::CommandResult answer = connection->uid_fetch(batch.join(QLatin1Char(',')).toLatin1(), "(UID FLAGS)");
      // A refused batch proves nothing about its messages, so they keep "unknown" and the next
      // batch is still tried.
      if (!answer.ok()) continue;
      QSet<QString> found;
      for (const imap_client::UntaggedResponse& response : answer.untagged) {
        if (const auto uid = uid_of_fetch_response(response)) found.insert(*uid);
      }
      for (const QString& uid : batch) {
        tokens[uid] = found.contains(uid) ? QStringLiteral("exists") : QStringLiteral("missing");
        if (!found.contains(uid)) missing.append(uid);
      }
    }
    // One search over the ids that FETCH left out. If "8" and "9" were missing and the search
    // returns 9, then "9" becomes "exists" and "8" stays "missing".
    if (!missing.isEmpty()) {
      try {
        for (const qint64 uid : connection->uid_search("UID " + missing.join(QLatin1Char(',')).toLatin1())) {
          const QString text = QString::number(uid);
          if (missing.contains(text)) tokens[text] = QStringLiteral("exists");
        }
      } catch (const imap_client::ImapProtocolError&) {
        // Without the confirmation nothing is known to be gone.
        for (const QString& uid : missing) tokens[uid] = QStringLiteral("unknown");
      }
    }
  } catch (const std::exception&) {
    // The session is closed on the failing path too, before the error goes on to the caller, which
    // turns it into a status.
    imap_generic::logout_imap_safe(connection.get());
    throw;
  }
  imap_generic::logout_imap_safe(connection.get());
  return tokens;
}

namespace {

// The checks of the unresolved ids by provider; every result goes into the map and the cache.
void check_unresolved(const object& entry, const MailScanContextV0& context, const QString& word,
                      const QStringList& unresolved, const SourceCheckOptions& options,
                      QHash<QString, ReadonlyMessageSourceCheckResult>& results) {
  auto* refresh = get_active_refresh_context();
  // Writes to the map and to the cache together. The cache key is `word`, the provider as the
  // caller knows it, and not the "imap" it is checked as; with the latter a later lookup would
  // miss the entry.
  const auto put = [&](const QString& id, const ReadonlyMessageSourceCheckResult& result) {
    results.insert(id, result);
    if (refresh) refresh->set_source_status(word, id, result);
  };
  const QString provider = check_provider(word);
  try {
    if (provider != QLatin1String("imap")) {
      // The Gmail, Microsoft and Proton Mail Bridge checks are not part of this build yet.
      for (const QString& id : unresolved) {
        put(id, {UNKNOWN_STATUS, QStringLiteral("unsupported_provider:") + word});
      }
      return;
    }
    const std::optional<QString> password = account_password(context.account_id, options.environment);
    // A missing password says nothing about the messages, so the result is a temporary error and
    // no connection is opened.
    if (!password || password->isEmpty()) {
      for (const QString& id : unresolved) put(id, {TEMPORARY_ERROR, QStringLiteral("imap_password_missing")});
      return;
    }
    bump(QStringLiteral("source_status_batch"));
    bump(QStringLiteral("source_status_connection"));
    count_event(word, "source_status_batch", 1);
    count_event(word, "source_status_connection", 1);
    const ExistenceTokens tokens = check_imap_message_uids_exist_batch_readonly_v0(
        unresolved, imap_settings_of_entry(entry, *password), options.recorded_uidvalidity, options.environment.engine);
    for (const QString& id : unresolved) put(id, result_of_token(tokens.value(id), QStringLiteral("imap")));
  } catch (const std::exception& failure) {
    // The tokens arrive all together or not at all, so one failure gives the same status to each
    // unresolved id, even if some batches had already been answered.
    const ReadonlyMessageSourceCheckResult result = classify_failure(failure, provider);
    for (const QString& id : unresolved) put(id, result);
  }
}

}  // namespace

// An id is settled by the first source that knows it: the cache of the refresh, the keys seen in
// the scan, then the server for the rest. The result holds an entry for each cleaned id, also when
// the account is unusable, so callers need not handle gaps.
QHash<QString, ReadonlyMessageSourceCheckResult> check_message_sources_status_batch_readonly_for_account_v0(
    const value& account, const QStringList& message_ids, const SourceCheckOptions& options) {
  QHash<QString, ReadonlyMessageSourceCheckResult> results;
  const QStringList ids = cleaned_ids(message_ids);
  const std::optional<MailScanContextV0> context = mail_account_identity::build_scan_context_from_account(account);
  if (!context) {
    for (const QString& id : ids) results.insert(id, {UNKNOWN_STATUS, QStringLiteral("invalid_account_context")});
    return results;
  }
  const QString provider = provider_word_of_check(*context, options);
  QSet<QString> seen;
  for (const QString& key : options.seen_message_source_keys) {
    if (!key.trimmed().isEmpty()) seen.insert(key.trimmed());
  }
  auto* refresh = get_active_refresh_context();
  QStringList unresolved;
  qint64 seen_count = 0;
  for (const QString& id : ids) {
    if (refresh) {
      if (const auto cached = refresh->get_source_status(provider, id)) {
        results.insert(id, *cached);
        refresh->bump(QStringLiteral("source_status_cache_hit"));
        continue;
      }
    }
    if (seen.contains(id)) {
      // A message that the scan has just listed exists, so no question to the server is needed.
      // The answer is cached for later checks of the same refresh.
      const ReadonlyMessageSourceCheckResult result{EXISTS, QStringLiteral("source_seen_in_scan")};
      results.insert(id, result);
      if (refresh) refresh->set_source_status(provider, id, result);
      ++seen_count;
    } else {
      unresolved.append(id);
    }
  }
  if (refresh) {
    for (qint64 index = 0; index < seen_count; ++index) refresh->bump(QStringLiteral("source_seen_in_scan"));
    for (qsizetype index = 0; index < unresolved.size(); ++index) refresh->bump(QStringLiteral("source_unresolved"));
    count_event(provider, "source_seen_in_scan", seen_count);
    count_event(provider, "source_unresolved", unresolved.size());
  }
  if (unresolved.isEmpty()) {
    // The zeros are logged on purpose: they show that this check needed no connection, which a
    // missing event would leave open.
    count_event(provider, "source_status_batch", 0);
    count_event(provider, "source_status_connection", 0);
    return results;
  }
  check_unresolved(account.as_object(), *context, provider, unresolved, options, results);
  return results;
}

ReadonlyMessageSourceCheckResult check_message_source_status_readonly_for_account_v0(
    const value& account, const QString& message_id, const SourceCheckOptions& options) {
  const QString id = message_id.trimmed();
  if (id.isEmpty()) return {UNKNOWN_STATUS, QStringLiteral("missing_message_id")};
  const std::optional<MailScanContextV0> context = mail_account_identity::build_scan_context_from_account(account);
  if (!context) return {UNKNOWN_STATUS, QStringLiteral("invalid_account_context")};
  // A cached status returns at once and counts as a cache hit; the "source_status" counter below
  // is for checks that went through the batch.
  if (auto* refresh = get_active_refresh_context()) {
    if (const auto cached = refresh->get_source_status(provider_word_of_check(*context, options), id)) {
      refresh->bump(QStringLiteral("source_status_cache_hit"));
      return *cached;
    }
  }
  SourceCheckOptions single = options;
  // Without the seen keys the batch cannot answer from the scan, so a single check rests on the
  // cache or on the server.
  single.seen_message_source_keys.clear();
  const auto results = check_message_sources_status_batch_readonly_for_account_v0(account, {id}, single);
  bump(QStringLiteral("source_status"));
  return results.value(id, {UNKNOWN_STATUS, QStringLiteral("batch_empty")});
}

// ---------------------------------------------------------------------------------------
// Attachment fetch to the preview cache

namespace {

// Reports and throws the bare word, the same one that classify_failure compares with. It does not
// return, so the caller goes on knowing that there is a message.
[[noreturn]] void source_unavailable(const ReadonlyScannedAttachment& item) {
  preview_fetch_log_v0(item, {.reason = SOURCE_UNAVAILABLE});
  throw ReadonlyMailError(SOURCE_UNAVAILABLE);
}

// Whether the older single-account configuration serves this item's mailbox over IMAP.
bool older_imap_account_serves(const ReadonlyScannedAttachment& item) {
  const object config = older_user_config::load_user_config_readonly();
  if (older_user_config::older_mail_provider(config) != QLatin1String("imap")) return false;
  const QString user = mail_account_identity::normalize_email(entry_text(config, "imap_user"));
  // The test for an empty user matters: without it, a configuration with no user would seem to
  // serve an item with no mailbox.
  return !user.isEmpty() && user == mail_account_identity::normalize_email(item.mailbox);
}

QString fetch_provider(const ReadonlyScannedAttachment& item) {
  const QString word = mail_account_identity::normalize_provider(item.provider);
  static const QStringList engines = {"gmail", "microsoft", "proton"};
  // The named engines come back as they are, although fetch_attachment_bytes then refuses them; in
  // this way they do not fall through to the older configuration below.
  if (engines.contains(word) || is_imap_engine_provider(word)) return word;
  // Another word is read by the older single-account engine only when that engine reads this
  // very mailbox over IMAP: its other engines could open an interactive sign-in or another box.
  if (older_imap_account_serves(item)) return QStringLiteral("imap");
  throw ReadonlyMailError(QStringLiteral("Provider non supporté pour l'aperçu PJ : %1").arg(item.provider.trimmed()));
}

// Looks at the active account, then at the id built from provider and mailbox, then through the
// whole registry. If several entries share a mailbox, the active one is therefore used. The last
// step finds accounts stored under an id that differs from the built one.
std::optional<object> account_for_item(const QString& provider, const ReadonlyScannedAttachment& item) {
  const QString mailbox = mail_account_identity::normalize_email(item.mailbox);
  const auto serves = [&](const object& entry) {
    return mail_account_identity::normalize_provider(entry_text(entry, "provider")) == provider &&
           mail_account_identity::normalize_email(entry_text(entry, "email")) == mailbox;
  };
  if (const auto active = mail_accounts_registry::get_active_account(); active && serves(*active)) return active;
  const QString id = mail_account_identity::build_account_id(provider, mailbox);
  if (!id.isEmpty()) {
    if (auto entry = mail_accounts_registry::get_account_by_id(id)) return entry;
  }
  for (const object& entry : mail_accounts_registry::list_accounts()) {
    if (serves(entry)) return entry;
  }
  return std::nullopt;
}

QByteArray fetch_imap_attachment_bytes(const QString& provider, const ReadonlyScannedAttachment& item,
                                       const ConnectorEnvironment& environment) {
  zorva_logging::diagnostic_log(QStringLiteral("REFRESH"), QStringLiteral("preview_prepare"),
                                {{QStringLiteral("provider"), provider}, {QStringLiteral("ext"), item.file_ext}});
  const std::optional<object> account = account_for_item(provider, item);
  // Without a registry account only the older single-account engine can read the message,
  // and only when it reads this very mailbox over IMAP.
  if (!account && !older_imap_account_serves(item)) {
    throw ReadonlyMailError(QStringLiteral("Configuration IMAP introuvable pour cette pièce jointe."));
  }
  std::optional<QString> password;
  if (account) {
    // Asks the store directly and not through account_password: the secret remembered by a refresh
    // context carries no account id and could belong to another account than this item's.
    password = store_of(environment).get_mail_password(entry_text(*account, "account_id"));
    if (!password || password->isEmpty()) throw ReadonlyMailError(IMAP_PASSWORD_MISSING);
  }
  const QString uid = uid_token(item.message_id);
  QByteArray raw;
  try {
    // Thrown inside the try block, so this text gets the same prefix as the errors of the
    // download. An id such as "unknown" stops here before a connection is made.
    if (!all_digits(uid)) throw ReadonlyMailError(QStringLiteral("identifiant de message IMAP invalide"));
    const QString uidvalidity = item.uidvalidity.trimmed();
    // A recorded UIDVALIDITY goes along with the UID; a blank one is passed as none, not as an
    // empty value to compare with. The older engine, used without a registry account, receives the
    // UID alone.
    raw = account ? imap_generic::download_raw_email_with_credentials(
                        uid, imap_settings_of_entry(*account, *password),
                        uidvalidity.isEmpty() ? std::nullopt : std::optional<QString>(uidvalidity), environment.engine)
                  : mail_backend::download_raw_email(uid);
  } catch (const std::exception& failure) {
    throw ReadonlyMailError(QStringLiteral("Échec lecture message readonly : ") + QString::fromUtf8(failure.what()));
  }
  // Stands after the try block, since the catch would put a prefix before the word that
  // source_unavailable throws.
  if (raw.isEmpty()) source_unavailable(item);
  return find_attachment_bytes_imap(item, raw);
}

// Both ids must be present before anything is read or downloaded. The provider is settled next,
// and from there only the IMAP path gives bytes.
QByteArray fetch_attachment_bytes(const ReadonlyScannedAttachment& item, const ConnectorEnvironment& environment) {
  if (item.message_id.trimmed().isEmpty() || item.attachment_id.trimmed().isEmpty()) {
    throw ReadonlyMailError(QStringLiteral(
        "Métadonnées insuffisantes pour retrouver la pièce jointe (message_id ou attachment_id manquant)."));
  }
  const QString provider = fetch_provider(item);
  if (is_imap_engine_provider(provider)) return fetch_imap_attachment_bytes(provider, item, environment);
  // The Gmail, Microsoft and Proton Mail Bridge downloads are not part of this build yet.
  throw ReadonlyMailError(QStringLiteral("Provider non supporté pour l'aperçu PJ : %1").arg(provider));
}

// Creates the file without ever replacing one: the same attachment fetched twice in one
// second gets a counter in its name.
QString write_new_file(const QString& folder, const QString& base_name, const QByteArray& data) {
  // The first try uses the base name itself. If "x.pdf" is taken, "x_2.pdf" follows, then
  // "x_3.pdf", with the counter placed before the extension so that the file type stays
  // recognisable.
  const auto [stem, extension] = split_file_name(base_name);
  for (int counter = 1;; ++counter) {
    const QString name = counter == 1 ? base_name
                                      : display_file_name(stem + QLatin1Char('_') + QString::number(counter), extension);
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    // NewOnly makes the test and the creation one step, so two fetches at the same moment cannot
    // both get the same name.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      // Goes on to the next counter only when the name is really taken. Another cause, such as a
      // folder without write permission, would fail for each name and keep the loop running, so it
      // throws.
      if (QFileInfo::exists(path)) continue;
      throw ReadonlyMailError(QStringLiteral("Impossible d'écrire le fichier temporaire : ") + file.errorString());
    }
    // The flush brings out errors such as a full disk while they can still be reported. The error
    // text is read before close and remove, which may replace it, and the incomplete file is
    // deleted.
    if (file.write(data) != data.size() || !file.flush()) {
      const QString error = file.errorString();
      file.close();
      file.remove();
      throw ReadonlyMailError(QStringLiteral("Impossible d'écrire le fichier temporaire : ") + error);
    }
    file.close();
    return path;
  }
}

}  // namespace

// Worked out at the first call and then kept for the life of the process. The folder is not
// created here; fetch_attachment_to_temp_readonly_v0 does that before writing.
QString PREVIEW_CACHE_DIR() {
  static const QString folder =
      QDir(zorva_storage_paths::resolve_storage_paths().cache_dir).filePath(QStringLiteral("attachments_preview"));
  return folder;
}

// Builds a plain file name from what the sender chose. "Devis: été?" with "PDF" becomes "Devis:
// été?.PDF", then the stem "Devis_ été_" and the extension "pdf", which gives "Devis_ été_.pdf".
QString sanitize_preview_filename(const QString& filename, const QString& file_ext) {
  QString name = filename.trimmed();
  if (name.isEmpty()) name = PIECE_JOINTE;
  QString given_extension = file_ext.trimmed();
  while (given_extension.startsWith(QLatin1Char('.'))) given_extension.remove(0, 1);
  // The comparison ignores case, so "plan.PDF" with the extension "pdf" does not become
  // "plan.PDF.pdf".
  if (!given_extension.isEmpty() && !name.endsWith(QLatin1Char('.') + given_extension, Qt::CaseInsensitive)) {
    name += QLatin1Char('.') + given_extension;
  }
  const auto [split_stem, split_extension] = split_file_name(name);
  // Each run of other characters becomes one underscore. The Unicode option makes \w cover
  // accented letters, which would otherwise be replaced as well.
  static const QRegularExpression forbidden(QStringLiteral(R"([^\w.\- ]+)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
  QString stem = QString(split_stem).replace(forbidden, QStringLiteral("_"));
  static const QRegularExpression edges(QStringLiteral(R"(^[ .]+|[ .]+$)"));
  // Dots and spaces at the ends are removed; a stem made of nothing else becomes empty and is
  // replaced by "piece_jointe".
  stem.remove(edges);
  if (stem.isEmpty()) stem = PIECE_JOINTE;
  QString extension = (split_extension.isEmpty() ? given_extension : split_extension).toLower();
  static const QRegularExpression not_alphanumeric(QStringLiteral("[^a-z0-9]"));
  extension.remove(not_alphanumeric);
  // The extension is limited to 12 letters or digits, so a long text after the last dot cannot
  // stretch the file name without limit.
  return display_file_name(stem, extension.left(12));
}

QString fetch_attachment_to_temp_readonly_v0(const ReadonlyScannedAttachment& item,
                                             const ConnectorEnvironment& environment) {
  // The bytes are fetched before the folder or a file is created, so a failed download leaves
  // nothing on disk.
  const QByteArray data = fetch_attachment_bytes(item, environment);
  if (data.isEmpty()) throw ReadonlyMailError(QStringLiteral("Contenu de la pièce jointe vide ou introuvable."));
  const QString folder = PREVIEW_CACHE_DIR();
  std::filesystem::create_directories(std::filesystem::path(folder.toStdString()));
  const QString safe_name = sanitize_preview_filename(item.filename, item.file_ext);
  // The digest tells apart files of the same name from different messages, and brings the ids into
  // the file name without their own characters. The name becomes ten hex digits, the local time to
  // the second and the cleaned name, joined by "_".
  const QString digest = sha1_hex(item.message_id + QLatin1Char('|') + item.attachment_id + QLatin1Char('|') + safe_name, 10);
  const QString base_name =
      digest + QLatin1Char('_') + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")) +
      QLatin1Char('_') + safe_name;
  const QString path = write_new_file(folder, base_name, data);
  if (!QFileInfo(path).isFile()) throw ReadonlyMailError(QStringLiteral("Fichier temporaire introuvable après écriture."));
  zorva_logging::diagnostic_log(QStringLiteral("REFRESH"), QStringLiteral("preview_temp"),
                                {{QStringLiteral("resource"), "cache"}, {QStringLiteral("ext"), item.file_ext}});
  return path;
}

// ---------------------------------------------------------------------------------------
// The older single-account configuration


namespace {

// The process environment is not changed at run time: another thread may read it meanwhile.
std::mutex bridge_user_mutex;
// Read and written under bridge_user_mutex. Once set, even to an empty text, it takes the place of
// the environment variable.
std::optional<QString> bridge_user_override;

QString config_text(const boost::json::object& config, const char* key) {
  const boost::json::value* value = config.if_contains(key);
  return value ? json_value_text::value_text(*value).trimmed() : QString();
}

// Takes the first of the three keys whose text contains an "@", then asks for the address of the
// profile. An error there is ignored on purpose. The closing word "Gmail" has no "@", which makes
// the scope function return an empty scope.
QString older_gmail_address(const boost::json::object& config, const OlderScopeOptions& options) {
  for (const char* key : {"gmail_user", "google_account", "google_user"}) {
    const QString address = config_text(config, key);
    if (address.contains(QLatin1Char('@'))) return address;
  }
  try {
    if (const auto profile = options.older_gmail_profile_address()) return *profile;
  } catch (const std::exception&) {
  }
  return QStringLiteral("Gmail");
}

}  // namespace

// A missing key or one that is not a list gives an empty set, so no message counts as filed. Blank
// entries are dropped and repeated ones merge.
QSet<QString> load_ranged_ids_readonly() {
  const boost::json::object config = older_user_config::load_user_config_readonly();
  QSet<QString> ids;
  const boost::json::value* list = config.if_contains("pj_ranged_ids");
  if (!list || !list->is_array()) return ids;
  for (const boost::json::value& item : list->as_array()) {
    const QString id = json_value_text::value_text(item).trimmed();
    if (!id.isEmpty()) ids.insert(id);
  }
  return ids;
}

// Gives "provider|address", with the address in lower case and without spaces, or an empty text
// when no address is known. The labels "Proton", "IMAP" and "Gmail" stand for a missing address
// and contain no "@", so the last test rejects them.
QString get_readonly_scan_account_scope_v0(const OlderScopeOptions& options) {
  const boost::json::object config = older_user_config::load_user_config_readonly();
  const QString provider = older_user_config::older_mail_provider(config);
  if (provider.isEmpty()) return {};
  QString label;
  if (provider == QLatin1String("proton")) {
    QString bridge_user = config_text(config, "proton_bridge_user");
    if (bridge_user.isEmpty()) bridge_user = config_text(config, "username");
    // A side effect of asking for the scope: later calls of proton_bridge_user() return this user.
    // The "username" key is good enough for that, but the label below reads "proton_bridge_user"
    // alone, so a configuration with just "username" sets the override and still may give an empty
    // scope.
    if (!bridge_user.isEmpty()) set_proton_bridge_user_override(bridge_user);
    label = config_text(config, "proton_bridge_user");
    if (label.isEmpty()) label = QStringLiteral("Proton");
  } else if (provider == QLatin1String("imap")) {
    label = config_text(config, "imap_user");
    if (label.isEmpty()) label = QStringLiteral("IMAP");
  } else if (provider == QLatin1String("gmail")) {
    label = older_gmail_address(config, options);
  } else {
    label = QStringLiteral("Gmail");
  }
  label = label.toLower().remove(QLatin1Char(' '));
  if (label.isEmpty() || !label.contains(QLatin1Char('@'))) return {};
  return provider + QLatin1Char('|') + label;
}

QString proton_bridge_user() {
  {
    // The value is copied while the lock is held, because another thread may replace it right
    // after. The lock ends with the inner block, before the environment is read.
    std::lock_guard lock(bridge_user_mutex);
    if (bridge_user_override) return *bridge_user_override;
  }
  return qEnvironmentVariable("PROTON_BRIDGE_USER");
}

void set_proton_bridge_user_override(const QString& user) {
  std::lock_guard lock(bridge_user_mutex);
  bridge_user_override = user;
}

}  // namespace mail_scan_readonly_adapter
