// Logs one event of each kind with its standard error stream in the state named by the first
// argument ("closed": descriptor 2 closed; "broken_pipe": a pipe whose reader is gone; anything
// else: left as given), then prints "returned" on the standard output.

#include "foundation/zorva_logging.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char* argv[]) {
  const char* mode = argc > 1 ? argv[1] : "";
  if (std::strcmp(mode, "closed") == 0) {
    ::close(STDERR_FILENO);
  } else if (std::strcmp(mode, "broken_pipe") == 0) {
    int ends[2];
    if (::pipe(ends) != 0) return 2;
    ::close(ends[0]);
    ::dup2(ends[1], STDERR_FILENO);
    ::close(ends[1]);
  }
  qputenv("ZORVA_DIAGNOSTIC", "1");
  using namespace zorva_logging;
  product_log(QStringLiteral("REFRESH"), QStringLiteral("started"), {{"count", 1}});
  diagnostic_log(QStringLiteral("STORAGE"), QStringLiteral("read"), {{"resource", "tracking_settings.json"}});
  warning_log(QStringLiteral("MAIL"), QStringLiteral("slow"), {{"seconds", 2.5}});
  error_log(QStringLiteral("IMAP"), QStringLiteral("failed"), LogError{"TimeoutError", "délai dépassé"});
  std::fputs("returned\n", stdout);
  return 0;
}
