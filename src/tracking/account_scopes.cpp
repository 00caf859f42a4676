// Account scopes of state entries and attachments, and the active account scope.
#include "tracking/account_scopes.h"

#include "tracking/attachment_identity.h"
#include "tracking/identity_aliases.h"
#include "mail/accounts/mail_account_identity.h"
#include "tracking/state/filed_run_set.h"
#include "tracking/state/state_store.h"

#include <QSet>

namespace account_scopes {
namespace {

using attachment_records::ScannedAttachment;
using boost::json::object;
using record_fields::json_field;
using record_fields::value_text;

// Words that older records held in place of a mailbox address.
const QStringList GENERIC_MAILBOX_SCOPE_TOKENS_V0{QStringLiteral("imap"), QStringLiteral("gmail"),
                                                  QStringLiteral("proton"), QStringLiteral("unknown"),
                                                  QStringLiteral("microsoft")};

// The active account's scope, process-wide; none while no account is active.
std::optional<QString> ACTIVE_ACCOUNT_SCOPE_V0;

// Works as a stack whose last element is the scope in effect on this thread. An element holding
// none is still an override and means no filtering; only an empty vector lets the process-wide
// value through.
thread_local std::vector<std::optional<QString>> scope_overrides;

QString entry_text(const object& entry, std::string_view name) { return value_text(json_field(entry, name)); }

// The entry's own value, else the same field of its `source` block.
QString entry_or_source_text(const object& entry, std::string_view name) {
  // The value is tested untrimmed, so one made only of blanks still wins over the `source` block.
  const QString own = entry_text(entry, name);
  if (!own.isEmpty()) return own;
  const boost::json::value* source = entry.if_contains("source");
  return source != nullptr && source->is_object() ? entry_text(source->get_object(), name) : QString();
}

// None on either side counts as not equivalent, even none against none, and so does a scope that
// is not reliable. The caller therefore treats every such pair as a change of account.
bool scopes_count_as_equivalent(const std::optional<QString>& left, const std::optional<QString>& right) {
  return left && right && account_scope_is_reliable_v0(*left) && account_scope_is_reliable_v0(*right) &&
         mail_account_identity::scopes_equivalent(*left, *right);
}

// Builds the name in the form that matches() compares: filename "Invoice" with extension ".PDF"
// gives "invoice.pdf", and without an extension the filename is only lowercased.
QString scan_item_filename(const ScannedAttachment& item) {
  QString extension = item.mail.file_ext;
  while (extension.startsWith(QLatin1Char('.'))) extension.remove(0, 1);
  return (extension.isEmpty() ? item.mail.filename : item.mail.filename + QLatin1Char('.') + extension).toLower();
}

// The three keys by which a scan meets an older entry, each a set over all scan items.
struct ScanMatchIndex {
  QSet<QString> fingerprints;
  QSet<QString> match_keys;
  QSet<QPair<QString, QString>> message_and_filename;

  // Of scan items whose keys are filled; their match key is that of their own sender.
  explicit ScanMatchIndex(const std::vector<ScannedAttachment>& scan) {
    // A scan item may put an empty key into these sets. That does no harm, because matches() skips
    // a key that is empty on the entry's side.
    for (const ScannedAttachment& item : scan) {
      fingerprints.insert(attachment_records::keys_of(item).fingerprint);
      match_keys.insert(attachment_records::keys_of(item).match_key);
      message_and_filename.insert({item.mail.message_id, scan_item_filename(item)});
    }
  }

  // The keys are tried in turn and the first hit is enough. Each is used only when the entry has
  // it, since two empty keys would otherwise tie unrelated attachments together.
  bool matches(const object& entry) const {
    const QString fingerprint = entry_text(entry, "fingerprint").trimmed();
    if (!fingerprint.isEmpty() && fingerprints.contains(fingerprint)) return true;
    const QString match_key = entry_text(entry, "match_key").trimmed();
    if (!match_key.isEmpty() && match_keys.contains(match_key)) return true;
    const boost::json::value* source = entry.if_contains("source");
    // The message id is read from the `source` block alone, while the filename comes from the
    // entry itself. Both must be present, as one message can carry several attachments.
    const QString message_id =
        source != nullptr && source->is_object() ? entry_text(source->get_object(), "message_id").trimmed() : QString();
    const QString filename = entry_text(entry, "original_filename").trimmed().toLower();
    return !message_id.isEmpty() && !filename.isEmpty() && message_and_filename.contains({message_id, filename});
  }
};

// An entry without reliable scope that the scan meets takes the scanned account's scope.
bool entry_needs_migration(const object& entry, const ScanMatchIndex& scan) {
  // Reliability is tested first, so an entry that already names an account keeps it even when the
  // scan meets it.
  return !account_scope_is_reliable_v0(state_entry_account_scope_v0(entry)) && scan.matches(entry);
}

// Overwrites the three top-level fields without a check and leaves the `source` block alone.
// Callers decide beforehand whether the metadata is fit to be written.
void write_account_metadata(object& entry, const AccountMetadata& metadata) {
  entry["account_scope"] = metadata.account_scope.toStdString();
  entry["provider"] = metadata.provider.toStdString();
  entry["mailbox"] = metadata.mailbox.toStdString();
}

// The entries of a state map that have no reliable scope yet, under one index key: once
// migrated, an entry leaves it, so a refresh never walks the entries of every account.
const QString UNSCOPED = QStringLiteral("unscoped");
const state_items_index::IndexDefinition& unscoped_entries_index() {
  static const state_items_index::IndexDefinition definition{
      QStringLiteral("unscoped_entries"), [](const boost::json::value& entry) {
        // Values that are not maps get no key, so the migration may call get_object() on whatever
        // it finds through this index.
        if (!entry.is_object() || account_scope_is_reliable_v0(state_entry_account_scope_v0(entry.get_object()))) {
          return QStringList();
        }
        return QStringList{UNSCOPED};
      }};
  return definition;
}

}  // namespace

QString normalize_provider_for_scope_v0(const QString& value) { return value.trimmed().toLower(); }

QString normalize_mailbox_for_scope_v0(const QString& value) {
  return value.trimmed().toLower().remove(QLatin1Char(' '));
}

QString normalize_account_scope_v0(const QString& provider, const QString& mailbox) {
  const QString provider_token = normalize_provider_for_scope_v0(provider);
  const QString mailbox_token = normalize_mailbox_for_scope_v0(mailbox);
  if (provider_token.isEmpty() || mailbox_token.isEmpty() || GENERIC_MAILBOX_SCOPE_TOKENS_V0.contains(mailbox_token) ||
      !mailbox_token.contains(QLatin1Char('@'))) {
    return {};
  }
  return provider_token + QLatin1Char('|') + mailbox_token;
}

// The provider only has to be non-empty; the stricter test is on the mailbox part. Stored scopes
// pass through here before they are used, so older or partial texts fall back to provider and
// mailbox.
bool account_scope_is_reliable_v0(const QString& value) {
  const auto [provider, mailbox] = mail_account_identity::split_scope_parts(value);
  return !provider.isEmpty() && mail_account_identity::is_reliable_mailbox(mailbox);
}

// A reliable stored scope is returned trimmed but otherwise as written, with `account_scope` ahead
// of `legacy_scope`. Only when both fail is a scope built from provider and mailbox, first in the
// legacy form and then in the normalized one.
QString attachment_account_scope_v0(const RecordFields& record) {
  for (const std::string_view name : {std::string_view("account_scope"), std::string_view("legacy_scope")}) {
    const QString scope = record.text(name).trimmed();
    if (account_scope_is_reliable_v0(scope)) return scope;
  }
  const QString provider = record.text("provider");
  const QString mailbox = record.text("mailbox");
  const QString legacy = mail_account_identity::legacy_account_scope(provider, mailbox);
  if (!legacy.isEmpty()) return legacy;
  return normalize_account_scope_v0(provider, mailbox);
}

QString state_entry_account_scope_v0(const object& entry) {
  const QString scope = entry_text(entry, "account_scope").trimmed();
  if (account_scope_is_reliable_v0(scope)) return scope;
  return normalize_account_scope_v0(entry_or_source_text(entry, "provider"), entry_or_source_text(entry, "mailbox"));
}

QString state_entry_account_scope_v0(const boost::json::value& entry) {
  return entry.is_object() ? state_entry_account_scope_v0(entry.get_object()) : QString();
}

std::optional<QString> active_account_scope() {
  // The override belongs to this thread alone, so it is read without the lock; the shared value
  // below is copied while the lock is held.
  if (!scope_overrides.empty()) return scope_overrides.back();
  const std::lock_guard lock(state_store::store_mutex());
  return ACTIVE_ACCOUNT_SCOPE_V0;
}

void set_active_account_scope_v0(const std::optional<QString>& scope) {
  // With an override in effect, neither the shared scope nor the run set is touched, and the new
  // value lasts only until that override ends.
  if (!scope_overrides.empty()) {
    scope_overrides.back() = scope;
    return;
  }
  const std::lock_guard lock(state_store::store_mutex());
  // The comparison needs the old value, so it must come before the assignment. An equivalent scope
  // keeps the run set, though its text still replaces the stored one.
  if (!scopes_count_as_equivalent(ACTIVE_ACCOUNT_SCOPE_V0, scope)) filed_run_set::session_filed_clear();
  ACTIVE_ACCOUNT_SCOPE_V0 = scope;
}

ScopedAccountScopeOverride::ScopedAccountScopeOverride(std::optional<QString> scope) {
  scope_overrides.push_back(std::move(scope));
}

// Removes the last element, whichever object pushed it. Overrides must therefore end on the thread
// that created them and in reverse order of creation.
ScopedAccountScopeOverride::~ScopedAccountScopeOverride() { scope_overrides.pop_back(); }

bool state_entry_visible(const boost::json::value& entry, const std::optional<QString>& active_scope) {
  if (!active_scope) return true;
  // The empty active scope is ruled out first, so an entry whose own scope is empty is never
  // compared with it.
  return !active_scope->isEmpty() && entry.is_object() &&
         mail_account_identity::scopes_equivalent(state_entry_account_scope_v0(entry), *active_scope);
}

boost::json::object scoped_state_items_v0(const boost::json::value& items) {
  if (!items.is_object()) return {};
  // Read once, so the whole map is filtered by one scope even if another thread changes the active
  // account meanwhile. The result holds copies, and edits to it do not reach `items`.
  const std::optional<QString> active = active_account_scope();
  object visible;
  for (const auto& member : items.get_object()) {
    if (state_entry_visible(member.value(), active)) visible.emplace(member.key(), member.value());
  }
  return visible;
}

// The first item that yields a reliable scope decides for the whole scan; later items are not
// looked at. The empty text means that no item named an account.
QString derive_active_account_scope_from_scan_v0(const std::vector<ScannedAttachment>& scan) {
  for (const ScannedAttachment& item : scan) {
    const QString legacy = item.legacy_scope.trimmed();
    if (account_scope_is_reliable_v0(legacy)) return legacy;
    const QString built = mail_account_identity::legacy_account_scope(item.mail.provider, item.mail.mailbox);
    if (account_scope_is_reliable_v0(built)) return built;
  }
  return {};
}

AccountMetadata account_metadata_from_scope_v0(const QString& scope) {
  if (!account_scope_is_reliable_v0(scope)) return {};
  const auto [provider, mailbox] = mail_account_identity::split_scope_parts(scope);
  // The scope text is rebuilt from its two parts instead of being copied from the argument, so it
  // has the form that legacy_account_scope gives.
  return {mail_account_identity::legacy_account_scope(provider, mailbox), provider, mailbox};
}

std::optional<AccountMetadata> own_account_metadata_of_scan_item(const RecordFields& item) {
  QString scope = item.text("legacy_scope").trimmed();
  if (!account_scope_is_reliable_v0(scope)) {
    scope = mail_account_identity::legacy_account_scope(item.text("provider"), item.text("mailbox"));
  }
  // Reached with an empty scope only when the item has no reliable older scope and no legacy form
  // could be built.
  if (scope.isEmpty()) scope = normalize_account_scope_v0(item.text("provider"), item.text("mailbox"));
  if (scope.isEmpty()) return std::nullopt;
  return account_metadata_from_scope_v0(scope);
}

AccountMetadata active_account_metadata() {
  return account_metadata_from_scope_v0(active_account_scope().value_or(QString()));
}

AccountMetadata account_metadata_from_scan_item_v0(const RecordFields& item) {
  const std::optional<AccountMetadata> own = own_account_metadata_of_scan_item(item);
  // The active scope is consulted only when the item names no account of its own.
  return own ? *own : active_account_metadata();
}

AccountMetadata account_metadata_from_attachment_v0(const RecordFields& record) {
  QString scope = attachment_account_scope_v0(record);
  // Unlike a scan item, a record may also carry `account_scope`, which is tried first; the active
  // scope is the last resort.
  if (scope.isEmpty()) scope = active_account_scope().value_or(QString());
  return account_metadata_from_scope_v0(scope);
}

void apply_scope_metadata_to_entry_v0(boost::json::object& entry, const QString& scope) {
  // Without this check an unreliable scope would replace the entry's existing account fields with
  // default metadata.
  if (account_scope_is_reliable_v0(scope)) write_account_metadata(entry, account_metadata_from_scope_v0(scope));
}

namespace {

ScanMatchIndex index_of_scan(const std::vector<ScannedAttachment>& scan_results) {
  // Filling the keys changes the items in place, so it is done on a copy and the caller's scan
  // stays as it was. The whole scan is copied on every call, which counts when calling this once
  // per entry.
  std::vector<ScannedAttachment> keyed = scan_results;
  identity_aliases::fill_attachment_keys(keyed);
  return ScanMatchIndex(keyed);
}

}  // namespace

bool entry_matches_scan_for_scope_migration_v0(const boost::json::object& entry, const ScannedAttachment& item) {
  return index_of_scan({item}).matches(entry);
}

bool migrate_single_entry_scope_v0(boost::json::object& entry, const std::optional<QString>& active_scope,
                                   const std::vector<ScannedAttachment>& scan_results) {
  // The scope tests come first, so the scan is not copied and indexed when there is no account to
  // assign.
  if (!active_scope || active_scope->isEmpty() || !entry_needs_migration(entry, index_of_scan(scan_results))) {
    return false;
  }
  apply_scope_metadata_to_entry_v0(entry, *active_scope);
  return true;
}

void migrate_account_scope_states_v0(const std::vector<ScannedAttachment>& scan_results,
                                     const AccountMetadata& account) {
  std::vector<ScannedAttachment> keyed = scan_results;
  identity_aliases::fill_attachment_keys(keyed);
  migrate_account_scope_states_of_keyed_scan(keyed, account);
}

void migrate_account_scope_states_of_keyed_scan(const std::vector<ScannedAttachment>& scan_results,
                                                const AccountMetadata& account) {
  if (account.account_scope.isEmpty()) return;
  // Built once, before the state is opened, and shared by all three files.
  const ScanMatchIndex scan(scan_results);
  using state_store::StateFile;
  state_store::with_state([&](state_store::StateAccess& access) {
    for (const StateFile file : {StateFile::PENDING, StateFile::FILED, StateFile::IGNORED}) {
      object& state = access.load(file);
      const boost::json::value* items = state.if_contains("items");
      if (items == nullptr || !items->is_object()) continue;
      const object& entries = items->get_object();
      std::vector<QString> keys;
      // Matching keys are collected before anything is updated, because stamping an entry can take
      // it out of the index being walked.
      for (const QString& key : access.index(file, "items", unscoped_entries_index()).item_keys(UNSCOPED)) {
        const boost::json::value* entry = entries.if_contains(key.toStdString());
        if (entry != nullptr && entry_needs_migration(entry->get_object(), scan)) keys.push_back(key);
      }
      for (const QString& key : keys) {
        access.update_item(file, "items", key, [&](boost::json::value& entry) {
          write_account_metadata(entry.get_object(), account);
        });
      }
      // Each file is saved once, after all its entries are stamped, and not at all when the scan
      // met none of them.
      if (!keys.empty()) access.save(file, state);
    }
  });
}

}  // namespace account_scopes
