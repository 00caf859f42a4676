// Small helpers shared by the test suites: helper programs, files, the time zone.
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace test_support {

QString helper_program(const QString& name) {
  return QDir(QStringLiteral(ZORVA_TEST_HELPERS_BIN_DIR)).absoluteFilePath(name);
}

QString source_dir() { return QStringLiteral(ZORVA_TEST_SOURCE_DIR); }

int run_program(const QString& program, const QStringList& arguments, QByteArray* standard_output,
                QByteArray* standard_error, int timeout_ms) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForStarted()) return -1;
  process.closeWriteChannel();
  if (!process.waitForFinished(timeout_ms)) {
    process.kill();
    process.waitForFinished();
    return -1;
  }
  if (standard_output) *standard_output = process.readAllStandardOutput();
  if (standard_error) *standard_error = process.readAllStandardError();
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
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
