// The question boxes of a filing under the offscreen platform: texts, buttons in order with
// their roles, the default button, Escape and closing as "cancel", names shown literally, the
// collision box's hook around it, and pictures written to screenshots/filing.

#include "filing/filing_records.h"
#include "filing/widgets/filing_prompts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using filing_prompts::MessageBoxFilingPrompter;
using zorva_existing_client_file_resolver::ExistingFileMatch;
using zorva_existing_client_file_resolver::ExistingMatchKind;

namespace {

// Each button as "text|role", sorted: the box places them by the platform's button layout.
QStringList buttons_of(const QMessageBox& box) {
  QStringList described;
  for (QAbstractButton* button : box.buttons()) {
    // The role is written as its enum number, so the cancel button becomes "Annuler|1", RejectRole
    // being 1 in Qt. A right text with a wrong role therefore still fails the comparison.
    described << button->text() + "|" + QString::number(static_cast<int>(box.buttonRole(button)));
  }
  described.sort();
  return described;
}

// Takes its list by value, so a test can write the expected buttons in reading order and still
// compare them with the sorted output of buttons_of().
QStringList sorted(QStringList list) {
  list.sort();
  return list;
}

QString role(QMessageBox::ButtonRole value) { return QString::number(static_cast<int>(value)); }

// Finds a label inside the box by object name. A missing label gives a null string, so a
// comparison with real text fails instead of crashing.
QString label_text(const QMessageBox& box, const char* name) {
  const auto* label = box.findChild<QLabel*>(QString::fromLatin1(name));
  return label == nullptr ? QString() : label->text();
}

// A missing label reports AutoText, which differs from the PlainText the tests expect, so absence
// counts as a failure here too.
Qt::TextFormat label_format(const QMessageBox& box, const char* name) {
  const auto* label = box.findChild<QLabel*>(QString::fromLatin1(name));
  return label == nullptr ? Qt::AutoText : label->textFormat();
}

// QVERIFY returns only from this helper when it fails: the test is marked as failed, but the
// calling slot goes on with its next statement. The folder sits beside the test binary, so the
// working directory doesn't matter.
void save_shot(QWidget& widget, const QString& name) {
  const QString folder = QCoreApplication::applicationDirPath() + "/screenshots/filing";
  QDir().mkpath(folder);
  widget.adjustSize();
  const QImage image = widget.grab().toImage();
  QVERIFY(image.save(folder + "/" + name + ".png"));
  // Not blank: more than one colour.
  QSet<QRgb> colours;
  // Every third pixel of every third row is enough to tell a drawn box from a flat fill, at about
  // a ninth of the lookups.
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  // The sample must hold at least three distinct colours; a background with a single text colour
  // would not pass.
  QVERIFY(colours.size() > 2);
}

// Runs `act` on the next modal box once it shows.
void on_next_box(std::function<void(QMessageBox&)> act) {
  // A zero timer fires only when an event loop runs, here the one the modal box starts. Call this
  // before the prompt, because the prompt blocks until the box is answered.
  QTimer::singleShot(0, [act] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // Until a QMessageBox is the active modal widget, the attempt queues itself again for a later
    // pass of the event loop.
    if (box == nullptr) return on_next_box(act);
    act(*box);
  });
}

// The text must match exactly, accents included; null means no button carries it.
QAbstractButton* button_with(QMessageBox& box, const QString& text) {
  for (QAbstractButton* button : box.buttons())
    if (button->text() == text) return button;
  return nullptr;
}

// Builds a match from plain strings without touching the disk: "a.pdf" gets the full path
// "/cabinet/Dupont/a.pdf" and keeps "a.pdf" as its relative path.
ExistingFileMatch match(ExistingMatchKind kind, const QString& relative) {
  return {"/cabinet/Dupont/" + relative, relative, kind, 10, {}};
}

}  // namespace

// Qt Test runs each private slot once per row of the slot with the same name plus "_data". Column
// names and types there must agree with the QFETCH lines, or the fetch aborts the test.
class TestFilingPrompts : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void collision_box_texts_and_buttons_data() {
    QTest::addColumn<bool>("documentary");
    QTest::addColumn<QString>("text");
    QTest::newRow("different content")
        << false
        << "Un document déjà présent correspond à cette pièce (<b>x<b>.pdf).\n\nLe fichier reçu a un contenu réellement "
           "différent.\nAucun fichier existant ne sera écrasé.";
    QTest::newRow("documentary equivalent")
        << true
        << "Un document équivalent existe déjà (<b>x<b>.pdf).\n\nLe contenu binaire est néanmoins différent.\nAucun "
           "fichier existant ne sera écrasé.";
  }

  void collision_box_texts_and_buttons() {
    QFETCH(bool, documentary);
    QFETCH(QString, text);
    // The path goes in whole, but the expected text holds only "<b>x<b>.pdf", so the folder must
    // be dropped while the tags stay as typed.
    const auto box = filing_prompts::build_range_anyway_collision_box(nullptr, "/cabinet/Dupont/<b>x<b>.pdf", documentary);
    QCOMPARE(box->windowTitle(), QStringLiteral("Document déjà présent"));
    QCOMPARE(box->icon(), QMessageBox::Question);
    QCOMPARE(box->text(), text);
    // With automatic detection, Qt could read the tags in a file name as rich text and hide them
    // from the user.
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QCOMPARE(buttons_of(*box), sorted({"Considérer comme déjà rangée|" + role(QMessageBox::AcceptRole),
                                       "Ouvrir le fichier existant|" + role(QMessageBox::ActionRole),
                                       "Ranger quand même|" + role(QMessageBox::DestructiveRole),
                                       "Annuler|" + role(QMessageBox::RejectRole)}));
    // escapeButton() returns only a button that was set explicitly, so this also checks that the
    // builder sets one and does not rely on Qt's own detection.
    QCOMPARE(box->escapeButton()->text(), QStringLiteral("Annuler"));
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    // Each row has its own picture name, so the second run doesn't overwrite the first.
    save_shot(*box, documentary ? "collision_box_documentary" : "collision_box");
    // An empty path still has to give a readable sentence, with a placeholder where the file name
    // would be.
    const auto without_path = filing_prompts::build_range_anyway_collision_box(nullptr, {}, false);
    QVERIFY(without_path->text().contains("(fichier existant)"));
  }

  void existing_choice_box_data() {
    QTest::addColumn<bool>("only_exact");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("buttons");
    // When all matches are exact copies, filing again is not offered, so only two buttons remain.
    QTest::newRow("exact copies only")
        << true << "Pièce déjà présente"
        << QStringList{"Considérer comme déjà rangée|" + role(QMessageBox::AcceptRole),
                       "Annuler|" + role(QMessageBox::RejectRole)};
    QTest::newRow("equivalent document")
        << false << "Correspondance possible"
        << QStringList{"Considérer comme déjà rangée|" + role(QMessageBox::AcceptRole),
                       "Ranger quand même|" + role(QMessageBox::DestructiveRole),
                       "Annuler|" + role(QMessageBox::RejectRole)};
  }

  void existing_choice_box() {
    QFETCH(bool, only_exact);
    QFETCH(QString, title);
    QFETCH(QStringList, buttons);
    // The first match is exact in both rows and only the second varies. One equivalent document
    // among the matches is thus enough to change the title, the icon and the buttons.
    const std::vector<ExistingFileMatch> matches{
        match(ExistingMatchKind::exact_binary, "2025/<b>x</b>.pdf"),
        match(only_exact ? ExistingMatchKind::exact_binary : ExistingMatchKind::document_equivalent, "autre.pdf")};
    const auto box = filing_prompts::build_existing_client_file_choice_box(nullptr, matches);
    QCOMPARE(box->windowTitle(), title);
    QCOMPARE(box->icon(), only_exact ? QMessageBox::Information : QMessageBox::Question);
    QCOMPARE(box->text(), only_exact
                              ? QStringLiteral("Cette pièce est déjà présente dans le dossier client.")
                              : QStringLiteral("Une pièce correspondant à ce document semble déjà présente dans le dossier client."));
    // Only the first match is named; "autre.pdf" does not appear.
    QCOMPARE(box->informativeText(), QStringLiteral("Emplacement : 2025/<b>x</b>.pdf"));
    // QMessageBox has no accessor for the format of its informative text, so the label is looked
    // up by the object name Qt gives it.
    QCOMPARE(label_format(*box, "qt_msgbox_informativelabel"), Qt::PlainText);
    QCOMPARE(label_text(*box, "qt_msgbox_informativelabel"), QStringLiteral("Emplacement : 2025/<b>x</b>.pdf"));
    QCOMPARE(buttons_of(*box), sorted(buttons));
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    save_shot(*box, only_exact ? "existing_box_exact" : "existing_box_equivalent");
  }

  // Each answer through a real modal run: a click, Escape, or the close button.
  void collision_answers_data() {
    // An action is either the exact text of a button to click or one of the bracketed words that
    // the test turns into a key press or a close.
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("decision");
    QTest::newRow("already") << "Considérer comme déjà rangée" << filing_records::RANGE_ANYWAY_ALREADY_V0;
    QTest::newRow("open") << "Ouvrir le fichier existant" << filing_records::RANGE_ANYWAY_OPEN_V0;
    QTest::newRow("range") << "Ranger quand même" << filing_records::RANGE_ANYWAY_RANGE_V0;
    QTest::newRow("cancel") << "Annuler" << filing_records::RANGE_ANYWAY_CANCEL_V0;
    QTest::newRow("escape") << "<escape>" << filing_records::RANGE_ANYWAY_CANCEL_V0;
    QTest::newRow("close") << "<close>" << filing_records::RANGE_ANYWAY_CANCEL_V0;
    // This test always asks with documentary false, where the default button is "Annuler", so
    // Enter cancels.
    QTest::newRow("enter") << "<enter>" << filing_records::RANGE_ANYWAY_CANCEL_V0;
  }

  void collision_answers() {
    QFETCH(QString, action);
    QFETCH(QString, decision);
    QStringList hooks;
    MessageBoxFilingPrompter prompter(nullptr, {.before = [&] { hooks << "before"; }, .after = [&] { hooks << "after"; }});
    on_next_box([&hooks, action](QMessageBox& box) {
      hooks << "shown";
      if (action == "<escape>") {
        QTest::keyClick(&box, Qt::Key_Escape);
      } else if (action == "<enter>") {
        QTest::keyClick(&box, Qt::Key_Return);
      } else if (action == "<close>") {
        box.close();
      } else {
        button_with(box, action)->click();
      }
    });
    QCOMPARE(prompter.prompt_range_anyway_collision_v0("/cabinet/acte.pdf", false), decision);
    // The full list is compared, so a hook that is skipped, run twice or run on the wrong side of
    // the box fails the test.
    QCOMPARE(hooks, (QStringList{"before", "shown", "after"}));
  }

  // The button Enter presses: accepting only where the existing file is the same document. The
  // box of exact copies sets no default: Enter goes to its first button, which has the focus.
  void default_button_data() {
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("default_text");
    QTest::addColumn<QString>("enter_decision");
    QTest::newRow("documentary equivalent")
        << "documentary" << "Considérer comme déjà rangée" << filing_records::RANGE_ANYWAY_ALREADY_V0;
    QTest::newRow("really different content")
        << "different" << "Annuler" << filing_records::RANGE_ANYWAY_CANCEL_V0;
    QTest::newRow("Pièce déjà présente")
        << "exact" << "" << filing_records::RANGE_ANYWAY_ALREADY_V0;
  }

  void default_button() {
    QFETCH(QString, prompt);
    QFETCH(QString, default_text);
    QFETCH(QString, enter_decision);
    QString shown_default;
    on_next_box([&shown_default](QMessageBox& box) {
      // The default is read before the key press, since Enter ends the box. A box without a
      // default leaves a null string.
      shown_default = box.defaultButton() == nullptr ? QString() : box.defaultButton()->text();
      QTest::keyClick(&box, Qt::Key_Return);
    });
    MessageBoxFilingPrompter prompter(nullptr);
    QString decision;
    if (prompt == "exact") {
      const auto choice = prompter.prompt_existing_client_file_choice_v0({match(ExistingMatchKind::exact_binary, "a.pdf")});
      // Turns the structured choice into the decision strings of the collision box, so one column
      // serves both prompts: a match means already filed, then range_anyway, and anything else is
      // a cancel.
      decision = choice.match ? filing_records::RANGE_ANYWAY_ALREADY_V0
                 : choice.range_anyway ? filing_records::RANGE_ANYWAY_RANGE_V0
                                       : filing_records::RANGE_ANYWAY_CANCEL_V0;
    } else {
      decision = prompter.prompt_range_anyway_collision_v0("/cabinet/acte.pdf", prompt == "documentary");
    }
    QCOMPARE(shown_default, default_text);
    QCOMPARE(decision, enter_decision);
  }

  void existing_answers_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<bool>("range_anyway");
    QTest::addColumn<bool>("has_match");
    // Exactly one of the three flags is true in each row, which checks that the outcomes exclude
    // each other.
    QTest::newRow("keep") << "Considérer comme déjà rangée" << false << false << true;
    QTest::newRow("range") << "Ranger quand même" << false << true << false;
    QTest::newRow("cancel") << "Annuler" << true << false << false;
    QTest::newRow("escape") << "<escape>" << true << false << false;
    QTest::newRow("close") << "<close>" << true << false << false;
  }

  void existing_answers() {
    QFETCH(QString, action);
    QFETCH(bool, cancelled);
    QFETCH(bool, range_anyway);
    QFETCH(bool, has_match);
    MessageBoxFilingPrompter prompter(nullptr);
    on_next_box([action](QMessageBox& box) {
      if (action == "<escape>") {
        QTest::keyClick(&box, Qt::Key_Escape);
      } else if (action == "<close>") {
        box.close();
      } else {
        button_with(box, action)->click();
      }
    });
    // The equivalent document comes before the exact copy on purpose: keeping must return "a.pdf",
    // the first in the caller's order, and not prefer the exact "b.pdf".
    const auto choice = prompter.prompt_existing_client_file_choice_v0(
        {match(ExistingMatchKind::document_equivalent, "a.pdf"), match(ExistingMatchKind::exact_binary, "b.pdf")});
    QCOMPARE(choice.cancelled, cancelled);
    QCOMPARE(choice.range_anyway, range_anyway);
    QCOMPARE(choice.match.has_value(), has_match);
    if (has_match) QCOMPARE(choice.match->relative_path, QStringLiteral("a.pdf"));
    // No match at all: cancelled without a box.
    QVERIFY(prompter.prompt_existing_client_file_choice_v0({}).cancelled);
  }
};

// Supplies main() with the application object that widgets need. The moc include below is required
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestFilingPrompts)
#include "test_filing_prompts.moc"
