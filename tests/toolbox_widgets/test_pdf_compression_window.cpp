// The "Compresser PDF" window offscreen: the Ghostscript panel and its installation window, a
// hand-over, drops, the destination chooser, real Ghostscript runs that end without a useful
// gain or larger than the source, a cancel of a sleeping Ghostscript, closing during a job, and
// the controls of each of the six states. Screenshots of the form and the three outcome panels.
#include "fake_ghostscript.h"
#include "pdf_factory.h"
#include "test_support.h"
#include "tool_window_test_kit.h"
#include "toolbox/widgets/toolbox_pdf_compression_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>

#include <memory>

using namespace toolbox_pdf_compression_dialog;
using namespace tool_window_test_kit;
namespace service = toolbox_pdf_compression_service;

namespace {

// The action bar read as "text[+ when enabled]" for each shown button, then the form's lock.
QString controls(PdfCompressionDialog& window) {
  // Buttons are read in bar order. isHidden() tells whether a button itself was hidden, whatever
  // the state of the window around it. A running job gives "Annuler+ Fermer form:-----": "Annuler"
  // can be clicked, "Fermer" is shown but disabled, and the whole form is locked.
  QStringList parts;
  for (QPushButton* button : window.action_bar()->buttons()) {
    if (button->isHidden()) continue;
    parts << button->text() + (button->isEnabled() ? QStringLiteral("+") : QString());
  }
  QPushButton* choose = action(window, QStringLiteral("Choisir un PDF"));
  QPushButton* remove = action(window, QStringLiteral("Retirer"));
  QPushButton* destination = action(window, QStringLiteral("Choisir la destination"));
  // The first radio button stands for the whole group of profiles, so this tells the lock of the
  // group only as long as the window enables and disables them together. The window must hold at
  // least one radio button, since first() has no answer for an empty list.
  const bool profiles = window.findChildren<QRadioButton*>().first()->isEnabled();
  const bool box = window.findChild<QCheckBox*>()->isEnabled();
  // One letter per control, in fixed order: C for choosing a PDF, R for removing it, D for the
  // destination, P for the profiles, K for the check box. A dash takes the place of a disabled
  // control, so "form:C--PK" means that only removal and destination are locked.
  parts << QStringLiteral("form:%1%2%3%4%5")
               .arg(choose->isEnabled() ? "C" : "-", remove->isEnabled() ? "R" : "-", destination->isEnabled() ? "D" : "-",
                    profiles ? "P" : "-", box ? "K" : "-");
  return parts.join(QLatin1Char(' '));
}

// Matches the beginning of the button's text, so whatever follows the title may change freely. A
// title that matches nothing leaves the current profile selected without any failure here; the
// test would then run with that profile.
void choose_profile(PdfCompressionDialog& window, const QString& title) {
  for (QRadioButton* button : window.findChildren<QRadioButton*>())
    if (button->text().startsWith(title)) button->setChecked(true);
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, after initTestCase. Each case
// builds its own recorder and window and works on its own copies, so the only state they share is
// the scan and the Ghostscript path, both written once at the start and only read afterwards.
class PdfCompressionWindowTest : public QObject, tool_window_test_kit::CaseFolders {
  Q_OBJECT

  QString scan_;
  // Path of the real Ghostscript on this machine. The cases that need a chosen behaviour put a
  // fake script in its place instead.
  QString gs_;

  // An empty optional leaves the "ghostscript" entry out of the dependencies altogether, which is
  // not the same as a record that says "not installed". Default services carry no installation
  // callback. The result is null when the window does not get exposed in time.
  std::unique_ptr<PdfCompressionDialog> make_window(const std::shared_ptr<Recorder>& recorder,
                                                    std::optional<DependencyInfo> ghostscript,
                                                    CompressionWindowServices services = {},
                                                    const QString& initial_pdf = {}) {
    toolbox_tool_window_kit::ToolWindowArgs args = window_args(recorder);
    if (ghostscript) args.dependencies.insert(QStringLiteral("ghostscript"), *ghostscript);
    // The initial PDF goes in through the constructor, before the window is shown;
    // set_initial_pdf() is the other way in, for a window that is already open.
    auto window = std::make_unique<PdfCompressionDialog>(args, initial_pdf, std::move(services));
    // The size is set before show(), so that the first layout and the screenshots start from the
    // same dimensions.
    window->resize(720, 900);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
    return window;
  }

 private Q_SLOTS:
  // A failed check here makes Qt Test skip the cases, which would all fail for want of the scan or
  // of Ghostscript.
  void initTestCase() {
    scan_ = path(QStringLiteral("scan.pdf"));
    QVERIFY(pdf_factory::write_grainy_scan_pdf(scan_, {QStringLiteral("Bail commercial\nPage 1"),
                                                   QStringLiteral("Page 2"), QStringLiteral("Page 3")}));
    gs_ = QStandardPaths::findExecutable(QStringLiteral("gs"));
    // Ghostscript is required, not optional: on a machine without it the whole run fails instead
    // of passing with its real compressions left out.
    QVERIFY(!gs_.isEmpty());
  }

  void without_ghostscript_the_form_waits() {
    auto recorder = std::make_shared<Recorder>();
    // Both variables are captured by reference in the callback below. They are declared before the
    // window and so outlive it.
    int openings = 0;
    std::function<void()> on_installed;
    // The fake installer only counts its openings and keeps the completion callback. The test can
    // then look at the window before the installation is reported and choose the moment when it
    // is.
    CompressionWindowServices services{.install_ghostscript = [&](QWidget*, std::function<void()> done) {
      ++openings;
      on_installed = std::move(done);
    }};
    auto window = make_window(recorder, fake_ghostscript::record(QString(), false), services);
    QVERIFY(window->findChild<QLabel*>(QStringLiteral("gsMissingAlertTitle"))->isVisibleTo(window.get()));
    QVERIFY(window->findChild<QLabel*>(QStringLiteral("gsMissingAlertBody"))->isVisibleTo(window.get()));
    QCOMPARE(window->internal_technical_details(), QStringLiteral("ghostscript installed=False"));
    // Without Ghostscript even the choice of a source is blocked, not just the start of the job.
    QVERIFY(!action(*window, QStringLiteral("Choisir un PDF"))->isEnabled());
    QVERIFY(!window->findChild<QCheckBox*>()->isEnabled());
    QVERIFY(!action(*window, QStringLiteral("Compresser"))->isEnabled());
    QVERIFY(action(*window, QStringLiteral("Installer Ghostscript"))->isVisibleTo(window.get()));
    run_deferred_steps();
    save_screenshot(*window, QStringLiteral("compress_ghostscript_missing"));

    // The installation window reports an installation: the window probes this machine again.
    action(*window, QStringLiteral("Installer Ghostscript"))->click();
    QCOMPARE(openings, 1);
    // Runs the kept callback as a finished installation would. The new probe has something to find
    // because initTestCase has already required a gs on this machine.
    on_installed();
    QVERIFY(!window->findChild<QLabel*>(QStringLiteral("gsMissingAlertTitle"))->isVisibleTo(window.get()));
    QVERIFY(action(*window, QStringLiteral("Choisir un PDF"))->isEnabled());
    // Only the beginning is compared, since the path that follows depends on where the probe finds
    // the program.
    QVERIFY(window->internal_technical_details().startsWith(QStringLiteral("ghostscript installed=True path=")));

    // Without an installation window the panel only checks again.
    auto plain = make_window(recorder, std::nullopt);
    // Two things differ from the first window: no dependency record at all, and no installation
    // callback. The second is what leaves the window nothing to open, so the install button must
    // stay out of sight.
    QVERIFY(!action(*plain, QStringLiteral("Installer Ghostscript"))->isVisibleTo(plain.get()));
    QVERIFY(action(*plain, QStringLiteral("Vérifier à nouveau"))->isVisibleTo(plain.get()));
  }

  void handed_over_pdf_is_proposed_beside_itself() {
    auto recorder = std::make_shared<Recorder>();
    const QString folder = fresh_folder();
    const QString source = copy_into(folder, scan_, QStringLiteral("Conclusions.pdf"));
    auto window = make_window(recorder, fake_ghostscript::record(gs_), {}, source);
    QTRY_COMPARE(to_string(window->dialog_state()), QStringLiteral("ready"));
    // The proposal keeps the source's folder and adds "_compresse" before the extension:
    // Conclusions.pdf gives Conclusions_compresse.pdf.
    QVERIFY(visible_label(*window, QDir(folder).filePath(QStringLiteral("Conclusions_compresse.pdf"))));
    QVERIFY(visible_label(*window, QStringLiteral("Conclusions.pdf")));
    // The expected text uses the service's own formatting on the real file size, so this checks
    // which size is shown and not how sizes are written.
    QVERIFY(visible_label(*window, QStringLiteral("Taille d'origine : ") + service::format_size_bytes(QFileInfo(source).size())));
    QCOMPARE(window->internal_technical_details(), QStringLiteral("ghostscript installed=True path=") + gs_);
    QTRY_COMPARE(controls(*window), QStringLiteral("Compresser+ Fermer+ form:CRDPK"));
    QVERIFY(action(*window, QStringLiteral("Compresser"))->isDefault());
    run_deferred_steps();
    save_screenshot(*window, QStringLiteral("compress_form"));

    // A refused hand-over leaves the form as it was.
    QVERIFY(!window->set_initial_pdf(path(QStringLiteral("absent.pdf"))));
    QCOMPARE(recorder->texts(QStringLiteral("warning")), QStringList{QStringLiteral("Fichier source introuvable.")});
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("ready"));

    // Removing the source also withdraws the proposed destination. Profiles and check box do not
    // depend on a source and stay usable, which gives "C--PK".
    action(*window, QStringLiteral("Retirer"))->click();
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("initial"));
    QVERIFY(visible_label(*window, QStringLiteral("Aucune destination proposée.")));
    QTRY_COMPARE(controls(*window), QStringLiteral("Compresser Fermer+ form:C--PK"));
  }

  void drops() {
    auto recorder = std::make_shared<Recorder>();
    auto window = make_window(recorder, fake_ghostscript::record(gs_));
    const QString folder = fresh_folder();
    const QString first = copy_into(folder, scan_, QStringLiteral("a.pdf"));
    // The capital extension checks that file names are compared without regard to case. The name
    // proposed from it still ends in lower case: b_compresse.pdf.
    const QString second = copy_into(folder, scan_, QStringLiteral("b.PDF"));
    QVERIFY(test_support::write_file(QDir(folder).filePath(QStringLiteral("note.txt")), "texte"));
    auto* zone = window->findChild<toolbox_tool_window_kit::PdfDropZone*>(QStringLiteral("dropFrame"));
    QVERIFY(zone);
    // Two PDFs at once, a folder, a text file and a web address, in the same order as the warnings
    // expected below.
    const QList<QList<QUrl>> refused{local_urls({first, second}),
                                     local_urls({folder}),
                                     local_urls({QDir(folder).filePath(QStringLiteral("note.txt"))}),
                                     {QUrl(QStringLiteral("https://exemple.fr/a.pdf"))}};
    for (const QList<QUrl>& urls : refused) {
      // The zone turns the drag away, so no drop takes place. The signal is then emitted by hand
      // with the zone's own reason, which exercises the window's handling of it. Exactly four
      // warnings in the end also show that the refused drag adds none of its own.
      QVERIFY(!drag_and_drop(zone, urls));
      Q_EMIT zone->invalid_drop(zone->examine(urls).refusal);
    }
    QCOMPARE(recorder->texts(QStringLiteral("warning")),
             (QStringList{"Un seul fichier PDF à la fois.", "Veuillez déposer un fichier PDF, pas un dossier.",
                          "Seuls les fichiers PDF sont acceptés.", "Chemin de fichier invalide."}));
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("initial"));
    // After four refusals the same zone still takes a valid drop, and the window goes straight to
    // "ready".
    QVERIFY(drag_and_drop(zone, local_urls({second})));
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("ready"));
    QVERIFY(visible_label(*window, QDir(folder).filePath(QStringLiteral("b_compresse.pdf"))));
  }

  void destination_chooser() {
    auto recorder = std::make_shared<Recorder>();
    auto window = make_window(recorder, fake_ghostscript::record(gs_));
    const QString folder = fresh_folder();
    QVERIFY(window->set_initial_pdf(copy_into(folder, scan_, QStringLiteral("acte.pdf"))));
    // The chosen name has no extension and lies in a subfolder that the test has not created. The
    // window completes "allege" to "allege.pdf" and accepts it.
    recorder->save_file_to_choose = QDir(folder).filePath(QStringLiteral("nouveau/allege"));
    action(*window, QStringLiteral("Choisir la destination"))->click();
    const QString chosen = QDir(folder).filePath(QStringLiteral("nouveau/allege.pdf"));
    QVERIFY(visible_label(*window, chosen));
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("ready"));

    QVERIFY(test_support::write_file(QDir(folder).filePath(QStringLiteral("pris.pdf")), "x"));
    recorder->save_file_to_choose = QDir(folder).filePath(QStringLiteral("pris.pdf"));
    action(*window, QStringLiteral("Choisir la destination"))->click();
    QCOMPARE(recorder->texts(QStringLiteral("warning")),
             QStringList{QStringLiteral("Ce fichier existe déjà. Choisissez un autre nom pour éviter tout écrasement.")});
    // A refused choice does not clear the earlier one: the label still shows allege.pdf.
    QVERIFY(visible_label(*window, chosen));

    // A file that appears at the destination afterwards shows the conflict and blocks the start.
    QVERIFY(test_support::write_file(chosen, "x"));
    choose_profile(*window, QStringLiteral("Compression forte"));
    // chopped(4) takes off ".pdf", so allege.pdf becomes allege_bis.pdf, a name that is still free
    // when it is chosen.
    recorder->save_file_to_choose = chosen.chopped(4) + QStringLiteral("_bis.pdf");
    action(*window, QStringLiteral("Choisir la destination"))->click();
    QVERIFY(visible_label(*window, recorder->save_file_to_choose));
    QVERIFY(test_support::write_file(recorder->save_file_to_choose, "x"));
    // Handing over a source again, even the same one, drops the chosen destination and returns to
    // the proposal beside the source.
    QVERIFY(window->set_initial_pdf(QDir(folder).filePath(QStringLiteral("acte.pdf"))));
    QVERIFY(visible_label(*window, QDir(folder).filePath(QStringLiteral("acte_compresse.pdf"))));
  }

  // /prepress makes the scan larger: kept only when the box is off.
  void larger_result_flows() {
    auto recorder = std::make_shared<Recorder>();
    auto window = make_window(recorder, fake_ghostscript::record(gs_));
    const QString folder = fresh_folder();
    const QString source = copy_into(folder, scan_, QStringLiteral("scan.pdf"));
    const QString output = QDir(folder).filePath(QStringLiteral("scan_compresse.pdf"));
    QVERIFY(window->set_initial_pdf(source));
    choose_profile(*window, QStringLiteral("Qualité élevée"));
    action(*window, QStringLiteral("Compresser"))->click();
    // The state changes within the click itself, so it is compared at once. Only the end of the
    // run has to be waited for, with up to 60 seconds for a real Ghostscript.
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("running"));
    QTRY_COMPARE_WITH_TIMEOUT(to_string(window->dialog_state()), QStringLiteral("no_gain"), 60000);
    QCOMPARE(panel_body(*window, QStringLiteral("Aucun gain utile")),
             QStringLiteral("Aucun gain utile n'a été obtenu. L'original a été conservé."));
    // Ghostscript did produce a result, but nothing may be left under the final name when the
    // original is kept.
    QVERIFY(!QFileInfo::exists(output));
    QTRY_COMPARE(controls(*window), QStringLiteral("Compresser+ Compresser un autre PDF+ Fermer+ form:CRDPK"));
    run_deferred_steps();
    save_screenshot(*window, QStringLiteral("compress_no_gain"));

    // "no_gain" leaves the form unlocked with its source, profile and destination. Turning off the
    // box and starting again is therefore enough to get the larger file.
    window->findChild<QCheckBox*>()->setChecked(false);
    action(*window, QStringLiteral("Compresser"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(to_string(window->dialog_state()), QStringLiteral("success"), 60000);
    const QString body = panel_body(*window, QStringLiteral("✓ Compression terminée"));
    QVERIFY2(body.startsWith(QStringLiteral("Taille d'origine : ")), qPrintable(body));
    // A larger result is not shown as a negative gain: the line reads "Aucune réduction", and the
    // separate warning label says that the file has grown.
    QVERIFY(body.contains(QStringLiteral("\nGain : Aucune réduction\nDurée : ")));
    QVERIFY(body.endsWith(QStringLiteral(" s\nFichier créé : scan_compresse.pdf")));
    QVERIFY(visible_label(*window,
                        QStringLiteral("Le fichier compressé est plus volumineux que l'original.\nL'original n'a pas été modifié.")));
    QVERIFY(QFileInfo(output).isFile());
    // After a success the form is fully locked. The way to a new job is "Compresser un autre PDF",
    // which empties it.
    QTRY_COMPARE(controls(*window),
                 QStringLiteral("Ouvrir le PDF+ Ouvrir le dossier+ Compresser un autre PDF+ Fermer+ form:-----"));
    run_deferred_steps();
    save_screenshot(*window, QStringLiteral("compress_success"));

    action(*window, QStringLiteral("Ouvrir le PDF"))->click();
    action(*window, QStringLiteral("Ouvrir le dossier"))->click();
    // One list records both openings in order: first the PDF, then the folder that holds it.
    QCOMPARE(recorder->opened, (QStringList{output, folder}));

    action(*window, QStringLiteral("Compresser un autre PDF"))->click();
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("initial"));
    QVERIFY(visible_label(*window, QStringLiteral("Aucun fichier sélectionné.")));
    QVERIFY(!visible_label(*window, QStringLiteral("✓ Compression terminée")));
  }

  // A real reduction reads as a gain, without the summary's minus sign.
  void saved_bytes_read_as_a_gain() {
    auto recorder = std::make_shared<Recorder>();
    auto window = make_window(recorder, fake_ghostscript::record(gs_));
    const QString source = copy_into(fresh_folder(), scan_, QStringLiteral("scan.pdf"));
    QVERIFY(window->set_initial_pdf(source));
    choose_profile(*window, QStringLiteral("Compression forte"));
    action(*window, QStringLiteral("Compresser"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(to_string(window->dialog_state()), QStringLiteral("success"), 60000);
    const QString body = panel_body(*window, QStringLiteral("✓ Compression terminée"));
    // Accepts for example "Gain : 1.2 Mo (45.3 %)". The size may be whole or decimal, the
    // percentage has exactly one decimal, and a digit must follow "Gain : " directly, so a minus
    // sign fails the match.
    QVERIFY2(QRegularExpression(QStringLiteral("\\nGain : \\d+(\\.\\d+)? (o|Ko|Mo) \\(\\d+\\.\\d %\\)\\n")).match(body).hasMatch(),
             qPrintable(body));
  }

  void cancel_and_close_during_a_run() {
    auto recorder = std::make_shared<Recorder>();
    const QString folder = fresh_folder();
    // The script leaves a partial output and then sleeps, so a cancel has both a process to stop
    // and a file to clean up. Its 30 seconds are far longer than the 5 allowed below: the end can
    // only come from the cancel.
    const QString sleeper = fake_ghostscript::write(folder, QStringLiteral("gs"), "echo partiel > \"$out\"\nsleep 30");
    auto window = make_window(recorder, fake_ghostscript::record(sleeper));
    QVERIFY(window->set_initial_pdf(copy_into(folder, scan_, QStringLiteral("long.pdf"))));
    action(*window, QStringLiteral("Compresser"))->click();
    QTRY_COMPARE(controls(*window), QStringLiteral("Annuler+ Fermer form:-----"));
    // A hand-over is refused while a job runs, even for the very source being compressed, and the
    // job goes on.
    QVERIFY(!window->set_initial_pdf(QDir(folder).filePath(QStringLiteral("long.pdf"))));
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("running"));
    action(*window, QStringLiteral("Annuler"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(to_string(window->dialog_state()), QStringLiteral("error"), 5000);
    QCOMPARE(panel_body(*window, QStringLiteral("Compression annulée")),
             QStringLiteral("Aucun fichier n'a été créé. L'original est intact."));
    QTRY_COMPARE(controls(*window), QStringLiteral("Compresser+ Compresser un autre PDF+ Fermer+ form:CRDPK"));
    // Hidden files are listed too, so a leftover temporary file with a leading dot would show.
    // Only the script and the source may remain.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), (QStringList{"gs", "long.pdf"}));
    run_deferred_steps();
    save_screenshot(*window, QStringLiteral("compress_cancelled"));

    // Closing through the title bar asks; No keeps the window and its run.
    action(*window, QStringLiteral("Compresser"))->click();
    QTRY_COMPARE(controls(*window), QStringLiteral("Annuler+ Fermer form:-----"));
    recorder->answer_yes = false;
    QVERIFY(!window->close());
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("running"));
    recorder->answer_yes = true;
    QVERIFY(window->close());
    // One question for each of the two attempts to close, the refused one and the accepted one.
    QCOMPARE(recorder->texts(QStringLiteral("question")),
             QStringList(2, QStringLiteral("Une compression est en cours. Voulez-vous l'annuler ?")));
    // The window object outlives its closing here, so the end of the cancelled job can still be
    // read from it and the folder checked for leftovers.
    QTRY_COMPARE(to_string(window->dialog_state()), QStringLiteral("error"));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), (QStringList{"gs", "long.pdf"}));
  }

  void failure_shows_the_service_message() {
    auto recorder = std::make_shared<Recorder>();
    const QString folder = fresh_folder();
    // The script fails with a message on its error output. The panel must show the French sentence
    // drawn from it and not the raw text of Ghostscript.
    const QString failing = fake_ghostscript::write(folder, QStringLiteral("gs"), "echo 'Error: Invalid' >&2\nexit 1");
    auto window = make_window(recorder, fake_ghostscript::record(failing));
    QVERIFY(window->set_initial_pdf(copy_into(folder, scan_, QStringLiteral("a.pdf"))));
    action(*window, QStringLiteral("Compresser"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(to_string(window->dialog_state()), QStringLiteral("error"), 10000);
    QCOMPARE(panel_body(*window, QStringLiteral("Compression impossible")), QStringLiteral("Fichier PDF invalide ou corrompu."));
    QTRY_COMPARE(controls(*window), QStringLiteral("Compresser+ Compresser un autre PDF+ Fermer+ form:CRDPK"));

    // Another source from "error" starts afresh.
    QVERIFY(window->set_initial_pdf(copy_into(folder, scan_, QStringLiteral("b.pdf"))));
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("ready"));
    QVERIFY(!visible_label(*window, QStringLiteral("Compression impossible")));
  }
};

// Builds the QApplication and runs the slots. The .moc include that follows is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(PdfCompressionWindowTest)
#include "test_pdf_compression_window.moc"
