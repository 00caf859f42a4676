#pragma once
// The volatile memory of one mail refresh on one thread: answers remembered for that refresh only
// (the mailbox password, the Microsoft access token, Gmail token readiness and API clients, the
// source-message statuses), operation counts logged at the end, and the run-once flag of the
// pending reconciliation. Each thread has its own current context; code outside a refresh finds
// none and does its work without memoising. Nothing here is persisted or logged in the clear.

#include <QHash>
#include <QString>

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace zorva_refresh_execution_context {

// The result of one source-message check: its status ("EXISTS", "CONFIRMED_MISSING",
// "TEMPORARY_ERROR", "UNKNOWN") and the reason behind it.
struct SourceCheckResult {
  QString status;
  QString reason;
};

struct MicrosoftToken {
  bool loaded = false;
  QString mailbox;
  QString access_token;
};

// Raises the process-wide refresh generation by one and returns it (the first refresh gets 1).
qint64 next_refresh_generation();

// Diagnostic event REFRESH "count" with provider and operation (trimmed, lower-cased, "unknown"
// when empty) and the count in decimal.
void log_refresh_count_v0(const QString& provider, const QString& operation, qint64 count);

class RefreshExecutionContext {
 public:
  RefreshExecutionContext(const QString& provider, qint64 refresh_generation);
  RefreshExecutionContext(const RefreshExecutionContext&) = delete;
  RefreshExecutionContext& operator=(const RefreshExecutionContext&) = delete;

  const QString& provider() const { return provider_; }
  qint64 refresh_generation() const { return refresh_generation_; }

  // Adds one to the operation's count and returns the new count; with log, writes it at once.
  int bump(const QString& operation, bool log = false);
  const std::map<QString, int>& counts() const { return counts_; }

  static QString source_cache_key(const QString& provider, const QString& message_id);
  std::optional<SourceCheckResult> get_source_status(const QString& provider, const QString& message_id) const;
  void set_source_status(const QString& provider, const QString& message_id, const SourceCheckResult& result);

  // (lookup done, password); a lookup that found nothing gives (true, none).
  std::pair<bool, std::optional<QString>> get_imap_secret() const { return {imap_secret_loaded_, imap_secret_}; }
  void set_imap_secret(const std::optional<QString>& password);

  MicrosoftToken get_microsoft_token() const { return microsoft_token_; }
  void set_microsoft_token(const QString& mailbox, const QString& access_token);

  bool gmail_token_is_ready() const { return gmail_token_ready_; }
  void mark_gmail_token_ready() { gmail_token_ready_ = true; }

  // The Gmail API client remembered for the trimmed account id; null for an empty id, for
  // nothing remembered, or for a client of another type.
  template <typename Service>
  std::shared_ptr<Service> get_cached_gmail_service(const QString& account_id) const {
    const auto found = gmail_services_.constFind(account_id.trimmed());
    if (account_id.trimmed().isEmpty() || found == gmail_services_.constEnd()) return nullptr;
    const auto* service = std::any_cast<std::shared_ptr<Service>>(&found.value());
    return service ? *service : nullptr;
  }
  // Does nothing for an empty id or a null client.
  template <typename Service>
  void set_cached_gmail_service(const QString& account_id, std::shared_ptr<Service> service) {
    const QString key = account_id.trimmed();
    if (key.isEmpty() || !service) return;
    gmail_services_.insert(key, std::any(std::move(service)));
  }

  // True the first time in this context, false afterwards.
  bool mark_reconcile_done();

  // One count event per operation in ascending name order, then "refresh_generation".
  void dump_counts() const;

 private:
  QString provider_;
  qint64 refresh_generation_;
  QHash<QString, SourceCheckResult> source_statuses_;
  std::optional<QString> imap_secret_;
  bool imap_secret_loaded_ = false;
  MicrosoftToken microsoft_token_;
  bool gmail_token_ready_ = false;
  QHash<QString, std::any> gmail_services_;
  std::map<QString, int> counts_;
  bool reconcile_done_ = false;
};

// The calling thread's current context, or null.
RefreshExecutionContext* get_active_refresh_context();

// The scope around one refresh: on construction takes a new generation, installs a new context
// as the thread's current one (keeping the previous) and logs "refresh_generation"; on
// destruction, normal or while an exception leaves it, dumps the counts and puts the previous
// context back.
class RefreshExecutionScope {
 public:
  explicit RefreshExecutionScope(const QString& provider);
  ~RefreshExecutionScope();
  RefreshExecutionScope(const RefreshExecutionScope&) = delete;
  RefreshExecutionScope& operator=(const RefreshExecutionScope&) = delete;

  RefreshExecutionContext& context() { return *context_; }

 private:
  std::unique_ptr<RefreshExecutionContext> context_;
  RefreshExecutionContext* previous_;
};

// const auto scope = refresh_execution_context(provider);
inline RefreshExecutionScope refresh_execution_context(const QString& provider) {
  return RefreshExecutionScope(provider);
}

}  // namespace zorva_refresh_execution_context
