#pragma once
// The one HTTPS file transfer of the installers' downloads: a GET with the caller's TLS
// configuration and headers, each redirect handed to the caller's policy before it is followed,
// the answer's head handed to the caller before any byte is written, and the body streamed to a
// partial file in 64 KiB reads under a byte cap, with a cancel check, progress and an idle
// time-out. The call blocks (it runs its own event loop) and keeps no state; callers run it on a
// worker thread and keep their own rules, codes and texts above it.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace installer_https_transfer {

inline constexpr qint64 READ_CHUNK_BYTES = 65536;
// How often a cancel is looked for while the server sends nothing.
inline constexpr int CANCEL_POLL_MS = 250;

// The head of the answer that carries the body.
struct ResponseHead {
  QUrl url;                    // the final URL, after the redirects followed
  int status = 0;
  QByteArray reason;
  std::optional<QByteArray> content_length;  // the header's text, when present
  QByteArray content_type;
};

struct TransferRequest {
  QUrl url;
  QString partial_path;        // created (truncated) once the head is accepted
  QSslConfiguration tls;
  QList<QPair<QByteArray, QByteArray>> headers{};
  double idle_timeout_sec = 600;  // bounds the connection and each wait for data
  qint64 byte_cap = 0;            // a body past this many bytes stops the transfer
  std::function<bool()> cancel_check{};
  // Called for each redirect (301, 302, 303, 307, 308) with its source, status and resolved
  // target; false stops the transfer before the target is asked.
  std::function<bool(const QUrl& source, int status, const QUrl& target)> accept_redirect{};
  // Called once with the head of a 2xx answer; false stops the transfer before any write.
  std::function<bool(const ResponseHead& head)> accept_response{};
  std::function<void()> part_created{};
  std::function<void(qint64 received)> progress{};
};

enum class TransferEnd {
  completed,      // the whole body is in the partial file
  refused,        // accept_redirect or accept_response said no
  cancelled,      // cancel_check said yes
  oversized,      // the body went past byte_cap; the chunk that did was not written
  network_error,  // before the body: connection, TLS, an HTTP error status, a time-out
  stream_error,   // while the body was read or written: a cut, a read time-out, a file error
};

struct TransferOutcome {
  TransferEnd end = TransferEnd::network_error;
  qint64 received = 0;                 // body bytes counted, the refused chunk included
  std::optional<ResponseHead> head{};  // the last answer's head, once one arrived
  QString error_class;                 // the Qt network error's name, or a file error's
  QString error_text;
  int error_number = 0;                // the system's error number of a file error
};

// Runs the transfer. Leaves the partial file as it stands: the caller removes or renames it.
TransferOutcome run_transfer(const TransferRequest& request);

}  // namespace installer_https_transfer
