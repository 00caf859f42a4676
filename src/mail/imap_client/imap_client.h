#pragma once
// A small synchronous IMAP4rev1 client on QSslSocket, read-only by construction.
//
// It runs on the calling thread without an event loop: every wait is bounded by the
// connection's time-out. It sends only the commands the mail readers need (an allow-list:
// CAPABILITY, STARTTLS, LOGIN, AUTHENTICATE XOAUTH2, EXAMINE, UID SEARCH, UID FETCH with
// read-only data items, NOOP, CLOSE after EXAMINE, LOGOUT); anything else is refused before a
// byte is written. It has no SELECT: a mailbox is only ever opened with EXAMINE.
//
// TLS is always verified, host name included. Credentials are never sent in clear, except to
// a loopback server that offers no STARTTLS (a local bridge). Untagged responses are handed
// over raw, with their literals, because callers analyse BODYSTRUCTURE and header text.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <QAbstractSocket>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QSslSocket;

namespace imap_client {

// Base of every failure of the client; the text is French and never holds a secret.
class ImapError : public std::runtime_error {
 public:
  explicit ImapError(const QString& message);
  QString message() const;
};

// No answer within the connection's time-out.
class ImapTimeoutError : public ImapError {
 public:
  using ImapError::ImapError;
};

// The socket could not connect, or was closed or reset by the peer.
class ImapNetworkError : public ImapError {
 public:
  ImapNetworkError(const QString& message, QAbstractSocket::SocketError socket_error);
  QAbstractSocket::SocketError socket_error() const { return socket_error_; }

 private:
  QAbstractSocket::SocketError socket_error_;
};

// The TLS handshake failed or the server's certificate did not verify.
class ImapTlsError : public ImapError {
 public:
  using ImapError::ImapError;
};

// The connection is not protected, so no credential was sent.
class ImapInsecureConnectionError : public ImapError {
 public:
  using ImapError::ImapError;
};

// The server answered a command with NO or BAD, or broke the protocol.
class ImapProtocolError : public ImapError {
 public:
  ImapProtocolError(const QString& message, QByteArray command, QByteArray status, QByteArray server_text = {});
  const QByteArray& command() const { return command_; }  // the verb, e.g. "LOGIN"
  const QByteArray& status() const { return status_; }    // "NO", "BAD" or empty
  // The rest of the server's tagged answer (its own words, never a secret of ours).
  const QByteArray& server_text() const { return server_text_; }

 private:
  QByteArray command_;
  QByteArray status_;
  QByteArray server_text_;
};

// The caller's cancellation flag was set: no further command was sent.
class ImapCancelledError : public ImapError {
 public:
  using ImapError::ImapError;
};

// A command outside the allow-list; nothing was sent.
class ImapCommandRefusedError : public ImapError {
 public:
  using ImapError::ImapError;
};

enum class TlsMode {
  implicit_tls,  // TLS from the first byte
  starttls,      // plain connection upgraded by STARTTLS, which the server must offer
  none,          // plain connection, upgraded by STARTTLS whenever the server offers it
};

// Whether a peer may receive a credential over an unencrypted connection.
using LoopbackPredicate = std::function<bool(const QHostAddress& peer)>;
bool is_loopback_peer(const QHostAddress& peer);

// Judges the leaf certificate of a loopback peer whose chain was not verified; throws to
// refuse the peer (the exception leaves connect() as it was thrown).
using PinnedPeerCheck = std::function<void(const QSslCertificate& leaf)>;

struct ConnectOptions {
  TlsMode tls_mode = TlsMode::implicit_tls;
  // Trusted CA certificates; empty means the system's trust store.
  QList<QSslCertificate> ca_certificates = {};
  // Bound of the connection and of every later wait on it.
  int timeout_ms = 30000;
  LoopbackPredicate is_loopback = is_loopback_peer;
  // Set by its owner (another thread) to stop the work: checked before each command but
  // CLOSE and LOGOUT, and between pipelined answers (ImapCancelledError). Null: never.
  const std::atomic<bool>* cancelled = nullptr;
  // Pinned mode, for a local service with a certificate of its own: when set and the peer is
  // loopback (is_loopback), the TLS handshake runs without chain or host-name verification and
  // this check gets the leaf certificate right after it, before any other byte is sent. A peer
  // that is not loopback gets the normal verification. Empty: always the normal verification.
  PinnedPeerCheck pinned_peer_check = {};
};

// Bounds of what the server may send: a longer line (outside literals) or a larger literal
// ends the connection with an ImapProtocolError, before anything of that size is reserved.
inline constexpr qsizetype MAX_RESPONSE_LINE_BYTES = 1 << 20;
inline constexpr qint64 MAX_LITERAL_BYTES = qint64{64} << 20;

// One untagged response as the server sent it: `segments` are the text pieces around the
// literals, so segments.size() == literals.size() + 1. A piece that precedes a literal ends
// with its "{n}" marker.
struct UntaggedResponse {
  QList<QByteArray> segments;
  QList<QByteArray> literals;
  // The whole response text with the literals left out (their markers kept).
  QByteArray text() const;
};

struct CommandResult {
  QByteArray status;  // "OK", "NO" or "BAD"
  QByteArray text;    // the rest of the tagged line
  QList<UntaggedResponse> untagged;
  bool ok() const { return status == "OK"; }
};

struct ExamineResult {
  QString uidvalidity;  // empty when the server gave none
  qint64 exists = 0;
  bool read_only = false;
};

struct ExaminedAndSearched {
  ExamineResult examined;
  QList<qint64> uids;
};

// The certificates of the CA bundle shipped with the application, when it is found and
// checks out against its manifest; empty (meaning the system store) otherwise.
QList<QSslCertificate> application_ca_certificates();

// Refuses (ImapCommandRefusedError) a FETCH data-item list that holds an item that could
// change the mailbox or is not needed: only UID, FLAGS, INTERNALDATE, RFC822.SIZE,
// BODYSTRUCTURE, ENVELOPE, BODY.PEEK[...] and BINARY.PEEK[...] pass.
void check_fetch_items(const QByteArray& items);

class ImapConnection {
 public:
  explicit ImapConnection(ConnectOptions options = {});
  ~ImapConnection();
  ImapConnection(const ImapConnection&) = delete;
  ImapConnection& operator=(const ImapConnection&) = delete;

  // Connects, reads the greeting and the capabilities, and runs STARTTLS as the mode asks.
  void connect(const QString& host, quint16 port);

  const QStringList& capabilities() const { return capabilities_; }
  bool is_encrypted() const;
  bool is_connected() const;
  // Whether a mailbox opened by EXAMINE is open (CLOSE is then allowed).
  bool mailbox_open() const { return mailbox_open_; }

  // Throws ImapProtocolError("LOGIN", ...) when refused.
  void login(const QString& user, const QString& password);
  // LOGIN, then examine_and_search(), both commands in the write that ends the LOGIN (a
  // credential sent as a literal without LITERAL+ still waits for the server's go-ahead). This
  // is safe (RFC 3501 sections 5.5 and 6.2.3): a refused LOGIN leaves the session not
  // authenticated, where the server refuses both. A refused LOGIN throws as login() does, the
  // other answers left unread: the caller disconnects. `on_logged_in` runs once the LOGIN is
  // accepted, before the EXAMINE's answer is read.
  ExaminedAndSearched login_examine_and_search(const QString& user, const QString& password, const QString& mailbox,
                                               const QByteArray& criteria, const std::function<void()>& on_logged_in = {},
                                               const std::function<void(const ExamineResult&)>& on_examined = {});
  // SASL XOAUTH2; a failure challenge is answered with an empty line. Throws ImapProtocolError.
  void authenticate_xoauth2(const QString& user, const QString& access_token);

  // Opens a mailbox read-only; throws ImapProtocolError("EXAMINE", ...) when refused.
  ExamineResult examine(const QString& mailbox);
  // The UIDs of the first "* SEARCH" line; throws ImapProtocolError unless OK.
  QList<qint64> uid_search(const QByteArray& criteria);
  // EXAMINE, then UID SEARCH in that mailbox, sent in one write (RFC 3501 section 5.5: the
  // search's answer cannot be ambiguous, since a refused EXAMINE leaves no mailbox selected).
  // Both answers are always read: a refused EXAMINE throws as examine() does, whatever came for
  // the search; then a refused search throws as uid_search() does. `on_examined` sees the
  // accepted EXAMINE before the search's answer is read.
  ExaminedAndSearched examine_and_search(const QString& mailbox, const QByteArray& criteria,
                                         const std::function<void(const ExamineResult&)>& on_examined = {});
  CommandResult uid_fetch(const QByteArray& uid_set, const QByteArray& items);
  CommandResult noop();
  // CLOSE of the mailbox opened by EXAMINE; refused when none is open.
  CommandResult close();
  CommandResult logout();

  // Sends one allow-listed command line (without tag) and reads its answer; anything the
  // allow-list does not hold is refused before it is sent. A "* BYE" before the answer (but
  // to LOGOUT) closes the connection and raises ImapNetworkError.
  CommandResult execute(const QByteArray& command);
  // Sends several allow-listed commands in one write, each with its own tag (RFC 3501 section
  // 5.5), then reads their answers in order; untagged data goes with the answer it precedes.
  // Every command is checked before the first byte is sent. `on_answer`, when given, sees each
  // answer as soon as it is read, while the server may still be sending the next ones.
  QList<CommandResult> execute_pipelined(const QList<QByteArray>& commands,
                                         const std::function<void(const CommandResult&)>& on_answer = {});

  // Closes the socket at once.
  void disconnect();
  // Whether the caller's cancellation flag is set.
  bool cancelled() const { return options_.cancelled && options_.cancelled->load(); }
  // Sends LOGOUT without waiting for the answers still due (a cancelled pipeline), then closes.
  void logout_and_close_now();

 private:
  void check_allowed(const QByteArray& command) const;
  // Sends LOGIN with that tag, and `behind` (tagged lines) in the write that ends it.
  void send_login(const QByteArray& tag, const QString& user, const QString& password, const QByteArray& behind);
  // Reads the LOGIN's answer: throws when refused, else takes the capabilities it gives.
  void read_login_answer(const QByteArray& tag);
  struct Credentials {
    const QString& user;
    const QString& password;
  };
  // EXAMINE and UID SEARCH in one write, behind a LOGIN with `login` when given, and their
  // answers (see examine_and_search and login_examine_and_search).
  ExaminedAndSearched examine_and_search_behind(const Credentials* login, const QString& mailbox,
                                                const QByteArray& criteria, const std::function<void()>& on_logged_in,
                                                const std::function<void(const ExamineResult&)>& on_examined);
  // The EXAMINE command of a mailbox, and what its answer tells (it throws when refused).
  static QByteArray examine_command(const QString& mailbox);
  ExamineResult examined_from(const CommandResult& result);
  static QList<qint64> uids_from(const CommandResult& result);
  void start_tls();
  // Runs the TLS handshake on the connected socket, pinned or verified as the options say.
  void encrypt();
  void read_capabilities_from(const QByteArray& text);
  void refresh_capabilities();
  void ensure_credentials_may_be_sent() const;
  QByteArray next_tag();
  void write_bytes(const QByteArray& bytes);
  QByteArray read_line();
  QByteArray read_exact(qint64 count);
  UntaggedResponse read_response();
  CommandResult read_until_tagged(const QByteArray& tag, bool bye_expected = false);
  void ensure_open() const;
  void check_not_cancelled(const QByteArray& command) const;
  // Waits for more bytes and appends all the socket holds to the read buffer.
  void fill_buffer();
  [[noreturn]] void fail_oversized(const QString& what);
  [[noreturn]] void throw_socket_failure(const QString& during);

  ConnectOptions options_;
  std::unique_ptr<QSslSocket> socket_;
  QString host_;
  QStringList capabilities_;
  int tag_counter_ = 0;
  bool mailbox_open_ = false;
  // Bytes read from the socket and not consumed yet: buffer_ from read_position_ on.
  QByteArray buffer_;
  qsizetype read_position_ = 0;
};

}  // namespace imap_client
