// The application: the French Qt set-up, the tracking start date asked once, the main window.
#include "foundation/zorva_qt_managed_task.h"

#include <QApplication>
#include <QMainWindow>

#include "foundation/zorva_logging.h"
#include "foundation/zorva_storage_paths.h"
#include "dashboard/application_start.h"
#include "foundation/widgets/zorva_qt_french.h"


int main(int argc, char* argv[]) {
  // The start is logged first, before anything of Qt exists.
  zorva_logging::product_log(QStringLiteral("STARTUP"), QStringLiteral("application_started"));
  QApplication::setOrganizationName(zorva_storage_paths::QSETTINGS_ORGANIZATION);
  QApplication::setApplicationName(zorva_storage_paths::QSETTINGS_APPLICATION);
  // French dates, numbers and Qt dialogs whatever the system's language; a missing catalogue
  // only leaves Qt's own texts untranslated.
  zorva_qt_french::apply_qt_french_locale();
  QApplication app(argc, argv);
  zorva_qt_french::install_qt_french_translator(app);
  // The tracking start date exists before the window: asked once at first run. An unreadable
  // settings file ends the start-up here, before any window and before anything is written.
  if (const std::optional<int> exit_code = zorva_pj_dashboard_prototype::run_startup_tracking_settings_step_v0()) {
    return *exit_code;
  }
  int exit_code = 0;
  {
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Zorva Juvane — Pièces à ranger"));
    window.resize(1250, 820);
    window.show();
    exit_code = app.exec();
  }
  // Worker threads given up by closed windows end before the application object goes.
  zorva_qt_managed_task::drain_kept_threads();
  return exit_code;
}
