// The form POST to the Microsoft token endpoint and the texts of its failures.
#include "mail/connectors/microsoft_oauth.h"

#include "foundation/zorva_json_text.h"
#include "mail/imap_client/imap_client.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

namespace microsoft_oauth {

namespace {

// Sends a form-encoded POST to a token endpoint and returns the JSON object it answers with, or
// throws. post_form encodes the fields, restricts the TLS trust, and blocks its thread in a local
// event loop until the reply finishes or the deadline aborts it. The outcome is then sorted in a
// fixed order: time-out, no HTTP status, status from 400 up, body that is not a JSON object. Error
// texts quote the endpoint's own error members when the body parses, else an escaped preview of
// the raw bytes.
constexpr qsizetype BODY_PREVIEW_BYTES = 400;

// The first bytes of a body with everything but printable ASCII escaped.
QString escaped_preview(const QByteArray& body) {
  // The cut comes before the escaping, so 400 bytes can grow to 1600 characters. A UTF-8 "é"
  // becomes \xc3\xa9, and a backslash is doubled so that a real one cannot be mistaken for an
  // escape.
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
    // Valid JSON that is not an object, such as an array or a bare string, ends as nullopt just
    // like a parse error.
    if (value.is_object()) return std::move(value.as_object());
  } catch (const zorva_json_text::JsonParseError&) {
  }
  return std::nullopt;
}

QString member_text(const boost::json::object& object, const char* key) {
  const boost::json::value* value = object.if_contains(key);
  if (value == nullptr || value->is_null()) return {};
  if (value->is_string()) return QString::fromUtf8(value->get_string().data(), value->get_string().size());
  // A number, array or object is shown as its JSON text, so an unexpected type still appears in
  // the error message.
  return QString::fromStdString(boost::json::serialize(*value));
}

QSslConfiguration verified_tls(const QList<QSslCertificate>& ca_certificates) {
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
  const QList<QSslCertificate> trusted =
      ca_certificates.isEmpty() ? imap_client::application_ca_certificates() : ca_certificates;
  // Setting an empty list would leave no trusted authority and fail every handshake, so the
  // default configuration's certificates stay in place.
  if (!trusted.isEmpty()) configuration.setCaCertificates(trusted);
  return configuration;
}

}  // namespace

QByteArray form_urlencode(const FormFields& fields) {
  QByteArray out;
  for (const auto& [name, value] : fields) {
    if (!out.isEmpty()) out += '&';
    // The space is exempted from percent-encoding and then turned into "+". A literal plus has
    // already become %2B by then, so "a b+c" gives "a+b%2Bc" without ambiguity.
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
  request.setSslConfiguration(verified_tls(options.ca_certificates));
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
  // Redirects are not followed, so the form with its codes and tokens goes to the given URL only.
  // A 3xx answer is judged by its body like any other status below 400.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  QNetworkReply* reply = manager.post(request, form_urlencode(fields));
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  bool timed_out = false;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, reply, [&] {
    // Set before abort(), which itself finishes the reply and so quits the loop.
    timed_out = true;
    reply->abort();
  });
  deadline.start(options.timeout_sec * 1000);
  // A reply that has already finished will not signal again, and the loop would have nothing left
  // to quit it. User input waits until the loop ends.
  if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  // Declared after the manager, so the reply is deleted first, on the throwing paths too.
  const std::unique_ptr<QNetworkReply> owned(reply);

  // Must precede the status test: an aborted reply may carry no status and would be reported as a
  // URLError.
  if (timed_out) throw OAuthTimeoutError(QStringLiteral("timed out: token endpoint"));
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QByteArray body = reply->readAll();
  if (status == 0) throw TokenEndpointError(QStringLiteral("URLError token endpoint: ") + reply->errorString());
  const std::optional<boost::json::object> answer = json_object(body);
  if (status >= 400) {
    // The two texts go into one arg() call, so a "%3" inside the server's error text is not taken
    // for a placeholder.
    if (answer)
      throw TokenEndpointError(QStringLiteral("HTTP %1 token error: %2 | %3")
                                   .arg(status)
                                   .arg(member_text(*answer, "error"), member_text(*answer, "error_description")));
    throw TokenEndpointError(QStringLiteral("HTTP %1 token error (non-JSON): ").arg(status) + escaped_preview(body));
  }
  if (!answer) throw TokenEndpointError(QStringLiteral("Réponse token non-JSON: ") + escaped_preview(body));
  return *answer;
}

}  // namespace microsoft_oauth
