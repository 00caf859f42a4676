#pragma once
// Turning one file into a PDF inside a client folder, or recognising that the same document is
// already there, never overwriting anything; the byte-identical copy of an original; and what
// both share: the plain and documentary SHA-256 fingerprints, the walk over a client folder, the
// readable PDF name, the unique names and the guard every written name passes.

#include "documents/conversion_result.h"
#include "documents/conversion_reuse.h"
#include "documents/exclusive_file_copy.h"
#include "documents/pdf_format_converters.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace ranging_pdf_bridge {

using conversion_result::ConversionResult;

inline constexpr char PDF_EXT[] = ".pdf";
inline constexpr char TARGET_NAME_LABEL[] = "Le nom de fichier";
inline constexpr qint64 DIGEST_CHUNK_BYTES = 1024 * 1024;

// Folder names reserved for the system's technical use.
inline const QStringList TECHNICAL_DIR_NAMES{QStringLiteral("PDF"), QStringLiteral("ORIG"), QStringLiteral("mail_source")};

// No unique name is free below 10000.
class UniqueNameError : public std::runtime_error {
 public:
  explicit UniqueNameError(const QString& message) : std::runtime_error(message.toStdString()) {}
  QString message() const { return QString::fromStdString(what()); }
};

// --- Names -------------------------------------------------------------------------------------

// The last path component of the name, cleaned of forbidden characters, without its extension,
// followed by ".pdf"; "document.pdf" when nothing is left.
QString safe_pdf_name_from_original(const QString& original_name);

// A name ending in a dot or a space, or whose part before the first dot (trailing spaces and
// dots removed) is a Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, any letter case):
// the French refusal opened by the label; none otherwise, and for an empty name.
std::optional<QString> reserved_file_system_name_error(const QString& name, const QString& label);

// The guard of a base name about to be written: the reserved-name refusal with the label "Le
// nom de fichier", or a name longer than the file systems hold (255 bytes in UTF-8, 255 UTF-16
// units on Windows).
std::optional<QString> target_name_guard_error(const QString& base_name);

// "PDF" or "ORIG" in any letter case, or exactly "mail_source".
bool is_technical_dir_name(const QString& component);
// Some component of the absolute, normalised path (the last one included) is technical.
bool path_has_technical_component(const QString& path);

// Something (a file, a folder or a dangling link) holds the name.
bool name_taken(const QString& path);

// A free name in the folder: the name itself, else base_n from the stem's own counter (2 when it
// has none) up to 9999. Throws UniqueNameError when none is free.
QString unique_ranged_filename_v0(const QString& directory, const QString& filename);
QString unique_ranged_path_v0(const QString& target_path);
// A stem free in the folder for every listed extension at once.
QString unique_ranged_stem_for_extensions_v0(const QString& directory, const QString& stem,
                                             const QStringList& extensions);

// --- Fingerprints and the client scope ---------------------------------------------------------

// SHA-256 of the file's bytes, read 1 MiB at a time. Throws zorva_file_digest::FileReadError.
QString sha256_file_v0(const QString& path);
// SHA-256 of the whole file once every "/CreationDate (…)", "/ModDate (…)", "/ID […]" and
// "(D:…)" is removed. Throws zorva_file_digest::FileReadError.
QString sha256_pdf_documentary_v0(const QString& path);

// The documentary fingerprint for a comparison: the plain SHA-256 when the file cannot be read
// whole; none when it cannot be read at all.
std::optional<QString> comparable_documentary_sha256(const QString& path);

// The files below a folder whose name ends with the extension (any case), top-down: technical,
// hidden and "__MACOSX" subfolders are not entered, links to folders are not followed, hidden
// files are skipped, only regular files qualify (a link to a file counts as that file).
QStringList iter_pdf_files_in_client_scope_v0(const QString& search_root);
QStringList iter_original_files_in_client_scope_v0(const QString& search_root, const QString& extension);

struct ScopeMatch {
  QString path;        // absolute, normalised
  QString sha256;      // the fingerprint searched, lower case
  QString match_kind;  // "documentary_sha" or "binary_sha"
};

// The first PDF of the scope (the preferred folder first) with that documentary fingerprint.
std::optional<ScopeMatch> find_equivalent_pdf_in_client_scope_v0(const QString& content_sha256,
                                                                  const QString& search_root,
                                                                  const QString& preferred_folder = {});
// The first file with the extension and that plain SHA-256.
std::optional<ScopeMatch> find_identical_original_in_client_scope_v0(const QString& content_sha256,
                                                                     const QString& search_root,
                                                                     const QString& preferred_folder = {},
                                                                     const QString& extension = QStringLiteral(".zip"));

// --- Conversion and original copy --------------------------------------------------------------

struct ConvertOptions {
  QString original_filename;         // gives the extension and the readable name of a temporary source
  bool allow_real_target = false;    // permits a target outside the temporary areas
  QString search_scope_root;         // the client folder searched for an equivalent PDF
  bool allow_unique_name = false;    // a unique name instead of a failure on an occupied target
  bool auto_reuse_documentary = true;
  bool force_new_copy = false;       // skips the search in the client folder
  // The conversions of this filing: a source already converted is not converted again, and a
  // new conversion is kept there. None: every source is converted.
  conversion_reuse::ConversionReuse* reuse = nullptr;
  pdf_format_converters::ConverterOptions converters = {};
  // The firm root: the folders and the PDF written must stay inside it, links resolved. Empty
  // for a write outside the firm's tree.
  QString firm_root{};
};

// Ordinary failures are records; no unique name below 10000 (UniqueNameError) and an uncreatable
// temporary folder (pdf_format_converters::WorkFolderError) are thrown.
ConversionResult convert_file_to_pdf_v0(const QString& source_path, const QString& target_pdf_path,
                                        const ConvertOptions& options = {});

struct OriginalCopyOptions {
  QString original_filename;
  bool allow_real_target = false;
  QString search_scope_root;
  bool allow_unique_name = false;
  bool force_new_copy = false;
  exclusive_file_copy::ChunkWriter write_chunk = exclusive_file_copy::CopyOptions{}.write_chunk;
  QString firm_root{};  // as for the conversion
};

// The original copied byte for byte and verified, unless the same bytes are already there.
ConversionResult copy_original_file_for_ranging_v0(const QString& source_path, const QString& target_path,
                                                   const OriginalCopyOptions& options = {});

}  // namespace ranging_pdf_bridge
