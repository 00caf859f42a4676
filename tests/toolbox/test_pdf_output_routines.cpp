// The PDF tools' file routines: sizes, paths and names, unique names, source inspection over real
// files, the destination checks with the write probe, and the checks of a produced PDF.

#include "pdf_factory.h"
#include "test_support.h"
#include "toolbox/toolbox_pdf_merge_service.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace toolbox_pdf_merge_service;

namespace {

// Expected for both unusable folders in destinations(): one that exists but accepts no new file,
// and one that cannot be created.
const QString NO_FOLDER_ACCESS = QStringLiteral("Le dossier de destination n'est pas accessible.");

}  // namespace

// Qt Test runs initTestCase() first and skips the other tests if it fails, so they can rely on its
// files being there. A slot named x_data() fills a table, and x() then runs once per row. The
// files live in one temporary folder shared by all the tests, so changing a fixture can affect
// several of them.
class TestPdfOutputRoutines : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  // Only builds a path and creates nothing, so tests can also name files that must be absent. The
  // name has to be relative, because QTemporaryDir::filePath refuses absolute ones.
  QString path(const QString& name) const { return dir_.filePath(name); }

 private Q_SLOTS:
  // trois.pdf has to be written first: the two password copies, the truncated copy and the link
  // are all made from it. Its three pages are the count expected later for proprio.pdf and
  // lien.pdf.
  void initTestCase() {
    QVERIFY(pdf_factory::write_text_pdf(path(QStringLiteral("trois.pdf")), {QStringLiteral("un"), QStringLiteral("deux"), QStringLiteral("trois")}));
    QVERIFY(pdf_factory::user_password_copy(path(QStringLiteral("trois.pdf")), path(QStringLiteral("verrou.pdf"))));
    QVERIFY(pdf_factory::owner_password_copy(path(QStringLiteral("trois.pdf")), path(QStringLiteral("proprio.pdf"))));
    QVERIFY(pdf_factory::zero_page_pdf(path(QStringLiteral("zero.pdf"))));
    QVERIFY(pdf_factory::truncated_copy(path(QStringLiteral("trois.pdf")), path(QStringLiteral("coupe.pdf")), 0.3));
    QVERIFY(test_support::write_file(path(QStringLiteral("notes.txt")), "texte"));
    QVERIFY(test_support::write_file(path(QStringLiteral("texte.pdf")), "du texte, pas un PDF"));
    QVERIFY(test_support::write_file(path(QStringLiteral("vide.pdf")), {}));
    // A folder with a PDF extension gets past a check on the name alone, so the inspection has to
    // look at what the path really is. small_routines() uses it again to show that folders are not
    // deleted.
    QVERIFY(QDir().mkpath(path(QStringLiteral("dossier.pdf"))));
    QVERIFY(QFile::link(path(QStringLiteral("trois.pdf")), path(QStringLiteral("lien.pdf"))));
    // These page trees bracket the depth the inspection must handle: 100 levels must be read,
    // while 10 000 levels or an endless loop must end in an error rather than a hang or a crash.
    QVERIFY(pdf_factory::looping_page_tree_pdf(path(QStringLiteral("boucle.pdf"))));
    QVERIFY(pdf_factory::deep_page_tree_pdf(path(QStringLiteral("profond_10000.pdf")), 10000));
    QVERIFY(pdf_factory::deep_page_tree_pdf(path(QStringLiteral("profond_100.pdf")), 100));
  }

  void sizes_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64(0) << QStringLiteral("0 o");
    QTest::newRow("1023") << qint64(1023) << QStringLiteral("1023 o");
    QTest::newRow("1024") << qint64(1024) << QStringLiteral("1.0 Ko");
    QTest::newRow("1536") << qint64(1536) << QStringLiteral("1.5 Ko");
    // The unit is chosen before rounding: 1048575 is below 1048576, so it stays in Ko, and 1048575
    // / 1024 = 1023.999 is then rounded to 1024.0.
    QTest::newRow("1 048 575") << qint64(1048575) << QStringLiteral("1024.0 Ko");
    QTest::newRow("1 048 576") << qint64(1048576) << QStringLiteral("1.00 Mo");
    // Mo is the largest unit, so 1073741824 / 1048576 gives 1024.00 Mo instead of moving to a
    // bigger one.
    QTest::newRow("one gibibyte") << qint64(1073741824) << QStringLiteral("1024.00 Mo");
    QTest::newRow("-1") << qint64(-1) << QStringLiteral("—");
  }

  void sizes() {
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(format_size_bytes(bytes), text);
  }

  // The platform is a column, not the host's own, so both sets of rules run on any machine. No
  // file is created for these paths: the expected answers follow from their text.
  void same_file_rules_data() {
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("same");
    QTest::newRow("windows: case and separators") << true << QStringLiteral("C:\\Dossiers\\Rapport.pdf")
                                                  << QStringLiteral("c:/dossiers/rapport.PDF") << true;
    QTest::newRow("posix: case differs") << false << QStringLiteral("/srv/Dossiers/Rapport.pdf")
                                         << QStringLiteral("/srv/dossiers/rapport.PDF") << false;
    // Both sides reduce to /srv/b/c.pdf: "a/.." cancels out, "." disappears and the double slash
    // counts as one.
    QTest::newRow("posix: dots resolved") << false << QStringLiteral("/srv/a/../b/./c.pdf") << QStringLiteral("/srv//b/c.pdf") << true;
  }

  void same_file_rules() {
    QFETCH(bool, windows);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, same);
    QCOMPARE(same_file(first, second, windows), same);
  }

  void canonical_forms() {
    // Windows form switches to backslashes and drops "." but keeps the case of "Rapport.PDF".
    // Ignoring case belongs to the comparison in same_file, not to the path that is returned.
    QCOMPARE(canonical_path(QStringLiteral("C:/Dossiers/./Rapport.PDF"), true), QStringLiteral("C:\\Dossiers\\Rapport.PDF"));
    // Outer spaces are trimmed, "~" becomes the home folder and "x/.." cancels out.
    QCOMPARE(canonical_path(QStringLiteral("  ~/x/../Rapport.pdf ")), QDir::homePath() + QStringLiteral("/Rapport.pdf"));
    QCOMPARE(canonical_path(QStringLiteral("   ")), QString());
    QCOMPARE(canonical_path(QStringLiteral("rel.pdf")), QDir::current().absoluteFilePath(QStringLiteral("rel.pdf")));
    QCOMPARE(propose_output_directory(QStringLiteral("/srv/a/b.pdf")), QStringLiteral("/srv/a"));
    QCOMPARE(build_output_path(QStringLiteral(" /srv/out "), QStringLiteral("Rapport")), QStringLiteral("/srv/out/Rapport.pdf"));
    // An empty folder gives an empty path, not "/Rapport.pdf", which would point at the root.
    QCOMPARE(build_output_path(QStringLiteral(""), QStringLiteral("Rapport")), QString());
  }

  // The normalized form is expected even for refused names, since normalizing does not validate.
  // An empty error means that the name is accepted.
  void names_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("normalized");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty") << QString() << QString() << QStringLiteral("Le nom du PDF final est obligatoire.");
    // Validation has to judge the name as typed: once the extension is added, "." becomes "..pdf",
    // which no longer looks like a special folder entry.
    QTest::newRow("dot") << QStringLiteral(".") << QStringLiteral("..pdf") << QStringLiteral("Nom de fichier invalide.");
    QTest::newRow("dot dot") << QStringLiteral("..") << QStringLiteral("...pdf") << QStringLiteral("Nom de fichier invalide.");
    QTest::newRow("a/b") << QStringLiteral("a/b") << QStringLiteral("a/b.pdf") << QStringLiteral("Le nom ne doit pas contenir de séparateur de chemin.");
    QTest::newRow("/b") << QStringLiteral("/b") << QStringLiteral("/b.pdf")
                        << QStringLiteral("Indiquez uniquement un nom de fichier, pas un chemin complet.");
    QTest::newRow("~x") << QStringLiteral("~x") << QStringLiteral("~x.pdf")
                        << QStringLiteral("Indiquez uniquement un nom de fichier, pas un chemin complet.");
    QTest::newRow("x:y") << QStringLiteral("x:y") << QStringLiteral("x:y.pdf") << QStringLiteral("Le nom contient des caractères non autorisés.");
    // The null character is added through QChar(0) so that it is really part of the string and
    // does not depend on how a literal is read.
    QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) << QStringLiteral("a") + QChar(0) + QStringLiteral(".pdf")
                         << QStringLiteral("Nom de fichier invalide.");
    QTest::newRow("..\\x") << QStringLiteral("..\\x") << QStringLiteral("..\\x.pdf")
                           << QStringLiteral("Le nom ne doit pas contenir de séparateur de chemin.");
    QTest::newRow("Rapport%d.pdf") << QStringLiteral("Rapport%d.pdf") << QStringLiteral("Rapport%d.pdf") << QString();
    // Spaces are trimmed and an existing PDF extension is rewritten in lower case, not doubled.
    // Another extension, as in the next row, is kept as part of the name.
    QTest::newRow("Rapport.PDF") << QStringLiteral(" Rapport.PDF ") << QStringLiteral("Rapport.pdf") << QString();
    QTest::newRow("other extension") << QStringLiteral("Note.docx") << QStringLiteral("Note.docx.pdf") << QString();
    // A name made only of ".pdf" has no base before the dot, so it does not count as having the
    // extension and gets a second one. is_pdf_extension follows the same rule in
    // windows_absolute_names().
    QTest::newRow(".pdf") << QStringLiteral(".pdf") << QStringLiteral(".pdf.pdf") << QString();
    // Length is not checked here: 300 characters plus the extension make 304, and the name is
    // still accepted.
    QTest::newRow("300 characters") << QStringLiteral("n").repeated(300) << QStringLiteral("n").repeated(300) + QStringLiteral(".pdf") << QString();
  }

  void names() {
    QFETCH(QString, name);
    QFETCH(QString, normalized);
    QFETCH(QString, error);
    QCOMPARE(normalize_output_basename(name), normalized);
    QCOMPARE(validate_output_basename(name, false).value_or(QString()), error);
  }

  // A leading backslash marks a full path under Windows rules but is just a forbidden separator
  // elsewhere, so the same name gets a different message depending on the flag.
  void windows_absolute_names() {
    QCOMPARE(validate_output_basename(QStringLiteral("C:\\x.pdf"), true),
             QStringLiteral("Indiquez uniquement un nom de fichier, pas un chemin complet."));
    QCOMPARE(validate_output_basename(QStringLiteral("\\x.pdf"), true),
             QStringLiteral("Indiquez uniquement un nom de fichier, pas un chemin complet."));
    QCOMPARE(validate_output_basename(QStringLiteral("\\x.pdf"), false),
             QStringLiteral("Le nom ne doit pas contenir de séparateur de chemin."));
    QVERIFY(!is_pdf_extension(QStringLiteral(".pdf")));
    QVERIFY(is_pdf_extension(QStringLiteral("/a/b.PdF")));
    QVERIFY(!is_pdf_extension(QStringLiteral("/a.pdf/b")));
  }

  // Uses its own folder so that the shared fixtures cannot take one of the names being tried.
  void unique_names() {
    QTemporaryDir folder;
    QVERIFY(test_support::write_file(folder.filePath(QStringLiteral("Compilation.pdf")), "1"));
    QVERIFY(test_support::write_file(folder.filePath(QStringLiteral("Compilation_2.pdf")), "2"));
    QCOMPARE(ensure_unique_output_path(folder.filePath(QStringLiteral("Compilation.pdf"))), folder.filePath(QStringLiteral("Compilation_3.pdf")));
    // The suffix is added to the whole base name. An existing "_2" is not read as a counter, so
    // the result is Compilation_2_2 and not Compilation_3.
    QCOMPARE(ensure_unique_output_path(folder.filePath(QStringLiteral("Compilation_2.pdf"))),
             folder.filePath(QStringLiteral("Compilation_2_2.pdf")));
    // A folder occupies a name just as a file does, so Dossier.pdf moves on to Dossier_2.pdf.
    QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("Dossier.pdf"))));
    QCOMPARE(ensure_unique_output_path(folder.filePath(QStringLiteral("Dossier.pdf"))), folder.filePath(QStringLiteral("Dossier_2.pdf")));
    QCOMPARE(ensure_unique_output_path(folder.filePath(QStringLiteral("Libre.pdf"))), folder.filePath(QStringLiteral("Libre.pdf")));
    QCOMPARE(ensure_unique_output_path(folder.filePath(QStringLiteral(".pdf"))), folder.filePath(QStringLiteral(".pdf")));
  }

  void inspection_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("pages");
    QTest::newRow("blank") << QStringLiteral(" ") << QStringLiteral("Chemin invalide.") << 0;
    QTest::newRow("folder named x.pdf") << path(QStringLiteral("dossier.pdf")) << QStringLiteral("Veuillez sélectionner un fichier PDF, pas un dossier.") << 0;
    QTest::newRow("missing") << path(QStringLiteral("absent.pdf")) << QStringLiteral("Fichier introuvable.") << 0;
    QTest::newRow("notes.txt") << path(QStringLiteral("notes.txt")) << QStringLiteral("Seuls les fichiers PDF sont acceptés.") << 0;
    QTest::newRow("empty x.pdf") << path(QStringLiteral("vide.pdf")) << QStringLiteral("Le fichier est vide.") << 0;
    QTest::newRow("text in x.pdf") << path(QStringLiteral("texte.pdf")) << QStringLiteral("Fichier PDF invalide.") << 0;
    QTest::newRow("user password") << path(QStringLiteral("verrou.pdf")) << QStringLiteral("PDF protégé par mot de passe.") << 0;
    QTest::newRow("zero pages") << path(QStringLiteral("zero.pdf")) << QStringLiteral("PDF invalide ou illisible.") << 0;
    QTest::newRow("page tree looping") << path(QStringLiteral("boucle.pdf")) << QStringLiteral("PDF invalide ou illisible.") << 0;
    QTest::newRow("page tree 10 000 levels deep")
        << path(QStringLiteral("profond_10000.pdf")) << QStringLiteral("PDF invalide ou illisible.") << 0;
    QTest::newRow("page tree 100 levels deep") << path(QStringLiteral("profond_100.pdf")) << QString() << 1;
    // An owner password limits what may be done with the document but does not prevent opening it,
    // so all 3 pages are counted. Only the user password in verrou.pdf leads to a refusal.
    QTest::newRow("owner password only") << path(QStringLiteral("proprio.pdf")) << QString() << 3;
    QTest::newRow("link to a PDF") << path(QStringLiteral("lien.pdf")) << QString() << 3;
    QTest::newRow("plain") << path(QStringLiteral("trois.pdf")) << QString() << 3;
  }

  void inspection() {
    QFETCH(QString, file);
    QFETCH(QString, error);
    QFETCH(int, pages);
    const PdfSourceInfo info = inspect_pdf_source(file);
    QCOMPARE(info.error_message, error);
    // Validity and message must agree: a valid source has no error, and a refused one always
    // explains why and reports 0 pages.
    QCOMPARE(info.valid, error.isEmpty());
    QCOMPARE(info.page_count, pages);
    // QFileInfo::size() follows links, so for lien.pdf the expected size is that of trois.pdf, not
    // of the link.
    if (info.valid) QCOMPARE(info.size_bytes, QFileInfo(file).size());
  }

  // A cut file may be repaired by the reader or rejected, so both results pass. What must not
  // happen is a valid source with no pages, or a refusal without a message.
  void truncated_copy_is_refused_or_counted() {
    const PdfSourceInfo info = inspect_pdf_source(path(QStringLiteral("coupe.pdf")));
    QVERIFY(info.valid ? info.page_count > 0 : !info.error_message.isEmpty());
  }

  void refused_engine_falls_back_to_the_library() {
    qputenv("ZORVA_PDF_ENGINE", "foo");
    const int pages = count_pdf_pages(path(QStringLiteral("trois.pdf")));
    const bool locked = is_pdf_password_protected(path(QStringLiteral("verrou.pdf")));
    const bool open = is_pdf_password_protected(path(QStringLiteral("proprio.pdf")));
    // The variable applies to the whole process, and a failed check leaves the slot at once.
    // Results are therefore stored first and the variable cleared before any comparison, so a
    // failure cannot carry the setting into later tests.
    qunsetenv("ZORVA_PDF_ENGINE");
    QCOMPARE(pages, 3);
    QVERIFY(locked);
    QVERIFY(!open);
    QCOMPARE(count_pdf_pages(path(QStringLiteral("notes.txt"))), 0);
  }

  void destinations() {
    const QStringList sources{path(QStringLiteral("trois.pdf"))};
    QCOMPARE(validate_output_destination(sources, QStringLiteral("  ")), QStringLiteral("Aucune destination sélectionnée."));
    QCOMPARE(validate_output_destination(sources, path(QStringLiteral("out.txt"))), QStringLiteral("La destination doit être un fichier PDF."));
    // The file exists and is also the source, so this fixes the order of the checks: the source
    // message comes before the "already exists" one. The "./" shows that paths are compared after
    // being resolved.
    QCOMPARE(validate_output_destination(sources, path(QStringLiteral("./trois.pdf"))),
             QStringLiteral("La destination ne peut pas être identique à un PDF source."));
    QCOMPARE(validate_output_destination(sources, path(QStringLiteral("proprio.pdf"))),
             QStringLiteral("Ce fichier existe déjà. Choisissez un autre nom."));
    // On Linux, /sys/kernel exists but no ordinary file can be created in it, and /proc does not
    // allow new folders. Both hold even for root, unlike a folder that is merely read-only.
    QCOMPARE(validate_output_destination(sources, QStringLiteral("/sys/kernel/zorva.pdf")), NO_FOLDER_ACCESS);
    QCOMPARE(validate_output_destination(sources, QStringLiteral("/proc/zorva/out.pdf")), NO_FOLDER_ACCESS);
    const QString created = path(QStringLiteral("nouveau/sous/out.pdf"));
    QCOMPARE(validate_output_destination(sources, created), std::nullopt);
    QVERIFY(QFileInfo(QFileInfo(created).path()).isDir());
    // Accepting a destination creates its missing parent folders but must leave them empty. Hidden
    // entries are listed too, so a leftover write probe would be noticed, as would out.pdf itself.
    QCOMPARE(QDir(QFileInfo(created).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    // Windows rules: a destination that differs from a source only in case is that source.
    QCOMPARE(validate_output_destination({QStringLiteral("C:\\Dossiers\\Rapport.pdf")}, QStringLiteral("c:/dossiers/rapport.PDF"), true),
             QStringLiteral("La destination ne peut pas être identique à un PDF source."));
  }

  void produced_pdf_checks() {
    QCOMPARE(validate_output_pdf(path(QStringLiteral("absent.pdf")), 0), QStringLiteral("Aucun PDF produit."));
    QCOMPARE(validate_output_pdf(path(QStringLiteral("vide.pdf")), 0), QStringLiteral("Le PDF produit est vide."));
    QCOMPARE(validate_output_pdf(path(QStringLiteral("texte.pdf")), 0), QStringLiteral("Le fichier produit n'est pas un PDF valide."));
    // An expected count of 0 turns off the comparison with the total, but a document without pages
    // is still refused. That is why trois.pdf passes with 0 further down.
    QCOMPARE(validate_output_pdf(path(QStringLiteral("zero.pdf")), 0), QStringLiteral("Le PDF produit semble invalide."));
    QCOMPARE(validate_output_pdf(path(QStringLiteral("trois.pdf")), 4),
             QStringLiteral("Le nombre de pages du résultat (3) ne correspond pas au total attendu (4)."));
    QCOMPARE(validate_output_pdf(path(QStringLiteral("trois.pdf")), 0), std::nullopt);
    QCOMPARE(validate_output_pdf(path(QStringLiteral("trois.pdf")), 3), std::nullopt);
  }

  // With these sizes the marker starts at offsets 100, 8000, 9994 and 1976. Only the second is
  // refused: a marker too far from the end of a long file does not count.
  void minimal_structure_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("eof_from_end");  // where "%%EOF" starts, counted from the end
    QTest::addColumn<bool>("valid");
    QTest::newRow("1 500 bytes, EOF near the start") << 1500 << 1400 << true;
    QTest::newRow("10 000 bytes, EOF 2 000 before the end") << 10000 << 2000 << false;
    QTest::newRow("10 000 bytes, EOF at the end") << 10000 << 6 << true;
    QTest::newRow("3 000 bytes, EOF 1 024 before the end") << 3000 << 1024 << true;
  }

  void minimal_structure() {
    QFETCH(int, size);
    QFETCH(int, eof_from_end);
    QFETCH(bool, valid);
    // The header line is 9 bytes, so size - 9 filler bytes give exactly the requested size. The
    // marker replaces 5 bytes with 5, which keeps that size as long as eof_from_end is at least 5.
    QByteArray bytes = QByteArray("%PDF-1.4\n") + QByteArray(size - 9, 'x');
    bytes.replace(size - eof_from_end, 5, "%%EOF");
    const QString file = path(QStringLiteral("structure.pdf"));
    QVERIFY(test_support::write_file(file, bytes));
    QCOMPARE(minimal_pdf_structure_valid(file), valid);
    QVERIFY(!minimal_pdf_structure_valid(path(QStringLiteral("absent.pdf"))));
  }

  void small_routines() {
    QCOMPARE(truncate_text(QStringLiteral("  court  ")), QStringLiteral("court"));
    // The default limit is 400 characters and the ellipsis comes on top of it: 401 characters in,
    // 400 plus the ellipsis out.
    QCOMPARE(truncate_text(QStringLiteral("x").repeated(401)), QStringLiteral("x").repeated(400) + QStringLiteral("…"));
    QCOMPARE(truncate_text(QStringLiteral("abcdef"), 3), QStringLiteral("abc…"));
    QVERIFY(test_support::write_file(path(QStringLiteral("jetable.pdf")), "x"));
    safe_remove(path(QStringLiteral("jetable.pdf")));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("jetable.pdf"))));
    // safe_remove must leave a folder in place and accept an empty path without failing.
    safe_remove(path(QStringLiteral("dossier.pdf")));
    safe_remove(QString());
    QVERIFY(QFileInfo(path(QStringLiteral("dossier.pdf"))).isDir());
    QByteArray oracle;
    // The digest is compared with that of the system's sha256sum, which must be installed. It
    // prints 64 lower-case hexadecimal digits before the file name, hence left(64).
    QCOMPARE(test_support::run_program(QStringLiteral("sha256sum"), {path(QStringLiteral("notes.txt"))}, &oracle), 0);
    QCOMPARE(sha256_file(path(QStringLiteral("notes.txt"))), QString::fromLatin1(oracle.left(64)));
    CancelToken token;
    QVERIFY(!token.cancelled());
    token.request_cancel();
    QVERIFY(token.cancelled());
  }
};

// The test class is declared in a .cpp file, so its moc output has to be included here, after the
// class. Qt Test finds the slots through that generated code.
QTEST_MAIN(TestPdfOutputRoutines)
#include "test_pdf_output_routines.moc"
