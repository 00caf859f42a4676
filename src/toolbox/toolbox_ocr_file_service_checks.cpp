// The OCR tool's path forms, input and destination checks, error messages, language listing,
// readiness tests and console lines.

#include "toolbox/toolbox_ocr_file_service.h"

#include "documents/imaging_support.h"
#include "foundation/console_tags.h"
#include "foundation/external_process.h"
#include "foundation/zorva_logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <cstdio>
#include <filesystem>

// Decides whether an OCR job may start and puts each refusal into words. Paths are first brought
// to a canonical form and matched against the composed and decomposed spellings of accented names;
// the input and destination checks then work on the resolved path and return the text of the first
// rule that fails. The readiness tests ask the runtime resolver, the Tesseract program, the
// tessdata folder or the PDF engine afresh at each call. Console lines pass through one writer,
// which sends the same text to the standard output and to the log category.
Q_LOGGING_CATEGORY(zorva_ocr_log, "zorva.ocr")

namespace toolbox_ocr_file_service {

namespace merge = toolbox_pdf_merge_service;
namespace ep = zorva_windows_external_process;

namespace {

const QString UNSUPPORTED_FORMAT = QStringLiteral("Format non pris en charge.");
const QString UNREADABLE_FILE = QStringLiteral("Impossible de lire le fichier.");
const QString FOLDER_NOT_ACCESSIBLE = QStringLiteral("Le dossier de destination n'est pas accessible.");
const QString RECOGNITION_NOT_FINISHED =
    QStringLiteral("La reconnaissance n'a pas pu être terminée. Le fichier d'origine n'a pas été modifié.");

bool regular_file(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

// exists() follows links and answers false for a link whose target is gone; the second test still
// counts such a link as an occupied name.
bool something_exists(const QString& path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }

// Returns nothing on an error, so that the caller can tell an unreadable file from an empty one,
// which gives 0. The error_code overload reports a failed size query without throwing.
std::optional<qint64> file_size(const QString& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(std::filesystem::path(path.toStdU16String()), error);
  if (error) return std::nullopt;
  return static_cast<qint64>(size);
}

// "True"/"False", as the console lines write booleans.
QString word(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

// One console line: "<tag> key=value ...", empty values left out, control characters escaped.
void write_console_line(const char* tag, const QList<std::pair<QString, QString>>& fields) {
  QString line = QString::fromLatin1(tag);
  for (const auto& [key, value] : fields) {
    if (value.isEmpty()) continue;
    // Values such as paths may hold line breaks; escaping them keeps each record on one line.
    line += u' ' + key + u'=' + zorva_logging::escape_control_characters(value);
  }
  const QByteArray bytes = line.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  // Flushed at once, since a redirected standard output is block-buffered and the line could
  // otherwise appear late or be lost in a crash.
  std::fflush(stdout);
  qCCritical(zorva_ocr_log).noquote() << line;
}

// Codes of a listing: the lines of both outputs, trimmed and lower-cased, of exactly three letters.
QStringList language_codes(const QString& output) {
  // The length rule also drops the heading Tesseract prints above its list, and longer names such
  // as "chi_sim"; "fra" and "osd" pass.
  static const QRegularExpression code(QStringLiteral("^[a-z]{3}$"));
  QStringList codes;
  for (const QString& line : output.split(QLatin1Char('\n'))) {
    const QString candidate = line.trimmed().toLower();
    if (code.match(candidate).hasMatch() && !codes.contains(candidate)) codes << candidate;
  }
  codes.sort();
  return codes;
}

}  // namespace

QString normalize_unicode_text(const QString& text) { return text.trimmed().normalized(QString::NormalizationForm_C); }

QString normalize_unicode_path(const QString& path) {
  return merge::canonical_path(path).normalized(QString::NormalizationForm_C);
}

// An accented letter can be stored as one code point or as a letter plus a combining mark:
// "résumé.pdf" has 10 code points in NFC and 12 in NFD. On a file system that compares names
// exactly these are two different files, so a path typed or passed in one form may only exist in
// the other.
SourcePathResolution resolve_source_path_details(const QString& path) {
  SourcePathResolution resolution;
  resolution.raw_path = path;
  const QString exact = merge::canonical_path(path);
  resolution.selected_path = exact;
  if (exact.isEmpty()) return resolution;
  const QString nfc = exact.normalized(QString::NormalizationForm_C);
  const QString nfd = exact.normalized(QString::NormalizationForm_D);
  resolution.exact_exists = regular_file(exact);
  resolution.nfc_exists = nfc != exact && regular_file(nfc);
  resolution.nfd_exists = nfd != exact && regular_file(nfd);
  // The exact form wins whenever it exists, so a neighbour whose name differs only in its
  // normalization is not picked instead. When no form exists, the exact path stays selected and
  // the caller's own check reports it as missing.
  if (!resolution.exact_exists) {
    if (resolution.nfc_exists) {
      resolution.selected_path = nfc;
    } else if (resolution.nfd_exists) {
      resolution.selected_path = nfd;
    }
  }
  return resolution;
}

QString resolve_source_path(const QString& path) { return resolve_source_path_details(path).selected_path; }

QString ocr_output_path(const QString& path) { return normalize_unicode_path(merge::canonical_path(path)); }

QString extension_of(const QString& path) {
  const QString name = QFileInfo(path.trimmed()).fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // Covers both a name without a dot (-1) and one whose only dot leads it (0), such as ".pdf".
  if (dot <= 0) return {};
  qsizetype first_other = 0;
  while (first_other < name.size() && name[first_other] == QLatin1Char('.')) ++first_other;
  // The last dot may still belong to a run of leading dots: in "..pdf" it is at 1 and the first
  // other character at 2, so there is no extension. In "..a.PDF" the values are 3 and 2, which
  // gives ".pdf".
  if (dot < first_other) return {};
  return name.mid(dot).toLower();
}

// These three lookups compare exactly, so they expect the lower-case, dotted form that
// extension_of returns; ".PDF" or "pdf" would not be found.
bool is_supported_extension(const QString& extension) { return SUPPORTED_EXTENSIONS.contains(extension); }
bool is_dangerous_extension(const QString& extension) { return DANGEROUS_EXTENSIONS.contains(extension); }
bool is_image_extension(const QString& extension) { return IMAGE_EXTENSIONS.contains(extension); }

QString propose_output_basename(const QString& source_path) {
  const QString name = QFileInfo(resolve_source_path(source_path)).fileName();
  const QString extension = extension_of(name);
  QString stem = name.chopped(extension.size());
  if (stem.isEmpty()) stem = QStringLiteral("document");
  // Keeps the suffix from piling up: "scan_OCR.pdf" proposes "scan_OCR.pdf" again, not
  // "scan_OCR_OCR.pdf". The test is case-sensitive, so "scan_ocr.png" becomes "scan_ocr_OCR.pdf".
  if (stem.endsWith(QStringLiteral("_OCR"))) stem.chop(4);
  return stem + QStringLiteral("_OCR.pdf");
}

// The rules run from cheap to costly: path, file type, extension and size come before anything is
// opened, and the PDF library is asked last. Their order also decides which message the user sees
// when several rules fail.
std::optional<QString> validate_input_file(const QString& path, bool heic_ok) {
  const SourcePathResolution resolution = resolve_source_path_details(path);
  const QString resolved = resolution.selected_path;
  if (resolved.trimmed().isEmpty()) return QStringLiteral("Chemin invalide.");
  const QFileInfo info(resolved);
  if (info.isDir()) return QStringLiteral("Veuillez sélectionner un fichier, pas un dossier.");
  if (!info.isFile()) {
    // Only a missing file is logged, with the result for each spelling tried, since that is where
    // a normalization mismatch shows.
    log_ocr_path_resolution(resolution);
    return QStringLiteral("Fichier introuvable.");
  }
  const QString extension = extension_of(resolved);
  // Both cases share one message, but the separate dangerous list keeps an extension refused even
  // if it is later added to the supported ones.
  if (is_dangerous_extension(extension) || !is_supported_extension(extension)) return UNSUPPORTED_FORMAT;
  if (extension == QStringLiteral(".heic") && !heic_ok) return HEIC_UNSUPPORTED_MESSAGE;
  const std::optional<qint64> size = file_size(resolved);
  if (!size) return UNREADABLE_FILE;
  if (*size == 0) return QStringLiteral("Le fichier est vide.");
  // Images stop here with only their name and size checked; their content is not decoded at this
  // point.
  if (extension != merge::PDF_EXTENSION) return std::nullopt;
  QFile file(resolved);
  if (!file.open(QIODevice::ReadOnly)) return UNREADABLE_FILE;
  const QByteArray header = file.read(5);
  file.close();
  // The signature must stand at byte 0. A file shorter than five bytes gives a shorter header and
  // fails the same comparison.
  if (header != QByteArrayLiteral("%PDF-")) return QStringLiteral("Fichier PDF invalide.");
  // Asked before the page count, so that a protected file gets its own message rather than the
  // general one for unreadable PDFs.
  if (merge::is_pdf_password_protected(resolved)) return QStringLiteral("PDF protégé par mot de passe.");
  if (merge::count_pdf_pages(resolved) == 0 || !zorva_pdf_engine::page_tree_is_sound(resolved)) {
    return QStringLiteral("PDF invalide ou illisible.");
  }
  return std::nullopt;
}

// The answer holds only for the moment of the call: another program may create the file
// afterwards, so the final move must still refuse to replace anything.
std::optional<QString> validate_output_destination(const QString& source_path, const QString& destination_path) {
  if (const auto refused = merge::validate_output_basename(QFileInfo(destination_path.trimmed()).fileName())) {
    return refused;
  }
  const QString destination = ocr_output_path(destination_path);
  // Must come before the existence test: the source exists, so choosing it as destination would
  // otherwise be reported as a mere name clash.
  if (merge::same_file(destination, resolve_source_path(source_path))) {
    return QStringLiteral("Le PDF final ne peut pas remplacer le fichier source.");
  }
  if (!merge::is_pdf_extension(destination)) return QStringLiteral("La destination doit être un fichier PDF.");
  if (something_exists(destination)) return QStringLiteral("Ce fichier existe déjà. Choisissez un autre nom.");
  const QString folder = QFileInfo(destination).absolutePath();
  // mkpath also creates missing parents, and this function does not remove them when the write
  // probe then fails.
  if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) return FOLDER_NOT_ACCESSIBLE;
  if (!merge::folder_write_probe(folder)) return FOLDER_NOT_ACCESSIBLE;
  return std::nullopt;
}

QString user_message_for_ocr_error(const QString& error_code) {
  static const QMap<QString, QString> messages{
      {QStringLiteral("invalid_input"), QStringLiteral("Le fichier semble inaccessible.")},
      {QStringLiteral("dependency_missing"), QStringLiteral("La langue OCR sélectionnée n'est pas disponible.")},
      {QStringLiteral("language_missing"), QStringLiteral("La langue OCR sélectionnée n'est pas disponible.")},
      {QStringLiteral("invalid_output"), QStringLiteral("Le fichier de destination ne peut pas être créé.")},
      {QStringLiteral("invalid_analysis"), QStringLiteral("Le PDF ne contient aucune page exploitable.")},
      {QStringLiteral("already_searchable"), QStringLiteral("Ce PDF contient déjà du texte sélectionnable.")},
      {QStringLiteral("prepare_failed"), QStringLiteral("Impossible de préparer le document pour l'OCR.")},
      {QStringLiteral("pdf_text_layer_missing"),
       QStringLiteral("Le texte n'a pas pu être extrait du document. Vérifiez la qualité du scan.")},
      {QStringLiteral("timeout"), QStringLiteral("L'OCR a pris trop de temps. Le fichier d'origine n'a pas été modifié.")},
      {QStringLiteral("promote_failed"), QStringLiteral("Le fichier de destination ne peut pas être créé.")},
      {QStringLiteral("invalid_pdf_output"), QStringLiteral("Le PDF produit n'est pas valide.")},
      {QStringLiteral("analyze_failed"), QStringLiteral("Impossible d'analyser le PDF.")},
      {QStringLiteral("input_changed"), INPUT_CHANGED_MESSAGE},
      {QStringLiteral("cancelled"), CANCELLED_MESSAGE},
  };
  // A code without an entry, including an empty one, gets the general message that recognition was
  // not finished.
  return messages.value(error_code, RECOGNITION_NOT_FINISHED);
}

QStringList list_tesseract_languages(const QString& tesseract_path, const LanguageListOptions& options) {
  if (!regular_file(tesseract_path)) return {};
  // With a tessdata folder the resolver does the listing for that folder; without one, Tesseract
  // is run here and looks in its own default place.
  if (!options.tessdata_dir.isEmpty()) {
    return ocr_runtime_resolver::list_tesseract_languages(tesseract_path, options.tessdata_dir, options.timeout).languages;
  }
  const ep::ExternalProcessResultV0 run =
      ep::run_external_process_v0({tesseract_path, QStringLiteral("--list-langs")}, {.timeout = options.timeout});
  if (run.pid == 0 || run.timed_out) return {};
  // Some Tesseract releases print the list on standard error, so both streams are read. The line
  // break between them keeps the last line of one from merging with the first of the other.
  return language_codes(run.stdout_text + u'\n' + run.stderr_text);
}

bool french_language_available(const QString& tesseract_path, const QString& tessdata_dir) {
  if (!tessdata_dir.isEmpty()) {
    return list_tesseract_languages(tesseract_path, {.tessdata_dir = tessdata_dir}).contains(DEFAULT_LANGUAGE);
  }
  // Without a folder the question is put to the resolved runtime, and tesseract_path plays no part
  // in the answer.
  return ocr_runtime_resolver::language_code_available(ocr_runtime_resolver::resolve_ocr_runtime(), DEFAULT_LANGUAGE);
}

// The records are not read: only the resolver's current answer counts, and its message is replaced
// by a general one when blank.
std::pair<bool, QString> ocr_core_dependencies_ready(const DependencyRecords&) {
  const ocr_runtime_resolver::OcrRuntimeResolution resolution = ocr_runtime_resolver::resolve_ocr_runtime();
  if (resolution.runtime_available) return {true, {}};
  const QString message = resolution.user_message.trimmed();
  return {false, message.isEmpty() ? QStringLiteral("Composant OCR nécessaire.") : message};
}

bool heic_supported(const DependencyRecords& records) {
  const auto entry = records.constFind(QStringLiteral("imaging_heic"));
  // A record is believed only when it says installed; a missing or negative one leads to asking
  // the image reader itself.
  if (entry != records.constEnd() && entry->installed) return true;
  return imaging_support::heic_reader_available();
}

// Tesseract's "pdf" argument names the file configs/pdf in this folder, and its PDF writer loads
// pdf.ttf from there, so a folder with language data alone cannot produce a PDF. A font file of 63
// bytes or fewer counts as missing.
std::pair<bool, QString> tessdata_pdf_output_ready(const QString& tessdata_dir) {
  if (tessdata_dir.trimmed().isEmpty() || !QFileInfo(tessdata_dir).isDir()) return {false, QStringLiteral("tessdata_missing")};
  const QDir folder(tessdata_dir);
  if (!QFileInfo(folder.filePath(PDF_OUTPUT_CONFIG)).isFile()) return {false, QStringLiteral("pdf_config_missing")};
  const QFileInfo font(folder.filePath(PDF_FONT_FILE));
  if (!font.isFile() || font.size() < MIN_PDF_FONT_BYTES) return {false, QStringLiteral("pdf_font_missing")};
  return {true, {}};
}

bool pdf_engine_ready() {
  try {
    // Called only for its exception; the returned name is not used.
    zorva_pdf_engine::get_pdf_engine_name();
  } catch (const zorva_pdf_engine::PdfEngineError&) {
    return false;
  }
  return true;  // Qt PDF and the PDF library are linked into this build
}

void log_ocr_path_resolution(const SourcePathResolution& resolution) {
  // The booleans are written as words, so they are never empty and the three test results appear
  // in every such line, even when a path is blank and left out.
  write_console_line(console_tags::OCR_PATH, {{QStringLiteral("raw_path"), resolution.raw_path},
                                              {QStringLiteral("exact_exists"), word(resolution.exact_exists)},
                                              {QStringLiteral("nfc_exists"), word(resolution.nfc_exists)},
                                              {QStringLiteral("nfd_exists"), word(resolution.nfd_exists)},
                                              {QStringLiteral("selected_path"), resolution.selected_path}});
}

void log_ocr_error(const OcrErrorFields& fields) {
  QList<std::pair<QString, QString>> line{{QStringLiteral("stage"), fields.stage},
                                          {QStringLiteral("error_code"), fields.error_code},
                                          {QStringLiteral("source"), fields.source},
                                          {QStringLiteral("output"), fields.output},
                                          {QStringLiteral("language"), fields.language}};
  // Extra fields follow the fixed ones in the caller's order, and a repeated key is written twice
  // rather than merged.
  line += fields.extra;
  write_console_line(console_tags::OCR_ERROR, line);
}

}  // namespace toolbox_ocr_file_service
