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
  // The recorded file that an outside installer was given to read.
  void mark_handed_over(const QString& file);
  // Removes every file that is a regular file, then every folder with its content (errors
  // ignored), and forgets them.
  void remove_all();
  // The same, except the handed-over file and the folders that hold it, which are forgotten and
  // left where they are.
  void remove_all_but_handed_over();

 private:
  void remove(bool keep_handed_over);

  QMutex mutex_;
  QStringList files_;
  QStringList folders_;
  QString handed_over_;
};

}  // namespace installer_temporary_items
