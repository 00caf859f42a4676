// The PDF tools' file routines and the merge job.

#include "toolbox/toolbox_pdf_merge_service.h"

#include "documents/pdf_structure_check.h"
#include "documents/qpdf_file_input.h"
#include "documents/zorva_pdf_engine.h"
#include "filing/helpers/file_sha256.h"
#include "foundation/firm_tree_write.h"
#include "foundation/no_replace_rename.h"
#include "toolbox/first_failure_in_order.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <map>

namespace toolbox_pdf_merge_service {

namespace {

// Only a lone "~" or a "~" followed by a separator is replaced; "~name/x.pdf" comes back
// unchanged. mid(1) keeps the separator, so "~/x.pdf" becomes the home folder followed by
// "/x.pdf".
QString expand_home(const QString& text) {
  if (text == QStringLiteral("~")) return QDir::homePath();
  if (text.startsWith(QStringLiteral("~/")) || text.startsWith(QStringLiteral("~\\"))) return QDir::homePath() + text.mid(1);
  return text;
}

// The separator after the colon is required: "C:/x" passes, while "C:" and "C:x" do not, so
// canonical_path treats those two as relative.
bool is_drive_path(const QString& path) {
  return path.size() >= 3 && path[0].isLetter() && path[1] == QLatin1Char(':') &&
         (path[2] == QLatin1Char('/') || path[2] == QLatin1Char('\\'));
}

// The name from its last dot on, dots leading the name opening none; empty when none.
QString extension_of(const QString& path) {
  QString name = QDir::fromNativeSeparators(path);
  name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
  // start skips the leading dots, and the last dot counts only at or after it: ".pdf" gives start
  // 1 and dot 0, hence no extension, while ".a.pdf" gives start 1 and dot 2, hence ".pdf".
  qsizetype start = 0;
  while (start < name.size() && name[start] == QLatin1Char('.')) ++start;
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot >= start && start < name.size() && dot > 0 ? name.mid(dot) : QString();
}

// exists() follows a link and is false when its target is gone; the isSymLink() test makes such a
// dangling link count as a taken name too.
bool something_exists(const QString& path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }

QByteArray first_bytes(QFile& file, qint64 count) { return file.read(count); }

// The PDF library read directly and tolerantly.
std::unique_ptr<QPDF> tolerant_read(const QString& path) {
  auto pdf = std::make_unique<QPDF>();
  pdf->setSuppressWarnings(true);
  pdf->processInputSource(qpdf_file_input::open_file_input(path), "");
  return pdf;
}

}  // namespace

// Each unit starts exactly at its power of 1024: 1023 gives "1023 o", 1536 gives "1.5 Ko" and
// 1048576 gives "1.00 Mo". There is no larger unit, so 1 GiB reads "1024.00 Mo".
QString format_size_bytes(qint64 bytes) {
  if (bytes < 0) return QStringLiteral("—");
  if (bytes < 1024) return QStringLiteral("%1 o").arg(bytes);
  if (bytes < 1024 * 1024) return QStringLiteral("%1 Ko").arg(static_cast<double>(bytes) / 1024.0, 0, 'f', 1);
  return QStringLiteral("%1 Mo").arg(static_cast<double>(bytes) / (1024.0 * 1024.0), 0, 'f', 2);
}

QString canonical_path(const QString& text, bool windows_rules) {
  QString path = expand_home(text.trimmed());
  // Blank text must leave here: made absolute further down, it would turn into the current folder.
  if (path.isEmpty()) return {};
  // Backslashes become slashes before the cleaning, because cleanPath does not take them as
  // separators on every platform. "C:\a\..\b.pdf" goes through "C:/a/../b.pdf" and "C:/b.pdf", and
  // the last replacement gives "C:\b.pdf".
  if (windows_rules) path.replace(QLatin1Char('\\'), QLatin1Char('/'));
  const bool absolute = windows_rules ? (is_drive_path(path) || path.startsWith(QLatin1Char('/'))) : QDir::isAbsolutePath(path);
  if (!absolute) path = QDir::current().absoluteFilePath(path);
  path = QDir::cleanPath(path);
  if (windows_rules) path.replace(QLatin1Char('/'), QLatin1Char('\\'));
  return path;
}

// The comparison is made on the text of the paths alone, so it also works for a destination that
// does not exist yet. Links are not resolved.
bool same_file(const QString& first, const QString& second, bool windows_rules) {
  const QString a = canonical_path(first, windows_rules);
  const QString b = canonical_path(second, windows_rules);
  return windows_rules ? a.compare(b, Qt::CaseInsensitive) == 0 : a == b;
}

bool is_pdf_extension(const QString& path) { return extension_of(path).toLower() == PDF_EXTENSION; }

// Adds the extension or brings its case to lower: "Bilan.PDF" becomes "Bilan.pdf" and "Bilan.v2"
// becomes "Bilan.v2.pdf". A blank name stays empty, which build_output_path takes as no path at
// all.
QString normalize_output_basename(const QString& name) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) return {};
  if (is_pdf_extension(trimmed)) return trimmed.chopped(PDF_EXTENSION.size()) + PDF_EXTENSION;
  return trimmed + PDF_EXTENSION;
}

// The tests run from the most specific message to the most general, since a full path would also
// fail the separator and forbidden character tests.
std::optional<QString> validate_output_basename(const QString& name, bool windows_rules) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("Le nom du PDF final est obligatoire.");
  if (trimmed == QStringLiteral(".") || trimmed == QStringLiteral("..")) return QStringLiteral("Nom de fichier invalide.");
  const bool absolute = windows_rules ? (trimmed.startsWith(QLatin1Char('\\')) || trimmed.startsWith(QLatin1Char('/')) ||
                                         is_drive_path(trimmed))
                                      : trimmed.startsWith(QLatin1Char('/'));
  // An absolute name must not get through: QDir::filePath returns such a name as it is, and the
  // chosen folder would be ignored.
  if (absolute || trimmed.startsWith(QLatin1Char('~'))) {
    return QStringLiteral("Indiquez uniquement un nom de fichier, pas un chemin complet.");
  }
  if (trimmed.contains(QLatin1Char('/')) || trimmed.contains(QLatin1Char('\\'))) {
    return QStringLiteral("Le nom ne doit pas contenir de séparateur de chemin.");
  }
  if (trimmed.contains(QChar(0))) return QStringLiteral("Nom de fichier invalide.");
  // These characters are refused under both sets of rules, so a name accepted on one platform does
  // not hold a character from this list on another.
  for (const QChar character : FORBIDDEN_BASENAME_CHARS) {
    if (trimmed.contains(character)) return QStringLiteral("Le nom contient des caractères non autorisés.");
  }
  return std::nullopt;
}

// Gives an empty path when the folder or the name is blank. The other name rules are not applied
// here; validate_output_basename holds them. The Windows rules are off so that the folder keeps
// the "/" that QDir works with.
QString build_output_path(const QString& folder, const QString& name) {
  const QString base = normalize_output_basename(name);
  const QString directory = canonical_path(folder, false);
  if (base.isEmpty() || directory.isEmpty()) return {};
  return QDir(directory).filePath(base);
}

// "." stands in for a blank source, so the caller gets a usable folder rather than an empty text.
QString propose_output_directory(const QString& first_source) {
  const QString path = canonical_path(first_source);
  if (path.isEmpty()) return QStringLiteral(".");
  const QString folder = QFileInfo(path).path();
  return folder.isEmpty() ? QStringLiteral(".") : folder;
}

// With "bilan.pdf" and "bilan_2.pdf" present, the loop tries counter 2, then returns
// "bilan_3.pdf". The name is only free at the moment of the test and nothing reserves it, which is
// why the merge still ends with a rename that refuses an existing target.
QString ensure_unique_output_path(const QString& candidate) {
  const QString path = QFileInfo(candidate).absoluteFilePath();
  if (!something_exists(path)) return path;
  const QFileInfo info(path);
  const QString extension = extension_of(info.fileName());
  const QString stem = info.fileName().chopped(extension.size());
  for (qint64 counter = 2;; ++counter) {
    const QString variant = info.dir().filePath(QStringLiteral("%1_%2%3").arg(stem).arg(counter).arg(extension));
    if (!something_exists(variant)) return variant;
  }
}

bool is_pdf_password_protected(const QString& path) {
  try {
    return zorva_pdf_engine::is_pdf_encrypted(path);
  } catch (const std::exception&) {
    // The engine refused: the PDF library reads the file itself.
  }
  try {
    tolerant_read(path);  // opened with the empty password: not protected
    return false;
  } catch (const QPDFExc& error) {
    // Only a password error means protected. Any other fault answers false here and at the catch
    // below, and leaves it to the later checks of inspect_pdf_source to refuse a damaged file as
    // unreadable.
    return error.getErrorCode() == qpdf_e_password;
  } catch (const std::exception&) {
    return false;
  }
}

// Zero stands for a file that neither reader could open, so callers test for "pages <= 0" instead
// of catching an exception.
int count_pdf_pages(const QString& path) {
  try {
    return zorva_pdf_engine::get_page_count(path);
  } catch (const std::exception&) {
    // The engine refused or failed: a direct tolerant read.
  }
  try {
    return static_cast<int>(QPDFPageDocumentHelper(*tolerant_read(path)).getAllPages().size());
  } catch (const std::exception&) {
    return 0;
  }
}

// The checks go from cheap to costly and stop at the first refusal: path, kind, extension, size,
// header, then the reads through the PDF libraries. A refusal keeps the fields already filled, so
// a protected file still reports its size but a page count of 0.
PdfSourceInfo inspect_pdf_source(const QString& path) {
  PdfSourceInfo info;
  info.path = canonical_path(path);
  const auto refuse = [&info](const QString& message) {
    info.valid = false;
    info.error_message = message;
    return info;
  };
  if (info.path.isEmpty()) return refuse(QStringLiteral("Chemin invalide."));
  const QFileInfo file_info(info.path);
  // A folder also fails isFile(), so this test has to come first for its own message to be seen.
  if (file_info.isDir()) return refuse(QStringLiteral("Veuillez sélectionner un fichier PDF, pas un dossier."));
  if (!file_info.isFile()) return refuse(QStringLiteral("Fichier introuvable."));
  if (!is_pdf_extension(info.path)) return refuse(QStringLiteral("Seuls les fichiers PDF sont acceptés."));
  info.size_bytes = file_info.size();
  if (info.size_bytes < 0) return refuse(QStringLiteral("Impossible de lire le fichier."));
  if (info.size_bytes == 0) return refuse(QStringLiteral("Le fichier est vide."));
  QFile file(info.path);
  if (!file.open(QIODevice::ReadOnly)) return refuse(QStringLiteral("Impossible de lire le fichier."));
  if (first_bytes(file, 5) != "%PDF-") return refuse(QStringLiteral("Fichier PDF invalide."));
  file.close();
  // Tested before the page count, so that a protected file gets its own message and not the
  // general one for an unreadable PDF.
  if (is_pdf_password_protected(info.path)) return refuse(QStringLiteral("PDF protégé par mot de passe."));
  const int pages = count_pdf_pages(info.path);
  // Both are needed: a positive count alone does not pass if the engine finds the page tree
  // unsound.
  if (pages <= 0 || !zorva_pdf_engine::page_tree_is_sound(info.path)) return refuse(QStringLiteral("PDF invalide ou illisible."));
  info.page_count = pages;
  return info;
}

bool folder_write_probe(const QString& folder) {
  QFile probe(QDir(folder).filePath(QStringLiteral(".zorva_write_test_") + QUuid::createUuid().toString(QUuid::Id128)));
  // NewOnly makes the opening fail if the name is already taken, so the probe cannot overwrite or
  // then delete a file it did not create.
  if (!probe.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
  const bool written = probe.write(QByteArrayLiteral("ok")) == 2;
  probe.close();
  // Buffered bytes may reach the disk only at close, so a full disk can show up here even after
  // write() accepted both bytes. The state is read before remove(), which can change it.
  const bool closed = probe.error() == QFileDevice::NoError;
  // remove() stands first in the chain so that the probe file is deleted even when the write or
  // the close failed.
  return probe.remove() && written && closed;
}

// The tests on the text and on the existing file come before mkpath, so a refused destination
// leaves no new folder behind. A valid one does: the folder stays even if the job is never run.
std::optional<QString> validate_output_destination(const QStringList& source_paths, const QString& output_path,
                                                   bool windows_rules) {
  if (output_path.trimmed().isEmpty()) return QStringLiteral("Aucune destination sélectionnée.");
  const QString destination = canonical_path(output_path, windows_rules);
  if (!is_pdf_extension(destination)) return QStringLiteral("La destination doit être un fichier PDF.");
  for (const QString& source : source_paths) {
    // Compared before the existence test, because a source exists too and would otherwise get the
    // vaguer "already exists" message.
    if (same_file(source, destination, windows_rules)) {
      return QStringLiteral("La destination ne peut pas être identique à un PDF source.");
    }
  }
  if (something_exists(destination)) return QStringLiteral("Ce fichier existe déjà. Choisissez un autre nom.");
  const QString folder = QFileInfo(destination).absolutePath();
  if (!QDir().mkpath(folder) || !folder_write_probe(folder)) {
    return QStringLiteral("Le dossier de destination n'est pas accessible.");
  }
  return std::nullopt;
}

bool minimal_pdf_structure_valid(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  if (file.read(5) != "%PDF-") return false;
  const qint64 size = file.size();
  // Up to 2048 bytes the whole file is searched; above that, only the last 1024 bytes. A file of
  // 5000 bytes is read from offset 3976. The seek is needed in both cases, as the header read has
  // moved the position to 5.
  const qint64 tail_start = size > 2048 ? size - 1024 : 0;
  if (!file.seek(tail_start)) return false;
  return file.read(size - tail_start).contains("%%EOF");
}

// Runs on a produced file before it is accepted, with the plainest faults first. An expected_pages
// of 0 or less turns off the comparison of counts, but at least one readable page is still
// required.
std::optional<QString> validate_output_pdf(const QString& path, int expected_pages) {
  const QFileInfo info(path);
  if (!info.isFile()) return QStringLiteral("Aucun PDF produit.");
  if (info.size() < 0) return QStringLiteral("Impossible de lire le PDF produit.");
  if (info.size() == 0) return QStringLiteral("Le PDF produit est vide.");
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("Impossible de lire le PDF produit.");
  if (first_bytes(file, 5) != "%PDF-") return QStringLiteral("Le fichier produit n'est pas un PDF valide.");
  file.close();
  const int pages = count_pdf_pages(path);
  if (pages <= 0) return QStringLiteral("Le PDF produit semble invalide.");
  if (expected_pages > 0 && pages != expected_pages) {
    return QStringLiteral("Le nombre de pages du résultat (%1) ne correspond pas au total attendu (%2).")
        .arg(pages)
        .arg(expected_pages);
  }
  if (!minimal_pdf_structure_valid(path)) return QStringLiteral("Le PDF produit semble invalide.");
  return std::nullopt;
}

QString sha256_file(const QString& path) { return file_sha256::sha256_file(path); }

// Can be called before anything was written: a blank or missing path does nothing. isFile()
// follows links, hence the separate test that leaves a link in place. The result of the removal is
// dropped so that the caller's own failure stays the one reported.
void safe_remove(const QString& path) {
  if (path.trimmed().isEmpty()) return;
  const QFileInfo info(path);
  if (info.isFile() && !info.isSymLink()) QFile::remove(path);
}

// The limit applies after trimming and does not count the mark: with a limit of 400, a text of 401
// characters becomes 400 plus "…".
QString truncate_text(const QString& text, qsizetype limit) {
  const QString trimmed = text.trimmed();
  return trimmed.size() <= limit ? trimmed : trimmed.left(limit) + QStringLiteral("…");
}

// Nothing is added before the prefix, so the prefix has to bring the leading dot itself, as
// ".zorva_merge_" does.
QString hidden_temporary_path(const QString& folder, const QString& prefix, const QString& suffix) {
  return QDir(folder).filePath(prefix + QUuid::createUuid().toString(QUuid::Id128) + suffix);
}

namespace {

// "« a.pdf »", "« a.pdf » et « b.pdf »", "« a.pdf », « b.pdf » et « c.pdf »".
QString quoted_names(const QStringList& names) {
  QStringList quoted;
  for (const QString& name : names) quoted << QStringLiteral("« %1 »").arg(name);
  // Zero or one name leaves here, since last() below needs a list that is not empty.
  if (quoted.size() < 2) return quoted.join(QString());
  return quoted.mid(0, quoted.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" et ") + quoted.last();
}

}  // namespace

StructureVerdict judge_output_structure(const QList<ProducedFile>& produced, const QStringList& sources) {
  struct Failed {
    // Points into produced, which the caller keeps alive for the whole call; the report is owned
    // by this struct.
    const ProducedFile* file;
    pdf_structure_check::StructureReport report;
  };
  const std::optional<Failed> failed =
      first_failure_in_order::first_failure<Failed>(static_cast<std::size_t>(produced.size()), [&](std::size_t index) {
        const ProducedFile& file = produced[static_cast<qsizetype>(index)];
        pdf_structure_check::StructureReport report = pdf_structure_check::check_pdf_structure(file.path);
        return report.passed ? std::nullopt : std::optional<Failed>(Failed{&file, std::move(report)});
      });
  if (!failed) return {};
  QStringList damaged;
  // Reached only when an output failed, so a sound result costs no check of the sources. Every
  // source is checked, not just up to the first damaged one, because the warning names them all.
  for (const QString& source : sources) {
    if (!pdf_structure_check::check_pdf_structure(source).passed) damaged << QFileInfo(source).fileName();
  }
  const QString details = truncate_text(failed->report.problem);
  if (damaged.isEmpty()) {
    return {{}, QStringLiteral("Le PDF produit « %1 » est endommagé : rien n'a été enregistré.").arg(failed->file->shown_name), details};
  }
  const QString verb = damaged.size() == 1 ? QStringLiteral("contient") : QStringLiteral("contiennent");
  // No refusal is set here, so the merge goes on and passes the warning to its result. Both values
  // go into a single arg() call, so a "%2" inside a file name is not taken for the place of the
  // verb.
  return {QStringLiteral("%1 %2 des données endommagées, reprises telles quelles.").arg(quoted_names(damaged), verb), {}, details};
}

// Progress counts the sources already passed: three files give (0,3), (1,3), (2,3), then (3,3)
// only once the output exists. The token is read between sources and once before the engine
// starts. The engine call is not interrupted; a cancel set during it is caught by merge() when the
// step returns.
StepAnswer merge_pdfs_with_engine(const QStringList& sources, const QString& temporary_output, const StepOptions& options) {
  const auto cancelled = [&options] { return options.cancel_token && options.cancel_token->cancelled(); };
  const int total = static_cast<int>(sources.size());
  for (int index = 0; index < total; ++index) {
    if (cancelled()) return {false, QStringLiteral("cancelled")};
    if (options.status_callback) options.status_callback(QStringLiteral("PDF %1 sur %2").arg(index + 1).arg(total));
    if (options.progress_callback) options.progress_callback(index, total);
    if (is_pdf_password_protected(sources[index])) return {false, QStringLiteral("password")};
  }
  if (cancelled()) return {false, QStringLiteral("cancelled")};
  try {
    zorva_pdf_engine::get_pdf_engine_name();
    QStringList canonical;
    for (const QString& source : sources) canonical << canonical_path(source);
    zorva_pdf_engine::merge_pdfs(canonical, temporary_output);
  } catch (const std::exception&) {
    // Any exception of the engine becomes the word "empty", which merge() turns into the code
    // "empty_output". The partial file is left for merge() to remove.
    return {false, QStringLiteral("empty")};
  }
  // A missing file also has size 0 for QFileInfo, so this covers an engine that returned without
  // writing anything.
  if (QFileInfo(temporary_output).size() <= 0) return {false, QStringLiteral("empty")};
  if (options.progress_callback) options.progress_callback(total, total);
  return {true, QStringLiteral("ok")};
}

std::optional<QString> validate_merge_inputs(const QStringList& paths, bool windows_rules) {
  if (paths.isEmpty()) return QStringLiteral("Ajoutez au moins deux PDF.");
  if (paths.size() == 1) return QStringLiteral("Au moins deux PDF sont nécessaires pour une compilation.");
  // An entry fails as the same file as an earlier one, else by its inspection; the entries are
  // inspected a few side by side, and the first failing one decides.
  return first_failure_in_order::first_failure<QString>(static_cast<std::size_t>(paths.size()), [&](std::size_t index) {
    const qsizetype entry = static_cast<qsizetype>(index);
    // Each entry is compared only with those before it, so a duplicate is charged to its later
    // occurrence: in a, b, a the third entry fails. If b is unreadable, b's own message wins
    // because it comes earlier.
    for (qsizetype earlier = 0; earlier < entry; ++earlier) {
      if (same_file(paths[earlier], paths[entry], windows_rules)) {
        return std::optional<QString>(QStringLiteral("Liste de PDF invalide : doublon détecté."));
      }
    }
    const PdfSourceInfo info = inspect_pdf_source(paths[entry]);
    return info.valid ? std::nullopt : std::optional<QString>(info.error_message);
  });
}

// An empty function is replaced by the default step, so merge() can call merge_fn_ without testing
// it.
PdfMergeService::PdfMergeService(MergeStep merge_fn) : merge_fn_(merge_fn ? std::move(merge_fn) : merge_pdfs_with_engine) {}

// Validates, takes digests of the sources, merges into a hidden file, checks that file, renames it
// into place, then compares the digests again. Each exit between the step and a successful rename
// has to remove the hidden file; a new one must do the same. The duration and the output size are
// filled only on success.
PdfMergeResult PdfMergeService::merge(const MergeRequest& request) const {
  QElapsedTimer clock;
  clock.start();
  PdfMergeResult result;
  // The paths are made canonical once, and the same texts then serve for the checks, the merge and
  // the keys of digests.
  for (const QString& path : request.input_paths) result.input_paths << canonical_path(path);
  result.output_path = canonical_path(request.output_path);
  const auto status = [&request](const QString& text) {
    if (request.status_callback) request.status_callback(text);
  };
  const auto token_set = [&request] { return request.cancel_token && request.cancel_token->cancelled(); };
  // Returns a copy of the result as it stands, so figures gathered before the failure, such as the
  // input count, remain in it. success keeps its initial false.
  const auto fail = [&result](const QString& code, const QString& message, const QString& details = {}) {
    result.error_code = code;
    result.user_message = message;
    result.technical_details = truncate_text(details);
    return result;
  };
  const auto cancelled = [&result, &fail] {
    result.cancelled = true;
    return fail(QStringLiteral("cancelled"), QStringLiteral("Compilation annulée."));
  };

  if (const auto error = validate_merge_inputs(result.input_paths)) return fail(QStringLiteral("invalid_input"), *error);
  if (const auto error = validate_output_destination(result.input_paths, result.output_path)) {
    return fail(QStringLiteral("invalid_output"), *error);
  }
  if (token_set()) return cancelled();

  std::map<QString, QString> digests;
  for (const QString& path : result.input_paths) {
    // This second inspection supplies the page total that the output must match: sources of 3 and
    // 5 pages require exactly 8.
    const PdfSourceInfo info = inspect_pdf_source(path);
    ++result.input_count;
    result.total_pages += info.page_count;
    result.input_total_size += info.size_bytes;
    try {
      // Taken before the step runs, so that a source changed during the merge differs from its
      // digest at the end.
      digests[path] = sha256_file(path);
    } catch (const std::exception&) {
      // Unreadable now: left out of the final comparison.
    }
  }

  const QString folder = QFileInfo(result.output_path).absolutePath();
  QDir().mkpath(folder);
  // Placed in the destination's own folder, so the last step is a rename within one folder and the
  // final name never shows a half-written file.
  const QString temporary = hidden_temporary_path(folder, QStringLiteral(".zorva_merge_"), PDF_EXTENSION);
  status(QStringLiteral("Préparation…"));
  StepAnswer answer;
  try {
    answer = merge_fn_(result.input_paths, temporary,
                       {.cancel_token = request.cancel_token, .progress_callback = request.progress_callback,
                        .status_callback = request.status_callback});
  } catch (const std::exception& error) {
    // The step may have written part of the file before it threw.
    safe_remove(temporary);
    return fail(QStringLiteral("merge_exception"), QStringLiteral("Échec de la compilation."), QString::fromStdString(error.what()));
  }
  // Looked at before the success flag: a step that finished with "ok" while the token was set
  // still counts as cancelled.
  if (answer.word == QStringLiteral("cancelled") || token_set()) {
    safe_remove(temporary);
    return cancelled();
  }
  if (!answer.success) {
    safe_remove(temporary);
    const QString details = QStringLiteral("code=") + answer.word;
    if (answer.word == QStringLiteral("password")) {
      return fail(QStringLiteral("password_protected"), QStringLiteral("Un PDF est protégé par mot de passe."), details);
    }
    if (answer.word == QStringLiteral("empty")) {
      return fail(QStringLiteral("empty_output"), QStringLiteral("Aucune page n'a pu être compilée."), details);
    }
    return fail(QStringLiteral("merge_failed"), QStringLiteral("Échec de la compilation."), details);
  }
  status(QStringLiteral("Validation…"));
  if (const auto error = validate_output_pdf(temporary, result.total_pages)) {
    safe_remove(temporary);
    return fail(QStringLiteral("invalid_pdf_output"), *error);
  }
  const StructureVerdict structure =
      judge_output_structure({{temporary, QFileInfo(result.output_path).fileName()}}, result.input_paths);
  if (!structure.refusal.isEmpty()) {
    safe_remove(temporary);
    return fail(QStringLiteral("invalid_pdf_output"), structure.refusal, structure.details);
  }
  // The last reading of the token. Once the file is renamed, a cancel no longer has an effect.
  if (token_set()) {
    safe_remove(temporary);
    return cancelled();
  }
  status(QStringLiteral("Finalisation…"));
  // Applied before the rename, so the file is already set up when it appears under its final name.
  firm_tree_write::give_document_mode(temporary);
  // The destination was free when it was validated, but a file may have appeared there during the
  // merge. The rename then fails with target_exists and that file is kept.
  const no_replace_rename::RenameResult promoted = no_replace_rename::rename_no_replace(temporary, result.output_path);
  if (!promoted.moved()) {
    safe_remove(temporary);
    const QString details = promoted.outcome == no_replace_rename::RenameOutcome::target_exists
                                ? QStringLiteral("La destination existe déjà : ") + result.output_path
                                : promoted.error;
    return fail(QStringLiteral("promote_failed"), QStringLiteral("Impossible d'enregistrer le PDF final."), details);
  }
  // A source without a first digest is not in the map, and one unreadable now is skipped; only two
  // differing digests fail the job.
  for (const auto& [path, digest] : digests) {
    QString now;
    try {
      now = sha256_file(path);
    } catch (const std::exception&) {
      continue;  // unreadable now: not compared
    }
    if (now != digest) {
      // The output is already in place here, so undoing the job means deleting the file that it
      // has just renamed.
      safe_remove(result.output_path);
      return fail(QStringLiteral("input_changed"), QStringLiteral("Un PDF source a été modifié — opération annulée."));
    }
  }
  result.output_size = std::max<qint64>(0, QFileInfo(result.output_path).size());
  result.duration_seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  result.success = true;
  result.warning = structure.warning;
  result.user_message = QStringLiteral("Compilation terminée. Les PDF sources sont intacts.");
  result.technical_details = QStringLiteral("engine=%1 inputs=%2 pages=%3").arg(result.engine).arg(result.input_count).arg(result.total_pages);
  return result;
}

}  // namespace toolbox_pdf_merge_service
