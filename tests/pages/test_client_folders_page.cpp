// The client folders page with real widgets on a real temporary tree: empty states, one reload
// per burst, the kept place, the filter, browsing and going up, opening by row kind, the file
// manager target, navigation from a relative path, and a screenshot for a person to look at.

#include "pages/widgets/client_folders_page.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <stdexcept>

using namespace client_folders_page;

namespace {

// What the page asked of the window and what it would have shown.
struct Recorder {
  // Read through the callback each time the page asks for the root, so it is not fixed when the
  // page is built.
  QString root_setting{};
  QStringList opened_files{};
  QStringList opened_folders{};
  QStringList prompts{};  // "title|text"
  // Raised before the callback throws, so a click counts even though opening the settings fails.
  int settings_opened = 0;
  // Set it before make_page(): "missing" is looked at while the callbacks are built, "raises" only
  // when the page asks about a name.
  QString danger_test{};  // "raises", "missing", else the test by name
  // May be switched while a page is alive, since the callbacks read it at each call.
  bool opening_raises = false;
};

// Global because a Qt message handler is a plain function pointer and cannot capture a test
// object.
QStringList traces;
void capture_trace(QtMsgType, const QMessageLogContext&, const QString& text) { traces.append(text); }

}  // namespace

// Each slot starts from the tree and Recorder that init() renews. It builds a page with
// make_page() or shown_page(), acts on the child widgets found by object name, then compares
// labels, rows and what the Recorder collected.
class ClientFoldersPageTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> base_;
  Recorder recorder_;

  QString at(const QString& relative) const { return QDir(base_->path()).filePath(relative); }
  QString root() const { return at("cab"); }

  // Builds a page that is neither shown nor told to load. The callbacks keep a pointer to
  // recorder_, so a slot can change the Recorder afterwards and the page sees it. Exceptions
  // thrown by the callbacks stand for failures in the window that owns the page.
  std::unique_ptr<ClientFoldersPage> make_page() {
    Recorder* recorder = &recorder_;
    ClientFoldersPageCallbacks callbacks{
        .get_cabinet_root = [recorder] { return recorder->root_setting; },
        .open_file =
            [recorder](const QString& path) {
              // Throws before recording, so a failed opening leaves the list of opened files as it
              // was.
              if (recorder->opening_raises) throw std::runtime_error("échec");
              recorder->opened_files << path;
            },
        .open_folder =
            [recorder](const QString& path) {
              if (recorder->opening_raises) throw std::runtime_error("échec");
              recorder->opened_folders << path;
            },
        .open_settings =
            [recorder] {
              ++recorder->settings_opened;
              throw std::runtime_error("fenêtre absente");
            },
        .is_dangerous =
            [recorder](const QString& name) {
              if (recorder->danger_test == QLatin1String("raises")) throw std::runtime_error("test impossible");
              // Only the end of the name counts, in either case: "rapport.pdf.exe" is dangerous,
              // "note.txt" is not.
              return name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive);
            },
    };
    // An empty callback is a different case from one that throws. The page has to block the file
    // in both.
    if (recorder->danger_test == QLatin1String("missing")) callbacks.is_dangerous = {};
    // Both prompt kinds land in one list, so tests see the order and wording of prompts but not
    // whether one was an information or a warning.
    const auto record = [recorder](QWidget*, const QString& title, const QString& text) {
      recorder->prompts << title + QLatin1Char('|') + text;
    };
    auto page = std::make_unique<ClientFoldersPage>(nullptr, std::move(callbacks),
                                                    page_prompter::Prompter{.information = record, .warning = record});
    page->resize(1000, 640);
    return page;
  }

  // Reloads are scheduled on the event loop rather than run at once. Several turns let work queued
  // by one turn run in the next.
  static void settle() {
    for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
  }
  // The usual starting point: a page whose first reload has finished. The widget itself stays
  // hidden, so tests must not rely on isVisible().
  std::unique_ptr<ClientFoldersPage> shown_page() {
    auto page = make_page();
    page->on_page_shown();
    settle();
    return page;
  }

  // Stops the whole program with the missing name, which is easier to read than a crash on a null
  // pointer.
  template <typename T>
  static T* child(ClientFoldersPage& page, const char* name) {
    T* found = page.findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr) qFatal("missing child %s", name);
    return found;
  }
  static QString text_of(ClientFoldersPage& page, const char* name) { return child<QLabel>(page, name)->text(); }
  static QTableWidget* table(ClientFoldersPage& page) { return child<QTableWidget>(page, "clientFoldersTable"); }
  static QListWidget* list(ClientFoldersPage& page) { return child<QListWidget>(page, "clientFoldersList"); }
  static QStringList client_names(ClientFoldersPage& page) {
    QStringList names;
    for (int row = 0; row < list(page)->count(); ++row) names << list(page)->item(row)->text();
    return names;
  }
  // Empty when no row is current, for example when the filter matches nothing.
  static QString current_client(ClientFoldersPage& page) {
    return list(page)->currentItem() ? list(page)->currentItem()->text() : QString();
  }
  // Looks at the name column only and gives the first match, or -1 when the name is not shown.
  static int row_named(ClientFoldersPage& page, const QString& name) {
    for (int row = 0; row < table(page)->rowCount(); ++row)
      if (table(page)->item(row, 0)->text() == name) return row;
    return -1;
  }
  // Emits the table's signal directly instead of sending mouse events, so the current cell does
  // not move. When the row is absent, QFAIL records the failure with the names shown and returns
  // from this helper only; the calling slot carries on.
  static void double_click(ClientFoldersPage& page, const QString& name) {
    const int row = row_named(page, name);
    if (row < 0) {
      QStringList shown;
      for (int index = 0; index < table(page)->rowCount(); ++index) shown << table(page)->item(index, 0)->text();
      QFAIL(qPrintable(name + QStringLiteral(" not in ") + shown.join(QLatin1Char(','))));
    }
    Q_EMIT table(page)->cellDoubleClicked(row, 0);
  }
  // Searches the rows listed now, so a client hidden by the filter is not found. Making the item
  // current is what leads the page to show that client's folder.
  static void select_client(ClientFoldersPage& page, const QString& name) {
    const auto found = list(page)->findItems(name, Qt::MatchExactly);
    QVERIFY2(!found.isEmpty(), qPrintable(name));
    list(page)->setCurrentItem(found.first());
  }

 private Q_SLOTS:
  // Runs before each slot and replaces the previous tree, so slots may delete or add folders
  // freely.
  void init() {
    base_ = std::make_unique<QTemporaryDir>();
    QVERIFY(base_->isValid());
    QDir base(base_->path());
    // "ALPHA" and "Alpha Conseil" share a beginning in different case for the filter. "outside" is
    // a sibling of the root, and the .cache folders must not be listed as clients.
    for (const char* folder : {"cab/ALPHA", "cab/Alpha Conseil", "cab/Beta", "cab/Client B/2024/Factures",
                               "cab/Client B/Courriers", "cab/.cache", "outside", "files_only/.cache"})
      QVERIFY(base.mkpath(QString::fromUtf8(folder)));
    for (const char* file : {"cab/Client B/2024/facture.pdf", "cab/Client B/note.txt", "cab/Client B/programme.exe",
                             "cab/Client B/rapport.pdf.exe", "cab/Beta/outil.exe", "files_only/a.txt"})
      QVERIFY(test_support::write_file(at(QString::fromUtf8(file)), "contenu"));
    // A link that exists and resolves, but to a folder beyond the root.
    QVERIFY(QFile::link(at("outside"), at("cab/Client B/dehors")));
    // Two links that point at each other, so neither resolves. The first can be made before its
    // target exists because a symbolic link only stores a path.
    QVERIFY(QFile::link(at("cab/Client B/boucle_b"), at("cab/Client B/boucle_a")));
    QVERIFY(QFile::link(at("cab/Client B/boucle_a"), at("cab/Client B/boucle_b")));
    // Stays inside the root but leads to another client's .exe, while its own name has no ending.
    // Only a check of the target can block it.
    QVERIFY(QFile::link(at("cab/Beta/outil.exe"), at("cab/Client B/raccourci")));
    // Assigning a new Recorder clears every list, counter and switch, leaving just the root set.
    recorder_ = Recorder{.root_setting = root()};
  }

  // The blank setting is kept apart from paths that lead nowhere: both disable the root button,
  // but their messages differ.
  void empty_states_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("settings_button");
    QTest::addColumn<bool>("open_root_enabled");
    QTest::addColumn<QString>("count");
    QTest::newRow("no setting") << "  " << "Aucun dossier principal du cabinet n’est configuré." << true << false
                                << "0 client";
    QTest::newRow("missing root") << "absent"
                                  << "Le dossier principal du cabinet est introuvable. Vérifiez son emplacement dans "
                                     "Paramètres."
                                  << true << false << "0 client";
    // The path exists here, yet the page must treat it like a missing root because it is not a
    // folder.
    QTest::newRow("a root that is a file")
        << "files_only/a.txt"
        << "Le dossier principal du cabinet est introuvable. Vérifiez son emplacement dans Paramètres." << true << false
        << "0 client";
    // The empty client list is rebuilt after the empty state: its count reads "0 clients".
    QTest::newRow("only files and hidden folders") << "files_only" << "Aucun dossier client n’a été trouvé." << false << true
                                                   << "0 clients";
  }
  void empty_states() {
    QFETCH(QString, setting);
    QFETCH(QString, message);
    QFETCH(bool, settings_button);
    QFETCH(bool, open_root_enabled);
    QFETCH(QString, count);
    // A blank setting goes to the page untouched. Joined to the base path it would name something
    // inside the temporary folder and test another case.
    recorder_.root_setting = setting.trimmed().isEmpty() ? setting : at(setting);
    auto page = shown_page();
    QCOMPARE(text_of(*page, "clientFoldersEmptyMessage"), message);
    // isHidden() tells the button's own state. isVisible() would be false in every row, because
    // the page was not shown.
    QCOMPARE(!child<QPushButton>(*page, "clientFoldersSettingsButton")->isHidden(), settings_button);
    QCOMPARE(child<QPushButton>(*page, "clientFoldersOpenRootButton")->isEnabled(), open_root_enabled);
    QCOMPARE(text_of(*page, "clientFoldersCount"), count);
    QCOMPARE(list(*page)->count(), 0);
    child<QPushButton>(*page, "clientFoldersSettingsButton")->click();  // its failure stays inside
    // One call is expected even in the row where the button is hidden, since click() works on a
    // hidden button that is enabled.
    QCOMPARE(recorder_.settings_opened, 1);
  }

  // An unreadable root is not a missing one: the message names the permission and the root button
  // stays enabled. A privileged user bypasses mode bits, so the page runs in the helper program
  // under another user id.
  void a_root_that_cannot_be_read_keeps_the_root_button() {
    QTemporaryDir shared(QDir::tempPath() + QStringLiteral("/zorva_page_perm_XXXXXX"));
    QVERIFY(shared.isValid());
    // A temporary folder is open to its owner alone. Qt's hex digits stand for owner, user, group
    // and others, so this lets the other user read and enter it, and only the Cabinet folder
    // inside refuses.
    QFile::setPermissions(shared.path(), QFileDevice::Permissions(0x7755));
    QVERIFY(QDir(shared.path()).mkpath(QStringLiteral("Cabinet/Client")));
    // No permission at all, set after Client is created because nothing could be added below it by
    // an ordinary user afterwards.
    QVERIFY(QFile::setPermissions(shared.path() + QStringLiteral("/Cabinet"), QFileDevice::Permissions()));
    QByteArray output;
    // Changing to user 65534 and dropping the groups needs privileges, so this slot depends on the
    // rights of whoever runs the suite.
    const int code = test_support::run_program(
        QStringLiteral("setpriv"),
        {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
         test_support::helper_program(QStringLiteral("helper_client_folders_probe")), QStringLiteral("page"),
         shared.path() + QStringLiteral("/Cabinet")},
        &output);
    // Given back before the comparisons, since a failing QCOMPARE returns at once and the
    // temporary folder must still be removable.
    QFile::setPermissions(shared.path() + QStringLiteral("/Cabinet"), QFileDevice::Permissions(0x7700));
    QCOMPARE(code, 0);
    // The helper ends each of its three lines with a newline; skipping empty parts drops the piece
    // after the last one.
    QCOMPARE(QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             (QStringList{"Impossible de lire le dossier principal du cabinet (permission refusée).", "settings",
                          "root enabled"}));
  }

  // show() and on_page_shown() each schedule a reload. The first is outdated by the time it runs
  // and is skipped, so one burst fills the list once.
  void showing_twice_runs_one_reload() {
    auto page = make_page();
    // The list is shared by the whole program and may hold older messages.
    traces.clear();
    // The page's info messages have to be switched on for this category, or there would be nothing
    // to count.
    QLoggingCategory::setFilterRules(QStringLiteral("zorva.client_folders.info=true"));
    const auto previous = qInstallMessageHandler(capture_trace);
    page->show();
    page->on_page_shown();
    settle();
    // Put back before the comparisons, so that a failure here cannot leave the capture in place
    // for later slots.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    QCOMPARE(traces.filter(QStringLiteral("refresh scheduled")).size(), 2);
    QCOMPARE(traces.filter(QStringLiteral("refresh skipped stale gen=1")).size(), 1);
    QCOMPARE(client_names(*page), (QStringList{"ALPHA", "Alpha Conseil", "Beta", "Client B"}));
    // With no earlier place to keep, the first client becomes current.
    QCOMPARE(current_client(*page), QStringLiteral("ALPHA"));
    // Client B directly holds 2024 and Courriers, and the files note.txt, programme.exe and
    // rapport.pdf.exe; raccourci, which leads to a file inside the root, makes four. facture.pdf
    // is one level down and not counted. The compared beginning is 35 characters long.
    QCOMPARE(list(*page)->item(3)->toolTip().left(35), QStringLiteral("2 sous-dossier(s) · 4 fichier(s) · "));
  }

  // Covers both outcomes of a reload: the same folder when it still exists, and the client's own
  // folder when it does not.
  void a_reload_keeps_the_client_and_folder() {
    auto page = shown_page();
    select_client(*page, QStringLiteral("Client B"));
    double_click(*page, QStringLiteral("2024"));
    double_click(*page, QStringLiteral("Factures"));
    QCOMPARE(text_of(*page, "clientFoldersLocation"), QStringLiteral("Client B/2024/Factures"));
    child<QPushButton>(*page, "clientFoldersRefreshButton")->click();
    settle();
    QCOMPARE(current_client(*page), QStringLiteral("Client B"));
    QCOMPARE(text_of(*page, "clientFoldersLocation"), QStringLiteral("Client B/2024/Factures"));
    // Takes Factures away with its parent, so there is no closer folder than Client B to fall back
    // to.
    QVERIFY(QDir(at("cab/Client B/2024")).removeRecursively());
    child<QPushButton>(*page, "clientFoldersRefreshButton")->click();
    settle();
    QCOMPARE(current_client(*page), QStringLiteral("Client B"));
    QCOMPARE(text_of(*page, "clientFoldersLocation"), QStringLiteral("Client B"));
    // Losing the shown folder during a reload is handled silently, unlike a double click on a
    // vanished row.
    QVERIFY(recorder_.prompts.isEmpty());
  }

  void the_filter_folds_case_and_keeps_the_selection() {
    auto page = shown_page();
    select_client(*page, QStringLiteral("Alpha Conseil"));
    auto* filter = child<QLineEdit>(*page, "clientFoldersFilter");
    // Outer spaces are ignored and case is folded: "alp" matches both "ALPHA" and "Alpha Conseil".
    filter->setText(QStringLiteral("  alp "));
    QCOMPARE(client_names(*page), (QStringList{"ALPHA", "Alpha Conseil"}));
    QCOMPARE(text_of(*page, "clientFoldersCount"), QStringLiteral("2 clients (filtrés)"));
    QCOMPARE(current_client(*page), QStringLiteral("Alpha Conseil"));
    // The inner space counts, so "alpha c" leaves only "Alpha Conseil" and the label turns
    // singular.
    filter->setText(QStringLiteral("ALPHA c"));
    QCOMPARE(text_of(*page, "clientFoldersCount"), QStringLiteral("1 client (filtrés)"));
    // With no client left, the entries table must empty too instead of showing a client that is no
    // longer listed.
    filter->setText(QStringLiteral("zzz"));
    QCOMPARE(client_names(*page), QStringList{});
    QCOMPARE(table(*page)->rowCount(), 0);
    QCOMPARE(text_of(*page, "clientFoldersLocation"), QStringLiteral("Aucun résultat pour cette recherche."));
    filter->clear();
    // The list was empty a moment ago, so the page must remember the client itself rather than
    // rely on the list's current row.
    QCOMPARE(current_client(*page), QStringLiteral("Alpha Conseil"));
    QCOMPARE(text_of(*page, "clientFoldersCount"), QStringLiteral("4 clients"));
  }

  // The client's folder is the top for browsing, although the root lies above it on disk.
  void going_up_never_leaves_the_client_folder() {
    auto page = shown_page();
    select_client(*page, QStringLiteral("Client B"));
    auto* up = child<QPushButton>(*page, "clientFoldersUpButton");
    QVERIFY(!up->isEnabled());
    QCOMPARE(table(*page)->item(0, 0)->text(), QStringLiteral("2024"));
    double_click(*page, QStringLiteral("2024"));
    double_click(*page, QStringLiteral("Factures"));
    QVERIFY(up->isEnabled());
    // Two steps, from Factures to 2024 and from 2024 to Client B, where the button turns off.
    up->click();
    up->click();
    QCOMPARE(text_of(*page, "clientFoldersLocation"), QStringLiteral("Client B"));
    QVERIFY(!up->isEnabled());
    // Clicking a disabled button does nothing, so the place stays the same.
    up->click();
    QCOMPARE(text_of(*page, "clientFoldersLocation"), QStringLiteral("Client B"));
  }

  // Each row names an entry of Client B that must not open, the single prompt expected and the
  // state of the danger test.
  void double_clicks_by_row_kind_data() {
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("danger_test");
    QTest::newRow("external link") << "dehors"
                                   << "Élément non accessible|Ce lien pointe en dehors du dossier principal et ne peut "
                                      "pas être ouvert."
                                   << "";
    // boucle_a and boucle_b form a loop, which is reported with the same words as a broken link.
    QTest::newRow("broken link") << "boucle_a" << "Élément non accessible|Ce lien symbolique est brisé ou inaccessible."
                                 << "";
    QTest::newRow("dangerous type")
        << "programme.exe" << "Ouverture bloquée|Ce type de fichier n’est pas ouvert automatiquement par sécurité." << "";
    QTest::newRow("double extension")
        << "rapport.pdf.exe" << "Ouverture bloquée|Ce type de fichier n’est pas ouvert automatiquement par sécurité."
        << "";
    // The link's own name would pass the test; the block comes from outil.exe behind it.
    QTest::newRow("dangerous file through an internal link")
        << "raccourci" << "Ouverture bloquée|Ce type de fichier n’est pas ouvert automatiquement par sécurité." << "";
    // note.txt opens under a working test, so this block comes from the failure alone. When the
    // test cannot answer, the page refuses.
    QTest::newRow("a danger test that raises")
        << "note.txt" << "Ouverture bloquée|Ce type de fichier n’est pas ouvert automatiquement par sécurité." << "raises";
    QTest::newRow("no danger test")
        << "note.txt" << "Ouverture bloquée|Ce type de fichier n’est pas ouvert automatiquement par sécurité." << "missing";
  }
  void double_clicks_by_row_kind() {
    QFETCH(QString, row);
    QFETCH(QString, prompt);
    QFETCH(QString, danger_test);
    // Must come before the page is built, because "missing" removes the callback in make_page().
    recorder_.danger_test = danger_test;
    auto page = shown_page();
    select_client(*page, QStringLiteral("Client B"));
    double_click(*page, row);
    // Comparing the whole list also rules out a second prompt for the same double click.
    QCOMPARE(recorder_.prompts, QStringList{prompt});
    QCOMPARE(recorder_.opened_files, QStringList{});
  }

  void a_file_opens_and_an_opener_failure_is_reported() {
    auto page = shown_page();
    select_client(*page, QStringLiteral("Client B"));
    double_click(*page, QStringLiteral("note.txt"));
    QCOMPARE(recorder_.opened_files, QStringList{root() + QStringLiteral("/Client B/note.txt")});
    // The same page and file are used again, so only the opener's failure differs from the opening
    // above.
    recorder_.opening_raises = true;
    double_click(*page, QStringLiteral("note.txt"));
    QCOMPARE(recorder_.prompts,
             QStringList{QStringLiteral("Ouverture impossible|Le fichier n’a pas pu être ouvert avec l’application système.")});
  }

  // Items are deleted behind the page's back while their rows are still shown, so each action has
  // to check the disk again.
  void vanished_items_are_reported() {
    auto page = shown_page();
    select_client(*page, QStringLiteral("Client B"));
    QVERIFY(QFile::remove(at("cab/Client B/note.txt")));
    double_click(*page, QStringLiteral("note.txt"));
    // Taking the prompt out leaves the list empty for the next step.
    QCOMPARE(recorder_.prompts.takeFirst(),
             QStringLiteral("Fichier introuvable|Ce fichier n’existe plus ou n’est plus accessible."));
    // Checked without settle(): the entries are refreshed during the double click itself. The
    // folder case below waits for a reload.
    QCOMPARE(row_named(*page, QStringLiteral("note.txt")), -1);  // the entries shown again
    QVERIFY(QDir(at("cab/Client B/Courriers")).removeRecursively());
    double_click(*page, QStringLiteral("Courriers"));
    QCOMPARE(recorder_.prompts.takeFirst(),
             QStringLiteral("Dossier introuvable|Ce dossier n’existe plus ou n’est plus accessible."));
    settle();  // the page reloaded
    QCOMPARE(row_named(*page, QStringLiteral("Courriers")), -1);
    // Even the root is gone now, but the page has not reloaded, so both buttons act on places it
    // still remembers.
    QVERIFY(QDir(root()).removeRecursively());
    child<QPushButton>(*page, "clientFoldersFinderButton")->click();
    child<QPushButton>(*page, "clientFoldersOpenRootButton")->click();
    QCOMPARE(recorder_.prompts,
             (QStringList{"Dossier introuvable|Ce dossier n’existe plus ou n’est plus accessible.",
                          "Dossier principal|Aucun dossier principal valide n’est disponible."}));
    QVERIFY(recorder_.opened_files.isEmpty() && recorder_.opened_folders.isEmpty());
  }

  // A folder row is opened itself, a file row opens the folder holding it, and without a row the
  // shown folder is used.
  void the_file_manager_opens_the_folder_of_the_row_or_the_shown_one() {
    auto page = shown_page();
    select_client(*page, QStringLiteral("Client B"));
    double_click(*page, QStringLiteral("2024"));
    auto* finder = child<QPushButton>(*page, "clientFoldersFinderButton");
    QCOMPARE(finder->text(), QStringLiteral("Ouvrir dans Finder"));
    // No row has been made current in 2024 yet, so this asks for 2024 itself.
    finder->click();
    table(*page)->setCurrentCell(row_named(*page, QStringLiteral("facture.pdf")), 0);
    finder->click();
    table(*page)->setCurrentCell(row_named(*page, QStringLiteral("Factures")), 0);
    finder->click();
    child<QPushButton>(*page, "clientFoldersOpenRootButton")->click();
    const QString year = root() + QStringLiteral("/Client B/2024");
    // The first two entries are equal: one comes from the shown folder, the other from the row of
    // facture.pdf.
    QCOMPARE(recorder_.opened_folders, (QStringList{year, year, year + QStringLiteral("/Factures"), root()}));
    recorder_.opening_raises = true;
    // The Factures row is still current. Both buttons catch the thrown error, each with its own
    // wording.
    finder->click();
    child<QPushButton>(*page, "clientFoldersOpenRootButton")->click();
    QCOMPARE(recorder_.prompts,
             (QStringList{"Ouverture impossible|Le dossier n’a pas pu être ouvert dans le gestionnaire de fichiers.",
                          "Ouverture impossible|Le dossier principal n’a pas pu être ouvert."}));
  }

  // The page has not been shown and no events have run, so navigation has to load the client list
  // on its own.
  void navigation_right_after_construction() {
    auto page = make_page();
    // Outer spaces and the last separator are dropped and backslashes count as separators, which
    // gives "Client B/2024".
    QVERIFY(page->navigate_to_relative_path(QStringLiteral(" Client B\\2024\\ ")));
    QCOMPARE(current_client(*page), QStringLiteral("Client B"));
    QCOMPARE(text_of(*page, "clientFoldersLocation"), QStringLiteral("Client B/2024"));
    // A path to a file leads to the folder that holds it.
    QVERIFY(page->navigate_to_relative_path(QStringLiteral("Client B/2024/facture.pdf")));
    QCOMPARE(text_of(*page, "clientFoldersLocation"), QStringLiteral("Client B/2024"));
    page->on_page_shown();
    settle();  // the reload that follows keeps the place
    QCOMPARE(current_client(*page), QStringLiteral("Client B"));
    QCOMPARE(text_of(*page, "clientFoldersLocation"), QStringLiteral("Client B/2024"));
  }

  // Paths that must be refused as a whole, even where a first part such as "Client B" is valid.
  void hostile_navigation_changes_nothing_data() {
    QTest::addColumn<QString>("relative");
    QTest::newRow("going up") << "../outside";
    QTest::newRow("up through a client") << "Client B/../../outside";
    QTest::newRow("a slash") << "/";
    QTest::newRow("backslashes") << "\\\\";
    QTest::newRow("an absolute path") << "/etc";
    QTest::newRow("through a link leading outside") << "Client B/dehors";
    // Ends inside the root, on a real client, and is still refused: going up is not accepted
    // anywhere in the path.
    QTest::newRow("another client's folder") << "Client B/../ALPHA";
    // 300 characters exceed the 255-byte limit for one name on common Linux file systems.
    QTest::newRow("a long component") << "Client B/" + QString(300, 'x');
    QTest::newRow("empty") << "";
    // The folder exists under the root, but hidden folders are not clients.
    QTest::newRow("a hidden folder") << ".cache";
  }
  void hostile_navigation_changes_nothing() {
    QFETCH(QString, relative);
    auto page = shown_page();
    // Beta is not the client selected by default, so a refused path that reset the page to ALPHA
    // would be noticed.
    select_client(*page, QStringLiteral("Beta"));
    QVERIFY(!page->navigate_to_relative_path(relative));
    QCOMPARE(current_client(*page), QStringLiteral("Beta"));
    QCOMPARE(text_of(*page, "clientFoldersLocation"), QStringLiteral("Beta"));
    QCOMPARE(client_names(*page).size(), 4);
  }

  // Navigation looks among the clients listed under the current filter and does not clear it, so
  // the same kind of path works for ALPHA and fails for Client B.
  void navigation_to_a_client_hidden_by_the_filter_fails() {
    auto page = shown_page();
    child<QLineEdit>(*page, "clientFoldersFilter")->setText(QStringLiteral("alp"));
    QVERIFY(!page->navigate_to_relative_path(QStringLiteral("Client B/2024")));
    QVERIFY(page->navigate_to_relative_path(QStringLiteral("ALPHA")));
  }

  // The tree is changed before the page is built, leaving Alpha Conseil, Client B and Dupont
  // Immobilier in the list.
  void screenshot() {
    QVERIFY(QDir(at("cab/Beta")).removeRecursively());
    QVERIFY(QDir(at("cab/ALPHA")).removeRecursively());
    QVERIFY(QDir(root()).mkpath(QStringLiteral("Dupont Immobilier")));
    auto page = make_page();
    page->show();
    // Lets the reload started by show() finish before navigating, so the picture has its final
    // list.
    settle();
    QVERIFY(page->navigate_to_relative_path(QStringLiteral("Client B")));
    table(*page)->setCurrentCell(0, 0);
    settle();
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QVERIFY(QDir().mkpath(folder));
    // save() returns false when the file cannot be written, which fails the slot. What the picture
    // shows is not compared.
    QVERIFY(page->grab().save(folder + QStringLiteral("/client_folders_page.png")));
  }
};

// Creates the QApplication that widgets need, then runs the slots.
QTEST_MAIN(ClientFoldersPageTest)
#include "test_client_folders_page.moc"
