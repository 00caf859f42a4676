// The download service's policy: allowed addresses, pins, redirects and the file digest.
#include "installers/windows_installer_service.h"

#include "foundation/zorva_file_digest.h"

#include <QRegularExpression>
#include <QUrl>

#include <cmath>

namespace toolbox_windows_installer_service {

// The base class is built before the members, so message is still intact when it is converted and
// is moved only afterwards.
WindowsRedirectPolicyError::WindowsRedirectPolicyError(QString code, QString message, QString technical)
    : std::runtime_error(message.toStdString()),
      error_code(std::move(code)),
      user_message(std::move(message)),
      technical_details(std::move(technical)) {}

// The host must equal a list entry apart from letter case: an entry example.com does not admit
// dl.example.com. Strict parsing refuses malformed addresses instead of repairing them.
bool validate_windows_https_url(const QString& url, const QStringList& allowed_hosts) {
  const QUrl parsed(url.trimmed(), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.scheme().toLower() != QLatin1String("https")) return false;
  const QString host = parsed.host().toLower();
  return !host.isEmpty() && allowed_hosts.contains(host, Qt::CaseInsensitive);
}

// Accepts a size as text, floating point or integer. " 1024 " gives 1024, while "12.5" and
// infinity give no value. Zero and negative sizes are returned as they are; payload_pin_enabled
// rejects them.
std::optional<qint64> expected_size_value(const QVariant& expected_bytes) {
  bool ok = false;
  qint64 value = 0;
  if (expected_bytes.typeId() == QMetaType::QString || expected_bytes.typeId() == QMetaType::QByteArray) {
    value = expected_bytes.toString().trimmed().toLongLong(&ok);
  } else if (expected_bytes.typeId() == QMetaType::Double || expected_bytes.typeId() == QMetaType::Float) {
    const double number = expected_bytes.toDouble();
    ok = std::isfinite(number);
    // The cast drops the fraction, so 12.9 gives 12, where QVariant's own conversion would round
    // to 13.
    value = static_cast<qint64>(number);
  } else {
    value = expected_bytes.toLongLong(&ok);
  }
  if (!ok) return std::nullopt;
  return value;
}

// A pin needs both halves: a positive size and a digest of 64 hex digits, in either letter case
// and with blanks around it allowed. One without the other counts as no pin.
bool payload_pin_enabled(const std::optional<QVariant>& expected_bytes, const QString& expected_sha256) {
  if (!expected_bytes) return false;
  const std::optional<qint64> size = expected_size_value(*expected_bytes);
  static const QRegularExpression digest(QStringLiteral("^[0-9a-f]{64}$"));
  return size && *size > 0 && digest.match(expected_sha256.trimmed().toLower()).hasMatch();
}

RedirectDecision evaluate_download_redirect(const QString& new_url, const QStringList& allowed_hosts,
                                            bool allow_https_mirror_redirects, int hop_index, int max_hops) {
  // Hops count from 1, since follow increments before asking. With max_hops 5 the fifth redirect
  // is still judged and the sixth is refused with "hops=6".
  if (hop_index > max_hops) return {false, QStringLiteral("too_many_redirects"), QStringLiteral("hops=%1").arg(hop_index)};
  const QUrl target(new_url.trimmed());
  const QString scheme = target.scheme().toLower();
  if (scheme != QLatin1String("https")) {
    // A relative target such as /setup.exe has no scheme and is refused here as "missing_scheme",
    // so callers must resolve it to a full address first.
    return {false, QStringLiteral("redirect_http"), scheme.isEmpty() ? QStringLiteral("missing_scheme") : scheme};
  }
  if (!target.userName().isEmpty() || !target.password().isEmpty()) {
    return {false, QStringLiteral("redirect_credentials"), QStringLiteral("userinfo")};
  }
  const QString host = target.host().toLower();
  if (host.isEmpty()) return {false, QStringLiteral("redirect_rejected"), QStringLiteral("missing_host")};
  // The mirror option lifts only the host list. It comes after the scheme, credentials and
  // missing-host tests, which therefore hold for mirrors too.
  if (allow_https_mirror_redirects) return {true, {}, {}};
  if (!allowed_hosts.contains(host, Qt::CaseInsensitive)) return {false, QStringLiteral("redirect_rejected"), host};
  return {true, {}, {}};
}

RedirectHandler::RedirectHandler(QStringList allowed_hosts, bool allow_https_mirror_redirects, int max_hops)
    : allowed_hosts_(std::move(allowed_hosts)), allow_mirror_(allow_https_mirror_redirects), max_hops_(max_hops) {}

void RedirectHandler::follow(const QString& source_url, std::optional<int> http_code, const QString& target_url) {
  ++hops;
  chain << target_url;
  const RedirectDecision decision =
      evaluate_download_redirect(target_url, allowed_hosts_, allow_mirror_, hops, max_hops_);
  // The hop is recorded before a refusal throws, so the records and the chain also show the
  // redirect that ended the download.
  hop_records.push_back({hops, source_url, http_code, target_url, QUrl(target_url).host().toLower(),
                         decision.accepted ? QStringLiteral("accepte") : QStringLiteral("rejete"),
                         decision.error_code});
  if (!decision.accepted) {
    throw WindowsRedirectPolicyError(decision.error_code, REDIRECT_USER_MESSAGE,
                                     decision.technical.isEmpty() ? target_url.left(400) : decision.technical);
  }
}

RestrictedHttpsRedirectHandler::RestrictedHttpsRedirectHandler(QStringList allowed_hosts,
                                                               bool allow_https_mirror_redirects, int max_hops)
    : allowed_hosts_(std::move(allowed_hosts)), allow_mirror_(allow_https_mirror_redirects), max_hops_(max_hops) {}

// A handler accumulates hops and records and nothing here resets them, so each call builds a new
// one from the same policy.
RedirectHandler RestrictedHttpsRedirectHandler::build() const {
  return RedirectHandler(allowed_hosts_, allow_mirror_, max_hops_);
}

QString sha256_file(const QString& path) { return zorva_file_digest::sha256_file_in_chunks(path, SHA256_CHUNK_BYTES); }

}  // namespace toolbox_windows_installer_service
