// The window's console lines on the standard output.

#include "dashboard/console_lines.h"

#include <cstdio>

namespace console_lines {

void print_console_line(const char* tag, const QString& text) {
  std::fputs((QString::fromLatin1(tag) + QLatin1Char(' ') + text + QLatin1Char('\n')).toUtf8().constData(), stdout);
  std::fflush(stdout);
}

}  // namespace console_lines
