// The executable probes: candidate lists, the version runs and the records they give.
#include "toolbox/detection/toolbox_dependency_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSet>
#include <QStorageInfo>
#include <QSysInfo>
#include <QTemporaryDir>

#include <algorithm>

namespace toolbox_dependency_manager {

namespace external = zorva_windows_external_process;

namespace {

// Finds external programs on disk, runs them for their version and describes the outcome in
// uniform records. A probe builds an ordered candidate list from PATH, known places and the
// caller's extras, takes the first executable file, runs it through the injected runner and turns
// the first output line into a version. Platform facts travel in the options rather than being
// read by the probes, so a probe follows the platform it is told about. LibreOffice on Windows
// takes a separate route with a temporary profile. The records can also be written to a map and
// read back.
const QString CANDIDATE_PATH = QStringLiteral("candidate_path");
const QString NOT_FOUND = QStringLiteral("not_found");

QString platform_word() {
  if (external::WINDOWS_HOST) return QStringLiteral("win32");
#ifdef Q_OS_MACOS
  return QStringLiteral("darwin");
#else
  return QSysInfo::kernelType();
#endif
}

// A variable that is set but empty is treated like an unset one, so the default folders below
// apply in both cases.
std::optional<QString> environment_folder(const char* name) {
  const QString value = qEnvironmentVariable(name);
  if (value.isEmpty()) return std::nullopt;
  return value;
}

QString program_files(const PlatformFacts& facts) {
  return facts.program_files.value_or(QStringLiteral("C:\\Program Files"));
}
QString program_files_x86(const PlatformFacts& facts) {
  return facts.program_files_x86.value_or(QStringLiteral("C:\\Program Files (x86)"));
}

// A folder and a name joined with the separator the folder already uses.
QString joined(const QString& folder, const QString& name) {
  // "C:\Program Files" and "gs" give "C:\Program Files\gs" whatever the host, where QDir would
  // join with a forward slash. A folder that already ends in its separator, such as "C:\", gets no
  // second one.
  const QChar separator = folder.contains(QLatin1Char('\\')) ? QLatin1Char('\\') : QLatin1Char('/');
  if (folder.endsWith(separator)) return folder + name;
  return folder + separator + name;
}

// Hits of the PATH lookup: each name in order, a hit kept only when it is a regular file.
QStringList path_hits(const QStringList& names) {
  // Empty PATH entries are dropped, because QDir takes an empty path as the current folder and
  // would look for programs there.
  const QStringList folders =
      qEnvironmentVariable("PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts);
  QStringList hits;
  for (const QString& name : names) {
    for (const QString& folder : folders) {
      const QFileInfo info(QDir(folder).filePath(name));
      if (info.isFile()) {
        hits << info.absoluteFilePath();
        // One hit per name: the earliest folder wins and the search moves on to the next name.
        // Names therefore rank before folders in the result.
        break;
      }
    }
  }
  return hits;
}

// Makes a key for spotting duplicates, not a path to open. For Windows, "C:/Tools/GS.exe" and
// "c:\tools\gs.exe" give the same key; elsewhere case is kept and "/usr/bin/../bin/gs" becomes
// "/usr/bin/gs". Links are not followed, so two links to one program remain two candidates. Blank
// input gives an empty key.
QString normalised(const QString& candidate, const PlatformFacts& facts) {
  const QString trimmed = candidate.trimmed();
  if (trimmed.isEmpty()) return {};
  if (facts.windows()) return QString(trimmed).replace(QLatin1Char('/'), QLatin1Char('\\')).toLower();
  return QDir::cleanPath(QFileInfo(trimmed).absoluteFilePath());
}

// The first candidate that is a regular, executable file; empty when none.
QString first_executable(const QStringList& candidates, const PlatformFacts& facts) {
  QSet<QString> tried;
  for (const QString& candidate : candidates) {
    const QString key = normalised(candidate, facts);
    // Blank candidates are skipped, and a repeated one costs no second look at the disk.
    if (key.isEmpty() || tried.contains(key)) continue;
    tried.insert(key);
    // The check uses the trimmed original spelling, since the key may have been lowered and would
    // miss the file on a case-sensitive disk.
    const QFileInfo info(candidate.trimmed());
    if (info.isFile() && info.isExecutable()) return info.absoluteFilePath();
  }
  return {};
}

QStringList candidates_of(const QStringList& path_names, const QStringList& fixed, const ProbeOptions& options) {
  // Isolated paths replace the whole search, the caller's extra candidates included; an empty
  // isolated list therefore means that nothing is found.
  if (options.isolated_paths) return *options.isolated_paths;
  // The order decides which copy is used: PATH first, then the known places, then the extras.
  return path_hits(path_names) + fixed + options.extra_candidates;
}

// The identity and messages of one probe. The probes fill it by position and the five fields share
// a type, so a changed order would compile and silently swap texts.
struct ProbeTexts {
  QString dependency_id;
  QString display_name;
  QString absent;
  QString with_version;
  QString without_version;
};

DependencyInfo absent_record(const ProbeTexts& texts) {
  return {.dependency_id = texts.dependency_id, .display_name = texts.display_name, .installed = false,
          .path = {}, .version = {}, .status = QStringLiteral("absent"), .user_message = texts.absent,
          .detection_source = NOT_FOUND};
}

// A program that was found counts as installed even when no version could be read; the empty
// version shows up as status "unknown_version" and in the message instead.
DependencyInfo found_record(const ProbeTexts& texts, const QString& path, const QString& version) {
  return {.dependency_id = texts.dependency_id, .display_name = texts.display_name, .installed = true,
          .path = path, .version = version,
          .status = version.isEmpty() ? QStringLiteral("unknown_version") : QStringLiteral("installed"),
          .user_message = version.isEmpty() ? texts.without_version : texts.with_version,
          .detection_source = CANDIDATE_PATH};
}

// The shared path for programs that need one version run and no retry, used for Tesseract and
// Poppler.
DependencyInfo simple_probe(const ProbeTexts& texts, const QStringList& candidates, const QStringList& arguments,
                            const ProbeOptions& options) {
  const QString path = first_executable(candidates, options.platform);
  if (path.isEmpty()) return absent_record(texts);
  return found_record(texts, path, run_version_probe(path, arguments, options.version_timeout, options));
}

bool is_soffice(const QString& executable) {
  // Backslashes are turned first because QFileInfo splits on them only on a Windows host, while
  // the platform facts may describe Windows elsewhere. "C:\LibreOffice\program\soffice.exe" then
  // gives "soffice.exe".
  const QString name = QFileInfo(QString(executable).replace(QLatin1Char('\\'), QLatin1Char('/'))).fileName().toLower();
  return name == QLatin1String("soffice.exe") || name == QLatin1String("soffice.com") ||
         name == QLatin1String("soffice");
}

// A timeout forces the code to -1, so callers that test only for returncode 0, such as the
// Homebrew probe, reject a timed-out run as well.
ProcessRunResult from_external(const external::ExternalProcessResultV0& run) {
  return {.returncode = run.timed_out ? -1 : run.returncode, .stdout_text = run.stdout_text,
          .stderr_text = run.stderr_text, .cancelled = false, .timed_out = run.timed_out};
}

ProcessRunResult failed_run(const QString& text) { return {.returncode = -1, .stderr_text = text}; }

// LibreOffice's console program run with a throw-away private profile.
ProcessRunResult run_libreoffice_probe(const QString& executable, const QStringList& arguments, double timeout,
                                       const ProbeOptions& options) {
  // LibreOffice locks its user profile and passes a new start on to an instance that already uses
  // it. A private folder keeps the probe apart from the user's session. The object must live until
  // the run has ended, since its destructor deletes the folder on every way out.
  QTemporaryDir profile(QDir::temp().filePath(QStringLiteral("zorva_lo_depprobe_XXXXXX")));
  if (!profile.isValid()) return failed_run(profile.errorString());
  const QString console = external::resolve_libreoffice_cli_path_v0(executable, true);
  try {
    const external::LibreOfficeCommand command = external::build_libreoffice_command(
        console, arguments, {.cwd = {}, .timeout = timeout, .user_installation_dir = profile.path()}, true);
    if (command.argv.isEmpty()) return failed_run(QStringLiteral("empty_argv"));
    // The program starts in its own folder when the console path is a real file; otherwise the
    // working folder is left empty.
    const QString cwd = QFileInfo(console).isFile() ? QFileInfo(console).absolutePath() : QString();
    return from_external(options.runner(command.argv, {.cwd = cwd, .timeout = timeout}));
  } catch (const std::exception& error) {
    // An exception from building or running the command becomes a failed result, so this one probe
    // does not stop the others.
    return failed_run(QString::fromUtf8(error.what()));
  }
}

}  // namespace

PlatformFacts real_platform_facts() {
  // applicationDirPath needs an application object; without one the folder stays empty and the
  // Tesseract probe skips it.
  const QString app_folder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
  return {.platform = platform_word(),
          .architecture = QSysInfo::currentCpuArchitecture(),
          .macos_version = platform_word() == QLatin1String("darwin") ? QSysInfo::productVersion() : QString(),
          .program_files = environment_folder("ProgramFiles"),
          .program_files_x86 = environment_folder("ProgramFiles(x86)"),
          .free_space = [](const QString& path) -> std::optional<qint64> {
            // An invalid volume gives no value rather than 0, leaving the caller to choose what
            // unknown means. bytesAvailable counts what the current user may write, which can be
            // less than the free space of the volume.
            const QStorageInfo storage(path);
            if (!storage.isValid()) return std::nullopt;
            return storage.bytesAvailable();
          },
          .program_folder = app_folder,
          .resource_folder = {}};
}

// The keys must match those read by from_dict: the worker sends its records to the manager as
// these maps, and a key renamed on one side alone would arrive empty.
QVariantMap DependencyInfo::to_dict() const {
  return {{QStringLiteral("dependency_id"), dependency_id}, {QStringLiteral("display_name"), display_name},
          {QStringLiteral("installed"), installed},         {QStringLiteral("path"), path},
          {QStringLiteral("version"), version},             {QStringLiteral("status"), status},
          {QStringLiteral("user_message"), user_message},   {QStringLiteral("detection_source"), detection_source}};
}

// A missing key does not fail: it reads as an empty text, or as false for `installed`.
DependencyInfo DependencyInfo::from_dict(const QVariantMap& fields) {
  const auto text = [&fields](const char* name) { return fields.value(QLatin1String(name)).toString(); };
  return {.dependency_id = text("dependency_id"), .display_name = text("display_name"),
          .installed = fields.value(QStringLiteral("installed")).toBool(), .path = text("path"),
          .version = text("version"), .status = text("status"), .user_message = text("user_message"),
          .detection_source = text("detection_source")};
}

ProcessRunResult run_executable_probe(const QString& executable, const QStringList& arguments, double timeout,
                                      const ProbeOptions& options) {
  // For Windows, LibreOffice must go through the private profile; other programs, and LibreOffice
  // on other platforms, are started directly.
  if (options.platform.windows() && is_soffice(executable)) {
    return run_libreoffice_probe(executable, arguments, timeout, options);
  }
  const external::ExternalProcessResultV0 run = options.runner(QStringList{executable} + arguments, {.timeout = timeout});
  ProcessRunResult result = from_external(run);
  // A run that has no process id, did not time out and left no error text takes the runner's
  // technical text, so the reason for the failure is not lost.
  if (!run.timed_out && run.pid == 0 && result.stderr_text.isEmpty()) result.stderr_text = run.technical;
  return result;
}

// Standard error is read when standard output is blank, because some tools, pdftoppm -v among
// them, print their version there. From "10.04.0\r\nmore" the first line is cut and trimmed again,
// which removes the carriage return and leaves "10.04.0". The text is not checked to look like a
// version, and the exit code is left to the caller.
QString short_version_output(const ProcessRunResult& result) {
  const QString text = result.stdout_text.trimmed().isEmpty() ? result.stderr_text : result.stdout_text;
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return {};
  return trimmed.section(QLatin1Char('\n'), 0, 0).trimmed().left(VERSION_TEXT_MAX);
}

// Text is accepted whatever the exit code, while a timeout drops even partial output. An empty
// result means that the version is not known.
QString run_version_probe(const QString& executable, const QStringList& arguments, double timeout,
                          const ProbeOptions& options) {
  const ProcessRunResult run = run_executable_probe(executable, arguments, timeout, options);
  return run.timed_out ? QString() : short_version_output(run);
}

QStringList ghostscript_windows_candidates(const PlatformFacts& facts) {
  // These fixed paths are listed without a check; first_executable later drops the ones that do
  // not exist.
  QStringList candidates{
      QStringLiteral("C:\\Program Files\\gs\\gs10.07.0\\bin\\gswin64c.exe"),
      QStringLiteral("C:\\Program Files\\gs\\gs10.05.0\\bin\\gswin64c.exe"),
      QStringLiteral("C:\\Program Files\\gs\\gs10.04.0\\bin\\gswin64c.exe"),
      QStringLiteral("C:\\Program Files (x86)\\gs\\gs10.05.0\\bin\\gswin32c.exe"),
  };
  for (const QString& root : {program_files(facts), program_files_x86(facts)}) {
    const QString gs_folder = joined(root, QStringLiteral("gs"));
    QDir folder(gs_folder);
    if (!folder.exists()) continue;
    QStringList entries = folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    std::sort(entries.begin(), entries.end(), std::greater<QString>());
    for (const QString& entry : entries) {
      const QString bin = joined(joined(gs_folder, entry), QStringLiteral("bin"));
      for (const QString& program : {QStringLiteral("gswin64c.exe"), QStringLiteral("gswin32c.exe")}) {
        const QString path = joined(bin, program);
        // The listing holds files as well as folders, and folders without a bin part; testing the
        // full program path removes them all. The 64-bit program is tried before the 32-bit one in
        // the same folder.
        if (QFileInfo(path).isFile()) candidates << path;
      }
    }
  }
  // The scan can find a fixed path again. With gs10.05.0 installed in the default folder, its
  // gswin64c.exe appears twice and the earlier place is kept, so the fixed order survives. Lower
  // case is used for comparing alone; the stored path keeps its spelling.
  QStringList unique;
  QSet<QString> seen;
  for (const QString& candidate : candidates) {
    const QString key = candidate.toLower();
    if (seen.contains(key)) continue;
    seen.insert(key);
    unique << candidate;
  }
  return unique;
}

DependencyInfo probe_ghostscript(const ProbeOptions& options) {
  const ProbeTexts texts{QStringLiteral("ghostscript"), QStringLiteral("Ghostscript"),
                         QStringLiteral("Moteur de compression non détecté"),
                         QStringLiteral("Moteur de compression détecté"),
                         QStringLiteral("Moteur de compression détecté (version non lue)")};
  QStringList fixed{QStringLiteral("/opt/homebrew/bin/gs"), QStringLiteral("/usr/local/bin/gs")};
  if (options.platform.windows()) fixed += ghostscript_windows_candidates(options.platform);
  // Names given by the caller replace the default ones, and an empty list given on purpose turns
  // the PATH lookup off; the fixed places still apply.
  const QStringList names = options.which_names.value_or(
      QStringList{QStringLiteral("gs"), QStringLiteral("gswin64c"), QStringLiteral("gswin32c")});
  const QString path = first_executable(candidates_of(names, fixed, options), options.platform);
  if (path.isEmpty()) return absent_record(texts);

  const QStringList version_argument{QStringLiteral("--version")};
  const ProcessRunResult first = run_executable_probe(path, version_argument, options.version_timeout, options);
  QString version = first.timed_out ? QString() : short_version_output(first);
  // A run that fails or says nothing is tried once more; its text counts whatever the exit code.
  if (first.returncode != 0 || version.isEmpty()) {
    // The second answer replaces the first one completely. If the first run printed "10.05.0" with
    // exit code 1 and the second times out, the version ends up empty. A first run that timed out
    // also comes here, so the probe can last two full timeouts.
    version = run_version_probe(path, version_argument, options.version_timeout, options);
  }
  return found_record(texts, path, version);
}

// The macOS places are listed on any platform and drop out when the files are missing, while the
// two program folders are added for Windows alone.
DependencyInfo probe_libreoffice(const ProbeOptions& options) {
  const ProbeTexts texts{QStringLiteral("libreoffice"), QStringLiteral("LibreOffice"),
                         QStringLiteral("LibreOffice non détecté"), QStringLiteral("LibreOffice détecté"),
                         QStringLiteral("LibreOffice détecté (version non lue)")};
  QStringList fixed{QStringLiteral("/Applications/LibreOffice.app/Contents/MacOS/soffice"),
                    QStringLiteral("/Applications/LibreOffice.app/Contents/MacOS/soffice.bin")};
  if (options.platform.windows()) {
    for (const QString& root : {program_files(options.platform), program_files_x86(options.platform)}) {
      fixed << joined(joined(joined(root, QStringLiteral("LibreOffice")), QStringLiteral("program")),
                      QStringLiteral("soffice.exe"));
    }
  }
  const QString found = first_executable(
      candidates_of({QStringLiteral("soffice"), QStringLiteral("soffice.exe")}, fixed, options), options.platform);
  if (found.isEmpty()) return absent_record(texts);
  // On Windows the path is resolved to the console program before the run, so the record names the
  // program that was queried, which may differ from the candidate found.
  const QString path = options.platform.windows() ? external::resolve_libreoffice_cli_path_v0(found, true) : found;
  return found_record(texts, path,
                      run_version_probe(path, {QStringLiteral("--version")}, options.version_timeout, options));
}

DependencyInfo probe_tesseract(const ProbeOptions& options) {
  const ProbeTexts texts{QStringLiteral("tesseract"), QStringLiteral("Tesseract OCR"),
                         QStringLiteral("Tesseract non détecté"), QStringLiteral("Tesseract détecté"),
                         QStringLiteral("Tesseract détecté (version non lue)")};
  // The copy delivered beside the application goes before PATH, so it wins over one installed on
  // the system. That order is why the list is built here and not by candidates_of, which starts
  // with PATH.
  QStringList delivered;
  if (options.platform.windows()) {
    const QString relative = QStringLiteral("runtime/windows/tesseract/tesseract.exe");
    for (const QString& root : {options.platform.program_folder, options.platform.resource_folder}) {
      // An empty root is skipped, because QDir would resolve it against the current folder.
      if (!root.isEmpty()) delivered << QDir(root).filePath(relative);
    }
  }
  QStringList candidates = options.isolated_paths
                               ? *options.isolated_paths
                               : delivered + path_hits({QStringLiteral("tesseract"), QStringLiteral("tesseract.exe")}) +
                                     options.extra_candidates;
  return simple_probe(texts, candidates, {QStringLiteral("--version")}, options);
}

DependencyInfo probe_poppler(const ProbeOptions& options) {
  const ProbeTexts texts{QStringLiteral("poppler"), QStringLiteral("Poppler (pdftoppm)"),
                         QStringLiteral("Poppler (pdftoppm) non détecté"), QStringLiteral("Poppler détecté"),
                         QStringLiteral("Poppler détecté (version non lue)")};
  // Poppler has no fixed places: it is found through PATH or the extra candidates, and asked with
  // -v.
  return simple_probe(texts, candidates_of({QStringLiteral("pdftoppm"), QStringLiteral("pdftoppm.exe")}, {}, options),
                      {QStringLiteral("-v")}, options);
}

HomebrewProbeResult probe_homebrew(ProbeOptions options) {
  HomebrewProbeResult result;
  const QString path = first_executable(
      candidates_of({QStringLiteral("brew")},
                    {QStringLiteral("/opt/homebrew/bin/brew"), QStringLiteral("/usr/local/bin/brew")}, options),
      options.platform);
  if (path.isEmpty()) {
    result.message = QStringLiteral("Homebrew non détecté");
    result.technical_details = NOT_FOUND;
    return result;
  }
  const ProcessRunResult version_run =
      run_executable_probe(path, {QStringLiteral("--version")}, options.version_timeout, options);
  result.installed = true;
  result.executable_path = path;
  // The version is kept even after a non-zero exit, so the record can show what was said while
  // `working` stays false.
  result.version = version_run.timed_out ? QString() : short_version_output(version_run);
  // The prefix is asked for only after a successful version run, which spares a second wait on a
  // program that does not answer. It is read from standard output alone, and its failure leaves it
  // empty without affecting `working`.
  if (version_run.returncode == 0) {
    const ProcessRunResult prefix_run =
        run_executable_probe(path, {QStringLiteral("--prefix")}, options.version_timeout, options);
    if (prefix_run.returncode == 0) result.prefix = prefix_run.stdout_text.trimmed().section(QLatin1Char('\n'), 0, 0);
  }
  result.working = version_run.returncode == 0 && !result.version.isEmpty();
  result.message = result.working ? QStringLiteral("Homebrew détecté") : QStringLiteral("Homebrew détecté (réponse incomplète)");
  result.technical_details = QStringLiteral("source=") + CANDIDATE_PATH;
  return result;
}

// Ghostscript reads a percent sign in the output name as the start of a page number format, and a
// doubled one as the plain character. "50%.pdf" becomes "-sOutputFile=50%%.pdf", which writes to
// "50%.pdf". Pass the raw path, as one already doubled would be doubled again.
QString ghostscript_output_file_argument(const QString& path) {
  return QStringLiteral("-sOutputFile=") + QString(path).replace(QLatin1Char('%'), QStringLiteral("%%"));
}

}  // namespace toolbox_dependency_manager
