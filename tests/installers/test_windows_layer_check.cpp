// Every Windows-only file of the program is checked by the Windows cross-compiler (syntax and
// types, with the Qt and Boost headers of this machine) as part of the build, which leaves one
// stamp per file; the build fails on a file that does not pass. Here: no Windows-only file is
// left out of that check, and each was checked since it last changed. Skipped where the
// compiler is absent.
#include "test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QtTest>

namespace {

QStringList windows_files() {
  const QString sources = test_support::source_dir();
  QStringList files;
  for (const QString& folder : {QStringLiteral("/src"), QStringLiteral("/app")}) {
    QDirIterator it(sources + folder, {QStringLiteral("*_win.cpp")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
  }
  files.sort();
  return files;
}

}  // namespace

class TestWindowsLayerCheck : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void every_windows_file_is_checked() {
    const QStringList files = windows_files();
    const QString sources = test_support::source_dir();
    for (const QString& known : {QStringLiteral("/src/installers/elevated_launcher_win.cpp"),
                                 QStringLiteral("/src/foundation/zorva_storage_runtime_win.cpp"),
                                 QStringLiteral("/src/foundation/mail_secrets_store_win.cpp")}) {
      QVERIFY2(files.contains(sources + known), qPrintable(known));
    }
  }

  void windows_files_were_checked_since_they_changed() {
    if (!ZORVA_WINDOWS_CHECKED) QSKIP("no Windows cross-compiler on this machine");
    const QString sources = test_support::source_dir();
    QStringList unchecked;
    for (const QString& file : windows_files()) {
      const QFileInfo stamp(QStringLiteral(ZORVA_WINDOWS_CHECK_DIR "/") + file.mid(sources.size() + 1) +
                            QStringLiteral(".checked"));
      if (!stamp.exists() || stamp.lastModified() < QFileInfo(file).lastModified()) unchecked << file;
    }
    QVERIFY2(unchecked.isEmpty(), qPrintable(unchecked.join(QLatin1Char('\n'))));
  }
};

QTEST_GUILESS_MAIN(TestWindowsLayerCheck)
#include "test_windows_layer_check.moc"
