// Filing rules: folder names cleaned and checked, containment, technical folders, kinds, the
// folder creation and the rollback of an Office copy.

#include "filing/filing_rules.h"

#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Checks the filing rules one by one, with no state shared between the slots. Qt Test calls a
// _data slot first and then its namesake once per row, so the tables hold the cases and the test
// slots just compare. The name, path and extension rules are tested on strings, while the last two
// slots work on real files and folders in temporary directories of their own.
class FilingRulesTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void sanitizes_folder_names_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("cleaned");
    // Blanks and dots are stripped at both ends and the slash becomes a hyphen, while the blanks
    // around it stay.
    QTest::newRow("blanks, dots and a slash") << " ..Dossier / client.. " << "Dossier - client";
    QTest::newRow("colon") << "A:B" << "A_B";
    QTest::newRow("only dots and blanks") << " . .. " << "";
    QTest::newRow("tab and line break") << "Dupont\tet\nfils" << "Dupont et fils";
    // The literal holds two slashes and two backslashes; this run of four gives one hyphen,
    // whereas a colon gives an underscore.
    QTest::newRow("run of separators") << "a//\\\\b" << "a-b";
    QTest::newRow("every other refused character") << "a<b>c\"d|e?f*g" << "a_b_c_d_e_f_g";
    QTest::newRow("NUL") << QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b") << "a_b";
    QTest::newRow("absent") << QString() << "";
  }
  void sanitizes_folder_names() {
    QFETCH(QString, name);
    QFETCH(QString, cleaned);
    QCOMPARE(filing_rules::sanitize_folder_component(name), cleaned);
  }

  void validates_folder_names_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    const QString label = QStringLiteral("Nom du sous-dossier");
    // An empty error stands for an accepted name, since the test turns an absent error into an
    // empty string.
    QTest::newRow("plain") << "Factures 2024" << "";
    QTest::newRow("slash") << "Factures/2024" << "Nom du sous-dossier contient des caractères non autorisés.";
    QTest::newRow("colon") << "A:B" << "Nom du sous-dossier contient des caractères non autorisés.";
    QTest::newRow("blanks only") << "   " << "Nom du sous-dossier ne peut pas être vide.";
    // Refused characters are reported ahead of emptiness: this name gets the message on
    // characters, unlike blanks or dots alone.
    QTest::newRow("slashes only") << " // " << "Nom du sous-dossier contient des caractères non autorisés.";
    QTest::newRow("dots only") << "..." << "Nom du sous-dossier ne peut pas être vide.";
  }
  void validates_folder_names() {
    QFETCH(QString, name);
    QFETCH(QString, error);
    QCOMPARE(filing_rules::validate_folder_component(name, QStringLiteral("Nom du sous-dossier")).value_or(QString()),
             error);
  }

  void containment_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("root");
    QTest::addColumn<bool>("under");
    QTest::newRow("itself") << "/cabinet" << "/cabinet" << true;
    QTest::newRow("below") << "/cabinet/client/x.pdf" << "/cabinet" << true;
    // A plain string prefix test would accept this path, so the match has to stop at a separator.
    QTest::newRow("sibling prefix") << "/cabinet2/x" << "/cabinet" << false;
    QTest::newRow("dot-dot out") << "/cabinet/client/../../x" << "/cabinet" << false;
    QTest::newRow("dot-dot inside") << "/cabinet/a/../b" << "/cabinet" << true;
    QTest::newRow("root in another letter case") << "/cabinet/client" << "/Cabinet" << false;
    QTest::newRow("trailing separator") << "/cabinet/client" << "/cabinet/" << true;
  }
  void containment() {
    QFETCH(QString, path);
    QFETCH(QString, root);
    QFETCH(bool, under);
    QCOMPARE(filing_rules::is_path_under_root(path, root), under);
  }

  void technical_names_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("technical");
    QTest::newRow("pdf at depth") << "/cabinet/Client/pdf/2024" << true;
    QTest::newRow("Orig last") << "/cabinet/Client/Orig" << true;
    // Letter case counts for this name but not for the other two: pdf and Orig match PDF and ORIG,
    // yet Mail_Source does not match mail_source.
    QTest::newRow("Mail_Source") << "/cabinet/Client/Mail_Source" << false;
    QTest::newRow("mail_source") << "/cabinet/Client/mail_source/x" << true;
    // The function gets no root, so a technical name counts even in a folder above the cabinet.
    QTest::newRow("above the root") << "/PDF/cabinet/Client" << true;
    QTest::newRow("pdfs") << "/cabinet/pdfs/Client" << false;
    QTest::newRow("file named like the folder") << "/cabinet/Client/acte.pdf" << false;
  }
  void technical_names() {
    QFETCH(QString, path);
    QFETCH(bool, technical);
    QCOMPARE(filing_rules::path_uses_technical_subdir_name(path), technical);
  }

  void kinds_data() {
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("dual");
    QTest::newRow("no extension") << "" << "original_safe" << false;
    QTest::newRow(".7z") << ".7z" << "original_safe" << false;
    QTest::newRow(".rar") << "rar" << "original_safe" << false;
    QTest::newRow(".html") << ".html" << "original_safe" << false;
    QTest::newRow(".docm") << ".docm" << "original_safe" << false;
    QTest::newRow(".PDF") << ".PDF" << "convertible" << false;
    // A whole file name is accepted as well as an extension with or without its dot.
    QTest::newRow("setup.exe") << "setup.exe" << "dangerous" << false;
    QTest::newRow(".exe") << ".exe" << "dangerous" << false;
    QTest::newRow("exe") << "exe" << "dangerous" << false;
    QTest::newRow(".lnk") << ".lnk" << "dangerous" << false;
    QTest::newRow(".zip") << ".zip" << "zip" << false;
    // Dual means that the PDF and the original are both filed, which holds for .docx and not for
    // .odt, though both are convertible.
    QTest::newRow(".docx") << ".docx" << "convertible" << true;
    QTest::newRow(".odt") << ".odt" << "convertible" << false;
    QTest::newRow(".heic") << ".heic" << "convertible" << false;
  }
  void kinds() {
    QFETCH(QString, ext);
    QFETCH(QString, kind);
    QFETCH(bool, dual);
    QCOMPARE(filing_rules::ranging_kind_v0(ext), kind);
    QCOMPARE(filing_rules::is_dual_ranging_office_ext_v0(ext), dual);
  }

  // The sizes catch an extension added or dropped by accident, but not one swapped for another;
  // the folder names are compared in order.
  void extension_sets_have_their_sizes() {
    QCOMPARE(filing_rules::DANGEROUS_RANGING_EXTS().size(), 25);
    QCOMPARE(filing_rules::CONVERTIBLE_RANGING_EXTS.size(), 22);
    QCOMPARE(filing_rules::FORBIDDEN_TECHNICAL_DIR_NAMES,
             QStringList({QStringLiteral("PDF"), QStringLiteral("ORIG"), QStringLiteral("mail_source")}));
  }

  void ensures_folders() {
    QTemporaryDir root;
    const QString nested = root.filePath(QStringLiteral("a/b/c"));
    // The answer is an error or nothing, so an empty optional means success; the missing parents a
    // and b are created along with c.
    QVERIFY(!filing_rules::ensure_directory(nested).has_value());
    QVERIFY(QFileInfo(nested).isDir());
    QVERIFY(!filing_rules::ensure_directory(nested).has_value());  // already there
    const QString file = root.filePath(QStringLiteral("file"));
    QVERIFY(test_support::write_file(file, "x"));
    // A file in the place of the folder, or of its parent, is an error and must not be replaced.
    QVERIFY(filing_rules::ensure_directory(file).has_value());
    QVERIFY(filing_rules::ensure_directory(file + QStringLiteral("/below")).has_value());
    QCOMPARE(test_support::read_file(file), QByteArray("x"));
  }

  void rolls_back_only_a_regular_file() {
    QTemporaryDir root;
    const QString copy = root.filePath(QStringLiteral("Acte.docx"));
    QVERIFY(test_support::write_file(copy, "copy"));
    // Blanks around the path are dropped before the file is deleted.
    filing_rules::rollback_created_office_copy_v0(QStringLiteral("  ") + copy + QStringLiteral(" "));
    QVERIFY(!QFileInfo::exists(copy));
    filing_rules::rollback_created_office_copy_v0(copy);  // nothing there: nothing happens
    filing_rules::rollback_created_office_copy_v0(QString());
    // A folder named like an Office file must survive with its contents.
    const QString folder = root.filePath(QStringLiteral("Dossier.docx"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/inner")));
    filing_rules::rollback_created_office_copy_v0(folder);
    QVERIFY(QFileInfo(folder + QStringLiteral("/inner")).isDir());
  }
};

QTEST_GUILESS_MAIN(FilingRulesTest)
#include "test_filing_rules.moc"
