// The installers' Windows-only files (Win32 and the standard library, no Qt) pass the Windows
// cross-compiler's syntax and type checks; skipped where that compiler is absent.
#include "test_support.h"

#include <QDir>
#include <QStandardPaths>
#include <QtTest>

class TestWindowsLayerCheck : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void windows_files_compile_data() {
    QTest::addColumn<QString>("file");
    const QDir folder(test_support::source_dir() + QStringLiteral("/src/installers"));
    const QStringList files = folder.entryList({QStringLiteral("*_win.cpp")}, QDir::Files, QDir::Name);
    QVERIFY(files.contains(QStringLiteral("elevated_launcher_win.cpp")));
    QVERIFY(files.contains(QStringLiteral("zorva_windows_authenticode_win.cpp")));
    QVERIFY(files.contains(QStringLiteral("detached_starter_win.cpp")));
    for (const QString& file : files) QTest::newRow(qPrintable(file)) << folder.filePath(file);
  }

  void windows_files_compile() {
    QFETCH(QString, file);
    QString compiler = QStandardPaths::findExecutable(QStringLiteral("x86_64-w64-mingw32-g++-posix"));
    if (compiler.isEmpty()) compiler = QStandardPaths::findExecutable(QStringLiteral("x86_64-w64-mingw32-g++"));
    if (compiler.isEmpty()) QSKIP("no Windows cross-compiler on this machine");
    QByteArray output, errors;
    const int code = test_support::run_program(
        compiler,
        {QStringLiteral("-std=c++20"), QStringLiteral("-fsyntax-only"), QStringLiteral("-Wall"), QStringLiteral("-Wextra"),
         QStringLiteral("-Werror"), QStringLiteral("-DUNICODE"), QStringLiteral("-D_UNICODE"),
         QStringLiteral("-I") + test_support::source_dir() + QStringLiteral("/src"), file},
        &output, &errors, 120000);
    QVERIFY2(code == 0, errors.constData());
  }
};

QTEST_GUILESS_MAIN(TestWindowsLayerCheck)
#include "test_windows_layer_check.moc"
