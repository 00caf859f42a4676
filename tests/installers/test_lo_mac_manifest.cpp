// The LibreOffice disk-image manifest: the entry checks with their codes, and the choice of the
// entry for a given Mac, from manifests written as JSON text.

#include "test_support.h"

#include "installers/zorva_libreoffice_manifest.h"

#include <QTemporaryDir>
#include <QTest>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

using namespace zorva_libreoffice_manifest;
namespace json = boost::json;

namespace {

// Builds manifests in memory and checks which entry is chosen for a described Mac and which code a
// faulty entry raises. The helpers start from an entry that passes the checks and change a few
// members per row, so a result can be traced to that change. Two wrappers turn a thrown
// ManifestError into its code, which lets a row expect either a value or an error in the same text
// column. The data slots fill the table for the slot of the same name, and the last slot repeats
// the work through a file on disk.
const QString DIGEST = QString(64, QLatin1Char('b'));

// A good validated aarch64 entry for macOS 12.0, with members replaced (a null QVariant removes one).
json::object entry(const QString& version, const QVariantMap& changes = {}) {
  // The URL and the file name are built from the version, so entries of different versions differ
  // there too and a row can recognise the chosen one.
  json::object members{{"architecture", "aarch64"},
                       {"macos_min", "12.0"},
                       {"libreoffice_version", version.toStdString()},
                       {"url", "https://download.example.org/LibreOffice_" + version.toStdString() + ".dmg"},
                       {"filename", "LibreOffice_" + version.toStdString() + ".dmg"},
                       {"sha256", DIGEST.toStdString()},
                       {"bundle_id", "org.example.office"},
                       {"size_min_bytes", 1000},
                       {"size_max_bytes", 5000},
                       {"validated", true}};
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    const std::string key = it.key().toStdString();
    // An invalid QVariant takes the key out altogether, which is how the missing_field rows are
    // made; it does not store a JSON null.
    if (!it.value().isValid()) {
      members.erase(key);
    } else if (it.value().typeId() == QMetaType::QString) {
      // The JSON type follows the QVariant type, so the text "0" stays a string and the number 999
      // stays a number. The rows on sizes depend on that difference.
      members[key] = it.value().toString().toStdString();
    } else if (it.value().typeId() == QMetaType::Bool) {
      members[key] = it.value().toBool();
    } else if (it.value().typeId() == QMetaType::Double) {
      members[key] = it.value().toDouble();
    } else {
      // Integer literals such as 999 or 0 land here and become 64-bit JSON integers. A variant
      // type that has no number conversion would silently become 0, so new types need a branch of
      // their own.
      members[key] = it.value().toLongLong();
    }
  }
  return members;
}

// A null hosts value leaves allowed_hosts out, while an empty array keeps the key with nothing in
// it. The rows need both forms, because absent and empty are separate cases.
json::object manifest(const json::array& entries, const json::value& hosts = json::array{"download.example.org"}) {
  json::object object{{"entries", entries}};
  if (!hosts.is_null()) object["allowed_hosts"] = hosts;
  return object;
}

// The version text and the numeric parts come from the same arguments and so agree: 13 and 6 give
// "13.6", 13 and 6. The described Mac runs natively, with equal process and hardware architecture.
zorva_macos_platform::MacPlatformInfo mac(const QString& architecture, int major, int minor) {
  return {.architecture = architecture,
          .macos_version = QStringLiteral("%1.%2").arg(major).arg(minor),
          .macos_major = major,
          .macos_minor = minor,
          .under_rosetta = false,
          .hardware_architecture = architecture};
}

// The chosen version, or the error's code.
QString choice(const json::object& content, const zorva_macos_platform::MacPlatformInfo& platform) {
  // Only ManifestError becomes a text; an exception outside that type leaves the function and
  // fails the row instead of passing for a code.
  try {
    return select_manifest_entry(platform, {.manifest = content}).libreoffice_version;
  } catch (const ManifestError& error) {
    return error.code();
  }
}

// The allowed host is given in mixed capitals while entry() writes it in small letters, so an "ok"
// also shows that the case of the list does not matter.
QString entry_code(const json::value& raw) {
  try {
    parse_manifest_entry(raw, {QStringLiteral("Download.Example.org")});
    return QStringLiteral("ok");
  } catch (const ManifestError& error) {
    return error.code();
  }
}

}  // namespace

// QTest::addColumn and QFETCH carry the object through the meta-type system, which needs this
// declaration. The macro has to stand at global scope, hence after the anonymous namespace.
Q_DECLARE_METATYPE(json::object)

class TestLoMacManifest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void selection_data() {
    QTest::addColumn<json::object>("content");
    QTest::addColumn<QString>("architecture");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<QString>("expected");
    const QString arm = QStringLiteral("aarch64");
    // This row and the next hold the same two entries in opposite order, so a choice made by
    // position would fail one of them.
    QTest::newRow("highest version, lower first") << manifest({entry("24.2.7"), entry("24.8.4")}) << arm << 14 << 2 << "24.8.4";
    QTest::newRow("highest version, higher first") << manifest({entry("24.8.4"), entry("24.2.7")}) << arm << 14 << 2 << "24.8.4";
    // When the leading parts are equal, the version with the further part wins: 24.8.1 over 24.8.
    QTest::newRow("longer version higher") << manifest({entry("24.8"), entry("24.8.1")}) << arm << 14 << 2 << "24.8.1";
    QTest::newRow("macOS 14.0 needed, Mac on 13.6")
        << manifest({entry("24.8.4", {{"macos_min", "14.0"}})}) << arm << 13 << 6 << "no_compatible_validated_entry";
    // The minimum is inclusive: 14.0 is enough for an entry that needs 14.0, while 13.6 in the row
    // above is not.
    QTest::newRow("macOS 14.0 needed, Mac on 14.0") << manifest({entry("24.8.4", {{"macos_min", "14.0"}})}) << arm << 14 << 0
                                                    << "24.8.4";
    QTest::newRow("macOS 14.x read as 14.0") << manifest({entry("24.8.4", {{"macos_min", "14.x"}})}) << arm << 14 << 0
                                             << "24.8.4";
    // The faulty entry has the higher version, 25.2.0, and would win if it were kept. Getting
    // 24.2.7 shows that it is passed over without ending the search.
    QTest::newRow("http skipped, others count")
        << manifest({entry("25.2.0", {{"url", "http://download.example.org/a.dmg"}}), entry("24.2.7")}) << arm << 14 << 2
        << "24.2.7";
    QTest::newRow("off-list host skipped, others count")
        << manifest({entry("25.2.0", {{"url", "https://mirror.example.net/a.dmg"}}), entry("24.2.7")}) << arm << 14 << 2
        << "24.2.7";
    QTest::newRow("unvalidated never chosen")
        << manifest({entry("25.2.0", {{"validated", false}}), entry("24.2.7")}) << arm << 14 << 2 << "24.2.7";
    // The number 0 counts as not validated, just like the boolean false in the row above.
    QTest::newRow("only unvalidated") << manifest({entry("25.2.0", {{"validated", 0}})}) << arm << 14 << 2
                                      << "no_compatible_validated_entry";
    QTest::newRow("other architecture") << manifest({entry("24.8.4", {{"architecture", " X86_64 "}})}) << arm << 14 << 2
                                        << "no_compatible_validated_entry";
    // The padded, capitalised " X86_64 " must be read as x86_64 for 24.8.4 to be chosen, and the
    // higher 25.2.0 must drop out because it is for aarch64.
    QTest::newRow("Intel Mac") << manifest({entry("24.8.4", {{"architecture", " X86_64 "}}), entry("25.2.0")})
                               << QStringLiteral("x86_64") << 14 << 2 << "24.8.4";
    QTest::newRow("empty file name skipped") << manifest({entry("25.2.0", {{"filename", " "}}), entry("24.2.7")}) << arm << 14
                                             << 2 << "24.2.7";
    // Neither an array element that is no object nor an entry lacking a required member stops the
    // selection.
    QTest::newRow("bad entry skipped") << manifest({json::value("not an entry"), entry("25.2.0", {{"bundle_id", QVariant()}}),
                                                    entry("24.2.7")})
                                       << arm << 14 << 2 << "24.2.7";
    // A fault in the host list concerns the whole manifest: absent, empty and not a list give one
    // code even though the entry itself is good.
    QTest::newRow("allowed_hosts missing") << manifest({entry("24.8.4")}, nullptr) << arm << 14 << 2 << "missing_allowed_hosts";
    QTest::newRow("allowed_hosts empty") << manifest({entry("24.8.4")}, json::array{}) << arm << 14 << 2
                                         << "missing_allowed_hosts";
    QTest::newRow("allowed_hosts a text") << manifest({entry("24.8.4")}, "download.example.org") << arm << 14 << 2
                                          << "missing_allowed_hosts";
    json::object text_entries = manifest({});
    text_entries["entries"] = "24.8.4";
    QTest::newRow("entries a text") << text_entries << arm << 14 << 2 << "entries_not_list";
    // Without the key the result is the one for no matching entry, whereas a value of the wrong
    // type has its own code.
    json::object no_entries = manifest({});
    no_entries.erase("entries");
    QTest::newRow("no entries") << no_entries << arm << 14 << 2 << "no_compatible_validated_entry";
  }
  void selection() {
    QFETCH(json::object, content);
    QFETCH(QString, architecture);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(QString, expected);
    QCOMPARE(choice(content, mac(architecture, major, minor)), expected);
  }

  void equal_versions_keep_the_file_order() {
    // The two 24.8.4 entries differ only in file name, which tells which one was taken. The lower
    // version in front rules out simply taking the first element.
    const json::object content =
        manifest({entry("24.2.7"), entry("24.8.4", {{"filename", "first.dmg"}}), entry("24.8.4", {{"filename", "second.dmg"}})});
    QCOMPARE(select_manifest_entry(mac(QStringLiteral("aarch64"), 14, 2), {.manifest = content}).filename,
             QStringLiteral("first.dmg"));
  }

  void entry_checks_data() {
    QTest::addColumn<QVariantMap>("changes");
    QTest::addColumn<QString>("code");
    QTest::newRow("good") << QVariantMap{} << "ok";
    QTest::newRow("bundle_id missing") << QVariantMap{{"bundle_id", QVariant()}} << "missing_field:bundle_id";
    // Two members are gone but one is reported. QVariantMap sorts its keys, so the order in which
    // the row names them plays no part.
    QTest::newRow("first missing in table order") << QVariantMap{{"validated", QVariant()}, {"url", QVariant()}}
                                                  << "missing_field:url";
    QTest::newRow("architecture") << QVariantMap{{"architecture", "arm64"}} << "bad_architecture";
    QTest::newRow("http") << QVariantMap{{"url", "http://download.example.org/a.dmg"}} << "url_not_allowed";
    // The allowed host is only the beginning of this one, so the comparison has to cover the whole
    // host name.
    QTest::newRow("off-list host") << QVariantMap{{"url", "https://download.example.org.evil.test/a.dmg"}} << "url_not_allowed";
    QTest::newRow("host in other capitals") << QVariantMap{{"url", " HTTPS://DOWNLOAD.example.org/a.dmg "}} << "ok";
    QTest::newRow("63-digit digest") << QVariantMap{{"sha256", QString(63, u'a')}} << "bad_sha256";
    // 63 letters plus the "g" make 64 characters, so the length is right and only the hex check
    // can refuse it.
    QTest::newRow("digest with a non-hex letter") << QVariantMap{{"sha256", QString(63, u'a') + u'g'}} << "bad_sha256";
    QTest::newRow("size as numeric text") << QVariantMap{{"size_min_bytes", " 1200 "}} << "ok";
    QTest::newRow("size as fractional text") << QVariantMap{{"size_min_bytes", "12.7"}} << "ok";
    QTest::newRow("size as a word") << QVariantMap{{"size_max_bytes", "abc"}} << "bad_size";
    // The text "0" does parse, so it fails the range check and not the number check that "abc"
    // fails in the row above.
    QTest::newRow("size 0") << QVariantMap{{"size_min_bytes", "0"}} << "bad_size_range";
    // entry() sets the minimum to 1000, so 999 is the closest maximum that is too small.
    QTest::newRow("max below min") << QVariantMap{{"size_max_bytes", 999}} << "bad_size_range";
  }
  void entry_checks() {
    QFETCH(QVariantMap, changes);
    QFETCH(QString, code);
    QCOMPARE(entry_code(entry(QStringLiteral("24.8.4"), changes)), code);
  }

  // Fractions are cut off, not rounded: 1500.9 gives 1500 and the text "4999.99" gives 4999, where
  // rounding would give 1501 and 5000. The text "yes" counts as validated, and the architecture
  // and digest come back in small letters.
  void entry_is_read_trimmed() {
    const LibreOfficeManifestEntry read = parse_manifest_entry(
        entry(QStringLiteral("24.8.4"), {{"architecture", " AArch64 "},
                                         {"sha256", QString(64, u'C')},
                                         {"bundle_id", " org.example.office "},
                                         {"size_min_bytes", 1500.9},
                                         {"size_max_bytes", "4999.99"},
                                         {"validated", "yes"}}),
        {QStringLiteral("download.example.org")});
    QCOMPARE(read.architecture, QStringLiteral("aarch64"));
    QCOMPARE(read.sha256, QString(64, u'c'));
    QCOMPARE(read.bundle_id, QStringLiteral("org.example.office"));
    QCOMPARE(read.size_min_bytes, 1500);
    QCOMPARE(read.size_max_bytes, 4999);
    QVERIFY(read.validated);
    QCOMPARE(read.filename, QStringLiteral("LibreOffice_24.8.4.dmg"));
  }

  void manifest_file() {
    QTemporaryDir folder;
    const QString path = folder.filePath(MANIFEST_FILE_NAME);
    QVERIFY(test_support::write_file(path, QByteArray::fromStdString(json::serialize(manifest({entry("24.8.4")})))));
    QCOMPARE(select_manifest_entry(mac(QStringLiteral("aarch64"), 14, 2), {.manifest_path = path}).libreoffice_version,
             QStringLiteral("24.8.4"));
    // Well-formed JSON whose root is an array is a ManifestError. Text that does not parse and a
    // file that is absent are both a ManifestReadError.
    QVERIFY(test_support::write_file(path, "[1, 2]"));
    QVERIFY_THROWS_EXCEPTION(ManifestError, load_manifest(path));
    QVERIFY(test_support::write_file(path, "{ not json"));
    QVERIFY_THROWS_EXCEPTION(ManifestReadError, load_manifest(path));
    QVERIFY_THROWS_EXCEPTION(ManifestReadError, load_manifest(folder.filePath(QStringLiteral("absent.json"))));
    // One element that is not text spoils the whole host list, even beside the usable "a.org", and
    // it is a read error and not missing_allowed_hosts.
    QVERIFY_THROWS_EXCEPTION(ManifestReadError,
                             select_manifest_entry(mac(QStringLiteral("aarch64"), 14, 2),
                                                   {.manifest = manifest({entry("24.8.4")}, json::array{"a.org", 7})}));
    // Only the end of the path is compared, because the folder before it depends on where the
    // program runs.
    QVERIFY(default_manifest_path().endsWith(QStringLiteral("/libreoffice_install_manifest.json")));
  }
};

QTEST_MAIN(TestLoMacManifest)
#include "test_lo_mac_manifest.moc"
