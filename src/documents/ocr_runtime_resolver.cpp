// The OCR runtime lookup: candidate lists, probes, the resolution and the readiness check.

#include "documents/ocr_runtime_resolver.h"

#include "documents/imaging_support.h"
#include "foundation/external_process.h"
#include "foundation/zorva_json_text.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace ocr_runtime_resolver {

using outside_program_finder::Platform;
using outside_program_finder::ToolLayout;

namespace {

constexpr qsizetype TEXT_LIMIT = 400;
const QString ELLIPSIS = QStringLiteral("…");

// Text of 400 characters or fewer passes unchanged; 450 characters become the first 400 plus the
// ellipsis.
QString cut_with_ellipsis(const QString& text) {
  return text.size() > TEXT_LIMIT ? text.left(TEXT_LIMIT) + ELLIPSIS : text;
}

QString program_name(Platform platform) {
  return outside_program_finder::is_windows(platform) ? QStringLiteral("tesseract.exe") : QStringLiteral("tesseract");
}

// The order is a preference: an arm64 Mac tries its native build before the x86_64 one. A platform
// without a carried build gets an empty list, so add_project_programs adds nothing for it.
QStringList project_platforms(Platform platform) {
  switch (platform) {
    case Platform::macos_arm64:
      return {QStringLiteral("macos-arm64"), QStringLiteral("macos-x86_64")};
    case Platform::macos_x86_64:
      return {QStringLiteral("macos-x86_64")};
    case Platform::windows:
      return {QStringLiteral("windows-x86_64")};
    case Platform::other:
      break;
  }
  return {};
}

// Builds a candidate list, dropping excluded paths as it goes.
class CandidateList {
 public:
  // Holds a reference, so the layout must outlive the list.
  explicit CandidateList(const ToolLayout& layout) : layout_(layout) {}
  // Callers pass lookup results without testing them, since an empty path is dropped here.
  // Duplicates are kept; the find functions skip them later.
  void add(const QString& path, const QString& source) {
    if (path.isEmpty() || outside_program_finder::is_excluded(layout_, path)) return;
    items_.push_back({path, source});
  }
  // The folder is tested before the join because the joined text would no longer be empty and add
  // would let it through.
  void add_under(const QString& folder, const QString& relative, const QString& source) {
    if (!folder.isEmpty()) add(outside_program_finder::join(folder, relative), source);
  }
  // Moves the entries out, so it is called once, after the last add.
  std::vector<Candidate> take() { return std::move(items_); }

 private:
  const ToolLayout& layout_;
  std::vector<Candidate> items_;
};

// The carried places of the Windows program: runtime/windows/tesseract, tesseract and bin.
QStringList windows_carried_folders(const ToolLayout& layout) {
  QStringList folders{layout.program_folder};
  folders << layout.bundle_folders;
  // The executable's own folder counts as a carried place only in a packaged program.
  if (layout.packaged) folders << layout.executable_folder;
  return folders;
}

const QStringList WINDOWS_CARRIED_PROGRAMS = {QStringLiteral("runtime/windows/tesseract/tesseract.exe"),
                                              QStringLiteral("tesseract/tesseract.exe"),
                                              QStringLiteral("bin/tesseract.exe")};

void add_windows_carried_programs(CandidateList& list, const ToolLayout& layout) {
  // Folders form the outer loop: the three places under the program folder come before the first
  // place under a bundle folder.
  for (const QString& folder : windows_carried_folders(layout)) {
    for (const QString& relative : WINDOWS_CARRIED_PROGRAMS) list.add_under(folder, relative, SOURCE_BUNDLED);
  }
}

void add_project_programs(CandidateList& list, const ToolLayout& layout) {
  const QString name = program_name(layout.platform);
  for (const QString& platform : project_platforms(layout.platform)) {
    // On Windows this gives resources/ocr_runtime/windows-x86_64/bin/tesseract.exe, then the same
    // path without bin.
    const QString base = QStringLiteral("resources/ocr_runtime/") + platform;
    list.add_under(layout.program_folder, base + QStringLiteral("/bin/") + name, SOURCE_PROJECT);
    list.add_under(layout.program_folder, base + QLatin1Char('/') + name, SOURCE_PROJECT);
  }
}

// A setting made of blanks counts as not set, so the caller can fall back to the next one.
std::optional<QString> trimmed_value(const std::optional<QString>& value) {
  if (!value || value->trimmed().isEmpty()) return std::nullopt;
  return value->trimmed();
}

// Sort key for the tessdata folders: carried first, then project, and any other source last.
int source_rank(const QString& source) {
  if (source == SOURCE_BUNDLED) return 0;
  if (source == SOURCE_PROJECT) return 1;
  return 2;
}

// Lower-case hexadecimal SHA-256 read in 64 KiB chunks; absent when the file cannot be read.
std::optional<QString> sha256_of(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  QByteArray chunk(64 * 1024, Qt::Uninitialized);
  for (;;) {
    const qint64 read = file.read(chunk.data(), chunk.size());
    // A read error gives no digest at all, so a partly read file cannot be compared as if it were
    // complete.
    if (read < 0) return std::nullopt;
    if (read == 0) break;
    hash.addData(QByteArrayView(chunk.constData(), read));
  }
  return QString::fromLatin1(hash.result().toHex());
}

// Null when the key is missing or holds another type. The pointer leads into the given object and
// is valid only while that object lives unchanged.
const boost::json::object* object_at(const boost::json::object& object, const char* key) {
  const auto* value = object.if_contains(key);
  return value ? value->if_object() : nullptr;
}

std::optional<QString> string_at(const boost::json::object& object, const char* key) {
  const auto* value = object.if_contains(key);
  if (!value || !value->is_string()) return std::nullopt;
  const boost::json::string& text = value->get_string();
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A whole number of at least `minimum`; absent when missing, of another type or smaller.
std::optional<qint64> size_at(const boost::json::object& object, const char* key, qint64 minimum) {
  const auto* value = object.if_contains(key);
  qint64 size = -1;
  // Boost.JSON keeps an integer as int64 when it fits and as uint64 above that. The larger ones
  // are capped at INT64_MAX so that the conversion cannot turn negative. A number written 12.0 is
  // a double and counts as absent.
  if (value && value->is_int64()) size = value->get_int64();
  else if (value && value->is_uint64()) size = static_cast<qint64>(std::min<std::uint64_t>(value->get_uint64(), INT64_MAX));
  else return std::nullopt;
  if (size < minimum) return std::nullopt;
  return size;
}

// The manifest's digest may carry blanks or upper-case digits. A missing actual digest does not
// match anything.
bool same_digest(const QString& expected, const std::optional<QString>& actual) {
  return actual && expected.trimmed().compare(*actual, Qt::CaseInsensitive) == 0;
}

// Checks a carried file against the manifest's size and digest; returns the issues found.
QStringList verify_carried_file(const QString& path, const QString& shown_name, std::optional<qint64> expected_size,
                                const std::optional<QString>& expected_sha) {
  QStringList issues;
  // An expectation absent from the manifest skips its check. The two checks are independent, so
  // one file can add both a size issue and a digest issue.
  if (expected_size && QFileInfo(path).size() != *expected_size) {
    issues << QStringLiteral("Taille inattendue pour %1.").arg(shown_name);
  }
  // A file that cannot be read cannot show the expected digest.
  if (expected_sha && !same_digest(*expected_sha, sha256_of(path))) {
    issues << QStringLiteral("Empreinte inattendue pour %1.").arg(shown_name);
  }
  return issues;
}

bool any_executable(const std::vector<Candidate>& candidates, Platform platform) {
  return std::any_of(candidates.begin(), candidates.end(),
                     [platform](const Candidate& c) { return outside_program_finder::is_executable_file(platform, c.path); });
}

// The carried engine counts when one of its places holds an executable program.
bool carried_engine_found(const ToolLayout& layout) {
  // The exclusion markers are cleared on a copy, so a carried place counts here even if the normal
  // search would exclude it. The copy serves the list as its filter and must live until take.
  ToolLayout unfiltered = layout;
  unfiltered.excluded_markers.clear();
  CandidateList list(unfiltered);
  if (outside_program_finder::is_windows(layout.platform)) add_windows_carried_programs(list, layout);
  add_project_programs(list, layout);
  for (const QString& folder : layout.bundle_folders) {
    list.add_under(folder, QStringLiteral("bin/") + program_name(layout.platform), SOURCE_BUNDLED);
  }
  // PATH and the system folders were not added, so a Tesseract installed on the computer does not
  // count as carried.
  return any_executable(list.take(), layout.platform);
}

QString readiness_data_folder(const ToolLayout& layout) {
  const QString windows_folder = outside_program_finder::join(layout.program_folder, QStringLiteral("runtime/windows/tesseract/tessdata"));
  // The Windows folder is chosen once it holds the French data. Otherwise resources/tessdata is
  // returned without testing that it exists; its missing files then show up as issues.
  if (QFileInfo(outside_program_finder::join(windows_folder, QStringLiteral("fra.traineddata"))).isFile()) return windows_folder;
  return outside_program_finder::join(layout.program_folder, QStringLiteral("resources/tessdata"));
}

const boost::json::object* language_entry(const boost::json::object& manifest, const QString& code) {
  const auto* files = manifest.if_contains("language_files");
  if (!files || !files->is_array()) return nullptr;
  // The first entry with exactly this code wins. Items that are not objects, or that have no
  // textual code, are passed over.
  for (const boost::json::value& item : files->get_array()) {
    const auto* entry = item.if_object();
    if (entry && string_at(*entry, "language_code") == code) return entry;
  }
  return nullptr;
}

// The existing files among the manifest entry's paths and the data folder's file, each once.
QStringList existing_language_files(const ToolLayout& layout, const boost::json::object* entry,
                                    const QString& data_folder, const QString& file_name) {
  QStringList candidates;
  if (entry) {
    // Both manifest paths are relative to the program folder. They may name the same file as the
    // data folder does, hence the comparison by real path below.
    for (const char* key : {"bundled_runtime_path", "relative_path"}) {
      const std::optional<QString> relative = string_at(*entry, key);
      if (relative && !relative->isEmpty()) candidates << outside_program_finder::join(layout.program_folder, *relative);
    }
  }
  candidates << outside_program_finder::join(data_folder, file_name);
  QStringList found;
  QSet<QString> seen;
  for (const QString& candidate : candidates) {
    const QFileInfo info(candidate);
    if (!info.isFile()) continue;
    const QString real = info.canonicalFilePath();
    // Without this, one file reached by two paths would be hashed twice and its issues reported
    // twice.
    if (seen.contains(real)) continue;
    seen.insert(real);
    found << candidate;
  }
  return found;
}

void check_carried_engine(const boost::json::object& manifest, const ToolLayout& layout, ReadinessReport& report) {
  // The search gives the first answer; the manifest can turn it to true but not back to false.
  bool present = carried_engine_found(layout);
  const boost::json::object* engine = object_at(manifest, "bundled_engine");
  const auto* declared = engine ? engine->if_contains("present") : nullptr;
  const std::optional<QString> relative = engine ? string_at(*engine, "relative_path") : std::nullopt;
  // The manifest's engine is verified only if it is declared present, has a path and is executable
  // there. An engine found by the search alone is counted without a size or digest check.
  if (declared && declared->is_bool() && declared->get_bool() && relative && !relative->isEmpty()) {
    const QString path = outside_program_finder::join(layout.program_folder, *relative);
    if (outside_program_finder::is_executable_file(layout.platform, path)) {
      present = true;
      report.issues << verify_carried_file(path, QStringLiteral("tesseract.exe embarqué"), size_at(*engine, "size_bytes", 1),
                                           string_at(*engine, "sha256"));
    }
  }
  report.bundled_engine_present = present;
  if (!present) report.issues << QStringLiteral("Moteur Tesseract embarqué absent (attendu pour build commercial).");
}

}  // namespace

// Brings the ways a run can end down to one return code: -2 for a timeout, with the output
// received so far, 127 when the system reported an error, and otherwise the program's own code.
// list_tesseract_languages relies on -2 to recognise a timeout.
ProbeRun run_probe(const QStringList& argv, double timeout_seconds) {
  namespace ep = zorva_windows_external_process;
  const ep::ExternalProcessResultV0 result = ep::run_external_process_v0(argv, {.timeout = timeout_seconds});
  if (result.timed_out) return {-2, result.stdout_text, QStringLiteral("timeout")};
  if (result.technical.startsWith(QStringLiteral("os_error:"))) {
    // The prefix is removed, so "os_error:not found" leaves "not found" as the error text.
    return {127, {}, result.technical.mid(QStringLiteral("os_error:").size()).left(TEXT_LIMIT)};
  }
  return {result.returncode, result.stdout_text, result.stderr_text};
}

QString probe_tesseract_version(const QString& tesseract_path, double timeout_seconds) {
  const ProbeRun run = run_probe({tesseract_path, QStringLiteral("--version")}, timeout_seconds);
  if (run.returncode != 0) return {};
  // Both output streams are searched, so it does not matter which one the program writes to.
  // "tesseract v5.3.0" gives "5.3.0"; output without such a number gives an empty version, as a
  // failed run does.
  static const QRegularExpression pattern(QStringLiteral("tesseract\\s+v?(\\d+(?:\\.\\d+)*)"),
                                          QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = pattern.match(run.stdout_text + QLatin1Char('\n') + run.stderr_text);
  return match.hasMatch() ? match.captured(1) : QString();
}

LanguageListing list_tesseract_languages(const QString& tesseract_path, const QString& tessdata_dir,
                                         double timeout_seconds) {
  // Answers 127 without starting a process. The executable test uses the platform the program runs
  // on, not that of a layout.
  if (!outside_program_finder::is_executable_file(outside_program_finder::current_platform(), tesseract_path) ||
      !QFileInfo(tessdata_dir).isDir()) {
    return {{}, 127, QStringLiteral("missing")};
  }
  const ProbeRun run = run_probe(
      {tesseract_path, QStringLiteral("--tessdata-dir"), tessdata_dir, QStringLiteral("--list-langs")}, timeout_seconds);
  // Other failure codes go on to the parsing: languages printed before a failure are still
  // returned, along with the code.
  if (run.returncode == -2) return {{}, -2, QStringLiteral("timeout")};
  // Keeps lines that are exactly three letters once trimmed and lower-cased: "fra" and "osd" pass,
  // while a heading line or "chi_sim" does not.
  static const QRegularExpression code_pattern(QStringLiteral("^[a-z]{3}$"));
  QSet<QString> codes;
  const QString lines = run.stdout_text + QLatin1Char('\n') + run.stderr_text;
  for (const QStringView line : QStringView(lines).split(QLatin1Char('\n'))) {
    const QString code = line.trimmed().toString().toLower();
    if (code_pattern.match(code).hasMatch()) codes.insert(code);
  }
  QStringList languages(codes.begin(), codes.end());
  // The set has no fixed order; sorting gives the same list at each run.
  languages.sort();
  // The error stream is preferred as the detail, with standard output used when it is blank.
  const QString detail = run.stderr_text.trimmed().isEmpty() ? run.stdout_text.trimmed() : run.stderr_text.trimmed();
  return {languages, run.returncode, cut_with_ellipsis(detail)};
}

// The order of the list is the priority, since find_tesseract_program takes the first usable
// entry: carried places, then project folders, then the system. Paths are not checked for
// existence here, apart from the PATH search, which tests what it finds.
std::vector<Candidate> tesseract_program_candidates(const ToolLayout& layout) {
  const Platform platform = layout.platform;
  const bool windows = outside_program_finder::is_windows(platform);
  const QString name = program_name(platform);
  CandidateList list(layout);
  if (windows) add_windows_carried_programs(list, layout);
  for (const QString& folder : layout.bundle_folders) {
    // The empty item stands for the bundle folder itself.
    for (const QString& relative : {QStringLiteral("bin/"), QStringLiteral("tesseract/"), QString(),
                                    QStringLiteral("ocr_runtime/"), QStringLiteral("Frameworks/bin/")}) {
      list.add_under(folder, relative + name, SOURCE_BUNDLED);
    }
  }
  add_project_programs(list, layout);
  if (windows) {
    // tesseract_cmd goes before tesseract_path, and a blank command falls back to the path. These
    // settings are read on Windows alone and come before Program Files and PATH.
    const std::optional<QString> named = trimmed_value(layout.tesseract_cmd) ? trimmed_value(layout.tesseract_cmd)
                                                                              : trimmed_value(layout.tesseract_path);
    if (named) list.add(outside_program_finder::absolute_clean(*named), SOURCE_SYSTEM);
    list.add_under(outside_program_finder::program_files_folder(layout), QStringLiteral("Tesseract-OCR/tesseract.exe"), SOURCE_SYSTEM);
    list.add_under(outside_program_finder::program_files_x86_folder(layout), QStringLiteral("Tesseract-OCR/tesseract.exe"),
                   SOURCE_SYSTEM);
  }
  const QString on_path = outside_program_finder::find_on_path(layout, name, [platform](const QString& path) {
    return outside_program_finder::is_executable_file(platform, path);
  });
  // On Windows a PATH hit must end in .exe, so a script wrapper is left out. Elsewhere an
  // unsuccessful search gives an empty path, which add drops.
  if (!windows || on_path.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive)) list.add(on_path, SOURCE_SYSTEM);
  if (outside_program_finder::is_macos(platform)) {
    // Tried by full path because an application started from the macOS Finder does not normally
    // receive the PATH set in the user's shell.
    list.add(QStringLiteral("/opt/homebrew/bin/tesseract"), SOURCE_SYSTEM);
    list.add(QStringLiteral("/usr/local/bin/tesseract"), SOURCE_SYSTEM);
  }
  return list.take();
}

FoundComponent find_tesseract_program(const ToolLayout& layout, const VersionProbe& version_probe) {
  QSet<QString> seen;
  for (const Candidate& candidate : tesseract_program_candidates(layout)) {
    // Compared by the platform's path key, so a program listed twice is tested and probed once.
    const QString key = outside_program_finder::path_key(layout.platform, candidate.path);
    if (seen.contains(key)) continue;
    seen.insert(key);
    // The file test comes before the version probe, which can start a process for each candidate.
    if (!outside_program_finder::is_executable_file(layout.platform, candidate.path)) continue;
    // On Windows a program that cannot tell its version is passed over; elsewhere it is taken.
    if (outside_program_finder::is_windows(layout.platform) && version_probe(candidate.path).isEmpty()) continue;
    return {candidate.path, candidate.source};
  }
  return {};
}

// The program's own neighbours are added first, with the program's source. The sort at the end
// then places them by that source, ahead of other folders of the same rank.
std::vector<Candidate> tessdata_folder_candidates(const ToolLayout& layout, const FoundComponent& program) {
  const Platform platform = layout.platform;
  CandidateList list(layout);
  if (!program.path.isEmpty()) {
    const QFileInfo program_info(program.path);
    list.add_under(program_info.absolutePath(), QStringLiteral("tessdata"), program.source);
    // Links in the folder are resolved before going up one level, with the plain path as fallback.
    // For /usr/local/bin/tesseract, with no links, the two entries are /usr/local/bin/tessdata and
    // /usr/local/tessdata.
    const QString real_folder = QFileInfo(program_info.absolutePath()).canonicalFilePath();
    const QString parent = QFileInfo(real_folder.isEmpty() ? program_info.absolutePath() : real_folder).absolutePath();
    list.add_under(parent, QStringLiteral("tessdata"), program.source);
  }
  for (const QString& folder : layout.bundle_folders) {
    for (const QString& relative : {QStringLiteral("tessdata"), QStringLiteral("Resources/tessdata"),
                                    QStringLiteral("ocr_runtime/tessdata"),
                                    QStringLiteral("runtime/windows/tesseract/tessdata")}) {
      list.add_under(folder, relative, SOURCE_BUNDLED);
    }
  }
  if (outside_program_finder::is_windows(platform)) {
    list.add_under(layout.program_folder, QStringLiteral("runtime/windows/tesseract/tessdata"), SOURCE_BUNDLED);
  }
  list.add_under(layout.program_folder, QStringLiteral("resources/tessdata"), SOURCE_PROJECT);
  if (outside_program_finder::is_macos(platform)) {
    list.add(QStringLiteral("/opt/homebrew/share/tessdata"), SOURCE_SYSTEM);
    list.add(QStringLiteral("/usr/local/share/tessdata"), SOURCE_SYSTEM);
  }
  if (outside_program_finder::is_windows(platform)) {
    list.add_under(outside_program_finder::program_files_folder(layout), QStringLiteral("Tesseract-OCR/tessdata"), SOURCE_SYSTEM);
    list.add_under(outside_program_finder::program_files_x86_folder(layout), QStringLiteral("Tesseract-OCR/tessdata"),
                   SOURCE_SYSTEM);
  }
  // Comes after the fixed macOS and Windows folders but before the Linux ones, so on Linux the
  // setting wins over the usual system places.
  if (const std::optional<QString> prefix = trimmed_value(layout.tessdata_prefix)) {
    list.add(outside_program_finder::absolute_clean(*prefix), SOURCE_SYSTEM);
  }
  if (platform == Platform::other) {
    for (const QString& folder : LINUX_SYSTEM_TESSDATA_FOLDERS) list.add(folder, SOURCE_SYSTEM);
  }
  std::vector<Candidate> candidates = list.take();
  // The sort must be stable, because the order of insertion is the priority within a rank. Data
  // beside a system Tesseract thus falls behind the carried and project folders yet stays ahead of
  // the other system folders.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return source_rank(a.source) < source_rank(b.source);
  });
  return candidates;
}

FoundComponent find_tessdata_folder(const ToolLayout& layout, const FoundComponent& program) {
  QSet<QString> seen;
  for (const Candidate& candidate : tessdata_folder_candidates(layout, program)) {
    const QString key = outside_program_finder::path_key(layout.platform, candidate.path);
    if (seen.contains(key)) continue;
    seen.insert(key);
    // The first existing folder wins whatever it contains. If it lacks French, later folders are
    // not tried and the resolution reports the language as missing.
    if (QFileInfo(candidate.path).isDir()) return {candidate.path, candidate.source};
  }
  return {};
}

// Needs both the pdf configuration and the font. A pdf.ttf of 63 bytes fails and one of 64 passes,
// so an empty file does not count.
bool tessdata_can_make_pdf(const QString& tessdata_dir) {
  if (tessdata_dir.isEmpty()) return false;
  const QFileInfo config(outside_program_finder::join(tessdata_dir, QStringLiteral("configs/pdf")));
  const QFileInfo font(outside_program_finder::join(tessdata_dir, QStringLiteral("pdf.ttf")));
  return config.isFile() && font.isFile() && font.size() >= 64;
}

QString default_manifest_path(const ToolLayout& layout) {
  return outside_program_finder::join(layout.program_folder, QStringLiteral("resources/ocr_runtime_manifest.json"));
}

// An unreadable file, invalid JSON and a root that is not an object give the same empty result,
// which evaluate_distribution_readiness reports as an absent manifest.
boost::json::object load_ocr_runtime_manifest(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  try {
    boost::json::value document = zorva_json_text::parse_strict(file.readAll());
    if (auto* object = document.if_object()) return std::move(*object);
  } catch (const std::exception&) {
    // Not strict JSON: the manifest counts as empty.
  }
  return {};
}

// Collects issues without stopping at the first, so that one call lists what is wrong with the
// carried files. It looks at the engine, then the language files, the PDF support, the manifest
// and the licence.
ReadinessReport evaluate_distribution_readiness(const boost::json::object& manifest, const ToolLayout& layout) {
  ReadinessReport report;
  check_carried_engine(manifest, layout, report);
  const QString data_folder = readiness_data_folder(layout);
  for (const QString& file_name : KNOWN_LANGUAGE_FILES) {
    // The code is what stands before the first dot: "fra.traineddata" gives "fra".
    const QString code = file_name.section(QLatin1Char('.'), 0, 0);
    const boost::json::object* entry = language_entry(manifest, code);
    const QStringList found = existing_language_files(layout, entry, data_folder, file_name);
    if (found.isEmpty()) {
      report.issues << QStringLiteral("Fichier linguistique manquant : ") + file_name;
      continue;
    }
    // Without a manifest entry there is no size or digest to compare, so the file's presence is
    // enough.
    if (!entry) continue;
    // Each distinct copy is checked, so a good file in one place does not hide a bad one in
    // another.
    for (const QString& path : found) {
      report.issues << verify_carried_file(path, file_name, size_at(*entry, "size_bytes", 0), string_at(*entry, "sha256"));
    }
  }
  if (!tessdata_can_make_pdf(data_folder)) {
    report.issues << QStringLiteral("pdf.ttf ou configs/pdf manquant dans tessdata embarqué.");
  }
  if (manifest.empty()) report.issues << QStringLiteral("Manifeste OCR absent.");
  if (!QFileInfo(outside_program_finder::join(data_folder, QStringLiteral("LICENSE"))).isFile()) {
    report.issues << QStringLiteral("LICENSE tessdata manquante.");
  }
  // Computed last, since a single issue from any step above makes the distribution not ready.
  report.distribution_ready = report.issues.isEmpty();
  return report;
}

// The steps build on one another: the program guides the search for the data folder, and both are
// needed to list the languages. The missing components then decide runtime_available and the
// message. The state of the carried files is evaluated apart from that.
OcrRuntimeResolution resolve_ocr_runtime(const ResolveOptions& options) {
  const ToolLayout layout = options.layout ? *options.layout : outside_program_finder::current_tool_layout();
  OcrRuntimeResolution r;
  r.pdf_engine_available = true;  // Qt PDF and qpdf are linked into this build
  r.imaging_available = imaging_support::imaging_available();
  r.heic_reader_available = imaging_support::heic_reader_available();

  const FoundComponent program = find_tesseract_program(layout, options.version_probe);
  r.tesseract_available = !program.path.isEmpty();
  r.tesseract_path = program.path;
  r.tesseract_source = program.source;
  // Elsewhere than on Windows the search does not probe the version, so this can be the first time
  // the program is asked for it.
  if (r.tesseract_available) r.tesseract_version = options.version_probe(program.path);

  // Also done when no program was found: the data is then looked for in the other places, so both
  // absences can be reported.
  const FoundComponent data = find_tessdata_folder(layout, program);
  r.tessdata_available = !data.path.isEmpty();
  r.tessdata_path = data.path;
  r.tessdata_source = data.source;
  r.pdf_font_available = tessdata_can_make_pdf(data.path);

  QString listing_note;
  // When either one is missing no process is started, the list stays empty and the five language
  // flags below become false.
  if (r.tesseract_available && r.tessdata_available) {
    const LanguageListing listing = options.language_probe(program.path, data.path);
    QStringList languages = listing.languages;
    // The probe is supplied by the caller, so its result is put in order and freed of duplicates
    // here.
    languages.sort();
    languages.removeDuplicates();
    r.available_languages = languages;
    // A failure code is noted only when no language came back. With code 127 and detail "missing"
    // the note reads "list-langs code=127 missing".
    if (listing.returncode != 0 && languages.isEmpty()) {
      listing_note = QStringLiteral("list-langs code=%1 %2").arg(listing.returncode).arg(listing.detail);
    }
  }
  const auto has = [&r](const char* code) { return r.available_languages.contains(QLatin1String(code)); };
  r.french_available = has("fra");
  r.spanish_available = has("spa");
  r.english_available = has("eng");
  r.german_available = has("deu");
  r.osd_available = has("osd");

  const bool version_readable = !r.tesseract_version.isEmpty();
  if (!r.tesseract_available) r.missing_required_components << QStringLiteral("Tesseract");
  else if (!version_readable) r.missing_required_components << QStringLiteral("Tesseract (version illisible)");
  if (!r.tessdata_available) r.missing_required_components << QStringLiteral("tessdata");
  if (!r.french_available) r.missing_required_components << QStringLiteral("langue française (fra)");
  if (!r.pdf_engine_available) r.missing_required_components << PDF_ENGINE_COMPONENT_LABEL;
  if (!r.imaging_available) r.missing_required_components << imaging_support::IMAGING_LIBRARY_NAME;

  // From here on the absences are reported but do not affect runtime_available.
  if (!r.heic_reader_available) r.missing_optional_components << imaging_support::HEIC_READER_NAME + QStringLiteral(" (HEIC)");
  if (!r.spanish_available) r.missing_optional_components << QStringLiteral("langue espagnole (spa)");
  if (!r.english_available) r.missing_optional_components << QStringLiteral("langue anglaise (eng)");
  if (!r.german_available) r.missing_optional_components << QStringLiteral("langue allemande (deu)");
  if (!r.osd_available) r.missing_optional_components << QStringLiteral("osd");
  if (!r.pdf_font_available) r.missing_optional_components << QStringLiteral("pdf.ttf");

  r.runtime_available = r.missing_required_components.isEmpty();
  // The first matching absence gives the message, even when several components are missing. The
  // last branch is reached when the unreadable version is the sole problem.
  if (r.runtime_available) r.user_message = QStringLiteral("Runtime OCR prêt.");
  else if (!r.tesseract_available) r.user_message = QStringLiteral("Tesseract non détecté.");
  else if (!r.tessdata_available) r.user_message = QStringLiteral("Données linguistiques OCR introuvables.");
  else if (!r.french_available)
    r.user_message = QStringLiteral("Le module de reconnaissance en français n'est pas disponible sur cet ordinateur.");
  else if (!r.pdf_engine_available) r.user_message = QStringLiteral("Le moteur PDF n'est pas disponible.");
  else if (!r.imaging_available) r.user_message = imaging_support::IMAGING_LIBRARY_NAME + QStringLiteral(" n'est pas disponible.");
  else r.user_message = QStringLiteral("Composant OCR nécessaire.");

  // Independent of runtime_available: a Tesseract installed on the system can make the runtime
  // ready while the carried files still have issues.
  const ReadinessReport readiness =
      evaluate_distribution_readiness(load_ocr_runtime_manifest(default_manifest_path(layout)), layout);
  r.distribution_ready = readiness.distribution_ready;
  r.distribution_issues = readiness.issues;

  const auto or_dash = [](const QString& text) { return text.isEmpty() ? QStringLiteral("-") : text; };
  QStringList parts;
  // The note goes first so that the cut at 400 characters takes the end of the details and not the
  // failure.
  if (!listing_note.isEmpty()) parts << listing_note;
  // Both values go into one arg call, so a path that happens to contain "%2" is not taken for a
  // placeholder.
  parts << QStringLiteral("tesseract=%1 source=%2").arg(or_dash(r.tesseract_path), r.tesseract_source);
  parts << QStringLiteral("tessdata=%1 source=%2").arg(or_dash(r.tessdata_path), r.tessdata_source);
  parts << QStringLiteral("langs=") + r.available_languages.join(QLatin1Char(','));
  r.technical_details = cut_with_ellipsis(parts.join(QLatin1Char(' ')).trimmed());
  return r;
}

// A combined code such as "FRA + eng" needs both languages in the list. "fra+" counts as "fra",
// while "+" alone, having no usable part, answers false.
bool language_code_available(const OcrRuntimeResolution& resolution, const QString& language_code) {
  const QString code = language_code.trimmed().toLower();
  if (code.isEmpty()) return false;
  if (!code.contains(QLatin1Char('+'))) return resolution.available_languages.contains(code);
  bool any_part = false;
  for (const QString& part : code.split(QLatin1Char('+'))) {
    const QString trimmed = part.trimmed();
    if (trimmed.isEmpty()) continue;  // empty parts are skipped; at least one must be present
    if (!resolution.available_languages.contains(trimmed)) return false;
    any_part = true;
  }
  return any_part;
}

}  // namespace ocr_runtime_resolver
