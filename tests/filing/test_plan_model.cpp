// The advanced plan's model without a window: pieces built from attachments and their derived
// names, the counters over blank, repeated and backslash-written destinations, the content
// identity's three rules, destination labels, and the report texts of a plan.

#include "filing/plan_rangement_avance_model.h"
#include "filing/plan_rangement_execute_v0.h"

#include <QtTest>

using namespace plan_rangement_avance_dialog;
using attachment_records::Attachment;
using plan_rangement_execute_v0::PlanExecuteResult;
using plan_rangement_execute_v0::PlanPieceResult;
using plan_rangement_execute_v0::PlanPreflightIssue;

namespace {

// Every item carries the message id "m1", so a piece without an attachment id gets a key that
// starts with "m1:".
Attachment attachment(const QString& filename, const QString& extension, const QString& attachment_id = {}) {
  Attachment item;
  item.filename = filename;
  item.extension = extension;
  item.message_id = QStringLiteral("m1");
  item.attachment_id = attachment_id;
  return item;
}

// The key is the action followed by the destination as written, so two spellings of one folder
// still make two distinct pieces.
PlanPieceState piece(const QString& action, const QString& destination = {}, bool to_create = false) {
  return {.key = action + destination, .filename = "acte", .extension = "pdf", .action = action,
          .destination_rel = destination, .pending_create = to_create};
}

// The extension is given in capitals to show that identities are lower-cased. An empty filename
// leaves the extension empty too, so that nothing but the key can name the piece.
PlanPieceState identity_piece(const QString& sha, qint64 size_kb, const QString& filename, const QString& key = "k") {
  PlanPieceState state{.key = key, .filename = filename, .extension = filename.isEmpty() ? QString() : "PDF"};
  Attachment item = attachment(filename, state.extension);
  item.content_sha256 = sha;
  item.size_kb = size_kb;
  state.attachment_ref = item;
  return state;
}

// The counters are set apart from the results vector and need not add up to its size, which lets a
// row show which of the two a report line reads.
PlanExecuteResult result_with(int results, int ranged, int converted, int ignored, int already, int errors) {
  PlanExecuteResult result;
  for (int index = 0; index < results; ++index) result.results.push_back(PlanPieceResult{.key = "k", .action = "a", .ok = true});
  result.ranged_ok = ranged;
  result.convert_ok = converted;
  result.ignored_ok = ignored;
  result.already_ok = already;
  result.errors = errors;
  return result;
}

}  // namespace

// The macro specialises a Qt template, so it stands at global scope, outside the anonymous
// namespace. The data tables need both types registered, because addColumn and QFETCH pass values
// through the meta-type system.
Q_DECLARE_METATYPE(PlanPieceState)
Q_DECLARE_METATYPE(PlanExecuteResult)

class PlanModelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void pieces_from_attachments() {
    const std::vector<PlanPieceState> pieces =
        build_plan_pieces({attachment("Rapport.PDF", "pdf", " 12|3 "), attachment("", "docx"),
                           attachment("note", ".txt"), attachment("sans extension", "")});
    QCOMPARE(pieces.size(), std::size_t(4));
    // The attachment id " 12|3 " is trimmed and becomes the key. Without an id, the key is the
    // message id, a colon and the full name.
    QCOMPARE(pieces[0].key, QString("12|3"));
    // The suffix is cut without regard to case: "Rapport.PDF" with the extension "pdf" leaves
    // "Rapport".
    QCOMPARE(pieces[0].filename, QString("Rapport"));
    QCOMPARE(pieces[0].action, QString("Ranger"));
    QVERIFY(pieces[0].attachment_ref.has_value());
    // With an empty filename the dot and extension alone follow the message id, so the key is
    // still not blank.
    QCOMPARE(pieces[1].key, QString("m1:.docx"));
    QCOMPARE(pieces[1].filename, QString(""));
    // An extension given as ".txt" loses its dot here, otherwise joining it to the stem would
    // write two.
    QCOMPARE(pieces[2].extension, QString("txt"));
    QCOMPARE(pieces[3].key, QString("m1:sans extension"));
    QCOMPARE(pieces[3].source_full_name(), QString("sans extension"));
  }

  void derived_names_data() {
    QTest::addColumn<QString>("filename");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("planned");
    QTest::addColumn<QString>("source_stem");
    QTest::addColumn<QString>("display");
    QTest::newRow("suffix in capitals") << "Rapport.PDF" << "pdf" << "" << "Rapport" << "Rapport.pdf";
    // The two suffixes match only once case-folded, ß becoming ss, and their lengths differ.
    // Cutting the 7 characters of ".straße" from the 12 of the filename would leave "Maße."; the 8
    // of ".STRASSE" must go.
    QTest::newRow("folded suffix") << "Maße.STRASSE" << "straße" << "" << "Maße" << "Maße.straße";
    QTest::newRow("no extension") << " Note " << "" << "" << "Note" << "Note";
    // A planned stem changes the displayed name and leaves the source stem alone.
    QTest::newRow("planned stem") << "scan_001.pdf" << "pdf" << "  Assignation " << "scan_001" << "Assignation.pdf";
    QTest::newRow("blank planned stem") << "scan.pdf" << "pdf" << "   " << "scan" << "scan.pdf";
  }
  void derived_names() {
    QFETCH(QString, filename);
    QFETCH(QString, extension);
    QFETCH(QString, planned);
    QFETCH(QString, source_stem);
    QFETCH(QString, display);
    const PlanPieceState state{.key = "k", .filename = filename, .extension = extension, .planned_stem = planned};
    QCOMPARE(state.source_stem(), source_stem);
    QCOMPARE(state.display_full_name(), display);
    // The piece handed to the execution carries the trimmed planned stem, so a blank one arrives
    // empty and counts as no renaming.
    QCOMPARE(state.to_execute_piece().planned_stem, planned.trimmed());
  }

  void summary_counts_actions_and_folders() {
    const std::vector<PlanPieceState> pieces{
        piece("Ranger", "Procédure/Expertise", true), piece("Ranger", "Procédure\\Expertise\\", true),
        piece("Convertir en PDF + conserver original", " ", true), piece("Déjà rangée"), piece("Ignorer"),
        piece("Ignorer", "Actes", false)};
    // Three pieces to file or convert ask for a folder to be created. Two name the same path with
    // different slashes and one is blank, which leaves a single pending subfolder; "Actes" is not
    // flagged for creation.
    const PlanSummary from_pieces = compute_plan_summary(pieces, true);
    QCOMPARE(from_pieces.total, 6);
    QCOMPARE(from_pieces.to_range, 2);
    QCOMPARE(from_pieces.to_convert, 1);
    QCOMPARE(from_pieces.already_ranged, 1);
    QCOMPARE(from_pieces.ignored, 2);
    QCOMPARE(from_pieces.pending_subfolders, 1);  // blank not counted, repeated path once
    QVERIFY(from_pieces.pending_client);

    // An explicit set (the plan's new subfolders) replaces the pieces' destinations.
    const PlanSummary explicit_set = compute_plan_summary(pieces, false, QStringList{"A", "/A/", "", "  ", "B\\C"});
    // "A" and "/A/" are one folder, "B\C" is the second, and the empty and blank entries drop out.
    QCOMPARE(explicit_set.pending_subfolders, 2);
    QVERIFY(!explicit_set.pending_client);
    // An empty list is not the same as no list: it gives 0, while leaving the argument out reads
    // the pieces and gives 1.
    QCOMPARE(compute_plan_summary(pieces, false, QStringList{}).pending_subfolders, 0);
    QCOMPARE(compute_plan_summary({}, false).total, 0);
  }

  // The rows follow the order of preference: a digest first, then size with name, then the name
  // alone, and the key when there is no name.
  void content_identity_data() {
    QTest::addColumn<PlanPieceState>("state");
    QTest::addColumn<QString>("identity");
    const QString sha = QString(64, QLatin1Char('a'));
    QTest::newRow("digest lower-cased") << identity_piece(" " + sha.toUpper() + " ", 10, "Acte") << "sha:" + sha;
    // 32 characters is accepted as a digest and 31 is not, so the next row falls back to size and
    // name.
    QTest::newRow("digest of 32") << identity_piece(QString(32, 'b'), 10, "Acte") << "sha:" + QString(32, 'b');
    QTest::newRow("31 characters: size and name") << identity_piece(QString(31, 'b'), 10, "Acte") << "size:10:acte.pdf";
    // A size of 0 counts as unknown and stays out of the identity. The name is case-folded, which
    // turns "Maße" into "masse".
    QTest::newRow("size 0: name") << identity_piece({}, 0, "Maße") << "name:masse.pdf";
    // A size alone does not identify a piece: without a name the 10 is ignored and the key takes
    // the place of the name.
    QTest::newRow("no name: key") << identity_piece({}, 10, "", "42|2") << "name:42|2";
    QTest::newRow("no attachment") << PlanPieceState{.key = "k", .filename = "ACTE", .extension = "pdf"}
                                   << "name:acte.pdf";
  }
  void content_identity() {
    QFETCH(PlanPieceState, state);
    QFETCH(QString, identity);
    QCOMPARE(piece_content_identity_v0(state), identity);
  }

  void same_content_pieces_share_an_identity() {
    const QString sha = QString(64, QLatin1Char('c'));
    // The digest outranks the rest: sizes 10 and 99 and names "a" and "b" make no difference once
    // the digests agree.
    QCOMPARE(piece_content_identity_v0(identity_piece(sha, 10, "a", "1")),
             piece_content_identity_v0(identity_piece(sha.toUpper(), 99, "b", "2")));
    QCOMPARE(piece_content_identity_v0(identity_piece({}, 10, "Acte", "1")),
             piece_content_identity_v0(identity_piece({}, 10, "ACTE", "2")));
    // With the same name and no digest, one unit of size is enough to tell two pieces apart.
    QVERIFY(piece_content_identity_v0(identity_piece({}, 10, "Acte", "1")) !=
            piece_content_identity_v0(identity_piece({}, 11, "Acte", "2")));
  }

  void destination_labels() {
    // An empty destination means the client folder itself and shows the client's name, or "Client"
    // when that is empty as well.
    QCOMPARE(format_destination_label_v0("", "Dupont"), QString("Dupont"));
    QCOMPARE(format_destination_label_v0("", ""), QString("Client"));
    QCOMPARE(format_destination_label_v0("Procédure/Expertise", "Dupont"), QString("Procédure/Expertise"));
  }

  void report_lines_data() {
    QTest::addColumn<PlanExecuteResult>("result");
    QTest::addColumn<QStringList>("lines");
    // Zero takes the plural, and a category at zero gets no line.
    QTest::newRow("nothing") << result_with(0, 0, 0, 0, 0, 0) << QStringList{"0 pièces traitées"};
    // One result with five counters at 1 still reads "1 pièce traitée": the first line counts the
    // results and does not add up the categories.
    QTest::newRow("one of each") << result_with(1, 1, 1, 1, 1, 1)
                                 << QStringList{"1 pièce traitée", "1 rangée", "1 convertie + original", "1 ignorée",
                                                "1 déjà rangée", "1 erreur"};
    QTest::newRow("plurals") << result_with(11, 2, 3, 0, 4, 2)
                             << QStringList{"11 pièces traitées", "2 rangées", "3 converties + original",
                                            "4 déjà rangées", "2 erreurs"};
  }
  void report_lines() {
    QFETCH(PlanExecuteResult, result);
    QFETCH(QStringList, lines);
    QCOMPARE(plan_rangement_execute_v0::plan_bilan_category_lines_v0(result), lines);
  }

  void preflight_report_shows_twelve_issues() {
    PlanExecuteResult result;
    result.aborted_preflight = true;
    for (int index = 1; index <= 14; ++index)
      result.preflight_issues.push_back(PlanPreflightIssue{.code = "x", .message = QStringLiteral("problème %1").arg(index)});
    const QStringList lines = plan_rangement_execute_v0::format_plan_bilan_text_v0(result).split('\n');
    // The 14 lines are the title, a blank line and 12 issues. Issues 13 and 14 are dropped with no
    // line to say so; that 14 issues were also put in is a coincidence.
    QCOMPARE(lines.size(), 14);
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas.
    QCOMPARE(lines.mid(0, 3), (QStringList{"Plan annulé (préflight)", "", "- problème 1"}));
    QCOMPARE(lines.last(), QString("- problème 12"));
  }
};

QTEST_GUILESS_MAIN(PlanModelTest)
#include "test_plan_model.moc"
