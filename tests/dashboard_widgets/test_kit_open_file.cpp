// Opening a file with the default application: the path check, the launcher started with the
// path unchanged and never waited for, and a missing launcher.

#include "filing/rules/attachment_preview_rules.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

using zorva_pj_dashboard_prototype::open_file_default;

namespace {

// Returns the error text, or an empty string when nothing is thrown, which matches no expected
// message. The opener passed in records a failure if it is reached, so the path check has to
// reject the path first.
QString error_of(const QString& path) {
  try {
    open_file_default(path, [](const QString&) { QFAIL("the opener must not be called"); });
  } catch (const std::runtime_error& error) {
    return QString::fromStdString(error.what());
  }
  return {};
}

}  // namespace

class TestKitOpenFile : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void paths_that_name_no_file_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");
    // An empty path is shown as "(vide)", so the message does not end in nothing.
    QTest::newRow("empty") << "" << "Fichier introuvable : (vide)";
    // A folder is refused with the same words as a missing file.
    QTest::newRow("folder") << "/tmp" << "Fichier introuvable : /tmp";
    // The blank at the start of the path survives into the message, hence the two spaces after the
    // colon: the path is not trimmed.
    QTest::newRow("relative missing path") << " dossier/absent.pdf" << "Fichier introuvable :  dossier/absent.pdf";
  }
  void paths_that_name_no_file() {
    QFETCH(QString, path);
    QFETCH(QString, message);
    QCOMPARE(error_of(path), message);
  }

  // The real opener hands the path to the launcher found in PATH and returns while it runs.
  void launcher_runs_detached_with_the_path_unchanged() {
    QTemporaryDir folder;
    const QString record = folder.filePath("arguments.txt");
    const QString launcher = folder.filePath("xdg-open");
    QFile script(launcher);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The process id is written first, then the argument goes to a temporary file that is renamed
    // into place. Once the record exists, both files are therefore complete. exec keeps the same
    // process id for sleep, so the recorded id stays valid while the launcher runs.
    script.write(QStringLiteral("#!/bin/sh\nprintf '%s' \"$$\" > '%1.pid'\nprintf '%s' \"$1\" > '%1.tmp'\n"
                                "mv '%1.tmp' '%1'\nexec sleep 60\n")
                     .arg(record)
                     .toUtf8());
    // Closed before it is run: the text must be on disk, and Linux refuses to execute a file that
    // is still open for writing.
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The blanks, the apostrophe, the accent and $(1) would be split or altered if the path went
    // through a shell command line or a wrong encoding.
    const QString document = folder.filePath("Relevé d'honoraires $(1).pdf");
    QFile file(document);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("%PDF-1.4\n");
    file.close();

    const QByteArray old_path = qgetenv("PATH");
    qputenv("PATH", folder.path().toUtf8() + ":" + old_path);
    open_file_default(document);
    // Restored before the checks, since a failed one would leave the function with the changed
    // PATH.
    qputenv("PATH", old_path);

    // The launcher runs on its own, so its record appears some time after the call returns.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 10000);
    QFile recorded(record);
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(recorded.readAll()), document);
    QFile pid_file(record + ".pid");
    QVERIFY(pid_file.open(QIODevice::ReadOnly));
    const qint64 pid = pid_file.readAll().toLongLong();
    // Unreadable text converts to 0, and kill with 0 would signal the test's own process group.
    QVERIFY(pid > 0);
    // Still running: the call did not wait for it.
    QCOMPARE(::kill(static_cast<pid_t>(pid), 0), 0);
    ::kill(static_cast<pid_t>(pid), SIGTERM);
  }

  void missing_launcher_raises() {
    QTemporaryDir folder;
    // The document is really created, so the path names a file and only the launcher is missing.
    const QString document = folder.filePath("lettre.pdf");
    QFile file(document);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QByteArray old_path = qgetenv("PATH");
    // Replaces PATH instead of extending it: the folder holds only the PDF, so no launcher can be
    // found, not even an installed one.
    qputenv("PATH", folder.path().toUtf8());
    bool raised = false;
    try {
      open_file_default(document);
    } catch (const std::runtime_error&) {
      raised = true;
    }
    // Put back before QVERIFY, which returns from the function when it fails.
    qputenv("PATH", old_path);
    QVERIFY(raised);
  }
};

QTEST_GUILESS_MAIN(TestKitOpenFile)
#include "test_kit_open_file.moc"
