#pragma once
// What the firm-tree writes ask of the system: folders opened as descriptors, entries created
// relative to an opened folder, the umask. One implementation per system.

#include <QString>

#include <optional>

namespace firm_tree_write::native {

// Opens the folder, links followed; -1 and the system's reason when it cannot.
int open_folder(const QString& folder, QString* error);
void close_folder(int descriptor);

// The resolved path of the folder open as `descriptor`, reached from `folder`; none when the
// folder the path resolves to now is not the one that is open.
std::optional<QString> opened_folder_path(int descriptor, const QString& folder);

enum class Made { made, exists, failed };
struct Creation {
  Made made = Made::failed;
  int descriptor = -1;  // the new file, open for writing
  QString error{};      // the system's reason when failed
};
// A new file `name` in the opened folder, mode 0666 less the umask; never through a final link.
Creation create_file_in(int folder, const QString& name);
// A new folder `name` in the opened folder, mode 0777 less the umask.
Creation make_folder_in(int folder, const QString& name);
void remove_file_in(int folder, const QString& name);

int current_umask();
void set_mode(const QString& path, int mode);

}  // namespace firm_tree_write::native
