// The window's danger test of the files its client folders and search pages open, through the
// real pages over a real cabinet: the real test opens a harmless file and blocks a script; a
// test that raises, or none at all, blocks every opening.

#include "frame_fixture.h"
#include "test_support.h"
#include "dashboard/widgets/dashboard_constants.h"

#include "pages/widgets/client_folders_page.h"
#include "pages/widgets/global_local_search_page.h"

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <stdexcept>

using namespace frame_fixture;

namespace {

// Both refusals are written as "title|text", the form record_prompt builds, so check_opening
// compares the title and the message of a box in one string.
const QString FOLDERS_BLOCKED =
    QStringLiteral("Ouverture bloquée|Ce type de fichier n’est pas ouvert automatiquement par sécurité.");
const QString SEARCH_REFUSED = QStringLiteral("Ouverture refusée|") + global_local_search_page::MSG_DANGEROUS_FILE;

// The window's danger test as the row names it: "real", "raises" or "missing".
std::function<bool(const QString&)> danger_test(const QString& kind) {
  // Nothing is thrown here: the exception comes when the window calls the test, in the middle of
  // an opening.
  if (kind == QLatin1String("raises")) return [](const QString&) -> bool { throw std::runtime_error("test impossible"); };
  // An empty std::function, which would throw std::bad_function_call if it were called.
  if (kind == QLatin1String("missing")) return {};
  // The default collaborators supply the real test, so these rows follow the window's own default
  // and not a copy of its rules. Any kind other than the two above also ends here.
  return DashboardWindowCollaborators().is_dangerous_file;
}

template <typename T>
T* child(QWidget& page, const char* name) {
  T* found = page.findChild<T*>(QString::fromLatin1(name));
  // qFatal ends the program, so callers can use the result without a null check.
  if (found == nullptr) qFatal("missing child %s", name);
  return found;
}

// Gives the first row whose column 0 holds exactly this name, or -1. Callers poll it until it is 0
// or more, because the pages may fill their tables after the call that asked for them. Each row
// must have an item in column 0.
int row_named(QTableWidget* table, const QString& name) {
  for (int row = 0; row < table->rowCount(); ++row) {
    if (table->item(row, 0)->text() == name) return row;
  }
  return -1;
}

}  // namespace

// Both tests run the same four rows. Each one shows a window on one page, waits until the file is
// listed, opens it as a user would and lets check_opening compare what was recorded. The recorder
// and the prompts are members because the window's callbacks write to them for as long as it
// lives.
class TestFrameOpenGuard : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    QSettings(SETTINGS_ORG, SETTINGS_APP).clear();
    cabinet_ = std::make_unique<QTemporaryDir>();
    // Both files hold the same bytes and differ only in name, so the refusal of outil.sh cannot
    // come from its content.
    for (const char* name : {"Dupont/note.pdf", "Dupont/outil.sh"})
      QVERIFY(test_support::write_file(cabinet_->filePath(QString::fromUtf8(name)), "%PDF-1.4"));
    // The same two objects serve each row, and check_opening compares whole lists, so anything
    // left from an earlier row would fail the next one.
    recorder_ = {};
    prompts_.clear();
  }
  // The window goes before the next init replaces the cabinet it shows.
  void cleanup() { window_.reset(); }

  void client_folders_page_data() { openings(); }
  void client_folders_page() {
    QFETCH(QString, test);
    QFETCH(QString, file);
    QFETCH(bool, opens);
    show_window(test, QStringLiteral("dossiers"));
    auto* page = window_->findChild<client_folders_page::ClientFoldersPage*>();
    auto* clients = child<QListWidget>(*page, "clientFoldersList");
    // Dupont is the only folder of the cabinet, so the list settles at one client.
    QTRY_COMPARE(clients->count(), 1);
    clients->setCurrentRow(0);
    auto* entries = child<QTableWidget>(*page, "clientFoldersTable");
    QTRY_VERIFY(row_named(entries, file) >= 0);
    Q_EMIT entries->cellDoubleClicked(row_named(entries, file), 0);
    check_opening(file, opens, FOLDERS_BLOCKED);
  }

  void search_page_data() { openings(); }
  void search_page() {
    QFETCH(QString, test);
    QFETCH(QString, file);
    QFETCH(bool, opens);
    show_window(test, QStringLiteral("recherche"));
    auto* page = window_->findChild<global_local_search_page::GlobalLocalSearchPage*>();
    // Searching waits for the index label. The expression is evaluated again at each poll, for up
    // to 20 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>(*page, "localSearchIndex")->text().startsWith("Index local"), 20000);
    auto* field = child<QLineEdit>(*page, "localSearchField");
    // The search uses the name without its last suffix: "note.pdf" is looked up as "note" and
    // "outil.sh" as "outil".
    field->setText(QFileInfo(file).completeBaseName());
    Q_EMIT field->returnPressed();
    auto* results = child<QTableWidget>(*page, "localSearchTable");
    QTRY_VERIFY(row_named(results, file) >= 0);
    results->setCurrentCell(row_named(results, file), 0);
    child<QPushButton>(*page, "localSearchOpen")->click();
    check_opening(file, opens, SEARCH_REFUSED);
  }

 private:
  // Only the first row may open its file. The last two use the same harmless note.pdf, so their
  // refusal can only come from the failing or absent test.
  static void openings() {
    QTest::addColumn<QString>("test");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("opens");
    QTest::newRow("harmless file") << "real" << "note.pdf" << true;
    QTest::newRow("script") << "real" << "outil.sh" << false;
    QTest::newRow("danger test that raises") << "raises" << "note.pdf" << false;
    QTest::newRow("no danger test") << "missing" << "note.pdf" << false;
  }

  // The window with the real pages (their boxes recorded), its root folder the cabinet, on
  // the page of that navigation key.
  void show_window(const QString& test, const QString& nav_key) {
    DashboardWindowCollaborators made = collaborators(recorder_);
    // Both kinds of box feed the same list, so a refusal is caught whichever kind the page
    // chooses.
    const page_prompter::Prompter prompter{.information = record_prompt(), .warning = record_prompt()};
    made.client_folders_page_factory = [prompter](QWidget* parent, client_folders_page::ClientFoldersPageCallbacks given) {
      return new client_folders_page::ClientFoldersPage(parent, std::move(given), prompter);
    };
    made.search_page_factory = [prompter](QWidget* parent,
                                          global_local_search_page::GlobalLocalSearchPageCallbacks given) {
      return new global_local_search_page::GlobalLocalSearchPage(std::move(given), parent, prompter);
    };
    made.is_dangerous_file = danger_test(test);
    window_ = std::make_unique<PJDashboardWindow>(DashboardWindowOptions{.collaborators = std::move(made)});
    window_->resize(1250, 820);
    window_->show();
    // The root folder is set before the click, so the page is shown with the cabinet already in
    // place.
    window_->save_cabinet_root_folder(cabinet_->path());
    window_->nav_button(nav_key)->click();
  }

  std::function<void(QWidget*, const QString&, const QString&)> record_prompt() {
    return [this](QWidget*, const QString& title, const QString& text) { prompts_ << title + QLatin1Char('|') + text; };
  }

  // An allowed file must give exactly one opening, with its full path, and no box; a blocked one
  // gives no opening and exactly one refusal. The window's own warnings stay empty in both cases,
  // so a test that raises must end as the page's refusal and not as an unexpected error.
  void check_opening(const QString& file, bool opens, const QString& refusal) {
    const QString path = QDir(cabinet_->filePath("Dupont")).filePath(file);
    if (opens) {
      QCOMPARE(recorder_.calls.filter("open:"), QStringList{"open:" + path});
      QCOMPARE(prompts_, QStringList());
    } else {
      QCOMPARE(recorder_.calls.filter("open:"), QStringList());
      QCOMPARE(prompts_, QStringList{refusal});
    }
    QCOMPARE(recorder_.warnings, QStringList());
  }

  Recorder recorder_;
  QStringList prompts_;
  std::unique_ptr<QTemporaryDir> cabinet_;
  std::unique_ptr<PJDashboardWindow> window_;
};

QTEST_MAIN(TestFrameOpenGuard)
#include "test_frame_open_guard.moc"
