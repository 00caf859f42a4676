// Blocking HTTPS requests and the OAuth token endpoint's form POST.
#include "mail/connectors/oauth_http.h"

#include "mail/imap_client/imap_client.h"

#include <QEventLoop>
#include <QNetworkReply>
#include <QTimer>
#include <QUrlQuery>

namespace oauth_http {

// Builds on the process default, so settings not touched here, such as protocol and ciphers, stay
// as the application set them.
QSslConfiguration verified_tls_configuration(const QList<QSslCertificate>& ca_certificates) {
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  // Set explicitly because the default configuration is process-wide and other code can change its
  // verify mode.
  configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
  const QList<QSslCertificate> trusted =
      ca_certificates.isEmpty() ? imap_client::application_ca_certificates() : ca_certificates;
  // The list replaces the default CAs and does not add to them. With no list at all the default
  // ones must stay, since an empty CA list would make each handshake fail.
  if (!trusted.isEmpty()) configuration.setCaCertificates(trusted);
  return configuration;
}

// The first match in received order wins. An absent header and an empty one both come back as an
// empty array.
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
    // abort() ends a reply with this error, and blocking_request aborts only when its deadline
    // passes, so it reads as a time-out.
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
  // A 3xx comes back as an ordinary answer with its status, so a form holding credentials is not
  // sent on to another address.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  // Made first: on a thread Qt did not start, the first event loop brings the event dispatcher.
  QEventLoop loop;
  QNetworkReply* reply = manager.sendCustomRequest(request, verb, body);
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // The transfer time-out counts silence only; this one bounds the whole request.
  QTimer deadline;
  deadline.setSingleShot(true);
  bool deadline_hit = false;
  // abort() makes the reply emit finished, which quits the loop. The lambda refers to locals,
  // which holds because the timer is a local too and dies with them.
  QObject::connect(&deadline, &QTimer::timeout, reply, [&] {
    deadline_hit = true;
    reply->abort();
  });
  deadline.start(timeout_ms);
  // A reply that finished before this point has already emitted its signal, and exec() would then
  // wait for a quit that never comes. User input is held back meanwhile, while timers and network
  // events still run.
  if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);

  HttpAnswer answer;
  answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  answer.body = reply->readAll();
  for (const auto& pair : reply->rawHeaderPairs()) answer.headers.append({pair.first, pair.second});
  // The status decides, not reply->error(): Qt also sets an error for a 400 or a 500, yet those
  // are answers whose body the caller needs.
  if (answer.status == 0) {
    answer.transport_failed = true;
    answer.timed_out = deadline_hit || reply->error() == QNetworkReply::TimeoutError ||
                       reply->error() == QNetworkReply::OperationCanceledError;
    answer.transport_error = answer.timed_out ? QStringLiteral("timed out") : transport_error_text(reply->error());
  }
  reply->deleteLater();
  return answer;
}

OAuthHttpError::OAuthHttpError(const QString& text, int http_status, QString error, QString description,
                               bool transport)
    : std::runtime_error(text.toStdString()),
      http_status_(http_status),
      error_(std::move(error)),
      description_(std::move(description)),
      transport_(transport) {}

// The length is passed along because a JSON string may contain a NUL character.
QString json_text(const boost::json::object& object, const char* key) {
  const auto* value = object.if_contains(key);
  if (value == nullptr || !value->is_string()) return {};
  const auto& text = value->get_string();
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

namespace {

// The error_code overload reports bad syntax without throwing. An empty body, an array or a bare
// string gives nullopt, as broken JSON does.
std::optional<boost::json::object> parse_object(const QByteArray& body) {
  boost::system::error_code error;
  boost::json::value value = boost::json::parse(std::string_view(body.constData(), body.size()), error);
  if (error || !value.is_object()) return std::nullopt;
  return std::move(value.get_object());
}

}  // namespace

boost::json::object post_oauth_form(const QUrl& endpoint, const FormFields& fields, const FormPostOptions& options) {
  QUrlQuery form;
  for (const auto& [key, value] : fields) {
    // Encoded beforehand because QUrlQuery leaves "+" alone and a form decoder reads it as a
    // blank: "a+b&c" is sent as "a%2Bb%26c".
    form.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(key)),
                      QString::fromLatin1(QUrl::toPercentEncoding(value)));
  }
  QNetworkAccessManager manager;
  QNetworkRequest request(endpoint);
  request.setSslConfiguration(verified_tls_configuration(options.ca_certificates));
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
  request.setRawHeader("Accept", "application/json");
  const HttpAnswer answer =
      blocking_request(manager, request, "POST", form.query(QUrl::FullyEncoded).toLatin1(), options.timeout_ms);
  if (answer.transport_failed) {
    const QString text = answer.timed_out ? QStringLiteral("token endpoint request timed out")
                                          : QStringLiteral("token endpoint connection error: ") + answer.transport_error;
    throw OAuthHttpError(text, 0, {}, {}, true);
  }
  // Parsed before the status is looked at, since a refusal carries its "error" in the same kind of
  // JSON object.
  const auto object = parse_object(answer.body);
  if (answer.status >= 200 && answer.status < 300 && object) return *object;
  const QString error = object ? json_text(*object, "error") : QString();
  const QString description = object ? json_text(*object, "error_description") : QString();
  // Reached by a 2xx without a JSON object as well: a 200 with an HTML body reads "HTTP 200 token
  // endpoint : answer is not a JSON object" and the exception keeps status 200.
  QString text = QStringLiteral("HTTP %1 token endpoint").arg(answer.status);
  if (!error.isEmpty()) text += QStringLiteral(" : ") + error;
  if (!description.isEmpty()) text += QStringLiteral(" : ") + description;
  if (!object) text += QStringLiteral(" : answer is not a JSON object");
  throw OAuthHttpError(text, answer.status, error, description, false);
}

}  // namespace oauth_http
