// Every Windows-only file of the program passes the Windows cross-compiler's syntax and type
// checks, with the Qt and Boost headers of this machine (Qt's headers choose the Windows road
// from the compiler's own macros); skipped where that compiler is absent. The files are checked
// side by side.
#include "test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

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

QStringList compiler_arguments(const QString& boost_folder) {
  QStringList arguments = {QStringLiteral("-std=c++20"), QStringLiteral("-fsyntax-only"), QStringLiteral("-Wall"),
                           QStringLiteral("-Wextra"), QStringLiteral("-Werror"), QStringLiteral("-DUNICODE"),
                           QStringLiteral("-D_UNICODE"), QStringLiteral("-DQT_NO_KEYWORDS"),
                           QStringLiteral("-DPOINTERHOLDER_TRANSITION=4"),
                           QStringLiteral("-I") + test_support::source_dir() + QStringLiteral("/src"),
                           QStringLiteral("-I") + boost_folder};
  for (const QString& folder : QStringLiteral(ZORVA_QT_INCLUDE_DIRS).split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
    arguments << QStringLiteral("-isystem") + folder;
  }
  return arguments;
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

  void windows_files_compile() {
    QString compiler = QStandardPaths::findExecutable(QStringLiteral("x86_64-w64-mingw32-g++-posix"));
    if (compiler.isEmpty()) compiler = QStandardPaths::findExecutable(QStringLiteral("x86_64-w64-mingw32-g++"));
    if (compiler.isEmpty()) QSKIP("no Windows cross-compiler on this machine");
    // Boost's headers sit in the system's include folder, which the cross-compiler must not see
    // whole: a folder holding only a link to them stands in.
    QTemporaryDir boost_only;
    QVERIFY(QFile::link(QStringLiteral(ZORVA_BOOST_INCLUDE_DIR "/boost"), boost_only.filePath(QStringLiteral("boost"))));
    const QStringList arguments = compiler_arguments(boost_only.path());
    const QStringList files = windows_files();
    std::vector<std::unique_ptr<QProcess>> checks;
    for (const QString& file : files) {
      checks.push_back(std::make_unique<QProcess>());
      checks.back()->start(compiler, arguments + QStringList{file});
    }
    QStringList failures;
    for (qsizetype index = 0; index < files.size(); ++index) {
      QProcess& check = *checks[index];
      const bool finished = check.waitForFinished(240000);
      if (!finished || check.exitStatus() != QProcess::NormalExit || check.exitCode() != 0) {
        failures << files[index] + QLatin1Char('\n') + QString::fromLocal8Bit(check.readAllStandardError());
      }
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
  }
};

QTEST_GUILESS_MAIN(TestWindowsLayerCheck)
#include "test_windows_layer_check.moc"
