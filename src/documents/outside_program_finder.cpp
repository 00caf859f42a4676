// The document tools' lookup layout, filled from this computer.

#include "documents/outside_program_finder.h"

#include "foundation/runtime_env.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>

namespace outside_program_finder {

namespace {

// Collects what the program lookups need from this computer into one ToolLayout and offers the
// path helpers that search with it. current_tool_layout takes a single copy of the process
// environment, and the later functions read its values from the layout they are given.
// find_on_path builds its candidates with join, which ends in absolute_clean. An unset variable
// stays absent, apart from one set to empty text, so the Program Files defaults replace absent
// values only.
std::optional<QString> variable(const QProcessEnvironment& environment, const QString& name) {
  if (!environment.contains(name)) return std::nullopt;
  return environment.value(name);
}

}  // namespace

// The arm64 test must come before the plain __APPLE__ one, which holds on both processors and
// would report macos_x86_64 for either.
Platform current_platform() {
#if defined(_WIN32)
  return Platform::windows;
#elif defined(__APPLE__) && defined(__aarch64__)
  return Platform::macos_arm64;
#elif defined(__APPLE__)
  return Platform::macos_x86_64;
#else
  return Platform::other;
#endif
}

ToolLayout current_tool_layout() {
  const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // bundle_folders, packaged and excluded_markers keep their defaults here, so is_excluded answers
  // false for any path tested with this layout.
  ToolLayout layout;
  layout.program_folder = runtime_env::program_folder();
  layout.executable_folder = runtime_env::executable_folder();
  layout.platform = current_platform();
  layout.tesseract_cmd = variable(environment, QStringLiteral("TESSERACT_CMD"));
  layout.tesseract_path = variable(environment, QStringLiteral("TESSERACT_PATH"));
  layout.program_files = variable(environment, QStringLiteral("ProgramFiles"));
  layout.program_files_x86 = variable(environment, QStringLiteral("ProgramFiles(x86)"));
  layout.tessdata_prefix = variable(environment, QStringLiteral("TESSDATA_PREFIX"));
  layout.path = environment.value(QStringLiteral("PATH"));
  layout.home = QDir::homePath();
  return layout;
}

bool is_windows(Platform platform) { return platform == Platform::windows; }

bool is_macos(Platform platform) { return platform == Platform::macos_arm64 || platform == Platform::macos_x86_64; }

QString program_files_folder(const ToolLayout& layout) {
  return layout.program_files.value_or(QStringLiteral("C:/Program Files"));
}

QString program_files_x86_folder(const ToolLayout& layout) {
  return layout.program_files_x86.value_or(QStringLiteral("C:/Program Files (x86)"));
}

QString absolute_clean(const QString& path) {
  const QString slashed = QDir::fromNativeSeparators(path);
  // A drive path ("C:/...") is absolute on every platform, also when built on another system.
  const bool drive = slashed.size() >= 3 && slashed[0].isLetter() && slashed[1] == QLatin1Char(':') &&
                     slashed[2] == QLatin1Char('/');
  if (drive || QDir::isAbsolutePath(slashed)) return QDir::cleanPath(slashed);
  return QDir::cleanPath(QDir::current().absoluteFilePath(slashed));
}

QString join(const QString& folder, const QString& relative) {
  // The doubled slash of a folder that already ends in one is cleaned away: "/usr/bin/" and
  // "soffice" give "/usr/bin/soffice".
  return absolute_clean(QDir::fromNativeSeparators(folder) + QLatin1Char('/') + relative);
}

QString path_key(Platform platform, const QString& path) {
  return is_windows(platform) ? path.toLower() : path;
}

bool is_excluded(const ToolLayout& layout, const QString& path) {
  for (const QString& marker : layout.excluded_markers) {
    // Every text contains the empty text, so without the isEmpty test one blank marker would
    // exclude all paths.
    if (!marker.isEmpty() && path.contains(marker, Qt::CaseInsensitive)) return true;
  }
  return false;
}

bool is_executable_file(Platform platform, const QString& path) {
  const QFileInfo info(path);
  if (!info.isFile()) return false;
  return is_windows(platform) || info.isExecutable();
}

QString find_on_path(const ToolLayout& layout, const QString& name,
                     const std::function<bool(const QString&)>& accept) {
  const QChar separator = is_windows(layout.platform) ? QLatin1Char(';') : QLatin1Char(':');
  for (const QString& entry : layout.path.split(separator)) {
    // Joined to the name, an empty entry would point at the root folder ("/soffice").
    if (entry.trimmed().isEmpty()) continue;
    const QString candidate = join(entry, name);
    if (accept(candidate)) return candidate;
  }
  return {};
}

}  // namespace outside_program_finder
