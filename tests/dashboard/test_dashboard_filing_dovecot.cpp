// Filing from the pieces view end to end against the private Dovecot: a Word file into a new
// client folder, then a PDF into it; the state files, the pills and the mailbox's flags after.

#include "dovecot_filing_fixture.h"
#include "test_support.h"

#include "tracking/state/pending_state.h"
#include "tracking/state/ranged_state.h"
#include "tracking/tracked_record.h"

#include <QTest>

using namespace dovecot_filing_fixture;

class TestDashboardFilingDovecot : public QObject, public DovecotFilingFixture {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { start_dovecot(); }
  void init() { open_window(); }
  void cleanup() { window_.reset(); }
  void files_a_word_file_then_a_pdf_and_opens_its_folder();
};

void TestDashboardFilingDovecot::files_a_word_file_then_a_pdf_and_opens_its_folder() {
  const QByteArray flags = dovecot_.flags_snapshot();
  const QString dupont = QDir(cabinet_->path()).filePath("Dupont");

  // The start-up refresh is armed: it falls due during the filing, and waits for the dialog.
  QTRY_COMPARE(window_->pending_auto_refresh_account_id(), ACCOUNT_ID);
  file_into("Dupont", true);
  const Attachment docx = shown("x.docx");
  press_pill("x.docx");
  QCOMPARE(success_text_, "Rangement réussi : 1 PDF créé dans\n" + dupont);
  QCOMPARE(refreshes_during_filing_, 0);
  QTRY_COMPARE(recorder_.refreshes.count(), 1);
  QVERIFY(QFileInfo(dupont + "/x.pdf").isFile());
  QCOMPARE(test_support::read_file(dupont + "/x.docx"),
           test_support::read_file(test_support::source_dir() + "/tests/documents/fixtures/texte.docx"));
  QCOMPARE(shown("x.docx").status, PieceStatus::DEJA_RANGEE);
  QCOMPARE(shown("acte.pdf").status, PieceStatus::A_RANGER);
  QStringList pills;
  for (AttachmentRow* row : shown_rows(*window_)) {
    pills << row->full_name() + "=" + row->findChild<QPushButton*>("attachmentStatusPill")->text();
  }
  QVERIFY2(pills.contains("x.docx=Déjà rangée"), qPrintable(pills.join(", ")));
  const auto filed = ranged_state::lookup_ranged_state_entry_v0(attachment_records::fields_of(docx), SENDER);
  QVERIFY(filed.has_value());
  QCOMPARE(tracked_record::entry_text(*filed, "target_pdf_path"), dupont + "/x.pdf");
  QVERIFY(!pending_state::lookup_pending_state_entry_v0(attachment_records::fields_of(docx), SENDER).has_value());

  // The PDF into the client folder that now exists; its pill then opens that folder.
  file_into("Dupont", false);
  press_pill("acte.pdf");
  QCOMPARE(success_text_, "Rangement réussi : 1 PDF créé dans\n" + dupont);
  QCOMPARE(test_support::read_file(dupont + "/acte.pdf"), pdf_);
  QCOMPARE(shown("acte.pdf").status, PieceStatus::DEJA_RANGEE);
  press_pill("acte.pdf");
  QCOMPARE(recorder_.calls.filter("open:"), QStringList{"open:" + dupont});
  QVERIFY(recorder_.warnings.isEmpty());
  QCOMPARE(QDir(mail_scan_readonly_adapter::PREVIEW_CACHE_DIR()).entryList(QDir::Files), QStringList());
  QCOMPARE(dovecot_.flags_snapshot(), flags);
}

QTEST_MAIN(TestDashboardFilingDovecot)
#include "test_dashboard_filing_dovecot.moc"
