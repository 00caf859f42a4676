// Proton Mail Bridge engine: errors and their classification, the read-only guard, the trust
// of the Bridge's certificate, the connection, the listing, the download and the test.
#include "mail/connectors/proton/proton_imap.h"

#include "foundation/zorva_storage_paths.h"
#include "mail/connectors/imap/imap_engine.h"
#include "mail/connectors/scan/mail_scan_readonly_adapter.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSettings>

#include <boost/json/value.hpp>

#include <algorithm>
#include <limits>
#include <system_error>

namespace proton_imap {

using imap_client::CommandResult;
using imap_client::ImapConnection;
using mail_message_summary::ListingPage;
using mail_message_summary::MessageSummary;

ProtonBridgeError::ProtonBridgeError(const QString& message, FailureCause cause)
    : std::runtime_error(message.toStdString()), cause_(std::move(cause)) {}

// Decodes as UTF-8 what the constructor stored with toStdString(), so accented words survive the
// round trip; classify_own_message() searches for some of them.
QString ProtonBridgeError::message() const { return QString::fromUtf8(what()); }

// ---------------------------------------------------------------------------------------
// Classification

namespace {

// A system cause with one of these numbers is reported as server_refused, where a foreign failure
// would otherwise become network_error and an own one would be sorted by its message.
bool is_refused_number(int number) { return number == 61 || number == 111 || number == 10061; }

bool contains_any(const QString& text, std::initializer_list<const char*> words,
                  Qt::CaseSensitivity sensitivity = Qt::CaseInsensitive) {
  for (const char* word : words) {
    if (text.contains(QString::fromUtf8(word), sensitivity)) return true;
  }
  return false;
}

// Pairs a code with its user message. Codes missing from the table, such as server_refused,
// network_error and provider_unavailable, share MSG_BRIDGE_UNAVAILABLE, so only the code tells
// them apart.
BridgeErrorClass of_code(const char* code) {
  const QString word = QString::fromLatin1(code);
  static const QHash<QString, QString> messages = {
      {QStringLiteral("connection_timeout"), MSG_TIMEOUT},
      {QStringLiteral("credentials_missing"), MSG_CREDENTIALS_MISSING},
      {QStringLiteral("uidvalidity_mismatch"), MSG_UIDVALIDITY_MISMATCH},
      {QStringLiteral("legacy_sequence_ref"), MSG_LEGACY_SEQUENCE_REF},
      {QStringLiteral("invalid_uid"), MSG_INVALID_UID},
      {QStringLiteral("authentication_failed"), MSG_AUTH_FAILED},
      {QStringLiteral("ssl_error"), MSG_TLS},
  };
  return {word, messages.value(word, MSG_BRIDGE_UNAVAILABLE)};
}

// Rules of the engine's own errors, by message.
BridgeErrorClass classify_own_message(const QString& text) {
  // The first matching rule wins, so the order is part of the result: a text naming both "login"
  // and "tls" becomes authentication_failed, not ssl_error. The words are looked up in the
  // exception's own text, so rewording a message can change its class.
  if (contains_any(text, {"Identifiants", "manquants"}, Qt::CaseSensitive)) return of_code("credentials_missing");
  if (text.contains(QLatin1String("UIDVALIDITY"))) return of_code("uidvalidity_mismatch");
  if (contains_any(text, {"obsolète", "séquence IMAP"}, Qt::CaseSensitive)) return of_code("legacy_sequence_ref");
  if (text.contains(QLatin1String("UID Proton invalide"))) return of_code("invalid_uid");
  if (text.contains(QLatin1String("Authentification")) || contains_any(text, {"login"})) {
    return of_code("authentication_failed");
  }
  if (text.contains(QString::fromUtf8("sécurité")) || contains_any(text, {"tls", "ssl"})) return of_code("ssl_error");
  if (text.contains(QString::fromUtf8("Délai")) || contains_any(text, {"timeout"})) return of_code("connection_timeout");
  return of_code("provider_unavailable");
}

}  // namespace

// Reduces an exception to a kind, a system error number and a text. An own error hands back the
// cause it was built with, so an already wrapped failure keeps its origin. The casts are tried in
// order and the first match wins; a class derived from another one tested here has to come before
// it.
FailureCause failure_cause_of(const std::exception& failure) {
  const QString text = QString::fromUtf8(failure.what());
  if (const auto* own = dynamic_cast<const ProtonBridgeError*>(&failure)) return own->cause();
  if (dynamic_cast<const imap_client::ImapTimeoutError*>(&failure)) return {FailureKind::timeout, 0, text};
  if (const auto* network = dynamic_cast<const imap_client::ImapNetworkError*>(&failure)) {
    switch (network->socket_error()) {
      case QAbstractSocket::ConnectionRefusedError:
        return {FailureKind::refused, 0, text};
      // Filed as protocol so that classify_bridge_error() looks at the words of the text and falls
      // back to provider_unavailable, where a system kind would give network_error.
      case QAbstractSocket::RemoteHostClosedError:
        return {FailureKind::protocol, 0, text};  // the server ended the exchange
      default:
        // The number stays 0 because a Qt socket error is not a system error number;
        // classify_bridge_error() then answers network_error.
        return {FailureKind::system, 0, text};
    }
  }
  if (dynamic_cast<const imap_client::ImapTlsError*>(&failure)) return {FailureKind::system, 0, text};
  // The prefix puts "tls" into the text, which leads classify_bridge_error() to ssl_error unless
  // an authentication word is found first.
  if (dynamic_cast<const imap_client::ImapInsecureConnectionError*>(&failure)) {
    // STARTTLS asked and not offered, or no protection at all: a security answer of the server.
    return {FailureKind::protocol, 0, QStringLiteral("STARTTLS : ") + text};
  }
  if (const auto* protocol = dynamic_cast<const imap_client::ImapProtocolError*>(&failure)) {
    // The server's own words are preferred because the classification searches them; the
    // exception's text serves only when the server sent nothing but blanks.
    const QString server_text = QString::fromUtf8(protocol->server_text()).trimmed();
    return {FailureKind::protocol, 0, server_text.isEmpty() ? text : server_text};
  }
  if (const auto* system = dynamic_cast<const std::system_error*>(&failure)) {
    // Comparing with std::errc works across platforms, whatever the raw value is. That raw value
    // is kept in the cause for is_refused_number().
    if (system->code() == std::errc::connection_refused) return {FailureKind::refused, system->code().value(), text};
    if (system->code() == std::errc::timed_out) return {FailureKind::timeout, system->code().value(), text};
    return {FailureKind::system, system->code().value(), text};
  }
  return {FailureKind::other, 0, text};
}

// Own errors are sorted by their cause first and then by message, all others by the cause derived
// from their type. A refused connection shows why the cause matters: connect_imap() wraps it with
// MSG_BRIDGE_UNAVAILABLE, a message several codes share, and only the kind "refused" still leads
// to server_refused here.
BridgeErrorClass classify_bridge_error(const std::exception& failure) {
  if (const auto* own = dynamic_cast<const ProtonBridgeError*>(&failure)) {
    const FailureCause& cause = own->cause();
    if (cause.kind == FailureKind::refused ||
        (cause.kind == FailureKind::system && is_refused_number(cause.system_error_number))) {
      return of_code("server_refused");
    }
    if (cause.kind == FailureKind::timeout) return of_code("connection_timeout");
    return classify_own_message(own->message());
  }
  const FailureCause cause = failure_cause_of(failure);
  const QString text = cause.text;
  switch (cause.kind) {
    case FailureKind::timeout:
      return of_code("connection_timeout");
    case FailureKind::refused:
      return of_code("server_refused");
    case FailureKind::system:
      return of_code(is_refused_number(cause.system_error_number) ? "server_refused" : "network_error");
    case FailureKind::protocol:
      // A substring search without regard to case, so a server answer such as
      // "[AUTHENTICATIONFAILED]" matches "auth". These words are tried before the TLS ones.
      if (contains_any(text, {"auth", "login", "credential", "invalid"})) return of_code("authentication_failed");
      if (contains_any(text, {"ssl", "tls", "certificate"})) return of_code("ssl_error");
      return of_code("provider_unavailable");
    // These kinds say nothing about the reason, so the text is searched below, with
    // provider_unavailable when no word matches.
    case FailureKind::none:
    case FailureKind::other:
      break;
  }
  if (contains_any(text, {"ssl", "tls", "certificate"})) return of_code("ssl_error");
  if (contains_any(text, {"timed out", "timeout"})) return of_code("connection_timeout");
  if (contains_any(text, {"refused"})) return of_code("server_refused");
  return of_code("provider_unavailable");
}

// Throws when a command text would change the mailbox. It sees only the text it is given and sends
// nothing, so callers must keep that text in step with the command they send. Upper-casing first
// lets the case-sensitive searches find "uid store" too.
void assert_readonly_peek_contract(const QString& command) {
  const QString text = command.trimmed().toUpper();
  if (contains_any(text, {"STORE", "+FLAGS", "-FLAGS"}, Qt::CaseSensitive)) {
    throw ProtonBridgeError(QStringLiteral("proton_readonly_violation:STORE"));
  }
  if (text.contains(QLatin1String("EXPUNGE"))) throw ProtonBridgeError(QStringLiteral("proton_readonly_violation:EXPUNGE"));
  // Fetching BODY[] makes the server set the \Seen flag, which BODY.PEEK[] avoids. Blanks are
  // removed so that "BODY [ ]" is recognised as well.
  if (QString(text).remove(QLatin1Char(' ')).contains(QLatin1String("BODY[]")) &&
      !text.contains(QLatin1String("BODY.PEEK"))) {
    throw ProtonBridgeError(QStringLiteral("proton_readonly_violation:BODY_NON_PEEK"));
  }
}

// ---------------------------------------------------------------------------------------
// Trust

namespace {

// Keeps no state between calls: each one opens the application's settings anew, with one entry per
// "host:port" endpoint.
class SettingsBridgeCertificateStore final : public BridgeCertificateStore {
 public:
  std::optional<QString> remembered(const QString& endpoint) override {
    const QString value = settings().value(key(endpoint)).toString().trimmed();
    // A missing entry and a blank one both count as nothing remembered, which connect_imap()
    // treats as a first contact.
    return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
  }
  void remember(const QString& endpoint, const QString& sha256) override {
    QSettings store = settings();
    store.setValue(key(endpoint), sha256);
    store.sync();
  }

 private:
  // QSettings cannot be copied. Returning the temporary directly builds it in the caller's place,
  // so this must stay a single return expression.
  static QSettings settings() {
    return QSettings(zorva_storage_paths::QSETTINGS_ORGANIZATION, zorva_storage_paths::QSETTINGS_APPLICATION);
  }
  static QString key(const QString& endpoint) { return QStringLiteral("proton_bridge/certificate_sha256/") + endpoint; }
};

// Hashes the whole DER certificate into 64 lower-case hex digits. A renewed certificate therefore
// gets a new fingerprint even when its key stays the same.
QString fingerprint(const QSslCertificate& certificate) {
  return QString::fromLatin1(QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha256).toHex());
}

}  // namespace

// Built on the first call, which C++ makes thread-safe for a local static, and shared by the
// callers that bring no store of their own.
BridgeCertificateStore& settings_bridge_certificate_store() {
  static SettingsBridgeCertificateStore store;
  return store;
}

std::optional<QString> InMemoryBridgeCertificateStore::remembered(const QString& endpoint) {
  std::lock_guard lock(mutex_);
  const auto found = certificates_.constFind(endpoint);
  // The value is copied while the lock is held, so the result stays valid when another thread
  // replaces the entry.
  return found == certificates_.cend() ? std::nullopt : std::optional<QString>(*found);
}

void InMemoryBridgeCertificateStore::remember(const QString& endpoint, const QString& sha256) {
  std::lock_guard lock(mutex_);
  certificates_.insert(endpoint, sha256);
}

// ---------------------------------------------------------------------------------------
// Connection

namespace {

const QString INBOX = QString::fromLatin1(DEFAULT_MAILBOX);

// Narrower than QChar::isDigit(), which also accepts digits of other scripts. UIDs pass this test
// before they go into an IMAP command, so nothing but 0 to 9 can get there.
bool ascii_digits(const QString& text) {
  // Needed because all_of() is true for an empty range.
  if (text.isEmpty()) return false;
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

// After a failure: LOGOUT when the Bridge still answers, else the socket closed at once (a
// LOGOUT behind a time-out would wait as long again).
void release_after_failure(ImapConnection* connection, const std::exception& failure) {
  // The connection is null when connect_imap() threw, since it releases its own connection before
  // it does.
  if (!connection) return;
  if (dynamic_cast<const imap_client::ImapTimeoutError*>(&failure)) return connection->disconnect();
  imap_generic::logout_imap_safe(connection);
}

// The UID of a FETCH answer's message: the first non-empty literal of a FETCH response.
QByteArray first_literal(const CommandResult& answer) {
  for (const imap_client::UntaggedResponse& response : answer.untagged) {
    // A server may mix other untagged lines, such as "* 5 EXISTS", into the answer.
    if (!response.text().toUpper().contains("FETCH")) continue;
    for (const QByteArray& literal : response.literals) {
      if (!literal.isEmpty()) return literal;
    }
  }
  return {};
}

// The UID must already have passed ascii_digits(). An empty result stands for a refused command as
// well as for a UID the folder does not hold: the listing skips it and the download returns it as
// it is.
QByteArray fetch_whole_message(ImapConnection& connection, const QString& uid) {
  assert_readonly_peek_contract(QStringLiteral("UID FETCH (BODY.PEEK[])"));
  const CommandResult answer = connection.uid_fetch(uid.toLatin1(), "(BODY.PEEK[])");
  return answer.ok() ? first_literal(answer) : QByteArray();
}

// EXAMINE opens the folder read-only on the server's side. Its refusals become own errors that
// keep their cause. Other exceptions pass unchanged, because release_after_failure() goes by the
// type: a wrapped time-out would no longer be recognised and would cost a LOGOUT.
QString select_folder_readonly(ImapConnection& connection, const QString& folder) {
  imap_client::ExamineResult examined;
  try {
    examined = connection.examine(folder);
  } catch (const imap_client::ImapProtocolError& refused) {
    throw ProtonBridgeError(MSG_BRIDGE_UNAVAILABLE, failure_cause_of(refused));
  } catch (const imap_client::ImapCommandRefusedError& refused) {
    throw ProtonBridgeError(MSG_BRIDGE_UNAVAILABLE, failure_cause_of(refused));
  }
  assert_readonly_peek_contract(QStringLiteral("SELECT %1 readonly=True").arg(folder));
  // Empty when the server gave no UIDVALIDITY; download_raw_email() then skips its comparison.
  return examined.uidvalidity.trimmed();
}

// The offset a page token names: a whole number, 0 when absent, negative or unreadable.
qsizetype page_offset(const std::optional<QString>& page_token) {
  if (!page_token) return 0;
  QString text = page_token->trimmed();
  // One plus sign is allowed and has to go before the digit test: "+20" gives 20, while "-5" and
  // "abc" give 0.
  if (text.startsWith(QLatin1Char('+'))) text.remove(0, 1);
  if (!ascii_digits(text)) return 0;
  bool ok = false;
  const qlonglong offset = text.toLongLong(&ok);
  // Capped at 2147483647, so that adding a page size to the offset cannot overflow a 64-bit
  // qsizetype. Digits too long for 64 bits fail the conversion and give 0.
  return ok ? static_cast<qsizetype>(std::min<qlonglong>(offset, std::numeric_limits<int>::max())) : 0;
}

}  // namespace

BridgeAccount with_environment_credentials(const BridgeAccount& account) {
  BridgeAccount resolved = account;
  // The two fields fall back differently: a blank user name is replaced, but a password only when
  // none was given. A password given as an empty string is kept and refused below.
  if (resolved.username.trimmed().isEmpty()) resolved.username = mail_scan_readonly_adapter::proton_bridge_user();
  if (!resolved.password) resolved.password = qEnvironmentVariable("PROTON_BRIDGE_PASS");
  resolved.username = resolved.username.trimmed();
  if (resolved.username.isEmpty() || resolved.password->isEmpty()) throw ProtonBridgeError(MSG_CREDENTIALS_MISSING);
  return resolved;
}

// Opens a logged-in connection and pins the certificate on first use: the remembered fingerprint
// is read first, compared when the peer presents its certificate, and stored only once the login
// has succeeded. Failures leave as ProtonBridgeError with their cause, except a cancellation,
// which keeps its type.
std::unique_ptr<ImapConnection> connect_imap(const BridgeAccount& account, const BridgeOptions& options) {
  const QString user = account.username.trimmed();
  const QString password = account.password.value_or(QString());
  if (user.isEmpty() || password.isEmpty()) throw ProtonBridgeError(MSG_CREDENTIALS_MISSING);
  const bridge_endpoint::BridgeEndpoint endpoint =
      resolve_bridge_endpoint(boost::json::value(account.host.toStdString()), boost::json::value(account.port));
  // Only ever a Bridge: never the provider's public servers.
  if (bridge_endpoint::is_public_mail_host_for_engine(endpoint.host)) throw ProtonBridgeError(MSG_BRIDGE_UNAVAILABLE);

  BridgeCertificateStore& certificates =
      options.trust.certificates ? *options.trust.certificates : settings_bridge_certificate_store();
  // Host and port together form the key, so a Bridge on another port has a fingerprint of its own.
  const QString endpoint_key = endpoint.host + QLatin1Char(':') + QString::number(endpoint.port);
  const std::optional<QString> remembered = certificates.remembered(endpoint_key);
  // Stays empty when the peer check is not called, and nothing is remembered then.
  std::optional<QString> presented;
  // The peer check refers to locals of this function and is therefore valid only until
  // connect_imap() returns.
  const imap_client::ConnectOptions connect_options{
      .tls_mode = account.use_starttls ? imap_client::TlsMode::starttls : imap_client::TlsMode::none,
      .ca_certificates = options.trust.ca_certificates.isEmpty() ? imap_client::application_ca_certificates()
                                                                 : options.trust.ca_certificates,
      .timeout_ms = options.socket_timeout_ms,
      .is_loopback = options.trust.is_loopback,
      .cancelled = options.cancelled,
      .pinned_peer_check =
          [&](const QSslCertificate& leaf) {
            presented = fingerprint(leaf);
            // With nothing remembered any fingerprint passes here, and so does the known one. A
            // different one passes only when the caller asked for a replacement.
            if (remembered && *remembered != *presented && !options.replace_remembered_certificate) {
              throw ProtonBridgeError(
                  MSG_TLS, {FailureKind::other, 0, QStringLiteral("certificat du Bridge différent du certificat mémorisé")});
            }
          },
  };
  // Created outside the try block so that the handlers below can still release it.
  auto connection = std::make_unique<ImapConnection>(connect_options);
  try {
    connection->connect(endpoint.host, static_cast<quint16>(endpoint.port));
    connection->login(user, password);
  } catch (const imap_client::ImapCancelledError& cancelled) {
    release_after_failure(connection.get(), cancelled);
    throw;
  } catch (const ProtonBridgeError&) {
    // The socket is closed without a LOGOUT: this error comes from the certificate comparison, and
    // a refused peer gets no further command.
    connection->disconnect();
    throw;
  } catch (const std::exception& failure) {
    release_after_failure(connection.get(), failure);
    throw ProtonBridgeError(classify_bridge_error(failure).message, failure_cause_of(failure));
  }
  // Placed after the login, so a peer that turns the login down never changes the stored
  // fingerprint. The comparison is true for a first contact and for a permitted replacement; an
  // unchanged certificate causes no write.
  if (presented && presented != remembered) certificates.remember(endpoint_key, *presented);
  return connection;
}

QString select_inbox_readonly(ImapConnection& connection) { return select_folder_readonly(connection, INBOX); }

// ---------------------------------------------------------------------------------------
// Listing, download, test

ListingPage get_last_emails(int max_results, const std::optional<QString>& page_token, const BridgeAccount& account,
                            const BridgeOptions& options) {
  // Missing credentials throw here, before any connection is opened.
  const BridgeAccount resolved = with_environment_credentials(account);
  const qsizetype offset = page_offset(page_token);
  std::unique_ptr<ImapConnection> connection = connect_imap(resolved, options);
  try {
    const QString uidvalidity = select_inbox_readonly(*connection);
    // Asks for UIDs, not sequence numbers: a sequence number shifts when a message is removed,
    // while a UID remains usable in a later connection as long as the UIDVALIDITY is the same.
    const CommandResult search = connection->execute("UID SEARCH ALL");
    // A refused search is a failure, never an empty mailbox.
    if (!search.ok()) {
      throw ProtonBridgeError(MSG_BRIDGE_UNAVAILABLE,
                              {FailureKind::protocol, 0, QStringLiteral("IMAP SEARCH KO ") + QString::fromUtf8(search.text)});
    }
    assert_readonly_peek_contract(QStringLiteral("UID SEARCH ALL"));
    QStringList uids;
    for (const imap_client::UntaggedResponse& response : search.untagged) {
      const QByteArray line = response.text();
      if (!line.toUpper().startsWith("* SEARCH")) continue;
      // Skips the 8 characters of "* SEARCH": "* SEARCH 4 7 9" gives 4, 7 and 9, and a bare "*
      // SEARCH" gives an empty list, hence an empty page.
      uids = QString::fromLatin1(line.mid(8)).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
      break;
    }
    ListingPage page;
    const qsizetype total = uids.size();
    // The offset counts from the end of the list. With 10 UIDs, offset 3 and 4 results, end is 7
    // and start is 3, so indexes 6 down to 3 are fetched and the next token is "7". The page after
    // that has end 3 and start 0, and gets no token because 10 - 11 is negative.
    const qsizetype end = total - offset;
    const qsizetype start = std::max<qsizetype>(0, end - std::max(0, max_results));
    // False when the offset reaches past the list or when max_results is zero or negative; the
    // page is then empty and has no token.
    if (end > 0 && start < end) {
      for (qsizetype index = end - 1; index >= start; --index) {
        const QString& uid = uids.at(index);
        if (!ascii_digits(uid)) continue;
        const QByteArray raw = fetch_whole_message(*connection, uid);
        // Skipped messages still count towards the offset, so a page can hold fewer than
        // max_results entries while its token moves on by the full amount.
        if (raw.isEmpty()) continue;
        if (auto summary = summary_of_raw_message(raw, uid, uidvalidity)) page.messages.append(std::move(*summary));
      }
      const qsizetype next_offset = offset + std::max(0, max_results);
      if (total - next_offset > 0) page.next_page_token = QString::number(next_offset);
    }
    imap_generic::logout_imap_safe(connection.get());
    return page;
  } catch (const std::exception& failure) {
    release_after_failure(connection.get(), failure);
    // The original exception goes on with its type intact, which classify_bridge_error() relies
    // on.
    throw;
  }
}

QByteArray download_raw_email(const QString& msg_id, const BridgeAccount& account, const DownloadTarget& target,
                              const BridgeOptions& options) {
  const BridgeAccount resolved = with_environment_credentials(account);
  const QString uid = msg_id.trimmed();
  // The UID and the folder name are both checked before connecting, so a bad argument costs no
  // login.
  if (!ascii_digits(uid)) throw ProtonBridgeError(MSG_INVALID_UID);
  QString folder = target.mailbox.value_or(QString()).trimmed();
  // An absent mailbox and a blank one both mean the inbox.
  if (folder.isEmpty()) folder = INBOX;
  // A line break would end the command and start another one.
  if (folder.contains(QLatin1Char('\r')) || folder.contains(QLatin1Char('\n')) || folder.contains(QChar(0))) {
    throw ProtonBridgeError(MSG_BRIDGE_UNAVAILABLE);
  }
  const QString expected = target.expected_uidvalidity.value_or(QString()).trimmed();
  std::unique_ptr<ImapConnection> connection = connect_imap(resolved, options);
  try {
    // IMAP treats the name INBOX without regard to case, so "inbox" takes the same way.
    const QString current = folder.compare(INBOX, Qt::CaseInsensitive) == 0 ? select_inbox_readonly(*connection)
                                                                            : select_folder_readonly(*connection, folder);
    // Must come before the fetch: once a folder's UIDVALIDITY has changed, the same UID may name
    // another message. Expected "17" against current "18" throws, while an empty value on either
    // side skips the check.
    if (!expected.isEmpty() && !current.isEmpty() && expected != current) {
      throw ProtonBridgeError(MSG_UIDVALIDITY_MISMATCH);
    }
    QByteArray raw = fetch_whole_message(*connection, uid);
    imap_generic::logout_imap_safe(connection.get());
    return raw;
  } catch (const std::exception& failure) {
    release_after_failure(connection.get(), failure);
    throw;
  }
}

// Reports a failure as a code and a message instead of throwing. Only the given credentials count:
// unlike the listing and the download, it does not turn to the environment, so blank fields end as
// credentials_missing without a connection.
BridgeTestResult test_proton_bridge_readonly_connection(const BridgeAccount& account, const BridgeOptions& options) {
  BridgeAccount given = account;
  given.username = account.username.trimmed();
  if (given.username.isEmpty() || given.password.value_or(QString()).isEmpty()) {
    return {false, QStringLiteral("credentials_missing"), MSG_CREDENTIALS_MISSING};
  }
  // Declared outside the try block for the handler's sake; still null there when connect_imap()
  // itself failed.
  std::unique_ptr<ImapConnection> connection;
  try {
    connection = connect_imap(given, options);
    select_inbox_readonly(*connection);
    imap_generic::logout_imap_safe(connection.get());
    return {true, {}, {}};
  } catch (const std::exception& failure) {
    release_after_failure(connection.get(), failure);
    // An error wrapped by connect_imap() still carries its cause, so a closed port is reported as
    // server_refused and a silent one as connection_timeout.
    const BridgeErrorClass classified = classify_bridge_error(failure);
    return {false, classified.code, classified.message};
  }
}

}  // namespace proton_imap
