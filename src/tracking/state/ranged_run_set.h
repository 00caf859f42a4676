#pragma once
// Fingerprints of the attachments filed during this run, shared by the whole process and
// never stored. Serialised with the state store.

#include <QString>

namespace ranged_run_set {

bool session_ranged_contains(const QString& fingerprint);
void session_ranged_insert(const QString& fingerprint);
void session_ranged_erase(const QString& fingerprint);
void session_ranged_clear();

}  // namespace ranged_run_set
