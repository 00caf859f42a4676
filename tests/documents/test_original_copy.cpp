// The byte-identical copy of an original into a client folder: reuse of the same bytes, name
// collisions, refusals and the verified copy.

#include "documents/ranging_pdf_bridge.h"

#include "bridge_fixture.h"
#include "client_folder_files.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using bridge_fixture::present_fields;
using conversion_result::ConversionResult;
namespace bridge = ranging_pdf_bridge;

// Each data row lays out files in a client folder, calls the bridge, then checks two things: the
// returned record and what is on disk. Both are needed, since a record can report a refusal or a
// reuse while files have changed underneath.
class OriginalCopyTest : public QObject {
  Q_OBJECT

  client_folder_files::ClientFolderFiles files_;
  // Replaced by init() before each row. Target paths are this string plus a slash and a relative
  // path.
  QString client_;

  // Returned by value, so a test can set further flags without touching another row. It reads
  // client_, so init() must have run. The search root is what lets a copy elsewhere in the client
  // folder be found.
  bridge::OriginalCopyOptions filing_flags() const {
    bridge::OriginalCopyOptions options;
    options.allow_real_target = true;
    options.search_scope_root = client_;
    return options;
  }

 private Q_SLOTS:
  // Qt Test runs this before each data row, and a failure here skips that row.
  void init() {
    client_ = files_.new_client();
    QVERIFY(!client_.isEmpty());
  }

  void outcomes_data() {
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("written");  // the record's target_pdf_path, relative to the client folder
    // Compared as an ordered list, so a field that is added, dropped or moved in the record fails
    // the row.
    QTest::addColumn<QStringList>("fields");
    const QStringList reuse_fields{"format", "created", "reused_existing", "file_sha256", "match_kind",
                                   "binary_identical", "existing_path", "range_anyway_eligible", "original_copy"};
    const QStringList collision_fields{"error", "format", "created", "reused_existing", "file_sha256",
                                       "binary_identical", "existing_path", "collision_kind",
                                       "range_anyway_eligible", "original_copy"};
    const QStringList new_copy_fields{"format", "created", "reused_existing", "file_sha256", "binary_identical",
                                      "range_anyway_eligible", "original_copy"};
    QTest::newRow("new copy") << "new" << true << "copy_original" << "Archives/dossier.zip" << new_copy_fields;
    // The record must name the file already there, not the requested Archives/dossier.zip. The
    // upper-case .ZIP must still match a source ending in .zip.
    QTest::newRow("identical elsewhere under another name")
        << "identical_elsewhere" << true << "reuse_existing" << "Vieux/ancien.ZIP" << reuse_fields;
    QTest::newRow("same name, other content") << "collision" << false << "error" << "Archives/dossier.zip"
                                              << collision_fields;
    // The test itself passes dossier_2.zip as the target. The flag only has to suppress reuse of
    // the identical file in Vieux.
    QTest::newRow("forced copy to a unique stem")
        << "forced" << true << "copy_original" << "Archives/dossier_2.zip" << new_copy_fields;
    // Here the target passed is dossier.zip, which is taken, so the bridge derives dossier_2.zip
    // and adds unique_name_applied to the record.
    QTest::newRow("unique name allowed") << "unique" << true << "copy_original" << "Archives/dossier_2.zip"
                                         << QStringList{"format", "created", "reused_existing", "file_sha256", "binary_identical",
                                            "range_anyway_eligible", "unique_name_applied", "original_copy"};
    QTest::newRow("identical copy in .cache is not reused")
        << "hidden" << true << "copy_original" << "Archives/dossier.zip" << new_copy_fields;
    // An identical Vieux/dossier exists but is not reused: without an extension the client folder
    // is not searched. The format field is absent too.
    QTest::newRow("no extension: no scope search")
        << "no_extension_elsewhere" << true << "copy_original" << "Archives/dossier" 
        << QStringList{"created", "reused_existing", "file_sha256", "binary_identical", "range_anyway_eligible",
                       "original_copy"};
    // The file at the exact target path is still compared when there is no extension, so identical
    // bytes there are reused.
    QTest::newRow("no extension: reused at the target")
        << "no_extension_at_target" << true << "reuse_existing" << "Archives/dossier"
        << QStringList{"created", "reused_existing", "file_sha256", "match_kind", "binary_identical",
                       "existing_path", "range_anyway_eligible", "original_copy"};
  }
  void outcomes() {
    QFETCH(QString, scenario);
    QFETCH(bool, ok);
    QFETCH(QString, action);
    QFETCH(QString, written);
    QFETCH(QStringList, fields);
    // The space after \x04 ends the hex escape. With a letter from a to f directly behind it, that
    // letter would be read as another hex digit.
    const QByteArray archive("PK\x03\x04 archive bytes");
    const bool no_extension = scenario.startsWith(QLatin1String("no_extension"));
    const QString source_path = files_.outside(no_extension ? QStringLiteral("dossier") : QStringLiteral("dossier.zip"), archive);
    QString target = client_ + (no_extension ? QStringLiteral("/Archives/dossier") : QStringLiteral("/Archives/dossier.zip"));
    bridge::OriginalCopyOptions options = filing_flags();
    // Stays empty in rows where no earlier file should be reported, so an unexpected existing_path
    // in the record fails the comparison further down.
    QString existing;
    if (scenario == QLatin1String("identical_elsewhere")) existing = files_.put(QStringLiteral("Vieux/ancien.ZIP"), archive);
    // Both rows start from the same disk state, so allow_unique_name alone decides between a
    // refusal and dossier_2.zip.
    if (scenario == QLatin1String("collision") || scenario == QLatin1String("unique")) {
      existing = files_.put(QStringLiteral("Archives/dossier.zip"), "other");
      options.allow_unique_name = scenario == QLatin1String("unique");
    }
    if (scenario == QLatin1String("forced")) {
      files_.put(QStringLiteral("Archives/dossier.zip"), "other");
      files_.put(QStringLiteral("Vieux/ancien.zip"), archive);
      options.force_new_copy = true;
      target = client_ + QStringLiteral("/Archives/dossier_2.zip");
    }
    if (scenario == QLatin1String("hidden")) files_.put(QStringLiteral(".cache/dossier.zip"), archive);
    if (scenario == QLatin1String("no_extension_elsewhere")) files_.put(QStringLiteral("Vieux/dossier"), archive);
    if (scenario == QLatin1String("no_extension_at_target")) existing = files_.put(QStringLiteral("Archives/dossier"), archive);

    // Taken after the scenario's files are in place, so any difference comes from the call.
    const auto before = bridge_fixture::snapshot(client_);
    const ConversionResult record = bridge::copy_original_file_for_ranging_v0(source_path, target, options);
    QCOMPARE(record.ok(), ok);
    QCOMPARE(record.action(), action);
    QCOMPARE(present_fields(record), fields);
    QCOMPARE(record.target_pdf_path, client_ + QLatin1Char('/') + written);
    // Describes the reported path as it was before the call: true for a collision or a reuse,
    // false for a fresh copy even though the file exists by now.
    QCOMPARE(record.target_exists(), std::optional<bool>(!ok || action == QLatin1String("reuse_existing")));
    QCOMPARE(record.allow_real_target, std::optional<bool>(true));
    QCOMPARE(record.file_sha256, std::optional<QString>(bridge::sha256_file_v0(source_path)));
    QCOMPARE(record.original_copy(), std::optional<bool>(true));
    if (record.existing_path()) QCOMPARE(*record.existing_path(), existing);
    if (!no_extension) QCOMPARE(record.format, std::optional<QString>(QStringLiteral("zip")));
    if (!ok) {
      QCOMPARE(record.error(), std::optional<QString>(QStringLiteral("Le fichier cible existe déjà — écrasement refusé")));
      QCOMPARE(record.collision_kind(), std::optional<QString>(QStringLiteral("target_name")));
    }
    // A copy is checked by its bytes. A reuse or a refusal must leave the client folder exactly as
    // it was.
    if (ok && action == QLatin1String("copy_original")) {
      QCOMPARE(test_support::read_file(record.target_pdf_path), archive);
    } else {
      QCOMPARE(bridge_fixture::snapshot(client_), before);
    }
  }

  // Convertible formats are answered with the action "unsupported", the other refusals with
  // "error".
  void refusals_data() {
    QTest::addColumn<QString>("source_name");
    QTest::addColumn<QString>("target");  // relative to the client folder
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("error");
    const QString convertible = QStringLiteral("Format convertible : le rangement original-only est refusé");
    QTest::newRow(".pdf") << "a.pdf" << "a.pdf" << "unsupported" << convertible;
    QTest::newRow(".docx") << "a.docx" << "a.docx" << "unsupported" << convertible;
    // The upper-case extension must be recognised as convertible too.
    QTest::newRow(".JPG") << "a.JPG" << "a.jpg" << "unsupported" << convertible;
    // An empty name tells refusals() to use a path where no file was written.
    QTest::newRow("missing source") << "" << "a.zip" << "error" << "Fichier source introuvable";
    QTest::newRow("wrong target extension") << "a.zip" << "a.rar" << "error" << "Le chemin cible doit se terminer par .zip";
    QTest::newRow("outside the client folder") << "a.zip" << "../a.zip" << "error" << "Cible hors du dossier client sélectionné";
    // The mixed-case "Orig" shows that the folder name is matched without regard to case.
    QTest::newRow("ORIG folder") << "a.zip" << "Orig/a.zip" << "error"
                                 << "Écriture interdite dans un sous-dossier technique (ORIG, PDF, mail_source)";
    // The name is reserved even with an extension behind it.
    QTest::newRow("reserved name") << "a.zip" << "AUX.zip" << "error" << "Le nom de fichier « AUX.zip » est un nom réservé Windows.";
  }
  void refusals() {
    QFETCH(QString, source_name);
    QFETCH(QString, target);
    QFETCH(QString, action);
    QFETCH(QString, error);
    const QString source_path =
        source_name.isEmpty() ? files_.work().filePath(QStringLiteral("missing.zip")) : files_.outside(source_name, "bytes");
    // Covers the work folder rather than client_, because the row with ../a.zip aims outside the
    // client folder.
    const auto before = bridge_fixture::snapshot(files_.work().path());
    const ConversionResult record =
        bridge::copy_original_file_for_ranging_v0(source_path, client_ + QLatin1Char('/') + target, filing_flags());
    QCOMPARE(record.ok(), false);
    QCOMPARE(record.action(), action);
    QCOMPARE(record.error(), std::optional<QString>(error));
    QCOMPARE(record.created(), std::optional<bool>(false));
    // A refusal leaves original_copy unset rather than false, while format is filled in even when
    // the source is missing.
    QVERIFY(!record.original_copy().has_value());
    QVERIFY(record.format.has_value());
    QCOMPARE(bridge_fixture::snapshot(files_.work().path()), before);
  }

  void failed_verification_leaves_no_file() {
    const QString target = client_ + QStringLiteral("/dossier.zip");
    bridge::OriginalCopyOptions options = filing_flags();
    // Flips the lowest bit of the first byte, so 'P' (0x50) is written as 'Q' (0x51). The length
    // and the write result stay right, so only comparing contents can reveal the damage. The bytes
    // are copied first because data is const.
    options.write_chunk = [](QFile& destination, const char* data, qint64 size) {
      QByteArray changed(data, size);
      changed[0] = char(changed[0] ^ 1);
      return destination.write(changed);
    };
    const ConversionResult record =
        bridge::copy_original_file_for_ranging_v0(files_.outside(QStringLiteral("dossier.zip"), "PK archive"), target, options);
    QCOMPARE(record.ok(), false);
    QCOMPARE(record.error(), std::optional<QString>(QStringLiteral("La copie n'est pas byte-identique à la source")));
    QVERIFY(!QFileInfo::exists(target));

    // -1 is how QIODevice::write reports an error. The first run left no target, so this one
    // starts from the same state and must also leave nothing behind.
    options.write_chunk = [](QFile&, const char*, qint64) -> qint64 { return -1; };
    const ConversionResult failed =
        bridge::copy_original_file_for_ranging_v0(files_.outside(QStringLiteral("dossier.zip"), "PK archive"), target, options);
    QCOMPARE(failed.ok(), false);
    QVERIFY(!QFileInfo::exists(target));
  }

  // ORIG/y.7z holds the same bytes but must be left out of both the search and the listing, while
  // x.7Z must be found despite its upper-case extension.
  void identical_search_by_extension() {
    const QString found = files_.put(QStringLiteral("A/x.7Z"), "seven");
    files_.put(QStringLiteral("ORIG/y.7z"), "seven");
    const QString digest = bridge::sha256_file_v0(found);
    const auto match = bridge::find_identical_original_in_client_scope_v0(digest, client_, {}, QStringLiteral("7z"));
    QVERIFY(match);
    QCOMPARE(match->path, found);
    QCOMPARE(match->match_kind, QStringLiteral("binary_sha"));
    // Even with a matching digest, an empty extension finds nothing, which is the rule behind the
    // "no scope search" row of outcomes_data().
    QVERIFY(!bridge::find_identical_original_in_client_scope_v0(digest, client_, {}, QString()));
    // This call takes the extension with its dot, the search above without it.
    QCOMPARE(bridge::iter_original_files_in_client_scope_v0(client_, QStringLiteral(".7z")), QStringList{found});
  }
};

// Only a QCoreApplication is created, so the test runs without a display.
QTEST_GUILESS_MAIN(OriginalCopyTest)
#include "test_original_copy.moc"
