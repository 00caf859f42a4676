// Identity aliases of attachment occurrences and the de-duplication they drive.
#include "tracking/identity_aliases.h"

#include "tracking/account_scopes.h"
#include "tracking/attachment_identity.h"
#include "mail/accounts/mail_account_identity.h"
#include "tracking/keys/tracking_match_keys.h"
#include "foundation/zorva_json_text.h"
#include "foundation/zorva_logging.h"

#include <QHash>

#include <algorithm>

namespace identity_aliases {
namespace {

using attachment_records::Attachment;
using attachment_records::ScannedAttachment;
using boost::json::object;
using record_fields::json_field;
using record_fields::value_text;

QString entry_text(const object& entry, std::string_view name) { return value_text(json_field(entry, name)); }

// A `source` that is absent and one that is not an object both give null, so callers handle a
// malformed block like a missing one. The pointer leads into `entry` and lasts only as long as
// that object stays unchanged.
const object* source_of(const object& entry) {
  const boost::json::value* source = entry.if_contains("source");
  return source != nullptr && source->is_object() ? &source->get_object() : nullptr;
}

QString source_text(const object& entry, std::string_view name) {
  const object* source = source_of(entry);
  return source != nullptr ? entry_text(*source, name) : QString();
}

// The entry's own field, else the same field of its `source` block.
QString entry_or_source_text(const object& entry, std::string_view name) {
  const QString own = entry_text(entry, name);
  return own.isEmpty() ? source_text(entry, name) : own;
}

// A record that is a state entry serves as its own entry.
const object* entry_or_record(const RecordFields& record, const object* entry) {
  return entry != nullptr ? entry : record.entry();
}

// `second` runs only when `first` is empty, so the record's fallback is not read or normalized
// when the entry already answered. The test is for empty, not blank, which is why callers trim or
// normalize before passing a value.
QString first_non_empty(const QString& first, const std::function<QString()>& second) {
  return first.isEmpty() ? second() : first;
}

// An empty scope token does not disqualify a key: "|mid:5|aid:7" is an alias. The ending alone is
// tested, so "|mid:5|aid:unknown" is refused while "|mid:unknown|aid:7" passes.
bool is_alias(const QString& key) { return !key.isEmpty() && !key.endsWith(QLatin1String(":unknown")); }

// Tells an occurrence key from a loose one by the two markers that loose_identity_suffix writes;
// the texts here and there must change together.
bool names_both_ids(const QString& key) {
  return key.contains(QLatin1String("|mid:")) && key.contains(QLatin1String("|aid:"));
}

// One-line JSON length in characters: ", " and ": " separators, non-ASCII written as such.
qsizetype one_line_json_length(const boost::json::value& entry) {
  // The indented text form breaks lines only between tokens (strings never hold a raw line
  // break): joining its lines without indentation, with a blank after each item comma,
  // gives the one-line form.
  const QString indented = QString::fromUtf8(zorva_json_text::dumps(entry)).trimmed();
  // For {"a": 1, "b": 2} the trimmed lines hold 1, 7, 6 and 1 characters, and the comma ending the
  // second line adds one blank: 16, the length of the one-line text.
  qsizetype length = 0;
  for (const QStringView line : QStringView(indented).split(QLatin1Char('\n'))) {
    const QStringView content = line.trimmed();
    // Counted in code points: a character outside the basic plane is two QChars but counts as one
    // here.
    length += static_cast<qsizetype>(content.toUcs4().size());
    // A line that ends inside a string value would end with a quote, so a closing comma can only
    // be the separator between two items.
    if (content.endsWith(QLatin1Char(','))) ++length;
  }
  return length;
}

// The canonical form of the active scope, else empty.
QString active_scope_token() {
  const std::optional<QString> active = account_scopes::active_account_scope();
  // With no active scope the token is empty, and the keys built on it begin directly with "|".
  return active ? mail_account_identity::canonical_account_scope_for_compare(*active) : QString();
}

template <typename Item>
int completeness_of(const Item& item) {
  return attachment_display_completeness_v0(attachment_records::fields_of(item));
}

// Shared by the two scanned-attachment de-duplications, which differ only in where the aliases
// come from. Items must offer `received_at()` as a method; Attachment has it as a field and goes
// through dedupe_attachment_order instead.
template <typename Item>
std::vector<Item> dedupe_records(const std::vector<Item>& items,
                                 const std::function<QStringList(const Item&)>& aliases_of) {
  return dedupe_items_by_identity_aliases_v0<Item>(
      items, aliases_of, [](const Item& item) { return std::optional(item.status); }, completeness_of<Item>,
      [](const Item& item) { return item.received_at(); });
}

}  // namespace

QString identity_scope_token_v0(const object* entry, const RecordFields* record) {
  // Keys filled with an account already hold the canonical token. The shortcut is skipped when an
  // entry is given, because the entry's scope goes before the record's, and when the stored scope
  // is empty, because the token then has to be worked out at the time of the call.
  if (entry == nullptr && record != nullptr && record->keys() != nullptr && !record->keys()->scope.isEmpty()) {
    return record->keys()->scope;
  }
  QString scope;
  QString provider;
  QString mailbox;
  if (entry != nullptr) {
    scope = entry_text(*entry, "account_scope").trimmed();
    provider = entry_or_source_text(*entry, "provider");
    mailbox = entry_or_source_text(*entry, "mailbox");
    // The plain `account_scope` field goes first; the wider lookup is used only when it is blank.
    if (scope.isEmpty()) scope = account_scopes::state_entry_account_scope_v0(*entry);
  }
  // The record fills only what the entry left empty, field by field, so scope, provider and
  // mailbox may come from different sides.
  if (record != nullptr) {
    if (scope.isEmpty()) scope = account_scopes::attachment_account_scope_v0(*record);
    if (provider.isEmpty()) provider = record->text("provider");
    if (mailbox.isEmpty()) mailbox = record->text("mailbox");
  }
  const QString canonical =
      mail_account_identity::canonical_account_scope_for_compare(scope, {.provider = provider, .mailbox = mailbox});
  // The active scope is the last resort, reached only when entry and record together give no
  // canonical scope. A key built this way changes with the active scope, so it must not be stored
  // as if it belonged to the record.
  return canonical.isEmpty() ? active_scope_token() : canonical;
}

namespace {

// The parts of the loose key after the scope token; `entry` is the record's own entry when it is one.
QString loose_fallback_suffix(const RecordFields& record, const object* entry) {
  // Stands in for a missing entry so that the reads below need no null test. It is a named local
  // because `stored` may refer to it until the function returns.
  const object empty;
  const object& stored = entry != nullptr ? *entry : empty;
  // The emptiness test comes after normalization: an entry sender that normalizes to nothing still
  // gives way to the record's.
  const QString sender = first_non_empty(
      tracking_match_keys::normalize_sender_for_match_v0(entry_text(stored, "sender")), [&record] {
        // Within the record, `from_email` goes before `sender`.
        return tracking_match_keys::normalize_sender_for_match_v0(
            first_non_empty(record.text("from_email"), [&record] { return record.text("sender"); }));
      });
  const QString filename = first_non_empty(
      attachment_identity::normalize_filename_for_match_v0(entry_text(stored, "original_filename")), [&record] {
        return attachment_identity::normalize_filename_for_match_v0(
            attachment_identity::attachment_original_filename_for_match_v0(record));
      });
  // Both sources are lower-cased, so letter case alone cannot make two dates differ.
  const QString mail_date = first_non_empty(entry_text(stored, "mail_date").trimmed().toLower(), [&record] {
    return attachment_identity::attachment_received_at_part(record).toLower();
  });
  const QString size = first_non_empty(entry_text(stored, "size").trimmed().toLower(),
                                       [&record] { return attachment_identity::attachment_size_for_match_v0(record); });
  // Empty parts keep their place, so a value cannot slide into its neighbour's position: sender
  // "s", file "f.pdf", no date and size "12" give "|loose:s|f.pdf||12".
  return QStringLiteral("|loose:") + QStringList{sender, filename, mail_date, size}.join(QLatin1Char('|'));
}

// The parts of the occurrence key after the scope token, else those of the loose key.
QString loose_identity_suffix(const RecordFields& record, const object* entry) {
  // From the entry only the `source` block is read for the ids. Each id falls back to the record
  // separately, so one may come from the entry and the other from the record.
  QString message_id = entry != nullptr ? source_text(*entry, "message_id").trimmed() : QString();
  QString attachment_id = entry != nullptr ? source_text(*entry, "attachment_id").trimmed() : QString();
  if (message_id.isEmpty()) message_id = record.text("message_id").trimmed();
  if (attachment_id.isEmpty()) attachment_id = record.text("attachment_id").trimmed();
  // One id alone does not name an occurrence; if either is blank, the whole key becomes the loose
  // one.
  if (message_id.isEmpty() || attachment_id.isEmpty()) return loose_fallback_suffix(record, entry);
  return QStringLiteral("|mid:") + message_id + QStringLiteral("|aid:") + attachment_id;
}

// The keys that are aliases, in order, without repeats.
QStringList alias_list(const QStringList& keys) {
  QStringList aliases;
  for (const QString& key : keys) {
    // The linear search for repeats is enough here, since aliases_of passes at most five keys and
    // own_aliases a single one. The order is kept because the de-duplications join the group of
    // the first alias they know.
    if (is_alias(key) && !aliases.contains(key)) aliases << key;
  }
  return aliases;
}

// The aliases of a record without entry under the scope token: its occurrence key, which is its
// loose key when it lacks an id.
QStringList own_aliases(const QString& token, const QString& identity_suffix) {
  // One key is enough: with both ids aliases_of would add no loose key, without them its loose key
  // would repeat this one, and a fingerprint needs an entry. The list is empty when the key is
  // refused as an alias.
  return alias_list({token + identity_suffix});
}

}  // namespace

QString attachment_loose_fallback_key_v0(const RecordFields& record, const object* entry) {
  // Resolved before either half is built, so that the scope token and the suffix are taken from
  // the same entry.
  entry = entry_or_record(record, entry);
  return identity_scope_token_v0(entry, &record) + loose_fallback_suffix(record, entry);
}

QString attachment_loose_identity_key_v0(const RecordFields& record, const object* entry) {
  entry = entry_or_record(record, entry);
  return identity_scope_token_v0(entry, &record) + loose_identity_suffix(record, entry);
}

namespace {

QStringList aliases_of(const RecordFields& record, const object* entry) {
  // A record that is the given entry (or given none) yields the same key with and without it.
  const bool one_entry = entry_or_record(record, entry) == record.entry();
  // Comes first in the list, so the key seen through the given entry is tried before the record's
  // own.
  const QString with_entry = attachment_loose_identity_key_v0(record, entry);
  QStringList keys{with_entry, one_entry ? with_entry : attachment_loose_identity_key_v0(record)};
  // Loose keys are left out once an occurrence is known exactly; otherwise two different
  // attachments with equal sender, name, date and size would share an alias and be merged.
  if (!names_both_ids(keys[0]) && !names_both_ids(keys[1])) {
    const QString fallback = attachment_loose_fallback_key_v0(record, entry);
    keys << fallback << (one_entry ? fallback : attachment_loose_fallback_key_v0(record));
  }
  // Only now may the record's own entry replace a null one: the calls above resolve it themselves,
  // and `one_entry` had to compare the argument as given.
  entry = entry_or_record(record, entry);
  if (entry != nullptr) {
    const QString fingerprint = entry_text(*entry, "fingerprint").trimmed();
    // The token comes from the entry alone, without the record's account; the active scope still
    // applies if the entry names none.
    if (!fingerprint.isEmpty()) keys << identity_scope_token_v0(entry, nullptr) + QStringLiteral("|fp:") + fingerprint;
  }
  return alias_list(keys);
}

}  // namespace

QStringList attachment_identity_aliases_v0(const RecordFields& record, const object* entry) {
  // Stored aliases answer only for a record with a stored scope and no separate entry. An entry
  // can add keys, and an empty stored scope leaves the token to the active scope, so both cases
  // are computed afresh.
  if (const attachment_keys::AttachmentKeys* keys = record.keys();
      keys != nullptr && !keys->scope.isEmpty() && entry == nullptr) {
    return keys->aliases;
  }
  return aliases_of(record, entry);
}

QStringList identity_aliases_of_keys(const attachment_keys::AttachmentKeys& keys) {
  // Keys without a scope hold only the suffix; the token is put in front at each call, so the
  // result follows the active scope of that moment.
  if (!keys.scope.isEmpty()) return keys.aliases;
  return own_aliases(active_scope_token(), keys.identity_suffix);
}

QStringList scan_item_identity_keys_v0(const ScannedAttachment& item, const object* entry) {
  return attachment_identity_aliases_v0(attachment_records::fields_of(item), entry);
}

namespace {

// The token of the account the item names itself, without the active scope's fallback.
QString own_account_token(const ScannedAttachment& item) {
  // An empty result is meaningful: fill_keys then stores no finished aliases. Falling back to the
  // active scope here would freeze into the item whichever scope was active during the fill.
  return mail_account_identity::canonical_account_scope_for_compare(
      account_scopes::attachment_account_scope_v0(attachment_records::fields_of(item)),
      {.provider = item.mail.provider, .mailbox = item.mail.mailbox});
}

// The keys of a record without keys yet, its scope token being `account_token`.
template <typename Record>
void fill_keys(Record& record, std::optional<attachment_keys::AttachmentKeys>& keys, const QString& account_token) {
  // Dropped before the field view is made, so that nothing read through it can answer from earlier
  // keys.
  keys.reset();
  const RecordFields fields = attachment_records::fields_of(record);
  keys = attachment_identity::attachment_keys_of(fields);
  keys->scope = account_token;
  const QString identity_suffix = loose_identity_suffix(fields, nullptr);
  // Without an account only the suffix is kept, for identity_aliases_of_keys to complete later;
  // with one the aliases are final and can be returned as they are.
  if (account_token.isEmpty()) {
    keys->identity_suffix = identity_suffix;
  } else {
    keys->aliases = own_aliases(account_token, identity_suffix);
  }
}

void fill_keys(ScannedAttachment& item, const QString& account_token) {
  // Cleared before the item is converted to a row below, so the conversion cannot pick up keys
  // from an earlier fill.
  item.row_keys.reset();
  fill_keys(item, item.keys, account_token);
  // Needs `item.keys` to hold a value, so it has to follow the fill above.
  item.keys->stamped_account = account_scopes::own_account_metadata_of_scan_item(attachment_records::fields_of(item));
  // The row serves only to compute `row_keys` from the display form's own fields and is then
  // discarded.
  attachment_records::Attachment row = attachment_records::scanned_attachment_to_attachment(item);
  fill_keys(row, item.row_keys, account_token);
}

}  // namespace

// Refills even an item that already has keys, unlike the list form, which skips it.
void fill_attachment_keys(ScannedAttachment& item) { fill_keys(item, own_account_token(item)); }

void fill_attachment_keys(std::vector<ScannedAttachment>& items) {
  // The items of one scan share their account: its token is worked out once.
  QStringList account;
  QString account_token;
  for (ScannedAttachment& item : items) {
    if (item.keys) continue;
    // These texts decide whether the previous token is reused, so they have to cover what
    // own_account_token depends on. Only the preceding account is remembered: a list alternating
    // between two accounts stays correct but recomputes at each change.
    const QStringList own_account{item.account_scope, item.legacy_scope, item.mail.provider, item.mail.mailbox};
    if (own_account != account) {
      account = own_account;
      account_token = own_account_token(item);
    }
    fill_keys(item, account_token);
  }
}

// The result runs from 0 to 5, each field weighing the same: a record with both ids and a file
// name but no subject or note scores 3.
int attachment_display_completeness_v0(const RecordFields& record) {
  int score = 0;
  for (const std::string_view name : {"message_id", "attachment_id", "mail_subject", "pending_note", "filename"}) {
    if (!record.text(name).trimmed().isEmpty()) ++score;
  }
  return score;
}

// Works in one pass and returns one index per slot. A candidate without aliases matches nothing
// and so keeps a slot of its own.
std::vector<std::size_t> dedupe_slots_by_identity_aliases(const std::vector<DedupeCandidate>& candidates) {
  struct Slot {
    std::size_t item;
    int priority;
    int score;
  };
  std::vector<Slot> slots;
  // Holds positions rather than pointers, which stay right while `slots` grows.
  QHash<QString, std::size_t> slot_of_alias;
  for (std::size_t index = 0; index < candidates.size(); ++index) {
    const DedupeCandidate& candidate = candidates[index];
    const int priority = piece_status::piece_status_display_priority(candidate.status);
    // The first known alias in the candidate's order picks the slot, even if a later alias belongs
    // to another one; slots are not joined to each other.
    const auto known = std::find_if(candidate.aliases.begin(), candidate.aliases.end(),
                                    [&](const QString& alias) { return slot_of_alias.contains(alias); });
    if (known == candidate.aliases.end()) {
      // Runs before the push, while `slots.size()` is still the index the new slot will get.
      for (const QString& alias : candidate.aliases) slot_of_alias.insert(alias, slots.size());
      slots.push_back({index, priority, candidate.score});
      continue;
    }
    // The duplicate's remaining aliases are not registered, even if it wins. After {a} and {a, b},
    // an item with only {b} opens a new slot.
    Slot& slot = slots[slot_of_alias.value(*known)];
    const QDateTime& kept_at = candidates[slot.item].received_at;
    // A valid date beats a missing one; when both are missing or equal, the item already kept
    // stays.
    const bool later = candidate.received_at.isValid() && (!kept_at.isValid() || candidate.received_at > kept_at);
    // The lower priority number wins. Against a slot with priority 1 and score 3, a candidate with
    // priority 0 and score 0 replaces it, and so does one with priority 1 and score 4.
    const bool replace = priority < slot.priority || (priority == slot.priority && candidate.score > slot.score) ||
                         (priority == slot.priority && candidate.score == slot.score && later);
    zorva_logging::diagnostic_log(QStringLiteral("MAIL"), QStringLiteral("scan_local_dedup"),
                                  {{QStringLiteral("replaced"), replace}});
    // Only the contents change; the slot keeps its position and its aliases.
    if (replace) slot = {index, priority, candidate.score};
  }
  std::vector<std::size_t> kept;
  kept.reserve(slots.size());
  // The indexes need not ascend: if items 0 and 2 share an alias and 2 wins, the result is 2, 1.
  for (const Slot& slot : slots) kept.push_back(slot.item);
  return kept;
}

std::vector<ScannedAttachment> dedupe_scanned_attachments_v0(const std::vector<ScannedAttachment>& items) {
  return dedupe_records<ScannedAttachment>(items, [](const ScannedAttachment& item) {
    return attachment_identity_aliases_v0(attachment_records::fields_of(item));
  });
}

std::vector<ScannedAttachment> dedupe_keyed_scanned_attachments(const std::vector<ScannedAttachment>& items) {
  return dedupe_records<ScannedAttachment>(items, [](const ScannedAttachment& item) {
    return identity_aliases_of_keys(attachment_records::keys_of(item));
  });
}

// The pointers must not be null. The returned indexes refer to `items`, not to the sorted order.
std::vector<std::size_t> dedupe_attachment_order(const std::vector<const Attachment*>& items) {
  std::vector<DedupeCandidate> candidates;
  candidates.reserve(items.size());
  for (const Attachment* item : items) {
    candidates.push_back({attachment_identity_aliases_v0(attachment_records::fields_of(*item)), item->status,
                          completeness_of(*item), item->received_at});
  }
  std::vector<std::size_t> kept = dedupe_slots_by_identity_aliases(candidates);
  // Replaces slot order by display order; being stable, it leaves items with equal date and name
  // in slot order.
  std::stable_sort(kept.begin(), kept.end(), [&items](std::size_t left_index, std::size_t right_index) {
    const Attachment& left = *items[left_index];
    const Attachment& right = *items[right_index];
    if (left.received_at != right.received_at) return left.received_at > right.received_at;
    return left.full_name().toLower() < right.full_name().toLower();
  });
  return kept;
}

std::vector<Attachment> dedupe_attachment_list_v0(const std::vector<Attachment>& items) {
  std::vector<const Attachment*> refs;
  refs.reserve(items.size());
  // The pointers lead into the caller's list, which stays untouched, so only the kept attachments
  // are copied.
  for (const Attachment& item : items) refs.push_back(&item);
  std::vector<Attachment> kept;
  for (const std::size_t index : dedupe_attachment_order(refs)) kept.push_back(items[index]);
  return kept;
}

void dedupe_sender_attachments_v0(attachment_records::Sender& sender) {
  sender.attachments = dedupe_attachment_list_v0(sender.attachments);
}

state_items_index::IndexDefinition pending_entry_alias_index() {
  const std::optional<QString> active = account_scopes::active_account_scope();
  // The "scope:" prefix keeps a scope literally named "none" apart from having no active scope.
  return {QStringLiteral("identity_aliases|") + (active ? QStringLiteral("scope:") + *active : QStringLiteral("none")),
          [active](const boost::json::value& entry) {
            if (!entry.is_object()) return QStringList();
            // The function may be run after the active scope has changed; restoring the captured
            // one keeps the keys in line with the index name.
            const account_scopes::ScopedAccountScopeOverride scope(active);
            const object& map = entry.get_object();
            return attachment_identity_aliases_v0(RecordFields(map), &map);
          }};
}

int dedupe_pending_state_items_v0(state_store::StateAccess& access) {
  using state_store::StateFile;
  const boost::json::value* items = access.load_pending_state_v0().if_contains("items");
  if (items == nullptr || !items->is_object() || items->get_object().empty()) return 0;
  const state_items_index::StateItemsIndex& aliases_of = access.index(StateFile::PENDING, "items",
                                                                      pending_entry_alias_index());

  // Aliases point to groups; a group names the kept key of one occurrence and its score, so
  // that when a later entry wins, every alias of the earlier one follows at once. Scores are
  // only needed when two entries meet, and the losers are erased once the walk is over.
  struct Kept {
    QString key;
    // Points into the loaded document and stays valid because nothing is erased during the walk.
    const boost::json::value* entry;
    std::optional<qsizetype> score;
  };
  std::vector<Kept> groups;
  QHash<QString, std::size_t> group_of_alias;
  std::vector<QString> losers;
  for (const auto& member : items->get_object()) {
    // A value that is not an object is neither compared nor removed.
    if (!member.value().is_object()) continue;
    const QString key = QString::fromUtf8(member.key().data(), static_cast<qsizetype>(member.key().size()));
    const QStringList aliases = aliases_of.index_keys(key);
    const auto known = std::find_if(aliases.begin(), aliases.end(),
                                    [&](const QString& alias) { return group_of_alias.contains(alias); });
    // The index a new group would take; it is replaced below when an alias is already known.
    std::size_t group = groups.size();
    if (known == aliases.end()) {
      groups.push_back({key, &member.value(), std::nullopt});
    } else {
      group = group_of_alias.value(*known);
      Kept& kept = groups[group];
      const qsizetype score = one_line_json_length(member.value());
      if (!kept.score) kept.score = one_line_json_length(*kept.entry);
      // Strictly shorter loses: against a kept length of 210, a later entry of 209 goes and one of
      // 210 takes over. The `continue` also leaves the loser's aliases unregistered.
      if (score < *kept.score) {
        losers.push_back(key);
        continue;
      }
      // The old key must be noted before the next line overwrites it.
      losers.push_back(kept.key);
      kept = {key, &member.value(), score};
    }
    // Reached by new groups and by winners, so a winner's additional aliases also lead to the
    // group. An alias that pointed to another group is moved to this one.
    for (const QString& alias : aliases) group_of_alias.insert(alias, group);
  }
  // Erasing waits until here because the walk reads `items`, the entry pointers and the alias
  // index.
  for (const QString& key : losers) access.erase_item(StateFile::PENDING, "items", key);
  return static_cast<int>(losers.size());
}

}  // namespace identity_aliases
