// Fingerprints of the attachments filed during this run.
#include "tracking/state/ranged_run_set.h"

#include "tracking/state/state_store.h"

#include <QSet>

namespace ranged_run_set {
namespace {

// Keeps one set of fingerprints for the life of the process and lets it be queried, added to,
// reduced and emptied, each operation holding the state store's mutex. This accessor takes no lock
// itself, so call it only with that mutex held.
QSet<QString>& session_ranged_fingerprints() {
  static QSet<QString> fingerprints;
  return fingerprints;
}

}  // namespace

bool session_ranged_contains(const QString& fingerprint) {
  const std::lock_guard lock(state_store::store_mutex());
  return session_ranged_fingerprints().contains(fingerprint);
}

void session_ranged_insert(const QString& fingerprint) {
  const std::lock_guard lock(state_store::store_mutex());
  session_ranged_fingerprints().insert(fingerprint);
}

void session_ranged_erase(const QString& fingerprint) {
  const std::lock_guard lock(state_store::store_mutex());
  session_ranged_fingerprints().remove(fingerprint);
}

void session_ranged_clear() {
  const std::lock_guard lock(state_store::store_mutex());
  session_ranged_fingerprints().clear();
}

}  // namespace ranged_run_set
