#pragma once
// A stand-in for Google's OAuth and Gmail endpoints on the loopback HTTPS server, speaking their
// real shapes: the token endpoint (the authorization_code grant checking code, PKCE verifier,
// redirect URI and client; the refresh_token grant; "invalid_grant" on demand) and the Gmail
// profile answering per access token. A browser stand-in takes the authorization URL the way a
// user's browser would and sends the loopback redirect with a real HTTP client.

#include "loopback_https_server.h"

#include <QHash>
#include <QSet>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

namespace test_support {

// A message of the Gmail stand-in's mailbox: its "payload" object (JSON text) and how its
// detail request is answered.
struct StandInMessage {
  QString id;
  QByteArray payload = "{}";
  int status = 200;                                      // of the detail answer
  QList<std::pair<QByteArray, QByteArray>> headers = {};  // of a failed detail answer
  int delay_ms = 0;
  QByteArray raw = {};                                   // the RFC 822 bytes for format "raw"
};

// A JSON answer on a connection kept alive, as Google's endpoints give.
HttpsRoute json_answer(int status, const QByteArray& body);

class GoogleStandIn {
 public:
  GoogleStandIn();
  bool valid() const { return server_ && server_->port() != 0; }
  LoopbackHttpsServer& server() { return *server_; }
  QString base_url() const { return server_->url(QString(), QStringLiteral("127.0.0.1")); }
  QString token_url() const { return base_url() + QStringLiteral("/token"); }
  QString authorization_url() const { return base_url() + QStringLiteral("/o/oauth2/auth"); }
  QList<QSslCertificate> ca_certificates() const { return ca_certificates_; }

  QString client_id = QStringLiteral("123456789012-standinclientabcdefghijklmnopqrstuv.apps.googleusercontent.com");
  QString client_secret = QStringLiteral("STANDIN-CLIENT-SECRET-7d1f");

  // A client file of the stand-in's client written at the path.
  bool write_client_file(const QString& path) const;

  // Checks the authorization URL's parameters (empty on success, else what is wrong) and, for a
  // consent as `email`, issues a code bound to its challenge and redirect URI.
  QString authorize(const QUrl& url, const QString& email, QString* code);

  // An access token of the address, as a token file or a test would hold it.
  QString issue_access_token(const QString& email);
  QString issue_refresh_token(const QString& email);
  void revoke_refresh_token(const QString& refresh_token);
  void revoke_all_refresh_tokens() { revoke_all_ = true; }

  // The Gmail mailbox answered to every known access token. The listing answers `listed`
  // (ids as given, blank ones included) when set, else the messages' ids, at most maxResults.
  void set_messages(const QList<StandInMessage>& messages);
  void set_listed_ids(const std::optional<QStringList>& listed) { listed_ = listed; }
  void set_next_page_token(const QString& token) { next_page_token_ = token; }
  // Every answer held that long more (a distant service's round trip).
  void set_round_trip_ms(int milliseconds) { round_trip_ms_ = milliseconds; }
  // The attachment answer's JSON text for a message id and an attachment id.
  void set_attachment(const QString& message_id, const QString& attachment_id, const QByteArray& answer);
  QList<RecordedRequest> gmail_requests(const QString& path_prefix = QStringLiteral("/gmail/v1/users/me/messages")) const;

  int token_requests() const;
  int token_requests_of_grant(const QString& grant) const;
  // Every secret the stand-in gave or received (codes, tokens, verifiers, client secret).
  QStringList secrets() const;

 private:
  HttpsRoute token_endpoint(const RecordedRequest& request);
  HttpsRoute profile(const RecordedRequest& request);
  HttpsRoute list_messages(const RecordedRequest& request);
  HttpsRoute message_resource(const RecordedRequest& request);
  bool authorized(const RecordedRequest& request) const;

  QList<StandInMessage> messages_;
  std::optional<QStringList> listed_;
  QString next_page_token_;
  QHash<QString, QByteArray> attachments_;

  std::unique_ptr<QTemporaryDir> folder_;
  QList<QSslCertificate> ca_certificates_;
  std::unique_ptr<LoopbackHttpsServer> server_;
  mutable std::mutex mutex_;
  struct PendingCode {
    QString email;
    QString challenge;
    QString redirect_uri;
  };
  QHash<QString, PendingCode> codes_;
  QHash<QString, QString> access_tokens_;   // token -> address
  QHash<QString, QString> refresh_tokens_;  // token -> address
  QSet<QString> revoked_;
  QStringList secrets_;
  std::atomic<bool> revoke_all_{false};
  std::atomic<int> round_trip_ms_{0};
  int counter_ = 0;

 public:
  // The identity the Gmail profile gives for an access token, or none (401).
  QString email_of_access_token(const QString& token) const;
};

// What the browser stand-in does with an authorization URL, one step after the other.
struct BrowserStep {
  enum class Kind { consent, refuse, wrong_state, error_without_state, nothing } kind = Kind::consent;
  QString email = {};
  int delay_ms = 0;
};

class BrowserStandIn {
 public:
  BrowserStandIn(GoogleStandIn& google, QList<BrowserStep> steps);
  ~BrowserStandIn();

  // The callback handed to the sign-in (runs on the sign-in's thread; the redirect is sent
  // from a thread of its own).
  std::function<void(const QString&)> callback();

  int urls_received() const { return urls_.load(); }
  QString problem() const;               // what was wrong with the URL, empty when nothing
  QList<int> redirect_statuses() const;  // HTTP status of each redirect sent
  quint16 redirect_port() const { return port_.load(); }

 private:
  void run(const QString& url);

  GoogleStandIn& google_;
  QList<BrowserStep> steps_;
  std::atomic<int> urls_{0};
  std::atomic<quint16> port_{0};
  mutable std::mutex mutex_;
  QString problem_;
  QList<int> statuses_;
  std::vector<std::thread> threads_;
};

// One GET with a real HTTP client (QNetworkAccessManager); the HTTP status, 0 without answer.
int http_get_status(const QUrl& url, QByteArray* body = nullptr, int timeout_ms = 10000);

}  // namespace test_support
