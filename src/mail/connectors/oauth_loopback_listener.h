#pragma once
// The loopback HTTP listener that receives an OAuth redirect from the user's browser. It binds
// 127.0.0.1, answers GET "/" only (anything else 404), reads at most 16 KiB per request within
// 5 s, and ends its wait on the first redirect the caller accepts; any other redirect gets 400
// and the wait goes on. It logs nothing of the requests it reads.

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

class QTcpServer;

namespace oauth_loopback_listener {

inline constexpr int MAX_REQUEST_BYTES = 16 * 1024;
inline constexpr int REQUEST_READ_TIMEOUT_MS = 5000;
inline constexpr int CANCEL_POLL_MS = 100;

// A redirect's query parameters, percent-decoded ("+" read as a blank).
using RedirectParameters = QHash<QString, QString>;

// The listener could not bind its port. The text names the cause ("address already in use"
// for a busy port).
class LoopbackListenError : public std::runtime_error {
 public:
  LoopbackListenError(const QString& text, bool address_in_use);
  bool address_in_use() const { return address_in_use_; }

 private:
  bool address_in_use_;
};

struct ListenerPages {
  QString heading = QStringLiteral("Zorva Juvane");
  QString success_text;  // shown for an accepted redirect carrying a "code"
  QString failure_text;  // shown for every other accepted or refused redirect
};

struct WaitOptions {
  // Whether a redirect ends the wait. A redirect with a parameter given twice is refused first.
  std::function<bool(const RedirectParameters&)> accepts;
  // Checked every 100 ms; true ends the wait as cancelled.
  std::function<bool()> cancelled = [] { return false; };
  int timeout_ms = 150000;
  ListenerPages pages = {};
};

enum class WaitOutcome { redirect, timed_out, cancelled };

struct WaitResult {
  WaitOutcome outcome;
  RedirectParameters parameters;  // the accepted redirect's
  int requests_seen = 0;          // HTTP requests read during the wait
};

class LoopbackListener {
 public:
  // Binds 127.0.0.1 on the port, 0 for one chosen by the system. Throws LoopbackListenError.
  explicit LoopbackListener(quint16 port = 0);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  quint16 port() const;

  // Serves requests on the calling thread (the one that built the listener) until a redirect
  // is accepted, the time-out passes or the cancel check says so.
  WaitResult wait_for_redirect(const WaitOptions& options);

 private:
  std::unique_ptr<QTcpServer> server_;
};

// The query of a request target, decoded as a redirect's parameters; a parameter given twice
// is kept in `repeated`.
RedirectParameters parse_redirect_query(const QByteArray& query, bool* repeated = nullptr);

}  // namespace oauth_loopback_listener
