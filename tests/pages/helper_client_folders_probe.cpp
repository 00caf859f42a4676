// Prints what the client-folder rules and page answer, for suites that run it as an
// unprivileged user against folders it may not read:
//   clients <root>            one "name|subfolders|files" line per client folder
//   entries <folder> <root>   one "name|type label" line per entry
//   classify <entry> <root>   "accessible|reason"
//   page <root>               the page's empty-state text, settings button and root button states
//   scan <root>               the search walk's record ids, sorted, then "incomplete" or "complete"

#include "pages/widgets/client_folders_page.h"
#include "pages/rules/client_folders_rules.h"
#include "pages/search/local_search_index.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTextStream>

using namespace client_folders_page;

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const QStringList arguments = application.arguments();
  QTextStream out(stdout);
  const QString command = arguments.value(1);
  if (command == QLatin1String("clients")) {
    for (const ClientFolderEntry& client : list_client_folders(arguments.value(2)))
      out << client.name << '|' << client.subdir_count << '|' << client.file_count << '\n';
  } else if (command == QLatin1String("entries")) {
    for (const BrowseEntry& entry : list_directory_entries(arguments.value(2), arguments.value(3)))
      out << entry.name << '|' << entry_type_label(entry) << '\n';
  } else if (command == QLatin1String("classify")) {
    const auto [accessible, reason] = classify_symlink(arguments.value(2), arguments.value(3));
    out << (accessible ? "true" : "false") << '|' << reason << '\n';
  } else if (command == QLatin1String("page")) {
    const QString root = arguments.value(2);
    ClientFoldersPage page(nullptr, {.get_cabinet_root = [root] { return root; }}, {});
    page.on_page_shown();
    QCoreApplication::processEvents();
    const QString message = page.findChild<QLabel*>(QStringLiteral("clientFoldersEmptyMessage"))->text();
    const bool settings_shown = !page.findChild<QPushButton*>(QStringLiteral("clientFoldersSettingsButton"))->isHidden();
    const bool root_enabled = page.findChild<QPushButton*>(QStringLiteral("clientFoldersOpenRootButton"))->isEnabled();
    out << message << '\n' << (settings_shown ? "settings" : "no settings") << '\n'
        << (root_enabled ? "root enabled" : "root disabled") << '\n';
  } else if (command == QLatin1String("scan")) {
    const auto scan = global_local_search_page::scan_cabinet_names_readonly(arguments.value(2));
    QStringList ids;
    for (const auto& record : scan.records) ids << record.record_id;
    ids.sort();
    for (const QString& id : ids) out << id << '\n';
    out << (scan.incomplete ? "incomplete" : "complete") << '\n';
  } else {
    return 2;
  }
  return 0;
}
