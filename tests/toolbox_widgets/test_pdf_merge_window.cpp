// The "Compiler PDF" window with real PDFs and real merges: the list and its checks, the
// proposed name, the state table of the buttons, the close question, the hand-over, screenshots.
#include "foundation/zorva_qt_managed_task.h"
#include "pdf_factory.h"
#include "tool_window_test_kit.h"
#include "toolbox/widgets/toolbox_pdf_merge_dialog.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace toolbox_pdf_merge_dialog;
using namespace tool_window_test_kit;
namespace merge = toolbox_pdf_merge_service;

namespace {

// Reads the rows as the user sees them, number and details included, so the tests check order and
// wording together.
QStringList list_texts(PdfMergeDialog& window) {
  QStringList texts;
  auto* list = window.findChild<QListWidget*>(QStringLiteral("pdfMergeList"));
  for (int row = 0; row < list->count(); ++row) texts << list->item(row)->text();
  return texts;
}

// Takes the first label whose text begins this way, hidden or not, and null if there is none. This
// also works on a window that is already closed. Use label_shown() when visibility matters.
QLabel* label_starting(QWidget& window, const QString& start) {
  for (QLabel* label : window.findChildren<QLabel*>())
    if (label->text().startsWith(start)) return label;
  return nullptr;
}

// Needs the exact text and a label that was not hidden itself. isHidden() does not look at the
// parents, so a label inside a hidden panel would still count as shown.
bool label_shown(QWidget& window, const QString& text) {
  for (QLabel* label : window.findChildren<QLabel*>())
    if (label->text() == text && !label->isHidden()) return true;
  return false;
}

// Found by its class and not by an object name, which holds as long as the window has a single
// field of this kind.
QLineEdit* name_field(PdfMergeDialog& window) { return window.findChild<toolbox_tool_window_kit::OutputNameLineEdit*>(); }

// Sends real key presses instead of calling setText(), because Qt tells typed text from text set
// by the program. The old name is selected first, so the first key replaces it.
void type_name(PdfMergeDialog& window, const QString& name) {
  QLineEdit* field = name_field(window);
  field->selectAll();
  // Typing an empty string would send no key at all and leave the old name, so an empty name is
  // made by deleting the selection.
  if (name.isEmpty())
    QTest::keyClick(field, Qt::Key_Backspace);
  else
    QTest::keyClicks(field, name);
}

// A merge held until the gate opens; with `sees_cancel` it gives up when cancelled. `entered`,
// when given, is released as the step begins.
MergeServiceFactory held_merge(std::shared_ptr<QSemaphore> gate, bool sees_cancel,
                               std::shared_ptr<QSemaphore> entered = nullptr) {
  // The lambdas hold the semaphores by shared pointer, so these stay alive for a merge that
  // outlasts the test's own scope, as the case with the kept thread needs.
  return [gate, sees_cancel, entered] {
    return merge::PdfMergeService([gate, sees_cancel, entered](const QStringList& sources, const QString& output,
                                                               const merge::StepOptions& options) {
      if (entered) entered->release();
      // Waits in slices of 10 ms, so that a cancel is noticed soon without the gate ever opening.
      // With `sees_cancel` false the loop ignores the token and ends only when the gate is
      // released.
      while (!gate->tryAcquire(1, 10)) {
        if (sees_cancel && options.cancel_token && options.cancel_token->cancelled())
          return merge::StepAnswer{.success = false, .word = QStringLiteral("cancelled")};
      }
      // Once through the gate the real engine runs, so a held merge ends in a true success with a
      // real file.
      return merge::merge_pdfs_with_engine(sources, output, options);
    });
  };
}

// Fails at once with a made-up word and writes nothing, which reaches the "error" state without
// any broken PDF.
MergeServiceFactory failing_merge() {
  return [] {
    return merge::PdfMergeService([](const QStringList&, const QString&, const merge::StepOptions&) {
      return merge::StepAnswer{.success = false, .word = QStringLiteral("bizarre")};
    });
  };
}

}  // namespace

// The folder and the four source files are shared by all the cases. Those that compile, or that
// depend on what already lies beside the sources, take copies in a folder of their own through
// sources_in(), because the result is proposed next to the sources.
class PdfMergeWindowTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  // Sources of 2, 3 and 4 pages, then a copy of the first one locked by a password. They are
  // written once and must not be changed by a case.
  QString two_, three_, four_, locked_;

  QString path(const QString& name) const { return dir_.filePath(name); }

  // The default factory gives the real service, so a case that names no factory performs real
  // merges.
  std::unique_ptr<PdfMergeDialog> make_window(const std::shared_ptr<Recorder>& recorder,
                                              MergeServiceFactory factory = [] { return merge::PdfMergeService(); }) {
    auto window = std::make_unique<PdfMergeDialog>(window_args(recorder), std::move(factory));
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
    return window;
  }

  // A fresh folder holding copies of the three sources.
  QStringList sources_in(const QString& folder_name) {
    // The folder name must be new for each use: QFile::copy() does not overwrite, and a
    // Compilation.pdf left by another case would change the proposed name.
    QDir().mkpath(path(folder_name));
    QStringList copies;
    // The order is fixed and callers rely on it: index 0 is deux.pdf, 1 is trois.pdf and 2 is
    // quatre.pdf.
    for (const QString& source : {two_, three_, four_}) {
      const QString copy = path(folder_name + QLatin1Char('/') + QFileInfo(source).fileName());
      QFile::copy(source, copy);
      copies << copy;
    }
    return copies;
  }

 private Q_SLOTS:
  // The page counts all differ, so a total tells which files were taken: 2 + 3 = 5 for the first
  // two, 2 + 3 + 4 = 9 for all three.
  void initTestCase() {
    two_ = path(QStringLiteral("deux.pdf"));
    three_ = path(QStringLiteral("trois.pdf"));
    four_ = path(QStringLiteral("quatre.pdf"));
    locked_ = path(QStringLiteral("verrou.pdf"));
    QVERIFY(pdf_factory::write_text_pdf(two_, {QStringLiteral("A1"), QStringLiteral("A2")}));
    QVERIFY(pdf_factory::write_text_pdf(three_, {QStringLiteral("B1"), QStringLiteral("B2"), QStringLiteral("B3")}));
    QVERIFY(pdf_factory::write_text_pdf(four_, {QStringLiteral("C1"), QStringLiteral("C2"), QStringLiteral("C3"),
                                                QStringLiteral("C4")}));
    QVERIFY(pdf_factory::user_password_copy(two_, locked_));
  }

  void duplicates_are_announced_once_each() {
    auto recorder = std::make_shared<Recorder>();
    auto window = make_window(recorder);
    const QStringList folder = sources_in(QStringLiteral("doublons"));
    // The repeated file comes once within a single call and once from an earlier call. Each is
    // announced, which makes two messages, and neither adds a row.
    window->add_paths({folder[0], folder[0], folder[1]});
    window->add_paths({folder[1]});
    QCOMPARE(recorder->texts(QStringLiteral("information")),
             QStringList(2, QStringLiteral("Ce PDF est déjà présent dans la compilation.")));
    QCOMPARE(list_texts(*window).size(), 2);
    QVERIFY(list_texts(*window)[0].startsWith(QStringLiteral("1. deux.pdf — 2 page(s) — ")));
    // The summary counts the two rows kept, 2 + 3 = 5 pages, and nothing for the duplicates.
    QVERIFY(label_starting(*window, QStringLiteral("2 PDF — 5 page(s) — ")));
  }

  void password_protected_pdf_blocks_until_removed() {
    auto recorder = std::make_shared<Recorder>();
    auto window = make_window(recorder);
    // The locked file is not turned away: it takes a row that gives the reason in place of the
    // page count, and that one row is enough to block the compilation.
    window->add_paths({two_, locked_});
    QCOMPARE(list_texts(*window)[1], QStringLiteral("2. verrou.pdf — PDF protégé par mot de passe."));
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("initial"));
    QVERIFY(!action(*window, QStringLiteral("Compiler les PDF"))->isEnabled());
    auto* list = window->findChild<QListWidget*>(QStringLiteral("pdfMergeList"));
    // "Retirer" works on the current row, so the locked file has to be selected first.
    list->setCurrentRow(1);
    action(*window, QStringLiteral("Retirer"))->click();
    // With the locked row gone, a second readable PDF completes the list before the state is
    // checked.
    window->add_paths({three_});
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("ready"));
    QVERIFY(action(*window, QStringLiteral("Compiler les PDF"))->isEnabled());
  }

  void proposed_name_avoids_an_existing_file_and_typed_names_are_judged() {
    auto recorder = std::make_shared<Recorder>();
    auto window = make_window(recorder);
    const QStringList folder = sources_in(QStringLiteral("existant"));
    // The default name is already taken in the sources' folder, so the proposal moves on to
    // Compilation_2.pdf.
    QFile::copy(two_, path(QStringLiteral("existant/Compilation.pdf")));
    window->add_paths({folder[0], folder[1]});
    QCOMPARE(name_field(*window)->text(), QStringLiteral("Compilation_2.pdf"));
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("ready"));

    type_name(*window, QStringLiteral("Compilation.pdf"));  // the user's own name: kept as typed
    QCOMPARE(name_field(*window)->text(), QStringLiteral("Compilation.pdf"));
    QVERIFY(label_shown(*window, QStringLiteral("Un fichier portant ce nom existe déjà dans ce dossier.")));
    QVERIFY(!action(*window, QStringLiteral("Compiler les PDF"))->isEnabled());

    type_name(*window, QString());
    QVERIFY(label_shown(*window, QStringLiteral("Le nom du PDF final est obligatoire.")));
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("initial"));

    // A name with a slash would point into another folder; it puts the form back to "initial".
    type_name(*window, QStringLiteral("a/b"));
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("initial"));
    // A valid name typed without an extension is accepted and brings the form back to "ready".
    type_name(*window, QStringLiteral("Dossier Martin"));
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("ready"));

    // Return in the field leaves it: nothing starts, nothing closes.
    name_field(*window)->setFocus();
    // The form is "ready", so the merge button is enabled and a Return reaching a default button
    // would start the job. Both the main key and the keypad key are tried.
    QTest::keyClick(name_field(*window), Qt::Key_Return);
    QTest::keyClick(name_field(*window), Qt::Key_Enter);
    QVERIFY(window->isVisible());
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("ready"));
    QVERIFY(!name_field(*window)->hasFocus());
  }

  void moving_entries_renumbers_and_keeps_the_selection() {
    auto recorder = std::make_shared<Recorder>();
    auto window = make_window(recorder);
    window->add_paths({two_, three_, four_});
    auto* list = window->findChild<QListWidget*>(QStringLiteral("pdfMergeList"));
    list->setCurrentRow(2);
    // The last row has nowhere lower to go, so "Descendre" is disabled; the first row does the
    // same for "Monter" below.
    QVERIFY(!action(*window, QStringLiteral("Descendre"))->isEnabled());
    // quatre.pdf goes from row 2 to row 1, giving deux, quatre, trois. The numbers are those of
    // the new places, and the selection follows the moved file.
    action(*window, QStringLiteral("Monter"))->click();
    QCOMPARE(list->currentRow(), 1);
    QVERIFY(list_texts(*window)[1].startsWith(QStringLiteral("2. quatre.pdf")));
    QVERIFY(list_texts(*window)[2].startsWith(QStringLiteral("3. trois.pdf")));
    list->setCurrentRow(0);
    QVERIFY(!action(*window, QStringLiteral("Monter"))->isEnabled());
    // deux.pdf goes down from row 0, giving quatre, deux, trois. The selection goes with it to row
    // 1.
    action(*window, QStringLiteral("Descendre"))->click();
    QVERIFY(list_texts(*window)[0].startsWith(QStringLiteral("1. quatre.pdf")));
    QCOMPARE(list->currentRow(), 1);
  }

  // Qt Test runs the case of the same name once for each row built here. A folder or a text file
  // spoils the whole drop, PDF included, while a web address is merely skipped as long as a PDF
  // remains.
  void drops_are_examined_as_a_whole_data() {
    QTest::addColumn<QStringList>("dropped");  // "https:" marks an address, not a file
    QTest::addColumn<QString>("warning");
    QTest::addColumn<int>("added");
    // Same content under a capital extension, which must be accepted like ".pdf".
    const QString upper = path(QStringLiteral("MAJ.PDF"));
    QFile::copy(two_, upper);
    QDir().mkpath(path(QStringLiteral("un_dossier")));
    QFile text(path(QStringLiteral("note.txt")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.close();
    QTest::newRow("PDF and folder") << QStringList{two_, path(QStringLiteral("un_dossier"))}
                                    << QStringLiteral("Les dossiers ne sont pas acceptés.") << 0;
    QTest::newRow("PDF and text") << QStringList{two_, path(QStringLiteral("note.txt"))}
                                  << QStringLiteral("Seuls les fichiers PDF sont acceptés.") << 0;
    QTest::newRow("address only") << QStringList{QStringLiteral("https://exemple.fr/a.pdf")}
                                  << QStringLiteral("Aucun fichier PDF valide déposé.") << 0;
    QTest::newRow("address skipped, capital extension kept")
        << QStringList{QStringLiteral("https://exemple.fr/a.pdf"), upper} << QString() << 1;
  }

  void drops_are_examined_as_a_whole() {
    QFETCH(QStringList, dropped);
    QFETCH(QString, warning);
    QFETCH(int, added);
    auto recorder = std::make_shared<Recorder>();
    auto window = make_window(recorder);
    QList<QUrl> urls;
    for (const QString& item : dropped)
      urls << (item.startsWith(QLatin1String("https:")) ? QUrl(item) : QUrl::fromLocalFile(item));
    // The zone takes the drop even in the rows that end in a warning; the judgement comes
    // afterwards. This differs from the compression window, where the zone refuses the drag
    // itself.
    QVERIFY(drag_and_drop(window->findChild<toolbox_tool_window_kit::PdfDropZone*>(), urls));
    QCOMPARE(list_texts(*window).size(), added);
    // The whole list of warnings is compared, so an accepted drop must raise none and a refused
    // one exactly one.
    QCOMPARE(recorder->texts(QStringLiteral("warning")), warning.isEmpty() ? QStringList() : QStringList{warning});
  }

  void merges_three_pdfs_and_hands_the_result_over() {
    auto recorder = std::make_shared<Recorder>();
    auto window = make_window(recorder);
    const QStringList folder = sources_in(QStringLiteral("complet"));
    window->add_paths(folder);
    // The spy is connected before the merge starts, so a hand-over sent too early would be counted
    // as well.
    QSignalSpy compress(window.get(), &PdfMergeDialog::request_compress_pdf);
    action(*window, QStringLiteral("Compiler les PDF"))->click();
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("running"));
    QTRY_COMPARE_WITH_TIMEOUT(to_string(window->dialog_state()), QStringLiteral("success"), 20000);
    const QString output = path(QStringLiteral("complet/Compilation.pdf"));
    // The page count is read from the written file, not from the window: 2 + 3 + 4 = 9.
    QCOMPARE(pdf_factory::pdfinfo_field(output, QStringLiteral("Pages")), QStringLiteral("9"));
    QLabel* body = label_starting(*window, QStringLiteral("PDF fusionnés : 3"));
    QVERIFY(body);
    const QStringList lines = body->text().split(QLatin1Char('\n'));
    // Pins the number of lines before they are read by index: merged files, pages, size, duration
    // and file name.
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[1], QStringLiteral("Pages totales : 9"));
    QVERIFY(lines[2].startsWith(QStringLiteral("Taille du PDF : ")));
    QVERIFY(QRegularExpression(QStringLiteral("^Durée : \\d+\\.\\d s$")).match(lines[3]).hasMatch());
    QCOMPARE(lines[4], QStringLiteral("Fichier créé : Compilation.pdf"));
    QTRY_COMPARE(shown_actions(*window), (QStringList{QStringLiteral("Ouvrir le PDF"), QStringLiteral("Ouvrir le dossier"),
                                                      QStringLiteral("Compresser ce PDF"),
                                                      QStringLiteral("Créer une autre compilation"), QStringLiteral("Fermer")}));
    // After a success the focus lies on the button that begins a new compilation, so that is the
    // one the keyboard acts on.
    QVERIFY(action(*window, QStringLiteral("Créer une autre compilation"))->hasFocus());
    save_screenshot(*window, QStringLiteral("merge_success"));

    QPushButton* hand_over = action(*window, QStringLiteral("Compresser ce PDF"));
    hand_over->click();
    // The first click disables the button for a short while, so a double click asks for one
    // compression and not two.
    hand_over->click();  // disabled for 400 ms
    QCOMPARE(compress.count(), 1);
    QCOMPARE(compress.at(0).at(0).toString(), output);
    // The button must come back by itself, because the user may want to hand over the same result
    // again later.
    QTRY_VERIFY(hand_over->isEnabled());

    action(*window, QStringLiteral("Ouvrir le PDF"))->click();
    action(*window, QStringLiteral("Ouvrir le dossier"))->click();
    QCOMPARE(recorder->opened, (QStringList{output, path(QStringLiteral("complet"))}));

    // The file is checked again at the moment of the click. Once it is gone no request is sent, so
    // the count stays at 1 and a warning appears instead.
    QFile::remove(output);
    hand_over->click();
    QCOMPARE(compress.count(), 1);
    QCOMPARE(recorder->texts(QStringLiteral("warning")),
             QStringList{QStringLiteral("Le PDF créé n'est plus disponible à cet emplacement.")});
    QCOMPARE(recorder->boxes.last().title, QStringLiteral("Compresser PDF"));

    action(*window, QStringLiteral("Créer une autre compilation"))->click();
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("initial"));
    QVERIFY(list_texts(*window).isEmpty());
    // Starting over also forgets the name and proposes the default again, although the earlier
    // merge used the same one.
    QCOMPARE(name_field(*window)->text(), QStringLiteral("Compilation.pdf"));
  }

  // The warning of a damaged source shows under the result, and goes with the next clean merge.
  void a_damaged_source_is_named_under_the_result() {
    auto recorder = std::make_shared<Recorder>();
    auto window = make_window(recorder);
    const QStringList folder = sources_in(QStringLiteral("abime"));
    // Source and target are the same path: the copy in "abime" is damaged in place, and the shared
    // trois.pdf stays intact for the other cases.
    QVERIFY(pdf_factory::damaged_stream_copy(folder[1], folder[1]));
    window->add_paths(folder);
    action(*window, QStringLiteral("Compiler les PDF"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(to_string(window->dialog_state()), QStringLiteral("success"), 20000);
    const QString warning = QStringLiteral("« trois.pdf » contient des données endommagées, reprises telles quelles.");
    QVERIFY(label_shown(*window, warning));
    // Damaged data is a warning and not a failure: the merge ends in "success" and the file is
    // there.
    QVERIFY(QFileInfo::exists(path(QStringLiteral("abime/Compilation.pdf"))));
    save_screenshot(*window, QStringLiteral("merge_damaged_source"));

    action(*window, QStringLiteral("Créer une autre compilation"))->click();
    // The second merge runs in the same window on intact copies in another folder. This shows that
    // the warning is taken down and not merely absent from a new window.
    window->add_paths(sources_in(QStringLiteral("sain")));
    action(*window, QStringLiteral("Compiler les PDF"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(to_string(window->dialog_state()), QStringLiteral("success"), 20000);
    QVERIFY(!label_shown(*window, warning));
  }

  // One row per state, with the buttons shown and what may be used in it. After an error the merge
  // button is enabled again, so the same list can be tried once more. "Success" has no row here;
  // its buttons are checked in the full merge above.
  void buttons_follow_the_state_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<bool>("merge_enabled");
    QTest::addColumn<bool>("close_enabled");
    QTest::addColumn<bool>("inputs_enabled");
    const QString merge = QStringLiteral("Compiler les PDF");
    const QString close = QStringLiteral("Fermer");
    QTest::newRow("initial") << QStringLiteral("initial") << QStringList{merge, close} << false << true << true;
    QTest::newRow("ready") << QStringLiteral("ready") << QStringList{merge, close} << true << true << true;
    QTest::newRow("running") << QStringLiteral("running") << QStringList{QStringLiteral("Annuler"), close} << false
                             << false << false;
    QTest::newRow("error") << QStringLiteral("error") << QStringList{merge, close} << true << true << true;
  }

  void buttons_follow_the_state() {
    QFETCH(QString, state);
    QFETCH(QStringList, shown);
    QFETCH(bool, merge_enabled);
    QFETCH(bool, close_enabled);
    QFETCH(bool, inputs_enabled);
    auto recorder = std::make_shared<Recorder>();
    auto gate = std::make_shared<QSemaphore>(0);
    // The gate starts closed, so a started merge stays in "running" until the test opens it. The
    // "error" row needs no gate because its step fails by itself.
    auto window = make_window(recorder, state == QLatin1String("error") ? failing_merge() : held_merge(gate, true));
    // An empty list is what keeps the first row in "initial". The state becomes part of the folder
    // name so that each row copies into a new folder.
    if (state != QLatin1String("initial")) window->add_paths(sources_in(QStringLiteral("etat_") + state));
    if (state == QLatin1String("running") || state == QLatin1String("error")) {
      action(*window, QStringLiteral("Compiler les PDF"))->click();
      QTRY_COMPARE(to_string(window->dialog_state()), state);
    }
    QCOMPARE(to_string(window->dialog_state()), state);
    QTRY_COMPARE(shown_actions(*window), shown);
    // The merge button is looked up even when it is hidden, as in "running", where it must be
    // disabled too and not just out of sight.
    QCOMPARE(action(*window, QStringLiteral("Compiler les PDF"))->isEnabled(), merge_enabled);
    QCOMPARE(window->close_button()->isEnabled(), close_enabled);
    QCOMPARE(name_field(*window)->isEnabled(), inputs_enabled);
    QCOMPARE(action(*window, QStringLiteral("Ajouter des PDF"))->isEnabled(), inputs_enabled);
    if (state == QLatin1String("error")) {
      QVERIFY(label_shown(*window, QStringLiteral("Compilation impossible")));
      save_screenshot(*window, QStringLiteral("merge_error"));
      // "Compiler les PDF", back after the failure, stands beside "Fermer", not over it.
      QPushButton* merge = action(*window, QStringLiteral("Compiler les PDF"));
      // The button was hidden during the merge. When shown again it must have its natural size, or
      // its minimum size where that is larger, and share no area with "Fermer".
      QCOMPARE(merge->size(), merge->sizeHint().expandedTo(merge->minimumSize()));
      QVERIFY(!merge->geometry().intersects(window->close_button()->geometry()));
    }
    if (state == QLatin1String("running")) {
      // Escape follows the disabled "Fermer": the window stays.
      QTest::keyClick(window.get(), Qt::Key_Escape);
      QVERIFY(window->isVisible());
      // One permit lets the waiting step through to the real merge, so the job ends before the
      // window is destroyed.
      gate->release();
      QTRY_COMPARE_WITH_TIMEOUT(to_string(window->dialog_state()), QStringLiteral("success"), 20000);
    }
  }

  void closing_during_a_merge_asks_first() {
    auto recorder = std::make_shared<Recorder>();
    auto gate = std::make_shared<QSemaphore>(0);
    // The gate is never opened in this case, so the merge can end only by seeing the cancel.
    auto window = make_window(recorder, held_merge(gate, true));
    window->add_paths(sources_in(QStringLiteral("fermeture")));
    action(*window, QStringLiteral("Compiler les PDF"))->click();

    // The recorder answers No unless told otherwise. The refusal must leave both the window and
    // the merge as they were.
    window->close();  // answered No
    QCOMPARE(recorder->boxes.last().text, QStringLiteral("Une compilation est en cours. Voulez-vous annuler ?"));
    QCOMPARE(recorder->boxes.last().title, QStringLiteral("Compiler PDF"));
    QVERIFY(window->isVisible());
    QCOMPARE(to_string(window->dialog_state()), QStringLiteral("running"));

    recorder->answer_yes = true;
    window->close();  // Yes: cancelled, waited for, closed
    QVERIFY(!window->isVisible());
    // The cancelled run ends in "error", as a failure does. The window object still exists after
    // closing, so its state and its text can be read.
    QTRY_COMPARE(to_string(window->dialog_state()), QStringLiteral("error"));
    QVERIFY(label_starting(*window, QStringLiteral("Aucun fichier final n'a été créé.")));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("fermeture/Compilation.pdf"))));
  }

  void closing_on_a_step_deaf_to_cancel_leaves_it_to_the_keeper() {
    auto recorder = std::make_shared<Recorder>();
    recorder->answer_yes = true;
    auto gate = std::make_shared<QSemaphore>(0);
    // The count is compared with its value at the start, so threads kept by earlier cases do not
    // disturb the result.
    const int kept_before = zorva_qt_managed_task::kept_thread_count();
    {
      // Without this signal the close could come before the step has begun, and the cancel would
      // then end the job in the ordinary way.
      auto entered = std::make_shared<QSemaphore>(0);
      auto window = make_window(recorder, held_merge(gate, false, entered));
      window->add_paths(sources_in(QStringLiteral("sourd")));
      action(*window, QStringLiteral("Compiler les PDF"))->click();
      QVERIFY(entered->tryAcquire(1, 10000));  // the step runs and will not see the cancel
      window->close();  // waits 5 s, then lets the thread go
      QVERIFY(!window->isVisible());
      // The window reports the end of the job at once, although the step is still held at the gate
      // in its own thread.
      QCOMPARE(to_string(window->dialog_state()), QStringLiteral("error"));
      QCOMPARE(zorva_qt_managed_task::kept_thread_count(), kept_before + 1);
    }  // the owner drops the window: no abort
    // The window is gone by now. Opening the gate lets the kept thread finish its merge, and it
    // must be drained before the case ends, while the folder with its sources still exists.
    gate->release();
    QVERIFY(zorva_qt_managed_task::drain_kept_threads());
    QCOMPARE(zorva_qt_managed_task::kept_thread_count(), kept_before);
  }

  void screenshot_of_a_filled_form() {
    auto recorder = std::make_shared<Recorder>();
    auto window = make_window(recorder);
    window->add_paths({two_, three_, locked_});
    // Lets the pending events run, so that the rows and the layout are settled before the picture
    // is taken.
    QCoreApplication::processEvents();
    // What the picture shows: the three rows in order, the locked one named, no compilation.
    const QStringList rows = list_texts(*window);
    QCOMPARE(rows.size(), 3);
    QVERIFY(rows[0].startsWith(QStringLiteral("1. deux.pdf — 2 page(s) — ")));
    QVERIFY(rows[1].startsWith(QStringLiteral("2. trois.pdf — 3 page(s) — ")));
    // The locked file keeps its number in the order but shows its reason where the others show
    // pages and size.
    QCOMPARE(rows[2], QStringLiteral("3. verrou.pdf — PDF protégé par mot de passe."));
    QVERIFY(!action(*window, QStringLiteral("Compiler les PDF"))->isEnabled());
    save_screenshot(*window, QStringLiteral("merge_form"));
  }

  void the_form_is_reachable_in_a_small_window() {
    auto recorder = std::make_shared<Recorder>();
    auto window = make_window(recorder);
    window->resize(1024, 700);
    window->add_paths({two_, three_, locked_});
    QCoreApplication::processEvents();
    QLabel* summary = nullptr;
    // The summary counts the locked file among the 3 PDF but not its pages: 2 + 3 = 5.
    for (QLabel* label : window->findChildren<QLabel*>())
      if (label->text().startsWith(QStringLiteral("3 PDF — 5 page(s) — "))) summary = label;
    // One part from each level of the lower form: the summary under the list, the name field and
    // the folder button. If these can be scrolled into view, the form is not cut off in a window
    // 700 pixels high.
    const QList<QWidget*> parts{summary, window->findChild<toolbox_tool_window_kit::OutputNameLineEdit*>(),
                                action(*window, QStringLiteral("Choisir le dossier"))};
    for (QWidget* part : parts) QVERIFY(reachable_by_scrolling(*window, part));
    save_screenshot(*window, QStringLiteral("merge_form_1024x700_scrolled"));
  }
};

// Supplies main() with a QApplication, which the widgets need; the .moc include goes with the
// Q_OBJECT class defined above in the same file.
QTEST_MAIN(PdfMergeWindowTest)
#include "test_pdf_merge_window.moc"
