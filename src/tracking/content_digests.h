#pragma once
// Content digests of attachments and the ignore rules by content. A digest is taken from what
// is known locally (the record itself, the occurrence cache of the ignored state, a digest
// stored on an ignored entry) and downloaded only for attachments that a rule could match,
// only on worker threads, outside the state store's lock, and at most once per attachment:
// every digest learnt is recorded in the occurrence cache under the record's fingerprint.
//
// Functions taking a StateAccess work on the loaded ignored document and leave the save to the
// caller; the others open the store themselves and must be called outside with_state().

#include "tracking/state/state_store.h"
#include "tracking/tracked_record.h"

#include <QString>

#include <boost/json/object.hpp>

#include <functional>
#include <vector>

namespace content_digests {

using tracked_record::TrackedRecord;

// Fetches the attachment's bytes into a new file of the preview cache and returns its path;
// throws on any failure.
using AttachmentFetch = std::function<QString(const attachment_records::ScannedAttachment& item)>;

// The system's fetch: the scanned form read-only, written into the preview cache.
QString fetch_to_preview_cache(const attachment_records::ScannedAttachment& item);

struct DigestNetwork {
  bool allow_network = false;
  AttachmentFetch fetch = fetch_to_preview_cache;
};

// Both `message_id` and `attachment_id` are non-empty after trimming.
bool attachment_has_stable_sha_identity_v0(const record_fields::RecordFields& record);

struct ContentRuleIdentity {
  QString account_scope;  // older form, else the active scope
  QString sender;         // normalised
  QString original_filename;
};
// The record's account scope (else the active one), its normalised sender (the given one, else
// the record's) and its exact original file name.
ContentRuleIdentity content_rule_identity_from_attachment_v0(const record_fields::RecordFields& record,
                                                             const QString& sender = {});

// The canonical digest of the occurrence record under the record's fingerprint; else of the
// first occurrence record with the same message and attachment ids and an equivalent account
// scope. Empty for a record without stable identity.
QString lookup_occurrence_content_sha_v0(state_store::StateAccess& access, const record_fields::RecordFields& record);
// The same by the record's keys.
QString occurrence_content_sha_of_keys(state_store::StateAccess& access, const attachment_keys::AttachmentKeys& keys);
// The canonical digest of the ignored entry under the record's fingerprint; else of the first
// entry whose `fingerprint` field is that fingerprint and which holds one.
QString lookup_legacy_item_content_sha_v0(state_store::StateAccess& access, const record_fields::RecordFields& record);
QString legacy_item_content_sha_of_fingerprint(state_store::StateAccess& access, const QString& fingerprint);

// The digest known without network: the record's own, else the occurrence cache, else an
// ignored entry's. Nothing is recorded.
QString attachment_content_sha_for_ranged_match_v0(state_store::StateAccess& access,
                                                   const record_fields::RecordFields& record);
// The same by the record's keys and its own digest.
QString content_sha_of_keys(state_store::StateAccess& access, const attachment_keys::AttachmentKeys& keys,
                            const QString& own_sha);

// Records the digest for a record with stable identity; true when the document changed. The
// record's own `content_sha256` takes the digest.
bool remember_occurrence_content_sha_in_state_v0(state_store::StateAccess& access, const TrackedRecord& record,
                                                 const QString& sha);
void remember_occurrence_content_sha_v0(const TrackedRecord& record, const QString& sha, bool save = true);

struct LocalDigest {
  QString sha;
  bool changed = false;
};
// The record's own digest, else the occurrence cache, else an ignored entry's digest; the digest
// found is recorded in the occurrence cache. Never downloads.
LocalDigest resolve_local_content_sha256(state_store::StateAccess& access, const TrackedRecord& record);

// One download: the scanned form fetched, hashed and the fetched file deleted. Empty for any
// other record and for any failure.
QString compute_content_sha256_via_fetch_v0(const TrackedRecord& record, const AttachmentFetch& fetch);

struct DigestProbe {
  TrackedRecord record;
  QString sender = {};
  // Downloads even when no rule shares the record's identity.
  bool force_candidate = false;
};
// Resolves the digest of every probe: local lookups under the store's lock, then, where the
// network is allowed, the thread is a worker, the record has stable identity and is a candidate,
// one download per fingerprint outside the lock, recorded afterwards in the occurrence cache
// of the document loaded anew. Saves the ignored state when it changed. Empty where none.
std::vector<QString> resolve_content_digests(const std::vector<DigestProbe>& probes, const DigestNetwork& network = {});

// Loads, resolves with the candidate test forced, saves when something was learnt.
QString compute_attachment_content_sha256_v0(const TrackedRecord& record, const DigestNetwork& network = {},
                                             const QString& sender = {});

// The rules of the document sharing the record's identity, in stored order: equivalent scope,
// same normalised sender, identical file name, a canonical digest.
std::vector<boost::json::object> content_rules_for_identity_v0(state_store::StateAccess& access,
                                                               const record_fields::RecordFields& record,
                                                               const QString& sender = {});
bool is_content_rule_candidate_v0(state_store::StateAccess& access, const record_fields::RecordFields& record,
                                  const QString& sender = {});
bool content_rule_identity_matches_v0(const boost::json::value& rule, const ContentRuleIdentity& identity);
bool sha_matches_content_rules_v0(const QString& sha, const std::vector<boost::json::object>& rules);

// Creates or refreshes the rule for the record's identity and the digest; its id, or empty
// when the digest or a part of the identity is missing. No save.
QString upsert_ignored_content_rule_v0(state_store::StateAccess& access, const record_fields::RecordFields& record,
                                       const QString& sender, const QString& original_filename,
                                       const QString& content_sha256);

struct RuleTest {
  bool matched = false;
  bool changed = false;
};
// Without network: the rules sharing the record's identity against its local digest.
RuleTest try_apply_ignored_content_rule_v0(state_store::StateAccess& access, const TrackedRecord& record,
                                           const QString& sender = {});
// For each probe, whether a rule by content matches it; the digests are resolved as in
// resolve_content_digests, only for records that share a rule's identity.
std::vector<bool> content_rule_matches(const std::vector<DigestProbe>& probes, const DigestNetwork& network = {});

struct RuleCriteria {
  QString account_scope = {};
  QString sender = {};
  QString original_filename = {};
  QString content_sha256 = {};
};
// Removes the rules with the digest that agree with every non-empty criterion; saves when one
// went. Without a canonical digest nothing is removed.
int unregister_persistent_ignore_content_rules_matching_v0(const RuleCriteria& criteria);

// Sets the digest on every scan item without one that shares a rule's scope, sender and exact
// file name. The items without keys are given theirs.
void annotate_scan_results_content_sha_for_ignore_rules_v0(std::vector<attachment_records::ScannedAttachment>& scan,
                                                           const DigestNetwork& network = {});
// The same for items whose keys are filled (identity_aliases::fill_attachment_keys).
void annotate_keyed_scan_content_sha_for_ignore_rules(std::vector<attachment_records::ScannedAttachment>& scan,
                                                      const DigestNetwork& network = {});

}  // namespace content_digests
