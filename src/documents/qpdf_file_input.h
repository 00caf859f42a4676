#pragma once
// A file read by qpdf through a window of the file kept in memory: qpdf seeks before nearly every
// read, and its own file input asks the system at each seek. Here a seek moves a position, and the
// system is asked only when a read leaves the window; large reads go to the file directly.

#include <QString>

#include <qpdf/InputSource.hh>

#include <memory>

namespace qpdf_file_input {

// Throws std::runtime_error (with the system's words) when the file cannot be opened.
std::shared_ptr<InputSource> open_file_input(const QString& path);

}  // namespace qpdf_file_input
