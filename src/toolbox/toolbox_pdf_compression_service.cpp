// The compression checks and job.
#include "toolbox/toolbox_pdf_compression_service.h"

#include "documents/zorva_pdf_engine.h"
#include "foundation/firm_tree_write.h"
#include "foundation/french_numbers.h"
#include "foundation/no_replace_rename.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <exception>

namespace toolbox_pdf_compression_service {

namespace merge = toolbox_pdf_merge_service;
namespace external = zorva_windows_external_process;

namespace {

const QString SOURCE_UNREADABLE = QStringLiteral("Impossible de lire le fichier source.");
const QString DESTINATION_UNREACHABLE = QStringLiteral("Le dossier de destination n'est pas accessible.");
const QString OUTPUT_UNREADABLE = QStringLiteral("Impossible de lire le fichier produit.");
const QString DESTINATION_EXISTS =
    QStringLiteral("Le fichier de destination existe déjà. Choisissez un autre nom pour éviter tout écrasement.");
const QString CANCELLED = QStringLiteral("Compression annulée.");
const QString PDF_UNREADABLE = QStringLiteral("PDF invalide ou illisible.");
const QString OUTPUT_INVALID = QStringLiteral("Le fichier produit semble invalide.");

// exists() follows a symbolic link and answers false when its target is gone. The second test
// keeps such a name from being taken as free.
bool something_exists(const QString& path) {
  const QFileInfo info(path);
  return info.exists() || info.isSymLink();
}

bool has_pdf_extension(const QString& path) { return path.endsWith(PDF_EXTENSION, Qt::CaseInsensitive); }

// The first five bytes, or nothing when the file cannot be read.
std::optional<QByteArray> head_of(const QString& path) {
  // A file shorter than five bytes gives what it has and then fails the caller's comparison with
  // "%PDF-"; a read error gives nothing and leads to a different message.
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray head = file.read(5);
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  return head;
}

// Source and destination both pass through here before they are compared, so that two spellings of
// one path are not taken for two files.
QString absolute(const QString& path) { return merge::canonical_path(path, false); }

// Ghostscript answers a source without pages, or with a damaged page tree, by a blank page and
// exit status 0: such a source is refused before it runs. One whose pages the library cannot
// read at all goes to Ghostscript, which repairs several such files.
bool refused_for_its_pages(const QString& path) {
  if (zorva_pdf_engine::check_page_tree(path) == zorva_pdf_engine::PageTreeCheck::damaged) return true;
  try {
    return zorva_pdf_engine::get_page_count(path) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

// What one Ghostscript run gave, as the job reads it.
struct GhostscriptRun {
  // Starts as a failure: when Ghostscript cannot be launched, read_run sets no code and compress
  // still sees a non-zero one.
  int returncode = 1;
  bool cancelled = false;
  bool timed_out = false;
  QString user_message;
  QString technical;
};

// The error stream is preferred; the standard output is used when the former holds nothing but
// white space.
QString run_output_text(const external::ExternalProcessResultV0& run) {
  const QString errors = run.stderr_text.trimmed();
  return merge::truncate_text(errors.isEmpty() ? run.stdout_text : errors);
}

GhostscriptRun read_run(const QStringList& argv, const external::ExternalProcessResultV0& run) {
  GhostscriptRun answer;
  // Stopped runs are sorted out first, then runs that never started, and only then is the exit
  // code read, since it has a meaning just for a process that ended by itself. A run marked as
  // timed out counts as a timeout, not as a cancellation.
  if (run.technical == QLatin1String("cancelled") || run.timed_out) {
    answer.returncode = -1;
    answer.cancelled = !run.timed_out;
    answer.timed_out = run.timed_out;
    answer.technical = run.technical;
    return answer;
  }
  if (run.pid == 0) {
    // 9 is the length of "os_error:", so "os_error:file not found" is shown as "file not found".
    const QString error = run.technical.startsWith(QLatin1String("os_error:")) ? run.technical.mid(9) : run.technical;
    answer.user_message = QStringLiteral("Impossible de lancer Ghostscript.\n\n") + error;
    answer.technical = error;
    return answer;
  }
  answer.returncode = run.returncode;
  if (run.returncode == 0) {
    answer.technical = run_output_text(run);
    return answer;
  }
  answer.user_message = interpret_ghostscript_error(run.stderr_text, run.stdout_text);
  // The exact command goes in front of both streams, so that a failed run can be repeated by hand
  // from the details.
  answer.technical = merge::truncate_text(QStringLiteral("cmd=") + quoted_command_line(argv) + QLatin1Char('\n') +
                                          run.stderr_text + QLatin1Char('\n') + run.stdout_text);
  return answer;
}

}  // namespace

// The list is built on the first call and lives until the program ends, which lets get_profile
// hand out references into it.
const std::vector<CompressionProfile>& COMPRESSION_PROFILES() {
  static const std::vector<CompressionProfile> profiles{
      {.profile_id = QStringLiteral("high_quality"),
       .title = QStringLiteral("Qualité élevée"),
       .description = QStringLiteral("Préserve une excellente qualité visuelle avec une compression modérée."),
       .pdfsettings = QStringLiteral("/prepress")},
      {.profile_id = QStringLiteral("balanced"),
       .title = QStringLiteral("Équilibrée"),
       .description = QStringLiteral("Bon compromis entre taille et qualité — recommandé pour la plupart des PDF."),
       .pdfsettings = QStringLiteral("/ebook")},
      {.profile_id = QStringLiteral("strong"),
       .title = QStringLiteral("Compression forte"),
       .description = QStringLiteral("Réduction maximale de la taille — peut réduire la netteté des images."),
       .pdfsettings = QStringLiteral("/screen"),
       .warning = QStringLiteral("Les images peuvent paraître moins nettes.")}};
  return profiles;
}

// An unknown id falls back to the default profile instead of failing. The pointer is dereferenced
// without a test, so the list must always hold an entry whose id is DEFAULT_PROFILE_ID.
const CompressionProfile& get_profile(const QString& profile_id) {
  const CompressionProfile* balanced = nullptr;
  for (const CompressionProfile& profile : COMPRESSION_PROFILES()) {
    if (profile.profile_id == profile_id) return profile;
    if (profile.profile_id == DEFAULT_PROFILE_ID) balanced = &profile;
  }
  return *balanced;
}

// The percentage gets one decimal: 12.34 is shown as 12.3. A zero or negative saving gives the
// plain text, so no "-0" appears.
QString format_saved_summary(qint64 saved_bytes, double saved_percent) {
  if (saved_bytes <= 0) return QStringLiteral("Aucune réduction");
  return QStringLiteral("-%1 (%2 %)").arg(format_size_bytes(saved_bytes)).arg(saved_percent, 0, 'f', 1);
}

// Returns nothing when the source is acceptable, otherwise the message to show. The tests go from
// the path to the file and then to its content, so the later ones can count on an existing,
// non-empty file.
std::optional<QString> validate_input_pdf(const QString& path) {
  if (path.trimmed().isEmpty()) return QStringLiteral("Aucun fichier sélectionné.");
  const QFileInfo info(absolute(path));
  if (info.isDir()) return QStringLiteral("Veuillez sélectionner un fichier PDF, pas un dossier.");
  if (!info.isFile()) return QStringLiteral("Fichier source introuvable.");
  if (!has_pdf_extension(info.fileName())) return QStringLiteral("Veuillez sélectionner un fichier PDF.");
  if (info.size() < 0) return SOURCE_UNREADABLE;
  if (info.size() == 0) return QStringLiteral("Le fichier PDF est vide.");
  const std::optional<QByteArray> head = head_of(info.filePath());
  if (!head) return SOURCE_UNREADABLE;
  // The signature must stand at the very first byte; a PDF with other bytes before it is refused.
  if (*head != "%PDF-") return QStringLiteral("Fichier PDF invalide ou corrompu.");
  // Asked before the pages are examined, so that a locked document gets the advice to unlock it
  // rather than the message for an unreadable one.
  if (merge::is_pdf_password_protected(info.filePath())) {
    return QStringLiteral("PDF protégé par mot de passe.\n\nDéverrouillez le document avant compression.");
  }
  if (refused_for_its_pages(info.filePath())) return PDF_UNREADABLE;
  return std::nullopt;
}

// Does not look at whether the destination already exists; compress tests that itself, with its
// own message.
std::optional<QString> validate_output_destination(const QString& input_path, const QString& output_path) {
  if (output_path.trimmed().isEmpty()) return QStringLiteral("Aucune destination sélectionnée.");
  const QString destination = absolute(output_path);
  if (absolute(input_path) == destination) {
    return QStringLiteral("Le fichier de sortie ne peut pas être identique au fichier d'entrée.");
  }
  if (!has_pdf_extension(destination)) return QStringLiteral("La destination doit être un fichier PDF.");
  const QString folder = QFileInfo(destination).absolutePath();
  // Creates the folder if needed, so this check has a side effect. A folder that cannot be used is
  // reported here, before Ghostscript spends time on the document.
  if (!QDir().mkpath(folder) || !merge::folder_write_probe(folder)) return DESTINATION_UNREACHABLE;
  return std::nullopt;
}

QString propose_output_path(const QString& source) {
  const QFileInfo info(absolute(source));
  // The complete base name drops just the last extension: "report.v2.pdf" keeps "report.v2". A
  // file named ".pdf" has no base name left and becomes "document".
  const QString stem = info.completeBaseName().isEmpty() ? QStringLiteral("document") : info.completeBaseName();
  return ensure_unique_output_path(info.dir().filePath(stem + OUTPUT_SUFFIX + PDF_EXTENSION));
}

// A free candidate is returned as an absolute path, otherwise numbered variants are tried from 2
// upwards. The answer holds only for the moment of asking and reserves nothing, which is why
// compress tests the destination again.
QString ensure_unique_output_path(const QString& candidate) {
  const QFileInfo info(QFileInfo(candidate).absoluteFilePath());
  if (!something_exists(info.filePath())) return info.filePath();
  const QString stem = info.completeBaseName();
  const QString extension = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
  // A stem that already ends in the suffix does not get it twice; a second copy differs from the
  // first by its number alone.
  const QString prefix = stem.endsWith(OUTPUT_SUFFIX) ? stem : stem + OUTPUT_SUFFIX;
  for (qint64 counter = 2;; ++counter) {
    const QString variant = info.dir().filePath(QStringLiteral("%1_%2%3").arg(prefix).arg(counter).arg(extension));
    if (!something_exists(variant)) return variant;
  }
}

QStringList build_ghostscript_command(const QString& gs_executable, const QString& source,
                                      const QString& temporary_output, const QString& pdfsettings) {
  // The setting is passed on only if one of the profiles uses it; other text is replaced by
  // "/ebook" and never reaches the command line.
  QString settings = QStringLiteral("/ebook");
  for (const CompressionProfile& profile : COMPRESSION_PROFILES())
    if (profile.pdfsettings == pdfsettings) settings = pdfsettings;
  // NOPAUSE and BATCH keep Ghostscript from waiting for a key between pages and make it exit at
  // the end; without them the run could hang until the timeout. The source comes last because
  // options apply to the files that follow them.
  return {gs_executable,
          QStringLiteral("-sDEVICE=pdfwrite"),
          QStringLiteral("-dCompatibilityLevel=1.4"),
          QStringLiteral("-dNOPAUSE"),
          QStringLiteral("-dQUIET"),
          QStringLiteral("-dBATCH"),
          QStringLiteral("-dPDFSETTINGS=") + settings,
          toolbox_dependency_manager::ghostscript_output_file_argument(temporary_output),
          QFileInfo(source).absoluteFilePath()};
}

// An exit code of 0 does not prove a usable file, so the output is read again. A positive
// expected_pages asks for exactly that count; zero or less means the source could not be counted,
// and looser tests apply.
std::optional<QString> validate_output_pdf(const QString& path, int expected_pages) {
  const QFileInfo info(path);
  if (!info.isFile() || info.size() == 0) return QStringLiteral("Ghostscript n'a pas produit de fichier PDF valide.");
  if (info.size() < 0) return OUTPUT_UNREADABLE;
  const std::optional<QByteArray> head = head_of(path);
  if (!head) return OUTPUT_UNREADABLE;
  if (*head != "%PDF-") return QStringLiteral("Le fichier produit n'est pas un PDF valide.");
  if (expected_pages > 0) {
    int pages = 0;
    try {
      pages = zorva_pdf_engine::get_page_count(path);
    } catch (const std::exception&) {
      return OUTPUT_INVALID;
    }
    // A result of 11 pages for a source of 12 is refused, even though it opens normally.
    if (pages == expected_pages) return std::nullopt;
    return QStringLiteral("La compression a échoué : le résultat compte %1 au lieu de %2.\n"
                          "L'original n'a pas été modifié.")
        .arg(french_numbers::count_with_noun(pages, QStringLiteral("page"), QStringLiteral("pages")),
             french_numbers::format_integer(expected_pages));
  }
  try {
    // Without a count to compare, one readable page is enough. A count of 0 also falls through to
    // the structure test below.
    if (zorva_pdf_engine::get_page_count(path) >= 1) return std::nullopt;
  } catch (const std::exception&) {
    // An unreadable page tree: the minimal structure decides.
  }
  if (merge::minimal_pdf_structure_valid(path)) return std::nullopt;
  return OUTPUT_INVALID;
}

// A given answer is used if it says "not installed" or carries a path. No answer, or "installed"
// without a path, leads to a new probe.
DependencyInfo resolve_ghostscript(const std::optional<DependencyInfo>& dependency) {
  if (dependency && (!dependency->installed || !dependency->path.isEmpty())) return *dependency;
  return toolbox_dependency_manager::probe_ghostscript();
}

// Serves the technical details; the process itself receives the separate arguments, not this text.
QString quoted_command_line(const QStringList& argv) {
  QStringList quoted;
  for (QString argument : argv) {
    // Backslashes are doubled first. In the other order, those added in front of the quotes would
    // be doubled too. The argument C:\a is written "C:\\a".
    argument.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    quoted << QLatin1Char('"') + argument + QLatin1Char('"');
  }
  return quoted.join(QLatin1Char(' '));
}

// Searches both streams, in lower case, from the most telling word to the vaguest. The order
// matters: a text with both "invalidfileaccess" and "permission denied" gives the message about
// permission, since "invalid" is tested last.
QString interpret_ghostscript_error(const QString& stderr_text, const QString& stdout_text) {
  const QString joined = stderr_text + QLatin1Char('\n') + stdout_text;
  const QString lowered = joined.toLower();
  if (lowered.contains(QLatin1String("password")) || lowered.contains(QLatin1String("encrypted")))
    return QStringLiteral("PDF protégé par mot de passe ou illisible.");
  if (lowered.contains(QLatin1String("permission")) || lowered.contains(QLatin1String("not permitted")))
    return QStringLiteral("PDF protégé ou non autorisé à la lecture.");
  if (lowered.contains(QLatin1String("invalidfileaccess")) || lowered.contains(QLatin1String("invalid")))
    return QStringLiteral("Fichier PDF invalide ou corrompu.");
  const QString outputs = merge::truncate_text(joined);
  return QStringLiteral("Échec Ghostscript.\n\n") + (outputs.isEmpty() ? QStringLiteral("Erreur inconnue.") : outputs);
}

// Without a given Ghostscript, each compress call that gets past its path checks probes for it. An
// empty runner is accepted too and is replaced at the time of the run.
PdfCompressionService::PdfCompressionService(std::optional<DependencyInfo> ghostscript, int timeout_seconds,
                                             ProcessRunner subprocess_runner, double stop_grace_seconds)
    : ghostscript_(std::move(ghostscript)),
      timeout_seconds_(timeout_seconds),
      subprocess_runner_(std::move(subprocess_runner)),
      stop_grace_seconds_(stop_grace_seconds) {}

// Ghostscript writes to a hidden temporary file, which takes the destination's name only after it
// has passed the checks. Every exit after the run and before the rename removes that file, and the
// source is only read.
PdfCompressionResult PdfCompressionService::compress(const CompressRequest& request) {
  QElapsedTimer clock;
  clock.start();
  PdfCompressionResult result;
  result.input_path = absolute(request.input_path);
  result.output_path = absolute(request.output_path);
  result.profile_id = request.profile_id;
  const CancelToken own_token;
  // A request without a token gets a local one that is never cancelled by a caller, so the code
  // below need not test for its absence.
  const CancelToken& token = request.cancel_token ? *request.cancel_token : own_token;
  // Two sources can stop the job: the token of this request and the flag of the service. The
  // runner receives this same test, so both also work while Ghostscript is running.
  const auto cancel_requested = [this, &token] { return token.cancelled() || cancel_requested_.load(); };
  const auto status = [&request](const QString& text) {
    if (request.status_callback) request.status_callback(text);
  };
  // Returns a copy of the result with what has been filled in so far, such as the paths and the
  // input size.
  const auto fail = [&result](const QString& message, const QString& details = {}) {
    result.user_message = message;
    result.technical_details = details;
    return result;
  };

  if (const auto error = validate_input_pdf(request.input_path)) return fail(*error, QStringLiteral("validation_input_failed"));
  if (const auto error = validate_output_destination(request.input_path, request.output_path))
    return fail(*error, QStringLiteral("validation_output_failed"));
  // Avoids a long run whose result could not be stored. The rename at the end guards against a
  // file that appears later.
  if (something_exists(result.output_path)) return fail(DESTINATION_EXISTS, QStringLiteral("destination_exists"));
  const DependencyInfo ghostscript = resolve_ghostscript(ghostscript_);
  if (!ghostscript.installed || ghostscript.path.isEmpty()) {
    return fail(QStringLiteral("Le moteur de compression doit être installé pour utiliser cet outil."),
                QStringLiteral("ghostscript_absent"));
  }
  result.input_size = QFileInfo(result.input_path).size();
  if (result.input_size < 0) {
    result.input_size = 0;
    return fail(SOURCE_UNREADABLE);
  }

  const CompressionProfile& profile = get_profile(request.profile_id);
  const QString folder = QFileInfo(result.output_path).absolutePath();
  QDir().mkpath(folder);
  // The temporary file lies in the destination's own folder, so the final step is a rename within
  // one folder and not a copy between volumes.
  const QString temporary = merge::hidden_temporary_path(folder, TEMPORARY_PREFIX, PDF_EXTENSION);
  const QStringList argv = build_ghostscript_command(ghostscript.path, result.input_path, temporary, profile.pdfsettings);
  // This count steers both the progress display and the final check. If it is not positive,
  // progress is sent as (-1, 0) and validate_output_pdf applies its looser tests.
  const int pages = count_pdf_pages(result.input_path);
  if (request.progress_callback) {
    if (pages > 0)
      request.progress_callback(0, pages);
    else
      request.progress_callback(-1, 0);
  }
  status(BUSY_STATUS);
  // Also called before the run, when the temporary file may not exist yet.
  const auto cancelled = [&result, &fail, &temporary](const QString& details) {
    merge::safe_remove(temporary);
    result.cancelled = true;
    return fail(CANCELLED, details);
  };
  // The last chance to stop before a process is started.
  if (cancel_requested()) return cancelled({});

  // The status is sent again at each even second of the run.
  int last_status_second = 0;
  // The request's runner goes before the one of the service, and the real process runner is used
  // when neither is set.
  ProcessRunner runner = request.subprocess_runner ? request.subprocess_runner : subprocess_runner_;
  if (!runner) runner = external::run_external_process_v0;
  const external::ExternalProcessResultV0 outcome = runner(
      argv, {.timeout = static_cast<double>(timeout_seconds_),
             .cancel_check = cancel_requested,
             .on_poll = [&status, &last_status_second](double elapsed) {
               // With polls at 0.5, 2.1, 2.6, 3.2 and 4.0 seconds, the status goes out at 2.1 and
               // 4.0. Second 0 is skipped because the variable starts at 0 and the status has just
               // been sent.
               const int second = static_cast<int>(std::floor(elapsed));
               if (second % 2 == 0 && second != last_status_second) {
                 last_status_second = second;
                 status(BUSY_STATUS);
               }
             },
             .terminate_grace_seconds = stop_grace_seconds_});
  result.duration_seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  const GhostscriptRun run = read_run(argv, outcome);
  result.technical_details = run.technical;

  // The request is tested again, so a cancellation that arrives just as Ghostscript finishes still
  // drops the output. It also goes before a timeout or an error of the same run.
  if (run.cancelled || cancel_requested()) return cancelled(QStringLiteral("cancelled"));
  // Keeps the technical details of the run, which fail would otherwise clear through its empty
  // default.
  const auto discard = [&fail, &temporary, &result](const QString& message) {
    merge::safe_remove(temporary);
    return fail(message, result.technical_details);
  };
  if (run.timed_out) return discard(QStringLiteral("Compression interrompue (délai dépassé)."));
  if (run.returncode != 0) {
    return discard(run.user_message.isEmpty() ? QStringLiteral("Échec de la compression.") : run.user_message);
  }
  // Checked under the temporary name, so a damaged or incomplete result never shows at the
  // destination.
  if (const auto error = validate_output_pdf(temporary, pages)) return discard(*error);
  result.output_size = QFileInfo(temporary).size();
  if (result.output_size < 0) {
    result.output_size = 0;
    return discard(OUTPUT_UNREADABLE);
  }
  // Equal size counts as no gain: 1000 bytes that stay 1000 are discarded. Both sizes remain in
  // the result.
  if (request.keep_only_if_smaller && result.output_size >= result.input_size) {
    result.no_useful_gain = true;
    return discard(NO_GAIN_MESSAGE);
  }
  // Reached with a larger file only when the request accepts one; the job then succeeds with a
  // warning.
  if (result.output_size > result.input_size) {
    result.warning = QStringLiteral("Le fichier compressé est plus volumineux que l'original.\nL'original n'a pas été modifié.");
  }
  // A file that appeared at the destination meanwhile is never replaced.
  firm_tree_write::give_document_mode(temporary);
  const no_replace_rename::RenameResult moved = no_replace_rename::rename_no_replace(temporary, result.output_path);
  if (!moved.moved()) {
    // The size warning speaks of a compressed file, and none is delivered when the rename fails.
    result.warning.clear();
    if (moved.outcome == no_replace_rename::RenameOutcome::target_exists) return discard(DESTINATION_EXISTS);
    return discard(QStringLiteral("Impossible d'écrire le fichier compressé.\n\n") + moved.error);
  }

  // A larger output gives 0 rather than a negative saving.
  result.saved_bytes = std::max<qint64>(0, result.input_size - result.output_size);
  // Rounded to one decimal: 3000 bytes reduced to 2000 save 1000, or 33.333 %; times 10 this
  // rounds to 333, giving 33.3.
  result.saved_percent =
      result.input_size > 0
          ? std::round(static_cast<double>(result.saved_bytes) * 100.0 / static_cast<double>(result.input_size) * 10.0) / 10.0
          : 0.0;
  result.success = true;
  result.user_message = QStringLiteral("Compression terminée.");
  // Ends the progress at its full value. When the page count was unknown there is no total to
  // reach, and nothing is sent.
  if (pages > 0 && request.progress_callback) request.progress_callback(pages, pages);
  return result;
}

}  // namespace toolbox_pdf_compression_service
