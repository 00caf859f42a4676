// The "Créer PDF" window offscreen: the proposals and texts of each kind of source, the
// LibreOffice panel with its gate and installation window, drops, the destination chooser, the
// control table by state, a cancel, the result actions and the hand-over, closing during a job.
#include "pdf_factory.h"
#include "test_support.h"
#include "tool_window_test_kit.h"
#include "toolbox/detection/toolbox_dependency_manager_worker.h"
#include "toolbox/widgets/toolbox_create_pdf_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace toolbox_create_pdf_dialog;
using namespace tool_window_test_kit;
namespace service = toolbox_create_pdf_service;
using conversion_result::ConversionResult;
using toolbox_dependency_manager::DependencyInfo;

namespace {

// Points into the source tree, so the tests hand the window a copy made by copy_into: the window
// proposes its output beside the source, as in folder/NOTE_copie.pdf, and the fixtures must not
// gain files.
QString fixture(const QString& name) { return test_support::source_dir() + QStringLiteral("/tests/documents/fixtures/") + name; }

// Builds the dependency picture by hand, one entry per id of COMPONENT_IDS, so that what the
// window believes to be installed does not depend on the machine running the test.
DependencyMap components(bool libreoffice) {
  DependencyMap map;
  for (const QString& id : toolbox_dependency_manager::COMPONENT_IDS) {
    // True for every id other than "libreoffice", whose presence follows the argument:
    // components(false) gives a map where that single entry is "absent".
    const bool present = id != QLatin1String("libreoffice") || libreoffice;
    DependencyInfo info;
    info.dependency_id = id;
    info.display_name = id;
    info.installed = present;
    info.status = present ? QStringLiteral("installed") : QStringLiteral("absent");
    map.insert(id, info);
  }
  return map;
}

// Looks for a label with exactly this text, so a changed accent or space fails the check.
// isVisibleTo asks whether the label would show along with the window, so text scrolled out of
// sight still counts, and a label kept in a hidden panel does not.
bool label_shown(QWidget& window, const QString& text) {
  for (QLabel* label : window.findChildren<QLabel*>())
    if (label->text() == text && label->isVisibleTo(&window)) return true;
  return false;
}

// Returns null when no label has this object name. The callers dereference the answer at once, so
// the names here must follow those set by the window.
QLabel* named_label(QWidget& window, const QString& name) { return window.findChild<QLabel*>(name); }

// A conversion held until the gate opens, then a copy of a valid PDF.
struct HeldConversion {
  // Starts without a permit, so the converter blocks until the test releases one. A permit
  // released before the start is kept, and the conversion then passes straight through.
  QSemaphore gate;
  // Gains a permit when the converter is entered, which lets a test act while the conversion is
  // known to be under way.
  QSemaphore entered;
  // The bytes written to the target. Fill it before the job starts, because the converter reads it
  // from the job's side without a lock.
  QByteArray pdf;
};

// Both lambdas hold the shared pointer by value, so the semaphores live as long as the service
// that uses them, even if the test function has returned. The converter must run outside the GUI
// thread: blocked there, it would stop the test that has to open the gate.
CreateServiceFactory held(std::shared_ptr<HeldConversion> step) {
  return [step](const DependencyMap& dependencies) {
    return service::CreatePdfService(dependencies, [step](const QString&, const QString& target,
                                                          const ranging_pdf_bridge::ConvertOptions&) {
      // Announces itself before blocking. In the reverse order, a test that waits for "entered"
      // before it opens the gate would sit out its whole time-out.
      step->entered.release();
      step->gate.acquire();
      // Reached once the gate is open, so nothing is written at the target while the test holds
      // the conversion.
      test_support::write_file(target, step->pdf);
      ConversionResult result;
      result.detail = conversion_result::Written{.action = QStringLiteral("office_to_pdf")};
      return result;
    });
  };
}

// Refuses at once without touching the target. The error text is the one the "error" row of
// controls_follow_the_state expects to read in the window, so the two must change together.
CreateServiceFactory failing() {
  return [](const DependencyMap& dependencies) {
    return service::CreatePdfService(dependencies, [](const QString&, const QString&, const ranging_pdf_bridge::ConvertOptions&) {
      ConversionResult result;
      result.detail = conversion_result::Refused{.action = QStringLiteral("office_to_pdf"),
                                                 .error = QStringLiteral("LibreOffice a échoué.")};
      return result;
    });
  };
}

// The fake LibreOffice installation: records each opening and each gate call.
struct FakeInstallation {
  // The names as the window passes them: "acte.docx", without the folder.
  QStringList gate_calls;
  // What the gate answers, refusal by default. The tests here leave it so, which makes the gate
  // stop the conversion of an office document.
  bool gate_answer = false;
  int openings = 0;
  // The window's own callback, kept so that a test can play the end of the installation. Empty
  // until the installation window has been asked for.
  std::function<void()> on_end;
};

CreatePdfWindowServices fake_services(const std::shared_ptr<FakeInstallation>& fake, CreateServiceFactory factory = {}) {
  CreatePdfWindowServices services;
  if (factory) services.service_factory = std::move(factory);
  services.libreoffice_gate = [fake](QWidget*, const QString& filename,
                                     const zorva_libreoffice_setup::WindowFactory&) {
    fake->gate_calls << filename;
    return fake->gate_answer;
  };
  // Keeps the callback without calling it: the installation stays "open" until the test calls
  // fake->on_end itself.
  services.installation.open = [fake](QWidget*, std::function<void()> on_end) {
    ++fake->openings;
    fake->on_end = std::move(on_end);
  };
  return services;
}

}  // namespace

// QtTest calls the private slots in the order of their declaration, initTestCase first, and runs a
// test once per row of the "_data" slot bearing its name. Each test builds its own recorder,
// window and folder; the model PDF is the one thing they share, and they copy or read it without
// changing it.
class CreatePdfWindowTest : public QObject, tool_window_test_kit::CaseFolders {
  Q_OBJECT

  QString pdf_bytes_source_;

  // Returns null if the window is not exposed in time. The callers declare the window after the
  // recorder, the fake and the held step, so it is destroyed before their own references to these
  // go. Without a manager the window has nothing to re-check the components with.
  std::unique_ptr<CreatePdfDialog> make_window(const std::shared_ptr<Recorder>& recorder, DependencyMap dependencies,
                                               CreatePdfWindowServices services,
                                               toolbox_dependency_manager::ToolboxDependencyManager* manager = nullptr) {
    toolbox_tool_window_kit::ToolWindowArgs args = window_args(recorder);
    args.dependencies = std::move(dependencies);
    args.manager = manager;
    auto window = std::make_unique<CreatePdfDialog>(args, std::move(services));
    window->show();
    // Focus and geometry are checked later on, and both need a window that is really on screen and
    // laid out.
    if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
    return window;
  }

 private Q_SLOTS:
  // Runs once before the tests. If the model cannot be written, QtTest skips them all instead of
  // letting each fail on a missing source.
  void initTestCase() {
    pdf_bytes_source_ = path(QStringLiteral("modele.pdf"));
    QVERIFY(pdf_factory::write_text_pdf(pdf_bytes_source_, {QStringLiteral("Conclusions")}));
  }

  // The upper-case extension is deliberate input: NOTE.PDF must be recognised as a PDF, and the
  // proposal keeps the stem and ends in a lower-case extension, NOTE_copie.pdf. The suffix keeps
  // the copy apart from its source in the same folder.
  void pdf_source_makes_a_copy() {
    auto recorder = std::make_shared<Recorder>();
    auto fake = std::make_shared<FakeInstallation>();
    auto window = make_window(recorder, components(true), fake_services(fake));
    const QString folder = fresh_folder();
    window->select_file(copy_into(folder, pdf_bytes_source_, QStringLiteral("NOTE.PDF")));
    // Finding the button under this label is itself the check: for other kinds of source it reads
    // "Créer le PDF".
    QVERIFY(action(*window, QStringLiteral("Créer une copie PDF")));
    QVERIFY(label_shown(*window, QStringLiteral("Moteur : copie PDF (déjà au format PDF)")));
    QVERIFY(label_shown(*window, folder + QStringLiteral("/NOTE_copie.pdf")));
    QVERIFY(label_shown(*window, QStringLiteral("Type : PDF")));
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("ready"));
    QVERIFY(window->internal_technical_details().startsWith(QStringLiteral("input=") + folder));
    QVERIFY(!named_label(*window, QStringLiteral("loMissingAlertTitle"))->isVisibleTo(window.get()));

    action(*window, QStringLiteral("Créer une copie PDF"))->click();
    // The click returns before the job ends, so the state is polled while events are processed,
    // for 20 seconds at most.
    QTRY_COMPARE_WITH_TIMEOUT(to_string(window->dialog_state()), QStringLiteral("success"), 20000);
    QVERIFY(pdf_factory::qpdf_check(folder + QStringLiteral("/NOTE_copie.pdf")));
    // The body is taken as the second label found in the panel. Adding a label ahead of it shifts
    // the index.
    auto* body = window->findChild<QFrame*>(QStringLiteral("createPdfSuccessPanel"))->findChildren<QLabel*>().at(1);
    // The start, a middle line and the end are compared separately because the original size
    // between them depends on the generated file.
    QVERIFY(body->text().startsWith(QStringLiteral("Format d'origine : PDF\nTaille d'origine : ")));
    QVERIFY(body->text().contains(QStringLiteral("\nMoteur : Copie PDF\n")));
    QVERIFY(body->text().endsWith(QStringLiteral("\nFichier créé : NOTE_copie.pdf")));
    save_screenshot(*window, QStringLiteral("create_success"));
  }

  // Uses a real dependency manager beside the fake gate, so that the re-check after the
  // installation goes through the same path as in the application.
  void office_document_without_libreoffice() {
    auto recorder = std::make_shared<Recorder>();
    auto fake = std::make_shared<FakeInstallation>();
    toolbox_dependency_manager::ToolboxDependencyManager manager;
    // Counts the manager's re-checks. It must be connected before the window is used, since a spy
    // does not see earlier signals.
    QSignalSpy probes(&manager, &toolbox_dependency_manager::ToolboxDependencyManager::dependencies_updated);
    auto window = make_window(recorder, components(false), fake_services(fake), &manager);
    const QString folder = fresh_folder();
    window->select_file(copy_into(folder, fixture(QStringLiteral("texte.docx")), QStringLiteral("acte.docx")));
    QVERIFY(named_label(*window, QStringLiteral("loMissingAlertTitle"))->isVisibleTo(window.get()));
    QVERIFY(label_shown(*window, QStringLiteral("LibreOffice est nécessaire pour convertir ce type de document.")));
    QVERIFY(label_shown(*window, QStringLiteral("Format .docx")));
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("ready"));
    QPushButton* create = action(*window, QStringLiteral("Créer le PDF"));
    // The missing LibreOffice does not turn the button off or change the "ready" state: the gate
    // is consulted at the click.
    QVERIFY(create->isEnabled());
    save_screenshot(*window, QStringLiteral("create_form_docx"));

    // The gate refuses: nothing else happens.
    create->click();
    // Comparing the whole list also proves that one click asks the gate once.
    QCOMPARE(fake->gate_calls, QStringList{QStringLiteral("acte.docx")});
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("ready"));
    QCOMPARE(probes.count(), 0);
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/acte.pdf")));

    // The installation window opens; its end re-checks through the manager, which finds the real
    // LibreOffice of this machine.
    action(*window, QStringLiteral("Installer LibreOffice"))->click();
    QCOMPARE(fake->openings, 1);
    QVERIFY(fake->on_end);
    // The re-check is synchronous: the signal count and the labels are compared right after this
    // call, without a return to the event loop. A re-check moved to the background would need
    // waiting checks here.
    fake->on_end();
    QCOMPARE(probes.count(), 1);
    QVERIFY(!named_label(*window, QStringLiteral("loMissingAlertTitle"))->isVisibleTo(window.get()));
    QVERIFY(label_shown(*window, QStringLiteral("Moteur : prêt pour .docx")));
    // The file chosen before the installation is still selected, so the form is ready without
    // choosing it again.
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("ready"));
  }

  // With no file the start button is off, and keeps the primary button's padding around its label.
  void disabled_start_button_keeps_its_padding() {
    auto recorder = std::make_shared<Recorder>();
    auto window = make_window(recorder, components(true), CreatePdfWindowServices{});
    QPushButton* create = action(*window, QStringLiteral("Créer le PDF"));
    QVERIFY(!create->isEnabled());
    // Compares the size hint, not the width, which a layout could stretch and so hide a lost
    // padding. With a label 90 pixels wide, the hint must be at least 122.
    QVERIFY(create->sizeHint().width() >= create->fontMetrics().horizontalAdvance(create->text()) + 32);
  }

  // The services are left at their defaults and no manager is given. The button still exists as a
  // child of the window, so the test checks that it is hidden, not that it is missing.
  void without_installation_window_only_the_recheck_is_offered() {
    auto recorder = std::make_shared<Recorder>();
    auto window = make_window(recorder, components(false), CreatePdfWindowServices{});
    QVERIFY(named_label(*window, QStringLiteral("loMissingAlertBody"))->isVisibleTo(window.get()));
    QVERIFY(!action(*window, QStringLiteral("Installer LibreOffice"))->isVisibleTo(window.get()));
  }

  // The files have content, so that a row is refused for the rule it names and not because the
  // file is empty.
  void drops_data() {
    QTest::addColumn<QStringList>("dropped");  // "https:" marks an address
    // The answer expected from drag_and_drop. The refusal text is asked for separately and stays
    // empty in the accepted row.
    QTest::addColumn<bool>("drag_accepted");
    QTest::addColumn<QString>("refusal");
    const QString folder = fresh_folder();
    test_support::write_file(folder + QStringLiteral("/a.txt"), "a");
    test_support::write_file(folder + QStringLiteral("/b.txt"), "b");
    test_support::write_file(folder + QStringLiteral("/outil.exe"), "MZ");
    QDir().mkpath(folder + QStringLiteral("/dossier"));
    QTest::newRow("two files") << QStringList{folder + "/a.txt", folder + "/b.txt"} << false
                               << QStringLiteral("Un seul fichier à la fois.");
    QTest::newRow("folder") << QStringList{folder + "/dossier"} << false
                            << QStringLiteral("Veuillez déposer un fichier, pas un dossier.");
    QTest::newRow("address") << QStringList{QStringLiteral("https://exemple.fr/a.txt")} << false
                             << QStringLiteral("Chemin de fichier invalide.");
    // One existing, non-empty local file, so the extension is the one thing left to refuse.
    QTest::newRow("refused extension") << QStringList{folder + "/outil.exe"} << false
                                       << QStringLiteral("Format non pris en charge.");
    QTest::newRow("one text file") << QStringList{folder + "/a.txt"} << true << QString();
  }

  void drops() {
    QFETCH(QStringList, dropped);
    QFETCH(bool, drag_accepted);
    QFETCH(QString, refusal);
    auto recorder = std::make_shared<Recorder>();
    auto fake = std::make_shared<FakeInstallation>();
    auto window = make_window(recorder, components(true), fake_services(fake));
    QList<QUrl> urls;
    for (const QString& item : dropped)
      urls << (item.startsWith(QLatin1String("https:")) ? QUrl(item) : QUrl::fromLocalFile(item));
    auto* zone = window->findChild<DropFrame*>(QStringLiteral("createPdfDropFrame"));
    QCOMPARE(drag_and_drop(zone, urls), drag_accepted);
    // An accepted drop has no refusal, which value_or turns into the empty text of its row.
    QCOMPARE(zone->refusal(urls).value_or(QString()), refusal);
    if (drag_accepted) QVERIFY(label_shown(*window, QStringLiteral("a.txt")));
  }

  // Follows one source through three choices: a free name, a name already taken, and a name taken
  // after it was chosen.
  void destination_chooser() {
    auto recorder = std::make_shared<Recorder>();
    auto fake = std::make_shared<FakeInstallation>();
    auto window = make_window(recorder, components(true), fake_services(fake));
    const QString folder = fresh_folder();
    window->select_file(copy_into(folder, fixture(QStringLiteral("texte.odt")), QStringLiteral("note.odt")));
    // The answer the recorder gives to the next save dialog, so it must be set before the click.
    // It has no extension: "rapport" has to come back as "rapport.pdf".
    recorder->save_file_to_choose = folder + QStringLiteral("/rapport");
    action(*window, QStringLiteral("Choisir la destination"))->click();
    QVERIFY(label_shown(*window, folder + QStringLiteral("/rapport.pdf")));
    QCOMPARE(recorder->chooser_titles.last(), QStringLiteral("Choisir la destination"));

    // The file exists before it is chosen, so the choice must be refused with a warning and the
    // earlier destination kept.
    QFile::copy(pdf_bytes_source_, folder + QStringLiteral("/pris.pdf"));
    recorder->save_file_to_choose = folder + QStringLiteral("/pris.pdf");
    action(*window, QStringLiteral("Choisir la destination"))->click();
    // The whole list is compared, so the first choice must not have warned either.
    QCOMPARE(recorder->texts(QStringLiteral("warning")),
             QStringList{QStringLiteral("Ce fichier existe déjà. Choisissez un autre nom pour éviter tout écrasement.")});
    QVERIFY(label_shown(*window, folder + QStringLiteral("/rapport.pdf")));  // unchanged

    // A destination that appears after being chosen: the conflict line and "initial".
    QFile::copy(pdf_bytes_source_, folder + QStringLiteral("/rapport.pdf"));
    window->select_file(folder + QStringLiteral("/note.odt"));
    recorder->save_file_to_choose = folder + QStringLiteral("/final.pdf");
    action(*window, QStringLiteral("Choisir la destination"))->click();
    // Created after the choice, which was therefore valid when it was made. The conflict can be
    // noticed only when the form is evaluated again, here through the re-check button.
    QFile::copy(pdf_bytes_source_, folder + QStringLiteral("/final.pdf"));
    action(*window, QStringLiteral("Vérifier à nouveau"))->click();
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("initial"));
  }

  // One row per state of the window. The labels are listed in the order shown_actions returns
  // them, and the buttons around the file, such as "Choisir un fichier", are checked apart through
  // inputs_enabled.
  void controls_follow_the_state_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("shown");
    // Concerns the button named createPdfPrimaryButton even where it is hidden: during a job and
    // after a success it must also be disabled.
    QTest::addColumn<bool>("primary_enabled");
    QTest::addColumn<bool>("close_enabled");
    QTest::addColumn<bool>("inputs_enabled");
    const QString create = QStringLiteral("Créer le PDF");
    const QString close = QStringLiteral("Fermer");
    QTest::newRow("initial") << "initial" << QStringList{create, close} << false << true << true;
    QTest::newRow("ready") << "ready" << QStringList{create, close} << true << true << true;
    // "Fermer" stays in view but is disabled, so the way out of a running job is "Annuler".
    QTest::newRow("running") << "running" << QStringList{QStringLiteral("Annuler"), close} << false << false << false;
    // The inputs stay off after a success until "Convertir un autre fichier" resets the form.
    QTest::newRow("success") << "success"
                             << QStringList{QStringLiteral("Ouvrir le PDF"), QStringLiteral("Ouvrir le dossier"),
                                            QStringLiteral("Compresser ce PDF"), QStringLiteral("Convertir un autre fichier"), close}
                             << false << true << false;
    // Same controls as "ready": after a failure the user can try again at once or change the
    // source.
    QTest::newRow("error") << "error" << QStringList{create, close} << true << true << true;
  }

  void controls_follow_the_state() {
    QFETCH(QString, state);
    QFETCH(QStringList, shown);
    QFETCH(bool, primary_enabled);
    QFETCH(bool, close_enabled);
    QFETCH(bool, inputs_enabled);
    auto recorder = std::make_shared<Recorder>();
    auto fake = std::make_shared<FakeInstallation>();
    auto step = std::make_shared<HeldConversion>();
    step->pdf = test_support::read_file(pdf_bytes_source_);
    // The "error" row gets the refusing converter and the others the held one. The rows "initial"
    // and "ready" do not start a job, so the gate is of no effect there.
    auto window = make_window(recorder, components(true),
                              fake_services(fake, state == QLatin1String("error") ? failing() : held(step)));
    const QString folder = fresh_folder();
    if (state != QLatin1String("initial"))
      window->select_file(copy_into(folder, fixture(QStringLiteral("texte.docx")), QStringLiteral("acte.docx")));
    // The permit is given before the click, so the converter does not block. In the "running" row
    // it is missing on purpose, which holds the window in that state for the checks below.
    if (state == QLatin1String("success")) step->gate.release();
    if (state == QLatin1String("running") || state == QLatin1String("success") || state == QLatin1String("error")) {
      action(*window, QStringLiteral("Créer le PDF"))->click();
      QTRY_COMPARE_WITH_TIMEOUT(to_string(window->dialog_state()), state, 20000);
    }
    // Waits, because the visible buttons may settle slightly after the state has changed.
    QTRY_COMPARE(shown_actions(*window), shown);
    QPushButton* primary = window->findChild<QPushButton*>(QStringLiteral("createPdfPrimaryButton"));
    QCOMPARE(primary->isEnabled(), primary_enabled);
    QCOMPARE(window->close_button()->isEnabled(), close_enabled);
    QCOMPARE(action(*window, QStringLiteral("Choisir un fichier"))->isEnabled(), inputs_enabled);
    QCOMPARE(window->findChild<DropFrame*>()->isEnabled(), inputs_enabled);
    // Removing needs a selected file as well as enabled inputs. In "initial" the inputs are on but
    // there is nothing to remove, so false; in "ready" true; in "running" false.
    QCOMPARE(action(*window, QStringLiteral("Retirer"))->isEnabled(), inputs_enabled && state != QLatin1String("initial"));
    if (state == QLatin1String("error")) {
      QVERIFY(label_shown(*window, QStringLiteral("Conversion impossible")));
      QVERIFY(label_shown(*window, QStringLiteral("LibreOffice a échoué.")));
      // Brings the panel into the visible part of the scroll area, so that the screenshot contains
      // it.
      window->scroll_area()->ensureWidgetVisible(window->findChild<QFrame*>(QStringLiteral("createPdfErrorPanel")));
      save_screenshot(*window, QStringLiteral("create_error"));
      // The buttons the error brings back stand side by side at once, none drawn at its unlaid size.
      QCOMPARE(primary->size(), primary->sizeHint().expandedTo(primary->minimumSize()));
      QVERIFY(!primary->geometry().intersects(window->close_button()->geometry()));
    }
    if (state == QLatin1String("running")) {
      QTest::keyClick(window.get(), Qt::Key_Escape);  // follows the disabled "Fermer"
      QVERIFY(window->isVisible());
      // The converter waits on the gate without a time limit, so it must be opened before the test
      // ends. Waiting for the success below also keeps the window from being destroyed in mid-job.
      step->gate.release();
      QTRY_COMPARE_WITH_TIMEOUT(to_string(window->dialog_state()), QStringLiteral("success"), 20000);
    }
    if (state == QLatin1String("success")) {
      // Leaving the result must restore the empty form: initial state, inputs on again and no file
      // selected.
      action(*window, QStringLiteral("Convertir un autre fichier"))->click();
      QCOMPARE(to_string(window->dialog_state()), QStringLiteral("initial"));
      QVERIFY(action(*window, QStringLiteral("Choisir un fichier"))->isEnabled());
      QVERIFY(label_shown(*window, QStringLiteral("Aucun fichier sélectionné.")));
    }
  }

  void cancel_during_a_conversion() {
    auto recorder = std::make_shared<Recorder>();
    auto fake = std::make_shared<FakeInstallation>();
    auto step = std::make_shared<HeldConversion>();
    step->pdf = test_support::read_file(pdf_bytes_source_);
    auto window = make_window(recorder, components(true), fake_services(fake, held(step)));
    const QString folder = fresh_folder();
    window->select_file(copy_into(folder, fixture(QStringLiteral("texte.docx")), QStringLiteral("acte.docx")));
    action(*window, QStringLiteral("Créer le PDF"))->click();
    // Makes sure that the cancel falls inside the conversion and not before it. The wait blocks
    // the GUI thread for up to 10 seconds, which is possible because the converter runs on another
    // one.
    QVERIFY(step->entered.tryAcquire(1, 10000));
    action(*window, QStringLiteral("Annuler"))->click();
    step->gate.release();  // the conversion runs to its end, then the cancel is seen
    // A cancel ends in the "error" state too; it is the panel's title, "Conversion annulée", that
    // tells it from a failure.
    QTRY_COMPARE_WITH_TIMEOUT(to_string(window->dialog_state()), QStringLiteral("error"), 20000);
    QVERIFY(label_shown(*window, QStringLiteral("Conversion annulée")));
    QVERIFY(label_shown(*window, QStringLiteral("Aucun fichier final n'a été créé. L'original est intact.")));
    // The converter did write a PDF to the target it was given, so this proves that a cancel
    // noticed afterwards leaves nothing under the final name.
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/acte.pdf")));
    QTRY_VERIFY(!action(*window, QStringLiteral("Annuler"))->isVisibleTo(window.get()));
  }

  // Runs on the default service with a picture made on the spot, since the result actions need a
  // finished job and a real output file.
  void result_actions_and_hand_over() {
    auto recorder = std::make_shared<Recorder>();
    auto fake = std::make_shared<FakeInstallation>();
    auto window = make_window(recorder, components(true), fake_services(fake));
    const QString folder = fresh_folder();
    QImage image(200, 120, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QVERIFY(image.save(folder + QStringLiteral("/photo.png")));
    window->select_file(folder + QStringLiteral("/photo.png"));
    action(*window, QStringLiteral("Créer le PDF"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(to_string(window->dialog_state()), QStringLiteral("success"), 20000);
    const QString output = folder + QStringLiteral("/photo.pdf");
    // After a success the keyboard focus moves to the button that starts over.
    QVERIFY(action(*window, QStringLiteral("Convertir un autre fichier"))->hasFocus());

    QSignalSpy compress(window.get(), &CreatePdfDialog::request_compress_pdf);
    QPushButton* hand_over = action(*window, QStringLiteral("Compresser ce PDF"));
    hand_over->click();
    // The second click comes before any return to the event loop and must not send the file twice.
    // The button becomes usable again later, hence the waiting check below.
    hand_over->click();
    QCOMPARE(compress.count(), 1);
    QCOMPARE(compress.at(0).at(0).toString(), output);
    QTRY_VERIFY(hand_over->isEnabled());

    action(*window, QStringLiteral("Ouvrir le dossier"))->click();
    // The folder is opened, not the file in it.
    QCOMPARE(recorder->opened, QStringList{folder});
    // Takes the result away behind the window's back: opening it must warn and leave the list of
    // opened paths at the one folder.
    QFile::remove(output);
    action(*window, QStringLiteral("Ouvrir le PDF"))->click();
    QCOMPARE(recorder->texts(QStringLiteral("warning")), QStringList{QStringLiteral("Le fichier résultat est introuvable.")});
    QCOMPARE(recorder->opened.size(), 1);
  }

  void closing_during_a_conversion() {
    auto recorder = std::make_shared<Recorder>();
    auto fake = std::make_shared<FakeInstallation>();
    auto step = std::make_shared<HeldConversion>();
    step->pdf = test_support::read_file(pdf_bytes_source_);
    auto window = make_window(recorder, components(true), fake_services(fake, held(step)));
    const QString folder = fresh_folder();
    window->select_file(copy_into(folder, fixture(QStringLiteral("texte.docx")), QStringLiteral("acte.docx")));
    action(*window, QStringLiteral("Créer le PDF"))->click();
    // Goes through the close event, so the question is asked although the "Fermer" button is
    // disabled during a job. It is asked right after the click, without waiting for the converter
    // to be entered.
    window->close();  // answered No
    QCOMPARE(recorder->boxes.last().text, QStringLiteral("Une conversion est en cours. Voulez-vous annuler ?"));
    QCOMPARE(recorder->boxes.last().title, QStringLiteral("Créer PDF"));
    QVERIFY(window->isVisible());
    // The job must still be alive after the answer No: once the gate opens it ends in success and
    // its file is there.
    step->gate.release();
    QTRY_COMPARE_WITH_TIMEOUT(to_string(window->dialog_state()), QStringLiteral("success"), 20000);
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/acte.pdf")));
  }

  // A valid file is selected first, so that the test can tell a kept selection from an empty one.
  // The second file has an accepted extension and no content, which leaves its emptiness as the
  // reason for the refusal.
  void refused_source_keeps_the_selection() {
    auto recorder = std::make_shared<Recorder>();
    auto fake = std::make_shared<FakeInstallation>();
    auto window = make_window(recorder, components(true), fake_services(fake));
    const QString folder = fresh_folder();
    window->select_file(copy_into(folder, pdf_bytes_source_, QStringLiteral("garde.pdf")));
    test_support::write_file(folder + QStringLiteral("/vide.txt"), {});
    window->select_file(folder + QStringLiteral("/vide.txt"));
    QCOMPARE(recorder->texts(QStringLiteral("warning")), QStringList{QStringLiteral("Le fichier est vide.")});
    QVERIFY(label_shown(*window, QStringLiteral("garde.pdf")));
    // The filter lists the accepted extensions in alphabetical order, so supporting another format
    // changes this text.
    QCOMPARE(file_chooser_filter(), QStringLiteral("Documents compatibles (*.csv *.doc *.docx *.heic *.jpeg *.jpg *.odp "
                                                   "*.ods *.odt *.pdf *.png *.ppt *.pptx *.rtf *.txt *.xls *.xlsx)"));
  }
};

// Creates the QApplication the widgets need and runs the slots. The .moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(CreatePdfWindowTest)
#include "test_create_pdf_window.moc"
