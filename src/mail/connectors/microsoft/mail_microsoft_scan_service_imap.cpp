// The Microsoft mailbox operations: the access token of the refresh, the XOAUTH2 connection, the listing, the download and the existence test.
#include "mail/connectors/microsoft/mail_microsoft_scan_service.h"

#include "foundation/zorva_logging.h"
#include "foundation/zorva_refresh_execution_context.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "mail/connectors/imap/imap_engine.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QRegularExpression>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <algorithm>

namespace mail_microsoft_scan_service {

namespace {

namespace account_service = mail_microsoft_account_service;
using mail_message_summary::ListingPage;
using mail_message_summary::MessageSummary;
using zorva_refresh_execution_context::get_active_refresh_context;

const QString INBOX = QStringLiteral("INBOX");

void diagnostic(const QString& detail) {
  zorva_logging::diagnostic_log(QStringLiteral("MAIL"), QStringLiteral("microsoft_scan"),
                                {{QStringLiteral("detail"), detail}});
}

void count(const char* operation) {
  if (auto* context = get_active_refresh_context()) context->bump(QString::fromLatin1(operation), true);
}

QString text_member(const boost::json::object& object, const char* key) {
  const boost::json::value* value = object.if_contains(key);
  if (value == nullptr || !value->is_string()) return {};
  return QString::fromUtf8(value->get_string().data(), static_cast<qsizetype>(value->get_string().size()));
}

bool has_prefix(const QString& id) { return id.startsWith(QLatin1String(ID_PREFIX), Qt::CaseInsensitive); }

struct MailboxAccess {
  QString address;
  QString access_token;
};

// The registry's address, else the ID token's of the stored tokens.
QString resolve_mailbox(const QString& account_id, const std::optional<boost::json::object>& tokens) {
  if (const std::optional<mail_accounts_registry::MailAccount> account =
          mail_accounts_registry::get_account_by_id(account_id)) {
    const QString address = account->email.trimmed().toLower();
    if (address.contains(u'@')) return address;
  }
  if (tokens) return account_service::extract_email_from_id_token(text_member(*tokens, "id_token"));
  return {};
}

// The fields whose change makes the refreshed record worth saving.
QList<QString> token_fingerprint(const boost::json::object& tokens) {
  QList<QString> fields;
  for (const char* key : {"access_token", "refresh_token", "expires_at", "expiry", "id_token"}) {
    const boost::json::value* value = tokens.if_contains(key);
    fields.append(value ? QString::fromStdString(boost::json::serialize(*value)) : QString());
  }
  return fields;
}

std::optional<boost::json::object> load_tokens(const QString& account_id,
                                               const account_service::MicrosoftServiceEnvironment& environment) {
  try {
    return account_service::load_account_tokens(account_id, environment.store);
  } catch (const microsoft_oauth::InvalidValueError&) {
    throw MicrosoftScanError(QString::fromLatin1(account_service::REFUSED_TOKEN_FILE_CODE));
  }
}

MailboxAccess ensure_access_token(const QString& account_id, const account_service::MicrosoftServiceEnvironment& environment) {
  const QString id = account_id.trimmed();
  if (id.isEmpty()) throw MicrosoftScanError(QStringLiteral("invalid_configuration"));
  auto* context = get_active_refresh_context();
  if (context) {
    const zorva_refresh_execution_context::MicrosoftToken cached = context->get_microsoft_token();
    if (cached.loaded && !cached.access_token.isEmpty()) return {cached.mailbox, cached.access_token};
  }
  const std::optional<boost::json::object> tokens = load_tokens(id, environment);
  const QString address = resolve_mailbox(id, tokens);
  if (address.isEmpty()) throw MicrosoftScanError(QStringLiteral("identity_missing"));
  if (!tokens) throw MicrosoftScanError(QStringLiteral("token_missing"));
  count("token_load");

  boost::json::object current;
  try {
    current = microsoft_oauth::ensure_valid_access_token(
        account_service::get_microsoft_client_id(), *tokens,
        account_service::token_request_options(environment,
                                               account_service::IMAP_TEST_SCOPES(environment.endpoints.outlook_resource)));
    if (token_fingerprint(current) != token_fingerprint(*tokens)) {
      account_service::save_account_tokens(id, current, environment.store);
      count("token_save");
    } else if (context) {
      count("token_save_skipped");
    } else {
      account_service::save_account_tokens(id, current, environment.store);
    }
  } catch (const std::exception& error) {
    throw MicrosoftScanError(classify_scan_error(error));
  }
  const QString access_token = text_member(current, "access_token");
  if (access_token.isEmpty()) throw MicrosoftScanError(QStringLiteral("token_missing"));
  if (context) context->set_microsoft_token(address, access_token);
  return {address, access_token};
}

// The caller's address when it holds an at sign, else the token step's.
QString operation_address(const MailboxAccess& access, const QString& email) {
  const QString given = email.trimmed().toLower();
  return given.contains(u'@') ? given : access.address;
}

std::unique_ptr<imap_client::ImapConnection> connect_imap_xoauth2(const MailboxAccess& access, const QString& email,
                                                                  const account_service::MicrosoftServiceEnvironment& environment) {
  try {
    return account_service::connect_imap_xoauth2(operation_address(access, email), access.access_token,
                                                 environment.endpoints, IMAP_SOCKET_TIMEOUT_SEC);
  } catch (const imap_client::ImapProtocolError& error) {
    if (error.command() == "AUTHENTICATE") throw MicrosoftScanError(QStringLiteral("authentication_failed"));
    throw;
  }
}

// Opens INBOX read-only; a refusal is "connection_failed".
imap_client::ExamineResult examine_inbox(imap_client::ImapConnection& connection) {
  try {
    return connection.examine(INBOX);
  } catch (const imap_client::ImapProtocolError&) {
    throw MicrosoftScanError(QStringLiteral("connection_failed"));
  }
}

// Runs one operation on a fresh connection, closed in every case; failures other than the
// scan's own errors become their classified code.
template <typename Operation>
auto with_mailbox(const QString& account_id, const MailboxCallOptions& options, bool timeout_as_engine_text,
                  Operation&& operation) {
  const MailboxAccess access = ensure_access_token(account_id, options.environment);
  std::unique_ptr<imap_client::ImapConnection> connection;
  const auto close = qScopeGuard([&connection] { imap_generic::logout_imap_safe(connection.get()); });
  try {
    connection = connect_imap_xoauth2(access, options.email, options.environment);
    return operation(*connection);
  } catch (const MicrosoftScanError&) {
    throw;
  } catch (const imap_generic::ImapEngineError&) {
    throw;
  } catch (const imap_client::ImapTimeoutError& error) {
    if (timeout_as_engine_text) throw imap_generic::ImapEngineError(QString::fromUtf8(imap_generic::TIMEOUT_MESSAGE));
    throw MicrosoftScanError(classify_scan_error(error));
  } catch (const std::exception& error) {
    throw MicrosoftScanError(classify_scan_error(error));
  }
}

qsizetype page_offset(const std::optional<QString>& page_token) {
  if (!page_token) return 0;
  bool ok = false;
  const qlonglong offset = page_token->trimmed().toLongLong(&ok);
  return ok && offset > 0 ? static_cast<qsizetype>(offset) : 0;
}

}  // namespace

QString bare_uid(const QString& message_id) {
  QString id = message_id.trimmed();
  if (has_prefix(id)) id = id.mid(static_cast<qsizetype>(qstrlen(ID_PREFIX))).trimmed();
  return id;
}

MessageSummary to_microsoft_summary(const MessageSummary& summary) {
  MessageSummary out = summary;
  out.id = has_prefix(summary.id) ? summary.id : QString::fromLatin1(ID_PREFIX) + summary.id;
  if (out.subject.isEmpty()) out.subject = QStringLiteral("Sans sujet");
  if (out.from.isEmpty()) out.from = QStringLiteral("Inconnu");
  out.body.clear();
  const QString uid = bare_uid(out.id);
  for (qsizetype position = 0; position < out.attachments.size(); ++position) {
    mail_message_summary::AttachmentMeta& attachment = out.attachments[position];
    attachment.data.clear();
    if (attachment.attachment_id.isEmpty())
      attachment.attachment_id = QStringLiteral("%1%2|%3").arg(QString::fromLatin1(ID_PREFIX), uid).arg(position + 1);
    else if (!has_prefix(attachment.attachment_id))
      attachment.attachment_id.prepend(QString::fromLatin1(ID_PREFIX));
  }
  return out;
}

QSet<QString> uids_found_in_flags_fetch(const imap_client::CommandResult& answer) {
  static const QRegularExpression uid_item(QStringLiteral("\\bUID\\s+(\\d+)"), QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression leading_number(QStringLiteral("^\\s*\\*?\\s*(\\d+)"));
  QSet<QString> found;
  for (const imap_client::UntaggedResponse& response : answer.untagged) {
    const QString text = QString::fromUtf8(response.text());
    if (const QRegularExpressionMatch match = uid_item.match(text); match.hasMatch()) {
      found.insert(QString::number(match.captured(1).toLongLong()));
    } else if (const QRegularExpressionMatch number = leading_number.match(text); number.hasMatch()) {
      found.insert(QString::number(number.captured(1).toLongLong()));
    }
  }
  return found;
}

ListingPage get_last_emails_for_account(const QString& account_id, int max_results,
                                        const std::optional<QString>& page_token, const MailboxCallOptions& options) {
  QElapsedTimer clock;
  clock.start();
  const qsizetype offset = page_offset(page_token);
  const int limit = std::max(1, max_results);
  return with_mailbox(account_id, options, true, [&](imap_client::ImapConnection& connection) {
    // The search goes with the EXAMINE, one round trip for both.
    imap_client::ExaminedAndSearched opened;
    try {
      opened = connection.examine_and_search(INBOX, "ALL");
    } catch (const imap_client::ImapProtocolError&) {
      // A refused folder, or a refused search, which is no empty mailbox.
      throw MicrosoftScanError(QStringLiteral("connection_failed"));
    }
    const imap_client::ExamineResult& examined = opened.examined;
    QList<qint64> uids = std::move(opened.uids);
    std::sort(uids.begin(), uids.end(), std::greater<>());
    ListingPage page;
    const QList<qint64> slice = offset < uids.size() ? uids.mid(offset, limit) : QList<qint64>{};
    if (offset + limit < uids.size()) page.next_page_token = QString::number(offset + limit);
    int attachments = 0;
    for (const MessageSummary& summary : imap_generic::fetch_lightweight_page(connection, slice, examined.uidvalidity)) {
      page.messages.append(to_microsoft_summary(summary));
      attachments += static_cast<int>(summary.attachments.size());
    }
    diagnostic(QStringLiteral("scan mails=%1 pj=%2 durée=%3s")
                   .arg(page.messages.size())
                   .arg(attachments)
                   .arg(QString::number(clock.elapsed() / 1000.0, 'f', 1)));
    return page;
  });
}

QByteArray download_raw_email_for_account(const QString& account_id, const QString& msg_id,
                                          const std::optional<QString>& expected_uidvalidity,
                                          const MailboxCallOptions& options) {
  const QString uid = bare_uid(msg_id);
  if (uid.isEmpty()) throw MicrosoftScanError(QStringLiteral("invalid_configuration"));
  return with_mailbox(account_id, options, false, [&](imap_client::ImapConnection& connection) {
    const imap_client::ExamineResult examined = examine_inbox(connection);
    if (expected_uidvalidity && !expected_uidvalidity->trimmed().isEmpty() &&
        examined.uidvalidity != expected_uidvalidity->trimmed())
      throw imap_generic::ImapEngineError(QString::fromUtf8(imap_generic::RENUMBERED_MESSAGE));
    const imap_client::CommandResult answer = connection.uid_fetch(uid.toLatin1(), "(BODY.PEEK[])");
    if (!answer.ok()) throw MicrosoftScanError(QStringLiteral("attachment_not_found"));
    for (const imap_client::UntaggedResponse& response : answer.untagged) {
      for (const QByteArray& literal : response.literals) {
        if (literal.isEmpty()) continue;
        diagnostic(QStringLiteral("download raw bytes=%1").arg(literal.size()));
        return literal;
      }
    }
    throw MicrosoftScanError(QStringLiteral("attachment_not_found"));
  });
}

QHash<QString, QString> check_message_uids_exist_for_account(const QString& account_id, const QStringList& message_uids,
                                                             const QHash<QString, QString>& recorded_uidvalidity,
                                                             const MailboxCallOptions& options) {
  QHash<QString, QString> statuses;
  QStringList uids;
  for (const QString& id : message_uids) {
    const QString uid = bare_uid(id);
    if (uid.isEmpty()) {
      if (!id.trimmed().isEmpty()) statuses.insert(id.trimmed(), QStringLiteral("unknown"));
      continue;
    }
    if (!statuses.contains(uid)) uids.append(uid);
    statuses.insert(uid, QStringLiteral("unknown"));
  }
  if (uids.isEmpty() || account_id.trimmed().isEmpty()) return statuses;
  return with_mailbox(account_id, options, false, [&](imap_client::ImapConnection& connection) {
    const imap_client::ExamineResult examined = examine_inbox(connection);
    QList<qint64> asked;
    for (const QString& uid : uids) {
      const QString recorded = recorded_uidvalidity.value(uid).trimmed();
      bool numeric = false;
      const qint64 value = uid.toLongLong(&numeric);
      if (!recorded.isEmpty() && recorded != examined.uidvalidity) statuses[uid] = QStringLiteral("uidvalidity_changed");
      else if (numeric && value > 0) asked.append(value);
    }
    for (const QList<qint64>& batch : imap_generic::chunk_uids(asked, IMAP_LIGHTWEIGHT_BATCH_SIZE)) {
      QStringList set;
      for (const qint64 uid : batch) set.append(QString::number(uid));
      const imap_client::CommandResult answer = connection.uid_fetch(set.join(u',').toLatin1(), "(UID FLAGS)");
      if (!answer.ok()) continue;
      const QSet<QString> found = uids_found_in_flags_fetch(answer);
      for (const qint64 uid : batch) {
        const QString key = QString::number(uid);
        // The map is keyed by the id as given ("042" stays "042").
        for (const QString& given : uids)
          if (given.toLongLong() == uid) statuses[given] = found.contains(key) ? QStringLiteral("exists") : QStringLiteral("missing");
      }
    }
    return statuses;
  });
}

}  // namespace mail_microsoft_scan_service
