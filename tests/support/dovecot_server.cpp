// The private Dovecot IMAP server of the tests.
#include "dovecot_server.h"

#include "test_ca.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test_support {

namespace {

constexpr int MAIL_UID = 65534;  // nobody: Dovecot refuses uid 0 for mail processes

// A port that is free on every address right now.
quint16 free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t length = sizeof address;
  quint16 port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// Tries one TCP connection and drops it at once: no TLS or IMAP is spoken, so true means only that
// something listens there. The host must be a dotted IPv4 address, since inet_pton resolves no
// names.
bool port_accepts(const char* host, quint16 port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, host, &address.sin_addr);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

QString script_path(const QString& name) { return source_dir() + QStringLiteral("/tests/support/dovecot/") + name; }

// Dovecot's master detaches from the suite, so once it ends its parent (init) reaps it when it
// will: a process left as a zombie has stopped.
bool still_running(pid_t pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return ::kill(pid, 0) == 0;
  const QByteArray line = stat.readAll();
  // The process name stands in parentheses and may itself hold spaces or parentheses, so the last
  // one is searched. In "812 (dovecot) Z 1" it is at index 12 and the state letter at 14. A line
  // too short gives '?', which counts as running.
  const qsizetype name_end = line.lastIndexOf(')');
  const char state = name_end >= 0 && name_end + 2 < line.size() ? line.at(name_end + 2) : '?';
  return state != 'Z' && state != 'X';
}

}  // namespace

DovecotServer::~DovecotServer() { stop(); }

// The bridge variant has a self-signed certificate and no CA, so a client must trust the server's
// own certificate.
QString DovecotServer::ca_certificate_path() const {
  return root_ + (bridge_ ? QStringLiteral("/tls/server.crt") : QStringLiteral("/tls/ca.crt"));
}

// Runs a program to its end, at most 60 seconds, with the input file as its standard input, or the
// null device so that it cannot wait on the suite's own. A failure to start, a timeout, a crash
// and a nonzero exit code all give false, with the error stream kept in error_.
bool DovecotServer::run(const QString& program, const QStringList& arguments, const QString& input_file) {
  QProcess process;
  process.setStandardInputFile(input_file.isEmpty() ? QProcess::nullDevice() : input_file);
  process.start(program, arguments);
  // Dovecot's master keeps the caller's error stream open: read until the launcher exits.
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    error_ = QStringLiteral("%1 %2 a échoué : %3")
                 .arg(program, arguments.join(QLatin1Char(' ')),
                      QString::fromUtf8(process.readAllStandardError()));
    return false;
  }
  return true;
}

QString DovecotServer::host() const { return QString::fromLatin1(bridge_ ? "127.0.0.1" : HOST); }

// Needs root_ and bridge_ to be set. The files go to the paths the configuration names, so a later
// call replaces the certificates without a new configuration.
bool DovecotServer::make_certificates() {
  // The CA's files are tls/ca.crt and tls/ca.key; the server's tls/server.crt and tls/server.key.
  TestCa ca;
  if (bridge_) {
    if (ca.issue_self_signed_certificate(root_ + QStringLiteral("/tls"), QStringLiteral("server"),
                                         {QStringLiteral("localhost")}, {QStringLiteral("127.0.0.1")})
            .certificate_path.isEmpty()) {
      error_ = ca.error();
      return false;
    }
    return true;
  }
  if (!ca.create(root_ + QStringLiteral("/tls")) ||
      ca.issue_server_certificate(QStringLiteral("server"), QStringLiteral("zorva test imap"), {},
                                  {QStringLiteral("127.0.0.2")})
          .certificate_path.isEmpty()) {
    error_ = ca.error();
    return false;
  }
  return true;
}

// Call it once root_, bridge_ and the three ports are set, because their values are written into
// the files.
bool DovecotServer::write_configuration() {
  const QString users = root_ + QStringLiteral("/users");
  const auto user_line = [this](const char* user, const char* password) {
    // One passwd-file line: user, password, uid, gid, an empty field, then the home folder. The
    // uid and gid are both MAIL_UID, and with mail_location the messages of a user land in
    // mail/<user>/Maildir below root_. The arg call with several values replaces them in one pass,
    // so a password containing "%1" stays intact.
    return QStringLiteral("%1:{PLAIN}%2:%3:%3::%4/mail/%1::\n")
        .arg(QString::fromUtf8(user), QString::fromUtf8(password), QString::number(MAIL_UID), root_)
        .toUtf8();
  };
  write_file(users, user_line(USER, PASSWORD) + user_line(ASCII_USER, ASCII_PASSWORD));
  QFile::setPermissions(users, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);

  write_file(root_ + QStringLiteral("/oauth2.conf.ext"),
             QStringLiteral("introspection_mode = post\n"
                            "introspection_url = http://127.0.0.1:%1/introspect\n"
                            "username_attribute = username\n"
                            "active_attribute = active\n"
                            "active_value = true\n"
                            "force_introspection = yes\n")
                 .arg(token_port_)
                 .toUtf8());

  // The "%u" in the text is Dovecot's own variable; arg leaves it alone because no digit follows
  // the percent sign. A new placeholder needs a number and a value at the same position in the arg
  // list below.
  const QString configuration = QStringLiteral(R"(instance_name = zorva-test-%1
base_dir = %2/run
state_dir = %2/state
log_path = %2/log/dovecot.log
info_log_path = %2/log/dovecot.log
protocols = imap
listen = %6
ssl = required
ssl_cert = <%2/tls/server.crt
ssl_key = <%2/tls/server.key
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = yes
auth_mechanisms = plain login xoauth2
# A refused login is answered at once: the suites test the refusal, not the server's pause
# against password guessing.
auth_failure_delay = 0
# A refused login is answered at once: the suites test the refusal, not the server's pause
# against password guessing.
auth_failure_delay = 0
first_valid_uid = %5
last_valid_uid = %5
mail_location = maildir:~/Maildir
namespace inbox {
  inbox = yes
  separator = /
}
passdb {
  driver = passwd-file
  mechanisms = plain login
  args = scheme=PLAIN username_format=%u %2/users
}
passdb {
  driver = oauth2
  mechanisms = xoauth2
  args = %2/oauth2.conf.ext
}
userdb {
  driver = passwd-file
  args = username_format=%u %2/users
}
service imap-login {
  inet_listener imap {
    address = %6
    port = %3
  }
  inet_listener imaps {
    address = %6
    port = %4
    ssl = yes
  }
}
# No penalty of the client's address after a refused login (the auth process cannot reach the
# penalty table, so it counts nothing): a case that tries a wrong password does not slow the
# logins of the cases after it.
service anvil {
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
service stats {
  unix_listener stats-reader {
    mode = 0666
  }
  unix_listener stats-writer {
    mode = 0666
  }
}
)")
                                    .arg(QString::number(::getpid()), root_, QString::number(plain_port_),
                                         QString::number(tls_port_), QString::number(MAIL_UID),
                                         bridge_ ? QStringLiteral("127.0.0.1") : QStringLiteral("127.0.0.2, 127.0.0.1"));
  return write_file(root_ + QStringLiteral("/dovecot.conf"), configuration.toUtf8());
}

// Fills the INBOX of USER from .eml files: a script generates them, the extra messages are added,
// and each is saved in name order. The count applies only to the ordinary seed, as the bridge
// script takes none.
bool DovecotServer::seed(int count, const QList<QByteArray>& extra_messages) {
  const QString seed_dir = root_ + QStringLiteral("/seed");
  const QStringList script = bridge_ ? QStringList{script_path(QStringLiteral("make_bridge_seed.py")), seed_dir}
                                    : QStringList{script_path(QStringLiteral("make_imap_seed.py")), seed_dir,
                                                  QString::number(count)};
  if (!run(QStringLiteral("python3"), script)) return false;
  for (qsizetype index = 0; index < extra_messages.size(); ++index) {
    // Named to sort after the seeded messages.
    QFile file(seed_dir + QStringLiteral("/zz-extra-%1.eml").arg(index, 4, 10, QLatin1Char('0')));
    if (!file.open(QIODevice::WriteOnly) || file.write(extra_messages[index]) != extra_messages[index].size()) {
      error_ = QStringLiteral("message supplémentaire non écrit");
      return false;
    }
  }
  for (const QString& name : QDir(seed_dir).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
    const QString path = seed_dir + QLatin1Char('/') + name;
    if (!run(QStringLiteral("doveadm"), {QStringLiteral("-c"), root_ + QStringLiteral("/dovecot.conf"),
                                         QStringLiteral("save"), QStringLiteral("-u"), QString::fromUtf8(USER),
                                         QStringLiteral("-m"), QStringLiteral("INBOX")},
             path)) {
      return false;
    }
    // Appended only after a successful save, in the order of saving, so that position 0 is the
    // message with UID 1. seed_bytes relies on this.
    seed_files_.append(path);
  }
  return true;
}

// Ports are picked free just before Dovecot binds them, so a suite running beside others can
// lose one in between: a failed start is retried from scratch on new ports.
bool DovecotServer::start(const DovecotOptions& options) {
  constexpr int ATTEMPTS = 3;
  for (int attempt = 1; attempt <= ATTEMPTS; ++attempt) {
    if (try_start(options)) return true;
    // The log lies in the temporary folder that stop() deletes, so it is read into error_ first.
    QFile log(root_ + QStringLiteral("/log/dovecot.stderr"));
    if (log.open(QIODevice::ReadOnly)) error_ += QStringLiteral(" : ") + QString::fromUtf8(log.readAll().trimmed());
    qWarning("essai %d de démarrage de dovecot en échec : %s", attempt, qUtf8Printable(error_));
    stop();
  }
  return false;
}

// One attempt, in a fixed order: the folder first, then the ports, then the files that contain
// both, then the processes, and last the messages. On failure it leaves everything in place for
// the caller to stop.
bool DovecotServer::try_start(const DovecotOptions& options) {
  dir_ = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/zorva-dovecot-XXXXXX"));
  if (!dir_->isValid()) {
    error_ = QStringLiteral("dossier temporaire impossible");
    return false;
  }
  root_ = dir_->path();
  // Set before anything else is prepared: the certificates, the listening addresses, the seed
  // script and host() all depend on it.
  bridge_ = options.bridge_stand_in;
  // Dovecot's unprivileged processes must reach the users file and the mail folders.
  QFile::setPermissions(root_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                   QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
  for (const char* sub : {"run", "state", "log", "mail"}) QDir(root_).mkpath(QString::fromLatin1(sub));
  QFile::setPermissions(root_ + QStringLiteral("/run"), QFile::permissions(root_));
  tls_port_ = free_port();
  plain_port_ = free_port();
  token_port_ = free_port();
  if (!make_certificates() || !write_configuration()) return false;
  // The mail processes run as MAIL_UID and create each user's folder below this one, so they must
  // own it. Giving a folder to another user takes root rights, which the suite therefore needs.
  if (::chown(QFile::encodeName(root_ + QStringLiteral("/mail")).constData(), MAIL_UID, MAIL_UID) != 0) {
    error_ = QStringLiteral("chown du dossier mail impossible");
    return false;
  }

  // A member, not a local, because the endpoint must keep answering introspection requests after
  // this method returns; a destroyed QProcess kills its child.
  token_endpoint_ = std::make_unique<QProcess>();
  token_endpoint_->setStandardInputFile(QProcess::nullDevice());
  token_endpoint_->setStandardOutputFile(QProcess::nullDevice());
  token_endpoint_->setStandardErrorFile(root_ + QStringLiteral("/log/token_endpoint.log"));
  QStringList token_arguments{script_path(QStringLiteral("token_endpoint.py")), QString::number(token_port_),
                              QStringLiteral("%1=%2").arg(QString::fromUtf8(GOOD_TOKEN), QString::fromUtf8(USER))};
  // Each argument has the form token=user, like the one for GOOD_TOKEN above.
  for (const auto& [token, user] : options.extra_tokens) token_arguments.append(token + u'=' + user);
  token_endpoint_->start(QStringLiteral("python3"), token_arguments);
  if (!token_endpoint_->waitForStarted()) {
    error_ = QStringLiteral("point de jeton impossible à lancer");
    return false;
  }

  return launch() && seed(options.message_count, options.extra_messages);
}

// Starts Dovecot from the configuration already on disk and waits until it can be used. The token
// endpoint must be running by then, since its port is probed too.
bool DovecotServer::launch() {
  QProcess dovecot;
  dovecot.setStandardInputFile(QProcess::nullDevice());
  dovecot.setStandardOutputFile(QProcess::nullDevice());
  dovecot.setStandardErrorFile(root_ + QStringLiteral("/log/dovecot.stderr"));
  dovecot.start(QStringLiteral("dovecot"), {QStringLiteral("-c"), root_ + QStringLiteral("/dovecot.conf")});
  // The launched process ends once the master has gone to the background, so exit code 0 does not
  // yet mean that the ports accept connections. The loop below polls for that, 100 times with
  // pauses of 50 ms, about five seconds.
  if (!dovecot.waitForFinished(30000) || dovecot.exitCode() != 0) {
    error_ = QStringLiteral("dovecot n'a pas démarré");
    return false;
  }
  const QByteArray address = host().toLatin1();
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (port_accepts(address.constData(), tls_port_) && port_accepts(address.constData(), plain_port_) &&
        port_accepts("127.0.0.1", token_port_)) {
      return true;
    }
    QThread::msleep(50);
  }
  error_ = QStringLiteral("dovecot ou le point de jeton ne répond pas");
  return false;
}

// Asks the master to end and waits up to about five seconds, so that its ports and files are free
// for a restart or for removal. Without a folder or a pid file there is nothing to stop.
void DovecotServer::stop_master() {
  if (root_.isEmpty()) return;
  QFile pid_file(root_ + QStringLiteral("/run/master.pid"));
  if (!pid_file.open(QIODevice::ReadOnly)) return;
  const pid_t pid = pid_file.readAll().trimmed().toInt();
  // An unreadable number becomes 0, and kill with 0 would signal the suite's own process group,
  // hence the test for a positive pid.
  if (pid > 0 && ::kill(pid, SIGTERM) == 0) {
    for (int attempt = 0; attempt < 100 && still_running(pid); ++attempt) QThread::msleep(50);
  }
}

// Restarts the server with new certificate files on the same ports, with its mail and the token
// endpoint kept. The master is stopped first because it loads the certificates when it starts. On
// failure the server may stay down.
bool DovecotServer::regenerate_certificate() {
  stop_master();
  return make_certificates() && launch();
}

QByteArray DovecotServer::log() const {
  QFile file(root_ + QStringLiteral("/log/dovecot.log"));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The master goes first, since its pid file is inside the folder deleted at the end. Clearing
// root_ makes a repeated call harmless, as when the destructor follows an explicit stop.
void DovecotServer::stop() {
  stop_master();
  if (token_endpoint_) {
    token_endpoint_->kill();
    token_endpoint_->waitForFinished();
    token_endpoint_.reset();
  }
  dir_.reset();
  root_.clear();
}

// The original bytes of a seeded message, with UIDs counted from 1: UID 3 reads seed_files_ at
// index 2. A UID outside the list gives an empty path, which cannot be opened, and so empty bytes.
QByteArray DovecotServer::seed_bytes(int uid) const {
  QFile file(seed_files_.value(uid - 1));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs doveadm against this server's own configuration rather than the system's, and returns what
// it printed.
QByteArray DovecotServer::doveadm(const QStringList& arguments) const {
  QByteArray output;
  run_program(QStringLiteral("doveadm"), QStringList{QStringLiteral("-c"), root_ + QStringLiteral("/dovecot.conf")} + arguments,
              &output);
  return output;
}

// The UID and flags of every message in the INBOX as text. Comparing two snapshots shows whether a
// client changed a flag in between; reading these fields sets none.
QByteArray DovecotServer::flags_snapshot() const {
  return doveadm({QStringLiteral("fetch"), QStringLiteral("-u"), QString::fromUtf8(USER), QStringLiteral("uid flags"),
                  QStringLiteral("mailbox"), QStringLiteral("INBOX"), QStringLiteral("all")});
}

// In IMAP a new UIDVALIDITY tells a client that the UIDs it remembers for the folder no longer
// hold, so this lets a case provoke that situation.
void DovecotServer::set_uid_validity(quint32 value) const {
  doveadm({QStringLiteral("mailbox"), QStringLiteral("update"), QStringLiteral("-u"), QString::fromUtf8(USER),
           QStringLiteral("--uid-validity"), QString::number(value), QStringLiteral("INBOX")});
}

}  // namespace test_support
