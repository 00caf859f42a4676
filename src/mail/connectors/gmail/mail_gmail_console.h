#pragma once
// The Gmail connector's console lines: "GMAIL OAUTH " and the text on the standard output.

#include <QString>

#include <cstdio>

namespace gmail_console {

inline void print(const QString& text) {
  std::fputs((QStringLiteral("GMAIL OAUTH ") + text + QLatin1Char('\n')).toUtf8().constData(), stdout);
  std::fflush(stdout);
}

}  // namespace gmail_console
