// The toolbox window frame on an 800 x 600 offscreen screen: sizes and kept geometry, deferred
// scrolling, Escape, the check of a PDF handed on, the job thread's lifetime rule, a screenshot.
#include "foundation/zorva_qt_managed_task.h"
#include "toolbox/frame/toolbox_dialog_base.h"
#include "toolbox/frame/toolbox_dialog_base_job_thread.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <atomic>
#include <memory>

using namespace toolbox_dialog_base;
namespace mt = zorva_qt_managed_task;

namespace {

// Two calls with the same key share their stored geometry, which is how a test reopens "the same"
// window.
std::unique_ptr<ToolDialogBase> make_frame(const QString& key = QStringLiteral("create_pdf")) {
  return std::make_unique<ToolDialogBase>(ToolDialogOptions{
      .title = QStringLiteral("Créer un PDF"),
      .description = QStringLiteral("Convertit un document en PDF. L'original n'est jamais modifié."),
      .settings_key = key});
}

// A tall column of labels in the tool zone, so that the content scrolls; returns the last one.
QWidget* fill_tall_content(ToolDialogBase& frame, QWidget** first = nullptr) {
  // Forty labels of at least 40 pixels make 1600 pixels or more, well beyond the 600 of the
  // screen, so a scroll range is certain. `first` is written only when the caller passes a
  // pointer.
  QWidget* last = nullptr;
  for (int index = 0; index < 40; ++index) {
    auto* label = new QLabel(QStringLiteral("Ligne %1").arg(index));
    label->setMinimumHeight(40);
    frame.tool_content_layout()->addWidget(label);
    if (index == 0 && first) *first = label;
    last = label;
  }
  return last;
}

void show_and_settle(QWidget& widget) {
  widget.show();
  // A failed QVERIFY returns from this helper alone: the failure is recorded, but the calling test
  // carries on.
  QVERIFY(QTest::qWaitForWindowExposed(&widget));
  // Pending layout events run here, so the sizes and scroll positions read afterwards are settled
  // ones.
  QCoreApplication::processEvents();
}

// A window that counts how often the frame asks it to set its controls, and what it could edit then.
class StateWindow : public ToolDialogBase {
 public:
  // The using declarations below make set_state and reset_state callable from the tests.
  StateWindow() : ToolDialogBase(ToolDialogOptions{.title = QStringLiteral("Compiler PDF")}) {}
  using ToolDialogBase::reset_state;
  using ToolDialogBase::set_state;
  int applied = 0;
  bool editable_when_applied = false;

 private:
  void apply_controls() override {
    ++applied;
    // Read during the call on purpose: it shows which state was in force when the controls were
    // set. If the hook ran before the new state was recorded, this would give the answer for the
    // old one.
    editable_when_applied = form_editable();
  }
};

int scroll_value(ToolDialogBase& frame) { return frame.scroll_area()->verticalScrollBar()->value(); }

// The job of a test window: blocks on the gate, then reports through a queued signal.
class GatedWorker : public QObject {
  Q_OBJECT

 public:
  // The worker can outlive both the window and the test's interest in it, so the gate and the
  // counter are shared rather than referenced. The counter is atomic because the worker may be
  // deleted on another thread than the one reading it.
  GatedWorker(std::shared_ptr<QSemaphore> gate, std::shared_ptr<std::atomic<int>> deletions)
      : gate_(std::move(gate)), deletions_(std::move(deletions)) {}
  ~GatedWorker() override { ++*deletions_; }

  void run() {
    // Blocks the whole worker thread, so nothing but a release of the gate lets the job finish.
    // One release lets one run through.
    gate_->acquire();
    Q_EMIT succeeded(QStringLiteral("fini"));
  }

 Q_SIGNALS:
  void succeeded(const QString& text);

 private:
  std::shared_ptr<QSemaphore> gate_;
  std::shared_ptr<std::atomic<int>> deletions_;
};

// A window with one job on the frame's job thread, recording what reaches it.
class JobWindow : public QWidget {
 public:
  // The list is borrowed, not owned. It must outlive the window, so the tests declare it first and
  // can still read it once the window is gone.
  explicit JobWindow(QStringList* events) : job_(this, QStringLiteral("test_job")), events_(events) {}

  bool start(GatedWorker* worker) {
    // Connected before the start, so the outcome cannot be missed. With the window as context, the
    // lambda runs on the window's thread and the connection disappears with the window.
    connect(worker, &GatedWorker::succeeded, this, [this](const QString& text) { events_->append(text); });
    // The job thread takes the worker over even when it refuses the start and returns false; the
    // caller must not delete it.
    return job_.start(worker, {.on_started = [this] { events_->append(QStringLiteral("started")); },
                               .on_ended = [this] { events_->append(QStringLiteral("ended")); }});
  }
  ToolJobThread& job() { return job_; }

 private:
  ToolJobThread job_;
  QStringList* events_;
};

}  // namespace

class ToolboxFrameTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Qt Test calls this before each test function and each data row, so geometry stored by one test
  // cannot size the window of the next.
  void init() { QSettings().clear(); }

  void sizes_follow_the_small_screen() {
    auto frame = make_frame();
    QCOMPARE(frame->size(), QSize(760, 570));  // 95 % of 800 x 600
    QCOMPARE(frame->minimumSize(), QSize(480, 360));
    show_and_settle(*frame);
    // Showing the window must not change the size chosen at construction when nothing is stored.
    QCOMPARE(frame->size(), QSize(760, 570));
  }

  void geometry_is_kept_under_the_normalised_key() {
    {
      auto frame = make_frame();
      QCOMPARE(frame->geometry_key(), QStringLiteral("toolbox/create_pdf"));
      show_and_settle(*frame);
      // 640 x 420 lies between the minimum of 480 x 360 and the default of 760 x 570, so it is not
      // clamped and cannot be mistaken for the default when the window is reopened.
      frame->resize(640, 420);
      frame->close();  // the title bar's road: a reject
    }
    // The settings path is "window_geometry/", then the geometry key, then "/geometry". Changing
    // any of these parts would lose the sizes already stored by users.
    QVERIFY(!QSettings().value(QStringLiteral("window_geometry/toolbox/create_pdf/geometry")).toByteArray().isEmpty());
    auto reopened = make_frame();
    show_and_settle(*reopened);
    QCOMPARE(reopened->size(), QSize(640, 420));

    // Without a key the title names the window.
    const ToolDialogBase untitled({.title = QStringLiteral("Compiler PDF")});
    QCOMPARE(untitled.geometry_key(), QStringLiteral("toolbox/Compiler PDF"));
  }

  void older_size_keys_are_honoured() {
    // The settings were cleared by init(), so only the separate width and height exist and no
    // newer geometry can take precedence.
    QSettings().setValue(QStringLiteral("toolbox_dialog/create_pdf/width"), 620);
    QSettings().setValue(QStringLiteral("toolbox_dialog/create_pdf/height"), 400);
    auto frame = make_frame();
    show_and_settle(*frame);
    QCOMPARE(frame->size(), QSize(620, 400));
  }

  void footer_holds_continue_then_close() {
    auto frame = make_frame();
    QVERIFY(frame->findChild<QWidget*>(QStringLiteral("toolboxActionFooter")));
    QCOMPARE(frame->action_bar()->buttons(), QList<QPushButton*>{frame->close_button()});
    QVERIFY(frame->close_button()->isDefault());

    frame->set_show_continue_button(true, true);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    QCOMPARE(frame->action_bar()->buttons(), (QList<QPushButton*>{frame->continue_button(), frame->close_button()}));
    QVERIFY(frame->continue_button()->isEnabled());
    QCOMPARE(frame->continue_button()->objectName(), QStringLiteral("toolboxGenericContinueButton"));

    frame->set_show_continue_button(false);
    QCOMPARE(frame->action_bar()->buttons(), QList<QPushButton*>{frame->close_button()});
    // Hiding the button also disables it. The button object itself lives on, so the pointer stays
    // usable.
    QVERIFY(!frame->continue_button()->isEnabled());
  }

  void details_unfold_with_the_toggle() {
    auto frame = make_frame();
    // The frame has to be on screen first: isVisible() is false for every child of a hidden
    // window, and the "not visible" checks would then prove nothing.
    show_and_settle(*frame);
    QVERIFY(frame->details_toggle()->isVisible());
    QVERIFY(!frame->details_frame()->isVisible());
    frame->details_toggle()->click();
    QVERIFY(frame->details_frame()->isVisible());
    QCOMPARE(frame->details_toggle()->arrowType(), Qt::DownArrow);
    frame->details_toggle()->click();
    QVERIFY(!frame->details_frame()->isVisible());
    QCOMPARE(frame->details_toggle()->arrowType(), Qt::RightArrow);

    ToolDialogBase without({.title = QStringLiteral("Compresser PDF"), .show_technical_details = false});
    show_and_settle(without);
    QVERIFY(!without.details_toggle()->isVisible());
  }

  void only_the_latest_scroll_moves_the_view() {
    auto frame = make_frame();
    QWidget* first = nullptr;
    QWidget* last = fill_tall_content(*frame, &first);
    show_and_settle(*frame);

    frame->scroll_to_widget(last);
    // Both requests are made before events are processed, so they are pending together. The view
    // must end at the second target, the first label, which is at the top.
    frame->scroll_to_widget(first);
    QCoreApplication::processEvents();
    QCOMPARE(scroll_value(*frame), 0);

    frame->scroll_to_result(last);
    QCoreApplication::processEvents();
    QVERIFY(scroll_value(*frame) > 0);
    // The visible region leaves out what the viewport clips, so equal heights mean that the label
    // is in view from top to bottom, not just touched by the scroll.
    QVERIFY(last->visibleRegion().boundingRect().height() == last->height());

    frame->scroll_to_top();
    QCoreApplication::processEvents();
    QCOMPARE(scroll_value(*frame), 0);
  }

  void scrolls_that_must_do_nothing() {
    auto frame = make_frame();
    fill_tall_content(*frame);
    // Added below the forty labels, far outside the initial view, so a scroll to it would show as
    // a value other than 0.
    auto* doomed = new QLabel(QStringLiteral("bientôt supprimé"));
    doomed->setMinimumHeight(40);
    frame->tool_content_layout()->addWidget(doomed);
    show_and_settle(*frame);

    frame->scroll_to_widget(frame->close_button());  // outside the scroll content
    QCoreApplication::processEvents();
    QCOMPARE(scroll_value(*frame), 0);

    frame->scroll_to_widget(doomed);
    // Deleted between the request and its execution. The deferred scroll must notice that its
    // target is gone rather than use a dangling pointer.
    delete doomed;
    QCoreApplication::processEvents();
    QCOMPARE(scroll_value(*frame), 0);

    frame->scroll_to_widget(frame->tool_content_layout()->itemAt(39)->widget());
    // The target is valid and far down the column, so only the closing of the frame can explain a
    // view that stays at 0.
    frame->accept();
    QCoreApplication::processEvents();
    QCOMPARE(scroll_value(*frame), 0);
  }

  void escape_follows_the_close_button_data() {
    QTest::addColumn<bool>("close_enabled");
    QTest::addColumn<bool>("closes");
    QTest::newRow("Fermer enabled") << true << true;
    QTest::newRow("Fermer disabled, a job runs") << false << false;
  }

  void escape_follows_the_close_button() {
    QFETCH(bool, close_enabled);
    QFETCH(bool, closes);
    auto frame = make_frame();
    show_and_settle(*frame);
    frame->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(frame.get()));
    frame->close_button()->setEnabled(close_enabled);
    QSignalSpy accepted(frame.get(), &QDialog::accepted);
    QSignalSpy rejected(frame.get(), &QDialog::rejected);
    // The key goes to a child widget, not to the frame, so Escape has to work from wherever the
    // focus is inside the window.
    QTest::keyClick(frame->details_toggle(), Qt::Key_Escape);
    QCOMPARE(frame->isVisible(), !closes);
    // When Fermer is enabled, Escape takes the accepting road, unlike a plain QDialog, where it
    // rejects. When it is disabled, neither signal is sent and the window stays open.
    QCOMPARE(accepted.count(), closes ? 1 : 0);
    QCOMPARE(rejected.count(), 0);
  }

  void chain_pdf_path_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");  // empty: refused
    const QString home = QDir::homePath();
    // This folder and the file x.PDF below differ only in case, so the data needs a file system
    // that tells them apart. They sit in the home folder because one row writes its path with "~".
    QDir(home).mkpath(QStringLiteral("x.pdf"));  // a folder bearing a PDF name
    QFile upper(home + QStringLiteral("/x.PDF"));
    QVERIFY(upper.open(QIODevice::WriteOnly));
    upper.write("%PDF-1.4\n%%EOF\n");
    upper.close();
    QFile text(home + QStringLiteral("/notes.txt"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    // The file exists, so its row can be refused for its name alone.
    text.close();
    // The target gone.pdf is never created, which leaves a link that exists by name but leads
    // nowhere.
    QFile::link(home + QStringLiteral("/gone.pdf"), home + QStringLiteral("/dangling.pdf"));
    QFile::link(home + QStringLiteral("/x.PDF"), home + QStringLiteral("/linked.pdf"));

    QTest::newRow("blank") << QStringLiteral("  ") << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("address") << QStringLiteral("file:///x.pdf") << QString();
    QTest::newRow("folder named x.pdf") << home + QStringLiteral("/x.pdf") << QString();
    QTest::newRow("missing file") << home + QStringLiteral("/absent.pdf") << QString();
    QTest::newRow("link to a missing file") << home + QStringLiteral("/dangling.pdf") << QString();
    QTest::newRow("not a PDF name") << home + QStringLiteral("/notes.txt") << QString();
    // Three rules in one row: surrounding blanks are dropped, "~" becomes the home folder, and the
    // extension is compared without regard to case.
    QTest::newRow("home, capital extension") << QStringLiteral("  ~/x.PDF ") << home + QStringLiteral("/x.PDF");
    // The link is accepted and handed back under its own path, not replaced by that of its target.
    QTest::newRow("link to a PDF") << home + QStringLiteral("/linked.pdf") << home + QStringLiteral("/linked.pdf");
  }

  void chain_pdf_path() {
    QFETCH(QString, path);
    QFETCH(QString, expected);
    const ChainPdfPath checked = validate_chain_pdf_path(path);
    if (expected.isEmpty()) {
      QVERIFY(!checked.path);
      // Every refusal gives the same message, whatever its cause. A result holds either a path or
      // an error, never both, and value_or turns a missing one into an ordinary comparison
      // failure.
      QCOMPARE(checked.error.value_or(QString()), QStringLiteral("Le PDF créé n'est plus disponible à cet emplacement."));
    } else {
      QCOMPARE(checked.path.value_or(QString()), expected);
      QVERIFY(!checked.error);
    }
  }

  void job_state_words_data() {
    QTest::addColumn<ToolJobState>("state");
    QTest::addColumn<QString>("word");
    QTest::addColumn<bool>("editable");
    QTest::newRow("initial") << ToolJobState::initial << QStringLiteral("initial") << true;
    QTest::newRow("ready") << ToolJobState::ready << QStringLiteral("ready") << true;
    // The form is locked in two states, running and success. The other six, error and analyzing
    // included, leave it editable.
    QTest::newRow("running") << ToolJobState::running << QStringLiteral("running") << false;
    QTest::newRow("success") << ToolJobState::success << QStringLiteral("success") << false;
    QTest::newRow("error") << ToolJobState::error << QStringLiteral("error") << true;
    QTest::newRow("analyzing") << ToolJobState::analyzing << QStringLiteral("analyzing") << true;
    QTest::newRow("already searchable") << ToolJobState::already_searchable << QStringLiteral("already_searchable")
                                        << true;
    QTest::newRow("no gain") << ToolJobState::no_gain << QStringLiteral("no_gain") << true;
  }

  // Entering a state sets the controls from it; a reset records the state and leaves them alone.
  void job_state_words() {
    QFETCH(ToolJobState, state);
    QFETCH(QString, word);
    QFETCH(bool, editable);
    QCOMPARE(to_string(state), word);
    StateWindow window;
    QCOMPARE(window.dialog_state(), ToolJobState::initial);
    window.set_state(state);
    QCOMPARE(window.dialog_state(), state);
    // The "initial" row sets the state the window already has and still expects one call, so
    // set_state must not skip the hook when nothing changes.
    QCOMPARE(window.applied, 1);
    QCOMPARE(window.editable_when_applied, editable);
    window.reset_state(ToolJobState::initial);
    QCOMPARE(window.dialog_state(), ToolJobState::initial);
    QCOMPARE(window.applied, 1);
  }

  void busy_visuals_stop_on_live_and_gone_widgets() {
    auto progress = std::make_unique<QProgressBar>();
    // An empty range of 0 to 0 is how QProgressBar shows its endless busy animation.
    progress->setRange(0, 0);
    progress->show();
    auto* status = new QLabel(QStringLiteral("Conversion en cours…"));
    const QPointer<QLabel> gone(status);
    // Deleting the label clears the QPointer, so the calls below receive a null status next to a
    // live progress bar.
    delete status;
    stop_toolbox_busy_visuals(progress.get(), gone);
    // The second call checks that stopping again changes nothing.
    stop_toolbox_busy_visuals(progress.get(), gone);
    QVERIFY(progress->isHidden());
    // A maximum above the minimum ends the busy animation.
    QCOMPARE(progress->maximum(), 1);
    // QProgressBar::reset() puts the value one below the minimum, here -1, meaning that there is
    // no progress to show.
    QCOMPARE(progress->value(), progress->minimum() - 1);  // reset
    stop_toolbox_busy_visuals(nullptr, nullptr);
  }

  void job_outcome_comes_between_start_and_end() {
    QStringList events;
    auto gate = std::make_shared<QSemaphore>(0);
    auto deletions = std::make_shared<std::atomic<int>>(0);
    JobWindow window(&events);
    QVERIFY(window.start(new GatedWorker(gate, deletions)));
    QVERIFY(window.job().running());
    // The gate is still closed, so the first job is certain to be running when the second is
    // offered.
    QVERIFY(!window.start(new GatedWorker(gate, deletions)));  // one job at a time
    // The refused worker is deleted at once, within the call, hence no waiting here.
    QCOMPARE(deletions->load(), 1);
    gate->release();
    QTRY_COMPARE(events, (QStringList{QStringLiteral("started"), QStringLiteral("fini"), QStringLiteral("ended")}));
    QVERIFY(!window.job().running());
    // The worker that ran may be deleted a little after the end is reported, so this count is
    // waited for.
    QTRY_COMPARE(deletions->load(), 2);
  }

  void destroyed_window_leaves_its_blocked_job_to_the_keeper() {
    QStringList events;
    auto gate = std::make_shared<QSemaphore>(0);
    auto deletions = std::make_shared<std::atomic<int>>(0);
    // The keeper is shared by the whole program, so the test compares with the count found here
    // rather than with zero.
    const int kept_before = mt::kept_thread_count();
    {
      JobWindow window(&events);
      QVERIFY(window.start(new GatedWorker(gate, deletions)));
      // Waiting for "started" makes sure that the thread is under way before the window is
      // destroyed.
      QTRY_COMPARE(events, QStringList{QStringLiteral("started")});
    }  // destroyed while its job waits on the gate: no abort
    QCOMPARE(mt::kept_thread_count(), kept_before + 1);
    gate->release();
    QVERIFY(mt::drain_kept_threads());
    // Gives a delivery still in the queue its chance to arrive; without this the list would look
    // right even if one were pending.
    QCoreApplication::processEvents();
    QCOMPARE(mt::kept_thread_count(), kept_before);
    QCOMPARE(events, QStringList{QStringLiteral("started")});  // outcome and end never delivered
    QCOMPARE(deletions->load(), 1);
  }

  void released_job_delivers_nothing_to_the_open_window() {
    QStringList events;
    auto gate = std::make_shared<QSemaphore>(0);
    auto deletions = std::make_shared<std::atomic<int>>(0);
    JobWindow window(&events);
    QVERIFY(window.start(new GatedWorker(gate, deletions)));
    QTRY_COMPARE(events, QStringList{QStringLiteral("started")});
    // The closed gate makes the 50 ms run out, so release() returns false. The window counts as
    // free from then on, while the thread goes on under the keeper.
    QVERIFY(!window.job().release(std::chrono::milliseconds{50}));
    QVERIFY(!window.job().running());
    gate->release();
    QVERIFY(mt::drain_kept_threads());
    QCoreApplication::processEvents();
    // The window is still alive here, so the silence comes from release() having cut the
    // connections and not from the receiver's destruction.
    QCOMPARE(events, QStringList{QStringLiteral("started")});
    QCOMPARE(deletions->load(), 1);
  }

  void screenshot_of_a_frame_with_a_result() {
    auto frame = make_frame();
    frame->add_section(QStringLiteral("Document source"),
                       QStringLiteral("Glissez un document ou choisissez-le avec le bouton ci-dessous."));
    auto* panel = new QFrame;
    panel->setObjectName(QStringLiteral("toolSuccessPanel"));
    panel->setStyleSheet(TOOL_SUCCESS_PANEL_QSS);
    auto* panel_layout = new QVBoxLayout(panel);
    auto* title = new QLabel(QStringLiteral("PDF créé avec succès"));
    title->setStyleSheet(TOOL_SUCCESS_TITLE_QSS);
    auto* body = new QLabel(QStringLiteral("Fichier : Contrat.pdf\nTaille : 182.4 Ko\nDurée : 2.3 s"));
    body->setStyleSheet(TOOL_SUCCESS_BODY_QSS);
    panel_layout->addWidget(title);
    panel_layout->addWidget(body);
    frame->tool_content_layout()->addWidget(panel);
    frame->set_status_text(QStringLiteral("Conversion terminée."));
    frame->set_technical_details(QStringLiteral("engine=libreoffice\nreturncode=0\nduration_ms=2310"));
    show_and_settle(*frame);
    // Unfolds the technical details so that the picture shows them too.
    frame->details_toggle()->click();
    QCoreApplication::processEvents();
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots/toolbox");
    QDir().mkpath(folder);
    // The test checks that the picture was written, not what it looks like; judging it is left to
    // a person.
    QVERIFY(frame->grab().save(folder + QStringLiteral("/toolbox_frame.png")));
  }
};

// One offscreen screen of 800 x 600, declared before the application exists.
int main(int argc, char** argv) {
  // Must live as long as main, since the platform plugin reads the file while the application is
  // being constructed.
  QTemporaryDir config_dir;
  const QString config = config_dir.filePath(QStringLiteral("screens.json"));
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly)) return 1;
  file.write(R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 800, "height": 600,
                 "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
  // Closing writes out the buffered text before the plugin opens the file.
  file.close();
  // Qt picks its platform in the QApplication constructor, so setting this any later would have no
  // effect.
  qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
  QApplication app(argc, argv);
  ToolboxFrameTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_toolbox_frame.moc"
