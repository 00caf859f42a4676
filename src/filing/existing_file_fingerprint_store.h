#pragma once
// The text fingerprints of the documents of client folders, kept across starts in the user's
// cache folder so that a client folder's Word and Excel files are converted once, and its PDFs
// read once, not at every start. A fingerprint is a function of the file's bytes and of what
// reads them: an entry is keyed by the SHA-256 of the bytes and the version of the converter
// (LibreOffice; for PDFs the PDF library), so a changed file or another LibreOffice is converted
// again. Each entry carries the rank it was added at; beyond the bound the oldest go.
//
// The file is a cache, not one of the application's managed files: it is replaced whole
// (temporary file synced, renamed over it, folder synced, mode 0600 in a 0700 folder) under a
// lock file of its own, merging what another process wrote meanwhile, and without backups. A
// damaged file is ignored (one warning line) and rebuilt by the next write. Readers take no lock.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace existing_file_fingerprint_store {

inline constexpr int MAX_ENTRIES = 20000;
inline constexpr char FILE_NAME[] = "document_text_fingerprints.txt";
inline constexpr char LOCK_FILE_NAME[] = ".document_text_fingerprints.lock";

// One file read: the SHA-256 of its bytes and its text fingerprint (empty: no text).
struct Fingerprint {
  QString content_sha256;
  QString text_fingerprint;
};

class FingerprintStore {
 public:
  explicit FingerprintStore(QString folder, int max_entries = MAX_ENTRIES, double lock_timeout_sec = 10.0);

  QString path() const;
  // The fingerprint recorded for these bytes and this converter; none when there is none or
  // when the converter's version is unknown (empty).
  std::optional<QString> lookup(const QString& content_sha256, const QString& converter_version);
  // Adds the fingerprints made by this converter; nothing when its version is unknown. A write
  // that fails (lock time-out, full disk) loses only these cache entries: one warning line.
  void record(const QString& converter_version, const std::vector<Fingerprint>& fingerprints);
  // How many entries the file held at the last load or write.
  int size();
  // Reads the file when it changed since the last read. Lookups do it themselves; this lets
  // another thread read it ahead of them.
  void load();

 private:
  // The file mapped into memory. Its entries are lines of one width sorted by key, searched in
  // place: a new process reads only the pages its look-ups touch, not the whole store.
  struct Contents {
    std::unique_ptr<QFile> file;  // open while mapped
    QByteArrayView entries;       // after the header
  };
  struct Stamp {
    qint64 size = -1;
    QDateTime modified;
    bool operator==(const Stamp&) const = default;
  };

  Stamp stamp_on_disk() const;
  void refresh_locked();
  Contents load_from_disk();
  void report_damage();
  void write(const QByteArray& text);

  QString folder_;
  int max_entries_;
  double lock_timeout_sec_;
  QMutex mutex_;
  Contents contents_;
  std::optional<Stamp> loaded_;
  bool damage_reported_ = false;
};

// The store of the user's cache folder, one per process.
FingerprintStore& user_store();

}  // namespace existing_file_fingerprint_store
