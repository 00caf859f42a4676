// Captures the standard output and error streams into temporary files.
#include "output_capture.h"

#include <QFile>

#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace test_support {

namespace {

// Both the C++ and the C buffers are emptied, because buffered text goes to whatever the
// descriptor points at when it is flushed.
void flush_streams() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
}

// Read through a handle of its own: the captured descriptor keeps its position.
QByteArray content_of(const QTemporaryFile& file) {
  flush_streams();
  QFile reader(file.fileName());
  return reader.open(QIODevice::ReadOnly) ? reader.readAll() : QByteArray();
}

}  // namespace

OutputCapture::OutputCapture() {
  output_.open();
  errors_.open();
  // Text written before the capture must reach the original streams, so this comes before the
  // redirection.
  flush_streams();
  saved_output_ = ::dup(STDOUT_FILENO);
  saved_errors_ = ::dup(STDERR_FILENO);
  ::dup2(output_.handle(), STDOUT_FILENO);
  ::dup2(errors_.handle(), STDERR_FILENO);
}

OutputCapture::~OutputCapture() { finish(); }

QByteArray OutputCapture::finish() {
  // A second call, such as the destructor's after an explicit finish(), returns nothing and
  // restores nothing.
  if (saved_output_ < 0) return {};
  flush_streams();
  ::dup2(saved_output_, STDOUT_FILENO);
  ::dup2(saved_errors_, STDERR_FILENO);
  ::close(saved_output_);
  ::close(saved_errors_);
  saved_output_ = saved_errors_ = -1;
  // The duplicated descriptor shares its file position with this file, so writing left it at the
  // end; without the rewind nothing would be read.
  output_.seek(0);
  errors_.seek(0);
  return output_.readAll() + errors_.readAll();
}

QByteArray OutputCapture::output() { return content_of(output_); }

QByteArray OutputCapture::errors() { return content_of(errors_); }

QStringList lines_starting_with(const QByteArray& output, const QByteArray& prefix) {
  QStringList lines;
  for (const QByteArray& line : output.split('\n'))
    if (line.startsWith(prefix)) lines.append(QString::fromUtf8(line));
  return lines;
}

}  // namespace test_support
