// Destination suggestion with its exact scores and reasons, folder-name equivalence, and the
// lookup of an equivalent existing folder over real temporary folders.

#include "filing/plan_destination_suggest_v0.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace plan_destination_suggest_v0;

// Pins destination suggestion from single scores up to the lookup of real folders. The score rows
// fix the points and the reason for one file and one folder; the suggestion rows then rest on the
// gaps between such points, since the best folder is named only when it leads by enough. The text
// rules explain both the scores and the name equivalence: accents folded, plurals stemmed. The
// last test applies equivalence to a temporary directory, where one match is reused, two are
// ambiguous and none leaves a folder to create.
class DestinationSuggestTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void scores_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("rel");
    QTest::addColumn<int>("score");
    QTest::addColumn<QString>("reason");
    QTest::newRow("direct match with a long stem") << "Facture_2024-03.pdf" << "" << "Factures" << 20 << "matched=1";
    QTest::newRow("no match") << "Facture_2024-03.pdf" << "" << "Courriers" << 0 << "matched=0";
    QTest::newRow("no match, accents") << "Facture_2024-03.pdf" << "" << "Pièces" << 0 << "matched=0";
    QTest::newRow("through the lexicon") << "invoice 123.pdf" << "" << "Factures" << 12 << "matched=1,lexicon=1";
    QTest::newRow("short stem through the lexicon") << "Annexe 3.pdf" << "" << "Pièces" << 10 << "matched=1,lexicon=1";
    // The leaf Annexes matches directly, worth 20 as in the margin test below, and the parent
    // Pièces, related through the lexicon, adds 3. The reason describes the leaf, hence matched=1
    // without a lexicon mark.
    QTest::newRow("leaf and parent") << "Annexe 3.pdf" << "" << "Pièces/Annexes" << 23 << "matched=1";
    // One of the leaf's two tokens is absent from the file name, so the score falls to 12, under
    // the 20 of a one-token leaf; with 2024 present too, the next row reaches 42.
    QTest::newRow("two-token leaf half matched") << "Facture.pdf" << "" << "Factures 2024" << 12 << "matched=1";
    QTest::newRow("two-token leaf all matched") << "Facture 2024.pdf" << "" << "Factures 2024" << 42 << "matched=2";
    // The file matches the parent Contrats but nothing in the leaf Baux. A parent match alone
    // earns nothing, and matched stays 0.
    QTest::newRow("parent only, floored") << "contrat.pdf" << "" << "Contrats/Baux" << 0 << "matched=0";
    QTest::newRow("noise only") << "scan.pdf" << "" << "Factures" << 0 << "no_tokens";
    QTest::newRow("empty file name") << "" << "" << "Factures" << 0 << "no_tokens";
    QTest::newRow("emoji only") << "📎📎.pdf" << "" << "Factures" << 0 << "no_tokens";
    QTest::newRow("the subject counts") << "releve.pdf" << "Votre facture de mars" << "Factures" << 20 << "matched=1";
    // The literal is a backslash followed by a slash. Both count as separators, so no folder name
    // is left and the path stands for the root.
    QTest::newRow("root") << "Facture.pdf" << "" << "\\/" << 0 << "root";
    // The matching parent does not help: a leaf made of punctuation has no tokens, and that ends
    // the scoring with its own reason.
    QTest::newRow("leaf without tokens") << "Facture.pdf" << "" << "Factures/---" << 0 << "empty_folder";
    QTest::newRow("digits only") << "2024.pdf" << "" << "2024" << 18 << "matched=1";
  }
  void scores() {
    QFETCH(QString, file);
    QFETCH(QString, subject);
    QFETCH(QString, rel);
    // The folder comes before the subject here, unlike the column order above. All three are
    // strings, so a swap would still compile.
    const DestinationScoreV0 score = score_destination_candidate_v0(file, rel, subject);
    QTEST(score.score, "score");
    QTEST(score.reason, "reason");
  }

  void suggestions_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QStringList>("destinations");
    QTest::addColumn<QString>("suggested");
    QTest::newRow("Factures") << "Facture_2024-03.pdf" << "" << QStringList{"Factures", "Courriers", "Pièces"}
                              << "Factures";
    QTest::newRow("through the lexicon") << "invoice 123.pdf" << "" << QStringList{"Factures", "Courriers"}
                                         << "Factures";
    QTest::newRow("the deeper folder") << "Annexe 3.pdf" << "" << QStringList{"Pièces", "Pièces/Annexes"}
                                       << "Pièces/Annexes";
    // Factures 2024 scores 12 and Factures 20. The lead of 8 is enough, although the winner is
    // listed second.
    QTest::newRow("margin of 8") << "Facture.pdf" << "" << QStringList{"Factures 2024", "Factures"} << "Factures";
    // Annexes scores 20 and Annexes/Pièces 13. A lead of 7 is too small, and the empty result
    // means no folder is suggested.
    QTest::newRow("margin of 7 stays at the root")
        << "Annexe.pdf" << "" << QStringList{"Annexes", "Annexes/Pièces"} << "";
    QTest::newRow("noise only") << "scan.pdf" << "" << QStringList{"Factures", "Scans"} << "";
    QTest::newRow("the subject decides") << "releve.pdf" << "Votre facture de mars"
                                         << QStringList{"Courriers", "Factures"} << "Factures";
    // Without trimming and removal of repeats, Factures would tie with itself, leave a lead of 0
    // and never be suggested. The empty destination is no rival either.
    QTest::newRow("repeats and outer slashes count once") << "Facture.pdf" << ""
                                                          << QStringList{"/Factures/", "Factures", ""} << "Factures";
    QTest::newRow("nothing to choose from") << "Facture.pdf" << "" << QStringList{} << "";
    QTest::newRow("10 000 characters") << QString(10000, QLatin1Char('z')) + ".pdf" << ""
                                       << QStringList{"Factures"} << "";
  }
  void suggestions() {
    QFETCH(QString, file);
    QFETCH(QString, subject);
    QFETCH(QStringList, destinations);
    QTEST(suggest_destination_rel_v0(file, destinations, subject), "suggested");
  }

  // Guards the row "margin of 7" above: 20 - 13 = 7. If the scoring changed, that row could still
  // pass with an empty suggestion while no longer testing the edge of the margin.
  void the_margin_rows_hold_their_scores() {
    QCOMPARE(score_destination_candidate_v0("Annexe.pdf", "Annexes").score, 20);
    QCOMPARE(score_destination_candidate_v0("Annexe.pdf", "Annexes/Pièces").score, 13);
  }

  void text_rules() {
    // Runs of separators become one space and the ends are trimmed. ß becomes ss and accents go,
    // but œ has no such folding and splits the word into "c ur".
    QCOMPARE(normalize_destination_text_v0(QStringLiteral("  Pièces_jointes--Cœur/Straße\\É.v2 ")),
             QStringLiteral("pieces jointes c ur strasse e v2"));
    // With the flag set, the noise words and the single letter are dropped while the number 03
    // stays, in the order of the text.
    QCOMPARE(tokenize_destination_text_v0(QStringLiteral("PJ scan a Facture copie 03"), true),
             (QStringList{"facture", "03"}));
    QCOMPARE(plural_stem_token_v0(QStringLiteral("Journaux")), QStringLiteral("journal"));
    // The ending aux becomes al by rule, without a dictionary, so bureaux gives a stem that
    // differs from bureau. Short words such as baux and bus are left whole.
    QCOMPARE(plural_stem_token_v0(QStringLiteral("bureaux")), QStringLiteral("bureal"));
    QCOMPARE(plural_stem_token_v0(QStringLiteral("mails")), QStringLiteral("mail"));
    QCOMPARE(plural_stem_token_v0(QStringLiteral("baux")), QStringLiteral("baux"));
    QCOMPARE(plural_stem_token_v0(QStringLiteral("bus")), QStringLiteral("bus"));
    // The token is folded and stemmed before the look-up, so capitals and plurals reach the
    // family. A word outside the lexicon gives an empty string.
    QCOMPARE(lexicon_family_for_token_v0(QStringLiteral("Invoices")), QStringLiteral("facture"));
    QCOMPARE(lexicon_family_for_token_v0(QStringLiteral("lettres")), QStringLiteral("correspondance"));
    QCOMPARE(lexicon_family_for_token_v0(QStringLiteral("contrat")), QString());
  }

  void equivalences_data() {
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<bool>("equivalent");
    QTest::newRow("Factures / facture") << "Factures" << "facture" << true;
    QTest::newRow("Journaux / journal") << "Journaux" << "journal" << true;
    QTest::newRow("Mails / mail") << "Mails" << "mail" << true;
    QTest::newRow("Bureaux / bureau") << "Bureaux" << "bureau" << false;
    // A related meaning is not enough for equivalence; the names must agree after folding and
    // stemming.
    QTest::newRow("Courriers / Correspondances") << "Courriers" << "Correspondances" << false;
    QTest::newRow("Cœur / coeur") << "Cœur" << "coeur" << false;
    QTest::newRow("Pièces jointes / pieces-jointes") << "Pièces jointes" << "pieces-jointes" << true;
    QTest::newRow("PiecesJointes / Pièces jointes") << "PiecesJointes" << "Pièces jointes" << false;
    QTest::newRow("Straße / strasse") << "Straße" << "strasse" << true;
    QTest::newRow("Pièces / Pieces") << "Pièces" << "Pieces" << true;
    // Both names are reduced to nothing, and two nameless texts are not treated as the same
    // folder.
    QTest::newRow("empty") << "" << "---" << false;
  }
  void equivalences() {
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(bool, equivalent);
    // Checked in both directions, since the result must not depend on which name is already on
    // disk.
    QCOMPARE(folder_name_equivalent_v0(left, right), equivalent);
    QCOMPARE(folder_name_equivalent_v0(right, left), equivalent);
  }

  void equivalent_child_folders() {
    QTemporaryDir parent;
    QDir folder(parent.path());
    // The two spellings of Pièces are distinct directories that fold to the same text, which sets
    // up the ambiguity. The hidden folder and the plain file Courrier set up the "missing" case
    // for Courriers.
    for (const char* name : {"Pièces", "Pieces", "Factures", ".Courriers", "Actes"}) QVERIFY(folder.mkpath(name));
    QFile file(folder.filePath("Courrier"));
    QVERIFY(file.open(QIODevice::WriteOnly));

    const FolderEquivalenceLookupV0 ambiguous = find_equivalent_child_folder_v0(parent.path(), " pieces ");
    QCOMPARE(ambiguous.status, QStringLiteral("ambiguous"));
    QStringList candidates = ambiguous.candidates;
    // Sorted first so that the comparison does not depend on the order in which the directory is
    // listed.
    candidates.sort();
    QCOMPARE(candidates, (QStringList{"Pieces", "Pièces"}));

    const FolderEquivalenceLookupV0 found = find_equivalent_child_folder_v0(parent.path(), "facture");
    QCOMPARE(found.status, QStringLiteral("found"));
    QCOMPARE(found.actual_name, QStringLiteral("Factures"));
    QCOMPARE(find_equivalent_child_folder_v0(parent.path(), "Courriers").status, QStringLiteral("missing"));
    QCOMPARE(find_equivalent_child_folder_v0(parent.path(), "  ").status, QStringLiteral("missing"));
    // The parent is a regular file here: it has no children, and the answer is "missing" rather
    // than a failure.
    QCOMPARE(find_equivalent_child_folder_v0(folder.filePath("Courrier"), "x").status, QStringLiteral("missing"));

    // Blank names are dropped, new names are trimmed, and reused ones take the spelling on disk:
    // "factures" comes back as Factures.
    const TemplateSubfolderResolution plain =
        resolve_template_subfolder_names_for_create_v0(parent.path(), {"Actes", " Procédure ", "", "factures"});
    QCOMPARE(plain.to_create, QStringList{"Procédure"});
    QCOMPARE(plain.reused, (QStringList{"Actes", "Factures"}));
    QVERIFY(!plain.error);

    // Procédure alone could be created, but the ambiguous name after it empties both lists, so a
    // caller never gets half of a template.
    const TemplateSubfolderResolution stopped =
        resolve_template_subfolder_names_for_create_v0(parent.path(), {"Procédure", "pieces"});
    QVERIFY(stopped.to_create.isEmpty() && stopped.reused.isEmpty());
    QVERIFY(stopped.error);
    // Only the fixed start and end of the message are compared, because the order of the
    // candidates between them is left open.
    QVERIFY(stopped.error->startsWith(QStringLiteral("Ambiguïté pour « pieces » : plusieurs dossiers équivalents (")));
    QVERIFY(stopped.error->endsWith(QStringLiteral("). Aucune création automatique.")));
    QVERIFY(stopped.error->contains(QStringLiteral("Pièces")) && stopped.error->contains(QStringLiteral(", ")));
  }
};

QTEST_GUILESS_MAIN(DestinationSuggestTest)
#include "test_destination_suggest.moc"
