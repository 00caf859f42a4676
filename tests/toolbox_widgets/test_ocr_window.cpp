// The "OCR d'un fichier" window offscreen: the proposed and typed names, the diagnostic of an
// all-text PDF, an analysis superseded by a second file, the language list without Spanish, the
// drops, the name field's keys, failed, cancelled and real jobs, closing during a job, the
// readiness asked once per turn, and the window dropped while its analysis runs.
#include "toolbox/ocr_fixtures.h"
#include "pdf_factory.h"
#include "test_support.h"
#include "tool_window_test_kit.h"
#include "foundation/zorva_qt_managed_task.h"
#include "toolbox/widgets/toolbox_ocr_file_dialog.h"
#include "queued_turns.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

using namespace toolbox_ocr_file_dialog;
using namespace tool_window_test_kit;
namespace ocr = toolbox_ocr_file_service;

namespace {

// Both lookups go by object name and give null when it is missing. The tests dereference them
// directly, so the names must match those of the window.
QLineEdit* name_field(QWidget& window) { return window.findChild<QLineEdit*>(QStringLiteral("ocrFileOutputNameField")); }
QPushButton* start_button(QWidget& window) { return window.findChild<QPushButton*>(QStringLiteral("ocrPrimaryButton")); }

// A Tesseract stand-in that waits for the job's cancel (or a second), then fails.
ocr::TesseractRunner waiting_runner(std::shared_ptr<std::atomic<bool>> entered) {
  // The flag is shared by value, so the runner can still set it after the test has let go of its
  // own reference.
  return [entered](const ocr::TesseractRunRequest& request) -> ocr::TesseractRunnerAnswer {
    // Set before the wait, so that a test which sees it knows the cancel will arrive while the
    // runner is at work.
    entered->store(true);
    // At most 100 sleeps of 20 ms, about two seconds in all. A request without a token counts as
    // not cancelled and waits the full time.
    for (int step = 0; step < 100 && !(request.cancel_token && request.cancel_token->cancelled()); ++step) QThread::msleep(20);
    // The same failing answer is given with or without a cancel. It is up to the window to end in
    // "error" in one case and back in "ready" in the other.
    return ocr::TesseractAnswerPair{1, QStringLiteral("échec simulé")};
  };
}

// A job that runs the real Tesseract takes as long as the machine's load makes it: only the
// suite's own time-out bounds the wait for its end.
constexpr int REAL_JOB_BOUND_MS = 300000;

}  // namespace

// The tests share three generated sources, and a source loaded into a window is first copied to a
// fresh folder, where its output can also go. Unless a test replaces a service, the analysis, the
// language detection and the OCR are the real ones, so this suite needs an installed Tesseract.
class OcrWindowTest : public QObject, tool_window_test_kit::CaseFolders {
  Q_OBJECT

  QString scan_;
  // Its page holds real text, which leads to "already_searchable". The scan holds pictures of text
  // and leads to "ready".
  QString text_pdf_;
  QString picture_;

  // Default services mean the real ones; a test replaces just the member it wants to control.
  // Returns null if the window is not exposed in time.
  std::unique_ptr<OcrFileDialog> make_window(const std::shared_ptr<Recorder>& recorder, OcrWindowServices services = {}) {
    toolbox_tool_window_kit::ToolWindowArgs args = window_args(recorder);
    auto window = std::make_unique<OcrFileDialog>(args, std::move(services));
    window->resize(720, 1000);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
    return window;
  }

  // Loaded and analysed.
  void load(OcrFileDialog& window, const QString& file) {
    // Returns at once with the state already "analyzing", so the wait below cannot pass on the
    // previous state. It accepts any outcome, and a time-out leaves only this helper, not the
    // test: callers that depend on the outcome check the state themselves.
    window.load_source(file);
    QTRY_VERIFY_WITH_TIMEOUT(to_string(window.dialog_state()) != QLatin1String("analyzing"), 20000);
  }

 private Q_SLOTS:
  // Builds the sources once. A failure here makes QtTest skip the tests that depend on them.
  void initTestCase() {
    scan_ = path(QStringLiteral("scan.pdf"));
    QVERIFY(pdf_factory::write_scanned_pdf(scan_, {QStringLiteral("Contrat de bail commercial entre les parties")}));
    text_pdf_ = path(QStringLiteral("texte.pdf"));
    QVERIFY(pdf_factory::write_text_pdf(
        text_pdf_, {QStringLiteral("Conclusions récapitulatives du demandeur devant le tribunal judiciaire")}));
    picture_ = path(QStringLiteral("photo.png"));
    QVERIFY(ocr_fixtures::text_picture(QStringLiteral("Assignation devant le tribunal")).save(picture_));
  }

  // The name field is checked again at each change of its text, so every step sets a different
  // text and reads the labels right after it.
  void proposed_and_typed_names() {
    auto recorder = std::make_shared<Recorder>();
    auto window = make_window(recorder);
    const QString folder = fresh_folder();
    // The source already ends in "_OCR", so the proposal counts on: Contrat_OCR_2.pdf, and not a
    // doubled suffix. A plain name such as rapide.pdf gives rapide_OCR.pdf.
    load(*window, copy_into(folder, scan_, QStringLiteral("Contrat_OCR.pdf")));
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("ready"));
    QCOMPARE(name_field(*window)->text(), QStringLiteral("Contrat_OCR_2.pdf"));
    QVERIFY(visible_label(*window, QDir(folder).filePath(QStringLiteral("Contrat_OCR_2.pdf"))));
    QVERIFY(visible_label(*window, QStringLiteral("Nombre de pages : 1")));
    QVERIFY(start_button(*window)->isEnabled());
    run_deferred_steps();
    save_screenshot(*window, QStringLiteral("ocr_form"));

    // A typed name is taken as typed, even when it exists.
    name_field(*window)->setText(QStringLiteral("Rapport"));
    QVERIFY(visible_label(*window, QDir(folder).filePath(QStringLiteral("Rapport.pdf"))));
    QVERIFY(start_button(*window)->isEnabled());
    // The file is created after "Rapport" was accepted. The next text must differ from the current
    // one, since QLineEdit does not report a change when the same text is set.
    QVERIFY(test_support::write_file(QDir(folder).filePath(QStringLiteral("Rapport.pdf")), "x"));
    // An extension already typed is not added again, so this leads to the same path as "Rapport".
    // The name is now taken: it is reported and not renumbered as a proposal would be.
    name_field(*window)->setText(QStringLiteral("Rapport.pdf"));
    QVERIFY(visible_label(*window, QDir(folder).filePath(QStringLiteral("Rapport.pdf"))));
    QVERIFY(visible_label(*window, QStringLiteral("Ce fichier existe déjà. Choisissez un autre nom.")));
    QVERIFY(!start_button(*window)->isEnabled());

    name_field(*window)->clear();
    QVERIFY(visible_label(*window, QStringLiteral("Le nom du PDF final est obligatoire.")));
    QVERIFY(!start_button(*window)->isEnabled());
    // The slash would make the name a path into another folder, so it is refused as a name.
    name_field(*window)->setText(QStringLiteral("a/b"));
    QVERIFY(visible_label(*window, QStringLiteral("Le nom ne doit pas contenir de séparateur de chemin.")));
    QVERIFY(!start_button(*window)->isEnabled());

    // Enter only leaves the field.
    name_field(*window)->setText(QStringLiteral("Rapport final"));
    name_field(*window)->setFocus();
    QTRY_VERIFY(name_field(*window)->hasFocus());
    // In a dialog, Enter may press the default button. Here it must take the focus from the field
    // and leave the window open.
    QTest::keyClick(name_field(*window), Qt::Key_Return);
    QVERIFY(!name_field(*window)->hasFocus());
    QVERIFY(window->isVisible());
  }

  // Nothing is left to recognise in this source, so the controls that prepare a job are off.
  // "Retirer" stays on, as the way to go on to another file.
  void already_searchable_pdf() {
    auto recorder = std::make_shared<Recorder>();
    auto window = make_window(recorder);
    load(*window, copy_into(fresh_folder(), text_pdf_, QStringLiteral("conclusions.pdf")));
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("already_searchable"));
    QCOMPARE(panel_body(*window, QStringLiteral("Diagnostic")), ocr::ALREADY_SEARCHABLE_MESSAGE);
    QVERIFY(!name_field(*window)->isEnabled());
    QVERIFY(!action(*window, QStringLiteral("Choisir le dossier"))->isEnabled());
    QVERIFY(!window->findChild<QComboBox*>()->isEnabled());
    QVERIFY(!start_button(*window)->isEnabled());
    QVERIFY(action(*window, QStringLiteral("Retirer"))->isEnabled());
  }

  void second_file_supersedes_the_first_analysis() {
    auto recorder = std::make_shared<Recorder>();
    OcrWindowServices services;
    // The first analysis ends once the second one's result is shown.
    auto release = std::make_shared<std::atomic_bool>(false);
    // Set when the slow analysis is about to return, so that the test does not look for its effect
    // too early.
    auto first_ended = std::make_shared<std::atomic_bool>(false);
    // Runs on the analysis threads, hence the atomics, shared by value. The file name decides
    // which call is held: "lent.pdf" waits and "rapide.pdf" goes through.
    services.analyze = [release, first_ended](const QString& source) {
      ocr::OcrAnalysisResult analysis = ocr::analyze_document(source);
      if (source.endsWith(QLatin1String("lent.pdf"))) {
        while (!*release) QThread::msleep(5);
        // Marks the late result. If it reached the window, the diagnostic panel would show this
        // word.
        analysis.user_message = QStringLiteral("premier");
        *first_ended = true;
      }
      return analysis;
    };
    auto window = make_window(recorder, services);
    const QString folder = fresh_folder();
    window->load_source(copy_into(folder, scan_, QStringLiteral("lent.pdf")));
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("analyzing"));
    window->load_source(copy_into(folder, scan_, QStringLiteral("rapide.pdf")));
    // Reached while the first analysis is still held, which shows that the second does not queue
    // behind it.
    QTRY_COMPARE_WITH_TIMEOUT(to_string(window->dialog_state()), QStringLiteral("ready"), 20000);
    *release = true;
    QTRY_VERIFY(*first_ended);
    // Waits for the superseded thread to finish, up to five seconds. Without this the check below
    // could pass merely because the late result had not been sent yet.
    QVERIFY(zorva_qt_managed_task::drain_kept_threads(std::chrono::milliseconds(5000)));
    run_deferred_steps();  // the late result's queued delivery, had it a receiver
    QVERIFY(panel_body(*window, QStringLiteral("Diagnostic")) != QStringLiteral("premier"));
    QCOMPARE(name_field(*window)->text(), QStringLiteral("rapide_OCR.pdf"));
  }

  void languages_without_spanish() {
    auto recorder = std::make_shared<Recorder>();
    OcrWindowServices services;
    // Starts from the languages really installed and takes Spanish out, so the test gives the same
    // answer whether or not the machine has it. The languages of the other entries must be
    // installed.
    services.resolve_runtime = [] {
      ocr_runtime_resolver::OcrRuntimeResolution resolution = ocr_runtime_resolver::resolve_ocr_runtime();
      resolution.available_languages.removeAll(QStringLiteral("spa"));
      return resolution;
    };
    auto window = make_window(recorder, services);
    auto* list = window->findChild<QComboBox*>();
    // The enabled flag and the tooltip belong to the model's items, so the list has to use a
    // QStandardItemModel; with another model the cast gives null.
    auto* model = qobject_cast<QStandardItemModel*>(list->model());
    QStringList disabled;
    for (int row = 0; row < list->count(); ++row) {
      if (model->item(row)->isEnabled()) continue;
      disabled << list->itemText(row);
      QCOMPARE(model->item(row)->toolTip(), QStringLiteral("Cette langue n'est pas disponible sur cet ordinateur."));
    }
    // The combined entry needs both languages, so it goes off with Spanish. The entries stay in
    // the list, disabled, and the selection remains on French.
    QCOMPARE(disabled, (QStringList{"Espagnol", "Français + Espagnol"}));
    QCOMPARE(list->currentText(), QStringLiteral("Français"));
    QCOMPARE(window->selected_language_code(), QStringLiteral("fra"));
  }

  void drops() {
    auto recorder = std::make_shared<Recorder>();
    auto window = make_window(recorder);
    const QString folder = fresh_folder();
    const QString first = copy_into(folder, scan_, QStringLiteral("a.pdf"));
    const QString empty = QDir(folder).filePath(QStringLiteral("vide.png"));
    // An accepted extension with no content: the refusal must come from the emptiness, although
    // its text is that of a wrong format.
    QVERIFY(test_support::write_file(empty, {}));
    auto* zone = window->findChild<DropFrame*>(QStringLiteral("ocrFileDropFrame"));
    // The refused drops come first, while the window still has no file, and the accepted one last.
    QVERIFY(!drag_and_drop(zone, local_urls({first, picture_})));
    QVERIFY(!drag_and_drop(zone, local_urls({empty})));
    QCOMPARE(zone->refusal({}), QStringLiteral("Format non pris en charge."));
    QCOMPARE(zone->refusal(local_urls({first, picture_})), QStringLiteral("Un seul fichier à la fois."));
    // A web address and another remote scheme get different texts, so the scheme is looked at
    // before the general "invalid path" answer.
    QCOMPARE(zone->refusal({QUrl(QStringLiteral("https://exemple.fr/a.pdf"))}),
             QStringLiteral("Les fichiers Internet ne sont pas acceptés."));
    QCOMPARE(zone->refusal({QUrl(QStringLiteral("smb://serveur/a.pdf"))}), QStringLiteral("Chemin de fichier invalide."));
    QCOMPARE(zone->refusal(local_urls({folder})), QStringLiteral("Les dossiers ne sont pas acceptés."));
    QCOMPARE(zone->refusal(local_urls({empty})), QStringLiteral("Format non pris en charge."));
    QVERIFY(!window->scroll_area()->acceptDrops());
    // The viewport is a widget of its own with its own flag, so both must refuse for the
    // surroundings of the drop zone not to take a file.
    QVERIFY(!window->scroll_area()->viewport()->acceptDrops());
    QVERIFY(drag_and_drop(zone, local_urls({first})));
    // An accepted drop starts the analysis at once, before any return to the event loop.
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("analyzing"));
    QTRY_COMPARE_WITH_TIMEOUT(to_string(window->dialog_state()), QStringLiteral("ready"), 20000);
  }

  // Takes one window through three jobs on the same picture: one left to fail, one cancelled and
  // one interrupted by closing. This also proves that the form can start again after each of the
  // first two.
  void failed_then_cancelled_job() {
    auto recorder = std::make_shared<Recorder>();
    auto entered = std::make_shared<std::atomic<bool>>(false);
    OcrWindowServices services;
    services.job_collaborators.tesseract_runner = waiting_runner(entered);
    auto window = make_window(recorder, services);
    const QString folder = fresh_folder();
    load(*window, copy_into(folder, picture_, QStringLiteral("photo.png")));
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("ready"));

    start_button(*window)->click();
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("running"));
    QTRY_COMPARE_WITH_TIMEOUT(to_string(window->dialog_state()), QStringLiteral("error"), 20000);
    // "<absent>" stands for a panel that is not there. The body's wording is left open; what
    // counts is that the error panel shows.
    QVERIFY(panel_body(*window, QStringLiteral("OCR impossible")) != QStringLiteral("<absent>"));
    // The button may come back slightly after the state, so this waits before the next start.
    QTRY_VERIFY(start_button(*window)->isEnabled());
    run_deferred_steps();
    save_screenshot(*window, QStringLiteral("ocr_error"));

    // Still true from the first job. Without the reset the wait below would pass at once, and the
    // cancel could come before the runner is entered.
    entered->store(false);
    start_button(*window)->click();
    QTRY_VERIFY(entered->load());
    action(*window, QStringLiteral("Annuler"))->click();
    // A cancelled job returns to "ready" with a message, and the error panel of the earlier
    // failure must be gone.
    QTRY_COMPARE_WITH_TIMEOUT(to_string(window->dialog_state()), QStringLiteral("ready"), 20000);
    QVERIFY(visible_label(*window, QStringLiteral("OCR annulé.")));
    QVERIFY(!visible_label(*window, QStringLiteral("OCR impossible")));
    QTRY_VERIFY(start_button(*window)->isEnabled());
    QVERIFY(!QFileInfo::exists(QDir(folder).filePath(QStringLiteral("photo_OCR.pdf"))));

    // Closing during a job asks; No keeps the window, Yes cancels and closes.
    entered->store(false);
    start_button(*window)->click();
    QTRY_VERIFY(entered->load());
    // The question is answered inside close(), so the answer is set beforehand. Both closings have
    // to happen within the two seconds or so that the runner waits.
    recorder->answer_yes = false;
    QVERIFY(!window->close());
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("running"));
    recorder->answer_yes = true;
    QVERIFY(window->close());
    // One identical question per closing, and none from the earlier jobs.
    QCOMPARE(recorder->texts(QStringLiteral("question")),
             QStringList(2, QStringLiteral("Un OCR est en cours. Voulez-vous annuler ?")));
  }

  // A source deleted after its analysis, a name too long for the file system: the job fails, the
  // error panel says so, nothing is left at the destination and the form can start again.
  void failing_jobs_leave_nothing_data() {
    // An empty name keeps the window's proposal. The 300-character name exceeds the 255 that
    // common file systems allow for one name.
    QTest::addColumn<bool>("delete_source");
    QTest::addColumn<QString>("name");
    QTest::newRow("source deleted") << true << QString();
    QTest::newRow("300-character name") << false << QString(300, QLatin1Char('n'));
  }
  void failing_jobs_leave_nothing() {
    QFETCH(bool, delete_source);
    QFETCH(QString, name);
    auto recorder = std::make_shared<Recorder>();
    auto window = make_window(recorder);
    const QString folder = fresh_folder();
    const QString source = copy_into(folder, picture_, QStringLiteral("piece.png"));
    load(*window, source);
    if (!name.isEmpty()) name_field(*window)->setText(name);
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("ready"));
    // Deleted after the analysis has accepted it, so the window is still "ready" and the failure
    // can come only from the job.
    if (delete_source) QVERIFY(QFile::remove(source));
    start_button(*window)->click();
    QTRY_COMPARE_WITH_TIMEOUT(to_string(window->dialog_state()), QStringLiteral("error"), REAL_JOB_BOUND_MS);
    QVERIFY(panel_body(*window, QStringLiteral("OCR impossible")) != QStringLiteral("<absent>"));
    // Hidden files are listed too, so that a temporary file with a leading dot would be noticed.
    // What remains is the untouched source, or nothing where the test deleted it.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), delete_source ? QStringList() : QStringList{"piece.png"});
  }

  // The whole path with the real Tesseract, from picture to searchable PDF, then the hand-over and
  // the return to an empty form.
  void real_image_job() {
    auto recorder = std::make_shared<Recorder>();
    auto window = make_window(recorder);
    QSignalSpy handed(window.get(), &OcrFileDialog::request_compress_pdf);
    const QString folder = fresh_folder();
    load(*window, copy_into(folder, picture_, QStringLiteral("assignation.png")));
    start_button(*window)->click();
    QTRY_COMPARE_WITH_TIMEOUT(to_string(window->dialog_state()), QStringLiteral("success"), REAL_JOB_BOUND_MS);
    const QString output = QDir(folder).filePath(QStringLiteral("assignation_OCR.pdf"));
    QVERIFY(QFileInfo(output).isFile());
    const QStringList lines = panel_body(*window, QStringLiteral("✓ OCR terminé")).split(QLatin1Char('\n'));
    // The summary is read by line index, so a line added or moved shifts the checks. Size and
    // duration vary from run to run and are compared by their fixed parts.
    QCOMPARE(lines.size(), 7);
    QCOMPARE(lines[0], QStringLiteral("Pages du document : 1"));
    QCOMPARE(lines[2], QStringLiteral("Pages OCRisées : 1"));
    QVERIFY(lines[4].startsWith(QStringLiteral("Taille du PDF final : ")));
    QVERIFY(lines[5].startsWith(QStringLiteral("Durée : ")) && lines[5].endsWith(QStringLiteral(" s")));
    QCOMPARE(lines[6], QStringLiteral("Fichier : assignation_OCR.pdf"));
    run_deferred_steps();
    save_screenshot(*window, QStringLiteral("ocr_success"));
    action(*window, QStringLiteral("Compresser ce PDF"))->click();
    QCOMPARE(handed.count(), 1);
    // First argument of the first signal: the full path of the result, not the bare name shown in
    // the summary.
    QCOMPARE(handed.at(0).at(0).toString(), output);
    action(*window, QStringLiteral("OCR d'un autre fichier"))->click();
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("initial"));
    QVERIFY(visible_label(*window, QStringLiteral("Aucun fichier sélectionné.")));
  }

  // Each resolution starts Tesseract twice: the window asks once per turn of the event loop.
  void readiness_once_per_turn() {
    // The real resolution is wrapped in a counter, so the window gets true answers while the test
    // sees how often it asks.
    auto recorder = std::make_shared<Recorder>();
    auto resolutions = std::make_shared<int>(0);
    OcrWindowServices services;
    services.resolve_runtime = [resolutions] {
      ++*resolutions;
      return ocr_runtime_resolver::resolve_ocr_runtime();
    };
    auto window = make_window(recorder, services);
    load(*window, copy_into(fresh_folder(), scan_, QStringLiteral("acte.pdf")));
    // Lets the requests left over from loading finish, and with them the turn whose answer may be
    // reused. The count taken next is then a steady base.
    QVERIFY(test_support::run_queued_turns(3));
    const int before = *resolutions;
    // Four changes without a return to the event loop share one resolution. With a base of 5 the
    // count becomes 6, and the name typed after further turns makes it 7.
    for (const QString& name : QStringList{"A", "Ab", "Abc", "Abcd"}) name_field(*window)->setText(name);
    QCOMPARE(*resolutions, before + 1);
    QVERIFY(test_support::run_queued_turns(3));
    name_field(*window)->setText(QStringLiteral("Abcde"));
    QCOMPARE(*resolutions, before + 2);
  }

  void window_dropped_while_analysing() {
    auto recorder = std::make_shared<Recorder>();
    OcrWindowServices services;
    // The analysis ends once the window is gone.
    auto release = std::make_shared<std::atomic_bool>(false);
    // Holds its own reference to the flag, since the analysis goes on after the window that
    // started it has been destroyed.
    services.analyze = [release](const QString& source) {
      while (!*release) QThread::msleep(5);
      return ocr::analyze_document(source);
    };
    auto window = make_window(recorder, services);
    window->load_source(copy_into(fresh_folder(), scan_, QStringLiteral("a.pdf")));
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("analyzing"));
    // Destroys the window while its thread is certainly still waiting, as the flag is set
    // afterwards. The thread must neither block the destructor nor deliver to the vanished window.
    window.reset();
    *release = true;
    // Fails if the orphaned analysis has not ended within ten seconds, and keeps it from running
    // on into the end of the program.
    QVERIFY(zorva_qt_managed_task::drain_kept_threads(std::chrono::milliseconds(10000)));
  }
};

QTEST_MAIN(OcrWindowTest)
#include "test_ocr_window.moc"
