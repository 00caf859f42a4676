// The template settings panel under the offscreen platform, its inputs, questions and warnings
// answered by a script: adding, renaming, removing and moving names on the draft, committing
// and discarding, and pictures written to screenshots/filing.

#include "filing/client_folder_template_model.h"
#include "filing/widgets/client_folder_template_settings_panel.h"
#include "foundation/zorva_storage_runtime.h"
#include "test_support.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QTimer>
#include <QPushButton>
#include <QtTest>

using client_folder_template_settings_panel::ClientFolderTemplateSettingsPanel;
using client_folder_template_settings_panel::TemplatePanelPrompts;

namespace {

// Resolves the managed template file through the storage runtime, so a test can compare its raw
// bytes before and after using the panel.
QString template_path() {
  return zorva_storage_runtime::write_path_for_managed_file(
      QString::fromLatin1(client_folder_template_model::TEMPLATE_FILE_NAME));
}

// Answers the panel's prompts from queues and records what it was shown.
struct ScriptedPrompts {
  // Answers are taken from the front, one per text prompt. A std::nullopt entry plays a cancelled
  // prompt, and so does an empty queue.
  QList<std::optional<QString>> typed;
  // Taken from the front, one per question. Once the queue is empty the answer is no, so an
  // unplanned question never confirms anything.
  QList<bool> confirmations;
  QStringList asked;     // "title|label|text"
  QStringList questions;  // "title|question|accept|reject"
  QStringList warnings;  // "title|message"

  // The callbacks capture this, so the script must outlive the panel and stay at the same address.
  // The tests therefore declare the script before the panel, which is then destroyed first.
  TemplatePanelPrompts prompts() {
    return {.ask_text =
                [this](QWidget*, const QString& title, const QString& label, const QString& text) {
                  asked << title + "|" + label + "|" + text;
                  return typed.isEmpty() ? std::nullopt : typed.takeFirst();
                },
            .confirm =
                [this](QWidget*, const QString& title, const QString& question, const QString& accept,
                       const QString& reject) {
                  questions << title + "|" + question + "|" + accept + "|" + reject;
                  // The empty check must come first, because takeFirst() needs a non-empty list.
                  return !confirmations.isEmpty() && confirmations.takeFirst();
                },
            .warn = [this](QWidget*, const QString& title, const QString& message) { warnings << title + "|" + message; }};
  }
};

// Matches the exact visible text, so changing a button's label in the panel means changing it here
// too. Gives nullptr when no button matches.
QPushButton* button(QWidget& panel, const QString& text) {
  for (QPushButton* candidate : panel.findChildren<QPushButton*>())
    if (candidate->text() == text) return candidate;
  return nullptr;
}

void click(QWidget& panel, const QString& text) {
  QPushButton* target = button(panel, text);
  // A failed check returns from this helper only: the test is marked as failed, but its next
  // statements still run.
  QVERIFY2(target, qPrintable(text));
  QTest::mouseClick(target, Qt::LeftButton);
}

// Finds the list by its object name, which the panel must keep.
QListWidget* list_of(QWidget& panel) { return panel.findChild<QListWidget*>(QStringLiteral("templateSubfolderList")); }

void select_row(QWidget& panel, int row) { list_of(panel)->setCurrentRow(row); }

// Writes beside the test executable. grab() renders the widget itself, so a panel that was never
// shown can be pictured too.
void save_shot(QWidget& widget, const QString& name) {
  const QString folder = QCoreApplication::applicationDirPath() + "/screenshots/filing";
  QDir().mkpath(folder);
  QVERIFY(widget.grab().save(folder + "/" + name + ".png"));
}

}  // namespace

class TemplatePanelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Qt Test runs this before each test, which resets the stored template to two names. A test that
  // needs other names sets them before building its panel.
  void init() { client_folder_template_model::set_template_subfolders_v0({"Pièces", "Actes"}); }

  void adding_names() {
    ScriptedPrompts script;
    ClientFolderTemplateSettingsPanel panel(nullptr, script.prompts());
    QCOMPARE(panel.draft_subfolders(), (QStringList{"Pièces", "Actes"}));
    // Five answers for five clicks: a slash is refused with a warning, " pièces " repeats "Pièces"
    // once trimmed and compared without case, nullopt cancels, blanks count as no name, and the
    // last is trimmed and added. Only the first one warns.
    script.typed = {QStringLiteral("a/b"), QStringLiteral(" pièces "), std::nullopt, QStringLiteral("   "),
                    QStringLiteral(" Correspondances ")};
    for (int attempt = 0; attempt < 5; ++attempt) click(panel, "+ Ajouter un sous-dossier");
    QCOMPARE(script.warnings, QStringList{"Nom invalide|Nom de sous-dossier ne doit pas contenir de slash."});
    QCOMPARE(script.asked.front(), QStringLiteral("Ajouter un sous-dossier|Nom :|"));
    QCOMPARE(panel.draft_subfolders(), (QStringList{"Pièces", "Actes", "Correspondances"}));
    QCOMPARE(list_of(panel)->currentRow(), 2);
    QVERIFY(panel.has_unsaved_changes());
  }

  void renaming_to_a_repeat_keeps_the_first_on_saving() {
    ScriptedPrompts script;
    ClientFolderTemplateSettingsPanel panel(nullptr, script.prompts());
    click(panel, "Renommer");  // no row selected: nothing asked
    QVERIFY(script.asked.isEmpty());
    select_row(panel, 1);
    // "CON" is refused and leaves the draft alone, so the second prompt still offers "Actes".
    // "pièces" is then accepted: unlike adding, renaming lets a repeat into the draft.
    script.typed = {QStringLiteral("CON"), QStringLiteral("pièces")};
    click(panel, "Renommer");
    QCOMPARE(script.warnings, QStringList{"Nom invalide|Nom de sous-dossier « CON » est un nom réservé Windows."});
    click(panel, "Renommer");
    QCOMPARE(script.asked, (QStringList{"Renommer|Nouveau nom :|Actes", "Renommer|Nouveau nom :|Actes"}));
    QCOMPARE(panel.draft_subfolders(), (QStringList{"Pièces", "pièces"}));
    QCOMPARE(list_of(panel)->currentRow(), 1);
    save_shot(panel, "template_panel_repeat");

    // Saving drops the repeat: of "Pièces" and "pièces", equal but for case, the first spelling
    // stays. The returned names, the list and the file must all agree afterwards.
    QCOMPARE(panel.commit_to_disk(), QStringList{"Pièces"});
    QVERIFY(!panel.has_unsaved_changes());
    QCOMPARE(list_of(panel)->count(), 1);
    QCOMPARE(client_folder_template_model::read_client_folder_template_file().subfolders, QStringList{"Pièces"});
  }

  void removing_asks_first() {
    ScriptedPrompts script;
    ClientFolderTemplateSettingsPanel panel(nullptr, script.prompts());
    select_row(panel, 0);
    // The refusal must keep row 0 selected, since the second click asks about the same name
    // without selecting it again.
    script.confirmations = {false, true};
    click(panel, "Supprimer");
    QCOMPARE(panel.draft_subfolders(), (QStringList{"Pièces", "Actes"}));
    click(panel, "Supprimer");
    QCOMPARE(script.questions,
             (QStringList{"Supprimer|Supprimer « Pièces » du modèle ?|Supprimer|Annuler",
                          "Supprimer|Supprimer « Pièces » du modèle ?|Supprimer|Annuler"}));
    QCOMPARE(panel.draft_subfolders(), QStringList{"Actes"});
    // "Actes" moves up into row 0 but must not become selected in place of the removed name.
    QVERIFY(list_of(panel)->selectedItems().isEmpty());
  }

  void moving_keeps_the_row_selected() {
    ScriptedPrompts script;
    client_folder_template_model::set_template_subfolders_v0({"A", "B", "C"});
    ClientFolderTemplateSettingsPanel panel(nullptr, script.prompts());
    select_row(panel, 0);
    click(panel, "Monter");
    QCOMPARE(panel.draft_subfolders(), (QStringList{"A", "B", "C"}));
    click(panel, "Descendre");
    QCOMPARE(panel.draft_subfolders(), (QStringList{"B", "A", "C"}));
    QCOMPARE(list_of(panel)->currentRow(), 1);
    // The first click takes "A" from row 1 to row 2. The second finds it in the last row and
    // changes nothing, just as "Monter" did in row 0.
    click(panel, "Descendre");
    click(panel, "Descendre");
    QCOMPARE(panel.draft_subfolders(), (QStringList{"B", "C", "A"}));
    QCOMPARE(list_of(panel)->currentRow(), 2);
    click(panel, "Monter");
    QCOMPARE(panel.draft_subfolders(), (QStringList{"B", "A", "C"}));
    QCOMPARE(list_of(panel)->currentRow(), 1);
  }

  void discarding_leaves_the_file() {
    const QByteArray before = test_support::read_file(template_path());
    ScriptedPrompts script;
    {
      // The inner scope destroys the panel before the file is compared, so a write made on closing
      // would be caught as well.
      ClientFolderTemplateSettingsPanel panel(nullptr, script.prompts());
      script.typed = {QStringLiteral("Expertises")};
      click(panel, "+ Ajouter un sous-dossier");
      select_row(panel, 0);
      click(panel, "Descendre");
      QVERIFY(panel.has_unsaved_changes());
      panel.discard_changes();
      QVERIFY(!panel.has_unsaved_changes());
      QCOMPARE(panel.draft_subfolders(), (QStringList{"Pièces", "Actes"}));
    }
    QCOMPARE(test_support::read_file(template_path()), before);
    ClientFolderTemplateSettingsPanel reopened(nullptr, script.prompts());
    QCOMPARE(reopened.draft_subfolders(), (QStringList{"Pièces", "Actes"}));
  }

  void pictures() {
    ScriptedPrompts script;
    client_folder_template_model::set_template_subfolders_v0(
        {"Correspondances", "Actes", "Pièces", "Procédure", "<b>Factures</b>"});
    ClientFolderTemplateSettingsPanel panel(nullptr, script.prompts());
    panel.resize(560, 420);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    select_row(panel, 1);
    save_shot(panel, "template_panel");
    panel.resize(360, 420);
    save_shot(panel, "template_panel_narrow");
    QCOMPARE(list_of(panel)->item(4)->text(), QStringLiteral("<b>Factures</b>"));
  }

  // The default question box: the name as plain text, "Supprimer" and "Annuler".
  void the_default_question_box() {
    client_folder_template_model::set_template_subfolders_v0({"<b>Factures</b>", "Actes"});
    ClientFolderTemplateSettingsPanel panel;
    panel.show();
    select_row(panel, 0);
    QStringList seen;
    // Must be queued before the click, which blocks while the modal box is open. The timer fires
    // inside the box's own event loop.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // With no box open, seen stays empty and the comparison after the click fails.
      if (!box) return;
      seen << box->windowTitle() << box->text() << (box->textFormat() == Qt::PlainText ? "plain" : "rich");
      QStringList buttons;
      for (QAbstractButton* choice : box->buttons()) buttons << choice->text();
      // Button order varies with platform and style, so the labels are sorted before comparing.
      buttons.sort();
      seen << buttons;
      save_shot(*box, "template_remove_question");
      // Pressing "Supprimer" closes the box and lets the blocked click return.
      for (QAbstractButton* choice : box->buttons())
        if (choice->text() == QLatin1String("Supprimer")) choice->click();
    });
    click(panel, "Supprimer");
    QCOMPARE(seen, (QStringList{"Supprimer", "Supprimer « <b>Factures</b> » du modèle ?", "plain", "Annuler",
                                "Supprimer"}));
    QCOMPARE(panel.draft_subfolders(), QStringList{"Actes"});
  }
};

QTEST_MAIN(TemplatePanelTest)
#include "test_template_panel.moc"
