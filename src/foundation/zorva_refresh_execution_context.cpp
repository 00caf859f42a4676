// The volatile memory of one mail refresh on one thread.
#include "foundation/zorva_refresh_execution_context.h"

#include "foundation/zorva_logging.h"

#include <mutex>

namespace zorva_refresh_execution_context {

namespace {

// Tracks the refresh active on each thread, so that code running inside it can reach its context
// without being passed one. A RefreshExecutionScope creates a context with a new generation, makes
// it current, and at its end logs the counts and puts the previous context back. Scopes can
// therefore nest, but must end in reverse order on the thread that opened them. The generation
// counter is the one state shared between threads.
thread_local RefreshExecutionContext* current_context = nullptr;

// Guards generation_counter, which refreshes on different threads advance.
std::mutex generation_lock;
qint64 generation_counter = 0;

QString normalized_word(const QString& value) {
  const QString word = value.trimmed().toLower();
  return word.isEmpty() ? QStringLiteral("unknown") : word;
}

}  // namespace

qint64 next_refresh_generation() {
  const std::lock_guard guard(generation_lock);
  // Incremented before it is returned, so the first generation is 1 and two callers never get the
  // same number.
  return ++generation_counter;
}

void log_refresh_count_v0(const QString& provider, const QString& operation, qint64 count) {
  zorva_logging::diagnostic_log(QStringLiteral("REFRESH"), QStringLiteral("count"),
                                {{QStringLiteral("provider"), normalized_word(provider)},
                                 {QStringLiteral("operation"), normalized_word(operation)},
                                 {QStringLiteral("count"), QString::number(count)}});
}

RefreshExecutionContext::RefreshExecutionContext(const QString& provider, qint64 refresh_generation)
    : provider_(normalized_word(provider)), refresh_generation_(refresh_generation) {}

int RefreshExecutionContext::bump(const QString& operation, bool log) {
  const QString name = normalized_word(operation);
  // Counting under the normalised name lets " Fetch" and "fetch" share one entry; a new entry
  // starts at 0, so its first bump returns 1.
  const int count = ++counts_[name];
  if (log) log_refresh_count_v0(provider_, name, count);
  return count;
}

QString RefreshExecutionContext::source_cache_key(const QString& provider, const QString& message_id) {
  // The message id keeps its case while the provider loses it: " Gmail" and "A1 " give "gmail|A1".
  // Reads and writes both build their key here, so they always match.
  return provider.trimmed().toLower() + QLatin1Char('|') + message_id.trimmed();
}

std::optional<SourceCheckResult> RefreshExecutionContext::get_source_status(const QString& provider,
                                                                            const QString& message_id) const {
  const auto found = source_statuses_.constFind(source_cache_key(provider, message_id));
  if (found == source_statuses_.constEnd()) return std::nullopt;
  return *found;
}

void RefreshExecutionContext::set_source_status(const QString& provider, const QString& message_id,
                                                const SourceCheckResult& result) {
  source_statuses_.insert(source_cache_key(provider, message_id), result);
}

void RefreshExecutionContext::set_imap_secret(const std::optional<QString>& password) {
  // Set even when the password is absent, which keeps "looked up, none found" apart from "not
  // looked up yet".
  imap_secret_loaded_ = true;
  imap_secret_ = password;
}

void RefreshExecutionContext::set_microsoft_token(const QString& mailbox, const QString& access_token) {
  // Replaced as a whole, so a token never stays paired with another mailbox.
  microsoft_token_ = {.loaded = true, .mailbox = mailbox, .access_token = access_token};
}

bool RefreshExecutionContext::mark_reconcile_done() {
  // Only the first call in a context returns true.
  if (reconcile_done_) return false;
  reconcile_done_ = true;
  return true;
}

void RefreshExecutionContext::dump_counts() const {
  for (const auto& [operation, count] : counts_) log_refresh_count_v0(provider_, operation, count);
  log_refresh_count_v0(provider_, QStringLiteral("refresh_generation"), refresh_generation_);
}

// Null outside a scope; the scope owns the context, so the pointer must not be kept beyond it.
RefreshExecutionContext* get_active_refresh_context() { return current_context; }

RefreshExecutionScope::RefreshExecutionScope(const QString& provider)
    : context_(std::make_unique<RefreshExecutionContext>(provider, next_refresh_generation())),
      previous_(current_context) {
  current_context = context_.get();
  log_refresh_count_v0(context_->provider(), QStringLiteral("refresh_generation"), context_->refresh_generation());
}

RefreshExecutionScope::~RefreshExecutionScope() {
  // An exception leaving a destructor would end the process, and would skip the restore below.
  try {
    context_->dump_counts();
  } catch (...) {
    // Logging never decides whether a refresh ends.
  }
  // Runs before the member context_ is destroyed, so current_context never points to a deleted
  // context.
  current_context = previous_;
}

}  // namespace zorva_refresh_execution_context
