// Erasure of one mail account's local tracking entries.
#include "mail/accounts/mail_account_local_data_service.h"

#include "mail/accounts/json_value_text.h"
#include "mail/accounts/mail_account_identity.h"
#include "foundation/console_tags.h"
#include "foundation/zorva_json_text.h"
#include "foundation/zorva_storage_runtime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace mail_account_local_data_service {

namespace identity = mail_account_identity;
namespace storage = zorva_storage_runtime;
using json_value_text::value_text;

namespace {

// The kind travels with each path from state_files to kept_items, where it picks the counter that
// a matching entry adds to; only the pending kind looks at an entry's status as well.
enum class StateKind { pending, ranged, ignored };

struct StateFile {
  StateKind kind;
  QString path;
};

// Counting, locking and rewriting all loop over this list, so its order is also the lock order.
// Two erasures that take the locks in the same order cannot each hold one that the other waits
// for.
std::vector<StateFile> state_files(const LocalDataPaths& paths) {
  return {{StateKind::pending, paths.pending}, {StateKind::ranged, paths.ranged}, {StateKind::ignored, paths.ignored}};
}

QString file_name(const QString& path) { return QFileInfo(path).fileName(); }

// An absent member and a blank one both come back as an empty string, so callers need only an
// isEmpty() test.
QString member_text(const boost::json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  return value ? value_text(*value).trimmed() : QString();
}

void print_console_line(const QString& line) {
  // The temporary QByteArray lives until the end of this statement, so the pointer from
  // constData() is valid for the whole fputs call.
  std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
  std::fflush(stdout);
}

// A scope that names one provider and one real mailbox.
bool is_reliable_scope(const QString& scope) {
  const auto [provider, mailbox] = identity::split_scope_parts(scope);
  return !provider.isEmpty() && identity::is_reliable_mailbox(mailbox);
}

// The parts of a state file the erasure reads, checked for their kind.
struct StateDocument {
  // The root is copied whole, so members the erasure knows nothing about go back into the
  // rewritten file unchanged.
  boost::json::object root{};
  boost::json::object items{};
  long long version = 1;
};

StateDocument checked_document(const boost::json::value& data, const QString& name) {
  if (!data.is_object()) throw LocalDataFormatError(QStringLiteral("racine JSON invalide: ") + name);
  StateDocument document{.root = data.get_object()};
  // An absent or null "items" leaves the map empty and is accepted; any other non-object, such as
  // a list, is refused, because rewriting it as a map would lose its content.
  if (const auto* items = document.root.if_contains("items"); items && !items->is_null()) {
    if (!items->is_object()) throw LocalDataFormatError(QStringLiteral("items invalides: ") + name);
    document.items = items->get_object();
  }
  // A version that is absent or not truthy keeps the default 1 and is not converted, so only a
  // truthy value that has no integer form makes the file invalid.
  if (const auto* version = document.root.if_contains("version"); version && json_value_text::truthy(*version)) {
    const std::optional<long long> number = json_value_text::to_integer(*version);
    if (!number) throw LocalDataFormatError(QStringLiteral("version invalide: ") + name);
    document.version = *number ? *number : 1;
  }
  return document;
}

// Sorts the items of one file: the account's entries are counted and left out of the
// result; non-map elements and ambiguous entries count as ambiguous and stay; the rest stays.
boost::json::object kept_items(StateKind kind, const boost::json::object& items, const QStringList& aliases,
                               LocalDataCounts& counts) {
  boost::json::object kept;
  for (const auto& item : items) {
    // Ambiguity is tested before the account match, so an entry that cannot be attributed is never
    // erased. Only objects get past this branch, which the get_object() call below relies on.
    if (!item.value().is_object() || entry_is_ambiguous(item.value())) {
      ++counts.ambiguous_kept;
      kept.emplace(item.key(), item.value());
    } else if (entry_matches_account_scopes(item.value(), aliases)) {
      switch (kind) {
        case StateKind::pending:
          // member_text trims and the comparison is in lower case, so " Error " counts as an
          // error. Both branches drop the entry from the result; the split only serves the counts.
          if (member_text(item.value().get_object(), "status").toLower() == "error") {
            ++counts.pending_errors;
          } else {
            ++counts.pending;
          }
          break;
        case StateKind::ranged:
          ++counts.ranged;
          break;
        case StateKind::ignored:
          ++counts.ignored;
          break;
      }
    } else {
      kept.emplace(item.key(), item.value());
    }
  }
  return kept;
}

std::optional<QByteArray> read_bytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray bytes = file.readAll();
  // readAll() can return part of the content when a read fails, so the error state is checked
  // afterwards. An empty file yields an empty array, not nullopt.
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  return bytes;
}

QString temporary_path_for(const QString& target) {
  const QFileInfo info(target);
  QString stem = info.fileName();
  // Five is the length of ".json": "pending_attachments_state.json" becomes
  // ".pending_attachments_state.erase.", then 32 hexadecimal digits, then ".tmp". The name stays
  // in the target's directory, so the later rename does not cross file systems, and the fresh UUID
  // keeps runs from sharing a name.
  if (stem.endsWith(QStringLiteral(".json"))) stem.chop(5);
  return info.dir().filePath(QLatin1Char('.') + stem + QStringLiteral(".erase.") +
                             QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".tmp"));
}

// A temporary file beside the target holding the bytes, read back and parsed.
QString write_verified_temporary(const QString& target, const QByteArray& bytes) {
  const QString temporary = temporary_path_for(target);
  zorva_storage_runtime::write_synced_new_file(temporary, bytes);
  // The bytes are compared with what the disk gives back before the caller may replace the target
  // with them.
  const std::optional<QByteArray> written = read_bytes(temporary);
  if (!written || *written != bytes) throw std::runtime_error("relecture du fichier temporaire impossible");
  // The parsed value is dropped; the call matters because it throws on text that is not valid
  // JSON.
  zorva_json_text::parse_strict(*written);
  return temporary;
}

// One state file of the transaction.
struct Rewrite {
  QString path;
  // The exact bytes read under the locks; a rollback writes these back rather than JSON serialised
  // again.
  QByteArray original;
  boost::json::object content;
  // Empty until a temporary has been written and verified. Together with replaced it tells the
  // rollback what to do: a replaced file is restored, and an unreplaced one with a temporary only
  // has that temporary deleted.
  QString temporary{};
  bool replaced = false;
};

const QString BUSY_MESSAGE = QStringLiteral("Échec de l'effacement local : les fichiers de suivi sont occupés. Réessayez.");
const QString ROLLED_BACK_MESSAGE =
    QStringLiteral("Échec de l'effacement local. Aucun fichier n'a été laissé dans un état incohérent.");

LocalDataErasureResult failure(const QString& code, const QString& message, const LocalDataCounts& counts_before) {
  return {.success = false, .error_code = code, .error_message = message, .counts_before = counts_before};
}

// Puts back the former text of every replaced file; returns the names that could not be restored.
QStringList restore_replaced(const std::vector<Rewrite>& rewrites, const FileReplacer& replace_file) {
  QStringList not_restored;
  for (const Rewrite& rewrite : rewrites) {
    if (!rewrite.replaced) continue;
    QString temporary;
    // Each file has its own try block, so one that cannot be restored does not stop the others
    // from being put back.
    try {
      temporary = write_verified_temporary(rewrite.path, rewrite.original);
      replace_file(temporary, rewrite.path);
    } catch (const std::exception&) {
      not_restored << file_name(rewrite.path);
      // A name here means the temporary was written and verified but the replacement failed, so
      // the leftover is deleted. It is empty when writing itself threw.
      if (!temporary.isEmpty()) QFile::remove(temporary);
    }
  }
  return not_restored;
}

}  // namespace

// The text is stored as UTF-8 in the base class and decoded the same way by message(), so accented
// letters survive the round trip.
LocalDataFormatError::LocalDataFormatError(const QString& message) : std::runtime_error(message.toStdString()) {}

QString LocalDataFormatError::message() const { return QString::fromStdString(what()); }

std::vector<std::pair<QString, QString>> LocalDataPaths::as_dict() const {
  return {{QStringLiteral("pending"), pending}, {QStringLiteral("ranged"), ranged}, {QStringLiteral("ignored"), ignored}};
}

void replace_file_atomically(const QString& source, const QString& target) {
  // Building the paths from UTF-16 keeps non-ASCII names independent of the local code page on
  // Windows. This overload of rename throws on failure, which is what triggers the rollback in
  // erase_local_data_for_account.
  std::filesystem::rename(std::filesystem::path(source.toStdU16String()),
                          std::filesystem::path(target.toStdU16String()));
}

bool local_data_erase_confirm_token_valid(const QString& text) {
  return text == QLatin1String(LOCAL_DATA_ERASE_CONFIRM_TOKEN);
}

LocalDataPaths default_local_data_paths() {
  return {
      .pending = storage::write_path_for_managed_file(QStringLiteral("pending_attachments_state.json")),
      .ranged = storage::write_path_for_managed_file(QStringLiteral("ranged_attachments_state.json")),
      .ignored = storage::write_path_for_managed_file(QStringLiteral("ignored_attachments_state.json")),
  };
}

QStringList resolve_erasure_scope_aliases(const mail_accounts_registry::MailAccount& account) {
  const QString provider = identity::normalize_provider(account.provider);
  const QString email = identity::normalize_email(account.email);
  QString account_id = account.account_id.trimmed();
  if (account_id.isEmpty()) account_id = identity::build_account_id(provider, email);
  QStringList aliases;
  // The account id comes first, and the console line in count_local_data_for_account prints that
  // first alias. When the older scope is identical to the id, the list holds one element.
  for (const QString& alias : {account_id, identity::legacy_account_scope(provider, email)}) {
    if (!alias.isEmpty() && !aliases.contains(alias)) aliases << alias;
  }
  return aliases;
}

QString entry_account_scope(const boost::json::value& entry) {
  const auto* map = entry.if_object();
  if (!map) return {};
  const QString own_scope = member_text(*map, "account_scope");
  // Sources are tried from most to least direct: the entry's own scope, the scope in its "source"
  // map, a scope built from provider and mailbox, and last the own scope taken apart.
  if (is_reliable_scope(own_scope)) return own_scope;
  const auto* source_value = map->if_contains("source");
  const boost::json::object* source = source_value ? source_value->if_object() : nullptr;
  if (source) {
    const QString source_scope = member_text(*source, "account_scope");
    if (is_reliable_scope(source_scope)) return source_scope;
  }
  const auto own_or_source = [&](std::string_view key) {
    // The fallback works per field: an entry with its own provider but no mailbox takes only the
    // mailbox from "source".
    const QString own = member_text(*map, key);
    return own.isEmpty() && source ? member_text(*source, key) : own;
  };
  const QString built = identity::legacy_account_scope(own_or_source("provider"), own_or_source("mailbox"));
  if (!built.isEmpty()) return built;
  const auto [provider, mailbox] = identity::split_scope_parts(own_scope);
  if (!provider.isEmpty() && !mailbox.isEmpty()) {
    const QString legacy = identity::legacy_account_scope(provider, mailbox);
    // Returning own_scope here does not make the entry attributable: it already failed
    // is_reliable_scope above, so entry_is_ambiguous still reports it.
    return legacy.isEmpty() ? own_scope : legacy;
  }
  return {};
}

bool entry_is_ambiguous(const boost::json::value& entry) { return !is_reliable_scope(entry_account_scope(entry)); }

bool entry_matches_account_scopes(const boost::json::value& entry, const QStringList& aliases) {
  const QString scope = entry_account_scope(entry);
  // This is the same test entry_is_ambiguous negates, so no entry can be both ambiguous and a
  // match.
  if (!is_reliable_scope(scope)) return false;
  for (const QString& alias : aliases) {
    if (identity::scopes_equivalent(scope, alias)) return true;
  }
  return false;
}

LocalDataCounts count_local_data_for_account(const mail_accounts_registry::MailAccount& account, const CountOptions& options) {
  const LocalDataPaths paths = options.paths.value_or(default_local_data_paths());
  const QStringList aliases = resolve_erasure_scope_aliases(account);
  LocalDataCounts counts;
  for (const StateFile& file : state_files(paths)) {
    // A state file that does not exist simply adds nothing to the counts.
    if (!QFileInfo::exists(file.path)) continue;
    const std::optional<QByteArray> bytes = read_bytes(file.path);
    if (!bytes) continue;
    boost::json::value data;
    try {
      data = zorva_json_text::parse_strict(*bytes);
    } catch (const std::exception&) {
      continue;  // unreadable content counts as no entries; the erasure refuses it later
    }
    // Only the counters are wanted, so the returned map is dropped. The call stands outside the
    // try block so that a LocalDataFormatError reaches the caller instead of being skipped like
    // unparsable text.
    kept_items(file.kind, checked_document(data, file_name(file.path)).items, aliases, counts);
  }
  if (options.log) {
    print_console_line(QString::fromLatin1(console_tags::ACCOUNT_LOCAL_DATA) +
                       QStringLiteral(" calcul des données locales pour account_scope %1 total=%2")
                           .arg(aliases.isEmpty() ? QStringLiteral("—") : aliases.first())
                           .arg(counts.total_to_erase()));
  }
  return counts;
}

LocalDataErasureResult erase_local_data_for_account(const mail_accounts_registry::MailAccount& account, const ErasureOptions& options) {
  const LocalDataPaths paths = options.paths.value_or(default_local_data_paths());
  // This count runs before any lock is held, so it is a preview; the entries actually erased are
  // counted again under the locks. A LocalDataFormatError leaves the function from here.
  const LocalDataCounts counts_before = count_local_data_for_account(account, {.paths = paths});
  if (counts_before.total_to_erase() == 0) return {.success = true, .no_op = true, .counts_before = counts_before};

  // The three locks, always in this order, from the first read to the last rename or rollback.
  std::vector<std::unique_ptr<storage::InterprocessFileLock>> locks;
  for (const StateFile& file : state_files(paths)) {
    // The lock objects stay in the vector until the function returns, which covers the rollback
    // too. The timeout applies to each one, so the default of 30 seconds can add up to 90.
    locks.push_back(std::make_unique<storage::InterprocessFileLock>(storage::lock_path_for_managed_file(file.path),
                                                                    options.lock_timeout_sec));
    try {
      locks.back()->acquire();
    } catch (const storage::StorageLockTimeoutError&) {
      return failure(QStringLiteral("write_failed"), BUSY_MESSAGE, counts_before);
    }
  }

  const QStringList aliases = resolve_erasure_scope_aliases(account);
  LocalDataCounts removed;
  std::vector<Rewrite> rewrites;
  // Everything is read again now that the locks are held, since another writer may have saved
  // after the first count. Nothing is written in this loop, so one invalid file ends the erasure
  // with all of them untouched.
  for (const StateFile& file : state_files(paths)) {
    if (!QFileInfo::exists(file.path)) continue;
    const QString name = file_name(file.path);
    const std::optional<QByteArray> bytes = read_bytes(file.path);
    boost::json::value data;
    try {
      // An unreadable file is turned into an exception so that it takes the same exit as invalid
      // JSON.
      if (!bytes) throw std::runtime_error("lecture impossible");
      data = zorva_json_text::parse_strict(*bytes);
    } catch (const std::exception&) {
      return failure(QStringLiteral("invalid_json"), QStringLiteral("JSON illisible: ") + name, counts_before);
    }
    try {
      StateDocument document = checked_document(data, name);
      // Moving the root out leaves document.items usable, because checked_document made a separate
      // copy of the map.
      boost::json::object content = std::move(document.root);
      content["version"] = document.version;
      // Each existing file gets a rewrite, even when none of its entries belong to the account,
      // and gains an "items" map if it had none.
      content["items"] = kept_items(file.kind, document.items, aliases, removed);
      rewrites.push_back({.path = file.path, .original = *bytes, .content = std::move(content)});
    } catch (const LocalDataFormatError& error) {
      return failure(QStringLiteral("invalid_json"), error.message(), counts_before);
    }
  }
  // Ambiguous entries were counted along with the removed ones but stay in the files, so their
  // number moves to its own field of the result.
  const int ambiguous_kept = removed.ambiguous_kept;
  removed.ambiguous_kept = 0;

  try {
    // All backups are made before the first temporary is written; if one throws, no target has
    // been touched yet.
    for (const Rewrite& rewrite : rewrites) storage::backup_managed_state_file(rewrite.path);
    for (Rewrite& rewrite : rewrites) {
      const QByteArray text = zorva_storage_runtime::managed_file_text(rewrite.content);
      zorva_json_text::parse_strict(text);
      // Each new text is written and verified before the first rename below, so a full disk or a
      // bad serialisation is met while the targets are still intact.
      rewrite.temporary = write_verified_temporary(rewrite.path, text);
    }
    for (Rewrite& rewrite : rewrites) {
      options.replace_file(rewrite.temporary, rewrite.path);
      // Set only after the replacement returned, so a throw leaves this file marked as unreplaced
      // and the rollback restores just the ones before it.
      rewrite.replaced = true;
      // Leaves the file readable and writable by its owner only. The return value is not checked,
      // so a refusal here does not undo the erasure.
      QFile::setPermissions(rewrite.path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
  } catch (const std::exception&) {
    const QStringList not_restored = restore_replaced(rewrites, options.replace_file);
    for (const Rewrite& rewrite : rewrites) {
      if (!rewrite.replaced && !rewrite.temporary.isEmpty()) QFile::remove(rewrite.temporary);
    }
    if (!not_restored.isEmpty()) {
      return failure(QStringLiteral("write_failed"),
                     QStringLiteral("Échec de l'effacement local. Impossible de restaurer : %1. Une sauvegarde se "
                                    "trouve dans le dossier backups.")
                         .arg(not_restored.join(QStringLiteral(", "))),
                     counts_before);
    }
    return failure(QStringLiteral("write_failed"), ROLLED_BACK_MESSAGE, counts_before);
  }

  print_console_line(QString::fromLatin1(console_tags::ACCOUNT_LOCAL_DATA) + QStringLiteral(" transaction locale réussie"));
  return {.success = true, .counts_before = counts_before, .removed = removed, .ambiguous_kept = ambiguous_kept};
}

ConfirmedErasure run_local_data_erasure_after_confirmations_v0(const mail_accounts_registry::MailAccount& account,
                                                               bool step1_continue, const QString& step2_text,
                                                               const ErasureOptions& options) {
  const LocalDataCounts counts = count_local_data_for_account(account, {.paths = options.paths, .log = false});
  // Tested before the answers, so an account without data gives "no_data" even if the user
  // declined the first step. The empty second member tells that no erasure was attempted.
  if (counts.total_to_erase() == 0) return {QStringLiteral("no_data"), std::nullopt};
  if (!step1_continue) return {QStringLiteral("cancelled_step1"), std::nullopt};
  if (!local_data_erase_confirm_token_valid(step2_text)) return {QStringLiteral("cancelled_step2"), std::nullopt};
  LocalDataErasureResult result = erase_local_data_for_account(account, options);
  // Braced initialisers are evaluated from left to right, so success is read before the result is
  // moved from.
  return {result.success ? QStringLiteral("success") : QStringLiteral("error"), std::move(result)};
}

}  // namespace mail_account_local_data_service
