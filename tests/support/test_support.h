#pragma once
// Small helpers shared by the test suites.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>

namespace test_support {

// Path of a helper program built from tests/<subsystem>/helper_<name>.cpp.
QString helper_program(const QString& name);

// Root of the source tree (fixtures, scripts).
QString source_dir();

// Runs a program to completion and returns its exit code; -1 when it cannot start.
int run_program(const QString& program, const QStringList& arguments, QByteArray* standard_output = nullptr,
                QByteArray* standard_error = nullptr, int timeout_ms = 60000);

// Starts the helper program and kills it (SIGKILL) once it printed "paused" (paused_write.h):
// a writer that died between its temporary file and the rename. False when it never paused.
bool kill_paused_writer(const QString& helper_name, const QStringList& arguments);

// The names beside the destination of its writes' temporary files (".<name>.tmp.<suffix>").
QStringList temporary_files_of(const QString& destination);

// Writes the bytes to the file, creating its folder; false when it cannot be written.
bool write_file(const QString& path, const QByteArray& bytes);
// The file's bytes; empty when it cannot be read.
QByteArray read_file(const QString& path);

// Sets the time zone (TZ) for as long as it lives, then restores the one before (or none).
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const QByteArray& zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  QByteArray previous_;
  bool had_zone_;
};

// The text of the exception the call throws; empty when it throws none.
template <typename Call>
QString thrown_text(Call&& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  }
  return {};
}

}  // namespace test_support
