// The start's state documents read beside the building of the window.
#include "tracking/state/start_state_preload.h"

#include "tracking/state/items_state_document.h"
#include "tracking/state/ranged_state.h"
#include "tracking/state/state_lookup.h"
#include "tracking/state/state_store.h"

#include <array>
#include <exception>

namespace start_state_preload {
namespace {

using state_store::StateAccess;
using state_store::StateFile;

constexpr std::array PRELOADED{StateFile::PENDING, StateFile::FILED, StateFile::IGNORED};

// The first showing looks through the filed and ignored documents only for pending entries.
bool pending_entries_shown() {
  try {
    return state_store::with_state([](StateAccess& access) {
      return !items_state_document::object_member(access.load_pending_state_v0(), "items").empty();
    });
  } catch (const std::exception&) {
    // An unreadable queue is left to the window's own load, which reports it.
    return false;
  }
}

}  // namespace

StartStatePreload::StartStatePreload(bool wanted) {
  if (!wanted) return;
  filed_ = std::jthread([] {
    if (pending_entries_shown()) ranged_state::preload_recognition_v0();
  });
  ignored_ = std::jthread([] {
    if (pending_entries_shown()) state_lookup::preload_lookup_indexes(StateFile::IGNORED);
  });
}

void StartStatePreload::join() {
  if (!filed_.joinable()) return;
  filed_.join();
  ignored_.join();
  state_store::with_state([](StateAccess& access) {
    for (const StateFile file : PRELOADED) access.reset_if_file_changed(file);
  });
}

}  // namespace start_state_preload
