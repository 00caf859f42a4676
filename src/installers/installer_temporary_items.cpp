// The temporary files and folders of an installation run.
#include "installers/installer_temporary_items.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace installer_temporary_items {

void TemporaryItems::add_file(const QString& path) {
  QMutexLocker lock(&mutex_);
  files_ << path;
}

void TemporaryItems::add_folder(const QString& path) {
  QMutexLocker lock(&mutex_);
  folders_ << path;
}

void TemporaryItems::remove_all() {
  QStringList files, folders;
  {
    QMutexLocker lock(&mutex_);
    files.swap(files_);
    folders.swap(folders_);
  }
  for (const QString& file : files) {
    if (QFileInfo(file).isFile()) QFile::remove(file);
  }
  for (const QString& folder : folders) QDir(folder).removeRecursively();
}

}  // namespace installer_temporary_items
