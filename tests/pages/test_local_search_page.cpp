// The local search page with real widgets over real state files and a real temporary tree: the
// debounce, the hint and result texts, one walk per root, the state part built again only after
// a change, a stale walk dropped, opening by record kind, the refusals, a failing loader, the
// page destroyed during a walk, and a screenshot for a person to look at.

#include "foundation/zorva_qt_managed_task.h"
#include "output_capture.h"
#include "pages/widgets/global_local_search_page.h"
#include "pages/rules/client_folders_rules.h"
#include "queued_turns.h"
#include "test_support.h"
#include "tracking/state/state_store.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <stdexcept>

using namespace global_local_search_page;
namespace json = boost::json;
using state_store::StateFile;

namespace {

// Each page callback holds a pointer to the fixture's one Recorder, so a test can change an input
// here after the page is built and the page meets it at its next call. The lists keep what the
// page asked to open or say, in call order.
struct Recorder {
  // An empty string stands for no configured root; the page then shows its "Aucun dossier
  // principal" text instead of starting a walk.
  QString root_setting{};
  QStringList opened_files{};
  QStringList opened_folders{};
  QStringList shown_client_folders{};
  QStringList pending_opened{};  // record ids
  QStringList prompts{};         // "title|text"
  // Looked at on every load, not when the page is made.
  bool loader_raises = false;
  // "raises" is looked at on each call of the danger test, but "missing" only inside make_page(),
  // so a test must set it before building the page.
  QString danger_test{};  // "raises", "missing", else the test by name
  QString account_label = QStringLiteral("Cabinet");
};

// Returns a copy made inside with_state, so callers hold no reference into the store once the
// access ends. A missing "items", or one that is not an object, gives an empty object.
json::object items_of(StateFile file) {
  return state_store::with_state([file](state_store::StateAccess& access) {
    const json::value* items = access.load(file).if_contains("items");
    return items != nullptr && items->is_object() ? items->get_object() : json::object{};
  });
}

// Loads first, because save() writes the object that load() returned. A failed save marks the test
// as failed but leaves only the lambda: the calling test runs on.
void put_entry(StateFile file, const QString& key, json::object entry) {
  state_store::with_state([&](state_store::StateAccess& access) {
    json::object& state = access.load(file);
    access.put_item(file, "items", key, std::move(entry));
    QVERIFY(access.save(file, state));
  });
}

// Counts lines, not occurrences: two matches on one line count once. The match is a case-sensitive
// substring.
int lines_with(const QByteArray& output, const QByteArray& text) {
  return static_cast<int>(QString::fromUtf8(output).split(QLatin1Char('\n')).filter(QString::fromUtf8(text)).size());
}

}  // namespace

// Qt Test runs the private slots in order, with init() before each one and again before each data
// row. Every test builds its own page as a local, so the page is gone before the next init()
// replaces the tree and the recorder.
class LocalSearchPageTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> base_;
  // init() assigns to this object in place and never moves it, so the raw pointers held by the
  // callbacks stay good for as long as a page lives.
  Recorder recorder_;

  // Needs the directory that init() creates, so it cannot be used from initTestCase().
  QString at(const QString& relative) const { return QDir(base_->path()).filePath(relative); }

  std::unique_ptr<GlobalLocalSearchPage> make_page() {
    Recorder* recorder = &recorder_;
    // Makes one loader per state file. The file is captured by value, while the recorder is read
    // at call time, which lets one flag make all three loaders throw.
    const auto loader = [recorder](StateFile file) {
      return [recorder, file] {
        if (recorder->loader_raises) throw std::runtime_error("fichier d’état invalide");
        return items_of(file);
      };
    };
    GlobalLocalSearchPageCallbacks callbacks{
        .load_pending_items = loader(StateFile::PENDING),
        .load_ranged_items = loader(StateFile::FILED),
        .load_ignored_items = loader(StateFile::IGNORED),
        .state_change_counts =
            [] {
              // The three counts are taken in one access, so they describe the same moment. Saving
              // through put_entry() has to move one of them for the page to notice, which the
              // "filed entry added" row relies on.
              return state_store::with_state([](state_store::StateAccess& access) {
                return QList<quint64>{access.change_count(StateFile::PENDING), access.change_count(StateFile::FILED),
                                      access.change_count(StateFile::IGNORED)};
              });
            },
        .get_cabinet_root = [recorder] { return recorder->root_setting; },
        .list_account_scopes =
            [recorder] { return QList<QPair<QString, QString>>{{"imap:cabinet@exemple.fr", recorder->account_label}}; },
        .open_pending_result = [recorder](const SearchRecord& record) { recorder->pending_opened << record.record_id; },
        .open_file = [recorder](const QString& path) { recorder->opened_files << path; },
        .open_folder = [recorder](const QString& path) { recorder->opened_folders << path; },
        .is_dangerous =
            [recorder](const QString& name) {
              if (recorder->danger_test == QLatin1String("raises")) throw std::runtime_error("test impossible");
              // Looks only at the end of the name and ignores case: "contrat.pdf.exe" is dangerous
              // although it contains ".pdf", and "facture.pdf" is not.
              return name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive);
            },
        .on_show_client_folders = [recorder](const QString& path) { recorder->shown_client_folders << path; },
    };
    // Empties the callback before the set is moved into the page; changing it afterwards would not
    // reach the page.
    if (recorder->danger_test == QLatin1String("missing")) callbacks.is_dangerous = {};
    // Stands in for the message boxes, which would otherwise block the test until someone closed
    // them. Information and warning share one list, so a test checks the title and text but not
    // which of the two was used.
    const auto record = [recorder](QWidget*, const QString& title, const QString& text) {
      recorder->prompts << title + QLatin1Char('|') + text;
    };
    // The page has no parent widget, so the returned pointer is its only owner and resetting it
    // destroys the page at once.
    auto page = std::make_unique<GlobalLocalSearchPage>(std::move(callbacks), nullptr,
                                                        page_prompter::Prompter{.information = record, .warning = record});
    page->resize(1100, 700);
    return page;
  }

  // A wrong object name or widget type ends the whole run through qFatal, so callers use the
  // result without a null check.
  template <typename T>
  static T* child(GlobalLocalSearchPage& page, const char* name) {
    T* found = page.findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr) qFatal("missing child %s", name);
    return found;
  }
  static QString text_of(GlobalLocalSearchPage& page, const char* name) { return child<QLabel>(page, name)->text(); }
  static QTableWidget* table(GlobalLocalSearchPage& page) { return child<QTableWidget>(page, "localSearchTable"); }
  // Reads column 0 from top to bottom, so the result keeps the table's order and an index in it is
  // also a row number.
  static QStringList shown_names(GlobalLocalSearchPage& page) {
    QStringList names;
    for (int row = 0; row < table(page)->rowCount(); ++row) names << table(page)->item(row, 0)->text();
    return names;
  }
  // The ready text starts with "Index local" and the running text with "Indexation", so the prefix
  // tells them apart. A label still showing the ready text of an earlier walk passes at once, so a
  // caller waiting for a new walk must first have made the label change.
  static void wait_for_index(GlobalLocalSearchPage& page) {
    QTRY_VERIFY_WITH_TIMEOUT(text_of(page, "localSearchIndex").startsWith(QLatin1String("Index local")), 20000);
  }
  // Emits returnPressed itself, which needs neither focus nor a visible window. The search runs
  // within the emit, so the table can be read on the next line.
  static void search_now(GlobalLocalSearchPage& page, const QString& text) {
    auto* field = child<QLineEdit>(page, "localSearchField");
    field->setText(text);
    Q_EMIT field->returnPressed();
  }
  // A missing name fails the test, but the check returns only from this helper and the caller goes
  // on with whatever row was current. With duplicate names the first row wins.
  static void select_row_named(GlobalLocalSearchPage& page, const QString& name) {
    const int row = shown_names(page).indexOf(name);
    QVERIFY2(row >= 0, qPrintable(name + QStringLiteral(" not in ") + shown_names(page).join(QLatin1Char(','))));
    table(page)->setCurrentCell(row, 0);
  }
  // Returns once the first walk has ended, so an OutputCapture started afterwards does not count
  // that walk's lines.
  std::unique_ptr<GlobalLocalSearchPage> indexed_page() {
    auto page = make_page();
    page->on_page_shown();
    wait_for_index(*page);
    return page;
  }

 private Q_SLOTS:
  // The tests count "action=" lines in the captured output, so the variable is set once, before
  // any page exists.
  void initTestCase() { qputenv("ZORVA_DIAGNOSTIC", "1"); }

  void init() {
    base_ = std::make_unique<QTemporaryDir>();
    QVERIFY(base_->isValid());
    QDir base(base_->path());
    for (const char* folder : {"cab/Dupont/2024", "cab/Martin/Courriers", "cab/Martin/Actes", "autre/Lefebvre", "dehors"})
      QVERIFY(base.mkpath(QString::fromUtf8(folder)));
    for (const char* file : {"cab/Dupont/2024/facture.pdf", "cab/Martin/contrat.pdf.exe", "dehors/secret.pdf"})
      QVERIFY(test_support::write_file(at(QString::fromUtf8(file)), "%PDF"));
    // The link lies under the root "cab" but its target is in "dehors", outside it. The walk has
    // to leave it out, and the filed record r2 points at it.
    QVERIFY(QFile::link(at("dehors/secret.pdf"), at("cab/Martin/Actes/lien.pdf")));
    // Every field not named here returns to its default, which clears what the previous test
    // recorded or switched on.
    recorder_ = Recorder{.root_setting = at("cab")};
    state_store::with_state([](state_store::StateAccess& access) {
      // Empties all three maps first, so an entry saved by another test, such as r9, cannot change
      // the counts or results of this one.
      for (StateFile file : {StateFile::PENDING, StateFile::FILED, StateFile::IGNORED}) {
        json::object& state = access.load(file);
        access.replace_map(file, "items", {});
        QVERIFY(access.save(file, state));
      }
    });
    // The scope is written "imap|…" here while the callback lists "imap:…"; the tests expect the
    // label all the same, so the page has to match the two spellings.
    put_entry(StateFile::PENDING, "p1",
              {{"original_filename", "Relevé Dupont.pdf"}, {"sender", "dupont@exemple.fr"}, {"match_key", "m1"},
               {"mail_date", "2024-03-01T09:00:00"}, {"account_scope", "imap|cabinet@exemple.fr"}});
    put_entry(StateFile::PENDING, "p2",
              {{"original_filename", "Devis Martin.pdf"}, {"sender", "martin@exemple.fr"}, {"match_key", "m2"},
               {"mail_date", "2024-04-01T09:00:00"}});
    // The target PDF is never created, only its folder, so this record behaves like one whose file
    // was deleted after filing.
    put_entry(StateFile::FILED, "r1",
              {{"final_pdf_name", "ancien bail.pdf"}, {"target_pdf_path", at("cab/Martin/Courriers/ancien bail.pdf").toStdString()},
               {"ranged_at", "2024-02-01T10:00:00"}, {"match_key", "m3"}});
    put_entry(StateFile::FILED, "r2",
              {{"final_pdf_name", "lien.pdf"}, {"target_pdf_path", at("cab/Martin/Actes/lien.pdf").toStdString()},
               {"destination_folder", at("cab/Martin/Actes").toStdString()}, {"ranged_at", "2024-01-01T10:00:00"}});
    // Has no path of any kind, which makes it the record that can be found but not opened.
    put_entry(StateFile::IGNORED, "i1", {{"original_filename", "publicité.pdf"}, {"ignored_at", "2024-05-01T10:00:00"}});
  }

  void typing_is_debounced_and_return_searches_at_once() {
    auto page = indexed_page();
    auto* field = child<QLineEdit>(*page, "localSearchField");
    field->setFocus();
    test_support::OutputCapture capture;
    // Four keys 20 ms apart must end in one search, not four: no result line right after typing,
    // then exactly one.
    QTest::keyClicks(field, QStringLiteral("fact"), Qt::NoModifier, 20);
    QCoreApplication::processEvents();
    QCOMPARE(lines_with(capture.output() + capture.errors(), "action=results"), 0);
    QTRY_COMPARE(lines_with(capture.output() + capture.errors(), "action=results"), 1);
    QCOMPARE(shown_names(*page), QStringList{"facture.pdf"});
    QTest::keyClicks(field, QStringLiteral("ure"));
    QTest::keyClick(field, Qt::Key_Return);
    // Checked without letting the event loop run, so the second search must have happened inside
    // the Return key press itself.
    QCOMPARE(lines_with(capture.output() + capture.errors(), "action=results"), 2);
    // Return stopped the pending search: a timer of the debounce's delay (a coarse one may fire up
    // to 5 % late) started after it fires with nothing searched meanwhile.
    bool debounce_passed = false;
    // The division rounds down, hence the extra millisecond: a delay of 300 would give 300 + 15 +
    // 1 = 316 ms.
    QTimer::singleShot(SEARCH_DEBOUNCE_MS + SEARCH_DEBOUNCE_MS / 20 + 1, [&debounce_passed] { debounce_passed = true; });
    QTRY_VERIFY(debounce_passed);
    capture.finish();
    QCOMPARE(lines_with(capture.output() + capture.errors(), "action=results"), 2);
    QCOMPARE(text_of(*page, "localSearchResults"), QStringLiteral("1 résultat(s)"));
  }

  void blank_texts_and_filters() {
    auto page = indexed_page();
    auto* empty = child<QLabel>(*page, "localSearchEmpty");
    // 5 state records, 2 clients, 3 sub-folders and 2 files (the link leading outside is left out).
    const QString hint = QStringLiteral("Saisissez un nom de fichier, un expéditeur, un client ou un dossier.");
    // Period and type on their own start no search, so the hint stays; the status filter further
    // down does list records without any text.
    child<QComboBox>(*page, "localSearchPeriod")->setCurrentIndex(1);
    child<QComboBox>(*page, "localSearchType")->setCurrentIndex(1);
    QCOMPARE(empty->text(), hint);
    // isHidden() is used because this page is never shown: isVisible() would be false for every
    // child and prove nothing.
    QVERIFY(table(*page)->isHidden());
    // 5 + 2 + 3 + 2 = 12: p1, p2, r1, r2, i1; Dupont and Martin; 2024, Courriers and Actes;
    // facture.pdf and contrat.pdf.exe.
    QCOMPARE(text_of(*page, "localSearchResults"), QStringLiteral("%1 élément(s) indexé(s)").arg(12));
    child<QPushButton>(*page, "localSearchClear")->click();
    child<QComboBox>(*page, "localSearchStatus")->setCurrentIndex(1);  // À ranger
    QCOMPARE(shown_names(*page), (QStringList{"Devis Martin.pdf", "Relevé Dupont.pdf"}));
    QCOMPARE(table(*page)->item(0, 3)->text(), QStringLiteral("01/04/2024"));
    QCOMPARE(table(*page)->item(1, 4)->text(), QStringLiteral("Cabinet"));
    // Listing rows makes none of them current, so there is nothing to open yet.
    QVERIFY(!child<QPushButton>(*page, "localSearchOpen")->isEnabled());
    search_now(*page, QStringLiteral("introuvable"));
    QCOMPARE(child<QLabel>(*page, "localSearchEmpty")->text(),
             QStringLiteral("Aucun résultat local ne correspond à votre recherche."));
    QCOMPARE(text_of(*page, "localSearchResults"), QStringLiteral("0 résultat"));
    child<QPushButton>(*page, "localSearchClear")->click();
    QCOMPARE(child<QComboBox>(*page, "localSearchStatus")->currentIndex(), 0);
    QCOMPARE(child<QLineEdit>(*page, "localSearchField")->text(), QString());
    QCOMPARE(empty->text(), hint);
  }

  void one_walk_per_root_and_a_new_one_for_a_new_root() {
    auto page = make_page();
    test_support::OutputCapture capture;
    page->on_page_shown();
    wait_for_index(*page);
    // Same root and a finished walk, so this showing must not start another; the count of two
    // "index_started" lines below depends on it.
    page->on_page_shown();
    QCoreApplication::processEvents();
    QCOMPARE(text_of(*page, "localSearchIndex"), QStringLiteral("Index local prêt."));
    recorder_.root_setting = at("autre");
    // The setting changes before the page is told, since the page reads the root back through its
    // callback.
    page->on_cabinet_root_changed();
    page->on_page_shown();
    // The label must already have left the ready text here, otherwise the wait that follows would
    // pass on the old walk.
    QCOMPARE(text_of(*page, "localSearchIndex"), QStringLiteral("Indexation des dossiers clients…"));
    wait_for_index(*page);
    const QByteArray output = capture.finish();
    QCOMPARE(lines_with(output, "action=index_started"), 2);
    QCOMPARE(lines_with(output, "action=index_finished"), 2);
    search_now(*page, QStringLiteral("lefebvre"));
    QCOMPARE(shown_names(*page), QStringList{"Lefebvre"});
    search_now(*page, QStringLiteral("dupont"));
    QCOMPARE(shown_names(*page), QStringList{"Relevé Dupont.pdf"});  // the old root's names are gone
    // No on_cabinet_root_changed() this time: the showing alone has to notice that the root is
    // gone.
    recorder_.root_setting.clear();
    page->on_page_shown();
    QCOMPARE(text_of(*page, "localSearchIndex"),
             QStringLiteral("Aucun dossier principal n'est configuré : les dossiers clients ne sont pas indexés."));
  }

  // A showing builds the state part again only when what it is made of changed since the last
  // build: a state document, the root or an account's label; otherwise the records stay.
  void the_state_part_is_built_again_only_after_a_change_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("builds");
    QTest::addColumn<QStringList>("found");  // by the search "dupont" after the showing
    QTest::addColumn<QString>("account");    // shown for the pending piece
    // The folder "2024" and facture.pdf do not contain "dupont"; they are found because they lie
    // under the client Dupont.
    const QStringList both{"Relevé Dupont.pdf", "Dupont", "2024", "facture.pdf"};
    QTest::newRow("nothing") << QString() << 0 << both << "Cabinet";
    QTest::newRow("filed entry added") << QStringLiteral("state") << 1
                                       << both + QStringList{"Acte Dupont.pdf"} << "Cabinet";
    // "autre" holds only Lefebvre, so of the four names just the pending record is left.
    QTest::newRow("root") << QStringLiteral("root") << 1 << QStringList{"Relevé Dupont.pdf"} << "Cabinet";
    // The new label contains "dupont" too, yet the names stay the same: p1, the one entry with an
    // account, already matched.
    QTest::newRow("account label") << QStringLiteral("account") << 1 << both << "Cabinet Dupont";
  }

  void the_state_part_is_built_again_only_after_a_change() {
    QFETCH(QString, change);
    QFETCH(int, builds);
    QFETCH(QStringList, found);
    QFETCH(QString, account);
    auto page = indexed_page();
    test_support::OutputCapture capture;
    page->on_page_shown();  // the walk's own build is current
    if (change == QLatin1String("state")) {
      put_entry(StateFile::FILED, "r9", {{"final_pdf_name", "Acte Dupont.pdf"}, {"ranged_at", "2024-06-01T10:00:00"}});
    } else if (change == QLatin1String("root")) {
      recorder_.root_setting = at("autre");
      page->on_cabinet_root_changed();
    } else if (change == QLatin1String("account")) {
      recorder_.account_label = QStringLiteral("Cabinet Dupont");
    }
    page->on_page_shown();
    // The second showing finds nothing new, so even the changed rows expect one build and not two.
    page->on_page_shown();
    // Ends the capture before the wait below, so lines written when the new root's walk ends are
    // not counted as builds of these showings.
    const QByteArray output = capture.finish();
    QCOMPARE(lines_with(output, "action=index_zorva_ready"), builds);
    if (change == QLatin1String("root")) wait_for_index(*page);
    search_now(*page, QStringLiteral("dupont"));
    QStringList names = shown_names(*page);
    names.sort();
    found.sort();
    QCOMPARE(names, found);
    // The row comes from a fresh, unsorted reading of the table, because the sorted copy no longer
    // matches row numbers.
    QCOMPARE(table(*page)->item(static_cast<int>(shown_names(*page).indexOf("Relevé Dupont.pdf")), 4)->text(), account);
  }

  void a_second_refresh_voids_the_first() {
    auto page = indexed_page();
    test_support::OutputCapture capture;
    auto* refresh = child<QPushButton>(*page, "localSearchRefresh");
    refresh->click();
    // No event loop turn passes between the clicks, so the first walk cannot have reported yet.
    // The two answers may come in either order, which is why both are waited for.
    refresh->click();
    QTRY_COMPARE_WITH_TIMEOUT(lines_with(capture.output() + capture.errors(), "action=index_finished"), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(lines_with(capture.output() + capture.errors(), "action=index_cancelled"), 1, 20000);
    // Both walks have answered; a late second "finished" would be queued behind them.
    QVERIFY(test_support::run_queued_turns(3));
    const QByteArray output = capture.finish();
    QCOMPARE(lines_with(output, "action=index_finished"), 1);
    QVERIFY(output.contains("[LOCAL SEARCH] action=index_cancelled"));
  }

  void records_open_by_kind() {
    auto page = indexed_page();
    auto* open = child<QPushButton>(*page, "localSearchOpen");
    auto* open_folder = child<QPushButton>(*page, "localSearchOpenFolder");
    search_now(*page, QStringLiteral("devis"));
    select_row_named(*page, QStringLiteral("Devis Martin.pdf"));
    QVERIFY(open->isEnabled());
    QVERIFY(!open_folder->isEnabled());
    open->click();
    // The record id is the kind followed by the state key, here "pending:" and "p2".
    QCOMPARE(recorder_.pending_opened, QStringList{"pending:p2"});

    search_now(*page, QStringLiteral("courriers"));
    select_row_named(*page, QStringLiteral("Courriers"));
    // The signal is emitted directly in place of mouse events. A client sub-folder goes to the
    // client folders callback as a path relative to the root: cab/Martin/Courriers becomes
    // "Martin/Courriers".
    Q_EMIT table(*page)->cellDoubleClicked(table(*page)->currentRow(), 0);
    QCOMPARE(recorder_.shown_client_folders, QStringList{"Martin/Courriers"});

    search_now(*page, QStringLiteral("facture"));
    select_row_named(*page, QStringLiteral("facture.pdf"));
    open->click();
    open_folder->click();
    // The page hands over paths as resolve_path() gives them, so the expected value passes through
    // the same function instead of being the plain at() path.
    QCOMPARE(recorder_.opened_files, QStringList{*client_folders_page::resolve_path(at("cab/Dupont/2024/facture.pdf"))});
    QCOMPARE(recorder_.opened_folders, QStringList{*client_folders_page::resolve_path(at("cab/Dupont/2024"))});
    QVERIFY(recorder_.prompts.isEmpty());
  }

  // A danger test that raises or is missing refuses even a harmless file.
  void a_failing_danger_test_refuses_the_opening_data() {
    QTest::addColumn<QString>("danger_test");
    QTest::newRow("raises") << "raises";
    QTest::newRow("missing") << "missing";
  }
  void a_failing_danger_test_refuses_the_opening() {
    QFETCH(QString, danger_test);
    // Has to come before indexed_page(), because the "missing" case takes effect while the page is
    // built.
    recorder_.danger_test = danger_test;
    auto page = indexed_page();
    search_now(*page, QStringLiteral("facture"));
    select_row_named(*page, QStringLiteral("facture.pdf"));
    child<QPushButton>(*page, "localSearchOpen")->click();
    QCOMPARE(recorder_.prompts, QStringList{QStringLiteral("Ouverture refusée|") + MSG_DANGEROUS_FILE});
    QCOMPARE(recorder_.opened_files, QStringList{});
  }

  void refusals() {
    auto page = indexed_page();
    auto* open = child<QPushButton>(*page, "localSearchOpen");
    search_now(*page, QStringLiteral("contrat"));
    select_row_named(*page, QStringLiteral("contrat.pdf.exe"));
    open->click();
    // takeFirst() also empties the list, so each check sees only its own prompt. It needs at least
    // one entry: a prompt that never came breaks the run here rather than failing a comparison.
    QCOMPARE(recorder_.prompts.takeFirst(), QStringLiteral("Ouverture refusée|") + MSG_DANGEROUS_FILE);

    // Filed through a link leading out of the root; its place comes from the destination.
    search_now(*page, QStringLiteral("lien"));
    select_row_named(*page, QStringLiteral("lien.pdf"));
    // Open is enabled although the target is outside the root; the refusal comes only when the
    // opening is tried.
    QVERIFY(open->isEnabled());
    open->click();
    QCOMPARE(recorder_.prompts.takeFirst(), QStringLiteral("Accès refusé|") + MSG_OUTSIDE_ROOT);

    // Typed without the accent, so this also checks that "publicite" finds "publicité.pdf".
    search_now(*page, QStringLiteral("publicite"));
    select_row_named(*page, QStringLiteral("publicité.pdf"));
    QVERIFY(!open->isEnabled());
    // A double click does not pass through the disabled button, so this path has to refuse by
    // itself and say why.
    Q_EMIT table(*page)->cellDoubleClicked(0, 0);
    QCOMPARE(recorder_.prompts.takeFirst(), QStringLiteral("Ouverture impossible|") + MSG_NO_OPENABLE_PATH);
    QVERIFY(recorder_.opened_files.isEmpty());
  }

  void a_filed_record_whose_pdf_was_deleted_opens_its_client_folder() {
    auto page = indexed_page();
    search_now(*page, QStringLiteral("ancien bail"));
    select_row_named(*page, QStringLiteral("ancien bail.pdf"));
    QVERIFY(!child<QPushButton>(*page, "localSearchOpen")->isEnabled());
    auto* open_folder = child<QPushButton>(*page, "localSearchOpenFolder");
    QVERIFY(open_folder->isEnabled());
    open_folder->click();
    // The folder opened is the client's, cab/Martin, not cab/Martin/Courriers where the PDF was
    // filed, although that one exists.
    QCOMPARE(recorder_.opened_folders, QStringList{*client_folders_page::resolve_path(at("cab/Martin"))});
    QCOMPARE(table(*page)->item(0, 5)->text(), QStringLiteral("Martin"));
  }

  void a_loader_that_raises_leaves_the_state_part_empty() {
    // All three loaders throw, yet the walk must still finish, or indexed_page() would time out.
    recorder_.loader_raises = true;
    auto page = indexed_page();
    search_now(*page, QStringLiteral("pdf"));
    QStringList names = shown_names(*page);
    names.sort();
    // The state records with "pdf" in their names would match as well, so their absence shows that
    // the state part is empty.
    QCOMPARE(names, (QStringList{"contrat.pdf.exe", "facture.pdf"}));  // the walk's files only
  }

  void destroying_the_page_during_a_walk() {
    // Many files in few folders: folders are slow to remove on a loaded disk.
    for (int client = 0; client < 10; ++client) {
      const QString folder = at(QStringLiteral("big/Client %1").arg(client));
      QVERIFY(QDir().mkpath(folder));
      for (int file = 0; file < 2000; ++file) {
        QFile piece(folder + QStringLiteral("/piece %1.pdf").arg(file));
        QVERIFY(piece.open(QIODevice::WriteOnly));
      }
    }
    // The big tree is filled before the page first asks for its root, so the one walk covers all
    // 10 × 2 000 files.
    recorder_.root_setting = at("big");
    auto page = make_page();
    page->on_page_shown();
    QCOMPARE(text_of(*page, "localSearchIndex"), QStringLiteral("Indexation des dossiers clients…"));
    // The walk's thread runs: listing its 20 000 names lasts far longer than what follows.
    const auto* walk = page->findChild<QThread*>();
    QVERIFY(walk != nullptr && walk->isRunning());
    // Qt aborts the program when a running QThread is destroyed, so the thread must outlive the
    // page that was its parent.
    page.reset();
    // Waits for the kept thread while the tree still exists; the next init() deletes the directory
    // it is listing.
    QVERIFY(zorva_qt_managed_task::drain_kept_threads());
    QCOMPARE(zorva_qt_managed_task::kept_thread_count(), 0);
  }

  void screenshot() {
    auto page = make_page();
    page->show();
    page->on_page_shown();
    wait_for_index(*page);
    search_now(*page, QStringLiteral("martin"));
    table(*page)->setCurrentCell(0, 0);
    // Lets pending layout and selection changes take effect before the picture is taken.
    QCoreApplication::processEvents();
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QVERIFY(QDir().mkpath(folder));
    // Only the saving is checked; the picture is compared with nothing, and each run overwrites
    // the last one.
    QVERIFY(page->grab().save(folder + QStringLiteral("/local_search_page.png")));
  }

  void screenshot_before_the_first_search() {
    auto page = make_page();
    // Replaces the 1100 wide size from make_page() with a narrower one before the page is shown.
    page->resize(1024, 700);
    page->show();
    page->on_page_shown();
    wait_for_index(*page);
    QCoreApplication::processEvents();
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(page->grab().save(folder + QStringLiteral("/local_search_page_before_search.png")));
    // The controls stand packed at the top, each line at its own height.
    for (const char* name : {"localSearchIndex", "localSearchEmpty"}) {
      const auto* label = page->findChild<QLabel*>(QString::fromLatin1(name));
      // A label stretched by spare space would be taller than its text needs at that width, and
      // the two heights would differ.
      QCOMPARE(label->height(), label->heightForWidth(label->width()));
    }
    const auto* open = page->findChild<QPushButton*>(QStringLiteral("localSearchOpen"));
    // Maps the button's bottom edge into page coordinates: at a page height of 700 it must lie
    // above 350.
    QVERIFY(open->mapTo(page.get(), QPoint(0, open->height())).y() < page->height() / 2);
  }

  // Runs once after the last test, so that no walk thread is still running when the application
  // object goes away.
  void cleanupTestCase() { QVERIFY(zorva_qt_managed_task::drain_kept_threads()); }
};

// Creates the application object these widgets need, then runs the class. The moc include after it
// is required because a Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(LocalSearchPageTest)
#include "test_local_search_page.moc"
