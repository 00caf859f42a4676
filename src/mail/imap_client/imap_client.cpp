// The read-only IMAP4rev1 client: connection, commands, responses and literals.
#include "mail/imap_client/imap_client.h"

#include "foundation/zorva_tls_context.h"

#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>

namespace imap_client {

ImapError::ImapError(const QString& message) : std::runtime_error(message.toStdString()) {}

// what() holds UTF-8, since toStdString wrote it that way. Reading it back as UTF-8 keeps the
// accents of the French messages.
QString ImapError::message() const { return QString::fromUtf8(what()); }

ImapNetworkError::ImapNetworkError(const QString& message, QAbstractSocket::SocketError socket_error)
    : ImapError(message), socket_error_(socket_error) {}

ImapProtocolError::ImapProtocolError(const QString& message, QByteArray command, QByteArray status,
                                     QByteArray server_text)
    : ImapError(message),
      command_(std::move(command)),
      status_(std::move(status)),
      server_text_(std::move(server_text)) {}

bool is_loopback_peer(const QHostAddress& peer) { return peer.isLoopback(); }

// An empty list means "keep the default authorities": connect replaces them just when this list
// has certificates. A bundled file from which none can be read has the same effect.
QList<QSslCertificate> application_ca_certificates() {
  const zorva_tls_context::CaBundleResolution bundle = zorva_tls_context::resolve_ca_bundle_path();
  if (bundle.source != zorva_tls_context::CaBundleSource::BUNDLED) return {};
  return QSslCertificate::fromPath(bundle.path, QSsl::Pem);
}

// Joins the text around the literals and leaves their contents out: "BODY[] {5}", "hello" and ")"
// read as "BODY[] {5})". Message content can therefore not be mistaken for protocol words by the
// patterns run on this text.
QByteArray UntaggedResponse::text() const { return segments.join(); }

namespace {

const QByteArray CRLF = "\r\n";

// The word must be given in upper case, the line may use either case. The word has to end at a
// space or at the end of the line, so "* OK" matches "* ok ready" but not "* OKAY".
bool starts_with_word(const QByteArray& line, const QByteArray& word) {
  return line.size() >= word.size() && line.left(word.size()).toUpper() == word &&
         (line.size() == word.size() || line.at(word.size()) == ' ');
}

// The literal size announced at the end of a line ("{123}" or "~{123}"), or -1.
qint64 trailing_literal_size(const QByteArray& line) {
  if (!line.endsWith('}')) return -1;
  const qsizetype open = line.lastIndexOf('{');
  if (open < 0) return -1;
  bool ok = false;
  // The two bytes taken off are the braces: in "A {123}" the brace is at 2 and the size is 7, so
  // three bytes from 3 give 123. Anything but a plain number between the braces fails the
  // conversion and the line counts as having no literal.
  const qint64 size = line.mid(open + 1, line.size() - open - 2).toLongLong(&ok);
  return ok && size >= 0 ? size : -1;
}

// Splits a FETCH item list at top level: spaces inside [...] belong to their item.
QList<QByteArray> split_fetch_items(const QByteArray& list) {
  // "UID BODY.PEEK[HEADER.FIELDS (FROM TO)]" gives two items, because the spaces inside the
  // brackets are kept. Runs of spaces produce no empty items, and unbalanced brackets refuse the
  // whole list.
  QList<QByteArray> items;
  QByteArray current;
  int bracket_depth = 0;
  for (const char c : list) {
    if (c == '[') ++bracket_depth;
    if (c == ']') --bracket_depth;
    if (bracket_depth < 0) throw ImapCommandRefusedError(QStringLiteral("Liste FETCH IMAP mal formée."));
    if (c == ' ' && bracket_depth == 0) {
      if (!current.isEmpty()) items.append(current);
      current.clear();
    } else {
      current.append(c);
    }
  }
  if (bracket_depth != 0) throw ImapCommandRefusedError(QStringLiteral("Liste FETCH IMAP mal formée."));
  if (!current.isEmpty()) items.append(current);
  return items;
}

bool is_allowed_fetch_item(const QByteArray& item) {
  static const QList<QByteArray> plain_items = {"UID", "FLAGS", "INTERNALDATE", "RFC822.SIZE", "BODYSTRUCTURE",
                                                "ENVELOPE"};
  // IMAP names ignore case, so the item is compared in upper case and a caller may write it either
  // way.
  const QByteArray upper = item.toUpper();
  if (plain_items.contains(upper)) return true;
  // A body section read without setting \Seen, with an optional <origin.count> partial.
  static const QRegularExpression peek_section(QStringLiteral(R"(^(BODY|BINARY)\.PEEK\[[^\[\]]*\](<\d+(\.\d+)?>)?$)"));
  // The pattern is anchored at both ends, so nothing may follow the section but one partial:
  // "BODY.PEEK[]<0.2048>" passes, while "BODY[]", which would mark the message as read, does not.
  return peek_section.match(QString::fromLatin1(upper)).hasMatch();
}

QString socket_failure_message(QAbstractSocket::SocketError error, const QString& detail) {
  switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
      return QStringLiteral("Le serveur IMAP a refusé la connexion.");
    case QAbstractSocket::RemoteHostClosedError:
      return QStringLiteral("La connexion IMAP a été fermée par le serveur.");
    case QAbstractSocket::HostNotFoundError:
      return QStringLiteral("Serveur IMAP introuvable.");
    default:
      return QStringLiteral("Erreur réseau IMAP : %1").arg(detail);
  }
}

// A string argument: quoted when that can carry it, else nullopt (a literal is needed).
std::optional<QByteArray> quoted_argument(const QString& value) {
  QByteArray quoted = "\"";
  for (const QChar c : value) {
    const char16_t code = c.unicode();
    // A quoted string cannot hold a NUL or a line break, and characters above 0x7e are left to a
    // literal: é is 0xE9, so a password with it returns nullopt here.
    if (code == 0 || code == '\r' || code == '\n' || code > 0x7e) return std::nullopt;
    // Quotes and backslashes are escaped so that the value cannot end its own string early: a"b is
    // sent as "a\"b".
    if (code == '"' || code == '\\') quoted.append('\\');
    quoted.append(static_cast<char>(code));
  }
  quoted.append('"');
  return quoted;
}

}  // namespace

// One outer pair of parentheses is taken off, then each item must be on the read-only list; a
// single refused item refuses them all. "(UID FLAGS)" is checked as UID and FLAGS, and "()" is
// refused as empty.
void check_fetch_items(const QByteArray& items) {
  QByteArray list = items.trimmed();
  if (list.startsWith('(') && list.endsWith(')')) list = list.mid(1, list.size() - 2);
  const QList<QByteArray> parts = split_fetch_items(list);
  if (parts.isEmpty()) throw ImapCommandRefusedError(QStringLiteral("Liste FETCH IMAP vide."));
  for (const QByteArray& part : parts) {
    if (!is_allowed_fetch_item(part)) {
      throw ImapCommandRefusedError(
          QStringLiteral("Élément FETCH IMAP refusé (lecture seule) : %1").arg(QString::fromLatin1(part)));
    }
  }
}

ImapConnection::ImapConnection(ConnectOptions options) : options_(std::move(options)) {}

// Drops the socket without a LOGOUT. A caller that wants to end the session in order has to call
// logout or logout_and_close_now first.
ImapConnection::~ImapConnection() { disconnect(); }

bool ImapConnection::is_encrypted() const { return socket_ && socket_->isEncrypted(); }

bool ImapConnection::is_connected() const {
  return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

// Unread bytes go with the socket, since they belong to the old session and would be taken for
// answers in a new one.
void ImapConnection::disconnect() {
  if (socket_) socket_->abort();
  mailbox_open_ = false;
  buffer_.clear();
  read_position_ = 0;
}

void ImapConnection::connect(const QString& host, quint16 port) {
  host_ = host;
  socket_ = std::make_unique<QSslSocket>();
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  if (!options_.ca_certificates.isEmpty()) configuration.setCaCertificates(options_.ca_certificates);
  // The chain and the host name are both verified by default. encrypt relaxes this just for a
  // pinned peer on the loopback address.
  configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
  socket_->setSslConfiguration(configuration);
  socket_->setPeerVerifyName(host);

  // A pinned handshake waits for the peer's address, known once connected.
  const bool encrypt_at_once = options_.tls_mode == TlsMode::implicit_tls && !options_.pinned_peer_check;
  if (encrypt_at_once) {
    socket_->connectToHostEncrypted(host, port);
  } else {
    socket_->connectToHost(host, port);
  }
  if (!socket_->waitForConnected(options_.timeout_ms)) throw_socket_failure(QStringLiteral("connexion"));
  if (options_.tls_mode == TlsMode::implicit_tls && !encrypt_at_once) encrypt();
  // Commands are small and each waits for its answer: do not hold them back (Nagle).
  socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  if (options_.tls_mode == TlsMode::implicit_tls && !socket_->waitForEncrypted(options_.timeout_ms)) {
    throw_socket_failure(QStringLiteral("négociation TLS"));
  }

  const UntaggedResponse greeting = read_response();
  const QByteArray line = greeting.text();
  // PREAUTH is a session that the server considers logged in already. A BYE or any other first
  // line means that it will not serve this client.
  if (!starts_with_word(line, "* OK") && !starts_with_word(line, "* PREAUTH")) {
    throw ImapProtocolError(QStringLiteral("Le serveur IMAP a refusé la session."), "GREETING", "BYE");
  }
  // Many servers put their capabilities in the greeting, which saves a round trip; CAPABILITY is
  // sent just when the list is still empty.
  read_capabilities_from(line);
  if (capabilities_.isEmpty()) refresh_capabilities();

  const bool offers_starttls = capabilities_.contains(QStringLiteral("STARTTLS"));
  // In this mode a missing offer is fatal, so the session cannot fall back to plain text.
  if (options_.tls_mode == TlsMode::starttls && !offers_starttls) {
    throw ImapInsecureConnectionError(QStringLiteral("Le serveur IMAP ne propose pas STARTTLS."));
  }
  // The remaining mode upgrades when it can and otherwise stays in plain text;
  // ensure_credentials_may_be_sent decides later whether a login may still go out.
  if (options_.tls_mode != TlsMode::implicit_tls && offers_starttls) start_tls();
}

// The order matters: the server's OK, then the test that nothing more has arrived, then the
// handshake, then fresh capabilities. Sending anything between the OK and the handshake would
// break the TLS start.
void ImapConnection::start_tls() {
  const QByteArray tag = next_tag();
  write_bytes(tag + " STARTTLS" + CRLF);
  const CommandResult result = read_until_tagged(tag);
  if (!result.ok()) {
    throw ImapTlsError(QStringLiteral("Le serveur IMAP a refusé STARTTLS."));
  }
  // Bytes sent before the handshake would be read as if they were protected.
  if (socket_->bytesAvailable() > 0 || read_position_ < buffer_.size()) {
    throw ImapTlsError(QStringLiteral("Données inattendues avant la négociation TLS."));
  }
  encrypt();
  // What was announced before encryption could have been altered on the way and may differ from
  // what the server offers now, so none of it is kept.
  capabilities_.clear();
  refresh_capabilities();
}

void ImapConnection::encrypt() {
  // Needs a connected socket, as the peer's address decides. A peer that is not on the loopback
  // keeps the full verification, and the pinned check is not called for it.
  const bool pinned = options_.pinned_peer_check && options_.is_loopback(socket_->peerAddress());
  if (pinned) {
    // The certificate is judged by the check alone: no chain, no host name.
    QSslConfiguration configuration = socket_->sslConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::QueryPeer);
    socket_->setSslConfiguration(configuration);
  }
  socket_->startClientEncryption();
  if (!socket_->waitForEncrypted(options_.timeout_ms)) throw_socket_failure(QStringLiteral("négociation TLS"));
  if (!pinned) return;
  const QSslCertificate leaf = socket_->peerCertificate();
  // QueryPeer lets the handshake succeed without a valid certificate, so from here on nothing but
  // these tests stands between the peer and the login.
  if (leaf.isNull()) {
    disconnect();
    throw ImapTlsError(QStringLiteral("Le serveur IMAP n'a présenté aucun certificat."));
  }
  try {
    // The check refuses by throwing. The socket is dropped before the exception goes on, so a
    // caller that catches it has no open connection to a refused peer.
    options_.pinned_peer_check(leaf);
  } catch (...) {
    disconnect();
    throw;
  }
}

// Reads both forms, "[CAPABILITY ...]" inside a greeting or a tagged answer and the untagged "*
// CAPABILITY ..." line. Text with neither leaves the known list untouched, so this can be called
// on any answer. The names are put in upper case because the lookups use that.
void ImapConnection::read_capabilities_from(const QByteArray& text) {
  const QString line = QString::fromLatin1(text);
  static const QRegularExpression bracketed(QStringLiteral(R"(\[CAPABILITY ([^\]]*)\])"),
                                            QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression untagged(QStringLiteral(R"(^\* CAPABILITY (.*)$)"),
                                           QRegularExpression::CaseInsensitiveOption);
  QRegularExpressionMatch match = bracketed.match(line);
  if (!match.hasMatch()) match = untagged.match(line.trimmed());
  if (!match.hasMatch()) return;
  capabilities_ = match.captured(1).toUpper().split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

void ImapConnection::refresh_capabilities() {
  const CommandResult result = execute("CAPABILITY");
  for (const UntaggedResponse& response : result.untagged) read_capabilities_from(response.text());
}

// Both login methods pass here before they write a byte of the credentials. An encrypted
// connection is accepted at once; a plain one just when the server allows login and the peer is on
// the loopback address.
void ImapConnection::ensure_credentials_may_be_sent() const {
  if (is_encrypted()) return;
  if (capabilities_.contains(QStringLiteral("LOGINDISABLED"))) {
    throw ImapInsecureConnectionError(QStringLiteral(
        "Le serveur IMAP refuse l'identification sans chiffrement et ne propose pas STARTTLS : identifiants non "
        "envoyés."));
  }
  if (!options_.is_loopback(socket_->peerAddress())) {
    throw ImapInsecureConnectionError(
        QStringLiteral("Le serveur IMAP ne propose pas de connexion chiffrée : identifiants non envoyés."));
  }
}

void ImapConnection::send_login(const QByteArray& tag, const QString& user, const QString& password,
                                const QByteArray& behind) {
  ensure_credentials_may_be_sent();
  // With LITERAL+ the size is written as "{2+}" and the bytes follow at once, so the whole login
  // fits in one write. Without it the server must answer "+" before each literal.
  const bool non_synchronizing = capabilities_.contains(QStringLiteral("LITERAL+"));
  QByteArray pending = tag + " LOGIN";
  // Each argument goes quoted when it can, else as a literal (for instance a password with é).
  for (const QString& argument : {user, password}) {
    pending += ' ';
    if (const auto quoted = quoted_argument(argument)) {
      pending += *quoted;
      continue;
    }
    // The announced size counts UTF-8 bytes, not characters: a password of just é is one character
    // but "{2}". A wrong size would make the server read the rest of the command as part of the
    // password.
    const QByteArray bytes = argument.toUtf8();
    pending += '{' + QByteArray::number(bytes.size()) + (non_synchronizing ? "+}" : "}") + CRLF;
    if (!non_synchronizing) {
      // A synchronizing literal waits for the server's go-ahead.
      write_bytes(pending);
      pending.clear();
      const UntaggedResponse answer = read_response();
      // Any answer but "+" is a refusal. The password's bytes must not follow then, as the server
      // would read them as a new command.
      if (!answer.text().startsWith('+')) {
        throw ImapProtocolError(QStringLiteral("Identifiants IMAP refusés par le serveur."), "LOGIN", "NO");
      }
    }
    pending += bytes;
  }
  // Commands passed in behind travel in the same write as the end of the login, so they reach the
  // server without waiting for its answer.
  write_bytes(pending + CRLF + behind);
}

void ImapConnection::read_login_answer(const QByteArray& tag) {
  const CommandResult result = read_until_tagged(tag);
  if (!result.ok()) {
    throw ImapProtocolError(QStringLiteral("Identifiants IMAP refusés par le serveur."), "LOGIN", result.status,
                            result.text);
  }
  // Servers often announce more once the user is known. When the answer carries no list, the
  // earlier one stays.
  read_capabilities_from(result.text);
}

void ImapConnection::login(const QString& user, const QString& password) {
  const QByteArray tag = next_tag();
  send_login(tag, user, password, {});
  read_login_answer(tag);
}

void ImapConnection::authenticate_xoauth2(const QString& user, const QString& access_token) {
  ensure_credentials_may_be_sent();
  // The fields are separated by the byte 1. The literals are kept apart on purpose: in "\x01auth"
  // the hexadecimal escape would take the "a" as one of its digits.
  const QByteArray payload =
      ("user=" + user.toUtf8() + "\x01" + "auth=Bearer " + access_token.toUtf8() + "\x01\x01").toBase64();
  const QByteArray tag = next_tag();
  // With SASL-IR the token goes on the command line and saves a round trip. Otherwise it has to
  // wait for the server's "+".
  if (capabilities_.contains(QStringLiteral("SASL-IR"))) {
    write_bytes(tag + " AUTHENTICATE XOAUTH2 " + payload + CRLF);
  } else {
    write_bytes(tag + " AUTHENTICATE XOAUTH2" + CRLF);
    const UntaggedResponse answer = read_response();
    if (!answer.text().startsWith('+')) {
      throw ImapProtocolError(QStringLiteral("Jeton d'accès IMAP refusé par le serveur."), "AUTHENTICATE", "NO");
    }
    write_bytes(payload + CRLF);
  }
  CommandResult result;
  // Untagged lines match neither branch and are passed over until the answer with this tag
  // arrives.
  while (true) {
    const UntaggedResponse response = read_response();
    const QByteArray line = response.text();
    if (line.startsWith('+')) {
      // The server's error challenge: an empty answer lets it finish with NO.
      write_bytes(CRLF);
    } else if (line.startsWith(tag + ' ')) {
      const QByteArray rest = line.mid(tag.size() + 1);
      result.status = rest.left(rest.indexOf(' ')).toUpper();
      result.text = rest.mid(result.status.size()).trimmed();
      break;
    }
  }
  if (!result.ok()) {
    throw ImapProtocolError(QStringLiteral("Jeton d'accès IMAP refusé par le serveur."), "AUTHENTICATE",
                            result.status);
  }
  read_capabilities_from(result.text);
}

QByteArray ImapConnection::examine_command(const QString& mailbox) {
  const auto name = quoted_argument(mailbox);
  // No literal is used for a folder name, so one that cannot be quoted, such as a name with é, is
  // refused before anything is sent.
  if (!name) throw ImapCommandRefusedError(QStringLiteral("Nom de dossier IMAP non pris en charge."));
  return "EXAMINE " + *name;
}

ExamineResult ImapConnection::examined_from(const CommandResult& result) {
  if (!result.ok()) {
    throw ImapProtocolError(QStringLiteral("Le serveur IMAP a refusé l'ouverture du dossier."), "EXAMINE",
                            result.status, result.text);
  }
  // Set just after an accepted answer, and CLOSE is allowed by this flag alone.
  mailbox_open_ = true;
  ExamineResult examined;
  examined.read_only = result.text.toUpper().contains("[READ-ONLY]");
  static const QRegularExpression uidvalidity(QStringLiteral(R"(\[UIDVALIDITY (\d+)\])"),
                                              QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression exists(QStringLiteral(R"(^\* (\d+) EXISTS)"),
                                         QRegularExpression::CaseInsensitiveOption);
  // The server may send these lines in any order and among others, so each one is tried against
  // both patterns. A value that is never sent keeps its initial state in the result.
  for (const UntaggedResponse& response : result.untagged) {
    const QString line = QString::fromLatin1(response.text());
    if (const auto match = uidvalidity.match(line); match.hasMatch()) examined.uidvalidity = match.captured(1);
    if (const auto match = exists.match(line); match.hasMatch()) examined.exists = match.captured(1).toLongLong();
  }
  return examined;
}

QList<qint64> ImapConnection::uids_from(const CommandResult& result) {
  if (!result.ok()) {
    throw ImapProtocolError(QStringLiteral("Recherche IMAP refusée par le serveur."), "UID SEARCH",
                            result.status, result.text);
  }
  QList<qint64> uids;
  for (const UntaggedResponse& response : result.untagged) {
    const QByteArray line = response.text();
    // A server may spread its hits over several SEARCH lines, and all of them are gathered. The 8
    // bytes skipped below are "* SEARCH": "* SEARCH 4 9" gives 4 and 9, and a bare "* SEARCH"
    // gives none.
    if (!starts_with_word(line, "* SEARCH")) continue;
    for (const QByteArray& word : line.mid(8).split(' ')) {
      bool ok = false;
      const qint64 uid = word.trimmed().toLongLong(&ok);
      if (ok) uids.append(uid);
    }
  }
  return uids;
}

ExamineResult ImapConnection::examine(const QString& mailbox) {
  const QByteArray command = examine_command(mailbox);
  // Cleared before the command because a failed EXAMINE leaves no folder selected. The name is
  // checked first, so an unusable name throws while the open folder is still valid.
  mailbox_open_ = false;
  return examined_from(execute(command));
}

QList<qint64> ImapConnection::uid_search(const QByteArray& criteria) { return uids_from(execute("UID SEARCH " + criteria)); }

ExaminedAndSearched ImapConnection::examine_and_search(const QString& mailbox, const QByteArray& criteria,
                                                       const std::function<void(const ExamineResult&)>& on_examined) {
  return examine_and_search_behind(nullptr, mailbox, criteria, {}, on_examined);
}

ExaminedAndSearched ImapConnection::login_examine_and_search(
    const QString& user, const QString& password, const QString& mailbox, const QByteArray& criteria,
    const std::function<void()>& on_logged_in, const std::function<void(const ExamineResult&)>& on_examined) {
  const Credentials credentials{.user = user, .password = password};
  return examine_and_search_behind(&credentials, mailbox, criteria, on_logged_in, on_examined);
}

// Writes EXAMINE and UID SEARCH together, behind the login if there is one, and reads the answers
// in the order sent, which saves waiting for each in turn. The callbacks run between the reads, so
// on_examined is called before the search result is known.
ExaminedAndSearched ImapConnection::examine_and_search_behind(
    const Credentials* login, const QString& mailbox, const QByteArray& criteria,
    const std::function<void()>& on_logged_in, const std::function<void(const ExamineResult&)>& on_examined) {
  const QByteArray examine = examine_command(mailbox);
  const QByteArray search = "UID SEARCH " + criteria;
  // These lines go straight to write_bytes and do not pass through execute, so its checks are
  // repeated here before the first byte is sent.
  check_allowed(examine);
  check_allowed(search);
  ensure_open();
  check_not_cancelled(examine);
  // Tags must be taken in the order in which the commands are sent: read_until_tagged skips
  // answers with a lower number as left over and would throw on a higher one.
  const QByteArray login_tag = login ? next_tag() : QByteArray();
  const QByteArray examine_tag = next_tag();
  const QByteArray search_tag = next_tag();
  const QByteArray lines = examine_tag + ' ' + examine + CRLF + search_tag + ' ' + search + CRLF;
  if (login) {
    send_login(login_tag, login->user, login->password, lines);
    read_login_answer(login_tag);
    if (on_logged_in) on_logged_in();
  } else {
    write_bytes(lines);
  }
  mailbox_open_ = false;
  ExaminedAndSearched result;
  const CommandResult examined = read_until_tagged(examine_tag);
  if (examined.ok()) {
    result.examined = examined_from(examined);
    if (on_examined) on_examined(result.examined);
  }
  // A cancellation here leaves the search's answer unread. A later LOGOUT still works, because its
  // tag is higher and the old answer is skipped.
  check_not_cancelled(search);
  const CommandResult searched = read_until_tagged(search_tag);
  // A refused EXAMINE throws only now, the search's answer read and left aside.
  if (!examined.ok()) examined_from(examined);
  result.uids = uids_from(searched);
  return result;
}

CommandResult ImapConnection::uid_fetch(const QByteArray& uid_set, const QByteArray& items) {
  return execute("UID FETCH " + uid_set + ' ' + items);
}

CommandResult ImapConnection::noop() { return execute("NOOP"); }

CommandResult ImapConnection::close() {
  // On a folder opened with EXAMINE, CLOSE removes no messages. The flag is cleared below even
  // when the server answers NO.
  CommandResult result = execute("CLOSE");
  mailbox_open_ = false;
  return result;
}

CommandResult ImapConnection::logout() {
  CommandResult result = execute("LOGOUT");
  disconnect();
  return result;
}

// The three checks run before a tag is taken or a byte is written, so a refused or cancelled
// command leaves the connection as it was.
CommandResult ImapConnection::execute(const QByteArray& command) {
  check_allowed(command);
  ensure_open();
  check_not_cancelled(command);
  const QByteArray tag = next_tag();
  write_bytes(tag + ' ' + command + CRLF);
  return read_until_tagged(tag, command.toUpper() == "LOGOUT");
}

QList<CommandResult> ImapConnection::execute_pipelined(const QList<QByteArray>& commands,
                                                      const std::function<void(const CommandResult&)>& on_answer) {
  // All commands are judged before the first is sent, against the state before the batch: a CLOSE
  // placed after an EXAMINE in the same list is refused if no folder was open already.
  for (const QByteArray& command : commands) check_allowed(command);
  ensure_open();
  QByteArrayList tags;
  QByteArray lines;
  for (const QByteArray& command : commands) {
    check_not_cancelled(command);
    tags.append(next_tag());
    lines += tags.back() + ' ' + command + CRLF;
  }
  write_bytes(lines);
  QList<CommandResult> results;
  for (qsizetype index = 0; index < tags.size(); ++index) {
    // The first command was tested just before the write. If a later test throws, the remaining
    // answers stay unread and are skipped by their tag numbers.
    if (index > 0) check_not_cancelled(commands.at(index));
    // A NO or BAD does not stop the reading; it is returned in its place, so results and commands
    // share their index and the caller has to test each one.
    results.append(read_until_tagged(tags.at(index), commands.at(index).toUpper() == "LOGOUT"));
    if (on_answer) on_answer(results.back());
  }
  return results;
}

void ImapConnection::logout_and_close_now() {
  if (is_connected()) {
    try {
      // The answer is not awaited, so ending costs no round trip. A failed write is ignored
      // because the connection is dropped next in either case.
      write_bytes(next_tag() + " LOGOUT" + CRLF);
    } catch (const ImapError&) {
    }
  }
  disconnect();
}

void ImapConnection::check_not_cancelled(const QByteArray& command) const {
  if (!cancelled()) return;
  const QByteArray verb = command.toUpper();
  // These two are let through after a cancellation so that the session can still be ended in
  // order.
  if (verb == "LOGOUT" || verb == "CLOSE") return;
  throw ImapCancelledError(QStringLiteral("Lecture de la boîte mail annulée."));
}

void ImapConnection::check_allowed(const QByteArray& command) const {
  const auto refuse = [&command]() {
    // Just the first word, cut to 40 bytes, goes into the message, so the arguments of a refused
    // command are not repeated in an error.
    const QByteArray verb = command.left(command.indexOf(' ')).toUpper();
    throw ImapCommandRefusedError(
        QStringLiteral("Commande IMAP refusée (lecture seule) : %1").arg(QString::fromLatin1(verb.left(40))));
  };
  // A line break would end this command and let the rest run as a second one that was never
  // checked.
  if (command.contains('\r') || command.contains('\n') || command.contains('\0')) refuse();
  const QList<QByteArray> words = command.split(' ');
  const QByteArray verb = words.value(0).toUpper();
  if (verb == "CAPABILITY" || verb == "NOOP" || verb == "LOGOUT") {
    if (words.size() != 1) refuse();
    return;
  }
  if (verb == "CLOSE") {
    if (words.size() != 1 || !mailbox_open_) refuse();
    return;
  }
  if (verb == "EXAMINE") {
    if (words.size() < 2) refuse();
    return;
  }
  // refuse throws, so the code below can rely on three words being there. What is not named in
  // this method, including SELECT, STORE and EXPUNGE, ends here.
  if (verb != "UID" || words.size() < 3) refuse();
  const QByteArray sub_command = words.at(1).toUpper();
  if (sub_command == "SEARCH") return;
  if (sub_command != "FETCH" || words.size() < 4) refuse();
  // Allows just digits, commas, colons and stars, starting with a digit or a star: "1:5,9" passes,
  // "a" and ",5" do not.
  static const QRegularExpression uid_set(QStringLiteral(R"(^[0-9*][0-9,:*]*$)"));
  if (!uid_set.match(QString::fromLatin1(words.at(2))).hasMatch()) refuse();
  // The 3 stands for the spaces after the first three words: in "UID FETCH 5 (UID)" 3 + 5 + 1 + 3
  // is 12, where the parenthesis starts. The items are cut from the command whole because the
  // split above would break a section that holds spaces.
  const qsizetype items_start = words.at(0).size() + words.at(1).size() + words.at(2).size() + 3;
  check_fetch_items(command.mid(items_start));
}

// The counter just rises and is not reset here. read_until_tagged compares these numbers to tell
// an old answer from the awaited one.
QByteArray ImapConnection::next_tag() { return "z" + QByteArray::number(++tag_counter_); }

void ImapConnection::ensure_open() const {
  if (!is_connected()) {
    throw ImapNetworkError(QStringLiteral("La connexion IMAP n'est pas ouverte."),
                           QAbstractSocket::NetworkError);
  }
}

namespace {

// The number of a tag of ours ("z12"), or -1.
int tag_number(const QByteArray& line) {
  if (!line.startsWith('z')) return -1;
  const qsizetype space = line.indexOf(' ');
  bool ok = false;
  // For "z12 OK" the space is at 3 and two bytes from 1 give 12. Without a space the length -1
  // takes the rest of the line.
  const int number = line.mid(1, space < 0 ? -1 : space - 1).toInt(&ok);
  return ok ? number : -1;
}

}  // namespace

// Collects untagged responses until the answer with this tag arrives, and returns a NO or BAD like
// an OK; judging it is left to the caller. A line that fits no known form throws.
CommandResult ImapConnection::read_until_tagged(const QByteArray& tag, bool bye_expected) {
  CommandResult result;
  const int wanted = tag_number(tag);
  while (true) {
    UntaggedResponse response = read_response();
    // Just the text before the first literal is tested, so what follows a literal is not taken for
    // a tagged answer.
    const QByteArray first = response.segments.value(0);
    if (first.startsWith(tag + ' ')) {
      const QByteArray rest = first.mid(tag.size() + 1);
      const qsizetype space = rest.indexOf(' ');
      // "z4 OK [READ-ONLY] done" gives the status OK and the text "[READ-ONLY] done". An answer
      // that is a bare status has an empty text.
      result.status = (space < 0 ? rest : rest.left(space)).toUpper();
      result.text = space < 0 ? QByteArray() : rest.mid(space + 1);
      return result;
    }
    // The server ends the session on its own, so the awaited answer will not come. After LOGOUT a
    // BYE is normal and is kept with the other untagged lines.
    if (starts_with_word(first, "* BYE") && !bye_expected) {
      disconnect();
      throw ImapNetworkError(QStringLiteral("La connexion IMAP a été fermée par le serveur."),
                             QAbstractSocket::RemoteHostClosedError);
    }
    if (first.startsWith("* ")) {
      result.untagged.append(std::move(response));
      continue;
    }
    // The answer to an earlier command whose reading was given up (a cancelled pipeline).
    if (const int number = tag_number(first); number >= 0 && number < wanted) continue;
    throw ImapProtocolError(QStringLiteral("Réponse IMAP inattendue du serveur."), "", "");
  }
}

void ImapConnection::write_bytes(const QByteArray& bytes) {
  if (socket_->write(bytes) != bytes.size()) throw_socket_failure(QStringLiteral("envoi"));
  // One wait may send just part of the bytes, hence the loop. The timeout applies to each wait and
  // not to the whole write.
  while (socket_->bytesToWrite() > 0) {
    if (!socket_->waitForBytesWritten(options_.timeout_ms)) throw_socket_failure(QStringLiteral("envoi"));
  }
}

void ImapConnection::fill_buffer() {
  // Waits just when nothing has arrived yet. The timeout starts afresh with each call, so a slow
  // answer that keeps coming is not cut off.
  if (socket_->bytesAvailable() == 0 && !socket_->waitForReadyRead(options_.timeout_ms)) {
    throw_socket_failure(QStringLiteral("lecture"));
  }
  // Consumed bytes are dropped once they are most of the buffer, so that each byte moves at most once.
  if (read_position_ > 0 && read_position_ >= buffer_.size() / 2) {
    buffer_.remove(0, read_position_);
    read_position_ = 0;
  }
  buffer_ += socket_->readAll();
}

// The rest of the response is still on its way and would be read as new lines, so the connection
// cannot be used further and is dropped before the throw.
void ImapConnection::fail_oversized(const QString& what) {
  disconnect();
  throw ImapProtocolError(QStringLiteral("Réponse IMAP trop volumineuse (%1) : connexion fermée.").arg(what), "", "");
}

QByteArray ImapConnection::read_line() {
  // Marks how far the search for a line end has come, so bytes already looked at are not searched
  // again after each refill.
  qsizetype scanned = read_position_;
  while (true) {
    const qsizetype newline = buffer_.indexOf('\n', scanned);
    if (newline >= 0) {
      // The limit is tested in two places: here for a line that arrived complete, and below for
      // one whose end has not come, which would otherwise let the buffer grow without bound.
      if (newline - read_position_ > MAX_RESPONSE_LINE_BYTES) fail_oversized(QStringLiteral("ligne"));
      QByteArray line = buffer_.mid(read_position_, newline - read_position_);
      read_position_ = newline + 1;
      // A line that ends in a bare line feed is accepted as well.
      if (line.endsWith('\r')) line.chop(1);
      return line;
    }
    if (buffer_.size() - read_position_ > MAX_RESPONSE_LINE_BYTES) fail_oversized(QStringLiteral("ligne"));
    // The unread length stays the same when fill_buffer drops the consumed bytes. With 1000 bytes
    // and position 600, 400 are unread; the 600 are removed, the position becomes 0 and the search
    // goes on at 400.
    const qsizetype unread_before = buffer_.size() - read_position_;
    fill_buffer();
    scanned = read_position_ + unread_before;  // the buffer may have been compacted
  }
}

QByteArray ImapConnection::read_exact(qint64 count) {
  // The announced size is tested before any of it is read, so an excessive number cannot fill the
  // memory.
  if (count > MAX_LITERAL_BYTES) fail_oversized(QStringLiteral("littéral"));
  while (buffer_.size() - read_position_ < count) fill_buffer();
  QByteArray data = buffer_.mid(read_position_, count);
  read_position_ += count;
  return data;
}

// Alternates text and literals until a line announces none, so there is one more segment than
// there are literals. "* 1 FETCH (BODY[] {5}", then "hello", then ")" gives two segments and one
// literal. Literals are taken by length, so line breaks inside them do no harm.
UntaggedResponse ImapConnection::read_response() {
  UntaggedResponse response;
  QByteArray line = read_line();
  while (true) {
    response.segments.append(line);
    const qint64 literal_size = trailing_literal_size(line);
    if (literal_size < 0) return response;
    response.literals.append(read_exact(literal_size));
    line = read_line();
  }
}

void ImapConnection::throw_socket_failure(const QString& during) {
  const QAbstractSocket::SocketError error = socket_->error();
  // A timeout is tested first, so one that happens during the TLS handshake is reported as a
  // timeout and not as a TLS failure.
  if (error == QAbstractSocket::SocketTimeoutError) {
    throw ImapTimeoutError(QStringLiteral("Délai d'attente IMAP dépassé (timeout) pendant : %1.").arg(during));
  }
  const QList<QSslError> tls_errors = socket_->sslHandshakeErrors();
  if (!tls_errors.isEmpty() || error == QAbstractSocket::SslHandshakeFailedError ||
      error == QAbstractSocket::SslInternalError || error == QAbstractSocket::SslInvalidUserDataError) {
    QStringList reasons;
    for (const QSslError& tls_error : tls_errors) reasons.append(tls_error.errorString());
    // Some handshake failures come without a list of certificate errors; the socket's own text
    // then keeps the message from ending empty.
    if (reasons.isEmpty()) reasons.append(socket_->errorString());
    throw ImapTlsError(QStringLiteral("Échec de la connexion sécurisée IMAP : %1").arg(reasons.join(QStringLiteral("; "))));
  }
  throw ImapNetworkError(socket_failure_message(error, socket_->errorString()), error);
}

}  // namespace imap_client
