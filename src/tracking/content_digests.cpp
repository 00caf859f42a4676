// Content digests of attachments: the SHA-256 of their bytes, kept in the state and found by download.
#include "tracking/content_digests.h"

#include "tracking/account_scopes.h"
#include "tracking/attachment_identity.h"
#include "tracking/identity_aliases.h"
#include "tracking/state/ignored_state_document.h"
#include "tracking/state/items_state_document.h"
#include "mail/accounts/mail_account_identity.h"
#include "tracking/keys/tracking_match_keys.h"
#include "foundation/zorva_logging.h"
#include "foundation/zorva_storage_runtime.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QThread>

namespace content_digests {
namespace {

using attachment_identity::normalize_content_sha256_v0;
using boost::json::object;
using record_fields::RecordFields;
using state_store::StateAccess;
using state_store::StateFile;
using tracked_record::entry_text;

// Names of the members of the ignored state used here. The same constant goes to object_member,
// index, put_item, update_item and erase_item, so a map and the index over it cannot drift apart.
constexpr std::string_view ITEMS = "items";
constexpr std::string_view RULES = "content_rules";
constexpr std::string_view OCCURRENCES = "occurrence_content_sha";

// Both ids are trimmed here, so the index and the lookups build the same key: " m1" and "a1 " give
// "m1", a line feed, "a1".
QString ids_key(const QString& message_id, const QString& attachment_id) {
  return message_id.trimmed() + QLatin1Char('\n') + attachment_id.trimmed();
}

// Stored digests are compared in normalised form only. Callers take an empty result as "no usable
// digest", whether the field is absent or was rejected by the normalisation.
QString canonical_sha_of(const object& entry) {
  return normalize_content_sha256_v0(record_fields::json_field(entry, "content_sha256"));
}

// Null for a missing key and also for a value that is not a map, so callers handle a malformed
// entry like an absent one. The pointer leads into the given map and must not be kept across a
// change to it.
const object* map_entry(const object& map, const QString& key) {
  const boost::json::value* entry = map.if_contains(key.toStdString());
  return entry != nullptr && entry->is_object() ? &entry->get_object() : nullptr;
}

// An occurrence whose ids are both empty is filed under a lone line feed.
// occurrence_content_sha_of_keys returns before asking the index when either id is empty, so such
// records are not found by accident.
const state_items_index::IndexDefinition& occurrence_ids_index() {
  static const state_items_index::IndexDefinition definition{
      QStringLiteral("occurrence_ids"), [](const boost::json::value& record) {
        if (!record.is_object()) return QStringList();
        return QStringList{ids_key(entry_text(record.get_object(), "message_id"),
                                   entry_text(record.get_object(), "attachment_id"))};
      }};
  return definition;
}

// Entries without a usable digest are kept out of the index. The lookup takes only the first key
// of a fingerprint, so an entry with no digest could otherwise hide another one that has it.
const state_items_index::IndexDefinition& fingerprint_with_digest_index() {
  static const state_items_index::IndexDefinition definition{
      QStringLiteral("fingerprint_with_digest"), [](const boost::json::value& entry) {
        if (!entry.is_object() || canonical_sha_of(entry.get_object()).isEmpty()) return QStringList();
        return QStringList{entry_text(entry.get_object(), "fingerprint")};
      }};
  return definition;
}

// The account scope is left out of the bucket because scopes are compared by equivalence, not by
// equal text. Whoever reads a bucket must still check the scope of each rule in it.
QString rule_bucket(const QString& normalised_sender, const QString& original_filename) {
  return normalised_sender + QLatin1Char('\n') + original_filename;
}

// The rule's sender is normalised while indexing, as the lookups normalise theirs, so two
// spellings with the same normal form meet in one bucket. The file name is taken as stored and
// must be equal character for character.
const state_items_index::IndexDefinition& rule_identity_index() {
  static const state_items_index::IndexDefinition definition{
      QStringLiteral("rule_identity"), [](const boost::json::value& rule) {
        if (!rule.is_object()) return QStringList();
        return QStringList{rule_bucket(tracking_match_keys::normalize_sender_for_match_v0(
                                           entry_text(rule.get_object(), "sender")),
                                       entry_text(rule.get_object(), "original_filename"))};
      }};
  return definition;
}

// Downloads never run on the application's main (GUI) thread.
bool on_worker_thread() {
  // Without an application object there is no GUI thread to keep free, so the calling thread
  // counts as a worker.
  const QCoreApplication* application = QCoreApplication::instance();
  return application == nullptr || QThread::currentThread() != application->thread();
}

QString fingerprint_of(const RecordFields& record) { return attachment_identity::build_attachment_fingerprint_v0(record); }

}  // namespace

QString fetch_to_preview_cache(const attachment_records::ScannedAttachment& item) {
  return mail_scan_readonly_adapter::fetch_attachment_to_temp_readonly_v0(item.mail);
}

// Both ids are required before a digest is stored or an attachment downloaded, since the second
// way to find an occurrence is by the pair of ids.
bool attachment_has_stable_sha_identity_v0(const RecordFields& record) {
  return !record.text("message_id").trimmed().isEmpty() && !record.text("attachment_id").trimmed().isEmpty();
}

// A sender given by the caller wins; a blank one falls back to the record's own. Any of the three
// parts may come out empty, and the functions that use the identity then refuse it.
ContentRuleIdentity content_rule_identity_from_attachment_v0(const RecordFields& record, const QString& sender) {
  return {account_scopes::account_metadata_from_attachment_v0(record).account_scope,
          sender.trimmed().isEmpty() ? attachment_identity::attachment_sender_for_match_v0(record)
                                     : tracking_match_keys::normalize_sender_for_match_v0(sender),
          attachment_identity::attachment_original_filename_for_match_v0(record)};
}

QString lookup_occurrence_content_sha_v0(StateAccess& access, const RecordFields& record) {
  return occurrence_content_sha_of_keys(access, attachment_identity::attachment_keys_of(record));
}

// Looks first under the fingerprint, then among the occurrences with the same pair of ids. An
// entry under the fingerprint whose digest is unusable does not end the search. Empty when neither
// way gives a digest.
QString occurrence_content_sha_of_keys(StateAccess& access, const attachment_keys::AttachmentKeys& keys) {
  if (keys.message_id.isEmpty() || keys.attachment_id.isEmpty()) return {};
  const object& occurrences = items_state_document::object_member(access.load_ignored_state_v0(), OCCURRENCES);
  if (const object* own = map_entry(occurrences, keys.fingerprint)) {
    const QString sha = canonical_sha_of(*own);
    if (!sha.isEmpty()) return sha;
  }
  // Ids repeat across accounts: a record learnt by ids must belong to the same account.
  const QString scope =
      keys.digest_scope ? *keys.digest_scope : account_scopes::active_account_metadata().account_scope;
  // With no scope from the keys nor from the active account, a match by ids could not be tied to
  // one account, so the digest stays unknown.
  if (scope.isEmpty()) return {};
  const auto& index = access.index(StateFile::IGNORED, OCCURRENCES, occurrence_ids_index());
  for (const QString& key : index.item_keys(ids_key(keys.message_id, keys.attachment_id))) {
    const object* occurrence = map_entry(occurrences, key);
    if (occurrence != nullptr &&
        mail_account_identity::scopes_equivalent(entry_text(*occurrence, "account_scope").trimmed(), scope)) {
      return canonical_sha_of(*occurrence);
    }
  }
  return {};
}

QString lookup_legacy_item_content_sha_v0(StateAccess& access, const RecordFields& record) {
  return legacy_item_content_sha_of_fingerprint(access, fingerprint_of(record));
}

// Needs no message or attachment id, only the fingerprint. The entry stored directly under it is
// tried first.
QString legacy_item_content_sha_of_fingerprint(StateAccess& access, const QString& fingerprint) {
  const object& items = items_state_document::object_member(access.load_ignored_state_v0(), ITEMS);
  if (const object* own = map_entry(items, fingerprint)) {
    const QString sha = canonical_sha_of(*own);
    if (!sha.isEmpty()) return sha;
  }
  // An item may be stored under a key other than its fingerprint; the index finds it through its
  // "fingerprint" field.
  const auto key = access.index(StateFile::IGNORED, ITEMS, fingerprint_with_digest_index()).first_item_key(fingerprint);
  const object* entry = key ? map_entry(items, *key) : nullptr;
  return entry != nullptr ? canonical_sha_of(*entry) : QString();
}

// Returns true only when the state was changed in memory. It does not save, so that a caller
// handling many records can save once at the end. An unusable digest or a missing id changes
// nothing and returns false.
bool remember_occurrence_content_sha_in_state_v0(StateAccess& access, const TrackedRecord& record, const QString& sha) {
  const RecordFields& fields = record.fields();
  const QString canonical = normalize_content_sha256_v0(sha);
  if (canonical.isEmpty() || !attachment_has_stable_sha_identity_v0(fields)) return false;
  const QString fingerprint = fingerprint_of(fields);
  const QString message_id = fields.text("message_id").trimmed();
  const QString attachment_id = fields.text("attachment_id").trimmed();
  const object& occurrences = items_state_document::object_member(access.load_ignored_state_v0(), OCCURRENCES);
  if (const object* known = map_entry(occurrences, fingerprint)) {
    // The same digest with the same ids is not written again, which spares a save and keeps
    // "updated_at". This path also leaves the record's own digest field alone, so a caller that
    // needs it filled must set it.
    if (canonical_sha_of(*known) == canonical && entry_text(*known, "message_id").trimmed() == message_id &&
        entry_text(*known, "attachment_id").trimmed() == attachment_id) {
      return false;
    }
  }
  // The key is the fingerprint, the first place occurrence_content_sha_of_keys looks. The ids and
  // the scope are stored for its second search, which refuses a record of another account.
  access.put_item(StateFile::IGNORED, OCCURRENCES, fingerprint,
                  object{{"fingerprint", fingerprint.toStdString()},
                         {"account_scope",
                          account_scopes::account_metadata_from_attachment_v0(fields).account_scope.toStdString()},
                         {"message_id", message_id.toStdString()},
                         {"attachment_id", attachment_id.toStdString()},
                         {"content_sha256", canonical.toStdString()},
                         {"updated_at", tracked_record::local_now_text().toStdString()}});
  record.set_content_sha256(canonical);
  return true;
}

// With save false the change stays in the loaded state, and the caller is left to save it.
void remember_occurrence_content_sha_v0(const TrackedRecord& record, const QString& sha, bool save) {
  state_store::with_state([&](StateAccess& access) {
    if (remember_occurrence_content_sha_in_state_v0(access, record, sha) && save) {
      access.save_ignored_state_v0(access.load_ignored_state_v0());
    }
  });
}

// A usable digest on the record itself is returned at once, without building the keys or reading
// the state.
QString attachment_content_sha_for_ranged_match_v0(StateAccess& access, const RecordFields& record) {
  const QString own = normalize_content_sha256_v0(record.field("content_sha256"));
  return own.isEmpty() ? content_sha_of_keys(access, attachment_identity::attachment_keys_of(record), own) : own;
}

// The sources are asked in order, each only when the ones before gave nothing: the item's own
// digest, the occurrences, then the older items.
QString content_sha_of_keys(StateAccess& access, const attachment_keys::AttachmentKeys& keys, const QString& own_sha) {
  QString sha = normalize_content_sha256_v0(own_sha);
  if (sha.isEmpty()) sha = occurrence_content_sha_of_keys(access, keys);
  if (sha.isEmpty()) sha = legacy_item_content_sha_of_fingerprint(access, keys.fingerprint);
  return sha;
}

// A digest found on the record or among the older items is copied to the occurrences. For a record
// with both ids, a digest D and no occurrence yet, the first call gives D with changed true; a
// second call gives D with changed false. The caller saves when changed is true.
LocalDigest resolve_local_content_sha256(StateAccess& access, const TrackedRecord& record) {
  const QString sha = attachment_content_sha_for_ranged_match_v0(access, record.fields());
  if (sha.isEmpty()) return {};
  return {sha, remember_occurrence_content_sha_in_state_v0(access, record, sha)};
}

// Only a record backed by a scanned attachment can be downloaded, since the fetch takes that form.
// Every failure gives an empty digest, which callers read as "unknown" and not as "different".
QString compute_content_sha256_via_fetch_v0(const TrackedRecord& record, const AttachmentFetch& fetch) {
  if (record.scanned() == nullptr || !fetch) return {};
  QString path;
  // A failed download leaves the digest unknown; the reason is one diagnostic line.
  try {
    path = fetch(*record.scanned());
  } catch (const std::exception& error) {
    zorva_logging::diagnostic_log(QStringLiteral("CONTENT DIGEST"), QStringLiteral("fetch_failed"),
                                  {{QStringLiteral("error"), error}});
    return {};
  } catch (...) {
    zorva_logging::diagnostic_log(QStringLiteral("CONTENT DIGEST"), QStringLiteral("fetch_failed"),
                                  {{QStringLiteral("error"), QStringLiteral("unknown")}});
    return {};
  }
  if (path.isEmpty()) return {};
  const std::optional<QString> sha = zorva_storage_runtime::file_content_sha256(path);
  // The file is removed whether or not hashing worked. The fetch must therefore hand over a copy
  // that may be deleted, not a document the user keeps.
  QFile::remove(path);
  return sha ? normalize_content_sha256_v0(*sha) : QString();
}

// Works in three steps: known digests are gathered under the state lock, missing ones are
// downloaded with the lock released, and the results are recorded under the lock again. The
// returned list has one place per probe, in the same order; an empty text means the digest is
// still unknown.
std::vector<QString> resolve_content_digests(const std::vector<DigestProbe>& probes, const DigestNetwork& network) {
  std::vector<QString> digests(probes.size());
  std::vector<std::size_t> to_download;
  // This must be worked out before with_state below, inside which a state scope is open on this
  // thread. If the caller already holds one, downloads are refused, as they would run with the
  // state held; the local lookup still takes place.
  const bool may_download =
      network.allow_network && network.fetch && on_worker_thread() && !state_store::state_scope_open_on_this_thread();
  state_store::with_state([&](StateAccess& access) {
    bool changed = false;
    for (std::size_t index = 0; index < probes.size(); ++index) {
      const DigestProbe& probe = probes[index];
      const LocalDigest local = resolve_local_content_sha256(access, probe.record);
      digests[index] = local.sha;
      changed = changed || local.changed;
      // Unless the probe is forced, a download is worth its cost only when some rule exists for
      // the same account, sender and file name.
      if (local.sha.isEmpty() && may_download && attachment_has_stable_sha_identity_v0(probe.record.fields()) &&
          (probe.force_candidate || is_content_rule_candidate_v0(access, probe.record.fields(), probe.sender))) {
        to_download.push_back(index);
      }
    }
    // One save covers all the probes of this pass.
    if (changed) access.save_ignored_state_v0(access.load_ignored_state_v0());
  });
  if (to_download.empty()) return digests;

  // Outside the lock: one download per attachment, however many forms of it were asked.
  QHash<QString, QString> downloaded;
  for (const std::size_t index : to_download) {
    const QString fingerprint = fingerprint_of(probes[index].record.fields());
    // A failed download is remembered too, as an empty text, so it is not tried again within this
    // call. If probes 0 and 3 share a fingerprint, one fetch serves both.
    if (!downloaded.contains(fingerprint)) {
      downloaded.insert(fingerprint, compute_content_sha256_via_fetch_v0(probes[index].record, network.fetch));
    }
    digests[index] = downloaded.value(fingerprint);
  }
  state_store::with_state([&](StateAccess& access) {
    bool changed = false;
    for (const std::size_t index : to_download) {
      // Nothing is stored for a failed download, so a later call can try it again.
      if (digests[index].isEmpty()) continue;
      // Set here and not left to the call below, which returns early without touching the record
      // when the state already holds this digest, for instance for a second probe of the same
      // attachment.
      probes[index].record.set_content_sha256(digests[index]);
      // The call stands to the left of the "or" so that it runs for each digest. The other way
      // round, the first change would stop the following ones from being recorded.
      changed = remember_occurrence_content_sha_in_state_v0(access, probes[index].record, digests[index]) || changed;
    }
    if (changed) access.save_ignored_state_v0(access.load_ignored_state_v0());
  });
  return digests;
}

// The single probe is forced, so no ignore rule is needed for the download. One probe always gives
// one result, which makes front() valid.
QString compute_attachment_content_sha256_v0(const TrackedRecord& record, const DigestNetwork& network,
                                             const QString& sender) {
  return resolve_content_digests({DigestProbe{record, sender, true}}, network).front();
}

bool content_rule_identity_matches_v0(const boost::json::value& rule, const ContentRuleIdentity& identity) {
  // An identity with an empty part matches no rule; otherwise an unknown sender would equal a rule
  // whose sender is empty too.
  if (identity.account_scope.isEmpty() || identity.sender.isEmpty() || identity.original_filename.isEmpty()) {
    return false;
  }
  if (!rule.is_object()) return false;
  const object& map = rule.get_object();
  return mail_account_identity::scopes_equivalent(entry_text(map, "account_scope").trimmed(),
                                                  identity.account_scope) &&
         tracking_match_keys::normalize_sender_for_match_v0(entry_text(map, "sender")) == identity.sender &&
         entry_text(map, "original_filename") == identity.original_filename && !canonical_sha_of(map).isEmpty();
}

// Returns copies, not pointers into the state, so the rules stay usable after the caller writes to
// it, as try_apply_ignored_content_rule_v0 may do while resolving the digest.
std::vector<object> content_rules_for_identity_v0(StateAccess& access, const RecordFields& record,
                                                  const QString& sender) {
  std::vector<object> rules;
  const ContentRuleIdentity identity = content_rule_identity_from_attachment_v0(record, sender);
  if (identity.account_scope.isEmpty() || identity.sender.isEmpty() || identity.original_filename.isEmpty()) {
    return rules;
  }
  const object& map = items_state_document::object_member(access.load_ignored_state_v0(), RULES);
  const auto& index = access.index(StateFile::IGNORED, RULES, rule_identity_index());
  // The bucket narrows the search by sender and file name; the full check then settles the account
  // scope and drops rules without a usable digest.
  for (const QString& key : index.item_keys(rule_bucket(identity.sender, identity.original_filename))) {
    const boost::json::value* rule = map.if_contains(key.toStdString());
    if (rule != nullptr && content_rule_identity_matches_v0(*rule, identity)) rules.push_back(rule->get_object());
  }
  return rules;
}

bool is_content_rule_candidate_v0(StateAccess& access, const RecordFields& record, const QString& sender) {
  return !content_rules_for_identity_v0(access, record, sender).empty();
}

// One rule with the same digest is enough. Account, sender and file name are not looked at here,
// so the rules must already be those of the record's identity.
bool sha_matches_content_rules_v0(const QString& sha, const std::vector<object>& rules) {
  const QString canonical = normalize_content_sha256_v0(sha);
  if (canonical.isEmpty()) return false;
  return std::any_of(rules.begin(), rules.end(), [&](const object& rule) { return canonical_sha_of(rule) == canonical; });
}

// Returns the rule's id, or an empty text when a part is missing and nothing was written. It
// changes the state in memory only; the caller must save.
QString upsert_ignored_content_rule_v0(StateAccess& access, const RecordFields& record, const QString& sender,
                                       const QString& original_filename, const QString& content_sha256) {
  const QString sha = normalize_content_sha256_v0(content_sha256);
  const ContentRuleIdentity identity = content_rule_identity_from_attachment_v0(record, sender);
  const QString filename = original_filename.isEmpty() ? identity.original_filename : original_filename;
  if (sha.isEmpty() || identity.account_scope.isEmpty() || identity.sender.isEmpty() || filename.isEmpty()) return {};
  // The id is built from scope, sender, file name and digest. Ignoring the same content again
  // finds the same rule, while new content under the same file name is meant to get a rule of its
  // own.
  const QString rule_id =
      ignored_state_document::persistent_ignore_content_rule_key_v0(identity.account_scope, identity.sender, filename, sha);
  const QString now = tracked_record::local_now_text();
  const object& rules = items_state_document::object_member(access.load_ignored_state_v0(), RULES);
  if (map_entry(rules, rule_id) != nullptr) {
    // The existing rule keeps its other fields, "created_at" among them. get_object() holds here
    // because map_entry has just shown the value to be a map.
    access.update_item(StateFile::IGNORED, RULES, rule_id, [&](boost::json::value& rule) {
      object& map = rule.get_object();
      map["updated_at"] = now.toStdString();
      map["content_sha256"] = sha.toStdString();
      map["original_filename"] = filename.toStdString();
      map["sender"] = identity.sender.toStdString();
      map["account_scope"] = identity.account_scope.toStdString();
    });
    return rule_id;
  }
  const account_scopes::AccountMetadata metadata = account_scopes::account_metadata_from_attachment_v0(record);
  access.put_item(StateFile::IGNORED, RULES, rule_id,
                  object{{"rule_id", rule_id.toStdString()},
                         {"account_scope", identity.account_scope.toStdString()},
                         {"provider", metadata.provider.toStdString()},
                         {"mailbox", metadata.mailbox.toStdString()},
                         {"sender", identity.sender.toStdString()},
                         {"original_filename", filename.toStdString()},
                         {"content_sha256", sha.toStdString()},
                         {"created_at", now.toStdString()},
                         {"updated_at", now.toStdString()}});
  return rule_id;
}

// Uses only digests already known, with no download. Without a rule for the identity it stops
// before any digest is looked up. The second value must be heeded even when nothing matched: it
// tells that a digest was recorded and the state needs saving.
RuleTest try_apply_ignored_content_rule_v0(StateAccess& access, const TrackedRecord& record, const QString& sender) {
  const std::vector<object> rules = content_rules_for_identity_v0(access, record.fields(), sender);
  if (rules.empty()) return {};
  const LocalDigest local = resolve_local_content_sha256(access, record);
  if (local.sha.isEmpty()) return {false, local.changed};
  return {sha_matches_content_rules_v0(local.sha, rules), local.changed};
}

// The result has one place per probe, and false covers three cases: no rule for the identity, a
// digest that stays unknown, and a digest that differs from those of the rules.
std::vector<bool> content_rule_matches(const std::vector<DigestProbe>& probes, const DigestNetwork& network) {
  std::vector<bool> matched(probes.size(), false);
  std::vector<DigestProbe> candidates;
  std::vector<std::size_t> positions;
  state_store::with_state([&](StateAccess& access) {
    for (std::size_t index = 0; index < probes.size(); ++index) {
      if (!is_content_rule_candidate_v0(access, probes[index].record.fields(), probes[index].sender)) continue;
      // Forced, because the test for a rule has just been made. With four probes of which 1 and 3
      // are candidates, positions holds 1 and 3, so digests[0] decides matched[1] and digests[1]
      // decides matched[3].
      candidates.push_back({probes[index].record, probes[index].sender, true});
      positions.push_back(index);
    }
  });
  if (candidates.empty()) return matched;
  const std::vector<QString> digests = resolve_content_digests(candidates, network);
  state_store::with_state([&](StateAccess& access) {
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      if (digests[k].isEmpty()) continue;
      // The rules are read afresh, since the state was released while the digests were resolved
      // and may have changed meanwhile.
      matched[positions[k]] = sha_matches_content_rules_v0(
          digests[k], content_rules_for_identity_v0(access, candidates[k].record.fields(), candidates[k].sender));
    }
  });
  return matched;
}

// The digest is required; without one nothing is removed. An empty file name, sender or scope sets
// no limit, so a digest alone removes its rules for all senders and accounts. Returns the number
// of rules removed.
int unregister_persistent_ignore_content_rules_matching_v0(const RuleCriteria& criteria) {
  const QString sha = normalize_content_sha256_v0(criteria.content_sha256);
  if (sha.isEmpty()) return 0;
  const QString scope = criteria.account_scope.trimmed();
  const QString sender = tracking_match_keys::normalize_sender_for_match_v0(criteria.sender);
  return state_store::with_state([&](StateAccess& access) {
    object& state = access.load_ignored_state_v0();
    QStringList doomed;
    for (const auto& member : items_state_document::object_member(state, RULES)) {
      if (!member.value().is_object()) continue;
      const object& rule = member.value().get_object();
      if (canonical_sha_of(rule) != sha) continue;
      if (!criteria.original_filename.isEmpty() && entry_text(rule, "original_filename") != criteria.original_filename) {
        continue;
      }
      if (!sender.isEmpty() && tracking_match_keys::normalize_sender_for_match_v0(entry_text(rule, "sender")) != sender) {
        continue;
      }
      if (!scope.isEmpty() &&
          !mail_account_identity::scopes_equivalent(entry_text(rule, "account_scope").trimmed(), scope)) {
        continue;
      }
      // Keys are gathered first and erased after the loop, because erasing from the map while
      // walking it would upset the iteration.
      doomed << tracked_record::key_text(member.key());
    }
    for (const QString& key : doomed) access.erase_item(StateFile::IGNORED, RULES, key);
    if (!doomed.isEmpty()) access.save_ignored_state_v0(access.load_ignored_state_v0());
    return static_cast<int>(doomed.size());
  });
}

void annotate_scan_results_content_sha_for_ignore_rules_v0(std::vector<attachment_records::ScannedAttachment>& scan,
                                                           const DigestNetwork& network) {
  // The keys must come first: the function below reads them through keys_of, for which an item
  // without keys is a logic error.
  identity_aliases::fill_attachment_keys(scan);
  annotate_keyed_scan_content_sha_for_ignore_rules(scan, network);
}

// Expects items whose keys are already filled. It seeks digests only for items that a rule could
// concern, so a scan without any such item causes no download.
void annotate_keyed_scan_content_sha_for_ignore_rules(std::vector<attachment_records::ScannedAttachment>& scan,
                                                      const DigestNetwork& network) {
  if (scan.empty()) return;
  const QString active = account_scopes::active_account_scope().value_or(QString());
  std::vector<DigestProbe> probes;
  state_store::with_state([&](StateAccess& access) {
    const object& rules = items_state_document::object_member(access.load_ignored_state_v0(), RULES);
    // Without rules no digest can matter here, so the probes stay empty and the function ends just
    // after this block.
    if (rules.empty()) return;
    // A rule counts with its scope, sender and file name all given.
    const auto counts_for = [&rules](const QString& key, const QString& scope) {
      const object* rule = map_entry(rules, key);
      if (rule == nullptr) return false;
      const QString rule_scope = entry_text(*rule, "account_scope").trimmed();
      return !rule_scope.isEmpty() &&
             !tracking_match_keys::normalize_sender_for_match_v0(entry_text(*rule, "sender")).isEmpty() &&
             !entry_text(*rule, "original_filename").isEmpty() &&
             mail_account_identity::scopes_equivalent(rule_scope, scope);
    };
    const auto& index = access.index(StateFile::IGNORED, RULES, rule_identity_index());
    for (auto& item : scan) {
      if (!item.content_sha256.trimmed().isEmpty()) continue;
      const QString own_scope = item.account_scope.trimmed();
      // The item's own scope is used when it is reliable; otherwise the item is taken to belong to
      // the active account.
      const QString scope = account_scopes::account_scope_is_reliable_v0(own_scope) ? own_scope : active;
      const std::vector<QString> keys =
          index.item_keys(rule_bucket(tracking_match_keys::normalize_sender_for_match_v0(item.mail.from_email),
                                      attachment_records::keys_of(item).original_filename));
      // One rule that counts is enough to make the item worth a digest; whether its content
      // matches is not decided here.
      if (std::any_of(keys.begin(), keys.end(), [&](const QString& key) { return counts_for(key, scope); })) {
        probes.push_back({item, item.mail.from_email, true});
      }
    }
  });
  if (probes.empty()) return;
  const std::vector<QString> digests = resolve_content_digests(probes, network);
  for (std::size_t index = 0; index < probes.size(); ++index) {
    // The digest may come from the state alone, in which case resolving it can leave the record
    // unfilled; setting it here covers both the local and the downloaded case.
    if (!digests[index].isEmpty()) probes[index].record.set_content_sha256(digests[index]);
  }
}

}  // namespace content_digests
