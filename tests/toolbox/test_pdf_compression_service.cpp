// The compression service: its profiles, texts and checks, real Ghostscript runs on PDFs made
// here (scanned pages that shrink, a larger result, folders whose names hold "%"), and fake
// Ghostscripts for what a real run cannot stage: a sleeper cancelled or timed out, a flood on
// the error output, failures of each kind, a crash, a non-PDF, a blank page for a whole document,
// a destination taken meanwhile. No failure leaves a hidden temporary file or a destination
// behind.

#include "fake_ghostscript.h"
#include "pdf_factory.h"
#include "test_support.h"
#include "toolbox/toolbox_pdf_compression_service.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cmath>
#include <thread>

using namespace toolbox_pdf_compression_service;
using zorva_windows_external_process::ExternalProcessResultV0;
using zorva_windows_external_process::ProcessRunOptions;

namespace {

// Names starting with a dot are left out of a directory listing on Linux unless QDir::Hidden is
// given, so without that flag this list would be empty whatever a run left. Subfolders are not
// searched, and a folder that does not exist also gives an empty list.
QStringList leftovers(const QString& folder) {
  return QDir(folder).entryList({QStringLiteral(".zorva_gs_*"), QStringLiteral(".zorva_write_test_*")},
                                QDir::Files | QDir::Hidden);
}

// Reads the state letter of the process in /proc, so it works on Linux only. When the process is
// gone the file cannot be opened and the answer is false. A zombie ("Z") also counts as stopped:
// it has ended and only waits for its parent to collect it.
bool process_running(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray text = stat.readAll();
  // The process name stands in parentheses and may itself hold spaces or ")", so only the last ")"
  // ends it reliably. In "12 (a) b) S 1" the state is two characters after that last ")", past one
  // space, hence the + 2.
  const qsizetype name_end = text.lastIndexOf(')');
  return name_end > 0 && text.mid(name_end + 2, 1) != "Z";
}

bool write_scan(const QString& path, int pages) {
  QStringList texts;
  // Both %1 take the same number, because arg() replaces all occurrences of the lowest-numbered
  // marker: page 2 reads "Page 2 numérisée" above "article 2". The number of texts sets the number
  // of pages.
  for (int page = 1; page <= pages; ++page)
    texts << QStringLiteral("Page %1 numérisée\nContrat de bail commercial, article %1").arg(page);
  return pdf_factory::write_grainy_scan_pdf(path, texts);
}

}  // namespace

// QtTest runs the slots one after the other on a single object. The PDFs and the Ghostscript path
// set in initTestCase are therefore shared, while the tests that launch a compression write into
// folders of their own, so that a check for leftovers sees the files of one run only.
class PdfCompressionServiceTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString scan_;   // three scanned pages
  QString small_;  // one text page, smaller than the scan
  // It has as many pages as the scan and fewer bytes, so a fake Ghostscript can hand it back as a
  // believable compression of the scan: it passes the page count as well as the size comparison.
  QString small_three_;  // three text pages, smaller than the scan
  QString gs_;
  // Grows across tests and data rows and is never reset, so that two calls never get the same
  // generated folder name.
  int counter_ = 0;

  QString path(const QString& name) const { return dir_.filePath(name); }
  // Without a name the folder is cas_1, cas_2 and so on. A given name is used as it stands, and
  // mkpath accepts a folder that already exists without emptying it, so a caller that needs an
  // empty folder must pass a name not used before.
  QString fresh_folder(const QString& name = {}) {
    const QString folder = path(name.isEmpty() ? QStringLiteral("cas_%1").arg(++counter_) : name);
    QDir().mkpath(folder);
    return folder;
  }
  // QFile::copy does not overwrite, so the name must be free in the folder. The path is returned
  // whether or not the copy succeeded.
  QString copy_into(const QString& folder, const QString& source, const QString& name) {
    const QString target = QDir(folder).filePath(name);
    QFile::copy(source, target);
    return target;
  }

 private Q_SLOTS:
  // QtTest calls this slot before the others and skips them all when a check in it fails, so the
  // later tests can count on these files and on the Ghostscript path.
  void initTestCase() {
    scan_ = path(QStringLiteral("scan.pdf"));
    QVERIFY(write_scan(scan_, 3));
    small_ = path(QStringLiteral("petit.pdf"));
    QVERIFY(pdf_factory::write_text_pdf(small_, {QStringLiteral("Une page de texte")}));
    // The size order is a precondition of later tests, not a result: fakes return the small files
    // in place of the scan, and a default run keeps only a result that is smaller than its source.
    QVERIFY(QFileInfo(small_).size() < QFileInfo(scan_).size());
    small_three_ = path(QStringLiteral("petit_3.pdf"));
    QVERIFY(pdf_factory::write_text_pdf(small_three_, {QStringLiteral("Un"), QStringLiteral("Deux"), QStringLiteral("Trois")}));
    QVERIFY(QFileInfo(small_three_).size() < QFileInfo(scan_).size());
    gs_ = QStandardPaths::findExecutable(QStringLiteral("gs"));
    QVERIFY2(!gs_.isEmpty(), "Ghostscript (scripts/setup.sh) is needed");
  }

  void profiles_and_texts() {
    QStringList order;
    // Id and setting are joined into one string, so a single comparison fixes the ids, their
    // Ghostscript settings and the order in which the profiles are listed.
    for (const CompressionProfile& profile : COMPRESSION_PROFILES()) order << profile.profile_id + profile.pdfsettings;
    QCOMPARE(order, (QStringList{"high_quality/prepress", "balanced/ebook", "strong/screen"}));
    QCOMPARE(get_profile(QStringLiteral("strong")).warning, QStringLiteral("Les images peuvent paraître moins nettes."));
    // An unknown id gives the balanced profile rather than an error. The next test follows the
    // same fallback through a whole compression.
    QCOMPARE(get_profile(QStringLiteral("inconnu")).profile_id, QStringLiteral("balanced"));
    // Units change at 1024: 1023 is still shown in bytes, and 1536 / 1024 gives 1.5 Ko. A negative
    // size has no meaning and becomes a dash.
    QCOMPARE(format_size_bytes(1023), QStringLiteral("1023 o"));
    QCOMPARE(format_size_bytes(1536), QStringLiteral("1.5 Ko"));
    QCOMPARE(format_size_bytes(-1), QStringLiteral("—"));
    // 1572864 is 1.5 x 1024 x 1024, shown with two decimals in Mo where Ko has one. The percentage
    // is printed as given, not recomputed from the bytes.
    QCOMPARE(format_saved_summary(1572864, 37.5), QStringLiteral("-1.50 Mo (37.5 %)"));
    // The byte count alone decides: with 0 bytes saved the 12 % is ignored, and a negative saving
    // reads the same as none.
    QCOMPARE(format_saved_summary(0, 12.0), QStringLiteral("Aucune réduction"));
    QCOMPARE(format_saved_summary(-5, 0.0), QStringLiteral("Aucune réduction"));
    // Each argument is put in quotes, with inner quotes and backslashes escaped by a backslash.
    // Without the C++ escaping, the expected text is "gs" "a \"b\"" "c\\d".
    QCOMPARE(quoted_command_line({QStringLiteral("gs"), QStringLiteral("a \"b\""), QStringLiteral("c\\d")}),
             QStringLiteral("\"gs\" \"a \\\"b\\\"\" \"c\\\\d\""));
  }

  void command_line_and_unknown_profile() {
    // The order of the arguments is part of the check. In the output value "100%" becomes "100%%",
    // because Ghostscript treats "%" there as the start of a page-number format.
    QCOMPARE(build_ghostscript_command(QStringLiteral("/usr/bin/gs"), QStringLiteral("/d/in.pdf"),
                                       QStringLiteral("/d/100%/.zorva_gs_x.pdf"), QStringLiteral("/screen")),
             (QStringList{"/usr/bin/gs", "-sDEVICE=pdfwrite", "-dCompatibilityLevel=1.4", "-dNOPAUSE", "-dQUIET",
                          "-dBATCH", "-dPDFSETTINGS=/screen", "-sOutputFile=/d/100%%/.zorva_gs_x.pdf", "/d/in.pdf"}));
    // Index 6 is the -dPDFSETTINGS argument. "/printer" belongs to none of the three profiles, so
    // the builder puts the balanced setting in its place instead of passing it through.
    QCOMPARE(build_ghostscript_command("gs", "/d/in.pdf", "/d/o.pdf", "/printer").value(6),
             QStringLiteral("-dPDFSETTINGS=/ebook"));

    const QString folder = fresh_folder();
    QStringList seen;
    PdfCompressionService service(fake_ghostscript::record(gs_));
    const PdfCompressionResult result = service.compress(
        {.input_path = scan_,
         .output_path = QDir(folder).filePath(QStringLiteral("sortie.pdf")),
         .profile_id = QStringLiteral("maximale"),
         .subprocess_runner = [&seen](const QStringList& argv, const ProcessRunOptions&) {
           // The runner stands in for the launch of Ghostscript and keeps the argument list for
           // the checks below. Exit status 1 ends the job as a failure, which is enough here
           // because only the command matters.
           seen = argv;
           ExternalProcessResultV0 run;
           run.pid = 1;
           run.returncode = 1;
           return run;
         }});
    QVERIFY(seen.contains(QStringLiteral("-dPDFSETTINGS=/ebook")));
    // The result carries the id as it was asked for, not the profile that was used: "maximale" ran
    // with /ebook and still comes back as "maximale".
    QCOMPARE(result.profile_id, QStringLiteral("maximale"));
    QVERIFY(!result.success);
    QVERIFY(leftovers(folder).isEmpty());
  }

  // QtTest calls this once before the rows run, so the files are built a single time in a folder
  // with a fixed name. A row with an empty message expects the file to be accepted.
  void input_check_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message");
    const QString folder = fresh_folder(QStringLiteral("sources"));
    QVERIFY(pdf_factory::user_password_copy(small_, QDir(folder).filePath(QStringLiteral("verrou.pdf"))));
    QVERIFY(pdf_factory::owner_password_copy(small_, QDir(folder).filePath(QStringLiteral("proprio.pdf"))));
    QVERIFY(pdf_factory::truncated_copy(small_, QDir(folder).filePath(QStringLiteral("coupe.pdf"))));
    QVERIFY(pdf_factory::zero_page_pdf(QDir(folder).filePath(QStringLiteral("zero.pdf"))));
    QVERIFY(pdf_factory::looping_page_tree_pdf(QDir(folder).filePath(QStringLiteral("boucle.pdf"))));
    QVERIFY(test_support::write_file(QDir(folder).filePath(QStringLiteral("illisible.pdf")), "%PDF-1.4\n\x01\x9f garbage"));
    QVERIFY(test_support::write_file(QDir(folder).filePath(QStringLiteral("vide.pdf")), {}));
    QVERIFY(test_support::write_file(QDir(folder).filePath(QStringLiteral("x.pdf")), "du texte"));
    // The text file starts with a PDF header while x.pdf above holds plain text. The pair
    // separates the two checks: the first is refused for its name, the second for its content.
    QVERIFY(test_support::write_file(QDir(folder).filePath(QStringLiteral("note.txt")), "%PDF-1.4"));
    // This copy needs a file system that tells upper case from lower case, since x.pdf already
    // exists in the folder and QFile::copy would refuse to replace it.
    QVERIFY(QFile::copy(small_, QDir(folder).filePath(QStringLiteral("x.PDF"))));
    QDir().mkpath(QDir(folder).filePath(QStringLiteral("dossier.pdf")));
    const auto in = [folder](const char* name) { return QDir(folder).filePath(QString::fromUtf8(name)); };
    QTest::newRow("blank") << QStringLiteral("  ") << QStringLiteral("Aucun fichier sélectionné.");
    QTest::newRow("folder") << in("dossier.pdf") << QStringLiteral("Veuillez sélectionner un fichier PDF, pas un dossier.");
    QTest::newRow("missing") << in("absent.pdf") << QStringLiteral("Fichier source introuvable.");
    QTest::newRow("not a pdf name") << in("note.txt") << QStringLiteral("Veuillez sélectionner un fichier PDF.");
    QTest::newRow("0 bytes") << in("vide.pdf") << QStringLiteral("Le fichier PDF est vide.");
    QTest::newRow("text named x.pdf") << in("x.pdf") << QStringLiteral("Fichier PDF invalide ou corrompu.");
    QTest::newRow("user password")
        << in("verrou.pdf") << QStringLiteral("PDF protégé par mot de passe.\n\nDéverrouillez le document avant compression.");
    // A PDF with only an owner password opens without asking for one, so it is accepted, unlike
    // the row above whose user password is needed to read it.
    QTest::newRow("owner password only") << in("proprio.pdf") << QString();
    QTest::newRow("upper-case extension") << in("x.PDF") << QString();
    // Ghostscript judges what the library cannot open.
    QTest::newRow("truncated") << in("coupe.pdf") << QString();
    QTest::newRow("unreadable after the header") << in("illisible.pdf") << QString();
    // Ghostscript would make a blank page of these.
    QTest::newRow("zero pages") << in("zero.pdf") << QStringLiteral("PDF invalide ou illisible.");
    QTest::newRow("looping page tree") << in("boucle.pdf") << QStringLiteral("PDF invalide ou illisible.");
  }
  void input_check() {
    QFETCH(QString, file);
    QFETCH(QString, message);
    // The validator returns a message only when it objects. value_or turns "no objection" into an
    // empty string, which is what the accepted rows hold.
    QCOMPARE(validate_input_pdf(file).value_or(QString()), message);
  }

  void destination_check() {
    const QString folder = fresh_folder();
    const QString source = copy_into(folder, small_, QStringLiteral("rapport.pdf"));
    QCOMPARE(validate_output_destination(source, QStringLiteral(" ")), QStringLiteral("Aucune destination sélectionnée."));
    // The destination is the source written another way, with "/./" in its path. Comparing the two
    // texts would let it through, so the check has to compare the files they stand for.
    QCOMPARE(validate_output_destination(source, folder + QStringLiteral("/./rapport.pdf")),
             QStringLiteral("Le fichier de sortie ne peut pas être identique au fichier d'entrée."));
    QCOMPARE(validate_output_destination(source, QDir(folder).filePath(QStringLiteral("r.txt"))),
             QStringLiteral("La destination doit être un fichier PDF."));
    // Neither folder of "neuf/sous" exists yet. The check creates them itself, as the isDir() test
    // shows, so validating a destination has an effect on the disk. The extension is accepted in
    // upper case too.
    const QString nested = QDir(folder).filePath(QStringLiteral("neuf/sous/r.PDF"));
    QVERIFY(!validate_output_destination(source, nested));
    QVERIFY(QFileInfo(QFileInfo(nested).absolutePath()).isDir());
    // An ordinary file stands where the folder should be. Creating the folder then fails whatever
    // the rights of the user, so the row gives the same result when the tests run as root.
    QVERIFY(test_support::write_file(QDir(folder).filePath(QStringLiteral("fichier")), "x"));
    QCOMPARE(validate_output_destination(source, QDir(folder).filePath(QStringLiteral("fichier/r.pdf"))),
             QStringLiteral("Le dossier de destination n'est pas accessible."));
    // The destinations tried above must not leave a write-test file in the folder; leftovers()
    // looks for that name pattern as well as for Ghostscript's temporary output.
    QVERIFY(leftovers(folder).isEmpty());
  }

  void proposals() {
    const QString folder = fresh_folder();
    const QString source = copy_into(folder, small_, QStringLiteral("rapport.pdf"));
    QCOMPARE(propose_output_path(source), QDir(folder).filePath(QStringLiteral("rapport_compresse.pdf")));
    // The content does not matter, only that the name is taken. Numbering starts at 2: with the
    // plain name taken comes _2, and with _2 taken as well comes _3.
    QVERIFY(test_support::write_file(QDir(folder).filePath(QStringLiteral("rapport_compresse.pdf")), "x"));
    QCOMPARE(propose_output_path(source), QDir(folder).filePath(QStringLiteral("rapport_compresse_2.pdf")));
    QVERIFY(test_support::write_file(QDir(folder).filePath(QStringLiteral("rapport_compresse_2.pdf")), "x"));
    QCOMPARE(ensure_unique_output_path(QDir(folder).filePath(QStringLiteral("rapport_compresse.pdf"))),
             QDir(folder).filePath(QStringLiteral("rapport_compresse_3.pdf")));
    // The suffix is added again to a name that already ends with it. It is not recognised and
    // numbered, so the proposal is rapport_compresse_compresse.pdf although
    // rapport_compresse_2.pdf exists.
    QCOMPARE(propose_output_path(QDir(folder).filePath(QStringLiteral("rapport_compresse.pdf"))),
             QDir(folder).filePath(QStringLiteral("rapport_compresse_compresse.pdf")));
    // ".pdf" leaves nothing before the extension to build a name from, so "document" takes its
    // place.
    QCOMPARE(propose_output_path(QDir(folder).filePath(QStringLiteral(".pdf"))),
             QDir(folder).filePath(QStringLiteral("document_compresse.pdf")));
  }

  // These rows end before a result is made. The short code in technical_details tells the causes
  // apart without relying on the French text shown to the user.
  void early_failures_data() {
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("output_name");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("details");
    QTest::newRow("no ghostscript") << false << "a.pdf"
                                    << "Le moteur de compression doit être installé pour utiliser cet outil."
                                    << "ghostscript_absent";
    QTest::newRow("destination exists") << true << "pris.pdf"
                                        << "Le fichier de destination existe déjà. Choisissez un autre nom pour éviter tout écrasement."
                                        << "destination_exists";
    QTest::newRow("bad destination") << true << "a.txt" << "La destination doit être un fichier PDF."
                                     << "validation_output_failed";
  }
  void early_failures() {
    QFETCH(bool, installed);
    QFETCH(QString, output_name);
    QFETCH(QString, message);
    QFETCH(QString, details);
    const QString folder = fresh_folder();
    // The occupied file is created for all the rows, not only for the one that aims at it, so the
    // check after the run shows that the other refusals leave it alone as well.
    QVERIFY(test_support::write_file(QDir(folder).filePath(QStringLiteral("pris.pdf")), "occupé"));
    PdfCompressionService service(fake_ghostscript::record(installed ? gs_ : QString(), installed));
    const PdfCompressionResult result =
        service.compress({.input_path = scan_, .output_path = QDir(folder).filePath(output_name)});
    QCOMPARE(result.user_message, message);
    QCOMPARE(result.technical_details, details);
    QVERIFY(!result.success);
    QCOMPARE(test_support::read_file(QDir(folder).filePath(QStringLiteral("pris.pdf"))), QByteArray("occupé"));
    QVERIFY(leftovers(folder).isEmpty());
    // The same service is used again with a missing source. In the "no ghostscript" row this also
    // fixes the order of the checks: the source is judged before the absence of Ghostscript is
    // reported.
    const PdfCompressionResult bad_input =
        service.compress({.input_path = path(QStringLiteral("absent.pdf")), .output_path = QDir(folder).filePath("b.pdf")});
    QCOMPARE(bad_input.technical_details, QStringLiteral("validation_input_failed"));
  }

  void real_ghostscript_shrinks_a_scan() {
    const QString folder = fresh_folder();
    const QString output = QDir(folder).filePath(QStringLiteral("scan_compresse.pdf"));
    // The callbacks append to these lists, so both the values and the number of progress calls are
    // checked, not just the last one.
    QList<QPair<int, int>> progress;
    QStringList statuses;
    PdfCompressionService service(fake_ghostscript::record(gs_));
    const PdfCompressionResult result = service.compress(
        {.input_path = scan_,
         .output_path = output,
         .progress_callback = [&progress](int done, int total) { progress.append({done, total}); },
         .status_callback = [&statuses](const QString& text) { statuses << text; }});
    qInfo("scan %lld -> %lld bytes", result.input_size, result.output_size);
    QVERIFY2(result.success, qPrintable(result.user_message));
    QCOMPARE(result.user_message, QStringLiteral("Compression terminée."));
    QCOMPARE(result.output_path, output);
    QCOMPARE(result.input_size, QFileInfo(scan_).size());
    QCOMPARE(result.output_size, QFileInfo(output).size());
    QVERIFY(result.output_size < result.input_size);
    QCOMPARE(result.saved_bytes, result.input_size - result.output_size);
    // The percentage is rounded to one decimal: multiply by 1000, round, divide by 10. Saving 1
    // byte out of 3 gives 333.3, then 333, then 33.3.
    QCOMPARE(result.saved_percent,
             std::round(result.saved_bytes * 1000.0 / result.input_size) / 10.0);
    QVERIFY(format_saved_summary(result.saved_bytes, result.saved_percent).startsWith(QLatin1Char('-')));
    QVERIFY(result.warning.isEmpty());
    QVERIFY(result.duration_seconds > 0);
    // Progress has two steps only, nothing done and all done, and its total is the number of pages
    // of the source. It does not follow Ghostscript page by page.
    QCOMPARE(progress, (QList<QPair<int, int>>{{0, 3}, {3, 3}}));
    // value(0) gives an empty string when no status arrived, so the comparison fails normally
    // where an index into an empty list would stop the program.
    QCOMPARE(statuses.value(0), BUSY_STATUS);
    QCOMPARE(count_pdf_pages(output), 3);
    QVERIFY(pdf_factory::qpdf_check(output));
    QVERIFY(leftovers(folder).isEmpty());
  }

  // The light profile makes the scan larger: not kept by default, kept with a warning otherwise.
  void larger_result() {
    const QString folder = fresh_folder();
    const QString output = QDir(folder).filePath(QStringLiteral("plus_grand.pdf"));
    PdfCompressionService service(fake_ghostscript::record(gs_));
    const PdfCompressionResult kept_only_if_smaller =
        service.compress({.input_path = scan_, .output_path = output, .profile_id = QStringLiteral("high_quality")});
    QVERIFY(!kept_only_if_smaller.success);
    // no_useful_gain lets a caller tell "worked, but not worth keeping" from a real failure, since
    // success is false in both cases. The saving is then reported as 0, not as a negative number.
    QVERIFY(kept_only_if_smaller.no_useful_gain);
    QCOMPARE(kept_only_if_smaller.user_message, NO_GAIN_MESSAGE);
    QCOMPARE(kept_only_if_smaller.saved_bytes, 0);
    QVERIFY(!QFileInfo::exists(output));
    QVERIFY(leftovers(folder).isEmpty());

    // The same destination can be used again because the first run left nothing there; an existing
    // file would have been refused before the run.
    const PdfCompressionResult written = service.compress(
        {.input_path = scan_, .output_path = output, .profile_id = QStringLiteral("high_quality"), .keep_only_if_smaller = false});
    QVERIFY2(written.success, qPrintable(written.user_message));
    QVERIFY(written.output_size > written.input_size);
    QCOMPARE(written.warning,
             QStringLiteral("Le fichier compressé est plus volumineux que l'original.\nL'original n'a pas été modifié."));
    QCOMPARE(format_saved_summary(written.saved_bytes, written.saved_percent), QStringLiteral("Aucune réduction"));
    QVERIFY(QFileInfo(output).isFile());
  }

  void same_size_result() {
    const QString folder = fresh_folder();
    // The fake copies its input to its output byte for byte, which gives exactly the same size,
    // something a real Ghostscript run cannot be relied on to do.
    const QString copying = fake_ghostscript::write(folder, QStringLiteral("gs_copie"), "cp \"$src\" \"$out\"");
    const QString output = QDir(folder).filePath(QStringLiteral("meme.pdf"));
    PdfCompressionService service(fake_ghostscript::record(copying));
    const PdfCompressionResult discarded = service.compress({.input_path = small_, .output_path = output});
    // An equal size counts as no gain: a result has to be strictly smaller to be kept by default.
    QVERIFY(discarded.no_useful_gain);
    QVERIFY(!QFileInfo::exists(output));
    const PdfCompressionResult moved =
        service.compress({.input_path = small_, .output_path = output, .keep_only_if_smaller = false});
    QVERIFY(moved.success);
    QCOMPARE(moved.saved_bytes, 0);
    // When equal sizes are kept on request there is no warning, unlike the larger result in the
    // test above. The limit for the warning is therefore "larger", not "not smaller".
    QVERIFY(moved.warning.isEmpty());
    QCOMPARE(test_support::read_file(output), test_support::read_file(small_));
  }

  // Ghostscript reads its output value as a template: every "%" reaches it doubled.
  void percent_in_the_destination_folder_data() {
    QTest::addColumn<QString>("folder_name");
    // Left as it is, "%d" would be replaced by a page number, so the output would land under
    // another path than the one the service looks at afterwards.
    QTest::newRow("%d") << "pct%d dir";
    QTest::newRow("trailing %") << "100%";
    QTest::newRow("%%") << "%%x";
  }
  void percent_in_the_destination_folder() {
    QFETCH(QString, folder_name);
    // The row's name is added after arg() has run, so its "%" signs are never taken for markers.
    // The counter in front keeps the folder unique.
    const QString folder = fresh_folder(QStringLiteral("cas_%1_").arg(++counter_) + folder_name);
    const QString source = copy_into(folder, small_, QStringLiteral("source 50%.pdf"));
    const QString output = QDir(folder).filePath(QStringLiteral("sortie.pdf"));
    PdfCompressionService service(fake_ghostscript::record(gs_));
    // A single page of text may not shrink, so the size rule is switched off and only the handling
    // of the path decides. The source name holds a "%" too, and it must still be found.
    const PdfCompressionResult result =
        service.compress({.input_path = source, .output_path = output, .keep_only_if_smaller = false});
    QVERIFY2(result.success, qPrintable(result.user_message + QLatin1Char(' ') + result.technical_details));
    QCOMPARE(count_pdf_pages(output), 1);
    // Exactly two files may remain, the source and the result. Counting everything, hidden files
    // included, also catches an output written under a wrongly expanded name, which leftovers()
    // would miss.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2);
  }

  void fake_ghostscript_outcomes_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("success");
    // Twenty million bytes are far more than a pipe can hold. If the service waited for the end
    // without reading the error output, the script would block on its write and neither side would
    // go on. The script then delivers a valid result, so the flood alone must not count as a
    // failure.
    QTest::newRow("a flood on the error output")
        << QByteArray("head -c 20000000 /dev/zero | tr '\\0' x >&2\ncp \"$PETIT3\" \"$out\"") << "Compression terminée." << true;
    QTest::newRow("invalid") << QByteArray("echo 'Error: Invalid xref entry' >&2\nexit 1")
                             << "Fichier PDF invalide ou corrompu." << false;
    QTest::newRow("password") << QByteArray("echo 'This file requires a password for access.' >&2\nexit 1")
                              << "PDF protégé par mot de passe ou illisible." << false;
    // This text goes to the standard output, unlike the rows around it, so the service has to
    // search both streams for the words that choose the message.
    QTest::newRow("permission") << QByteArray("echo 'Operation not permitted'\nexit 1")
                                << "PDF protégé ou non autorisé à la lecture." << false;
    QTest::newRow("silent failure") << QByteArray("exit 3") << "Échec Ghostscript.\n\nErreur inconnue." << false;
    QTest::newRow("other failure") << QByteArray("echo 'Unrecoverable error' >&2\nexit 1")
                                   << "Échec Ghostscript.\n\nUnrecoverable error" << false;
    // $$ is the shell's own process number, so the script dies from a signal instead of returning
    // an exit status. With no text to quote, the message is the same as for the silent failure.
    QTest::newRow("crash") << QByteArray("kill -SEGV $$") << "Échec Ghostscript.\n\nErreur inconnue." << false;
    QTest::newRow("not a pdf") << QByteArray("echo bonjour > \"$out\"") << "Le fichier produit n'est pas un PDF valide."
                               << false;
    // Exit status 0 is not trusted on its own: a missing file and a file that is not a PDF are
    // both failures, each with its own message.
    QTest::newRow("nothing written") << QByteArray("exit 0") << "Ghostscript n'a pas produit de fichier PDF valide."
                                     << false;
  }
  void fake_ghostscript_outcomes() {
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    QFETCH(bool, success);
    const QString folder = fresh_folder();
    // The PETIT3 line comes before the row's body so that the body can use it. The rows are built
    // without knowing the temporary folder, and the single quotes keep the shell from changing the
    // path, provided it holds no single quote itself.
    const QString fake = fake_ghostscript::write(folder, QStringLiteral("gs"), "PETIT3='" + small_three_.toUtf8() + "'\n" + body);
    const QString output = QDir(folder).filePath(QStringLiteral("sortie.pdf"));
    PdfCompressionService service(fake_ghostscript::record(fake));
    const PdfCompressionResult result = service.compress({.input_path = scan_, .output_path = output});
    QCOMPARE(result.user_message, message);
    QCOMPARE(result.success, success);
    // The destination must exist exactly when the run succeeded, so a single comparison covers
    // both kinds of row.
    QCOMPARE(QFileInfo::exists(output), success);
    QVERIFY(leftovers(folder).isEmpty());
    // For the rows that fail with status 1, the details begin with the quoted command, whose first
    // word is the path of the script. Their length is limited, so a long command or a long output
    // cannot fill them without bound.
    if (!success && body.contains("exit 1")) {
      QVERIFY(result.technical_details.startsWith(QStringLiteral("cmd=\"") + fake + QLatin1Char('"')));
      QVERIFY(result.technical_details.size() <= 401);
    }
  }

  // Ghostscript 10 answers some damaged files with exit status 0 and one blank page: a result
  // without the source's pages is never kept.
  void blank_page_for_a_whole_document() {
    const QString folder = fresh_folder();
    const QString blank = QDir(folder).filePath(QStringLiteral("blanc.pdf"));
    // An empty text makes a one-page scan without words. It is a well-formed PDF and the fake
    // returns status 0, so the page count is what has to give the result away.
    QVERIFY(pdf_factory::write_scanned_pdf(blank, {QString()}));
    const QString fake = fake_ghostscript::write(folder, QStringLiteral("gs"), "cp '" + blank.toUtf8() + "' \"$out\"");
    const QString source = copy_into(folder, scan_, QStringLiteral("trente.pdf"));
    const QByteArray before = test_support::read_file(source);
    const QString output = QDir(folder).filePath(QStringLiteral("sortie.pdf"));
    PdfCompressionService service(fake_ghostscript::record(fake));
    const PdfCompressionResult result = service.compress({.input_path = source, .output_path = output});
    QVERIFY(!result.success);
    QCOMPARE(result.user_message, QStringLiteral("La compression a échoué : le résultat compte 1\u00A0page au lieu de 3.\n"
                                                 "L'original n'a pas été modifié."));
    QCOMPARE(test_support::read_file(source), before);
    QVERIFY(!QFileInfo::exists(output));
    QVERIFY(leftovers(folder).isEmpty());
  }

  void sources_refused_before_ghostscript_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("zero pages") << "zero";
    QTest::newRow("page tree looping at 100 levels") << "loop";
    QTest::newRow("page tree 10 000 levels deep") << "deep";
  }
  void sources_refused_before_ghostscript() {
    QFETCH(QString, kind);
    const QString folder = fresh_folder();
    const QString source = QDir(folder).filePath(QStringLiteral("source.pdf"));
    QVERIFY(kind == QLatin1String("zero")   ? pdf_factory::zero_page_pdf(source)
            : kind == QLatin1String("loop") ? pdf_factory::looping_page_tree_pdf(source)
                                            : pdf_factory::deep_page_tree_pdf(source, 10000));
    // The fake creates this file as its first act. Its absence after the run proves that
    // Ghostscript was not launched at all, which the message alone could not show.
    const QString ran = QDir(folder).filePath(QStringLiteral("lance"));
    const QString fake = fake_ghostscript::write(folder, QStringLiteral("gs"), "touch '" + ran.toUtf8() + "'\ncp \"$src\" \"$out\"");
    const QString output = QDir(folder).filePath(QStringLiteral("sortie.pdf"));
    PdfCompressionService service(fake_ghostscript::record(fake));
    // The size rule is off because the fake returns a copy of equal size. If the source were let
    // through, it could not then be dropped merely for lack of gain.
    const PdfCompressionResult result =
        service.compress({.input_path = source, .output_path = output, .keep_only_if_smaller = false});
    QCOMPARE(result.user_message, QStringLiteral("PDF invalide ou illisible."));
    QCOMPARE(result.technical_details, QStringLiteral("validation_input_failed"));
    QVERIFY(!QFileInfo::exists(ran));
    QVERIFY(!QFileInfo::exists(output));
  }

  // Ghostscript repairs several files that the library cannot count: their result is kept when it
  // has a page, as before.
  void uncountable_source_still_compressed() {
    const QString folder = fresh_folder();
    const QString source = QDir(folder).filePath(QStringLiteral("abime.pdf"));
    // A header and an end mark surround 200,000 bytes of noise. That bulk also leaves the small
    // PDF returned by the fake smaller than the source, as a default run requires.
    QVERIFY(test_support::write_file(source, "%PDF-1.4\n" + QByteArray(200000, '\x9f') + "\n%%EOF\n"));
    // Here 0 means that the pages could not be counted. The service must not mix this up with a
    // readable PDF that has no page, which the previous test expects to be refused.
    QCOMPARE(count_pdf_pages(source), 0);
    const QString fake = fake_ghostscript::write(folder, QStringLiteral("gs"), "cp '" + small_.toUtf8() + "' \"$out\"");
    const QString output = QDir(folder).filePath(QStringLiteral("repare.pdf"));
    PdfCompressionService service(fake_ghostscript::record(fake));
    const PdfCompressionResult result = service.compress({.input_path = source, .output_path = output});
    QCOMPARE(result.user_message, QStringLiteral("Compression terminée."));
    QVERIFY(result.success);
    QCOMPARE(test_support::read_file(output), test_support::read_file(small_));
  }

  void ghostscript_that_cannot_start() {
    const QString folder = fresh_folder();
    // The program path lies in a folder that was never created, so the start itself fails, which
    // is a different outcome from a Ghostscript that starts and returns an error.
    PdfCompressionService service(fake_ghostscript::record(QDir(folder).filePath(QStringLiteral("absent/gs"))));
    const PdfCompressionResult result =
        service.compress({.input_path = scan_, .output_path = QDir(folder).filePath(QStringLiteral("s.pdf"))});
    QVERIFY(result.user_message.startsWith(QStringLiteral("Impossible de lancer Ghostscript.\n\n")));
    QVERIFY(!result.technical_details.isEmpty());
    QVERIFY(leftovers(folder).isEmpty());
  }

  // A file that appears at the destination while Ghostscript runs stays as it is.
  void destination_taken_meanwhile() {
    const QString folder = fresh_folder();
    const QString output = QDir(folder).filePath(QStringLiteral("sortie.pdf"));
    // The destination is free when compress() checks it and taken when the result is ready. Only a
    // second refusal to overwrite, when the result is put in place, can keep the other file, so
    // the first check must not be relied on alone.
    const QString fake = fake_ghostscript::write(
        folder, QStringLiteral("gs"), "echo intrus > '" + output.toUtf8() + "'\ncp '" + small_three_.toUtf8() + "' \"$out\"");
    PdfCompressionService service(fake_ghostscript::record(fake));
    const PdfCompressionResult result = service.compress({.input_path = scan_, .output_path = output});
    QCOMPARE(result.user_message,
             QStringLiteral("Le fichier de destination existe déjà. Choisissez un autre nom pour éviter tout écrasement."));
    QCOMPARE(test_support::read_file(output), QByteArray("intrus\n"));
    QVERIFY(leftovers(folder).isEmpty());
  }

  void name_too_long_for_the_system() {
    const QString folder = fresh_folder();
    // 296 letters and ".pdf" make 300 characters, above the 255 bytes that the usual Linux file
    // systems allow for one name. The fake returns a good three-page result, so the name is the
    // only cause of failure.
    const QString output = QDir(folder).filePath(QString(296, QLatin1Char('n')) + QStringLiteral(".pdf"));
    const QString fake = fake_ghostscript::write(folder, QStringLiteral("gs"), "cp '" + small_three_.toUtf8() + "' \"$out\"");
    PdfCompressionService service(fake_ghostscript::record(fake));
    const PdfCompressionResult result = service.compress({.input_path = scan_, .output_path = output});
    QVERIFY2(result.user_message.startsWith(QStringLiteral("Impossible d'écrire le fichier compressé.\n\n")),
             qPrintable(result.user_message));
    QVERIFY(leftovers(folder).isEmpty());
  }

  // A sleeping Ghostscript that ignores the request to end, with a child of its own: the token
  // or the service's cancel stops both within 4 s; a 2 s time-out stops them too.
  void stopping_a_sleeping_ghostscript_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("token") << "token";
    QTest::newRow("service cancel") << "service";
    QTest::newRow("time-out") << "timeout";
  }
  void stopping_a_sleeping_ghostscript() {
    QFETCH(QString, how);
    const QString folder = fresh_folder();
    const QString pids = QDir(folder).filePath(QStringLiteral("pids"));
    // The script ignores TERM, and its sleep inherits that, so only a forced kill ends either of
    // them. It leaves a partial output to be cleaned up, then writes both process numbers. They
    // come last, so a non-empty pids file means that everything before it is in place.
    const QString fake = fake_ghostscript::write(
        folder, QStringLiteral("gs"),
        "trap '' TERM\necho partiel > \"$out\"\nsleep 30 &\necho $$ $! > '" + pids.toUtf8() + "'\nwait");
    const QString output = QDir(folder).filePath(QStringLiteral("sortie.pdf"));
    QCOMPARE(STOP_GRACE_SECONDS, 2.0);  // the service's own grace
    const double grace = 0.3;  // what this Ghostscript, which ignores the polite stop, is given
    // The cancel rows get a limit of 60 seconds, so that the time-out cannot end the run before
    // the cancel does. The short grace keeps the test quick, since a process that ignores TERM
    // uses all of it.
    PdfCompressionService service(fake_ghostscript::record(fake), how == QLatin1String("timeout") ? 2 : 60, {}, grace);
    CancelToken token;
    PdfCompressionResult result;
    QElapsedTimer clock;
    clock.start();
    // compress() blocks until the run is over, so it has a thread of its own while the test thread
    // cancels. The result is written by that thread and may be read only after join().
    std::thread job([&] { result = service.compress({.input_path = scan_, .output_path = output, .cancel_token = &token}); });
    if (how != QLatin1String("timeout")) {
      QTRY_VERIFY(QFileInfo(pids).size() > 0);  // the TERM trap is set, the sleep runs
      // From here the clock measures only the time between the cancel and the end of the job,
      // without the start of the script. In the time-out row it keeps running from the launch.
      clock.restart();
      if (how == QLatin1String("token"))
        token.request_cancel();
      else
        service.request_cancel();
    }
    job.join();
    if (how == QLatin1String("timeout")) {
      QCOMPARE(result.user_message, QStringLiteral("Compression interrompue (délai dépassé)."));
      QCOMPARE(result.technical_details, QStringLiteral("timeout"));
      // A time-out is not reported as a cancel, so a caller can tell a stop that the user asked
      // for from one that the service decided.
      QVERIFY(!result.cancelled);
    } else {
      QCOMPARE(result.user_message, QStringLiteral("Compression annulée."));
      QCOMPARE(result.technical_details, QStringLiteral("cancelled"));
      QVERIFY(result.cancelled);
    }
    // The cancel rows have 4000 ms. The time-out row has 6000 ms, because its clock also counts
    // the 2 seconds before the limit is reached.
    QVERIFY2(clock.elapsed() < 4000 + (how == QLatin1String("timeout") ? 2000 : 0), qPrintable(QString::number(clock.elapsed())));
    // The file holds one line such as "120 121": the script and its sleep. Checking both shows
    // that the child was stopped as well as its parent. QTRY_VERIFY polls, because a killed
    // process may take a moment to disappear.
    for (const QByteArray& pid : test_support::read_file(pids).trimmed().split(' ')) QTRY_VERIFY(!process_running(pid.toLongLong()));
    QVERIFY(!QFileInfo::exists(output));
    QVERIFY(leftovers(folder).isEmpty());
  }

  void cancel_before_the_run() {
    const QString folder = fresh_folder();
    CancelToken token;
    // The token is raised before compress() is called, so the service has to look at it rather
    // than wait for a change during the run.
    token.request_cancel();
    PdfCompressionService service(fake_ghostscript::record(gs_));
    const PdfCompressionResult result = service.compress(
        {.input_path = scan_, .output_path = QDir(folder).filePath(QStringLiteral("s.pdf")), .cancel_token = &token});
    QVERIFY(result.cancelled);
    QCOMPARE(result.user_message, QStringLiteral("Compression annulée."));
    // Stronger than the leftovers() check: no file of any name may be in the folder, neither a
    // result nor a temporary one.
    QVERIFY(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
  }
};

// Supplies main() with an application object and runs the private slots. The .moc file is included
// below because a Q_OBJECT class defined in a .cpp file needs its generated code in the same
// translation unit.
QTEST_MAIN(PdfCompressionServiceTest)
#include "test_pdf_compression_service.moc"
