// The application's start and run.

#include "dashboard/dashboard_application.h"

#include "dashboard/application_start.h"
#include "dashboard/widgets/dashboard_constants.h"
#include "dashboard/widgets/dashboard_fonts.h"
#include "foundation/zorva_logging.h"
#include "foundation/zorva_qt_managed_task.h"
#include "foundation/zorva_storage_paths.h"
#include "foundation/zorva_storage_runtime.h"

#include <QApplication>
#include <QStyleFactory>

#include <memory>

namespace zorva_pj_dashboard_prototype {
namespace {

// The window could not be built from the data files: one box naming the file, nothing written.
int end_start_for_unreadable_file(const DashboardPrompts& prompts,
                                  const zorva_storage_runtime::ManagedJsonInvalidError& error) {
  // The log gets the file name alone, while the box below shows the full path the user needs to
  // find the file.
  zorva_logging::error_log(QStringLiteral("STARTUP"), QStringLiteral("state_file_unreadable"),
                           zorva_logging::log_error_from(error), {{"resource", error.filename()}});
  // The parent is null because the error came out of the window's constructor, so there is no
  // window to attach the box to.
  prompts.critical(nullptr, QString(zorva_storage_paths::APP_DISPLAY_NAME),
                   QStringLiteral("Un fichier de données de Zorva est illisible :\n%1\n\n"
                                  "Réparez-le ou supprimez-le, puis relancez Zorva Juvane.")
                       .arg(error.path()));
  return STARTUP_UNREADABLE_FILE_EXIT_CODE;
}

}  // namespace

// The default loop is set here because the header only forward-declares QApplication, and calling
// exec() needs the full class.
DashboardStartCollaborators::DashboardStartCollaborators()
    : run_event_loop([](QApplication& app, PJDashboardWindow&) { return app.exec(); }) {}

int run_dashboard_application(int argc, char** argv, DashboardStartCollaborators collaborators) {
  zorva_logging::product_log(QStringLiteral("STARTUP"), QStringLiteral("application_started"));
  // The presence of a status decides, not its value: a self-check that gives 0 also ends the
  // start, before the QApplication is created.
  if (const std::optional<int> status = collaborators.startup_self_check()) return *status;
  zorva_qt_french::apply_qt_french_locale();
  QApplication app(argc, argv);
  QApplication::setOrganizationName(SETTINGS_ORG);
  QApplication::setApplicationName(SETTINGS_APP);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  // value_or evaluates its argument first, so current_catalogue_layout() runs even when the caller
  // gave a layout.
  zorva_qt_french::install_qt_french_translator(
      app, collaborators.catalogue_layout.value_or(zorva_qt_french::current_catalogue_layout()));
  QApplication::setFont(dashboard_font(APPLICATION_FONT_FAMILIES, 13));
  // Folders an older version created readable by everyone become the user's alone.
  zorva_storage_runtime::tighten_private_roots();

  const StartupTrackingStep tracking = run_startup_tracking_settings_step(collaborators.tracking_settings);
  if (tracking.exit_code) return *tracking.exit_code;

  int status = 0;
  {
    // Declared after `app` and inside its own block, so the window is destroyed before the
    // application object. `status` stands outside the block to survive it.
    std::unique_ptr<PJDashboardWindow> window;
    // The try covers the construction alone. An error thrown by show() or by the event loop does
    // not end in the unreadable-file box.
    try {
      // The window's collaborators are copied, not moved, because the handler below still needs
      // their prompts.
      window = std::make_unique<PJDashboardWindow>(DashboardWindowOptions{
          .collaborators = collaborators.window, .unsaved_tracking_settings = tracking.unsaved_settings});
    } catch (const zorva_storage_runtime::ManagedJsonInvalidError& error) {
      return end_start_for_unreadable_file(collaborators.window.prompts, error);
    }
    window->show();
    status = collaborators.run_event_loop(app, *window);
    // Worker threads given up by the closed window end before the window and the application go.
    zorva_qt_managed_task::drain_kept_threads();
  }
  return status;
}

}  // namespace zorva_pj_dashboard_prototype
