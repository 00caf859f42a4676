#pragma once
// What the Gmail suites share: a temporary data home with the Google stand-in's client file,
// token files written for stand-in accounts, registry entries, and payloads built from small
// descriptions of parts.

#include "account_entries.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "mail/connectors/gmail/mail_gmail_account_service.h"

#include "google_stand_in.h"
#include "test_support.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace gmail_fixture {

using mail_gmail_account_service::GoogleCredentials;
using mail_gmail_account_service::GoogleEndpoints;

inline const QString EMAIL = QStringLiteral("avocat@example.test");
inline const QString ACCOUNT = QStringLiteral("gmail:avocat@example.test");

// The stand-in of a suite, started once; null when it cannot listen.
inline std::unique_ptr<test_support::GoogleStandIn> started_google() {
  auto google = std::make_unique<test_support::GoogleStandIn>();
  return google->valid() ? std::move(google) : nullptr;
}

inline GoogleEndpoints endpoints_of(const test_support::GoogleStandIn& google) {
  return {.authorization = google.authorization_url(),
          .token = google.token_url(),
          .gmail_api = google.base_url(),
          .ca_certificates = google.ca_certificates()};
}

// A fresh home and data folder, diagnostics on, the stand-in's client file as the override.
inline std::unique_ptr<QTemporaryDir> fresh_home(const test_support::GoogleStandIn& google) {
  auto home = std::make_unique<QTemporaryDir>();
  qputenv("HOME", home->path().toUtf8());
  qputenv("XDG_DATA_HOME", home->filePath(QStringLiteral("data")).toUtf8());
  qputenv("ZORVA_DIAGNOSTIC", "1");
  for (const char* name : {"BREVALIS_CONFIG", "BREVALIS_BASE"}) qunsetenv(name);
  const QString client = home->filePath(QStringLiteral("client.json"));
  google.write_client_file(client);
  qputenv("GMAIL_CREDENTIALS_PATH", client.toUtf8());
  return home;
}

// Credentials of the address at the stand-in: a working access token unless expired, and a
// working refresh token.
inline GoogleCredentials stand_in_credentials(test_support::GoogleStandIn& google, const QString& email, bool expired) {
  GoogleCredentials credentials;
  credentials.token = expired ? QStringLiteral("ya29.EXPIRED") : google.issue_access_token(email);
  credentials.refresh_token = google.issue_refresh_token(email);
  credentials.client_id = google.client_id;
  credentials.client_secret = google.client_secret;
  credentials.scopes = mail_gmail_account_service::GMAIL_READONLY_SCOPES;
  credentials.expiry = QDateTime::currentDateTimeUtc().addSecs(expired ? -60 : 3600);
  return credentials;
}

inline boost::json::object gmail_entry(const QString& email) {
  return {{"provider", "gmail"}, {"email", email.toStdString()}, {"account_id", ("gmail:" + email).toStdString()}};
}

// The same entry as the registry hands it out.
inline mail_accounts_registry::MailAccount gmail_account(const QString& email) {
  return account_entries::account_of(gmail_entry(email));
}

inline void register_accounts(const QList<boost::json::object>& entries) {
  boost::json::object registry = mail_accounts_registry::empty_registry();
  for (const auto& entry : entries) registry["accounts"].as_array().push_back(entry);
  mail_accounts_registry::save_registry(registry);
}

// A part: {"mimeType", "filename", "body": {"attachmentId", "size", "data"}, "parts": [...]}.
inline boost::json::object part(const QString& mime_type, const QString& filename = {}, const QString& attachment_id = {},
                                const QByteArray& data = {}, const boost::json::array& children = {}) {
  boost::json::object body{{"size", static_cast<std::int64_t>(data.size())}};
  if (!attachment_id.isEmpty()) body["attachmentId"] = attachment_id.toStdString();
  if (!data.isEmpty()) {
    body["data"] = data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
  }
  boost::json::object object{{"mimeType", mime_type.toStdString()}, {"filename", filename.toStdString()}, {"body", body}};
  if (!children.empty()) object["parts"] = children;
  return object;
}

inline boost::json::object with_headers(boost::json::object payload, const QString& subject, const QString& from) {
  payload["headers"] = boost::json::array{{{"name", "Subject"}, {"value", subject.toStdString()}},
                                          {{"name", "subject"}, {"value", "not this one"}},
                                          {{"name", "From"}, {"value", from.toStdString()}},
                                          {{"name", "Date"}, {"value", "Mon, 1 Dec 2025 10:00:00 +0100"}}};
  return payload;
}

inline QByteArray json_text(const boost::json::object& object) {
  return QByteArray::fromStdString(boost::json::serialize(object));
}

}  // namespace gmail_fixture
