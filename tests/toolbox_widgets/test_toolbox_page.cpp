// The toolbox page offscreen: the column rule, the grid's rows and their heights, the status of
// each card from hand-made records, the probe at each showing with a slow fake Ghostscript, the
// hand-over of a produced PDF with fake tool windows, and the shutdown with a stuck probe.
#include "fake_ghostscript.h"
#include "pdf_factory.h"
#include "test_support.h"
#include "tool_window_test_kit.h"
#include "foundation/zorva_qt_managed_task.h"
#include "toolbox/detection/toolbox_dependency_manager_worker.h"
#include "toolbox/widgets/toolbox_page.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace toolbox_page;
using toolbox_dependency_manager::ToolboxDependencyManager;

namespace {

// Without an explicit status, it follows the installed flag: record("ghostscript", false) is
// "absent", while passing "broken" keeps that word beside installed = false.
DependencyInfo record(const QString& id, bool installed, const QString& status = {}, const QString& path = {}) {
  DependencyInfo info;
  info.dependency_id = id;
  info.display_name = id;
  info.installed = installed;
  info.path = path;
  info.status = status.isEmpty() ? (installed ? QStringLiteral("installed") : QStringLiteral("absent")) : status;
  return info;
}

// A missing component keeps its entry, marked not installed. That differs from an empty map, which
// stands for a probe that has not reported yet.
DependencyMap every_component(const QStringList& missing = {}) {
  DependencyMap map;
  for (const QString& id : toolbox_dependency_manager::COMPONENT_IDS) map.insert(id, record(id, !missing.contains(id)));
  return map;
}

// Returns a reference into the definitions' list, which must therefore outlive the call. An
// unknown id is a mistake in the test itself and ends the program through qFatal.
const ToolDefinition& tool(const QString& id) {
  for (const ToolDefinition& definition : TOOL_DEFINITIONS())
    if (definition.tool_id == id) return definition;
  qFatal("unknown tool");
}

// The cards in rows of the given sizes: each row at one height and one top, below the one before.
bool rows_laid_out(const QList<ToolCard*>& cards, const QList<int>& row_sizes) {
  // Answers false where a test macro would fail, so that QTRY_VERIFY can poll it until the layout
  // has settled.
  qsizetype row_start = 0;
  // Starts below zero so that a first row at y = 0 is accepted.
  int previous_top = -1;
  for (int size : row_sizes) {
    // mid() past the end gives a short or empty list. An empty row is refused here; a short one is
    // caught by the final sum.
    const QList<ToolCard*> row = cards.mid(row_start, size);
    if (row.isEmpty() || row.first()->y() <= previous_top) return false;
    for (ToolCard* card : row)
      if (card->height() != row.first()->height() || card->y() != row.first()->y()) return false;
    previous_top = row.first()->y();
    row_start += size;
  }
  // The sizes must add up to the number of cards: {3, 2} covers five, while {3, 3} would end at 6
  // and be refused.
  return row_start == cards.size();
}

// A Ghostscript first in PATH for as long as it lives (the probe looks in PATH first).
class FakeGhostscriptFirst {
 public:
  // The old PATH is saved in the initialiser, before the body changes it. The variable belongs to
  // the whole process, so programs looked up or started meanwhile see the fake first; a test
  // declares this object ahead of its manager and page so that PATH is restored after they are
  // gone.
  FakeGhostscriptFirst(const QString& folder, const QByteArray& body) : old_path_(qgetenv("PATH")) {
    QDir().mkpath(folder);
    fake_ghostscript::write(folder, QStringLiteral("gs"), body);
    qputenv("PATH", folder.toUtf8() + ':' + old_path_);
  }
  ~FakeGhostscriptFirst() { qputenv("PATH", old_path_); }

 private:
  QByteArray old_path_;
};

// A fake tool window that records what it was built with and plays a compression window; the
// windows still alive go with it.
struct FakeWindows {
  // Declared explicitly because the deleted copy constructor suppresses the implicit default one.
  // Copying is forbidden since the factory's lambdas hold this, and two copies would delete the
  // same windows.
  FakeWindows() = default;
  FakeWindows(const FakeWindows&) = delete;
  FakeWindows& operator=(const FakeWindows&) = delete;
  ~FakeWindows() {
    // A QPointer turns null when its window has been deleted elsewhere, and deleting null does
    // nothing, so no window is destroyed twice.
    for (const QPointer<QDialog>& window : windows) delete window.data();
  }

  // requests and windows grow together: requests[i] is what windows[i] was opened with.
  QList<ToolWindowRequest> requests;
  QList<QPointer<QDialog>> windows;
  QStringList handed;  // the paths given through set_initial_pdf
  // Read through this at the time of the call, so a test can change it while a window is open and
  // the page sees the new state.
  toolbox_dialog_base::ToolJobState state = toolbox_dialog_base::ToolJobState::initial;

  // The returned function refers to this object, which must outlive the page using it; the tests
  // declare their FakeWindows before the page for that reason.
  ToolWindowFactory factory() {
    return [this](const ToolWindowRequest& request) {
      requests << request;
      auto* window = new QDialog;
      window->setObjectName(request.tool_id);
      windows << window;
      // Windows of the other tools come without the two callbacks; only a compression window can
      // be asked for its state or handed a PDF.
      if (request.tool_id != QLatin1String("compress_pdf")) return OpenedToolWindow{window};
      return OpenedToolWindow{window, [this] { return state; }, [this](const QString& path) {
                                handed << path;
                                return true;
                              }};
    };
  }
};

}  // namespace

// The temporary folder is shared by all the test functions. Names must differ between them: a
// release file left by one slow-probe test would let the other's fake Ghostscript answer at once.
class ToolboxPageTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

  QString path(const QString& name) const { return dir_.filePath(name); }

 private Q_SLOTS:
  void columns_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("columns");
    // Each limit is tested on both sides: 1200 gives four columns and 1199 three, 900 three and
    // 899 two, 600 two and 599 one. A width of 1 shows that there is still one column at the
    // narrow end.
    for (const auto& [width, columns] : std::vector<std::pair<int, int>>{
             {1200, 4}, {1199, 3}, {900, 3}, {899, 2}, {600, 2}, {599, 1}, {1, 1}})
      QTest::addRow("%d", width) << width << columns;
  }
  void columns() {
    QFETCH(int, width);
    QFETCH(int, columns);
    QCOMPARE(columns_for_width(width), columns);
  }

  void definitions() {
    QStringList ids;
    for (const ToolDefinition& definition : TOOL_DEFINITIONS()) {
      ids << definition.tool_id;
      QCOMPARE(definition.dialog_key, definition.tool_id);
    }
    // Compared as a list, so the order counts as well as the ids; the grid test lays the cards out
    // in this same order.
    QCOMPARE(ids, (QStringList{"ocr_file", "create_pdf", "compile_pdf", "compress_pdf", "decompile_pdf"}));
    QCOMPARE(toolbox_definitions_count(), 5);
    // "other" is an unknown key: it must show no badge.
    for (const QString& key : QStringList{"available", "checking", "other"}) QVERIFY(!should_show_status_badge(key));
    for (const QString& key : QStringList{"component_required", "unavailable", "preparing"}) QVERIFY(should_show_status_badge(key));
  }

  void status_data() {
    QTest::addColumn<QString>("tool_id");
    QTest::addColumn<DependencyMap>("components");
    QTest::addColumn<bool>("checking");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("message");
    DependencyMap broken = every_component({"ghostscript"});
    // insert replaces the "absent" record made by every_component. The path makes the difference
    // between the two broken cases: with one, the message speaks of a repair; without one, it is
    // the same as for a missing Ghostscript.
    broken.insert("ghostscript", record("ghostscript", false, "broken", "/opt/gs/bin/gs"));
    DependencyMap broken_without_path = every_component({"ghostscript"});
    broken_without_path.insert("ghostscript", record("ghostscript", false, "broken"));
    const QString required = QStringLiteral("component_required");
    QTest::newRow("checking, nothing yet") << "compress_pdf" << DependencyMap{} << true << "checking" << "";
    QTest::newRow("ghostscript present") << "compress_pdf" << every_component() << false << "available" << "";
    QTest::newRow("ghostscript missing") << "compress_pdf" << every_component({"ghostscript"}) << false << required
                                         << "Ghostscript nécessaire";
    QTest::newRow("ghostscript broken with a path")
        << "compress_pdf" << broken << false << required << "Moteur détecté — réparation nécessaire";
    QTest::newRow("ghostscript broken without a path")
        << "compress_pdf" << broken_without_path << false << required << "Ghostscript nécessaire";
    QTest::newRow("libreoffice missing") << "create_pdf" << every_component({"libreoffice"}) << false << required
                                         << "LibreOffice requis pour Word / Excel / PowerPoint";
    // Both components are missing here, and the message about the PDF generator takes precedence
    // over the LibreOffice one.
    QTest::newRow("pdf generator missing") << "create_pdf" << every_component({"pdf_generator", "libreoffice"}) << false
                                           << required << "Composant nécessaire pour Créer PDF";
    // A probe is running but records are already there: the known result wins over "checking".
    QTest::newRow("create ready") << "create_pdf" << every_component() << true << "available" << "";
    QTest::newRow("pdf library missing, merge") << "compile_pdf" << every_component({"pdf_library"}) << false << required
                                                << "Composant nécessaire pour la compilation PDF";
    QTest::newRow("pdf library missing, split") << "decompile_pdf" << every_component({"pdf_library"}) << false
                                                << required << "Composant nécessaire pour la décompilation PDF";
  }
  void status() {
    QFETCH(QString, tool_id);
    QFETCH(DependencyMap, components);
    QFETCH(bool, checking);
    QFETCH(QString, key);
    QFETCH(QString, message);
    QCOMPARE(compute_tool_status(tool(tool_id), components, checking), std::pair(key, message));
  }

  void grid_rows_and_heights_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<QList<int>>("row_sizes");
    // Five cards in four columns leave one for the second row; in three columns they split into 3
    // and 2.
    QTest::newRow("four columns") << 1250 << QList<int>{4, 1};
    QTest::newRow("three columns") << 1000 << QList<int>{3, 2};
    QTest::newRow("one column") << 500 << QList<int>{1, 1, 1, 1, 1};
  }
  void grid_rows_and_heights() {
    QFETCH(int, width);
    QFETCH(QList<int>, row_sizes);
    FakeWindows fakes;
    ToolboxPage page(nullptr, {.collaborators = {.window_factory = fakes.factory()}});
    // Leaves 32 pixels beside the grid, so a grid of 1250 sits in a page of 1282.
    page.resize(width + 32, 900);
    // Emptying the grid must not destroy the cards: they are asked from the page again just below
    // and put back.
    page.grid()->set_cards({});
    QList<ToolCard*> cards;
    for (const ToolDefinition& definition : TOOL_DEFINITIONS()) cards << page.card(definition.tool_id);
    page.grid()->set_cards(cards);
    page.card("create_pdf")->update_status(
        "component_required", QStringLiteral("Un message de composant très long qui occupe plusieurs lignes dans la "
                                             "carte pour vérifier que toute sa rangée grandit avec lui, encore et encore."));
    // The page is not shown in this test, so the grid is given its width directly.
    page.grid()->resize(width, 900);
    // The relayout and the layout requests it posts take several turns of the event loop.
    QTRY_VERIFY(rows_laid_out(cards, row_sizes));
    // rows_laid_out only says yes or no. These checks repeat it with messages that show the
    // values, and add the minimum height, which it does not test.
    QList<int> sizes;
    int row_start = 0;
    for (int size : row_sizes) {
      const QList<ToolCard*> row = cards.mid(row_start, size);
      for (ToolCard* card : row) {
        QCOMPARE(card->height(), row.first()->height());
        QVERIFY(card->height() >= CARD_MIN_HEIGHT);
        QCOMPARE(card->y(), row.first()->y());
      }
      if (row_start + size < cards.size()) QVERIFY(cards[row_start + size]->y() > row.first()->y());
      sizes << static_cast<int>(row.size());
      row_start += size;
    }
    QCOMPARE(sizes, row_sizes);
    // The long badge makes the create-PDF card's row taller than a row without one.
    const int badge_row_height = page.card("create_pdf")->height();
    page.card("create_pdf")->update_status("available", {});
    // The relayout is deferred, so the smaller height has to be waited for.
    page.grid()->schedule_relayout();
    QTRY_VERIFY(page.card("create_pdf")->height() < badge_row_height);
    // With four or three columns ocr_file shares the row of create_pdf and must shrink with it.
    // With one column it has a row of its own, which the long badge never stretched, hence the
    // exception.
    QVERIFY(page.card("ocr_file")->height() < badge_row_height || row_sizes.first() == 1);
  }

  void badges_follow_the_status() {
    FakeWindows fakes;
    ToolboxPage page(nullptr, {.collaborators = {.window_factory = fakes.factory()}});
    ToolCard* card = page.card("compress_pdf");
    QVERIFY(card->badge()->isHidden());
    card->update_status("component_required", "Ghostscript nécessaire");
    QVERIFY(!card->badge()->isHidden());
    QCOMPARE(card->badge()->text(), QStringLiteral("Ghostscript nécessaire"));
    // A missing component leaves the tool open to the user; only "unavailable", below, disables
    // the button.
    QVERIFY(card->open_button()->isEnabled());
    card->update_status("unavailable", "Indisponible");
    QVERIFY(!card->open_button()->isEnabled());
    // With an empty message even "component_required" shows no badge. The first pass also checks
    // that the button is enabled again after "unavailable".
    for (const QString& key : QStringList{"available", "checking", "component_required"}) {
      card->update_status(key, {});
      QVERIFY(card->badge()->isHidden());
      QVERIFY(card->open_button()->isEnabled());
    }
  }

  void opening_gives_each_window_its_records() {
    FakeWindows fakes;
    ToolboxDependencyManager manager;
    // Fills the manager's records before the page exists, so there is no need to show the page and
    // wait for its probe. The checks below rely on records being present, not on what is
    // installed.
    manager.probe_sync();
    ToolboxPage page(nullptr, {.manager = &manager, .collaborators = {.window_factory = fakes.factory()}});
    page.card("compile_pdf")->open_button()->click();
    page.card("compress_pdf")->open_button()->click();
    QCOMPARE(fakes.requests.size(), 2);
    QCOMPARE(fakes.requests[0].args.dependencies.size(), toolbox_dependency_manager::COMPONENT_IDS.size());
    // The merge window receives the whole map and the means to hand over a PDF, but no separate
    // Ghostscript record. The compression window gets the reverse: an empty map, the one record
    // and the manager.
    QVERIFY(fakes.requests[0].request_compress_pdf);
    QVERIFY(!fakes.requests[0].ghostscript);
    QVERIFY(fakes.requests[1].args.dependencies.isEmpty());
    QCOMPARE(fakes.requests[1].ghostscript->dependency_id, QStringLiteral("ghostscript"));
    QCOMPARE(fakes.requests[1].args.manager, &manager);
    QCOMPARE(page.open_windows().size(), 2);
    // A window that finishes leaves the list.
    fakes.windows[0]->reject();
    // reject() finishes the first window, so of the two opened only the compression window
    // remains.
    QCOMPARE(page.open_windows().size(), 1);
  }

  void hand_over_to_compression() {
    FakeWindows fakes;
    auto recorder = std::make_shared<tool_window_test_kit::Recorder>();
    ToolboxPageCollaborators collaborators{.window_factory = fakes.factory()};
    // Both kinds of message are recorded in place of a box, which would wait for a user to close
    // it.
    collaborators.information = [recorder](QWidget*, const QString& title, const QString& text) {
      recorder->boxes.append({"information", title, text});
    };
    collaborators.warning = [recorder](QWidget*, const QString& title, const QString& text) {
      recorder->boxes.append({"warning", title, text});
    };
    ToolboxPage page(nullptr, {.collaborators = collaborators});
    const QString pdf = path("fusion.pdf");
    // A bare header is enough: the path has to name an existing file, and the fake windows do not
    // read it.
    QVERIFY(test_support::write_file(pdf, "%PDF-1.4"));
    page.card("compile_pdf")->open_button()->click();
    // A copy, not a reference: later hand-overs append to requests, which may move its elements in
    // memory.
    const auto hand_over = fakes.requests.first().request_compress_pdf;

    // Refused paths open nothing.
    hand_over(path("absent.pdf"), nullptr);
    hand_over(QStringLiteral("https://exemple.fr/a.pdf"), nullptr);
    QCOMPARE(recorder->texts("warning").size(), 2);
    QCOMPARE(fakes.requests.size(), 1);

    // None open: a new compression window on the path.
    hand_over(pdf, nullptr);
    // The merge window's request is the first, so the new compression window is at index 1.
    QCOMPARE(fakes.requests.size(), 2);
    QCOMPARE(fakes.requests[1].tool_id, QStringLiteral("compress_pdf"));
    QCOMPARE(fakes.requests[1].initial_pdf, pdf);
    QVERIFY(fakes.windows[1]->isVisible());

    // An idle, visible one is reused.
    hand_over(pdf, nullptr);
    // No further request means no second window; the path went through set_initial_pdf of the one
    // already open.
    QCOMPARE(fakes.requests.size(), 2);
    QCOMPARE(fakes.handed, QStringList{pdf});

    // A running one keeps its file and the user is told.
    fakes.state = toolbox_dialog_base::ToolJobState::running;
    hand_over(pdf, nullptr);
    // Still the single path of the previous step: nothing was handed to the busy window.
    QCOMPARE(fakes.handed, QStringList{pdf});
    QCOMPARE(recorder->texts("information"),
             QStringList{"Une compression est déjà en cours. Terminez-la avant d'en ouvrir une autre."});
  }

  // Hiding the page during a slow probe stops it without waiting; it reports nothing, the cards
  // stay "checking", and the probe of the next showing gives the cards their result.
  void hide_and_show_during_a_slow_probe() {
    // The probe's Ghostscript answers once the file "release" exists.
    const QString release = dir_.filePath("release_lent");
    // The script loops until the file appears, which holds the probe open for as long as the test
    // needs.
    const FakeGhostscriptFirst path_change(dir_.filePath("lent"),
                                           "while [ ! -e '" + release.toUtf8() + "' ]; do sleep 0.05; done\necho 10.0");
    ToolboxDependencyManager manager;
    // Longer than the test holds the script, so that the probe is ended by hiding the page and not
    // by its own time limit.
    manager.set_probe_kwargs({.version_timeout = 20.0});
    FakeWindows fakes;
    ToolboxPage page(nullptr, {.manager = &manager, .collaborators = {.window_factory = fakes.factory()}});
    QSignalSpy updates(&manager, &ToolboxDependencyManager::dependencies_updated);
    page.show();
    // The probe starts within show(), so it is already running when the page is hidden on the next
    // line.
    QVERIFY(manager.checking());
    page.hide();
    // Written only after hide(), so the probe was still held when it was told to stop.
    QVERIFY(test_support::write_file(release, {}));
    QTRY_VERIFY(!manager.checking());  // the stopped probe has ended
    // Delivers signals still in the queue, so that a late report would be counted by the check
    // that follows.
    QCoreApplication::processEvents();
    QCOMPARE(updates.count(), 0);
    QVERIFY(page.card("compress_pdf")->badge()->isHidden());
    page.show();
    // The release file exists by now, so the fake answers at once. The count is one in all, for
    // the second showing alone.
    QTRY_COMPARE_WITH_TIMEOUT(updates.count(), 1, 60000);
    QVERIFY(!manager.checking());
    // The version echoed by the script shows that the probe ran the fake from PATH and not an
    // installed Ghostscript.
    QCOMPARE(manager.get("ghostscript")->version, QStringLiteral("10.0"));
    QVERIFY(page.card("compress_pdf")->badge()->isHidden());
    QVERIFY(page.card("compress_pdf")->open_button()->isEnabled());
    page.hide();
  }

  void shutdown_with_a_stuck_probe_and_open_windows() {
    // The probe's Ghostscript, once started, answers when the file "release" exists.
    const QString started = dir_.filePath("started");
    const QString release = dir_.filePath("release");
    // Touching the started file first tells the test that the program is really running before the
    // loop holds it.
    const QByteArray held = "touch '" + started.toUtf8() + "'\nwhile [ ! -e '" + release.toUtf8() +
                            "' ]; do sleep 0.05; done\necho 10.0";
    const FakeGhostscriptFirst path_change(dir_.filePath("bloque"), held);
    FakeWindows fakes;
    constexpr int shutdown_wait_ms = 100;
    // Allocated by hand so that the test can delete it at a chosen moment, while the probe's
    // thread is still running.
    auto* manager = new ToolboxDependencyManager(nullptr, shutdown_wait_ms);
    manager->set_probe_kwargs({.version_timeout = 30.0});
    ToolboxPage page(nullptr, {.manager = manager, .collaborators = {.window_factory = fakes.factory()}});
    page.card("compile_pdf")->open_button()->click();
    page.card("decompile_pdf")->open_button()->click();
    page.show();
    // Without this wait, shutdown could come before the probe had launched the script, and nothing
    // would be stuck.
    QTRY_VERIFY(QFileInfo::exists(started));
    // The count covers the whole process, so the test compares with the value before and not with
    // zero.
    const int kept_before = zorva_qt_managed_task::kept_thread_count();
    QElapsedTimer clock;
    clock.start();
    page.shutdown();
    // The full grace period has to pass before the stuck probe is given up.
    QVERIFY(clock.elapsed() >= shutdown_wait_ms);
    QCOMPARE(zorva_qt_managed_task::kept_thread_count(), kept_before + 1);  // the stuck probe, left to the keeper
    // Either outcome is accepted for a window: already deleted, or still alive but no longer
    // visible.
    for (const QPointer<QDialog>& window : fakes.windows) QVERIFY(!window || !window->isVisible());
    QVERIFY(page.open_windows().isEmpty());
    // Deleted with the probe still held: the kept thread must not need its manager any more, nor
    // may the page, which is destroyed only when the function returns.
    delete manager;
    // Lets the script end, so that the kept thread can finish. Draining before the return leaves
    // no thread behind and keeps PATH unchanged until the probe is over.
    QVERIFY(test_support::write_file(release, {}));
    QVERIFY(zorva_qt_managed_task::drain_kept_threads(std::chrono::milliseconds(30000)));
  }
};

QTEST_MAIN(ToolboxPageTest)
#include "test_toolbox_page.moc"
