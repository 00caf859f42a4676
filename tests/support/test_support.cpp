#include "test_support.h"

#include <QDir>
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

}  // namespace test_support
