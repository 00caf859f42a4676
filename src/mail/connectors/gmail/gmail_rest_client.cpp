// The Gmail API client over Qt Network.
#include "mail/connectors/gmail/gmail_rest_client.h"

#include "mail/connectors/oauth/oauth_http.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>
#include <QUrlQuery>

namespace gmail_rest_client {

namespace {
// Sends authenticated GET requests to Gmail's "users/me" resources and turns the answers into JSON
// objects. get_user_resource builds the URL, makes one blocking request and throws GmailApiError
// for a transport failure, a status outside 200 to 299 or a body that is not an object;
// profile_email_address is a thin reader over it. The network manager is created at the first
// request and reused afterwards. Token validity is not checked before sending, so refreshing
// belongs to the caller.
constexpr int REQUEST_TIMEOUT_MS = 30000;
constexpr int EXPIRY_MARGIN_SECONDS = 60;
}  // namespace

bool GoogleCredentials::valid(const QDateTime& now) const {
  // The margin is strict: an expiry 60 s away is already refused, 61 s is accepted. An unknown
  // expiry counts as not valid.
  return !token.isEmpty() && expiry.isValid() && now.secsTo(expiry) > EXPIRY_MARGIN_SECONDS;
}

GmailApiError::GmailApiError(const QString& text, int http_status, QString google_message, QByteArray retry_after)
    : std::runtime_error(text.toStdString()),
      http_status_(http_status),
      google_message_(std::move(google_message)),
      retry_after_(std::move(retry_after)) {}

QByteArray decode_base64url(const QString& data) {
  // toLatin1 turns a character outside Latin-1 into "?", which the alphabet check below then
  // refuses.
  QByteArray bytes = data.toLatin1();
  while (bytes.endsWith('=')) bytes.chop(1);
  // fromBase64 skips illegal characters by default instead of failing, so they must be caught
  // here; an "=" before the end is refused too.
  for (const char c : bytes) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) {
      throw GmailApiError(QStringLiteral("Gmail : données base64url invalides"), 0, {});
    }
  }
  // Four characters carry three bytes, so a remainder of 2 or 3 can end the data, but a remainder
  // of 1 holds only 6 bits: a length of 5 is refused, 6 gives 4 bytes.
  if (bytes.size() % 4 == 1) throw GmailApiError(QStringLiteral("Gmail : données base64url invalides"), 0, {});
  return QByteArray::fromBase64(bytes, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

GmailRestClient::GmailRestClient(GoogleCredentials credentials, GoogleEndpoints endpoints)
    : credentials_(std::move(credentials)), endpoints_(std::move(endpoints)) {}

// Defined here because the header only forward-declares QNetworkAccessManager, and unique_ptr
// needs the complete type to delete it.
GmailRestClient::~GmailRestClient() = default;

namespace {

QString google_error_message(const QByteArray& body) {
  boost::system::error_code error;
  const boost::json::value value = boost::json::parse(std::string_view(body.constData(), body.size()), error);
  if (error || !value.is_object()) return {};
  const auto* inner = value.get_object().if_contains("error");
  // Two shapes are read: an "error" object with its "message", or an "error" string with
  // "error_description" beside it.
  if (inner && inner->is_object()) return oauth_http::json_text(inner->get_object(), "message");
  if (inner && inner->is_string()) return oauth_http::json_text(value.get_object(), "error_description");
  return {};
}

}  // namespace

boost::json::object GmailRestClient::get_user_resource(const QStringList& segments, const QueryItems& query) {
  if (!manager_) manager_ = std::make_unique<QNetworkAccessManager>();
  QByteArray path = "/gmail/v1/users/me";
  for (const QString& segment : segments) {
    // An id is one path segment: its "/", "?" and "#" are encoded, and a dot segment is refused.
    if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..")) {
      throw GmailApiError(QStringLiteral("Gmail : identifiant de ressource invalide"), 0, {});
    }
    // The encoded path is plain ASCII, so the Latin-1 conversion below loses nothing.
    path += '/' + QUrl::toPercentEncoding(segment);
  }
  QUrl url(endpoints_.gmail_api + QString::fromLatin1(path));
  QUrlQuery items;
  for (const auto& [key, value] : query) {
    // Encoding beforehand protects characters that QUrlQuery leaves alone: "a+b" is sent as
    // "a%2Bb", not with a plus that may be read as a space.
    items.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(key)),
                       QString::fromLatin1(QUrl::toPercentEncoding(value)));
  }
  if (!items.isEmpty()) url.setQuery(items.query(QUrl::FullyEncoded), QUrl::StrictMode);

  QNetworkRequest request(url);
  request.setSslConfiguration(oauth_http::verified_tls_configuration(endpoints_.ca_certificates));
  request.setRawHeader("Authorization", "Bearer " + credentials_.token.toUtf8());
  request.setRawHeader("Accept", "application/json");
  const oauth_http::HttpAnswer answer = oauth_http::blocking_request(*manager_, request, "GET", {}, REQUEST_TIMEOUT_MS);
  if (answer.transport_failed) {
    throw GmailApiError(answer.timed_out ? QStringLiteral("Gmail request timed out")
                                         : QStringLiteral("Gmail connection error: ") + answer.transport_error,
                        0, {});
  }
  if (answer.status < 200 || answer.status >= 300) {
    const QString message = google_error_message(answer.body);
    // The message is inserted last, so a "%1" inside it is not taken for a placeholder.
    throw GmailApiError(QStringLiteral("HTTP %1 Gmail : %2").arg(answer.status).arg(message), answer.status, message,
                        answer.header("Retry-After"));
  }
  boost::system::error_code error;
  boost::json::value value =
      boost::json::parse(std::string_view(answer.body.constData(), answer.body.size()), error);
  // A 2xx answer can also end in an error, so http_status() may be 200 on a GmailApiError.
  if (error || !value.is_object()) {
    throw GmailApiError(QStringLiteral("HTTP %1 Gmail : answer is not a JSON object").arg(answer.status),
                        answer.status, {});
  }
  return std::move(value.get_object());
}

QString GmailRestClient::profile_email_address() {
  return oauth_http::json_text(get_user_resource({QStringLiteral("profile")}), "emailAddress");
}

}  // namespace gmail_rest_client
