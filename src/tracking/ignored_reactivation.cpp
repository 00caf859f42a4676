// Reactivation of an ignored piece from the history.
#include "tracking/ignored_reactivation.h"

#include "tracking/account_scopes.h"
#include "tracking/attachment_identity.h"
#include "tracking/content_digests.h"
#include "tracking/identity_aliases.h"
#include "tracking/state/items_state_document.h"
#include "mail/accounts/mail_account_identity.h"
#include "foundation/console_tags.h"
#include "tracking/state/pending_queue.h"
#include "tracking/state/state_store.h"
#include "tracking/tracked_record.h"
#include "tracking/keys/tracking_match_keys.h"

#include <QSet>

#include <algorithm>
#include <cstdio>

namespace ignored_reactivation {
namespace {

using boost::json::object;
using tracked_record::entry_text;

// The fields of an ignored entry that the carry-over conversion reads, as a pending entry.
object pending_form_of_ignored_entry(const object& entry) {
  // Only the fields the entry really holds are copied, so a missing one stays missing for the
  // conversion instead of becoming an empty value.
  object pending;
  for (const char* name : {"mail_date", "from_name", "sender", "size", "source", "account_scope", "provider", "mailbox"}) {
    if (const boost::json::value* value = entry.if_contains(name)) pending[name] = *value;
  }
  // The stored status of the ignored entry is not carried over; callers set the status they need
  // on the converted piece afterwards.
  pending["status"] = "pending";
  return pending;
}

// A scan result keeps name and extension apart, while match keys are built on the whole name:
// "facture" with "pdf" gives "facture.pdf", and an empty extension adds no trailing dot.
QString filename_with_extension(const ScannedAttachment& item) {
  return item.mail.file_ext.isEmpty() ? item.mail.filename : item.mail.filename + QLatin1Char('.') + item.mail.file_ext;
}

// The entry's own scan item, else the matching scan result.
std::optional<ScannedAttachment> scan_item_of(const object& entry, const std::vector<ScannedAttachment>& scan_results) {
  // The entry is tried first because it describes exactly this piece; the scan results are
  // searched only when its own fields cannot be converted.
  std::optional<ScannedAttachment> item = scan_item_from_ignored_entry_v0(entry);
  if (!item) item = find_scan_item_for_ignored_entry_v0(scan_results, entry);
  return item;
}

// The copies of one document ignored in this account: equivalent scope, the digest, the same
// file name and normalised sender (a criterion that is empty is not applied).
QStringList identical_ignored_keys(const object& items, const QString& account_scope, const QString& digest,
                                   const QString& filename, const QString& sender) {
  const QString sender_key = tracking_match_keys::normalize_sender_for_match_v0(sender);
  QStringList keys;
  for (const auto& member : items) {
    if (!member.value().is_object()) continue;
    const object& candidate = member.value().get_object();
    if (!mail_account_identity::scopes_equivalent(account_scopes::state_entry_account_scope_v0(member.value()),
                                                  account_scope)) {
      continue;
    }
    // The digest passed in is never empty: the caller takes this path only once it has one. An
    // entry without the same digest is therefore no copy.
    if (attachment_identity::normalize_content_sha256_v0(entry_text(candidate, "content_sha256")) != digest) continue;
    const QString candidate_name = entry_text(candidate, "original_filename");
    // The name test is lenient on both sides: an entry stored without a file name still counts as
    // a copy. When both names exist they must be equal, case included.
    if (!filename.isEmpty() && !candidate_name.isEmpty() && candidate_name != filename) continue;
    // The sender test is stricter than the name test: once a sender is known, an entry stored
    // without one normalises to an empty text and is left out.
    if (!sender_key.isEmpty() &&
        tracking_match_keys::normalize_sender_for_match_v0(entry_text(candidate, "sender")) != sender_key) {
      continue;
    }
    keys << tracked_record::key_text(member.key());
  }
  return keys;
}

// The queue key is the stored fingerprint when there is one, else the key the entry had in the
// ignored map, so the entry gets a key even when it was stored without fingerprint.
QString pending_key_for(const object& entry, const QString& fallback) {
  const QString fingerprint = entry_text(entry, "fingerprint").trimmed();
  return fingerprint.isEmpty() ? fallback : fingerprint;
}

}  // namespace

std::optional<ScannedAttachment> scan_item_from_ignored_entry_v0(const object& entry) {
  const std::optional<ScannedAttachment> carried =
      pending_queue::pending_entry_to_scanned_attachment(pending_form_of_ignored_entry(entry));
  if (!carried) return std::nullopt;
  // A fresh item receives only the mail identity, the date and both scopes. Whatever else the
  // conversion set is dropped, and the digest is not copied, so callers read it from the entry.
  ScannedAttachment item;
  mail_scan_readonly_adapter::copy_mail_identity_fields(carried->mail, item.mail);
  item.mail.received_at = carried->mail.received_at;
  item.account_scope = carried->account_scope;
  item.legacy_scope = carried->legacy_scope;
  item.status = piece_status::PieceStatus::IGNOREE;
  return item;
}

std::optional<ScannedAttachment> find_scan_item_for_ignored_entry_v0(const std::vector<ScannedAttachment>& scan_results,
                                                                     const object& entry) {
  const QString fingerprint = entry_text(entry, "fingerprint").trimmed();
  const QString match_key = entry_text(entry, "match_key").trimmed();
  // Both criteria are tested on one item before moving to the next. An earlier item that matches
  // by match key thus wins over a later one that matches by fingerprint. An empty criterion
  // matches nothing.
  for (const ScannedAttachment& item : scan_results) {
    const auto fields = attachment_records::fields_of(item);
    if (!fingerprint.isEmpty() && attachment_identity::build_attachment_fingerprint_v0(fields) == fingerprint) {
      return item;
    }
    if (!match_key.isEmpty() &&
        attachment_identity::build_attachment_match_key_v0(fields, item.mail.from_email, filename_with_extension(item)) ==
            match_key) {
      return item;
    }
  }
  return std::nullopt;
}

ReactivationCheck can_reactivate_ignored_history_entry_v0(const object& entry, const QString& account_scope,
                                                          const std::vector<ScannedAttachment>& scan_results) {
  // The account is checked before the entry: without a reliable scope the comparison below would
  // have nothing firm to compare with.
  if (!account_scopes::account_scope_is_reliable_v0(account_scope)) {
    return {false, QStringLiteral("Réactivation impossible : compte non identifié.")};
  }
  // The scope written in the entry has priority; one is derived from the entry only when that
  // field is blank.
  QString entry_scope = entry_text(entry, "account_scope").trimmed();
  if (entry_scope.isEmpty()) entry_scope = account_scopes::state_entry_account_scope_v0(entry);
  if (!mail_account_identity::scopes_equivalent(entry_scope, account_scope)) {
    return {false, QStringLiteral("Réactivation impossible : compte différent.")};
  }
  // The same two sources, in the same order, are used by scan_item_of during the reactivation, so
  // an entry allowed here also yields an item there.
  if (scan_item_from_ignored_entry_v0(entry) || find_scan_item_for_ignored_entry_v0(scan_results, entry)) {
    return {true, {}};
  }
  return {false, QStringLiteral("Réactivation impossible : informations de pièce jointe insuffisantes.")};
}

ReactivationResult reactivate_ignored_history_entry_v0(const QString& item_key, const object& entry,
                                                       const QString& account_scope,
                                                       const std::vector<ScannedAttachment>& scan_results) {
  // The check is repeated here, so a caller need not have made it. A disallowed entry returns a
  // result with neither a piece nor the refused flag, which tells it apart from a failed save.
  if (!can_reactivate_ignored_history_entry_v0(entry, account_scope, scan_results).allowed) return {};
  std::optional<ScannedAttachment> item = scan_item_of(entry, scan_results);
  if (!item) return {};

  // Sender and file name come from the entry first and from the scan item only to fill a blank.
  // Both then serve as criteria for the rule removal and for the search of copies.
  QString sender = entry_text(entry, "sender").trimmed();
  if (sender.isEmpty()) sender = item->mail.from_email.trimmed();
  QString filename = entry_text(entry, "original_filename").trimmed();
  if (filename.isEmpty()) {
    filename = attachment_identity::attachment_original_filename_for_match_v0(attachment_records::fields_of(*item));
  }
  // The digest is sought from the cheapest source to the dearest: the entry, the scan item, then a
  // computation. It may still be empty, in which case no rule is removed and a single entry is
  // looked up by key.
  QString digest = attachment_identity::normalize_content_sha256_v0(entry_text(entry, "content_sha256"));
  if (digest.isEmpty()) digest = attachment_identity::normalize_content_sha256_v0(item->content_sha256);
  if (digest.isEmpty()) digest = content_digests::compute_attachment_content_sha256_v0(*item, {}, sender);

  if (!digest.isEmpty()) {
    item->content_sha256 = digest;
    // Declared before the two calls below so that it covers the saves they make; any_refused is
    // read while it is still in scope.
    const state_store::RefusedSavesScope refused;
    content_digests::remember_occurrence_content_sha_v0(*item, digest);
    content_digests::unregister_persistent_ignore_content_rules_matching_v0(
        {.account_scope = account_scope, .sender = sender, .original_filename = filename, .content_sha256 = digest});
    // A rule left in place would hide the piece again: no entry is touched.
    if (refused.any_refused()) return {.refused = true};
  }

  using state_store::StateFile;
  std::vector<ScannedAttachment> registered;
  int chosen = 0;
  bool saved = false;
  state_store::with_state([&](state_store::StateAccess& access) {
    // This is a copy, not a reference, and it is taken before any registration: it is what the
    // queue is put back to if the ignored state cannot be saved.
    const object pending_before = items_state_document::object_member(access.load_pending_state_v0(), "items");
    object& state = access.load_ignored_state_v0();
    const object& items = items_state_document::object_member(state, "items");
    QStringList keys;
    if (!digest.isEmpty()) {
      keys = identical_ignored_keys(items, account_scope, digest, filename, sender);
    } else if (items.contains(item_key.toStdString())) {
      keys << item_key;
    } else if (const QString fingerprint = entry_text(entry, "fingerprint"); items.contains(fingerprint.toStdString())) {
      keys << fingerprint;
    }
    chosen = static_cast<int>(keys.size());
    // Copies first: removing an entry rebuilds the map.
    std::vector<std::pair<QString, object>> removed;
    // A key whose stored value is not an object is still erased below, but there is nothing to
    // rebuild a piece from.
    for (const QString& key : keys) {
      const boost::json::value* stored = items.if_contains(key.toStdString());
      if (stored != nullptr && stored->is_object()) removed.emplace_back(key, stored->get_object());
    }
    for (const QString& key : keys) access.erase_item(StateFile::IGNORED, "items", key);
    for (const auto& [key, removed_entry] : removed) {
      std::optional<ScannedAttachment> piece = scan_item_of(removed_entry, scan_results);
      if (!piece) continue;
      // The rebuilt piece carries the status IGNOREE, so it must be changed before it is
      // registered as pending.
      piece->status = piece_status::PieceStatus::A_RANGER;
      if (piece->content_sha256.isEmpty()) piece->content_sha256 = digest;
      pending_queue::register_attachment_pending_v0(*piece, pending_key_for(removed_entry, key));
      registered.push_back(*piece);
    }
    // Reached when no stored entry gave a piece, for example when the key is no longer in the map.
    // The entry handed in by the caller is then queued through the item resolved at the start.
    if (registered.empty()) {
      access.erase_item(StateFile::IGNORED, "items", item_key);
      item->status = piece_status::PieceStatus::A_RANGER;
      pending_queue::register_attachment_pending_v0(*item, pending_key_for(entry, item_key));
      registered.push_back(*item);
    }
    saved = access.save_ignored_state_v0(access.load_ignored_state_v0());
    if (!saved) {
      // The pieces are still ignored on disk: the queue takes back what this call wrote. A refused
      // undo leaves entries that the next merge drops, their pieces being ignored.
      access.replace_map(StateFile::PENDING, "items", pending_before);
      access.save_pending_state_v0(access.load_pending_state_v0());
    }
  });
  if (!saved) return {.refused = true};
  // The fallback leaves chosen at 0 but still handles one piece, so it is logged as keys=1
  // pending_added=1. Two copies found and queued give keys=2 pending_added=2.
  std::fprintf(stderr, "%s reactivate ignored keys=%d pending_added=%d content_rule_cleared=%s\n",
               console_tags::IGNORED_REACTIVATION, chosen == 0 ? 1 : chosen, static_cast<int>(registered.size()),
               digest.isEmpty() ? "False" : "True");
  std::fflush(stderr);
  // The list cannot be empty here: saved becomes true only after the fallback has made sure of at
  // least one piece. With several copies the first one is not necessarily the piece under
  // item_key.
  return {.reactivated = registered.front()};
}

bool upgrade_scan_results_for_reactivation_v0(std::vector<ScannedAttachment>& scan_results,
                                              const ScannedAttachment& reactivated, const object& entry) {
  // The aliases of the entry are added to those of the piece, so a scan result known only by what
  // the entry stored is found too.
  const QStringList aliases =
      identity_aliases::attachment_identity_aliases_v0(attachment_records::fields_of(reactivated), &entry);
  const QSet<QString> wanted(aliases.begin(), aliases.end());
  bool matched = false;
  for (ScannedAttachment& item : scan_results) {
    const QStringList own = identity_aliases::attachment_identity_aliases_v0(attachment_records::fields_of(item));
    if (std::none_of(own.begin(), own.end(), [&](const QString& alias) { return wanted.contains(alias); })) continue;
    // The loop goes on after a match, because the same piece can appear several times in the
    // results.
    item.status = piece_status::PieceStatus::A_RANGER;
    matched = true;
  }
  return matched;
}

}  // namespace ignored_reactivation
