#pragma once
// Captures what the process writes on its standard output and standard error (file descriptors
// 1 and 2, from any thread) between construction and finish().

#include <QByteArray>
#include <QStringList>
#include <QTemporaryFile>

namespace test_support {

class OutputCapture {
 public:
  OutputCapture();
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // Restores both streams and returns everything written meanwhile (output, then errors).
  QByteArray finish();
  // What each stream received so far, while capturing or after finish().
  QByteArray output();
  QByteArray errors();

 private:
  QTemporaryFile output_;
  QTemporaryFile errors_;
  int saved_output_ = -1;
  int saved_errors_ = -1;
};

// The lines of a captured output that begin with the prefix (an event's "[CATEGORY] action=...").
QStringList lines_starting_with(const QByteArray& output, const QByteArray& prefix);

}  // namespace test_support
