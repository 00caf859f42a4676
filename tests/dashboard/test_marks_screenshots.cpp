// Pictures of the pieces page around an ignore and a mark, of the row menu of a manual mark and
// of the warning after a refused save, written to screenshots/marks beside the test program.

#include "ignore_fixture.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

using namespace ignore_fixture;

namespace {

const QString SHOTS = QStringLiteral("marks");
const QByteArray REPORT = "%PDF-1.4 statuts";

// Runs `open`, which opens a modal box or a menu, grabs that box or menu and closes it.
template <typename Open>
void shoot_popup(const QString& name, Open open) {
  bool shot = false;
  QTimer::singleShot(300, [&] {
    QWidget* popup = QApplication::activePopupWidget();
    if (popup == nullptr) popup = QApplication::activeModalWidget();
    if (popup == nullptr) return;
    save_shot(*popup, SHOTS, name);
    shot = true;
    popup->close();
  });
  open();
  QTRY_VERIFY_WITH_TIMEOUT(shot, 5000);
}

}  // namespace

class TestMarksScreenshots : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { reset_pieces_state(); }

  void panel_around_an_ignore_and_a_mark() {
    Recorder recorder;
    GatedFetch fetch;
    int workers = 0;
    DashboardWindowCollaborators given = ignore_collaborators(recorder, fetch, workers);
    given.prompts = DashboardPrompts();  // the real boxes
    PJDashboardWindow window({.collaborators = given});
    window.resize(1250, 820);
    show_scan(window, {piece_with_digest("11", "statuts-societe", REPORT), piece_with_digest("12", "statuts-societe", REPORT),
                       piece("13", "facture-janvier", "pdf"), piece("14", "releve-bancaire", "pdf"),
                       piece("15", "contrat-bail", "docx", "martin@etude.test")});
    window.on_sender_selected(*find_sender_by_email(window.senders(), "durand@cabinet.test"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    save_shot(window, SHOTS, "before_ignore");

    QVERIFY(click_ignore(window, "statuts-societe.pdf"));
    QCOMPARE(shown_statuses(window).value("12"), PieceStatus::IGNOREE);
    save_shot(window, SHOTS, "after_ignore");

    window.on_mark_already_ranged_action(*displayed(window, "13"));
    QCOMPARE(shown_statuses(window).value("13"), PieceStatus::DEJA_RANGEE);
    save_shot(window, SHOTS, "after_mark");

    AttachmentRow* marked = row_named(window, "facture-janvier.pdf");
    QVERIFY(marked != nullptr);
    QVERIFY(marked->context_menu_entries().contains("Remettre à ranger"));
    shoot_popup("menu_manual_mark", [&] {
      QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(40, 20), marked->mapToGlobal(QPoint(40, 20)));
      QCoreApplication::sendEvent(marked, &event);
    });

    rewrite_by_another_process(tracking_fixture::FILED_FILE);
    shoot_popup("warning_refused_save", [&] { window.on_mark_already_ranged_action(*displayed(window, "14")); });
    QCOMPARE(shown_statuses(window).value("14"), PieceStatus::A_RANGER);
  }
};

QTEST_MAIN(TestMarksScreenshots)
#include "test_marks_screenshots.moc"
