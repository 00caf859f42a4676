// Suites empty the data folder, the settings and the caches of the home they run in. They run
// only in the throw-away home tests/support/run_isolated.sh makes (ctest starts every suite
// through it), never in the home of the person running them.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

[[maybe_unused]] const bool home_is_isolated = [] {
  const char* isolated = std::getenv("ZORVA_ISOLATED_HOME");
  const char* home = std::getenv("HOME");
  if (isolated != nullptr && home != nullptr && std::string_view(isolated) == home) return true;
  std::fputs("This suite empties the data folder of the home it runs in: run it through ctest "
             "or tests/support/run_isolated.sh.\n",
             stderr);
  std::_Exit(2);
}();

}  // namespace
