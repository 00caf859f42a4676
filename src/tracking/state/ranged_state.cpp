// The filed entries and the registration of a filing.
#include "tracking/state/ranged_state.h"

#include "tracking/account_scopes.h"
#include "tracking/attachment_identity.h"
#include "tracking/content_digests.h"
#include "tracking/identity_aliases.h"
#include "filing/helpers/file_sha256.h"
#include "tracking/state/ignored_state.h"
#include "tracking/state/ignored_state_document.h"
#include "tracking/state/items_state_document.h"
#include "mail/accounts/mail_account_identity.h"
#include "filing/helpers/path_under_root.h"
#include "tracking/state/pending_state.h"
#include "tracking/state/filed_run_set.h"
#include "tracking/state/state_lookup.h"
#include "tracking/keys/tracking_match_keys.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace ranged_state {
namespace {

using attachment_identity::normalize_content_sha256_v0;
using attachment_identity::normalize_filename_for_match_v0;
using attachment_records::Attachment;
using attachment_records::ScannedAttachment;
using boost::json::object;
using piece_status::PieceStatus;
using state_lookup::FoundEntry;
using state_store::StateAccess;
using state_store::StateFile;
using tracked_record::entry_text;

// Records filings as JSON entries keyed by fingerprint, and finds them again when a record comes
// back with other keys. Recognition computes the record's keys, tries the fingerprint, then takes
// candidates from an index and confirms them one by one; an entry found by other keys is given the
// current ones. Registration and removal change the loaded document, save it and keep the run set
// in step. The status passes at the end combine run set, entries and ignored state, and they
// depend on order: the scan reset comes before the persistent statuses are applied.
constexpr std::string_view ITEMS = "items";

QString joined(const QStringList& parts) { return parts.join(QLatin1Char('|')); }

// Guards the composite index keys: with one part empty, unrelated entries that lack the same part
// would share a key. An empty list counts as filled.
bool all_filled(const QStringList& parts) {
  return std::none_of(parts.begin(), parts.end(), [](const QString& part) { return part.isEmpty(); });
}

// The index keys under which an entry can be recognised: its match keys, its digest with its
// sender and name, and its sender, name and date for the soft identity.
const state_items_index::IndexDefinition& recognition_index() {
  // An entry with digest d, sender a, name b and no date is indexed under "c:d|a|b" and gets no
  // "s:" key. The prefixes keep the three kinds apart in one index. recognise_as must build its
  // keys with the same prefixes, parts and order, or the lookup misses the entry.
  static const state_items_index::IndexDefinition definition{
      QStringLiteral("ranged_recognition"), [](const boost::json::value& value) {
        if (!value.is_object()) return QStringList();
        const object& entry = value.get_object();
        const QString sender = tracking_match_keys::normalize_sender_for_match_v0(entry_text(entry, "sender"));
        const QString name = normalize_filename_for_match_v0(entry_text(entry, "original_filename"));
        const QString date = attachment_identity::normalize_fingerprint_part(record_fields::json_field(entry, "mail_date"));
        // The rebuilt match key goes in whatever the entry stores, and the stored one is added
        // beside it, since entry_recognises accepts either. An entry without a stored match key
        // can thus still be found.
        QStringList keys{QStringLiteral("m:") + attachment_identity::stored_match_key_from_parts(entry, sender, name, date)};
        const QString stored = entry_text(entry, "match_key");
        if (!stored.isEmpty()) keys << QStringLiteral("m:") + stored;
        const QStringList by_digest{normalize_content_sha256_v0(record_fields::json_field(entry, "content_sha256")),
                                    sender, name};
        if (all_filled(by_digest)) keys << QStringLiteral("c:") + joined(by_digest);
        const QStringList soft{sender, name, date};
        if (all_filled(soft)) keys << QStringLiteral("s:") + joined(soft);
        return keys;
      }};
  return definition;
}

// The keys of a record with the given sender, and its digest known locally.
struct RecordKeys {
  QString fingerprint;
  QString match_key;
  QString content_sha;
  QString sender;  // normalised
  QString name;    // normalised
  QString date;    // as the fingerprint writes it
  QString size;
};

// The sender is passed apart from the keys because it takes part in the match key and in the
// normalised sender, while fingerprint, name, date and size are copied from the keys as they are.
RecordKeys record_keys(StateAccess& access, const attachment_keys::AttachmentKeys& keys, const QString& own_sha,
                       const QString& sender) {
  return {keys.fingerprint,
          attachment_identity::match_key_with_sender(keys, sender),
          content_digests::content_sha_of_keys(access, keys, own_sha),
          attachment_identity::sender_part_for(keys, sender),
          keys.name,
          keys.date,
          keys.size};
}

// Decides whether an index candidate really is the record. The test is stricter than the index for
// the soft identity: the "s:" key holds sender, name and date, while the soft match also receives
// the size.
bool entry_recognises(const object& entry, const RecordKeys& record) {
  const QString stored = entry_text(entry, "match_key");
  // An entry without a stored match key must not pass on an empty key here, hence the test before
  // the comparison.
  if (!stored.isEmpty() && stored == record.match_key) return true;
  if (attachment_identity::build_stored_match_key_v0(entry) == record.match_key) return true;
  return attachment_identity::entry_matches_by_digest(entry, record.content_sha, record.sender, record.name) ||
         attachment_identity::entry_soft_matches(entry, record.sender, record.name, record.date, record.size);
}

struct Recognition {
  FoundEntry found;
  RecordKeys keys;
  // True only for a hit on the record's own fingerprint; known_and_upgraded leaves such an entry
  // as it is.
  bool by_fingerprint = false;
};

std::optional<Recognition> recognise_as(StateAccess& access, const attachment_keys::AttachmentKeys& keys,
                                        const QString& own_sha, const QString& sender) {
  const std::optional<QString> active = account_scopes::active_account_scope();
  // With no entry stored there is nothing to recognise, so the work on keys and digest is skipped.
  if (items_state_document::object_member(access.load_ranged_state_v0(), ITEMS).empty()) return std::nullopt;
  const RecordKeys record = record_keys(access, keys, own_sha, sender);
  // The fingerprint is the item key, so this is a direct lookup that needs no index. It comes
  // first so that an exact hit wins over an entry that merely shares a match key, digest or soft
  // identity.
  if (auto own = state_lookup::visible_item(access, StateFile::FILED, keys.fingerprint, active)) {
    return Recognition{*own, record, true};
  }
  QStringList index_keys{QStringLiteral("m:") + record.match_key};
  if (all_filled({record.content_sha, record.sender, record.name})) {
    index_keys << QStringLiteral("c:") + joined({record.content_sha, record.sender, record.name});
  }
  // Lowered for the index key alone; entry_recognises below receives the date as the fingerprint
  // writes it.
  const QString date = record.date.toLower();
  if (all_filled({record.sender, record.name, date})) {
    index_keys << QStringLiteral("s:") + joined({record.sender, record.name, date});
  }
  const auto& index = access.index(StateFile::FILED, ITEMS, recognition_index());
  // Candidates are limited to those visible in the active scope, and the first one confirmed wins.
  // An index hit alone is not enough, because a shared "s:" key says nothing about the size.
  for (const FoundEntry& candidate :
       state_lookup::visible_items(access, StateFile::FILED, index.item_keys_of_any(index_keys), active)) {
    if (entry_recognises(*candidate.entry, record)) return Recognition{candidate, record, false};
  }
  return std::nullopt;
}

// An entry filed when a Windows-1252 name was read as Latin-1 is recognised under that name and
// then carries the record's own keys, so that it is upgraded to them.
std::optional<Recognition> recognise_keys(StateAccess& access, const attachment_keys::AttachmentKeys& keys,
                                          const QString& own_sha, const QString& sender) {
  if (std::optional<Recognition> own = recognise_as(access, keys, own_sha, sender)) return own;
  if (!keys.earlier) return std::nullopt;
  const std::optional<Recognition> found = recognise_as(access, *keys.earlier, own_sha, sender);
  if (!found) return std::nullopt;
  // Pairs the entry found under the earlier name with the keys of the current one. by_fingerprint
  // is false even if the earlier fingerprint hit directly, otherwise the upgrade would be skipped.
  return Recognition{found->found, record_keys(access, keys, own_sha, sender), false};
}

// The recognition of a record by its keys, those it carries, else computed.
std::optional<Recognition> recognise(StateAccess& access, const RecordFields& record, const QString& sender) {
  // Tested before the keys are computed, which spares that work for each record while nothing has
  // been filed.
  if (items_state_document::object_member(access.load_ranged_state_v0(), ITEMS).empty()) return std::nullopt;
  return recognise_keys(access, attachment_identity::attachment_keys_of(record),
                        record_fields::value_text(record.field("content_sha256")), sender);
}

bool is_true(const object& entry, std::string_view name) {
  return record_fields::is_truthy(record_fields::json_field(entry, name));
}

// Builds the complete entry without storing it. Optional fields are left out rather than written
// empty, except client_name, which may be empty: find_preferred_client_from_ranged_history_v0 then
// derives the client from destination_folder.
object build_filed_entry(StateAccess& access, const RecordFields& record, const FiledRegistration& registration) {
  object entry = tracked_record::entry_identity_head(record, registration.sender);
  entry["final_pdf_name"] = registration.final_pdf_name.toStdString();
  entry["target_pdf_path"] = registration.target_pdf_path.toStdString();
  entry["destination_folder"] = registration.destination_folder.toStdString();
  entry["client_name"] = registration.client_name.trimmed().toStdString();
  entry["manual_mark"] = registration.manual_mark;
  // Stored as given; the readers normalise it when they build index keys or compare senders.
  entry["sender"] = registration.sender.toStdString();
  entry["mail_date"] = attachment_identity::attachment_received_at_part(record).toStdString();
  entry["size"] = tracked_record::entry_size_value(record);
  entry["ranged_at"] = tracked_record::local_now_text().toStdString();
  entry["status"] = "ranged";
  if (registration.manual_mark) entry["manually_marked_ranged"] = true;
  // The digest is written only when one is known. An entry without it can receive it later through
  // upgrade_entry_in_place, which fills an absent digest but does not replace a present one.
  const QString sha = content_digests::attachment_content_sha_for_ranged_match_v0(access, record);
  if (!sha.isEmpty()) entry["content_sha256"] = sha.toStdString();
  if (registration.existing_client_file_resolved) entry["existing_client_file_resolved"] = true;
  if (!registration.existing_match_kind.trimmed().isEmpty()) {
    entry["existing_match_kind"] = registration.existing_match_kind.trimmed().toStdString();
  }
  tracked_record::add_sender_name(entry, record, registration.sender, registration.sender_name, registration.from_name);
  // The office path depends on the office name: a path given without a name is not stored.
  if (!registration.final_office_name.trimmed().isEmpty()) {
    entry["final_office_name"] = registration.final_office_name.trimmed().toStdString();
    entry["target_office_path"] = registration.target_office_path.trimmed().toStdString();
  }
  tracked_record::add_account_metadata(entry, record);
  return entry;
}

// Checks that the target exists and is of the expected kind before the opener is called. A file
// passed as a folder, or the reverse, throws OpenTargetMissing just like a missing path, with the
// absolute path in the message.
void open_existing(const QString& path, bool folder, const system_opener::Opener& opener) {
  const QString label = folder ? QStringLiteral("Dossier introuvable : ") : QStringLiteral("Fichier introuvable : ");
  if (path.isEmpty()) throw OpenTargetMissing(label + QStringLiteral("(vide)"));
  const QFileInfo info(path);
  const QString absolute = info.absoluteFilePath();
  if (folder ? !info.isDir() : !info.isFile()) throw OpenTargetMissing(label + absolute);
  opener(absolute);
}

// Gives the stored entry the keys it lacks (match key, digest) and the current fingerprint, in
// the loaded document; true when the entry changed.
bool upgrade_entry_in_place(StateAccess& access, const QString& item_key, const QString& fingerprint,
                            const QString& match_key, const QString& content_sha256) {
  if (match_key.isEmpty() && fingerprint.isEmpty() && content_sha256.isEmpty()) return false;
  const object& items = items_state_document::object_member(access.load_ranged_state_v0(), ITEMS);
  const boost::json::value* stored = items.if_contains(item_key.toStdString());
  // The callback below calls get_object, which requires a value that is an object, so an unknown
  // key or any other kind of value is turned away here.
  if (stored == nullptr || !stored->is_object()) return false;
  bool changed = false;
  // A digest that normalises to nothing is ignored, and the other keys are still upgraded.
  const QString sha = normalize_content_sha256_v0(content_sha256);
  access.update_item(StateFile::FILED, ITEMS, item_key, [&](boost::json::value& value) {
    object& entry = value.get_object();
    // Match key and digest are filled only when absent, whereas the fingerprint is replaced
    // whenever it differs. With stored fingerprint f1 and match key m1, an upgrade to f2 and m2
    // leaves f2 and m1. The item itself stays under its old item key.
    if (!match_key.isEmpty() && entry_text(entry, "match_key").isEmpty()) {
      entry["match_key"] = match_key.toStdString();
      changed = true;
    }
    if (!fingerprint.isEmpty() && entry_text(entry, "fingerprint") != fingerprint) {
      entry["fingerprint"] = fingerprint.toStdString();
      changed = true;
    }
    if (!sha.isEmpty() && entry_text(entry, "content_sha256").isEmpty()) {
      entry["content_sha256"] = sha.toStdString();
      changed = true;
    }
  });
  return changed;
}

}  // namespace

bool register_attachment_ranged_v0(const RecordFields& record, const FiledRegistration& registration) {
  return state_store::with_state([&](StateAccess& access) {
    object entry = build_filed_entry(access, record, registration);
    // Read before the entry is moved into the document on the next line. The entry must hold the
    // fingerprint as a string, as `at` and `as_string` throw otherwise.
    const QString fingerprint = QString::fromStdString(std::string(entry.at("fingerprint").as_string()));
    access.put_item(StateFile::FILED, ITEMS, fingerprint, std::move(entry));
    filed_run_set::session_filed_insert(fingerprint);
    const bool saved = access.save_ranged_state_v0(access.load_ranged_state_v0());
    // The run set was marked before the save, so a refused save has to take the mark back.
    if (!saved) filed_run_set::session_filed_erase(fingerprint);
    return saved;
  });
}

bool persist_existing_client_file_ranged_v0(const TrackedRecord& record, const QString& absolute_path,
                                            const ExistingClientFile& details) {
  const QString path = absolute_path.trimmed();
  const QFileInfo info(path);
  if (path.isEmpty() || !info.isFile()) return false;
  // A digest already carried by the record is kept, and the file is then not read for hashing.
  if (normalize_content_sha256_v0(record.fields().field("content_sha256")).isEmpty()) {
    try {
      // Hashing runs before the state scope is opened, so reading a large file does not happen
      // inside it. The digest is set and remembered before the registration, whose entry asks for
      // it.
      const QString sha = file_sha256::sha256_file(path);
      record.set_content_sha256(sha);
      state_store::with_state([&](StateAccess& access) {
        content_digests::remember_occurrence_content_sha_in_state_v0(access, record, sha);
      });
    } catch (const std::exception&) {
      // The digest only helps later recognition; the registration goes on without it.
    }
  }
  // No client name is passed here. The entry can still serve the sender's history, where the
  // client is worked out from the destination folder.
  const bool saved = register_attachment_ranged_v0(
      record.fields(), {.target_pdf_path = path,
                        .final_pdf_name = info.fileName(),
                        .destination_folder = info.absolutePath(),
                        .sender = details.sender,
                        .final_office_name = details.final_office_name,
                        .target_office_path = details.target_office_path,
                        .sender_name = details.sender_name,
                        .existing_client_file_resolved = true,
                        .existing_match_kind = details.match_kind});
  if (!saved) return false;
  pending_state::unregister_attachment_pending_v0(record.fields(), details.sender);
  ignored_state::unregister_attachment_ignored_v0(record.fields(), details.sender);
  return true;
}

namespace {

// Whether an entry was recognised; the entry found by other keys than the fingerprint is upgraded
// in the loaded document, `upgraded` then set.
bool known_and_upgraded(StateAccess& access, const std::optional<Recognition>& found, bool& upgraded) {
  if (!found) return false;
  // The entry is looked up by its own item key, which may differ from the record's fingerprint.
  // `upgraded` is only ever raised, so one flag can collect the outcome of many records before a
  // single save.
  if (!found->by_fingerprint &&
      upgrade_entry_in_place(access, found->found.key, found->keys.fingerprint, found->keys.match_key,
                             found->keys.content_sha)) {
    upgraded = true;
  }
  return true;
}

// The recognition in its own state scope, the filed document saved when an entry was upgraded.
template <typename Recognise>
bool known_ranged(Recognise&& recognise_in) {
  // The callback receives this scope's access, so that search, upgrade and save work on the same
  // loaded document. The answer does not depend on the save: a recognised record counts as known
  // even if its upgrade was not written.
  return state_store::with_state([&](StateAccess& access) {
    bool upgraded = false;
    const bool known = known_and_upgraded(access, recognise_in(access), upgraded);
    if (upgraded) access.save_ranged_state_v0(access.load_ranged_state_v0());
    return known;
  });
}

}  // namespace

bool is_attachment_known_ranged_unsaved(StateAccess& access, const RecordFields& record, const QString& sender,
                                        bool& upgraded) {
  return known_and_upgraded(access, recognise(access, record, sender), upgraded);
}

bool is_attachment_known_ranged_v0(const RecordFields& record, const QString& sender) {
  return known_ranged([&](StateAccess& access) { return recognise(access, record, sender); });
}

bool is_known_ranged_by_keys(const attachment_keys::AttachmentKeys& keys, const QString& own_sha,
                             const QString& sender) {
  return known_ranged([&](StateAccess& access) { return recognise_keys(access, keys, own_sha, sender); });
}

void preload_recognition_v0() {
  // These must be the definitions the lookups ask for: recognise_as uses the first, so a different
  // definition here would not prepare its index.
  state_store::load_outside_lock(StateFile::FILED, {{ITEMS, recognition_index()}, {ITEMS, state_lookup::sender_index()}});
}

std::optional<object> lookup_ranged_state_entry_v0(const RecordFields& record, const QString& sender) {
  return state_store::with_state([&](StateAccess& access) -> std::optional<object> {
    const std::optional<Recognition> found = recognise(access, record, sender);
    if (!found) return std::nullopt;
    // Returns a copy of the entry made inside the state scope, so the caller holds no pointer to
    // it and later changes to the document do not show in it.
    return *found->found.entry;
  });
}

std::optional<QString> find_ranged_state_item_key_v0(const RecordFields& record, const QString& sender) {
  return state_store::with_state([&](StateAccess& access) -> std::optional<QString> {
    const std::optional<Recognition> found = recognise(access, record, sender);
    if (!found) return std::nullopt;
    return found->found.key;
  });
}

void maybe_upgrade_ranged_state_entry_v0(const QString& item_key, const QString& fingerprint, const QString& match_key,
                                         const QString& content_sha256) {
  state_store::with_state([&](StateAccess& access) {
    // An unknown item key, or keys that bring nothing new, cause no save.
    if (upgrade_entry_in_place(access, item_key, fingerprint, match_key, content_sha256)) {
      access.save_ranged_state_v0(access.load_ranged_state_v0());
    }
  });
}

bool is_ranged_entry_manual_mark_v0(const object& entry) {
  // Either field is enough. build_filed_entry writes both for a manual mark, and for other filings
  // "manual_mark" as false and the second not at all.
  return is_true(entry, "manual_mark") || is_true(entry, "manually_marked_ranged");
}

bool is_attachment_manual_ranged_v0(const RecordFields& record, const QString& sender) {
  const std::optional<object> entry = lookup_ranged_state_entry_v0(record, sender);
  return entry && is_ranged_entry_manual_mark_v0(*entry);
}

bool unregister_attachment_ranged_v0(const RecordFields& record, const QString& sender, bool only_manual_mark) {
  return state_store::with_state([&](StateAccess& access) {
    // Removal uses the full recognition, so an entry stored under another fingerprint is found and
    // erased by its own item key.
    const std::optional<Recognition> found = recognise(access, record, sender);
    if (!found) return false;
    if (only_manual_mark && !is_ranged_entry_manual_mark_v0(*found->found.entry)) return false;
    if (!access.erase_item(StateFile::FILED, ITEMS, found->found.key)) return false;
    access.save_ranged_state_v0(access.load_ranged_state_v0());
    // Without this the record would still show as filed for the rest of the run. The fingerprint
    // comes from the record's keys, which are a copy and outlive the erased entry.
    filed_run_set::session_filed_erase(found->keys.fingerprint);
    return true;
  });
}

bool is_attachment_session_ranged_v0(const RecordFields& record) {
  return filed_run_set::session_filed_contains(attachment_identity::build_attachment_fingerprint_v0(record));
}

void mark_attachment_session_ranged_v0(const RecordFields& record) {
  filed_run_set::session_filed_insert(attachment_identity::build_attachment_fingerprint_v0(record));
}

bool attachment_should_show_as_ranged_v0(const RecordFields& record, const QString& sender) {
  // The run set is asked first; a hit there avoids the recognition, and with it a possible upgrade
  // and save.
  return is_attachment_session_ranged_v0(record) || is_attachment_known_ranged_v0(record, sender);
}

std::optional<QString> find_preferred_client_from_ranged_history_v0(const QString& account_scope,
                                                                     const QString& sender,
                                                                     const QStringList& client_folders,
                                                                     const QString& cabinet_root) {
  const QString scope = account_scope.trimmed();
  const QString normalised_sender = tracking_match_keys::normalize_sender_for_match_v0(sender);
  // Maps the case-folded name to the folder as listed, so that the result has the caller's
  // spelling. If "Nord" and "NORD" are both listed, the first one is kept.
  QHash<QString, QString> folder_of_folded;
  for (const QString& folder : client_folders) {
    const QString name = folder.trimmed();
    if (!name.isEmpty() && !folder_of_folded.contains(name.toCaseFolded())) folder_of_folded.insert(name.toCaseFolded(), name);
  }
  if (scope.isEmpty() || normalised_sender.isEmpty() || folder_of_folded.isEmpty()) return std::nullopt;

  struct Candidate {
    QString ranged_at;
    QString folder;
  };
  std::vector<Candidate> candidates;
  state_store::with_state([&](StateAccess& access) {
    for (const auto& member : items_state_document::object_member(access.load_ranged_state_v0(), ITEMS)) {
      if (!member.value().is_object()) continue;
      const object& entry = member.value().get_object();
      // Manual marks are passed over because they record no real filing into the folder.
      if (entry_text(entry, "status") != QLatin1String("ranged") || is_true(entry, "manual_mark")) continue;
      if (!mail_account_identity::scopes_equivalent(entry_text(entry, "account_scope").trimmed(), scope)) continue;
      if (tracking_match_keys::normalize_sender_for_match_v0(entry_text(entry, "sender")) != normalised_sender) continue;
      QString client = entry_text(entry, "client_name").trimmed();
      // Entries without a client name fall back on the first folder below the root. With the
      // default empty root this gives nothing, and the entry is dropped below.
      if (client.isEmpty()) client = client_name_from_destination_v0(cabinet_root, entry_text(entry, "destination_folder"));
      const auto folder = folder_of_folded.constFind(client.toCaseFolded());
      // A client whose folder is no longer listed is dropped, so an older filing into a listed
      // folder can win.
      if (client.isEmpty() || folder == folder_of_folded.constEnd()) continue;
      candidates.push_back({entry_text(entry, "ranged_at"), folder.value()});
    }
  });
  if (candidates.empty()) return std::nullopt;
  // Newest first, comparing the times as text, with undated entries last: times "a", "", "b" come
  // out as "b", "a", "". The sort is stable, so equal times keep the order of the document.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& left, const Candidate& right) {
    if (left.ranged_at.isEmpty() || right.ranged_at.isEmpty()) return !left.ranged_at.isEmpty() && right.ranged_at.isEmpty();
    return right.ranged_at < left.ranged_at;
  });
  return candidates.front().folder;
}

QString client_name_from_destination_v0(const QString& root, const QString& destination) {
  if (root.trimmed().isEmpty() || destination.trimmed().isEmpty()) return {};
  // Both paths are made absolute and cleaned before they are compared, so "." and ".." segments do
  // not affect the result. For root /cab and destination /cab/Nord/2/x the relative path is
  // "Nord/2/x" and the client "Nord".
  const QString absolute_root = QDir::cleanPath(QDir(root).absolutePath());
  const QString absolute_destination = QDir::cleanPath(QDir(destination).absolutePath());
  if (!path_under_root::is_path_under_root(absolute_destination, absolute_root)) return {};
  const QString relative = QDir(absolute_root).relativeFilePath(absolute_destination);
  if (relative.isEmpty() || relative.startsWith(QLatin1String(".."))) return {};
  return relative.section(QLatin1Char('/'), 0, 0).trimmed();
}

std::optional<QString> ranged_destination_folder_from_entry(const object& entry) {
  const QString target = entry_text(entry, "target_pdf_path").trimmed();
  if (!target.isEmpty()) {
    const QFileInfo file(target);
    if (file.isFile()) return file.absolutePath();
    // The file may have been moved or renamed since; its folder is still a valid answer if it
    // exists. Only then is the stored destination folder tried, and nothing is returned when that
    // is gone too.
    if (QFileInfo(file.absolutePath()).isDir()) return file.absolutePath();
  }
  const QString folder = entry_text(entry, "destination_folder").trimmed();
  if (!folder.isEmpty() && QFileInfo(folder).isDir()) return QFileInfo(folder).absoluteFilePath();
  return std::nullopt;
}

void open_folder_default(const QString& path, const system_opener::Opener& opener) { open_existing(path, true, opener); }

void open_file_default(const QString& path, const system_opener::Opener& opener) { open_existing(path, false, opener); }

void normalize_real_attachment_statuses_v0(std::vector<Attachment>& attachments, const QString& sender) {
  state_store::with_state([&](StateAccess& access) {
    // Prepares the containers of the ignored document once, before the loop consults it for each
    // attachment.
    ignored_state_document::ensure_ignored_v2_containers_v0(access.load_ignored_state_v0());
    bool learnt = false;
    for (Attachment& attachment : attachments) {
      if (attachment.status == PieceStatus::ERREUR) continue;
      const RecordFields fields = attachment_records::fields_of(attachment);
      // Filed wins over ignored: the ignored entries and content rules are not consulted for such
      // a piece, and its selection is left alone.
      if (attachment_should_show_as_ranged_v0(fields, sender)) {
        attachment.status = PieceStatus::DEJA_RANGEE;
        continue;
      }
      bool ignored = ignored_state::is_attachment_known_ignored_v0(access, fields, sender);
      if (!ignored) {
        // The content rule is tried only when no ignored entry was recognised. It may change the
        // ignored document even without a match, so `changed` is collected apart from `matched`
        // and saved once after the loop.
        const content_digests::RuleTest test = content_digests::try_apply_ignored_content_rule_v0(access, attachment, sender);
        learnt = learnt || test.changed;
        ignored = test.matched;
      }
      attachment.status = ignored ? PieceStatus::IGNOREE : PieceStatus::A_RANGER;
      // An ignored piece is also deselected; one that is to be filed keeps its selection.
      if (ignored) attachment.selected = false;
    }
    if (learnt) access.save_ignored_state_v0(access.load_ignored_state_v0());
  });
}

void normalize_real_statuses_of_keyed_scan(std::vector<ScannedAttachment>& scan) {
  for (ScannedAttachment& item : scan) {
    if (item.status == PieceStatus::ERREUR) continue;
    const bool filed = filed_run_set::session_filed_contains(attachment_records::row_keys_of(item).fingerprint);
    // Overwrites whatever status was there, except an error. Run it before
    // apply_persistent_ranged_status_to_keyed_scan; afterwards it would set pieces filed in
    // earlier runs back to A_RANGER.
    item.status = filed ? PieceStatus::DEJA_RANGEE : PieceStatus::A_RANGER;
  }
}

void normalize_real_scan_statuses_to_scan_results(std::vector<ScannedAttachment>& scan) {
  // The keys must be filled first, as the next step reads each item's fingerprint from them.
  identity_aliases::fill_attachment_keys(scan);
  normalize_real_statuses_of_keyed_scan(scan);
}

void apply_persistent_ranged_status_v0(std::vector<Attachment>& attachments, const QString& sender) {
  for (Attachment& attachment : attachments) {
    if (attachment.status == PieceStatus::ERREUR) continue;
    // Only raises a status to DEJA_RANGEE; an attachment that is not recognised keeps the one it
    // has. Each call opens its own state scope and saves its own upgrade.
    if (is_attachment_known_ranged_v0(attachment_records::fields_of(attachment), sender)) {
      attachment.status = PieceStatus::DEJA_RANGEE;
    }
  }
}

void apply_persistent_ranged_status_to_keyed_scan(std::vector<ScannedAttachment>& scan) {
  for (ScannedAttachment& item : scan) {
    if (item.status == PieceStatus::ERREUR) continue;
    // Each item is matched with its own mail's sender and its own digest, as a scan can mix
    // senders.
    if (is_known_ranged_by_keys(attachment_records::row_keys_of(item), item.content_sha256, item.mail.from_email)) {
      item.status = PieceStatus::DEJA_RANGEE;
    }
  }
}

void apply_persistent_ranged_status_to_scan_results(std::vector<ScannedAttachment>& scan) {
  identity_aliases::fill_attachment_keys(scan);
  apply_persistent_ranged_status_to_keyed_scan(scan);
}

void apply_persistent_ranged_status_to_senders(std::vector<attachment_records::Sender>& senders) {
  // The card's address serves as the sender for all its attachments.
  for (attachment_records::Sender& sender : senders) apply_persistent_ranged_status_v0(sender.attachments, sender.email);
}

}  // namespace ranged_state
