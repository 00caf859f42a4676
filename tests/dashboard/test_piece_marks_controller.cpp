// The rows' actions controller on its own, over a model and stand-in hooks with real state
// files: the status pill hands a piece to the filing or to its folder by its status, the rows'
// callbacks act on the model's own piece while it is shown, and a mark applies to the ticked
// pieces, stores them as manual marks, prunes once, and is undone piece by piece.

#include "pieces_fixture.h"

#include "dashboard/piece_marks_controller.h"
#include "tracking/state/pending_state.h"
#include "tracking/state/ranged_state.h"

#include <QTest>

#include <memory>
#include <stdexcept>

using namespace pieces_fixture;

namespace {

const QString DURAND = QStringLiteral("durand@cabinet.test");

// The controller over its model, and what it asked of its hooks.
struct Marks {
  QString filter;
  PiecesModel model{[this] { return filter; }};
  QStringList calls;
  std::vector<const Attachment*> ignored;
  std::unique_ptr<PieceMarksController> controller;

  Marks() {
    controller = std::make_unique<PieceMarksController>(
        model, PieceMarksHooks{.file_piece = [this](const Attachment& piece) { calls << "file:" + piece.full_name(); },
                               .open_filed_destination =
                                   [this](const Attachment& piece) { calls << "folder:" + piece.full_name(); },
                               .ignore_attachment = [this](Attachment& piece) { ignored.push_back(&piece); },
                               .prune_senders_for_main_view = [this] { calls << QStringLiteral("prune"); },
                               .refresh_all = [this] { calls << QStringLiteral("refresh"); },
                               .show_refused_save_warning = [this] { calls << QStringLiteral("refused"); },
                               .run_guarded = [](const std::function<void()>& operation) { operation(); }});
  }

  Attachment& shown(const QString& filename) {
    for (Attachment& attachment : model.active_sender()->attachments) {
      if (attachment.filename == filename) return attachment;
    }
    throw std::runtime_error("pièce absente");
  }
};

}  // namespace

class TestPieceMarksController : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { reset_pieces_state(); }

  void the_status_pill_follows_the_status_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("à ranger") << int(PieceStatus::A_RANGER) << QStringList{"file:facture.pdf"};
    QTest::newRow("déjà rangée") << int(PieceStatus::DEJA_RANGEE) << QStringList{"folder:facture.pdf"};
    QTest::newRow("ignorée") << int(PieceStatus::IGNOREE) << QStringList{};
    QTest::newRow("erreur") << int(PieceStatus::ERREUR) << QStringList{};
  }

  void the_status_pill_follows_the_status() {
    QFETCH(int, status);
    QFETCH(QStringList, calls);
    Marks marks;
    Attachment piece = attachment_records::scanned_attachment_to_attachment(pieces_fixture::piece("11", "facture", "pdf"));
    piece.status = static_cast<PieceStatus>(status);
    marks.controller->on_attachment_status_action(piece);
    QCOMPARE(marks.calls, calls);
  }

  void row_callbacks_act_on_the_models_own_piece() {
    Marks marks;
    marks.model.reload_senders_from_scan_results({piece("11", "facture", "pdf"), piece("12", "releve", "pdf")});
    const AttachmentRowActions actions = marks.controller->attachment_row_actions();
    Attachment copy = marks.shown("releve");
    actions.on_ignore_action(copy);
    QCOMPARE(marks.ignored.size(), std::size_t(1));
    QVERIFY(marks.ignored.front() == &marks.shown("releve"));
    // A copy of a piece no longer shown is left alone.
    Attachment gone = attachment_records::scanned_attachment_to_attachment(piece("19", "ancien", "pdf"));
    actions.on_ignore_action(gone);
    actions.on_status_action(gone);
    QCOMPARE(marks.ignored.size(), std::size_t(1));
    QVERIFY(marks.calls.isEmpty());
  }

  void a_mark_applies_to_the_ticked_pieces_and_is_undone_one_by_one() {
    Marks marks;
    marks.model.reload_senders_from_scan_results(
        {piece("11", "facture", "pdf"), piece("12", "releve", "pdf"), piece("13", "contrat", "pdf")});
    marks.shown("facture").selected = true;
    marks.shown("releve").selected = true;
    QCOMPARE(marks.controller->attachments_for_mark_restore_v0(marks.shown("facture"), PieceStatus::A_RANGER).size(),
             std::size_t(2));
    // An unticked piece stands alone.
    QCOMPARE(marks.controller->attachments_for_mark_restore_v0(marks.shown("contrat"), PieceStatus::A_RANGER).size(),
             std::size_t(1));

    marks.controller->on_mark_already_ranged_action(marks.shown("facture"));
    QCOMPARE(marks.calls, QStringList{"prune"});
    for (const char* name : {"facture", "releve"}) {
      const Attachment& marked = marks.shown(QString::fromLatin1(name));
      QCOMPARE(marked.status, PieceStatus::DEJA_RANGEE);
      QVERIFY(!marked.selected);
      QVERIFY(ranged_state::is_attachment_manual_ranged_v0(attachment_records::fields_of(marked), DURAND));
      QVERIFY(!pending_state::lookup_pending_state_entry_v0(attachment_records::fields_of(marked), DURAND));
      QCOMPARE(marks.model.scan_item_for_attachment(marked)->status, PieceStatus::DEJA_RANGEE);
    }
    QCOMPARE(marks.shown("contrat").status, PieceStatus::A_RANGER);

    marks.calls.clear();
    marks.controller->on_restore_to_range_action(marks.shown("releve"));
    QCOMPARE(marks.calls, QStringList{"prune"});
    const Attachment& restored = marks.shown("releve");
    QCOMPARE(restored.status, PieceStatus::A_RANGER);
    QVERIFY(!ranged_state::is_attachment_manual_ranged_v0(attachment_records::fields_of(restored), DURAND));
    QVERIFY(pending_state::lookup_pending_state_entry_v0(attachment_records::fields_of(restored), DURAND));
    QCOMPARE(marks.shown("facture").status, PieceStatus::DEJA_RANGEE);
    // Restoring a piece that is not marked changes nothing and prunes nothing.
    marks.calls.clear();
    marks.controller->on_restore_to_range_action(marks.shown("contrat"));
    QVERIFY(marks.calls.isEmpty());
  }
};

QTEST_MAIN(TestPieceMarksController)
#include "test_piece_marks_controller.moc"
