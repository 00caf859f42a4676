/*
 * Converts a scanned attachment to a pending JSON entry and back. Building starts from the
 * previous entry, picks the key, then writes the current fields over the copy. Rebuilding reads
 * the same field names, so a name changed on one side reads as missing on the other. No state is
 * kept here: the functions work on the item or entry passed in, and storing the result is left to
 * the caller.
 */
#include "pending_queue.h"

#include "account_scopes.h"
#include "attachment_identity.h"
#include "mail_account_identity.h"
#include "tracked_record.h"
#include "tracking_settings.h"

namespace pending_queue {
namespace {

using boost::json::object;
using tracked_record::entry_object;
using tracked_record::entry_text;

boost::json::string json_text(const QString& text) { return boost::json::string(text.toStdString()); }

// "facture" with extension "pdf" gives "facture.pdf"; without an extension no dot is added.
QString original_filename(const ScannedAttachment& item) {
  return item.file_ext.isEmpty() ? item.filename : item.filename + QLatin1Char('.') + item.file_ext;
}

// Writes the fields of a pending entry, in their order, over `entry`.
void write_entry_fields(object& entry, const ScannedAttachment& item, const QString& key,
                        const object* previous) {
  const record_fields::RecordFields fields = attachment_records::fields_of(item);
  const QString sender = item.from_email.trimmed();
  const QString now = tracked_record::local_now_text();
  // Read from the previous entry so that updating an entry does not reset the date of its first
  // sighting.
  const QString first_seen = previous != nullptr ? entry_text(*previous, "first_seen_at") : QString();
  const account_scopes::AccountMetadata metadata = account_scopes::account_metadata_from_scan_item_v0(fields);
  // The chosen key is stored, not necessarily the item's own fingerprint; the next build reads it
  // back from here, so an entry keeps its key from one scan to the next.
  entry["fingerprint"] = json_text(key);
  entry["match_key"] = json_text(attachment_identity::build_attachment_match_key_v0(fields, sender, original_filename(item)));
  entry["original_filename"] = json_text(original_filename(item));
  entry["sender"] = json_text(sender);
  entry["from_name"] = json_text(item.from_name);
  entry["mail_date"] = json_text(attachment_identity::attachment_received_at_part(fields));
  entry["size"] = item.size_kb;
  // Only the error status survives storage: DEJA_RANGEE or IGNOREE is written as "pending" and
  // would come back as A_RANGER.
  entry["status"] = json_text(pending_status_token_from_piece_status(item.status));
  entry["first_seen_at"] = json_text(first_seen.isEmpty() ? now : first_seen);
  entry["last_seen_at"] = json_text(now);
  // The snapshot keeps the item's raw account values and untrimmed address, while the fields
  // beside it hold the resolved account and the trimmed sender.
  entry["source"] = pending_attachment_source_snapshot_v0(item);
  entry["account_scope"] = json_text(metadata.account_scope);
  entry["provider"] = json_text(metadata.provider);
  entry["mailbox"] = json_text(metadata.mailbox);
}

// A text of blanks counts as non-empty, so callers trim where blanks must not win. The candidates
// are all computed before the call, including those after the winner.
QString first_non_empty(std::initializer_list<QString> candidates) {
  for (const QString& candidate : candidates) {
    if (!candidate.isEmpty()) return candidate;
  }
  return {};
}

// Takes whole numbers directly and cuts decimals toward zero: "12.9" fails as an integer, reads as
// 12.9 and gives 12. Empty or unreadable text gives 0.
qint64 integer_or_zero(const QString& text) {
  bool ok = false;
  const qint64 number = text.trimmed().toLongLong(&ok);
  if (ok) return number;
  const double fractional = text.trimmed().toDouble(&ok);
  return ok ? static_cast<qint64>(fractional) : 0;
}

QString carryover_note(const QString& first_seen_at) {
  const QString note = QStringLiteral("Détectée précédemment");
  if (first_seen_at.isEmpty()) return note;
  // The first ten characters are the date part of an ISO text: "2024-03-05T08:30:00" gives
  // "2024-03-05". When the formatter answers with a dash, the note goes without a date.
  const QString shown = tracking_settings::format_tracking_start_display_v0(first_seen_at.left(10));
  return shown == QStringLiteral("—") ? note : note + QStringLiteral(" · depuis le ") + shown;
}

}  // namespace

QString pending_status_token_from_piece_status(PieceStatus status) {
  return status == PieceStatus::ERREUR ? QStringLiteral("error") : QStringLiteral("pending");
}

// The comparison is case-sensitive, and an unknown or empty token falls back to A_RANGER, so the
// piece still shows as one to file.
PieceStatus piece_status_from_pending_token(const QString& token) {
  return token.trimmed() == QStringLiteral("error") ? PieceStatus::ERREUR : PieceStatus::A_RANGER;
}

// The message and attachment ids are what make an entry rebuildable; if either is blank,
// pending_entry_to_scanned_attachment returns none. Size in KB, status and mail date are not here
// but in the entry itself.
object pending_attachment_source_snapshot_v0(const ScannedAttachment& item) {
  return object{{"provider", json_text(item.provider)},
                {"mailbox", json_text(item.mailbox)},
                {"account_scope", json_text(item.account_scope)},
                {"message_id", json_text(item.message_id)},
                {"attachment_id", json_text(item.attachment_id)},
                {"subject", json_text(item.subject)},
                {"filename", json_text(item.filename)},
                {"file_ext", json_text(item.file_ext)},
                {"mime_type", json_text(item.mime_type)},
                {"declared_size_bytes", item.declared_size_bytes},
                {"content_id", json_text(item.content_id)},
                {"content_location", json_text(item.content_location)},
                {"disposition", json_text(item.disposition)},
                {"from_name", json_text(item.from_name)},
                {"from_email", json_text(item.from_email)},
                {"uidvalidity", json_text(item.uidvalidity)},
                {"folder", json_text(item.folder)}};
}

std::pair<QString, object> build_pending_entry_from_scan_item_v0(const ScannedAttachment& item, const object* previous,
                                                                 const QString& preferred_fingerprint) {
  const QString previous_key = previous != nullptr ? entry_text(*previous, "fingerprint").trimmed() : QString();
  // The previous key goes before the computed one so that a changed fingerprint does not move the
  // entry to another key.
  const QString key = first_non_empty(
      {preferred_fingerprint.trimmed(), previous_key,
       attachment_identity::build_attachment_fingerprint_v0(attachment_records::fields_of(item))});
  // Working on a copy leaves the caller's entry untouched and carries over fields that
  // write_entry_fields does not set.
  object entry = previous != nullptr ? *previous : object();
  write_entry_fields(entry, item, key, previous);
  return {key, std::move(entry)};
}

std::optional<ScannedAttachment> pending_entry_to_scanned_attachment(const object& entry) {
  const object* source = entry_object(entry, "source");
  if (source == nullptr) return std::nullopt;
  // Trimmed before the test, so ids made only of blanks count as missing.
  const QString message_id = entry_text(*source, "message_id").trimmed();
  const QString attachment_id = entry_text(*source, "attachment_id").trimmed();
  if (message_id.isEmpty() || attachment_id.isEmpty()) return std::nullopt;

  ScannedAttachment item;
  item.message_id = message_id;
  item.attachment_id = attachment_id;
  // A stored date that does not read leaves the reception time absent: the date is part of the
  // attachment's identity and the clock would give it a new one at every rebuild.
  if (const auto received = tracking_settings::parse_mail_datetime_v0(entry_text(entry, "mail_date"))) {
    item.received_at = *received;
  }
  item.pending_note = carryover_note(entry_text(entry, "first_seen_at"));
  // For the provider and mailbox the entry's own fields win over the snapshot, because they hold
  // the values resolved when the entry was written.
  item.provider = first_non_empty({entry_text(entry, "provider"), entry_text(*source, "provider"), QStringLiteral("unknown")});
  item.mailbox = first_non_empty({entry_text(entry, "mailbox"), entry_text(*source, "mailbox")});
  // An entry without a stored scope gets one derived from its other content.
  const QString entry_scope =
      first_non_empty({entry_text(entry, "account_scope"), account_scopes::state_entry_account_scope_v0(entry)});
  // The scope is brought to its canonical form using the provider and mailbox set just above, so
  // those must be filled first. If that yields nothing, an id is built from the same two values.
  item.account_scope = first_non_empty(
      {mail_account_identity::canonical_account_scope_for_compare(entry_scope,
                                                                  {.provider = item.provider, .mailbox = item.mailbox}),
       mail_account_identity::build_account_id(item.provider, item.mailbox)});
  item.legacy_scope = first_non_empty({mail_account_identity::legacy_account_scope(item.provider, item.mailbox), entry_scope});
  // Here the snapshot wins over the entry, the reverse of the provider and mailbox.
  item.from_name = first_non_empty({entry_text(*source, "from_name"), entry_text(entry, "from_name"), QStringLiteral("Inconnu")});
  item.from_email = first_non_empty({entry_text(*source, "from_email"), entry_text(entry, "sender")});
  item.subject = entry_text(*source, "subject");
  // Only the name has a placeholder; the extension may stay empty.
  item.filename = first_non_empty({entry_text(*source, "filename"), QStringLiteral("piece_jointe")});
  item.file_ext = entry_text(*source, "file_ext");
  item.mime_type = entry_text(*source, "mime_type");
  item.declared_size_bytes = integer_or_zero(entry_text(*source, "declared_size_bytes"));
  item.content_id = entry_text(*source, "content_id");
  item.content_location = entry_text(*source, "content_location");
  item.disposition = entry_text(*source, "disposition");
  item.uidvalidity = entry_text(*source, "uidvalidity");
  item.folder = entry_text(*source, "folder");
  item.size_kb = integer_or_zero(entry_text(entry, "size"));
  const QString token = entry_text(entry, "status");
  item.status = piece_status_from_pending_token(token.isEmpty() ? QStringLiteral("pending") : token);
  // Marks the item as coming from the queue and not from the current scan.
  item.pending_carryover = true;
  return item;
}

// Entries without a source or message id share one key per scope, with an empty second part.
std::pair<QString, QString> pending_group_key_for_entry_v0(const object& entry) {
  const object* source = entry_object(entry, "source");
  return {account_scopes::state_entry_account_scope_v0(entry),
          source != nullptr ? entry_text(*source, "message_id").trimmed() : QString()};
}

}  // namespace pending_queue
