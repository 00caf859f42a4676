// The Gmail files over a temporary data home: locations, the client file with its seeding from
// the product's asset, token files, candidates, the marker and the older token files.
#include "mail/connectors/gmail/mail_gmail_account_service.h"

#include "output_capture.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace mail_gmail_account_service;
using test_support::read_file;
using test_support::write_file;

namespace {

// The id is pasted in without JSON escaping, so it must hold no quote or backslash. Blanks go
// through unchanged, which the "installed" row of client_ids_data() uses: " abc " is written and
// "abc" must be read back.
QByteArray client_file(const QString& client_id) {
  return QStringLiteral(R"({"installed":{"client_id":"%1","client_secret":"s"}})").arg(client_id).toUtf8();
}

// Differs from GMAIL_PRODUCTION_OAUTH_CLIENT_ID(), so a file built from it parses without trouble
// and is then refused in the production place because of its client.
const QString OTHER_CLIENT = QStringLiteral("999999999999-otherclient0000000000000000000000.apps.googleusercontent.com");

// The expiry is counted from the moment of the call, one hour ahead in UTC, so valid() holds for
// the length of a test. The token is a parameter because the candidate test has to recognise its
// own token after the promotion.
GoogleCredentials sample_credentials(const QString& token = QStringLiteral("ya29.FILE-ACCESS")) {
  GoogleCredentials credentials;
  credentials.token = token;
  credentials.refresh_token = QStringLiteral("1//FILE-REFRESH");
  credentials.token_uri = QStringLiteral("https://oauth2.googleapis.com/token");
  credentials.client_id = QStringLiteral("cid");
  credentials.client_secret = QStringLiteral("csecret");
  credentials.scopes = GMAIL_READONLY_SCOPES;
  credentials.expiry = QDateTime::currentDateTimeUtc().addSecs(3600);
  return credentials;
}

// Turns the outcome into one text that a data row can hold: the source, a space and the path on
// success, otherwise "invalid " or "not_found " followed by the error's own text. An exception of
// another type passes through and fails the test.
QString resolution_text() {
  try {
    const ResolvedCredentialsFile resolved = resolve_credentials_json_read();
    return resolved.source + QLatin1Char(' ') + resolved.path;
  } catch (const GmailCredentialsInvalidError& error) {
    return QStringLiteral("invalid ") + QString::fromUtf8(error.what());
  } catch (const GmailNotFoundError& error) {
    return QStringLiteral("not_found ") + QString::fromUtf8(error.what());
  }
}

}  // namespace

// The functions under test find their folders through environment variables, which belong to the
// whole process. The tests therefore rely on init() to point these at a new temporary home, and a
// test may leave one of the variables set as long as init() clears or overwrites it.
class TestGmailFiles : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> home_;
  // Has to follow the XDG_DATA_HOME value set in init(), which is the data folder of the temporary
  // home, with the product's folder added. If one changes without the other, the expected paths in
  // locations() stop matching.
  QString data_root() const { return home_->filePath(QStringLiteral("data/Zorva Juvane")); }

 private Q_SLOTS:
  // Qt Test calls this before each test function and each data row, so no row finds files left by
  // the one before. The new directory exists before the assignment destroys the old one, whose
  // contents are deleted with it.
  void init() {
    home_ = std::make_unique<QTemporaryDir>();
    qputenv("HOME", home_->path().toUtf8());
    qputenv("XDG_DATA_HOME", home_->filePath(QStringLiteral("data")).toUtf8());
    qputenv("ZORVA_DIAGNOSTIC", "1");
    // Without this, an override row of resolution() would leave GMAIL_CREDENTIALS_PATH set for the
    // rows and tests that follow.
    for (const char* name : {"BREVALIS_CONFIG", "BREVALIS_BASE", "GMAIL_CREDENTIALS_PATH"}) qunsetenv(name);
  }

  void locations_data() {
    QTest::addColumn<bool>("config_exists");
    QTest::newRow("configuration folder exists") << true;
    QTest::newRow("configuration folder absent") << false;
  }
  // BREVALIS_CONFIG moves the whole data root only if its folder exists: for older/conf the root
  // becomes the parent, older. If the folder is absent the root falls back to the data home, while
  // zorva_gmail_config_dir() still answers with the configured path.
  void locations() {
    QFETCH(bool, config_exists);
    const QString config = home_->filePath(QStringLiteral("older/conf"));
    if (config_exists) QDir().mkpath(config);
    // The blanks around the value must be trimmed, as the expected paths contain none.
    qputenv("BREVALIS_CONFIG", ("  " + config + " ").toUtf8());
    const QString root = config_exists ? home_->filePath(QStringLiteral("older")) : data_root();
    QCOMPARE(production_app_data_root(), root);
    QCOMPARE(production_gmail_tokens_dir(), root + QStringLiteral("/tokens/gmail"));
    QCOMPARE(production_gmail_credentials_path(), root + QStringLiteral("/config/gmail/credentials.json"));
    QCOMPARE(zorva_gmail_config_dir(), config);
    // The production_ functions called so far only compute names. Asking for a location must not
    // leave a tokens folder behind, so this check has to come before the call to
    // gmail_tokens_dir().
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("/tokens")));
    QCOMPARE(gmail_tokens_dir(), root + QStringLiteral("/tokens/gmail"));
    // Qt's permission flags use one hexadecimal digit per class of user: 0x0070 is the group and
    // 0x0007 the others. The mask 0x0077 therefore keeps those two and ignores the owner's bits,
    // and the result must be empty.
    QCOMPARE(QFileInfo(gmail_tokens_dir()).permissions() & 0x0077, QFile::Permissions());

    qunsetenv("BREVALIS_CONFIG");
    // BREVALIS_BASE names the parent, so "/config" is appended after trimming: " /base/folder "
    // gives /base/folder/config. BREVALIS_CONFIG is unset first, so the answer can come from this
    // variable.
    qputenv("BREVALIS_BASE", " /base/folder ");
    QCOMPARE(zorva_gmail_config_dir(), QStringLiteral("/base/folder/config"));
    qunsetenv("BREVALIS_BASE");
    QCOMPARE(zorva_gmail_config_dir(), data_root() + QStringLiteral("/config"));
  }

  // The account id is trimmed and lowercased before the name is made, so two spellings of one
  // account share a file. The name has a fixed length, 64 hexadecimal digits between "gmail_" and
  // ".json", and does not show the address.
  void token_names() {
    const QString name = token_filename_for_account(QStringLiteral(" GMAIL:Avocat@Example.test "));
    QCOMPARE(name, token_filename_for_account(QStringLiteral("gmail:avocat@example.test")));
    QVERIFY(QRegularExpression(QStringLiteral("^gmail_[0-9a-f]{64}\\.json$")).match(name).hasMatch());
    QVERIFY(name != token_filename_for_account(QStringLiteral("gmail:autre@example.test")));
  }

  // Validity and client id are separate answers. A file is valid when it is UTF-8 JSON, without a
  // byte order mark, whose root is an object or an array, even if no id can be read from it. The
  // id may then be empty, as in the "array root" row.
  void client_ids_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("client_id");
    QTest::addColumn<bool>("valid");
    QTest::newRow("installed") << client_file(QStringLiteral(" abc ")) << "abc" << true;
    QTest::newRow("web") << QByteArray(R"({"web":{"client_id":"w"}})") << "w" << true;
    // An "installed" object wins even when its id is empty, so "web" is not consulted. In the next
    // row "installed" is a number instead of an object, and there the id does come from "web".
    QTest::newRow("installed empty beside web")
        << QByteArray(R"({"installed":{"client_id":""},"web":{"client_id":"w"}})") << "" << true;
    QTest::newRow("installed a number") << QByteArray(R"({"installed":5,"web":{"client_id":"w"}})") << "w" << true;
    QTest::newRow("array root") << QByteArray(R"([{"installed":{"client_id":"a"}}])") << "" << true;
    QTest::newRow("BOM") << QByteArray("\xEF\xBB\xBF") + client_file(QStringLiteral("a")) << "" << false;
    // The byte C3 opens a two-byte UTF-8 sequence, but 28 is an opening parenthesis and cannot
    // continue it. The file must be refused as a whole, not read with a replacement character in
    // the id.
    QTest::newRow("invalid UTF-8") << QByteArray("{\"installed\":{\"client_id\":\"\xC3\x28\"}}") << "" << false;
    QTest::newRow("truncated") << QByteArray("{\"installed\":{\"client_id\"") << "" << false;
    QTest::newRow("a text root") << QByteArray(R"("installed")") << "" << false;
    // The padding alone is 10 << 20, or 10,485,760 bytes, and comes after the id. The file must
    // still be parsed to its end, as the row expects it to be valid.
    QTest::newRow("10 MB") << QByteArray(R"({"installed":{"client_id":"big"},"pad":")") + QByteArray(10 << 20, 'x') +
                                  QByteArray(R"("})")
                           << "big" << true;
  }
  void client_ids() {
    QFETCH(QByteArray, content);
    QFETCH(QString, client_id);
    QFETCH(bool, valid);
    const QString path = home_->filePath(QStringLiteral("client.json"));
    QVERIFY(write_file(path, content));
    QCOMPARE(extract_installed_client_id(path), client_id);
    QCOMPARE(validate_credentials_json_file(path), valid);
    // A file that does not exist is answered with false, not with an exception.
    QCOMPARE(validate_credentials_json_file(home_->filePath(QStringLiteral("absent.json"))), false);
  }

  // Without the product's asset (none beside the test program).
  void resolution_data() {
    QTest::addColumn<QByteArray>("production");  // empty: none; "DIR": a folder in its place
    QTest::addColumn<QByteArray>("override_file");
    QTest::addColumn<QString>("expected");
    const QByteArray own = client_file(GMAIL_PRODUCTION_OAUTH_CLIENT_ID());
    const QByteArray other = client_file(OTHER_CLIENT);
    QTest::newRow("production") << own << QByteArray() << "production";
    QTest::newRow("override beats another client") << other << client_file(QStringLiteral("x")) << "override";
    QTest::newRow("another client") << other << QByteArray() << "invalid credentials production client_id inattendu";
    QTest::newRow("broken without asset") << QByteArray("{oops") << QByteArray()
                                          << "invalid credentials production JSON invalide";
    // "[]" is valid JSON, so it does not count as broken. It goes on to the client check, where
    // its empty id differs from the product's, hence the message about the client and not the one
    // about the JSON.
    QTest::newRow("array root is not replaced") << QByteArray("[]") << QByteArray()
                                                << "invalid credentials production client_id inattendu";
    QTest::newRow("a folder in its place") << QByteArray("DIR") << QByteArray()
                                           << "not_found product_configuration_missing";
    QTest::newRow("nothing") << QByteArray() << QByteArray() << "not_found product_configuration_missing";
    // An override that cannot be parsed is passed over without an error, and the production file
    // answers as if no override had been set.
    QTest::newRow("broken override skipped") << own << QByteArray("{oops") << "production";
  }
  void resolution() {
    QFETCH(QByteArray, production);
    QFETCH(QByteArray, override_file);
    QFETCH(QString, expected);
    const QString production_path = production_gmail_credentials_path();
    // A folder at the file's own path exists but cannot be read as a file. It must be reported
    // like a missing file.
    if (production == "DIR") QDir().mkpath(production_path);
    else if (!production.isEmpty()) QVERIFY(write_file(production_path, production));
    const QString override_path = home_->filePath(QStringLiteral("override.json"));
    if (!override_file.isEmpty()) {
      QVERIFY(write_file(override_path, override_file));
      qputenv("GMAIL_CREDENTIALS_PATH", (" " + override_path + " ").toUtf8());
    }
    // The capture has to surround the resolution alone: it starts after the files are in place and
    // ends before the checks, which read the collected output.
    test_support::OutputCapture capture;
    const QString result = resolution_text();
    const QByteArray output = capture.finish();
    QVERIFY2(result.startsWith(expected), qPrintable(result));
    // With no asset to copy from, resolving only reads. Even a broken or foreign production file
    // must keep its bytes.
    if (production != "DIR" && !production.isEmpty()) QCOMPARE(read_file(production_path), production);
    if (expected == QLatin1String("production") || expected == QLatin1String("override")) {
      QVERIFY(output.contains("[STORAGE] action=gmail_read"));
      QVERIFY(output.contains("result=" + expected.toUtf8()));
    }
  }

  // The product's asset beside a copy of a helper program, as the installed program finds it.
  void the_asset_seeds_the_production_file_data() {
    // In the rows a broken or absent production file is replaced from the asset, provided the
    // asset carries the product's client id. A readable production file of another client is left
    // alone and reported as invalid.
    QTest::addColumn<QString>("asset_client");
    QTest::addColumn<QByteArray>("production");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QByteArray>("console");
    QTest::newRow("broken production replaced")
        << GMAIL_PRODUCTION_OAUTH_CLIENT_ID() << QByteArray("{oops") << "RESULT production "
        << QByteArray("GMAIL OAUTH action=product_credentials_seeded");
    QTest::newRow("absent production seeded") << GMAIL_PRODUCTION_OAUTH_CLIENT_ID() << QByteArray() << "RESULT production "
                                              << QByteArray("GMAIL OAUTH action=product_credentials_seeded");
    QTest::newRow("asset of another client")
        << OTHER_CLIENT << QByteArray() << "RESULT not_found product_configuration_missing"
        << QByteArray("GMAIL OAUTH action=failed reason=unexpected_oauth_client");
    QTest::newRow("production of another client kept")
        << GMAIL_PRODUCTION_OAUTH_CLIENT_ID() << client_file(OTHER_CLIENT)
        << "RESULT invalid credentials production client_id inattendu" << QByteArray();
  }
  void the_asset_seeds_the_production_file() {
    QFETCH(QString, asset_client);
    QFETCH(QByteArray, production);
    QFETCH(QString, expected);
    QFETCH(QByteArray, console);
    // The asset is looked for beside the running program, so the helper is copied into the
    // temporary home, where each row can place its own asset next to it. QFile::copy() does not
    // create folders, which is why the parent is made first.
    const QString program = home_->filePath(QStringLiteral("program/helper_gmail_asset"));
    QDir().mkpath(QFileInfo(program).absolutePath());
    QVERIFY(QFile::copy(test_support::helper_program(QStringLiteral("helper_gmail_asset")), program));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray asset = client_file(asset_client);
    QVERIFY(write_file(home_->filePath(QStringLiteral("program/assets/google_credentials_editor.json")), asset));
    const QString production_path = production_gmail_credentials_path();
    if (!production.isEmpty()) QVERIFY(write_file(production_path, production));
    QByteArray output;
    // The helper ends with 0 in the refused rows too; the outcome is in its RESULT line.
    QCOMPARE(test_support::run_program(program, {QStringLiteral("resolve")}, &output), 0);
    QVERIFY2(output.contains(expected.toUtf8()), output.constData());
    QVERIFY2(output.contains(console), output.constData());
    // After a seeding the production file must equal the asset byte for byte and be closed to
    // group and others. In the row with a file of another client, the second branch checks that it
    // was not touched.
    if (expected == QLatin1String("RESULT production ")) {
      QCOMPARE(read_file(production_path), asset);
      QCOMPARE(QFileInfo(production_path).permissions() & 0x0077, QFile::Permissions());
    } else if (!production.isEmpty()) {
      QCOMPARE(read_file(production_path), production);
    }
  }

  // The helper is asked for 40 in its "race" mode and prints how many contents were invalid and
  // how many were seen. No invalid one may occur, and the seen count must be above zero, since
  // otherwise the first number would prove nothing.
  void seeding_is_never_seen_half_written() {
    const QString program = home_->filePath(QStringLiteral("program/helper_gmail_asset"));
    QDir().mkpath(QFileInfo(program).absolutePath());
    QVERIFY(QFile::copy(test_support::helper_program(QStringLiteral("helper_gmail_asset")), program));
    // A large asset widens the window a copy in place would leave open.
    const QByteArray asset = QStringLiteral(R"({"installed":{"client_id":"%1"},"pad":"%2"})")
                                 .arg(GMAIL_PRODUCTION_OAUTH_CLIENT_ID(), QString(2 << 20, QLatin1Char('p')))
                                 .toUtf8();
    QVERIFY(write_file(home_->filePath(QStringLiteral("program/assets/google_credentials_editor.json")), asset));
    QByteArray output;
    QCOMPARE(test_support::run_program(program, {QStringLiteral("race"), QStringLiteral("40")}, &output), 0);
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("RACE invalid=(\\d+) seen=(\\d+)")).match(QString::fromUtf8(output));
    QVERIFY2(match.hasMatch(), output.constData());
    QCOMPARE(match.captured(1).toInt(), 0);
    QVERIFY(match.captured(2).toInt() > 0);
  }

  // No production file and no override exist here, so the client file in the configuration folder
  // is used. It is accepted although it belongs to another client, which the production place
  // would refuse.
  void older_client_files_are_the_last_resort() {
    const QString config = home_->filePath(QStringLiteral("conf"));
    QVERIFY(write_file(config + QStringLiteral("/credentials.json"), client_file(OTHER_CLIENT)));
    qputenv("BREVALIS_CONFIG", config.toUtf8());
    QCOMPARE(resolution_text(), QStringLiteral("legacy_fallback ") + config + QStringLiteral("/credentials.json"));
  }

  void token_files() {
    const QString id = QStringLiteral("gmail:avocat@example.test");
    QVERIFY(!gmail_token_exists(id));
    try {
      resolve_gmail_token_read_path(id);
      QFAIL("no token yet");
    } catch (const GmailNotFoundError& error) {
      QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("token_missing"));
    }
    // The account is written in another spelling than the one used to read it, so the path and the
    // later load also prove that both lead to the same file.
    const QString path = write_gmail_credentials_atomically(QStringLiteral(" GMAIL:Avocat@example.test"), sample_credentials());
    QCOMPARE(path, gmail_token_path_for_account(id));
    QVERIFY(gmail_token_exists(id));
    QCOMPARE(QFileInfo(path).permissions() & 0x0077, QFile::Permissions());  // no group, no other
    const GoogleCredentials loaded = load_gmail_credentials(id);
    QCOMPARE(loaded.token, QStringLiteral("ya29.FILE-ACCESS"));
    QCOMPARE(loaded.refresh_token, QStringLiteral("1//FILE-REFRESH"));
    QCOMPARE(loaded.scopes, GMAIL_READONLY_SCOPES);
    QVERIFY(loaded.valid());
    // Hidden files are listed as well, so a temporary file left by the write would show up here as
    // a second name.
    QCOMPARE(QDir(production_gmail_tokens_dir()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(path).fileName()});

    // A write that cannot rename leaves no temporary behind.
    const QString other = QStringLiteral("gmail:blocked@example.test");
    // A folder with something in it stands where the token file should go, and a file cannot be
    // renamed over it. The count below is still 1, because the filter lists files and skips this
    // folder.
    QDir().mkpath(gmail_token_path_for_account(other) + QStringLiteral("/inside"));
    QVERIFY_THROWS_EXCEPTION(std::exception, write_gmail_credentials_atomically(other, sample_credentials()));
    QCOMPARE(QDir(production_gmail_tokens_dir()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    test_support::OutputCapture capture;
    QCOMPARE(delete_gmail_token(id), std::make_pair(true, QString()));
    // Deleting a token that is already gone is a success too, with an empty error text, and it
    // logs its own line: two calls, two lines.
    QCOMPARE(delete_gmail_token(id), std::make_pair(true, QString()));
    const QByteArray output = capture.finish();
    QCOMPARE(test_support::lines_starting_with(output, "[MAIL] action=gmail").size(), 2);
    QVERIFY(!gmail_token_exists(id));
  }

  // Loading and validity are judged apart. Broken or empty JSON makes the load throw, while a
  // missing or unreadable expiry still loads and gives credentials that are not valid.
  void token_contents_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<bool>("valid");
    // The object is left open after a comma, and each row that uses it adds one last member and
    // the closing brace. The row without an expiry adds "x" for that reason.
    const QByteArray base = R"({"token":"t","refresh_token":"r","client_id":"c","client_secret":"s","scopes":[],)";
    QTest::newRow("valid") << base + R"("expiry":"2999-01-01T00:00:00Z"})" << true << true;
    QTest::newRow("microseconds, no zone") << base + R"("expiry":"2999-01-01T00:00:00.123456"})" << true << true;
    QTest::newRow("expired") << base + R"("expiry":"2001-01-01T00:00:00Z"})" << true << false;
    QTest::newRow("expiry a number") << base + R"("expiry":5})" << true << false;
    QTest::newRow("expiry demain") << base + R"("expiry":"demain"})" << true << false;
    QTest::newRow("no expiry") << base + R"("x":1})" << true << false;
    QTest::newRow("truncated") << QByteArray("{\"token\":\"t\",\"refr") << false << false;
    QTest::newRow("empty") << QByteArray() << false << false;
  }
  void token_contents() {
    QFETCH(QByteArray, content);
    QFETCH(bool, readable);
    QFETCH(bool, valid);
    const QString path = home_->filePath(QStringLiteral("token.json"));
    QVERIFY(write_file(path, content));
    try {
      const GoogleCredentials credentials = load_credentials_file(path);
      QVERIFY(readable);
      QCOMPARE(credentials.valid(), valid);
    } catch (const GmailTokenInvalidError&) {
      QVERIFY(!readable);
    }
  }

  // A promotion moves the candidate: its file disappears and the account's token file holds its
  // contents. A second promotion of the same path must therefore report candidate_missing, and
  // discarding the vanished file must pass without an exception.
  void candidates_and_marker() {
    const QString candidate = write_candidate_credentials(sample_credentials(QStringLiteral("ya29.CANDIDATE")));
    QVERIFY(QFileInfo(candidate).fileName().startsWith(QLatin1String(".candidate.")));
    const QString id = QStringLiteral("gmail:c@example.test");
    QCOMPARE(promote_candidate_token(id, candidate), gmail_token_path_for_account(id));
    QVERIFY(!QFileInfo::exists(candidate));
    QCOMPARE(load_gmail_credentials(id).token, QStringLiteral("ya29.CANDIDATE"));
    try {
      promote_candidate_token(id, candidate);
      QFAIL("the candidate is gone");
    } catch (const GmailNotFoundError& error) {
      QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("candidate_missing"));
    }
    discard_candidate(candidate);

    QVERIFY(!legacy_migration_complete());
    mark_legacy_migration_complete();
    QVERIFY(legacy_migration_complete());
    QCOMPARE(read_file(migration_marker_path()), QByteArray("1\n"));
  }

  // The list holds existing files only, in a fixed order: configuration folder, Brevalis folder,
  // home folder. Nothing exists at first, not even the configuration folder, and the answer is an
  // empty list.
  void older_token_paths() {
    const QString config = home_->filePath(QStringLiteral("conf"));
    qputenv("BREVALIS_CONFIG", config.toUtf8());
    QVERIFY(legacy_token_paths().isEmpty());
    const QString home_token = home_->filePath(QStringLiteral("token.json"));
    const QString brevalis_token = home_->filePath(QStringLiteral("Brevalis/config/token.json"));
    QVERIFY(write_file(home_token, "{}"));
    QVERIFY(write_file(brevalis_token, "{}"));
    QCOMPARE(legacy_token_paths(), (QStringList{brevalis_token, home_token}));
    // The configuration folder's token is a link to the home folder's: listed once.
    QDir().mkpath(config);
    QVERIFY(QFile::link(home_token, config + QStringLiteral("/token.json")));
    // The link and the home token are one file, so the entry that comes first in the order stays,
    // under the link's own path, and the later one is dropped.
    QCOMPARE(legacy_token_paths(), (QStringList{config + QStringLiteral("/token.json"), brevalis_token}));
    QDir().mkpath(home_->filePath(QStringLiteral("Brevalis/config/token.json.d")));
  }

  void identities_data() {
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("identity");
    QTest::newRow("plain") << " Avocat@Example.TEST " << "avocat@example.test";
    QTest::newRow("googlemail") << "x@GoogleMail.com" << "x@gmail.com";
    QTest::newRow("no at sign") << "avocat" << "";
    QTest::newRow("empty") << "" << "";
  }
  // An address without an at sign has no identity and gives an empty text. Two empty texts must
  // not count as a match, or two unusable addresses would pass for the same account.
  void identities() {
    QFETCH(QString, email);
    QFETCH(QString, identity);
    QCOMPARE(normalize_google_identity(email), identity);
    QCOMPARE(google_identities_match(email, identity), !identity.isEmpty());
  }

  // The code is trimmed and compared without regard to case. An unknown or null code gets the
  // general sentence, so there is always a text to show.
  void error_texts() {
    QCOMPARE(error_message_for_code(QStringLiteral(" CANCELLED ")), QStringLiteral("Connexion annulée."));
    QCOMPARE(error_message_for_code(QStringLiteral("pas_un_code")), QStringLiteral("La connexion Gmail a échoué."));
    QCOMPARE(error_message_for_code(QString()), QStringLiteral("La connexion Gmail a échoué."));
  }
};

QTEST_GUILESS_MAIN(TestGmailFiles)
#include "test_gmail_files.moc"
