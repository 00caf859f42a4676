#pragma once
// What the benchmarks of the existing-file search share: a fingerprint store filled up to its
// bound, as years of filings leave it, and the smallest of the repetitions as a statistic.

#include "filing/existing_file_fingerprint_store.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <algorithm>
#include <vector>

// Entries of other files added after those already there, up to the store's bound; true when
// the store holds that many.
inline bool fill_fingerprint_store_to_bound(existing_file_fingerprint_store::FingerprintStore& fingerprints,
                                            const QString& converter_version) {
  namespace store = existing_file_fingerprint_store;
  std::vector<store::Fingerprint> others;
  for (int index = fingerprints.size(); index < store::MAX_ENTRIES; ++index) {
    const auto digest = [index](const char* text) {
      return QString::fromLatin1(QCryptographicHash::hash(text + QByteArray::number(index), QCryptographicHash::Sha256).toHex());
    };
    others.push_back({digest("fichier "), digest("texte ")});
  }
  fingerprints.record(converter_version, others);
  return fingerprints.size() == store::MAX_ENTRIES;
}

inline double smallest(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }
