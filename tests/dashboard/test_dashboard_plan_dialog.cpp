// Opening the advanced filing plan from the pieces view, with a stand-in for the plan dialog:
// the warnings before it opens, the copies and operations it is given, the client match it
// proposes, simulation without mail data, and the action panel's button.

#include "pieces_fixture.h"
#include "test_support.h"

#include "filing/client_folder_suggestion.h"
#include "filing/widgets/plan_rangement_avance_dialog.h"
#include "tracking/account_scopes.h"
#include "tracking/state/ranged_state.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace pieces_fixture;
using plan_rangement_avance_dialog::PlanDialogOperations;

namespace {

// Drives a dashboard window through the opening of the filing plan, with the folder chooser and
// the plan dialog replaced by lambdas that answer or record at once. A test loads a scan with
// show(), marks pieces with tick(), asks for the plan, then reads the warnings in recorder_ or the
// arguments captured in opened_. show() has to come before tick(), which can only mark pieces the
// window already holds. The window and the captures are renewed for each test, while the cabinet
// folder on disk lives as long as the test object and carries over.
const QString DURAND = QStringLiteral("durand@cabinet.test");

// What the window handed to the plan dialog.
struct Opened {
  std::vector<Attachment> pieces;
  QString sender_name;
  QString sender_email;
  QString cabinet_root;
  PlanDialogOperations operations;
  bool prototype_only = true;
};

// Keeps the order of the pieces, so comparing the result checks their sequence as well as their
// presence.
QStringList names_of(const std::vector<Attachment>& pieces) {
  QStringList names;
  for (const Attachment& piece : pieces) names << piece.full_name();
  return names;
}

}  // namespace

class TestDashboardPlanDialog : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init();
  void cleanup() { window_.reset(); }
  void opening_warnings();
  void pieces_missing_from_the_scan_are_listed();
  void no_root_folder_opens_no_plan();
  void opens_with_copies_of_the_ticked_pieces_and_the_operations();
  void client_match_data();
  void client_match();
  void simulation_without_mail_data();
  void the_action_panel_button_opens_the_plan();

 private:
  void show(const std::vector<ScannedAttachment>& scan, bool real = true);
  void tick(const QString& message_id);

  Recorder recorder_;
  std::vector<Opened> opened_;
  // What the replaced folder chooser returns; it stays empty in these tests, like a chooser the
  // user cancels.
  QString chosen_root_;
  QTemporaryDir cabinet_;
  // Declared last so that it is destroyed first: the window's collaborators hold lambdas that use
  // the members above.
  std::unique_ptr<PJDashboardWindow> window_;
};

void TestDashboardPlanDialog::init() {
  reset_pieces_state();
  recorder_ = {};
  opened_.clear();
  chosen_root_.clear();
  DashboardWindowCollaborators made = collaborators(recorder_);
  // Reads chosen_root_ when called, not when installed, so a test could still set it after init().
  made.prompts.choose_directory = [this](QWidget*, const QString&, const QString&) { return chosen_root_; };
  // Both replacements must be in place before the window is built from these collaborators.
  made.filing.open_plan_dialog = [this](QWidget*, std::vector<Attachment> pieces, const QString& name,
                                        const QString& email, const QString& root, PlanDialogOperations operations,
                                        bool prototype_only) {
    // The pieces and operations are moved into opened_, so a test can inspect and call them after
    // the window's opening call has returned.
    opened_.push_back({std::move(pieces), name, email, root, std::move(operations), prototype_only});
    // Returns straight away instead of running a modal loop, which would block the test.
    return false;
  };
  window_ = std::make_unique<PJDashboardWindow>(DashboardWindowOptions{.collaborators = made});
  window_->resize(1300, 800);
  window_->show();
  // mkpath also succeeds on a folder that exists, so repeating this before every test is harmless.
  // The nested path gives the client two levels of subfolders to list.
  QVERIFY(QDir(cabinet_.path()).mkpath("Jean Durand/Procédure/Expertise"));
  QVERIFY(QDir(cabinet_.path()).mkpath("Martin"));
}

// Loads the scan, then brings the pieces to their wanted statuses in a second step, and selects
// the durand card if the scan has one. An empty scan therefore leaves no card selected.
void TestDashboardPlanDialog::show(const std::vector<ScannedAttachment>& scan, bool real) {
  window_->pieces_model().set_displaying_real_data(real);
  window_->reload_senders_from_scan_results(scan);
  window_->refresh_all();
  // Statuses other than "À ranger" as a filing or an ignore leaves them.
  std::vector<PieceStatusOutcome> handled;
  for (const PiecesModel::SenderAttachment& pair : window_->all_attachments()) {
    for (const ScannedAttachment& item : scan) {
      // Pairs window pieces with scan items by message id alone, so each piece in a test's scan
      // needs its own id.
      if (item.mail.message_id == pair.attachment.message_id && item.status != PieceStatus::A_RANGER)
        handled.push_back({piece_key_of(pair.attachment), item.status});
    }
  }
  window_->pieces_page().apply_piece_status_outcomes(handled);
  if (const Sender* durand = find_sender_by_email(window_->senders(), DURAND)) window_->on_sender_selected(*durand);
}

// Sets the flag on the window's own attachments through references, without going through a
// checkbox. An unknown id changes nothing and raises no error.
void TestDashboardPlanDialog::tick(const QString& message_id) {
  for (Sender& sender : window_->senders()) {
    for (Attachment& attachment : sender.attachments) {
      if (attachment.message_id == message_id) attachment.selected = true;
    }
  }
}

// Three attempts, one warning each: no card selected, a card with nothing ticked, then only
// handled pieces ticked. The root folder is saved first so that its own warning cannot take their
// place.
void TestDashboardPlanDialog::opening_warnings() {
  window_->save_cabinet_root_folder(cabinet_.path());
  show({});
  window_->on_open_plan_rangement_avance_v0();
  // Ticked pieces already filed or ignored do not count.
  show({piece("11", "acte", "pdf", DURAND), piece("12", "jugement", "pdf", DURAND, PieceStatus::DEJA_RANGEE),
        piece("13", "note", "pdf", DURAND, PieceStatus::IGNOREE)});
  window_->on_open_plan_rangement_avance_v0();
  tick("12");
  tick("13");
  window_->on_open_plan_rangement_avance_v0();
  // The recorder stores a warning as its title, a bar, then its text; the exact list also proves
  // that no attempt warned twice.
  QCOMPARE(recorder_.warnings,
           (QStringList{"Plan de rangement|Sélectionnez une carte expéditeur avant d'ouvrir le plan.",
                        "Aucune sélection|Cochez au moins une pièce à ranger avant d'ouvrir le plan.",
                        "Aucune sélection|Cochez au moins une pièce à ranger avant d'ouvrir le plan."}));
  QVERIFY(opened_.empty());
}

// One piece with an attachment id and eleven without are all ticked. The warning must name only
// those without, stop after ten, and keep the plan closed even though one piece could be found.
void TestDashboardPlanDialog::pieces_missing_from_the_scan_are_listed() {
  window_->save_cabinet_root_folder(cabinet_.path());
  // Pieces without an attachment id find no scan result.
  std::vector<ScannedAttachment> scan{piece("10", "present", "pdf", DURAND)};
  QStringList lines;
  // Gives message ids 21 to 31, clear of the 10 used by the piece that can be found.
  for (int number = 1; number <= 11; ++number) {
    ScannedAttachment item = piece(QString::number(20 + number), QStringLiteral("p%1").arg(number), "pdf", DURAND);
    item.mail.attachment_id.clear();
    scan.push_back(item);
  }
  show(scan);
  // The expected lines are read from the card instead of the loop above, because the warning
  // follows the card's order, not the order of creation.
  for (const Attachment& attachment : window_->active_sender()->attachments) {
    if (attachment.attachment_id.isEmpty()) lines << "- " + attachment.full_name();
  }
  QCOMPARE(lines.size(), 11);
  for (Attachment& attachment : window_->senders().front().attachments) attachment.selected = true;
  window_->on_open_plan_rangement_avance_v0();
  // With eleven lines, mid(0, 10) drops the last one, and the exact comparison shows that nothing
  // is added to say so.
  QCOMPARE(recorder_.warnings, QStringList{"Rangement impossible|Certaines pièces sont introuvables dans les mails "
                                           "analysés :\n\n" + lines.mid(0, 10).join('\n')});
  QVERIFY(opened_.empty());
}

// No root is saved and the chooser answers with an empty path, so the plan is refused and the
// empty answer must not be stored as the root.
void TestDashboardPlanDialog::no_root_folder_opens_no_plan() {
  show({piece("11", "acte", "pdf", DURAND)});
  tick("11");
  window_->on_open_plan_rangement_avance_v0();
  QCOMPARE(recorder_.warnings, QStringList{"Dossier principal cabinet|Veuillez définir le dossier principal cabinet."});
  QVERIFY(opened_.empty());
  QVERIFY(window_->cabinet_root_folder().isEmpty());
}

void TestDashboardPlanDialog::opens_with_copies_of_the_ticked_pieces_and_the_operations() {
  window_->save_cabinet_root_folder(cabinet_.path());
  show({piece("11", "acte", "pdf", DURAND), piece("12", "note", "docx", DURAND),
        piece("13", "jugement", "pdf", DURAND, PieceStatus::DEJA_RANGEE), piece("14", "lettre", "pdf", DURAND)});
  // Ticked as 14, 13, 11: the plan gets 14 and 11, since 13 is already filed and 12 is never
  // ticked.
  tick("14");
  tick("13");
  tick("11");
  window_->on_open_plan_rangement_avance_v0();
  QCOMPARE(opened_.size(), std::size_t(1));
  const Opened& plan = opened_.front();
  QVERIFY(recorder_.warnings.isEmpty());
  QCOMPARE(names_of(plan.pieces), (QStringList{"lettre.pdf", "acte.pdf"}));  // the card's order, newest first
  QCOMPARE(plan.sender_email, DURAND);
  QCOMPARE(plan.sender_name, window_->active_sender()->name);
  QCOMPARE(plan.cabinet_root, window_->cabinet_root_folder());
  QVERIFY(!plan.prototype_only);
  // Only checks that these operations are set; calling execute here would start a filing.
  QVERIFY(plan.operations.execute && plan.operations.open_attachment && plan.operations.match_client);
  // Only the folders directly under the root count as clients; the nested ones appear below as
  // paths relative to their client.
  QCOMPARE(plan.operations.list_clients(), (QStringList{"Jean Durand", "Martin"}));
  QCOMPARE(plan.operations.list_subfolders("Jean Durand"), (QStringList{"Procédure", "Procédure/Expertise"}));
  // An empty client name must give no subfolders, not a listing of the root itself.
  QCOMPARE(plan.operations.list_subfolders(""), QStringList());
  QCOMPARE(plan.operations.propose_client_name("Jean Durand"),
           client_folder_suggestion::propose_client_name_from_sender("Jean Durand"));
  // The plan's pieces are copies: the window's own are unchanged by what the dialog does.
  opened_.front().pieces.front().status = PieceStatus::IGNOREE;
  // The first attachment on the card is lettre.pdf, the same piece whose copy was just changed, so
  // a shared object would show up here as ignored.
  QCOMPARE(window_->active_sender()->attachments.front().status, PieceStatus::A_RANGER);
}

void TestDashboardPlanDialog::client_match_data() {
  QTest::addColumn<QString>("sender_name");
  QTest::addColumn<QString>("sender_email");
  QTest::addColumn<QString>("history_client");  // the client last filed into, its folder made; "-" none
  QTest::addColumn<bool>("history_folder_kept");
  QTest::addColumn<QString>("expected");        // "-" none

  // The sender's name also matches the folder Jean Durand, so getting Martin proves that history
  // is preferred to the name.
  QTest::newRow("history names a listed folder") << "Jean Durand" << DURAND << "Martin" << true << "Martin";
  QTest::newRow("history folder gone: the name") << "Jean Durand" << DURAND << "Ancien" << false << "Jean Durand";
  QTest::newRow("no history: the name") << "Jean Durand" << DURAND << "-" << true << "Jean Durand";
  QTest::newRow("nothing alike") << "Paul Leroy" << "leroy@cabinet.test" << "-" << true << "-";
  // Martin exists and is in the history, yet no client may be proposed: the institution check
  // outweighs both.
  QTest::newRow("an institution despite its history")
      << "Greffe du tribunal" << "greffe@tribunal.test" << "Martin" << true << "-";
}

void TestDashboardPlanDialog::client_match() {
  QFETCH(QString, sender_name);
  QFETCH(QString, sender_email);
  QFETCH(QString, history_client);
  QFETCH(bool, history_folder_kept);
  QFETCH(QString, expected);
  window_->save_cabinet_root_folder(cabinet_.path());
  ScannedAttachment shown = piece("11", "acte", "pdf", sender_email);
  shown.mail.from_name = sender_name;
  // Records an earlier filing under another message id, 5 instead of 11, so the sender is what
  // links it to the new piece. This is done before the window loads its scan.
  if (history_client != QLatin1String("-")) {
    const QString folder = cabinet_.filePath(history_client);
    QVERIFY(QDir().mkpath(folder));
    const ScannedAttachment earlier = piece("5", "ancien", "pdf", sender_email);
    QVERIFY(ranged_state::register_attachment_ranged_v0(attachment_records::fields_of(earlier),
                                                        {.target_pdf_path = folder + "/ancien.pdf",
                                                         .final_pdf_name = "ancien.pdf",
                                                         .destination_folder = folder,
                                                         .sender = sender_email,
                                                         .client_name = history_client}));
    // Removed only after the filing is registered, which leaves a history entry pointing at a
    // folder that is gone. It also keeps Ancien out of the client lists of later tests, since the
    // cabinet folder is shared.
    if (!history_folder_kept) QVERIFY(QDir(folder).removeRecursively());
  }
  show({shown});
  // show() selects only the durand card, so the rows with another address need this selection
  // before the plan can open.
  window_->on_sender_selected(*find_sender_by_email(window_->senders(), sender_email));
  tick("11");
  window_->on_open_plan_rangement_avance_v0();
  QCOMPARE(opened_.size(), std::size_t(1));
  const PlanDialogOperations& operations = opened_.front().operations;
  // Client names are listed at this moment, from the disk as the row left it, so a deleted history
  // folder is not among the candidates.
  const std::optional<QString> match =
      operations.match_client(sender_name, operations.list_clients(), sender_email);
  // Turns no match into the dash used by the data rows, which keeps it distinct from a match with
  // an empty name.
  QCOMPARE(match.value_or("-"), expected);
}

// With the real-data flag off, the plan opens without a root folder and in prototype mode.
void TestDashboardPlanDialog::simulation_without_mail_data() {
  show({piece("11", "acte", "pdf", DURAND)}, false);
  tick("11");
  window_->on_open_plan_rangement_avance_v0();
  QCOMPARE(opened_.size(), std::size_t(1));
  QVERIFY(opened_.front().prototype_only);
  // Both are left empty, so code using the operations in this mode must test them before calling:
  // an empty std::function throws when called.
  QVERIFY(!opened_.front().operations.execute && !opened_.front().operations.open_attachment);
  QVERIFY(opened_.front().cabinet_root.isEmpty());
  QVERIFY(recorder_.warnings.isEmpty());  // no root folder asked for
}

void TestDashboardPlanDialog::the_action_panel_button_opens_the_plan() {
  window_->save_cabinet_root_folder(cabinet_.path());
  show({piece("11", "acte", "pdf", DURAND)});
  tick("11");
  QPushButton* button = nullptr;
  // Finds the button by its visible label, so changing that text breaks the test at the null check
  // below, before the click could use a null pointer.
  for (QPushButton* candidate : window_->action_panel()->findChildren<QPushButton*>()) {
    if (candidate->text() == QStringLiteral("Ranger les pièces sélectionnées")) button = candidate;
  }
  QVERIFY(button != nullptr);
  QCOMPARE(button->toolTip(),
           QString("Ouvre le plan de rangement pour les pièces cochées (destination, renommage, nouveau client)."));
  // A simulated click goes through the button's own signal, and the plan must have been opened by
  // the time it returns.
  QTest::mouseClick(button, Qt::LeftButton);
  QCOMPARE(opened_.size(), std::size_t(1));
  QCOMPARE(names_of(opened_.front().pieces), QStringList{"acte.pdf"});
}

QTEST_MAIN(TestDashboardPlanDialog)
#include "test_dashboard_plan_dialog.moc"
