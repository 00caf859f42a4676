// The version of a LibreOffice installation, from its own files.
#include "documents/libreoffice_version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

namespace libreoffice_version {

namespace {

// The version the configuration gives the property: the schema declares it with an empty value
// and the product's data sets it; the last value set wins, as when LibreOffice reads the file.
QString about_box_version(const QString& main_xcd) {
  QFile file(main_xcd);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray text = file.readAll();
  static const QByteArray name("oor:name=\"ooSetupVersionAboutBox\"");
  static const QRegularExpression value(QStringLiteral("^[^>]*>\\s*<value>\\s*(\\d+(?:\\.\\d+)+)\\s*</value>"));
  QString version;
  for (qsizetype at = text.indexOf(name); at >= 0; at = text.indexOf(name, at + name.size())) {
    const QRegularExpressionMatch match = value.match(QString::fromUtf8(text.mid(at + name.size(), 200)));
    if (match.hasMatch()) version = match.captured(1);
  }
  return version;
}

// The "buildid=" line of the first version file that has one.
QString build_id(const QDir& program_folder) {
  for (const char* name : {"versionrc", "version.ini", "bootstraprc"}) {
    QFile file(program_folder.filePath(QString::fromLatin1(name)));
    if (!file.open(QIODevice::ReadOnly)) continue;
    while (!file.atEnd()) {
      const QString line = QString::fromUtf8(file.readLine()).trimmed();
      if (line.startsWith(QLatin1String("buildid="), Qt::CaseInsensitive)) {
        const QString value = line.mid(8).trimmed();
        if (!value.isEmpty()) return value;
      }
    }
  }
  return {};
}

}  // namespace

QString read_installation_version(const QString& soffice_path) {
  const QFileInfo program(soffice_path.trimmed());
  const QString real = program.canonicalFilePath();
  if (soffice_path.trimmed().isEmpty() || real.isEmpty()) return {};
  const QDir program_folder = QFileInfo(real).absoluteDir();
  QString version;
  for (const char* relative : {"../share/registry/main.xcd", "../Resources/registry/main.xcd"}) {
    version = about_box_version(QDir::cleanPath(program_folder.filePath(QString::fromLatin1(relative))));
    if (!version.isEmpty()) break;
  }
  if (version.isEmpty()) return {};
  const QString build = build_id(program_folder);
  return QStringLiteral("LibreOffice ") + version + (build.isEmpty() ? QString() : QLatin1Char(' ') + build);
}

QString installation_version(const QString& soffice_path) {
  if (soffice_path.trimmed().isEmpty()) return {};
  static QMutex mutex;
  static QHash<QString, QString> known;
  QMutexLocker lock(&mutex);
  const auto found = known.constFind(soffice_path);
  if (found != known.constEnd()) return *found;
  const QString version = read_installation_version(soffice_path);
  known.insert(soffice_path, version);
  return version;
}

}  // namespace libreoffice_version
