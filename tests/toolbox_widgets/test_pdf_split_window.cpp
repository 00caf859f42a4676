// The "Décompiler un PDF" window with real PDFs and real splits: the proposals of each mode, the
// page selection, the destination conflicts, a cancel, the result actions, screenshots.
#include "foundation/zorva_qt_managed_task.h"
#include "pdf_factory.h"
#include "tool_window_test_kit.h"
#include "toolbox/widgets/toolbox_pdf_split_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace toolbox_pdf_split_dialog;
using namespace tool_window_test_kit;
namespace split = toolbox_pdf_split_service;
namespace merge = toolbox_pdf_merge_service;

namespace {

// Matches the whole text, not a part of it. isHidden() looks at the label's own flag only, so a
// label in a window that is itself hidden still counts as shown, while one the window has
// explicitly hidden does not.
bool label_shown(QWidget& window, const QString& text) {
  for (QLabel* label : window.findChildren<QLabel*>())
    if (label->text() == text && !label->isHidden()) return true;
  return false;
}

// Takes the first label whose text begins with start, hidden ones included. A non-null result
// therefore proves the text and not that the user sees it; a test that cares must check isHidden()
// itself.
QLabel* label_starting(QWidget& window, const QString& start) {
  for (QLabel* label : window.findChildren<QLabel*>())
    if (label->text().startsWith(start)) return label;
  return nullptr;
}

// The same field serves both modes: it holds a prefix such as "Rapport" when every page is split,
// and a file name such as "Rapport_extrait.pdf" when a selection is extracted.
QLineEdit* name_field(PdfSplitDialog& window) { return window.findChild<toolbox_tool_window_kit::OutputNameLineEdit*>(); }
QLineEdit* pages_field(PdfSplitDialog& window) { return window.findChild<QLineEdit*>(QStringLiteral("pdfSplitPagesField")); }

// Goes through real key events rather than setText(), so the window reacts as it does to a user.
// It also sees every intermediate text: "2-4, 9" passes through "2", "2-", "2-4" and so on, and
// the tests check only the final state.
void type_into(QLineEdit* field, const QString& text) {
  field->selectAll();
  // Removes the selected old text, so that a proposed name is replaced and not extended.
  QTest::keyClick(field, Qt::Key_Backspace);
  QTest::keyClicks(field, text);
}

// The caption of the main button follows the mode, so the button is looked up again at each use,
// first under the split caption and then under the extraction one.
QPushButton* main_button(PdfSplitDialog& window) {
  QPushButton* button = action(window, QStringLiteral("Décompiler le PDF"));
  return button ? button : action(window, QStringLiteral("Extraire les pages"));
}

// A split held until the gate opens or the job is cancelled.
SplitServiceFactory held_split(std::shared_ptr<QSemaphore> gate) {
  // The gate is captured by value in both lambdas. The job thus owns a share of the semaphore and
  // can go on waiting on it after the test has dropped its window.
  return [gate] {
    return split::PdfSplitService(
        [gate](const QString& source, const QString& folder, const QString& prefix, const merge::StepOptions& options) {
          // Waits in slices of 10 ms and looks at the cancel token between two slices, so a cancel
          // ends the wait without any release. Each split that passes uses up one permit, so a
          // single release() lets exactly one job through.
          while (!gate->tryAcquire(1, 10))
            if (options.cancel_token && options.cancel_token->cancelled())
              return split::SplitAllAnswer{.success = false, .word = QStringLiteral("cancelled"), .files = {}};
          // Once through the gate the real engine runs with the same options, so the files that
          // the tests count are genuine output.
          return split::split_all_pages_with_engine(source, folder, prefix, options);
        });
  };
}

}  // namespace

// All tests share one temporary directory, which goes away with the object. They stay independent
// because each one works in subfolders of its own; a new test needs a folder name not used yet,
// since the names the window proposes depend on what already lies beside the source.
class PdfSplitWindowTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  // Paths of the two models, set by initTestCase: report_ has 12 pages, single_ has one.
  QString report_, single_;

  QString path(const QString& name) const { return dir_.filePath(name); }

  // A folder of its own holding a copy of the 12-page report.
  QString report_in(const QString& folder_name) {
    QDir().mkpath(path(folder_name));
    const QString copy = path(folder_name + QStringLiteral("/Rapport.pdf"));
    // QFile::copy never overwrites. With a folder name used twice, the earlier copy would stay in
    // place, damaged or not.
    QFile::copy(report_, copy);
    return copy;
  }

  // By default the window gets a service that does the real work; held_split replaces it where a
  // test must stop a job midway. The result is null if the window is not exposed in time.
  std::unique_ptr<PdfSplitDialog> make_window(const std::shared_ptr<Recorder>& recorder,
                                              SplitServiceFactory factory = [] { return split::PdfSplitService(); }) {
    auto window = std::make_unique<PdfSplitDialog>(window_args(recorder), std::move(factory));
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
    return window;
  }

 private Q_SLOTS:
  // Qt Test runs this slot once before the others, and a failure here keeps them from running at
  // all.
  void initTestCase() {
    QStringList pages;
    for (int page = 1; page <= 12; ++page) pages << QStringLiteral("Page %1").arg(page);
    report_ = path(QStringLiteral("modele/Rapport.pdf"));
    // The folder has to exist before the PDF can be written into it.
    QDir().mkpath(path(QStringLiteral("modele")));
    QVERIFY(pdf_factory::write_text_pdf(report_, pages));
    single_ = path(QStringLiteral("seule/Note.pdf"));
    QDir().mkpath(path(QStringLiteral("seule")));
    QVERIFY(pdf_factory::write_text_pdf(single_, {QStringLiteral("Unique")}));
  }

  void split_mode_proposes_prefix_folder_and_summary() {
    auto recorder = std::make_shared<Recorder>();
    auto window = make_window(recorder);
    const QString source = report_in(QStringLiteral("propositions"));
    window->choose_source(source);
    QCOMPARE(name_field(*window)->text(), QStringLiteral("Rapport"));
    QVERIFY(label_shown(*window, path(QStringLiteral("propositions/Rapport_pages"))));
    QVERIFY(label_shown(*window, QStringLiteral("12 fichiers PDF seront créés.")));
    QVERIFY(label_shown(*window, QStringLiteral("Nombre de pages : 12 pages")));
    QCOMPARE(window->internal_technical_details(), QStringLiteral("source=%1\npages=12").arg(source));
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("ready"));

    // An existing folder makes the proposal move on to "_2", even though this one is empty. A
    // prefix typed by the user follows another rule: see
    // customised_prefix_meets_an_existing_folder.
    QDir().mkpath(path(QStringLiteral("propositions/Rapport_pages")));
    window->choose_source(source);
    QVERIFY(label_shown(*window, path(QStringLiteral("propositions/Rapport_pages_2"))));

    window->choose_source(single_);
    QVERIFY(label_shown(*window, QStringLiteral("1 fichier PDF seront créés.")));
    QVERIFY(label_shown(*window, QStringLiteral("Nombre de pages : 1 page")));
  }

  // Here the source is chosen first and the mode changed afterwards, so the name already in the
  // field is carried over. "Rapport" would become "Rapport.pdf", which is the source itself in
  // that folder, hence "Rapport_2.pdf".
  void mode_switch_renames_through_the_unique_rule() {
    auto recorder = std::make_shared<Recorder>();
    auto window = make_window(recorder);
    window->choose_source(report_in(QStringLiteral("bascule")));
    window->set_mode(split::MODE_EXTRACT_SELECTION);
    QCOMPARE(name_field(*window)->text(), QStringLiteral("Rapport_2.pdf"));
    QCOMPARE(main_button(*window)->text(), QStringLiteral("Extraire les pages"));
    window->set_mode(split::MODE_SPLIT_ALL);
    // Switching back leaves the text as it was, ".pdf" included, and the form stays blocked until
    // a usable prefix is typed.
    QCOMPARE(name_field(*window)->text(), QStringLiteral("Rapport_2.pdf"));
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("initial"));  // refused as a prefix
    type_into(name_field(*window), QStringLiteral("Rapport"));
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("ready"));
  }

  // The opposite order to the mode switch test: the mode is set while no source is chosen, so the
  // name is proposed afresh as "Rapport_extrait.pdf" instead of being converted from a prefix.
  void extraction_before_the_pdf_and_the_page_selection() {
    auto recorder = std::make_shared<Recorder>();
    auto window = make_window(recorder);
    // Clicks the visible choice instead of calling set_mode(), which also checks that the radio
    // button is wired to the mode.
    for (QRadioButton* choice : window->findChildren<QRadioButton*>())
      if (choice->text() == QStringLiteral("Extraire une sélection dans un seul PDF")) choice->click();
    QCOMPARE(window->mode(), split::MODE_EXTRACT_SELECTION);
    window->choose_source(report_in(QStringLiteral("selection")));
    QCOMPARE(name_field(*window)->text(), QStringLiteral("Rapport_extrait.pdf"));
    QVERIFY(label_shown(*window, QStringLiteral("Ce document contient 12 page(s).")));

    // Pages 2, 3, 4 and 9 make a selection of 4.
    type_into(pages_field(*window), QStringLiteral("2-4, 9"));
    int shown = 0;
    for (QLabel* label : window->findChildren<QLabel*>())
      if (label->text() == QStringLiteral("4 page(s) sélectionnée(s).")) ++shown;
    QCOMPARE(shown, 2);  // the count line and the summary
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("ready"));

    // One past the last of the 12 pages, the nearest value that must be refused.
    type_into(pages_field(*window), QStringLiteral("13"));
    QVERIFY(label_shown(*window, QStringLiteral("La page 13 n'existe pas dans ce document.")));
    QVERIFY(!main_button(*window)->isEnabled());
    // A huge upper bound must be refused too; only the disabled button is checked here, not the
    // wording.
    type_into(pages_field(*window), QStringLiteral("1-999999999"));
    QVERIFY(!main_button(*window)->isEnabled());
  }

  void customised_prefix_meets_an_existing_folder() {
    auto recorder = std::make_shared<Recorder>();
    auto window = make_window(recorder);
    window->choose_source(report_in(QStringLiteral("conflit")));
    QDir().mkpath(path(QStringLiteral("conflit/Dossier_pages")));
    // One file is enough to make the folder count as occupied.
    QFile filler(path(QStringLiteral("conflit/Dossier_pages/occupé.txt")));
    QVERIFY(filler.open(QIODevice::WriteOnly));
    filler.close();
    // The window adds "_pages" to the prefix, so "Dossier" leads to the "Dossier_pages" folder
    // prepared above.
    type_into(name_field(*window), QStringLiteral("Dossier"));
    QVERIFY(label_shown(*window, QStringLiteral("Ce dossier existe déjà. Choisissez un autre nom.")));
    QVERIFY(!main_button(*window)->isEnabled());

    QFile::remove(filler.fileName());  // now empty: the job runs and replaces it
    // Typed again so that the destination is examined once more, now that the folder is empty.
    type_into(name_field(*window), QStringLiteral("Dossier"));
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("ready"));
    main_button(*window)->click();
    QTRY_COMPARE_WITH_TIMEOUT(to_string(window->dialog_state()), QStringLiteral("success"), 20000);
    // Exactly one file per page, with nothing else left in the folder.
    QCOMPARE(QDir(path(QStringLiteral("conflit/Dossier_pages"))).entryList(QDir::Files).size(), 12);
  }

  // The gate is never released, so the split cannot finish before the cancel and the running state
  // can be checked without a race.
  void cancel_gives_the_form_back() {
    auto recorder = std::make_shared<Recorder>();
    auto gate = std::make_shared<QSemaphore>(0);
    auto window = make_window(recorder, held_split(gate));
    window->choose_source(report_in(QStringLiteral("annulation")));
    main_button(*window)->click();
    // Compared at once, without polling: the click itself must put the window in the running
    // state.
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("running"));
    QCOMPARE(shown_actions(*window), (QStringList{QStringLiteral("Annuler"), QStringLiteral("Fermer")}));
    QVERIFY(!window->close_button()->isEnabled());
    action(*window, QStringLiteral("Annuler"))->click();
    // The job ends on its own time, so the return to the form is polled while events are
    // processed. "ready" and not "initial" shows that the chosen source was kept.
    QTRY_COMPARE(to_string(window->dialog_state()), QStringLiteral("ready"));
    QVERIFY(label_shown(*window, QStringLiteral("Extraction annulée.")));
    QTRY_COMPARE(shown_actions(*window), (QStringList{QStringLiteral("Décompiler le PDF"), QStringLiteral("Fermer")}));
    QVERIFY(main_button(*window)->isEnabled());
    // The failure label may be absent or merely hidden; both mean that a cancel is not presented
    // as an error.
    QVERIFY(!label_starting(*window, QStringLiteral("Extraction impossible")) ||
            label_starting(*window, QStringLiteral("Extraction impossible"))->isHidden());
  }

  void closing_while_running_hides_and_the_job_goes_on() {
    auto recorder = std::make_shared<Recorder>();
    auto gate = std::make_shared<QSemaphore>(0);
    // Taken as a baseline, so the later checks measure only what this test adds.
    const int kept_before = zorva_qt_managed_task::kept_thread_count();
    auto window = make_window(recorder, held_split(gate));
    window->choose_source(report_in(QStringLiteral("cache")));
    main_button(*window)->click();
    window->close();  // neither asks nor cancels
    QVERIFY(!window->isVisible());
    QVERIFY(recorder->boxes.isEmpty());
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("running"));
    // The single permit is used up by this first job, which leaves the gate shut again for the
    // second one.
    gate->release();
    QTRY_COMPARE_WITH_TIMEOUT(to_string(window->dialog_state()), QStringLiteral("success"), 20000);
    QVERIFY(label_starting(*window, QStringLiteral("Pages extraites : 12")));
    QCOMPARE(QDir(path(QStringLiteral("cache/Rapport_pages"))).entryList(QDir::Files).size(), 12);

    // A second job, and the owner drops the hidden window while it still runs: no abort.
    window->show();
    action(*window, QStringLiteral("Décompiler un autre PDF"))->click();
    window->choose_source(report_in(QStringLiteral("cache_2")));
    main_button(*window)->click();
    window->close();
    // The job has had no permit yet, so the window is destroyed with its split unfinished. The
    // thread must then be counted as kept, one above the baseline.
    window.reset();
    QCOMPARE(zorva_qt_managed_task::kept_thread_count(), kept_before + 1);
    // The permit comes before the drain, so that a split still waiting at the gate can finish and
    // its thread be collected.
    gate->release();
    QVERIFY(zorva_qt_managed_task::drain_kept_threads());
    QCOMPARE(zorva_qt_managed_task::kept_thread_count(), kept_before);
  }

  void split_all_offers_the_folder_only() {
    auto recorder = std::make_shared<Recorder>();
    auto window = make_window(recorder);
    window->choose_source(report_in(QStringLiteral("tout")));
    main_button(*window)->click();
    QTRY_COMPARE_WITH_TIMEOUT(to_string(window->dialog_state()), QStringLiteral("success"), 20000);
    // The whole list is compared, in order, so an "Ouvrir le PDF" button appearing here would fail
    // the test.
    QTRY_COMPARE(shown_actions(*window), (QStringList{QStringLiteral("Ouvrir le dossier"),
                                                      QStringLiteral("Décompiler un autre PDF"), QStringLiteral("Fermer")}));
    // The expected start stops just before the size, which is left unchecked.
    QVERIFY(label_starting(*window, QStringLiteral("Pages extraites : 12\nPDF créés : 12\nTaille totale : ")));
    save_screenshot(*window, QStringLiteral("split_all_success"));
    action(*window, QStringLiteral("Ouvrir le dossier"))->click();
    QCOMPARE(recorder->opened, QStringList{path(QStringLiteral("tout/Rapport_pages"))});

    action(*window, QStringLiteral("Décompiler un autre PDF"))->click();
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("initial"));
    QVERIFY(label_shown(*window, QStringLiteral("Aucun PDF sélectionné.")));
    QVERIFY(window->internal_technical_details().isEmpty());
  }

  // The warning of a damaged source shows under the result, and goes with the next clean split.
  void a_damaged_source_is_named_under_the_result() {
    auto recorder = std::make_shared<Recorder>();
    auto window = make_window(recorder);
    const QString source = report_in(QStringLiteral("abime"));
    // Source and target are the same path, so the copy is damaged in place. This must happen
    // before the window reads the file.
    QVERIFY(pdf_factory::damaged_stream_copy(source, source, 4));
    window->choose_source(source);
    main_button(*window)->click();
    QTRY_COMPARE_WITH_TIMEOUT(to_string(window->dialog_state()), QStringLiteral("success"), 20000);
    const QString warning = QStringLiteral("« Rapport.pdf » contient des données endommagées, reprises telles quelles.");
    QVERIFY(label_shown(*window, warning));
    // The damage does not reduce the output: all 12 pages are still written.
    QCOMPARE(QDir(path(QStringLiteral("abime/Rapport_pages"))).entryList(QDir::Files).size(), 12);
    save_screenshot(*window, QStringLiteral("split_damaged_source"));

    action(*window, QStringLiteral("Décompiler un autre PDF"))->click();
    // The clean copy is also called "Rapport.pdf", so the warning would read the same if it
    // lingered; its absence cannot come from a different file name.
    window->choose_source(report_in(QStringLiteral("sain")));
    main_button(*window)->click();
    QTRY_COMPARE_WITH_TIMEOUT(to_string(window->dialog_state()), QStringLiteral("success"), 20000);
    QVERIFY(!label_shown(*window, warning));
  }

  void extraction_hands_its_pdf_over() {
    auto recorder = std::make_shared<Recorder>();
    auto window = make_window(recorder);
    // Mode before source, so that the proposed name is "Rapport_extrait.pdf", the output looked
    // for below.
    window->set_mode(split::MODE_EXTRACT_SELECTION);
    window->choose_source(report_in(QStringLiteral("extrait")));
    type_into(pages_field(*window), QStringLiteral("2-4, 9"));
    main_button(*window)->click();
    QTRY_COMPARE_WITH_TIMEOUT(to_string(window->dialog_state()), QStringLiteral("success"), 20000);
    const QString output = path(QStringLiteral("extrait/Rapport_extrait.pdf"));
    QCOMPARE(pdf_factory::pdfinfo_field(output, QStringLiteral("Pages")), QStringLiteral("4"));
    QTRY_VERIFY(shown_actions(*window).contains(QStringLiteral("Ouvrir le PDF")));
    // The spy has to be in place before the clicks, or the signal would be missed.
    QSignalSpy compress(window.get(), &PdfSplitDialog::request_compress_pdf);
    QPushButton* hand_over = action(*window, QStringLiteral("Compresser ce PDF"));
    hand_over->click();
    // A second click must not hand the same PDF over again: one signal for two clicks.
    hand_over->click();
    QCOMPARE(compress.count(), 1);
    QCOMPARE(compress.at(0).at(0).toString(), output);
    save_screenshot(*window, QStringLiteral("split_extract_success"));
  }

  void drops_need_exactly_one_local_pdf() {
    auto recorder = std::make_shared<Recorder>();
    auto window = make_window(recorder);
    auto* zone = window->findChild<toolbox_tool_window_kit::PdfDropZone*>();
    QVERIFY(!drag_and_drop(zone, local_urls({report_, single_})));  // refused at drag-enter
    QVERIFY(!drag_and_drop(zone, {QUrl(QStringLiteral("https://exemple.fr/a.pdf"))}));
    QVERIFY(drag_and_drop(zone, local_urls({single_})));
    QVERIFY(label_shown(*window, QStringLiteral("Note.pdf")));
    // A drag refused at entry gives no sentence to check, so examine() is called directly to
    // compare the reason for each kind of refusal.
    QCOMPARE(zone->examine(local_urls({report_, single_})).refusal, QStringLiteral("Un seul fichier PDF à la fois."));
    QCOMPARE(zone->examine({QUrl(QStringLiteral("https://exemple.fr/a.pdf"))}).refusal,
             QStringLiteral("Chemin de fichier invalide."));
    // The folder made by initTestCase serves as a real local directory.
    QCOMPARE(zone->examine(local_urls({path(QStringLiteral("modele"))})).refusal,
             QStringLiteral("Les dossiers ne sont pas acceptés."));
  }

  void screenshot_of_a_filled_form() {
    auto recorder = std::make_shared<Recorder>();
    auto window = make_window(recorder);
    window->set_mode(split::MODE_EXTRACT_SELECTION);
    window->choose_source(report_in(QStringLiteral("capture")));
    type_into(pages_field(*window), QStringLiteral("1-3, 5"));
    // Lets pending events be handled before the picture is taken.
    QCoreApplication::processEvents();
    // What the picture shows: the selection typed and counted, ready to extract.
    QCOMPARE(pages_field(*window)->text(), QStringLiteral("1-3, 5"));
    QVERIFY(label_shown(*window, QStringLiteral("4 page(s) sélectionnée(s).")));
    QCOMPARE(main_button(*window)->text(), QStringLiteral("Extraire les pages"));
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("ready"));
    save_screenshot(*window, QStringLiteral("split_form"));
  }
};

// QTEST_MAIN supplies the application object that the widgets need. The class is declared in a
// .cpp, so its moc output has to be included below.
QTEST_MAIN(PdfSplitWindowTest)
#include "test_pdf_split_window.moc"
