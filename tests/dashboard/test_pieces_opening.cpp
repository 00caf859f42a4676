// The firm root folder (choosing, refusing, storing) and the opening of a pending piece found by
// the search page, with a stand-in fetch and the events read from the error stream; once through
// the window's own search page, from the typed text to the button.

#include "pieces_fixture.h"

#include "output_capture.h"
#include "test_support.h"

#include "tracking/state/pending_queue.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace pieces_fixture;
using mail_scan_readonly_adapter::ReadonlyScannedAttachment;

namespace {

// Cases replace single collaborators of a dashboard window, such as the folder chooser, the
// question box or the fetch, then compare what the recorder noted with the stored result. For an
// opening, a piece goes into the pending queue and its storage key becomes the record id given to
// the search callback. The window then looks the piece up, judges its file type, may ask a
// question, fetches a copy, judges the copy's name and opens it. Expected boxes are written as
// title, bar, text, the form in which warnings are recorded.
const QString GONE =
    QStringLiteral("Ouverture impossible|Cette pièce n’est plus disponible dans les éléments à ranger. Actualisez l’index "
                   "local pour mettre à jour les résultats.");
const QString NO_SOURCE = QStringLiteral("Ouverture impossible|La pièce ne peut plus être ouverte car sa source n’est plus disponible.");
const QString REFUSED = QStringLiteral("Ouverture refusée|Ce type de fichier est bloqué pour des raisons de sécurité.");

// The key under which the queue stores the piece.
QString register_pending(const ScannedAttachment& item) {
  // Registering does not hand back the key, so the stored items are searched for the one whose
  // source has this message id.
  pending_queue::register_attachment_pending_v0(item);
  for (const auto& member : state_store::state_file_items(state_store::StateFile::PENDING)) {
    // The key is a view with its own length, so the size is passed explicitly and the bytes are
    // read as UTF-8.
    const QString key = QString::fromUtf8(member.key().data(), static_cast<qsizetype>(member.key().size()));
    // An entry may have no "source" object; it is passed over instead of being read.
    const boost::json::value* source = member.value().get_object().if_contains("source");
    if (source != nullptr && source->is_object() &&
        source->get_object().at("message_id").as_string() == item.mail.message_id.toStdString()) {
      return key;
    }
  }
  // An empty key means that no stored entry matched; callers check for it before going on.
  return {};
}

QStringList statuses_of(const QByteArray& errors) {
  QStringList statuses;
  for (const QString& line : test_support::lines_starting_with(errors, "[LOCAL SEARCH] action=open_pending")) {
    // Takes the text after "status=" up to the next space: "action=open_pending status=opened x=1"
    // gives "opened".
    statuses << line.section(QStringLiteral("status="), 1).section(QLatin1Char(' '), 0, 0);
  }
  return statuses;
}

}  // namespace

class TestPiecesOpening : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Runs before each data row too, so calls and warnings counted in a row are its own.
  void init() {
    reset_pieces_state();
    recorder_ = {};
  }

  void root_folder_is_asked_for_and_checked_data() {
    // The choices are symbols because the temporary folder's real path is known only once the row
    // runs.
    QTest::addColumn<QString>("choice");  // "<cancel>", "<missing>", "<unreadable>", "<valid>"
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("warning");
    QTest::newRow("chooser cancelled") << "<cancel>" << false << "";
    QTest::newRow("missing folder") << "<missing>" << false
                                    << "Dossier invalide|Le dossier principal cabinet n'existe pas ou n'est pas accessible.";
    // An unreadable folder gets the same box as a missing one, so the user is not told which of
    // the two it was.
    QTest::newRow("unreadable folder") << "<unreadable>" << false
                                       << "Dossier invalide|Le dossier principal cabinet n'existe pas ou n'est pas accessible.";
    QTest::newRow("valid folder") << "<valid>" << true << "";
  }
  void root_folder_is_asked_for_and_checked() {
    QFETCH(QString, choice);
    QFETCH(bool, result);
    QFETCH(QString, warning);
    QTemporaryDir root;
    // The collaborators are changed before the window is built, since the window receives them at
    // construction.
    DashboardWindowCollaborators made = collaborators(recorder_);
    QStringList chooser;
    made.prompts.information = [this](QWidget*, const QString& title, const QString& text) {
      recorder_.calls << QStringLiteral("information:") + title + QLatin1Char('|') + text;
    };
    made.prompts.choose_directory = [&](QWidget*, const QString& title, const QString& start) {
      // Title and start folder are both kept, which also shows that the chooser opened exactly
      // once.
      chooser << title << start;
      if (choice == QLatin1String("<cancel>")) return QString();
      // A name inside a new, empty temporary folder, so it cannot exist.
      if (choice == QLatin1String("<missing>")) return root.filePath(QStringLiteral("absent"));
      // The added "/./" makes the path valid but untidy, so the later comparison proves that the
      // cleaned form is stored.
      return root.path() + QStringLiteral("/./");
    };
    made.folder_is_readable = [&](const QString&) { return choice != QLatin1String("<unreadable>"); };
    PJDashboardWindow window({.collaborators = made});
    QCOMPARE(window.ensure_cabinet_root_folder(), result);
    QCOMPARE(recorder_.calls.filter("information:"),
             QStringList{"information:Dossier principal cabinet|Veuillez définir le dossier principal cabinet."});
    // With no root stored yet, the chooser starts in the home folder.
    QCOMPARE(chooser, (QStringList{"Choisir le dossier principal cabinet", QDir::homePath()}));
    QCOMPARE(recorder_.warnings, warning.isEmpty() ? QStringList() : QStringList{warning});
    // A separate QSettings object reads the value back, so the check covers the stored setting and
    // not just the window's copy.
    const QString stored = QSettings(SETTINGS_ORG, SETTINGS_APP).value("cabinet_root_folder").toString();
    QCOMPARE(stored, result ? QDir::cleanPath(root.path()) : QString());
    QCOMPARE(window.cabinet_root_folder(), stored);
    // The change is announced once on success and not at all after a cancel or a refusal.
    QCOMPARE(recorder_.calls.count("cabinet_root_changed"), result ? 1 : 0);
    if (result) {
      // Once set, the folder is taken without a question.
      recorder_.calls.clear();
      QVERIFY(window.ensure_cabinet_root_folder());
      QVERIFY(recorder_.calls.isEmpty());
    }
  }

  void saving_ignores_what_is_no_folder() {
    QTemporaryDir root;
    // The file is really created, so it is refused for not being a folder, not for being absent.
    const QString file = root.filePath(QStringLiteral("note.txt"));
    QVERIFY(test_support::write_file(file, "note"));
    PJDashboardWindow window({.collaborators = collaborators(recorder_)});
    window.save_cabinet_root_folder(QString());
    window.save_cabinet_root_folder(file);
    // contains() is stricter than reading the value: storing an empty string would fail here.
    QVERIFY(!QSettings(SETTINGS_ORG, SETTINGS_APP).contains("cabinet_root_folder"));
    QVERIFY(window.cabinet_root_folder().isEmpty());
    QVERIFY(recorder_.calls.filter("cabinet_root_changed").isEmpty());
  }

  void search_opening_data() {
    QTest::addColumn<QString>("record");   // "pending:" followed by the piece's key, or a raw id
    QTest::addColumn<QString>("name");     // the pending piece, "stem.ext"; empty for none
    QTest::addColumn<QString>("answer");   // the risky question's answer, "" when none is expected
    QTest::addColumn<QString>("fetch");    // "ok", "gone", "unexpected", or a file name the copy gets
    QTest::addColumn<QString>("message");  // the box, "" for none
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("fetches");
    QTest::newRow("not a pending id") << "history:abc" << "" << "" << "ok" << GONE << "unavailable" << 0;
    QTest::newRow("no longer pending") << "pending:absent" << "" << "" << "ok" << GONE << "unavailable" << 0;
    QTest::newRow("no source ids") << "<no source>" << "note.pdf" << "" << "ok" << NO_SOURCE << "unavailable" << 0;
    // The type is judged whatever its letter case, and before any download: zero fetches are
    // expected.
    QTest::newRow("dangerous, upper case") << "" << "SETUP.EXE" << "" << "ok" << REFUSED << "unavailable" << 0;
    QTest::newRow("dangerous, mixed case") << "" << "installe.Sh" << "" << "ok" << REFUSED << "unavailable" << 0;
    // Cancelling is the user's choice, so no box follows, yet the event still ends as
    // "unavailable" with nothing fetched.
    QTest::newRow("risky, cancelled") << "" << "archive.zip" << "Annuler" << "ok" << "" << "unavailable" << 0;
    QTest::newRow("risky, opened") << "" << "archive.zip" << "Ouvrir" << "ok" << "" << "opened" << 1;
    QTest::newRow("simple") << "" << "rapport.pdf" << "" << "ok" << "" << "opened" << 1;
    // Here the fetch is tried and fails, hence one fetch; the mail's absence has its own text,
    // unlike the general error of the next row.
    QTest::newRow("mail gone") << "" << "rapport.pdf" << "" << "gone"
                               << "Ouverture impossible|Le mail source n'est plus disponible dans votre messagerie. Cette "
                                  "pièce jointe ne peut plus être récupérée."
                               << "unavailable" << 1;
    QTest::newRow("unexpected error") << "" << "rapport.pdf" << "" << "unexpected"
                                      << "Ouverture impossible|Erreur inattendue lors de l’ouverture." << "unavailable" << 1;
    // The last dot splits this into the stem "setup.exe" and an empty extension. The piece must
    // still be refused before the fetch, as the name without its final dot ends in ".exe".
    QTest::newRow("dangerous once the final dot goes") << "" << "setup.exe." << "" << "ok" << REFUSED << "unavailable" << 0;
    // The extension "ex e" only raises the question, which is accepted. The fetched copy is named
    // x_outil.exe, so the second check, after the fetch, refuses it.
    QTest::newRow("copy named dangerous") << "" << "outil.ex e" << "Ouvrir" << "x_outil.exe" << REFUSED << "unavailable" << 1;
  }
  void search_opening() {
    QFETCH(QString, record);
    QFETCH(QString, name);
    QFETCH(QString, answer);
    QFETCH(QString, fetch);
    QFETCH(QString, message);
    QFETCH(QString, status);
    QFETCH(int, fetches);
    QTemporaryDir cache;
    DashboardWindowCollaborators made = collaborators(recorder_);
    QStringList questions;
    // Keeps the text of each question and answers yes only for "Ouvrir"; the count later shows
    // whether a question was asked at all.
    made.prompts.labeled_question = [&](QWidget*, const QString&, const QString& text, const QString&) {
      questions << text;
      return answer == QLatin1String("Ouvrir");
    };
    int fetched = 0;
    QString written;
    made.attachment_fetch = [&](const ReadonlyScannedAttachment& item) -> QString {
      ++fetched;
      // This error type carries a code that leads to the "mail gone" box, while the logic_error
      // below stands for a failure nobody planned for.
      if (fetch == QLatin1String("gone")) throw mail_scan_readonly_adapter::ReadonlyMailError("source_message_unavailable");
      if (fetch == QLatin1String("unexpected")) throw std::logic_error("état imprévu");
      // "ok" names the copy after the piece; other values reaching this line are the file name
      // itself. After a throw, written stays empty.
      written = cache.filePath(fetch == QLatin1String("ok") ? item.filename + QLatin1Char('.') + item.file_ext : fetch);
      test_support::write_file(written, "contenu");
      return written;
    };
    PJDashboardWindow window({.collaborators = made});

    if (!name.isEmpty()) {
      // Splits at the last dot, so "archive.zip" becomes "archive" and "zip".
      const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
      const QString key = register_pending(piece("31", name.left(dot), name.mid(dot + 1)));
      QVERIFY(!key.isEmpty());
      if (record == QLatin1String("<no source>")) {
        boost::json::object items = state_store::state_file_items(state_store::StateFile::PENDING);
        // Only the source is removed: the piece is still found in the queue, but there is nothing
        // left to fetch it by.
        items[key.toStdString()].as_object().erase("source");
        tracking_fixture::write_document(tracking_fixture::PENDING_FILE, {{"version", 1}, {"items", items}});
        // The document was rewritten on disk behind the store, so its loaded copy is dropped to
        // make the next read see the change.
        state_store::with_state([](state_store::StateAccess& access) { access.reset(state_store::StateFile::PENDING); });
      }
      // A blank or bracketed record is replaced by the real key. "history:abc" and
      // "pending:absent" come without a piece and are passed on unchanged.
      if (record.isEmpty() || record.startsWith(QLatin1Char('<'))) record = QStringLiteral("pending:") + key;
    }
    auto* search = static_cast<StandInSearch*>(window.search_view());
    // The capture starts just before the callback and ends before the comparisons, so it holds the
    // events of this one opening.
    test_support::OutputCapture capture;
    search->callbacks().open_pending_result({record});
    const QByteArray errors = capture.finish();

    QCOMPARE(fetched, fetches);
    QCOMPARE(recorder_.warnings, message.isEmpty() ? QStringList() : QStringList{message});
    // Each opening logs "request" first, then a single outcome, even when it is refused before the
    // fetch.
    QCOMPARE(statuses_of(errors), (QStringList{"request", status}));
    QCOMPARE(questions.size(), answer.isEmpty() ? 0 : 1);
    // The question must name the file, at its very end.
    if (!questions.isEmpty()) QVERIFY(questions.front().endsWith(name));
    const QStringList opened = recorder_.calls.filter("open:");
    QCOMPARE(opened, status == QLatin1String("opened") ? QStringList{"open:" + written} : QStringList());
    // The copy stays when it was opened; a copy named for the system to run does not.
    if (!written.isEmpty()) QCOMPARE(QFile::exists(written), status == QLatin1String("opened"));
  }

  void pending_result_opens_through_the_search_page() {
    QTemporaryDir cache;
    DashboardWindowCollaborators made = collaborators(recorder_);
    made.search_page_factory = DashboardWindowCollaborators().search_page_factory;
    QStringList fetched;
    made.attachment_fetch = [&](const ReadonlyScannedAttachment& item) {
      fetched << item.message_id;
      const QString written = cache.filePath(item.filename + QLatin1Char('.') + item.file_ext);
      test_support::write_file(written, "contenu");
      return written;
    };
    QVERIFY(!register_pending(piece("41", QStringLiteral("Relevé Dupont"), QStringLiteral("pdf"))).isEmpty());
    PJDashboardWindow window({.collaborators = made});
    window.go_to_search_view();
    global_local_search_page::GlobalLocalSearchPage* page = window.search_view();
    // The widgets are found by object name, so renaming one in the page makes the null check below
    // fail.
    auto* field = page->findChild<QLineEdit*>(QStringLiteral("localSearchField"));
    auto* table = page->findChild<QTableWidget*>(QStringLiteral("localSearchTable"));
    auto* open = page->findChild<QPushButton*>(QStringLiteral("localSearchOpen"));
    QVERIFY(field != nullptr && table != nullptr && open != nullptr);

    // Typed without accent or capital, the text must still find "Relevé Dupont".
    field->setText(QStringLiteral("releve"));
    // The signal is emitted directly, which starts the search without needing keyboard focus or a
    // visible window.
    Q_EMIT field->returnPressed();
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("Relevé Dupont.pdf"));
    // A row has to be current before the open button is checked and clicked.
    table->setCurrentCell(0, 0);
    QVERIFY(open->isEnabled());
    test_support::OutputCapture capture;
    open->click();
    const QByteArray errors = capture.finish();

    // One fetch, for the message registered above: the row led back to the right pending piece.
    QCOMPARE(fetched, QStringList{"41"});
    QCOMPARE(recorder_.calls.filter("open:"), QStringList{"open:" + cache.filePath(QStringLiteral("Relevé Dupont.pdf"))});
    QCOMPARE(statuses_of(errors), (QStringList{"request", "opened"}));
    QVERIFY(recorder_.warnings.isEmpty());
  }

 private:
  Recorder recorder_;
};

// Starts the Qt application that widgets need, then runs the private slots as tests.
QTEST_MAIN(TestPiecesOpening)
#include "test_pieces_opening.moc"
