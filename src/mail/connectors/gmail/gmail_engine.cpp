// The Gmail engine: listing, downloads, the part walk and the older single-account client.
#include "mail/connectors/gmail/gmail_engine.h"

#include "mail/connectors/gmail/mail_gmail_account_service.h"
#include "mail/connectors/oauth/oauth_http.h"

#include <QDir>
#include <QFileInfo>

namespace gmail_test {

using mail_gmail_account_service::GmailNotFoundError;

namespace {

// Integers become decimal text, so an id sent as the number 42 reads like "42". Null, booleans,
// doubles, arrays and objects give an empty string, which callers cannot tell from a missing
// member.
QString text_of(const boost::json::value& value) {
  if (value.is_string()) return QString::fromUtf8(value.get_string().data(), static_cast<qsizetype>(value.get_string().size()));
  if (value.is_int64()) return QString::number(value.get_int64());
  if (value.is_uint64()) return QString::number(value.get_uint64());
  return {};
}

QString member_text(const boost::json::object& object, const char* key) {
  const auto* value = object.if_contains(key);
  return value ? text_of(*value) : QString();
}

// Accepts the size as a number or as decimal text: " 2048 " gives 2048, "2 KB" gives 0, and a
// double loses its fraction. A boolean or null reaches the text path as an empty string, fails to
// parse and also gives 0.
qint64 member_size(const boost::json::object& object) {
  const auto* value = object.if_contains("size");
  if (value == nullptr) return 0;
  if (value->is_int64()) return value->get_int64();
  if (value->is_uint64()) return static_cast<qint64>(value->get_uint64());
  if (value->is_double()) return static_cast<qint64>(value->get_double());
  bool ok = false;
  const qint64 parsed = text_of(*value).trimmed().toLongLong(&ok);
  return ok ? parsed : 0;
}

// Appends to the three lists owned by the caller, handling a part before its children, so each
// list keeps the order in which the parts appear in the message.
void walk_parts(const boost::json::value& part, QStringList& plain, QStringList& html, QList<AttachmentMeta>& attachments) {
  if (!part.is_object() || part.get_object().empty()) return;
  const auto& object = part.get_object();
  const QString mime_type = member_text(object, "mimeType");
  const QString filename = member_text(object, "filename");
  const auto* body_value = object.if_contains("body");
  const boost::json::object body = body_value && body_value->is_object() ? body_value->get_object() : boost::json::object();
  const QString data = member_text(body, "data");
  const QString attachment_id = member_text(body, "attachmentId");
  // This test and the attachment test below are independent: a named text/plain part carrying both
  // data and an attachment id lands in the body and in the attachments. A container part has
  // another type, so it adds no text itself.
  if (!data.isEmpty() && (mime_type == QLatin1String("text/plain") || mime_type == QLatin1String("text/html"))) {
    const QString text = QString::fromUtf8(gmail_rest_client::decode_base64url(data));
    (mime_type == QLatin1String("text/plain") ? plain : html) << text;
  }
  // Both values are needed, since the name is what is shown and the id is what download_attachment
  // sends to fetch the content. An inline text part without a filename stops here.
  if (!filename.isEmpty() && !attachment_id.isEmpty()) {
    attachments.append({.filename = filename, .mime_type = mime_type, .attachment_id = attachment_id,
                        .size = member_size(body)});
  }
  // Children are visited whatever the part itself contributed, which is how text nested in a
  // multipart/alternative inside a multipart/mixed is reached.
  if (const auto* parts = object.if_contains("parts"); parts && parts->is_array()) {
    for (const auto& child : parts->get_array()) walk_parts(child, plain, html, attachments);
  }
}

// The older single-account client: its token read and refreshed in memory, never written; no
// sign-in is ever started from here.
std::shared_ptr<GmailRestClient> older_single_account_service(const GoogleEndpoints& endpoints) {
  const QString folder = legacy_cfg_dir();
  // The override replaces the client file alone; the token is still looked up in the configuration
  // folder.
  const QString override_path = qEnvironmentVariable("GMAIL_CREDENTIALS_PATH").trimmed();
  const QString client_file = override_path.isEmpty() ? QDir(folder).filePath(QStringLiteral("credentials.json")) : override_path;
  const QString token_file = QDir(folder).filePath(QStringLiteral("token") +
                                                   QString::fromLatin1(mail_gmail_account_service::TOKEN_FILE_EXTENSION));
  std::optional<mail_gmail_account_service::GoogleCredentials> credentials;
  if (QFileInfo(token_file).isFile()) credentials = mail_gmail_account_service::load_credentials_file(token_file);
  // Valid credentials are used as they stand, and invalid ones are refreshed if they carry a
  // refresh token. Otherwise the call fails, and the client file is only checked for existence to
  // choose the error: absent gives "credentials.json introuvable", present gives "token_missing".
  if (!credentials || !credentials->valid()) {
    if (credentials && !credentials->refresh_token.isEmpty()) {
      credentials = mail_gmail_account_service::refresh_credentials_if_needed(*credentials, endpoints);
    } else if (!QFileInfo::exists(client_file)) {
      throw GmailNotFoundError(QStringLiteral("credentials.json introuvable: ") + client_file);
    } else {
      throw GmailNotFoundError(QStringLiteral("token_missing"));
    }
  }
  // Without a token file this line is never reached, because an empty optional fails the refresh
  // test and both remaining branches throw.
  return mail_gmail_account_service::build_service(*credentials, endpoints);
}

}  // namespace

// BREVALIS_CONFIG is taken first here, the reverse of user_config_path(). Without it the result is
// the "config" folder under BREVALIS_BASE, or under "Brevalis" in the home directory when that is
// blank too.
QString legacy_cfg_dir() {
  QString folder = qEnvironmentVariable("BREVALIS_CONFIG").trimmed();
  if (folder.isEmpty()) {
    const QString base = qEnvironmentVariable("BREVALIS_BASE").trimmed();
    folder = QDir(base.isEmpty() ? QDir(QDir::homePath()).filePath(QStringLiteral("Brevalis")) : base)
                 .filePath(QStringLiteral("config"));
  }
  QDir().mkpath(folder);
  return folder;
}

std::pair<QString, QList<AttachmentMeta>> extract_body_and_attachments(const boost::json::value& payload) {
  QStringList plain;
  QStringList html;
  QList<AttachmentMeta> attachments;
  walk_parts(payload, plain, html, attachments);
  QString body = plain.join(QLatin1Char('\n')).trimmed();
  // The choice rests on whether a plain piece was found, not on its text: one plain piece of
  // spaces gives an empty body even when HTML pieces exist.
  if (plain.isEmpty()) body = html.join(QLatin1Char('\n')).trimmed();
  return {body, attachments};
}

MessageSummary summary_from_message(const boost::json::object& message, bool with_body) {
  MessageSummary summary;
  summary.id = member_text(message, "id");
  const auto* payload = message.if_contains("payload");
  // Without a payload object the summary carries the id alone, its other fields keeping their
  // defaults.
  if (payload == nullptr || !payload->is_object()) return summary;
  if (const auto* headers = payload->get_object().if_contains("headers"); headers && headers->is_array()) {
    // The optionals tell "not seen yet" from "seen but empty", so the first header wins even when
    // blank: an empty Subject followed by "Hello" stays empty.
    std::optional<QString> subject, from, date;
    for (const auto& header : headers->get_array()) {
      if (!header.is_object()) continue;
      const QString name = member_text(header.get_object(), "name");
      const QString value = member_text(header.get_object(), "value");
      if (name == QLatin1String("Subject") && !subject) subject = value;
      else if (name == QLatin1String("From") && !from) from = value;
      else if (name == QLatin1String("Date") && !date) date = value;
    }
    summary.subject = subject.value_or(QString());
    summary.from = from.value_or(QString());
    summary.date = date.value_or(QString());
  }
  // The walk runs even when the body is not wanted, because it also yields the attachments.
  auto [body, attachments] = extract_body_and_attachments(*payload);
  if (with_body) summary.body = body;
  summary.attachments = attachments;
  return summary;
}

std::pair<QStringList, std::optional<QString>> listed_ids(const boost::json::object& answer) {
  QStringList ids;
  if (const auto* messages = answer.if_contains("messages"); messages && messages->is_array()) {
    for (const auto& message : messages->get_array()) {
      const QString id = message.is_object() ? member_text(message.get_object(), "id").trimmed() : QString();
      if (!id.isEmpty()) ids << id;
    }
  }
  // An empty token becomes nullopt, so callers have one single sign that there is no further page.
  const QString next = member_text(answer, "nextPageToken");
  return {ids, next.isEmpty() ? std::nullopt : std::optional<QString>(next)};
}

std::shared_ptr<GmailRestClient> get_gmail_service(const std::optional<QString>& account_id,
                                                   const GoogleEndpoints& endpoints) {
  // Only an absent account selects the older client; an account id that is present but empty still
  // goes to the account service.
  if (account_id) return mail_gmail_account_service::get_gmail_service_for_account(*account_id, endpoints);
  return older_single_account_service(endpoints);
}

ListingPage get_last_emails(int max_results, const std::optional<QString>& page_token,
                            const std::optional<QString>& account_id, const GoogleEndpoints& endpoints) {
  if (account_id) {
    return mail_gmail_account_service::get_last_emails_for_account(*account_id, max_results, page_token, endpoints);
  }
  // One client serves the listing and every message fetch below, so the token file is read, and
  // refreshed if needed, once per page.
  const auto service = older_single_account_service(endpoints);
  gmail_rest_client::QueryItems query{{QStringLiteral("q"), QString::fromLatin1(GMAIL_LISTING_QUERY)},
                                      {QStringLiteral("maxResults"), QString::number(max_results)}};
  if (page_token) query.append({QStringLiteral("pageToken"), *page_token});
  const auto [ids, next] = listed_ids(service->get_user_resource({QStringLiteral("messages")}, query));
  ListingPage page{.messages = {}, .next_page_token = next};
  // The list answer is used for its ids only, so each message costs one more request: a page of 20
  // ids takes 21 in all. Messages keep the order of the list, and an exception from any fetch
  // discards the whole page.
  for (const QString& id : ids) {
    page.messages << summary_from_message(
        service->get_user_resource({QStringLiteral("messages"), id}, {{QStringLiteral("format"), QStringLiteral("full")}}),
        true);
  }
  return page;
}

QByteArray download_attachment(const QString& message_id, const QString& attachment_id,
                               const std::optional<QString>& account_id, const GoogleEndpoints& endpoints) {
  if (account_id) {
    return mail_gmail_account_service::download_attachment_for_account(*account_id, message_id, attachment_id, endpoints);
  }
  const auto answer = older_single_account_service(endpoints)->get_user_resource(
      {QStringLiteral("messages"), message_id, QStringLiteral("attachments"), attachment_id});
  // The attachment content arrives as base64url text inside the JSON answer, so it must be decoded
  // before it is returned as bytes.
  return gmail_rest_client::decode_base64url(member_text(answer, "data"));
}

QByteArray download_raw_email(const QString& message_id, const std::optional<QString>& account_id,
                              const GoogleEndpoints& endpoints) {
  // Both kinds of account share this path, since get_gmail_service() makes the choice. The "raw"
  // format returns the whole message as one base64url field instead of a parsed payload, so no
  // part walk is needed.
  const auto answer = get_gmail_service(account_id, endpoints)
                          ->get_user_resource({QStringLiteral("messages"), message_id},
                                              {{QStringLiteral("format"), QStringLiteral("raw")}});
  return gmail_rest_client::decode_base64url(member_text(answer, "raw"));
}

}  // namespace gmail_test
