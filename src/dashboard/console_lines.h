#pragma once
// The window's console lines: one line on the standard output, a tag, a space and the text.

#include <QString>

namespace console_lines {

// The tag is one of foundation/console_tags.h.
void print_console_line(const char* tag, const QString& text);

}  // namespace console_lines
