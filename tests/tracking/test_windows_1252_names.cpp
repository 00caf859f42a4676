// Entries recorded while a file name sent raw in Windows-1252 was read as Latin-1 (U+0080 for
// "€", U+0092 for "’", U+009C for "œ"): filed, ignored and pending pieces are still found once
// the same name is read as Windows-1252, and another name is not taken for them.

#include "tracking/attachment_identity.h"
#include "tracking/identity_aliases.h"
#include "tracking/state/ignored_state.h"
#include "tracking/state/pending_queue.h"
#include "tracking/state/pending_state.h"
#include "tracking/state/ranged_state.h"
#include "tracking_fixture.h"

#include <QTest>

using attachment_records::ScannedAttachment;
using piece_status::PieceStatus;
using tracking_fixture::scan_item;

namespace {

// Stores an entry under the earlier spelling of a name, then looks for it under the present one,
// once for each kind of record. The lookup is made for a single piece first, then over a keyed
// scan that goes through the filed and ignored passes. A second piece differing only by its name
// goes through the same steps and must stay unknown. The conversion between the two spellings is
// also tested by itself.
const QString EARLIER = QStringLiteral("Facture 100\u0080 l\u0092\u009Cuvre");
const QString READ_NOW = QStringLiteral("Facture 100€ l’œuvre");

// A QVERIFY that fails here leaves this helper only: the failure is recorded, but the calling test
// goes on. Any kind other than "filed" and "ignored" is recorded as pending.
void record_as(const QString& kind, ScannedAttachment item) {
  if (kind == QLatin1String("filed")) {
    QVERIFY(ranged_state::register_attachment_ranged_v0(
        attachment_records::fields_of(item),
        {.target_pdf_path = QStringLiteral("/nulle/part/facture.pdf"), .final_pdf_name = QStringLiteral("facture.pdf"),
         .sender = item.mail.from_email, .client_name = QStringLiteral("Durand")}));
  } else if (kind == QLatin1String("ignored")) {
    ignored_state::register_attachment_ignored_v0(item, {.sender = item.mail.from_email});
  } else {
    QVERIFY(pending_queue::register_attachment_pending_v0(item));
  }
}

// Filed and ignored entries are looked up with the fields of the displayed attachment, pending
// ones with those of the scanned item.
bool found_as(const QString& kind, const ScannedAttachment& item) {
  const attachment_records::Attachment displayed = attachment_records::scanned_attachment_to_attachment(item);
  const auto fields = attachment_records::fields_of(displayed);
  if (kind == QLatin1String("filed")) return ranged_state::is_attachment_known_ranged_v0(fields, item.mail.from_email);
  if (kind == QLatin1String("ignored")) return ignored_state::is_attachment_known_ignored_v0(fields, item.mail.from_email);
  return pending_state::find_pending_state_item_key_v0(attachment_records::fields_of(item), item.mail.from_email).has_value();
}

}  // namespace

class TestWindows1252Names : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { tracking_fixture::reset_state(); }

  void earlier_reading_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("earlier");
    QTest::newRow("euro, apostrophe, ligature") << READ_NOW << EARLIER;
    QTest::newRow("Latin-1 letters stay") << QStringLiteral("Frösche été.pdf") << QStringLiteral("Frösche été.pdf");
    QTest::newRow("ASCII stays") << QStringLiteral("acte.pdf") << QStringLiteral("acte.pdf");
    // Neither ₽ nor ∑ has a byte in Windows-1252, so this name cannot have been sent in it and is
    // returned whole.
    QTest::newRow("outside Windows-1252 stays") << QStringLiteral("note ₽ ∑.pdf") << QStringLiteral("note ₽ ∑.pdf");
  }
  void earlier_reading() {
    QFETCH(QString, name);
    QFETCH(QString, earlier);
    QCOMPARE(attachment_identity::name_as_read_before_windows_1252(name), earlier);
  }

  void recorded_under_the_earlier_reading_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("scan_status");  // what a refresh gives the piece
    QTest::newRow("filed") << "filed" << static_cast<int>(PieceStatus::DEJA_RANGEE);
    QTest::newRow("ignored") << "ignored" << static_cast<int>(PieceStatus::IGNOREE);
    // A_RANGER is also the status of a piece nobody recorded, so for this row it is found_as that
    // proves the match.
    QTest::newRow("pending") << "pending" << static_cast<int>(PieceStatus::A_RANGER);
  }
  void recorded_under_the_earlier_reading() {
    QFETCH(QString, kind);
    QFETCH(int, scan_status);
    record_as(kind, scan_item(QStringLiteral("7"), EARLIER, QStringLiteral("pdf")));
    // With the run set emptied, the filed entry has to be found from the stored state.
    filed_run_set::session_filed_clear();
    const ScannedAttachment read_now = scan_item(QStringLiteral("7"), READ_NOW, QStringLiteral("pdf"));
    // Built from the same message number, this piece shares its attachment id, sender, time and
    // size with read_now, so the name alone must keep them apart.
    const ScannedAttachment other = scan_item(QStringLiteral("7"), QStringLiteral("Facture 200€"), QStringLiteral("pdf"));
    QVERIFY(found_as(kind, read_now));
    QVERIFY(!found_as(kind, other));

    // A refresh finds them by the keys its items were given, which carry those of the earlier reading.
    std::vector<ScannedAttachment> scan{read_now, other};
    // The keys have to be filled before the two passes below, which work on a keyed scan.
    identity_aliases::fill_attachment_keys(scan);
    QVERIFY(scan.front().row_keys->earlier);
    ranged_state::apply_persistent_ranged_status_to_keyed_scan(scan);
    // Both passes run for every kind, so the filed row also shows that the ignored pass leaves
    // DEJA_RANGEE in place.
    ignored_state::apply_persistent_ignored_status_to_keyed_scan(scan);
    QCOMPARE(static_cast<int>(scan.front().status), scan_status);
    QCOMPARE(scan.back().status, PieceStatus::A_RANGER);
  }
};

QTEST_GUILESS_MAIN(TestWindows1252Names)
#include "test_windows_1252_names.moc"
