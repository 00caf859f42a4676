// Fingerprints of the attachments filed during this run.
#include "tracking/state/filed_run_set.h"

#include "tracking/state/state_store.h"

#include <QSet>

namespace filed_run_set {
namespace {

// Emptied when the active account changes to another scope; never stored.
QSet<QString> SESSION_RANGED_FINGERPRINTS_V0;

}  // namespace

bool session_filed_contains(const QString& fingerprint) {
  const std::lock_guard lock(state_store::store_mutex());
  return SESSION_RANGED_FINGERPRINTS_V0.contains(fingerprint);
}

void session_filed_insert(const QString& fingerprint) {
  const std::lock_guard lock(state_store::store_mutex());
  SESSION_RANGED_FINGERPRINTS_V0.insert(fingerprint);
}

void session_filed_erase(const QString& fingerprint) {
  const std::lock_guard lock(state_store::store_mutex());
  SESSION_RANGED_FINGERPRINTS_V0.remove(fingerprint);
}

void session_filed_clear() {
  const std::lock_guard lock(state_store::store_mutex());
  SESSION_RANGED_FINGERPRINTS_V0.clear();
}

}  // namespace filed_run_set
