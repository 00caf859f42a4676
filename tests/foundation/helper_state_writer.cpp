// Rewrites filed_attachments_state.json through the protected write, with backups, without end
// from the generation given as argument: prints "begin N" before each write and "done N" after
// it. The test kills it at an arbitrary moment.
#include "foundation/zorva_storage_runtime.h"
#include "state_writer_document.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
  for (std::int64_t generation = argc > 1 ? std::atoll(argv[1]) : 0;; ++generation) {
    std::printf("begin %lld\n", static_cast<long long>(generation));
    std::fflush(stdout);
    zorva_storage_runtime::write_managed_json(QStringLiteral("ranged_attachments_state.json"),
                                              state_writer_document::document(generation),
                                              {.create_backup_if_exists = true});
    std::printf("done %lld\n", static_cast<long long>(generation));
    std::fflush(stdout);
  }
}
