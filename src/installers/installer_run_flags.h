#pragma once
// The two flags of an installation manager: the user's cancel request and consent, written by
// the window's thread and read by the run's worker thread.

#include <atomic>

namespace installer_run_flags {

class RunFlags {
 public:
  void request_cancel() { cancel_.store(true); }
  void reset_cancel() { cancel_.store(false); }
  void grant_consent() { consent_.store(true); }
  void revoke_consent() { consent_.store(false); }
  bool cancel_requested() const { return cancel_.load(); }
  bool consent_granted() const { return consent_.load(); }

 private:
  std::atomic<bool> cancel_{false};
  std::atomic<bool> consent_{false};
};

}  // namespace installer_run_flags
