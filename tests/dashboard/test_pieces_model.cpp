// The pieces model on its own, over real state files and a filter text of the test's: the
// filtered and active senders through the filter and the rebuilds, a selection by address, the
// fully handled active sender kept with every status until the shown senders are forgotten, and
// a reactivated piece taken back with its sender made active.

#include "pieces_fixture.h"

#include "dashboard/pieces_model.h"

#include <QTest>

using namespace pieces_fixture;

namespace {

const QString DURAND = QStringLiteral("durand@cabinet.test");
const QString MARTIN = QStringLiteral("martin@etude.test");

QStringList addresses(const std::vector<Sender*>& senders) {
  QStringList emails;
  for (const Sender* sender : senders) emails << sender->email;
  return emails;
}

QStringList names(const std::vector<Attachment*>& pieces) {
  QStringList shown;
  for (const Attachment* piece : pieces) shown << piece->full_name();
  return shown;
}

QString active_email(const PiecesModel& model) { return sender_email(model.active_sender()); }

}  // namespace

class TestPiecesModel : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    reset_pieces_state();
    filter_.clear();
  }

  void the_filter_text_decides_the_filtered_and_active_senders() {
    PiecesModel model([this] { return filter_; });
    const std::vector<ScannedAttachment> scan{piece("11", "facture", "pdf"), piece("12", "contrat", "docx", MARTIN)};
    filter_ = QStringLiteral(" Contrat ");
    model.reload_senders_from_scan_results(scan);
    QCOMPARE(model.senders().size(), std::size_t(2));
    QCOMPARE(addresses(model.filtered_senders()), QStringList{MARTIN});
    QCOMPARE(active_email(model), MARTIN);
    // A rebuild keeps the active sender by its address, the filter cleared or not.
    filter_.clear();
    model.reload_senders_from_scan_results(scan);
    QCOMPARE(addresses(model.filtered_senders()), (QStringList{MARTIN, DURAND}));
    QCOMPARE(active_email(model), MARTIN);
    QVERIFY(model.active_sender() == find_sender_by_email(model.senders(), MARTIN));
    // A filter leaving the active sender out makes the first kept one active; none left, none active.
    model.filter_senders(QStringLiteral("FACT"));
    QCOMPARE(active_email(model), DURAND);
    model.filter_senders(QStringLiteral("zzz"));
    QVERIFY(model.filtered_senders().empty());
    QCOMPARE(model.active_sender(), nullptr);
    // The main view lists every sender again, the first one active.
    model.show_main_view_senders();
    QCOMPARE(addresses(model.filtered_senders()), (QStringList{MARTIN, DURAND}));
    QCOMPARE(active_email(model), MARTIN);
  }

  void a_sender_is_selected_by_address_only_while_displayed() {
    PiecesModel model([this] { return filter_; });
    model.reload_senders_from_scan_results({piece("11", "facture", "pdf"), piece("12", "contrat", "docx", MARTIN)});
    Sender copy = *find_sender_by_email(model.senders(), DURAND);
    copy.email = QStringLiteral("  Durand@Cabinet.TEST ");
    QVERIFY(model.select_sender(copy));
    QVERIFY(model.active_sender() == find_sender_by_email(model.senders(), DURAND));
    Sender gone;
    gone.email = QStringLiteral("absent@ailleurs.test");
    QVERIFY(!model.select_sender(gone));
    QCOMPARE(active_email(model), DURAND);
  }

  void a_handled_active_sender_stays_with_every_status_until_forgotten() {
    PiecesModel model([this] { return filter_; });
    model.reload_senders_from_scan_results({piece("11", "facture", "pdf"), piece("12", "releve", "pdf"),
                                            piece("13", "contrat", "docx", MARTIN)});
    QVERIFY(model.select_sender(*find_sender_by_email(model.senders(), DURAND)));
    for (const Attachment& piece : std::vector<Attachment>(model.active_sender()->attachments)) {
      model.set_piece_status({.piece_key = piece_key_of(piece), .status = PieceStatus::DEJA_RANGEE});
    }
    const Sender* martin = find_sender_by_email(model.senders(), MARTIN);
    model.set_piece_status({.piece_key = piece_key_of(martin->attachments.front()), .status = PieceStatus::IGNOREE});
    for (const ScannedAttachment& item : model.scan_results()) QVERIFY(item.status != PieceStatus::A_RANGER);

    model.prune_senders_for_main_view_v0();
    // The active sender is kept with its filed pieces; the other handled one goes.
    QCOMPARE(model.senders().size(), std::size_t(1));
    QCOMPARE(active_email(model), DURAND);
    QVERIFY(model.is_sender_recently_resolved_v0(*model.active_sender()));
    model.filter_senders(QString());
    QCOMPARE(names(model.visible_attachments_for_active()), (QStringList{"releve.pdf", "facture.pdf"}));

    model.forget_shown_senders();
    QCOMPARE(model.active_sender(), nullptr);
    QVERIFY(!model.is_sender_recently_resolved_v0(model.senders().front()));
  }

  void a_reactivated_piece_comes_back_with_its_sender_active() {
    PiecesModel model([this] { return filter_; });
    model.reload_senders_from_scan_results({piece("11", "facture", "pdf")});
    QCOMPARE(active_email(model), DURAND);
    const ScannedAttachment reactivated = piece("21", "bail", "pdf", MARTIN);
    model.take_back_reactivated_piece(reactivated, boost::json::object{}, MARTIN);
    QCOMPARE(model.scan_results().size(), std::size_t(2));
    QVERIFY(model.scan_item_for_attachment(attachment_records::scanned_attachment_to_attachment(reactivated)) != nullptr);
    QCOMPARE(active_email(model), MARTIN);
    QCOMPARE(names(model.visible_attachments_for_active()), QStringList{"bail.pdf"});
    // Cleared, the model shows nothing and no real data.
    model.set_displaying_real_data(true);
    model.clear();
    QVERIFY(model.senders().empty());
    QVERIFY(model.scan_results().empty());
    QCOMPARE(model.active_sender(), nullptr);
    QVERIFY(!model.displaying_real_data());
  }

 private:
  QString filter_;
};

QTEST_MAIN(TestPiecesModel)
#include "test_pieces_model.moc"
