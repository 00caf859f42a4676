// The create-PDF checks and job.
#include "toolbox/toolbox_create_pdf_service.h"

#include "documents/imaging_support.h"
#include "documents/zorva_pdf_engine.h"
#include "foundation/firm_tree_write.h"
#include "foundation/no_replace_rename.h"
#include "toolbox/toolbox_pdf_merge_service.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <exception>

namespace toolbox_create_pdf_service {

namespace merge = toolbox_pdf_merge_service;

namespace {

const QString OFFICE_DEPENDENCY = QStringLiteral("libreoffice");
const QString DESTINATION_UNREACHABLE = QStringLiteral("Le dossier de destination n'est pas accessible.");

// These extensions all need LibreOffice. They are stored in lower case with the dot, so a caller
// lowers an extension before looking it up.
const QSet<QString> OFFICE_EXTENSIONS{QStringLiteral(".csv"), QStringLiteral(".doc"),  QStringLiteral(".docx"),
                                      QStringLiteral(".odp"), QStringLiteral(".ods"),  QStringLiteral(".odt"),
                                      QStringLiteral(".ppt"), QStringLiteral(".pptx"), QStringLiteral(".xls"),
                                      QStringLiteral(".xlsx")};
// The images the bridge converts, the tool's own and the further ones it refuses.
const QSet<QString> IMAGE_EXTENSIONS{QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"),
                                     QStringLiteral(".bmp"), QStringLiteral(".gif"),  QStringLiteral(".tif"),
                                     QStringLiteral(".tiff"), QStringLiteral(".webp")};

// A component missing from the map counts as not installed, so an empty map makes every format
// that needs a component unready, while a PDF, which needs none, stays ready.
bool installed(const DependencyMap& dependencies, const QString& id) {
  const auto found = dependencies.constFind(id);
  return found != dependencies.constEnd() && found->installed;
}

// The source's digest, empty when it cannot be read.
QString digest_or_empty(const QString& path) {
  // The empty string stands for "no digest": create() then skips the comparison instead of failing
  // a conversion because the source could not be hashed.
  try {
    return sha256_file(path);
  } catch (const std::exception&) {
    return {};
  }
}

// Holds the state of one create() call: the result being filled, the clock and the caller's cancel
// token and callback. The last two are kept as a pointer and a reference, so an Operation must not
// outlive the call that received them.
class Operation {
 public:
  Operation(const QString& input_path, const QString& output_path, const CancelToken* cancel_token,
            const StatusCallback& status_callback)
      : cancel_token_(cancel_token), status_callback_(status_callback) {
    // The clock starts before the paths are resolved, so the reported duration covers the checks,
    // the conversion and the final digest.
    clock_.start();
    result_.input_path = merge::canonical_path(input_path, false);
    result_.output_path = merge::canonical_path(output_path, false);
    // The format is the extension without its dot: ".pdf" becomes "pdf", the form create()
    // compares when it chooses the closing message.
    result_.input_format = extension_of(result_.input_path).mid(1);
  }

  // Hands out the stored result itself, not a copy, so the paths and sizes create() writes through
  // it are also present in what fail() and cancelled() return.
  CreatePdfResult& result() { return result_; }
  bool cancel_requested() const { return cancel_token_ && cancel_token_->cancelled(); }
  void status(const QString& text) const {
    if (status_callback_) status_callback_(text);
  }
  double elapsed_seconds() const { return static_cast<double>(clock_.nsecsElapsed()) / 1e9; }

  // Fills the error fields and returns a copy of the result. Values already set, such as
  // input_size, stay in it, so a late failure tells more than an early one.
  CreatePdfResult fail(const QString& code, const QString& message, const QString& details = {}) {
    result_.success = false;
    result_.error_code = code;
    result_.user_message = message;
    result_.technical_details = merge::truncate_text(details);
    return result_;
  }
  CreatePdfResult cancelled() {
    // A cancellation travels as a failure with the code "cancelled" and the extra flag, so callers
    // testing only success still see that no PDF was delivered.
    result_.cancelled = true;
    return fail(QStringLiteral("cancelled"), QStringLiteral("Conversion annulée."));
  }

 private:
  const CancelToken* cancel_token_;
  const StatusCallback& status_callback_;
  QElapsedTimer clock_;
  CreatePdfResult result_;
};

QString bridge_details(const conversion_result::ConversionResult& converted) {
  // Both values go in with a single arg() call, so a percent sign inside the action is not taken
  // for a placeholder. A conversion without a return code leaves the end blank: "action=copy_pdf
  // returncode=".
  return QStringLiteral("action=%1 returncode=%2")
      .arg(converted.action(), converted.returncode ? QString::number(*converted.returncode) : QString());
}

}  // namespace

const QHash<QString, QString>& ENGINE_LABELS() {
  // Built on the first call and kept for the life of the process, so the returned reference and
  // iterators into the table stay valid.
  static const QHash<QString, QString> labels{
      {QStringLiteral("copy_pdf"), QStringLiteral("Copie PDF")},
      {QStringLiteral("image_to_pdf"), imaging_support::IMAGING_LIBRARY_NAME},
      {QStringLiteral("text_to_pdf"), toolbox_dependency_manager::PDF_GENERATOR_NAME},
      {QStringLiteral("rtf_to_pdf"), toolbox_dependency_manager::PDF_GENERATOR_NAME + QStringLiteral(" / textutil")},
      {QStringLiteral("office_to_pdf"), QStringLiteral("LibreOffice")}};
  return labels;
}

QString engine_label(const QString& action) {
  if (const auto found = ENGINE_LABELS().constFind(action); found != ENGINE_LABELS().constEnd()) return *found;
  return action.isEmpty() ? QStringLiteral("inconnu") : action;
}

// Takes the part from the last dot, in lower case: "Rapport.v2.PDF" gives ".pdf". A name without a
// dot, or whose only dot comes first, gives an empty string, so a file named ".pdf" has no
// extension here.
QString extension_of(const QString& path) {
  const QString name = QFileInfo(QDir::fromNativeSeparators(path.trimmed())).fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot > 0 ? name.mid(dot).toLower() : QString();
}

bool is_supported_extension(const QString& extension) { return SUPPORTED_EXTENSIONS.contains(extension.toLower()); }

bool is_dangerous_extension(const QString& extension) { return DANGEROUS_EXTENSIONS.contains(extension.toLower()); }

// An empty list has two meanings: a PDF, which is only copied, or an extension not known here.
// Conversely ".bmp" gets a component although the tool does not accept it. Callers must therefore
// test support separately, as evaluate_format_dependencies does.
QStringList required_dependencies_for_extension(const QString& extension) {
  const QString ext = extension.toLower();
  if (ext == QLatin1String(".heic")) return {QStringLiteral("imaging"), QStringLiteral("imaging_heic")};
  if (IMAGE_EXTENSIONS.contains(ext)) return {QStringLiteral("imaging")};
  if (ext == QLatin1String(".txt") || ext == QLatin1String(".rtf")) return {QStringLiteral("pdf_generator")};
  if (OFFICE_EXTENSIONS.contains(ext)) return {OFFICE_DEPENDENCY};
  return {};
}

// The extension must come with its dot, because the tables hold it that way: ".DOCX" is found
// after lowering, while "docx" is reported as an unsupported format.
FormatDependencyStatus evaluate_format_dependencies(const QString& extension, const DependencyMap& dependencies) {
  const QString ext = extension.toLower();
  FormatDependencyStatus status;
  status.format_ext = ext.startsWith(QLatin1Char('.')) ? ext.mid(1) : ext;
  status.required_dependency_ids = required_dependencies_for_extension(ext);
  for (const QString& id : status.required_dependency_ids)
    if (!installed(dependencies, id)) status.missing_dependency_ids << id;
  // Support is judged apart from the components, since an unsupported format may have nothing
  // missing and would otherwise look ready.
  const bool accepted = is_supported_extension(ext);
  status.ready = accepted && status.missing_dependency_ids.isEmpty();
  // The order sets which message wins: an unsupported format first, then LibreOffice with its own
  // sentence, then the other missing components by name. For ".heic" with both components absent,
  // the last message lists two names.
  if (!accepted) {
    status.user_message = QStringLiteral("Format non pris en charge.");
  } else if (status.missing_dependency_ids.contains(OFFICE_DEPENDENCY)) {
    status.user_message = QStringLiteral("LibreOffice est nécessaire pour convertir ce type de document.");
  } else if (!status.missing_dependency_ids.isEmpty()) {
    QStringList names;
    for (const QString& id : status.missing_dependency_ids) {
      const auto found = dependencies.constFind(id);
      // Falls back to the raw id when the map has no entry for the component or the entry has no
      // display name, so the message never contains an empty name.
      names << (found != dependencies.constEnd() && !found->display_name.isEmpty() ? found->display_name : id);
    }
    status.user_message = QStringLiteral("Composant nécessaire : %1.").arg(names.join(QStringLiteral(", ")));
  } else {
    status.user_message = QStringLiteral("Prêt pour la conversion.");
  }
  return status;
}

bool base_toolbox_dependencies_ready(const DependencyMap& dependencies) {
  return installed(dependencies, QStringLiteral("imaging")) && installed(dependencies, QStringLiteral("pdf_generator"));
}

// Returns the refusal to show, or nullopt when the file is accepted. The checks run from the path
// to the content, so a folder named "x.pdf" is refused as a folder before its extension is
// considered.
std::optional<QString> validate_input_file(const QString& path) {
  if (path.trimmed().isEmpty()) return QStringLiteral("Aucun fichier sélectionné.");
  const QFileInfo info(merge::canonical_path(path, false));
  if (info.isDir()) return QStringLiteral("Veuillez sélectionner un fichier, pas un dossier.");
  if (!info.isFile()) return QStringLiteral("Fichier source introuvable.");
  const QString ext = extension_of(info.filePath());
  // Tested before general support: these extensions are unsupported too, and the later test would
  // give them the vaguer message.
  if (is_dangerous_extension(ext)) return QStringLiteral("Ce type de fichier n'est pas autorisé.");
  if (!is_supported_extension(ext)) return QStringLiteral("Format non pris en charge.");
  if (info.size() < 0) return QStringLiteral("Impossible de lire le fichier source.");
  if (info.size() == 0) return QStringLiteral("Le fichier est vide.");
  return std::nullopt;
}

std::optional<QString> validate_output_destination(const QString& input_path, const QString& output_path) {
  if (output_path.trimmed().isEmpty()) return QStringLiteral("Aucune destination sélectionnée.");
  const QString destination = merge::canonical_path(output_path, false);
  // Both paths are made canonical before the comparison, so two spellings that resolve to the same
  // path are recognised as one file. An empty input skips this test, which lets a destination be
  // checked alone.
  if (!input_path.trimmed().isEmpty() && merge::canonical_path(input_path, false) == destination)
    return QStringLiteral("La destination ne peut pas être identique au fichier d'entrée.");
  if (!destination.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
    return QStringLiteral("La destination doit être un fichier PDF.");
  const QFileInfo info(destination);
  // exists() follows a symbolic link and answers false when its target is gone, so isSymLink() is
  // needed to refuse a name taken by a dangling link.
  if (info.exists() || info.isSymLink()) return QStringLiteral("Ce fichier existe déjà. Choisissez un autre nom.");
  const QString folder = info.absolutePath();
  // Reached only once the name itself is acceptable, so a refused destination leaves no new folder
  // behind.
  if (!QDir().mkpath(folder) || !merge::folder_write_probe(folder)) return DESTINATION_UNREACHABLE;
  return std::nullopt;
}

// Suggests a free name in the source's own folder. "rapport.pdf" becomes "rapport_copie.pdf", as
// the plain name would be the source itself; other formats get their name from the bridge. The
// result is only a proposal: the name can be taken before the job runs, so create() checks again.
QString propose_output_path(const QString& input_path) {
  const QFileInfo source(merge::canonical_path(input_path, false));
  QString name;
  if (extension_of(source.fileName()) == QLatin1String(".pdf")) {
    // Four characters are the length of ".pdf" in upper or lower case, so the stem keeps its own
    // capitals.
    const QString stem = source.fileName().chopped(4);
    name = (stem.isEmpty() ? QStringLiteral("document") : stem) + PDF_COPY_SUFFIX + QStringLiteral(".pdf");
  } else {
    name = ranging_pdf_bridge::safe_pdf_name_from_original(source.fileName());
  }
  return ensure_unique_output_path(source.dir().filePath(name));
}

QString ensure_unique_output_path(const QString& candidate) { return merge::ensure_unique_output_path(candidate); }

// Goes from cheap tests to costly ones: existence, size, the five header bytes, then the page
// count. The header must stand at the very start, and a file shorter than five bytes fails the
// comparison as well.
std::optional<QString> validate_output_pdf(const QString& path) {
  const QFileInfo info(path);
  if (!info.isFile()) return QStringLiteral("Aucun PDF produit.");
  if (info.size() < 0) return QStringLiteral("Impossible de lire le PDF produit.");
  if (info.size() == 0) return QStringLiteral("Le PDF produit est vide.");
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("Impossible de lire le PDF produit.");
  const QByteArray head = file.read(5);
  if (file.error() != QFileDevice::NoError) return QStringLiteral("Impossible de lire le PDF produit.");
  if (head != "%PDF-") return QStringLiteral("Le fichier produit n'est pas un PDF valide.");
  file.close();
  try {
    // One page is enough to accept. A count of zero does not refuse the file at once: like an
    // exception, it leads to the structural test below.
    if (zorva_pdf_engine::get_page_count(path) >= 1) return std::nullopt;
  } catch (const std::exception&) {
    // An unreadable page tree: the minimal structure decides.
  }
  if (merge::minimal_pdf_structure_valid(path)) return std::nullopt;
  return QStringLiteral("Le PDF produit semble invalide.");
}

QString sha256_file(const QString& path) { return merge::sha256_file(path); }

QString format_size_bytes(qint64 bytes) { return merge::format_size_bytes(bytes); }

// The dependency map is a snapshot taken at construction. A component installed later is seen only
// by a service built with a new map.
CreatePdfService::CreatePdfService(DependencyMap dependencies, ConvertFunction convert_fn)
    : dependencies_(std::move(dependencies)), convert_fn_(std::move(convert_fn)) {}

// Until the conversion starts, a refusal has no temporary file to clear. From then until the move,
// every return below first removes the temporary file, and a new early return there must do the
// same.
CreatePdfResult CreatePdfService::create(const QString& input_path, const QString& output_path,
                                         const CancelToken* cancel_token, const StatusCallback& status_callback) const {
  Operation operation(input_path, output_path, cancel_token, status_callback);
  CreatePdfResult& result = operation.result();

  if (const auto error = validate_input_file(input_path)) return operation.fail(QStringLiteral("invalid_input"), *error);
  if (const auto error = validate_output_destination(input_path, output_path))
    return operation.fail(QStringLiteral("invalid_output"), *error);
  const FormatDependencyStatus readiness =
      evaluate_format_dependencies(extension_of(result.input_path), dependencies_);
  if (!readiness.ready) {
    return operation.fail(QStringLiteral("missing_dependency"), readiness.user_message,
                          readiness.missing_dependency_ids.join(QLatin1Char(',')));
  }
  if (operation.cancel_requested()) return operation.cancelled();

  const QFileInfo source(result.input_path);
  result.input_size = std::max<qint64>(0, source.size());
  // Taken before the bridge opens the source, so that a change made during the conversion shows up
  // in the second digest.
  const QString digest_before = digest_or_empty(result.input_path);

  const QString folder = QFileInfo(result.output_path).absolutePath();
  QDir().mkpath(folder);
  // The temporary file lies in the destination folder so that the final step can be a rename
  // within one folder rather than a copy between volumes.
  const QString temporary = merge::hidden_temporary_path(folder, TEMPORARY_PREFIX, QStringLiteral(".pdf"));

  operation.status(QStringLiteral("Conversion…"));
  conversion_result::ConversionResult converted;
  try {
    ranging_pdf_bridge::ConvertOptions options;
    options.original_filename = source.fileName();
    options.allow_real_target = true;
    converted = convert_fn_(result.input_path, temporary, options);
  } catch (const std::exception& error) {
    merge::safe_remove(temporary);
    return operation.fail(QStringLiteral("conversion_exception"), QStringLiteral("Échec de la conversion."),
                          QString::fromUtf8(error.what()));
  }
  // Tested before the conversion's outcome, so a user who cancelled is told so even if the bridge
  // also reported an error.
  if (operation.cancel_requested()) {
    merge::safe_remove(temporary);
    return operation.cancelled();
  }
  if (!converted.ok()) {
    merge::safe_remove(temporary);
    if (converted.target_exists().value_or(false)) {
      return operation.fail(QStringLiteral("target_exists"), QStringLiteral("Ce fichier existe déjà. Choisissez un autre nom."),
                            bridge_details(converted));
    }
    if (converted.action() == QLatin1String("unsupported"))
      return operation.fail(QStringLiteral("unsupported"), QStringLiteral("Format non pris en charge."), bridge_details(converted));
    // The bridge's own error text is shown when it has one; blank or missing text gives the
    // general sentence.
    const QString message = converted.error().value_or(QString()).trimmed();
    return operation.fail(QStringLiteral("conversion_failed"),
                          message.isEmpty() ? QStringLiteral("Échec de la conversion.") : message, bridge_details(converted));
  }

  operation.status(QStringLiteral("Validation…"));
  if (const auto error = validate_output_pdf(temporary)) {
    merge::safe_remove(temporary);
    return operation.fail(QStringLiteral("invalid_pdf_output"), *error);
  }
  // The last point where a cancellation counts. Once the file has been moved, a later request is
  // ignored and the job ends normally.
  if (operation.cancel_requested()) {
    merge::safe_remove(temporary);
    return operation.cancelled();
  }

  operation.status(QStringLiteral("Finalisation…"));
  // A file someone placed at the destination meanwhile is never replaced.
  firm_tree_write::give_document_mode(temporary);
  // The destination was free at validation, but the conversion may have taken long. The rename
  // itself settles the question, and a name taken meanwhile ends as "promote_failed" with
  // "target_exists" in the details.
  const no_replace_rename::RenameResult moved = no_replace_rename::rename_no_replace(temporary, result.output_path);
  if (!moved.moved()) {
    merge::safe_remove(temporary);
    const QString details =
        moved.outcome == no_replace_rename::RenameOutcome::target_exists ? QStringLiteral("target_exists") : moved.error;
    return operation.fail(QStringLiteral("promote_failed"), QStringLiteral("Impossible d'enregistrer le PDF final."),
                          details);
  }
  // The comparison needs both digests. If either reading failed, nothing is known about a change
  // and the PDF is kept.
  if (!digest_before.isEmpty()) {
    const QString digest_after = digest_or_empty(result.input_path);
    if (!digest_after.isEmpty() && digest_after != digest_before) {
      // The rename succeeded only because the name was free, so the file removed here is the one
      // this job produced.
      merge::safe_remove(result.output_path);
      return operation.fail(QStringLiteral("input_changed"),
                            QStringLiteral("Le fichier d'origine a été modifié — opération annulée."));
    }
  }

  // Filled only on success. The engine comes from the action the bridge reports, not from the
  // extension: "office_to_pdf" gives "LibreOffice".
  result.conversion_engine = engine_label(converted.action());
  result.warning = converted.warning.value_or(QString());
  result.output_size = std::max<qint64>(0, QFileInfo(result.output_path).size());
  result.duration_seconds = operation.elapsed_seconds();
  result.success = true;
  result.user_message = result.input_format == QLatin1String("pdf")
                            ? QStringLiteral("Copie PDF créée. L'original est intact.")
                            : QStringLiteral("PDF créé. L'original est intact.");
  result.technical_details = QStringLiteral("action=") + converted.action();
  return result;
}

}  // namespace toolbox_create_pdf_service
