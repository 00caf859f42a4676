// Generic IMAP engine: connection, listing of the newest messages and download of one message.
#include "mail/connectors/imap_generic.h"

#include "mail/accounts/json_value_text.h"
#include "mail/accounts/older_user_config.h"
#include "foundation/zorva_logging.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

namespace imap_generic {

using imap_client::ImapConnection;
using imap_client::UntaggedResponse;
using mail_message_summary::ListingPage;
using mail_message_summary::MessageSummary;

// The text is stored as UTF-8 and message() decodes it the same way, so the accents of the French
// texts survive the trip through what().
ImapEngineError::ImapEngineError(const QString& message) : std::runtime_error(message.toStdString()) {}

QString ImapEngineError::message() const { return QString::fromUtf8(what()); }

namespace {

const QString INBOX = QStringLiteral("INBOX");

// One decimal, for the log lines: 1234 ms gives "1.2".
QString seconds_since(const QElapsedTimer& timer) {
  return QString::number(static_cast<double>(timer.elapsed()) / 1000.0, 'f', 1);
}

bool is_login_step(const QString& step) {
  return step == QLatin1String("connexion") || step == QLatin1String("login");
}

// The type is tested first; the wording test also catches time-outs that arrive as another
// exception type, in any letter case.
bool is_timeout(const std::exception& error) {
  if (dynamic_cast<const imap_client::ImapTimeoutError*>(&error)) return true;
  const QString text = QString::fromUtf8(error.what()).toLower();
  return text.contains(QLatin1String("timed out")) || text.contains(QLatin1String("timeout"));
}

// A failure after login that may pass on a second attempt: the connection was reset,
// closed or aborted under the command (never a time-out, never a refused login).
bool is_retryable(const std::exception& error, const QString& step) {
  // Tested before the type and the word list, so that no wording such as "try again" can make a
  // refused login or a time-out retryable.
  if (is_login_step(step) || is_timeout(error)) return false;
  if (dynamic_cast<const imap_client::ImapNetworkError*>(&error)) return true;
  const QString text = QString::fromUtf8(error.what()).toLower();
  for (const char* word : {"connection reset", "broken pipe", "connection aborted", "eof", "temporarily unavailable",
                           "try again"}) {
    if (text.contains(QLatin1String(word))) return true;
  }
  return false;
}

QString error_text(const std::exception& error) { return QString::fromUtf8(error.what()); }

// For log lines only. Text over 80 characters is cut to 77 plus "...", so the result never exceeds
// 80: ten 7-digit UIDs take 79 characters and stay whole, ten 8-digit ones take 89 and are cut.
QString uid_preview(const QList<qint64>& uids) {
  QStringList texts;
  for (const qint64 uid : uids) texts.append(QString::number(uid));
  const QString joined = texts.join(QLatin1Char(','));
  return joined.size() > 80 ? joined.left(77) + QStringLiteral("...") : joined;
}

// Builds a comma-separated IMAP set such as "812,811,807", without collapsing neighbours into
// ranges. An empty list would give an empty set, which is not a valid FETCH argument, so
// fetch_with_splitting returns before calling this.
QByteArray uid_set(const QList<qint64>& uids) {
  QByteArrayList texts;
  for (const qint64 uid : uids) texts.append(QByteArray::number(uid));
  return texts.join(',');
}

imap_client::ConnectOptions connect_options(bool use_ssl, const EngineOptions& options) {
  return {.tls_mode = use_ssl ? imap_client::TlsMode::implicit_tls : imap_client::TlsMode::none,
          .ca_certificates = options.ca_certificates.isEmpty() ? imap_client::application_ca_certificates()
                                                               : options.ca_certificates,
          .timeout_ms = options.socket_timeout_ms,
          .is_loopback = options.is_loopback};
}

// Header fields of an RFC 5322 block, unfolded; the first occurrence of a name wins.
QMap<QByteArray, QByteArray> parse_header_block(const QByteArray& block) {
  QMap<QByteArray, QByteArray> fields;
  QByteArray name;
  QByteArray value;
  const auto flush = [&]() {
    // Lines without a usable name leave `name` empty, so whatever was gathered after them is
    // discarded here. A repeated field does not replace the stored one.
    if (!name.isEmpty() && !fields.contains(name)) fields.insert(name, value.trimmed());
    name.clear();
    value.clear();
  };
  for (QByteArray line : block.split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    // A line starting with a space or tab continues the previous field. Its leading blank is kept
    // as the separator: "Subject: Hello" followed by " world" becomes "Hello world" once trimmed.
    if (!line.isEmpty() && (line.at(0) == ' ' || line.at(0) == '\t')) {
      value += line;
      continue;
    }
    // The previous field is complete only when a non-continuation line appears, so it must be
    // stored before `name` and `value` are reused.
    flush();
    const qsizetype colon = line.indexOf(':');
    // Rejects lines without a colon (-1), including the blank line that ends the header, and lines
    // with nothing before the colon (0).
    if (colon <= 0) continue;
    // Names are lower-cased because header names are case-insensitive; lookups must therefore use
    // lower-case keys such as "subject".
    name = line.left(colon).trimmed().toLower();
    value = line.mid(colon + 1);
  }
  // Stores the last field when no blank line follows it in the block.
  flush();
  return fields;
}

// Searches from the last literal backwards, because BODYSTRUCTURE strings can also arrive as
// literals and LIGHTWEIGHT_FETCH asks for the header fields last. With no match the result is
// empty, and the summary then has no header fields.
QByteArray header_literal(const UntaggedResponse& response) {
  for (qsizetype index = response.literals.size() - 1; index >= 0; --index) {
    const QByteArray& literal = response.literals.at(index);
    if (literal.startsWith("From:") || literal.contains("Subject:") || literal.contains("Date:")) return literal;
  }
  return {};
}

std::optional<qint64> response_uid(const QByteArray& text) {
  static const QRegularExpression after_uid(QStringLiteral(R"(UID (\d+))"));
  static const QRegularExpression leading(QStringLiteral(R"(^\*?\s*(\d+))"));
  const QString line = QString::fromLatin1(text);
  // The UID item is tried first because the number after the asterisk is a message sequence
  // number: "* 3 FETCH (UID 4711 ..." must give 4711, not 3.
  QRegularExpressionMatch match = after_uid.match(line);
  if (!match.hasMatch()) match = leading.match(line);
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1).toLongLong();
}

std::optional<MessageSummary> message_from_fetch_response(const UntaggedResponse& response, const QString& uidvalidity);
QString public_imap_error(const std::exception& error, const QString& step);

// Tries the whole list in one FETCH and, on failure, calls itself on each half until the failing
// UIDs stand alone. A failing list of 10 becomes 5 and 5; a failing 5 becomes 2 and 3; a failing 3
// becomes 1 and 2. `result` and `dropped` are shared by the whole recursion, and taking the first
// half first keeps the order of `uids`.
void fetch_with_splitting(ImapConnection& connection, const QList<qint64>& uids, const QString& uidvalidity,
                          QList<MessageSummary>& result, int& dropped) {
  if (uids.isEmpty()) return;
  try {
    const imap_client::CommandResult answer = connection.uid_fetch(uid_set(uids), LIGHTWEIGHT_FETCH);
    // An OK answer without any untagged response is handled as a failure too, so it goes through
    // the same splitting as a refused FETCH.
    if (!answer.ok() || answer.untagged.isEmpty()) {
      throw ImapEngineError(QStringLiteral("IMAP FETCH batch KO pour %1 uid(s)").arg(uids.size()));
    }
    // Responses are collected by UID first because a server may send them in any order. `result`
    // is touched only after all of them are parsed, so a failure while parsing leaves nothing
    // behind that the halves would add a second time.
    QMap<qint64, MessageSummary> by_uid;
    for (const UntaggedResponse& response : answer.untagged) {
      const QByteArray text = response.text();
      if (!text.contains("FETCH") && !text.contains("UID")) continue;
      if (auto summary = message_from_fetch_response(response, uidvalidity)) {
        by_uid.insert(summary->id.toLongLong(), std::move(*summary));
      }
    }
    for (const qint64 uid : uids) {
      // Restores the requested order. A UID absent from an otherwise usable answer is passed over
      // without being counted in `dropped`.
      if (by_uid.contains(uid)) result.append(by_uid.take(uid));
    }
  } catch (const imap_client::ImapTimeoutError&) {
    // A time-out ends the recursion at once; splitting would make each smaller FETCH wait for the
    // full socket time-out again.
    throw;
  } catch (const std::exception& error) {
    // A single UID cannot be split further, so it is logged and counted, and the remaining
    // messages can still be listed.
    if (uids.size() == 1) {
      diag(QStringLiteral("batch uid=%1 ignoré : %2").arg(uids.front()).arg(error_text(error)));
      ++dropped;
      return;
    }
    diag(QStringLiteral("batch %1 uid(s) échec (%2) — retry demi-lots").arg(uids.size()).arg(error_text(error)));
    const qsizetype half = std::max<qsizetype>(1, uids.size() / 2);
    fetch_with_splitting(connection, uids.mid(0, half), uidvalidity, result, dropped);
    fetch_with_splitting(connection, uids.mid(half), uidvalidity, result, dropped);
  }
}

// The page token is a decimal offset into the UID list sorted newest first. A missing, unreadable,
// zero or negative token means the first page.
qsizetype page_offset(const std::optional<QString>& page_token) {
  if (!page_token) return 0;
  bool ok = false;
  const qlonglong offset = page_token->trimmed().toLongLong(&ok);
  return ok && offset > 0 ? offset : 0;
}

// One complete listing attempt on its own connection: connect, open INBOX, search, cut out the
// page, fetch it in batches. `step` is an output that stays set when an exception leaves, and the
// caller needs it to choose the public text and decide on a retry.
ListingPage scan_attempt(const ImapAccountSettings& account, int max_results, const std::optional<QString>& page_token,
                         const EngineOptions& options, QString& step) {
  QElapsedTimer timer;
  timer.start();
  // This value covers the login as well, since connect_imap_with_password keeps its own step; any
  // failure before "select" therefore counts as a login step for the caller.
  step = QStringLiteral("connexion");
  std::unique_ptr<ImapConnection> connection;
  // Also works when connecting failed and the pointer is still null, because logout_imap_safe
  // accepts null.
  const auto close_connection = [&connection]() {
    diag(QStringLiteral("fermeture connexion début"));
    logout_imap_safe(connection.get());
    diag(QStringLiteral("fermeture connexion fin"));
  };
  try {
    connection = connect_imap_with_password(account, options);
    step = QStringLiteral("select");
    diag(QStringLiteral("select mailbox début"));
    const imap_client::ExamineResult examined = connection->examine(INBOX);
    diag(QStringLiteral("select mailbox OK"));

    step = QStringLiteral("search");
    diag(QStringLiteral("search UID début"));
    QList<qint64> uids;
    try {
      uids = connection->uid_search("ALL");
    } catch (const imap_client::ImapProtocolError&) {
      // The fixed text contains none of the words is_retryable looks for, so a rejected SEARCH is
      // not attempted again. Other exception types reach the outer handler unchanged.
      throw ImapEngineError(QStringLiteral("IMAP SEARCH KO"));
    }
    // UIDs grow as messages are added to a mailbox, so descending order puts the newest first and
    // makes offset 0 the newest message.
    std::sort(uids.begin(), uids.end(), std::greater<>());
    diag(QStringLiteral("search UID OK uid_count=%1").arg(uids.size()));
    diag(QStringLiteral("UID trouvés : %1").arg(uids.size()));

    const qsizetype offset = page_offset(page_token);
    // With 45 UIDs and max_results 20, offset 20 takes positions 20 to 39 and offset 40 takes the
    // last 5. An offset past the end or a negative max_results gives an empty page.
    const QList<qint64> page = offset < uids.size() ? uids.mid(offset, std::max(0, max_results)) : QList<qint64>{};
    diag(QStringLiteral("Slice demandée : %1 mail(s) (offset=%2, max_results=%3)").arg(page.size()).arg(offset).arg(max_results));
    ListingPage result;
    // Computed from the requested size, not from the number of messages obtained, so UIDs dropped
    // during the fetch do not shift the next page. With 45 UIDs and pages of 20 the tokens are
    // "20", then "40", then none.
    if (offset + max_results < uids.size()) result.next_page_token = QString::number(offset + max_results);

    const QList<QList<qint64>> batches = chunk_uids(page, IMAP_LIGHTWEIGHT_BATCH_SIZE);
    for (qsizetype index = 0; index < batches.size(); ++index) {
      const QString of = QStringLiteral("%1/%2").arg(index + 1).arg(batches.size());
      // Moves the step past the login, so that a time-out here yields TIMEOUT_MESSAGE instead of
      // CONNECTION_MESSAGE.
      step = QStringLiteral("fetch_batch_%1").arg(index + 1);
      QElapsedTimer batch_timer;
      batch_timer.start();
      diag(QStringLiteral("fetch batch début %1 uids=%2").arg(of, uid_preview(batches[index])));
      diag(QStringLiteral("FETCH léger batch %1 uids=%2").arg(of, uid_preview(batches[index])));
      const QList<MessageSummary> summaries =
          fetch_lightweight_batch_with_fallback(*connection, batches[index], examined.uidvalidity);
      result.messages += summaries;
      diag(QStringLiteral("fetch batch fin %1 mails=%2 durée=%3s").arg(of).arg(summaries.size()).arg(seconds_since(batch_timer)));
      diag(QStringLiteral("batch terminé mails=%1 durée=%2s").arg(summaries.size()).arg(seconds_since(batch_timer)));
    }
    // These totals serve only the closing log line.
    qsizetype with_attachments = 0;
    qsizetype attachments = 0;
    for (const MessageSummary& summary : result.messages) {
      with_attachments += summary.attachments.isEmpty() ? 0 : 1;
      attachments += summary.attachments.size();
    }
    diag(QStringLiteral("imap_generic.get_last_emails fin mails=%1 avec_pj=%2 pj_total=%3 durée=%4s")
             .arg(result.messages.size())
             .arg(with_attachments)
             .arg(attachments)
             .arg(seconds_since(timer)));
    close_connection();
    return result;
  } catch (const std::exception& error) {
    diag(QStringLiteral("erreur étape=%1 durée=%2s : %3").arg(step, seconds_since(timer), error_text(error)));
    close_connection();
    // Rethrows the same object, so its dynamic type is kept for the dynamic_cast tests in
    // is_retryable and public_imap_error.
    throw;
  }
}

// The public error of a failure at a step ("connexion", "login", "select", ...).
QString public_imap_error(const std::exception& error, const QString& step) {
  const QString text = error_text(error).trimmed();
  // Texts that are already public pass through unchanged. An error can come here twice, first in
  // connect_imap_with_password and again in the listing, and must not be reworded the second time.
  if (dynamic_cast<const ImapEngineError*>(&error) &&
      (text.contains(QLatin1String("n'a pas répondu dans le délai prévu")) ||
       text.startsWith(QLatin1String("Connexion IMAP impossible.")))) {
    return text;
  }
  if (is_timeout(error)) {
    // The time-out test precedes the login test, yet a time-out while connecting or logging in
    // still gets the connection text; TIMEOUT_MESSAGE is kept for the later steps.
    return QString::fromUtf8(is_login_step(step) ? CONNECTION_MESSAGE : TIMEOUT_MESSAGE);
  }
  // Replaces the technical detail of any failure at these steps; the detail remains in the
  // diagnostic log only.
  if (is_login_step(step) || text.toLower().contains(QLatin1String("connexion imap impossible"))) {
    return QString::fromUtf8(CONNECTION_MESSAGE);
  }
  return text.isEmpty() ? QStringLiteral("Erreur IMAP") : text;
}

// The summary of one FETCH response; none when it carries no UID.
std::optional<MessageSummary> message_from_fetch_response(const UntaggedResponse& response, const QString& uidvalidity) {
  const QByteArray text = response.text();
  const std::optional<qint64> uid = response_uid(text);
  if (!uid) return std::nullopt;
  const QMap<QByteArray, QByteArray> header = parse_header_block(header_literal(response));
  MessageSummary summary;
  // The id is the UID in decimal. It identifies a message only together with `uidvalidity` and
  // `folder`, which is why both are stored beside it.
  summary.id = QString::number(*uid);
  summary.subject = mime_decode_header(header.value("subject"));
  summary.from = mime_decode_header(header.value("from"));
  summary.internal_date = format_internaldate(text);
  const QString date = QString::fromUtf8(header.value("date")).trimmed();
  // The sender's Date header is preferred; the server's INTERNALDATE fills in when that header is
  // missing or blank.
  summary.date = date.isEmpty() ? summary.internal_date : date;
  summary.uidvalidity = uidvalidity;
  summary.folder = INBOX;
  const std::optional<ImapValue> structure = extract_bodystructure_from_fetch_part(response);
  // Without a readable structure the attachment list stays empty and the message is still listed.
  if (structure) summary.attachments = attachments_from_bodystructure(*structure, summary.id);
  log_bodystructure_diag(summary.id, structure, summary.attachments);
  return summary;
}
}  // namespace

std::unique_ptr<ImapConnection> connect_imap_with_password(const ImapAccountSettings& account,
                                                           const EngineOptions& options) {
  const QString host = account.imap_host.trimmed();
  const QString user = account.imap_user.trimmed();
  // Incomplete settings are refused here, before a connection object exists, so there is nothing
  // to release.
  if (host.isEmpty() || user.isEmpty()) throw ImapEngineError(QStringLiteral("Configuration IMAP incomplète"));
  if (account.password.isEmpty()) throw ImapEngineError(QStringLiteral("Mot de passe IMAP absent du Keychain"));
  const int port = account.imap_port > 0 ? account.imap_port : 993;
  diag(QStringLiteral("connexion IMAP début host=%1 port=%2").arg(host).arg(port));

  auto connection = std::make_unique<ImapConnection>(connect_options(account.imap_ssl, options));
  // Tracks which of the two calls failed, for the log line below and for public_imap_error.
  QString step = QStringLiteral("connexion");
  try {
    connection->connect(host, static_cast<quint16>(port));
    diag(QStringLiteral("connexion IMAP OK"));
    step = QStringLiteral("login");
    diag(QStringLiteral("login début"));
    connection->login(user, account.password);
    diag(QStringLiteral("login OK"));
  } catch (const std::exception& error) {
    diag((step == QLatin1String("login") ? QStringLiteral("login échec : %1") : QStringLiteral("connexion IMAP échec : %1"))
             .arg(error_text(error)));
    // The public text thrown below no longer tells why the credentials were withheld, so the
    // reason is recorded here first.
    if (dynamic_cast<const imap_client::ImapInsecureConnectionError*>(&error)) {
      zorva_logging::warning_log(QStringLiteral("IMAP"), QStringLiteral("credentials_withheld"),
                                 {{QStringLiteral("reason"), error_text(error)}});
    }
    connection->disconnect();
    // Both steps are login steps, so a network failure, a time-out and a refused password all
    // reach the caller as CONNECTION_MESSAGE.
    throw ImapEngineError(public_imap_error(error, step));
  }
  return connection;
}

// Runs inside error handlers, where an exception escaping from here would replace the one being
// reported; that is why everything is swallowed.
void logout_imap_safe(ImapConnection* connection) {
  if (!connection || !connection->is_connected()) return;
  try {
    connection->close();
  } catch (const std::exception&) {
  }
  try {
    // CLOSE and LOGOUT have separate try blocks so that a failed CLOSE does not prevent LOGOUT.
    // The state is read again because CLOSE may have ended the connection.
    if (connection->is_connected()) connection->logout();
  } catch (const std::exception&) {
  }
  // Reached whatever happened above, so the connection is released even when LOGOUT failed.
  connection->disconnect();
}

QList<QList<qint64>> chunk_uids(const QList<qint64>& uids, int size) {
  // A size of zero or less is raised to 1; otherwise the loop would never advance. With size 10,
  // 23 UIDs give slices of 10, 10 and 3, and an empty list gives no slice.
  const qsizetype step = std::max(1, size);
  QList<QList<qint64>> slices;
  for (qsizetype start = 0; start < uids.size(); start += step) slices.append(uids.mid(start, step));
  return slices;
}

QList<MessageSummary> fetch_lightweight_batch_with_fallback(ImapConnection& connection, const QList<qint64>& uids,
                                                            const QString& uidvalidity) {
  QList<MessageSummary> result;
  int dropped = 0;
  fetch_with_splitting(connection, uids, uidvalidity, result, dropped);
  // One warning per batch with the number of lost UIDs, since the shorter list alone does not tell
  // the caller that messages are missing.
  if (dropped > 0) {
    zorva_logging::warning_log(QStringLiteral("IMAP"), QStringLiteral("fetch_uids_dropped"),
                               {{QStringLiteral("count"), dropped}});
  }
  return result;
}


ListingPage get_last_emails_with_credentials(const ImapAccountSettings& account, int max_results,
                                             const std::optional<QString>& page_token, const EngineOptions& options) {
  // Started once for both attempts, so the final duration in the log includes the pause between
  // them.
  QElapsedTimer timer;
  timer.start();
  diag(QStringLiteral("imap_generic.get_last_emails_with_credentials début max_results=%1").arg(max_results));
  QString step;
  try {
    return scan_attempt(account, max_results, page_token, options, step);
  } catch (const std::exception& first) {
    const QString first_text = public_imap_error(first, step);
    // A connection reset during "select" leads to a second attempt. A failure while connecting or
    // logging in does not, because `step` is then still "connexion".
    if (!is_retryable(first, step) && !is_retryable(ImapEngineError(first_text), step)) {
      diag(QStringLiteral("échec final durée=%1s : %2").arg(seconds_since(timer), first_text));
      throw ImapEngineError(first_text);
    }
    diag(QStringLiteral("retry planifié après erreur : %1").arg(first_text));
  }
  diag(QStringLiteral("retry unique tentative 2 après %1s").arg(IMAP_RETRY_WAIT_SEC));
  // Blocks the calling thread. The first attempt has already closed its connection by now.
  QThread::sleep(IMAP_RETRY_WAIT_SEC);
  try {
    // Starts again from nothing: new connection, new search, new page. Nothing obtained by the
    // first attempt is reused.
    return scan_attempt(account, max_results, page_token, options, step);
  } catch (const std::exception& second) {
    const QString text = public_imap_error(second, step);
    diag(QStringLiteral("échec final durée=%1s : %2").arg(seconds_since(timer), text));
    // The second failure is final whatever its kind.
    throw ImapEngineError(text);
  }
}

QByteArray download_raw_email_with_credentials(const QString& uid, const ImapAccountSettings& account,
                                               const std::optional<QString>& expected_uidvalidity,
                                               const EngineOptions& options) {
  // Kept outside the try block because a failed connection cleans up after itself. Unlike the
  // listing, this download makes one attempt only, and errors after the login keep their own type
  // and text.
  std::unique_ptr<ImapConnection> connection = connect_imap_with_password(account, options);
  const auto close_connection = [&connection]() {
    diag(QStringLiteral("fermeture connexion début"));
    logout_imap_safe(connection.get());
    diag(QStringLiteral("fermeture connexion fin"));
  };
  try {
    const imap_client::ExamineResult examined = connection->examine(INBOX);
    // A UID designates the same message only while UIDVALIDITY is unchanged. After a renumbering
    // the same number could fetch a different message, so the check must come before the FETCH.
    if (expected_uidvalidity && examined.uidvalidity != expected_uidvalidity->trimmed()) {
      throw ImapEngineError(QString::fromUtf8(RENUMBERED_MESSAGE));
    }
    // PEEK returns the complete message without setting its \Seen flag.
    const imap_client::CommandResult answer = connection->uid_fetch(uid.trimmed().toLatin1(), "(BODY.PEEK[])");
    QByteArray message;
    if (answer.ok()) {
      for (const UntaggedResponse& response : answer.untagged) {
        // Skips other untagged responses a server may interleave. The first FETCH response
        // decides: its first literal is the message, and without a literal the result stays empty.
        if (!response.text().contains("FETCH")) continue;
        if (!response.literals.isEmpty()) message = response.literals.front();
        break;
      }
    }
    close_connection();
    return message;
  } catch (const std::exception&) {
    close_connection();
    throw;
  }
}

QByteArray download_raw_email(const QString& uid, const std::optional<QString>& /*account_id*/,
                              const OlderDownloadOptions& options) {
  const boost::json::object config = older_user_config::load_user_config_readonly();
  const auto value = [&config](const char* key) { return config.if_contains(key); };
  const auto text = [&value](const char* key) {
    const boost::json::value* found = value(key);
    // An absent key becomes an empty text; connect_imap_with_password then refuses an empty host
    // or user.
    return found ? json_value_text::value_text(*found) : QString();
  };
  // Port and TLS are left at the defaults of ImapAccountSettings, 993 and on, and change only when
  // the configuration has those keys.
  ImapAccountSettings account{.imap_host = text("imap_host"), .imap_user = text("imap_user")};
  if (const boost::json::value* port = value("imap_port")) account.imap_port = static_cast<int>(json_value_text::to_integer(*port).value_or(993));
  if (const boost::json::value* ssl = value("imap_ssl")) account.imap_ssl = json_value_text::truthy(*ssl);
  if (!account.imap_user.trimmed().isEmpty()) {
    // The lookup uses the trimmed user name, the same form that is sent at login. A missing entry
    // becomes an empty password, which connect_imap_with_password rejects before any network
    // access.
    account.password = secrets_store::get_password(account.imap_user.trimmed(), options.password_store).value_or(QString());
  }
  return download_raw_email_with_credentials(uid, account, std::nullopt, options.engine);
}

}  // namespace imap_generic
