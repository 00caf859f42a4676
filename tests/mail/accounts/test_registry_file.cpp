// The registry file: validation and refusal of entries at reading, the scrub at saving, the
// text written, and an invalid file that no operation replaces.

#include "mail/accounts/mail_account_entry.h"
#include "registry_fixture.h"
#include "test_support.h"
#include "foundation/zorva_json_text.h"

#include <QTest>

using namespace mail_accounts_registry;

namespace {

using registry_fixture::registry_path;

// Checks the registry file at the level of its bytes. Golden inputs are either read and saved back
// or handed straight to a save, the text on disk is compared with an expected file, and a second
// pass must change nothing. The other tests start from a missing, malformed or secret-laden
// registry and call the public operations on it. They share the one path given by registry_path(),
// which is cleared before each test, so their order does not matter. The scan for secret-like
// content serves both the golden cases and the test that plants marker words.
QString golden_dir() { return test_support::source_dir() + "/tests/mail/accounts/registry_golden"; }

// The size is passed along because a string_view does not promise a terminating null.
QString key_text(const boost::json::string_view key) { return QString::fromUtf8(key.data(), qsizetype(key.size())); }

// Every key and value of every entry of the written file, checked against the rules that
// keep secrets out of the registry.
void verify_no_secret_like_content(const boost::json::value& file) {
  static const QStringList exempt{"email", "account_id", "account_scope", "secret_ref", "username", "imap_host"};
  for (const auto& element : file.at("accounts").as_array()) {
    for (const auto& member : element.as_object()) {
      const QString key = key_text(member.key());
      // A value that is not a string becomes an empty text, so numbers and booleans are in effect
      // judged by their key.
      const QString value = member.value().is_string() ? key_text(member.value().get_string()) : QString();
      // A failing QVERIFY2 returns from this helper alone: the test is recorded as failed, but the
      // caller goes on with its next statement.
      QVERIFY2(!is_forbidden_registry_key(key), qPrintable(key));
      if (exempt.contains(key)) continue;
      if (key == "auth_method") {
        // A closed list is stricter than the marker search: a value outside it fails whatever
        // words it contains.
        QVERIFY2(ALLOWED_AUTH_METHODS().contains(value), qPrintable(value));
      } else if (key == "last_error_code") {
        // The marker search would be wrong here, because a valid code such as credentials_missing
        // contains the marker word credential.
        QVERIFY2(allowed_error_codes().contains(value), qPrintable(value));
      } else {
        QVERIFY2(!contains_forbidden_marker(value), qPrintable(key + "=" + value));
      }
    }
  }
}

}  // namespace

class RegistryFileTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Qt Test calls this before each test function and each data row, so a golden row never sees the
  // file saved by the previous one.
  void init() { QFile::remove(registry_path()); }

  void golden_files_data() {
    QTest::addColumn<QString>("name");
    const QStringList given = QDir(golden_dir()).entryList({"*.given.json"}, QDir::Files, QDir::Name);
    // A wrong source directory gives an empty list; without this minimum the test would have no
    // rows and could not fail.
    QVERIFY(given.size() >= 12);
    for (const QString& file : given) {
      // Cutting the suffix keeps the prefix that golden_files() uses to choose its path:
      // "read_x.given.json" becomes "read_x".
      const QString name = file.chopped(QStringLiteral(".given.json").size());
      QTest::newRow(qPrintable(name)) << name;
    }
  }
  // "read_" cases: the given file is read and saved back; "save_" cases: the given payload
  // is handed to a save. Either way the written bytes must equal the expected file.
  void golden_files() {
    QFETCH(QString, name);
    const QByteArray given = registry_fixture::read_file_bytes(golden_dir() + "/" + name + ".given.json");
    const QByteArray expected = registry_fixture::read_file_bytes(golden_dir() + "/" + name + ".expected.json");
    QVERIFY(!given.isEmpty() && !expected.isEmpty());
    if (name.startsWith("read_")) {
      registry_fixture::write_file_bytes(registry_path(), given);
      // Entries pass through the checks at reading and then the scrub at saving, so the expected
      // file shows the effect of both.
      save_registry(registry_data());
    } else {
      // This payload never goes through a registry read, so the save has to do the cleaning by
      // itself.
      save_registry(zorva_json_text::parse_strict(given));
    }
    // Both sides are decoded to text so that a mismatch is reported in readable characters.
    QCOMPARE(QString::fromUtf8(registry_fixture::read_file_bytes(registry_path())), QString::fromUtf8(expected));
    // What was written reads back as itself, and its entries are already sanitised.
    const boost::json::object written = registry_data();
    // The bytes expected on disk must also be what dumps() gives for the registry read back, so
    // reading may neither drop nor reorder anything.
    QCOMPARE(zorva_json_text::dumps(written), expected);
    for (const auto& entry : written.at("accounts").as_array()) {
      // The result is empty for a refused entry, hence the check before it is dereferenced.
      const auto again = sanitize_account_entry(entry);
      QVERIFY(again);
      QCOMPARE(zorva_json_text::dumps(*again), zorva_json_text::dumps(entry));
      // The typed account of the entry writes back the same entry, key for key.
      QCOMPARE(zorva_json_text::dumps(mail_account_entry(mail_account_from_entry(entry.as_object()))),
               zorva_json_text::dumps(entry));
    }
    verify_no_secret_like_content(written);
  }

  void missing_file_reads_empty_and_first_change_creates_it() {
    QCOMPARE(zorva_json_text::dumps(registry_data()), zorva_json_text::dumps(empty_registry()));
    QCOMPARE(zorva_json_text::dumps(load_registry()), zorva_json_text::dumps(empty_registry()));
    QVERIFY(list_accounts().empty());
    QVERIFY(!QFile::exists(registry_path()));
    // Refusing an unknown account must not create the file as a side effect.
    QVERIFY(!set_active_account("gmail:a@b.fr"));
    QVERIFY(!QFile::exists(registry_path()));
    QCOMPARE(upsert_account("gmail", "a@b.fr"), QStringLiteral("gmail:a@b.fr"));
    QVERIFY(QFile::exists(registry_path()));
    // The first account added here becomes the active one without a call to set_active_account().
    QCOMPARE(get_active_account()->account_id, QStringLiteral("gmail:a@b.fr"));
  }

  void invalid_file_is_passed_on_and_never_replaced_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("invalid JSON") << QByteArray("{\"accounts\": [");
    // The object after the mark is valid JSON, so the three leading bytes alone cause the refusal.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{}");
    // This is well-formed JSON; the refusal comes from a root that is not an object.
    QTest::newRow("a number") << QByteArray("42");
  }
  void invalid_file_is_passed_on_and_never_replaced() {
    QFETCH(QByteArray, bytes);
    registry_fixture::write_file_bytes(registry_path(), bytes);
    using Invalid = zorva_storage_runtime::ProductionJsonInvalidError;
    QVERIFY_THROWS_EXCEPTION(Invalid, registry_data());
    QVERIFY_THROWS_EXCEPTION(Invalid, load_registry());
    QVERIFY_THROWS_EXCEPTION(Invalid, list_accounts());
    QVERIFY_THROWS_EXCEPTION(Invalid, upsert_account("gmail", "a@b.fr"));
    QVERIFY_THROWS_EXCEPTION(Invalid, set_active_account("gmail:a@b.fr"));
    QVERIFY_THROWS_EXCEPTION(Invalid, update_account_connection_metadata("gmail:a@b.fr", true));
    QVERIFY_THROWS_EXCEPTION(Invalid, update_account_scan_status("gmail:a@b.fr", "ready"));
    QVERIFY_THROWS_EXCEPTION(Invalid, ensure_registry_scan_metadata_v0());
    // One comparison after the whole series is enough: had one of the changes above saved a
    // registry, these bytes would be gone.
    QCOMPARE(registry_fixture::read_file_bytes(registry_path()), bytes);
  }

  void object_without_accounts_reads_empty() {
    // A root object whose accounts member has the wrong type counts as an empty registry, not as
    // an invalid file, and its active id is dropped with it.
    registry_fixture::write_file_bytes(registry_path(), R"({"version": 1, "active_account_id": "gmail:a@b.fr", "accounts": {"x": 1}})");
    QCOMPARE(zorva_json_text::dumps(registry_data()), zorva_json_text::dumps(empty_registry()));
    // A payload that is not an object is saved as an empty registry instead of being refused.
    save_registry(boost::json::value("not an object"));
    QCOMPARE(registry_fixture::read_file_bytes(registry_path()), zorva_json_text::dumps(empty_registry()));
  }

  // Whatever a caller hands over, no secret-like key or value reaches the file.
  void nothing_secret_like_reaches_the_file() {
    boost::json::array accounts;
    const QStringList keys{"password", "passwd", "access_token", "secret_value", "client_secret", "refresh_token",
                           "proton_bridge_pass", "Password", "my_token", "oauth_state", "pickle_path"};
    const QStringList marker_values{"hunter2 password", "Token", "SECRET", "credential", "refresh", "pickle", "oauth"};
    const QStringList value_keys{"display_name", "token_ref", "provider_preset", "last_connection_test_at",
                                 "last_successful_connection_at", "last_error_code", "auth_method", "scan_status",
                                 "connection_status"};
    int index = 0;
    for (const QString& key : keys) {
      for (const QString& marker : marker_values) {
        boost::json::object entry{{"provider", "imap"},
                                  {"email", QString("user%1@b.fr").arg(index++).toStdString()},
                                  {key.toStdString(), "hunter2"}};
        for (const QString& value_key : value_keys) entry[value_key.toStdString()] = marker.toStdString();
        accounts.emplace_back(std::move(entry));
      }
    }
    save_registry(boost::json::object{{"accounts", accounts}});
    const QByteArray bytes = registry_fixture::read_file_bytes(registry_path());
    // The word was planted in two ways, under a forbidden key and inside the value "hunter2
    // password", so this covers the key rule and the value rule together.
    QVERIFY(!bytes.contains("hunter2"));
    const boost::json::value file = zorva_json_text::parse_strict(bytes);
    // The scrub removes or replaces fields; it must not drop the accounts that held them.
    QCOMPARE(file.at("accounts").as_array().size(), accounts.size());
    verify_no_secret_like_content(file);

    // The updates as well: a label holding a marker word is not stored.
    QVERIFY(!upsert_account("gmail", "g@b.fr", "Compte token").isEmpty());
    // The file is parsed directly because registry_data() cleans what it reads and could hide a
    // secret left on disk.
    const boost::json::value after = zorva_json_text::parse_strict(registry_fixture::read_file_bytes(registry_path()));
    verify_no_secret_like_content(after);
    // The refused label gives way to the provider's own name.
    QCOMPARE(get_account_by_id("gmail:g@b.fr")->display_name, QStringLiteral("Gmail"));
  }
};

QTEST_GUILESS_MAIN(RegistryFileTest)
#include "test_registry_file.moc"
