// One file turned into a PDF inside a client folder, or the same document found already there.

#include "documents/ranging_pdf_bridge.h"
#include "documents/ranging_pdf_bridge_detail.h"

#include "foundation/firm_tree_write.h"
#include "foundation/path_containment.h"
#include "foundation/zorva_file_digest.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace ranging_pdf_bridge {

namespace detail {

// Chooses between two ways of producing a PDF and records the outcome. convert_file_to_pdf_v0
// normalises the paths, applies the entry checks, then takes equivalence_route when a client
// folder is given or the target name is occupied, and direct_route otherwise. The first prepares a
// candidate, fingerprints it and compares it with what exists before writing; the second copies or
// converts straight to the target. A base record holding the paths is handed from step to step,
// and its detail, an error at first, is replaced by the refusal, reuse, collision or written
// outcome.
ConversionResult base_record(const QString& source, const QString& target, bool allow_real_target) {
  ConversionResult record;
  record.source_path = source;
  record.target_pdf_path = target;
  record.detail = conversion_result::Refused{.action = QStringLiteral("error")};
  record.allow_real_target = allow_real_target;
  return record;
}

// The record states that nothing was written, so this fits only outcomes that leave no new file at
// the target.
ConversionResult refused(ConversionResult record, const QString& error, const QString& action) {
  record.detail = conversion_result::Refused{.action = action, .error = error, .states_nothing_written = true};
  return record;
}

// The original name is tried before the source path. A dot counts only with a character on each
// side: ".env" and "scan." give nothing and let the next name decide, while "a.tar.GZ" gives
// ".gz".
QString routing_extension(const QString& original_filename, const QString& source) {
  for (const QString& name : {original_filename, source}) {
    const QString file_name = QFileInfo(QDir::fromNativeSeparators(name)).fileName();
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0 && dot < file_name.size() - 1) return file_name.mid(dot).toLower();
  }
  return {};
}

// An empty extension and a lone dot have no format.
std::optional<QString> format_of(const QString& extension) {
  if (extension.size() < 2) return std::nullopt;
  return extension.mid(1);
}

bool is_within_platform(const QString& path, const QString& folder) {
  return path_containment::is_within(path, folder, path_containment::platform_case_rule());
}

// When real targets are allowed, the folder part alone is checked for technical names, so the
// file's own name does not matter here. Otherwise the target has to lie in one of the temporary
// areas.
std::optional<QString> write_place_error(const QString& target, bool allow_real_target) {
  if (allow_real_target) {
    if (path_has_technical_component(QFileInfo(target).path()))
      return QStringLiteral("Écriture interdite dans un sous-dossier technique (ORIG, PDF, mail_source)");
    return std::nullopt;
  }
  const QString system_temp = path_containment::normalized_absolute_path(QDir::tempPath());
  // The fixed Unix folders stand beside the system's own because TMPDIR may point elsewhere, and
  // on macOS /tmp and /var are links into /private, which gives one place two spellings.
  const QStringList areas{system_temp, QStringLiteral("/tmp"), QStringLiteral("/private/tmp"),
                          QStringLiteral("/var/folders"), QStringLiteral("/private/var/folders")};
  for (const QString& area : areas)
    if (is_within_platform(target, area)) return std::nullopt;
  if (is_within_platform(QFileInfo(target).path(), system_temp)) return std::nullopt;
  return QStringLiteral("Phase 6E-1 : écriture autorisée uniquement en dossier temporaire");
}

// The first check that fails gives the message, in the order extension, name, client folder, firm
// root, place. An empty extension, client folder or firm root skips its own check.
std::optional<ConversionResult> target_refusal(const ConversionResult& base, const QString& extension,
                                               const QString& scope_root, const QString& outside_scope,
                                               const QString& firm_root) {
  const QString& target = base.target_pdf_path;
  if (!extension.isEmpty() && !target.endsWith(extension, Qt::CaseInsensitive))
    return refused(base, QStringLiteral("Le chemin cible doit se terminer par %1").arg(extension));
  if (auto guard = target_name_guard_error(QFileInfo(target).fileName())) return refused(base, *guard);
  if (!scope_root.isEmpty()) {
    if (!QFileInfo(scope_root).isDir())
      return refused(base, QStringLiteral("Périmètre client invalide pour la détection d'équivalent"));
    if (!is_within_platform(target, scope_root)) return refused(base, outside_scope);
  }
  if (!firm_root.isEmpty()) {
    if (auto outside = firm_tree_write::outside_root_error(QFileInfo(target).path(), firm_root))
      return refused(base, *outside);
  }
  // A permission that was not set counts as refused, so such a target must be temporary.
  if (auto place = write_place_error(target, base.allow_real_target.value_or(false))) return refused(base, *place);
  return std::nullopt;
}

// Three outcomes: the target itself when it is free, the target marked as taken when no other name
// is allowed, or a unique name beside it. Nothing is reserved here, so the name can still be
// occupied before the copy.
NewFileName new_file_name(const QString& target, bool allow_unique_name) {
  if (!name_taken(target)) return {.path = target};
  if (!allow_unique_name) return {.path = target, .taken = true};
  const QString unique = unique_ranged_path_v0(target);
  // A name that just fits can outgrow the length limit once it is made unique, so the guard runs
  // again on the final name.
  return {.path = unique, .refusal = target_name_guard_error(QFileInfo(unique).fileName())};
}

ConversionResult reuse_record(ConversionResult base, const QString& existing, const QString& match_kind, bool identical) {
  // The path asked for gives way to the file already there, so the caller receives the path of the
  // document to use.
  base.target_pdf_path = existing;
  base.detail = conversion_result::Reused{.match_kind = match_kind, .binary_identical = identical};
  return base;
}

ConversionResult collision_record(ConversionResult base, const QString& error, const QString& kind,
                                  const QString& existing) {
  base.detail = conversion_result::Collision{.error = error, .kind = kind, .existing_path = existing};
  return base;
}

ConversionResult written_record(ConversionResult base, const QString& action, const QString& destination) {
  base.detail = conversion_result::Written{.action = action,
                                          .record = conversion_result::WrittenRecord::checked_copy,
                                          .unique_name_applied = destination != base.target_pdf_path};
  // Replaced last, because the comparison above needs the path that was asked for.
  base.target_pdf_path = destination;
  return base;
}

std::optional<QString> parent_folders_error(const QString& path, const QString& firm_root) {
  if (auto error = firm_tree_write::make_folders(QFileInfo(path).path(), firm_root))
    return QStringLiteral("Impossible de créer le dossier parent : %1").arg(*error);
  return std::nullopt;
}

// The parent folders are made first, and a failure there is reported as a failed copy. An occupied
// name stays an outcome of its own, which lets the callers answer with a collision instead of a
// refusal.
Placed place_new_file(const QString& source, const QString& destination, const exclusive_file_copy::CopyOptions& options) {
  if (auto error = parent_folders_error(destination, options.inside_root))
    return {exclusive_file_copy::CopyOutcome::failed, *error};
  const exclusive_file_copy::CopyResult copied = exclusive_file_copy::copy_file_exclusive(source, destination, options);
  return {copied.outcome, copied.error};
}

}  // namespace detail

namespace {

using namespace detail;

const QString PDF_TARGET_TAKEN = QStringLiteral("Le fichier PDF cible existe déjà — écrasement refusé");

// Entry checks common to both routes; the refusal record or none.
std::optional<ConversionResult> entry_refusal(const ConversionResult& base, const QString& scope_root,
                                              const QString& firm_root) {
  // isFile is false for a folder as well as for a missing path, so both get this message.
  if (!QFileInfo(base.source_path).isFile()) return refused(base, QStringLiteral("Fichier source introuvable"));
  return target_refusal(base, QString::fromLatin1(PDF_EXT), scope_root,
                        QStringLiteral("Cible PDF hors du dossier client sélectionné"), firm_root);
}

ConversionResult unsupported(ConversionResult base, const QString& extension) {
  base.format = format_of(extension);
  return refused(base, QStringLiteral("Format non supporté en conversion PDF V0"), QStringLiteral("unsupported"));
}

// The converter of the extension's family writing `target`; none for an extension outside them.
std::optional<ConversionResult> run_converter(const QString& source, const QString& target, const QString& extension,
                                              const pdf_format_converters::ConverterOptions& options) {
  using namespace pdf_format_converters;
  if (IMAGE_EXTS.contains(extension)) return convert_image_to_pdf(source, target, extension, options);
  if (TEXT_EXTS.contains(extension)) return convert_text_to_pdf(source, target, options);
  if (RTF_EXTS.contains(extension)) return convert_rtf_to_pdf(source, target, options);
  if (OFFICE_EXTS.contains(extension)) return convert_office_to_pdf(source, target, extension, options);
  return std::nullopt;
}

ConversionResult collision(ConversionResult base, const QString& kind, const QString& existing,
                           const std::optional<QString>& fingerprint, const QString& error) {
  base = collision_record(base, error, kind, existing);
  base.pdf_content_sha256 = fingerprint;
  return base;
}

ConversionResult target_name_collision(const ConversionResult& base, const QString& existing,
                                       const std::optional<QString>& fingerprint) {
  return collision(base, QStringLiteral("target_name"), existing, fingerprint, PDF_TARGET_TAKEN);
}

// The converter's record, or the exclusive copy of a PDF source, straight at the target.
ConversionResult direct_route(ConversionResult base, const QString& extension, const ConvertOptions& options) {
  const QString source = base.source_path;
  const QString target = base.target_pdf_path;
  base.format = format_of(extension);
  // An occupied target is sent to the other route, so this second look catches a name taken since
  // then, before any conversion is started.
  if (name_taken(target)) return target_name_collision(base, target, std::nullopt);
  if (extension == QLatin1String(PDF_EXT)) {
    const Placed placed = place_new_file(source, target, {.keep_file_times = true, .inside_root = options.firm_root});
    if (placed.outcome == exclusive_file_copy::CopyOutcome::name_taken)
      return target_name_collision(base, target, std::nullopt);
    if (placed.outcome == exclusive_file_copy::CopyOutcome::failed) return refused(base, placed.error);
    base.detail = conversion_result::Written{.action = QStringLiteral("copy_pdf"),
                                            .record = conversion_result::WrittenRecord::copy};
    return base;
  }
  if (!pdf_format_converters::CONVERTIBLE_RANGING_EXTS.contains(extension)) return unsupported(base, extension);
  if (auto error = parent_folders_error(target, options.firm_root)) return refused(base, *error);
  pdf_format_converters::ConverterOptions converters = options.converters;
  // The converter writes at the target itself here and therefore needs the firm root.
  // make_candidate passes the options as they came, since its output goes to a temporary folder.
  converters.inside_root = options.firm_root;
  std::optional<ConversionResult> converted = run_converter(source, target, extension, converters);
  // The result is used without a test, so each extension listed in CONVERTIBLE_RANGING_EXTS must
  // belong to one of the families of run_converter; extend both together.
  converted->allow_real_target = options.allow_real_target;
  return *converted;
}

// The candidate PDF of the equivalence route: the source itself, or its conversion in `work`.
struct Candidate {
  QString path;
  // When set, this record is the answer of the whole route, and the path and format are empty.
  std::optional<ConversionResult> failure;
  QString format;  // the converter's
};

// The source's content SHA-256 when a reuse is given and the source can be read.
std::optional<QString> reuse_key(const QString& source, const ConvertOptions& options) {
  // Without a reuse the source is not hashed at all. An unreadable source gives no key either, and
  // the conversion then goes on with nothing looked up or kept.
  if (!options.reuse) return std::nullopt;
  return zorva_file_digest::try_sha256_file_in_chunks(source, DIGEST_CHUNK_BYTES);
}

// Tries the cheapest answer first: a PDF source serves as it is, then a kept conversion, and only
// then does a converter run. The work folder belongs to the caller because the candidate inside it
// must last until it has been compared and copied.
Candidate make_candidate(const ConversionResult& base, const QString& extension, const ConvertOptions& options,
                         std::optional<QTemporaryDir>& work) {
  if (extension == QLatin1String(PDF_EXT)) return {base.source_path, std::nullopt, QStringLiteral("pdf")};
  if (!pdf_format_converters::CONVERTIBLE_RANGING_EXTS.contains(extension))
    return {{}, unsupported(base, extension), {}};
  const std::optional<QString> source_sha = reuse_key(base.source_path, options);
  if (source_sha) {
    // The extension is part of the key because it selects the converter: the same bytes named
    // ".txt" or ".rtf" take different paths.
    if (auto kept = options.reuse->find(*source_sha, extension))
      return {kept->pdf_path, std::nullopt, kept->format.value_or(format_of(extension).value_or(QString()))};
  }
  work.emplace(QDir(QDir::tempPath()).filePath(QStringLiteral("zorva_w6b_equiv_XXXXXX")));
  if (!work->isValid())
    throw pdf_format_converters::WorkFolderError(
        QStringLiteral("Dossier de travail impossible dans %1 : %2").arg(QDir::tempPath(), work->errorString()));
  // An original name made of blanks counts as none, and the source's own file name is used:
  // "lettre.docx" gives the candidate "lettre.pdf".
  const QString readable = !options.original_filename.trimmed().isEmpty() ? options.original_filename
                                                                          : QFileInfo(base.source_path).fileName();
  const QString candidate = QDir(work->path()).filePath(safe_pdf_name_from_original(readable));
  const ConversionResult converted = *run_converter(base.source_path, candidate, extension, options.converters);
  const QString format = converted.format.value_or(format_of(extension).value_or(QString()));
  if (converted.ok() && QFileInfo(candidate).isFile()) {
    // Only a successful conversion is kept, and at a moment when its file still exists in the work
    // folder.
    if (source_sha) options.reuse->keep(*source_sha, extension, candidate, converted);
    return {candidate, std::nullopt, format};
  }
  // Built from the base record and not from the converter's, so that the failure names the
  // requested target and not the temporary candidate.
  ConversionResult failure = base;
  failure.format = format;
  // A success that left no file, like a failure without an action, becomes "error"; otherwise the
  // converter's own action, such as "libreoffice_missing", is passed on.
  const QString action = converted.ok() || converted.action().isEmpty() ? QStringLiteral("error") : converted.action();
  return {{}, refused(failure, converted.error().value_or(QStringLiteral("conversion PDF impossible")), action), {}};
}

// A file that cannot be read has no digest and counts as different, so two files are called
// identical only when both were read.
bool same_bytes(const QString& first, const QString& second) {
  const auto first_digest = zorva_file_digest::try_sha256_file_in_chunks(first, DIGEST_CHUNK_BYTES);
  const auto second_digest = zorva_file_digest::try_sha256_file_in_chunks(second, DIGEST_CHUNK_BYTES);
  return first_digest && second_digest && *first_digest == *second_digest;
}

ConversionResult reuse(ConversionResult base, const QString& existing, const QString& fingerprint, bool identical) {
  base = reuse_record(base, existing, QStringLiteral("documentary_sha"), identical);
  base.pdf_content_sha256 = fingerprint;
  return base;
}

// The candidate copied to the target, or to a unique name beside it when allowed.
ConversionResult write_new_copy(ConversionResult base, const QString& candidate, const QString& fingerprint,
                                bool pdf_source, const ConvertOptions& options) {
  const NewFileName name = new_file_name(base.target_pdf_path, options.allow_unique_name);
  if (name.taken) return target_name_collision(base, name.path, fingerprint);
  if (name.refusal) return refused(base, *name.refusal);
  const Placed placed =
      place_new_file(candidate, name.path, {.keep_file_times = true, .inside_root = options.firm_root});
  // The name was occupied between the choice and the copy. This ends as a collision even when
  // unique names are allowed; no second name is tried.
  if (placed.outcome == exclusive_file_copy::CopyOutcome::name_taken)
    return target_name_collision(base, name.path, fingerprint);
  if (placed.outcome == exclusive_file_copy::CopyOutcome::failed) return refused(base, placed.error);
  base.pdf_content_sha256 = fingerprint;
  return written_record(base, pdf_source ? QStringLiteral("copy_pdf") : QStringLiteral("convert_to_pdf"), name.path);
}

// Looks for an equivalent in the client folder, then at the target itself, and writes when neither
// settles the matter. The candidate is fingerprinted once, and the same value serves the search,
// the comparison and the record.
ConversionResult equivalence_route(ConversionResult base, const QString& extension, const QString& scope_root,
                                   const ConvertOptions& options) {
  std::optional<QTemporaryDir> work;  // removed with its content whatever the outcome
  const Candidate candidate = make_candidate(base, extension, options, work);
  if (candidate.failure) return *candidate.failure;
  const bool pdf_source = extension == QLatin1String(PDF_EXT);
  base.format = candidate.format;
  QString fingerprint;
  try {
    fingerprint = sha256_pdf_documentary_v0(candidate.path);
  } catch (const zorva_file_digest::FileReadError& error) {
    return refused(base, QStringLiteral("Impossible de calculer le SHA du PDF candidat : %1").arg(error.message()));
  }
  // The three-way decision over an equivalent document; `collision_path` is named on a refusal.
  const auto decide = [&](const QString& equivalent, const QString& collision_path) {
    // The order matters: identical bytes are reused whatever the options say, then
    // auto_reuse_documentary settles a difference in bytes, then allow_unique_name, and with both
    // off it is a collision. With the default options an equivalent PDF with other bytes is reused
    // and marked as not identical.
    if (same_bytes(candidate.path, equivalent)) return reuse(base, equivalent, fingerprint, true);
    if (options.auto_reuse_documentary) return reuse(base, equivalent, fingerprint, false);
    if (options.allow_unique_name) return write_new_copy(base, candidate.path, fingerprint, pdf_source, options);
    return collision(base, QStringLiteral("documentary"), collision_path, fingerprint,
                     QStringLiteral("Un document équivalent existe déjà — contenu réellement différent"));
  };
  const QString target = base.target_pdf_path;
  // force_new_copy skips this search but not the look at the target's own name below, where an
  // equivalent file can still be reused.
  if (!scope_root.isEmpty() && !options.force_new_copy) {
    if (auto found = find_equivalent_pdf_in_client_scope_v0(fingerprint, scope_root, QFileInfo(target).path()))
      return decide(found->path, found->path);
  }
  if (name_taken(target)) {
    // A folder or a dangling link can hold the name too, so only a file is fingerprinted. One that
    // cannot be read gives no value, which never equals the candidate's.
    if (QFileInfo(target).isFile() && comparable_documentary_sha256(target) == fingerprint) return decide(target, target);
    if (options.allow_unique_name) return write_new_copy(base, candidate.path, fingerprint, pdf_source, options);
    return target_name_collision(base, target, fingerprint);
  }
  return write_new_copy(base, candidate.path, fingerprint, pdf_source, options);
}

}  // namespace

ConversionResult convert_file_to_pdf_v0(const QString& source_path, const QString& target_pdf_path,
                                        const ConvertOptions& options) {
  const QString source = path_containment::normalized_absolute_path(source_path);
  const QString target = path_containment::normalized_absolute_path(target_pdf_path);
  // An empty client folder is kept empty, because the later steps read that as no folder to search
  // or to stay inside.
  const QString scope_root =
      options.search_scope_root.isEmpty() ? QString() : path_containment::normalized_absolute_path(options.search_scope_root);
  const ConversionResult base = base_record(source, target, options.allow_real_target);
  if (auto refusal = entry_refusal(base, scope_root, options.firm_root)) return *refusal;
  const QString extension = routing_extension(options.original_filename, source);
  // An occupied name takes the comparing route even without a client folder, since the file there
  // may be the same document. A first call to a free "a.pdf" goes direct; the same call repeated
  // finds the name taken and compares.
  if (!scope_root.isEmpty() || name_taken(target)) return equivalence_route(base, extension, scope_root, options);
  return direct_route(base, extension, options);
}

}  // namespace ranging_pdf_bridge
