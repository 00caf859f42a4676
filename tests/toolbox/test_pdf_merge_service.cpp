// The merge job over real PDFs, and with injected merge steps for what real files cannot stage.

#include "pdf_factory.h"
#include "pdf_pages.h"
#include "test_support.h"
#include "toolbox/toolbox_pdf_merge_service.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace toolbox_pdf_merge_service;

using pdf_pages::page_markers;

namespace {

// Lists folders as well as files, since a temporary item may be either, and keeps the names that
// contain ".zorva_". QDir::Hidden is needed for names that start with a dot.
QStringList hidden_entries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).filter(QStringLiteral(".zorva_"));
}

}  // namespace

// The tests share three sources with 2, 3 and 4 pages, each page carrying its own marker such as
// "B2". The different lengths and the markers make a lost, repeated or misplaced page visible.
// Tests that alter a source work on copies in a folder of their own.
class TestPdfMergeService : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  // Always in the order a, b, c; the tests below pick sources by index, and the damaged rows name
  // them the same way.
  QStringList sources_;
  QString path(const QString& name) const { return dir_.filePath(name); }

  // One page is made for each marker, so {"A1", "A2"} gives a two-page file whose pages
  // page_markers() can recognise later.
  QString source(const QString& name, const QStringList& markers) {
    const QString file = path(name);
    pdf_factory::write_text_pdf(file, markers);
    return file;
  }

 private Q_SLOTS:
  void initTestCase() {
    sources_ = {source(QStringLiteral("a.pdf"), {QStringLiteral("A1"), QStringLiteral("A2")}),
                source(QStringLiteral("b.pdf"), {QStringLiteral("B1"), QStringLiteral("B2"), QStringLiteral("B3")}),
                source(QStringLiteral("c.pdf"), {QStringLiteral("C1"), QStringLiteral("C2"), QStringLiteral("C3"), QStringLiteral("C4")})};
  }

  void merges_in_list_order_with_its_statuses() {
    QStringList statuses;
    QList<QPair<int, int>> progress;
    // The folder "sortie" does not exist yet, so a successful merge also shows that the service
    // creates the destination folder.
    const QString output = path(QStringLiteral("sortie/Compilation.pdf"));
    // The order C, A, B is neither alphabetical nor the order of creation, so sorting the inputs
    // anywhere on the way would show in the markers of the output.
    const PdfMergeResult result = PdfMergeService().merge(
        {.input_paths = {sources_[2], sources_[0], sources_[1]},
         .output_path = output,
         .status_callback = [&statuses](const QString& text) { statuses << text; },
         .progress_callback = [&progress](int current, int total) { progress << qMakePair(current, total); }});
    QVERIFY2(result.success, qPrintable(result.user_message + QLatin1Char(' ') + result.technical_details));
    // 4 + 2 + 3 pages. The same total appears in the technical details below.
    QCOMPARE(result.total_pages, 9);
    QCOMPARE(result.input_count, 3);
    QCOMPARE(result.technical_details, QStringLiteral("engine=pdf_library inputs=3 pages=9"));
    QCOMPARE(result.user_message, QStringLiteral("Compilation terminée. Les PDF sources sont intacts."));
    QCOMPARE(result.output_path, output);
    QCOMPARE(result.output_size, QFileInfo(output).size());
    QVERIFY(result.duration_seconds > 0);
    QCOMPARE(result.input_total_size,
             QFileInfo(sources_[0]).size() + QFileInfo(sources_[1]).size() + QFileInfo(sources_[2]).size());
    QCOMPARE(page_markers(output), (QStringList{QStringLiteral("C1"), QStringLiteral("C2"), QStringLiteral("C3"), QStringLiteral("C4"),
                                                QStringLiteral("A1"), QStringLiteral("A2"), QStringLiteral("B1"), QStringLiteral("B2"),
                                                QStringLiteral("B3")}));
    QCOMPARE(statuses, (QStringList{QStringLiteral("Préparation…"), QStringLiteral("PDF 1 sur 3"), QStringLiteral("PDF 2 sur 3"),
                                    QStringLiteral("PDF 3 sur 3"), QStringLiteral("Validation…"), QStringLiteral("Finalisation…")}));
    // Progress counts sources, not pages: it starts at 0 of 3 before the first one and moves by
    // one for each PDF.
    QCOMPARE(progress, (QList<QPair<int, int>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
    QVERIFY(pdf_factory::qpdf_check(output));
    QCOMPARE(result.warning, QString());
    QCOMPARE(hidden_entries(QFileInfo(output).path()), QStringList());
  }

  // The merged PDF in the chosen folder takes the mode of any new file: 0666 less the umask.
  void output_mode_follows_the_umask_data() {
    QTest::addColumn<int>("mask");
    // The leading zero makes these octal numbers, as umask values are usually written.
    QTest::newRow("umask 022") << 022;
    QTest::newRow("umask 027") << 027;
  }
  void output_mode_follows_the_umask() {
    QFETCH(int, mask);
    // The mask is printed in base 8, so 022 gives Compilation_22.pdf. Each row needs its own name
    // because an existing destination is refused.
    const QString output = path(QStringLiteral("modes/Compilation_%1.pdf").arg(mask, 0, 8));
    // The umask belongs to the whole process, so it is put back right after the merge, before a
    // failing check can leave the function and pass the mask on to later tests.
    const mode_t previous = ::umask(static_cast<mode_t>(mask));
    const PdfMergeResult result = PdfMergeService().merge({.input_paths = {sources_[0], sources_[1]}, .output_path = output});
    ::umask(previous);
    QVERIFY2(result.success, qPrintable(result.technical_details));
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(output).constData(), &status), 0);
    // 07777 keeps the permission bits, with the set-id and sticky bits, and drops the file type.
    // With mask 022 the expected mode is 0644, with 027 it is 0640. A result that kept the private
    // mode of a temporary file, such as 0600, would fail here.
    QCOMPARE(int(status.st_mode & 07777), 0666 & ~mask);
  }

  // The damage of a source passes into the output as qpdf's own merge passes it: the output is
  // kept, and the warning names the damaged sources.
  void damaged_sources_are_named_in_a_warning_data() {
    // Holds indexes into the shared sources: {0, 2} damages a.pdf and c.pdf and leaves b.pdf
    // sound.
    QTest::addColumn<QList<int>>("damaged");
    QTest::addColumn<QString>("warning");
    QTest::newRow("one") << QList<int>{1} << QStringLiteral("« b.pdf » contient des données endommagées, reprises telles quelles.");
    QTest::newRow("two of three") << QList<int>{0, 2}
                                  << QStringLiteral("« a.pdf » et « c.pdf » contiennent des données endommagées, reprises telles quelles.");
  }

  void damaged_sources_are_named_in_a_warning() {
    QFETCH(QList<int>, damaged);
    QFETCH(QString, warning);
    QTemporaryDir job;
    QStringList inputs;
    for (qsizetype index = 0; index < sources_.size(); ++index) {
      // The copies keep their file names because the warning quotes them. The damage goes into the
      // copies only, so the shared sources stay good for the other tests.
      const QString copy = job.filePath(QFileInfo(sources_[index]).fileName());
      QVERIFY(damaged.contains(index) ? pdf_factory::damaged_stream_copy(sources_[index], copy) : QFile::copy(sources_[index], copy));
      inputs << copy;
    }
    const QString output = job.filePath(QStringLiteral("Compilation.pdf"));
    const PdfMergeResult result = PdfMergeService().merge({.input_paths = inputs, .output_path = output});
    QVERIFY2(result.success, qPrintable(result.user_message + QLatin1Char(' ') + result.technical_details));
    QCOMPARE(result.warning, warning);
    QCOMPARE(result.user_message, QStringLiteral("Compilation terminée. Les PDF sources sont intacts."));
    QCOMPARE(pdf_factory::pdfinfo_field(output, QStringLiteral("Pages")), QStringLiteral("9"));
    // The check has to fail here: it proves that the damage really reached the output, and so that
    // the warning is about something true.
    QVERIFY(!pdf_factory::qpdf_check(output));
    const QStringList markers = page_markers(output);  // only the first page of a damaged source is damaged
    QCOMPARE(markers.size(), 9);
    // The pages of A are at 0 and 1, those of B at 2 to 4 and those of C at 5 to 8. Indexes 1, 3
    // and 6 are therefore the second page of each source, readable whichever source is damaged.
    QCOMPARE((QStringList{markers[1], markers[3], markers[6]}), (QStringList{QStringLiteral("A2"), QStringLiteral("B2"), QStringLiteral("C2")}));
    QCOMPARE(hidden_entries(job.path()), QStringList());
  }

  // Only paths are built here. verrou.pdf and boucle.pdf need not exist yet, since the test body
  // creates them before its first merge.
  void refused_inputs_and_outputs_data() {
    QTest::addColumn<QStringList>("inputs");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    const QString a = path(QStringLiteral("a.pdf"));
    const QString b = path(QStringLiteral("b.pdf"));
    QTest::newRow("none") << QStringList() << path(QStringLiteral("x.pdf")) << QStringLiteral("invalid_input")
                          << QStringLiteral("Ajoutez au moins deux PDF.");
    QTest::newRow("one") << QStringList{a} << path(QStringLiteral("x.pdf")) << QStringLiteral("invalid_input")
                         << QStringLiteral("Au moins deux PDF sont nécessaires pour une compilation.");
    // "./a.pdf" is a.pdf written another way, so duplicates have to be found by the file that a
    // path leads to and not by its text.
    QTest::newRow("same file twice") << QStringList{a, b, path(QStringLiteral("./a.pdf"))} << path(QStringLiteral("x.pdf"))
                                     << QStringLiteral("invalid_input") << QStringLiteral("Liste de PDF invalide : doublon détecté.");
    QTest::newRow("password source") << QStringList{a, path(QStringLiteral("verrou.pdf"))} << path(QStringLiteral("x.pdf"))
                                     << QStringLiteral("invalid_input") << QStringLiteral("PDF protégé par mot de passe.");
    QTest::newRow("looping page tree") << QStringList{a, path(QStringLiteral("boucle.pdf"))} << path(QStringLiteral("x.pdf"))
                                       << QStringLiteral("invalid_input") << QStringLiteral("PDF invalide ou illisible.");
    // Several failing entries: the first in list order decides.
    const QString locked = path(QStringLiteral("verrou.pdf"));
    const QString looping = path(QStringLiteral("boucle.pdf"));
    QTest::newRow("password before loop") << QStringList{locked, a, looping} << path(QStringLiteral("x.pdf"))
                                          << QStringLiteral("invalid_input") << QStringLiteral("PDF protégé par mot de passe.");
    QTest::newRow("loop before password") << QStringList{a, b, looping, locked} << path(QStringLiteral("x.pdf"))
                                          << QStringLiteral("invalid_input") << QStringLiteral("PDF invalide ou illisible.");
    QTest::newRow("duplicate before password") << QStringList{a, b, a, locked} << path(QStringLiteral("x.pdf"))
                                               << QStringLiteral("invalid_input") << QStringLiteral("Liste de PDF invalide : doublon détecté.");
    // The second "a" comes after the locked file. A duplicate counts at the place where it is
    // repeated, not where the file first appears, so the password is reported first.
    QTest::newRow("password before duplicate") << QStringList{a, locked, b, a} << path(QStringLiteral("x.pdf"))
                                               << QStringLiteral("invalid_input") << QStringLiteral("PDF protégé par mot de passe.");
    QTest::newRow("destination is a source") << QStringList{a, b} << b << QStringLiteral("invalid_output")
                                             << QStringLiteral("La destination ne peut pas être identique à un PDF source.");
    QTest::newRow("destination exists") << QStringList{a, b} << path(QStringLiteral("c.pdf")) << QStringLiteral("invalid_output")
                                        << QStringLiteral("Ce fichier existe déjà. Choisissez un autre nom.");
    // /sys is provided by the Linux kernel and takes no new ordinary files, not even from root, so
    // the row does not depend on who runs the tests.
    QTest::newRow("folder nobody writes") << QStringList{a, b} << QStringLiteral("/sys/kernel/x.pdf") << QStringLiteral("invalid_output")
                                          << QStringLiteral("Le dossier de destination n'est pas accessible.");
    // The name has 304 characters, above the usual limit of 255 bytes. The code shows that it
    // passes the checks made before the merge and fails only when the finished file is put in
    // place.
    QTest::newRow("300-character name") << QStringList{a, b} << path(QStringLiteral("n").repeated(300) + QStringLiteral(".pdf"))
                                        << QStringLiteral("promote_failed") << QStringLiteral("Impossible d'enregistrer le PDF final.");
  }

  void refused_inputs_and_outputs() {
    QFETCH(QStringList, inputs);
    QFETCH(QString, output);
    QFETCH(QString, code);
    QFETCH(QString, message);
    // Both files are made on the first row and stay in the shared folder, so the later rows find
    // them ready.
    if (!QFileInfo::exists(path(QStringLiteral("verrou.pdf")))) {
      QVERIFY(pdf_factory::user_password_copy(path(QStringLiteral("a.pdf")), path(QStringLiteral("verrou.pdf"))));
      QVERIFY(pdf_factory::looping_page_tree_pdf(path(QStringLiteral("boucle.pdf"))));
    }
    // c.pdf is the destination of the "destination exists" row. Comparing its bytes before and
    // after shows that a refusal does not touch the existing file.
    const QByteArray before = test_support::read_file(path(QStringLiteral("c.pdf")));
    const PdfMergeResult result = PdfMergeService().merge({.input_paths = inputs, .output_path = output});
    QVERIFY(!result.success);
    QCOMPARE(result.error_code, code);
    QCOMPARE(result.user_message, message);
    QCOMPARE(result.duration_seconds, 0.0);
    QCOMPARE(test_support::read_file(path(QStringLiteral("c.pdf"))), before);
    QCOMPARE(hidden_entries(dir_.path()), QStringList());
  }

  void windows_rules_see_case_duplicates() {
    // replace() changes the string it is called on, so it works on a copy and the shared list
    // keeps its path.
    const QString other_case = QString(sources_[0]).replace(QStringLiteral("a.pdf"), QStringLiteral("A.PDF"));
    // The last argument chooses the Windows rules. With true, a.pdf and A.PDF are one file and so
    // a duplicate. With false they are two files, and the second does not exist on a file system
    // that distinguishes case.
    QCOMPARE(validate_merge_inputs({sources_[0], other_case}, true).value_or(QString()),
             QStringLiteral("Liste de PDF invalide : doublon détecté."));
    QCOMPARE(validate_merge_inputs({sources_[0], other_case}, false).value_or(QString()), QStringLiteral("Fichier introuvable."));
  }

  // Injected steps: what the step does, and the outcome.
  void injected_steps_data() {
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("details");
    QTest::newRow("cancel during the step") << QStringLiteral("cancel") << QStringLiteral("cancelled")
                                            << QStringLiteral("Compilation annulée.") << QString();
    QTest::newRow("source rewritten") << QStringLiteral("rewrite") << QStringLiteral("input_changed")
                                      << QStringLiteral("Un PDF source a été modifié — opération annulée.") << QString();
    QTest::newRow("step raises") << QStringLiteral("raise") << QStringLiteral("merge_exception") << QStringLiteral("Échec de la compilation.")
                                 << QStringLiteral("disque plein");
    QTest::newRow("destination created meanwhile") << QStringLiteral("squat") << QStringLiteral("promote_failed")
                                                   << QStringLiteral("Impossible d'enregistrer le PDF final.") << QString();
    QTest::newRow("password word") << QStringLiteral("password") << QStringLiteral("password_protected")
                                   << QStringLiteral("Un PDF est protégé par mot de passe.") << QStringLiteral("code=password");
    QTest::newRow("other word") << QStringLiteral("bizarre") << QStringLiteral("merge_failed") << QStringLiteral("Échec de la compilation.")
                                << QStringLiteral("code=bizarre");
    // The step merges only the first source, which has 2 pages, while the service expects 2 + 3 =
    // 5 from the list it was given.
    QTest::newRow("wrong page count") << QStringLiteral("short") << QStringLiteral("invalid_pdf_output")
                                      << QStringLiteral("Le nombre de pages du résultat (2) ne correspond pas au total attendu (5).") << QString();
    QTest::newRow("output damaged, sources sound") << QStringLiteral("damage") << QStringLiteral("invalid_pdf_output")
                                                   << QStringLiteral("Le PDF produit « fusion.pdf » est endommagé : rien n'a été enregistré.")
                                                   << QString();
  }

  void injected_steps() {
    QFETCH(QString, behaviour);
    QFETCH(QString, code);
    QFETCH(QString, message);
    QFETCH(QString, details);
    QTemporaryDir job;
    const QString first = job.filePath(QStringLiteral("un.pdf"));
    const QString second = job.filePath(QStringLiteral("deux.pdf"));
    QVERIFY(QFile::copy(sources_[0], first) && QFile::copy(sources_[1], second));
    const QString output = job.filePath(QStringLiteral("out/fusion.pdf"));
    CancelToken token;
    // The step captures the token, the output path and the behaviour by reference, so they must
    // live as long as the service uses it. It writes to the temporary path it is handed; putting
    // the file at its destination is left to the service.
    const PdfMergeService service([&](const QStringList& inputs, const QString& temporary, const StepOptions& options) {
      // The exception must not leave merge(): it becomes the code merge_exception, with the text
      // of the exception in the technical details.
      if (behaviour == QStringLiteral("raise")) throw std::runtime_error("disque plein");
      if (behaviour == QStringLiteral("password") || behaviour == QStringLiteral("bizarre")) {
        // A partial file is left on purpose before the failure is returned, so that the check for
        // hidden entries also covers the removal of an unfinished output.
        test_support::write_file(temporary, "partiel");
        return StepAnswer{false, behaviour};
      }
      if (behaviour == QStringLiteral("short")) return merge_pdfs_with_engine({inputs[0]}, temporary, options);
      // The real merge succeeds first and the disturbance follows, so the service cannot rely on
      // the step's answer: it has to look at the token, the sources, the destination and the
      // result again afterwards.
      const StepAnswer answer = merge_pdfs_with_engine(inputs, temporary, options);
      if (behaviour == QStringLiteral("cancel")) token.request_cancel();  // the window cancels while the engine merges
      if (behaviour == QStringLiteral("rewrite")) pdf_factory::write_text_pdf(inputs[1], {QStringLiteral("réécrit")});
      if (behaviour == QStringLiteral("squat")) test_support::write_file(output, "arrivé entre-temps");
      // Here both sources are sound, so the damage cannot come from them and the result is
      // refused. With damaged sources, in the test further up, the output is kept and a warning is
      // given.
      if (behaviour == QStringLiteral("damage")) pdf_factory::damaged_stream_copy(temporary, temporary, 3);
      return answer;
    });
    const PdfMergeResult result = service.merge({.input_paths = {first, second}, .output_path = output, .cancel_token = &token});
    QVERIFY(!result.success);
    QCOMPARE(result.error_code, code);
    QCOMPARE(result.user_message, message);
    // Only the beginning is compared, over the length of the expected text. A row with empty
    // details therefore accepts whatever the service reports.
    QCOMPARE(result.technical_details.left(details.size()), details);
    QCOMPARE(result.cancelled, behaviour == QStringLiteral("cancel"));
    QCOMPARE(hidden_entries(QFileInfo(output).path()), QStringList());
    // In the "squat" row the file that arrived first must survive unchanged; in the other rows
    // nothing may be at the destination.
    if (behaviour == QStringLiteral("squat")) QCOMPARE(test_support::read_file(output), QByteArray("arrivé entre-temps"));
    else QVERIFY(!QFileInfo::exists(output));
  }

  void refused_engine_setting_is_the_empty_answer() {
    QTemporaryDir job;
    qputenv("ZORVA_PDF_ENGINE", "foo");
    const PdfMergeResult result = PdfMergeService().merge({.input_paths = sources_.mid(0, 2), .output_path = job.filePath(QStringLiteral("x.pdf"))});
    // The variable holds for the whole process, so it is removed before the checks: a failing one
    // would otherwise leave the setting in place for the tests that follow.
    qunsetenv("ZORVA_PDF_ENGINE");
    // An engine name that is not accepted does not raise an error of its own. It comes back as the
    // word "empty" and so as the message that no page could be merged.
    QCOMPARE(result.error_code, QStringLiteral("empty_output"));
    QCOMPARE(result.user_message, QStringLiteral("Aucune page n'a pu être compilée."));
    QCOMPARE(result.technical_details, QStringLiteral("code=empty"));
    QCOMPARE(hidden_entries(job.path()), QStringList());
  }

  void two_hundred_sources() {
    QTemporaryDir job;
    QStringList many;
    for (int index = 0; index < 200; ++index) {
      const QString copy = job.filePath(QStringLiteral("s%1.pdf").arg(index, 3, 10, QLatin1Char('0')));
      // The 200 files have the same content under different names, s000.pdf to s199.pdf. They must
      // not count as duplicates, because that check is about paths and not about content.
      QVERIFY(QFile::copy(sources_[0], copy));
      many << copy;
    }
    const PdfMergeResult result = PdfMergeService().merge({.input_paths = many, .output_path = job.filePath(QStringLiteral("tout.pdf"))});
    QVERIFY2(result.success, qPrintable(result.user_message));
    // 200 copies of the two-page source a.pdf.
    QCOMPARE(result.total_pages, 400);
  }
};

QTEST_MAIN(TestPdfMergeService)
#include "test_pdf_merge_service.moc"
