// Reactivation, "Marquer comme déjà rangée" and "Remettre à ranger" over real state files: the
// identical copies and their rule, a reactivation without a stored digest, the pieces a mark
// applies to, a real filing never restored, and a mark that writes nothing in the firm's folders.

#include "ignore_fixture.h"
#include "test_support.h"

#include "tracking/state/ranged_state.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

using namespace ignore_fixture;

namespace {

// Cases build pieces, show them in a dashboard window through show_scan, then call the window's
// own action slots as a row would. The outcome is compared at several levels: the statuses
// displayed, the statuses kept in the scan results, the pending queue, and the JSON maps in the
// state files. Those files are shared by the cases, so they are reset before each one. Entries
// that must pre-exist are stored before show_scan, and pieces are ticked before the action that
// reads the ticks.
const QByteArray REPORT = "%PDF-1.4 statuts de la société";
const QString DURAND = QStringLiteral("durand@cabinet.test");

// Every file under the folder with its bytes, by relative path.
QMap<QString, QByteArray> tree_of(const QString& folder) {
  // Directories are listed as well as files, so a new empty folder would change the map too.
  // Opening a directory as a file fails, and its entry then holds the marker "<dir>" instead of
  // bytes.
  QMap<QString, QByteArray> tree;
  QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile file(path);
    tree.insert(QDir(folder).relativeFilePath(path), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<dir>"));
  }
  return tree;
}

}  // namespace

class TestMarks : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Qt Test runs this before each test function and each data row, so rules, filings and recorded
  // warnings of one run cannot change the next.
  void init() {
    reset_pieces_state();
    recorder_ = {};
    workers_ = 0;
  }

  void reactivating_one_of_three_copies_reactivates_all_and_removes_their_rule() {
    // "11", "12" and "13" carry the same bytes and so form one group of copies; "14" has other
    // content and must stay untouched throughout.
    const std::vector<ScannedAttachment> scan{piece_with_digest("11", "statuts", REPORT), piece_with_digest("12", "statuts", REPORT),
                                              piece_with_digest("13", "statuts", REPORT), piece("14", "contrat", "pdf")};
    PJDashboardWindow window({.collaborators = ignore_collaborators(recorder_, fetch_, workers_)});
    show_scan(window, scan);
    QVERIFY(click_ignore(window, "statuts.pdf"));
    // One rule for the shared content, not three: later copies are matched by digest, whatever
    // their message.
    QCOMPARE(tracking_fixture::stored_map(tracking_fixture::IGNORED_FILE, "content_rules").size(), 1u);
    // The three copies share one row, so four pieces give two names.
    QCOMPARE(shown_row_names(window), (QStringList{"contrat.pdf", "statuts.pdf"}));

    // The action is given the copy "13" directly; the whole group must follow whichever copy is
    // passed.
    window.on_attachment_reactivate_action(*displayed(window, "13"));
    const QHash<QString, PieceStatus> to_file{{"11", PieceStatus::A_RANGER},
                                              {"12", PieceStatus::A_RANGER},
                                              {"13", PieceStatus::A_RANGER},
                                              {"14", PieceStatus::A_RANGER}};
    QCOMPARE(shown_statuses(window), to_file);
    QCOMPARE(scan_statuses(window), to_file);
    QCOMPARE(tracking_fixture::stored_map(tracking_fixture::IGNORED_FILE, "content_rules").size(), 0u);
    // The per-piece entries must go as well as the rule, since either one left behind could hide a
    // piece again.
    QCOMPARE(tracking_fixture::stored_map(tracking_fixture::IGNORED_FILE, "items").size(), 0u);
    QCOMPARE(pending_message_ids(), (QStringList{"11", "12", "13", "14"}));
    // The next refresh applies the rules again: nothing hides them.
    std::vector<ScannedAttachment> next = scan;
    // This works on a copy of the original scan, not on the window's results, so it depends on the
    // state files alone.
    ignored_state::apply_persistent_ignored_status_to_scan_results(next);
    for (const ScannedAttachment& item : next) QCOMPARE(item.status, PieceStatus::A_RANGER);
  }

  void reactivation_without_a_stored_digest_removes_no_rule() {
    const ScannedAttachment loose = piece("21", "courrier", "pdf");
    Attachment ignored = display_of(loose);
    ignored_state::register_attachment_ignored_v0(ignored, {.sender = DURAND});
    // A second ignored piece does carry a digest. It supplies the single rule that the
    // reactivation of "21" must leave alone.
    Attachment other = display_of(piece_with_digest("29", "autre", "autre"));
    ignored_state::register_attachment_ignored_v0(other, {.sender = DURAND});
    const boost::json::object rules = tracking_fixture::stored_map(tracking_fixture::IGNORED_FILE, "content_rules");
    // Two pieces were ignored but only one rule exists, which shows that the piece without a
    // digest stored none.
    QCOMPARE(rules.size(), 1u);
    PJDashboardWindow window({.collaborators = ignore_collaborators(recorder_, fetch_, workers_)});
    show_scan(window, {loose, piece("22", "contrat", "pdf")});
    QCOMPARE(shown_statuses(window).value("21"), PieceStatus::IGNOREE);

    window.on_attachment_reactivate_action(*displayed(window, "21"));
    QCOMPARE(shown_statuses(window).value("21"), PieceStatus::A_RANGER);
    // The whole map is compared, not its size, so replacing one rule by another would fail too.
    QCOMPARE(tracking_fixture::stored_map(tracking_fixture::IGNORED_FILE, "content_rules"), rules);
    QCOMPARE(pending_message_ids(), (QStringList{"21", "22"}));
    // Nothing was fetched: a missing digest is not worked out by downloading the piece.
    QCOMPARE(fetch_.asked(), QStringList());
  }

  // Marks over four pieces of one sender, "12" and "13" identical copies shown as one row.
  void mark_applies_to_the_selection_or_the_piece_and_its_copies_data() {
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("clicked");
    QTest::addColumn<QStringList>("marked");
    QTest::newRow("selected with two others") << QStringList{"11", "14", "15"} << "11" << QStringList{"11", "14", "15"};
    // The ticks on "11" and "14" are ignored because the clicked piece is not ticked. "12" brings
    // its copy "13", leaving "11", "14" and "15" pending.
    QTest::newRow("unselected, with its copy") << QStringList{"11", "14"} << "12" << QStringList{"12", "13"};
    QTest::newRow("alone") << QStringList{} << "15" << QStringList{"15"};
  }

  void mark_applies_to_the_selection_or_the_piece_and_its_copies() {
    QFETCH(QStringList, selected);
    QFETCH(QString, clicked);
    QFETCH(QStringList, marked);
    PJDashboardWindow window({.collaborators = ignore_collaborators(recorder_, fetch_, workers_)});
    show_scan(window, {piece("11", "avis", "pdf"), piece_with_digest("12", "statuts", REPORT), piece_with_digest("13", "statuts", REPORT),
                       piece("14", "bilan", "pdf"), piece("15", "devis", "pdf")});
    // The tick is set through the pointer to the displayed piece, the same object the action later
    // reads.
    for (const QString& id : selected) displayed(window, id)->selected = true;
    window.on_mark_already_ranged_action(*displayed(window, clicked));

    QStringList filed;
    for (const auto& [id, status] : shown_statuses(window).asKeyValueRange()) {
      if (status == PieceStatus::DEJA_RANGEE) filed << id;
    }
    // The statuses come from a QHash, whose order is unspecified, so the ids are sorted before the
    // comparison.
    filed.sort();
    QCOMPARE(filed, marked);
    QStringList left{"11", "12", "13", "14", "15"};
    for (const QString& id : marked) left.removeAll(id);
    QCOMPARE(pending_message_ids(), left);
    // Copies are stored one by one: clicking "12" gives two filed items although one row was
    // shown.
    QCOMPARE(tracking_fixture::stored_map(tracking_fixture::FILED_FILE, "items").size(), std::size_t(marked.size()));
    // The sender's card stays until the next refresh, even with nothing left to file.
    QCOMPARE(card_addresses(window), QStringList{DURAND});
  }

  void restore_puts_back_manual_marks_and_never_a_real_filing() {
    const std::vector<ScannedAttachment> scan{piece("31", "avis", "pdf"), piece("32", "bilan", "pdf"), piece("33", "acte", "pdf"),
                                              piece("34", "devis", "pdf")};
    // The filing is stored before the window shows the scan, so "33" appears as already filed from
    // the start, with a real destination.
    ranged_state::register_attachment_ranged_v0(attachment_records::fields_of(display_of(scan[2])),
                                                {.target_pdf_path = "/cabinet/Dupont/acte.pdf",
                                                 .final_pdf_name = "acte.pdf",
                                                 .destination_folder = "/cabinet/Dupont",
                                                 .sender = DURAND,
                                                 .client_name = "Dupont"});
    PJDashboardWindow window({.collaborators = ignore_collaborators(recorder_, fetch_, workers_)});
    show_scan(window, scan);
    for (const char* id : {"31", "32"}) displayed(window, id)->selected = true;
    window.on_mark_already_ranged_action(*displayed(window, "31"));
    // "33" was never pending here and "31" and "32" have just left, so only "34" remains.
    QCOMPARE(pending_message_ids(), QStringList{"34"});
    // A mark unticks its pieces, so they are ticked again, this time together with the real
    // filing.
    for (const char* id : {"31", "32", "33"}) displayed(window, id)->selected = true;
    // The entry is copied before the restore, to be compared afterwards field by field.
    const boost::json::object real_filing = tracking_fixture::stored_map(tracking_fixture::FILED_FILE, "items")
                                                .at(piece_key_of(*displayed(window, "33")).toStdString())
                                                .as_object();

    // The selection mixes two manual marks and a real filing; the marks are undone and "33" is
    // skipped without blocking them.
    window.on_restore_to_range_action(*displayed(window, "32"));
    const QHash<QString, PieceStatus> expected{{"31", PieceStatus::A_RANGER},
                                               {"32", PieceStatus::A_RANGER},
                                               {"33", PieceStatus::DEJA_RANGEE},
                                               {"34", PieceStatus::A_RANGER}};
    QCOMPARE(shown_statuses(window), expected);
    QCOMPARE(scan_statuses(window), expected);
    QCOMPARE(pending_message_ids(), (QStringList{"31", "32", "34"}));
    const boost::json::object ranged = tracking_fixture::stored_map(tracking_fixture::FILED_FILE, "items");
    QCOMPARE(ranged.size(), 1u);
    QCOMPARE(ranged.at(piece_key_of(*displayed(window, "33")).toStdString()).as_object(), real_filing);

    // The real filing alone: nothing happens.
    window.on_restore_to_range_action(*displayed(window, "33"));
    QCOMPARE(shown_statuses(window).value("33"), PieceStatus::DEJA_RANGEE);
    QCOMPARE(tracking_fixture::stored_map(tracking_fixture::FILED_FILE, "items").size(), 1u);
    // Skipping a real filing is silent: no warning is shown.
    QCOMPARE(recorder_.warnings, QStringList());
  }

  void mark_writes_no_file_and_no_path() {
    QTemporaryDir root;
    QVERIFY(test_support::write_file(root.filePath("Dupont/Factures/facture.pdf"), "%PDF-1.4 facture"));
    QVERIFY(test_support::write_file(root.filePath("Martin/notes.txt"), "notes"));
    // The snapshot precedes the window, so anything written while setting the root or marking
    // would show up.
    const QMap<QString, QByteArray> before = tree_of(root.path());
    PJDashboardWindow window({.collaborators = ignore_collaborators(recorder_, fetch_, workers_)});
    window.save_cabinet_root_folder(root.path());
    show_scan(window, {piece("41", "facture", "pdf"), piece("42", "contrat", "pdf")});
    window.on_mark_already_ranged_action(*displayed(window, "41"));

    QCOMPARE(tree_of(root.path()), before);
    const boost::json::object ranged = tracking_fixture::stored_map(tracking_fixture::FILED_FILE, "items");
    QCOMPARE(ranged.size(), 1u);
    // Taking the first entry is valid because the size was just checked; a failed QCOMPARE leaves
    // the function.
    const boost::json::object& entry = ranged.begin()->value().as_object();
    // The four fields must be present but empty: at() throws on a missing key, so an omitted field
    // would fail as well.
    for (const char* field : {"target_pdf_path", "final_pdf_name", "destination_folder", "client_name"}) {
      QCOMPARE(entry.at(field).as_string(), "");
    }
    QCOMPARE(entry.at("manual_mark").as_bool(), true);
    QCOMPARE(entry.at("manually_marked_ranged").as_bool(), true);
    QCOMPARE(entry.at("sender").as_string(), DURAND.toStdString());
  }

 private:
  // These are members so that they outlive the window each case builds over them.
  Recorder recorder_;
  GatedFetch fetch_;
  int workers_ = 0;
};

// Q_OBJECT sits in a .cpp file here, so the generated moc code has to be included after the class.
QTEST_MAIN(TestMarks)
#include "test_marks.moc"
