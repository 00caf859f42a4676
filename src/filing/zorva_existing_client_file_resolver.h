#pragma once
// Whether a document is already somewhere in one client folder: byte-identical files first, and
// only when there is none, files whose extracted text is the same document once normalised. It
// reads local files only and writes nothing into the client folder.

#include "documents/conversion_result.h"
#include "documents/conversion_reuse.h"
#include "documents/libreoffice_version.h"
#include "documents/ranging_pdf_bridge.h"
#include "filing/existing_file_fingerprint_store.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace zorva_existing_client_file_resolver {

enum class ExistingMatchKind { exact_binary, document_equivalent };
inline constexpr char EXACT_BINARY[] = "exact_binary";
inline constexpr char DOCUMENT_EQUIVALENT[] = "document_equivalent";
QString kind_text(ExistingMatchKind kind);

struct ExistingFileMatch {
  const QString absolute_path;  // real path, links resolved
  const QString relative_path;  // below the client folder's real path, "/"-separated
  const ExistingMatchKind kind;
  const qint64 size_bytes = 0;
  const QString sha256;  // exact matches only
};

inline constexpr char SKIPPED_SOURCE_MISSING[] = "source_missing";
inline constexpr char SKIPPED_CLIENT_ROOT_MISSING[] = "client_root_missing";
inline constexpr char SKIPPED_SOURCE_UNREADABLE[] = "source_unreadable";

struct ExistingFileResolveResult {
  const std::vector<ExistingFileMatch> matches;
  const QString skipped_reason;    // empty when a search ran
  const QString source_sha256;     // when computed
  const QStringList temps_created;  // already deleted when the caller gets them

  bool has_matches() const { return !matches.empty(); }
  bool is_ambiguous() const { return matches.size() > 1; }
  std::optional<ExistingFileMatch> unique_match() const;
};

extern const QSet<QString> DOC_COMPARE_EXTS;
extern const QStringList SKIP_DIR_NAMES;  // exact names
inline constexpr int MAX_CANDIDATES = 5000;
inline constexpr qsizetype MAX_TEXT_CHARS = 2'000'000;

using Conversion = std::function<conversion_result::ConversionResult(
    const QString& source, const QString& target, const ranging_pdf_bridge::ConvertOptions& options)>;

struct ResolveOptions {
  // The conversions of the current filing: the source's comparable PDF is kept there.
  conversion_reuse::ConversionReuse* reuse = nullptr;
  // Bounds on the LibreOffice conversions of candidates in one search; fingerprints already
  // known (in this process, or in the store for the same bytes) do not count.
  int max_candidate_conversions = 30;
  double max_conversion_seconds = 60.0;
  // Candidate conversions running at once, never more than the machine's cores.
  int parallel_conversions = 4;
  // The text fingerprints of documents read or converted by earlier searches, kept across
  // starts; none: neither read nor written.
  existing_file_fingerprint_store::FingerprintStore* fingerprint_store = &existing_file_fingerprint_store::user_store();
  // The version of the LibreOffice that converts, which keys the store; empty when unknown.
  // Asked once a search, from the calling thread or from the one that looks candidates up.
  std::function<QString()> converter_version = [] {
    return libreoffice_version::installation_version(pdf_format_converters::detect_libreoffice_soffice_path());
  };
  // Called from several threads at once.
  Conversion convert = [](const QString& source, const QString& target, const ranging_pdf_bridge::ConvertOptions& options) {
    return ranging_pdf_bridge::convert_file_to_pdf_v0(source, target, options);
  };
};

ExistingFileResolveResult resolve_existing_in_client_folder(const QString& source, const QString& client_folder,
                                                            const QString& original_filename = {},
                                                            bool document_equivalence = true,
                                                            const ResolveOptions& options = {});

// The absolute root joined with the trimmed client name; empty when either is empty, for "." and
// "..", and for a name holding a path separator.
QString client_root_from_cabinet(const QString& root_folder, const QString& client_name);
// The real path relative to the client folder's real path, "/"-separated; the base name when none.
QString relative_path_under_client(const QString& path, const QString& client_folder);
// The real path when it is the client folder or lies below it; none otherwise.
std::optional<QString> resolve_under_client_root(const QString& path, const QString& client_folder);
// The candidate files, by real path, in walk order, at most `limit`.
QStringList enumerate_client_files(const QString& client_folder, int limit = MAX_CANDIDATES);

QString normalize_document_text(const QString& text);
// SHA-256 of the normalised text's UTF-8 bytes; empty when the normalised text is empty.
QString document_text_fingerprint(const QString& text);
QString extract_plain_text_file(const QString& path);
QString extract_pdf_text(const QString& path);
// The text fingerprint of a document by its format (the original name's extension first): the
// text of a .txt or a .pdf, else of a comparable PDF made in a temporary folder, whose paths are
// appended to `tracked` for the caller's clean-up. Empty when there is no text.
QString extract_document_fingerprint(const QString& path, const QString& original_filename, QStringList& tracked,
                                     const ResolveOptions& options = {});

}  // namespace zorva_existing_client_file_resolver
