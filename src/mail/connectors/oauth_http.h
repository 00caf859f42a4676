#pragma once
// Blocking HTTPS requests for the OAuth connectors: one request at a time on a caller's
// network manager with verified TLS and a time-out, and the form POST to an OAuth token
// endpoint whose failures carry the HTTP status and the endpoint's "error" and
// "error_description". No request, answer body or secret is ever logged.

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

// A token endpoint's refusal or a failure to reach it. The text reads
// "HTTP 400 token endpoint : invalid_grant : Token has been expired or revoked." or
// "token endpoint connection error: connection refused" / "token endpoint request timed out".
class OAuthHttpError : public std::runtime_error {
 public:
  OAuthHttpError(const QString& text, int http_status, QString error, QString description, bool transport);
  int http_status() const { return http_status_; }
  const QString& error() const { return error_; }
  const QString& description() const { return description_; }
  bool transport_failed() const { return transport_; }

 private:
  int http_status_;
  QString error_;
  QString description_;
  bool transport_;
};

struct FormPostOptions {
  QList<QSslCertificate> ca_certificates = {};
  int timeout_ms = DEFAULT_TIMEOUT_MS;
};

using FormFields = QList<std::pair<QString, QString>>;

// POSTs the fields as "application/x-www-form-urlencoded" and returns the JSON object of a
// 2xx answer. Throws OAuthHttpError for any other status, an answer that is not a JSON
// object, or a transport failure.
boost::json::object post_oauth_form(const QUrl& endpoint, const FormFields& fields, const FormPostOptions& options = {});

// The member as text, empty when absent or not a string.
QString json_text(const boost::json::object& object, const char* key);

}  // namespace oauth_http
