// Pictures of the main window on each of its five pages and of its two save warnings, written
// to screenshots/frame for a person to look at.

#include "frame_fixture.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

using namespace frame_fixture;

namespace {

const QString SHOTS = QStringLiteral("frame");

}  // namespace

// Each row builds its own recorder and window, so no picture depends on an earlier one. The
// pictures are not compared with anything: the tests only check that the window appeared, or that
// the box shown had the expected title.
class TestFrameScreenshots : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void pages_data() {
    QTest::addColumn<QString>("key");
    // The key is both the row's name and the end of the picture's name: "pieces" is saved as
    // "window_pieces".
    for (const QString key : {"pieces", "historique", "outils", "dossiers", "recherche"}) {
      QTest::newRow(qPrintable(key)) << key;
    }
  }
  void pages() {
    QFETCH(QString, key);
    Recorder recorder;
    DashboardWindowCollaborators given = collaborators(recorder);
    // The real pages, not the recording ones.
    given.client_folders_page_factory = DashboardWindowCollaborators().client_folders_page_factory;
    given.search_page_factory = DashboardWindowCollaborators().search_page_factory;
    given.toolbox_page_factory = DashboardWindowCollaborators().toolbox_page_factory;
    PJDashboardWindow window({.collaborators = given});
    window.resize(1250, 784);
    window.show();
    // Waiting for the window to be exposed before navigating keeps an unshown window out of the
    // picture.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.on_nav_click(key);
    save_shot(window, SHOTS, "window_" + key);
  }

  void save_warnings_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("tracking date") << "Date de suivi non enregistrée"
                                   << "La date de démarrage du suivi n'a pas pu être enregistrée. Zorva l'utilise "
                                      "jusqu'à la fermeture et vous la demandera de nouveau au prochain démarrage.";
    QTest::newRow("tracking files")
        << "Suivi local non enregistré"
        << "Zorva n'a pas pu enregistrer cette modification dans ses fichiers de suivi : un fichier est occupé ou a "
           "été modifié par une autre fenêtre de Zorva. L'affichage reprend l'état enregistré ; réessayez dans un "
           "instant.";
  }
  void save_warnings() {
    QFETCH(QString, title);
    QFETCH(QString, text);
    Recorder recorder;
    DashboardWindowCollaborators given = collaborators(recorder);
    given.prompts = DashboardPrompts();  // the real boxes
    // The unsaved settings, here an empty object, are what lead this window to its first-run
    // warning.
    PJDashboardWindow window({.collaborators = given, .unsaved_tracking_settings = boost::json::object{}});
    window.resize(1250, 784);
    QString shown_title;
    // Armed before show() because a modal box runs its own event loop, in which this timer can
    // still fire. Without a box at 200 ms the title stays empty and the comparison below fails
    // after 5 seconds.
    QTimer::singleShot(200, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      shown_title = box->windowTitle();
      // Lets pending paint events run, so the box is drawn before it is pictured.
      QCoreApplication::processEvents();
      save_shot(*box, SHOTS, title == "Suivi local non enregistré" ? "warning_tracking_files" : "warning_tracking_date");
      box->accept();
    });
    if (title == "Suivi local non enregistré") {
      // For the second warning, the box that comes first must be cleared away. At 50 ms this timer
      // accepts it and asks for the other one, which is then the active box when the 200 ms timer
      // takes the picture.
      QTimer::singleShot(50, &window, [&window] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box != nullptr) box->accept();  // the first-run warning of this window
        window.show_refused_tracking_save_warning();
      });
    }
    window.show();
    // Also proves that the pictured box was the one this row wanted and not the first-run warning.
    QTRY_COMPARE_WITH_TIMEOUT(shown_title, title, 5000);
    QVERIFY(text.size() > 0);
  }
};

QTEST_MAIN(TestFrameScreenshots)
#include "test_frame_screenshots.moc"
