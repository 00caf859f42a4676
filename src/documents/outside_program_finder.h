#pragma once
// Where the document tools look for outside programs: the program's own folders, the platform,
// the environment values read by the lookups and the folder markers that are never used. One
// record, filled from this computer by default, so that every lookup order can be run against a
// fake tree under a temporary folder.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace outside_program_finder {

enum class Platform { windows, macos_arm64, macos_x86_64, other };

struct ToolLayout {
  QString program_folder;            // the folder that holds the program's own files
  QStringList bundle_folders;        // the packaged application's folders (existing ones only)
  QString executable_folder;         // the running executable's folder
  bool packaged = false;             // the application runs from an installed package
  Platform platform = Platform::other;
  // Environment values, absent when the variable is unset.
  std::optional<QString> tesseract_cmd;      // TESSERACT_CMD (read on Windows only)
  std::optional<QString> tesseract_path;     // TESSERACT_PATH (read on Windows only)
  std::optional<QString> program_files;      // ProgramFiles
  std::optional<QString> program_files_x86;  // ProgramFiles(x86)
  std::optional<QString> tessdata_prefix;    // TESSDATA_PREFIX
  QString path;                              // PATH
  QString home;                              // the user's home folder
  // A candidate path holding one of these folder names, in any letter case, is never used.
  QStringList excluded_markers;
};

// The platform this program was built for, macOS telling its processor apart.
Platform current_platform();

// The layout of this computer: program and executable folders of runtime_env, no bundle folder
// (this build is not packaged), the environment of the process.
ToolLayout current_tool_layout();

bool is_windows(Platform platform);
bool is_macos(Platform platform);

// "C:/Program Files" and "C:/Program Files (x86)" when the variables are unset.
QString program_files_folder(const ToolLayout& layout);
QString program_files_x86_folder(const ToolLayout& layout);

// The path made absolute and cleaned, without following links. Paths use "/" on every platform.
QString absolute_clean(const QString& path);
QString join(const QString& folder, const QString& relative);

// The key under which a path counts once: lower case on Windows, unchanged elsewhere.
QString path_key(Platform platform, const QString& path);

// True when the path holds one of the layout's excluded markers (any letter case).
bool is_excluded(const ToolLayout& layout, const QString& path);

// An existing regular file; outside Windows it must also carry the user's execute permission.
bool is_executable_file(Platform platform, const QString& path);

// The first PATH entry holding `name` as a file that the test accepts; empty when none.
// Entries are separated by ";" on Windows and ":" elsewhere; blank entries are skipped.
QString find_on_path(const ToolLayout& layout, const QString& name,
                     const std::function<bool(const QString&)>& accept);

}  // namespace outside_program_finder
