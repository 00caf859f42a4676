// The conversion record's outcomes read as its fields: the action each outcome gives, which
// fields are present, and how a reader takes the absent ones.

#include "documents/conversion_result.h"

#include "bridge_fixture.h"

#include <QMetaType>
#include <QTest>

using namespace conversion_result;

// Builds a table of conversion records, one row per situation, and checks that the same record
// read through its accessors gives the expected outcome, action and set of present fields. Rows
// come from `with()`, which wraps one of the four detail alternatives in a record with fixed
// paths; some rows then set a fingerprint by hand. `outcomes()` runs once per row and adds
// consistency rules that tie the optional fields to the outcome. `failing_a_record()` covers the
// one mutation, `fail()`. The metatype declaration lets a whole record travel as a test column.
Q_DECLARE_METATYPE(conversion_result::ConversionResult)

namespace {

// Has the length of a SHA-256 written in hex, 64 characters. The tests check that the field is
// present, never this value.
const QString FINGERPRINT = QString(64, QLatin1Char('a'));
// Doubles as the target path of records built by `with()` and as the path given to the collisions.
// A `Reused` detail is given no path here, so `existing_path()` can equal this constant only by
// coming from `target_pdf_path`.
const QString EXISTING = QStringLiteral("/cabinet/Dupont/facture.pdf");

// With `from_bridge` false, `allow_real_target` keeps its default, and `outcomes()` then expects
// `target_exists()` to be absent. The detail is taken by value so that it can be moved into the
// record.
ConversionResult with(std::variant<Refused, Written, Reused, Collision> detail, bool from_bridge = true) {
  ConversionResult record;
  record.source_path = QStringLiteral("/tmp/source.docx");
  record.target_pdf_path = EXISTING;
  record.detail = std::move(detail);
  if (from_bridge) record.allow_real_target = true;
  return record;
}

}  // namespace

// Qt Test calls the private slots by name: `outcomes_data()` fills the table first, then
// `outcomes()` runs for each row.
class ConversionResultTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Values streamed into a row must follow the order and exact types of the columns, or Qt Test
  // aborts the run. The outcome is therefore cast to `int` in each row to match its column.
  void outcomes_data() {
    QTest::addColumn<ConversionResult>("record");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<bool>("read_as_created");  // absent `created` counts as true unless reused

    // A default record already counts as a refusal with an empty action. It still reads as
    // created, because neither `created` nor `reused_existing` is there to say otherwise.
    QTest::newRow("empty record") << ConversionResult{} << int(ConversionOutcome::refused) << QString() << false
                                  << QStringList{} << true;
    // A plain `Written` states nothing about creation, so the field list is empty even though the
    // record is ok.
    QTest::newRow("converter's own success")
        << with(Written{.action = QStringLiteral("image_to_pdf")}, false) << int(ConversionOutcome::written)
        << QStringLiteral("image_to_pdf") << true << QStringList{} << true;
    QTest::newRow("converter's own failure")
        << with(Refused{.action = QStringLiteral("office_to_pdf"), .error = QStringLiteral("LibreOffice n'a pas produit de PDF")},
                false)
        << int(ConversionOutcome::refused) << QStringLiteral("office_to_pdf") << false << QStringList{QStringLiteral("error")}
        << true;
    // `states_nothing_written` is what makes `created` and `reused_existing` present. Both are
    // then false, so this refusal reads as not created, unlike the converter's failure above.
    QTest::newRow("bridge's refusal")
        << with(Refused{.action = QStringLiteral("unsupported"),
                        .error = QStringLiteral("Format non supporté en conversion PDF V0"),
                        .states_nothing_written = true})
        << int(ConversionOutcome::refused) << QStringLiteral("unsupported") << false
        << QStringList{QStringLiteral("error"), QStringLiteral("created"), QStringLiteral("reused_existing")} << false;
    // `WrittenRecord::copy` adds the two creation fields but no comparison result; `checked_copy`
    // in the next row also brings `binary_identical` and `range_anyway_eligible`.
    QTest::newRow("direct PDF copy")
        << with(Written{.action = QStringLiteral("copy_pdf"), .record = WrittenRecord::copy})
        << int(ConversionOutcome::written) << QStringLiteral("copy_pdf") << true
        << QStringList{QStringLiteral("created"), QStringLiteral("reused_existing")} << true;
    {
      // The fingerprint is set after `with()` because it belongs to the record itself, not to the
      // detail. It shows up in the field list purely because it was assigned.
      ConversionResult record = with(Written{.action = QStringLiteral("convert_to_pdf"),
                                             .record = WrittenRecord::checked_copy,
                                             .unique_name_applied = true});
      record.pdf_content_sha256 = FINGERPRINT;
      QTest::newRow("new copy under a unique name")
          << record << int(ConversionOutcome::written) << QStringLiteral("convert_to_pdf") << true
          << QStringList{QStringLiteral("created"), QStringLiteral("reused_existing"), QStringLiteral("pdf_content_sha256"),
                         QStringLiteral("binary_identical"), QStringLiteral("range_anyway_eligible"),
                         QStringLiteral("unique_name_applied")}
          << true;
    }
    {
      // The match kind decides whether `documentary_equivalent` appears: it is present for this
      // documentary match and absent for the binary match below.
      ConversionResult record =
          with(Reused{.match_kind = QStringLiteral("documentary_sha"), .binary_identical = false});
      record.pdf_content_sha256 = FINGERPRINT;
      QTest::newRow("documentary reuse")
          << record << int(ConversionOutcome::reused) << QStringLiteral("reuse_existing") << true
          << QStringList{QStringLiteral("created"), QStringLiteral("reused_existing"), QStringLiteral("pdf_content_sha256"),
                         QStringLiteral("match_kind"), QStringLiteral("binary_identical"),
                         QStringLiteral("documentary_equivalent"), QStringLiteral("existing_path"),
                         QStringLiteral("range_anyway_eligible")}
          << false;
    }
    {
      // Setting `file_sha256` instead of `pdf_content_sha256` goes with a present `original_copy`.
      // The other row that sets it, the taken name, shows the same pairing.
      ConversionResult record = with(Reused{.match_kind = QStringLiteral("binary_sha"), .binary_identical = true});
      record.file_sha256 = FINGERPRINT;
      QTest::newRow("original reused")
          << record << int(ConversionOutcome::reused) << QStringLiteral("reuse_existing") << true
          << QStringList{QStringLiteral("created"), QStringLiteral("reused_existing"), QStringLiteral("file_sha256"),
                         QStringLiteral("match_kind"), QStringLiteral("binary_identical"), QStringLiteral("existing_path"),
                         QStringLiteral("range_anyway_eligible"), QStringLiteral("original_copy")}
          << false;
    }
    // With no match kind given, `match_kind` and `binary_identical` stay absent, while the
    // existing path is still reported. This is also the one reuse built without the bridge flag,
    // so its `target_exists()` must be absent although a file is in the way.
    QTest::newRow("document already filed") << with(Reused{}, false) << int(ConversionOutcome::reused)
                                            << QStringLiteral("reuse_existing") << true
                                            << QStringList{QStringLiteral("created"), QStringLiteral("reused_existing"),
                                                           QStringLiteral("existing_path"),
                                                           QStringLiteral("range_anyway_eligible")}
                                            << false;
    {
      // A collision carries its own error and path, and its action is the generic "error". Here
      // the kind is documentary, so `documentary_equivalent` joins the list.
      ConversionResult record = with(Collision{.error = QStringLiteral("Un document équivalent existe déjà"),
                                               .kind = QStringLiteral("documentary"),
                                               .existing_path = EXISTING});
      record.pdf_content_sha256 = FINGERPRINT;
      QTest::newRow("documentary collision")
          << record << int(ConversionOutcome::collision) << QStringLiteral("error") << false
          << QStringList{QStringLiteral("error"), QStringLiteral("created"), QStringLiteral("reused_existing"),
                         QStringLiteral("pdf_content_sha256"), QStringLiteral("binary_identical"),
                         QStringLiteral("documentary_equivalent"), QStringLiteral("existing_path"),
                         QStringLiteral("collision_kind"), QStringLiteral("range_anyway_eligible")}
          << false;
    }
    {
      // Same shape as the documentary collision, but a clash of names says nothing about content,
      // so `documentary_equivalent` is left out.
      ConversionResult record = with(Collision{.error = QStringLiteral("Le fichier cible existe déjà"),
                                               .kind = QStringLiteral("target_name"),
                                               .existing_path = EXISTING});
      record.file_sha256 = FINGERPRINT;
      QTest::newRow("original's name taken")
          << record << int(ConversionOutcome::collision) << QStringLiteral("error") << false
          << QStringList{QStringLiteral("error"), QStringLiteral("created"), QStringLiteral("reused_existing"),
                         QStringLiteral("file_sha256"), QStringLiteral("binary_identical"), QStringLiteral("existing_path"),
                         QStringLiteral("collision_kind"), QStringLiteral("range_anyway_eligible"),
                         QStringLiteral("original_copy")}
          << false;
    }
  }

  // The first comparisons use the row's columns; the later ones derive their expectation from the
  // outcome, so a new row gets them without extra columns.
  void outcomes() {
    QFETCH(ConversionResult, record);
    QFETCH(int, outcome);
    QFETCH(QString, action);
    QFETCH(bool, ok);
    QFETCH(QStringList, fields);
    QFETCH(bool, read_as_created);
    QCOMPARE(int(record.outcome()), outcome);
    QCOMPARE(record.action(), action);
    QCOMPARE(record.ok(), ok);
    QCOMPARE(bridge_fixture::present_fields(record), fields);
    // This is how a reader copes with an absent `created`: it falls back to "not reused". A reuse
    // has `created` false and gives false; a converter's own success has neither field and gives
    // `!false`, true.
    QCOMPARE(record.created().value_or(!record.reused_existing().value_or(false)), read_as_created);
    const bool in_the_way = outcome == int(ConversionOutcome::reused) || outcome == int(ConversionOutcome::collision);
    // Absent and false are different answers: a bridge copy gives false, a record without the
    // bridge flag gives no value at all.
    QCOMPARE(record.target_exists(), record.allow_real_target ? std::optional<bool>(in_the_way) : std::nullopt);
    if (record.existing_path()) QCOMPARE(*record.existing_path(), EXISTING);
    // Eligibility is the opposite of success: a collision gives true, a reuse or checked copy
    // false.
    if (record.range_anyway_eligible()) QCOMPARE(*record.range_anyway_eligible(), !ok);
    if (record.created()) QCOMPARE(*record.created(), outcome == int(ConversionOutcome::written));
    // A reuse has no collision kind, so the default makes the expected value true; a documentary
    // collision gives true as well.
    if (record.documentary_equivalent())
      QCOMPARE(*record.documentary_equivalent(), record.collision_kind().value_or(QStringLiteral("documentary")) ==
                                                     QLatin1String("documentary"));
  }

  // A failure keeps a refusal's action and what it states; anything else becomes a plain error.
  void failing_a_record() {
    // `states_nothing_written` is left at its default, so `created()` must stay absent after the
    // failure too.
    ConversionResult refused = with(Refused{.action = QStringLiteral("office_to_pdf")}, false);
    refused.fail(QStringLiteral("LibreOffice conversion timeout"));
    QCOMPARE(refused.action(), QStringLiteral("office_to_pdf"));
    QCOMPARE(refused.error(), std::optional<QString>(QStringLiteral("LibreOffice conversion timeout")));
    QVERIFY(!refused.created());

    // A success has no refusal action to keep, so "text_to_pdf" is replaced by "error" and the
    // outcome itself changes.
    ConversionResult written = with(Written{.action = QStringLiteral("text_to_pdf")}, false);
    written.fail(QStringLiteral("Le fichier PDF cible existe déjà — écrasement refusé"));
    QCOMPARE(written.outcome(), ConversionOutcome::refused);
    QCOMPARE(written.action(), QStringLiteral("error"));
    QVERIFY(!written.ok());
  }
};

// Creates a `QCoreApplication`, so no display is needed. The `.moc` include after it is required
// because the `Q_OBJECT` class is defined in a source file.
QTEST_GUILESS_MAIN(ConversionResultTest)
#include "test_conversion_result.moc"
