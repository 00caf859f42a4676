// Where the installed program keeps what it ships beside itself.
#include "foundation/runtime_env.h"

#include "foundation/zorva_storage_runtime.h"

#include <QCoreApplication>
#include <QDir>

namespace runtime_env {

QString program_folder() { return zorva_storage_runtime::default_legacy_work_root(); }

QString executable_folder() {
  // applicationDirPath() needs the application object, so a call made before it exists falls back
  // to the program's own folder.
  if (QCoreApplication::instance()) return QDir(QCoreApplication::applicationDirPath()).absolutePath();
  return program_folder();
}

QStringList resource_roots() {
  QStringList roots;
  for (const QString& folder : {program_folder(), executable_folder()}) {
    for (const QString& root : {folder, QDir(folder).filePath(QStringLiteral("resources"))}) {
      // When both folders are the same, the second pass adds nothing and two roots remain. The
      // comparison is textual, so two spellings of one folder both stay.
      if (!roots.contains(root)) roots << root;
    }
  }
  return roots;
}

}  // namespace runtime_env
