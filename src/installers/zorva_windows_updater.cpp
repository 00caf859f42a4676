// The Windows update check: manifest fetch, validation, version comparison and throttle.
#include "installers/zorva_windows_updater.h"

#include "foundation/zorva_json_text.h"
#include "foundation/zorva_logging.h"
#include "foundation/zorva_storage_paths.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSettings>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

#include <boost/json.hpp>

#include <cmath>
#include <memory>

namespace zorva_windows_updater {

namespace {

// Five redirects allow six requests in all; a redirect in the sixth answer ends the fetch with its
// status, for example "http_error:302".
constexpr int MAX_MANIFEST_REDIRECTS = 5;

// Absent and null both give an empty text, so the required fields need no separate test for
// presence. Other kinds of value are written back as JSON: the number 24 gives "24".
QString json_text(const boost::json::object& object, const char* key) {
  const boost::json::value* value = object.if_contains(key);
  if (value == nullptr || value->is_null()) return {};
  if (value->is_string()) return QString::fromUtf8(value->as_string().data(), value->as_string().size()).trimmed();
  return QString::fromStdString(boost::json::serialize(*value)).trimmed();
}

// A whole number as an integer conversion gives it: integers, fractional numbers truncated,
// texts of digits; absent otherwise.
std::optional<qint64> json_integer(const boost::json::object& object, const char* key) {
  const boost::json::value* value = object.if_contains(key);
  if (value == nullptr) return std::nullopt;
  if (value->is_int64()) return value->as_int64();
  // Unsigned values above INT64_MAX match none of the branches and end as absent, so they cannot
  // wrap round to a negative number.
  if (value->is_uint64() && value->as_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<qint64>(value->as_uint64());
  }
  // The bound lies just under 2^63, about 9.22e18, because converting a larger double to qint64 is
  // undefined. Within it the fraction is dropped toward zero: 2.9 gives 2.
  if (value->is_double() && std::isfinite(value->as_double()) && std::fabs(value->as_double()) < 9.0e18) {
    return static_cast<qint64>(value->as_double());
  }
  // A boolean is a number here too: true gives 1 and false gives 0.
  if (value->is_bool()) return value->as_bool() ? 1 : 0;
  if (value->is_string()) {
    bool ok = false;
    const qint64 number = QString::fromUtf8(value->as_string().data(), value->as_string().size()).trimmed().toLongLong(&ok);
    if (ok) return number;
  }
  return std::nullopt;
}

// Follows the kind of the value, not its meaning: zero and empty texts, arrays or objects are
// false, and a non-empty string is true, even the text "false".
bool json_truth(const boost::json::object& object, const char* key) {
  const boost::json::value* value = object.if_contains(key);
  if (value == nullptr || value->is_null()) return false;
  if (value->is_bool()) return value->as_bool();
  if (value->is_int64()) return value->as_int64() != 0;
  if (value->is_uint64()) return value->as_uint64() != 0;
  if (value->is_double()) return value->as_double() != 0.0;
  if (value->is_string()) return !value->as_string().empty();
  if (value->is_array()) return !value->as_array().empty();
  return !value->as_object().empty();
}

QString error_result_code(const std::exception& error) {
  return QStringLiteral("unexpected:") + zorva_logging::log_error_from(error).type_name;
}

// QSettings cannot be copied. Returning the temporary directly works because it is built in the
// caller's place; a named local variable would not compile here.
QSettings settings_store() {
  return QSettings(zorva_storage_paths::QSETTINGS_ORGANIZATION, zorva_storage_paths::QSETTINGS_APPLICATION);
}

}  // namespace

QString up_to_date_message(const QString& local_version) {
  return QStringLiteral("Votre logiciel est à jour (version %1).").arg(local_version);
}

// Throws a code made of the broken rule and the field, such as "non_https_download_url", and
// returns normally when the address passes. It serves the manifest address, each redirect target
// and the download address, so a change here affects all three.
void check_publisher_address(const QString& url, const QString& field, const QString& allowed_host) {
  const QString text = url.trimmed();
  if (text.isEmpty()) throw WindowsUpdaterError(QStringLiteral("missing_") + field);
  const QUrl parsed(text);
  if (parsed.scheme().toLower() != QLatin1String("https")) throw WindowsUpdaterError(QStringLiteral("non_https_") + field);
  const QString host = parsed.host().trimmed().toLower();
  const QString domain = allowed_host.trimmed().toLower();
  // The added dot limits the suffix test to real subdomains: with example.org allowed,
  // cdn.example.org passes and badexample.org does not. An empty allowed host refuses every
  // address instead of matching everything.
  if (domain.isEmpty() || (host != domain && !host.endsWith(QLatin1Char('.') + domain))) {
    throw WindowsUpdaterError(QStringLiteral("host_not_allowed_") + field);
  }
}

QByteArray manifest_user_agent() {
  return QByteArray(zorva_product_identity::PRODUCT_VISIBLE_NAME) + '/' +
         zorva_product_identity::PRODUCT_VERSION_PROVISIONAL + " WindowsUpdater/W6D1";
}

// Blocks until the text has arrived or an error is thrown, but runs an event loop meanwhile, so
// other events of the calling thread are handled during the wait. The timeout is in seconds and
// limits silence, not the whole transfer: with 10, a download of 30 seconds succeeds as long as
// data keeps coming.
QString fetch_manifest_text_https_v0(const QString& url, double timeout, const QString& allowed_host) {
  check_publisher_address(url, QStringLiteral("manifest_url"), allowed_host);
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
  QNetworkAccessManager manager;
  QUrl current(url.trimmed());
  const qint64 timeout_ms = static_cast<qint64>(timeout * 1000);

  for (int redirects = 0;; ++redirects) {
    QNetworkRequest request(current);
    request.setSslConfiguration(tls);
    // Qt 6 follows redirects by itself by default. The manual policy hands them to the code below,
    // which tests each target before anything is requested from it.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("User-Agent", manifest_user_agent());
    request.setRawHeader("Accept", "application/json");
    // The reply belongs to this pointer, so each throw and each new turn of the loop frees it. It
    // is also destroyed before manager, which was declared earlier.
    std::unique_ptr<QNetworkReply> reply(manager.get(request));

    // Once the TLS session stands, a time-out is one of reading the answer.
    bool connected = false;
    QElapsedTimer since_activity;
    since_activity.start();
    const auto connected_now = [&] {
      connected = true;
      since_activity.restart();
    };
    QObject::connect(reply.get(), &QNetworkReply::encrypted, reply.get(), connected_now);
    // Received headers prove a standing session as well, which covers a connection on which no new
    // handshake is signalled.
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), connected_now);
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] { since_activity.restart(); });
    while (!reply->isFinished()) {
      const qint64 left = timeout_ms - since_activity.elapsed();
      // The same silence has two names: "network_error" before a connection stood and "timeout"
      // after.
      if (left <= 0) {
        reply->abort();
        throw WindowsUpdaterError(connected ? QStringLiteral("timeout") : QStringLiteral("network_error"));
      }
      QEventLoop loop;
      // Each wait lasts 250 ms at most, after which the finished flag and the remaining time are
      // looked at again. With loop as its context, a timer left over from an earlier turn cannot
      // reach a destroyed loop.
      QTimer::singleShot(static_cast<int>(std::min<qint64>(left, 250)), &loop, &QEventLoop::quit);
      QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
      QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, &QEventLoop::quit);
      loop.exec();
    }

    const QVariant status_attribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = status_attribute.toInt();
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    // A 3xx answer without a target, such as 304, is not followed and falls to the status test
    // below, giving "http_error:304".
    if (status >= 300 && status < 400 && !target.isEmpty()) {
      // A redirect is followed only to an address that passes the same test, a few times at most.
      const QUrl resolved = current.resolved(target);
      if (redirects >= MAX_MANIFEST_REDIRECTS) throw WindowsUpdaterError(QStringLiteral("http_error:%1").arg(status));
      check_publisher_address(resolved.toString(), QStringLiteral("manifest_url"), allowed_host);
      current = resolved;
      continue;
    }
    // Must come before the test of reply->error(), because Qt also reports an error for answers
    // such as 404; in the other order they would all read "network_error".
    if (status_attribute.isValid() && (status < 200 || status >= 300)) {
      throw WindowsUpdaterError(QStringLiteral("http_error:%1").arg(status));
    }
    if (reply->error() != QNetworkReply::NoError) {
      throw WindowsUpdaterError(QStringLiteral("network_error"));
    }
    const QByteArray body = reply->readAll();
    // Strict UTF-8; a byte-order mark is kept, so the JSON reading refuses it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
    const QString text = decoder.decode(body);
    // Without this test, invalid bytes would go on as replacement characters inside the text.
    if (decoder.hasError()) throw WindowsUpdaterError(QStringLiteral("invalid_encoding"));
    return text;
  }
}

// Checks the fields one after the other and throws the code of the first broken rule, so the
// returned manifest has passed them all. release_notes, published_at and mandatory are taken as
// they come, and min_version may be empty.
WindowsUpdateManifestV0 parse_windows_update_manifest_v0(const boost::json::value& payload, const QString& allowed_host) {
  if (!payload.is_object()) throw WindowsUpdaterError(QStringLiteral("manifest_not_object"));
  const boost::json::object& object = payload.as_object();

  const std::optional<qint64> schema = json_integer(object, "schema_version");
  // A missing or non-numeric version is "invalid", while a readable number other than 1 is
  // "unsupported".
  if (!schema) throw WindowsUpdaterError(QStringLiteral("invalid_schema_version"));
  if (*schema != 1) throw WindowsUpdaterError(QStringLiteral("unsupported_schema_version"));
  const QString product = json_text(object, "product");
  if (product != QLatin1String(zorva_product_identity::PRODUCT_VISIBLE_NAME)) {
    throw WindowsUpdaterError(QStringLiteral("unexpected_product"));
  }
  const QString platform = json_text(object, "platform").toLower();
  if (platform != QLatin1String("windows")) throw WindowsUpdaterError(QStringLiteral("unexpected_platform"));
  const QString version = json_text(object, "version");
  // The result is dropped on purpose: the call is made for its exception when the text is not a
  // three-part version.
  parse_version_tuple_v0(version);
  const QString min_version = json_text(object, "min_version");
  if (!min_version.isEmpty()) parse_version_tuple_v0(min_version);
  const QString download_url = json_text(object, "download_url");
  check_publisher_address(download_url, QStringLiteral("download_url"), allowed_host);
  // Lower-casing comes before the pattern, so an upper-case digest is accepted and stored in one
  // form.
  const QString sha256 = json_text(object, "sha256").toLower();
  static const QRegularExpression digest(QStringLiteral("^[0-9a-f]{64}$"));
  if (!digest.match(sha256).hasMatch()) throw WindowsUpdaterError(QStringLiteral("invalid_sha256"));
  const std::optional<qint64> size = json_integer(object, "size");
  if (!size || *size <= 0) throw WindowsUpdaterError(QStringLiteral("invalid_size"));

  // The values go in by position and many are texts, so swapping two of them would still compile.
  return WindowsUpdateManifestV0{*schema,
                                 product,
                                 platform,
                                 version,
                                 min_version,
                                 download_url.trimmed(),
                                 sha256,
                                 *size,
                                 json_text(object, "release_notes"),
                                 json_text(object, "published_at"),
                                 json_truth(object, "mandatory")};
}

WindowsUpdateManifestV0 load_windows_update_manifest_v0(const ManifestSource& source) {
  // A supplied fetch_text replaces the whole network step, including the address test of the
  // manifest URL. The download address inside the manifest is still tested against allowed_host.
  const QString text = source.fetch_text
                           ? source.fetch_text(source.manifest_url, source.timeout)
                           : fetch_manifest_text_https_v0(source.manifest_url, source.timeout, source.allowed_host);
  boost::json::value payload;
  try {
    payload = zorva_json_text::parse_strict(text.toUtf8());
  } catch (const std::exception&) {
    throw WindowsUpdaterError(QStringLiteral("invalid_json"));
  }
  // Stands outside the try block so that the validation codes reach the caller and are not turned
  // into "invalid_json".
  return parse_windows_update_manifest_v0(payload, source.allowed_host);
}

// Accepts exactly three groups of digits: "1.2" and "1.2.3-beta" throw, while "1.02.3" equals
// "1.2.3".
std::array<qint64, 3> parse_version_tuple_v0(const QString& version) {
  const QString text = version.trimmed();
  static const QRegularExpression pattern(QStringLiteral("^([0-9]+)\\.([0-9]+)\\.([0-9]+)$"));
  const QRegularExpressionMatch match = pattern.match(text);
  std::array<qint64, 3> parts{};
  bool ok = match.hasMatch();
  // A group too large for qint64 clears ok, which ends the loop and leads to the same error as a
  // malformed text.
  for (int i = 0; ok && i < 3; ++i) parts[i] = match.captured(i + 1).toLongLong(&ok);
  if (!ok) throw WindowsUpdaterError(QStringLiteral("invalid_version:'%1'").arg(text));
  return parts;
}

// Compares numbers from left to right, so 1.10.0 is above 1.9.9, which a text comparison would get
// wrong. Throws when either side is not a valid version.
int compare_versions_v0(const QString& left, const QString& right) {
  const auto a = parse_version_tuple_v0(left);
  const auto b = parse_version_tuple_v0(right);
  return a < b ? -1 : (a > b ? 1 : 0);
}

WindowsUpdateCheckResultV0 evaluate_update_against_local_v0(const WindowsUpdateManifestV0& manifest,
                                                           const QString& local_version) {
  WindowsUpdateCheckResultV0 result;
  const QString local = local_version.trimmed().isEmpty()
                            ? QString::fromLatin1(zorva_product_identity::PRODUCT_VERSION_PROVISIONAL)
                            : local_version.trimmed();
  result.local_version = local;
  result.remote_version = manifest.version;
  // Attached before the comparison, so the result carries the manifest even when its status is
  // "error".
  result.manifest.emplace(manifest);
  int order = 0;
  try {
    order = compare_versions_v0(manifest.version, local);
  } catch (const WindowsUpdaterError& error) {
    result.status = QStringLiteral("error");
    result.message_fr = CHECK_FAILED_MESSAGE;
    result.technical = error.code();
    return result;
  }
  // Notes, address and the mandatory flag are filled in only for a newer version. With 1.4.0
  // installed, 1.4.1 is "available", 1.4.0 "up_to_date" and 1.3.9 "no_downgrade", so an older
  // manifest never offers its download.
  if (order > 0) {
    result.status = QStringLiteral("available");
    result.message_fr = UPDATE_AVAILABLE_MESSAGE;
    result.release_notes = manifest.release_notes;
    result.download_url = manifest.download_url;
    result.mandatory = manifest.mandatory;
  } else {
    result.status = order == 0 ? QStringLiteral("up_to_date") : QStringLiteral("no_downgrade");
    result.message_fr = up_to_date_message(local);
    if (order < 0) result.technical = QStringLiteral("remote_older_than_local");
  }
  return result;
}

// A manual check skips the throttle and leaves the stored time alone. An automatic one passes the
// throttle, loads and evaluates the manifest, then records its time. Standard exceptions from
// loading or evaluating become an "error" result and do not reach the caller.
WindowsUpdateCheckResultV0 check_windows_update_v0(const UpdateCheckOptions& options) {
  const QString local = options.local_version.trimmed().isEmpty()
                            ? QString::fromLatin1(zorva_product_identity::PRODUCT_VERSION_PROVISIONAL)
                            : options.local_version.trimmed();
  const bool automatic = !options.manual;
  if (automatic && !auto_check_allowed_v0(options.now)) {
    WindowsUpdateCheckResultV0 throttled;
    throttled.local_version = local;
    throttled.status = QStringLiteral("throttled");
    throttled.technical = QStringLiteral("auto_throttled_24h");
    throttled.silent = true;
    // Returns before the time is written, so refused attempts do not push the next allowed check
    // further away.
    return throttled;
  }
  const auto failed = [&local, automatic](const QString& technical) {
    WindowsUpdateCheckResultV0 failure;
    failure.local_version = local;
    failure.status = QStringLiteral("error");
    failure.message_fr = CHECK_FAILED_MESSAGE;
    failure.technical = technical;
    // A failed automatic check is marked silent, while a manual one is not, because there the user
    // is waiting for an answer.
    failure.silent = automatic;
    return failure;
  };
  const WindowsUpdateCheckResultV0 result = [&]() {
    try {
      return evaluate_update_against_local_v0(load_windows_update_manifest_v0(options.source), local);
    } catch (const WindowsUpdaterError& error) {
      return failed(error.code());
    } catch (const std::exception& error) {
      return failed(error_result_code(error));
    }
  }();
  // Runs after failures too, as the lambda above turns them into results: an automatic check that
  // found no network still counts against the throttle.
  if (automatic && options.record_auto_timestamp) write_last_auto_check_utc_v0(options.now);
  return result;
}

// An explicit last_check takes precedence over the stored time, and having neither allows the
// check. With throttle_seconds at 86400, a check 86399 seconds later is refused and one at 86400
// is allowed.
bool auto_check_allowed_v0(const std::optional<QDateTime>& now, qint64 throttle_seconds,
                           const std::optional<QDateTime>& last_check) {
  const std::optional<QDateTime> last = last_check ? last_check : read_last_auto_check_utc_v0();
  if (!last) return true;
  const QDateTime current = now.value_or(QDateTime::currentDateTimeUtc()).toUTC();
  return last->toUTC().secsTo(current) >= throttle_seconds;
}

// An empty or unreadable setting counts as no earlier check, so a damaged value allows the next
// check instead of blocking it.
std::optional<QDateTime> read_last_auto_check_utc_v0() {
  const QString text = settings_store().value(QString::fromLatin1(LAST_AUTO_CHECK_KEY)).toString().trimmed();
  if (text.isEmpty()) return std::nullopt;
  QDateTime when = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!when.isValid()) return std::nullopt;
  // Relabels the time without shifting it: 10:00 without a zone becomes 10:00 UTC. Going straight
  // to toUTC() would move it by the local offset.
  if (when.timeSpec() == Qt::LocalTime) when.setTimeSpec(Qt::UTC);  // no zone: UTC
  return when.toUTC();
}

void write_last_auto_check_utc_v0(const std::optional<QDateTime>& when) {
  const QDateTime utc = when.value_or(QDateTime::currentDateTimeUtc()).toUTC();
  QSettings settings = settings_store();
  // The literal Z is right only because the time was converted to UTC above. Milliseconds are
  // dropped.
  settings.setValue(QString::fromLatin1(LAST_AUTO_CHECK_KEY), utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z'));
  // Writes the value out at once instead of leaving it to a later event loop turn.
  settings.sync();
}

}  // namespace zorva_windows_updater
