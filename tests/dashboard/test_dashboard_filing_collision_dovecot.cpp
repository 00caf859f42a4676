// Filing from the pieces view against the private Dovecot, into a client folder that already
// holds a document of the same name: the collision box is the real one.

#include "dovecot_filing_fixture.h"
#include "test_support.h"

#include "filing/widgets/ranging_plan_dialog.h"

#include <QGuiApplication>
#include <QTest>

using namespace dovecot_filing_fixture;

class TestDashboardFilingCollisionDovecot : public QObject, public DovecotFilingFixture {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { start_dovecot(); }
  void init() { open_window(); }
  void cleanup() { window_.reset(); }
  void collision_box_gets_the_normal_cursor_while_the_dialog_stays_busy();
};

// The kit's walk reaches the modal dialog: no wait cursor over the question, the wait cursor
// back for the next piece, the dialog busy throughout.
void TestDashboardFilingCollisionDovecot::collision_box_gets_the_normal_cursor_while_the_dialog_stays_busy() {
  const QString dupont = QDir(cabinet_->path()).filePath("Dupont");
  QVERIFY(QDir().mkpath(dupont));
  QFile other(dupont + "/acte.pdf");
  QVERIFY(other.open(QIODevice::WriteOnly) && other.write("%PDF-1.4 une autre pièce") > 0);
  other.close();

  QStringList seen;
  QPushButton* validate = nullptr;
  const auto cursor = [] {
    const QCursor* shown_cursor = QGuiApplication::overrideCursor();
    return shown_cursor == nullptr ? QStringLiteral("normal")
                                   : shown_cursor->shape() == Qt::WaitCursor ? QStringLiteral("wait")
                                                                             : QStringLiteral("other");
  };
  on_fetch_ = [&] { seen << "fetch:" + cursor() + ":" + validate->text(); };
  when_shown<QMessageBox>(
      [&](QMessageBox& box) {
        seen << "question:" + cursor() + ":" + validate->text();
        button_named(box, "Ranger quand même")->click();
      },
      "Document déjà présent");
  file_into("Dupont", false);
  const auto drive = run_dialog_;
  run_dialog_ = [&](QDialog& dialog) {
    validate = dialog.findChild<QPushButton*>("rangingPlanValidateButton");
    return drive(dialog);
  };
  const Sender durand = *window_->active_sender();
  window_->prepare_real_attachment_batch(durand, {shown("acte.pdf"), shown("x.docx")});

  const QString busy = ranging_plan_dialog::RANGING_IN_PROGRESS_BUTTON_TEXT;
  QCOMPARE(seen, (QStringList{"fetch:wait:" + busy, "question:normal:" + busy, "fetch:wait:" + busy}));
  QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
  QVERIFY2(success_text_.startsWith("Rangement réussi : 2 PDF créés dans"), qPrintable(success_text_));
  QCOMPARE(test_support::read_file(dupont + "/acte_2.pdf"), pdf_);
  QCOMPARE(shown("acte.pdf").status, PieceStatus::DEJA_RANGEE);
  QCOMPARE(shown("x.docx").status, PieceStatus::DEJA_RANGEE);
}

QTEST_MAIN(TestDashboardFilingCollisionDovecot)
#include "test_dashboard_filing_collision_dovecot.moc"
