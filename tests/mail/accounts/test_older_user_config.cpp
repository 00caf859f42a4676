// The older single-account configuration "user_config.json": where it is found, what a
// broken file reads as, and the identity the scan resolves from hints, the registry's
// active account and that file.

#include "mail/accounts/mail_account_identity.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "registry_fixture.h"
#include "mail/accounts/older_user_config.h"
#include "foundation/zorva_storage_paths.h"

#include <QTest>

namespace {

using registry_fixture::write_file_bytes;

// Worked out again at each call. The tests write their files here, which reaches the loader only
// while neither environment variable redirects user_config_path().
QString default_config_path() {
  return QDir(zorva_storage_paths::resolve_storage_paths().config_dir).filePath("user_config.json");
}

}  // namespace

// The tests share one configuration path, one registry file and two environment variables, so each
// starts from the clean state made by init(). Most write a file at the default path, then read it
// back through the loader or through the identity functions.
class OlderUserConfigTest : public QObject {
  Q_OBJECT

  QTemporaryDir folder_;

 private Q_SLOTS:
  // Qt Test calls this before each test function and again before each table row. location_rule()
  // leaves both variables set, which would send later reads away from the default path, and a
  // leftover file or registry account would change the identity found. Removing a file that does
  // not exist is harmless.
  void init() {
    qunsetenv("BREVALIS_BASE");
    qunsetenv("BREVALIS_CONFIG");
    QFile::remove(default_config_path());
    QFile::remove(registry_fixture::registry_path());
  }

  void location_rule() {
    QCOMPARE(older_user_config::user_config_path(), default_config_path());
    // This variable names the configuration folder itself, and the blanks around its value are
    // dropped.
    qputenv("BREVALIS_CONFIG", (" " + folder_.filePath("cfg") + " ").toUtf8());
    QCOMPARE(older_user_config::user_config_path(), folder_.filePath("cfg/user_config.json"));
    // The base folder wins although the other variable is still set, and "config" is added beneath
    // it.
    qputenv("BREVALIS_BASE", folder_.filePath("base").toUtf8());
    QCOMPARE(older_user_config::user_config_path(), folder_.filePath("base/config/user_config.json"));
    // A blank value counts as not set, so the path falls back to the configuration folder given
    // earlier.
    qputenv("BREVALIS_BASE", "   ");
    QCOMPARE(older_user_config::user_config_path(), folder_.filePath("cfg/user_config.json"));
  }

  void unreadable_contents_read_as_empty_data() {
    QTest::addColumn<QByteArray>("bytes");
    // Valid JSON, but the root must be an object.
    QTest::newRow("array") << QByteArray(R"(["imap"])");
    QTest::newRow("invalid JSON") << QByteArray("{\"mail_provider\": ");
    // The object after the mark is well formed; the three leading bytes alone make the file read
    // as empty.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"mail_provider\":\"imap\"}");
  }
  void unreadable_contents_read_as_empty() {
    QFETCH(QByteArray, bytes);
    write_file_bytes(default_config_path(), bytes);
    // Broken contents give an empty object rather than an error, so the engine word then takes its
    // default, gmail.
    QVERIFY(older_user_config::load_user_config_readonly().empty());
    QCOMPARE(older_user_config::older_mail_provider(older_user_config::load_user_config_readonly()),
             QStringLiteral("gmail"));
  }

  void older_engine_word_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("word");
    QTest::newRow("missing key") << QByteArray("{}") << "gmail";
    QTest::newRow("empty") << QByteArray(R"({"mail_provider":"  "})") << "gmail";
    QTest::newRow("not a text") << QByteArray(R"({"mail_provider":3})") << "gmail";
    QTest::newRow("capitals and blanks") << QByteArray(R"({"mail_provider":" IMAP "})") << "imap";
    // The word is not checked against a list: any non-empty text comes back trimmed and in lower
    // case.
    QTest::newRow("other word") << QByteArray(R"({"mail_provider":"microsoft"})") << "microsoft";
  }
  void older_engine_word() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, word);
    write_file_bytes(default_config_path(), bytes);
    QCOMPARE(older_user_config::older_mail_provider(older_user_config::load_user_config_readonly()), word);
  }

  void configured_identity_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("email");
    QTest::newRow("no file") << QByteArray() << "gmail" << "";
    QTest::newRow("gmail_user without at sign skipped")
        << QByteArray(R"({"gmail_user":"jean","google_account":" Jean@Gmail.com ","google_user":"x@y.fr"})")
        << "gmail" << "jean@gmail.com";
    QTest::newRow("imap") << QByteArray(R"({"mail_provider":"imap","imap_user":"A@B.fr"})") << "imap" << "a@b.fr";
    QTest::newRow("proton") << QByteArray(R"({"mail_provider":"proton","proton_bridge_user":"P@Proton.me"})")
                            << "proton" << "p@proton.me";
    QTest::newRow("microsoft") << QByteArray(R"({"mail_provider":"microsoft","microsoft_email":"m@o.fr"})")
                               << "microsoft" << "m@o.fr";
    // An unfamiliar provider word is kept, but the imap_user address is not taken for it.
    QTest::newRow("other word") << QByteArray(R"({"mail_provider":"yahoo","imap_user":"a@b.fr"})") << "yahoo" << "";
    QTest::newRow("address without at sign") << QByteArray(R"({"mail_provider":"imap","imap_user":"login"})")
                                             << "imap" << "";
  }
  void configured_identity() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, provider);
    QFETCH(QString, email);
    // Empty bytes stand for a missing file, which holds because init() has just removed any
    // earlier one.
    if (!bytes.isEmpty()) write_file_bytes(default_config_path(), bytes);
    const auto identity = mail_account_identity::probe_configured_account_identity();
    QCOMPARE(identity.first, provider);
    QCOMPARE(identity.second, email);
  }

  // The steps build on each other: the second file and the registry account stay in place for the
  // later calls, so their order matters.
  void identity_from_hints() {
    using mail_account_identity::resolve_scan_account_identity;
    // No hint and an older address without an at sign: the provider word alone.
    write_file_bytes(default_config_path(), R"({"mail_provider":"imap","imap_user":"login"})");
    const auto alone = resolve_scan_account_identity();
    QCOMPARE(alone.provider, QStringLiteral("imap"));
    QVERIFY(alone.mailbox.isEmpty() && alone.account_id.isEmpty() && alone.account_scope.isEmpty() &&
            alone.legacy_scope.isEmpty());

    // C: the older configuration gives the mailbox of its own provider only.
    write_file_bytes(default_config_path(), R"({"mail_provider":"imap","imap_user":"Old@B.fr"})");
    const auto identity = resolve_scan_account_identity();
    QCOMPARE(identity.account_id, QStringLiteral("imap:old@b.fr"));
    QCOMPARE(identity.account_scope, QStringLiteral("imap:old@b.fr"));
    QCOMPARE(identity.legacy_scope, QStringLiteral("imap|old@b.fr"));
    // The file belongs to imap, so asking for gmail must not borrow its address, and the id stays
    // empty.
    QCOMPARE(resolve_scan_account_identity("gmail").account_id, QString());

    // B: the registry's active account of that provider comes before the older file.
    QCOMPARE(mail_accounts_registry::upsert_account("imap", "Active@B.fr"), QStringLiteral("imap:active@b.fr"));
    QCOMPARE(resolve_scan_account_identity(" IMAP ").mailbox, QStringLiteral("active@b.fr"));
    // A reliable hint wins; a generic one is ignored.
    QCOMPARE(resolve_scan_account_identity("imap", "Hint@B.fr").mailbox, QStringLiteral("hint@b.fr"));
    // The hint only repeats the provider word and names no mailbox, so the search falls through to
    // the active account.
    QCOMPARE(resolve_scan_account_identity("imap", "imap").mailbox, QStringLiteral("active@b.fr"));
  }
};

QTEST_GUILESS_MAIN(OlderUserConfigTest)
#include "test_older_user_config.moc"
