#pragma once
// The window's console lines: one line on the standard output, a tag, a space and the text.

#include <QString>

namespace console_lines {

void print_console_line(const QString& tag, const QString& text);

}  // namespace console_lines
