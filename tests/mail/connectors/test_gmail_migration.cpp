// The older Gmail token migration through the token readiness check, against the stand-in.
#include "mail/connectors/gmail/mail_gmail_account_service.h"

#include "gmail_fixture.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QtTest>

using namespace mail_gmail_account_service;

namespace {

using gmail_fixture::ACCOUNT;
using gmail_fixture::EMAIL;

}  // namespace

class TestGmailMigration : public QObject {
  Q_OBJECT

  std::unique_ptr<test_support::GoogleStandIn> google_;
  std::unique_ptr<QTemporaryDir> home_;

  // Any name other than config and brevalis falls through to the last line, so "home" is only a
  // convention and a misspelt place silently lands there too.
  QString place(const QString& name) const {
    if (name == QLatin1String("config")) return home_->filePath(QStringLiteral("older/token.json"));
    if (name == QLatin1String("brevalis")) return home_->filePath(QStringLiteral("Brevalis/config/token.json"));
    return home_->filePath(QStringLiteral("token.json"));
  }

  // "place:address:kind", kind one of good, expired, revoked, truncated; "same:place:other" copies.
  QHash<QString, QByteArray> write_older_files(const QStringList& specs) {
    // Keyed by full path, not by place name, so callers look entries up through place().
    QHash<QString, QByteArray> written;
    for (const QString& spec : specs) {
      // Parts are read by index without a length check, so a spec needs all its colons:
      // "home:x:truncated" carries a dummy address just to keep the kind third.
      const QStringList parts = spec.split(QLatin1Char(':'));
      QByteArray bytes;
      if (parts[0] == QLatin1String("same")) {
        // The source must come earlier in the list: value() yields empty bytes for a path not
        // written yet, and the copy would then be an empty file.
        bytes = written.value(place(parts[1]));
        written.insert(place(parts[2]), bytes);
        test_support::write_file(place(parts[2]), bytes);
        continue;
      }
      const QString kind = parts[2];
      // The last argument is true for every kind except good, so revoked and truncated files are
      // built the same way as expired ones and differ only by the steps below.
      GoogleCredentials credentials = gmail_fixture::stand_in_credentials(*google_, parts[1], kind != QLatin1String("good"));
      if (kind == QLatin1String("revoked")) google_->revoke_refresh_token(credentials.refresh_token);
      bytes = serialize_credentials(credentials);
      if (kind == QLatin1String("truncated")) bytes = bytes.left(bytes.size() / 2);
      test_support::write_file(place(parts[0]), bytes);
      written.insert(place(parts[0]), bytes);
    }
    return written;
  }

 private Q_SLOTS:
  // The inner parentheses hold the assignment, whose result QVERIFY turns into a bool: a null
  // pointer fails here, and QtTest then skips the test functions.
  void initTestCase() { QVERIFY((google_ = gmail_fixture::started_google())); }
  // QtTest calls this before each data row as well, so a marker or token left by one row cannot
  // decide the next.
  void init() {
    home_ = gmail_fixture::fresh_home(*google_);
    qputenv("BREVALIS_CONFIG", home_->filePath(QStringLiteral("older")).toUtf8());
    // The folder named by BREVALIS_CONFIG exists even in rows that put no file in it.
    QDir().mkpath(home_->filePath(QStringLiteral("older")));
  }

  // Each row streams its six values in the order of the columns. An empty code goes with success,
  // and an empty adopted_from means that no older file may be adopted.
  void migration_data() {
    QTest::addColumn<QStringList>("registry");  // addresses of the registry's Gmail accounts
    QTest::addColumn<QStringList>("older");
    QTest::addColumn<QString>("setup");          // token, marker, imap, no_client
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("adopted_from");   // the older file whose token was adopted
    const QStringList one = {EMAIL};
    // The older file is unusable here, so success can only come from the token that the setup
    // stores.
    QTest::newRow("ready with a token file") << one << QStringList{"home:x:truncated"} << "token" << true << "" << "";
    QTest::newRow("marker present") << one << QStringList{"home:" + EMAIL + ":good"} << "marker" << false
                                    << "credentials_missing" << "";
    // The older file does match EMAIL; the second registered account alone makes the case
    // ambiguous.
    QTest::newRow("two gmail accounts") << QStringList{EMAIL, "autre@example.test"}
                                        << QStringList{"home:" + EMAIL + ":good"} << "" << false
                                        << "legacy_migration_ambiguous" << "";
    QTest::newRow("no gmail account") << QStringList() << QStringList{"home:" + EMAIL + ":good"} << "" << false
                                      << "legacy_migration_ambiguous" << "";
    QTest::newRow("no older file") << one << QStringList() << "" << false << "credentials_missing" << "";
    QTest::newRow("another identity") << one << QStringList{"home:autre@example.test:good"} << "" << false
                                      << "legacy_no_matching_token" << "";
    QTest::newRow("revoked") << one << QStringList{"home:" + EMAIL + ":revoked"} << "" << false
                             << "legacy_no_matching_token" << "";
    // An unreadable file gives the same code as no file at all, whereas a readable one that fails
    // to match gives legacy_no_matching_token.
    QTest::newRow("truncated") << one << QStringList{"home:" + EMAIL + ":truncated"} << "" << false
                               << "credentials_missing" << "";
    QTest::newRow("one match adopted") << one << QStringList{"home:" + EMAIL + ":expired"} << "" << true << ""
                                       << "home";
    // Both files hold the same refresh token, so this row proves the adoption but not which of the
    // two was read.
    QTest::newRow("two identical files count once")
        << one << QStringList{"brevalis:" + EMAIL + ":good", "same:brevalis:home"} << "" << true << "" << "brevalis";
    QTest::newRow("one match of two") << one
                                      << QStringList{"brevalis:autre@example.test:good", "home:" + EMAIL + ":good"}
                                      << "" << true << "" << "home";
    // The config file is written second and is still the expected source.
    QTest::newRow("two matches: the configuration folder first")
        << one << QStringList{"brevalis:" + EMAIL + ":good", "config:" + EMAIL + ":good"} << "" << true << ""
        << "config";
    QTest::newRow("two files, none matching") << one
                                              << QStringList{"brevalis:autre@example.test:good", "home:" + EMAIL + ":revoked"}
                                              << "" << false << "legacy_no_matching_token" << "";
    // Losing the client file must leave neither a stored token nor a marker, although the older
    // token itself is good.
    QTest::newRow("adopted token failing the read-only test")
        << one << QStringList{"home:" + EMAIL + ":good"} << "no_client" << false << "credentials_missing" << "";
    QTest::newRow("another provider") << one << QStringList{"home:" + EMAIL + ":good"} << "imap" << false
                                      << "not_supported_yet" << "";
  }
  void migration() {
    QFETCH(QStringList, registry);
    QFETCH(QStringList, older);
    QFETCH(QString, setup);
    QFETCH(bool, ok);
    QFETCH(QString, code);
    QFETCH(QString, adopted_from);
    QList<boost::json::object> entries;
    for (const QString& address : registry) entries << gmail_fixture::gmail_entry(address);
    gmail_fixture::register_accounts(entries);
    const QHash<QString, QByteArray> files = write_older_files(older);
    if (setup == QLatin1String("token")) {
      write_gmail_credentials_atomically(ACCOUNT, gmail_fixture::stand_in_credentials(*google_, EMAIL, false));
    }
    if (setup == QLatin1String("marker")) mark_legacy_migration_complete();
    if (setup == QLatin1String("no_client")) qunsetenv("GMAIL_CREDENTIALS_PATH");
    // The account checked is EMAIL whatever the registry holds, including the row with no
    // registered account.
    mail_accounts_registry::MailAccount account = gmail_fixture::gmail_account(EMAIL);
    if (setup == QLatin1String("imap")) account.provider = "imap";

    const auto [ready, error] = ensure_gmail_account_token_ready(account, {}, gmail_fixture::endpoints_of(*google_));
    // The code is compared before the flag because a failing QCOMPARE returns at once, and the
    // code says more in the log than a bare bool.
    QCOMPARE(error, code);
    QCOMPARE(ready, ok);
    if (!adopted_from.isEmpty()) {
      QVERIFY(legacy_migration_complete());
      // Only refresh tokens are compared: in the expired row the access token may be replaced
      // along the way, so whole files could differ.
      QCOMPARE(load_gmail_credentials(ACCOUNT).refresh_token,
               deserialize_credentials(files.value(place(adopted_from))).refresh_token);
    } else if (setup != QLatin1String("token")) {
      // Without adoption nothing may be stored, and the marker may exist only where the setup put
      // it. A marker set on failure would block later attempts, as the "marker present" row shows.
      QVERIFY(!gmail_token_exists(ACCOUNT));
      QCOMPARE(legacy_migration_complete(), setup == QLatin1String("marker"));
    }
    // Covers the adopted file too: its token is copied, and the original stays byte for byte the
    // same.
    for (auto file = files.constBegin(); file != files.constEnd(); ++file) {
      QCOMPARE(test_support::read_file(file.key()), file.value());
    }
  }

  // The same older file is tried twice, first with dead endpoints and then with working ones. The
  // second call can succeed only because the first left no marker behind.
  void network_trouble_changes_nothing_and_a_later_use_succeeds() {
    gmail_fixture::register_accounts({gmail_fixture::gmail_entry(EMAIL)});
    const QHash<QString, QByteArray> files = write_older_files({"home:" + EMAIL + ":expired"});
    GoogleEndpoints down = gmail_fixture::endpoints_of(*google_);
    {
      // Listening on port 0 lets the system pick a free port; once closed, nothing answers there
      // and connections fail quickly instead of waiting for a timeout.
      QTcpServer closed;
      closed.listen(QHostAddress::LocalHost, 0);
      const quint16 port = closed.serverPort();
      closed.close();
      down.token = QStringLiteral("https://127.0.0.1:%1/token").arg(port);
      down.gmail_api = QStringLiteral("https://127.0.0.1:%1").arg(port);
    }
    const auto account = gmail_fixture::gmail_account(EMAIL);
    QCOMPARE(ensure_gmail_account_token_ready(account, {}, down),
             std::make_pair(false, QStringLiteral("legacy_token_temporarily_unreachable")));
    QVERIFY(!gmail_token_exists(ACCOUNT));
    QVERIFY(!legacy_migration_complete());
    QCOMPARE(ensure_gmail_account_token_ready(account, {}, gmail_fixture::endpoints_of(*google_)),
             std::make_pair(true, QString()));
    QCOMPARE(test_support::read_file(place("home")), files.value(place("home")));
  }

  // Calls the inspection directly, with no registered account, and compares the file bytes after
  // two inspections of an expired token.
  void inspection_reads_only() {
    const QHash<QString, QByteArray> files = write_older_files({"home:" + EMAIL + ":expired"});
    // The leading space and the capitals check that the expected address is normalised before it
    // is compared.
    const LegacyTokenInspection inspection =
        inspect_legacy_token_file(place("home"), QStringLiteral(" Avocat@Example.test"), gmail_fixture::endpoints_of(*google_));
    QCOMPARE(inspection.status, QString::fromLatin1(LEGACY_INSPECTION_MATCHING));
    QCOMPARE(inspection.identity, EMAIL);
    // With no expected address even a working token counts as another identity, never as a match.
    QCOMPARE(inspect_legacy_token_file(place("home"), {}, gmail_fixture::endpoints_of(*google_)).status,
             QString::fromLatin1(LEGACY_INSPECTION_OTHER));
    QCOMPARE(test_support::read_file(place("home")), files.value(place("home")));
    QCOMPARE(inspect_legacy_token_file(home_->filePath("absent.json"), EMAIL).status,
             QString::fromLatin1(LEGACY_INSPECTION_UNREADABLE));
  }
};

// Runs with a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestGmailMigration)
#include "test_gmail_migration.moc"
