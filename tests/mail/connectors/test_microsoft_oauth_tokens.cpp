// The Microsoft token files: names, encryption, atomic writes, the salt, and the key material
// kept in the password store.

#include "mail/connectors/microsoft/mail_microsoft_account_service.h"
#include "mail/connectors/oauth/microsoft_oauth.h"

#include "keyring_session.h"
#include "output_capture.h"
#include "test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <sys/stat.h>

namespace mo = microsoft_oauth;
namespace service = mail_microsoft_account_service;

using test_support::thrown_text;

namespace {

// The colon and the at sign matter here: neither survives in the file name, so each test with this
// id also goes through the name cleaning.
const QString ACCOUNT = QStringLiteral("microsoft:avocat@cabinet.example");
// Two tests search for this text, one in the encrypted file and one in the helper's output, so it
// must stay distinctive enough never to turn up there by chance.
const char* const ACCESS_TOKEN = "jeton-acces-ms-7Q4";
const char* const REFRESH_TOKEN = "jeton-renouvellement-ms-9Z1";

// The default expiry is computed anew at each call, so two calls a second apart give unequal
// records. A test that compares records keeps one object or passes a fixed expiry.
boost::json::object record(qint64 expires_at = QDateTime::currentSecsSinceEpoch() + 3600,
                           const char* refresh = REFRESH_TOKEN) {
  boost::json::object tokens;
  tokens["access_token"] = ACCESS_TOKEN;
  tokens["refresh_token"] = refresh;
  // Accents, a long dash and a sharp s take several bytes each in UTF-8, so a size or a round trip
  // counted in characters instead of bytes would show.
  tokens["note"] = "Étude Durand — ß";
  tokens["_expires_at"] = expires_at;
  return tokens;
}

// Goes through the same naming function as the saves, so tests can plant or inspect a file exactly
// where the code under test will look.
QString token_path(const QString& account_id) {
  return QDir(mo::microsoft_tokens_dir()).filePath(mo::safe_account_token_filename(account_id));
}

QString salt_path() { return QDir(mo::microsoft_tokens_dir()).filePath(QString::fromLatin1(mo::SALT_FILENAME)); }

// The mask keeps only the nine permission bits: a regular file whose st_mode is 0100600 gives
// 0600. stat follows links, so for a link the mode is that of its target.
int mode_of(const QString& path) {
  struct stat status {};
  ::stat(QFile::encodeName(path).constData(), &status);
  return static_cast<int>(status.st_mode & 0777);
}

// One message covers a wrong secret, a changed salt and altered bytes alike, so a test that
// expects it must itself arrange which of the three is happening.
const QString TAG_ERROR = QStringLiteral("HMAC invalide (données altérées ou mauvaise machine)");

// A password store that refuses every operation, like a locked keyring.
class RefusingStore final : public mail_secrets_store::MailSecretsStore {
 protected:
  void write_password(const QString&, const QString&, const QString&) override { refuse(); }
  std::optional<QString> read_password(const QString&, const QString&) override { refuse(); }
  bool remove_password(const QString&, const QString&) override { refuse(); }

 private:
  // Being noreturn lets read_password and remove_password end without a return value. It throws
  // the store's own error type, the one the fallback to the per-user value is tested with.
  [[noreturn]] static void refuse() { throw mail_secrets_store::MailKeychainError(QStringLiteral("Trousseau verrouillé.")); }
};

}  // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot of the same name
// ending in _data. The first tests pass the secret to the token functions directly; the later ones
// go through the account service, which takes it from a password store. The state they share is
// the token folder on disk, with one file per account and one salt for all.
class TestMicrosoftOauthTokens : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Qt Test calls this after each test and each data row. The salt goes with the folder, so the
  // next save starts by making a new one and no file from an earlier test can still be opened.
  void cleanup() { QDir(mo::microsoft_tokens_dir()).removeRecursively(); }

  // An empty slug means that no file name at all is expected, not a name with an empty first part.
  void file_names_data() {
    QTest::addColumn<QString>("account_id");
    QTest::addColumn<QString>("slug");
    QTest::newRow("blank") << QStringLiteral("   ") << QString();
    QTest::newRow("microsoft id") << QStringLiteral("microsoft:a@b.c") << QStringLiteral("microsoft_a_b.c");
    QTest::newRow("trimmed") << QStringLiteral("  microsoft:a@b.c ") << QStringLiteral("microsoft_a_b.c");
    // Dots and slashes are cut from the start, so an id shaped like a relative path cannot lead
    // out of the token folder.
    QTest::newRow("climbing") << QStringLiteral("../../x") << QStringLiteral("x");
    QTest::newRow("NUL") << QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b") << QStringLiteral("a_b");
    // No character of this id can be kept, so a fixed word takes the place of the slug and the
    // digest alone tells such ids apart.
    QTest::newRow("accent only") << QStringLiteral("é") << QStringLiteral("account");
    QTest::newRow("runs of others") << QStringLiteral("a  é/b") << QStringLiteral("a_b");
    QTest::newRow("300 characters") << QString(300, u'k') << QString(48, u'k');
    // Shows that the cut comes before the trimming: the first 48 characters are 47 k and a dash,
    // and the dash then goes, leaving 47. Trimming first would leave the dash at the end.
    QTest::newRow("cut then trimmed") << QString(47, u'k') + QStringLiteral("-zz") << QString(47, u'k');
  }
  void file_names() {
    QFETCH(QString, account_id);
    QFETCH(QString, slug);
    const QString name = mo::safe_account_token_filename(account_id);
    if (slug.isEmpty()) {
      QCOMPARE(name, QString());
      return;
    }
    // The digest covers the whole trimmed id, not the shortened slug. Blanks around an id
    // therefore lead to the same file, while ids with equal slugs get different ones. 24 hex
    // digits are the first 12 bytes of the hash.
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(account_id.trimmed().toUtf8(), QCryptographicHash::Sha256).toHex().left(24));
    // The longest name is 48 + 1 + 24 + 4 = 77 characters, however long the id.
    QCOMPARE(name, slug + u'_' + digest + QStringLiteral(".bin"));
  }

  void long_ids_keep_distinct_files() {
    // The prefix is 10 + 60 = 70 characters, well past the 48 kept in the slug, so both names
    // begin alike and only the digest separates them. The expiries 1 and 2 then show which record
    // came back from which file.
    const QString shared = QStringLiteral("microsoft:") + QString(60, u'a');
    const QString first = shared + QStringLiteral("1@x.fr"), second = shared + QStringLiteral("2@x.fr");
    QVERIFY(mo::safe_account_token_filename(first) != mo::safe_account_token_filename(second));
    mo::save_tokens_encrypted_for_account(first, record(1), QStringLiteral("s"));
    mo::save_tokens_encrypted_for_account(second, record(2), QStringLiteral("s"));
    QCOMPARE(mo::load_tokens_encrypted_for_account(first, QStringLiteral("s"))->at("_expires_at").as_int64(), 1);
    QCOMPARE(mo::load_tokens_encrypted_for_account(second, QStringLiteral("s"))->at("_expires_at").as_int64(), 2);
  }

  void round_trip_size_and_fresh_nonce() {
    // Held in one variable because a second call to record() could read a later clock and make the
    // comparisons below fail.
    const boost::json::object tokens = record();
    const QString path = mo::save_tokens_encrypted_for_account(ACCOUNT, tokens, QStringLiteral("secret-1"));
    QCOMPARE(path, token_path(ACCOUNT));
    const QByteArray first = test_support::read_file(path);
    // The file is a fixed 48 bytes longer than the JSON text, counted in UTF-8 bytes: 200 bytes of
    // JSON would give a file of 248.
    QCOMPARE(first.size(), qsizetype(boost::json::serialize(tokens).size()) + 48);
    QVERIFY(!first.contains(ACCESS_TOKEN));
    // Equality of JSON objects matches members by key and ignores their order, so it needs the
    // comparison of the serialized texts that follows.
    QCOMPARE(*mo::load_tokens_encrypted_for_account(ACCOUNT, QStringLiteral("secret-1")), tokens);
    // Members keep their order through the file.
    QCOMPARE(boost::json::serialize(*mo::load_tokens_encrypted_for_account(ACCOUNT, QStringLiteral("secret-1"))),
             boost::json::serialize(tokens));
    // Same record, same secret and same salt, yet the bytes must differ: something in each save is
    // drawn afresh.
    mo::save_tokens_encrypted_for_account(ACCOUNT, tokens, QStringLiteral("secret-1"));
    QVERIFY(test_support::read_file(path) != first);
    QCOMPARE(thrown_text([&] { mo::load_tokens_encrypted_for_account(ACCOUNT, QStringLiteral("secret-2")); }),
             TAG_ERROR);
  }

  // The record is kept tiny because each byte costs a full load: its JSON has 9 characters, so the
  // file has 57 bytes and the loop runs 57 times. Each pass starts from the original bytes, so
  // exactly one bit is wrong at a time and no position is left outside the tag.
  void every_altered_byte_fails_the_tag() {
    boost::json::object small;
    small["a"] = "b";
    const QString path = mo::save_tokens_encrypted_for_account(ACCOUNT, small, QStringLiteral("k"));
    const QByteArray original = test_support::read_file(path);
    for (qsizetype i = 0; i < original.size(); ++i) {
      QByteArray altered = original;
      altered[i] = static_cast<char>(altered[i] ^ 0x01);
      QVERIFY(test_support::write_file(path, altered));
      QCOMPARE(thrown_text([&] { mo::load_tokens_encrypted_for_account(ACCOUNT, QStringLiteral("k")); }), TAG_ERROR);
      QCOMPARE(test_support::read_file(path), altered);  // the file is left as it was
    }
  }

  // The limit lies at 48 bytes, the size a file would have with no content at all. 47 bytes are
  // refused for their length, while 48 pass that check and go on to fail the tag.
  void short_files_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty") << 0 << QStringLiteral("blob trop court");
    QTest::newRow("47 bytes") << 47 << QStringLiteral("blob trop court");
    QTest::newRow("48 bytes") << 48 << TAG_ERROR;
  }
  void short_files() {
    QFETCH(int, size);
    QFETCH(QString, error);
    QVERIFY(test_support::write_file(token_path(ACCOUNT), QByteArray(size, 'x')));
    QCOMPARE(thrown_text([&] { mo::load_tokens_encrypted_for_account(ACCOUNT, QStringLiteral("k")); }), error);
  }

  // The three operations treat a blank id differently: saving throws, loading returns nothing and
  // deleting does nothing. The listing includes hidden files, so even a salt created on the way
  // would be noticed.
  void blank_account_id_has_no_file() {
    const QStringList before = QDir(mo::microsoft_tokens_dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(thrown_text([] { mo::save_tokens_encrypted_for_account(QStringLiteral("   "), record(), QStringLiteral("k")); }),
             QStringLiteral("account_id invalide pour stockage token"));
    QCOMPARE(mo::load_tokens_encrypted_for_account(QStringLiteral("   "), QStringLiteral("k")), std::nullopt);
    mo::delete_tokens_for_account(QStringLiteral("   "));
    QCOMPARE(QDir(mo::microsoft_tokens_dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
  }

  void absent_file_loads_none_and_delete_removes_only_the_file() {
    // An absent file is an ordinary answer, not an error, which lets callers tell an account
    // without tokens from a file that cannot be opened.
    QCOMPARE(mo::load_tokens_encrypted_for_account(ACCOUNT, QStringLiteral("k")), std::nullopt);
    mo::save_tokens_encrypted_for_account(ACCOUNT, record(), QStringLiteral("k"));
    mo::delete_tokens_for_account(ACCOUNT);
    // The second call finds no file and must still return quietly.
    mo::delete_tokens_for_account(ACCOUNT);
    QVERIFY(!QFileInfo::exists(token_path(ACCOUNT)));
    // The salt belongs to all accounts: removing it with one of them would make the files of the
    // others unreadable.
    QVERIFY(QFileInfo::exists(salt_path()));
  }

  void modes_are_private() {
    const QString path = mo::save_tokens_encrypted_for_account(ACCOUNT, record(), QStringLiteral("k"));
    QCOMPARE(mode_of(mo::microsoft_tokens_dir()), 0700);
    // The parent folder is checked too, since absolutePath() of the token folder gives the
    // directory that contains it.
    QCOMPARE(mode_of(QFileInfo(mo::microsoft_tokens_dir()).absolutePath()), 0700);
    QCOMPARE(mode_of(path), 0600);
    QCOMPARE(mode_of(salt_path()), 0600);
    QCOMPARE(test_support::read_file(salt_path()).size(), 32);
  }

  // atomic_write_bytes takes the function that does the writing as its last argument, which lets
  // the test fail in the middle. Three things must hold afterwards: the error reaches the caller
  // unchanged, the destination keeps its old bytes and no temporary file remains.
  void failed_write_keeps_the_old_file() {
    const QString path = mo::save_tokens_encrypted_for_account(ACCOUNT, record(), QStringLiteral("k"));
    const QByteArray before = test_support::read_file(path);
    const QString error = thrown_text([&] {
      mo::atomic_write_bytes(path, "nouveau", [](const QString& temporary, const QByteArray&) {
        test_support::write_file(temporary, "moit");  // half written, then the device fails
        throw std::runtime_error("écriture interrompue");
      });
    });
    QCOMPARE(error, QStringLiteral("écriture interrompue"));
    QCOMPARE(test_support::read_file(path), before);
    QCOMPARE(QDir(mo::microsoft_tokens_dir()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".tmp.")),
             QStringList());
  }

  void destinations_that_are_not_files() {
    // The path of the token file itself is used, first for a directory and then for a link, so
    // that the save meets something other than a regular file there.
    const QString folder = token_path(ACCOUNT);
    QVERIFY(QDir().mkpath(folder));
    QCOMPARE(thrown_text([] { mo::save_tokens_encrypted_for_account(ACCOUNT, record(), QStringLiteral("k")); }),
             QStringLiteral("destination non fichier"));
    QVERIFY(QDir(folder).removeRecursively());

    // A link to a file elsewhere is replaced by the token file; the other file is untouched.
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath(QStringLiteral("autre.txt"));
    QVERIFY(test_support::write_file(outside, "ne pas toucher"));
    QVERIFY(QFile::link(outside, folder));
    // A save that wrote through the link would put the token bytes into the outside file.
    // Replacing the directory entry leaves that file alone and turns the path into a regular file.
    mo::save_tokens_encrypted_for_account(ACCOUNT, record(), QStringLiteral("k"));
    QCOMPARE(test_support::read_file(outside), QByteArray("ne pas toucher"));
    QVERIFY(!QFileInfo(folder).isSymLink());
    QVERIFY(mo::load_tokens_encrypted_for_account(ACCOUNT, QStringLiteral("k")));
  }

  void salt_rules() {
    mo::save_tokens_encrypted_for_account(ACCOUNT, record(), QStringLiteral("k"));
    const QByteArray salt = test_support::read_file(salt_path());
    mo::save_tokens_encrypted_for_account(QStringLiteral("microsoft:b@x.fr"), record(), QStringLiteral("k"));
    // The salt is made at the first use and then shared: a save for a second account must not
    // change it, or the first account's file would no longer open.
    QCOMPARE(test_support::read_file(salt_path()), salt);

    // A removed salt is made anew; the files keyed with the old one then fail the tag.
    QVERIFY(QFile::remove(salt_path()));
    // The secret is right, but the load itself makes a new salt, and the key depends on both.
    QCOMPARE(thrown_text([] { mo::load_tokens_encrypted_for_account(ACCOUNT, QStringLiteral("k")); }), TAG_ERROR);
    QCOMPARE(test_support::read_file(salt_path()).size(), 32);
    QVERIFY(test_support::read_file(salt_path()) != salt);

    // Whatever its length, a salt's bytes are the salt.
    for (const int size : {0, 1000}) {
      // An existing salt file is used as it stands, even with 0 bytes. Making a new one because of
      // an odd length would lock out the files already keyed with it.
      QVERIFY(test_support::write_file(salt_path(), QByteArray(size, 's')));
      mo::save_tokens_encrypted_for_account(ACCOUNT, record(), QStringLiteral("k"));
      QVERIFY(mo::load_tokens_encrypted_for_account(ACCOUNT, QStringLiteral("k")));
      QCOMPARE(test_support::read_file(salt_path()), QByteArray(size, 's'));
    }
  }

  void concurrent_first_saves_share_one_salt() {
    // Several rounds, each from an empty folder, so that the first uses really meet.
    for (int round = 0; round < 6; ++round) {
      // Called by hand because Qt Test runs it only after the whole test, not between rounds.
      cleanup();
      QList<QProcess*> writers;
      for (const QString& id : {QStringLiteral("microsoft:p1@x.fr"), QStringLiteral("microsoft:p2@x.fr")}) {
        // Both processes are started before either is waited for, so that they overlap. The parent
        // object frees them if a failed check leaves the test early.
        auto* writer = new QProcess(this);
        writer->start(test_support::helper_program(QStringLiteral("helper_microsoft_token_writer")), {id});
        writers.append(writer);
      }
      for (QProcess* writer : writers) {
        QVERIFY(writer->waitForFinished(30000));
        QCOMPARE(writer->exitCode(), 0);
        delete writer;
      }
      // Two token files and one salt. A temporary file left behind or a second salt would raise
      // the count.
      QCOMPARE(QDir(mo::microsoft_tokens_dir()).entryList(QDir::Files | QDir::Hidden).size(), 3);
      // Both files must open with the salt that remained. If one writer had keyed its file with a
      // salt that the other then replaced, its load would fail the tag. The secret must match the
      // one the helper saves with.
      QVERIFY(mo::load_tokens_encrypted_for_account(QStringLiteral("microsoft:p1@x.fr"), QStringLiteral("partagé")));
      QVERIFY(mo::load_tokens_encrypted_for_account(QStringLiteral("microsoft:p2@x.fr"), QStringLiteral("partagé")));
    }
  }

  void empty_secret_uses_the_fallback_setting() {
    // The save replaces the empty secret by the fallback value, as the load on the next line shows
    // by passing that value explicitly.
    mo::save_tokens_encrypted_for_account(ACCOUNT, record(), QString());
    QVERIFY(mo::load_tokens_encrypted_for_account(ACCOUNT, mo::fallback_machine_secret()));
    QCOMPARE(mo::fallback_machine_secret().size(), 17);
  }

  // ---- key material of the account service

  void stored_secret_is_created_once_and_reused() {
    mail_secrets_store::InMemoryMailSecretsStore store;
    // The store is empty at this point, so the save must create the secret before it can encrypt.
    service::save_account_tokens(ACCOUNT, record(12345), &store);
    QCOMPARE(store.entries().size(), 1);
    const auto entry = store.entries().constBegin();
    QCOMPARE(entry.key(), qMakePair(QStringLiteral("ZorvaJuvaneTokenKeys"), QStringLiteral("microsoft_tokens")));
    // 64 lower-case hex digits, that is 32 bytes written as text. The text itself is what gets
    // passed as the secret.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(entry.value()).hasMatch());
    // Copied now so that the later comparison is made with the first value, whatever the store
    // holds by then.
    const QString secret = entry.value();
    service::save_account_tokens(QStringLiteral("microsoft:b@x.fr"), record(), &store);
    QCOMPARE(store.entries().size(), 1);
    QCOMPARE(store.entries().constBegin().value(), secret);
    QVERIFY(mo::load_tokens_encrypted_for_account(ACCOUNT, secret));
    // A fixed expiry makes the two separately built records equal.
    QCOMPARE(*service::load_account_tokens(ACCOUNT, &store), record(12345));
    // Deleting an account's tokens never touches the key.
    service::delete_account_tokens(ACCOUNT);
    QCOMPARE(store.entries().size(), 1);
  }

  void earlier_files_load_and_are_rekeyed_at_the_next_save() {
    const QString per_user = service::machine_secret_v0();
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(per_user).hasMatch());
    mail_secrets_store::InMemoryMailSecretsStore store;
    // Written past the service, straight under the per-user value, to stand for a file saved
    // before the store held any secret.
    mo::save_tokens_encrypted_for_account(ACCOUNT, record(), per_user);
    QVERIFY(service::load_account_tokens(ACCOUNT, &store));  // nothing stored yet
    // Saved for another account on purpose: the store gains its secret while this account's file
    // stays under the per-user value.
    service::save_account_tokens(QStringLiteral("microsoft:autre@x.fr"), record(), &store);  // creates the secret
    QVERIFY(service::load_account_tokens(ACCOUNT, &store));  // fails the stored secret, then the per-user value
    // The load completes before the save begins, as it supplies the argument. The save then uses
    // the stored secret, so from here on the per-user value no longer opens the file.
    service::save_account_tokens(ACCOUNT, *service::load_account_tokens(ACCOUNT, &store), &store);
    QCOMPARE(thrown_text([&] { mo::load_tokens_encrypted_for_account(ACCOUNT, per_user); }), TAG_ERROR);
    QVERIFY(service::load_account_tokens(ACCOUNT, &store));
    // Under neither key: the tag error reaches the caller.
    mo::save_tokens_encrypted_for_account(ACCOUNT, record(), QStringLiteral("une autre machine"));
    QCOMPARE(thrown_text([&] { service::load_account_tokens(ACCOUNT, &store); }), TAG_ERROR);
    // An unreadable file is reported as an error here too, not as the plain false given for an
    // account without a file.
    QCOMPARE(thrown_text([&] { service::has_valid_token(ACCOUNT, &store); }), TAG_ERROR);
  }

  void refusing_store_falls_back_to_the_per_user_value_with_one_warning() {
    RefusingStore store;
    // The capture has to begin before the first save, because the warning is printed at the first
    // refusal.
    test_support::OutputCapture capture;
    service::save_account_tokens(ACCOUNT, record(), &store);
    QVERIFY(service::load_account_tokens(ACCOUNT, &store));
    service::save_account_tokens(ACCOUNT, record(), &store);
    const QByteArray output = capture.finish();
    QVERIFY(mo::load_tokens_encrypted_for_account(ACCOUNT, service::machine_secret_v0()));
    // Two saves and a load all meet the refusal, but only one line may be printed. The next check
    // makes sure that no output carries the per-user value itself.
    QCOMPARE(test_support::lines_starting_with(output, "[MICROSOFT]"),
             QStringList{QStringLiteral("[MICROSOFT] action=token_key_fallback")});
    QVERIFY(!output.contains(service::machine_secret_v0().toLatin1()));
    // A store that works later takes over at the next save.
    mail_secrets_store::InMemoryMailSecretsStore working;
    service::save_account_tokens(ACCOUNT, record(), &working);
    // The file now opens with the secret the working store has just received, so the earlier
    // fallback is not remembered for later saves.
    QVERIFY(mo::load_tokens_encrypted_for_account(ACCOUNT, working.entries().constBegin().value()));
  }

  void has_valid_token_data() {
    QTest::addColumn<qint64>("expires_in");
    QTest::addColumn<QString>("refresh");
    QTest::addColumn<bool>("valid");
    // A token counts as valid while its access token has enough time left, or when a refresh token
    // can renew it. 30 seconds left is already too few, and a refresh token made of blanks counts
    // as none.
    QTest::newRow("valid access token") << qint64(3600) << QString() << true;
    QTest::newRow("within the margin, no refresh token") << qint64(30) << QString() << false;
    QTest::newRow("expired with refresh token") << qint64(-10) << QString::fromLatin1(REFRESH_TOKEN) << true;
    QTest::newRow("expired with blank refresh token") << qint64(-10) << QStringLiteral("  ") << false;
  }
  void has_valid_token() {
    QFETCH(qint64, expires_in);
    QFETCH(QString, refresh);
    QFETCH(bool, valid);
    mail_secrets_store::InMemoryMailSecretsStore store;
    // Without a file the answer is false, with no exception.
    QVERIFY(!service::has_valid_token(ACCOUNT, &store));
    // A null QString still gives a pointer to an empty text here, so the record holds an empty
    // refresh token instead of reading a null pointer. The temporary bytes live until the call
    // ends, after the record has copied them.
    service::save_account_tokens(ACCOUNT, record(QDateTime::currentSecsSinceEpoch() + expires_in, refresh.toUtf8().constData()),
                                 &store);
    QCOMPARE(service::has_valid_token(ACCOUNT, &store), valid);
  }

  void secret_lives_in_the_gnome_keyring() {
    // The helper runs in a keyring session of its own, so the real password store is exercised
    // without touching the user's.
    const test_support::KeyringRun run =
        test_support::run_in_keyring_session(QStringLiteral("helper_microsoft_token_writer"),
                                             {QStringLiteral("keyring")}, 120000);
    const QByteArray& output = run.output;
    QVERIFY2(run.succeeded, output.constData());
    QVERIFY2(output.contains("keyring secret found and used"), output.constData());
    // Plain QVERIFY on purpose of the check: unlike the two above, its failure message does not
    // print the output, which would then contain the token.
    QVERIFY(!output.contains(ACCESS_TOKEN));
  }
};

// Runs on a QCoreApplication, so no display is needed. The moc file included below is required
// because the class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestMicrosoftOauthTokens)
#include "test_microsoft_oauth_tokens.moc"
