// The walk over the busy hosts of a filing, the wait cursor it suspends and resumes, the
// success icon and the success box, under the offscreen platform.

#include "foundation/widgets/filing_busy_visuals.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>

using namespace zorva_pj_dashboard_prototype;

namespace {

// A host that owns one wait cursor on the override stack while its filing runs.
class RecordingHost : public QWidget, public FilingBusyHost {
 public:
  // With throws set, end_ranging_processing_visuals raises after its own cleanup, which lets a
  // test check that one failing host does not keep the walk from the others.
  explicit RecordingHost(QWidget* parent = nullptr, bool throws = false) : QWidget(parent), throws_(throws) {}

  // Pushes one cursor and records it in cursor_set_. The override stack belongs to the whole
  // application, so each later pop must match a push made here or in resume_ranging_wait_cursor.
  void start_filing() {
    filing_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    cursor_set_ = true;
  }
  void finish_filing() {
    // Runs while filing_ is still true. It also clears suspended_, so a resume that comes after
    // the end pushes nothing.
    end_ranging_processing_visuals();
    filing_ = false;
  }

  // Counts each call, even one with nothing left to release. The cursor is popped and the flags
  // are reset before the throw, so a failing host leaves no cursor behind.
  void end_ranging_processing_visuals() override {
    ++ended;
    if (cursor_set_) QApplication::restoreOverrideCursor();
    cursor_set_ = false;
    suspended_ = false;
    if (throws_) throw std::runtime_error("panne");
  }
  void suspend_ranging_wait_cursor() override {
    ++suspended;
    // Without a cursor of its own the host must not pop, or it would remove another owner's.
    // suspended_ then stays false and the matching resume does nothing.
    if (!cursor_set_) return;
    QApplication::restoreOverrideCursor();
    cursor_set_ = false;
    suspended_ = true;
  }
  void resume_ranging_wait_cursor() override {
    ++resumed;
    // Both conditions matter: a resume without an earlier suspend would push a second cursor, and
    // one after the filing has ended would push a cursor that nobody restores.
    if (!suspended_ || !filing_) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    cursor_set_ = true;
    suspended_ = false;
  }

  int ended = 0;
  int suspended = 0;
  int resumed = 0;

 private:
  bool throws_;
  bool filing_ = false;
  bool cursor_set_ = false;
  bool suspended_ = false;
};

// Each restore pops one level of the stack, hence the loop until overrideCursor() returns null.
void clear_override_cursors() {
  while (QGuiApplication::overrideCursor() != nullptr) QGuiApplication::restoreOverrideCursor();
}

}  // namespace

class TestKitBusyVisuals : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Qt Test calls this after each test function, also when a failed check has returned early and
  // left a cursor on the stack for the next test.
  void cleanup() { clear_override_cursors(); }

  void walk_reaches_each_host_once() {
    QWidget main_window;
    auto* dialog = new QDialog(&main_window);
    auto* inner = new QWidget(dialog);
    // Sits below the anchor, not on its parent chain, so reaching it takes a search through
    // children.
    auto* nested = new RecordingHost(inner);
    auto* failing = new RecordingHost(dialog, true);
    QWidget second_window;
    // Shares no ancestor with the anchor and can be found only through the top-level windows.
    auto* other = new RecordingHost(&second_window);
    main_window.show();
    second_window.show();
    dialog->setModal(true);
    dialog->show();
    // The anchor's chain and the top-level windows lead to the same hosts: each is called once.
    release_ranging_busy_visuals_v0(inner);
    QCOMPARE(nested->ended, 1);
    QCOMPARE(failing->ended, 1);
    QCOMPARE(other->ended, 1);
    // Without an anchor there is no chain to climb; the top-level windows alone must still lead to
    // the hosts.
    release_ranging_busy_visuals_v0(nullptr);
    QCOMPARE(nested->ended, 2);
    QCOMPARE(other->ended, 2);
    dialog->hide();
  }

  void release_is_harmless_when_repeated_or_without_host() {
    release_ranging_busy_visuals_v0(nullptr);
    QWidget plain;
    release_ranging_busy_visuals_v0(&plain);
    RecordingHost host;
    host.start_filing();
    release_ranging_busy_visuals_v0(&host);
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    // The second release still reaches the host, so ended becomes 2, but cursor_set_ is already
    // false and nothing more is popped.
    release_ranging_busy_visuals_v0(&host);
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    QCOMPARE(host.ended, 2);
  }

  void suspend_and_resume_around_a_question() {
    RecordingHost host;
    host.show();
    host.start_filing();
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    suspend_ranging_wait_cursor_v0(&host);
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    resume_ranging_wait_cursor_v0(&host);
    // The null check comes first because the next line dereferences the cursor; a failed QVERIFY
    // leaves the function.
    QVERIFY(QGuiApplication::overrideCursor() != nullptr);
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    host.finish_filing();
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    // The filing is over: suspend finds no cursor and leaves suspended_ false, so resume must not
    // bring the wait cursor back.
    suspend_ranging_wait_cursor_v0(&host);
    resume_ranging_wait_cursor_v0(&host);
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
  }

  void result_box_parent() {
    QWidget fallback;
    // No window is active yet, so the fallback is returned as given, null included.
    QCOMPARE(ranging_dialog_parent_v0(&fallback), &fallback);
    QCOMPARE(ranging_dialog_parent_v0(nullptr), nullptr);
    QWidget window;
    window.show();
    // Activation arrives through events, so the test waits for it before expecting the active
    // window to win over the fallback.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QCOMPARE(ranging_dialog_parent_v0(&fallback), &window);
    // Declared after its parent so that it is destroyed first; otherwise the parent would delete
    // an object that lives on the stack.
    QDialog modal(&window);
    modal.setModal(true);
    modal.show();
    QTRY_COMPARE(QApplication::activeModalWidget(), &modal);
    // An active modal dialog takes precedence over both the window and the fallback.
    QCOMPARE(ranging_dialog_parent_v0(&fallback), &modal);
  }

  void success_icon_data() {
    QTest::addColumn<int>("size");
    QTest::newRow("64") << 64;
    QTest::newRow("16") << 16;
  }
  void success_icon() {
    QFETCH(int, size);
    const QImage image = ranging_success_icon_pixmap_v0(size).toImage();
    QCOMPARE(image.size(), QSize(size, size));
    // The sampled points scale with the size: for 64 they are (32, 16) in green, the transparent
    // corner, and (28, 43) in white; for 16 they are (8, 4), the corner and (7, 10). The colours
    // are compared exactly, so a blended edge pixel would not match.
    QCOMPARE(image.pixelColor(size / 2, size / 4), QColor("#18B26B"));
    QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    QCOMPARE(image.pixelColor(int(0.44 * size), int(0.68 * size)), QColor(Qt::white));
  }

  void success_box() {
    QWidget window;
    auto* host = new RecordingHost(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    host->start_filing();
    QString title, text;
    int buttons = 0;
    QSize icon;
    bool cursor_released = false;
    QWidget* box_parent = nullptr;
    // show_ranging_success_dialog_v0 blocks until the box closes, so the timer is armed beforehand
    // and fires inside the box's own event loop. The captured locals stay alive because the call
    // has not returned yet.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QVERIFY(box != nullptr);
      // Values are only collected here and compared after the call. A failed comparison would
      // leave the lambda before the click and the box would stay open.
      title = box->windowTitle();
      text = box->text();
      buttons = int(box->buttons().size());
      icon = box->iconPixmap().size();
      box_parent = box->parentWidget();
      // Read while the box is still open, to show that the wait cursor goes away before the user
      // has to answer.
      cursor_released = QGuiApplication::overrideCursor() == nullptr;
      box->button(QMessageBox::Ok)->click();
    });
    // created_count is left out, so the PDF count comes from ok_count: 3 filed less 1 ZIP gives
    // the 2 PDFs of the expected text.
    show_ranging_success_dialog_v0(&window, {.ok_count = 3, .destination_folder = "/cabinet/Client", .zip_created_count = 1});
    QCOMPARE(title, QString("Rangement réussi"));
    QCOMPARE(text, QString("Rangement réussi : 1 fichier ZIP rangé ; 2 PDF créés dans\n/cabinet/Client"));
    QCOMPARE(buttons, 1);
    QCOMPARE(icon, QSize(64, 64));
    QCOMPARE(box_parent, &window);
    QVERIFY(cursor_released);
    QCOMPARE(host->ended, 1);
  }
};

QTEST_MAIN(TestKitBusyVisuals)
#include "test_kit_busy_visuals.moc"
