// Rewrites ranged_attachments_state.json through the managed write without end, each
// generation a document whose every entry carries the generation number, and prints
// "written" after the first one. The test kills it at an arbitrary moment.
#include "foundation/zorva_storage_runtime.h"

#include <boost/json.hpp>

#include <cstdio>
#include <string>

int main() {
  for (std::int64_t generation = 0;; ++generation) {
    boost::json::object items;
    for (int i = 0; i < 2000; ++i) {
      const std::string key = "fp-" + std::to_string(i);
      items[key] = boost::json::object{{"fingerprint", key},
                                       {"client_name", "Client é " + std::to_string(i)},
                                       {"generation", generation}};
    }
    zorva_storage_runtime::write_managed_json(QStringLiteral("ranged_attachments_state.json"),
                                              boost::json::object{{"generation", generation}, {"items", items}});
    if (generation == 0) {
      std::printf("written\n");
      std::fflush(stdout);
    }
  }
}
