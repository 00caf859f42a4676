// The installers' HTTPS file transfer: manual redirects, head check, capped streaming to a file.
#include "installers/installer_https_transfer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <cerrno>
#include <memory>

namespace installer_https_transfer {

namespace {

// Runs one blocking GET and streams the answer's body into a partial file. run_transfer handles
// one address per pass: it waits for the head, puts a redirect or a 2xx answer before the caller's
// callbacks, then copies the body chunk by chunk under the byte cap. ReplyWatch supplies both the
// short waits and the idle clock, so the loops can look for a cancel or a silent server between
// two signals. A single TransferOutcome travels through the steps; the failure helpers take it by
// value and return it with the ending filled in, which keeps the head and byte count gathered so
// far.
constexpr int REDIRECT_STATUSES[] = {301, 302, 303, 307, 308};
// Bytes of an error answer's body read (and dropped) while waiting for its end.
constexpr qint64 MAX_ERROR_BODY_BYTES = 1 << 20;

QString network_error_name(QNetworkReply::NetworkError error) {
  return QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error));
}

QString file_error_name(QFileDevice::FileError error) {
  switch (error) {
    case QFileDevice::OpenError:
      return QStringLiteral("FileOpenError");
    case QFileDevice::WriteError:
      return QStringLiteral("FileWriteError");
    case QFileDevice::ResourceError:
      return QStringLiteral("FileResourceError");
    case QFileDevice::PermissionsError:
      return QStringLiteral("FilePermissionError");
    default:
      return QStringLiteral("FileError");
  }
}

bool is_redirect(int status) {
  for (const int code : REDIRECT_STATUSES) {
    if (status == code) return true;
  }
  return false;
}

// Watches one reply: notes every sign of life and waits for the next one, or for the cancel
// poll's tick, in a local event loop.
class ReplyWatch {
 public:
  // The time-out comes in seconds and is kept in milliseconds: 600 becomes 600000. The connected
  // lambda holds this and stays connected as long as the reply lives, so a watch must not go away
  // while its reply can still emit signals.
  explicit ReplyWatch(QNetworkReply* reply, double idle_timeout_sec)
      : reply_(reply), idle_ms_(static_cast<qint64>(idle_timeout_sec * 1000)) {
    since_activity_.start();
    const auto note = [this] { since_activity_.restart(); };
    QObject::connect(reply_, &QNetworkReply::metaDataChanged, reply_, note);
    QObject::connect(reply_, &QNetworkReply::readyRead, reply_, note);
    QObject::connect(reply_, &QNetworkReply::encrypted, reply_, note);
    QObject::connect(reply_, &QNetworkReply::finished, reply_, note);
  }

  // The status attribute becomes valid once the answer's headers are in; a connection or TLS
  // failure finishes the reply without it.
  bool head_known() const { return reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid(); }
  // Measures silence, not total duration: a slow transfer that keeps sending restarts the clock
  // and does not expire.
  bool idle_expired() const { return since_activity_.elapsed() >= idle_ms_; }
  qint64 idle_ms() const { return idle_ms_; }

  // Returns after the next signal of the reply, or after the cancel poll's interval.
  void wait() {
    // A finished reply has no further signal to send, so the loop below would just sit out its
    // tick.
    if (reply_->isFinished()) return;
    QEventLoop loop;
    QTimer tick;
    tick.setSingleShot(true);
    QObject::connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(reply_, &QNetworkReply::metaDataChanged, &loop, &QEventLoop::quit);
    QObject::connect(reply_, &QNetworkReply::readyRead, &loop, &QEventLoop::quit);
    QObject::connect(reply_, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The tick is the shorter of the poll interval and the idle limit, and at least 1 ms: a limit
    // of 600000 gives 250, a limit of 100 gives 100, a limit of 0 gives 1.
    tick.start(static_cast<int>(std::min<qint64>(CANCEL_POLL_MS, std::max<qint64>(1, idle_ms_))));
    loop.exec();
  }

 private:
  QNetworkReply* reply_;
  qint64 idle_ms_;
  QElapsedTimer since_activity_;
};

bool cancelled(const TransferRequest& request) { return request.cancel_check && request.cancel_check(); }

ResponseHead head_of(const QNetworkReply& reply) {
  ResponseHead head;
  head.url = reply.url();
  head.status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  head.reason = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
  // Left absent when the server sends no such header, so that accept_response can tell a missing
  // length from an empty one.
  if (reply.hasRawHeader("Content-Length")) head.content_length = reply.rawHeader("Content-Length");
  head.content_type = reply.rawHeader("Content-Type");
  return head;
}

TransferOutcome timed_out(TransferEnd end, const ReplyWatch& watch, TransferOutcome outcome) {
  outcome.end = end;
  outcome.error_class = QStringLiteral("TimeoutError");
  outcome.error_text = QStringLiteral("timeout: no data received for %1 ms").arg(watch.idle_ms());
  return outcome;
}

TransferOutcome network_failure(TransferEnd end, const QNetworkReply& reply, TransferOutcome outcome) {
  outcome.end = end;
  outcome.error_class = network_error_name(reply.error());
  outcome.error_text = reply.errorString();
  return outcome;
}

TransferOutcome file_failure(const QFile& file, int error_number, TransferOutcome outcome) {
  outcome.end = TransferEnd::stream_error;
  outcome.error_class = file_error_name(file.error());
  outcome.error_text = file.errorString();
  outcome.error_number = error_number;
  return outcome;
}

// Reads and drops an error answer's body until its end, so that the reply's error is known.
void drain_error_answer(QNetworkReply& reply, ReplyWatch& watch) {
  qint64 dropped = 0;
  // Three bounds keep a hostile or stuck error page from holding the run: the end of the reply,
  // the idle limit, and 1 << 20 = 1048576 bytes, which the last read may pass by less than one
  // chunk.
  while (!reply.isFinished() && !watch.idle_expired() && dropped < MAX_ERROR_BODY_BYTES) {
    dropped += reply.read(READ_CHUNK_BYTES).size();
    if (reply.bytesAvailable() == 0) watch.wait();
  }
  // An abort here sets OperationCanceledError on the reply, which run_transfer replaces with the
  // HTTP status text.
  if (!reply.isFinished()) reply.abort();
}

QNetworkRequest make_request(const TransferRequest& request, const QUrl& url) {
  QNetworkRequest network_request(url);
  network_request.setSslConfiguration(request.tls);
  // Qt would otherwise follow redirects by itself and accept_redirect would not be asked.
  network_request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  network_request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  // The bytes as the server has them: the size and digest checks apply to those.
  network_request.setRawHeader("Accept-Encoding", "identity");
  // Set last, so a caller's header replaces one set above under the same name.
  for (const auto& [name, value] : request.headers) network_request.setRawHeader(name, value);
  return network_request;
}

}  // namespace

TransferOutcome run_transfer(const TransferRequest& request) {
  QNetworkAccessManager manager;
  TransferOutcome outcome;
  QUrl url = request.url;

  while (true) {
    // The manager is declared outside the loop and outlives the replies. Each pass owns its reply,
    // and the watch, declared after it, is destroyed first.
    std::unique_ptr<QNetworkReply> reply(manager.get(make_request(request, url)));
    // Caps what Qt holds unread at 4 * 65536 = 262144 bytes, so a slow disk slows the network down
    // instead of filling memory.
    reply->setReadBufferSize(4 * READ_CHUNK_BYTES);
    ReplyWatch watch(reply.get(), request.idle_timeout_sec);

    while (!watch.head_known() && !reply->isFinished()) {
      if (cancelled(request)) {
        outcome.end = TransferEnd::cancelled;
        return outcome;
      }
      if (watch.idle_expired()) return timed_out(TransferEnd::network_error, watch, outcome);
      watch.wait();
    }
    // The reply finished without any HTTP status, so its own network error is the one to report.
    if (!watch.head_known()) return network_failure(TransferEnd::network_error, *reply, outcome);

    outcome.head = head_of(*reply);
    const int status = outcome.head->status;
    if (is_redirect(status)) {
      QUrl target = QUrl(QString::fromUtf8(reply->rawHeader("Location")));
      if (target.isEmpty()) target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
      // A redirect status without a target falls through to the error branch below and ends the
      // transfer as an HTTP error.
      if (!target.isEmpty()) {
        const QUrl resolved = url.resolved(target);
        reply->abort();
        // Without a policy callback the redirect is followed. On a refusal the outcome still
        // carries the head of the redirecting answer.
        if (request.accept_redirect && !request.accept_redirect(url, status, resolved)) {
          outcome.end = TransferEnd::refused;
          return outcome;
        }
        url = resolved;
        continue;
      }
    }
    if (status < 200 || status >= 300) {
      drain_error_answer(*reply, watch);
      outcome = network_failure(TransferEnd::network_error, *reply, outcome);
      // Qt's error says nothing useful when it is unset or stems from the abort in
      // drain_error_answer; the text then comes from the status line, such as "HTTP 302 Found" for
      // a redirect without a target.
      if (reply->error() == QNetworkReply::NoError || reply->error() == QNetworkReply::OperationCanceledError) {
        outcome.error_class = QStringLiteral("UnknownContentError");
        outcome.error_text = QStringLiteral("HTTP %1 %2").arg(status).arg(QString::fromUtf8(outcome.head->reason));
      }
      return outcome;
    }
    if (request.accept_response && !request.accept_response(*outcome.head)) {
      reply->abort();
      outcome.end = TransferEnd::refused;
      return outcome;
    }

    // Opened after the head is accepted, so a refused answer neither creates the file nor
    // truncates an existing one.
    QFile partial(request.partial_path);
    if (!partial.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      // Read before abort(), whose own system calls may overwrite errno.
      const int error_number = errno;
      reply->abort();
      return file_failure(partial, error_number, outcome);
    }
    // From here on a partial file exists, whatever the ending.
    if (request.part_created) request.part_created();

    while (true) {
      if (cancelled(request)) {
        reply->abort();
        outcome.end = TransferEnd::cancelled;
        return outcome;
      }
      // The end of the reply is looked at once the buffer is empty; testing it first would lose
      // bytes that arrived together with the end.
      if (reply->bytesAvailable() == 0) {
        if (reply->isFinished()) break;
        if (watch.idle_expired()) {
          reply->abort();
          return timed_out(TransferEnd::stream_error, watch, outcome);
        }
        watch.wait();
        continue;
      }
      const QByteArray chunk = reply->read(READ_CHUNK_BYTES);
      outcome.received += chunk.size();
      // Counted before it is written: with a cap of 100000, a first chunk of 65536 is written, a
      // second makes 131072 and stops the transfer, leaving 65536 bytes in the file. A body of
      // exactly the cap passes.
      if (outcome.received > request.byte_cap) {
        reply->abort();
        outcome.end = TransferEnd::oversized;
        return outcome;
      }
      if (partial.write(chunk) != chunk.size()) {
        const int error_number = errno;
        reply->abort();
        return file_failure(partial, error_number, outcome);
      }
      if (request.progress) request.progress(outcome.received);
    }
    // A cut connection also finishes the reply and ends the loop above, so the error must be
    // checked before the file counts as complete.
    if (reply->error() != QNetworkReply::NoError) {
      return network_failure(TransferEnd::stream_error, *reply, outcome);
    }
    // QFile buffers its writes, so a full disk may show up here for the first time.
    if (!partial.flush()) return file_failure(partial, errno, outcome);
    partial.close();
    outcome.end = TransferEnd::completed;
    return outcome;
  }
}

}  // namespace installer_https_transfer
