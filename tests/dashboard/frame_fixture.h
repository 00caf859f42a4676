/*
 * Builds the collaborators of a dashboard window from doubles that log into one shared Recorder,
 * so a test can check what the window asked for and in which order across pages, updater and
 * opener. collaborators() returns factories and callbacks that hold the Recorder by reference, and
 * the window runs them later; the Recorder must therefore outlive the window and the pages made
 * for it. Prompts land in `warnings`, refreshes in `refreshes`, and the other requests in `calls`
 * as short tagged texts. save_shot stands apart: it works on any widget and needs no Recorder.
 */
#pragma once
// What the main-window suites share: recording prompts, stand-in pages and update hooks that
// log what the window asks of them, a recording refresh, and a window built with them.

#include "dashboard/dashboard_window.h"
#include "queued_turns.h"
#include "refresh_recorder.h"
#include "virtual_screen.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSize>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace frame_fixture {

using namespace zorva_pj_dashboard_prototype;

struct Recorder {
  QStringList calls;     // "shown:dossiers", "shutdown", "cancel_scan", "update_check:auto", "wizard", ...
  QStringList warnings;  // "title|text"
  RefreshRecorder refreshes;  // the window's refreshes, unanswered until a test answers them
};

// The real page is still constructed as the base, but the overrides do not call it, so the base
// versions of these two methods never run.
class StandInClientFolders : public client_folders_page::ClientFoldersPage {
 public:
  // The callbacks move into the base; the using declaration below makes that member public here,
  // so a test can fire them as the page would.
  StandInClientFolders(QWidget* parent, client_folders_page::ClientFoldersPageCallbacks callbacks, Recorder& recorder)
      : ClientFoldersPage(parent, std::move(callbacks)), recorder_(recorder) {}
  void on_page_shown() override { recorder_.calls << QStringLiteral("shown:dossiers"); }
  // Logs the path and then answers false whatever it is, so the window never sees a navigation
  // succeed.
  bool navigate_to_relative_path(const QString& path) override {
    recorder_.calls << QStringLiteral("navigate:") + path;
    return false;
  }
  using ClientFoldersPage::callbacks;

 private:
  Recorder& recorder_;
};

class StandInSearch : public global_local_search_page::GlobalLocalSearchPage {
 public:
  // The base takes its callbacks before the parent, the reverse of this constructor and of the
  // other two pages.
  StandInSearch(QWidget* parent, global_local_search_page::GlobalLocalSearchPageCallbacks callbacks, Recorder& recorder)
      : GlobalLocalSearchPage(std::move(callbacks), parent), recorder_(recorder) {}
  void on_page_shown() override { recorder_.calls << QStringLiteral("shown:recherche"); }
  // Only the request is logged; the base's own cancelling does not run.
  void cancel_scan() override { recorder_.calls << QStringLiteral("cancel_scan"); }
  void on_cabinet_root_changed() override { recorder_.calls << QStringLiteral("cabinet_root_changed"); }
  using GlobalLocalSearchPage::callbacks;

 private:
  Recorder& recorder_;
};

class StandInToolbox : public toolbox_page::ToolboxPage {
 public:
  StandInToolbox(QWidget* parent, toolbox_page::ToolboxPageOptions options, Recorder& recorder)
      : ToolboxPage(parent, std::move(options)), recorder_(recorder) {}
  // Replaces the base's shutdown entirely, leaving just the log entry.
  void shutdown() override { recorder_.calls << QStringLiteral("shutdown"); }

 private:
  Recorder& recorder_;
};

class RecordingUpdaterHooks : public WindowsUpdaterHooks {
 public:
  explicit RecordingUpdaterHooks(Recorder& recorder) : recorder_(recorder) {}
  void start_check(QWidget*, bool manual) override {
    recorder_.calls << (manual ? QStringLiteral("update_check:manual") : QStringLiteral("update_check:auto"));
    // Runs after the log entry and inside the window's own call, so anything it throws comes out
    // of start_check. The test is needed because calling an empty std::function throws.
    if (check_error) check_error();
  }
  void cleanup_obsolete_temps(const QString&) override { recorder_.calls << QStringLiteral("cleanup"); }
  bool launch_install(const QString& setup, QString& error_fr) override {
    recorder_.calls << QStringLiteral("launch:") + setup;
    // The caller's text is overwritten on every call, with an empty text when the test has set no
    // launch_error, and the launch is always reported as failed.
    error_fr = launch_error;
    return false;
  }
  void window_closed() override { recorder_.calls << QStringLiteral("window_closed"); }
  std::function<void()> check_error;
  QString launch_error;

 private:
  Recorder& recorder_;
};

// Call it once per window: each call makes its own hooks object, while all results write to the
// Recorder passed in.
inline DashboardWindowCollaborators collaborators(Recorder& recorder,
                                                  std::shared_ptr<RecordingUpdaterHooks>* hooks_out = nullptr) {
  DashboardWindowCollaborators made;
  made.prompts.warning = [&recorder](QWidget*, const QString& title, const QString& text) {
    recorder.warnings << title + QLatin1Char('|') + text;
  };
  // All three prompt kinds share one recording function, so an entry in `warnings` does not tell
  // which kind was shown.
  made.prompts.information = made.prompts.warning;
  made.prompts.critical = made.prompts.warning;
  made.client_folders_page_factory = [&recorder](QWidget* parent, client_folders_page::ClientFoldersPageCallbacks c) {
    return new StandInClientFolders(parent, std::move(c), recorder);
  };
  made.search_page_factory = [&recorder](QWidget* parent, global_local_search_page::GlobalLocalSearchPageCallbacks c) {
    return new StandInSearch(parent, std::move(c), recorder);
  };
  made.toolbox_page_factory = [&recorder](QWidget* parent, toolbox_page::ToolboxPageOptions options) {
    return new StandInToolbox(parent, std::move(options), recorder);
  };
  auto hooks = std::make_shared<RecordingUpdaterHooks>(recorder);
  made.updater_hooks = hooks;
  // The test and the window share the same hooks object, so check_error and launch_error can still
  // be set after the window is built.
  if (hooks_out != nullptr) *hooks_out = hooks;
  made.opener = [&recorder](const QString& path) { recorder.calls << QStringLiteral("open:") + path; };
  made.refresh_worker_factory = recorder.refreshes.factory();
  // The function passed as last argument is never called, so whatever the window expects to run
  // through it does not happen.
  made.wizard_opener = [&recorder](QWidget*, const mail_accounts_settings_ui::ColorPalette&, const std::function<void()>&) {
    recorder.calls << QStringLiteral("wizard");
  };
  return made;
}

// Writes the widget's picture, once the posted events have run, to screenshots/<folder>/<name>.png
// beside the test program; checks that the file exists and is not of one plain colour.
inline void save_shot(QWidget& widget, const QString& folder, const QString& name) {
  // A failed QVERIFY normally leaves only this function: the failure is recorded, but the calling
  // test carries on unless it checks for it.
  QVERIFY(test_support::run_queued_turns(3));
  const QString directory = QCoreApplication::applicationDirPath() + "/screenshots/" + folder;
  QDir().mkpath(directory);
  const QString path = directory + "/" + name + ".png";
  const QImage image = widget.grab().toImage();
  QVERIFY(image.save(path));
  bool varied = false;
  // Compares every fourth pixel in both directions with the top-left one and stops at the first
  // difference. A 1300x800 picture needs at most 325 x 200 = 65,000 reads; a mark that falls
  // between the sampled points goes unnoticed.
  for (int y = 0; y < image.height() && !varied; y += 4) {
    for (int x = 0; x < image.width() && !varied; x += 4) varied = image.pixel(x, y) != image.pixel(0, 0);
  }
  QVERIFY2(QFileInfo::exists(path) && varied, qPrintable(name));
}

using test_support::exec_on_screen;

}  // namespace frame_fixture
