// macOS and Linux: the event log's lines go to descriptor 2, SIGPIPE held back.
#include "foundation/zorva_logging_stream.h"

#include <csignal>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>

namespace zorva_logging {

// Writes to descriptor 2; a closed descriptor drops the line. A reader that has gone away must not
// end the process, so SIGPIPE is held back for this thread during the write and a signal the write
// raised is taken off again. The caller's errno is kept.
void write_to_standard_error(const QByteArray& bytes) noexcept {
  const int saved_errno = errno;
  sigset_t pipe_signal;
  sigset_t previous_mask;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  if (pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous_mask) == 0) {
    sigset_t pending;
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
      const ssize_t written = ::write(STDERR_FILENO, data, std::size_t(left));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;
      data += written;
      left -= written;
    }
    sigpending(&pending);
    if (!was_pending && sigismember(&pending, SIGPIPE) == 1) {
      int taken = 0;
      sigwait(&pipe_signal, &taken);
    }
    pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  }
  errno = saved_errno;
}

}  // namespace zorva_logging
