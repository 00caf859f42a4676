#pragma once
// A data folder of the benchmark's own: HOME, XDG_DATA_HOME and XDG_CACHE_HOME point into a
// temporary folder for as long as it lives, so that a benchmark never works in the user's data.

#include <QFile>
#include <QTemporaryDir>

class BenchHome {
 public:
  BenchHome() {
    qputenv("HOME", QFile::encodeName(home_.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home_.filePath(QStringLiteral(".local/share"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home_.filePath(QStringLiteral(".cache"))));
  }
  bool valid() const { return home_.isValid(); }

 private:
  QTemporaryDir home_;
};
