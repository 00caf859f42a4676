#pragma once
// A throw-away folder tree for the OCR lookup tests: programs (shell scripts), folders and files
// below a root whose name holds blanks and non-ASCII letters.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

class OcrFakeTree {
 public:
  OcrFakeTree() { QDir().mkpath(root()); }
  QString root() const { return dir_.path() + QStringLiteral("/dossier é x"); }
  QString path(const QString& relative) const { return root() + QLatin1Char('/') + relative; }

  // A file with the bytes; executable when asked.
  QString file(const QString& relative, const QByteArray& bytes = "x", bool executable = false) const {
    const QString target = path(relative);
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile out(target);
    out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    out.write(bytes);
    out.close();
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (executable) permissions |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    out.setPermissions(permissions);
    return target;
  }
  // A shell script run as a program.
  QString program(const QString& relative, const QByteArray& body) const {
    return file(relative, "#!/bin/sh\n" + body + "\n", true);
  }
  QString folder(const QString& relative) const {
    QDir().mkpath(path(relative));
    return path(relative);
  }

 private:
  QTemporaryDir dir_;
};
