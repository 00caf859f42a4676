// The byte-identical copy of an original into a client folder, unless the same bytes are already
// there; never over an existing file, and verified after the copy.

#include "documents/ranging_pdf_bridge.h"
#include "documents/ranging_pdf_bridge_detail.h"

#include "foundation/path_containment.h"
#include "foundation/zorva_file_digest.h"

#include <QFile>
#include <QFileInfo>

namespace ranging_pdf_bridge {

namespace {

using namespace detail;

// Used for both ways of meeting an occupied target: the check made before copying and the
// exclusive copy that finds the name taken at the last moment.
const QString TARGET_TAKEN = QStringLiteral("Le fichier cible existe déjà — écrasement refusé");

// The checks run from the source to the target and the first failure wins. Hashing and writing
// come after them, so a refusal here leaves the disk as it was.
std::optional<ConversionResult> entry_refusal(const ConversionResult& base, const QString& extension,
                                              const QString& scope_root, const QString& firm_root) {
  if (!QFileInfo(base.source_path).isFile()) return refused(base, QStringLiteral("Fichier source introuvable"));
  // The extension comes from the original file name when there is one, so a source stored under a
  // temporary name is still judged by its real format.
  if (pdf_format_converters::CONVERTIBLE_RANGING_EXTS.contains(extension))
    return refused(base, QStringLiteral("Format convertible : le rangement original-only est refusé"),
                   QStringLiteral("unsupported"));
  return target_refusal(base, extension, scope_root, QStringLiteral("Cible hors du dossier client sélectionné"),
                        firm_root);
}

// The reuse, collision and success records of an original copy carry the original's digest, which
// marks them as an original copy's.
ConversionResult as_original_copy(ConversionResult base, const QString& digest) {
  base.file_sha256 = digest;
  return base;
}

// Callers must already have matched the bytes by digest, since the record is marked identical
// without a further check.
ConversionResult reuse(const ConversionResult& base, const QString& digest, const QString& existing) {
  return reuse_record(as_original_copy(base, digest), existing, QStringLiteral("binary_sha"), true);
}

ConversionResult collision(const ConversionResult& base, const QString& digest, const QString& existing) {
  return collision_record(as_original_copy(base, digest), TARGET_TAKEN, QStringLiteral("target_name"), existing);
}

// The destination written in 1 MiB chunks, then checked to hold the source's bytes; on any
// failure the file this call created is removed.
ConversionResult write_new_copy(ConversionResult base, const QString& digest, const OriginalCopyOptions& options) {
  // The name is only a proposal: another process can take it before the copy starts, which the
  // exclusive placing below reports as name_taken.
  const NewFileName name = new_file_name(base.target_pdf_path, options.allow_unique_name);
  if (name.taken) return collision(base, digest, name.path);
  if (name.refusal) return refused(base, *name.refusal);
  const QString& destination = name.path;
  const Placed placed = place_new_file(base.source_path, destination, {.inside_root = options.firm_root, .write_chunk = options.write_chunk});
  // The file now at the destination belongs to someone else, so it is reported and left in place.
  if (placed.outcome == exclusive_file_copy::CopyOutcome::name_taken) return collision(base, digest, destination);
  if (placed.outcome == exclusive_file_copy::CopyOutcome::failed) return refused(base, placed.error);
  // Defined after the placing has succeeded, so the removal applies to a file this call created.
  const auto discard = [&](const QString& error) {
    QFile::remove(destination);
    return refused(base, error);
  };
  if (!QFileInfo(destination).isFile()) return refused(base, QStringLiteral("Le fichier destination n'existe pas après copie"));
  QString read_error;
  // The copy is read back and compared with the digest taken before copying, which also catches a
  // source that changed in between.
  const auto copied_digest = zorva_file_digest::try_sha256_file_in_chunks(destination, DIGEST_CHUNK_BYTES, &read_error);
  if (!copied_digest) return discard(read_error);
  if (*copied_digest != digest) return discard(QStringLiteral("La copie n'est pas byte-identique à la source"));
  return written_record(as_original_copy(base, digest), QStringLiteral("copy_original"), destination);
}

}  // namespace

// The source is hashed once, and that digest serves the folder search, the comparison with the
// target and the check of the new copy. Reuse is tried first in the client folder, then at the
// target itself; a new file is written when both fail.
ConversionResult copy_original_file_for_ranging_v0(const QString& source_path, const QString& target_path,
                                                   const OriginalCopyOptions& options) {
  const QString source = path_containment::normalized_absolute_path(source_path);
  const QString target = path_containment::normalized_absolute_path(target_path);
  // An empty root stays empty, because emptiness is what switches the folder search off below.
  const QString scope_root =
      options.search_scope_root.isEmpty() ? QString() : path_containment::normalized_absolute_path(options.search_scope_root);
  const QString extension = routing_extension(options.original_filename, source);
  ConversionResult base = base_record(source, target, options.allow_real_target);
  // Set before the checks so that refusals carry the format too.
  base.format = format_of(extension);
  if (auto refusal = entry_refusal(base, extension, scope_root, options.firm_root)) return *refusal;
  QString read_error;
  const auto digest = zorva_file_digest::try_sha256_file_in_chunks(source, DIGEST_CHUNK_BYTES, &read_error);
  if (!digest) return refused(base, QStringLiteral("Impossible de calculer le SHA du fichier : %1").arg(read_error));
  // Forcing a new copy skips this search but not the target comparison below, so a target that
  // already holds the same bytes is still reused.
  if (!scope_root.isEmpty() && !options.force_new_copy && !extension.isEmpty()) {
    if (auto found = find_identical_original_in_client_scope_v0(*digest, scope_root, QFileInfo(target).path(), extension))
      return reuse(base, *digest, found->path);
  }
  if (name_taken(target)) {
    // A folder at the target is not identical, nor is a file that cannot be read, because an empty
    // optional differs from any digest.
    const bool identical = QFileInfo(target).isFile() &&
                           zorva_file_digest::try_sha256_file_in_chunks(target, DIGEST_CHUNK_BYTES) == *digest;
    if (identical) return reuse(base, *digest, target);
    // When a unique name is allowed, control goes on to write_new_copy, which picks a free name
    // beside the target.
    if (!options.allow_unique_name) return collision(base, *digest, target);
  }
  return write_new_copy(base, *digest, options);
}

}  // namespace ranging_pdf_bridge
