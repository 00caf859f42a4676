// The OCR tool's path forms, input and destination checks, proposed names, document analysis,
// language listing, readiness tests, result records and messages.

#include "ocr_fixtures.h"
#include "output_capture.h"
#include "pdf_factory.h"
#include "test_support.h"
#include "toolbox/toolbox_ocr_file_service.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace toolbox_ocr_file_service;

namespace {

using Message = std::optional<QString>;

// An accented letter such as é is one code unit in this form and two in the form nfd gives (e plus
// a combining accent). The same visible name therefore makes two different file names wherever the
// file system compares names byte by byte.
QString nfc(const QString& text) { return text.normalized(QString::NormalizationForm_C); }
QString nfd(const QString& text) { return text.normalized(QString::NormalizationForm_D); }

// n letters and digits, spread between blanks and punctuation that do not count.
QString meaningful(int count) {
  // meaningful(3) builds "0, b 2 " and the tail adds " — !?", which is 12 characters of which 3
  // count. Tests rely on exact totals such as 31, 32, 40 and 50, so the filler may only hold
  // characters that meaningful_text_length skips.
  QString text;
  for (int index = 0; index < count; ++index) {
    text += QChar(index % 2 ? u'a' + index % 26 : u'0' + index % 10);
    text += index % 3 ? QStringLiteral(" ") : QStringLiteral(", ");
  }
  return text + QStringLiteral(" — !?");
}

}  // namespace

// QtTest runs initTestCase first, and calls a slot that has a matching _data slot once for each
// row of its table. The folder dir_ lives as long as the object, so a file written by one test is
// still there for later ones; checks that need an untouched folder make their own QTemporaryDir.
class TestOcrChecks : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString text_pdf_;

  QString path(const QString& name) const { return dir_.filePath(name); }

 private Q_SLOTS:
  void initTestCase() {
    text_pdf_ = path(QStringLiteral("Scan.PDF"));
    // Both pages hold 40 counted characters, above the 32 that make a page count as text, so the
    // analysis finds no page to recognise. Tests read or copy this PDF and must leave it as it is.
    QVERIFY(pdf_factory::write_text_pdf(text_pdf_, {meaningful(40), meaningful(40)}));
  }

  void source_path_takes_the_form_on_disk_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("expected");
    const QString name = QStringLiteral("Procès-verbal été.png");
    QTest::newRow("stored NFD, given NFC") << nfd(name) << nfc(name) << nfd(name);
    QTest::newRow("stored NFC, given NFD") << nfc(name) << nfd(name) << nfc(name);
    QTest::newRow("exact form") << nfc(name) << nfc(name) << nfc(name);
    // With no file in either form there is nothing to prefer, so the path comes back as it was
    // given, still in NFD. An empty stored name tells the test to write no file.
    QTest::newRow("neither form: the exact one") << QString() << nfd(QStringLiteral("Absent é.png"))
                                                 << nfd(QStringLiteral("Absent é.png"));
  }
  void source_path_takes_the_form_on_disk() {
    QFETCH(QString, stored);
    QFETCH(QString, given);
    QFETCH(QString, expected);
    // A new folder for each row keeps the two forms of a name from existing side by side, which
    // would let the exact form win and hide the search for the other one.
    QTemporaryDir folder;
    if (!stored.isEmpty()) QVERIFY(test_support::write_file(QDir(folder.path()).filePath(stored), "png"));
    // The blanks around the path must be trimmed before the lookup, otherwise no form of the name
    // would be found.
    const QString resolved = resolve_source_path(QStringLiteral("  ") + QDir(folder.path()).filePath(given) + u' ');
    QCOMPARE(resolved, QDir(folder.path()).filePath(expected));
    // Destinations are always written in NFC.
    QCOMPARE(ocr_output_path(QDir(folder.path()).filePath(nfd(QStringLiteral("Résumé.pdf")))),
             QDir(folder.path()).filePath(nfc(QStringLiteral("Résumé.pdf"))));
  }

  void missing_source_writes_the_path_line() {
    // The name is in NFD so that the reported line also shows that a failed lookup leaves the
    // given form alone: raw_path and selected_path must both carry it unchanged.
    const QString missing = path(nfd(QStringLiteral("Déclaration.pdf")));
    // The recorder and the capture must both exist before the check runs, because the same line is
    // expected once on the output and once in the log category.
    const ocr_fixtures::CategoryRecorder log("zorva.ocr");
    test_support::OutputCapture capture;
    const Message message = validate_input_file(missing);
    capture.finish();
    QCOMPARE(message, Message(QStringLiteral("Fichier introuvable.")));
    const QStringList lines = test_support::lines_starting_with(capture.output(), "[OCR][PATH]");
    QCOMPARE(lines.size(), 1);
    QCOMPARE(log.messages(), QStringList{QStringLiteral("critical ") + lines.first()});
    // The two %1 markers are filled by the single arg call, since arg replaces every occurrence of
    // the lowest numbered marker.
    QCOMPARE(lines.first(), QStringLiteral("[OCR][PATH] raw_path=%1 exact_exists=False nfc_exists=False nfd_exists=False "
                                           "selected_path=%1")
                                .arg(missing));
  }

  void line_break_in_a_name_cannot_forge_a_line() {
    test_support::OutputCapture capture;
    // The name holds a real line break. Written raw, the text after it would begin a line of its
    // own and read as an [OCR][ERROR] record.
    validate_input_file(path(QStringLiteral("a\n[OCR][ERROR] stage=forged.png")));
    const QByteArray written = capture.finish();
    QVERIFY(test_support::lines_starting_with(written, "[OCR][ERROR]").isEmpty());
    const QStringList lines = test_support::lines_starting_with(capture.output(), "[OCR][PATH]");
    QVERIFY(!lines.isEmpty());
    // The break must appear as a backslash followed by n, which keeps the whole name readable
    // inside one [OCR][PATH] line.
    QVERIFY(lines.first().contains(QStringLiteral("a\\n[OCR][ERROR] stage=forged.png")));
  }

  // An empty Message means that the file is accepted. A refusal carries the exact sentence shown
  // to the user, so rewording one in the service breaks its row here.
  void input_check_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("content");  // "pdf", "text", "encrypted", "empty_pdf", "truncated", "folder", "none", "bytes" or ""
    QTest::addColumn<bool>("heic_ok");
    QTest::addColumn<Message>("expected");
    QTest::newRow("PDF with capitals") << "Scan.PDF" << "pdf" << true << Message();
    // The content is no complete picture, yet the row expects acceptance: pictures are judged by
    // extension and size, and decoding them is left to the later work.
    QTest::newRow("JPEG with capitals, not opened") << "photo.JPEG" << "bytes" << true << Message();
    QTest::newRow("HEIC allowed") << "x.heic" << "bytes" << true << Message();
    QTest::newRow("HEIC refused") << "x.heic" << "bytes" << false
                                  << Message(QStringLiteral("Le format HEIC n'est pas pris en charge sur cette installation."));
    // No file is made for this row and the check receives an empty path, which must be told apart
    // from a path that leads nowhere.
    QTest::newRow("blank") << "" << "none" << true << Message(QStringLiteral("Chemin invalide."));
    QTest::newRow("folder") << "dossier.pdf" << "folder" << true
                            << Message(QStringLiteral("Veuillez sélectionner un fichier, pas un dossier."));
    QTest::newRow("program") << "facture.exe" << "bytes" << true << Message(QStringLiteral("Format non pris en charge."));
    QTest::newRow("archive") << "archive.zip" << "bytes" << true << Message(QStringLiteral("Format non pris en charge."));
    QTest::newRow("other format") << "notes.txt" << "bytes" << true << Message(QStringLiteral("Format non pris en charge."));
    QTest::newRow("empty picture") << "x.png" << "" << true << Message(QStringLiteral("Le fichier est vide."));
    // A file that is no PDF at all and a real PDF that cannot be read get different sentences, as
    // this row and the truncated one below show.
    QTest::newRow("text named PDF") << "x.pdf" << "text" << true << Message(QStringLiteral("Fichier PDF invalide."));
    QTest::newRow("password") << "secret.pdf" << "encrypted" << true << Message(QStringLiteral("PDF protégé par mot de passe."));
    QTest::newRow("no page") << "vide.pdf" << "empty_pdf" << true << Message(QStringLiteral("PDF invalide ou illisible."));
    QTest::newRow("truncated") << "coupe.pdf" << "truncated" << true << Message(QStringLiteral("PDF invalide ou illisible."));
    // The content column also takes "loop", "deep" and "deep100". A page tree that leads back to
    // itself has no end, so the check must stop by itself and answer instead of walking on.
    QTest::newRow("page tree looping") << "boucle.pdf" << "loop" << true << Message(QStringLiteral("PDF invalide ou illisible."));
    // Depth alone is enough for a refusal here, while the row below with 100 levels must pass. A
    // limit on depth therefore has to lie between these two values.
    QTest::newRow("page tree 10 000 levels deep")
        << "profond.pdf" << "deep" << true << Message(QStringLiteral("PDF invalide ou illisible."));
    QTest::newRow("page tree 100 levels deep") << "arbre.pdf" << "deep100" << true << Message();
  }
  void input_check() {
    QFETCH(QString, name);
    QFETCH(QString, content);
    QFETCH(bool, heic_ok);
    QFETCH(Message, expected);
    QTemporaryDir folder;
    const QString file = name.isEmpty() ? QString() : QDir(folder.path()).filePath(name);
    if (content == QLatin1String("pdf")) QVERIFY(QFile::copy(text_pdf_, file));
    if (content == QLatin1String("text")) QVERIFY(test_support::write_file(file, "Ceci n'est pas un PDF.\n"));
    // The same bytes serve the .JPEG, .heic, .exe, .zip and .txt rows, so what differs between
    // their answers comes from the file name and heic_ok.
    if (content == QLatin1String("bytes")) QVERIFY(test_support::write_file(file, "\xff\xd8\xff stand-in"));
    if (content.isEmpty()) QVERIFY(test_support::write_file(file, {}));
    if (content == QLatin1String("encrypted")) QVERIFY(pdf_factory::user_password_copy(text_pdf_, file));
    if (content == QLatin1String("empty_pdf")) QVERIFY(pdf_factory::zero_page_pdf(file));
    if (content == QLatin1String("truncated")) QVERIFY(pdf_factory::truncated_copy(text_pdf_, file, 0.3));
    if (content == QLatin1String("folder")) QVERIFY(QDir().mkpath(file));
    if (content == QLatin1String("loop")) QVERIFY(pdf_factory::looping_page_tree_pdf(file));
    if (content == QLatin1String("deep")) QVERIFY(pdf_factory::deep_page_tree_pdf(file, 10000));
    if (content == QLatin1String("deep100")) QVERIFY(pdf_factory::deep_page_tree_pdf(file, 100));
    QCOMPARE(validate_input_file(file, heic_ok), expected);
  }

  // The rule is to take off the last extension, take off one exact "_OCR" ending if there is one,
  // then add "_OCR.pdf". Proposing a name for a file that was already produced thus gives the same
  // name again.
  void proposed_names_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "Contrat.pdf" << "Contrat_OCR.pdf";
    QTest::newRow("already proposed") << "Contrat_OCR.pdf" << "Contrat_OCR.pdf";
    // The ending is compared with its capitals, so "_ocr" is an ordinary part of the name and a
    // second ending is added.
    QTest::newRow("other capitals kept") << "Contrat_ocr.pdf" << "Contrat_ocr_OCR.pdf";
    // The stem Contrat_OCR_OCR loses one ending and becomes Contrat_OCR, then gains one again.
    // Stripping repeatedly would give Contrat_OCR.pdf.
    QTest::newRow("ending dropped once") << "Contrat_OCR_OCR.png" << "Contrat_OCR_OCR.pdf";
    QTest::newRow("last extension only") << "scan.2024.jpeg" << "scan.2024_OCR.pdf";
    // A dot in first place belongs to the name, so the stem is ".pdf" itself and not an empty
    // string.
    QTest::newRow("leading dot opens none") << ".pdf" << ".pdf_OCR.pdf";
  }
  void proposed_names() {
    QFETCH(QString, source);
    QFETCH(QString, expected);
    QCOMPARE(propose_output_basename(path(source)), expected);
  }

  void destination_check_data() {
    QTest::addColumn<QString>("destination");  // relative to the test folder unless absolute
    QTest::addColumn<Message>("expected");
    QTest::newRow("free, folder created") << "nouveau/sous/Contrat_OCR.pdf" << Message();
    // The expected sentence is taken from the merge service, which ties both tools to one rule for
    // file names.
    QTest::newRow("name with a colon") << "out/a:b.pdf" << toolbox_pdf_merge_service::validate_output_basename(QStringLiteral("a:b.pdf"));
    QTest::newRow("the source itself") << "Scan.PDF" << Message(QStringLiteral("Le PDF final ne peut pas remplacer le fichier source."));
    // Scan.PDF is a file, so the system would not walk through it to "..". The path has to be
    // reduced as text before it is compared with the source.
    QTest::newRow("the source, another spelling") << "Scan.PDF/../Scan.PDF" << Message(QStringLiteral("Le PDF final ne peut pas remplacer le fichier source."));
    QTest::newRow("not a PDF") << "out/Contrat.png" << Message(QStringLiteral("La destination doit être un fichier PDF."));
    QTest::newRow("taken") << "taken.pdf" << Message(QStringLiteral("Ce fichier existe déjà. Choisissez un autre nom."));
    // The parent folder would have to be created below a regular file, which fails even for a
    // privileged user.
    QTest::newRow("folder under a file") << "taken.pdf/sous/x.pdf" << Message(QStringLiteral("Le dossier de destination n'est pas accessible."));
    // /proc exists as a folder but takes no new files, whatever the rights of the user running the
    // test, so checking that the folder exists is not enough.
    QTest::newRow("folder refusing files") << "/proc/x_OCR.pdf" << Message(QStringLiteral("Le dossier de destination n'est pas accessible."));
  }
  void destination_check() {
    QFETCH(QString, destination);
    QFETCH(Message, expected);
    // The file is written again for each row, and the last comparison of the test proves that no
    // check has altered it, the refused rows included.
    QVERIFY(test_support::write_file(path(QStringLiteral("taken.pdf")), "someone's"));
    const QString target = destination.startsWith(u'/') ? destination : path(destination);
    const Message message = validate_output_destination(text_pdf_, target);
    QCOMPARE(message, expected);
    if (!expected) {
      // Acceptance has a side effect: the missing folders are created. The folder must then be
      // empty, so any file used to try out writing has to be gone, hidden ones too.
      QVERIFY(QFileInfo(QFileInfo(target).path()).isDir());
      QCOMPARE(QDir(QFileInfo(target).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
    QCOMPARE(test_support::read_file(path(QStringLiteral("taken.pdf"))), QByteArray("someone's"));
  }

  void meaningful_characters_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    QTest::newRow("blanks and punctuation") << " \t\n.,;:!?—«»()[]%€$+=/\\" << 0;
    // Three letters in Été, four digits in 2024, then n and 7 make 9. The colon and the degree
    // sign do not count.
    QTest::newRow("accented letters and digits") << "Été 2024 : n° 7" << 9;
    // Six Cyrillic letters, two Chinese characters and five Arabic letters make 13, so counting
    // must go by Unicode class and not by the Latin alphabet.
    QTest::newRow("other scripts") << "Привет 東京 مرحبا" << 13;
    QTest::newRow("absent") << QString() << 0;
  }
  void meaningful_characters() {
    QFETCH(QString, text);
    QFETCH(int, count);
    QCOMPARE(meaningful_text_length(text), count);
  }

  void analysis_counts_pages_with_text() {
    const QString mixed = path(QStringLiteral("seuil.pdf"));
    // The two pages sit on either side of the limit: 31 counted characters still call for
    // recognition, 32 do not. The checks below test the limit first on plain text, then through a
    // PDF that is written and read back.
    QVERIFY(pdf_factory::write_text_pdf(mixed, {meaningful(31), meaningful(32)}));
    QVERIFY(!page_has_selectable_text_from_extract(meaningful(31)));
    QVERIFY(page_has_selectable_text_from_extract(meaningful(32)));
    const OcrAnalysisResult threshold = analyze_document(mixed);
    QVERIFY(threshold.valid);
    QCOMPARE(threshold.page_count, 2);
    // Pages are numbered from 0 in both lists, so the first page, with 31 characters, is page 0.
    QCOMPARE(threshold.pages_needing_ocr, QList<int>{0});
    QCOMPARE(threshold.pages_with_text, QList<int>{1});
    QCOMPARE(threshold.diagnostic, DIAGNOSTIC_PARTIAL);
    QCOMPARE(threshold.user_message, QStringLiteral("Certaines pages nécessitent un OCR."));

    const OcrAnalysisResult searchable = analyze_document(text_pdf_);
    QVERIFY(searchable.valid);
    QCOMPARE(searchable.diagnostic, DIAGNOSTIC_ALREADY_SEARCHABLE);
    QCOMPARE(searchable.user_message, ALREADY_SEARCHABLE_MESSAGE);
    QCOMPARE(searchable.source_format, QStringLiteral("pdf"));
    QCOMPARE(searchable.source_size, QFileInfo(text_pdf_).size());

    const QString text_part = path(QStringLiteral("text_part.pdf"));
    const QString scanned_part = path(QStringLiteral("scanned_part.pdf"));
    const QString partial = path(QStringLiteral("partial.pdf"));
    QVERIFY(pdf_factory::write_text_pdf(text_part, {meaningful(40), meaningful(50)}));
    QVERIFY(pdf_factory::write_scanned_pdf(scanned_part, {QStringLiteral("Page numérisée du dossier")}));
    // The merge puts the scan behind the two text pages, so the text pages are 0 and 1 and the
    // page to recognise is 2.
    zorva_pdf_engine::merge_pdfs({text_part, scanned_part}, partial);
    const OcrAnalysisResult three = analyze_document(partial);
    QCOMPARE(three.diagnostic, DIAGNOSTIC_PARTIAL);
    // The extra parentheses are needed because the preprocessor would take the comma inside the
    // braces as a separator between macro arguments.
    QCOMPARE(three.pages_with_text, (QList<int>{0, 1}));
    QCOMPARE(three.pages_needing_ocr, QList<int>{2});

    QCOMPARE(analyze_document(scanned_part).diagnostic, DIAGNOSTIC_OCR_RECOMMENDED);
    // The sum is 40 + 50, so blanks and punctuation are left out here as well. A file that cannot
    // be found counts as 0 and raises nothing.
    QCOMPARE(count_pdf_text_chars(text_part), 90);
    QCOMPARE(count_pdf_text_chars(path(QStringLiteral("absent.pdf"))), 0);
  }

  void analysis_of_pictures_and_refusals() {
    QVERIFY(test_support::write_file(path(QStringLiteral("photo.jpg")), "not opened"));
    // A picture stands for a document of one page, page 0, that needs recognition. Its content is
    // plain text here, so the analysis must not depend on decoding it.
    const OcrAnalysisResult picture = analyze_document(path(QStringLiteral("photo.jpg")));
    QVERIFY(picture.valid);
    QCOMPARE(picture.page_count, 1);
    QCOMPARE(picture.pages_needing_ocr, QList<int>{0});
    QCOMPARE(picture.diagnostic, DIAGNOSTIC_OCR_RECOMMENDED);
    QCOMPARE(picture.user_message, QStringLiteral("OCR recommandé"));

    const QString looping = path(QStringLiteral("boucle.pdf"));
    QVERIFY(pdf_factory::looping_page_tree_pdf(looping));
    const OcrAnalysisResult damaged = analyze_document(looping);
    QVERIFY(!damaged.valid);
    QCOMPARE(damaged.user_message, QStringLiteral("PDF invalide ou illisible."));

    // A refusal by the input check comes back as a result with its own code and the sentence of
    // that check, not as an exception.
    const OcrAnalysisResult missing = analyze_document(path(QStringLiteral("absent.pdf")));
    QVERIFY(!missing.valid);
    QCOMPARE(missing.error_code, QStringLiteral("invalid_input"));
    QCOMPARE(missing.user_message, QStringLiteral("Fichier introuvable."));
    QCOMPARE(missing.diagnostic, DIAGNOSTIC_UNSUPPORTED);

    // An engine name that is not accepted turns the very picture that passed above into a missing
    // dependency, so the engine is checked even for sources that are not PDFs.
    qputenv("ZORVA_PDF_ENGINE", "pymupdf");
    const OcrAnalysisResult refused = analyze_document(path(QStringLiteral("photo.jpg")));
    // The variable belongs to the whole process and a failed check leaves the function at once, so
    // it is cleared before the first check. Left set, it would upset the tests that follow.
    qunsetenv("ZORVA_PDF_ENGINE");
    QVERIFY(!refused.valid);
    QCOMPARE(refused.error_code, QStringLiteral("dependency_missing"));
    QCOMPARE(refused.diagnostic, DIAGNOSTIC_DEPENDENCY_MISSING);
    QCOMPARE(refused.user_message, QStringLiteral("L'OCR n'est pas disponible pour le moment."));
    QVERIFY(refused.technical_details.contains(QStringLiteral("ZORVA_PDF_ENGINE")));
  }

  void language_listing() {
    QTemporaryDir folder;
    // The script mixes what the listing has to cope with: a heading, blanks and capitals around a
    // code, a code with an underscore, one code on the error stream and a failing exit code.
    const QString lister = ocr_fixtures::fake_tesseract(
        folder.path(), QStringLiteral("tesseract"),
        "echo 'List of available languages in \"/x/\" (4):'\necho fra\necho '  ENG '\necho chi_sim\necho osd >&2\nexit 1");
    // The result is sorted, trimmed and in lower case. The heading and chi_sim are dropped, osd is
    // picked up from the error stream, and the exit code does not void the list.
    QCOMPARE(list_tesseract_languages(lister), (QStringList{QStringLiteral("eng"), QStringLiteral("fra"), QStringLiteral("osd")}));
    QVERIFY(french_language_available(QStringLiteral("/usr/bin/tesseract"), ocr_fixtures::SYSTEM_TESSDATA));
    QCOMPARE(list_tesseract_languages(path(QStringLiteral("absent"))), QStringList());
    const QString sleeper = ocr_fixtures::fake_tesseract(folder.path(), QStringLiteral("slow"), "sleep 20");
    // The script sleeps far longer than the time-out, so the call must give up and return an empty
    // list, the same answer as for a program that does not exist.
    QCOMPARE(list_tesseract_languages(sleeper, {.timeout = 0.3}), QStringList());
    // With a folder: the runtime's listing of that folder.
    const QString data = ocr_fixtures::tessdata_folder(QDir(folder.path()).filePath(QStringLiteral("data")), 1024, true,
                                                       {QStringLiteral("fra")}, true);
    QCOMPARE(list_tesseract_languages(QStringLiteral("/usr/bin/tesseract"), {.tessdata_dir = data}), QStringList{QStringLiteral("fra")});
    // The French data lies one level down, in the data subfolder, and that does not make it
    // available for the folder above.
    QVERIFY(!french_language_available(QStringLiteral("/usr/bin/tesseract"), folder.path()));
  }

  // Each refused layout lacks one thing only, so the issue it reports names that thing. A folder
  // that is blank or is really a file gives the same issue.
  void pdf_output_readiness_data() {
    QTest::addColumn<QString>("layout");  // "blank", "file", "no_config", "small_font", "no_font", "ready"
    QTest::addColumn<bool>("ready");
    QTest::addColumn<QString>("issue");
    QTest::newRow("blank") << "blank" << false << "tessdata_missing";
    QTest::newRow("a file") << "file" << false << "tessdata_missing";
    QTest::newRow("no configs/pdf") << "no_config" << false << "pdf_config_missing";
    // A font file of 10 bytes is treated like a missing one while 64 bytes are enough, so presence
    // alone does not satisfy the check.
    QTest::newRow("10-byte font") << "small_font" << false << "pdf_font_missing";
    QTest::newRow("no font") << "no_font" << false << "pdf_font_missing";
    QTest::newRow("64-byte font") << "ready" << true << "";
  }
  void pdf_output_readiness() {
    QFETCH(QString, layout);
    QFETCH(bool, ready);
    QFETCH(QString, issue);
    QTemporaryDir folder;
    QString data = QDir(folder.path()).filePath(QStringLiteral("tessdata"));
    if (layout == QLatin1String("blank")) data = QStringLiteral("  ");
    if (layout == QLatin1String("file")) QVERIFY(test_support::write_file(data, "x"));
    // The font has a good size here, which leaves the missing configuration as the only possible
    // cause.
    if (layout == QLatin1String("no_config")) ocr_fixtures::tessdata_folder(data, 1024, false);
    if (layout == QLatin1String("small_font")) ocr_fixtures::tessdata_folder(data, 10);
    if (layout == QLatin1String("no_font")) ocr_fixtures::tessdata_folder(data, 0);
    if (layout == QLatin1String("ready")) ocr_fixtures::tessdata_folder(data, 64);
    QCOMPARE(tessdata_pdf_output_ready(data), std::make_pair(ready, issue));
  }

  void readiness_tests() {
    // This needs a machine on which the real runtime is installed, as do the listing checks that
    // call /usr/bin/tesseract.
    QCOMPARE(ocr_core_dependencies_ready(), std::make_pair(true, QString()));
    DependencyRecords records;
    records.insert(QStringLiteral("imaging_heic"), {.dependency_id = QStringLiteral("imaging_heic"), .installed = true});
    QVERIFY(heic_supported(records));
    QVERIFY(pdf_engine_ready());
    // The value is read without its outer blanks and without regard to capitals. The unset
    // variable checked just above also selects a usable engine.
    qputenv("ZORVA_PDF_ENGINE", "  QT_PDF_LIBRARY ");
    QVERIFY(pdf_engine_ready());
    qputenv("ZORVA_PDF_ENGINE", "pymupdf");
    QVERIFY(!pdf_engine_ready());
    qunsetenv("ZORVA_PDF_ENGINE");
  }

  void extensions_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("supported");
    QTest::newRow("capitals") << "/a/Scan.PDF" << ".pdf" << true;
    QTest::newRow("last one") << "photo.tar.JPEG" << ".jpeg" << true;
    // The only dot comes first in the name, so there is no extension, although ".heic" would
    // otherwise be a supported one.
    QTest::newRow("hidden name") << "/a/.heic" << "" << false;
    QTest::newRow("none") << "README" << "" << false;
    QTest::newRow("dangerous") << "x.Ps1" << ".ps1" << false;
  }
  void extensions() {
    // This local variable hides the member function path, so the row's text goes to the functions
    // under test as it stands and not below the test folder.
    QFETCH(QString, path);
    QFETCH(QString, extension);
    QFETCH(bool, supported);
    QCOMPARE(extension_of(path), extension);
    QCOMPARE(is_supported_extension(extension_of(path)), supported);
  }

  void run_record_technical_text() {
    TesseractRunResult run;
    run.return_code = -2;
    run.error_code = QStringLiteral("timeout");
    run.executable_path = QStringLiteral("/usr/bin/tesseract");
    run.language_code = QStringLiteral("fra");
    run.expected_output_path = QStringLiteral("/t/ocr_output.pdf");
    run.produced_files = {QStringLiteral("a.txt"), QStringLiteral("b.png")};
    run.stderr_summary = QStringLiteral("timeout");
    // Fields left empty are written as "-", so every key keeps its place in the line. No produced
    // PDF was set, hence produced_pdf=- although two other files are listed.
    QCOMPARE(run.to_technical_details(),
             QStringLiteral("stage=recognize error_code=timeout return_code=-2 executable=/usr/bin/tesseract tessdata=- "
                            "language=fra expected_output=/t/ocr_output.pdf produced_pdf=- produced_files=a.txt,b.png "
                            "stderr=timeout stdout=- exception=-"));
    // These 900 letters alone exceed the limit, so the text has to be cut somewhere, whatever the
    // other fields hold.
    run.stderr_summary = QString(900, u'e');
    QVERIFY(run.to_technical_details().size() <= 401);
  }

  void page_statistics_data() {
    QTest::addColumn<int>("preserved");
    QTest::addColumn<int>("success");
    QTest::addColumn<int>("no_text");
    QTest::addColumn<int>("errors");
    QTest::addColumn<QString>("warning");
    QTest::newRow("all recognised") << 0 << 3 << 0 << 0 << "";
    // The cover warning needs both a page whose own text was kept and a page left without text.
    // The row without a preserved page two lines below gives no warning for the same page without
    // text.
    QTest::newRow("cover page") << 1 << 1 << 1 << 0 << HYBRID_COVER_WARNING;
    QTest::newRow("nothing added") << 0 << 0 << 2 << 0 << NO_TEXT_ADDED_WARNING;
    QTest::newRow("no text beside recognised pages") << 0 << 1 << 1 << 0 << "";
    QTest::newRow("page errors") << 0 << 1 << 0 << 2
                                 << "2 page(s) ont rencontré une erreur technique et ont été conservées visuellement.";
    // Both conditions hold, so the two sentences are joined by one blank, the cover warning first.
    // The total is 2 + 0 + 1 + 1 = 4 pages, of which 2 were attempted.
    QTest::newRow("both") << 2 << 0 << 1 << 1
                          << HYBRID_COVER_WARNING +
                                 " 1 page(s) ont rencontré une erreur technique et ont été conservées visuellement.";
  }
  void page_statistics() {
    QFETCH(int, preserved);
    QFETCH(int, success);
    QFETCH(int, no_text);
    QFETCH(int, errors);
    QFETCH(QString, warning);
    // Preserved pages count in the total but not among the attempted ones. Designated initialisers
    // must follow the order in which the fields are declared.
    const OcrPdfPageStats stats{.total_pages = preserved + success + no_text + errors,
                                .pages_existing_text_preserved = preserved,
                                .pages_ocr_attempted = success + no_text + errors,
                                .pages_ocr_success = success,
                                .pages_preserved_without_text = no_text,
                                .pages_page_errors = errors};
    QCOMPARE(stats.build_warning(), warning);
    OcrFileResult result;
    stats.apply_to_result(result);
    QCOMPARE(result.page_count, stats.total_pages);
    QCOMPARE(result.preserved_text_page_count, preserved);
    // ocr_page_count takes the recognised pages, not the attempted ones: in the cover page row it
    // is 1 while pages_ocr_attempted is 2.
    QCOMPARE(result.ocr_page_count, success);
    QCOMPARE(result.pages_ocr_attempted, success + no_text + errors);
    QCOMPARE(result.pages_page_errors, errors);
    QCOMPARE(result.pages_preserved_without_text, no_text);
  }

  void messages_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    const QString unfinished =
        QStringLiteral("La reconnaissance n'a pas pu être terminée. Le fichier d'origine n'a pas été modifié.");
    QTest::newRow("invalid_input") << "invalid_input" << "Le fichier semble inaccessible.";
    // This code speaks of the language, while the analysis gives its own sentence for the same
    // code when the engine is refused.
    QTest::newRow("dependency_missing") << "dependency_missing" << "La langue OCR sélectionnée n'est pas disponible.";
    QTest::newRow("language_missing") << "language_missing" << "La langue OCR sélectionnée n'est pas disponible.";
    QTest::newRow("invalid_output") << "invalid_output" << "Le fichier de destination ne peut pas être créé.";
    QTest::newRow("invalid_analysis") << "invalid_analysis" << "Le PDF ne contient aucune page exploitable.";
    QTest::newRow("already_searchable") << "already_searchable" << "Ce PDF contient déjà du texte sélectionnable.";
    QTest::newRow("prepare_failed") << "prepare_failed" << "Impossible de préparer le document pour l'OCR.";
    QTest::newRow("pdf_text_layer_missing")
        << "pdf_text_layer_missing" << "Le texte n'a pas pu être extrait du document. Vérifiez la qualité du scan.";
    QTest::newRow("timeout") << "timeout" << "L'OCR a pris trop de temps. Le fichier d'origine n'a pas été modifié.";
    QTest::newRow("promote_failed") << "promote_failed" << "Le fichier de destination ne peut pas être créé.";
    QTest::newRow("invalid_pdf_output") << "invalid_pdf_output" << "Le PDF produit n'est pas valide.";
    QTest::newRow("analyze_failed") << "analyze_failed" << "Impossible d'analyser le PDF.";
    QTest::newRow("input_changed") << "input_changed" << "Le fichier source a été modifié — opération annulée.";
    QTest::newRow("cancelled") << "cancelled" << "OCR annulé.";
    // These codes share one general sentence. The last one, "anything", is known to nobody and
    // shows that an unknown code falls back to it rather than to an empty message.
    for (const char* code : {"pdf_not_produced", "pdf_config_missing", "tesseract_failed", "ocr_exception",
                             "tesseract_missing", "tesseract_start_failed", "pdf_font_missing", "anything"}) {
      QTest::newRow(code) << code << unfinished;
    }
  }
  void messages() {
    QFETCH(QString, code);
    QFETCH(QString, message);
    QCOMPARE(user_message_for_ocr_error(code), message);
  }
};

// The class is declared with Q_OBJECT in a source file, so the generated .moc file has to be
// included below, after the class is complete.
QTEST_MAIN(TestOcrChecks)
#include "test_ocr_checks.moc"
