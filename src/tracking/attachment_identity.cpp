// The keys by which the state files recognise an attachment.
#include "tracking/attachment_identity.h"

#include "tracking/account_scopes.h"
#include "tracking/content_digests.h"
#include "tracking/keys/tracking_match_keys.h"

#include <QCryptographicHash>
#include <QHash>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace attachment_identity {
namespace {

using record_fields::is_absent;
using record_fields::is_truthy;
using record_fields::json_field;
using record_fields::value_text;

// Absent, empty and false values all become an empty part. The fingerprint keeps the place of each
// part, so a missing field leaves a gap and does not shift the ones after it.
QString record_part(const RecordFields& record, std::string_view name) {
  return normalize_fingerprint_part(record.field(name));
}

// The first field that is truthy, read as part text; the second when the first is falsy.
QString first_truthy_part(const RecordFields& record, std::string_view first, std::string_view second) {
  const FieldValue value = record.field(first);
  return normalize_fingerprint_part(is_truthy(value) ? value : record.field(second));
}

QString entry_text(const boost::json::object& entry, std::string_view name) {
  return value_text(json_field(entry, name));
}

// The record's normalised sender is not empty and is the entry's.
bool same_sender(const boost::json::object& entry, const QString& record_sender) {
  // Without the emptiness test, a record with no sender would match every entry that has none
  // either.
  return !record_sender.isEmpty() &&
         record_sender == tracking_match_keys::normalize_sender_for_match_v0(entry_text(entry, "sender"));
}

// The record's normalised original file name is not empty and is the entry's.
bool same_original_filename(const boost::json::object& entry, const QString& record_name) {
  // Only the entry's name is normalised here; the record's must already be, or equal names would
  // compare as different.
  return !record_name.isEmpty() &&
         record_name == normalize_filename_for_match_v0(entry_text(entry, "original_filename"));
}

// The record's normalised sender (the given one, else its own) and original file name.
std::pair<QString, QString> sender_and_name(const RecordFields& record, const QString& sender) {
  // A given sender is normalised here, while attachment_sender_for_match_v0 returns one that is
  // normalised already. The name goes through the same normalisation as the entry's, so the pair
  // can be handed directly to same_sender and same_original_filename.
  return {sender.isEmpty() ? attachment_sender_for_match_v0(record)
                           : tracking_match_keys::normalize_sender_for_match_v0(sender),
          normalize_filename_for_match_v0(attachment_original_filename_for_match_v0(record))};
}

}  // namespace

// Case and outer blanks are forgiven, nothing else: 63 digits, or 64 characters with one "g" among
// them, give an empty text. Callers read empty as "no digest", so a damaged value can never equal
// another damaged value.
QString normalize_content_sha256_v0(const FieldValue& value) {
  const QString text = value_text(value).trimmed().toLower();
  if (text.size() != 64) return {};
  for (const QChar character : text) {
    if (!((character >= QLatin1Char('0') && character <= QLatin1Char('9')) ||
          (character >= QLatin1Char('a') && character <= QLatin1Char('f')))) {
      return {};
    }
  }
  return text;
}

// A size of 0 and a missing size give the same empty part, and therefore the same key.
QString normalize_fingerprint_part(const FieldValue& value) {
  if (!is_truthy(value)) return {};
  return value_text(value).trimmed().toLower();
}

QString attachment_received_at_part(const RecordFields& record) {
  const FieldValue value = record.field("received_at");
  // A date and time must not go through normalize_fingerprint_part, which would lower-case the
  // "T". The fingerprint holds "T" as written here, while match_key_from_parts lower-cases it to
  // "t", so the two forms are not interchangeable.
  if (is_absent(value)) return {};
  if (const auto* moment = std::get_if<QDateTime>(&value)) return record_fields::iso_datetime_text(*moment);
  return normalize_fingerprint_part(value);
}

QString attachment_sender_for_match_v0(const RecordFields& record) {
  // Carried keys win over the fields. keys_from_fields relies on the other branch, since it calls
  // this function to fill `sender` in the first place.
  if (const attachment_keys::AttachmentKeys* keys = record.keys()) return keys->sender;
  for (const std::string_view name : {std::string_view("sender"), std::string_view("from_email")}) {
    // Trimming before the test lets a blank `sender` fall through to `from_email`. The first field
    // with text decides: its normalised form is returned whatever it is, and the next field is not
    // tried.
    const QString text = record.text(name).trimmed();
    if (!text.isEmpty()) return tracking_match_keys::normalize_sender_for_match_v0(text);
  }
  return {};
}

// The steps build on each other. "Facture&nbsp;Mai .PDF" is lower-cased to "facture&nbsp;mai
// .pdf", the entity becomes a space, the blank before the point goes, and "facture mai.pdf"
// remains. Stored and current names must both pass through here, as the result is compared for
// equality.
QString normalize_filename_for_match_v0(const QString& value) {
  static const QRegularExpression nbsp_entity(QStringLiteral("&nbsp;?"));
  static const QRegularExpression blank_before_point(QStringLiteral("\\s+\\."));
  static const QRegularExpression white_run(QStringLiteral("\\s+"));
  // Lower-casing comes first because the entity patterns below are written in lower case and match
  // by case: "&NBSP;" would otherwise stay in the name.
  QString text = value.trimmed().toLower();
  // Every rule below needs a blank or an entity: most names have neither.
  if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace() || c == QLatin1Char('&'); })) return text;
  text.replace(nbsp_entity, QStringLiteral(" "));
  text.replace(QStringLiteral("&#160;"), QStringLiteral(" "));
  // The patterns do not ask for Unicode properties, so \s matches ASCII white space only. The
  // no-break space has to become a plain one before the two blank rules run.
  text.replace(QChar(0x00A0), QLatin1Char(' '));
  text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
  text.replace(blank_before_point, QStringLiteral("."));
  text.replace(white_run, QStringLiteral(" "));
  // The first trim ran before the entities were replaced; one at either end has since become a
  // space.
  return text.trimmed();
}

// The fields are read even when the record carries keys. `filename` is taken as the name without
// its extension: "scan" with ".pdf" gives "scan.pdf".
QString attachment_original_filename_for_match_v0(const RecordFields& record) {
  const QString full_name = record.text("full_name").trimmed();
  if (!full_name.isEmpty()) return full_name;
  const QString filename = record.text("filename").trimmed();
  const FieldValue extension_value = record.field("extension");
  // An empty `extension` counts as missing here, so `file_ext` gets its turn. All leading points
  // go, because one is added back when the name is joined.
  QString extension = value_text(is_truthy(extension_value) ? extension_value : record.field("file_ext")).trimmed();
  while (extension.startsWith(QLatin1Char('.'))) extension.remove(0, 1);
  return extension.isEmpty() ? filename : filename + QLatin1Char('.') + extension;
}

QString attachment_size_for_match_v0(const RecordFields& record) {
  // The test is for absence, not for a false value: a `size_kb` of 0 is kept and `size` is not
  // read.
  FieldValue value = record.field("size_kb");
  if (is_absent(value)) value = record.field("size");
  return value_text(value).trimmed();
}

// Sizes are compared by whole units, cut and not rounded: "12.7" and "12" both give "12". Text
// that is no finite number, such as "12 kb", is kept case-folded and agrees only with the same
// text.
QString ranged_size_token_v0(const FieldValue& value) {
  const QString text = value_text(value).trimmed();
  if (text.isEmpty()) return {};
  bool ok = false;
  const double number = text.toDouble(&ok);
  if (ok && std::isfinite(number)) {
    const double integral = std::trunc(number);
    // Cutting -0.4 gives negative zero, which would print as "-0". Replacing it by 0.0 gives the
    // "0" that ranged_sizes_compatible_v0 recognises as unknown.
    return QString::number(integral == 0 ? 0.0 : integral, 'f', 0);
  }
  return text.toCaseFolded();
}

bool ranged_sizes_compatible_v0(const FieldValue& stored_size, const FieldValue& current_size) {
  const QString stored = ranged_size_token_v0(stored_size);
  const QString current = ranged_size_token_v0(current_size);
  if (stored == current) return true;
  // An unknown size cannot contradict the other one: "" against "13" is compatible, "12" against
  // "13" is not.
  const auto unknown = [](const QString& token) { return token.isEmpty() || token == QLatin1String("0"); };
  return unknown(stored) || unknown(current);
}

QString name_as_read_before_windows_1252(const QString& name) {
  // Windows-1252's characters for the bytes 0x80-0x9F; its five unassigned bytes are absent.
  static const QHash<QChar, QChar> byte_of = [] {
    // The zeros hold the places of the unassigned bytes, so that the index plus 0x80 is the byte.
    // The first entry, "€", therefore leads back to U+0080.
    static const char16_t windows_1252[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    QHash<QChar, QChar> table;
    for (char16_t offset = 0; offset < 32; ++offset)
      if (windows_1252[offset] != 0) table.insert(QChar(windows_1252[offset]), QChar(char16_t(0x80 + offset)));
    return table;
  }();
  QString earlier = name;
  // Characters outside the table map to themselves. Each is replaced by exactly one other, so the
  // length of the name does not change.
  for (QChar& character : earlier) character = byte_of.value(character, character);
  return earlier;
}

// The new record is made from a getter alone and carries no keys. That matters to
// attachment_keys_of: with keys, the fingerprint function would return the carried one and ignore
// the changed names.
std::optional<RecordFields> record_as_read_before_windows_1252(const RecordFields& record) {
  bool differs = false;
  for (const std::string_view name : {"filename", "full_name"}) {
    const QString text = record.text(name);
    differs = differs || name_as_read_before_windows_1252(text) != text;
  }
  if (!differs) return std::nullopt;
  // The record is captured by copy, so the result does not depend on the argument's lifetime. It
  // still depends on whatever the original getter refers to; the ones made by
  // attachment_records::fields_of refer to their attachment, which must outlive this record too.
  return RecordFields([record](std::string_view name) -> FieldValue {
    FieldValue value = record.field(name);
    // Only text values can be reread. Every other field, and a name that is not text, passes
    // through as it is.
    if ((name == "filename" || name == "full_name") && std::holds_alternative<QString>(value))
      return name_as_read_before_windows_1252(std::get<QString>(value));
    return value;
  });
}

namespace {

// The record must not carry keys, since the functions called here would return those instead of
// computing new ones. `earlier`, the scope token and the aliases stay empty; attachment_keys_of
// adds the earlier reading.
attachment_keys::AttachmentKeys keys_from_fields(const RecordFields& record) {
  // An empty scope means that the record names no account. It leaves `digest_scope` unset, which
  // differs from a set but empty one.
  const QString own_scope = account_scopes::attachment_account_scope_v0(record);
  attachment_keys::AttachmentKeys keys{
      .fingerprint = build_attachment_fingerprint_v0(record),
      .sender = attachment_sender_for_match_v0(record),
      .original_filename = attachment_original_filename_for_match_v0(record),
      .date = attachment_received_at_part(record),
      .size = attachment_size_for_match_v0(record),
      .message_id = record.text("message_id").trimmed(),
      .attachment_id = record.text("attachment_id").trimmed(),
      .digest_scope = own_scope.isEmpty()
                          ? std::nullopt
                          : std::optional(account_scopes::account_metadata_from_scope_v0(own_scope).account_scope)};
  // The match key needs the normalised name, which is derived from the original one, so both are
  // filled after the initialiser, in this order.
  keys.name = normalize_filename_for_match_v0(keys.original_filename);
  keys.match_key = match_key_from_parts(keys.sender, keys.name, keys.date, keys.size);
  return keys;
}

}  // namespace

attachment_keys::AttachmentKeys attachment_keys_of(const RecordFields& record) {
  // This is a copy, so the caller's keys do not depend on the record. Carried keys are taken
  // whole, with their `earlier` as it stands.
  if (const attachment_keys::AttachmentKeys* keys = record.keys()) return *keys;
  attachment_keys::AttachmentKeys keys = keys_from_fields(record);
  if (const std::optional<RecordFields> earlier = record_as_read_before_windows_1252(record)) {
    // keys_from_fields never sets `earlier`, so the chain is one step long: the earlier keys have
    // no earlier keys of their own.
    keys.earlier = std::make_shared<const attachment_keys::AttachmentKeys>(keys_from_fields(*earlier));
  }
  return keys;
}

// Empty parts keep their separators, so four empty parts give "|||". The date and size are
// lower-cased here. The order must stay that of stored_match_key_from_parts, or no stored entry
// would be found by its match key.
QString match_key_from_parts(const QString& sender, const QString& name, const QString& date, const QString& size) {
  return QStringList{sender, name, normalize_fingerprint_part(date), normalize_fingerprint_part(size)}.join(
      QLatin1Char('|'));
}

QString sender_part_for(const attachment_keys::AttachmentKeys& keys, const QString& sender) {
  return sender.isEmpty() ? keys.sender : tracking_match_keys::normalize_sender_for_match_v0(sender);
}

QString match_key_with_sender(const attachment_keys::AttachmentKeys& keys, const QString& sender,
                              const QString& original_filename) {
  const QString sender_part = sender_part_for(keys, sender);
  // The sender is compared after normalisation, so a given sender that is merely written
  // differently still gets the ready key. When the sender or name really differs, only that part
  // is replaced; the date and size come from the keys.
  if (original_filename.isEmpty() && sender_part == keys.sender) return keys.match_key;
  return match_key_from_parts(sender_part,
                              original_filename.isEmpty() ? keys.name : normalize_filename_for_match_v0(original_filename),
                              keys.date, keys.size);
}

// Seventeen parts are joined in a fixed order and hashed as UTF-8. Adding, removing or moving one
// changes the fingerprint of every attachment, and entries recorded under the old ones would no
// longer be found. File names are only trimmed and lower-cased here, so "a .pdf" and "a.pdf" have
// different fingerprints but can share a match key.
QString build_attachment_fingerprint_v0(const RecordFields& record) {
  if (const attachment_keys::AttachmentKeys* keys = record.keys()) return keys->fingerprint;
  const QStringList parts{
      record_part(record, "mailbox"),       record_part(record, "provider"),
      record_part(record, "account"),       record_part(record, "message_id"),
      record_part(record, "mail_uid"),      record_part(record, "uid"),
      record_part(record, "imap_uid"),      record_part(record, "attachment_id"),
      record_part(record, "part_id"),       record_part(record, "from_email"),
      record_part(record, "sender"),        attachment_received_at_part(record),
      first_truthy_part(record, "mail_subject", "subject"),
      record_part(record, "filename"),      first_truthy_part(record, "extension", "file_ext"),
      record_part(record, "size_kb"),       record_part(record, "size"),
  };
  return QString::fromLatin1(
      QCryptographicHash::hash(parts.join(QLatin1Char('|')).toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString build_attachment_match_key_v0(const RecordFields& record, const QString& sender,
                                      const QString& original_filename) {
  const QString sender_part = sender.isEmpty() ? attachment_sender_for_match_v0(record)
                                               : tracking_match_keys::normalize_sender_for_match_v0(sender);
  // The carried key is valid only for the record's own sender and name. Any other sender, or a
  // given file name, leads to a new key built from the fields.
  if (const attachment_keys::AttachmentKeys* keys = record.keys();
      keys != nullptr && original_filename.isEmpty() && sender_part == keys->sender) {
    return keys->match_key;
  }
  const QString filename_part = normalize_filename_for_match_v0(
      original_filename.isEmpty() ? attachment_original_filename_for_match_v0(record) : original_filename);
  return match_key_from_parts(sender_part, filename_part, attachment_received_at_part(record),
                              attachment_size_for_match_v0(record));
}

// The entry's texts pass through the same normalisations as the record's, so that this key and
// build_attachment_match_key_v0 give the same text for the same attachment.
QString build_stored_match_key_v0(const boost::json::object& entry) {
  return stored_match_key_from_parts(entry, tracking_match_keys::normalize_sender_for_match_v0(entry_text(entry, "sender")),
                                     normalize_filename_for_match_v0(entry_text(entry, "original_filename")),
                                     normalize_fingerprint_part(json_field(entry, "mail_date")));
}

// Nothing but the size is normalised here: a sender, name or date passed in raw would give a key
// that no record produces.
QString stored_match_key_from_parts(const boost::json::object& entry, const QString& sender, const QString& name,
                                    const QString& date) {
  return sender + QLatin1Char('|') + name + QLatin1Char('|') + date + QLatin1Char('|') +
         normalize_fingerprint_part(json_field(entry, "size"));
}

QString ranged_entry_resolved_file_path_v0(const boost::json::object* entry) {
  if (entry == nullptr) return {};
  const QString path = entry_text(*entry, "target_pdf_path").trimmed();
  if (path.isEmpty()) return {};
  const QFileInfo info(path);
  // A directory of that name does not count as the file. A relative path is resolved against the
  // working directory of the process.
  return info.isFile() ? info.absoluteFilePath() : QString();
}

bool ranged_entry_matches_by_content_sha_v0(state_store::StateAccess& access, const boost::json::object& entry,
                                            const RecordFields& record, const QString& sender) {
  // An entry without a usable digest cannot match, so it is dismissed before the record's digest
  // is looked up through `access`.
  if (normalize_content_sha256_v0(json_field(entry, "content_sha256")).isEmpty()) return false;
  const auto [record_sender, record_name] = sender_and_name(record, sender);
  return entry_matches_by_digest(entry, content_digests::attachment_content_sha_for_ranged_match_v0(access, record),
                                 record_sender, record_name);
}

bool entry_matches_by_digest(const boost::json::object& entry, const QString& record_sha, const QString& sender,
                             const QString& name) {
  const QString entry_sha = normalize_content_sha256_v0(json_field(entry, "content_sha256"));
  // `record_sha` is compared as given and must already be in the canonical lower-case form. Two
  // missing digests do not match.
  if (entry_sha.isEmpty() || record_sha.isEmpty() || record_sha != entry_sha) return false;
  // Equal content is not enough: the same document from another sender, or under another name, is
  // another attachment.
  return same_sender(entry, sender) && same_original_filename(entry, name);
}

bool ranged_entry_soft_matches_attachment_v0(const boost::json::object& entry, const RecordFields& record,
                                             const QString& sender) {
  const auto [record_sender, record_name] = sender_and_name(record, sender);
  return entry_soft_matches(entry, record_sender, record_name, attachment_received_at_part(record),
                            attachment_size_for_match_v0(record));
}

// The key parts are compared first, so the file system is asked only about entries that already
// agree on sender, name, date and size. One anchor is then enough; an entry whose parts agree but
// which has none left does not match.
bool entry_soft_matches(const boost::json::object& entry, const QString& sender, const QString& name,
                        const QString& date, const QString& size) {
  if (!same_sender(entry, sender) || !same_original_filename(entry, name)) return false;
  // The stored date is lower-cased when it is read below, while the record's still has its ISO
  // "T".
  const QString record_date = date.toLower();
  if (record_date.isEmpty() || record_date != normalize_fingerprint_part(json_field(entry, "mail_date"))) return false;
  // This is the tolerant test: an entry stored without a size still matches a record whose size is
  // known.
  if (!ranged_sizes_compatible_v0(json_field(entry, "size"), size)) return false;
  if (!ranged_entry_resolved_file_path_v0(&entry).isEmpty()) return true;
  if (is_truthy(json_field(entry, "existing_client_file_resolved"))) return true;
  if (is_truthy(json_field(entry, "manual_mark")) || is_truthy(json_field(entry, "manually_marked_ranged"))) return true;
  const QString folder = entry_text(entry, "destination_folder").trimmed();
  // The last anchor is the weakest: the folder must exist, but nothing checks that the document is
  // in it.
  return !folder.isEmpty() && QFileInfo(folder).isDir();
}

}  // namespace attachment_identity
