// Generic IMAP engine: connection, listing of the newest messages and download of one message.
#include "mail/connectors/imap/imap_engine.h"

#include "mail/accounts/json_value_text.h"
#include "mail/accounts/older_user_config.h"
#include "foundation/zorva_logging.h"

#include <QElapsedTimer>
#include <QHash>
#include <QRegularExpression>
#include <QThread>

namespace imap_generic {

using imap_client::ImapConnection;
using imap_client::UntaggedResponse;
using mail_message_summary::ListingPage;
using mail_message_summary::MessageSummary;

// toStdString gives UTF-8 and message() decodes UTF-8, so accented French text survives the trip
// through what().
ImapEngineError::ImapEngineError(const QString& message) : std::runtime_error(message.toStdString()) {}

QString ImapEngineError::message() const { return QString::fromUtf8(what()); }

namespace {

// Serves both as the mailbox to EXAMINE and as the folder recorded in a summary.
const QString INBOX = QStringLiteral("INBOX");

// Elapsed milliseconds as seconds with one decimal, for the diagnostic lines: 1534 ms gives "1.5".
QString seconds_since(const QElapsedTimer& timer) {
  return QString::number(static_cast<double>(timer.elapsed()) / 1000.0, 'f', 1);
}

// The step strings are matched literally here, so a renamed step in scan_attempt or
// open_connection must be renamed here too. Otherwise login failures would become retryable and
// lose their connection message.
bool is_login_step(const QString& step) {
  return step == QLatin1String("connexion") || step == QLatin1String("login");
}

// Recognises a time-out by its type first, then by its text, for errors that carry only a message.
bool is_timeout(const std::exception& error) {
  if (dynamic_cast<const imap_client::ImapTimeoutError*>(&error)) return true;
  const QString text = QString::fromUtf8(error.what()).toLower();
  return text.contains(QLatin1String("timed out")) || text.contains(QLatin1String("timeout"));
}

// A failure after login that may pass on a second attempt: the connection was reset,
// closed or aborted under the command (never a time-out, never a refused login).
bool is_retryable(const std::exception& error, const QString& step) {
  // Tested before the type and the words below, so a "connection reset" raised during sign-in is
  // still not retried.
  if (is_login_step(step) || is_timeout(error)) return false;
  if (dynamic_cast<const imap_client::ImapNetworkError*>(&error)) return true;
  const QString text = QString::fromUtf8(error.what()).toLower();
  // The words are compared with lower-cased text and therefore have to stay in lower case
  // themselves.
  for (const char* word : {"connection reset", "broken pipe", "connection aborted", "eof", "temporarily unavailable",
                           "try again"}) {
    if (text.contains(QLatin1String(word))) return true;
  }
  return false;
}

QString error_text(const std::exception& error) { return QString::fromUtf8(error.what()); }

// Shortens the UID list for log lines only: above 80 characters it keeps 77 and adds "...", which
// makes 80 again. Commands use uid_set, which never cuts.
QString uid_preview(const QList<qint64>& uids) {
  QStringList texts;
  for (const qint64 uid : uids) texts.append(QString::number(uid));
  const QString joined = texts.join(QLatin1Char(','));
  return joined.size() > 80 ? joined.left(77) + QStringLiteral("...") : joined;
}

QByteArray uid_set(const QList<qint64>& uids) {
  QByteArrayList texts;
  for (const qint64 uid : uids) texts.append(QByteArray::number(uid));
  return texts.join(',');
}

// Translates the engine's options into those of the client. An empty certificate list selects the
// application's bundle, and without imap_ssl the connection asks for no TLS. The cancellation flag
// is passed on as a pointer, so it has to outlive the connection.
imap_client::ConnectOptions connect_options(bool use_ssl, const EngineOptions& options) {
  return {.tls_mode = use_ssl ? imap_client::TlsMode::implicit_tls : imap_client::TlsMode::none,
          .ca_certificates = options.ca_certificates.isEmpty() ? imap_client::application_ca_certificates()
                                                               : options.ca_certificates,
          .timeout_ms = options.socket_timeout_ms,
          .is_loopback = options.is_loopback,
          .cancelled = options.cancelled};
}

// Header fields of an RFC 5322 block, unfolded; the first occurrence of a name wins.
QMap<QByteArray, QByteArray> parse_header_block(const QByteArray& block) {
  QMap<QByteArray, QByteArray> fields;
  QByteArray name;
  QByteArray value;
  // Stores the field gathered so far and resets both buffers. Text gathered without a name, such
  // as a continuation after a line that had no colon, is thrown away here.
  const auto flush = [&]() {
    if (!name.isEmpty() && !fields.contains(name)) fields.insert(name, value.trimmed());
    name.clear();
    value.clear();
  };
  // Lines are read in place, from the literal itself.
  const QByteArrayView text(block);
  // The bound is inclusive so that a last line without a newline, or an empty block, still goes
  // through the loop; start then moves past the size and ends it.
  for (qsizetype start = 0; start <= text.size();) {
    qsizetype end = text.indexOf('\n', start);
    if (end < 0) end = text.size();
    QByteArrayView line = text.sliced(start, end - start);
    start = end + 1;
    if (line.endsWith('\r')) line.chop(1);
    // A leading space or tab marks a folded line, which belongs to the value before it. "Subject:
    // a" followed by " b" gives "a b", because the leading blank is kept as the separator and the
    // outer ones are trimmed at flush.
    if (!line.isEmpty() && (line.front() == ' ' || line.front() == '\t')) {
      value.append(line);
      continue;
    }
    // A line that isn't a continuation ends the previous field, even when it is blank or has no
    // colon and opens no new one.
    flush();
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) continue;
    // Names are stored in lower case, which is why message_from_fetch_response looks up "subject",
    // "from" and "date".
    name = line.first(colon).trimmed().toByteArray().toLower();
    value = line.sliced(colon + 1).toByteArray();
  }
  flush();
  return fields;
}

QByteArray header_literal(const UntaggedResponse& response) {
  // Searched from the end because a BODYSTRUCTURE can bring literals of its own in the same
  // response; when several look like headers, the last one is taken.
  for (qsizetype index = response.literals.size() - 1; index >= 0; --index) {
    const QByteArray& literal = response.literals.at(index);
    if (literal.startsWith("From:") || literal.contains("Subject:") || literal.contains("Date:")) return literal;
  }
  return {};
}

// The digits at `at`, or none.
std::optional<qint64> number_at(const QByteArray& text, qsizetype at) {
  qsizetype end = at;
  while (end < text.size() && text.at(end) >= '0' && text.at(end) <= '9') ++end;
  if (end == at) return std::nullopt;
  bool ok = false;
  // A run of digits too long for 64 bits fails the conversion and counts as no number, rather than
  // giving a wrapped UID.
  const qint64 number = text.mid(at, end - at).toLongLong(&ok);
  return ok ? std::optional<qint64>(number) : std::nullopt;
}

// The number after the first "UID " that has one, else the one the response opens with.
std::optional<qint64> response_uid(const QByteArray& text) {
  // In "* 12 FETCH (UID 345 ..." the match is followed by 345, which is returned. An occurrence
  // with no digits after it is skipped, and the search resumes 4 characters further, past the
  // matched text.
  for (qsizetype at = text.indexOf("UID "); at >= 0; at = text.indexOf("UID ", at + 4)) {
    if (const auto uid = number_at(text, at + 4)) return uid;
  }
  qsizetype start = text.startsWith('*') ? 1 : 0;
  while (start < text.size() && QChar::isSpace(static_cast<uchar>(text.at(start)))) ++start;
  return number_at(text, start);
}

std::optional<MessageSummary> message_from_fetch_response(const UntaggedResponse& response, const QByteArray& text,
                                                          const QString& uidvalidity);
QString public_imap_error(const std::exception& error, const QString& step);

// For the UIDs 9, 8 and 7 the command starts with "UID FETCH 9,8,7 (UID INTERNALDATE". The header
// fields are requested with BODY.PEEK, which leaves the messages' \Seen flag alone.
QByteArray lightweight_fetch_command(const QList<qint64>& uids) {
  return "UID FETCH " + uid_set(uids) + ' ' + LIGHTWEIGHT_FETCH;
}

// Whether an answer to a batch can be read: OK with data.
bool batch_answered(const imap_client::CommandResult& answer) { return answer.ok() && !answer.untagged.isEmpty(); }

// The summaries an answer's FETCH data give, by UID; a UID not asked is kept out later.
void collect_summaries(const imap_client::CommandResult& answer, const QString& uidvalidity,
                       QHash<qint64, MessageSummary>& by_uid) {
  // Takes in whatever FETCH data the answer carries without checking whose batch it belongs to;
  // the matching is done afterwards by take_in_order.
  for (const UntaggedResponse& response : answer.untagged) {
    const QByteArray text = response.text();
    if (!text.contains("FETCH") && !text.contains("UID")) continue;
    if (auto summary = message_from_fetch_response(response, text, uidvalidity)) {
      const qint64 uid = summary->id.toLongLong();
      // QHash::emplace replaces an existing entry, so when two responses carry the same UID the
      // later one stays.
      by_uid.emplace(uid, std::move(*summary));
    }
  }
}

// The summaries of `uids`, in their order, taken out of `by_uid`.
void take_in_order(const QList<qint64>& uids, QHash<qint64, MessageSummary>& by_uid, QList<MessageSummary>& result) {
  // The order comes from `uids`, not from the server. A UID without data is passed over silently
  // and isn't counted as dropped; an entry is erased once taken, so a UID listed twice gives one
  // summary.
  for (const qint64 uid : uids) {
    if (auto found = by_uid.find(uid); found != by_uid.end()) {
      result.append(std::move(*found));
      by_uid.erase(found);
    }
  }
}

// Whether FETCH data came for one of the UIDs: a server may send a pipelined batch's data
// before the answer to an earlier batch, so data are matched by UID, not by answer.
bool answers_any_of(const QList<qint64>& uids, const QHash<qint64, MessageSummary>& by_uid) {
  return std::any_of(uids.begin(), uids.end(), [&by_uid](qint64 uid) { return by_uid.contains(uid); });
}

// Failures no smaller batch can mend: the time-out, a cancellation, a connection gone.
bool ends_the_listing(const std::exception& error, const ImapConnection& connection) {
  return dynamic_cast<const imap_client::ImapTimeoutError*>(&error) ||
         dynamic_cast<const imap_client::ImapCancelledError*>(&error) || !connection.is_connected();
}

QString refused_batch_text(const QList<qint64>& uids) {
  return QStringLiteral("IMAP FETCH batch KO pour %1 uid(s)").arg(uids.size());
}

void fetch_with_splitting(ImapConnection& connection, const QList<qint64>& uids, const QString& uidvalidity,
                          QList<MessageSummary>& result, int& dropped);

// After a batch failed with `reason`: its halves are fetched, down to single UIDs, and a
// single UID that fails is left out.
void split_failed_batch(ImapConnection& connection, const QList<qint64>& uids, const QString& uidvalidity,
                        const QString& reason, QList<MessageSummary>& result, int& dropped) {
  // End of the recursion: the failing UID is logged and counted, and the listing goes on without
  // it.
  if (uids.size() == 1) {
    diag(QStringLiteral("batch uid=%1 ignoré : %2").arg(uids.front()).arg(reason));
    ++dropped;
    return;
  }
  diag(QStringLiteral("batch %1 uid(s) échec (%2) — retry demi-lots").arg(uids.size()).arg(reason));
  // With 10 UIDs of which the 7th fails, 1 to 5 succeed, 6 to 10 fail and split into 6-7 and 8-10;
  // then 6 is kept, 7 is dropped and 8-10 succeed. The left half goes first, which keeps the order
  // of `uids` in `result`.
  const qsizetype half = std::max<qsizetype>(1, uids.size() / 2);
  fetch_with_splitting(connection, uids.mid(0, half), uidvalidity, result, dropped);
  fetch_with_splitting(connection, uids.mid(half), uidvalidity, result, dropped);
}

// Sends one FETCH and waits for it; on failure it calls split_failed_batch, which calls back here
// with each half. The two recurse until a command succeeds or a single UID is left.
void fetch_with_splitting(ImapConnection& connection, const QList<qint64>& uids, const QString& uidvalidity,
                          QList<MessageSummary>& result, int& dropped) {
  if (uids.isEmpty()) return;
  try {
    const imap_client::CommandResult answer = connection.execute(lightweight_fetch_command(uids));
    // Thrown inside the try on purpose: a refusal, or an OK without data, takes the same splitting
    // path as an error raised by the client.
    if (!batch_answered(answer)) throw ImapEngineError(refused_batch_text(uids));
    // Summaries are gathered in a local table first, so a failure while reading the answer leaves
    // `result` untouched and the halves can't add a message twice.
    QHash<qint64, MessageSummary> by_uid;
    collect_summaries(answer, uidvalidity, by_uid);
    take_in_order(uids, by_uid, result);
  } catch (const std::exception& error) {
    // Rethrown through the outer levels of the recursion too, since each of them makes this same
    // test; otherwise a dead connection would have its UIDs dropped one by one.
    if (ends_the_listing(error, connection)) throw;
    split_failed_batch(connection, uids, uidvalidity, error_text(error), result, dropped);
  }
}

void warn_dropped(int dropped) {
  if (dropped > 0) {
    zorva_logging::warning_log(QStringLiteral("IMAP"), QStringLiteral("fetch_uids_dropped"),
                               {{QStringLiteral("count"), dropped}});
  }
}

// The token is a plain position in the newest-first list. "40" gives 40; a missing, unreadable,
// zero or negative token gives 0, the first page.
qsizetype page_offset(const std::optional<QString>& page_token) {
  if (!page_token) return 0;
  bool ok = false;
  const qlonglong offset = page_token->trimmed().toLongLong(&ok);
  return ok && offset > 0 ? offset : 0;
}

// Signs in on a connected connection: LOGIN, and whatever goes in its write. It calls
// `logged_in` once the LOGIN is accepted.
using SignIn = std::function<void(ImapConnection& connection, const QString& user, const QString& password,
                                  const std::function<void()>& logged_in)>;

// Connects and signs in into `connection`. A failure before the LOGIN is accepted closes what was
// opened and raises the public error of its step ("connexion" or "login"); a failure after it
// reaches the caller unchanged, the connection left open for its LOGOUT.
void open_connection(const ImapAccountSettings& account, const EngineOptions& options,
                     std::unique_ptr<ImapConnection>& connection, const SignIn& sign_in);

// One complete attempt on its own connection: sign in, EXAMINE, search, cut the page, fetch it,
// close. `step` belongs to the caller, so it still names the failing stage after an exception has
// left this function, and the caller picks the public text and the retry from it.
ListingPage scan_attempt(const ImapAccountSettings& account, int max_results, const std::optional<QString>& page_token,
                         const EngineOptions& options, QString& step) {
  QElapsedTimer timer;
  timer.start();
  // Stays "connexion" until the LOGIN is accepted, so a refused login also counts as a login step
  // for the caller and isn't retried.
  step = QStringLiteral("connexion");
  std::unique_ptr<ImapConnection> connection;
  // Used on both the success and the failure path. The pointer may still be null, or the
  // connection already closed by open_connection; logout_imap_safe accepts both.
  const auto close_connection = [&connection]() {
    diag(QStringLiteral("fermeture connexion début"));
    logout_imap_safe(connection.get());
    diag(QStringLiteral("fermeture connexion fin"));
  };
  try {
    imap_client::ExaminedAndSearched opened;
    try {
      // The EXAMINE and the search go with the LOGIN, one round trip for the three.
      open_connection(account, options, connection, [&](ImapConnection& opening, const QString& user,
                                                        const QString& password, const std::function<void()>& logged_in) {
        // The three commands leave together, but the callbacks run as the answers come in and move
        // `step` forward, so an error is attributed to the command that was being answered.
        opened = opening.login_examine_and_search(
            user, password, INBOX, "ALL",
            [&] {
              logged_in();
              step = QStringLiteral("select");
              diag(QStringLiteral("select mailbox début"));
            },
            [&step](const imap_client::ExamineResult&) {
              diag(QStringLiteral("select mailbox OK"));
              step = QStringLiteral("search");
              diag(QStringLiteral("search UID début"));
            });
      });
    } catch (const imap_client::ImapProtocolError& error) {
      // Only a refused search gets this text; a protocol error from another command passes on
      // unchanged to the outer handler.
      if (error.command() != "UID SEARCH") throw;
      throw ImapEngineError(QStringLiteral("IMAP SEARCH KO"));
    }
    const imap_client::ExamineResult& examined = opened.examined;
    QList<qint64> uids = std::move(opened.uids);
    // A mailbox hands out UIDs in ascending order, so descending order puts the newest messages
    // first.
    std::sort(uids.begin(), uids.end(), std::greater<>());
    diag(QStringLiteral("search UID OK uid_count=%1").arg(uids.size()));
    diag(QStringLiteral("UID trouvés : %1").arg(uids.size()));

    const qsizetype offset = page_offset(page_token);
    // An offset past the end gives an empty page. The maximum with 0 matters because QList::mid
    // reads a length of -1 as "everything to the end".
    const QList<qint64> page = offset < uids.size() ? uids.mid(offset, std::max(0, max_results)) : QList<qint64>{};
    diag(QStringLiteral("Slice demandée : %1 mail(s) (offset=%2, max_results=%3)").arg(page.size()).arg(offset).arg(max_results));
    ListingPage result;
    // With 45 messages and max_results 20, the first page gives the token "20" and the second
    // "40". The third holds 5 messages and no token, since 60 isn't below 45.
    if (offset + max_results < uids.size()) result.next_page_token = QString::number(offset + max_results);

    // Covers the fetch of the whole page, whichever batch fails. Not being a login step, it allows
    // the retry after a lost connection.
    step = QStringLiteral("fetch_batch_1");
    result.messages = fetch_lightweight_page(*connection, page, examined.uidvalidity);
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
    // Logged before the closing, so the error appears ahead of the closing lines; the original
    // exception is then rethrown with its type, which the caller needs to tell a cancellation or a
    // network error.
    diag(QStringLiteral("erreur étape=%1 durée=%2s : %3").arg(step, seconds_since(timer), error_text(error)));
    close_connection();
    throw;
  }
}

// The public error of a failure at a step ("connexion", "login", "select", ...).
QString public_imap_error(const std::exception& error, const QString& step) {
  const QString text = error_text(error).trimmed();
  // Texts that are already public pass through unchanged. This matters because open_connection has
  // translated a login failure once before get_last_emails_with_credentials translates it again.
  if (dynamic_cast<const ImapEngineError*>(&error) &&
      (text.contains(QStringLiteral("n'a pas répondu dans le délai prévu")) ||
       text.startsWith(QLatin1String("Connexion IMAP impossible.")))) {
    return text;
  }
  if (is_timeout(error)) {
    // A time-out while connecting or logging in points to the account or server; a later one gets
    // the text that suggests asking for fewer messages.
    return QString::fromUtf8(is_login_step(step) ? CONNECTION_MESSAGE : TIMEOUT_MESSAGE);
  }
  if (is_login_step(step) || text.toLower().contains(QLatin1String("connexion imap impossible"))) {
    return QString::fromUtf8(CONNECTION_MESSAGE);
  }
  // Other failures after login show their own text, with a generic one for an error that has none.
  return text.isEmpty() ? QStringLiteral("Erreur IMAP") : text;
}

// The summary of one FETCH response of that text; none when it carries no UID.
std::optional<MessageSummary> message_from_fetch_response(const UntaggedResponse& response, const QByteArray& text,
                                                          const QString& uidvalidity) {
  // Without a UID a summary could neither be matched to its batch nor be used for a later
  // download, so the response is skipped.
  const std::optional<qint64> uid = response_uid(text);
  if (!uid) return std::nullopt;
  const QMap<QByteArray, QByteArray> header = parse_header_block(header_literal(response));
  MessageSummary summary;
  summary.id = QString::number(*uid);
  summary.subject = decode_mime_header(header.value("subject"));
  summary.from = decode_mime_header(header.value("from"));
  summary.internal_date = format_internaldate(text);
  const QString date = QString::fromUtf8(header.value("date")).trimmed();
  // The Date header is preferred; the server's INTERNALDATE stands in when the header is missing
  // or blank.
  summary.date = date.isEmpty() ? summary.internal_date : date;
  // Kept with the UID because a UID is only meaningful under its UIDVALIDITY;
  // download_raw_email_with_credentials can compare it before fetching.
  summary.uidvalidity = uidvalidity;
  summary.folder = INBOX;
  const std::optional<ImapValue> structure = extract_bodystructure_from_fetch_part(response);
  if (structure) summary.attachments = attachments_from_bodystructure(*structure, summary.id);
  log_bodystructure_diag(summary.id, structure, summary.attachments);
  return summary;
}

void open_connection(const ImapAccountSettings& account, const EngineOptions& options,
                     std::unique_ptr<ImapConnection>& connection, const SignIn& sign_in) {
  const QString host = account.imap_host.trimmed();
  const QString user = account.imap_user.trimmed();
  // Both checks come before the connection object is created, so a caller's pointer is still null
  // when they fail and nothing is sent.
  if (host.isEmpty() || user.isEmpty()) throw ImapEngineError(QStringLiteral("Configuration IMAP incomplète"));
  if (account.password.isEmpty()) throw ImapEngineError(QStringLiteral("Mot de passe IMAP absent du Keychain"));
  const int port = account.imap_port > 0 ? account.imap_port : 993;
  diag(QStringLiteral("connexion IMAP début host=%1 port=%2").arg(host).arg(port));

  // Stored in the caller's pointer before connecting, so that the caller can still log out if
  // something fails after the LOGIN.
  connection = std::make_unique<ImapConnection>(connect_options(account.imap_ssl, options));
  QString step = QStringLiteral("connexion");
  // `sign_in` may carry on past the LOGIN with EXAMINE and search. This flag separates a failed
  // login, handled here, from a later failure that belongs to the caller.
  bool logged_in = false;
  try {
    connection->connect(host, static_cast<quint16>(port));
    diag(QStringLiteral("connexion IMAP OK"));
    step = QStringLiteral("login");
    diag(QStringLiteral("login début"));
    sign_in(*connection, user, account.password, [&logged_in] {
      logged_in = true;
      diag(QStringLiteral("login OK"));
    });
  } catch (const imap_client::ImapCancelledError&) {
    // The cancellation is rethrown as it is, not turned into an ImapEngineError, because callers
    // recognise it by its type.
    if (!logged_in) logout_imap_safe(connection.get());
    throw;
  } catch (const std::exception& error) {
    if (logged_in) throw;
    diag((step == QLatin1String("login") ? QStringLiteral("login échec : %1") : QStringLiteral("connexion IMAP échec : %1"))
             .arg(error_text(error)));
    // The public text below hides the cause, so this warning is what records that the connection
    // was judged insecure.
    if (dynamic_cast<const imap_client::ImapInsecureConnectionError*>(&error)) {
      zorva_logging::warning_log(QStringLiteral("IMAP"), QStringLiteral("credentials_withheld"),
                                 {{QStringLiteral("reason"), error_text(error)}});
    }
    connection->disconnect();
    // Uses this function's own `step`, which does reach "login", unlike the one kept by
    // scan_attempt.
    throw ImapEngineError(public_imap_error(error, step));
  }
}
}  // namespace

// Signs in with LOGIN alone, where scan_attempt groups EXAMINE and the search with it; the
// download chooses its folder afterwards.
std::unique_ptr<ImapConnection> connect_imap_with_password(const ImapAccountSettings& account,
                                                           const EngineOptions& options) {
  std::unique_ptr<ImapConnection> connection;
  open_connection(account, options, connection,
                  [](ImapConnection& opening, const QString& user, const QString& password,
                     const std::function<void()>& logged_in) {
                    // `logged_in` runs only once login() has returned, so an exception from it is
                    // still treated as a login failure.
                    opening.login(user, password);
                    logged_in();
                  });
  return connection;
}

void logout_imap_safe(ImapConnection* connection) {
  // Makes a second call harmless: once disconnected, there is nothing left to send.
  if (!connection || !connection->is_connected()) return;
  // Cancelled: answers may still be due; LOGOUT goes without waiting behind them.
  if (connection->cancelled()) return connection->logout_and_close_now();
  try {
    // One round trip for both.
    if (connection->mailbox_open()) {
      // CLOSE normally expunges messages marked as deleted, but not in a mailbox opened with
      // EXAMINE, as this engine opens INBOX. Switching to SELECT would change that.
      connection->execute_pipelined({"CLOSE", "LOGOUT"});
    } else {
      connection->logout();
    }
  } catch (const std::exception&) {
  }
  // Placed after the handler so that the connection is dropped whether or not the server answered.
  connection->disconnect();
}

QList<QList<qint64>> chunk_uids(const QList<qint64>& uids, int size) {
  // A size of 0 or less becomes 1; without this the loop would never advance. 25 UIDs with size 10
  // give slices of 10, 10 and 5, and an empty list gives none.
  const qsizetype step = std::max(1, size);
  QList<QList<qint64>> slices;
  for (qsizetype start = 0; start < uids.size(); start += step) slices.append(uids.mid(start, step));
  return slices;
}

// Works window by window: sends the window's commands together, gathers the summaries by UID, then
// goes through its batches in order to build the result. 250 UIDs make 25 batches, sent as a
// window of 20 and one of 5.
QList<MessageSummary> fetch_lightweight_page(ImapConnection& connection, const QList<qint64>& uids,
                                            const QString& uidvalidity) {
  const QList<QList<qint64>> batches = chunk_uids(uids, IMAP_LIGHTWEIGHT_BATCH_SIZE);
  QList<MessageSummary> result;
  for (qsizetype window = 0; window < batches.size(); window += IMAP_PIPELINE_WINDOW) {
    const QList<QList<qint64>> in_flight = batches.mid(window, IMAP_PIPELINE_WINDOW);
    QList<QByteArray> commands;
    for (const QList<qint64>& batch : in_flight) commands.append(lightweight_fetch_command(batch));
    // Data go to the batch that asked for their UID, whichever answer carried them; each answer
    // is analysed as soon as it is read, while the server sends the next ones.
    QHash<qint64, MessageSummary> by_uid;
    QList<imap_client::CommandResult> answers;
    QString unreadable;
    try {
      // `answers` is assigned only if the call returns. After an exception it stays empty, and the
      // batches of this window all take the one-by-one path below.
      answers = connection.execute_pipelined(
          commands, [&](const imap_client::CommandResult& answer) { collect_summaries(answer, uidvalidity, by_uid); });
    } catch (const std::exception& error) {
      // A time-out, a cancellation or a lost connection ends the page here; other errors leave a
      // usable connection, on which the window is fetched again.
      if (ends_the_listing(error, connection)) throw;
      unreadable = error_text(error);
      by_uid.clear();
    }
    for (qsizetype index = 0; index < in_flight.size(); ++index) {
      const QList<qint64>& batch = in_flight[index];
      // Position among the batches of the whole page: the first batch of the second window, out of
      // 25, is "21/25".
      const QString of = QStringLiteral("%1/%2").arg(window + index + 1).arg(batches.size());
      // Started after the pipeline has been read, so it measures the sorting out or the fallback
      // of this batch, not its share of the network time.
      QElapsedTimer batch_timer;
      batch_timer.start();
      diag(QStringLiteral("fetch batch début %1 uids=%2").arg(of, uid_preview(batch)));
      diag(QStringLiteral("FETCH léger batch %1 uids=%2").arg(of, uid_preview(batch)));
      const qsizetype before = result.size();
      if (index >= answers.size()) {
        // The pipeline's answers could not be read: this batch alone, as without pipelining.
        diag(QStringLiteral("pipeline FETCH illisible (%1)").arg(unreadable));
        result += fetch_lightweight_batch_with_fallback(connection, batch, uidvalidity);
      } else if (answers[index].ok() && answers_any_of(batch, by_uid)) {
        take_in_order(batch, by_uid, result);
      } else {
        // Refused: the batch's split fallback, once the pipeline has drained.
        int dropped = 0;
        // Goes straight to the halves, since the full batch has already been tried in the
        // pipeline. The unreadable case above sends the full batch again first, as its outcome
        // isn't known.
        split_failed_batch(connection, batch, uidvalidity, refused_batch_text(batch), result, dropped);
        warn_dropped(dropped);
      }
      const qsizetype count = result.size() - before;
      diag(QStringLiteral("fetch batch fin %1 mails=%2 durée=%3s").arg(of).arg(count).arg(seconds_since(batch_timer)));
      diag(QStringLiteral("batch terminé mails=%1 durée=%2s").arg(count).arg(seconds_since(batch_timer)));
    }
  }
  return result;
}

// The count of dropped UIDs runs through the whole recursion and is reported once at the end, not
// at each split.
QList<MessageSummary> fetch_lightweight_batch_with_fallback(ImapConnection& connection, const QList<qint64>& uids,
                                                            const QString& uidvalidity) {
  QList<MessageSummary> result;
  int dropped = 0;
  fetch_with_splitting(connection, uids, uidvalidity, result, dropped);
  warn_dropped(dropped);
  return result;
}


// Runs scan_attempt at most twice, each time with a new connection. Failures leave as an
// ImapEngineError with the public text, except a cancellation, which keeps its own type and is
// caught ahead of the general handler.
ListingPage get_last_emails_with_credentials(const ImapAccountSettings& account, int max_results,
                                             const std::optional<QString>& page_token, const EngineOptions& options) {
  QElapsedTimer timer;
  timer.start();
  diag(QStringLiteral("imap_generic.get_last_emails_with_credentials début max_results=%1").arg(max_results));
  QString step;
  try {
    return scan_attempt(account, max_results, page_token, options, step);
  } catch (const imap_client::ImapCancelledError&) {
    diag(QStringLiteral("lecture annulée durée=%1s").arg(seconds_since(timer)));
    throw;
  } catch (const std::exception& first) {
    const QString first_text = public_imap_error(first, step);
    // Both forms are tested: the original error still has its type and raw text, while the public
    // one has only its text. Either may allow the retry.
    if (!is_retryable(first, step) && !is_retryable(ImapEngineError(first_text), step)) {
      diag(QStringLiteral("échec final durée=%1s : %2").arg(seconds_since(timer), first_text));
      throw ImapEngineError(first_text);
    }
    diag(QStringLiteral("retry planifié après erreur : %1").arg(first_text));
  }
  diag(QStringLiteral("retry unique tentative 2 après %1s").arg(IMAP_RETRY_WAIT_SEC));
  // Blocks the calling thread for the whole wait; a cancellation set meanwhile takes effect in the
  // second attempt.
  QThread::sleep(IMAP_RETRY_WAIT_SEC);
  try {
    return scan_attempt(account, max_results, page_token, options, step);
  } catch (const imap_client::ImapCancelledError&) {
    throw;
  } catch (const std::exception& second) {
    // scan_attempt has reset `step`, so this text describes where the second attempt failed, not
    // the first.
    const QString text = public_imap_error(second, step);
    diag(QStringLiteral("échec final durée=%1s : %2").arg(seconds_since(timer), text));
    throw ImapEngineError(text);
  }
}

QByteArray download_raw_email_with_credentials(const QString& uid, const ImapAccountSettings& account,
                                               const std::optional<QString>& expected_uidvalidity,
                                               const EngineOptions& options) {
  // Outside the try because a failed sign-in has already closed its connection. There is no retry
  // here, and errors after login reach the caller untranslated.
  std::unique_ptr<ImapConnection> connection = connect_imap_with_password(account, options);
  const auto close_connection = [&connection]() {
    diag(QStringLiteral("fermeture connexion début"));
    logout_imap_safe(connection.get());
    diag(QStringLiteral("fermeture connexion fin"));
  };
  try {
    const imap_client::ExamineResult examined = connection->examine(INBOX);
    // Checked before the FETCH: after a renumbering the same UID could designate another message,
    // and the wrong one would be returned.
    if (expected_uidvalidity && examined.uidvalidity != expected_uidvalidity->trimmed()) {
      throw ImapEngineError(QString::fromUtf8(RENUMBERED_MESSAGE));
    }
    // BODY.PEEK[] asks for the complete message without marking it as read.
    const imap_client::CommandResult answer = connection->uid_fetch(uid.trimmed().toLatin1(), "(BODY.PEEK[])");
    QByteArray message;
    if (answer.ok()) {
      for (const UntaggedResponse& response : answer.untagged) {
        if (!response.text().contains("FETCH")) continue;
        // Only one body item was requested, so its content is the first literal of the first FETCH
        // response. Without a literal, or when the command is refused, the result stays empty.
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
  // `config` has to outlive the lambdas below, which return pointers into it. A missing key gives
  // null, so port and TLS then keep the defaults of ImapAccountSettings: 993 and true.
  const boost::json::object config = older_user_config::load_user_config_readonly();
  const auto value = [&config](const char* key) { return config.if_contains(key); };
  const auto text = [&value](const char* key) {
    const boost::json::value* found = value(key);
    return found ? json_value_text::value_text(*found) : QString();
  };
  ImapAccountSettings account{.imap_host = text("imap_host"), .imap_user = text("imap_user")};
  // A port that can't be read as an integer falls back to 993, as if the key were missing.
  if (const boost::json::value* port = value("imap_port")) account.imap_port = static_cast<int>(json_value_text::to_integer(*port).value_or(993));
  if (const boost::json::value* ssl = value("imap_ssl")) account.imap_ssl = json_value_text::truthy(*ssl);
  // Without a user name the password store isn't consulted; open_connection then refuses the
  // account as incomplete. A password that isn't found becomes an empty one, refused there as
  // well.
  if (!account.imap_user.trimmed().isEmpty()) {
    account.password = secrets_store::get_password(account.imap_user.trimmed(), options.password_store).value_or(QString());
  }
  // No expected UIDVALIDITY is passed, so the renumbering check is skipped for this configuration.
  return download_raw_email_with_credentials(uid, account, std::nullopt, options.engine);
}

}  // namespace imap_generic
