// The ignored entries, their content rules and the ignored status of scan results.
#include "tracking/state/ignored_state.h"

#include "tracking/account_scopes.h"
#include "tracking/attachment_identity.h"
#include "tracking/history_model.h"
#include "tracking/identity_aliases.h"
#include "tracking/state/ignored_state_document.h"
#include "tracking/state/items_state_document.h"
#include "tracking/state/state_lookup.h"

namespace ignored_state {
namespace {

using attachment_records::Attachment;
using attachment_records::ScannedAttachment;
using boost::json::object;
using piece_status::PieceStatus;
using record_fields::RecordFields;
using state_store::StateAccess;
using state_store::StateFile;

// register_attachment_ignored_v0 reads `fingerprint` and `original_filename` back from this entry
// with at(), which throws on a missing key, so the identity head has to supply both.
object build_ignored_entry(const RecordFields& record, const IgnoreRegistration& registration) {
  object entry = tracked_record::entry_identity_head(record, registration.sender);
  entry["sender"] = registration.sender.toStdString();
  entry["mail_date"] = attachment_identity::attachment_received_at_part(record).toStdString();
  entry["size"] = tracked_record::entry_size_value(record);
  entry["ignored_at"] = tracked_record::local_now_text().toStdString();
  entry["status"] = "ignored";
  tracked_record::add_sender_name(entry, record, registration.sender, registration.sender_name, registration.from_name);
  tracked_record::add_account_metadata(entry, record);
  // Read back after add_sender_name, so the source snapshot carries the same name as the entry
  // instead of choosing one again.
  const QString name = tracked_record::entry_text(entry, "from_name");
  if (auto source = history_model::ignored_source_snapshot_from_attachment_v0(record, registration.sender, name)) {
    entry["source"] = std::move(*source);
  }
  return entry;
}

// Items with these statuses are skipped before both tests: they are neither looked up nor probed
// by content.
bool status_kept(PieceStatus status) { return status == PieceStatus::ERREUR || status == PieceStatus::DEJA_RANGEE; }

// A display attachment is tested with the card's sender; a scan item through its displayed
// form with its own address, and by rules as itself so that it can be downloaded.
QString sender_for(const Attachment&, const QString& card_sender) { return card_sender; }
QString sender_for(const ScannedAttachment& item, const QString&) { return item.mail.from_email; }

void hide(Attachment& attachment) {
  attachment.status = PieceStatus::IGNOREE;
  attachment.selected = false;
}
void hide(ScannedAttachment& item) { item.status = PieceStatus::IGNOREE; }

// `known_ignored(access, item, sender)` tells an item known ignored.
template <typename Item, typename Known>
void apply_ignored_status(std::vector<Item>& items, const QString& card_sender,
                          const content_digests::DigestNetwork& network, Known&& known_ignored) {
  // `probes` and `probed` grow together, so one index names the same item in both. The pointers
  // hold because `items` is not resized before the last loop.
  std::vector<content_digests::DigestProbe> probes;
  std::vector<Item*> probed;
  state_store::with_state([&](StateAccess& access) {
    ignored_state_document::ensure_ignored_v2_containers_v0(access.load_ignored_state_v0());
    for (Item& item : items) {
      if (status_kept(item.status)) continue;
      const QString sender = sender_for(item, card_sender);
      if (known_ignored(access, item, sender)) {
        hide(item);
      } else {
        probes.push_back({item, sender});
        probed.push_back(&item);
      }
    }
  });
  // Runs once the store has been left, with all the undecided items in one batch. With a filed
  // item, a known ignored one and an unknown one, only the third is probed, and matched[0] decides
  // its status.
  const std::vector<bool> matched = content_digests::content_rule_matches(probes, network);
  for (std::size_t index = 0; index < probed.size(); ++index) {
    if (matched[index]) hide(*probed[index]);
  }
}

}  // namespace

// The order matters: a permitted download first, then one stay in the store that writes the entry,
// resolves the digest locally, adds the content rule and saves. Without a digest the entry is
// still stored and saved, and the empty text returned tells the caller that no content rule was
// written.
QString register_attachment_ignored_v0(const TrackedRecord& record, const IgnoreRegistration& registration) {
  const TrackedRecord digest_record =
      registration.scan_item != nullptr ? TrackedRecord(*registration.scan_item) : record;
  // A download, when allowed, runs before the store is entered; its digest is then known locally.
  if (registration.network.allow_network) {
    content_digests::compute_attachment_content_sha256_v0(digest_record, registration.network, registration.sender);
  }
  return state_store::with_state([&](StateAccess& access) -> QString {
    object entry = build_ignored_entry(record.fields(), registration);
    // Both texts are copied out here because the entry is moved into the store just below and
    // can't be read afterwards.
    const QString fingerprint = QString::fromStdString(std::string(entry.at("fingerprint").as_string()));
    const std::string original_filename(entry.at("original_filename").as_string());
    access.put_item(StateFile::IGNORED, "items", fingerprint, std::move(entry));
    // The rule and the occurrence record go into maps of this document, which an older or damaged
    // file may lack.
    ignored_state_document::ensure_ignored_v2_containers_v0(access.load_ignored_state_v0());
    const QString sha = content_digests::resolve_local_content_sha256(access, digest_record).sha;
    if (!sha.isEmpty()) {
      // The stored copy is changed, since the local entry has been moved away.
      // lookup_ignored_entry_as later uses this digest to tell apart entries that share a match
      // key.
      access.update_item(StateFile::IGNORED, "items", fingerprint,
                         [&](boost::json::value& stored) { stored.get_object()["content_sha256"] = sha.toStdString(); });
      content_digests::upsert_ignored_content_rule_v0(access, record.fields(), registration.sender,
                                                      QString::fromStdString(original_filename), sha);
      content_digests::remember_occurrence_content_sha_in_state_v0(access, digest_record, sha);
      // Writes through the caller's pointer, so the scan item must outlive the call and must not
      // be in use elsewhere meanwhile.
      if (registration.scan_item != nullptr) registration.scan_item->content_sha256 = sha;
    }
    // Comes after every change, so the entry, its digest and the rule reach the file in the same
    // save.
    access.save_ignored_state_v0(access.load_ignored_state_v0());
    return sha;
  });
}

QString complete_ignored_content_rule_v2_v0(const TrackedRecord& record, const IgnoreRegistration& registration) {
  // The whole registration runs again, so the entry is rebuilt with a new `ignored_at` and not
  // merely completed with its digest.
  return register_attachment_ignored_v0(record, registration);
}

// Gives the key rather than the entry, because erase_item needs the key under which the entry is
// stored. That key can differ from the record's own fingerprint when the entry was found through
// its match key.
std::optional<QString> find_ignored_state_item_key_v0(StateAccess& access, const RecordFields& record,
                                                      const QString& sender) {
  return attachment_identity::lookup_with_earlier_keys(
      attachment_identity::attachment_keys_of(record),
      [&](const attachment_keys::AttachmentKeys& reading) -> std::optional<QString> {
        // Both searches below use this one scope, so an entry found by match key is held to the
        // same account as one found by fingerprint.
        const std::optional<QString> active = account_scopes::active_account_scope();
        if (state_lookup::visible_item(access, StateFile::IGNORED, reading.fingerprint, active)) return reading.fingerprint;
        const auto candidates = state_lookup::match_key_candidates(
            access, StateFile::IGNORED, attachment_identity::match_key_with_sender(reading, sender), active);
        // An empty result, not an error, lets lookup_with_earlier_keys go on to the earlier
        // reading of the keys.
        if (candidates.empty()) return std::nullopt;
        return candidates.front().key;
      });
}

namespace {

// Returns a copy of the entry, which stays valid after the store is left or changed.
std::optional<object> lookup_ignored_entry_as(StateAccess& access, const attachment_keys::AttachmentKeys& keys,
                                              const QString& own_sha, const QString& sender) {
  const std::optional<QString> active = account_scopes::active_account_scope();
  if (auto own = state_lookup::visible_item(access, StateFile::IGNORED, keys.fingerprint, active)) {
    // A fingerprint hit settles the question at once; digests are compared only for entries found
    // by match key.
    return *own->entry;
  }
  const auto candidates = state_lookup::match_key_candidates(
      access, StateFile::IGNORED, attachment_identity::match_key_with_sender(keys, sender), active);
  // Unset means not resolved yet, while an empty text means resolved but unknown. The digest is
  // thus looked up at most once, and only if a candidate has a digest to compare.
  std::optional<QString> record_sha;
  for (const state_lookup::FoundEntry& candidate : candidates) {
    const QString entry_sha =
        attachment_identity::normalize_content_sha256_v0(record_fields::json_field(*candidate.entry, "content_sha256"));
    // An entry stored without a digest can't be told apart by content, so the match key alone is
    // enough.
    if (entry_sha.isEmpty()) return *candidate.entry;
    if (!record_sha) {
      // The digest carried by the record comes first; the occurrence records are consulted only
      // when it normalises to nothing.
      record_sha = attachment_identity::normalize_content_sha256_v0(own_sha);
      if (record_sha->isEmpty()) record_sha = content_digests::occurrence_content_sha_of_keys(access, keys);
    }
    // An unknown record digest never matches an entry that has one. With candidates of digests A
    // then B and a record of digest B, the first is passed over and the second returned; with no
    // record digest, neither is.
    if (!record_sha->isEmpty() && *record_sha == entry_sha) return *candidate.entry;
  }
  return std::nullopt;
}

// The entry of the record with those keys and that own digest, else of their earlier reading.
std::optional<object> ignored_entry_of_keys(StateAccess& access, const attachment_keys::AttachmentKeys& keys,
                                            const QString& own_sha, const QString& sender) {
  return attachment_identity::lookup_with_earlier_keys(keys, [&](const attachment_keys::AttachmentKeys& reading) {
    return lookup_ignored_entry_as(access, reading, own_sha, sender);
  });
}

}  // namespace

std::optional<object> lookup_ignored_state_entry_v0(StateAccess& access, const RecordFields& record,
                                                    const QString& sender) {
  // The record's own `content_sha256` goes along with its keys, whereas the keyed scan passes the
  // digest of the scan item directly.
  return ignored_entry_of_keys(access, attachment_identity::attachment_keys_of(record),
                               record_fields::value_text(record.field("content_sha256")), sender);
}

std::optional<object> lookup_ignored_state_entry_v0(const RecordFields& record, const QString& sender) {
  // Enters the store for this one lookup; code already inside with_state() uses the overload that
  // takes its `access`.
  return state_store::with_state([&](StateAccess& access) { return lookup_ignored_state_entry_v0(access, record, sender); });
}

bool is_attachment_known_ignored_v0(StateAccess& access, const RecordFields& record, const QString& sender) {
  return lookup_ignored_state_entry_v0(access, record, sender).has_value();
}

bool is_attachment_known_ignored_v0(const RecordFields& record, const QString& sender) {
  return lookup_ignored_state_entry_v0(record, sender).has_value();
}

void unregister_attachment_ignored_v0(const RecordFields& record, const QString& sender) {
  state_store::with_state([&](StateAccess& access) {
    const auto key = find_ignored_state_item_key_v0(access, record, sender);
    // The file is saved only when an entry was really erased, so an unknown record causes no
    // write.
    if (key && access.erase_item(StateFile::IGNORED, "items", *key)) {
      access.save_ignored_state_v0(access.load_ignored_state_v0());
    }
  });
}

void reset_ignored_files_user_v0() {
  state_store::with_state([](StateAccess& access) {
    object& state = access.load_ignored_state_v0();
    // Set on the loaded document before the maps are replaced. `state` is not used after that: the
    // document is fetched again for the save.
    state["version"] = ignored_state_document::IGNORED_STATE_VERSION;
    for (const std::string_view map : {"items", "content_rules", "occurrence_content_sha"}) {
      access.replace_map(StateFile::IGNORED, map, object{});
    }
    access.save_ignored_state_v0(access.load_ignored_state_v0());
  });
}

void apply_persistent_ignored_status_v0(std::vector<Attachment>& attachments, const QString& sender,
                                        const content_digests::DigestNetwork& network) {
  // The card's sender serves for all the attachments of the list, both in the match key and in the
  // content probes.
  apply_ignored_status(attachments, sender, network,
                       [](StateAccess& access, const Attachment& attachment, const QString& card_sender) {
                         return is_attachment_known_ignored_v0(access, attachment_records::fields_of(attachment),
                                                               card_sender);
                       });
}

void apply_persistent_ignored_status_to_scan_results(std::vector<ScannedAttachment>& scan,
                                                     const content_digests::DigestNetwork& network) {
  // Must come first: the keyed form looks items up through their row keys and does not fill them
  // itself.
  identity_aliases::fill_attachment_keys(scan);
  apply_persistent_ignored_status_to_keyed_scan(scan, network);
}

void apply_persistent_ignored_status_to_keyed_scan(std::vector<ScannedAttachment>& scan,
                                                   const content_digests::DigestNetwork& network) {
  // Through its display row's keys.
  apply_ignored_status(scan, QString(), network,
                       [](StateAccess& access, const ScannedAttachment& item, const QString& sender) {
                         return ignored_entry_of_keys(access, attachment_records::row_keys_of(item), item.content_sha256,
                                                      sender)
                             .has_value();
                       });
}

void apply_persistent_ignored_status_to_senders(std::vector<attachment_records::Sender>& senders) {
  // Each card is handled on its own with its own address, and with the default network settings
  // since none are passed.
  for (attachment_records::Sender& sender : senders) apply_persistent_ignored_status_v0(sender.attachments, sender.email);
}

}  // namespace ignored_state
