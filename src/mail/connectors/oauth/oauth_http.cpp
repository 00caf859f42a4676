// Blocking HTTPS requests and the OAuth token endpoint's form POST.
#include "mail/connectors/oauth/oauth_http.h"

#include "foundation/zorva_json_text.h"
#include "mail/imap_client/imap_client.h"

#include <QEventLoop>
#include <QNetworkReply>
#include <QTimer>

#include <boost/json/serialize.hpp>

namespace oauth_http {

QSslConfiguration verified_tls_configuration(const QList<QSslCertificate>& ca_certificates) {
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
  const QList<QSslCertificate> trusted =
      ca_certificates.isEmpty() ? imap_client::application_ca_certificates() : ca_certificates;
  if (!trusted.isEmpty()) configuration.setCaCertificates(trusted);
  return configuration;
}

QByteArray HttpAnswer::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

namespace {

QString transport_error_text(QNetworkReply::NetworkError error) {
  switch (error) {
    case QNetworkReply::ConnectionRefusedError: return QStringLiteral("connection refused");
    case QNetworkReply::RemoteHostClosedError: return QStringLiteral("connection closed by the server");
    case QNetworkReply::HostNotFoundError: return QStringLiteral("host not found, no connection");
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: return QStringLiteral("timed out");
    case QNetworkReply::SslHandshakeFailedError: return QStringLiteral("connection failed: TLS handshake failed");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError: return QStringLiteral("network connection failed");
    default: return QStringLiteral("connection failed (network error %1)").arg(static_cast<int>(error));
  }
}

}  // namespace

HttpAnswer blocking_request(QNetworkAccessManager& manager, QNetworkRequest request, const QByteArray& verb,
                            const QByteArray& body, int timeout_ms) {
  request.setTransferTimeout(timeout_ms);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  // Made first: on a thread Qt did not start, the first event loop brings the event dispatcher.
  QEventLoop loop;
  QNetworkReply* reply = manager.sendCustomRequest(request, verb, body);
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // The transfer time-out counts silence only; this one bounds the whole request.
  QTimer deadline;
  deadline.setSingleShot(true);
  bool deadline_hit = false;
  QObject::connect(&deadline, &QTimer::timeout, reply, [&] {
    deadline_hit = true;
    reply->abort();
  });
  deadline.start(timeout_ms);
  if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);

  HttpAnswer answer;
  answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  answer.body = reply->readAll();
  for (const auto& pair : reply->rawHeaderPairs()) answer.headers.append({pair.first, pair.second});
  if (answer.status == 0) {
    answer.transport_failed = true;
    answer.timed_out = deadline_hit || reply->error() == QNetworkReply::TimeoutError ||
                       reply->error() == QNetworkReply::OperationCanceledError;
    answer.transport_error = answer.timed_out ? QStringLiteral("timed out") : transport_error_text(reply->error());
  }
  reply->deleteLater();
  return answer;
}

QString json_text(const boost::json::object& object, const char* key) {
  const auto* value = object.if_contains(key);
  if (value == nullptr || !value->is_string()) return {};
  const auto& text = value->get_string();
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

TokenEndpointError::TokenEndpointError(const QString& message) : std::runtime_error(message.toStdString()) {}
QString TokenEndpointError::message() const { return QString::fromUtf8(what()); }

OAuthTimeoutError::OAuthTimeoutError(const QString& message) : std::runtime_error(message.toStdString()) {}
QString OAuthTimeoutError::message() const { return QString::fromUtf8(what()); }

namespace {

constexpr qsizetype BODY_PREVIEW_BYTES = 400;

// The first bytes of a body with everything but printable ASCII escaped.
QString escaped_preview(const QByteArray& body) {
  QString out;
  for (const char byte : body.left(BODY_PREVIEW_BYTES)) {
    const auto c = static_cast<unsigned char>(byte);
    if (c == '\\') out += QStringLiteral("\\\\");
    else if (c == '\n') out += QStringLiteral("\\n");
    else if (c == '\r') out += QStringLiteral("\\r");
    else if (c == '\t') out += QStringLiteral("\\t");
    else if (c >= 0x20 && c < 0x7f) out += QChar(c);
    else out += QStringLiteral("\\x%1").arg(c, 2, 16, QChar(u'0'));
  }
  return out;
}

std::optional<boost::json::object> json_object(const QByteArray& body) {
  try {
    boost::json::value value = zorva_json_text::parse_strict(body);
    if (value.is_object()) return std::move(value.as_object());
  } catch (const zorva_json_text::JsonParseError&) {
  }
  return std::nullopt;
}

QString member_text(const boost::json::object& object, const char* key) {
  const boost::json::value* value = object.if_contains(key);
  if (value == nullptr || value->is_null()) return {};
  if (value->is_string()) return QString::fromUtf8(value->get_string().data(), value->get_string().size());
  return QString::fromStdString(boost::json::serialize(*value));
}

}  // namespace

QByteArray form_urlencode(const FormFields& fields) {
  QByteArray out;
  for (const auto& [name, value] : fields) {
    if (!out.isEmpty()) out += '&';
    out += QUrl::toPercentEncoding(name, " ").replace(' ', '+');
    out += '=';
    out += QUrl::toPercentEncoding(value, " ").replace(' ', '+');
  }
  return out;
}

boost::json::object post_form(const QString& url, const FormFields& fields, const FormPostOptions& options) {
  // The loop first, so that a thread Qt did not start has its event dispatcher; a manager per
  // request: one that once failed a TLS handshake keeps failing to that peer.
  QEventLoop loop;
  QNetworkAccessManager manager;
  QNetworkRequest request{QUrl(url)};
  request.setSslConfiguration(verified_tls_configuration(options.ca_certificates));
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  QNetworkReply* reply = manager.post(request, form_urlencode(fields));
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  bool timed_out = false;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, reply, [&] {
    timed_out = true;
    reply->abort();
  });
  deadline.start(options.timeout_sec * 1000);
  if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  const std::unique_ptr<QNetworkReply> owned(reply);

  if (timed_out) throw OAuthTimeoutError(QStringLiteral("timed out: token endpoint"));
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QByteArray body = reply->readAll();
  if (status == 0) throw TokenEndpointError(QStringLiteral("URLError token endpoint: ") + reply->errorString());
  const std::optional<boost::json::object> answer = json_object(body);
  if (status >= 400) {
    if (answer)
      throw TokenEndpointError(QStringLiteral("HTTP %1 token error: %2 | %3")
                                   .arg(status)
                                   .arg(member_text(*answer, "error"), member_text(*answer, "error_description")));
    throw TokenEndpointError(QStringLiteral("HTTP %1 token error (non-JSON): ").arg(status) + escaped_preview(body));
  }
  if (!answer) throw TokenEndpointError(QStringLiteral("Réponse token non-JSON: ") + escaped_preview(body));
  return *answer;
}

}  // namespace oauth_http
