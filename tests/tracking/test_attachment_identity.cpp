// Fingerprints, match keys and the normalisations behind them.

#include "tracking/attachment_identity.h"
#include "tracking/attachment_records.h"
#include "tracking/keys/tracking_match_keys.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace attachment_identity;
using attachment_records::Attachment;
using attachment_records::ScannedAttachment;
using record_fields::FieldValue;

namespace {

// Expected fingerprints are hashed here from the joined parts in plain sight, over their UTF-8
// bytes, so accented letters count as encoded.
QString sha256_hex(const QString& text) {
  return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Capitals and outer blanks are there on purpose: a key that skipped a normalisation would differ
// from the expected text. The extension has no point, and the local date prints without an offset.
ScannedAttachment sample_scan() {
  ScannedAttachment item;
  item.mail = {.provider = QStringLiteral("Gmail"),
               .mailbox = QStringLiteral("cabinet@exemple.fr"),
               .message_id = QStringLiteral("M1"),
               .attachment_id = QStringLiteral("A2"),
               .from_name = QStringLiteral("Jean"),
               .from_email = QStringLiteral("Jean.Dupont@Exemple.FR"),
               .received_at = QDateTime(QDate(2024, 3, 1), QTime(9, 5, 7), Qt::LocalTime),
               .subject = QStringLiteral("  Réunion Été "),
               .filename = QStringLiteral("Procès-verbal"),
               .file_ext = QStringLiteral("PDF"),
               .size_kb = 48};
  return item;
}

}  // namespace

// The cases share no state: records are built afresh, and the only files live in a temporary
// folder of their own.
class TestAttachmentIdentity : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void fingerprint_of_scan_record_is_sha_of_the_seventeen_parts() {
    const ScannedAttachment scan = sample_scan();
    // A part without value keeps its place between two bars, so values cannot slide into a
    // neighbour's position. Text is folded to lower case, but the date keeps its capital T, unlike
    // in match keys. The size 48 is the sixteenth part, and the seventeenth stays empty.
    const QString expected = sha256_hex(QStringLiteral(
        "cabinet@exemple.fr|gmail||m1||||a2||jean.dupont@exemple.fr||2024-03-01T09:05:07|réunion été|procès-verbal|pdf|"
        "48|"));
    QCOMPARE(build_attachment_fingerprint_v0(attachment_records::fields_of(scan)), expected);
  }

  void fingerprint_of_display_record_has_no_sender_part() {
    Attachment shown;
    shown.filename = QStringLiteral("Procès-verbal");
    shown.extension = QStringLiteral("");
    shown.mail_subject = QStringLiteral("");
    shown.mailbox = QStringLiteral("cabinet@exemple.fr");
    shown.provider = QStringLiteral("gmail");
    // 250 milliseconds and an offset of 3600 seconds appear in the date as ".250000+01:00", so the
    // same clock time without offset gives another fingerprint.
    shown.received_at = QDateTime(QDate(2024, 3, 1), QTime(9, 5, 7, 250), Qt::OffsetFromUTC, 3600);
    // A size of zero is written as an empty part, like an unknown one.
    shown.size_kb = 0;
    const QString expected = sha256_hex(QStringLiteral(
        "cabinet@exemple.fr|gmail||||||||||2024-03-01T09:05:07.250000+01:00||procès-verbal|||"));
    QCOMPARE(build_attachment_fingerprint_v0(attachment_records::fields_of(shown)), expected);
  }

  void fingerprint_of_state_entry_reads_its_keys() {
    const boost::json::object entry{{"mailbox", "X@Y.fr"}, {"sender", "S@T.fr"}, {"size", 12.5},
                                    {"received_at", " 2024-01-02 "}, {"subject", "Sujet"}, {"mail_subject", ""}};
    // `sender` fills the eleventh part, next to the tenth that holds a scanned `from_email`, and
    // `size` fills the seventeenth, after the place of `size_kb`. The empty `mail_subject` does
    // not displace `subject`.
    const QString expected = sha256_hex(QStringLiteral("x@y.fr||||||||||s@t.fr|2024-01-02|sujet||||12.5"));
    QCOMPARE(build_attachment_fingerprint_v0(record_fields::RecordFields(entry)), expected);
  }

  void match_keys_of_scan_and_display_forms() {
    const ScannedAttachment scan = sample_scan();
    Attachment shown;
    shown.filename = scan.mail.filename;
    shown.extension = scan.mail.file_ext;
    shown.received_at = scan.received_at();
    shown.size_kb = scan.mail.size_kb;
    // A match key has only four parts: sender, full file name, date and size. All are in lower
    // case, the T of the date included, and the extension "PDF" receives its missing point.
    const QString expected = QStringLiteral("jean.dupont@exemple.fr|procès-verbal.pdf|2024-03-01t09:05:07|48");
    QCOMPARE(build_attachment_match_key_v0(attachment_records::fields_of(scan)), expected);
    // The display record holds no sender, so the caller has to supply it for both keys to agree.
    QCOMPARE(build_attachment_match_key_v0(attachment_records::fields_of(shown), scan.mail.from_email), expected);
    // The fingerprints still differ, since the display record has no message or attachment id;
    // only the match key can link the two forms.
    QVERIFY(build_attachment_fingerprint_v0(attachment_records::fields_of(scan)) !=
            build_attachment_fingerprint_v0(attachment_records::fields_of(shown)));
  }

  void empty_extension_keeps_the_point_on_the_display_form() {
    ScannedAttachment scan = sample_scan();
    scan.mail.file_ext.clear();
    Attachment shown;
    shown.filename = scan.mail.filename;
    shown.received_at = scan.received_at();
    shown.size_kb = scan.mail.size_kb;
    // The display form joins name and extension with a point even when the extension is empty; the
    // scanned form leaves it out.
    QCOMPARE(attachment_original_filename_for_match_v0(attachment_records::fields_of(shown)),
             QStringLiteral("Procès-verbal."));
    QCOMPARE(attachment_original_filename_for_match_v0(attachment_records::fields_of(scan)),
             QStringLiteral("Procès-verbal"));
    const QString scan_key = build_attachment_match_key_v0(attachment_records::fields_of(scan));
    QVERIFY(scan_key != build_attachment_match_key_v0(attachment_records::fields_of(shown), scan.mail.from_email));
    // A file name given as third argument replaces the one derived from the record, which removes
    // the stray point and makes the keys equal again.
    QCOMPARE(build_attachment_match_key_v0(attachment_records::fields_of(shown), scan.mail.from_email,
                                           QStringLiteral("Procès-verbal")),
             scan_key);
  }

  void record_without_date_has_empty_date_parts() {
    ScannedAttachment scan = sample_scan();
    scan.mail.received_at = QDateTime();
    // The missing date leaves an empty part, so the size stays in fourth place.
    QCOMPARE(build_attachment_match_key_v0(attachment_records::fields_of(scan)),
             QStringLiteral("jean.dupont@exemple.fr|procès-verbal.pdf||48"));
    const boost::json::object entry{{"sender", "jean.dupont@exemple.fr"}, {"original_filename", "Procès-verbal.pdf"},
                                    {"mail_date", ""}, {"size", 48}, {"manual_mark", true}};
    // Sender, name and size agree and the entry is marked by hand, yet two missing dates do not
    // count as equal dates.
    QVERIFY(!ranged_entry_soft_matches_attachment_v0(entry, attachment_records::fields_of(scan)));
  }

  void stored_match_key_drops_a_zero_size() {
    const boost::json::object entry{{"sender", "Jean <JEAN@x.fr>"}, {"original_filename", "A  B .PDF"},
                                    {"mail_date", "2024-03-01T09:05:07"}, {"size", 0}};
    // Only the address is kept of the sender, "A  B .PDF" loses its double blank and the one
    // before the point, and the zero size leaves the last part empty.
    QCOMPARE(build_stored_match_key_v0(entry), QStringLiteral("jean@x.fr|a b.pdf|2024-03-01t09:05:07|"));
  }

  void filename_normalisation_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    // The entity becomes a blank, outer blanks go, and so do those before the point: "SIGNÉ  .PDF"
    // ends as "signé.pdf".
    QTest::newRow("nbsp entity, case, blank before point")
        << QStringLiteral(" Contrat&nbsp;SIGNÉ  .PDF ") << QStringLiteral("contrat signé.pdf");
    // The entity is recognised without its semicolon too, even with a letter right after it:
    // "&nbspb" gives a blank and "b".
    QTest::newRow("nbsp without semicolon") << QStringLiteral("a&nbspb.pdf") << QStringLiteral("a b.pdf");
    // The numeric entity and the real character U+00A0 both end as an ordinary blank.
    QTest::newRow("numeric entity and character")
        << QStringLiteral("a&#160;b\u00A0c.pdf") << QStringLiteral("a b c.pdf");
    QTest::newRow("ampersand entity") << QStringLiteral("Dupont &amp; Fils.doc") << QStringLiteral("dupont & fils.doc");
    QTest::newRow("white runs") << QStringLiteral("a \t\n b") << QStringLiteral("a b");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("no blank nor entity") << QStringLiteral(" Relevé-ÉTÉ_2026.PDF") << QStringLiteral("relevé-été_2026.pdf");
    QTest::newRow("only a no-break space") << QStringLiteral("a\u00A0b.pdf") << QStringLiteral("a b.pdf");
  }
  void filename_normalisation() {
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QCOMPARE(normalize_filename_for_match_v0(value), expected);
  }

  void sender_normalisation_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("display name and angle brackets")
        << QStringLiteral("Jean DUPONT <Jean.Dupont@Exemple.FR>") << QStringLiteral("jean.dupont@exemple.fr");
    QTest::newRow("bare address") << QStringLiteral("  JEAN@x.fr ") << QStringLiteral("jean@x.fr");
    QTest::newRow("address and comment") << QStringLiteral("jean@x.fr (Jean)") << QStringLiteral("jean@x.fr");
    QTest::newRow("mailto") << QStringLiteral("mailto:Jean@X.fr") << QStringLiteral("jean@x.fr");
    QTest::newRow("quoted name with comma") << QStringLiteral("\"Dupont, Jean\" <J@x.fr>") << QStringLiteral("j@x.fr");
    // Without any address the text itself serves as the key, trimmed and in lower case, so such
    // senders can still be compared.
    QTest::newRow("plain words") << QStringLiteral("Cabinet Martin") << QStringLiteral("cabinet martin");
    // No header form fits this text, but the address inside it is still found and its double
    // brackets dropped.
    QTest::newRow("address inside text")
        << QStringLiteral("écrire à <<Paul.M@ex-ample.com>> svp") << QStringLiteral("paul.m@ex-ample.com");
    QTest::newRow("empty") << QStringLiteral("   ") << QString();
    // Bare addresses of every shape, read as the header parser reads them.
    QTest::newRow("plus, underscore and hyphens")
        << QStringLiteral("Jean_P+Dossier-1@Sous.Ex-Ample.FR") << QStringLiteral("jean_p+dossier-1@sous.ex-ample.fr");
    QTest::newRow("leading dot") << QStringLiteral(".jean@x.fr") << QStringLiteral(".jean@x.fr");
    QTest::newRow("double dot") << QStringLiteral("jean..p@x.fr") << QStringLiteral("jean..p@x.fr");
    // The final point of the domain is dropped, whereas a leading or double point in the local
    // part is kept as written.
    QTest::newRow("trailing dot in domain") << QStringLiteral("jean@x.fr.") << QStringLiteral("jean@x.fr");
    QTest::newRow("domain without dot") << QStringLiteral("Jean@Localhost") << QStringLiteral("jean@localhost");
    // An encoded domain is only put in lower case, not turned into its accented form, so both
    // sides of a comparison must have it encoded.
    QTest::newRow("encoded domain") << QStringLiteral("u@XN--bcher-kva.ch") << QStringLiteral("u@xn--bcher-kva.ch");
    QTest::newRow("encoded label after the first")
        << QStringLiteral("u@Mail.Xn--bcher-kva.ch") << QStringLiteral("u@mail.xn--bcher-kva.ch");
    QTest::newRow("hyphens at label ends") << QStringLiteral("-A-@-x-.FR") << QStringLiteral("-a-@-x-.fr");
    // Only the first address of a list counts.
    QTest::newRow("two addresses") << QStringLiteral("a@x.fr, b@y.fr") << QStringLiteral("a@x.fr");
    QTest::newRow("accented local part") << QStringLiteral("Élodie@x.fr") << QStringLiteral("élodie@x.fr");
  }
  void sender_normalisation() {
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QCOMPARE(tracking_match_keys::normalize_sender_for_match_v0(value), expected);
  }

  void size_tokens_data() {
    QTest::addColumn<FieldValue>("stored");
    QTest::addColumn<FieldValue>("current");
    QTest::addColumn<bool>("compatible");
    QTest::newRow("12 and 12.0") << FieldValue{qint64(12)} << FieldValue{12.0} << true;
    // The decimals are cut, not rounded: 12.7 becomes 12 and matches, where rounding would give
    // 13.
    QTest::newRow("text 12.7 and 12") << FieldValue{QStringLiteral(" 12.7 ")} << FieldValue{qint64(12)} << true;
    // Zero, an empty text and an absent value all mean that the size is unknown, and an unknown
    // size rules nothing out.
    QTest::newRow("0 and 15") << FieldValue{qint64(0)} << FieldValue{QStringLiteral("15")} << true;
    QTest::newRow("empty and 15") << FieldValue{QString()} << FieldValue{qint64(15)} << true;
    QTest::newRow("absent and 15") << FieldValue{} << FieldValue{qint64(15)} << true;
    // Between two known sizes there is no tolerance, not even of one.
    QTest::newRow("14 and 15") << FieldValue{qint64(14)} << FieldValue{qint64(15)} << false;
    QTest::newRow("words by case folding") << FieldValue{QStringLiteral("ABC")} << FieldValue{QStringLiteral("abc")}
                                           << true;
    QTest::newRow("word and number") << FieldValue{QStringLiteral("abc")} << FieldValue{qint64(3)} << false;
  }
  void size_tokens() {
    QFETCH(FieldValue, stored);
    QFETCH(FieldValue, current);
    QFETCH(bool, compatible);
    QCOMPARE(ranged_sizes_compatible_v0(stored, current), compatible);
  }

  void content_sha_normalisation_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    // Two characters repeated 32 times make the 64 hexadecimal digits of a SHA-256; one digit
    // fewer or more gives an empty text below.
    const QString upper = QStringLiteral("AB").repeated(32);
    QTest::newRow("upper case accepted") << QStringLiteral(" %1 ").arg(upper) << upper.toLower();
    QTest::newRow("63 digits") << QStringLiteral("a").repeated(63) << QString();
    QTest::newRow("65 digits") << QStringLiteral("a").repeated(65) << QString();
    QTest::newRow("letter beyond f") << (QStringLiteral("a").repeated(63) + QLatin1Char('g')) << QString();
  }
  void content_sha_normalisation() {
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QCOMPARE(normalize_content_sha256_v0(value), expected);
  }

  void part_text_of_false_values() {
    // Zero and false both become the empty part, so they cannot be told from a missing value,
    // while true keeps a text.
    QCOMPARE(normalize_fingerprint_part(FieldValue{qint64(0)}), QString());
    QCOMPARE(normalize_fingerprint_part(FieldValue{false}), QString());
    QCOMPARE(normalize_fingerprint_part(FieldValue{true}), QStringLiteral("true"));
    // Exponents have a sign and at least two digits: 1e-7 is written "1e-07". A different layout
    // would change the fingerprint of an equal value.
    QCOMPARE(normalize_fingerprint_part(FieldValue{1e16}), QStringLiteral("1e+16"));
    QCOMPARE(normalize_fingerprint_part(FieldValue{1e-7}), QStringLiteral("1e-07"));
    // A floating 48 keeps its ".0", while the whole number gives "48" in the fingerprint of the
    // scanned record, so the number's type matters.
    QCOMPARE(normalize_fingerprint_part(FieldValue{48.0}), QStringLiteral("48.0"));
  }

  void soft_match_needs_an_anchor() {
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("Client"));
    QVERIFY(QDir().mkpath(folder));
    ScannedAttachment scan = sample_scan();
    // Sender, name and date agree with the scanned item and the zero size excludes nothing, so the
    // outcome depends on what exists on disk. At first that is the destination folder, not the
    // target file.
    boost::json::object entry{{"sender", "jean.dupont@exemple.fr"},
                              {"original_filename", "procès-verbal.PDF"},
                              {"mail_date", "2024-03-01T09:05:07"},
                              {"size", 0},
                              {"target_pdf_path", root.filePath(QStringLiteral("moved.pdf")).toStdString()},
                              {"destination_folder", folder.toStdString()}};
    const auto record = attachment_records::fields_of(scan);
    // The existing destination folder is enough of an anchor, although no file can be resolved
    // yet.
    QVERIFY(ranged_entry_soft_matches_attachment_v0(entry, record));
    QVERIFY(ranged_entry_resolved_file_path_v0(&entry).isEmpty());
    QVERIFY(QDir(folder).removeRecursively());
    // With folder and file both absent, the same agreeing fields no longer make a match.
    QVERIFY(!ranged_entry_soft_matches_attachment_v0(entry, record));
    QFile target(root.filePath(QStringLiteral("moved.pdf")));
    QVERIFY(target.open(QIODevice::WriteOnly));
    target.close();
    // Once the target file exists its path is resolved, and it anchors the entry even though the
    // destination folder is still gone.
    QCOMPARE(ranged_entry_resolved_file_path_v0(&entry), root.filePath(QStringLiteral("moved.pdf")));
    QVERIFY(ranged_entry_soft_matches_attachment_v0(entry, record));
    // The anchor does not replace the comparison of fields: 47 is a known size different from 48,
    // so the entry is refused with its file present.
    entry["size"] = 47;
    QVERIFY(!ranged_entry_soft_matches_attachment_v0(entry, record));
  }
};

QTEST_GUILESS_MAIN(TestAttachmentIdentity)
#include "test_attachment_identity.moc"
