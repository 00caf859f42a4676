// Pictures of the pieces page for a person to look at, written to screenshots/pieces: six
// senders with one active and its rows in the panel, a filter matching nothing, "Tout est à
// jour.", and the no-account state with the privacy note.

#include "pieces_fixture.h"

#include "tracking/state/ranged_state.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTest>

#include <algorithm>

using namespace pieces_fixture;

namespace {

const QString SHOTS = QStringLiteral("pieces");

// Sender number s gets (s + 2) % 3 + 1 pieces, that is 3, 1, 2, 3, 1 and 2: twelve in all, with
// ids from 101 to 112. The cards thus show different counts.
std::vector<ScannedAttachment> six_senders() {
  const QStringList senders{"durand@cabinet.test", "martin@etude.test", "greffe@tribunal.test",
                            "compta@client.test", "expert@bureau.test", "huissier@office.test"};
  const QStringList names{"conclusions", "facture-mars", "jugement", "releve", "rapport-expertise", "signification"};
  const QStringList exts{"pdf", "docx", "pdf", "xlsx", "pdf", "jpg"};
  std::vector<ScannedAttachment> scan;
  int message = 100;
  for (int sender = 0; sender < senders.size(); ++sender) {
    for (int index = 0; index <= (sender + 2) % 3; ++index) {
      // The name and the extension move on together with sender + index, wrapping at six, and the
      // index is added to the name. For the first sender, index 1 gives facture-mars1.docx, which
      // the first test looks for; for the last, index 1 wraps round to conclusions1.pdf.
      ScannedAttachment item = piece(QString::number(++message), names[(sender + index) % names.size()] + QString::number(index),
                                     exts[(sender + index) % exts.size()], senders[sender]);
      // The first sender's third piece, jugement2.pdf, is marked as ignored, so the active
      // sender's pieces do not all have the same status.
      if (sender == 0 && index == 2) item.status = PieceStatus::IGNOREE;
      scan.push_back(item);
    }
  }
  return scan;
}

}  // namespace

// The checks only make sure that the window is in the state to be pictured; how the picture looks
// is left to the person viewing it.
class TestPiecesScreenshots : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    reset_pieces_state();
  }

  void six_senders_with_the_active_one_in_the_panel() {
    // The recorder is declared before the window so that it is destroyed after it, since the
    // window's collaborators are built from it.
    Recorder recorder;
    PJDashboardWindow window({.collaborators = collaborators(recorder)});
    window.resize(1400, 820);
    window.show();
    // The window has to be on screen before its state is set up and the picture taken.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.reload_senders_from_scan_results(six_senders());
    window.refresh_all();
    window.on_sender_selected(*find_sender_by_email(window.senders(), "durand@cabinet.test"));
    // A piece to file ticked in its row, as a person would: the card and the panel agree.
    const QList<AttachmentRow*> rows = shown_rows(window);
    const auto to_file = std::find_if(rows.begin(), rows.end(),
                                      [](const AttachmentRow* row) { return row->full_name() == "facture-mars1.docx"; });
    // Without this check, a name missing from the panel would make the click below dereference
    // end().
    QVERIFY(to_file != rows.end());
    (*to_file)->findChild<QCheckBox*>()->click();
    QCOMPARE(window.selection_summary_label()->text(), QString("1 pièce(s) sélectionnée(s)"));
    QCOMPARE(window.sender_cards().size(), std::size_t(6));
    save_shot(window, SHOTS, "six_senders");
  }

  void filter_matching_nothing() {
    Recorder recorder;
    PJDashboardWindow window({.collaborators = collaborators(recorder)});
    window.resize(1250, 784);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.reload_senders_from_scan_results(six_senders());
    window.refresh_all();
    // "ordonnance" appears in none of the six addresses or file names, so every sender is filtered
    // out although the scan is not empty.
    type_filter(window, "ordonnance");
    QCOMPARE(window.empty_state_title()->text(), QString("Aucun résultat pour ce filtre."));
    save_shot(window, SHOTS, "filter_no_match");
  }

  void everything_up_to_date() {
    Recorder recorder;
    PJDashboardWindow window({.collaborators = collaborators(recorder)});
    window.resize(1250, 784);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The shown window displays the account's data: a piece is filed when the filed state says so.
    const ScannedAttachment filed = piece("11", "facture", "pdf", "durand@cabinet.test", PieceStatus::DEJA_RANGEE);
    // The filed state is written before the reload so that the window finds it when it takes in
    // the scan.
    QVERIFY(ranged_state::register_attachment_ranged_v0(attachment_records::fields_of(filed),
                                                         {.final_pdf_name = "facture.pdf", .sender = filed.mail.from_email}));
    window.reload_senders_from_scan_results({filed});
    window.refresh_all();
    // The only sender has nothing left to file, and the empty state says so with a title different
    // from the one for a filter without a match.
    QCOMPARE(window.empty_state_title()->text(), QString("Tout est à jour."));
    save_shot(window, SHOTS, "up_to_date");
  }

  void no_account() {
    // The registry is emptied before the window is built, so the window does not start with an
    // account. No scan is loaded either.
    write_registry(Registry::NONE);
    Recorder recorder;
    PJDashboardWindow window({.collaborators = collaborators(recorder)});
    window.resize(1250, 784);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.refresh_all();
    // isHidden() looks at the label's own state, so this checks that the privacy note has not been
    // hidden in the empty state.
    QVERIFY(!window.empty_state_privacy()->isHidden());
    save_shot(window, SHOTS, "no_account");
  }
};

QTEST_MAIN(TestPiecesScreenshots)
#include "test_pieces_screenshots.moc"
