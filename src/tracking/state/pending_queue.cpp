// The pending queue's entries, carry-overs and their merge with a scan.
#include "tracking/state/pending_queue.h"

#include "tracking/account_scopes.h"
#include "tracking/attachment_identity.h"
#include "tracking/identity_aliases.h"
#include "tracking/state/ignored_state.h"
#include "tracking/state/items_state_document.h"
#include "mail/accounts/mail_account_identity.h"
#include "tracking/state/ranged_state.h"
#include "tracking/state/state_lookup.h"
#include "tracking/tracked_record.h"
#include "tracking/tracking_settings.h"
#include "foundation/console_tags.h"
#include "foundation/zorva_logging.h"

#include <QHash>
#include <QSet>

#include <cstdio>

namespace pending_queue {
namespace {

using boost::json::object;
using state_store::StateAccess;
using state_store::StateFile;
using tracked_record::entry_object;
using tracked_record::entry_text;

boost::json::string json_text(const QString& text) { return boost::json::string(text.toStdString()); }

// A name "facture" with the extension "pdf" gives "facture.pdf". An empty extension leaves the
// name as it is, so no trailing dot gets into the match key.
QString original_filename(const ScannedAttachment& item) {
  return item.mail.file_ext.isEmpty() ? item.mail.filename : item.mail.filename + QLatin1Char('.') + item.mail.file_ext;
}

// Writes the fields of a pending entry of the item with its keys, in their order, over `entry`.
void write_entry_fields(object& entry, const ScannedAttachment& item, const attachment_keys::AttachmentKeys& keys,
                        const QString& key, const object* previous, const LocalClock& clock) {
  // The trimmed address goes both into the match key and into `sender`, so the two agree. The
  // source snapshot keeps the address as the mail gave it.
  const QString sender = item.mail.from_email.trimmed();
  // The clock is read once, so a new entry gets the same first_seen_at and last_seen_at. The first
  // ten characters are the date, which carryover_note cuts out again.
  const QString now = clock().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
  const QString first_seen = previous != nullptr ? entry_text(*previous, "first_seen_at") : QString();
  // The account stamped in the keys comes before the active one. Scope, provider and mailbox are
  // all taken from the same metadata, so an entry cannot mix two accounts.
  const account_scopes::AccountMetadata metadata =
      keys.stamped_account ? *keys.stamped_account : account_scopes::active_account_metadata();
  // Assigning to a member already present replaces its value in place and a new member goes to the
  // end. An entry copied from a previous one thus keeps its order and its other members, while an
  // empty one gets the order below.
  entry["fingerprint"] = json_text(key);
  entry["match_key"] = json_text(attachment_identity::match_key_with_sender(keys, sender, original_filename(item)));
  entry["original_filename"] = json_text(original_filename(item));
  entry["sender"] = json_text(sender);
  entry["from_name"] = json_text(item.mail.from_name);
  entry["mail_date"] = json_text(keys.date);
  entry["size"] = item.mail.size_kb;
  entry["status"] = json_text(pending_status_token_from_piece_status(item.status));
  // A previous entry keeps its first sighting through later scans; without a previous entry, or
  // with an empty stored text, the sighting starts now.
  entry["first_seen_at"] = json_text(first_seen.isEmpty() ? now : first_seen);
  entry["last_seen_at"] = json_text(now);
  // The snapshot is replaced as a whole: nothing of the previous source is merged into it, so its
  // ids and names come from the same item.
  entry["source"] = pending_attachment_source_snapshot_v0(item);
  entry["account_scope"] = json_text(metadata.account_scope);
  entry["provider"] = json_text(metadata.provider);
  entry["mailbox"] = json_text(metadata.mailbox);
}

void console_error_line(const QString& line) {
  // The line is written as counted UTF-8 bytes and not as a format string, so a percent sign in it
  // is printed as it stands.
  const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
  std::fflush(stderr);
}

// Hands the count back unchanged, so a caller can report and test it in one expression. Zero
// prints nothing.
int report_pending_dedup(int removed) {
  if (removed > 0) console_error_line(QString::fromLatin1(console_tags::PENDING_DEDUP) +
                                    QStringLiteral(" pending dedup removed=%1").arg(removed));
  return removed;
}

// The item as it is when it has its keys, else a copy given them.
ScannedAttachment keyed_copy(const ScannedAttachment& item) {
  // The caller's item is const and stays without keys; they are filled in the copy. Keys already
  // present are kept and not computed again.
  ScannedAttachment keyed = item;
  if (!keyed.keys) identity_aliases::fill_attachment_keys(keyed);
  return keyed;
}

// The earliest of the keys in the stored order of `items`.
std::optional<QString> first_in_stored_order(const object& items, const std::vector<QString>& keys) {
  std::optional<QString> first;
  std::ptrdiff_t first_position = 0;
  for (const QString& key : keys) {
    const auto found = items.find(key.toStdString());
    // An index may name a key whose member is gone or is no object; such a key is passed over, so
    // the caller can call get_object on the result.
    if (found == items.end() || !found->value().is_object()) continue;
    // The distance from the beginning is the stored position. With items a, b, c and the keys c,
    // b, the positions are 2 and 1, and b is returned whatever the order of the keys.
    const std::ptrdiff_t position = found - items.begin();
    if (!first || position < first_position) {
      first = key;
      first_position = position;
    }
  }
  return first;
}

// The reference points into the loaded queue. Adding or erasing an item can move its members, so
// take it again after a write.
const object& loaded_items(StateAccess& access) {
  return items_state_document::object_member(access.load_pending_state_v0(), "items");
}

// The order of the candidates is their priority. A text of blanks counts as filled, so callers
// trim where blanks must not win. All candidates are computed before the call, even those not
// needed.
QString first_non_empty(std::initializer_list<QString> candidates) {
  for (const QString& candidate : candidates) {
    if (!candidate.isEmpty()) return candidate;
  }
  return {};
}

// The integer reading comes first because a double would lose digits of large counts. "12" gives
// 12, "12.7" fails as an integer and is truncated to 12, and "abc" or an empty text gives 0.
qint64 integer_or_zero(const QString& text) {
  bool ok = false;
  const qint64 number = text.trimmed().toLongLong(&ok);
  if (ok) return number;
  const double fractional = text.trimmed().toDouble(&ok);
  return ok ? static_cast<qint64>(fractional) : 0;
}

// A stored member into a record field: a text as it is, a count as an integer (0 when unreadable).
void read_stored_field(const object& stored, const char* name, QString& field) { field = entry_text(stored, name); }
// The type of the field selects this overload or the one for texts, which lets the generic visitor
// in pending_entry_to_scanned_attachment call both by one name.
void read_stored_field(const object& stored, const char* name, qint64& field) {
  field = integer_or_zero(entry_text(stored, name));
}

QString carryover_note(const QString& first_seen_at) {
  const QString note = QStringLiteral("Détectée précédemment");
  if (first_seen_at.isEmpty()) return note;
  // "2024-03-05T10:20:30" is cut to "2024-03-05" before formatting. When the formatter answers
  // with a dash, the note goes without a date.
  const QString shown = tracking_settings::format_tracking_start_display_v0(first_seen_at.left(10));
  return shown == QStringLiteral("—") ? note : note + QStringLiteral(" · depuis le ") + shown;
}

}  // namespace

QDateTime system_local_time() { return QDateTime::currentDateTime(); }

// The way back through piece_status_from_pending_token is not exact: a status other than ERREUR is
// stored as "pending" and comes back as A_RANGER.
QString pending_status_token_from_piece_status(PieceStatus status) {
  return status == PieceStatus::ERREUR ? QStringLiteral("error") : QStringLiteral("pending");
}

// The comparison is case-sensitive after trimming: " error " gives ERREUR, "Error" gives A_RANGER.
PieceStatus piece_status_from_pending_token(const QString& token) {
  return token.trimmed() == QStringLiteral("error") ? PieceStatus::ERREUR : PieceStatus::A_RANGER;
}

// The scope here is the item's own, while the entry's top-level scope comes from the stamped or
// active account. pending_entry_to_scanned_attachment looks at the top-level account fields first.
object pending_attachment_source_snapshot_v0(const ScannedAttachment& item) {
  // In the order of the entries already stored: the parts' location fields stand between the
  // file's and the sender's.
  return object{{"provider", json_text(item.mail.provider)},
                {"mailbox", json_text(item.mail.mailbox)},
                {"account_scope", json_text(item.account_scope)},
                {"message_id", json_text(item.mail.message_id)},
                {"attachment_id", json_text(item.mail.attachment_id)},
                {"subject", json_text(item.mail.subject)},
                {"filename", json_text(item.mail.filename)},
                {"file_ext", json_text(item.mail.file_ext)},
                {"mime_type", json_text(item.mail.mime_type)},
                {"declared_size_bytes", item.mail.declared_size_bytes},
                {"content_id", json_text(item.mail.content_id)},
                {"content_location", json_text(item.mail.content_location)},
                {"disposition", json_text(item.mail.disposition)},
                {"from_name", json_text(item.mail.from_name)},
                {"from_email", json_text(item.mail.from_email)},
                {"uidvalidity", json_text(item.mail.uidvalidity)},
                {"folder", json_text(item.mail.folder)}};
}

std::pair<QString, object> build_pending_entry_from_scan_item_v0(const ScannedAttachment& item, const object* previous,
                                                                 const QString& preferred_fingerprint,
                                                                 const LocalClock& clock) {
  // The keyed copy is a temporary that lives until the call returns; the result holds its own
  // texts and keeps no reference to it.
  return pending_entry_of_keyed_item(keyed_copy(item), previous, preferred_fingerprint, clock);
}

std::pair<QString, object> pending_entry_of_keyed_item(const ScannedAttachment& item, const object* previous,
                                                       const QString& preferred_fingerprint, const LocalClock& clock) {
  const QString previous_key = previous != nullptr ? entry_text(*previous, "fingerprint").trimmed() : QString();
  // With a preferred fingerprint of blanks and a previous "abc", the key is "abc": an entry being
  // rebuilt stays under its key even when the item's fingerprint has changed since.
  const QString key =
      first_non_empty({preferred_fingerprint.trimmed(), previous_key, attachment_records::keys_of(item).fingerprint});
  // Starting from the copy keeps members of the previous entry that write_entry_fields does not
  // set. register_attachment_pending_v0 starts from an empty entry instead.
  object entry = previous != nullptr ? *previous : object();
  write_entry_fields(entry, item, attachment_records::keys_of(item), key, previous, clock);
  return {key, std::move(entry)};
}

std::optional<ScannedAttachment> pending_entry_to_scanned_attachment(const object& entry) {
  const object* source = entry_object(entry, "source");
  if (source == nullptr) return std::nullopt;
  const QString message_id = entry_text(*source, "message_id").trimmed();
  const QString attachment_id = entry_text(*source, "attachment_id").trimmed();
  // Both ids are needed to name the attachment at its source. An entry lacking one is not turned
  // into a scan result, and the merge then leaves it in the queue without showing it.
  if (message_id.isEmpty() || attachment_id.isEmpty()) return std::nullopt;

  ScannedAttachment item;
  item.mail.message_id = message_id;
  item.mail.attachment_id = attachment_id;
  // A stored date that does not read leaves the reception time absent: the date is part of the
  // attachment's identity and the clock would give it a new one at every rebuild.
  if (const auto received = tracking_settings::parse_mail_datetime_v0(entry_text(entry, "mail_date"))) {
    item.mail.received_at = *received;
  }
  item.pending_note = carryover_note(entry_text(entry, "first_seen_at"));
  // The account fields prefer the entry's own values to those of the snapshot, whereas the names
  // and addresses below prefer the snapshot.
  item.mail.provider = first_non_empty({entry_text(entry, "provider"), entry_text(*source, "provider"), QStringLiteral("unknown")});
  item.mail.mailbox = first_non_empty({entry_text(entry, "mailbox"), entry_text(*source, "mailbox")});
  const QString entry_scope =
      first_non_empty({entry_text(entry, "account_scope"), account_scopes::state_entry_account_scope_v0(entry)});
  // The scope is brought to its canonical form with the provider and mailbox just set, so these
  // must be filled first. When that gives nothing, an id is built from the same two values.
  item.account_scope = first_non_empty(
      {mail_account_identity::canonical_account_scope_for_compare(entry_scope,
                                                                  {.provider = item.mail.provider, .mailbox = item.mail.mailbox}),
       mail_account_identity::build_account_id(item.mail.provider, item.mail.mailbox)});
  item.legacy_scope = first_non_empty({mail_account_identity::legacy_account_scope(item.mail.provider, item.mail.mailbox), entry_scope});
  item.mail.from_name = first_non_empty({entry_text(*source, "from_name"), entry_text(entry, "from_name"), QStringLiteral("Inconnu")});
  item.mail.from_email = first_non_empty({entry_text(*source, "from_email"), entry_text(entry, "sender")});
  item.mail.subject = entry_text(*source, "subject");
  item.mail.filename = first_non_empty({entry_text(*source, "filename"), QStringLiteral("piece_jointe")});
  item.mail.file_ext = entry_text(*source, "file_ext");
  // The visitor names each location field, and that name is the member read from the snapshot. The
  // mail is passed twice because the visitor walks two records in parallel; only the last argument
  // is written.
  mail_scan_readonly_adapter::visit_part_location_fields(item.mail, item.mail, [source](const char* name, auto&, auto& field) {
    read_stored_field(*source, name, field);
  });
  // The size in kilobytes stands in the entry itself; the snapshot holds only the declared size in
  // bytes.
  item.mail.size_kb = integer_or_zero(entry_text(entry, "size"));
  const QString token = entry_text(entry, "status");
  item.status = piece_status_from_pending_token(token.isEmpty() ? QStringLiteral("pending") : token);
  // The keys are still unfilled here; the merge fills them before it compares the carry-over with
  // the scan.
  item.pending_carryover = true;
  return item;
}

bool register_attachment_pending_v0(const ScannedAttachment& item, const QString& preferred_fingerprint,
                                    const LocalClock& clock) {
  // Another status returns before the state is opened, so an entry already queued for the
  // attachment is neither changed nor removed.
  if (item.status != PieceStatus::A_RANGER && item.status != PieceStatus::ERREUR) return false;
  const ScannedAttachment keyed = keyed_copy(item);
  const attachment_keys::AttachmentKeys& keys = attachment_records::keys_of(keyed);
  return state_store::with_state([&](StateAccess& access) {
    QString key = first_non_empty({preferred_fingerprint.trimmed(), keys.fingerprint});
    const object& items = loaded_items(access);
    std::optional<object> previous;
    if (const boost::json::value* stored = items.if_contains(key.toStdString()); stored && stored->is_object()) {
      previous = stored->get_object();
    } else {
      // Nothing usable is stored under the key, but the same attachment may be queued under an
      // older one. The aliases find such entries, and the earliest stored is taken.
      const QStringList aliases = identity_aliases::attachment_identity_aliases_v0(attachment_records::fields_of(item));
      const auto& index = access.index(StateFile::PENDING, "items", identity_aliases::pending_entry_alias_index());
      if (const auto taken_over = first_in_stored_order(items, index.item_keys_of_any(aliases))) {
        // The old key replaces the new one, so the write below updates the entry instead of adding
        // a twin. If "new" is absent and an alias leads to "old", the entry stays under "old", has
        // "old" as its fingerprint and keeps its first_seen_at.
        key = *taken_over;
        previous = items.at(key.toStdString()).get_object();
      }
    }
    // The entry starts empty: of the previous one only first_seen_at is carried over, and members
    // that write_entry_fields does not set are dropped.
    object entry;
    write_entry_fields(entry, item, keys, key, previous ? &*previous : nullptr, clock);
    access.put_item(StateFile::PENDING, "items", key, std::move(entry));
    // Twins are removed after the new entry is in place, so it takes part in the comparison, and
    // before the save, so one write covers both changes.
    report_pending_dedup(identity_aliases::dedupe_pending_state_items_v0(access));
    return access.save_pending_state_v0(access.load_pending_state_v0());
  });
}

namespace {

// The entry under the fingerprint, else the first in stored order with the match key or an alias.
std::optional<QString> find_item_key(StateAccess& access, const QString& fingerprint, const QString& match_key,
                                     const QStringList& aliases) {
  // A fingerprint hit ends the search at once, even when an earlier entry shares the match key.
  const object& items = loaded_items(access);
  if (const boost::json::value* stored = items.if_contains(fingerprint.toStdString()); stored && stored->is_object()) {
    return fingerprint;
  }
  std::vector<QString> candidates;
  // No scope is passed, so entries of all accounts are candidates, unlike in pending_state, which
  // passes the active scope.
  for (const state_lookup::FoundEntry& found :
       state_lookup::match_key_candidates(access, StateFile::PENDING, match_key, std::nullopt)) {
    candidates.push_back(found.key);
  }
  const auto& index = access.index(StateFile::PENDING, "items", identity_aliases::pending_entry_alias_index());
  for (const QString& key : index.item_keys_of_any(aliases)) {
    candidates.push_back(key);
  }
  // Match-key and alias hits compete on stored position alone: an alias hit at position 2 wins
  // over a match-key hit at position 5.
  return first_in_stored_order(loaded_items(access), candidates);
}

}  // namespace

std::optional<QString> find_pending_state_item_key_in_items_v0(StateAccess& access,
                                                               const record_fields::RecordFields& record,
                                                               const QString& sender) {
  return find_item_key(access, attachment_identity::build_attachment_fingerprint_v0(record),
                       attachment_identity::build_attachment_match_key_v0(record, sender),
                       identity_aliases::attachment_identity_aliases_v0(record));
}

std::optional<QString> find_pending_item_key_by_keys(StateAccess& access, const attachment_keys::AttachmentKeys& keys) {
  return find_item_key(access, keys.fingerprint, keys.match_key, identity_aliases::identity_aliases_of_keys(keys));
}

std::vector<ScannedAttachment> merge_scan_results_with_pending_queue_v0(const std::vector<ScannedAttachment>& scan_results) {
  std::vector<ScannedAttachment> keyed = scan_results;
  identity_aliases::fill_attachment_keys(keyed);
  return merge_keyed_scan_results_with_pending_queue(std::move(keyed));
}

std::vector<ScannedAttachment> merge_keyed_scan_results_with_pending_queue(std::vector<ScannedAttachment> scan_results) {
  return state_store::with_state([&](StateAccess& access) {
    // Twins leave before the walk, so it meets the cleaned queue. The file is written only when
    // something was removed.
    if (report_pending_dedup(identity_aliases::dedupe_pending_state_items_v0(access)) > 0) {
      access.save_pending_state_v0(access.load_pending_state_v0());
    }

    std::vector<ScannedAttachment> merged = std::move(scan_results);
    QHash<QString, std::size_t> item_of_alias;
    const auto point_aliases = [&item_of_alias](const QStringList& aliases, std::size_t position) {
      for (const QString& alias : aliases) {
        // The first position keeps the alias, so a carry-over meeting two scan results acts on the
        // earlier one.
        if (!item_of_alias.contains(alias)) item_of_alias.insert(alias, position);
      }
    };
    for (std::size_t position = 0; position < merged.size(); ++position) {
      point_aliases(identity_aliases::identity_aliases_of_keys(attachment_records::keys_of(merged[position])), position);
    }
    const std::optional<QString> active = account_scopes::active_account_scope();
    // Three cases differ: no value means no account filter, a filled scope limits the carry-overs
    // to it, and an empty scope returns the scan results alone, without the final de-duplication.
    if (active && active->isEmpty()) return merged;

    // These sets hold the scan's keys only. Carry-overs added during the walk are known to later
    // entries through their aliases.
    QSet<QString> scan_fingerprints;
    QSet<QString> scan_match_keys;
    for (const ScannedAttachment& item : merged) {
      scan_fingerprints.insert(attachment_records::keys_of(item).fingerprint);
      scan_match_keys.insert(attachment_records::keys_of(item).match_key);
    }

    // Texts printed or logged once in the process; guarded by the store's lock.
    static QSet<QString> warned_unscoped_entries;
    static QSet<QString> normalized_scope_pairs;
    std::vector<QString> filed_or_ignored;
    bool filed_upgraded = false;
    // Read in place: nothing in the walk writes the queue; the filed and ignored pieces leave it after.
    const object& items = loaded_items(access);
    // Each entry adds at most one result, so 3 scan results and 10 entries need room for 13 and
    // the vector does not grow during the walk.
    merged.reserve(merged.size() + items.size());
    for (const auto& member : items) {
      if (!member.value().is_object()) continue;
      const object& entry = member.value().get_object();
      const QString key = tracked_record::key_text(member.key());
      const QString entry_scope = account_scopes::state_entry_account_scope_v0(entry);
      const QString fingerprint = first_non_empty({entry_text(entry, "fingerprint"), key});
      if (active && !mail_account_identity::scopes_equivalent(entry_scope, *active)) {
        // An entry of another account is skipped silently when its scope is reliable. One with an
        // unreliable scope is reported once per fingerprint; both stay in the queue.
        if (!account_scopes::account_scope_is_reliable_v0(entry_scope) && !warned_unscoped_entries.contains(fingerprint)) {
          warned_unscoped_entries.insert(fingerprint);
          console_error_line(QString::fromLatin1(console_tags::PENDING_WITHOUT_ACCOUNT) +
                             QStringLiteral(" entrée héritée sans compte fiable : non affichée"));
        }
        continue;
      }
      // The scopes are equivalent but spelled differently. The entry goes on through the merge,
      // and the pair is logged once.
      if (active && !entry_scope.isEmpty() && entry_scope != *active) {
        const QString pair = entry_scope + QLatin1Char('\n') + *active;
        if (!normalized_scope_pairs.contains(pair)) {
          normalized_scope_pairs.insert(pair);
          zorva_logging::diagnostic_log(QStringLiteral("MAIL"), QStringLiteral("scope_normalized"));
        }
      }
      std::optional<ScannedAttachment> carryover = pending_entry_to_scanned_attachment(entry);
      if (!carryover) continue;
      identity_aliases::fill_attachment_keys(*carryover);
      const QStringList aliases =
          identity_aliases::attachment_identity_aliases_v0(attachment_records::fields_of(*carryover), &entry);
      const auto met = std::find_if(aliases.cbegin(), aliases.cend(),
                                    [&item_of_alias](const QString& alias) { return item_of_alias.contains(alias); });
      if (met != aliases.cend()) {
        ScannedAttachment& shown = merged[item_of_alias.value(*met)];
        // The attachment is already shown, so the entry adds no second line. A lower number means
        // a higher display priority: a carry-over of priority 1 gives its status to a result of
        // priority 3, but not the reverse.
        if (piece_status::piece_status_display_priority(carryover->status) <
            piece_status::piece_status_display_priority(shown.status)) {
          shown.status = carryover->status;
        }
        continue;
      }
      const QString stored_match_key = entry_text(entry, "match_key");
      // The stored keys are a second test for entries whose aliases met nothing. An empty match
      // key is left out, since it would equal the empty key of an unrelated item.
      if (scan_fingerprints.contains(fingerprint) ||
          (!stored_match_key.isEmpty() && scan_match_keys.contains(stored_match_key))) {
        continue;
      }
      attachment_records::Attachment displayed = attachment_records::scanned_attachment_to_attachment(*carryover);
      const record_fields::RecordFields displayed_fields = attachment_records::fields_of(displayed);
      if (ranged_state::is_attachment_known_ranged_unsaved(access, displayed_fields, carryover->mail.from_email,
                                                           filed_upgraded) ||
          ignored_state::is_attachment_known_ignored_v0(access, displayed_fields, carryover->mail.from_email)) {
        // The key is only noted here, because erasing now would disturb the walk over `items`.
        filed_or_ignored.push_back(key);
        continue;
      }
      // The carry-over is moved away, so its aliases had to be taken before. Registering them at
      // the new last position lets a later entry of the same attachment meet this one.
      merged.push_back(std::move(*carryover));
      point_aliases(aliases, merged.size() - 1);
    }
    // One write of each file for the whole pass, however many entries it changed.
    if (filed_upgraded) access.save_ranged_state_v0(access.load_ranged_state_v0());
    bool pending_erased = false;
    // erase_item stands before the `||` on purpose: the other way round, the first success would
    // skip the remaining erasures.
    for (const QString& key : filed_or_ignored) pending_erased = access.erase_item(StateFile::PENDING, "items", key) || pending_erased;
    if (pending_erased) access.save_pending_state_v0(access.load_pending_state_v0());
    return identity_aliases::dedupe_keyed_scanned_attachments(merged);
  });
}

std::optional<mail_scan_readonly_adapter::ReadonlyScannedAttachment> pending_source_probe_item_from_entry_v0(
    const object& entry) {
  const std::optional<ScannedAttachment> carryover = pending_entry_to_scanned_attachment(entry);
  if (!carryover) return std::nullopt;
  return carryover->mail;
}

std::pair<QString, QString> pending_group_key_for_entry_v0(const object& entry) {
  const object* source = entry_object(entry, "source");
  // Without a source the id is empty, so such entries of one scope fall into the same group.
  return {account_scopes::state_entry_account_scope_v0(entry),
          source != nullptr ? entry_text(*source, "message_id").trimmed() : QString()};
}

}  // namespace pending_queue
