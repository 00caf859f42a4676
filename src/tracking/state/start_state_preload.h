#pragma once
// The state documents that the window's first showing of the active account's pieces looks
// through, read while the window builds its widgets: the pending queue and, when it holds
// entries, the filed and ignored documents with the indexes their recognition and the cards'
// context look up, each file on a thread of its own. They go into the state store as its own loads put them there,
// each file read once; the threads touch nothing else.
//
// join() waits for the threads without an event loop, then forgets each document whose file
// changed since it was read, so that the next load reads the file as it is then.

#include <thread>

namespace start_state_preload {

class StartStatePreload {
 public:
  // The threads start only when `wanted` (an active account whose pieces are shown at start).
  explicit StartStatePreload(bool wanted);
  StartStatePreload(const StartStatePreload&) = delete;
  StartStatePreload& operator=(const StartStatePreload&) = delete;

  // Returns once the documents are in the store (at once when no thread was started).
  void join();

 private:
  // Joined when the object goes, when join() did not run.
  std::jthread filed_;
  std::jthread ignored_;
};

}  // namespace start_state_preload
