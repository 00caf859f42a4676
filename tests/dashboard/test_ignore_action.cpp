// The ignore action over real state files, its content-rule jobs on the real worker behind a
// fetch the suite holds and releases: no thread for a stored digest, one job at a time in click
// order, the refused second ignore, pieces without ids, the exact group, the answers of a job.

#include "ignore_fixture.h"
#include "output_capture.h"
#include "test_support.h"

#include "tracking/state/ranged_state.h"


#include <QDialog>
#include <QDir>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

using namespace ignore_fixture;

namespace {

const QByteArray REPORT = "%PDF-1.4 rapport du cabinet";
const QString DURAND = QStringLiteral("durand@cabinet.test");

// QPointer turns null when its card is destroyed, so comparing two of these lists tells whether
// the page was rebuilt. Raw addresses could match by chance if a new card were allocated where an
// old one had been.
QList<QPointer<SenderCard>> card_pointers(const PJDashboardWindow& window) {
  QList<QPointer<SenderCard>> cards;
  for (SenderCard* card : window.sender_cards()) cards << QPointer<SenderCard>(card);
  return cards;
}

}  // namespace

// Each test builds a window from the same three helpers: a Recorder that notes warnings and calls,
// a GatedFetch that answers downloads only while open, and a count of the workers the factory
// made. Closing the gate before a click freezes the job in its download, so the in-flight and
// queued counts can be read at a known moment. Opening it and waiting for jobs_done lets the jobs
// end before the window goes.
class TestIgnoreAction : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Qt Test runs this before each test function and each data row. The state files are on disk and
  // outlive a window, so entries from one test would otherwise change the statuses and counts of
  // the next.
  void init() { reset_pieces_state(); }

  void stored_digest_ignores_the_copies_and_every_rule_match_without_a_thread() {
    // The report twice in identical copies, and a logo whose rule another window stored later.
    const ScannedAttachment logo = piece_with_digest("13", "logo", "logo");
    // Pieces 11 and 12 carry the digest of the same bytes and 13 that of the logo, while 14 has no
    // digest at all and must come through untouched.
    const std::vector<ScannedAttachment> scan{piece_with_digest("11", "rapport", REPORT),
                                              piece_with_digest("12", "rapport", REPORT), logo,
                                              piece("14", "contrat", "pdf")};
    Recorder recorder;
    GatedFetch fetch;
    int workers = 0;
    PJDashboardWindow window({.collaborators = ignore_collaborators(recorder, fetch, workers)});
    show_scan(window, scan);
    // Four pieces give three rows, because the identical copies 11 and 12 share the row
    // rapport.pdf.
    QCOMPARE(shown_row_names(window), (QStringList{"contrat.pdf", "logo.pdf", "rapport.pdf"}));
    // Piece 99 is not in the scan but has the same bytes as 13, so its rule covers 13. It is
    // registered after the window was filled, so the window can only learn of the rule from the
    // state file when the next ignore is made.
    Attachment other_logo = display_of(piece_with_digest("99", "logo", "logo"));
    ignored_state::register_attachment_ignored_v0(other_logo, {.sender = DURAND});

    test_support::OutputCapture capture;
    QVERIFY(click_ignore(window, "rapport.pdf"));
    const QByteArray errors = capture.finish();

    // The factory runs only when a job is started, so zero means the stored digest was enough to
    // ignore the whole group.
    QCOMPARE(workers, 0);
    QVERIFY(!window.ignore_v2_job_running());
    QCOMPARE(window.ignore_v2_inflight_count(), 0);
    QVERIFY2(test_support::lines_starting_with(errors, "[QT TASK]").isEmpty(), errors.constData());
    const QHash<QString, PieceStatus> expected{{"11", PieceStatus::IGNOREE},
                                               {"12", PieceStatus::IGNOREE},
                                               {"13", PieceStatus::IGNOREE},
                                               {"14", PieceStatus::A_RANGER}};
    QCOMPARE(scan_statuses(window), expected);
    QCOMPARE(shown_statuses(window), expected);
    // Piece 13 has left the pending queue as well, although only the rule matched it and no click
    // named it.
    QCOMPARE(pending_message_ids(), QStringList{"14"});
    // Piece 13 has no item of its own: the rule alone keeps it ignored, so the count is 3 and not
    // 4.
    QCOMPARE(tracking_fixture::stored_map(tracking_fixture::IGNORED_FILE, "items").size(), 3u);  // 11, 12 and 99
    QCOMPARE(recorder.warnings, QStringList());
  }

  void unknown_digests_run_one_job_at_a_time_in_click_order() {
    const std::vector<ScannedAttachment> scan{piece("21", "avis", "pdf"), piece("22", "bilan", "pdf"),
                                              piece("23", "courrier", "pdf"), piece("24", "devis", "pdf")};
    Recorder recorder;
    GatedFetch fetch;
    // The bytes are each piece's own file name, so the four digests differ and no job's rule can
    // catch another piece. That is why three jobs end with exactly three rules.
    for (const ScannedAttachment& item : scan) fetch.set_bytes(item.mail.message_id, item.mail.filename.toUtf8());
    int workers = 0;
    PJDashboardWindow window({.collaborators = ignore_collaborators(recorder, fetch, workers)});
    show_scan(window, scan);
    // The gate must close before the first click, or the first job could finish before the other
    // two are queued.
    fetch.close();
    // The clicks go 23, 21, 22, unlike the scan order 21, 22, 23, so the order of downloads below
    // can only come from the clicks.
    for (const char* name : {"courrier.pdf", "avis.pdf", "bilan.pdf"}) QVERIFY(click_ignore(window, name));

    // The worker asks for its bytes some time after the click, hence the retrying comparison. Only
    // 23 may have asked.
    QTRY_COMPARE(fetch.asked(), QStringList{"23"});
    QCOMPARE(window.ignore_v2_queued_count(), 2);
    // In flight covers the running job and the waiting ones: 1 + 2 = 3. A worker is made when its
    // job starts and not when it is queued, so the factory has run once.
    QCOMPARE(window.ignore_v2_inflight_count(), 3);
    QCOMPARE(workers, 1);
    // Each piece is ignored at once, before its job ran.
    QCOMPARE(scan_statuses(window).value("22"), PieceStatus::IGNOREE);
    QCOMPARE(pending_message_ids(), QStringList{"24"});
    fetch.open();
    QVERIFY(jobs_done(window));
    QCOMPARE(fetch.asked(), (QStringList{"23", "21", "22"}));
    QCOMPARE(workers, 3);
    QCOMPARE(window.ignore_v2_inflight_count(), 0);
    QCOMPARE(tracking_fixture::stored_map(tracking_fixture::IGNORED_FILE, "content_rules").size(), 3u);
    QCOMPARE(scan_statuses(window).value("24"), PieceStatus::A_RANGER);
  }

  void second_ignore_while_the_job_runs_does_nothing() {
    Recorder recorder;
    GatedFetch fetch;
    fetch.set_bytes("31", REPORT);
    int workers = 0;
    PJDashboardWindow window({.collaborators = ignore_collaborators(recorder, fetch, workers)});
    show_scan(window, {piece("31", "rapport", "pdf"), piece("32", "contrat", "pdf")});
    fetch.close();
    QVERIFY(click_ignore(window, "rapport.pdf"));
    QTRY_COMPARE(fetch.asked(), QStringList{"31"});

    // Reactivating puts the piece back to file but leaves its job downloading and its pair in
    // flight. The next click therefore meets a piece that looks free to ignore and is refused
    // because of the pair alone.
    window.on_attachment_reactivate_action(*displayed(window, "31"));
    QCOMPARE(scan_statuses(window).value("31"), PieceStatus::A_RANGER);
    // Both files are read after the reactivation, which writes to them itself, so a later
    // difference could only come from the refused click.
    const QByteArray ignored_before = file_bytes(tracking_fixture::IGNORED_FILE);
    const QByteArray pending_before = file_bytes(tracking_fixture::PENDING_FILE);
    QVERIFY(click_ignore(window, "rapport.pdf"));
    QCOMPARE(scan_statuses(window).value("31"), PieceStatus::A_RANGER);
    QCOMPARE(file_bytes(tracking_fixture::IGNORED_FILE), ignored_before);
    QCOMPARE(file_bytes(tracking_fixture::PENDING_FILE), pending_before);
    QCOMPARE(window.ignore_v2_queued_count(), 0);
    fetch.open();
    QVERIFY(jobs_done(window));
    // Still one worker after everything has ended: the refused click was dropped, not kept for
    // later.
    QCOMPARE(workers, 1);
  }

  void piece_without_ids_is_ignored_outside_the_inflight_set() {
    ScannedAttachment loose = piece("41", "note", "pdf");
    // Only the attachment id is cleared and the message id 41 stays. One missing half is enough to
    // keep the piece out of the in-flight set, though a worker is still made for it.
    loose.mail.attachment_id.clear();
    Recorder recorder;
    GatedFetch fetch;
    int workers = 0;
    PJDashboardWindow window({.collaborators = ignore_collaborators(recorder, fetch, workers)});
    show_scan(window, {loose, piece("42", "contrat", "pdf")});
    fetch.close();
    QVERIFY(click_ignore(window, "note.pdf"));
    QCOMPARE(workers, 1);
    QCOMPARE(window.ignore_v2_inflight_count(), 0);
    QCOMPARE(shown_statuses(window).value("41"), PieceStatus::IGNOREE);
    // Taken after the click, which may itself redraw the page, and before the job can answer, so
    // the comparison below concerns the answer alone.
    const QList<QPointer<SenderCard>> cards = card_pointers(window);
    fetch.open();
    QVERIFY(jobs_done(window));
    // Its job answered at once, without a download, and nothing was rendered again.
    QCOMPARE(fetch.asked(), QStringList());
    QCOMPARE(card_pointers(window), cards);
    QVERIFY(!cards.contains(nullptr));
  }

  void exact_group_members_in_error_or_filed_keep_their_status() {
    std::vector<ScannedAttachment> scan{piece_with_digest("51", "statuts", REPORT), piece_with_digest("52", "statuts", REPORT),
                                        piece_with_digest("53", "statuts", REPORT), piece("54", "contrat", "pdf")};
    // Set before the window is filled, so 52 is already in error when the group is shown.
    scan[1].status = PieceStatus::ERREUR;
    Recorder recorder;
    GatedFetch fetch;
    int workers = 0;
    PJDashboardWindow window({.collaborators = ignore_collaborators(recorder, fetch, workers)});
    show_scan(window, scan);
    // The oldest copy filed on its own during this session; the newest stands for the row.
    window.pieces_page().apply_piece_status_outcomes(
        {{piece_key_of(display_of(scan[0])), PieceStatus::DEJA_RANGEE}});
    QCOMPARE(shown_statuses(window).value("51"), PieceStatus::DEJA_RANGEE);
    // The click addresses all three copies, but 53 is the only one still to file, so it alone
    // changes. Filed and failed copies must not be overwritten by an ignore of their group.
    QVERIFY(click_ignore(window, "statuts.pdf"));
    const QHash<QString, PieceStatus> expected{{"51", PieceStatus::DEJA_RANGEE},
                                               {"52", PieceStatus::ERREUR},
                                               {"53", PieceStatus::IGNOREE},
                                               {"54", PieceStatus::A_RANGER}};
    QCOMPARE(shown_statuses(window), expected);
    QCOMPARE(scan_statuses(window), expected);
    QCOMPARE(workers, 0);
  }

  // The answers of a job, given straight to the window while two pairs are in flight.
  void job_answers_data() {
    QTest::addColumn<bool>("failed");
    QTest::addColumn<QString>("message_id");  // of the answer
    QTest::addColumn<int>("inflight_after");
    QTest::addColumn<bool>("rendered");
    // Without ids a success frees no pair and draws nothing, whereas a failure without ids, two
    // rows down, cannot say which pair it concerns and clears both.
    QTest::newRow("empty result leaves the page") << false << "" << 2 << false;
    QTest::newRow("failure of a piece") << true << "61" << 1 << false;
    QTest::newRow("failure without ids empties the set") << true << "" << 0 << false;
    // Only a success that names a piece redraws the page; the failure of the same piece frees its
    // pair, 2 to 1, and leaves the cards alone.
    QTest::newRow("result of a piece") << false << "61" << 1 << true;
  }

  void job_answers() {
    QFETCH(bool, failed);
    QFETCH(QString, message_id);
    QFETCH(int, inflight_after);
    QFETCH(bool, rendered);
    Recorder recorder;
    GatedFetch fetch;
    int workers = 0;
    PJDashboardWindow window({.collaborators = ignore_collaborators(recorder, fetch, workers)});
    show_scan(window, {piece("61", "avis", "pdf"), piece("62", "bilan", "pdf"), piece("63", "contrat", "pdf")});
    // With the gate closed, avis is held in its download and bilan waits behind it. Neither can
    // answer by itself, so the count stays at 2 until the answer given by hand.
    fetch.close();
    QVERIFY(click_ignore(window, "avis.pdf"));
    QVERIFY(click_ignore(window, "bilan.pdf"));
    QCOMPARE(window.ignore_v2_inflight_count(), 2);
    const QList<QPointer<SenderCard>> cards = card_pointers(window);

    // A pair is freed only if both ids match the one in flight, here 61 with 61|2. An empty
    // message id must give an empty attachment id too, not a lone suffix.
    const QString attachment_id = message_id.isEmpty() ? QString() : message_id + QStringLiteral("|2");
    if (failed) {
      // The last argument is the scan generation the job belongs to. 0 is the window's own here;
      // the late-result test passes 1 to stand for another scan.
      window.on_ignore_v2_content_rule_failed_v0(
          {{"message_id", message_id.toStdString()}, {"attachment_id", attachment_id.toStdString()}, {"error", "x"}}, 0);
    } else {
      window.on_ignore_v2_content_rule_finished_v0({.message_id = message_id, .attachment_id = attachment_id}, 0);
    }
    QCOMPARE(window.ignore_v2_inflight_count(), inflight_after);
    // Cards released with deleteLater live until the event loop handles them. Flushing those
    // deletions here turns the pointers to replaced cards null before the lists are compared.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(card_pointers(window) != cards, rendered);
    QCOMPARE(recorder.warnings, QStringList());
    fetch.open();
    QVERIFY(jobs_done(window));
  }

  // A job of another scan generation (the window has since shown another account, whose
  // ids repeat the job's) answers: the pieces shown now keep their status and pending entries.
  void late_result_of_another_scan_changes_no_piece_shown() {
    Recorder recorder;
    GatedFetch fetch;
    int workers = 0;
    PJDashboardWindow window({.collaborators = ignore_collaborators(recorder, fetch, workers)});
    show_scan(window, {piece("91", "rapport", "pdf"), piece("92", "rapport", "pdf")});
    const QList<QPointer<SenderCard>> cards = card_pointers(window);
    // The answer names both shown pieces and brings a digest and a new rule, so each part of it
    // would leave a trace if it were applied to this scan.
    window.on_ignore_v2_content_rule_finished_v0({.message_id = "91",
                                                  .attachment_id = "91|2",
                                                  .digest = sha_of(REPORT),
                                                  .content_rule_created = true,
                                                  .ignored_identities = {{"91", "91|2"}, {"92", "92|2"}}},
                                                 1);
    const QHash<QString, PieceStatus> to_file{{"91", PieceStatus::A_RANGER}, {"92", PieceStatus::A_RANGER}};
    QCOMPARE(scan_statuses(window), to_file);
    QCOMPARE(shown_statuses(window), to_file);
    QCOMPARE(pending_message_ids(), (QStringList{"91", "92"}));
    // The digest belongs to the other scan's 91. Kept here, it would tie this piece to content it
    // may not have.
    for (const ScannedAttachment& item : window.scan_results()) QCOMPARE(item.content_sha256, QString());
    // The page is rendered again all the same.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(card_pointers(window) != cards);
  }

  void status_pill_files_a_piece_or_opens_its_folder() {
    QTemporaryDir root;
    const QString folder = root.filePath("Dupont");
    QVERIFY(test_support::write_file(folder + "/acte.pdf", "%PDF-1.4 acte"));
    const ScannedAttachment filed = piece("81", "acte", "pdf");
    // The scanned piece is itself still to file; this stored entry, made before the window is
    // filled, is what shows it as filed and gives the folder to open.
    ranged_state::register_attachment_ranged_v0(attachment_records::fields_of(display_of(filed)),
                                                {.target_pdf_path = folder + "/acte.pdf",
                                                 .final_pdf_name = "acte.pdf",
                                                 .destination_folder = folder,
                                                 .sender = DURAND,
                                                 .client_name = "Dupont"});
    Recorder recorder;
    GatedFetch fetch;
    int workers = 0;
    DashboardWindowCollaborators given = ignore_collaborators(recorder, fetch, workers);
    QStringList dialogs;
    // Stands in for running the dialog, which would block the test. It notes the title and answers
    // Rejected, so the click on contrat.pdf files nothing.
    given.filing.run_filing_dialog = [&dialogs](QDialog& dialog) {
      dialogs << dialog.windowTitle();
      return int(QDialog::Rejected);
    };
    PJDashboardWindow window({.collaborators = given});
    window.save_cabinet_root_folder(root.path());
    show_scan(window, {filed, piece("82", "contrat", "pdf")});

    QVERIFY(click_row_button(window, "acte.pdf", "Déjà rangée"));
    QCOMPARE(recorder.calls.filter("open:"), QStringList{"open:" + QDir::cleanPath(folder)});
    QCOMPARE(dialogs.size(), 0);
    QVERIFY(click_row_button(window, "contrat.pdf", "À ranger"));
    QCOMPARE(dialogs.size(), 1);
    // Still the single call from acte.pdf: the pill of a piece to file opens the dialog and no
    // folder.
    QCOMPARE(recorder.calls.filter("open:").size(), 1);
    QCOMPARE(recorder.warnings, QStringList());
  }

  void ignores_on_the_gui_thread_while_a_job_downloads_are_all_stored() {
    std::vector<ScannedAttachment> scan{piece("70", "rapport", "pdf")};
    for (int index = 1; index <= 20; ++index) {
      // Ids run from 71 to 90 and names from piece-01 to piece-20, padded to two digits. The bytes
      // are the index itself, so the digests all differ and each click ignores just one piece.
      scan.push_back(piece_with_digest(QString::number(70 + index), QStringLiteral("piece-%1").arg(index, 2, 10, QLatin1Char('0')),
                                       QByteArray::number(index)));
    }
    Recorder recorder;
    GatedFetch fetch;
    fetch.set_bytes("70", REPORT);
    int workers = 0;
    PJDashboardWindow window({.collaborators = ignore_collaborators(recorder, fetch, workers)});
    show_scan(window, scan);
    fetch.close();
    QVERIFY(click_ignore(window, "rapport.pdf"));
    QTRY_COMPARE(fetch.asked(), QStringList{"70"});
    // All twenty saves reach the ignored file while the job for 70 is held, so the job later adds
    // its rule to a file that has changed since it started.
    for (int index = 1; index <= 20; ++index) {
      QVERIFY(click_ignore(window, QStringLiteral("piece-%1.pdf").arg(index, 2, 10, QLatin1Char('0'))));
    }
    fetch.open();
    QVERIFY(jobs_done(window));
    QCOMPARE(workers, 1);
    // 20 clicks plus the report make 21. A job saving from an older copy of the file would lose
    // some of them.
    QCOMPARE(tracking_fixture::stored_map(tracking_fixture::IGNORED_FILE, "items").size(), 21u);
    bool report_rule = false;
    for (const auto& rule : tracking_fixture::stored_map(tracking_fixture::IGNORED_FILE, "content_rules")) {
      // The map's keys are not relied on: the rule is recognised by the digest of the downloaded
      // report.
      report_rule = report_rule || rule.value().as_object().at("content_sha256").as_string() == sha_of(REPORT).toStdString();
    }
    QVERIFY(report_rule);
    QCOMPARE(recorder.warnings, QStringList());
  }
};

QTEST_MAIN(TestIgnoreAction)
#include "test_ignore_action.moc"
