// Small helpers shared by the test suites: helper programs, files, the time zone.
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <csignal>

namespace test_support {

// Paths come from two directories fixed at compile time, and child processes are run with bounded
// waits that block the caller. Failures are reported through return values, not exceptions.
// kill_paused_writer() and temporary_files_of() complement each other: one kills a writer in the
// middle of its work, the other lists the temporary files left beside the destination.
QString helper_program(const QString& name) {
  return QDir(QStringLiteral(ZORVA_TEST_HELPERS_BIN_DIR)).absoluteFilePath(name);
}

QString source_dir() { return QStringLiteral(ZORVA_TEST_SOURCE_DIR); }

int run_program(const QString& program, const QStringList& arguments, QByteArray* standard_output,
                QByteArray* standard_error, int timeout_ms) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForStarted()) return -1;
  // A program that reads its standard input gets end of file instead of waiting for data.
  process.closeWriteChannel();
  if (!process.waitForFinished(timeout_ms)) {
    // On a timeout the child is killed and reaped before returning, and the output buffers stay
    // untouched. A crash also gives -1, but with the buffers filled.
    process.kill();
    process.waitForFinished();
    return -1;
  }
  if (standard_output) *standard_output = process.readAllStandardOutput();
  if (standard_error) *standard_error = process.readAllStandardError();
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool kill_paused_writer(const QString& helper_name, const QStringList& arguments) {
  QProcess writer;
  writer.start(helper_program(helper_name), arguments);
  if (!writer.waitForStarted()) return false;
  bool paused = false;
  while (!paused && writer.waitForReadyRead(30000))
    while (writer.canReadLine()) paused = paused || writer.readLine().trimmed() == "paused";
  // SIGKILL cannot be caught, so the helper gets no chance to clean up its temporary file. It is
  // sent even if "paused" never came, so that the helper does not linger.
  if (writer.state() != QProcess::NotRunning) ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
  writer.waitForFinished(10000);
  return paused;
}

QStringList temporary_files_of(const QString& destination) {
  // For "/data/a.txt" this lists "/data" with the pattern ".a.txt.tmp.*"; the leading dot makes
  // those files hidden, hence QDir::Hidden.
  const QFileInfo info(destination);
  return QDir(info.path()).entryList({QLatin1Char('.') + info.fileName() + QStringLiteral(".tmp.*")},
                                     QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

bool write_file(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray read_file(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// qgetenv returns an empty value both for an unset and for an empty TZ, so had_zone_ records which
// it was. Nested instances must end in reverse order to restore the right zone.
ScopedTimeZone::ScopedTimeZone(const QByteArray& zone)
    : previous_(qgetenv("TZ")), had_zone_(qEnvironmentVariableIsSet("TZ")) {
  qputenv("TZ", zone);
}

ScopedTimeZone::~ScopedTimeZone() {
  if (had_zone_)
    qputenv("TZ", previous_);
  else
    qunsetenv("TZ");
}

}  // namespace test_support
