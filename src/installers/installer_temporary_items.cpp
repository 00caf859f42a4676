// The temporary files and folders of an installation run.
#include "installers/installer_temporary_items.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace installer_temporary_items {

// Collects the paths an installation run has to clean up and deletes them on request. The lists
// and the handed-over path are touched under the mutex, while the deletion works on copies taken
// out of it.
void TemporaryItems::add_file(const QString& path) {
  QMutexLocker lock(&mutex_);
  files_ << path;
}

void TemporaryItems::add_folder(const QString& path) {
  QMutexLocker lock(&mutex_);
  folders_ << path;
}

void TemporaryItems::mark_handed_over(const QString& file) {
  QMutexLocker lock(&mutex_);
  handed_over_ = file;
}

void TemporaryItems::remove_all() { remove(false); }

void TemporaryItems::remove_all_but_handed_over() { remove(true); }

void TemporaryItems::remove(bool keep_handed_over) {
  QStringList files, folders;
  QString kept;
  {
    QMutexLocker lock(&mutex_);
    // The swap empties the shared lists, so a second call finds nothing left and the other thread
    // does not wait for the disk.
    files.swap(files_);
    folders.swap(folders_);
    if (keep_handed_over) kept = QFileInfo(handed_over_).absoluteFilePath();
    handed_over_.clear();
  }
  const auto holds_kept = [&kept](const QString& folder) {
    // The closing slash keeps folder /tmp/ab from matching a kept file in /tmp/abc.
    const QString prefix = QDir(QFileInfo(folder).absoluteFilePath()).path() + QLatin1Char('/');
    return !kept.isEmpty() && kept.startsWith(prefix);
  };
  for (const QString& file : files) {
    if (!kept.isEmpty() && QFileInfo(file).absoluteFilePath() == kept) continue;
    if (QFileInfo(file).isFile()) QFile::remove(file);
  }
  for (const QString& folder : folders) {
    if (!holds_kept(folder)) QDir(folder).removeRecursively();
  }
}

}  // namespace installer_temporary_items
