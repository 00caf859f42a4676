#pragma once
// Stand-ins for Ghostscript: shell scripts that see the compression command line with "$out"
// set to the value of -sOutputFile= (as given, "%" still doubled) and "$src" to the last argument;
// and the detection record that hands one (or the real one) to the compression tool.

#include "test_support.h"
#include "toolbox/detection/toolbox_dependency_manager.h"

#include <QDir>
#include <QFile>

namespace fake_ghostscript {

inline QString write(const QString& folder, const QString& name, const QByteArray& body) {
  const QString path = QDir(folder).filePath(name);
  const QByteArray script = "#!/bin/sh\n"
                            "for a; do case \"$a\" in -sOutputFile=*) out=\"${a#-sOutputFile=}\";; esac; src=\"$a\"; done\n" +
                            body + "\n";
  if (!test_support::write_file(path, script)) return {};
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

inline toolbox_dependency_manager::DependencyInfo record(const QString& path, bool installed = true) {
  toolbox_dependency_manager::DependencyInfo info;
  info.dependency_id = QStringLiteral("ghostscript");
  info.display_name = QStringLiteral("Ghostscript");
  info.installed = installed;
  info.path = path;
  info.status = installed ? QStringLiteral("installed") : QStringLiteral("absent");
  return info;
}

}  // namespace fake_ghostscript
