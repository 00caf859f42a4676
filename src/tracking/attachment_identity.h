#pragma once
// The keys by which the state files recognise an attachment, from the strictest to the
// loosest: the fingerprint (SHA-256 over every identity field of the record), the match key
// (sender, file name, mail date, size), the content SHA-256 of the original bytes, and the
// soft identity of filed entries whose other keys drifted; and the normalisations behind them.

#include "tracking/record_fields.h"
#include "tracking/state/state_store.h"

#include <QString>

#include <boost/json/object.hpp>

#include <optional>

namespace attachment_identity {

using record_fields::FieldValue;
using record_fields::RecordFields;

// 64 lower-case hex digits, or empty for anything else.
QString normalize_content_sha256_v0(const FieldValue& value);

// The value's text trimmed and lower-cased; empty for absent and false values (0, "", false).
QString normalize_fingerprint_part(const FieldValue& value);
// The record's `received_at` in ISO 8601 ("T", microseconds only when not zero, offset only
// when carried), not lower-cased; a text value gives its part text; absent gives empty.
QString attachment_received_at_part(const RecordFields& record);

// The first non-empty of the record's `sender` and `from_email`, normalised.
QString attachment_sender_for_match_v0(const RecordFields& record);
// For comparisons only: lower-cased, no-break spaces and their entities as spaces, "&amp;"
// as "&", no blank before a point, white space runs as one space, trimmed.
QString normalize_filename_for_match_v0(const QString& value);
// `full_name` when not blank, else the trimmed `filename` with "." and the extension when
// there is one (`extension`, else `file_ext`, leading points removed). Not normalised.
QString attachment_original_filename_for_match_v0(const RecordFields& record);
// `size_kb`, else `size`; trimmed text; empty when both are absent.
QString attachment_size_for_match_v0(const RecordFields& record);

QString ranged_size_token_v0(const FieldValue& value);
// Equal tokens, or one of them empty or "0".
bool ranged_sizes_compatible_v0(const FieldValue& stored_size, const FieldValue& current_size);

// How earlier versions read a file name sent raw in Windows-1252: as Latin-1, each character the
// bytes 0x80-0x9F stand for there ("€", "’", "œ" ...) being the control character U+0080-U+009F
// of the same byte. The name unchanged when it holds none of them.
QString name_as_read_before_windows_1252(const QString& name);
// The record with its file names ("filename", "full_name") as earlier versions read them; none
// when that changes nothing. Filed, ignored and pending entries recorded then carry the
// fingerprints and match keys of those names.
std::optional<RecordFields> record_as_read_before_windows_1252(const RecordFields& record);
// The lookup's answer for the record, else, when it finds nothing, for its earlier reading.
template <typename Lookup>
auto lookup_with_earlier_reading(const RecordFields& record, Lookup&& lookup) -> decltype(lookup(record)) {
  if (auto found = lookup(record)) return found;
  if (const std::optional<RecordFields> earlier = record_as_read_before_windows_1252(record)) return lookup(*earlier);
  return {};
}

// The keys of the record for lookups: those it carries, else computed from its fields, with
// the keys of its earlier reading when that one differs; no scope token nor aliases.
attachment_keys::AttachmentKeys attachment_keys_of(const RecordFields& record);
// The match key of the parts: sender and file name already normalised, the date and size as read.
QString match_key_from_parts(const QString& sender, const QString& name, const QString& date, const QString& size);
// The keys' sender part for the given sender (normalised; the keys' own when empty).
QString sender_part_for(const attachment_keys::AttachmentKeys& keys, const QString& sender);
// The keys' match key with the given sender and original file name (the keys' own when empty).
QString match_key_with_sender(const attachment_keys::AttachmentKeys& keys, const QString& sender,
                              const QString& original_filename = {});

// The lookup's answer for the keys, else, when it finds nothing, for their earlier reading.
template <typename Lookup>
auto lookup_with_earlier_keys(const attachment_keys::AttachmentKeys& keys, Lookup&& lookup) -> decltype(lookup(keys)) {
  if (auto found = lookup(keys)) return found;
  if (keys.earlier) return lookup(*keys.earlier);
  return {};
}

QString build_attachment_fingerprint_v0(const RecordFields& record);
// Empty optional texts count as not given.
QString build_attachment_match_key_v0(const RecordFields& record, const QString& sender = {},
                                      const QString& original_filename = {});
QString build_stored_match_key_v0(const boost::json::object& entry);
// The same key from the entry's sender, file name and date already normalised for matching.
QString stored_match_key_from_parts(const boost::json::object& entry, const QString& sender, const QString& name,
                                    const QString& date);

// The trimmed `target_pdf_path` made absolute when it names an existing file; else empty.
QString ranged_entry_resolved_file_path_v0(const boost::json::object* entry);
// The entry holds a canonical digest equal to the record's locally known one (its own, else
// the ignored state's, read through `access`), and the sender and file name agree.
bool ranged_entry_matches_by_content_sha_v0(state_store::StateAccess& access, const boost::json::object& entry,
                                            const RecordFields& record, const QString& sender = {});
// The same test from the record's digest, normalised sender and normalised original file name.
bool entry_matches_by_digest(const boost::json::object& entry, const QString& record_sha, const QString& sender,
                             const QString& name);
// Sender, name, date and compatible size agree, and an anchor still holds (target file,
// resolved existing client file, manual mark, or existing destination folder).
bool ranged_entry_soft_matches_attachment_v0(const boost::json::object& entry, const RecordFields& record,
                                             const QString& sender = {});
// The same test from the record's normalised sender and original file name, its date part (as
// attachment_received_at_part gives it) and its size text.
bool entry_soft_matches(const boost::json::object& entry, const QString& sender, const QString& name,
                        const QString& date, const QString& size);

}  // namespace attachment_identity
