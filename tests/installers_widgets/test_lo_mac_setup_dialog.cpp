// The LibreOffice setup dialog with scripted installers: an attempt that finds LibreOffice, the
// cancel before and during the copy, the failure texts, a new installer per attempt, a dialog
// rejected or destroyed while its installation runs, the manual mode of the other systems, and
// screenshots of each mode.

#include "installers/widgets/libreoffice_setup_dialog.h"
#include "scripted_installer.h"
#include "window_test_kit.h"
#include "queued_turns.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace libreoffice_setup_dialog;
using installation_platform::InstallationPlatform;
using scripted_installer::Report;
using scripted_installer::Script;
using window_test_kit::save_screenshot;

namespace {

// The tests script an installer through Harness, open a LibreOfficeSetupDialog on the options it
// builds, click the dialog's own buttons and compare labels, bar, buttons and result. The script
// is shared between the test and the installer made from it, so a test can read its flags and let
// a paused report go on with resume() while the run is under way. Reports and results reach the
// dialog through the event loop, hence the QTRY macros, which keep that loop turning. Reports and
// result have to be in the script before the click that starts the attempt using them.
struct Box {
  QString title;
  QString text;
};

// What the dialog was given and what it did with it.
struct Harness {
  // These are shared pointers because the hooks given to the dialog keep copies of them: test,
  // dialog and a run that outlives its dialog all refer to the same values.
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<bool> available = std::make_shared<bool>(false);
  std::shared_ptr<int> made = std::make_shared<int>(0);
  std::shared_ptr<int> pages_opened = std::make_shared<int>(0);
  std::shared_ptr<QList<Box>> boxes = std::make_shared<QList<Box>>();

  // Each hook captures the shared pointers and not the harness, so a const harness can still hand
  // out hooks that write to its counters. The installer option stays unset, which makes the dialog
  // call make_installer for an attempt.
  SetupDialogOptions options(InstallationPlatform platform = InstallationPlatform::macos) const {
    return {
        .make_installer = [script = script, made = made] {
          // Counted before the installer exists, so made == 0 proves that an attempt ended before
          // it asked for one.
          ++*made;
          return scripted_installer::run_of(script);
        },
        .platform = platform,
        .libreoffice_available = [available = available] { return *available; },
        .open_download_page = [pages = pages_opened] {
          ++*pages;
          return true;
        },
        .warning = [boxes = boxes](QWidget*, const QString& title, const QString& text) { boxes->append({title, text}); },
    };
  }
};

// The fraction 0.42 shows as 42 on a bar of 0 to 100. A test that has to hold the run at this
// report builds its own copy with the fourth field, pause, set to true.
const Report DOWNLOAD_REPORT{QStringLiteral("download"), QStringLiteral("Téléchargement de LibreOffice… 42 %"), 0.42};
// The key "install" together with 0.78, which is past the 0.75 limit of the copy, is what locks
// the cancel button.
const Report COPY_REPORT{QStringLiteral("install"), QStringLiteral("Installation de LibreOffice…"), 0.78};

}  // namespace

class TestLoMacSetupDialog : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void idle_dialog_shows_texts_and_two_buttons();
  void libreoffice_found_when_attempt_starts_accepts_without_installer();
  void cancel_during_download_leaves_retry_without_box();
  void copy_lock_disables_cancel_and_installation_completes();
  void progress_bar_follows_reports();
  void failure_texts_data();
  void failure_texts();
  void retry_makes_new_installer_and_starts_from_zero();
  void given_installer_serves_every_attempt();
  void retry_accepts_when_libreoffice_appeared_meanwhile();
  void rejected_during_run_lets_run_go_on_hidden();
  void destroyed_during_run_hands_thread_to_keeper();
  void manual_page_keeps_dialog_open();
  void other_system_offers_only_a_new_check();
  void screenshots();
};

// The dialog is shown first because isVisible() is false for any child of a hidden window; without
// show() the checks for hidden widgets would pass for the wrong reason.
void TestLoMacSetupDialog::idle_dialog_shows_texts_and_two_buttons() {
  Harness harness;
  LibreOfficeSetupDialog dialog(harness.options());
  dialog.show();
  QCOMPARE(dialog.windowTitle(), QStringLiteral("LibreOffice requis"));
  QVERIFY(dialog.isModal());
  QCOMPARE(dialog.body_label()->text(),
           QStringLiteral("Cette opération nécessite LibreOffice pour convertir les documents Word, Excel ou PowerPoint "
                          "en PDF.\n\nLibreOffice est un logiciel gratuit. Aucun abonnement et aucun paiement ne seront "
                          "demandés par Zorva.\n\nZorva peut le télécharger et l'installer automatiquement pour vous."));
  QVERIFY(dialog.install_button()->isVisible());
  QCOMPARE(dialog.install_button()->text(), QStringLiteral("Installer gratuitement LibreOffice"));
  QVERIFY(dialog.manual_button()->isVisible());
  QVERIFY(!dialog.retry_button()->isVisible());
  QVERIFY(!dialog.badge_label()->isVisible());
  QVERIFY(!dialog.stage_label()->isVisible());
  QVERIFY(!dialog.progress_bar()->isVisible());

  // With no run under way, cancel closes the dialog at once. During a run the same button only
  // asks the run to stop.
  QTest::mouseClick(dialog.cancel_button(), Qt::LeftButton);
  QCOMPARE(dialog.result(), int(QDialog::Rejected));
  QVERIFY(!dialog.isVisible());
}

// The result is read right after the click without polling: the availability check runs inside the
// click and accepts before make_installer is called.
void TestLoMacSetupDialog::libreoffice_found_when_attempt_starts_accepts_without_installer() {
  Harness harness;
  *harness.available = true;
  LibreOfficeSetupDialog dialog(harness.options());
  dialog.show();
  QTest::mouseClick(dialog.install_button(), Qt::LeftButton);
  QCOMPARE(dialog.result(), int(QDialog::Accepted));
  QCOMPARE(*harness.made, 0);
  QCOMPARE(harness.script->runs.load(), 0);
  QVERIFY(!dialog.installing());
}

// With end_on_cancel the scripted run lasts until it is asked to stop, so the installing state can
// be examined without a race. A cancelled run is not treated as a failure: it leaves a stage line
// and the retry button, but no warning box.
void TestLoMacSetupDialog::cancel_during_download_leaves_retry_without_box() {
  Harness harness;
  harness.script->reports = {DOWNLOAD_REPORT};
  harness.script->end_on_cancel = true;
  LibreOfficeSetupDialog dialog(harness.options());
  dialog.show();
  QTest::mouseClick(dialog.install_button(), Qt::LeftButton);
  QVERIFY(dialog.installing());
  QVERIFY(dialog.badge_label()->isVisible());
  QCOMPARE(dialog.badge_label()->text(), QStringLiteral("Installation gratuite — aucun abonnement"));
  QVERIFY(!dialog.install_button()->isEnabled());
  QVERIFY(!dialog.manual_button()->isEnabled());
  // Polled because the report is delivered by the running installation, not by the click.
  QTRY_COMPARE(dialog.stage_label()->text(), DOWNLOAD_REPORT.label);

  QTest::mouseClick(dialog.cancel_button(), Qt::LeftButton);
  QVERIFY(dialog.isVisible());  // only asks the run to stop
  // The dialog counts as installing until the run has really returned, so the final texts and
  // buttons are read only after this wait.
  QTRY_VERIFY(!dialog.installing());
  QVERIFY(harness.script->cancel_seen);
  QCOMPARE(dialog.stage_label()->text(), QStringLiteral("Installation annulée."));
  QVERIFY(dialog.isVisible());
  QVERIFY(!dialog.install_button()->isVisible());
  QVERIFY(dialog.retry_button()->isVisible() && dialog.retry_button()->isEnabled());
  QVERIFY(dialog.manual_button()->isEnabled());
  QVERIFY(dialog.cancel_button()->isEnabled());
  QVERIFY(harness.boxes->isEmpty());
}

void TestLoMacSetupDialog::copy_lock_disables_cancel_and_installation_completes() {
  Harness harness;
  Report copy = COPY_REPORT;
  // The pause keeps the run inside the copy until resume(), which gives the test time to look at
  // the locked state.
  copy.pause = true;
  harness.script->reports = {DOWNLOAD_REPORT, copy};
  harness.script->result = {.success = true, .destination = QStringLiteral("/Applications/LibreOffice.app")};
  LibreOfficeSetupDialog dialog(harness.options());
  dialog.show();
  QTest::mouseClick(dialog.install_button(), Qt::LeftButton);
  QTRY_VERIFY(dialog.copy_locked());
  QCOMPARE(dialog.stage_label()->text(), QStringLiteral("Installation de LibreOffice…"));
  QCOMPARE(dialog.progress_bar()->value(), 78);
  QVERIFY(!dialog.cancel_button()->isEnabled());

  // A click on the disabled button must not reach the run; cancel_seen is checked for this once
  // the run has returned.
  QTest::mouseClick(dialog.cancel_button(), Qt::LeftButton);
  harness.script->resume();
  // Two waits, since the script returns first and the dialog handles the result afterwards, in a
  // later turn of the event loop.
  QTRY_VERIFY(harness.script->returned);
  QTRY_VERIFY(!dialog.installing());
  QVERIFY(!harness.script->cancel_seen);
  QCOMPARE(dialog.stage_label()->text(), QStringLiteral("LibreOffice est prêt."));
  // Success fills the bar by itself: the last report had left it at 78.
  QCOMPARE(dialog.progress_bar()->value(), 100);
  QVERIFY(!dialog.copy_locked());
}

// Each report pauses, so the bar can be read at every step before resume() lets the next one come.
// Four reports need four resumes, the last of which lets the run return.
void TestLoMacSetupDialog::progress_bar_follows_reports() {
  Harness harness;
  // Four cases of the fraction: -1 means unknown and makes the bar busy, 0.466 gives 46 because it
  // is cut and not rounded to 47, 0.70 gives 70, and 1.7 is held at 100.
  harness.script->reports = {
      {QStringLiteral("verify_download"), QStringLiteral("Vérification du téléchargement…"), -1, true},
      {QStringLiteral("download"), QStringLiteral("Téléchargement de LibreOffice… 46 %"), 0.466, true},
      {QStringLiteral("install"), QStringLiteral("Préparation"), 0.70, true},
      {QStringLiteral("ready"), QStringLiteral("Prêt"), 1.7, true},
  };
  harness.script->result = {.error_code = QStringLiteral("copy_failed"), .user_message = QStringLiteral("Copie impossible.")};
  LibreOfficeSetupDialog dialog(harness.options());
  dialog.show();
  QTest::mouseClick(dialog.install_button(), Qt::LeftButton);
  // The label is awaited here because a busy bar has no value to follow.
  QTRY_COMPARE(dialog.stage_label()->text(), QStringLiteral("Vérification du téléchargement…"));
  QCOMPARE(dialog.progress_bar()->maximum(), 0);  // busy
  harness.script->resume();
  QTRY_COMPARE(dialog.progress_bar()->value(), 46);
  QCOMPARE(dialog.progress_bar()->maximum(), 100);
  harness.script->resume();
  QTRY_COMPARE(dialog.progress_bar()->value(), 70);
  QVERIFY(!dialog.copy_locked());  // "install" below 0.75 is not the copy yet
  QVERIFY(dialog.cancel_button()->isEnabled());
  harness.script->resume();
  // The run is still paused at this point, so the 100 comes from limiting 1.7 and not from the end
  // of the run, which is a failure here.
  QTRY_COMPARE(dialog.progress_bar()->value(), 100);
  harness.script->resume();
  QTRY_VERIFY(!dialog.installing());
}

// Each row gives the error code, the raw message, and the texts expected on the stage line and in
// the box. An empty or blank message falls back to two different defaults, a short one for the
// line and a longer one with advice for the box; any other message is used for both. The code
// shows up in neither text.
void TestLoMacSetupDialog::failure_texts_data() {
  QTest::addColumn<QString>("code");
  QTest::addColumn<QString>("message");
  QTest::addColumn<QString>("stage_line");
  QTest::addColumn<QString>("box");
  QTest::newRow("no message") << "plist_invalid" << "" << "L'installation de LibreOffice a échoué."
                              << "L'installation a échoué. Vous pouvez réessayer ou utiliser l'installation manuelle.";
  QTest::newRow("blank message") << "unexpected_error" << "  \n" << "L'installation de LibreOffice a échoué."
                                 << "L'installation a échoué. Vous pouvez réessayer ou utiliser l'installation manuelle.";
  QTest::newRow("digest") << "hash_mismatch" << "La vérification du téléchargement a échoué."
                          << "La vérification du téléchargement a échoué."
                          << "La vérification du téléchargement a échoué.";
  // Spaces and line ends are removed on both sides, so "  Manifeste illisible.\n" is shown as
  // "Manifeste illisible.".
  QTest::newRow("trimmed") << "manifest_error" << "  Manifeste illisible.\n" << "Manifeste illisible."
                           << "Manifeste illisible.";
}

void TestLoMacSetupDialog::failure_texts() {
  QFETCH(QString, code);
  QFETCH(QString, message);
  QFETCH(QString, stage_line);
  QFETCH(QString, box);
  Harness harness;
  harness.script->result = {.error_code = code, .user_message = message};
  LibreOfficeSetupDialog dialog(harness.options());
  dialog.show();
  QTest::mouseClick(dialog.install_button(), Qt::LeftButton);
  QTRY_VERIFY(!dialog.installing());
  QCOMPARE(dialog.stage_label()->text(), stage_line);
  // Not polled: the box has to be recorded by the time installing() turns false, and one failure
  // gives exactly one box.
  QCOMPARE(harness.boxes->size(), 1);
  QCOMPARE(harness.boxes->at(0).title, QStringLiteral("Installation LibreOffice"));
  QCOMPARE(harness.boxes->at(0).text, box);
  QVERIFY(dialog.isVisible());
  QVERIFY(dialog.retry_button()->isVisible());
  QVERIFY(!dialog.install_button()->isVisible());
}

// The failed first attempt leaves 42 on the bar, which makes the reset to 0 by the second attempt
// visible. The paused report of 0.05 then has to appear as 5.
void TestLoMacSetupDialog::retry_makes_new_installer_and_starts_from_zero() {
  Harness harness;
  harness.script->reports = {DOWNLOAD_REPORT};
  harness.script->result = {.error_code = QStringLiteral("download_failed")};
  LibreOfficeSetupDialog dialog(harness.options());
  dialog.show();
  QTest::mouseClick(dialog.install_button(), Qt::LeftButton);
  QTRY_VERIFY(!dialog.installing());
  QCOMPARE(dialog.progress_bar()->value(), 42);

  // The script is changed only after the first run has ended, because a run reads this same
  // object.
  harness.script->reports = {{DOWNLOAD_REPORT.key, DOWNLOAD_REPORT.label, 0.05, true}};
  harness.script->result = {.success = true};
  QTest::mouseClick(dialog.retry_button(), Qt::LeftButton);
  QCOMPARE(*harness.made, 2);
  // Compared before any polling, so the report of 5 has not yet been let in over the reset.
  QCOMPARE(dialog.progress_bar()->value(), 0);
  QVERIFY(!dialog.retry_button()->isVisible());
  QVERIFY(!dialog.retry_button()->isEnabled());
  QTRY_COMPARE(dialog.progress_bar()->value(), 5);
  harness.script->resume();
  QTRY_COMPARE(dialog.result(), int(QDialog::Accepted));
  QCOMPARE(harness.script->runs.load(), 2);
}

// An installer given in the options takes the place of make_installer: it runs twice while made
// stays at 0.
void TestLoMacSetupDialog::given_installer_serves_every_attempt() {
  Harness harness;
  harness.script->result = {.error_code = QStringLiteral("download_failed")};
  SetupDialogOptions options = harness.options();
  options.installer = scripted_installer::run_of(harness.script);
  LibreOfficeSetupDialog dialog(options);
  dialog.show();
  QTest::mouseClick(dialog.install_button(), Qt::LeftButton);
  QTRY_VERIFY(!dialog.installing());
  QTest::mouseClick(dialog.retry_button(), Qt::LeftButton);
  QTRY_VERIFY(!dialog.installing());
  QCOMPARE(harness.script->runs.load(), 2);
  QCOMPARE(*harness.made, 0);
}

// A retry asks for LibreOffice again before it installs. Since it is now found, the dialog accepts
// within the click and the run count stays at 1.
void TestLoMacSetupDialog::retry_accepts_when_libreoffice_appeared_meanwhile() {
  Harness harness;
  harness.script->result = {.error_code = QStringLiteral("download_failed")};
  LibreOfficeSetupDialog dialog(harness.options());
  dialog.show();
  QTest::mouseClick(dialog.install_button(), Qt::LeftButton);
  QTRY_VERIFY(!dialog.installing());
  *harness.available = true;  // installed by hand from the official page
  QTest::mouseClick(dialog.retry_button(), Qt::LeftButton);
  QCOMPARE(dialog.result(), int(QDialog::Accepted));
  QCOMPARE(harness.script->runs.load(), 1);
}

void TestLoMacSetupDialog::rejected_during_run_lets_run_go_on_hidden() {
  Harness harness;
  harness.script->reports = {{DOWNLOAD_REPORT.key, DOWNLOAD_REPORT.label, DOWNLOAD_REPORT.fraction, true}};
  harness.script->result = {.success = true};
  LibreOfficeSetupDialog dialog(harness.options());
  dialog.show();
  QTest::mouseClick(dialog.install_button(), Qt::LeftButton);
  // Waiting for the label makes sure that the run is paused at its report when Escape arrives.
  QTRY_COMPARE(dialog.stage_label()->text(), DOWNLOAD_REPORT.label);
  // Escape rejects the dialog without asking the run to stop, unlike the cancel button. The hidden
  // dialog still receives the result and updates its stage line.
  QTest::keyClick(&dialog, Qt::Key_Escape);
  QVERIFY(!dialog.isVisible());
  QCOMPARE(dialog.result(), int(QDialog::Rejected));
  QVERIFY(dialog.installing());

  harness.script->resume();
  QTRY_VERIFY(!dialog.installing());
  QVERIFY(!harness.script->cancel_seen);
  QCOMPARE(dialog.stage_label()->text(), QStringLiteral("LibreOffice est prêt."));
}

// The dialog is held by a unique_ptr so that it can be destroyed while its run is paused. The
// script stays alive through the harness, so the run can still be resumed and watched afterwards.
void TestLoMacSetupDialog::destroyed_during_run_hands_thread_to_keeper() {
  Harness harness;
  harness.script->reports = {{DOWNLOAD_REPORT.key, DOWNLOAD_REPORT.label, DOWNLOAD_REPORT.fraction, true}};
  // A failure is scripted because it would open a warning box if the late result reached any
  // dialog code.
  harness.script->result = {.error_code = QStringLiteral("download_failed")};
  auto dialog = std::make_unique<LibreOfficeSetupDialog>(harness.options());
  dialog->show();
  QTest::mouseClick(dialog->install_button(), Qt::LeftButton);
  QTRY_COMPARE(dialog->stage_label()->text(), DOWNLOAD_REPORT.label);
  dialog->reject();
  dialog.reset();  // the run still waits on the script

  harness.script->resume();
  QTRY_VERIFY(harness.script->returned);
  QVERIFY(test_support::run_queued_turns(3));  // the late result reaches nothing
  QVERIFY(harness.boxes->isEmpty());
}

void TestLoMacSetupDialog::manual_page_keeps_dialog_open() {
  Harness harness;
  LibreOfficeSetupDialog dialog(harness.options());
  dialog.show();
  QTest::mouseClick(dialog.manual_button(), Qt::LeftButton);
  QCOMPARE(*harness.pages_opened, 1);
  QVERIFY(dialog.isVisible());
  // QDialog::Rejected is 0 as well, so this value alone does not tell an open dialog from a
  // rejected one; the visibility check above does.
  QCOMPARE(dialog.result(), 0);
}

// On this platform the install button only repeats the availability check, inside the click. No
// installer is made and no run begins, whether LibreOffice is found or not.
void TestLoMacSetupDialog::other_system_offers_only_a_new_check() {
  Harness harness;
  LibreOfficeSetupDialog dialog(harness.options(InstallationPlatform::other));
  dialog.show();
  // Just the ending is compared, so this test does not depend on the text before it.
  QVERIFY(dialog.body_label()->text().endsWith(
      QStringLiteral("\n\nInstallez LibreOffice avec le gestionnaire de logiciels de votre système, puis cliquez sur "
                     "« Vérifier à nouveau ».")));
  QCOMPARE(dialog.install_button()->text(), QStringLiteral("Vérifier à nouveau"));
  QVERIFY(dialog.manual_button()->isVisible());

  QTest::mouseClick(dialog.install_button(), Qt::LeftButton);
  QVERIFY(dialog.isVisible());
  QVERIFY(dialog.stage_label()->isVisible());
  QCOMPARE(dialog.stage_label()->text(), QStringLiteral("LibreOffice n'est toujours pas détecté."));
  // The stage line is used without a run, so the badge and the bar, which belong to an
  // installation, stay hidden.
  QVERIFY(!dialog.installing());
  QVERIFY(!dialog.badge_label()->isVisible());
  QVERIFY(!dialog.progress_bar()->isVisible());
  QVERIFY(dialog.install_button()->isEnabled());
  QTest::mouseClick(dialog.manual_button(), Qt::LeftButton);
  QCOMPARE(*harness.pages_opened, 1);

  *harness.available = true;
  QTest::mouseClick(dialog.install_button(), Qt::LeftButton);
  QCOMPARE(dialog.result(), int(QDialog::Accepted));
  QCOMPARE(*harness.made, 0);
  QCOMPARE(harness.script->runs.load(), 0);
}

// Each block has its own dialog, destroyed before the next one opens, while the harness and its
// script are shared.
void TestLoMacSetupDialog::screenshots() {
  Harness harness;
  {
    LibreOfficeSetupDialog dialog(harness.options());
    dialog.show();
    save_screenshot(dialog, QStringLiteral("lo_setup_mac_idle"));
  }
  {
    // The pause holds the dialog in its installing state for the first picture; resume() then
    // leads to the failure shown in the second.
    harness.script->reports = {{DOWNLOAD_REPORT.key, DOWNLOAD_REPORT.label, DOWNLOAD_REPORT.fraction, true}};
    harness.script->result = {.error_code = QStringLiteral("hash_mismatch"),
                              .user_message = QStringLiteral("La vérification du téléchargement a échoué.")};
    LibreOfficeSetupDialog dialog(harness.options());
    dialog.show();
    QTest::mouseClick(dialog.install_button(), Qt::LeftButton);
    QTRY_COMPARE(dialog.stage_label()->text(), DOWNLOAD_REPORT.label);
    save_screenshot(dialog, QStringLiteral("lo_setup_mac_installing"));
    harness.script->resume();
    QTRY_VERIFY(!dialog.installing());
    save_screenshot(dialog, QStringLiteral("lo_setup_mac_failed"));
  }
  {
    LibreOfficeSetupDialog dialog(harness.options(InstallationPlatform::other));
    dialog.show();
    // LibreOffice is still reported as missing here, so the picture includes the "not detected"
    // line.
    QTest::mouseClick(dialog.install_button(), Qt::LeftButton);
    save_screenshot(dialog, QStringLiteral("lo_setup_other_system"));
  }
}

// QTEST_MAIN supplies main() with a QApplication, which widgets need. The .moc file is included
// below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestLoMacSetupDialog)
#include "test_lo_mac_setup_dialog.moc"
