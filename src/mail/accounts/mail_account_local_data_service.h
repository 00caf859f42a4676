#pragma once
// Erasure of one mail account's local tracking entries: its pending, filed and ignored pieces
// in the three attachment state files, nothing else (no mail, no filed document, no secret,
// no registry entry). The rewrite is one transaction of its own: temporary files, verified,
// renamed in a fixed order, the former texts written back when anything fails, all under
// the three files' inter-process locks so that no other writer's save can fall in between.

#include <QString>
#include <QStringList>

#include "mail/accounts/mail_account.h"

#include <boost/json/value.hpp>

#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace mail_account_local_data_service {

inline constexpr char LOCAL_DATA_ERASE_CONFIRM_TOKEN[] = "EFFACER";

// The three attachment state files; every pass over them follows this order.
struct LocalDataPaths {
  const QString pending;
  const QString ranged;
  const QString ignored;

  // ("pending", path), ("ranged", path), ("ignored", path).
  std::vector<std::pair<QString, QString>> as_dict() const;
};

struct LocalDataCounts {
  int pending = 0;         // pending pieces of the account whose status is not "error"
  int pending_errors = 0;  // its pending pieces with status "error"
  int ranged = 0;          // its filed entries
  int ignored = 0;         // its ignored entries
  int ambiguous_kept = 0;  // entries of any account that cannot be attributed; never erased

  int total_to_erase() const { return pending + pending_errors + ranged + ignored; }
};

struct LocalDataErasureResult {
  bool success = false;
  QString error_code{};  // empty, "invalid_json" or "write_failed"
  QString error_message{};
  bool no_op = false;
  LocalDataCounts counts_before{};
  LocalDataCounts removed{};
  int ambiguous_kept = 0;
};

// A state file whose root, "items" or "version" is of the wrong kind: counting fails with it.
class LocalDataFormatError : public std::runtime_error {
 public:
  explicit LocalDataFormatError(const QString& message);
  QString message() const;
};

// Moves source onto target in one atomic step, replacing target; throws on failure.
using FileReplacer = std::function<void(const QString& source, const QString& target)>;
void replace_file_atomically(const QString& source, const QString& target);

struct CountOptions {
  std::optional<LocalDataPaths> paths = std::nullopt;  // default_local_data_paths() when absent
  bool log = true;                                     // one console line with the total
};

struct ErasureOptions {
  std::optional<LocalDataPaths> paths = std::nullopt;
  double lock_timeout_sec = 30.0;  // per state file lock
  FileReplacer replace_file = replace_file_atomically;
};

struct ConfirmedErasure {
  QString outcome;  // "no_data", "cancelled_step1", "cancelled_step2", "success" or "error"
  std::optional<LocalDataErasureResult> result;
};

// Exactly "EFFACER": no trimming, case-sensitive.
bool local_data_erase_confirm_token_valid(const QString& text);
LocalDataPaths default_local_data_paths();

// The account's id, scope and older scope, without empty values or repeats.
QStringList resolve_erasure_scope_aliases(const mail_accounts_registry::MailAccount& account);
QString entry_account_scope(const boost::json::value& entry);
bool entry_is_ambiguous(const boost::json::value& entry);
bool entry_matches_account_scopes(const boost::json::value& entry, const QStringList& aliases);

// Reads, never writes. Throws LocalDataFormatError for a file of the wrong shape.
LocalDataCounts count_local_data_for_account(const mail_accounts_registry::MailAccount& account,
                                            const CountOptions& options = {});
// Throws LocalDataFormatError as counting does; every other failure is in the result.
LocalDataErasureResult erase_local_data_for_account(const mail_accounts_registry::MailAccount& account,
                                                    const ErasureOptions& options = {});
ConfirmedErasure run_local_data_erasure_after_confirmations_v0(const mail_accounts_registry::MailAccount& account,
                                                               bool step1_continue, const QString& step2_text,
                                                               const ErasureOptions& options = {});

}  // namespace mail_account_local_data_service
