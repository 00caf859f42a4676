#pragma once
// The one warning every window handler shows when an operation meets an error: an unreadable
// data file named by its path, to repair or remove, or an unexpected error's own text.

#include <QString>

#include <functional>

namespace zorva_storage_error_box {

// The text of a data file of the program that cannot be read.
QString unreadable_file_text(const QString& path);

// Runs `operation`; an error it raises is logged and ends it with one text given to `warn`.
// False when the operation failed.
bool run_guarded(const std::function<void()>& operation, const std::function<void(const QString& text)>& warn);

}  // namespace zorva_storage_error_box
