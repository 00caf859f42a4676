/*
 * Plays both outside parties of a Microsoft sign-in: the token endpoint and the user's browser.
 * The browser opener takes the state from the sign-in URL and sends it back with a code to the
 * loopback callback; the code is then exchanged at the token endpoint for tokens that Dovecot
 * accepts. The callback port is shared by the endpoints and the opener, so it has to be chosen
 * before endpoints() is called and kept until the redirect is sent. Redirect threads pile up until
 * join(), which the destructor also calls.
 */
#pragma once
// A Microsoft sign-in stand-in for the wizard: a loopback token endpoint issuing the private
// Dovecot's XOAUTH2 token with an ID token naming the Dovecot user, and a browser that answers
// the sign-in URL's redirect from a thread of its own.

#include "mail/connectors/token_endpoint_stub.h"
#include "dovecot_server.h"

#include "mail/connectors/microsoft/mail_microsoft_account_service.h"

#include <QEventLoop>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QTcpServer>
#include <QThread>
#include <QUrlQuery>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace microsoft_stand_in {

// What the browser does with the sign-in URL.
enum class Consent { given, refused, none };

class MicrosoftSignInStandIn {
 public:
  // Sent by the browser's redirect and expected by tokens(); another code gets the 400 answer
  // unless the request is a refresh.
  static constexpr const char* CODE = "code-autorisation-ms-assistant";

  MicrosoftSignInStandIn()
      : endpoint_(std::make_unique<token_endpoint_stub::TokenEndpointStub>(
            [](const token_endpoint_stub::Request& request) { return tokens(request); })) {
    new_callback_port();
  }
  // Destroying a std::thread that is still joinable ends the program, so the threads are joined
  // before the members go.
  ~MicrosoftSignInStandIn() { join(); }

  // A free port for the next sign-in's loopback redirect.
  void new_callback_port() {
    // Listening on port 0 lets the system pick a free port. The probe closes on return, which
    // releases the port for the sign-in's own listener.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    callback_port_ = probe.serverPort();
  }

  microsoft_oauth::MicrosoftEndpoints endpoints(const test_support::DovecotServer& dovecot) const {
    // One certificate list serves both TLS peers, so it joins Dovecot's CA with the token
    // endpoint's.
    return {.authority = endpoint_->origin(),
            .redirect_uri = QStringLiteral("http://localhost:%1/callback").arg(callback_port_),
            .imap_host = QString::fromLatin1(test_support::DovecotServer::HOST),
            .imap_port = dovecot.tls_port(),
            .ca_certificates = QSslCertificate::fromPath(dovecot.ca_certificate_path()) + endpoint_->ca()};
  }

  // Opens nothing: sends the redirect of `consent` after `delay_ms`.
  mail_microsoft_account_service::BrowserOpener browser(Consent consent, int delay_ms = 0) {
    // The opener keeps a pointer to this object and reads the callback port when it is called, not
    // when it is made, so the object must outlive it.
    return [this, consent, delay_ms](const QString& url,
                                     const std::function<bool()>&) -> mail_microsoft_account_service::BrowserOpening {
      // Reports an opened browser but sends no redirect, which leaves the sign-in waiting as if
      // the user had done nothing.
      if (consent == Consent::none) return {.opened = true};
      const QUrlQuery query(QUrl(url).query(QUrl::FullyEncoded));
      const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
      const QString callback = QStringLiteral("http://127.0.0.1:%1/callback").arg(callback_port_);
      const QString answer =
          consent == Consent::given
              ? QStringLiteral("%1?code=%2&state=%3").arg(callback, QString::fromLatin1(CODE), state)
              : QStringLiteral("%1?error=access_denied&error_description=refus&state=%2").arg(callback, state);
      const std::lock_guard lock(mutex_);
      // The request is sent from another thread so that the opener returns at once and its caller
      // can go on to receive the redirect. The network manager is created inside because it
      // belongs to the thread that uses it.
      threads_.emplace_back([answer, delay_ms] {
        QThread::msleep(static_cast<unsigned long>(delay_ms));
        QNetworkAccessManager manager;
        QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(answer)));
        // A plain std::thread has no running event loop, and without one the reply would never
        // finish.
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        delete reply;
      });
      return {.opened = true};
    };
  }

  // Waits for the redirects sent so far.
  void join() {
    // The lock is held while joining; the threads never take it, so this cannot deadlock. Clearing
    // the list makes a second call harmless.
    const std::lock_guard lock(mutex_);
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  static token_endpoint_stub::Reply tokens(const token_endpoint_stub::Request& request) {
    QHash<QString, QString> form;
    for (const auto& [name, value] : request.fields()) form.insert(name, value);
    // Either the expected code or a refresh grant is enough; the refresh token's value is not
    // compared.
    if (form.value(QStringLiteral("code")) != QLatin1String(CODE) &&
        form.value(QStringLiteral("grant_type")) != QLatin1String("refresh_token"))
      return {.status = 400, .body = "{\"error\":\"invalid_grant\"}"};
    const auto base64url = [](const QByteArray& bytes) {
      return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    // An ID token is three parts joined by dots. Only the payload matters here: it names the
    // Dovecot user, and the third part is a constant, not a computed signature.
    const QByteArray id_token = base64url("{\"alg\":\"RS256\"}") + '.' +
                                base64url(QByteArray("{\"preferred_username\":\"") +
                                          test_support::DovecotServer::USER + "\"}") +
                                ".c2ln";
    return {.status = 200,
            .body = "{\"token_type\":\"Bearer\",\"expires_in\":3600,\"access_token\":\"" +
                    QByteArray(test_support::DovecotServer::GOOD_TOKEN) +
                    "\",\"refresh_token\":\"rt-ms\",\"id_token\":\"" + id_token + "\"}"};
  }

  std::unique_ptr<token_endpoint_stub::TokenEndpointStub> endpoint_;
  quint16 callback_port_ = 0;
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace microsoft_stand_in
