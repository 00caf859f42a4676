// The older single-account engine dispatcher.
#include "mail/connectors/scan/mail_backend.h"
#include "mail/connectors/gmail/mail_gmail_account_service.h"
#include "mail/connectors/scan/mail_scan_readonly_adapter.h"

#include "dovecot_server.h"

#include <QTest>

using test_support::DovecotServer;

// Each test writes the user_config.json it needs with write_config, then calls free functions that
// find the file through BREVALIS_CONFIG and work out the engine, the account scope, the
// filed-message list or a raw message. init points that variable at a temporary folder owned by
// the test object and deletes the file, so a test starts without settings. The download test adds
// a Dovecot server and an in-memory password store of its own.
class TestMailBackend : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init();
  void reads_defaults_without_a_file();
  void reads_defaults_from_an_unusable_file_data();
  void reads_defaults_from_an_unusable_file();
  void selects_the_engine_data();
  void selects_the_engine();
  void reads_the_older_filed_list();
  void gives_the_older_scope_data();
  void gives_the_older_scope();
  void keeps_the_bridge_user_in_the_process();
  void downloads_through_the_older_imap_account();

 private:
  void write_config(const QByteArray& content);
  QTemporaryDir config_dir_;
};

// Qt Test runs this before every test function and every data row, so settings written by one row
// cannot decide the result of the next.
void TestMailBackend::init() {
  qputenv("BREVALIS_CONFIG", config_dir_.path().toUtf8());
  QFile::remove(config_dir_.filePath(QStringLiteral("user_config.json")));
}

// Replaces the whole content, so a test may call it twice. The QFile closes on return, which
// flushes the bytes before the code under test reads them.
void TestMailBackend::write_config(const QByteArray& content) {
  QFile file(config_dir_.filePath(QStringLiteral("user_config.json")));
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(content);
}

void TestMailBackend::reads_defaults_without_a_file() {
  QCOMPARE(mail_backend::get_provider(), QStringLiteral("gmail"));
  QVERIFY(mail_scan_readonly_adapter::load_ranged_ids_readonly().isEmpty());
  QCOMPARE(mail_scan_readonly_adapter::get_readonly_scan_account_scope_v0(), QString());
  QCOMPARE(mail_scan_readonly_adapter::get_readonly_scan_account_scope_v0(
               {.older_gmail_profile_address = [] { return std::optional<QString>(QStringLiteral("Avocat@Gmail.com")); }}),
           QStringLiteral("gmail|avocat@gmail.com"));
  // The older Gmail service without client file nor token: it fails, and never signs in.
  try {
    // The configuration folder holds no credentials.json, so the default Gmail branch has to
    // throw; the catch checks the full path in its message.
    mail_backend::download_raw_email(QStringLiteral("abc"));
    QFAIL("the Gmail branch downloaded");
  } catch (const mail_gmail_account_service::GmailNotFoundError& error) {
    QCOMPARE(QString::fromUtf8(error.what()),
             QStringLiteral("credentials.json introuvable: ") + config_dir_.filePath(QStringLiteral("credentials.json")));
  }
}

void TestMailBackend::reads_defaults_from_an_unusable_file_data() {
  // Both rows contain the word imap, so a reader that took anything from such a file would show up
  // as a provider other than gmail.
  QTest::addColumn<QByteArray>("content");
  QTest::newRow("array") << QByteArray(R"(["imap"])");
  QTest::newRow("invalid JSON") << QByteArray(R"({"mail_provider": "imap",)");
}

void TestMailBackend::reads_defaults_from_an_unusable_file() {
  QFETCH(QByteArray, content);
  write_config(content);
  QCOMPARE(mail_backend::get_provider(), QStringLiteral("gmail"));
  QVERIFY(mail_scan_readonly_adapter::load_ranged_ids_readonly().isEmpty());
}

void TestMailBackend::selects_the_engine_data() {
  QTest::addColumn<QByteArray>("provider");
  // The enum travels as an int, which QFETCH and QCOMPARE handle and print without any further
  // declaration.
  QTest::addColumn<int>("engine");
  QTest::newRow("imap with blanks and capitals") << QByteArray(" IMAP ") << int(mail_backend::OlderEngine::imap);
  QTest::newRow("proton") << QByteArray("proton") << int(mail_backend::OlderEngine::proton);
  QTest::newRow("microsoft selects Gmail") << QByteArray("microsoft") << int(mail_backend::OlderEngine::gmail);
}

void TestMailBackend::selects_the_engine() {
  QFETCH(QByteArray, provider);
  QFETCH(int, engine);
  // The row's text lands inside the JSON string, blanks included, so " IMAP " must be trimmed and
  // lower-cased somewhere between get_provider and engine_for.
  write_config(R"({"mail_provider": ")" + provider + R"("})");
  QCOMPARE(int(mail_backend::engine_for(mail_backend::get_provider())), engine);
}

void TestMailBackend::reads_the_older_filed_list() {
  write_config(R"({"pj_ranged_ids": [" gmail:a ", 5, "", "msgid:<x>"]})");
  // " gmail:a " is trimmed, the number 5 becomes the text "5" and the empty entry is dropped,
  // which leaves three ids from four entries.
  QCOMPARE(mail_scan_readonly_adapter::load_ranged_ids_readonly(),
           (QSet<QString>{QStringLiteral("gmail:a"), QStringLiteral("5"), QStringLiteral("msgid:<x>")}));
  // A bare string in place of the list gives an empty set, not a set of one id.
  write_config(R"({"pj_ranged_ids": "gmail:a"})");
  QVERIFY(mail_scan_readonly_adapter::load_ranged_ids_readonly().isEmpty());
}

void TestMailBackend::gives_the_older_scope_data() {
  QTest::addColumn<QByteArray>("config");
  QTest::addColumn<QString>("scope");
  QTest::newRow("imap user") << QByteArray(R"({"mail_provider": "imap", "imap_user": " Avocat@Example.test "})")
                             << QStringLiteral("imap|avocat@example.test");
  QTest::newRow("imap without user") << QByteArray(R"({"mail_provider": "imap"})") << QString();
  // No mail_provider here, so the default gmail applies; "avocat" is passed over and the next key,
  // google_account, supplies the address.
  QTest::newRow("gmail_user without at sign skipped")
      << QByteArray(R"({"gmail_user": "avocat", "google_account": "Avocat@Gmail.com"})")
      << QStringLiteral("gmail|avocat@gmail.com");
  // Unlike engine_for, the scope does not fall back to Gmail for microsoft: the gmail_user is
  // ignored and the scope stays empty.
  QTest::newRow("microsoft") << QByteArray(R"({"mail_provider": "microsoft", "gmail_user": "a@b.c"})") << QString();
  QTest::newRow("proton user") << QByteArray(R"({"mail_provider": "proton", "proton_bridge_user": "Maitre.X@Proton.me"})")
                               << QStringLiteral("proton|maitre.x@proton.me");
}

void TestMailBackend::gives_the_older_scope() {
  QFETCH(QByteArray, config);
  QFETCH(QString, scope);
  write_config(config);
  QCOMPARE(mail_scan_readonly_adapter::get_readonly_scan_account_scope_v0(), scope);
}

void TestMailBackend::keeps_the_bridge_user_in_the_process() {
  // Set to a different name first, so that the last check can tell a name kept in the process from
  // one written to the environment.
  qputenv("PROTON_BRIDGE_USER", "environnement@proton.me");
  write_config(R"({"mail_provider": "proton", "username": "Bridge.User@Proton.me"})");
  // No at sign in the label "Proton": no scope, but the Bridge user name is recorded.
  QCOMPARE(mail_scan_readonly_adapter::get_readonly_scan_account_scope_v0(), QString());
  // Depends on the scope call above, which records the name as a side effect. The settings file
  // wins over the variable, and the capitals are kept.
  QCOMPARE(mail_scan_readonly_adapter::proton_bridge_user(), QStringLiteral("Bridge.User@Proton.me"));
  QCOMPARE(qgetenv("PROTON_BRIDGE_USER"), QByteArray("environnement@proton.me"));
}

void TestMailBackend::downloads_through_the_older_imap_account() {
  DovecotServer dovecot;
  QVERIFY2(dovecot.start({.message_count = 8}), qPrintable(dovecot.error()));
  // The port goes in unquoted so that it is a JSON number; host and user are JSON strings.
  write_config(QStringLiteral(R"({"mail_provider": "imap", "imap_host": "%1", "imap_port": %2, "imap_user": "%3"})")
                   .arg(QString::fromLatin1(DovecotServer::HOST))
                   .arg(dovecot.tls_port())
                   .arg(QString::fromLatin1(DovecotServer::USER))
                   .toUtf8());
  mail_secrets_store::InMemoryMailSecretsStore store;
  // The password is filed under the same user name as imap_user and under the default service
  // name.
  store.set_mail_password(QString::fromLatin1(DovecotServer::USER), QString::fromUtf8(DovecotServer::PASSWORD),
                          QString::fromLatin1(secrets_store::DEFAULT_SERVICE));
  // Holds only a pointer to the store, and the callback below refers to this object; both are
  // locals that outlive the download call.
  const imap_generic::OlderDownloadOptions older{
      .password_store = {.store = &store},
      .engine = {.ca_certificates = QSslCertificate::fromPath(dovecot.ca_certificate_path())}};
  // No account id is given, so the settings file alone decides. The callback stands for the IMAP
  // branch and only adds the test's store and CA certificate.
  const QByteArray raw = mail_backend::download_raw_email(
      QStringLiteral("7"), std::nullopt,
      {.imap_download = [&older](const QString& uid, const std::optional<QString>& account_id) {
        return imap_generic::download_raw_email(uid, account_id, older);
      }});
  // Message 7 exists because the server was started with 8; it must come back byte for byte.
  QCOMPARE(raw, dovecot.seed_bytes(7));
}

QTEST_GUILESS_MAIN(TestMailBackend)
#include "test_mail_backend.moc"
