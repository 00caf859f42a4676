// Runs the application's start in its own process with stand-in collaborators, and prints what
// the test checks: "LOCALE=", "STYLE=", "FONT=", "WINDOW=", "PROMPT=" lines on the standard output.

#include "dashboard/dashboard_application.h"
#include "foundation/zorva_storage_runtime.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QStyle>

#include <cstdio>

using namespace zorva_pj_dashboard_prototype;

namespace {

void print_line(const QString& line) {
  // fputs takes the text as it is, so a "%" in a title is not read as a format.
  std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
  // Standard output is usually buffered when it goes to a pipe; flushing each line keeps those
  // already printed if the process ends abruptly.
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
  // Without an argument the mode is empty, matches none of the cases below and gives the plain
  // start.
  const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  DashboardStartCollaborators start;
  const MessageBoxPrompt prompt = [](QWidget*, const QString& title, const QString& text) {
    // Line breaks become "/" so that one prompt stays one output line: the text "A", line break,
    // "B" prints as "PROMPT=title|A/B".
    print_line(QStringLiteral("PROMPT=%1|%2").arg(title, QString(text).replace(QLatin1Char('\n'), QLatin1Char('/'))));
  };
  start.window.prompts.warning = prompt;
  start.window.prompts.critical = prompt;
  start.window.prompts.information = prompt;
  start.tracking_settings.critical = prompt;
  // The dialog is never shown; it counts as accepted in every mode, so the caller goes on as if
  // the user had confirmed.
  start.tracking_settings.run_dialog = [mode](QDialog&) {
    print_line(QStringLiteral("DIALOG"));
    if (mode == QLatin1String("first_run_conflict")) {
      // Another process writes the settings between the dialog's load and its save.
      const QString path = zorva_storage_runtime::production_path_for(QStringLiteral("tracking_settings.json"));
      QDir().mkpath(QFileInfo(path).path());
      // The file object goes out of scope at the end of this block, which closes it, so the
      // content is written before the dialog reports acceptance.
      QFile file(path);
      file.open(QIODevice::WriteOnly | QIODevice::Truncate);
      file.write("{\"version\": 1, \"tracking_start_date\": \"\", \"mode\": \"from_date\"}\n");
    }
    return int(QDialog::Accepted);
  };
  if (mode == QLatin1String("self_check_fails")) {
    // Answers with a filled optional holding 7; the other modes leave this collaborator at its
    // default.
    start.startup_self_check = [] {
      print_line(QStringLiteral("SELFCHECK"));
      return std::optional<int>(7);
    };
  }
  if (mode == QLatin1String("missing_catalogue")) {
    // All four places point to a folder that does not exist, so no lookup can fall back on a
    // catalogue installed on the machine.
    start.catalogue_layout = zorva_qt_french::CatalogueLayout{
        .resource_folder = "/nonexistent", .executable_folder = "/nonexistent", .qt_prefix = "/nonexistent",
        .qt_translations_path = "/nonexistent"};
  }
  if (mode == QLatin1String("page_factory_raises")) {
    // The body only throws, so the return type must be spelled out; it would otherwise be deduced
    // as void and not fit the factory.
    start.window.search_page_factory = [](QWidget*, global_local_search_page::GlobalLocalSearchPageCallbacks)
        -> global_local_search_page::GlobalLocalSearchPage* {
      const QString name = QStringLiteral("pending_attachments_state.json");
      throw zorva_storage_runtime::ProductionJsonInvalidError(QStringLiteral("JSON production invalide: ") + name, name,
                                                              zorva_storage_runtime::production_path_for(name));
    };
  }
  // Takes the place of the endless loop: prints the window's state, handles the events already
  // waiting, then returns 0 so the process ends by itself.
  start.run_event_loop = [](QApplication&, PJDashboardWindow& window) {
    print_line(QStringLiteral("LOCALE=") + QLocale().name());
    print_line(QStringLiteral("STYLE=") + QApplication::style()->name());
    print_line(QStringLiteral("FONT=%1 %2").arg(QFontInfo(QApplication::font()).family()).arg(QApplication::font().pointSize()));
    print_line(QStringLiteral("WINDOW=%1 %2").arg(window.isVisible() ? "shown" : "hidden", window.windowTitle()));
    print_line(QStringLiteral("START_DATE=") + window.tracking_start_date());
    QCoreApplication::processEvents();
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    return 0;
  };
  const int status = run_dashboard_application(argc, argv, std::move(start));
  // Read after the run has returned: "none" shows that the application object was destroyed by
  // then, "alive" that it still exists.
  print_line(QStringLiteral("QT_OBJECT=%1").arg(QCoreApplication::instance() != nullptr ? "alive" : "none"));
  return status;
}
