#pragma once
// Fingerprints of the attachments filed during this run, shared by the whole process and
// never stored. Serialised with the state store.

#include <QString>

namespace filed_run_set {

bool session_filed_contains(const QString& fingerprint);
void session_filed_insert(const QString& fingerprint);
void session_filed_erase(const QString& fingerprint);
void session_filed_clear();

}  // namespace filed_run_set
