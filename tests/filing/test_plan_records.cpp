// The plan's name and path rules: the strict name test, the reserved-name test and the filing's
// guard agreeing on it, relative folder paths, destinations over a real temporary cabinet with
// links, the subfolders a plan creates, written names and the pieces' derived names.

#include "documents/ranging_pdf_bridge.h"
#include "filing/plan_rangement_execute_v0.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace plan_rangement_execute_v0;

namespace {
const QString LABEL = QStringLiteral("Nom");
}

// One temporary tree serves all the tests. It is built once in initTestCase, and the tests only
// resolve paths in it, so no row depends on what an earlier one did.
class PlanRecordsTest : public QObject {
  Q_OBJECT

  QTemporaryDir base_;
  QString cabinet_;

  QString at(const QString& relative) const { return QDir(base_.path()).filePath(relative); }

 private Q_SLOTS:
  void initTestCase() {
    QDir base(base_.path());
    // "ailleurs" lies beside the cabinet and so outside the root; its subfolder "x" exists, which
    // makes a path through the link below lead to a real folder.
    for (const char* folder : {"cabinet/Dupont/Actes", "cabinet/Martin", "ailleurs/x"}) QVERIFY(base.mkpath(folder));
    cabinet_ = at("cabinet");
    // This link leaves the cabinet altogether, while the next one stays inside it but enters
    // another client's folder. The two must be refused with different messages.
    QVERIFY(QFile::link(at("ailleurs"), at("cabinet/Dupont/Vers ailleurs")));
    QVERIFY(QFile::link(at("cabinet/Martin"), at("cabinet/Dupont/Vers Martin")));
    // Here the client folder itself is the link, so even an empty destination leads outside.
    QVERIFY(QFile::link(at("ailleurs"), at("cabinet/Lien client")));
    // An empty file is enough for the root that exists but is not a folder.
    QFile file(at("fichier"));
    QVERIFY(file.open(QIODevice::WriteOnly));
  }

  // The rows also fix the order of the tests, since a name may break several rules and only the
  // first message is returned: "../x" is refused for its slash, not for its two dots.
  void strict_names_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    const QString reserved = QStringLiteral("Nom « %1 » est un nom réservé Windows.");
    QTest::newRow("trailing dot") << "Actes." << "Nom ne peut pas se terminer par un point ou un espace.";
    QTest::newRow("two dots inside") << "a..b" << "Nom ne doit pas contenir « .. ».";
    // "..." contains two dots without being the parent folder, so it gets the message of "a..b"
    // and not the one of "..".
    QTest::newRow("three dots") << "..." << "Nom ne doit pas contenir « .. ».";
    QTest::newRow("one dot") << "." << "Nom invalide.";
    QTest::newRow("two dots") << ".." << "Nom invalide.";
    QTest::newRow("parent path") << "../x" << "Nom ne doit pas contenir de slash.";
    QTest::newRow("backslash") << "C:\\x" << "Nom ne doit pas contenir de slash.";
    // Blanks around a name are trimmed before the tests, so " x " passes, while a name of blanks
    // alone becomes empty and is refused.
    QTest::newRow("blanks around") << " x " << "";
    QTest::newRow("only blanks") << "   " << "Nom ne peut pas être vide.";
    QTest::newRow("tilde") << "~x" << "Nom invalide.";
    QTest::newRow("tilde user") << "~root" << "Nom invalide.";
    QTest::newRow("colon") << "a:b" << "Nom contient des caractères non autorisés.";
    // The name is put together from pieces because a plain C string would end at the NUL and test
    // only "a".
    QTest::newRow("NUL") << QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")
                         << "Nom contient des caractères non autorisés.";
    QTest::newRow("con") << "con" << reserved.arg("con");
    // The part before the dot decides, in any case of letters, and the message quotes the trimmed
    // name.
    QTest::newRow("Con.txt") << " Con.txt " << reserved.arg("Con.txt");
    QTest::newRow("com1.pdf") << "com1.pdf" << reserved.arg("com1.pdf");
    QTest::newRow("LPT9") << "LPT9" << reserved.arg("LPT9");
    // The trailing dot is tested before the reserved names, so "LPT9." never reaches the message
    // that "LPT9" gets.
    QTest::newRow("LPT9 with a trailing dot") << "LPT9." << "Nom ne peut pas se terminer par un point ou un espace.";
    // Blanks before the dot do not hide a device name: "nul .doc" is still "nul".
    QTest::newRow("nul space .doc") << "nul .doc" << reserved.arg("nul .doc");
    QTest::newRow("con space .pdf") << "con .pdf" << reserved.arg("con .pdf");
    // Only one digit from 1 to 9 makes a reserved port name, so COM10 and COM0 are ordinary names.
    QTest::newRow("COM10") << "COM10" << "";
    QTest::newRow("COM0") << "COM0" << "";
    QTest::newRow("CONSEIL") << "CONSEIL" << "";
    QTest::newRow("Aux-Frais") << "Aux-Frais" << "";
    // Length is no concern of this test; the filing's guard below is the one that refuses long
    // names.
    QTest::newRow("300 characters") << QString(300, QLatin1Char('a')) << "";
    QTest::newRow("right-to-left mark") << QStringLiteral("Actes\u200F") << "";
  }
  void strict_names() {
    QFETCH(QString, name);
    QFETCH(QString, error);
    // An accepted name returns no value, which becomes the empty text of the rows.
    QCOMPARE(validate_path_component_strict_v0(name).value_or(QString()), error);
  }

  // The plan's reserved-name test and the filing's guard of written names never disagree.
  void reserved_names_agree_with_the_filing_guard_data() {
    QTest::addColumn<QString>("name");
    // The list mixes names refused and names accepted, because agreement on the accepted ones
    // matters as much.
    for (const char* name : {"con", "Con.txt", "com1.pdf", "LPT9", "LPT9.", "nul .doc", "AUX", "prn.tar.gz",
                             "COM10", "CONSEIL", "Aux-Frais", "Actes.", "rapport.pdf", "COM9 .", "lpt1..x"})
      QTest::newRow(name) << QString::fromLatin1(name);
  }
  void reserved_names_agree_with_the_filing_guard() {
    QFETCH(QString, name);
    // The two results are compared with each other and not with a stated text, so a change of
    // wording must be made on both sides. The label passed here has to give the guard's own
    // wording.
    QCOMPARE(windows_reserved_fs_name_error_v0(name, LABEL_FILE_NAME), ranging_pdf_bridge::target_name_guard_error(name));
  }

  void the_filing_guard_refuses_names_too_long() {
    // The limit is counted in bytes: 255 letters "a" fit exactly, while 128 "é" are 256 bytes in
    // UTF-8 and are refused although they are far fewer characters.
    QVERIFY(!ranging_pdf_bridge::target_name_guard_error(QString(255, QLatin1Char('a'))));
    QCOMPARE(ranging_pdf_bridge::target_name_guard_error(QString(128, QChar(u'é'))),
             std::optional<QString>("Le nom de fichier est trop long pour le système de fichiers ; raccourcissez-le."));
  }

  void relative_paths_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error");
    QTest::newRow("backslashes") << "Procédure\\Expertise" << "";
    // Backslashes count as slashes, and the empty segments left by a leading, doubled or trailing
    // slash are passed over.
    QTest::newRow("backslashes with a trailing one") << "Procédure\\Expertise\\" << "";
    QTest::newRow("leading slash") << "/Procédure" << "";
    QTest::newRow("two slashes") << "Procédure//Expertise" << "";
    QTest::newRow("empty: the client folder") << "" << "";
    QTest::newRow("tilde") << "~/x" << "Destination hors cabinet refusée.";
    // A ".." segment is refused wherever it stands, even after a folder it could climb out of.
    QTest::newRow("parent segment") << "x/../../y" << "Destination invalide.";
    // "C:\x" splits into "C:" and "x", and the colon of the first segment is what gets refused.
    QTest::newRow("drive letter") << "C:\\x" << "Destination contient des caractères non autorisés.";
    // Each segment goes through the name rules under the label "Destination", and the message
    // quotes the segment, not the whole path.
    QTest::newRow("reserved segment") << "Actes/CON" << "Destination « CON » est un nom réservé Windows.";
    // A segment of blanks is not an empty one: it is kept, trimmed to nothing and refused.
    QTest::newRow("blank segment") << "Actes/  /x" << "Destination ne peut pas être vide.";
  }
  void relative_paths() {
    QFETCH(QString, path);
    QFETCH(QString, error);
    QCOMPARE(validate_relative_folder_path_strict_v0(path).value_or(QString()), error);
  }

  // The expected path is written relative to the temporary folder, and a row holds either a path
  // or an error.
  void destinations_data() {
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("client");
    QTest::addColumn<QString>("rel");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error");
    QTest::newRow("the client folder") << "cabinet" << " Dupont " << "" << "cabinet/Dupont" << "";
    QTest::newRow("an existing subfolder") << "cabinet" << "Dupont" << "\\Actes\\" << "cabinet/Dupont/Actes" << "";
    // The folder need not exist: resolving gives the path it will have.
    QTest::newRow("a folder still to create") << "cabinet" << "Dupont" << "Procédure/Expertise"
                                              << "cabinet/Dupont/Procédure/Expertise" << "";
    QTest::newRow("no root") << "" << "Dupont" << "" << "" << "Dossier cabinet indisponible.";
    QTest::newRow("a missing root") << "absent" << "Dupont" << "" << "" << "Dossier cabinet indisponible.";
    QTest::newRow("a root that is a file") << "fichier" << "Dupont" << "" << "" << "Dossier cabinet indisponible.";
    QTest::newRow("a client going up") << "cabinet" << ".." << "" << "" << "Dossier client invalide.";
    QTest::newRow("a destination going up") << "cabinet" << "Dupont" << "../Martin" << ""
                                            << "Destination invalide.";
    // The text of this path breaks no rule, so only following the link shows that it leaves the
    // cabinet.
    QTest::newRow("through a link leading outside") << "cabinet" << "Dupont" << "Vers ailleurs/x" << ""
                                                    << "Destination hors du dossier cabinet refusée.";
    // The target is still inside the cabinet, so the check against the client folder has to catch
    // it.
    QTest::newRow("through a link into another client") << "cabinet" << "Dupont" << "Vers Martin" << ""
                                                        << "Destination hors du dossier client refusée.";
    QTest::newRow("a client folder that is a link outside") << "cabinet" << "Lien client" << "" << ""
                                                            << "Destination hors du dossier cabinet refusée.";
  }
  void destinations() {
    QFETCH(QString, root);
    QFETCH(QString, client);
    QFETCH(QString, rel);
    QFETCH(QString, path);
    QFETCH(QString, error);
    // An empty root is passed as it is, because at("") would give the temporary folder, which
    // exists.
    const DestinationResolution resolution = resolve_destination_abs_v0(root.isEmpty() ? root : at(root), client, rel);
    QCOMPARE(resolution.error.value_or(QString()), error);
    QCOMPARE(resolution.path.has_value(), error.isEmpty());
    // The expected path is cleaned but its links are not resolved, so the answer must keep the
    // spelling of the root it was given.
    if (resolution.path) QCOMPARE(*resolution.path, QDir::cleanPath(at(path)));
  }

  void pending_subfolders() {
    std::vector<PlanExecutePiece> pieces{
        {.key = "1", .action = ACTION_RANGER, .destination_rel = "Actes", .pending_create = true},
        {.key = "2", .action = ACTION_IGNORE, .destination_rel = "\\Notes\\", .pending_create = true},
        {.key = "3", .action = ACTION_RANGER, .destination_rel = "Existant", .pending_create = false},
        {.key = "4", .action = ACTION_RANGER, .destination_rel = "", .pending_create = true}};
    // Missing parents are added, and shallow folders come first, then in order of name, so
    // creating them in list order never meets an absent parent. "/Actes/" repeats a piece's folder
    // and counts once. The ignored piece still contributes "Notes", while the piece without
    // pending_create and the empty destination add nothing.
    QCOMPARE(collect_pending_subfolders_v0(pieces, {"Procédure/Expertise", "/Actes/", "", "Zèbre/a/b"}),
             (QStringList{"Actes", "Notes", "Procédure", "Zèbre", "Procédure/Expertise", "Zèbre/a", "Zèbre/a/b"}));
    QCOMPARE(collect_pending_subfolders_v0({pieces[0]}, {"Procédure/Expertise"}),
             (QStringList{"Actes", "Procédure", "Procédure/Expertise"}));
  }

  void written_names_data() {
    QTest::addColumn<QString>("stem");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("written");
    // An Office document is announced under the name of its PDF, the kinds kept as they are under
    // their own extension.
    QTest::newRow("Office document") << "Rapport" << "docx" << "Rapport.pdf";
    QTest::newRow("archive in capitals") << "Archive" << "ZIP" << "Archive.zip";
    QTest::newRow("original-only kind") << "Plan" << "dwg" << "Plan.dwg";
    QTest::newRow("no extension") << "Rapport" << "" << "Rapport";
    // This function only names the file: a dangerous type keeps its extension here and is refused
    // elsewhere, when it is filed.
    QTest::newRow("dangerous kept as it is") << "setup" << "exe" << "setup.exe";
    // The colon is removed and not replaced, which leaves the one blank that followed it.
    QTest::newRow("a colon in a convertible name") << "Acte: final" << "odt" << "Acte final.pdf";
  }
  void written_names() {
    QFETCH(QString, stem);
    QFETCH(QString, extension);
    QFETCH(QString, written);
    // The display name has the extension in lower case while the dotted one keeps its capitals, so
    // the "ZIP" row passes "Archive.zip" with ".ZIP".
    const QString display = extension.isEmpty() ? stem : stem + "." + extension.toLower();
    const QString dotted = extension.isEmpty() ? QString() : "." + extension;
    QCOMPARE(planned_ranging_deposit_name_v0(display, dotted), written);
  }

  void extension_predicates() {
    // A .docx keeps its Office copy beside the PDF, whereas an .odt is converted without one.
    QVERIFY(is_dual_ranging_office_ext(".DOCX") && !is_dual_ranging_office_ext(".odt"));
    QVERIFY(is_pdf_convertible_ranging_ext_v0(".odt") && !is_pdf_convertible_ranging_ext_v0(".zip"));
    QVERIFY(is_original_only_ranging_ext(".zip") && is_original_only_ranging_ext(".dwg") &&
            is_original_only_ranging_ext(""));
    // False here does not mean convertible: .exe belongs to neither group.
    QVERIFY(!is_original_only_ranging_ext(".exe") && !is_original_only_ranging_ext(".pdf"));
    // The pair holds the trimmed name and its full path in the folder.
    QCOMPARE(dual_ranging_office_paths_v0(" Devis.xlsx ", "/c/Dupont"),
             (std::pair<QString, QString>("Devis.xlsx", "/c/Dupont/Devis.xlsx")));
  }

  void piece_names_data() {
    QTest::addColumn<QString>("filename");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("planned");
    QTest::addColumn<QString>("source_stem");
    QTest::addColumn<QString>("effective");
    QTest::addColumn<QString>("full_name");
    QTest::newRow("suffix in capitals") << " Facture.PDF " << "pdf" << "" << "Facture" << "Facture" << "Facture.pdf";
    // The planned stem shows in the effective stem only; the full name still describes the source,
    // "Note.straße" and not "Mémo.straße".
    QTest::newRow("suffix with a folding letter") << "Note.STRASSE" << "straße" << " Mémo " << "Note" << "Mémo"
                                                  << "Note.straße";
    // An extension that already has its dot is not given a second one.
    QTest::newRow("no suffix") << "Facture" << ".pdf" << "" << "Facture" << "Facture" << "Facture.pdf";
    QTest::newRow("no extension") << "Lisez-moi" << "" << "" << "Lisez-moi" << "Lisez-moi" << "Lisez-moi";
  }
  void piece_names() {
    QFETCH(QString, filename);
    QFETCH(QString, extension);
    QFETCH(QString, planned);
    const PlanExecutePiece piece{.key = "k", .action = ACTION_RANGER, .planned_stem = planned,
                                 .filename = filename, .extension = extension};
    // QTEST compares with the data column of that name, so the three expected values need no
    // QFETCH.
    QTEST(piece.source_stem(), "source_stem");
    QTEST(piece.effective_stem(), "effective");
    QTEST(piece.source_full_name(), "full_name");
  }

  void result_starts_empty() {
    const PlanExecuteResult result;
    // A fresh result is not a success, so a run that stops early cannot pass for one by default.
    QVERIFY(!result.ok && !result.aborted_preflight && !result.executed && !result.created_client);
    QCOMPARE(result.ranged_ok + result.convert_ok + result.already_ok + result.ignored_ok + result.errors, 0);
    QVERIFY(result.results.empty() && result.preflight_issues.empty() && result.message.isEmpty());
  }
};

QTEST_GUILESS_MAIN(PlanRecordsTest)
#include "test_plan_records.moc"
