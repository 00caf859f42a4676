#pragma once
// The temporary files and folders an installation run made, shared between the run's worker
// thread and the window's thread, removed together.

#include <QMutex>
#include <QStringList>

namespace installer_temporary_items {

class TemporaryItems {
 public:
  void add_file(const QString& path);
  void add_folder(const QString& path);
  // Removes every file that is a regular file, then every folder with its content (errors
  // ignored), and forgets them.
  void remove_all();

 private:
  QMutex mutex_;
  QStringList files_;
  QStringList folders_;
};

}  // namespace installer_temporary_items
