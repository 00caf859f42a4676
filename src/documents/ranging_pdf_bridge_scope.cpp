// The plain and documentary fingerprints, and the search of a client folder for the same
// document.

#include "documents/ranging_pdf_bridge.h"

#include "documents/file_fingerprint_cache.h"
#include "foundation/path_containment.h"
#include "foundation/zorva_file_digest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace ranging_pdf_bridge {

namespace {

// Spelled out rather than left to the locale-dependent isspace. A NUL byte does not count as blank
// here.
bool is_pdf_blank(char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\f' || byte == '\v';
}

// The length of the removable pattern starting at `at` ("/CreationDate (…)", "/ModDate (…)",
// "/ID […]", "(D:…)"), or 0 when none starts there.
qsizetype removable_length(const char* data, qsizetype size, qsizetype at) {
  // Gives the word's length, or 0 when it does not match; the size test comes first so that memcmp
  // stays inside the buffer.
  const auto starts_with = [&](const char* word) {
    const qsizetype length = static_cast<qsizetype>(std::strlen(word));
    return size - at >= length && std::memcmp(data + at, word, static_cast<size_t>(length)) == 0 ? length : 0;
  };
  // Skips blanks, requires the opening character, then measures from `at` up to and including the
  // closing one. For "/ModDate (D:1)" at offset 0, the bracket opens at 9 and closes at 13, giving
  // 14.
  const auto closed_after = [&](qsizetype from, char open, char close) -> qsizetype {
    while (from < size && is_pdf_blank(data[from])) ++from;
    if (from >= size || data[from] != open) return 0;
    // The first closing byte ends the pattern. Without one before the end of the data the result
    // is 0 and the bytes stay in the fingerprint.
    const void* end = std::memchr(data + from + 1, close, static_cast<size_t>(size - from - 1));
    return end ? static_cast<const char*>(end) - data + 1 - at : 0;
  };
  // A bare date string starts at its own bracket, so the search begins at `at`: "(D:2024)" gives
  // 8.
  if (data[at] == '(') return starts_with("(D:") ? closed_after(at, '(', ')') : 0;
  if (qsizetype length = starts_with("/CreationDate")) return closed_after(at + length, '(', ')');
  if (qsizetype length = starts_with("/ModDate")) return closed_after(at + length, '(', ')');
  // The bracket test also protects longer names: "/IDTree" starts with "/ID" but is followed by
  // "T", so it gives 0 and is kept.
  if (qsizetype length = starts_with("/ID")) return closed_after(at + length, '[', ']');
  return 0;
}

QString hex_of(const unsigned char* digest, unsigned int length) {
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), length).toHex());
}

// Hashes the stretches between removable patterns as if they were joined. For "A/ID [x]B" the
// pattern at offset 1 is 7 bytes long, so "A" is hashed, both offsets move to 8, and "B" follows:
// the result is the SHA-256 of "AB". Changing what is removed changes the fingerprints, and cached
// ones that then differ would rule out files that match.
QString documentary_sha256_of(const QByteArray& bytes) {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr);
  const char* data = bytes.constData();
  const qsizetype size = bytes.size();
  qsizetype kept_from = 0;
  qsizetype at = 0;
  while (at < size) {
    if (data[at] != '/' && data[at] != '(') {
      ++at;
      continue;
    }
    const qsizetype length = removable_length(data, size, at);
    if (length == 0) {
      // The byte is not dropped: kept_from stays behind, so it goes in with the next stretch
      // hashed.
      ++at;
      continue;
    }
    EVP_DigestUpdate(digest.get(), data + kept_from, static_cast<size_t>(at - kept_from));
    at += length;
    kept_from = at;
  }
  // Adds the tail after the last pattern. When nothing was removed this is the whole content, and
  // the result equals the plain SHA-256.
  EVP_DigestUpdate(digest.get(), data + kept_from, static_cast<size_t>(size - kept_from));
  unsigned char result[EVP_MAX_MD_SIZE];
  unsigned int result_length = 0;
  EVP_DigestFinal_ex(digest.get(), result, &result_length);
  return hex_of(result, result_length);
}

// Applied to subfolders met during the walk, not to the folder where a search starts.
bool is_skipped_folder(const QString& name) {
  return is_technical_dir_name(name) || name.startsWith(QLatin1Char('.')) || name == QLatin1String("__MACOSX");
}

// A folder's own files are added before those of its subfolders. Entries are unsorted, so the
// order among files of one folder is not fixed.
void walk(const QString& folder, const QString& suffix, QStringList& found) {
  const QFileInfoList entries =
      QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
  QStringList subfolders;
  for (const QFileInfo& entry : entries) {
    if (entry.isDir()) {
      // isDir follows links, so linked folders are excluded explicitly; following them could leave
      // the root or loop without end.
      if (!entry.isSymLink() && !is_skipped_folder(entry.fileName())) subfolders.append(entry.filePath());
      continue;
    }
    const QString name = entry.fileName();
    // Case is ignored, so "Scan.PDF" matches ".pdf".
    if (name.startsWith(QLatin1Char('.')) || !name.endsWith(suffix, Qt::CaseInsensitive)) continue;
    if (entry.isFile()) found.append(path_containment::normalized_absolute_path(entry.filePath()));
  }
  for (const QString& subfolder : subfolders) walk(subfolder, suffix, found);
}

QStringList files_in_scope(const QString& search_root, const QString& suffix) {
  QStringList found;
  const QString root = path_containment::normalized_absolute_path(search_root);
  // An empty suffix would match every name, so it yields no files instead.
  if (suffix.isEmpty() || !QFileInfo(root).isDir()) return found;
  walk(root, suffix, found);
  return found;
}

// The preferred folder's files first (when it lies in the root), then the root's others.
QStringList candidates_in_scope(const QString& search_root, const QString& preferred_folder, const QString& suffix) {
  // The root's walk meets the preferred folder's files again, and the contains test drops them.
  // That works on plain text because the walk stores normalised paths.
  QStringList candidates;
  if (!preferred_folder.isEmpty() &&
      path_containment::is_within(preferred_folder, search_root, path_containment::platform_case_rule()))
    candidates = files_in_scope(preferred_folder, suffix);
  for (const QString& path : files_in_scope(search_root, suffix))
    if (!candidates.contains(path)) candidates.append(path);
  return candidates;
}

// The first candidate whose fingerprint is the one wanted. A cached fingerprint that differs rules
// a file out without reading it; any other file is read (and its fingerprint cached).
template <typename Fingerprint>
std::optional<ScopeMatch> first_match(const QString& content_sha256, const QStringList& candidates,
                                      const QString& match_kind, file_fingerprint_cache::Kind kind,
                                      Fingerprint fingerprint) {
  // The computed digests are lower-case hex, so the wanted one is brought to the same form before
  // comparing.
  const QString wanted = content_sha256.trimmed().toLower();
  if (wanted.isEmpty()) return std::nullopt;
  for (const QString& path : candidates) {
    const std::optional<QString> cached = file_fingerprint_cache::lookup(path, kind);
    // A cached value that agrees is not enough: the file is read again below, so a match rests on
    // its present bytes.
    if (cached && *cached != wanted) continue;
    const std::optional<QString> read = fingerprint(path);
    // An unreadable candidate is passed over and the search goes on.
    if (!read) continue;
    file_fingerprint_cache::store(path, kind, *read);
    if (*read == wanted) return ScopeMatch{path, wanted, match_kind};
  }
  return std::nullopt;
}

// Accepts both spellings: "docx" becomes ".docx", ".docx" is unchanged, and a blank word stays
// empty.
QString dotted(const QString& extension) {
  const QString word = extension.trimmed();
  if (word.isEmpty() || word.startsWith(QLatin1Char('.'))) return word;
  return QLatin1Char('.') + word;
}

}  // namespace

QString sha256_file_v0(const QString& path) { return zorva_file_digest::sha256_file_in_chunks(path, DIGEST_CHUNK_BYTES); }

QString sha256_pdf_documentary_v0(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw zorva_file_digest::FileReadError(QStringLiteral("Lecture impossible de %1 : %2").arg(path, file.errorString()));
  // The whole file is held in memory, so a removable pattern cannot be split across two chunks.
  const QByteArray bytes = file.readAll();
  // readAll does not report failure itself; without this test a partly read file would get a
  // fingerprint.
  if (file.error() != QFileDevice::NoError)
    throw zorva_file_digest::FileReadError(QStringLiteral("Lecture impossible de %1 : %2").arg(path, file.errorString()));
  return documentary_sha256_of(bytes);
}

// Falls back to the plain digest when the documentary reading fails, and gives none when that
// fails too, which first_match takes as a file to skip.
std::optional<QString> comparable_documentary_sha256(const QString& path) {
  try {
    return sha256_pdf_documentary_v0(path);
  } catch (const zorva_file_digest::FileReadError&) {
    return zorva_file_digest::try_sha256_file_in_chunks(path, DIGEST_CHUNK_BYTES);
  }
}

QStringList iter_pdf_files_in_client_scope_v0(const QString& search_root) {
  return files_in_scope(search_root, QString::fromLatin1(PDF_EXT));
}

QStringList iter_original_files_in_client_scope_v0(const QString& search_root, const QString& extension) {
  return files_in_scope(search_root, dotted(extension));
}

std::optional<ScopeMatch> find_equivalent_pdf_in_client_scope_v0(const QString& content_sha256,
                                                                  const QString& search_root,
                                                                  const QString& preferred_folder) {
  // Returns before the folders are walked; first_match makes the same test, but after the
  // candidates have been listed.
  if (content_sha256.trimmed().isEmpty()) return std::nullopt;
  return first_match(content_sha256, candidates_in_scope(search_root, preferred_folder, QString::fromLatin1(PDF_EXT)),
                     QStringLiteral("documentary_sha"), file_fingerprint_cache::Kind::documentary_sha256,
                     comparable_documentary_sha256);
}

std::optional<ScopeMatch> find_identical_original_in_client_scope_v0(const QString& content_sha256,
                                                                     const QString& search_root,
                                                                     const QString& preferred_folder,
                                                                     const QString& extension) {
  if (content_sha256.trimmed().isEmpty() || dotted(extension).isEmpty()) return std::nullopt;
  // The plain fingerprints are cached under their own kind, since one PDF can have a different
  // documentary digest.
  return first_match(content_sha256, candidates_in_scope(search_root, preferred_folder, dotted(extension)),
                     QStringLiteral("binary_sha"), file_fingerprint_cache::Kind::plain_sha256, [](const QString& path) {
                       return zorva_file_digest::try_sha256_file_in_chunks(path, DIGEST_CHUNK_BYTES);
                     });
}

}  // namespace ranging_pdf_bridge
