// Filing from the pieces view with a stand-in filing service: the batch report and its boxes,
// the outcomes applied to the displayed pieces by key, the warnings before the filing dialog
// opens, the dialog opened for the active sender, and the folder of a filed piece.

#include "filing/filing_entry_fixture.h"
#include "filing_window_fixture.h"
#include "test_support.h"

#include "dashboard/filing_batch_report.h"
#include "filing/widgets/ranging_plan_dialog.h"
#include "tracking/state/ranged_state.h"

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace filing_window_fixture;
using filing_records::FilingEntry;
using filing_records::FilingOutcome;

namespace {

const QString DURAND = QStringLiteral("durand@cabinet.test");
const QString MARTIN = QStringLiteral("martin@cabinet.test");
const QString DESTINATION = QStringLiteral("/cabinet/Dupont");

// Builds an entry as the dialog would hand it over, so a case can call the window's filing methods
// without opening the dialog.
FilingEntry entry_for(const Attachment& attachment) {
  return filing_entry_fixture::dialog_entry(attachment, QStringLiteral("/cabinet"), QStringLiteral("Dupont"), DESTINATION);
}

// What the filing service returns for the entry: filed, or failed with that error.
FilingOutcome outcome_of(const FilingEntry& entry, bool ok, const QString& error = {}) {
  FilingOutcome outcome;
  outcome.ok = ok;
  outcome.attachment = entry.attachment;
  outcome.pdf_name = entry.pdf_name;
  outcome.target_pdf_path = entry.target_pdf_path;
  outcome.error = error;
  // The key comes from the piece's own identity, and it's what lets an outcome find its piece in
  // the display, where a file name could match two pieces.
  outcome.piece_key = piece_key_of(entry.attachment);
  outcome.filed_entry = entry;
  if (ok) {
    // Both flags are optional and stay unset on failure. True and false together describe a new
    // file written, as opposed to an existing one taken over.
    outcome.created = true;
    outcome.reused_existing = false;
  }
  return outcome;
}

// A piece named "p{n}.pdf" standing for nothing displayed.
Attachment loose_piece(int number, const QString& extension = QStringLiteral("pdf")) {
  return attachment_records::scanned_attachment_to_attachment(
      piece(QString::number(900 + number), QStringLiteral("p%1").arg(number), extension));
}

// The outcome of one scripted entry: "ok", "fail", "cancel" (collision prompt), "cancel_existing"
// (empty error), "kept" (already present, nothing written), "refused" (state not saved),
// "moved" (filed under a free name), "zip", "original".
FilingOutcome scripted(const QString& kind, const FilingEntry& entry) {
  // The kinds that fail return early; the rest start from a plain success and adjust it. "ok" has
  // no branch of its own and gets that success unchanged.
  const QString full = entry.attachment.full_name();
  if (kind == QLatin1String("fail")) return outcome_of(entry, false, full + QStringLiteral(" : Conversion impossible."));
  if (kind == QLatin1String("cancel")) {
    FilingOutcome outcome = outcome_of(entry, false, full + QStringLiteral(" : rangement annulé"));
    outcome.user_cancelled = true;
    return outcome;
  }
  if (kind == QLatin1String("cancel_existing")) {
    // No error text at all: the report has to fall back on the piece's name for its line.
    FilingOutcome outcome = outcome_of(entry, false);
    outcome.user_cancelled = true;
    return outcome;
  }
  if (kind == QLatin1String("refused")) {
    // The file is in place but the tracking state isn't saved. This counts as a failure, so the
    // piece isn't marked as filed.
    return outcome_of(entry, false,
                      full + QStringLiteral(" : le fichier est bien dans le dossier client, mais le suivi n'a pas pu "
                                            "être enregistré."));
  }
  FilingOutcome outcome = outcome_of(entry, true);
  if (kind == QLatin1String("kept")) {
    // Unsets the flags that outcome_of() filled in: nothing was created and nothing was reused,
    // yet the outcome stays a success.
    outcome.created.reset();
    outcome.reused_existing.reset();
    outcome.existing_match_kind = QStringLiteral("exact_binary");
  } else if (kind == QLatin1String("moved")) {
    // The new name goes into the filed entry alone; pdf_name of the outcome keeps the requested
    // one. For p1 the report must therefore give "p1_2.pdf", taken from the entry really filed.
    outcome.filed_entry.pdf_name = entry.attachment.filename + QStringLiteral("_2.pdf");
    outcome.filed_entry.target_pdf_path = DESTINATION + QStringLiteral("/") + outcome.filed_entry.pdf_name;
  } else if (kind == QLatin1String("zip")) {
    outcome.zip_original_ranging = true;
  } else if (kind == QLatin1String("original")) {
    outcome.original_only_ranging = true;
  }
  return outcome;
}

// Both ends are included: failure_lines(2, 13) gives the twelve lines p2 to p13, without a final
// line break.
QString failure_lines(int first, int last) {
  QStringList lines;
  for (int number = first; number <= last; ++number)
    lines << QStringLiteral("- p%1.pdf : Conversion impossible.").arg(number);
  return lines.join(QLatin1Char('\n'));
}

// Runs `check` on the first message box that opens, then closes it.
void on_next_box(const std::function<void(QMessageBox&)>& check) {
  // Has to be called before the action that opens the box, since that action may not return until
  // the box is closed. The check is captured by copy because it runs after this function has
  // returned.
  when_shown<QMessageBox>([check](QMessageBox& box) {
    check(box);
    box.done(QMessageBox::Ok);
  });
}

}  // namespace

// One object serves all the cases, so its members carry over unless init() resets them. The
// window's collaborators capture `this` and look up service_, run_dialog_, chosen_root_ and
// opener_fails_ when called, which lets a case replace them after the window has been built.
class TestDashboardFiling : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init();
  // Destroys the window while the members its callbacks refer to are still alive, and before the
  // next init() resets the state.
  void cleanup() { window_.reset(); }
  void batch_report_table_data();
  void batch_report_table();
  void result_boxes_show_names_literally();
  void ok_outcome_marks_exactly_its_piece_copies_and_scan_result();
  void outcomes_reach_a_model_replaced_meanwhile();
  void a_throwing_service_reaches_the_caller_after_earlier_outcomes();
  void status_pill_warnings();
  void status_pill_opens_the_dialog_for_the_active_sender();
  void pieces_without_scan_results_are_listed();
  void no_root_folder_opens_no_dialog();
  void filed_piece_opens_its_folder();

 private:
  // The reference points into the window's current senders. A reload rebuilds them, so a case that
  // needs the piece afterwards takes a copy first.
  const Attachment& shown(const QString& message_id) const;
  void select_sender(const QString& email);

  Recorder recorder_;
  QStringList batch_boxes_;  // "title|text"
  std::vector<FilingSuccessCounts> successes_;
  // Stands for the filing service: it receives one entry and returns its outcome, or throws.
  std::function<FilingOutcome(const FilingEntry&)> service_;
  int dialogs_opened_ = 0;
  std::function<int(QDialog&)> run_dialog_;
  // Answer of the folder prompt; empty stands for a prompt closed without a choice.
  QString chosen_root_;
  bool opener_fails_ = false;
  std::unique_ptr<PJDashboardWindow> window_;
  // Shared by the cases and not emptied between them. They create their folders with mkpath(),
  // which also succeeds when the folder is already there.
  QTemporaryDir cabinet_;
};

void TestDashboardFiling::init() {
  // Comes before the window is built, so the window doesn't load pieces left by the previous case.
  reset_pieces_state();
  recorder_ = {};
  batch_boxes_.clear();
  successes_.clear();
  dialogs_opened_ = 0;
  chosen_root_.clear();
  opener_fails_ = false;
  // By default filing succeeds and the dialog is closed without validating; a case overrides the
  // one it is about.
  service_ = [](const FilingEntry& entry) { return outcome_of(entry, true); };
  run_dialog_ = [](QDialog&) { return int(QDialog::Rejected); };

  DashboardWindowCollaborators made = collaborators(recorder_);
  made.filing.range_entry = [this](const FilingEntry& entry) { return service_(entry); };
  made.filing.batch_warning = [this](QWidget*, const QString& title, const QString& text) {
    batch_boxes_ << title + QLatin1Char('|') + text;
  };
  made.filing.success_box = [this](QWidget*, const FilingSuccessCounts& counts) { successes_.push_back(counts); };
  made.filing.run_filing_dialog = [this](QDialog& dialog) {
    ++dialogs_opened_;
    return run_dialog_(dialog);
  };
  made.opener = [this](const QString& path) {
    // Throws before recording, so a failed opening leaves no "open:" entry among the calls.
    if (opener_fails_) throw std::runtime_error("xdg-open a échoué");
    recorder_.calls << QStringLiteral("open:") + path;
  };
  made.prompts.choose_directory = [this](QWidget*, const QString&, const QString&) { return chosen_root_; };
  window_ = std::make_unique<PJDashboardWindow>(DashboardWindowOptions{.collaborators = made});
  window_->resize(1300, 800);
  window_->show();

  // Two pieces of Durand with one name and different ids, a Word file, and one piece of Martin.
  std::vector<ScannedAttachment> scan{piece("11", "acte", "pdf", DURAND), piece("12", "acte", "pdf", DURAND),
                                      piece("13", "note", "docx", DURAND), piece("14", "lettre", "pdf", MARTIN)};
  window_->pieces_model().set_displaying_real_data(true);
  // The pieces are loaded directly into the window, without a refresh. Durand is then made the
  // active sender, which the cases on the status pill rely on.
  window_->reload_senders_from_scan_results(scan);
  window_->refresh_all();
  select_sender(DURAND);
}

// Searches the rows of all senders and returns the first match. The copies inside a grouped row
// aren't searched. An unknown id is an error in the case itself, so qFatal() aborts and no return
// value is needed.
const Attachment& TestDashboardFiling::shown(const QString& message_id) const {
  for (const Sender& sender : window_->senders()) {
    for (const Attachment& attachment : sender.attachments) {
      if (attachment.message_id == message_id) return attachment;
    }
  }
  qFatal("no piece %s", qPrintable(message_id));
}

void TestDashboardFiling::select_sender(const QString& email) {
  // The sender must be displayed: the pointer found is dereferenced directly.
  window_->on_sender_selected(*find_sender_by_email(window_->senders(), email));
}

// A box text containing "|" is a warning's title and text; one starting with "Rangement réussi" is
// the success sentence. The body uses that prefix to decide which of the two must have been shown.
void TestDashboardFiling::batch_report_table_data() {
  QTest::addColumn<QStringList>("kinds");
  QTest::addColumn<QString>("box");  // "title|text" of the warning, or the success sentence
  QTest::addColumn<QString>("first_success_name");

  // p1 succeeds and p2 to p15 fail. The report lists twelve failures, p2 to p13, and sums up the
  // rest: 14 - 12 = 2.
  QStringList fourteen_failures{"ok"};
  for (int index = 0; index < 14; ++index) fourteen_failures << "fail";
  QTest::newRow("15 entries, 14 failures")
      << fourteen_failures
      << "Rangement partiel|Rangement terminé avec erreurs : 1 succès, 14 échec(s).\n\n" + failure_lines(2, 13) +
             "\n- … et 2 autre(s)"
      << "p1.pdf";
  // The limit itself: twelve failures fit exactly, so no line about others may follow.
  QTest::newRow("twelve failures have no last line")
      << QStringList(12, "fail") << "Rangement impossible|Aucun PDF n'a été créé.\n\n" + failure_lines(1, 12) << "";
  QTest::newRow("cancelled at the collision prompt")
      << QStringList{"cancel"} << "Rangement impossible|Aucun PDF n'a été créé.\n\n- p1.pdf : rangement annulé" << "";
  // The error is empty, so the line holds the name alone, without a colon.
  QTest::newRow("cancelled at the existing-document prompt")
      << QStringList{"cancel_existing"} << "Rangement impossible|Aucun PDF n'a été créé.\n\n- p1.pdf" << "";
  QTest::newRow("state save refused")
      << QStringList{"ok", "refused"}
      << "Rangement partiel|Rangement terminé avec erreurs : 1 succès, 1 échec(s).\n\n- p2.pdf : le fichier est bien "
         "dans le dossier client, mais le suivi n'a pas pu être enregistré."
      << "p1.pdf";
  // A success that writes nothing: the batch is reported as successful, with no new PDF.
  QTest::newRow("already present and kept alone")
      << QStringList{"kept"} << "Rangement réussi : aucun nouveau PDF créé dans\n" + DESTINATION << "p1.pdf";
  QTest::newRow("moved to a free name")
      << QStringList{"moved"} << "Rangement réussi : 1 PDF créé dans\n" + DESTINATION << "p1_2.pdf";
  // The ZIP and the original are counted apart from the PDFs even though their outcomes carry the
  // created flag, and the kept piece adds to none of the counts: 1, 1 and 2 for five successes.
  QTest::newRow("the four counts")
      << QStringList{"zip", "original", "ok", "ok", "kept"}
      << "Rangement réussi : 1 fichier ZIP rangé ; 1 fichier original rangé ; 2 PDF créés dans\n" + DESTINATION
      << "p1.pdf";
  // Zero successes is enough for the "impossible" box, even with nothing to list after the blank
  // line.
  QTest::newRow("an empty batch") << QStringList{} << "Rangement impossible|Aucun PDF n'a été créé.\n\n" << "";
}

void TestDashboardFiling::batch_report_table() {
  QFETCH(QStringList, kinds);
  QFETCH(QString, box);
  QFETCH(QString, first_success_name);
  std::vector<FilingEntry> entries;
  // The service receives an entry and not its position, so the scripted kind is found through the
  // piece's message id.
  QHash<QString, QString> kind_by_piece;
  for (int index = 0; index < kinds.size(); ++index) {
    entries.push_back(entry_for(loose_piece(index + 1)));
    kind_by_piece.insert(entries.back().attachment.message_id, kinds.at(index));
  }
  QStringList filed_in_order;
  service_ = [&](const FilingEntry& entry) {
    filed_in_order << entry.attachment.full_name();
    return scripted(kind_by_piece.value(entry.attachment.message_id), entry);
  };

  const filing_records::BatchReport report = window_->perform_real_ranging_v0_batch(entries);

  QCOMPARE(filed_in_order.size(), kinds.size());  // no stop on failure
  // The anchors make the pattern match whole kinds. The expected number of failures thus comes
  // from the script itself, independently of the report.
  const int failed = static_cast<int>(kinds.filter(QRegularExpression("^(fail|cancel|cancel_existing|refused)$")).size());
  QCOMPARE(report.fail_count, failed);
  QCOMPARE(report.ok_count, kinds.size() - failed);
  QCOMPARE(static_cast<int>(report.failures.size()), failed);
  QCOMPARE(static_cast<int>(report.successful_entries.size()), report.ok_count);
  // Rows without an expected name have no success, so front() must not be called on their empty
  // list.
  if (!first_success_name.isEmpty()) QCOMPARE(report.successful_entries.front().pdf_name, first_success_name);
  // The two boxes exclude each other: one success box for a batch without failure, one warning
  // otherwise, and the other kind must not have been recorded.
  if (box.startsWith(QStringLiteral("Rangement réussi"))) {
    QVERIFY(batch_boxes_.isEmpty());
    QCOMPARE(successes_.size(), std::size_t(1));
    QCOMPARE(filing_success_text(successes_.front()), box);
  } else {
    QVERIFY(successes_.empty());
    QCOMPARE(batch_boxes_, QStringList{box});
  }
}

// The real boxes of a batch: window-modal over the parent, texts as plain text.
void TestDashboardFiling::result_boxes_show_names_literally() {
  // Names that could be altered on display: one with markup, one with parent folders, one of 300
  // characters and one using a reserved Windows device name. They must come out letter for letter.
  const QStringList names{"<b>x</b>.pdf", "../../x.pdf", QString(300, QLatin1Char('n')) + ".pdf", "CON.docx"};
  std::vector<FilingOutcome> failures;
  for (const QString& name : names) {
    FilingOutcome outcome;
    outcome.error = name + QStringLiteral(" : rangement annulé");
    failures.push_back(outcome);
  }
  const FilingBatchEnd end = summarize_filing_batch(failures);
  for (const QString& name : names) QVERIFY(end.warning_text.contains("\n- " + name + " : rangement annulé"));

  // Set inside the callback and verified afterwards; without it, a box that didn't open would
  // leave the checks unrun and the case would pass.
  bool checked = false;
  on_next_box([&](QMessageBox& box) {
    QCOMPARE(box.textFormat(), Qt::PlainText);
    QCOMPARE(box.windowModality(), Qt::WindowModal);
    QCOMPARE(box.text(), end.warning_text);
    checked = true;
  });
  // Default collaborators, so these callbacks are the program's own boxes and not the recorders
  // installed by init().
  DashboardWindowCollaborators real;
  real.filing.batch_warning(window_.get(), end.warning_title, end.warning_text);
  QVERIFY(checked);

  checked = false;
  on_next_box([&](QMessageBox& box) {
    QCOMPARE(box.textFormat(), Qt::PlainText);
    // The folder's tags must be in the text as typed; together with the plain-text format this
    // shows that they aren't rendered as bold.
    QVERIFY(box.text().endsWith("\n/cabinet/<b>Dupont</b>"));
    checked = true;
  });
  real.filing.success_box(window_.get(), {.ok_count = 1, .destination_folder = "/cabinet/<b>Dupont</b>"});
  QVERIFY(checked);
}

void TestDashboardFiling::ok_outcome_marks_exactly_its_piece_copies_and_scan_result() {
  // The same bytes in a third mail of Durand: the row of message 13 stands for both copies.
  std::vector<ScannedAttachment> scan{piece("11", "acte", "pdf", DURAND), piece("12", "acte", "pdf", DURAND),
                                      piece("13", "note", "docx", DURAND), piece("15", "note", "docx", DURAND)};
  // An equal hash is what groups the two notes into one row. 64 characters is the length of a
  // SHA-256 in hexadecimal.
  scan[2].content_sha256 = scan[3].content_sha256 = QString(64, QLatin1Char('b'));
  window_->reload_senders_from_scan_results(scan);
  window_->refresh_all();
  select_sender(DURAND);
  // Everything is selected first, so the checks below can see which pieces an outcome deselects.
  window_->select_all();
  // Takes whichever of the two rows carries the group. The copy is needed because filing changes
  // the displayed piece.
  const Attachment row = shown("15").exact_group_members.empty() ? shown("13") : shown("15");
  QCOMPARE(row.exact_group_members.size(), std::size_t(2));

  // A failure changes nothing.
  service_ = [](const FilingEntry& entry) { return outcome_of(entry, false, "acte.pdf : Conversion impossible."); };
  QVERIFY(!window_->range_single_attachment_entry(entry_for(shown("11"))).ok);
  for (const char* id : {"11", "12"}) {
    QCOMPARE(shown(id).status, PieceStatus::A_RANGER);
    QVERIFY(shown(id).selected);
  }

  // One of two equal names: only the piece with its own ids.
  service_ = [](const FilingEntry& entry) { return outcome_of(entry, true); };
  // "11" and "12" share name, type and sender. That "12" keeps its status and its selection shows
  // that the outcome is matched by key.
  const FilingOutcome filed = window_->range_single_attachment_entry(entry_for(shown("11")));
  QVERIFY(filed.ok);
  QCOMPARE(shown("11").status, PieceStatus::DEJA_RANGEE);
  QVERIFY(!shown("11").selected);
  QCOMPARE(shown("12").status, PieceStatus::A_RANGER);
  QVERIFY(shown("12").selected);

  // The grouped row and its own copy follow, with their scan results.
  QVERIFY(window_->range_single_attachment_entry(entry_for(row)).ok);
  // Looked up again by key, because `row` is a copy that still has the status from before the
  // filing.
  const Attachment* after = window_->pieces_model().find_displayed_attachment(piece_key_of(row));
  QVERIFY(after != nullptr);
  QCOMPARE(after->status, PieceStatus::DEJA_RANGEE);
  QVERIFY(!after->selected);
  for (const Attachment& copy : after->exact_group_members) {
    if (piece_key_of(copy) == piece_key_of(row)) QCOMPARE(copy.status, PieceStatus::DEJA_RANGEE);
  }
  for (const ScannedAttachment& item : window_->scan_results()) {
    // Of messages 13 and 15, just the one the row was built on becomes filed; the scan result of
    // the other copy stays to be filed, like message 12.
    const bool filed_here = item.mail.message_id == QLatin1String("11") || item.mail.message_id == row.message_id;
    QCOMPARE(item.status, filed_here ? PieceStatus::DEJA_RANGEE : PieceStatus::A_RANGER);
  }
}

void TestDashboardFiling::outcomes_reach_a_model_replaced_meanwhile() {
  // Built before the reload, so the entry holds a copy of a piece whose row is about to be
  // replaced.
  const FilingEntry entry = entry_for(shown("12"));
  // A refresh rebuilds every sender while the dialog still holds its copies.
  window_->reload_senders_from_scan_results({piece("12", "acte", "pdf", DURAND), piece("16", "autre", "pdf", DURAND)});
  window_->refresh_all();
  const filing_records::BatchReport report = window_->perform_real_ranging_v0_batch({entry});
  QCOMPARE(report.ok_count, 1);
  // The new row has the same key as the old one, which is enough for the outcome to reach it;
  // "16", which wasn't filed, stays as it was.
  QCOMPARE(shown("12").status, PieceStatus::DEJA_RANGEE);
  QCOMPARE(shown("16").status, PieceStatus::A_RANGER);
}

void TestDashboardFiling::a_throwing_service_reaches_the_caller_after_earlier_outcomes() {
  service_ = [](const FilingEntry& entry) {
    if (entry.attachment.message_id == QLatin1String("12")) throw std::runtime_error("panne du service");
    return outcome_of(entry, true);
  };
  bool thrown = false;
  try {
    // The order matters: "11" succeeds before "12" throws. Its status must already be applied when
    // the exception leaves the batch, since its filing is done and no report will follow.
    window_->perform_real_ranging_v0_batch({entry_for(shown("11")), entry_for(shown("12"))});
  } catch (const std::runtime_error& error) {
    thrown = QString::fromUtf8(error.what()) == QLatin1String("panne du service");
  }
  QVERIFY(thrown);
  QCOMPARE(shown("11").status, PieceStatus::DEJA_RANGEE);
  QCOMPARE(shown("12").status, PieceStatus::A_RANGER);
  // The exception skips the end of the batch, so neither a warning nor a success box is shown by
  // the window.
  QVERIFY(batch_boxes_.isEmpty() && successes_.empty());

  // Through the dialog, which reports it and stays open.
  QVERIFY(QDir(cabinet_.path()).mkpath("Dupont"));
  window_->save_cabinet_root_folder(cabinet_.path());
  QStringList dialog_warnings;
  run_dialog_ = [&](QDialog& dialog) {
    auto* plan = dynamic_cast<ranging_plan_dialog::RangingPlanDialog*>(&dialog);
    if (plan == nullptr) return int(QDialog::Rejected);
    auto* client = dialog.findChild<QComboBox*>("rangingClientCombo");
    client->setCurrentIndex(client->findText("Dupont"));
    client->setEditText("Dupont");
    // Armed before the click, because the box opens while the click is being handled. The text is
    // recorded here and compared once the dialog has returned.
    on_next_box([&](QMessageBox& box) { dialog_warnings << box.windowTitle() + "|" + box.text(); });
    QTest::mouseClick(dialog.findChild<QPushButton*>("rangingPlanValidateButton"), Qt::LeftButton);
    return dialog.result();
  };
  window_->prepare_single_attachment_ranging_from_status(shown("12"));
  QCOMPARE(dialogs_opened_, 1);
  // The exception's own message follows the general sentence, so the user sees the cause given by
  // the service.
  QCOMPARE(dialog_warnings, QStringList{"Rangement impossible|Le rangement a échoué.\n\npanne du service"});
}

void TestDashboardFiling::status_pill_warnings() {
  QVERIFY(QDir(cabinet_.path()).mkpath("Dupont"));
  // The root folder is set, so a missing root can't be what stops these attempts from opening the
  // dialog.
  window_->save_cabinet_root_folder(cabinet_.path());
  const QString not_found = QStringLiteral("Pièce introuvable|Cette pièce jointe est introuvable pour l'expéditeur actif.");

  // A piece of another sender.
  window_->prepare_single_attachment_ranging_from_status(shown("14"));
  // A piece that changed since it was handed over.
  Attachment changed = shown("11");
  // Another attachment id gives another key, so the piece is no longer found although its message
  // id, name and sender still match.
  changed.attachment_id += QStringLiteral("-autre");
  window_->prepare_single_attachment_ranging_from_status(changed);
  // Its sender gone from the display: another card became the active one.
  const Attachment of_durand = shown("11");
  window_->reload_senders_from_scan_results({piece("14", "lettre", "pdf", MARTIN)});
  window_->refresh_all();
  window_->prepare_single_attachment_ranging_from_status(of_durand);
  QCOMPARE(recorder_.warnings, (QStringList{not_found, not_found, not_found}));

  // No sender at all.
  recorder_.warnings.clear();
  // With no result there is no active sender left, and the message changes: a sender is asked for
  // before the piece is looked up.
  window_->reload_senders_from_scan_results({});
  window_->refresh_all();
  window_->prepare_single_attachment_ranging_from_status(of_durand);
  QCOMPARE(recorder_.warnings,
           QStringList{"Expéditeur requis|Sélectionnez une carte expéditeur avant de ranger cette pièce."});
  QCOMPARE(dialogs_opened_, 0);
}

void TestDashboardFiling::status_pill_opens_the_dialog_for_the_active_sender() {
  QVERIFY(QDir(cabinet_.path()).mkpath("Dupont"));
  window_->save_cabinet_root_folder(cabinet_.path());
  QStringList pieces;
  QString root;
  // Reads what the dialog was given and rejects it, so nothing is filed. The cast by reference
  // throws if the window runs another kind of dialog.
  run_dialog_ = [&](QDialog& dialog) {
    const auto* list = dialog.findChild<QListWidget*>();
    for (int row = 0; list != nullptr && row < list->count(); ++row) pieces << list->item(row)->text();
    root = dynamic_cast<ranging_plan_dialog::RangingPlanDialog&>(dialog).cabinet_root_folder();
    return int(QDialog::Rejected);
  };
  window_->prepare_single_attachment_ranging_from_status(shown("13"));
  QCOMPARE(dialogs_opened_, 1);
  QCOMPARE(pieces.size(), 1);
  QVERIFY2(pieces.front().contains("note.docx"), qPrintable(pieces.front()));
  QCOMPARE(root, QFileInfo(cabinet_.path()).absoluteFilePath());
  QVERIFY(recorder_.warnings.isEmpty());

  // Only pieces still to file go to the dialog; none left, nothing opens.
  window_->pieces_page().apply_piece_status_outcomes({{piece_key_of(shown("13")), PieceStatus::IGNOREE}});
  const Sender durand = *find_sender_by_email(window_->senders(), DURAND);
  window_->prepare_real_attachment_batch(durand, {shown("13")});
  // The count is still the 1 of the first opening.
  QCOMPARE(dialogs_opened_, 1);
}

void TestDashboardFiling::pieces_without_scan_results_are_listed() {
  std::vector<Attachment> absent;
  QStringList lines;
  for (int number = 1; number <= 11; ++number) {
    absent.push_back(loose_piece(number));
    // Eleven pieces are absent from the scan results but the message lists ten, so p11 gets no
    // expected line.
    if (number <= 10) lines << QStringLiteral("- p%1.pdf").arg(number);
  }
  // Placed between p3 and p4: a piece that has its scan result must not appear in the list, nor
  // use up one of its ten places.
  absent.insert(absent.begin() + 3, shown("11"));  // one with its scan result among them
  window_->prepare_real_attachment_batch(*find_sender_by_email(window_->senders(), DURAND), absent);
  QCOMPARE(recorder_.warnings, QStringList{"Rangement impossible|Certaines pièces sont introuvables dans les mails "
                                           "analysés :\n\n" + lines.join('\n')});
  QCOMPARE(dialogs_opened_, 0);
}

void TestDashboardFiling::no_root_folder_opens_no_dialog() {
  // Makes sure that no root was left by another case; the prompt then returns the empty
  // chosen_root_, as if it had been cancelled.
  QVERIFY(window_->cabinet_root_folder().isEmpty());
  window_->prepare_single_attachment_ranging_from_status(shown("11"));
  QCOMPARE(recorder_.warnings, QStringList{"Dossier principal cabinet|Veuillez définir le dossier principal cabinet."});
  QCOMPARE(dialogs_opened_, 0);
  QVERIFY(window_->cabinet_root_folder().isEmpty());
  // A cancelled prompt must not leave an empty value in the settings: the key itself has to be
  // absent.
  QVERIFY(!QSettings(SETTINGS_ORG, SETTINGS_APP).contains("cabinet_root_folder"));
}

void TestDashboardFiling::filed_piece_opens_its_folder() {
  QVERIFY(QDir(cabinet_.path()).mkpath("Dupont/Pièces"));
  const QString folder = cabinet_.filePath("Dupont/Pièces");
  const Attachment filed = shown("11");
  // The filing is recorded directly in the tracking state and no PDF is written, so the target
  // path names a file that doesn't exist.
  QVERIFY(ranged_state::register_attachment_ranged_v0(
      attachment_records::fields_of(filed),
      {.target_pdf_path = folder + "/acte.pdf", .final_pdf_name = "acte.pdf", .destination_folder = folder, .sender = DURAND}));

  // The PDF was moved away; its folder is still there.
  window_->open_ranged_attachment_destination(filed);
  QCOMPARE(recorder_.calls.filter("open:"), QStringList{"open:" + folder});
  // Makes the opener throw from here on; its message has to end up in the warning rather than
  // leave the window.
  opener_fails_ = true;
  window_->open_ranged_attachment_destination(filed);
  QCOMPARE(recorder_.warnings,
           QStringList{"Ouverture impossible|Impossible d'ouvrir le dossier de destination :\nxdg-open a échoué"});
  recorder_.warnings.clear();

  // Message 12 has no recorded filing, whereas the recorded one below has lost its folder. Both
  // lead to the same warning, hence the two equal entries.
  window_->open_ranged_attachment_destination(shown("12"));
  QVERIFY(QDir(folder).removeRecursively());
  // rmdir() removes an empty folder only, so the check also confirms that nothing else was left in
  // "Dupont". After it, neither the destination nor its parent exists.
  QVERIFY(QDir(cabinet_.path()).rmdir("Dupont"));
  window_->open_ranged_attachment_destination(filed);
  QCOMPARE(recorder_.warnings, (QStringList{"Destination introuvable|Destination introuvable pour cette pièce.",
                                            "Destination introuvable|Destination introuvable pour cette pièce."}));
}

QTEST_MAIN(TestDashboardFiling)
#include "test_dashboard_filing.moc"
