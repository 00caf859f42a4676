#pragma once
// Blocking HTTPS requests for the OAuth connectors: one request at a time on a caller's
// network manager with verified TLS and a time-out, and the form POST to an OAuth token
// endpoint (Google's and Microsoft's) whose failures carry the HTTP status and the endpoint's
// "error" and "error_description". No request, answer body or secret is ever logged.

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <boost/json.hpp>

#include <stdexcept>
#include <utility>

namespace oauth_http {

inline constexpr int DEFAULT_TIMEOUT_MS = 30000;

// The TLS settings of a request: peer and host name verified; trusted CAs the given ones, else
// the application's bundle when it loads, else the system store.
QSslConfiguration verified_tls_configuration(const QList<QSslCertificate>& ca_certificates);

struct HttpAnswer {
  int status = 0;                // 0 when no HTTP answer came
  QByteArray body;
  QList<std::pair<QByteArray, QByteArray>> headers;
  bool transport_failed = false;  // no answer: connection, TLS or time-out
  bool timed_out = false;
  QString transport_error;        // "connection refused", "TLS handshake failed", ...

  QByteArray header(const QByteArray& name) const;
};

// Sends one request with the manager on the calling thread and waits for its answer (an event
// loop of its own). Never throws; a request without answer within the time-out is aborted.
HttpAnswer blocking_request(QNetworkAccessManager& manager, QNetworkRequest request, const QByteArray& verb,
                            const QByteArray& body = {}, int timeout_ms = DEFAULT_TIMEOUT_MS);

// A failed request to a token endpoint, or a refresh impossible without refresh token.
class TokenEndpointError : public std::runtime_error {
 public:
  explicit TokenEndpointError(const QString& message);
  QString message() const;
};
// A wait or a request that ran out of time.
class OAuthTimeoutError : public std::runtime_error {
 public:
  explicit OAuthTimeoutError(const QString& message);
  QString message() const;
};

inline constexpr int TOKEN_REQUEST_TIMEOUT_SEC = 30;

using FormFields = QList<std::pair<QString, QString>>;
// The fields in their order, UTF-8, unreserved characters as such, blanks as "+", the rest
// percent-encoded.
QByteArray form_urlencode(const FormFields& fields);
struct FormPostOptions {
  int timeout_sec = TOKEN_REQUEST_TIMEOUT_SEC;
  QList<QSslCertificate> ca_certificates = {};  // empty: the application's bundle, else the system's
};
// One form POST to a token endpoint; returns the parsed JSON object. Throws TokenEndpointError
// with the texts "HTTP {status} token error: {error} | {error_description}",
// "HTTP {status} token error (non-JSON): …", "URLError token endpoint: …" and
// "Réponse token non-JSON: …"; OAuthTimeoutError when the answer does not come in time.
boost::json::object post_form(const QString& url, const FormFields& fields, const FormPostOptions& options = {});

// The member as text, empty when absent or not a string.
QString json_text(const boost::json::object& object, const char* key);

}  // namespace oauth_http
