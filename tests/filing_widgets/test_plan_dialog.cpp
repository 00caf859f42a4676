// The plan dialog under the offscreen platform with stand-in operations: the client section and
// its match, destinations across a change of client, same-content groups, renames, new
// subfolders and the template question, the wheel over closed lists, simulation, validation and
// the busy state, and a picture written to screenshots/filing.

#include "filing/client_folder_template_model.h"
#include "filing/widgets/plan_rangement_avance_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QtTest>

#include <stdexcept>

using namespace plan_rangement_avance_dialog;
using attachment_records::Attachment;
using plan_rangement_execute_v0::PlanExecuteRequest;
using plan_rangement_execute_v0::PlanExecuteResult;

namespace {

// Builds a piece with just the fields these tests need. The message identifier is derived from id,
// so "1" gives "<m-1@x>" and pieces with different ids come from different messages. Pass the same
// digest to several pieces to make them a same-content group.
Attachment attachment(const QString& filename, const QString& extension, const QString& id,
                      const QString& digest = {}, const QString& subject = {}) {
  Attachment item;
  item.filename = filename;
  item.extension = extension;
  item.attachment_id = id;
  item.message_id = QStringLiteral("<m-%1@x>").arg(id);
  item.content_sha256 = digest;
  item.mail_subject = subject;
  item.size_kb = 12;
  return item;
}

// Answers every box in the user's place and records what was shown.
struct Answers {
  QStringList shown;  // "title|text"
  // Without a value the rename box counts as cancelled.
  std::optional<QString> typed_name;
  // The pair holds the new folder's name first and its parent location second; no value means that
  // the box was cancelled.
  std::optional<std::pair<QString, QString>> new_subfolder;
  bool add_to_template = false;
  // True answers the simulation summary with "Fermer", false with "Retour au plan".
  bool close_simulation = true;
  // Reports are counted apart from shown, so a test can state that none appeared.
  int reports = 0;

  // Each lambda captures this and reads the answer when it is called. A test can thus change an
  // answer between two clicks on the same dialog, and this object must outlive the dialog.
  PlanNotices notices() {
    // One recorder serves the three boxes that only inform; those that need an answer have their
    // own.
    const auto record = [this](QWidget*, const QString& title, const QString& text) { shown << title + "|" + text; };
    return {.warn = record,
            .inform = record,
            .critical = record,
            .ask = [this](QWidget*, const QString& title, const QString& text) {
              // The question is recorded before it is answered, so the order of shown is the order
              // in which boxes appeared.
              shown << title + "|" + text;
              return add_to_template;
            },
            .input_text = [this](QWidget*, const QString& title, const QString& label, const QString& initial,
                                 const QString&) {
              // The initial text is recorded as a third part, which lets a test check what the
              // user would find in the field.
              shown << title + "|" + label + "|" + initial;
              return typed_name;
            },
            .new_subfolder = [this](QWidget*, const QString&, const std::vector<LocationOption>&, const QString&) {
              return new_subfolder;
            },
            .simulation = [this](QWidget*, const PlanSummary& summary, const QString& client) {
              // The lower-case first part tells this summary apart from the notice titled
              // "Simulation" that comes before it.
              shown << QStringLiteral("simulation|%1|%2").arg(client).arg(summary.total);
              return close_simulation;
            },
            .report = [this](QWidget*, const PlanExecuteResult&) { ++reports; }};
  }
  // Keeps the part before the first "|", for tests in which the order of the boxes matters more
  // than their wording.
  QStringList titles() const {
    QStringList result;
    for (const QString& line : shown) result << line.section('|', 0, 0);
    return result;
  }
};

// Takes the place of the disk and the mail rules behind the dialog. The operations read these
// fields at each call, so a test can replace execute after the dialog has been built.
struct StandIns {
  QStringList clients{"Dupont", "Martin"};
  // One folder is written with a backslash to show that the dialog turns it into
  // "Procédure/Expertise". Martin has no folders, which leaves room for tests that add some.
  QHash<QString, QStringList> subfolders{{"Dupont", {"Factures", "Procédure\\Expertise"}}, {"Martin", {}}};
  // No value means that no client folder matched.
  std::optional<QString> match = QStringLiteral("Dupont");
  int executions = 0;
  std::function<PlanExecuteResult(const PlanExecuteRequest&)> execute = [](const PlanExecuteRequest&) {
    return PlanExecuteResult{.ok = true, .executed = true};
  };

  // The returned operations point back to this object, which has to outlive the dialog. With
  // with_execute false the execute operation is an empty function, the case of a plan that can
  // only be simulated.
  PlanDialogOperations operations(bool with_execute = true) {
    return {.list_clients = [this] { return clients; },
            .list_subfolders = [this](const QString& client) { return subfolders.value(client); },
            .propose_client_name = [](const QString& sender) { return sender.toUpper(); },
            .match_client = [this](const QString&, const QStringList&, const QString&) { return match; },
            .open_attachment = {},
            .execute = with_execute ? std::function<PlanExecuteResult(const PlanExecuteRequest&)>(
                                          [this](const PlanExecuteRequest& request) {
                                            // Counted before the call, so that a run which throws
                                            // is counted as well.
                                            ++executions;
                                            return execute(request);
                                          })
                                    : nullptr};
  }
};

QString text_of(QWidget& dialog, const char* name) { return dialog.findChild<QLabel*>(name)->text(); }

// The rows in plan order (their creation order).
std::vector<QFrame*> rows_of(QWidget& dialog) {
  const QList<QFrame*> rows = dialog.findChildren<QFrame*>("planRow");
  return {rows.begin(), rows.end()};
}

// Every row uses the same object names for its lists, so the search has to start from the row and
// not from the dialog.
PlanWheelSafeComboBox* list_in(QFrame* row, const char* name) { return row->findChild<PlanWheelSafeComboBox*>(name); }

// Sends a wheel turn to the middle of the widget.
void send_wheel(QWidget* target, int delta) {
  const QPointF at(target->width() / 2.0, target->height() / 2.0);
  QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  // Delivery is immediate. If the list ignores the turn, Qt offers it to the parents, up to the
  // scroll area that holds the rows.
  QApplication::sendEvent(target, &event);
}

// Chooses an entry as a user would. Setting the index in code does not emit activated, which
// QComboBox keeps for user action, so the signal is emitted here by hand once the index is in
// place.
void choose(QComboBox* list, const QString& text) {
  const int index = list->findText(text);
  // A missing entry ends this helper and fails the test, with the text that was looked for as the
  // message.
  QVERIFY2(index >= 0, qPrintable(text));
  list->setCurrentIndex(index);
  Q_EMIT list->activated(index);
}

}  // namespace

// Each test builds the dialog with operations and notices that answer from memory, drives it
// through its named widgets, then reads the pieces, the execute request or the recorded boxes. The
// two helper objects are declared before the dialog, so they are destroyed after it. Outside
// simulation, validation runs through the event loop: tests that execute a plan have to wait for
// the count to rise before they check the outcome.
class PlanDialogTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The template is set once and shared by all tests in this program. The expected previews and
  // destinations for a new client depend on these two names.
  void initTestCase() { client_folder_template_model::set_template_subfolders_v0({"Correspondance", "Factures clients"}); }

  void one_piece_without_match_opens_on_a_new_client() {
    StandIns stand_ins;
    // No match and a single unrelated client: the dialog must not choose "Durand" just because it
    // is the only one.
    stand_ins.match = std::nullopt;
    stand_ins.clients = {"Durand"};
    Answers answers;
    PlanRangementAvanceDialog dialog({attachment("acte", "pdf", "1")}, "Maître Roux", "roux@x.org", "/cabinet",
                                     stand_ins.operations(), false, nullptr, answers.notices());
    QCOMPARE(text_of(dialog, "planHeader"), QString("Maître Roux — 1 pièce sélectionnée"));
    auto* clients = dialog.findChild<QComboBox*>("planClientList");
    QCOMPARE(clients->currentText(), QString("— Créer un nouveau dossier client —"));
    QCOMPARE(clients->itemText(0), QString("— Associer à un dossier existant —"));
    // The name comes from the operation that proposes one, which here puts the sender in capitals.
    QCOMPARE(dialog.findChild<QLineEdit*>("planNewClientName")->text(), QString("MAÎTRE ROUX"));
    QCOMPARE(text_of(dialog, "planClientHint"), QString("Aucun dossier client correspondant avec certitude."));
    QCOMPARE(text_of(dialog, "planTemplatePreview"), QString("Aperçu modèle : MAÎTRE ROUX · Correspondance, Factures clients"));
    // A new client adds one more part at the end of the summary; the other counters are shown even
    // at zero.
    QCOMPARE(text_of(dialog, "planSummary"),
             QString("1 pièces · 1 à ranger · 0 PDF · 0 déjà rangées · 0 ignorées · 0 sous-dossiers ajoutés · 1 nouveau client"));

    // This entry is a heading and not a client, so validation must stop with a single warning and
    // without a run.
    clients->setCurrentIndex(0);  // "— Associer à un dossier existant —"
    dialog.findChild<QPushButton*>("planValidate")->click();
    QCOMPARE(answers.shown, QStringList{"Client requis|Sélectionnez ou créez un dossier client avant de valider."});
    QCOMPARE(stand_ins.executions, 0);

    // Without a match operation, the proposed name matches an equivalent folder name.
    StandIns by_name;
    // The first folder has the same words in another order and without the accent, the second
    // differs from the proposed "MAÎTRE ROUX" only by its capitals. The second must win although
    // it is listed later.
    by_name.clients = {"Roux-Maitre", "maître roux"};
    PlanDialogOperations operations = by_name.operations();
    // An empty operation makes the dialog compare names by itself.
    operations.match_client = {};
    PlanRangementAvanceDialog matched({attachment("acte", "pdf", "1")}, "Maître Roux", {}, "/cabinet", operations, false,
                                      nullptr, answers.notices());
    QCOMPARE(matched.findChild<QComboBox*>("planClientList")->currentText(), QString("maître roux"));
    QCOMPARE(text_of(matched, "planClientHint"), QString("Dossier client existant détecté : maître roux"));
  }

  void a_new_client_brings_its_template_destinations() {
    StandIns stand_ins;
    Answers answers;
    PlanRangementAvanceDialog dialog({attachment("facture_2026", "pdf", "1"), attachment("expertise", "pdf", "2")},
                                     "Dupont SA", {}, "/cabinet", stand_ins.operations(), false, nullptr, answers.notices());
    // The matched client already has a folder that fits each piece, so nothing has to be created
    // for the first one.
    QCOMPARE(dialog.pieces()[0].destination_rel, QString("Factures"));
    QCOMPARE(dialog.pieces()[1].destination_rel, QString("Procédure/Expertise"));
    QVERIFY(!dialog.pieces()[0].pending_create);

    // The entries are the heading at 0, Dupont at 1, Martin at 2 and the new client at 3.
    dialog.findChild<QComboBox*>("planClientList")->setCurrentIndex(3);  // new client
    // The destination is worked out again from the template. "Factures clients" fits the invoice
    // but does not exist yet for this client, hence pending_create.
    QCOMPARE(dialog.pieces()[0].destination_rel, QString("Factures clients"));
    QVERIFY(dialog.pieces()[0].pending_create);
    // Nothing in the template fits this piece. An empty destination stands for the client's own
    // folder, which needs no subfolder to be created.
    QCOMPARE(dialog.pieces()[1].destination_rel, QString());
    QVERIFY(!dialog.pieces()[1].pending_create);
    const std::vector<QFrame*> rows = rows_of(dialog);
    QCOMPARE(list_in(rows[0], "planDestination")->currentText(), QString("Factures clients"));
    // The list shows the client's name where the piece holds an empty destination.
    QCOMPARE(list_in(rows[1], "planDestination")->currentText(), QString("DUPONT SA"));
    QCOMPARE(list_in(rows[1], "planDestination")->itemText(list_in(rows[1], "planDestination")->count() - 1),
             QString("+ Nouveau sous-dossier…"));

    // The request can be built without validating, which allows its content to be checked without
    // a run.
    const PlanExecuteRequest request = dialog.build_execute_request();
    QVERIFY(request.create_client);
    QCOMPARE(request.client_name, QString("DUPONT SA"));
    // The whole template goes into the request, including "Correspondance", which no piece uses.
    QCOMPARE(request.template_subfolders, (QStringList{"Correspondance", "Factures clients"}));
    QCOMPARE(request.pieces.size(), std::size_t(2));
    QCOMPARE(request.pieces[0].destination_rel, QString("Factures clients"));
    QVERIFY(request.pieces[0].pending_create);
    QVERIFY(request.pieces[0].attachment.has_value());
    QCOMPARE(request.cabinet_root, QString("/cabinet"));
    QVERIFY(request.account_scope.isEmpty());

    // An existing client must not receive the template folders, so going back has to empty them
    // again.
    dialog.findChild<QComboBox*>("planClientList")->setCurrentIndex(1);  // back to Dupont
    QVERIFY(dialog.build_execute_request().template_subfolders.isEmpty());
  }

  // Ignoring one piece ignores every piece with the same content, and taking one out of that state
  // gives the others back the action each had before. Other actions stay with the piece they were
  // chosen for.
  void same_content_pieces_are_ignored_and_restored_together() {
    const QString digest = QString(64, QLatin1Char('d'));
    StandIns stand_ins;
    Answers answers;
    // The third digest is in capitals to show that the comparison does not depend on case. The
    // fourth piece has none and stays outside the group.
    PlanRangementAvanceDialog dialog({attachment("logo", "png", "1", digest), attachment("logo", "png", "2", digest),
                                      attachment("logo", "png", "3", digest.toUpper()), attachment("acte", "pdf", "4")},
                                     "Dupont", {}, "/cabinet", stand_ins.operations(), false, nullptr, answers.notices());
    std::vector<QFrame*> rows = rows_of(dialog);
    // Set first so that piece 1 has an action of its own to get back later. A restoration that put
    // "Ranger" everywhere would fail on it.
    list_in(rows[1], "planAction")->setCurrentText("Convertir en PDF + conserver original");
    list_in(rows[0], "planAction")->setCurrentText("Ignorer");
    QStringList actions;
    for (const PlanPieceState& piece : dialog.pieces()) actions << piece.action;
    QCOMPARE(actions, (QStringList{"Ignorer", "Ignorer", "Ignorer", "Ranger"}));
    QCOMPARE(list_in(rows[2], "planAction")->currentText(), QString("Ignorer"));
    // An ignored piece goes nowhere, so its destination is locked, including in a row changed
    // through its group.
    QVERIFY(!list_in(rows[2], "planDestination")->isEnabled());

    // The choice is made on another row than the one that ignored the group. Piece 2 takes the new
    // action, piece 0 returns to "Ranger" and piece 1 to its conversion.
    list_in(rows[2], "planAction")->setCurrentText("Déjà rangée");
    actions.clear();
    for (const PlanPieceState& piece : dialog.pieces()) actions << piece.action;
    QCOMPARE(actions, (QStringList{"Ranger", "Convertir en PDF + conserver original", "Déjà rangée", "Ranger"}));
    QCOMPARE(list_in(rows[1], "planAction")->currentText(), QString("Convertir en PDF + conserver original"));
    QVERIFY(list_in(rows[1], "planDestination")->isEnabled());
    // Pieces 0 and 3 are to be filed, piece 1 is converted and piece 2 is already filed, which
    // makes four. Only the first five parts are compared.
    QCOMPARE(text_of(dialog, "planSummary").section(" · ", 0, 4),
             QString("4 pièces · 2 à ranger · 1 PDF · 1 déjà rangées · 0 ignorées"));
  }

  void renames_data() {
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("planned");  // empty: refused
    QTest::addColumn<QString>("warning");
    // The dots of a date are taken as an attempt to change the extension, so the name is refused
    // and nothing is planned.
    QTest::newRow("date with dots") << "pdf" << "Jugement 12.03.2024" << ""
                                    << "Extension protégée|Modifiez uniquement le nom de base. L'extension « .pdf » est conservée.";
    // The piece's own extension is removed whatever its case, so "X.PDF" plans "X" and the name
    // does not end in a doubled extension.
    QTest::newRow("own extension in capitals") << "pdf" << "X.PDF" << "X" << "";
    // The blanks left in front of the removed extension go as well.
    QTest::newRow("own extension after blanks") << "docx" << "Conclusions  .docx" << "Conclusions" << "";
    QTest::newRow("reserved name") << "pdf" << "prn" << ""
                                   << "Nom invalide|Le nom de fichier";
    // The warning is compared as a prefix. A title alone, as here, leaves the rest of the message
    // free.
    QTest::newRow("trailing dot") << "pdf" << "x." << "" << "Nom invalide|";
    QTest::newRow("slash") << "pdf" << "a/b" << "" << "Nom invalide|Le nom contient des caractères non autorisés (/ \\ : * ? \" < > |).";
    QTest::newRow("dots only") << "pdf" << ".." << "" << "Nom invalide|";
    // The 300 characters are kept in full in the plan; the dialog does not shorten them.
    QTest::newRow("long name") << "pdf" << QString(300, QLatin1Char('n')) << QString(300, QLatin1Char('n')) << "";
    QTest::newRow("markup refused") << "pdf" << "<b>Pièce</b>" << "" << "Nom invalide|Le nom contient";
    // Unlike "<" and ">", the ampersand is allowed, and the entity must not be decoded into a
    // single character.
    QTest::newRow("entity kept as text") << "pdf" << "Pièce &amp; 1" << "Pièce &amp; 1" << "";
  }
  void renames() {
    QFETCH(QString, extension);
    QFETCH(QString, typed);
    QFETCH(QString, planned);
    QFETCH(QString, warning);
    StandIns stand_ins;
    Answers answers;
    answers.typed_name = typed;
    PlanRangementAvanceDialog dialog({attachment("scan_001", extension, "1")}, "Dupont", {}, "/cabinet",
                                     stand_ins.operations(), false, nullptr, answers.notices());
    QFrame* row = rows_of(dialog).front();
    row->findChild<QPushButton*>("planRename")->click();
    // The field offers the name without its extension, which the label says is protected.
    QCOMPARE(answers.shown.front(), QStringLiteral("Renommer|Nouveau nom (extension .%1 protégée) :|scan_001").arg(extension));
    // After a refusal this is still empty, so the piece keeps its source name.
    QCOMPARE(dialog.pieces().front().planned_stem, planned);
    if (warning.isEmpty()) {
      QCOMPARE(answers.shown.size(), 1);
      QCOMPARE(row->findChild<QLabel*>("planPieceName")->text(), planned + "." + extension);
      // Once renamed, the row shows the planned name and the tooltip keeps the source name within
      // reach.
      QVERIFY(row->findChild<QLabel*>("planPieceName")->toolTip().contains("Source : scan_001." + extension));
    } else {
      QCOMPARE(answers.shown.size(), 2);
      // The second box is the refusal; the first was the rename box itself.
      QVERIFY2(answers.shown.back().startsWith(warning), qPrintable(answers.shown.back()));
      QCOMPARE(row->findChild<QLabel*>("planPieceName")->toolTip(), QString("Double-clic pour ouvrir la pièce"));
    }
  }

  void nested_new_subfolders_and_the_template_question() {
    StandIns stand_ins;
    Answers answers;
    PlanRangementAvanceDialog dialog({attachment("rapport", "pdf", "1"), attachment("note", "pdf", "2")}, "Martin", {},
                                     "/cabinet", stand_ins.operations(), false, nullptr, answers.notices());
    // The match gives Dupont, so the test moves to Martin, who has no folders. The pending ones
    // are then exactly those added below.
    dialog.findChild<QComboBox*>("planClientList")->setCurrentText("Martin");
    std::vector<QFrame*> rows = rows_of(dialog);
    // An empty parent places the folder directly in the client's folder.
    answers.new_subfolder = std::pair(QString("Procédure"), QString());
    answers.add_to_template = true;
    choose(list_in(rows[0], "planDestination"), "+ Nouveau sous-dossier…");
    // The parent is itself only planned so far: a pending folder must be usable as a location
    // before anything exists on disk.
    answers.new_subfolder = std::pair(QString("Expertise"), QString("Procédure"));
    answers.add_to_template = false;
    choose(list_in(rows[0], "planDestination"), "+ Nouveau sous-dossier…");
    // The destination joins parent and name, and the row that asked for the folder selects it.
    QCOMPARE(dialog.pieces()[0].destination_rel, QString("Procédure/Expertise"));
    QVERIFY(dialog.pieces()[0].pending_create);
    QCOMPARE(list_in(rows[0], "planDestination")->currentText(), QString("Procédure/Expertise"));
    // Entry 0 is the client's folder, so a position above 0 means a real entry in the other row's
    // list.
    QVERIFY(list_in(rows[1], "planDestination")->findText("Procédure/Expertise") > 0);  // offered to every row
    QVERIFY(text_of(dialog, "planSummary").endsWith("2 sous-dossiers ajoutés"));
    QCOMPARE(answers.shown.first(), QString("Modèle de dossier client|Ajouter « Procédure » au modèle des futurs dossiers "
                                            "clients ?\n(Mémorisé dans le plan — écriture du modèle uniquement à la validation.)"));
    const PlanExecuteRequest request = dialog.build_execute_request();
    // The parent comes before its child, the order in which they can be created. Only the folder
    // answered with yes appears among the template additions.
    QCOMPARE(request.pending_subfolders, (QStringList{"Procédure", "Procédure/Expertise"}));
    QCOMPARE(request.template_additions, QStringList{"Procédure"});

    // A cancelled dialog keeps the earlier choice; without a client the flow is refused.
    answers.new_subfolder = std::nullopt;
    // Selecting the "+" entry already moved the list, so a cancelled box has to put it back on the
    // earlier destination.
    choose(list_in(rows[1], "planDestination"), "+ Nouveau sous-dossier…");
    QCOMPARE(list_in(rows[1], "planDestination")->currentText(), QString("Martin"));
    // Back on the heading there is no client to create a folder in, so the flow ends with a
    // warning.
    dialog.findChild<QComboBox*>("planClientList")->setCurrentIndex(0);
    choose(list_in(rows_of(dialog)[1], "planDestination"), "+ Nouveau sous-dossier…");
    QCOMPARE(answers.titles().last(), QString("Client requis"));
  }

  // Uses the real notices instead of the recorded ones, because the default button belongs to the
  // box itself.
  void the_template_question_defaults_to_no() {
    std::optional<QMessageBox::StandardButton> default_button;
    // ask() blocks in its own event loop until the box closes. The timer is therefore set
    // beforehand; it fires inside that loop, reads the default button and clicks it, which lets
    // ask() return.
    QTimer::singleShot(0, [&default_button] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      default_button = box->standardButton(box->defaultButton());
      box->defaultButton()->click();
    });
    QVERIFY(!qt_plan_notices().ask(nullptr, "Modèle de dossier client", "Ajouter ?"));
    // A box that was not found leaves the value empty, which also fails here.
    QCOMPARE(default_button, std::optional(QMessageBox::No));
  }

  void the_wheel_over_a_closed_list_scrolls_the_rows() {
    std::vector<Attachment> attachments;
    // Two hundred rows cannot fit in the window, so the area has a range to scroll.
    for (int index = 0; index < 200; ++index) attachments.push_back(attachment(QStringLiteral("pièce %1").arg(index), "pdf", QString::number(index)));
    StandIns stand_ins;
    Answers answers;
    PlanRangementAvanceDialog dialog(attachments, "Dupont", {}, "/cabinet", stand_ins.operations(), false, nullptr,
                                     answers.notices());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* area = dialog.findChild<QScrollArea*>("planRows");
    // The second row lies near the top and is in view before any scrolling.
    PlanWheelSafeComboBox* action = list_in(rows_of(dialog)[1], "planAction");
    QCOMPARE(area->verticalScrollBar()->value(), 0);
    send_wheel(action, -120);
    QVERIFY(area->verticalScrollBar()->value() > 0);
    QCOMPARE(action->currentText(), QString("Ranger"));
  }

  void simulation_never_executes() {
    // The outcome must be the same with and without an execute operation, since simulation has no
    // use for one.
    for (const bool with_execute : {false, true}) {
      StandIns stand_ins;
      Answers answers;
      // The first summary is answered with "Retour au plan", the second with "Fermer".
      answers.close_simulation = false;
      PlanRangementAvanceDialog dialog({attachment("acte", "pdf", "1")}, "Dupont", {}, "/cabinet",
                                       stand_ins.operations(with_execute), true, nullptr, answers.notices());
      dialog.show();
      dialog.findChild<QPushButton*>("planValidate")->click();
      // Two boxes in a fixed order: first the notice that nothing is changed on disk, then the
      // summary.
      QCOMPARE(answers.titles(), (QStringList{"Simulation", "simulation"}));
      QVERIFY(answers.shown.front().startsWith("Simulation|Validation simulée : aucune modification disque.\n"));
      QCOMPARE(answers.shown.back(), QString("simulation|Dupont|1"));
      QVERIFY(dialog.isVisible());  // "Retour au plan"
      answers.close_simulation = true;
      dialog.findChild<QPushButton*>("planValidate")->click();
      // Closing the summary accepts the dialog although no plan was run.
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
      QCOMPARE(stand_ins.executions, 0);
    }
  }

  void validation_paints_the_busy_state_then_executes() {
    StandIns stand_ins;
    Answers answers;
    const std::vector<Attachment> handed{attachment("acte", "pdf", "1"), attachment("logo", "png", "2")};
    PlanRangementAvanceDialog dialog(handed, "Dupont", "d@x.org", "/cabinet", stand_ins.operations(), false, nullptr,
                                     answers.notices());
    dialog.show();
    auto* validate = dialog.findChild<QPushButton*>("planValidate");
    QString text_during_run;
    bool busy_shown = false;
    // The widgets are read from inside the run, the only moment at which the busy state is on. The
    // checks come later, from values stored here.
    stand_ins.execute = [&](const PlanExecuteRequest& request) {
      text_during_run = validate->text();
      busy_shown = dialog.findChild<QProgressBar*>("planBusyBar")->isVisible() &&
                   dialog.findChild<QLabel*>("planBusyLine")->text() == "Rangement en cours…";
      // The button is enabled by force, because a disabled one would swallow the click. The count
      // of 1 below then shows that the dialog itself refuses a second run.
      validate->setEnabled(true);
      validate->click();  // a second validation from inside the run does nothing
      PlanExecuteResult result{.ok = true, .executed = true};
      result.results.push_back({.key = request.pieces[0].key, .action = "Ranger", .ok = true, .detail = "ranged"});
      return result;
    };
    validate->click();
    // The run is put off so that the busy state can be painted first; executed at once, it would
    // freeze the window before the change could be seen.
    QCOMPARE(stand_ins.executions, 0);  // waits for the event loop
    QTRY_COMPARE(stand_ins.executions, 1);
    QCOMPARE(text_during_run, QString("Rangement en cours…"));
    QVERIFY(busy_shown);
    QCOMPARE(answers.reports, 1);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // The caption goes back to its normal text even though the dialog has closed.
    QCOMPARE(validate->text(), QString("Valider le plan de rangement"));
    QCOMPARE(handed[1].filename, QString("logo"));
    // Validation does not change the status of the attachments handed in by the caller.
    QCOMPARE(handed[1].status, attachment_records::PieceStatus::A_RANGER);
  }

  // Two kinds of failure, one after the other on the same dialog: an exception, then a result
  // refused before execution. Both must leave a plan that can be validated again.
  void failed_executions_keep_the_plan_open() {
    StandIns stand_ins;
    Answers answers;
    PlanRangementAvanceDialog dialog({attachment("acte", "pdf", "1")}, "Dupont", {}, "/cabinet", stand_ins.operations(),
                                     false, nullptr, answers.notices());
    dialog.show();
    auto* validate = dialog.findChild<QPushButton*>("planValidate");
    // The text of the exception is what the user reads below the general message.
    stand_ins.execute = [](const PlanExecuteRequest&) -> PlanExecuteResult { throw std::runtime_error("disque plein"); };
    validate->click();
    // The count rises before the exception is thrown, yet the error box is recorded within the
    // same round of the event loop, so it can be checked right after.
    QTRY_COMPARE(stand_ins.executions, 1);
    QCOMPARE(answers.shown.last(), QString("Erreur d'exécution|Le plan n'a pas pu être exécuté.\n\ndisque plein"));
    QVERIFY(dialog.isVisible());
    QVERIFY(validate->isEnabled());

    stand_ins.execute = [](const PlanExecuteRequest&) {
      PlanExecuteResult result{.aborted_preflight = true};
      // The first value is a code for programs, the second the sentence for the user. Only the
      // sentence appears in the message.
      result.preflight_issues.push_back({"cabinet_missing", "Dossier cabinet introuvable : /cabinet"});
      return result;
    };
    validate->click();
    QTRY_COMPARE(stand_ins.executions, 2);
    QCOMPARE(answers.shown.last(), QString("Plan non exécuté|Plan annulé (préflight)\n\n- Dossier cabinet introuvable : /cabinet"));
    QVERIFY(dialog.isVisible());
    // A report describes a plan that ran, so neither failure opens one.
    QCOMPARE(answers.reports, 0);
  }

  // Clicks on "Valider" and closings of the dialog while a plan runs: asked at once, or queued
  // for the event loop, none starts a second execution or closes the dialog over the plan, also
  // when the plan failed or was refused and may be validated again.
  void input_during_a_run_neither_runs_it_again_nor_closes_the_dialog_data() {
    // The three outcomes end differently: the first closes the dialog, while the other two free
    // the button again and so could let a queued click through.
    QTest::addColumn<QString>("outcome");
    QTest::newRow("executed") << "executed";
    QTest::newRow("failed") << "failed";
    QTest::newRow("refused") << "refused";
  }
  void input_during_a_run_neither_runs_it_again_nor_closes_the_dialog() {
    QFETCH(QString, outcome);
    StandIns stand_ins;
    Answers answers;
    PlanRangementAvanceDialog dialog({attachment("acte", "pdf", "1")}, "Dupont", {}, "/cabinet", stand_ins.operations(),
                                     false, nullptr, answers.notices());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* validate = dialog.findChild<QPushButton*>("planValidate");
    const QPoint centre = validate->rect().center();
    bool closed_mid_plan = false;
    stand_ins.execute = [&](const PlanExecuteRequest& request) {
      // These two act at once, while the plan is running, and both have to be refused.
      dialog.close();
      QTest::keyClick(&dialog, Qt::Key_Escape);
      // The result goes into a flag because QVERIFY returns without a value and cannot be used in
      // a lambda that returns one.
      closed_mid_plan = !dialog.isVisible();
      // Press and release are queued and reach the button only after the run, as clicks made
      // during a frozen window would. The press reports the left button as held, the release
      // reports none. The queue owns the events, hence new.
      for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
        QCoreApplication::postEvent(validate, new QMouseEvent(type, centre, validate->mapToGlobal(centre), Qt::LeftButton,
                                                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                                              Qt::NoModifier));
      // A close request is queued too, to test that it is not honoured late, on a plan that failed
      // and is still open.
      QCoreApplication::postEvent(&dialog, new QCloseEvent);
      if (outcome == "failed") throw std::runtime_error("disque plein");
      PlanExecuteResult result;
      result.ok = result.executed = outcome == "executed";
      result.aborted_preflight = outcome == "refused";
      if (outcome == "executed")
        result.results.push_back({.key = request.pieces[0].key, .action = "Ranger", .ok = true, .detail = "ranged"});
      return result;
    };
    validate->click();
    QTRY_COMPARE(stand_ins.executions, 1);
    // Two rounds are needed: the first delivers what was queued, and a click that got through
    // would only schedule its run, which the second would then start.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(stand_ins.executions, 1);
    QVERIFY(!closed_mid_plan);
    if (outcome == "executed") {
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
      QCOMPARE(answers.reports, 1);
    } else {
      QVERIFY(dialog.isVisible());
      QVERIFY(validate->isEnabled());
      // Exactly one box: a second failure notice would betray a second run.
      QCOMPARE(answers.titles(), QStringList{outcome == "failed" ? "Erreur d'exécution" : "Plan non exécuté"});
      // The plan can still be closed once it has ended.
      dialog.close();
      QVERIFY(!dialog.isVisible());
    }
  }

  void screenshot() {
    const QString digest = QString(64, QLatin1Char('e'));
    StandIns stand_ins;
    Answers answers;
    PlanRangementAvanceDialog dialog(
        {attachment("facture_2026", "pdf", "1"), attachment("expertise médicale", "docx", "2"),
         attachment("logo", "png", "3", digest), attachment("logo", "png", "4", digest), attachment("<b>note</b> &amp;", "txt", "5")},
        "Dupont SA", {}, "/cabinet", stand_ins.operations(), false, nullptr, answers.notices());
    // Row 3 has the same content and follows, so the picture shows an ignored group as well as
    // ordinary rows.
    list_in(rows_of(dialog)[2], "planAction")->setCurrentText("Ignorer");
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QString folder = QCoreApplication::applicationDirPath() + "/screenshots/filing";
    QVERIFY(QDir().mkpath(folder));
    const QImage image = dialog.grab().toImage();
    QVERIFY(image.save(folder + "/plan_dialog.png"));
    QSet<QRgb> colours;
    // A step of 7 pixels keeps the count short on this larger window and still meets more than
    // eight colours.
    for (int y = 0; y < image.height(); y += 7)
      for (int x = 0; x < image.width(); x += 7) colours.insert(image.pixel(x, y));
    QVERIFY(colours.size() > 8);
  }
};

QTEST_MAIN(PlanDialogTest)
#include "test_plan_dialog.moc"
