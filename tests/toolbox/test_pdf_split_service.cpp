// The split job in both modes over real PDFs, its names and selection rules, and injected steps
// for what real files cannot stage.

#include "pdf_factory.h"
#include "pdf_pages.h"
#include "test_support.h"
#include "toolbox/toolbox_pdf_split_service.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace toolbox_pdf_split_service;

using pdf_pages::page_markers;

namespace {

// Hidden entries are listed too, so a dot-named working folder left behind by a job makes the
// comparison fail. Names come back sorted, which lets callers compare whole lists, and a folder
// that does not exist gives an empty list.
QStringList entries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// markers("R", 3) gives R1, R2, R3. Because the number is the page's place in the source, a marker
// read back from an output file tells which source page ended up there.
QStringList markers(const QString& letter, int count) {
  QStringList list;
  for (int page = 1; page <= count; ++page) list << letter + QString::number(page);
  return list;
}

}  // namespace

// Qt Test runs initTestCase once before the other slots and skips them if it fails, so they can
// count on both source PDFs. A slot whose name ends in _data supplies the rows of the slot it is
// named after. The shared sources are only read after that: a test that needs a damaged or
// changing source makes its own copy in a temporary folder, so tests do not depend on each other's
// order.
class TestPdfSplitService : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString report_;  // Rapport.pdf, 12 pages marked R1 … R12
  QString ten_;     // 10 pages

  QString path(const QString& name) const { return dir_.filePath(name); }

 private Q_SLOTS:
  void initTestCase() {
    report_ = path(QStringLiteral("src/Rapport.pdf"));
    QDir().mkpath(path(QStringLiteral("src")));
    QVERIFY(pdf_factory::write_text_pdf(report_, markers(QStringLiteral("R"), 12)));
    ten_ = path(QStringLiteral("src/Dix.pdf"));
    QVERIFY(pdf_factory::write_text_pdf(ten_, markers(QStringLiteral("D"), 10)));
  }

  void split_all_names_every_page() {
    QTemporaryDir out;
    // The proposal is the stem plus _pages while the name is free. The same call at the end of
    // this test, once the folder is filled, has to give Rapport_pages_2.
    const QString folder = propose_split_subdirectory(report_, out.path());
    QCOMPARE(QFileInfo(folder).fileName(), QStringLiteral("Rapport_pages"));
    QStringList statuses;
    // The prefix is passed with a space on either side, yet the file names below start with plain
    // "Rapport", so the job trims it. The callback captures a local list by reference, which works
    // because the list outlives the call.
    const PdfSplitResult result = PdfSplitService().split({.source_path = report_, .mode = MODE_SPLIT_ALL, .output_directory = folder,
                                                           .output_prefix = QStringLiteral(" Rapport "),
                                                           .status_callback = [&statuses](const QString& s) { statuses << s; }});
    QVERIFY2(result.success, qPrintable(result.user_message + QLatin1Char(' ') + result.technical_details));
    QCOMPARE(result.output_file_count, 12);
    QCOMPARE(result.output_directory, folder);
    QCOMPARE(QFileInfo(result.output_paths.first()).fileName(), QStringLiteral("Rapport_page_001.pdf"));
    QCOMPARE(QFileInfo(result.output_paths.last()).fileName(), QStringLiteral("Rapport_page_012.pdf"));
    QCOMPARE(entries(folder).size(), 12);
    // Paths are in page order and counted from 0 while markers count from 1, so index 4 must hold
    // the page marked R5. This catches a split that names files correctly but puts the wrong page
    // inside.
    QCOMPARE(page_markers(result.output_paths[4]), QStringList{QStringLiteral("R5")});
    QCOMPARE(result.extracted_page_numbers.size(), 12);
    QCOMPARE(result.technical_details, QStringLiteral("engine=pdf_library mode=split_all files=12"));
    QCOMPARE(result.warning, QString());
    QCOMPARE(entries(out.path()), QStringList{QStringLiteral("Rapport_pages")});  // no hidden working folder
    QCOMPARE(statuses.first(), QStringLiteral("Préparation…"));
    // Only the first and last messages have a fixed place. The page message is merely searched
    // for, so further progress messages may come between them without breaking the test.
    QVERIFY(statuses.contains(QStringLiteral("Page 12 sur 12")));
    QCOMPARE(statuses.last(), QStringLiteral("Finalisation…"));
    QCOMPARE(QFileInfo(propose_split_subdirectory(report_, out.path())).fileName(), QStringLiteral("Rapport_pages_2"));
  }

  // The number is padded to at least three digits and to more when the total needs it: page 7 of
  // 12 gives 007, page 1 of 1500 gives 0001. All files of one job therefore have numbers of equal
  // width, and sorting by name keeps page order.
  void page_file_names() {
    QCOMPARE(build_split_page_filename(QStringLiteral("Rapport"), 7, 12), QStringLiteral("Rapport_page_007.pdf"));
    QCOMPARE(build_split_page_filename(QStringLiteral("Rapport"), 1, 1500), QStringLiteral("Rapport_page_0001.pdf"));
    QCOMPARE(build_split_page_filename(QStringLiteral("Rapport"), 1500, 1500), QStringLiteral("Rapport_page_1500.pdf"));
    // Nothing stands before the extension here, so the stem falls back on a fixed word instead of
    // producing names that start with an underscore.
    QCOMPARE(source_stem(QStringLiteral("/a/.pdf")), QStringLiteral("document"));
    QCOMPARE(propose_extract_basename(report_), QStringLiteral("Rapport_extrait.pdf"));
    QCOMPARE(propose_output_prefix(report_), QStringLiteral("Rapport"));
  }

  // The pages are typed as "5, 2" but come out as 2 then 5: a selection says which pages to keep,
  // not their order. Both the reported numbers and the markers in the written file are compared,
  // so the report cannot drift from the content.
  void extraction_keeps_the_selection() {
    QTemporaryDir out;
    const QString target = out.filePath(QStringLiteral("Rapport_extrait.pdf"));
    const PdfSplitResult result = PdfSplitService().split({.source_path = report_, .mode = MODE_EXTRACT_SELECTION,
                                                           .output_file_path = target,
                                                           .extract_basename = QStringLiteral("Rapport_extrait.pdf"),
                                                           .page_selection = QStringLiteral("5, 2")});
    QVERIFY2(result.success, qPrintable(result.user_message));
    QCOMPARE(result.extracted_page_numbers, (QList<int>{2, 5}));
    QCOMPARE(page_markers(target), (QStringList{QStringLiteral("R2"), QStringLiteral("R5")}));
    QCOMPARE(result.technical_details, QStringLiteral("engine=pdf_library mode=extract_selection pages=2"));
    QCOMPARE(result.warning, QString());
    QCOMPARE(entries(out.path()), QStringList{QStringLiteral("Rapport_extrait.pdf")});
  }

  // A source with a damaged content stream comes apart as qpdf's own split takes it apart: the
  // damaged page as it is, the others sound, and a warning names the source.
  void damaged_source_with_a_warning_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("files");
    // The split writes one file for each of the ten pages. The extraction writes a single file
    // however many pages are selected, hence 1 for the three pages of "2-4".
    QTest::newRow("split") << MODE_SPLIT_ALL << 10;
    QTest::newRow("extract") << MODE_EXTRACT_SELECTION << 1;
  }

  void damaged_source_with_a_warning() {
    QFETCH(QString, mode);
    QFETCH(int, files);
    QTemporaryDir job;
    const QString source = job.filePath(QStringLiteral("Abîmé.pdf"));
    // The last argument is a position counted from 0, so 2 damages the third page, the one marked
    // D3.
    QVERIFY(pdf_factory::damaged_stream_copy(ten_, source, 2));
    // The fields of both modes are filled in so that one request serves both rows. The selection
    // "2-4" puts the damaged third page between two sound ones in the extracted file.
    const PdfSplitResult result = PdfSplitService().split({.source_path = source, .mode = mode,
                                                           .output_directory = job.filePath(QStringLiteral("Abîmé_pages")),
                                                           .output_file_path = job.filePath(QStringLiteral("Abîmé_extrait.pdf")),
                                                           .output_prefix = QStringLiteral("Abîmé"),
                                                           .extract_basename = QStringLiteral("Abîmé_extrait.pdf"),
                                                           .page_selection = QStringLiteral("2-4")});
    QVERIFY2(result.success, qPrintable(result.user_message + QLatin1Char(' ') + result.technical_details));
    QCOMPARE(result.warning, QStringLiteral("« Abîmé.pdf » contient des données endommagées, reprises telles quelles."));
    QCOMPARE(result.output_file_count, files);
    const QString damaged = mode == MODE_SPLIT_ALL ? result.output_paths[2] : result.output_paths[0];
    // The damage has to be carried over as it was: a file that passed the check would mean the
    // page had been altered or dropped while the warning says it was taken as is.
    QVERIFY(!pdf_factory::qpdf_check(damaged));
    if (mode == MODE_SPLIT_ALL) {
      QVERIFY(pdf_factory::qpdf_check(result.output_paths[3]));
      QCOMPARE(page_markers(result.output_paths[3]), QStringList{QStringLiteral("D4")});
    } else {
      // The damaged page gives an empty marker but keeps its place, so D4 must still come third.
      // Dropping the page would move D4 up to second.
      QCOMPARE(page_markers(damaged).mid(0, 3), (QStringList{QStringLiteral("D2"), QString(), QStringLiteral("D4")}));
    }
  }

  // Page files checked side by side still answer as a check in page order: the first failing
  // file decides, whichever finishes first.
  void first_failing_page_file_decides_data() {
    QTest::addColumn<QList<int>>("bad");  // positions, from 0, of the failing files among 40
    QTest::newRow("none") << QList<int>{};
    QTest::newRow("the last one") << QList<int>{39};
    // The answer must be about file 5 even if file 30 is finished earlier: the count in the
    // message is 5 + 2 = 7 and the name in the refusal is page_005.pdf.
    QTest::newRow("an early one before a late one") << QList<int>{5, 30};
    QTest::newRow("two side by side") << QList<int>{12, 13};
    QTest::newRow("the first one and others") << QList<int>{0, 1, 2, 39};
  }

  void first_failing_page_file_decides() {
    QFETCH(QList<int>, bad);
    QTemporaryDir work;
    const QString good = work.filePath(QStringLiteral("good.pdf"));
    QVERIFY(pdf_factory::write_text_pdf(good, {QStringLiteral("P")}));
    // Two separate sets of files, because each check looks for another fault. The counted ones are
    // sound PDFs with too many pages, the checked ones have the right number of pages but a
    // damaged stream, so neither check can fail for the other's reason.
    QStringList counted;  // a bad file has more pages than one
    QStringList checked;  // a bad file fails the structural check
    QList<toolbox_pdf_merge_service::ProducedFile> produced;
    for (int position = 0; position < 40; ++position) {
      const QString name = QStringLiteral("page_%1.pdf").arg(position, 3, 10, QLatin1Char('0'));
      counted << work.filePath(QStringLiteral("counted_") + name);
      checked << work.filePath(QStringLiteral("checked_") + name);
      // The path on disk carries the checked_ prefix and the second value does not. The refusal
      // below is compared with the second one, so a message that quoted the working path would
      // fail.
      produced.append({checked.last(), name});
      if (bad.contains(position)) {
        // Each bad file gets its own page count, position + 2, so the number in the message shows
        // which file decided. Adding 2 also keeps position 0 wrong: it has two pages where one is
        // expected.
        QVERIFY(pdf_factory::write_text_pdf(counted.last(), markers(QStringLiteral("X"), position + 2)));
        QVERIFY(pdf_factory::damaged_stream_copy(good, checked.last()));
      } else {
        QVERIFY(QFile::copy(good, counted.last()));
        QVERIFY(QFile::copy(good, checked.last()));
      }
    }
    const std::optional<QString> validation = validate_split_outputs(counted, 1, 40);
    // The source handed over is sound, so damage in a produced file ends in a refusal with no
    // warning. A job whose source is itself damaged succeeds with a warning instead, as
    // damaged_source_with_a_warning shows.
    const toolbox_pdf_merge_service::StructureVerdict verdict = toolbox_pdf_merge_service::judge_output_structure(produced, {good});
    QCOMPARE(verdict.warning, QString());
    // The row without bad files must end here, since first() below needs a list that is not empty.
    if (bad.isEmpty()) {
      QCOMPARE(validation, std::nullopt);
      QCOMPARE(verdict.refusal, QString());
      return;
    }
    // This is the lowest position only because each row lists its positions in ascending order. A
    // new row has to keep to that.
    const int first = bad.first();
    QCOMPARE(validation, QStringLiteral("Le nombre de pages du résultat (%1) ne correspond pas au total attendu (1).").arg(first + 2));
    QCOMPARE(verdict.refusal, QStringLiteral("Le PDF produit « %1 » est endommagé : rien n'a été enregistré.")
                                  .arg(produced[first].shown_name));
  }

  // Each text is read against a document of 10 pages. An accepted text has an empty error, and a
  // refused one has an empty page list, so no part of a refused selection is handed on.
  void selections_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("pages");
    QTest::addColumn<QString>("error");
    const QString format = QStringLiteral("Utilisez un format comme 1-3, 5, 8-10.");
    // Page 3 is named twice, alone and in the range, and must appear once. The result is ascending
    // whatever the order typed.
    QTest::newRow("3, 1-3") << QStringLiteral("3, 1-3") << QList<int>{1, 2, 3} << QString();
    // The message names 11, the first page past the end, and not 12, the end of the range.
    QTest::newRow("8-12") << QStringLiteral("8-12") << QList<int>{} << QStringLiteral("La page 11 n'existe pas dans ce document.");
    QTest::newRow("5-3") << QStringLiteral("5-3") << QList<int>{} << format;
    QTest::newRow("0") << QStringLiteral("0") << QList<int>{} << format;
    QTest::newRow("1;2") << QStringLiteral("1;2") << QList<int>{} << format;
    // Empty pieces are skipped, so a comma alone leaves nothing to select and gets the same answer
    // as blank text. The row "1,,3," has the same empty pieces but still gives 1 and 3.
    QTest::newRow("lone comma") << QStringLiteral(",") << QList<int>{} << QStringLiteral("Indiquez au moins une page.");
    QTest::newRow("blank") << QStringLiteral("  ") << QList<int>{} << QStringLiteral("Indiquez au moins une page.");
    QTest::newRow("1,,3,") << QStringLiteral("1,,3,") << QList<int>{1, 3} << QString();
    QTest::newRow("007") << QStringLiteral("007") << QList<int>{7} << QString();
    QTest::newRow(" 2 - 4 ") << QStringLiteral(" 2 - 4 ") << QList<int>{2, 3, 4} << QString();
    // A number of 25 digits does not fit in 64 bits, which hold 19 at most. The message must
    // therefore repeat the digits as typed and not a converted value.
    QTest::newRow("25 digits") << QStringLiteral("1234567890123456789012345") << QList<int>{}
                               << QStringLiteral("La page 1234567890123456789012345 n'existe pas dans ce document.");
    // The answer is page 11 again, as for 8-12. Building the whole range before comparing it with
    // the page count would mean listing nearly a billion numbers first.
    QTest::newRow("1-999999999") << QStringLiteral("1-999999999") << QList<int>{} << QStringLiteral("La page 11 n'existe pas dans ce document.");
    // Common number parsers accept a leading plus sign, so this row holds the rule that a piece is
    // made of digits only.
    QTest::newRow("sign") << QStringLiteral("+2") << QList<int>{} << format;
    // Pieces are judged from left to right: 12 is well formed but missing from the document, and
    // it is reported before the malformed x is. Checking the format of the whole text first would
    // change this answer.
    QTest::newRow("first failing piece wins") << QStringLiteral("12, x") << QList<int>{} << QStringLiteral("La page 12 n'existe pas dans ce document.");
  }

  void selections() {
    QFETCH(QString, text);
    QFETCH(QList<int>, pages);
    QFETCH(QString, error);
    const PageSelection selection = parse_page_selection(text, 10);
    QCOMPARE(selection.error, error);
    QCOMPARE(selection.pages, pages);
  }

  void prefixes_data() {
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("error");
    QTest::newRow("blank") << QStringLiteral(" ") << QStringLiteral("Le préfixe des fichiers est obligatoire.");
    QTest::newRow("dot") << QStringLiteral(".") << QStringLiteral("Préfixe invalide.");
    // "/b" also contains a separator, yet it gets the message about a full path, so that rule has
    // to be tried before the separator rule of the next row.
    QTest::newRow("absolute") << QStringLiteral("/b") << QStringLiteral("Indiquez uniquement un préfixe, pas un chemin complet.");
    QTest::newRow("a/b") << QStringLiteral("a/b") << QStringLiteral("Le préfixe ne doit pas contenir de séparateur de chemin.");
    QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) << QStringLiteral("Préfixe invalide.");
    QTest::newRow("forbidden") << QStringLiteral("a*b") << QStringLiteral("Le préfixe contient des caractères non autorisés.");
    QTest::newRow("Rapport.pdf") << QStringLiteral("Rapport.pdf") << QStringLiteral("N'indiquez pas l'extension .pdf dans le préfixe.");
    QTest::newRow("fine") << QStringLiteral("Rapport") << QString();
  }

  void prefixes() {
    QFETCH(QString, prefix);
    QFETCH(QString, error);
    // The validator answers nothing when the prefix is accepted. value_or turns that into an empty
    // string, which is how the "fine" row states it.
    QCOMPARE(validate_output_prefix(prefix, false).value_or(QString()), error);
  }

  void split_folders() {
    QTemporaryDir out;
    QCOMPARE(validate_split_subdirectory(QStringLiteral(" "), false), QStringLiteral("Aucun dossier de destination sélectionné."));
    QCOMPARE(validate_split_subdirectory(report_, false), QStringLiteral("La destination doit être un dossier."));
    QVERIFY(test_support::write_file(out.filePath(QStringLiteral("plein/page.pdf")), "x"));
    // The same filled folder is refused when the second argument is false and accepted when it is
    // true, so the content alone does not decide.
    QCOMPARE(validate_split_subdirectory(out.filePath(QStringLiteral("plein")), false),
             QStringLiteral("Ce dossier existe déjà. Choisissez un autre nom."));
    QCOMPARE(validate_split_subdirectory(out.filePath(QStringLiteral("plein")), true), std::nullopt);
    // Validation has a side effect: the missing parents are created, and neuf/sous is a real
    // folder right after the call. A caller that only wants an opinion on a path changes the disk.
    QCOMPARE(validate_split_subdirectory(out.filePath(QStringLiteral("neuf/sous/pages")), false), std::nullopt);
    QVERIFY(QFileInfo(out.filePath(QStringLiteral("neuf/sous"))).isDir());
    // On Linux /sys is a kernel file system in which ordinary folders cannot be created, even by
    // the super-user. That makes the refusal hold whoever runs the test.
    QCOMPARE(validate_split_subdirectory(QStringLiteral("/sys/kernel/pages"), false),
             QStringLiteral("Le dossier de destination n'est pas accessible."));
    QCOMPARE(validate_split_mode(QStringLiteral("tout")), QStringLiteral("Mode d'extraction invalide."));

    // An existing empty folder is replaced by the new one when auto naming is off.
    QVERIFY(QDir().mkpath(out.filePath(QStringLiteral("vide"))));
    const PdfSplitResult result = PdfSplitService().split({.source_path = ten_, .mode = MODE_SPLIT_ALL,
                                                           .output_directory = out.filePath(QStringLiteral("vide")),
                                                           .output_prefix = QStringLiteral("Dix"), .auto_subdirectory = false});
    QVERIFY2(result.success, qPrintable(result.user_message));
    QCOMPARE(entries(out.filePath(QStringLiteral("vide"))).size(), 10);
  }

  // Qt PDF would spin for ever on a looping page tree: the inspection refuses it in both modes.
  void looping_source_is_refused() {
    QTemporaryDir out;
    const QString looping = path(QStringLiteral("src/Boucle.pdf"));
    QVERIFY(pdf_factory::looping_page_tree_pdf(looping));
    // Both modes are given destinations inside the same folder, so the single emptiness check
    // after the loop covers them together, working folders included.
    for (const QString& mode : {MODE_SPLIT_ALL, MODE_EXTRACT_SELECTION}) {
      const PdfSplitResult result = PdfSplitService().split(
          {.source_path = looping, .mode = mode, .output_directory = out.path(),
           .output_file_path = out.filePath(QStringLiteral("Boucle_extrait.pdf")), .output_prefix = QStringLiteral("Boucle"),
           .extract_basename = {}, .page_selection = QStringLiteral("1")});
      QVERIFY(!result.success);
      QCOMPARE(result.user_message, QStringLiteral("PDF invalide ou illisible."));
    }
    QVERIFY(entries(out.path()).isEmpty());
  }

  void extraction_destinations() {
    QTemporaryDir out;
    // The source also exists as a file, but the answer is about replacing it. The comparison with
    // the source therefore comes before the "already exists" rule, which ten_ meets below.
    QCOMPARE(validate_extract_destination(report_, report_), QStringLiteral("Le fichier extrait ne peut pas remplacer le PDF source."));
    QCOMPARE(validate_extract_destination(report_, out.filePath(QStringLiteral("x.txt"))), QStringLiteral("La destination doit être un fichier PDF."));
    QCOMPARE(validate_extract_destination(report_, ten_), QStringLiteral("Ce fichier existe déjà. Choisissez un autre nom."));
    // A colon is legal in a Linux file name but not in a Windows one, so the name is refused here
    // although this disk would accept it.
    QCOMPARE(validate_extract_destination(report_, out.filePath(QStringLiteral("a:b.pdf"))),
             QStringLiteral("Le nom contient des caractères non autorisés."));
    QCOMPARE(validate_extract_destination(report_, QStringLiteral("/sys/kernel/x.pdf")),
             QStringLiteral("Le dossier de destination n'est pas accessible."));
  }

  // Injected steps in both modes.
  void injected_steps_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<QString>("code");
    QTest::newRow("split: source rewritten") << MODE_SPLIT_ALL << QStringLiteral("rewrite") << QStringLiteral("input_changed");
    QTest::newRow("extract: source rewritten") << MODE_EXTRACT_SELECTION << QStringLiteral("rewrite") << QStringLiteral("input_changed");
    QTest::newRow("split: folder filled after the proposal") << MODE_SPLIT_ALL << QStringLiteral("squat") << QStringLiteral("promote_failed");
    QTest::newRow("extract: destination created meanwhile") << MODE_EXTRACT_SELECTION << QStringLiteral("squat")
                                                            << QStringLiteral("promote_failed");
    QTest::newRow("split: cancel") << MODE_SPLIT_ALL << QStringLiteral("cancel") << QStringLiteral("cancelled");
    QTest::newRow("extract: cancel") << MODE_EXTRACT_SELECTION << QStringLiteral("cancel") << QStringLiteral("cancelled");
    QTest::newRow("split: raises") << MODE_SPLIT_ALL << QStringLiteral("raise") << QStringLiteral("split_exception");
    QTest::newRow("extract: raises") << MODE_EXTRACT_SELECTION << QStringLiteral("raise") << QStringLiteral("extract_exception");
    // A step that fails without giving a word gets the general code of its mode. The next row
    // shows the opposite case: a word such as "password" is passed on unchanged as the error code.
    QTest::newRow("split: blank word") << MODE_SPLIT_ALL << QStringLiteral("blank") << QStringLiteral("split_failed");
    QTest::newRow("extract: password word") << MODE_EXTRACT_SELECTION << QStringLiteral("password") << QStringLiteral("password");
    QTest::newRow("split: a page file damaged") << MODE_SPLIT_ALL << QStringLiteral("damage") << QStringLiteral("invalid_pdf_output");
    QTest::newRow("extract: output damaged") << MODE_EXTRACT_SELECTION << QStringLiteral("damage") << QStringLiteral("invalid_pdf_output");
  }

  void injected_steps() {
    QFETCH(QString, mode);
    QFETCH(QString, behaviour);
    QFETCH(QString, code);
    QTemporaryDir job;
    const QString source = job.filePath(QStringLiteral("source.pdf"));
    // The job works on a copy because the "rewrite" rows overwrite their source, and ten_ serves
    // other tests.
    QVERIFY(QFile::copy(ten_, source));
    const QString folder = job.filePath(QStringLiteral("out/source_pages"));
    const QString target = job.filePath(QStringLiteral("out/source_extrait.pdf"));
    CancelToken token;
    // Both injected steps call this after the real engine has done its work, so each disturbance
    // falls between the writing of the results and the moment the service puts them in place. It
    // captures by reference and must see this row's mode and behaviour.
    const auto disturb = [&] {
      if (behaviour == QStringLiteral("raise")) throw std::runtime_error("disque plein");
      if (behaviour == QStringLiteral("rewrite")) pdf_factory::write_text_pdf(source, {QStringLiteral("réécrit")});
      if (behaviour == QStringLiteral("cancel")) token.request_cancel();
      // The foreign file appears in the final folder while the job is running, after the service
      // has accepted the destination. The extraction row does the same with the target file
      // itself.
      if (behaviour == QStringLiteral("squat") && mode == MODE_SPLIT_ALL) test_support::write_file(folder + QStringLiteral("/autre.pdf"), "à garder");
      if (behaviour == QStringLiteral("squat") && mode == MODE_EXTRACT_SELECTION) test_support::write_file(target, "à garder");
    };
    const PdfSplitService service(
        [&](const QString& s, const QString& w, const QString& p, const StepOptions& o) {
          SplitAllAnswer answer = split_all_pages_with_engine(s, w, p, o);
          disturb();
          // Index 1 is the second page file, which is why the message expected below names
          // source_page_002.pdf. The copy is made onto itself, so the service finds the damage
          // under the path the engine reported.
          if (behaviour == QStringLiteral("damage")) pdf_factory::damaged_stream_copy(answer.files[1], answer.files[1]);
          if (behaviour == QStringLiteral("blank")) answer = {false, QString(), {}};
          return answer;
        },
        [&](const QString& s, const QString& t, const QList<int>& pages, const StepOptions& o) {
          StepAnswer answer = extract_pages_with_engine(s, t, pages, o);
          disturb();
          // Position 1, counted from 0, is the second page of the extracted file, that is page 3
          // of the selection "2-3".
          if (behaviour == QStringLiteral("damage")) pdf_factory::damaged_stream_copy(t, t, 1);
          if (behaviour == QStringLiteral("password")) answer = {false, QStringLiteral("password")};
          return answer;
        });
    const PdfSplitResult result = service.split({.source_path = source, .mode = mode, .output_directory = folder,
                                                 .output_file_path = target, .output_prefix = QStringLiteral("source"),
                                                 .extract_basename = QStringLiteral("source_extrait.pdf"),
                                                 .page_selection = QStringLiteral("2-3"), .cancel_token = &token});
    QVERIFY(!result.success);
    QCOMPARE(result.error_code, code);
    QCOMPARE(result.duration_seconds, 0.0);
    // Names containing .zorva_ belong to working files. None may remain after any of these
    // failures, including the exception, which is thrown when the engine has already written its
    // output.
    QVERIFY(entries(job.filePath(QStringLiteral("out"))).filter(QStringLiteral(".zorva_")).isEmpty());
    if (behaviour == QStringLiteral("squat")) {
      // The content must be the foreign file's own: a refused promotion neither overwrites nor
      // removes what someone else put there, and adds nothing beside it.
      QCOMPARE(test_support::read_file(mode == MODE_SPLIT_ALL ? folder + QStringLiteral("/autre.pdf") : target), QByteArray("à garder"));
      if (mode == MODE_SPLIT_ALL) QCOMPARE(entries(folder), QStringList{QStringLiteral("autre.pdf")});
    } else {
      QVERIFY(!QFileInfo::exists(folder) && !QFileInfo::exists(target));
    }
    if (behaviour == QStringLiteral("raise")) QCOMPARE(result.technical_details, QStringLiteral("disque plein"));
    if (behaviour == QStringLiteral("cancel")) QCOMPARE(result.user_message, QStringLiteral("Extraction annulée."));
    if (behaviour == QStringLiteral("damage")) {
      const QString name = mode == MODE_SPLIT_ALL ? QStringLiteral("source_page_002.pdf") : QStringLiteral("source_extrait.pdf");
      QCOMPARE(result.user_message, QStringLiteral("Le PDF produit « %1 » est endommagé : rien n'a été enregistré.").arg(name));
    }
  }

  void refused_engine_setting_ends_in_the_step_exception_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("code");
    QTest::newRow("split") << MODE_SPLIT_ALL << QStringLiteral("split_exception");
    QTest::newRow("extract") << MODE_EXTRACT_SELECTION << QStringLiteral("extract_exception");
  }

  void refused_engine_setting_ends_in_the_step_exception() {
    QFETCH(QString, mode);
    QFETCH(QString, code);
    QTemporaryDir job;
    qputenv("ZORVA_PDF_ENGINE", "foo");
    const PdfSplitResult result = PdfSplitService().split({.source_path = ten_, .mode = mode,
                                                           .output_directory = job.filePath(QStringLiteral("pages")),
                                                           .output_file_path = job.filePath(QStringLiteral("x.pdf")),
                                                           .output_prefix = QStringLiteral("Dix"),
                                                           .extract_basename = QStringLiteral("x.pdf"), .page_selection = QStringLiteral("1")});
    // The variable is removed before the comparisons because a failing QCOMPARE leaves the
    // function at once, and the bad setting would then reach every later test of this process.
    qunsetenv("ZORVA_PDF_ENGINE");
    QCOMPARE(result.error_code, code);
    QCOMPARE(result.user_message, QStringLiteral("Échec de l'extraction."));
    QCOMPARE(result.technical_details, QStringLiteral("ZORVA_PDF_ENGINE inconnu: 'foo' (attendu: qt_pdf_library)"));
    QCOMPARE(entries(job.path()), QStringList());
  }
};

QTEST_MAIN(TestPdfSplitService)
#include "test_pdf_split_service.moc"
