#pragma once
// The loopback HTTP listener that receives an OAuth redirect from the user's browser. It binds
// 127.0.0.1 and reads at most 16 KiB per request within 5 s (a longer request gets 431, a
// slower client is dropped). serve() hands each request to the caller's handler, which answers
// it and says whether the wait ends; wait_for_redirect() is the redirect wait of the Google
// sign-in: GET "/" only (anything else 404), ended by the first redirect the caller accepts,
// any other redirect answered 400 while the wait goes on. Nothing of a request is logged.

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

// One request's line, as the listener read it.
struct RequestLine {
  QByteArray method;   // empty when the request line is malformed
  QByteArray path;     // the target before "?", as sent
  QByteArray query;    // the target after "?"
};

// The bytes to answer a request with, and whether the wait ends with it.
struct RequestDecision {
  QByteArray answer;
  bool ends_wait = false;
};
using RequestHandler = std::function<RequestDecision(const RequestLine& request)>;

// An HTTP/1.1 answer that closes its connection.
QByteArray http_answer(int status, const QByteArray& reason, const QByteArray& content_type, const QByteArray& body);

class LoopbackListener {
 public:
  // Binds 127.0.0.1 on the port, 0 for one chosen by the system. Throws LoopbackListenError.
  explicit LoopbackListener(quint16 port = 0);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  quint16 port() const;

  // Serves requests on the calling thread (the one that built the listener) until the handler
  // ends the wait, the time-out passes or the cancel check (every 100 ms) says so.
  WaitOutcome serve(const RequestHandler& handler, const std::function<bool()>& cancelled, int timeout_ms,
                    int* requests_seen = nullptr);

  // Serves requests until a redirect is accepted, the time-out passes or the cancel check says so.
  WaitResult wait_for_redirect(const WaitOptions& options);

 private:
  std::unique_ptr<QTcpServer> server_;
};

// The query of a request target, decoded as a redirect's parameters; a parameter given twice
// is kept in `repeated`.
RedirectParameters parse_redirect_query(const QByteArray& query, bool* repeated = nullptr);

}  // namespace oauth_loopback_listener
