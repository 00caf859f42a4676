// One installer download: checks before any network access, the pinned transfer, the final
// size and digest checks, the rename into place, and the diagnostic block of a failure.
#include "installers/windows_installer_service.h"

#include "foundation/zorva_file_digest.h"
#include "foundation/zorva_storage_runtime.h"
#include "foundation/zorva_tls_context.h"
#include "installers/installer_https_transfer.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cstring>

namespace toolbox_windows_installer_service {

namespace {

using installer_https_transfer::ResponseHead;
using installer_https_transfer::TransferEnd;
using installer_https_transfer::TransferOutcome;

// Starting value of the four validation fields. It stays in the block when the download ended
// before that check; the Authenticode and signer fields keep it throughout this class, which
// performs neither check.
const QString NOT_REACHED = QStringLiteral("not_reached");

// Acts only on a regular file, so a missing partial file or a folder of that name is left alone.
void remove_partial(const QString& partial) {
  if (QFileInfo(partial).isFile()) QFile::remove(partial);
}

// A failure's result before the record is completed.
struct Failure {
  QString code;
  QString message;
  QString technical;
  // When absent, the result reports 0 bytes while the log falls back to the running count.
  std::optional<qint64> bytes{};
  std::optional<DownloadErrorInfo> exc{};
  // When set, it takes the place of the exc_* texts in the log; the category still comes from exc.
  std::optional<QString> fs_error{};
  int exc_errno = 0;
  bool cancelled = false;
};

// The state of one call of download(): its record, its redirect handler and the head seen.
class DownloadRun {
 public:
  // Fills the record before any check, so that even a refused address is logged with its scheme,
  // host and target folder. The partial file is the destination's name plus ".part", which keeps
  // the final rename inside one folder.
  DownloadRun(const QString& url, const QString& destination, const DownloadOptions& options)
      : url_(url.trimmed()), destination_(destination), partial_(destination + QStringLiteral(".part")),
        options_(options), hosts_(options.allowed_hosts.value_or(ALLOWED_GS_DOWNLOAD_HOSTS)) {
    const QUrl parsed(url_);
    record_.fields = {
        {QStringLiteral("timestamp"), QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))},
        {QStringLiteral("component"), options.component},
        {QStringLiteral("initial_url"), url_},
        {QStringLiteral("initial_scheme"), parsed.scheme().toLower()},
        {QStringLiteral("initial_host"), parsed.host().toLower()},
        {QStringLiteral("validation_size"), NOT_REACHED},
        {QStringLiteral("validation_sha256"), NOT_REACHED},
        {QStringLiteral("validation_authenticode"), NOT_REACHED},
        {QStringLiteral("validation_signer"), NOT_REACHED},
        {QStringLiteral("temp_dir"), QFileInfo(destination).absolutePath()},
        {QStringLiteral("part_created"), QStringLiteral("non")},
        {QStringLiteral("bytes_downloaded"), 0},
    };
  }

  // Runs the checks that need no network first, then the transfer, then finish(). Each
  // unsuccessful end handled here goes through fail(), which removes the partial file and writes
  // the log.
  WindowsDownloadResult run(const QStringList& resource_roots) {
    if (!validate_windows_https_url(url_, hosts_)) {
      return fail({QStringLiteral("url_rejected"), QStringLiteral("Source de téléchargement non autorisée."), {}});
    }
    if (options_.expected_bytes) {
      expected_ = expected_size_value(*options_.expected_bytes);
      // A size that was given but cannot be read, or is 0 or less, ends the download; it is not
      // treated as if no size had been given.
      if (!expected_ || *expected_ <= 0) {
        return fail({QStringLiteral("invalid_expected_size"), QStringLiteral("Taille attendue invalide."), {}});
      }
      // Refused before connecting, since a file of the expected size could not fit under the cap.
      if (*expected_ > options_.max_bytes) return fail(announced_too_large());
    }
    // Serves twice: it is the redirect handler's leave to follow mirror hosts, and it makes
    // finish() compare the digest. The two must stay tied, so that a file from a mirror is
    // accepted only after its digest has matched.
    const bool pinned = payload_pin_enabled(options_.expected_bytes, options_.expected_sha256);
    QSslConfiguration tls;
    try {
      tls = zorva_tls_context::build_windows_union_ssl_context(resource_roots);
    } catch (const zorva_tls_context::WindowsTlsBundleError& error) {
      // An error without a code gets one that categorize_windows_download_error files under TLS.
      const QString code = error.error_code().isEmpty() ? QStringLiteral("tls_bundle_invalid") : error.error_code();
      return fail({code, error.user_message(), error.technical_details().left(400)});
    }
    // Built only now, so a failure before this point has no hop records to log.
    handler_ = RestrictedHttpsRedirectHandler(hosts_, pinned).build();

    const TransferOutcome outcome = installer_https_transfer::run_transfer(transfer_request(tls));
    // The transfer's own total replaces the count kept by the progress callback.
    count_ = outcome.received;
    head_ = outcome.head;
    switch (outcome.end) {
      case TransferEnd::refused:
        // Relies on pending_ being set: a callback that returns false must store its failure there
        // first, as each of them does below.
        return fail(*pending_);
      case TransferEnd::cancelled:
        // The last two values are the error number, 0 for none, and the cancelled flag, which no
        // other failure sets.
        return fail({QStringLiteral("cancelled"), QStringLiteral("Téléchargement annulé."), {}, {}, {}, {}, 0, true});
      case TransferEnd::oversized: {
        set_field(QStringLiteral("validation_size"), QStringLiteral("ko"));
        // Tells the two limits apart. With 1000 bytes expected, a count of 1001 gives
        // "size_exceeded"; with no expected size the code is "too_large".
        const bool past_expected = expected_ && count_ > *expected_;
        return fail({past_expected ? QStringLiteral("size_exceeded") : QStringLiteral("too_large"),
                     QStringLiteral("Le fichier dépasse la taille autorisée."), {}, count_});
      }
      case TransferEnd::network_error:
      case TransferEnd::stream_error:
        return fail(transfer_failure(outcome));
      case TransferEnd::completed:
        break;
    }
    return finish(pinned);
  }

 private:
  static Failure announced_too_large() {
    return {QStringLiteral("too_large"), QStringLiteral("Le fichier est trop volumineux."), {}};
  }

  static Failure download_failed(const QString& text) {
    return {QStringLiteral("download_failed"), QStringLiteral("Échec du téléchargement."),
            sanitize_urls_in_text(text).left(400)};
  }

  void set_field(const QString& key, const QVariant& value) { record_.fields.insert(key, value); }

  // The callbacks capture this object and change its state, so it has to outlive the transfer. The
  // byte cap is the smaller of the expected size and the maximum: with 1000 expected the transfer
  // is limited to 1000, otherwise to max_bytes.
  installer_https_transfer::TransferRequest transfer_request(const QSslConfiguration& tls) {
    installer_https_transfer::TransferRequest request{
        .url = QUrl(url_),
        .partial_path = partial_,
        .tls = tls,
        .headers = {{"User-Agent", USER_AGENT}},
        .idle_timeout_sec = options_.timeout,
        .byte_cap = std::min(expected_.value_or(options_.max_bytes), options_.max_bytes),
        .cancel_check = options_.cancel_check,
    };
    // Turns the policy exception into a plain refusal, so that it does not travel through the
    // transfer code; its code and messages wait in pending_ for run().
    request.accept_redirect = [this](const QUrl& source, int status, const QUrl& target) {
      try {
        handler_->follow(source.toString(), status, target.toString());
        return true;
      } catch (const WindowsRedirectPolicyError& error) {
        pending_ = Failure{error.error_code, error.user_message, sanitize_urls_in_text(error.technical_details)};
        return false;
      }
    };
    request.accept_response = [this](const ResponseHead& head) { return accept_head(head); };
    request.part_created = [this] { set_field(QStringLiteral("part_created"), QStringLiteral("oui")); };
    request.progress = [this](qint64 received) {
      count_ = received;
      set_field(QStringLiteral("bytes_downloaded"), received);
      // The total is the announced length, else the expected size, else 0 for unknown. With no
      // Content-Length and 1000 bytes expected, the callback receives 1000.
      if (options_.progress_callback) options_.progress_callback(received, announced_ > 0 ? announced_ : expected_.value_or(0));
    };
    return request;
  }

  // Judges the response from its head: first the address it came from, then the announced length
  // against the cap and the expected size. Every refusal fills pending_ before returning false.
  bool accept_head(const ResponseHead& head) {
    head_ = head;
    const QString final_url = head.url.toString();
    // The final address is checked even when there was no redirect. The hop number is then raised
    // from 0 to 1, so a direct answer is judged like a first redirect.
    const RedirectDecision final_check =
        evaluate_download_redirect(final_url, hosts_, mirror_allowed(), std::max(1, handler_->hops));
    if (!final_check.accepted) {
      pending_ = Failure{final_check.error_code, REDIRECT_USER_MESSAGE,
                         sanitize_urls_in_text(final_check.technical.isEmpty() ? final_url : final_check.technical)};
      return false;
    }
    // A missing length is allowed and leaves announced_ at 0. A length that is not a number, or is
    // negative such as "-5", refuses the response.
    if (head.content_length) {
      bool ok = false;
      announced_ = head.content_length->trimmed().toLongLong(&ok);
      if (!ok || announced_ < 0) {
        pending_ = download_failed(QStringLiteral("invalid Content-Length: '%1'").arg(QString::fromLatin1(*head.content_length)));
        // The failure came from no exception; a class name is supplied so that the log's exc_*
        // fields are still filled.
        pending_->exc = DownloadErrorInfo{QStringLiteral("InvalidContentLength"), pending_->technical, {}};
        return false;
      }
    }
    if (announced_ > options_.max_bytes) {
      pending_ = announced_too_large();
      return false;
    }
    // An announced 0 counts as unknown and is left to the byte count in finish(). With 1000
    // expected, 999 is refused here, before the whole file has been fetched.
    if (expected_ && announced_ != 0 && announced_ != *expected_) {
      set_field(QStringLiteral("validation_size"), QStringLiteral("ko"));
      pending_ = Failure{QStringLiteral("size_mismatch"), QStringLiteral("Taille de fichier incohérente."),
                         QStringLiteral("content_length=%1 expected=%2").arg(announced_).arg(*expected_)};
      return false;
    }
    return true;
  }

  // The same test as "pinned" in run(), so the final address is held to the same host rule as the
  // redirects that led to it.
  bool mirror_allowed() const { return payload_pin_enabled(options_.expected_bytes, options_.expected_sha256); }

  // Shared by network and stream errors. Only a stream error carries the byte count and fs_error,
  // which makes fail() log it as a file problem instead of filling the exc_* texts.
  Failure transfer_failure(const TransferOutcome& outcome) {
    Failure failure = download_failed(outcome.error_text);
    const QString message = sanitize_urls_in_text(outcome.error_text);
    // The server's reason phrase is kept only for an error status: a 404 passes on its phrase,
    // while a connection that breaks during a 200 answer leaves the reason empty.
    const QString reason = head_ && head_->status >= 400 ? QString::fromUtf8(head_->reason) : QString();
    failure.exc = DownloadErrorInfo{outcome.error_class, message, reason};
    failure.exc_errno = outcome.error_number;
    if (outcome.end == TransferEnd::stream_error) {
      failure.bytes = count_;
      failure.fs_error = (outcome.error_class + QStringLiteral(": ") + message).left(300);
    }
    return failure;
  }

  // Size, digest and rename run in this order, so a file that fails a check never takes the
  // destination's name.
  WindowsDownloadResult finish(bool pinned) {
    // Compares the bytes received, which also covers a response that announced no length. For 999
    // bytes against 1000 the details read "written=999 expected=1000".
    if (expected_ && count_ != *expected_) {
      set_field(QStringLiteral("validation_size"), QStringLiteral("ko"));
      return fail({QStringLiteral("size_mismatch"), QStringLiteral("Taille de fichier incohérente."),
                   QStringLiteral("written=%1 expected=%2").arg(count_).arg(*expected_), count_});
    }
    set_field(QStringLiteral("validation_size"), QStringLiteral("ok"));
    // Without a pin no digest is computed, and the log field keeps "not_reached".
    if (pinned) {
      QString digest;
      try {
        digest = sha256_file(partial_);
      } catch (const zorva_file_digest::FileReadError& error) {
        Failure failure = download_failed(error.message());
        failure.bytes = count_;
        failure.fs_error = (QStringLiteral("FileReadError: ") + error.message()).left(300);
        return fail(failure);
      }
      // The computed digest is lower-case hex, so the expected one is trimmed and lower-cased
      // before the comparison; a pin pasted in capitals still matches.
      if (digest != options_.expected_sha256.trimmed().toLower()) {
        set_field(QStringLiteral("validation_sha256"), QStringLiteral("ko"));
        return fail({QStringLiteral("hash_mismatch"), QStringLiteral("Le fichier téléchargé n'a pas pu être vérifié."),
                     QStringLiteral("sha256_mismatch"), count_});
      }
      set_field(QStringLiteral("validation_sha256"), QStringLiteral("ok"));
    }
    // replace() gives 0 on success and otherwise a system error number, which strerror turns into
    // text. "Permission denied" in that text then leads the category to "fichier".
    if (const int error = zorva_storage_runtime::system_managed_file_api().replace(partial_, destination_); error != 0) {
      Failure failure = download_failed(QStringLiteral("rename failed: %1").arg(QString::fromLocal8Bit(std::strerror(error))));
      failure.bytes = count_;
      failure.exc = DownloadErrorInfo{QStringLiteral("OSError"), failure.technical, {}};
      failure.exc_errno = error;
      return fail(failure);
    }
    // Success writes no diagnostic block; the record is dropped with this object.
    WindowsDownloadResult result;
    result.success = true;
    result.path = destination_;
    result.bytes_downloaded = count_;
    return result;
  }

  // Removes the partial file, builds the caller's result, then completes the record and appends it
  // to the log. It must run once per download, since each call appends a block.
  WindowsDownloadResult fail(const Failure& failure) {
    remove_partial(partial_);
    WindowsDownloadResult result;
    result.cancelled = failure.cancelled;
    result.bytes_downloaded = failure.bytes.value_or(0);
    result.error_code = failure.code;
    result.user_message = failure.message;
    result.technical_details = failure.technical;

    // A cancelled download logs no response details, and neither does one that ended before any
    // response arrived.
    if (head_ && !failure.cancelled) {
      set_field(QStringLiteral("final_url"), head_->url.toString());
      set_field(QStringLiteral("final_host"), head_->url.host().toLower());
      set_field(QStringLiteral("http_final"), head_->status);
      set_field(QStringLiteral("content_length"), QString::fromLatin1(head_->content_length.value_or(QByteArray())));
      set_field(QStringLiteral("content_type"), QString::fromLatin1(head_->content_type));
    }
    set_field(QStringLiteral("error_code"), failure.code);
    set_field(QStringLiteral("user_message"), failure.message);
    set_field(QStringLiteral("technical_details"), failure.technical);
    // Falls back to the running count: a cancel after 5000 bytes logs 5000, while the result above
    // reports 0.
    set_field(QStringLiteral("bytes_downloaded"), failure.bytes.value_or(count_));
    set_field(QStringLiteral("category"), categorize_windows_download_error(failure.code, failure.exc));
    if (failure.fs_error) set_field(QStringLiteral("fs_error"), *failure.fs_error);
    // Either the file error or the exception texts are logged, not both; the error number below is
    // independent of that choice.
    if (failure.exc && !failure.fs_error) {
      set_field(QStringLiteral("exc_class"), failure.exc->type_name);
      set_field(QStringLiteral("exc_repr"), (failure.exc->type_name + QStringLiteral(": ") + failure.exc->message).left(500));
      set_field(QStringLiteral("exc_message"), failure.exc->message.left(400));
      set_field(QStringLiteral("exc_reason"), failure.exc->reason.left(400));
    }
    if (failure.exc_errno != 0) set_field(QStringLiteral("exc_errno"), failure.exc_errno);
    if (handler_) record_.hops = handler_->hop_records;
    // The returned path is ignored, so a log that cannot be written leaves the download's result
    // unchanged.
    persist_windows_download_diagnostic(record_, options_.diagnostic_path);
    return result;
  }

  const QString url_;
  const QString destination_;
  const QString partial_;
  // A reference, not a copy: the caller's options must live until run() returns.
  const DownloadOptions& options_;
  const QStringList hosts_;
  DownloadDiagnosticRecord record_;
  // Once past the checks in run(), either absent or between 1 and max_bytes.
  std::optional<qint64> expected_;
  std::optional<RedirectHandler> handler_;
  std::optional<ResponseHead> head_;
  // The failure stored by a refusing callback until run() picks it up.
  std::optional<Failure> pending_;
  // The announced length; 0 means unknown.
  qint64 announced_ = 0;
  qint64 count_ = 0;
};

}  // namespace

WindowsHttpsDownloader::WindowsHttpsDownloader(QStringList resource_roots) : resource_roots_(std::move(resource_roots)) {}

WindowsDownloadResult WindowsHttpsDownloader::download(const QString& url, const QString& destination,
                                                       const DownloadOptions& options) const {
  // The last barrier: standard exceptions that run() does not handle become an ordinary failed
  // result instead of reaching the caller's thread.
  try {
    return DownloadRun(url, destination, options).run(resource_roots_);
  } catch (const std::exception& error) {
    // The run object is already gone here, so the partial file's name is built again; it must
    // match the one in DownloadRun's constructor.
    remove_partial(destination + QStringLiteral(".part"));
    WindowsDownloadResult result;
    result.error_code = QStringLiteral("download_failed");
    result.user_message = QStringLiteral("Échec du téléchargement.");
    result.technical_details = sanitize_urls_in_text(QString::fromUtf8(error.what())).left(400);
    return result;
  }
}

}  // namespace toolbox_windows_installer_service
