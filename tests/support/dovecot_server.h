#pragma once
// A private Dovecot IMAP server on loopback, started and stopped by a test suite.
//
// It listens on 127.0.0.2 (and 127.0.0.1) with implicit TLS and with a plain port that offers
// STARTTLS, on free ports of its own, so parallel suites never clash. Its certificate is
// issued by a test CA for the address 127.0.0.2 only: 127.0.0.1 is the "wrong host name".
// Clients on 127.0.0.1 reaching 127.0.0.2 are not treated as local by Dovecot, which
// therefore announces LOGINDISABLED before STARTTLS. Users authenticate from a passwd-file
// and with XOAUTH2 through a loopback token endpoint; INBOX is seeded with `doveadm save`.

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <utility>

namespace test_support {

struct DovecotOptions {
  int message_count = 30;  // messages of INBOX, at least 8 (see dovecot/make_imap_seed.py)
  // Further XOAUTH2 access tokens and the user each one opens, beside GOOD_TOKEN for USER.
  QList<std::pair<QString, QString>> extra_tokens = {};
  // Raw messages saved as they are after the seeded ones (UIDs message_count + 1 on).
  QList<QByteArray> extra_messages = {};
  // A local Bridge stand-in: 127.0.0.1 only, a self-signed certificate for 127.0.0.1 and
  // localhost, and the Bridge's seed (dovecot/make_bridge_seed.py, message_count unused).
  bool bridge_stand_in = false;
};

class DovecotServer {
 public:
  static constexpr const char* HOST = "127.0.0.2";
  static constexpr const char* WRONG_NAME_HOST = "127.0.0.1";
  static constexpr const char* USER = "avocat@example.test";
  // Sent as a literal (é) and holding quotes, a backslash and spaces.
  static constexpr const char* PASSWORD = "mot \"de\" passe\\ été";
  static constexpr const char* ASCII_USER = "clerc@example.test";
  // Sent quoted with escapes.
  static constexpr const char* ASCII_PASSWORD = "a \"b\" \\c d";
  static constexpr const char* GOOD_TOKEN = "jeton-valide-42";

  DovecotServer() = default;
  ~DovecotServer();
  DovecotServer(const DovecotServer&) = delete;
  DovecotServer& operator=(const DovecotServer&) = delete;

  // Starts everything; on failure returns false and fills error().
  bool start(const DovecotOptions& options = {});
  void stop();
  QString error() const { return error_; }

  // The address it answers on: HOST, or 127.0.0.1 for the Bridge stand-in.
  QString host() const;
  quint16 tls_port() const { return tls_port_; }
  quint16 plain_port() const { return plain_port_; }
  // The authority to trust: the test CA's certificate, or the stand-in's own (self-signed).
  QString ca_certificate_path() const;

  // The seeded messages, in UID order (UID n is element n - 1).
  QStringList seed_files() const { return seed_files_; }
  QByteArray seed_bytes(int uid) const;

  // Runs doveadm against this server; returns its standard output.
  QByteArray doveadm(const QStringList& arguments) const;
  // "uid flags" of every INBOX message, read without IMAP.
  QByteArray flags_snapshot() const;
  void set_uid_validity(quint32 value) const;
  // The server's own log (logins, disconnections).
  QByteArray log() const;
  // A new certificate of the same kind, then a restart on the same ports with the same mail,
  // as after a reinstall of the Bridge. False on failure (error() tells).
  bool regenerate_certificate();
 private:
  bool run(const QString& program, const QStringList& arguments, const QString& input_file = {});
  bool write_configuration();
  bool try_start(const DovecotOptions& options);
  bool make_certificates();
  bool launch();
  void stop_master();
  bool seed(int count, const QList<QByteArray>& extra_messages);

  std::unique_ptr<QTemporaryDir> dir_;
  QString root_;
  std::unique_ptr<QProcess> token_endpoint_;
  quint16 tls_port_ = 0, plain_port_ = 0, token_port_ = 0;
  bool bridge_ = false;
  QStringList seed_files_;
  QString error_;
};

}  // namespace test_support
