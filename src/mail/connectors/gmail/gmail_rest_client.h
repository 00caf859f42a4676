#pragma once
// The Gmail API client: bearer requests to the Gmail REST API version 1 with one account's
// credentials, verified TLS and a 30 s time-out, JSON answers. Every failure is one
// GmailApiError carrying the HTTP status and Google's message. A client owns its network
// manager, made on the thread that first uses it; a client is never shared between threads.

#include <QDateTime>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <boost/json.hpp>

#include <memory>
#include <stdexcept>
#include <utility>

class QNetworkAccessManager;

namespace gmail_rest_client {

// Where codes, secrets and API calls go. The defaults are Google's published endpoints; the
// trusted CAs, when empty, are the application's bundle when it loads, else the system store.
struct GoogleEndpoints {
  QString authorization = QStringLiteral("https://accounts.google.com/o/oauth2/auth");
  QString token = QStringLiteral("https://oauth2.googleapis.com/token");
  QString gmail_api = QStringLiteral("https://gmail.googleapis.com");
  QList<QSslCertificate> ca_certificates = {};
};

// Signed-in OAuth credentials of one Google account (Google's authorized-user form).
struct GoogleCredentials {
  QString token;  // the access token
  QString refresh_token;
  QString token_uri;
  QString client_id;
  QString client_secret;
  QStringList scopes;
  QDateTime expiry;  // UTC; invalid when unknown

  // An access token that is not empty and expires more than 60 s from now.
  bool valid(const QDateTime& now = QDateTime::currentDateTimeUtc()) const;
};

class GmailApiError : public std::runtime_error {
 public:
  // `text` reads "HTTP 404 Gmail : Requested entity was not found." or, without an answer,
  // "Gmail connection error: connection refused" / "Gmail request timed out".
  GmailApiError(const QString& text, int http_status, QString google_message, QByteArray retry_after = {});
  int http_status() const { return http_status_; }  // 0 without an HTTP answer
  const QString& google_message() const { return google_message_; }
  const QByteArray& retry_after() const { return retry_after_; }

 private:
  int http_status_;
  QString google_message_;
  QByteArray retry_after_;
};

using QueryItems = QList<std::pair<QString, QString>>;

// Gmail's base64url data, with or without padding; throws GmailApiError for any other character.
QByteArray decode_base64url(const QString& data);

class GmailRestClient {
 public:
  GmailRestClient(GoogleCredentials credentials, GoogleEndpoints endpoints);
  ~GmailRestClient();
  GmailRestClient(const GmailRestClient&) = delete;
  GmailRestClient& operator=(const GmailRestClient&) = delete;

  const GoogleCredentials& credentials() const { return credentials_; }
  const GoogleEndpoints& endpoints() const { return endpoints_; }

  // GET of "/gmail/v1/users/me" followed by the path segments, each percent-encoded, with the
  // query; the answer's JSON object. Throws GmailApiError.
  boost::json::object get_user_resource(const QStringList& segments, const QueryItems& query = {});

  // users.getProfile's "emailAddress" (empty when the answer has none).
  QString profile_email_address();

 private:
  GoogleCredentials credentials_;
  GoogleEndpoints endpoints_;
  std::unique_ptr<QNetworkAccessManager> manager_;
};

}  // namespace gmail_rest_client
