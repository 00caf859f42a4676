#pragma once
// A client folder in a temporary work area, a fresh one for each test function, and the files a
// test puts into it or beside it.

#include "test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace client_folder_files {

class ClientFolderFiles {
 public:
  // A new client folder, "cabinet<n>/Dupont" below the work area, made with its parents; empty
  // when it could not be made.
  QString new_client() {
    client_ = QFileInfo(work_.filePath(QStringLiteral("cabinet%1/Dupont").arg(++counter_))).absoluteFilePath();
    return QDir().mkpath(client_) ? client_ : QString();
  }

  QTemporaryDir& work() { return work_; }

  // A file below the current client folder, with its folders.
  QString put(const QString& relative, const QByteArray& bytes) const {
    const QString path = client_ + QLatin1Char('/') + relative;
    test_support::write_file(path, bytes);
    return path;
  }

  // A file outside every client folder, in a folder of its own for the current client.
  QString outside(const QString& name, const QByteArray& bytes) const {
    const QString path = work_.filePath(QStringLiteral("outside%1/").arg(counter_) + name);
    test_support::write_file(path, bytes);
    return path;
  }

 private:
  QTemporaryDir work_;
  QString client_;
  int counter_ = 0;
};

}  // namespace client_folder_files
