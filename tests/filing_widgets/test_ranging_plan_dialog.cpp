// The per-sender filing dialog under the offscreen platform over real temporary cabinets: the
// preselection, the client and subfolder choices, the destination checks, the entries built,
// the busy state seen through the kit's walk, and a screenshot.

#include "tracking/tracking_fixture.h"
#include "foundation/widgets/filing_busy_visuals.h"
#include "filing/widgets/ranging_plan_dialog.h"
#include "filing/widgets/rename_attachment_dialog.h"
#include "test_support.h"
#include "tracking/state/ranged_state.h"
#include "queued_turns.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using attachment_records::Attachment;
using filing_records::BatchReport;
using filing_records::FilingEntry;
using ranging_plan_dialog::RangingPlanDialog;

namespace {

// Builds an attachment from names alone, with no content and no file behind it. The number becomes
// the message id and the first half of the attachment id, so number 4 gives "4" and "4|2"; pieces
// meant to be distinct in one dialog need different numbers. Status and selection keep their
// defaults, and the tests count on those defaults making the piece part of the batch without a
// click.
Attachment piece(const QString& stem, const QString& ext, int number = 1) {
  Attachment attachment;
  attachment.filename = stem;
  attachment.extension = ext;
  attachment.provider = "imap";
  attachment.mailbox = "avocat@example.test";
  attachment.account_scope = "imap:avocat@example.test";
  attachment.legacy_scope = "imap|avocat@example.test";
  attachment.message_id = QString::number(number);
  attachment.attachment_id = QString::number(number) + "|2";
  return attachment;
}

// The third member stays empty, so only the name and the address can steer the preselection.
attachment_records::Sender sender_of(const QString& name, const QString& email) { return {name, email, {}}; }

// One captured warning, kept so that a test can compare the title and the text separately.
struct Warning {
  QString title;
  QString text;
};

// Finds a widget by its object name, so the names passed here must match those the dialogs set.
// The result is null when nothing of that type carries the name, and the callers use it directly.
template <typename T>
T* child(QWidget& dialog, const char* name) {
  return dialog.findChild<T*>(QString::fromLatin1(name));
}

// Compares the naming, status, selection, id and hash fields. Provider, mailbox and the two scopes
// are not compared, so a difference there goes unnoticed.
bool equal_fields(const Attachment& left, const Attachment& right) {
  return left.filename == right.filename && left.extension == right.extension && left.status == right.status &&
         left.selected == right.selected && left.message_id == right.message_id &&
         left.attachment_id == right.attachment_id && left.content_sha256 == right.content_sha256;
}

}  // namespace

// Drives the dialog through its real widgets while its prompts are answered from the members
// below. The cabinet is made once and shared by the tests, and some of them compare its exact list
// of folders. A test whose validation or button creates folders therefore works in a temporary
// cabinet of its own, and new tests should do the same.
class TestRangingPlanDialog : public QObject {
  Q_OBJECT

  QTemporaryDir cabinet_;
  // Filled in the order the warnings appear, so both the count and the index say which step raised
  // which one.
  QList<Warning> warnings_;
  // What the faked folder chooser returns, whatever start folder it is given.
  QString next_folder_;
  // What the faked subfolder question returns. It holds no value after init(), so a test that
  // reaches the question sets it first.
  std::optional<QString> next_subfolder_name_;
  std::optional<QString> next_stem_;
  // The answers of the faked access checks. They apply to whatever path is asked about, so a test
  // cannot make one folder readable and another not.
  bool readable_ = true;
  bool writable_ = true;

  // Replaces the message boxes, questions and access checks, which would otherwise block an
  // unattended run or depend on the machine's permissions. The lambdas capture the test object and
  // read its members when called, so a test may change an answer while the dialog is already open
  // and the next prompt sees the new value.
  ranging_plan_dialog::FilingPlanPrompts prompts() {
    return {.notices = {.warning = [this](QWidget*, const QString& title, const QString& text) {
              warnings_.append({title, text});
            }},
            .choose_folder = [this](QWidget*, const QString&, const QString&) { return next_folder_; },
            .ask_subfolder_name = [this](QWidget*, const QString&) { return next_subfolder_name_; },
            .ask_target_stem = [this](QWidget*, const Attachment&, const QString&) { return next_stem_; },
            .is_readable = [this](const QString&) { return readable_; },
            .is_writable = [this](const QString&) { return writable_; }};
  }

  // Opens a dialog owned by the caller, with no parent. An empty root stands for the shared
  // cabinet. The default callbacks switch real filing on but give no batch function, which suits
  // tests that never get as far as filing.
  std::unique_ptr<RangingPlanDialog> open(const std::vector<Attachment>& pieces, const attachment_records::Sender& who,
                                          ranging_plan_dialog::FilingPlanCallbacks callbacks = {.real_ranging_v0 = true},
                                          const QString& root = {}) {
    auto dialog = std::make_unique<RangingPlanDialog>(pieces, who, root.isEmpty() ? cabinet_.path() : root,
                                                      std::move(callbacks), nullptr, prompts());
    // Shown without exec(), so control returns to the test at once. Being shown also matters for
    // the isVisible() checks, because a child of a hidden window never counts as visible.
    dialog->show();
    return dialog;
  }

  // The click is delivered before this returns, so warnings, created folders and the dialog's
  // result can be checked on the following line.
  static void press_validate(RangingPlanDialog& dialog) {
    QTest::mouseClick(child<QPushButton>(dialog, "rangingPlanValidateButton"), Qt::LeftButton);
  }
  // For buttons looked up by their caption instead of an object name. The text must match in full,
  // including the "…" character. If nothing matches, nothing is clicked and only the checks that
  // follow will show it.
  static void press(QWidget& dialog, const QString& text) {
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
      if (button->text() == text) QTest::mouseClick(button, Qt::LeftButton);
  }
  static QComboBox* client_combo(RangingPlanDialog& dialog) { return child<QComboBox>(dialog, "rangingClientCombo"); }
  static QComboBox* subfolder_combo(RangingPlanDialog& dialog) {
    return child<QComboBox>(dialog, "rangingSubfolderCombo");
  }
  static QLineEdit* new_client_edit(RangingPlanDialog& dialog) { return child<QLineEdit>(dialog, "rangingNewClientEdit"); }
  static QLineEdit* new_subfolder_edit(RangingPlanDialog& dialog) {
    return child<QLineEdit>(dialog, "rangingNewSubfolderEdit");
  }
  // Returns the whole text of the first label that begins this way, hidden labels included, or an
  // empty string when there is none. Callers use the empty string to mean "not found".
  static QString label_starting(QWidget& dialog, const QString& start) {
    for (QLabel* label : dialog.findChildren<QLabel*>())
      if (label->text().startsWith(start)) return label->text();
    return {};
  }
  // Tries the four known openings in turn, as the hint is recognised by its wording. A hint that
  // begins differently comes back as an empty string, so a new kind of hint needs its opening
  // added here.
  static QString hint(RangingPlanDialog& dialog) {
    for (const QString start : {"Aucun client", "Suggestion", "Client mémorisé", "Expéditeur institutionnel"})
      if (!label_starting(dialog, start).isEmpty()) return label_starting(dialog, start);
    return {};
  }

 private Q_SLOTS:
  // Runs once before the tests. The two application names decide where a default-constructed
  // QSettings keeps its values, so they have to be set before a dialog stores or reads its
  // geometry.
  void initTestCase() {
    QCoreApplication::setOrganizationName("Zorva Solutions");
    QCoreApplication::setApplicationName("Zorva PJ Dashboard Prototype");
    // The tests name these folders literally: Dupont has a nested subfolder, Martin has exactly
    // one subfolder, and zoé has none. Adding a client here changes the list expected in
    // preselection().
    for (const char* folder : {"Dupont/Procédure/Appel", "Dupont/Factures", "Martin/Courriers", "zoé"})
      QVERIFY(QDir(cabinet_.path()).mkpath(folder));
  }

  void init() {
    warnings_.clear();
    readable_ = writable_ = true;
    next_folder_.clear();
    next_subfolder_name_.reset();
    next_stem_.reset();
    tracking_fixture::reset_state();
  }

  // One row for each of the four hints. "no match" and "filing history" use the same sender, so
  // the earlier filing alone accounts for the different client. "institutional" expects a visible
  // but empty field, which is not the same as "-", where the field is hidden.
  void preselection_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("email");
    QTest::addColumn<bool>("remembered");
    QTest::addColumn<QString>("client_text");
    QTest::addColumn<QString>("new_client_name");  // "-": the row is hidden
    QTest::addColumn<QString>("hint");
    QTest::newRow("no match") << "Lucie Garnier" << "lucie@exemple.fr" << false << ranging_plan_dialog::NEW_CLIENT_CHOICE
                              << "Lucie Garnier" << "Aucun client correspondant avec certitude.";
    QTest::newRow("institutional") << "Greffe du tribunal" << "greffe@justice.fr" << false
                                   << ranging_plan_dialog::NEW_CLIENT_CHOICE << ""
                                   << "Expéditeur institutionnel — sélectionnez le client concerné par ce courrier.";
    QTest::newRow("filing history") << "Lucie Garnier" << "lucie@exemple.fr" << true << "Martin" << "-"
                                    << "Client mémorisé : Martin — modifiable à tout moment.";
    QTest::newRow("best match") << "Dupont Jean" << "" << false << "Dupont" << "-"
                                << "Suggestion : Dupont — modifiable à tout moment.";
  }

  void preselection() {
    QFETCH(QString, name);
    QFETCH(QString, email);
    QFETCH(bool, remembered);
    QFETCH(QString, client_text);
    QFETCH(QString, new_client_name);
    QFETCH(QString, hint);
    // The earlier filing has to be registered before the dialog opens, because the preselection is
    // checked straight after opening. It is recorded under the same address as the sender of this
    // row.
    if (remembered) {
      attachment_records::ScannedAttachment earlier = tracking_fixture::scan_item("77", "ancien", "pdf", email);
      QVERIFY(ranged_state::register_attachment_ranged_v0(
          attachment_records::fields_of(earlier),
          {.target_pdf_path = cabinet_.filePath("Martin/ancien.pdf"), .final_pdf_name = "ancien.pdf",
           .destination_folder = cabinet_.filePath("Martin"), .sender = email, .client_name = "Martin"}));
    }
    const auto dialog = open({piece("acte", "pdf")}, sender_of(name, email));
    QCOMPARE(client_combo(*dialog)->currentText(), client_text);
    // Visibility is checked first, since "-" is only a marker and must not be compared with the
    // field's text.
    QCOMPARE(new_client_edit(*dialog)->isVisible(), new_client_name != "-");
    if (new_client_name != "-") QCOMPARE(new_client_edit(*dialog)->text(), new_client_name);
    // The fetched column is also called hint and hides the method, so the method has to be called
    // through this.
    QCOMPARE(this->hint(*dialog), hint);
    // The clients sorted ignoring case after the new-client entry.
    QStringList listed;
    for (int index = 0; index < client_combo(*dialog)->count(); ++index) listed << client_combo(*dialog)->itemText(index);
    QCOMPARE(listed, (QStringList{ranging_plan_dialog::NEW_CLIENT_CHOICE, "Dupont", "Martin", "zoé"}));
    // Only this row leaves the new-client field empty while it is in use, so validating as it
    // stands must be refused rather than create a folder without a name.
    if (QString(QTest::currentDataTag()) == "institutional") {
      press_validate(*dialog);
      QCOMPARE(warnings_.size(), 1);
      QCOMPARE(warnings_[0].title, QString("Client invalide"));
      QCOMPARE(warnings_[0].text, QString("Nom du nouveau client ne peut pas être vide."));
    }
  }

  // Starts from a preselected Dupont and types over it. A name that differs only in case must
  // select the existing client; an unknown name must be refused and not quietly turned into a new
  // client.
  void typed_clients() {
    const auto dialog = open({piece("acte", "pdf")}, sender_of("Dupont Jean", ""));
    client_combo(*dialog)->setEditText("martin");
    // Typing "martin" has to move the current index to the entry "Martin", not just change the
    // visible text, because the rest of the dialog follows the selected client.
    QCOMPARE(client_combo(*dialog)->currentIndex(), client_combo(*dialog)->findText("Martin"));
    QStringList subfolders;
    for (int index = 0; index < subfolder_combo(*dialog)->count(); ++index)
      subfolders << subfolder_combo(*dialog)->itemText(index);
    // The subfolder list is rebuilt for the typed client. The direct entry comes first and the
    // new-subfolder entry last, with the folders found on disk between them; other tests rely on
    // index 0 being the direct entry.
    QCOMPARE(subfolders, (QStringList{ranging_plan_dialog::DIRECT_CLIENT_SUBFOLDER, "Courriers",
                                      ranging_plan_dialog::NEW_SUBFOLDER_CHOICE}));
    QVERIFY(child<QPushButton>(*dialog, "newSubfolderButton")->isEnabled());

    client_combo(*dialog)->setEditText("Inconnu");
    // Text that matches no client leaves no folder to create a subfolder in, so the button is
    // disabled.
    QVERIFY(!child<QPushButton>(*dialog, "newSubfolderButton")->isEnabled());
    press_validate(*dialog);
    QCOMPARE(warnings_.size(), 1);
    QCOMPARE(warnings_[0].title, QString("Client invalide"));
    QCOMPARE(warnings_[0].text, QString("Choisissez un client existant dans la liste ou « ➕ Nouveau client… »."));
    // The refusal has to come before any folder is created.
    QVERIFY(!QFileInfo(cabinet_.filePath("Inconnu")).exists());
  }

  // A name typed while the new-client entry is current: the new-client field names the client.
  void typed_text_in_new_client_state() {
    // An unknown sender opens the dialog on the new-client entry. Unlike in typed_clients(), text
    // typed into the combo does not then count as an unknown client: the field stays visible and
    // still supplies "Lucie Garnier" as the destination.
    const auto dialog = open({piece("acte", "pdf")}, sender_of("Lucie Garnier", "lucie@exemple.fr"));
    client_combo(*dialog)->setEditText("Autre chose");
    QVERIFY(new_client_edit(*dialog)->isVisible());
    QCOMPARE(label_starting(*dialog, "Destination"), "Destination :\n" + cabinet_.filePath("Lucie Garnier"));
  }

  // The text of the new-subfolder field counts even while the field is hidden. With the client
  // itself as parent, "Factures" gives Dupont/Factures; after Procédure is chosen the field
  // disappears but keeps its text, and the destination becomes Dupont/Procédure/Factures. The
  // destination label is what shows the user that the name is still applied.
  void hidden_new_subfolder_field_stays_below_the_choice() {
    const auto dialog = open({piece("acte", "pdf")}, sender_of("Dupont Jean", ""));
    subfolder_combo(*dialog)->setCurrentText(ranging_plan_dialog::NEW_SUBFOLDER_CHOICE);
    QVERIFY(new_subfolder_edit(*dialog)->isVisible());
    QCOMPARE(new_subfolder_edit(*dialog)->placeholderText(), QString("Factures, Procédure, Pièces client…"));
    new_subfolder_edit(*dialog)->setText("Factures");
    QCOMPARE(label_starting(*dialog, "Destination"), "Destination :\n" + cabinet_.filePath("Dupont/Factures"));
    subfolder_combo(*dialog)->setCurrentText("Procédure");
    QVERIFY(!new_subfolder_edit(*dialog)->isVisible());
    QCOMPARE(new_subfolder_edit(*dialog)->text(), QString("Factures"));
    QCOMPARE(label_starting(*dialog, "Destination"), "Destination :\n" + cabinet_.filePath("Dupont/Procédure/Factures"));
  }

  // The parent chosen before the new-subfolder entry receives the folder, created at once.
  void new_subfolder_button() {
    // A separate cabinet, because the button creates a folder on disk as soon as it is used.
    QTemporaryDir cabinet;
    QVERIFY(QDir(cabinet.path()).mkpath("Dupont/Procédure"));
    const auto dialog = open({piece("acte", "pdf")}, sender_of("Dupont Jean", ""), {.real_ranging_v0 = true}, cabinet.path());
    // The order of these two choices is the point of the test. The new-subfolder entry names no
    // parent itself, so Procédure, chosen just before it, has to be remembered; otherwise
    // Conclusions would be created directly below Dupont.
    subfolder_combo(*dialog)->setCurrentText("Procédure");
    subfolder_combo(*dialog)->setCurrentText(ranging_plan_dialog::NEW_SUBFOLDER_CHOICE);
    next_subfolder_name_ = "Conclusions";
    QTest::mouseClick(child<QPushButton>(*dialog, "newSubfolderButton"), Qt::LeftButton);
    QVERIFY(QFileInfo(cabinet.filePath("Dupont/Procédure/Conclusions")).isDir());
    // The created folder is listed and selected by its path relative to the client, so it can be
    // used at once.
    QCOMPARE(subfolder_combo(*dialog)->currentText(), QString("Procédure/Conclusions"));
    // A technical folder name is refused with a warning, even though the name itself would be
    // valid on disk.
    next_subfolder_name_ = "PDF";
    QTest::mouseClick(child<QPushButton>(*dialog, "newSubfolderButton"), Qt::LeftButton);
    QCOMPARE(warnings_.size(), 1);
    QCOMPARE(warnings_[0].title, QString("Sous-dossier"));
    QCOMPARE(warnings_[0].text, QString("Ce nom de dossier n'est pas autorisé."));
    // Index 0 is the new-client entry. That client has no folder yet, so nothing can be created
    // below it.
    client_combo(*dialog)->setCurrentIndex(0);
    QVERIFY(!child<QPushButton>(*dialog, "newSubfolderButton")->isEnabled());
  }

  // Each row spoils one thing and leaves the rest valid, so the expected title shows which check
  // refused it. Names made only of blanks or dots are reported as empty, while names containing a
  // separator are reported as having forbidden characters.
  void validation_refusals_data() {
    QTest::addColumn<QString>("root");       // relative to a fresh cabinet; "absent" is missing
    QTest::addColumn<QString>("client");     // typed into the new-client field when it starts with "+"
    QTest::addColumn<QString>("subfolder");  // typed into the new-subfolder field after choosing it
    QTest::addColumn<bool>("readable");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");  // "~" opens an expected beginning
    QTest::newRow("root missing") << "absent" << "Dupont" << "" << true << true << "Dossier principal invalide"
                                  << "Le dossier principal cabinet n'existe pas ou n'est pas accessible.";
    QTest::newRow("root not readable") << "" << "Dupont" << "" << false << true << "Dossier principal inaccessible"
                                       << "Le dossier principal cabinet n'est pas accessible.";
    QTest::newRow("new client with a separator") << "" << "+a/b" << "" << true << true << "Client invalide"
                                                 << "Nom du nouveau client contient des caractères non autorisés.";
    QTest::newRow("new client of blanks") << "" << "+   " << "" << true << true << "Client invalide"
                                          << "Nom du nouveau client ne peut pas être vide.";
    QTest::newRow("subfolder with a separator") << "" << "Dupont" << "a/b" << true << true << "Sous-dossier invalide"
                                                << "Nom du sous-dossier contient des caractères non autorisés.";
    QTest::newRow("subfolder of dots") << "" << "Dupont" << ".." << true << true << "Sous-dossier invalide"
                                       << "Nom du sous-dossier ne peut pas être vide.";
    QTest::newRow("technical folder") << "" << "+PDF" << "" << true << true << "Destination interdite"
                                      << "La destination ne peut pas utiliser un dossier technique (ORIG, PDF, mail_source).";
    // The test writes a plain file called "note" in the cabinet, so a folder of that name cannot
    // be made. The name passes the checks and the failure comes from the file system.
    QTest::newRow("a file in the way") << "" << "+note" << "" << true << true << "Destination inaccessible"
                                       << "~Impossible de préparer le dossier de destination :\n";
    // Longer than the 255 bytes that common file systems allow for one name, so this too passes
    // the name checks and fails when the folder is made.
    QTest::newRow("300-character client") << "" << "+" + QString(300, 'c') << "" << true << true
                                          << "Destination inaccessible"
                                          << "~Impossible de préparer le dossier de destination :\n";
    QTest::newRow("destination not writable") << "" << "Dupont" << "" << true << false << "Destination inaccessible"
                                              << "Le dossier de destination n'est pas accessible en écriture.";
  }

  void validation_refusals() {
    QFETCH(QString, root);
    QFETCH(QString, client);
    QFETCH(QString, subfolder);
    QFETCH(bool, readable);
    QFETCH(bool, writable);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QTemporaryDir cabinet;
    QVERIFY(QDir(cabinet.path()).mkpath("Dupont"));
    QVERIFY(test_support::write_file(cabinet.filePath("note"), "x"));
    // Stays at zero as long as the refusal comes before the batch function is called.
    int batches = 0;
    const auto dialog =
        open({piece("acte", "pdf")}, sender_of("Dupont Jean", ""),
             {.real_ranging_v0 = true, .on_real_ranging_v0 = [&](const auto&) { ++batches; return BatchReport{}; }},
             root.isEmpty() ? cabinet.path() : cabinet.filePath(root));
    // Set after the dialog has opened, so the opening sees a readable cabinet and only the later
    // checks get the answers of this row.
    readable_ = readable;
    writable_ = writable;
    // Index 0 selects the new-client entry, which makes its field the source of the name. The "+"
    // is only a marker and is cut off.
    if (client.startsWith('+')) {
      client_combo(*dialog)->setCurrentIndex(0);
      new_client_edit(*dialog)->setText(client.mid(1));
    } else if (!root.isEmpty()) {
      // A missing root offers no client to preselect, so the name is typed. In the other rows
      // without "+", the sender "Dupont Jean" has already selected Dupont.
      client_combo(*dialog)->setEditText(client);
    }
    if (!subfolder.isEmpty()) {
      subfolder_combo(*dialog)->setCurrentText(ranging_plan_dialog::NEW_SUBFOLDER_CHOICE);
      new_subfolder_edit(*dialog)->setText(subfolder);
    }
    // Taken after opening and just before validation, so a difference found later can only come
    // from the validation.
    const QStringList before = QDir(cabinet.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    press_validate(*dialog);
    QCOMPARE(warnings_.size(), 1);
    QCOMPARE(warnings_[0].title, title);
    if (text.startsWith('~')) {
      // The wording after the opening comes from the system and varies, so only its presence is
      // checked. Since text still includes its "~", being longer than text means that at least two
      // characters of detail follow the opening.
      QVERIFY2(warnings_[0].text.startsWith(text.mid(1)) && warnings_[0].text.size() > text.size(),
               qPrintable(warnings_[0].text));
    } else {
      QCOMPARE(warnings_[0].text, text);
    }
    QCOMPARE(batches, 0);
    // A refusal keeps the dialog open so that the user can correct the choice.
    QVERIFY(dialog->isVisible());
    if (!writable) return;  // the destination exists before the write test
    // A refused client name must not leave a new folder in the cabinet.
    QCOMPARE(QDir(cabinet.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
  }

  // Links in the firm's tree: a client folder leading outside the root is listed but refused at
  // validation (also with a new subfolder below it, and for "➕ Sous-dossier…"), with nothing
  // written outside; a client folder that is a link to another inside the root is accepted.
  void links_out_of_the_root_data() {
    // Lien points to a folder outside the cabinet and Alias to Dupont inside it. Each is tried
    // directly and with a new subfolder, since in the second case the path to be checked does not
    // exist yet and only its parent is a link.
    QTest::addColumn<QString>("client");
    QTest::addColumn<QString>("subfolder");  // typed into the new-subfolder field
    QTest::addColumn<bool>("accepted");
    QTest::newRow("client folder a link out") << "Lien" << "" << false;
    QTest::newRow("new subfolder below a link out") << "Lien" << "2024" << false;
    QTest::newRow("link to another client inside") << "Alias" << "" << true;
    QTest::newRow("new subfolder below an inside link") << "Alias" << "2024" << true;
  }
  void links_out_of_the_root() {
    QFETCH(QString, client);
    QFETCH(QString, subfolder);
    QFETCH(bool, accepted);
    QTemporaryDir base;
    // The cabinet and the outside folder are siblings in one temporary directory, so the outside
    // one is not below the root and both are removed together.
    const QString root = base.filePath("cabinet");
    const QString outside = base.filePath("ailleurs");
    QVERIFY(QDir().mkpath(root + "/Dupont") && QDir().mkpath(outside));
    // QFile::link takes the target first and the name of the link second.
    QVERIFY(QFile::link(outside, root + "/Lien"));
    QVERIFY(QFile::link(root + "/Dupont", root + "/Alias"));
    std::vector<FilingEntry> handed;
    const auto dialog = open({piece("acte", "pdf")}, sender_of("Dupont Jean", ""),
                             {.real_ranging_v0 = true, .on_real_ranging_v0 = [&](const std::vector<FilingEntry>& entries) {
                                handed = entries;
                                return BatchReport{};
                              }},
                             root);
    // Both links are offered as clients, so the refusal has to happen at validation and not
    // through a missing entry.
    QVERIFY(client_combo(*dialog)->findText(client) >= 0);
    client_combo(*dialog)->setEditText(client);
    if (!subfolder.isEmpty()) {
      subfolder_combo(*dialog)->setCurrentText(ranging_plan_dialog::NEW_SUBFOLDER_CHOICE);
      new_subfolder_edit(*dialog)->setText(subfolder);
    }
    press_validate(*dialog);
    if (accepted) {
      QCOMPARE(warnings_.size(), 0);
      QCOMPARE(handed.size(), size_t{1});
      // Checked below Dupont although Alias was chosen: the link leads there, so with "2024" the
      // folder appears as Dupont/2024. Without a subfolder this is Dupont itself.
      QVERIFY(QFileInfo(root + "/Dupont/" + subfolder).isDir());
    } else {
      QCOMPARE(warnings_.size(), 1);
      QCOMPARE(warnings_[0].title, QString("Destination invalide"));
      // The message names the path the user chose, through the link, and not the place it leads
      // to. With "2024" it therefore ends in Lien/2024.
      QCOMPARE(warnings_[0].text, QString("Destination hors du dossier cabinet refusée. (%1)")
                                      .arg(QDir::toNativeSeparators(QDir(root + "/Lien").filePath(subfolder))));
      QVERIFY(handed.empty());
      // Goes back to the direct entry so that the button works on the client folder itself. The
      // button creates folders by a separate route from validation, so it has to refuse a link
      // leading out as well.
      subfolder_combo(*dialog)->setCurrentIndex(0);
      next_subfolder_name_ = "Nouveau";
      QTest::mouseClick(child<QPushButton>(*dialog, "newSubfolderButton"), Qt::LeftButton);
      QCOMPARE(warnings_.size(), 2);
      QCOMPARE(warnings_[1].title, QString("Sous-dossier"));
      QVERIFY2(warnings_[1].text.startsWith("Destination hors du dossier cabinet refusée."), qPrintable(warnings_[1].text));
    }
    // Checked in the accepted rows too: nothing may be created through the link, whichever route
    // was taken.
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
  }

  // Two pieces clash when their final names are equal, not their original ones. A Word file and a
  // PDF called contrat both end as contrat.pdf and are refused, while a ZIP and a Word file called
  // dossier end as dossier.zip and dossier.pdf and pass. Case is ignored in the comparison, and
  // the message quotes the later piece: Pieces.zip followed by pieces.ZIP is reported as
  // pieces.zip.
  void entries_data() {
    QTest::addColumn<QStringList>("pieces");  // "stem.ext"
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("same PDF name") << QStringList{"contrat.docx", "contrat.pdf"} << QStringList{}
                                   << "Deux pièces sélectionnées produisent le même nom PDF : contrat.pdf. Renommez "
                                      "l'une des pièces avant de ranger.";
    QTest::newRow("same stem as ZIP and Word") << QStringList{"dossier.zip", "dossier.docx"}
                                               << QStringList{"dossier.zip", "dossier.pdf"} << "";
    QTest::newRow("same ZIP") << QStringList{"Pieces.zip", "pieces.ZIP"} << QStringList{}
                              << "Deux pièces sélectionnées produisent le même fichier ZIP : pieces.zip. Renommez "
                                 "l'une des pièces avant de ranger.";
    QTest::newRow("same original") << QStringList{"plan.dwg", "installation.dwg"} << QStringList{"plan.dwg", "installation.dwg"}
                                   << "";
    QTest::newRow("same refused file") << QStringList{"setup.exe", "SETUP.exe"} << QStringList{}
                                       << "Deux pièces sélectionnées produisent le même fichier original : SETUP.exe. "
                                          "Renommez l'une des pièces avant de ranger.";
    QTest::newRow("a colon in the extension") << QStringList{"rapport.pd:f"} << QStringList{"rapport.pd_f"} << "";
    // The leading dots are dropped and each backslash becomes a dash, so ..\..\evil turns into
    // -..-evil and remains a single file name inside the destination.
    QTest::newRow("separators in the stem") << QStringList{"..\\..\\evil.pdf"} << QStringList{"-..-evil.pdf"} << "";
    QTest::newRow("a colon in the stem") << QStringList{"acte:signé.pdf"} << QStringList{"acte_signé.pdf"} << "";
  }

  // Calls the function that builds the entries directly, without a dialog. It returns either the
  // entries or a refusal, so a row with a refusal text ends before any entry is read.
  void entries() {
    QFETCH(QStringList, pieces);
    QFETCH(QStringList, written);
    QFETCH(QString, refusal);
    std::vector<std::pair<Attachment, QString>> ticked;
    int number = 0;
    for (const QString& name : pieces) {
      // Splits at the last dot only: "rapport.pd:f" gives the stem "rapport" and the extension
      // "pd:f". The rising number keeps the ids of the pieces distinct.
      const Attachment attachment = piece(name.section('.', 0, -2), name.section('.', -1), ++number);
      ticked.emplace_back(attachment, ranging_plan_dialog::initial_target_stem(attachment));
    }
    // The test does not create this folder; the names and paths are worked out without it.
    const auto built = ranging_plan_dialog::build_filing_entries(ticked, {.destination_folder = "/cabinet/Dupont"});
    if (!refusal.isEmpty()) {
      QVERIFY(std::holds_alternative<ranging_plan_dialog::Refusal>(built));
      QCOMPARE(std::get<ranging_plan_dialog::Refusal>(built).title, QString("Doublon dans la sélection"));
      QCOMPARE(std::get<ranging_plan_dialog::Refusal>(built).text, refusal);
      return;
    }
    QStringList names;
    for (const FilingEntry& entry : std::get<std::vector<FilingEntry>>(built)) {
      names << entry.pdf_name;
      // Together with the path check below, this shows that no piece name can move its file out of
      // the destination folder.
      QVERIFY(!entry.pdf_name.contains('/') && !entry.pdf_name.contains('\\'));
      QCOMPARE(QFileInfo(entry.target_pdf_path).path(), QString("/cabinet/Dupont"));
    }
    // pdf_name holds the final name for each kind of piece, so a ZIP or a file kept as its
    // original appears here with its own extension.
    QCOMPARE(names, written);
  }

  // One piece of each kind that is filed differently: an Office document, a program and an
  // archive. The first entry is checked field by field, the other two by the fields that depend on
  // their kind.
  void every_field_of_an_entry() {
    Attachment word = piece("Contrat signé", "DOCX", 4);
    Attachment program = piece("installation", "exe", 5);
    Attachment archive = piece("pieces", "zip", 6);
    const auto built = ranging_plan_dialog::build_filing_entries(
        {{word, "Contrat 2026"}, {program, "installation"}, {archive, "pieces"}},
        {.cabinet_root = "/cabinet", .client_name = "Dupont", .subfolder_name = "Procédure",
         .destination_folder = "/cabinet/Dupont/Procédure", .sender_name = "Greffe", .sender_email = "g@example.test",
         .account_scope = "imap:avocat@example.test"});
    const std::vector<FilingEntry>& entries = std::get<std::vector<FilingEntry>>(built);
    QCOMPARE(entries.size(), size_t{3});
    const FilingEntry& entry = entries[0];
    QVERIFY(equal_fields(entry.attachment, word));
    QCOMPARE(entry.attachment_id, QString("4|2"));
    // The original name keeps the "DOCX" of the mail, whereas the names built for filing use the
    // new stem with the extension in lower case.
    QCOMPARE(entry.original_name, QString("Contrat signé.DOCX"));
    QCOMPARE(entry.display_name, QString("Contrat 2026.docx"));
    QCOMPARE(entry.target_name, entry.display_name);
    QCOMPARE(entry.pdf_name, QString("Contrat 2026.pdf"));
    QCOMPARE(entry.target_pdf_path, QString("/cabinet/Dupont/Procédure/Contrat 2026.pdf"));
    QCOMPARE(entry.planned_path, entry.target_pdf_path);
    QCOMPARE(entry.cabinet_root_folder, QString("/cabinet"));
    QCOMPARE(entry.client_name, QString("Dupont"));
    QCOMPARE(entry.subfolder_name, QString("Procédure"));
    QCOMPARE(entry.destination_folder, QString("/cabinet/Dupont/Procédure"));
    QCOMPARE(entry.sender_name, QString("Greffe"));
    QCOMPARE(entry.sender_email, QString("g@example.test"));
    QCOMPARE(entry.account_scope, QString("imap:avocat@example.test"));
    // An Office document is filed twice, as a PDF and in its own format, side by side under the
    // same stem. That is why a second name and a second path are needed.
    QVERIFY(entry.dual_office_ranging);
    QCOMPARE(entry.final_office_name, QString("Contrat 2026.docx"));
    QCOMPARE(entry.target_office_path, QString("/cabinet/Dupont/Procédure/Contrat 2026.docx"));
    // The other kinds must be off for this piece, since each flag selects a different way of
    // filing.
    QVERIFY(!entry.zip_original_ranging && !entry.original_only_ranging && !entry.dangerous_ranging);
    // A program gets no PDF: its entry is flagged and pdf_name keeps the .exe name.
    QVERIFY(entries[1].dangerous_ranging && !entries[1].dual_office_ranging);
    QCOMPARE(entries[1].pdf_name, QString("installation.exe"));
    QVERIFY(entries[2].zip_original_ranging);
    QCOMPARE(entries[2].pdf_name, QString("pieces.zip"));
  }

  // A 300-character name reaches the batch, which reports it; renamed, it is handed over again.
  void a_long_name_is_filed_after_a_rename() {
    // One item for each time the batch function runs, so the two attempts can be compared.
    std::vector<QStringList> handed;
    const auto dialog = open({piece(QString(300, 'n'), "pdf")}, sender_of("Dupont Jean", ""),
                             {.real_ranging_v0 = true, .on_real_ranging_v0 = [&](const std::vector<FilingEntry>& entries) {
                                handed.push_back({entries[0].pdf_name});
                                // Plays the part of the file system's limit, which counts bytes
                                // and not characters. The first name has 300 + 4 = 304 bytes and
                                // fails; "Acte.pdf" has 8 and fits.
                                const bool fits = entries[0].pdf_name.toUtf8().size() <= 255;
                                return BatchReport{.ok_count = fits ? 1 : 0, .fail_count = fits ? 0 : 1};
                              }});
    press_validate(*dialog);
    QVERIFY(dialog->isVisible());
    // Renaming acts on the current row, and a new dialog has none.
    dialog->findChild<QListWidget*>()->setCurrentRow(0);
    next_stem_ = "Acte";
    press(*dialog, "Renommer…");
    press_validate(*dialog);
    QCOMPARE(handed.size(), size_t{2});
    QCOMPARE(handed[0][0], QString(300, 'n') + ".pdf");
    QCOMPARE(handed[1][0], QString("Acte.pdf"));
    // The second batch reports one success, which is enough to accept the dialog.
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
  }

  // The switch alone decides, even though a batch function is supplied. The sender matches no
  // client, so validating would normally create the folder Lucie Garnier; its absence shows that
  // the switch is tested before anything is made on disk.
  void without_real_filing_nothing_is_created() {
    int batches = 0;
    const auto dialog = open({piece("acte", "pdf")}, sender_of("Lucie Garnier", ""),
                             {.real_ranging_v0 = false, .on_real_ranging_v0 = [&](const auto&) {
                                ++batches;
                                return BatchReport{};
                              }});
    press_validate(*dialog);
    QCOMPARE(warnings_.size(), 1);
    QCOMPARE(warnings_[0].title, QString("Rangement impossible"));
    QCOMPARE(warnings_[0].text, QString("Le rangement réel n'est pas disponible dans cette session."));
    QVERIFY(!QFileInfo(cabinet_.filePath("Lucie Garnier")).exists());
    QCOMPARE(batches, 0);
  }

  // The dialog hands copies over and keeps the report's entries; the root chosen through
  // "Changer…" is the one read afterwards.
  void one_success_accepts_with_the_chosen_root() {
    // A second cabinet with its own Dupont, so the path of an entry tells which root was used.
    QTemporaryDir other;
    QVERIFY(QDir(other.path()).mkpath("Dupont"));
    const std::vector<Attachment> given{piece("acte", "pdf", 1), piece("facture", "pdf", 2)};
    std::vector<FilingEntry> handed;
    QStringList changed_roots;
    BatchReport report;
    const auto dialog = open(given, sender_of("Dupont Jean", ""),
                             {.on_cabinet_changed = [&](const QString& folder) { changed_roots << folder; },
                              .real_ranging_v0 = true,
                              .on_real_ranging_v0 = [&](const std::vector<FilingEntry>& entries) {
                                handed = entries;
                                // Works on a copy of the entry and changes its status and name, as
                                // a batch does when it had to choose another file name. The dialog
                                // must later return this version and not the entry it handed over.
                                FilingEntry filed = entries[0];
                                filed.attachment.status = piece_status::PieceStatus::DEJA_RANGEE;
                                filed.pdf_name = "acte_2.pdf";
                                // One success and one failure: a partly failed batch still accepts
                                // the dialog, and only the filed piece is listed as successful.
                                report = {.ok_count = 1, .fail_count = 1, .successful_entries = {filed}};
                                return report;
                              }});
    next_folder_ = other.path();
    press(*dialog, "Changer…");
    QCOMPARE(changed_roots, QStringList{other.path()});
    // The client is selected again from the folders of the new root, so the user does not have to
    // pick it a second time.
    QCOMPARE(client_combo(*dialog)->currentText(), QString("Dupont"));
    press_validate(*dialog);
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(dialog->cabinet_root_folder(), other.path());
    QCOMPARE(handed.size(), size_t{2});
    QCOMPARE(handed[0].destination_folder, QDir(other.path()).filePath("Dupont"));
    QCOMPARE(dialog->successful_entries().size(), size_t{1});
    // The name comes from the report; the entry handed over was called acte.pdf.
    QCOMPARE(dialog->successful_entries()[0].pdf_name, QString("acte_2.pdf"));
    // The caller's pieces must stay as they were, even though the filed copy now has another
    // status.
    QVERIFY(equal_fields(given[0], piece("acte", "pdf", 1)));
    QCOMPARE(given[0].status, piece_status::PieceStatus::A_RANGER);
  }

  // "parti" is never created and stands for a folder that vanished after it was chosen. "Dupont"
  // exists, so only the faked access check can refuse it.
  void root_choices_refused_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("title");
    QTest::newRow("a file") << "fichier" << true << "Dossier invalide";
    QTest::newRow("removed meanwhile") << "parti" << true << "Dossier invalide";
    QTest::newRow("not readable") << "Dupont" << false << "Dossier inaccessible";
  }

  void root_choices_refused() {
    QFETCH(QString, chosen);
    QFETCH(bool, readable);
    QFETCH(QString, title);
    QTemporaryDir other;
    QVERIFY(test_support::write_file(other.filePath("fichier"), "x"));
    QVERIFY(QDir(other.path()).mkpath("Dupont"));
    QStringList changed_roots;
    const auto dialog = open({piece("acte", "pdf")}, sender_of("Dupont Jean", ""),
                             {.on_cabinet_changed = [&](const QString& folder) { changed_roots << folder; }});
    // Both answers are set after opening, so they affect the new choice and not the current root.
    next_folder_ = other.filePath(chosen);
    readable_ = readable;
    press(*dialog, "Changer…");
    QCOMPARE(warnings_.size(), 1);
    QCOMPARE(warnings_[0].title, title);
    // A refused choice keeps the old root, and the caller is not told of a change that did not
    // happen.
    QCOMPARE(dialog->cabinet_root_folder(), cabinet_.path());
    QVERIFY(changed_roots.isEmpty());
  }

  void rename_rows() {
    const auto dialog = open({piece("acte", "pdf", 1), piece("facture", "pdf", 2)}, sender_of("Dupont Jean", ""));
    auto* list = dialog->findChild<QListWidget*>();
    next_stem_ = "facture";
    // No row is current yet, so the button warns and the prepared name is not applied.
    press(*dialog, "Renommer…");
    QCOMPARE(warnings_.size(), 1);
    QCOMPARE(warnings_[0].title, QString("Aucune sélection"));
    list->setCurrentRow(0);
    // Now the name is applied to the first row and clashes with the second piece, since both would
    // be facture.pdf. The row must keep its old text.
    press(*dialog, "Renommer…");
    QCOMPARE(warnings_.size(), 2);
    QCOMPARE(warnings_[1].title, QString("Doublon dans le lot"));
    QCOMPARE(warnings_[1].text, QString("Le nom cible « facture.pdf » est déjà utilisé par une autre pièce."));
    QCOMPARE(list->item(0)->text(), QString("acte.pdf"));
    next_stem_ = "Acte de vente";
    press(*dialog, "Renommer…");
    // A renamed row shows the original name and the new one, so the user can still tell which
    // piece it was.
    QCOMPARE(list->item(0)->text(), QString("acte.pdf → Acte de vente.pdf"));
  }

  void rename_dialog_refuses_a_bad_stem() {
    // This dialog is tested directly with its own warning function, because the filing dialog
    // above gets its new names from a faked prompt and never opens it.
    QList<Warning> shown;
    rename_attachment_dialog::RenameAttachmentDialog dialog(
        piece("acte", "PDF"), "acte", nullptr,
        {.warning = [&](QWidget*, const QString& title, const QString& text) { shown.append({title, text}); }});
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QString("Renommer la pièce jointe"));
    // The extension stands in a label of its own, in lower case although the piece has "PDF", and
    // so cannot be edited with the stem.
    QVERIFY(!label_starting(dialog, ".pdf").isEmpty());
    auto* edit = dialog.findChild<QLineEdit*>();
    edit->setText("a/b");
    QTest::mouseClick(child<QPushButton>(dialog, "renameAttachmentConfirmButton"), Qt::LeftButton);
    // A refused name keeps the dialog open for a correction; the same instance is used again
    // below.
    QVERIFY(dialog.isVisible());
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].title, QString("Nom invalide"));
    // Blanks around the name are removed, while those inside it stay.
    edit->setText("  Acte signé ");
    QTest::mouseClick(child<QPushButton>(dialog, "renameAttachmentConfirmButton"), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.target_stem(), QString("Acte signé"));
  }

  // Nothing filed: the dialog stays open and idle with the folder validation made.
  void no_success_keeps_it_open() {
    // Validation creates Dupont/Factures for real here, so the shared cabinet is not used.
    QTemporaryDir cabinet;
    QVERIFY(QDir(cabinet.path()).mkpath("Dupont"));
    const auto dialog = open({piece("acte", "pdf")}, sender_of("Dupont Jean", ""),
                             {.real_ranging_v0 = true,
                              .on_real_ranging_v0 = [](const auto&) { return BatchReport{.ok_count = 0, .fail_count = 1}; }},
                             cabinet.path());
    subfolder_combo(*dialog)->setCurrentText(ranging_plan_dialog::NEW_SUBFOLDER_CHOICE);
    new_subfolder_edit(*dialog)->setText("Factures");
    press_validate(*dialog);
    QVERIFY(dialog->isVisible());
    // The folder is made before the batch runs and stays there when the batch files nothing.
    QVERIFY(QFileInfo(cabinet.filePath("Dupont/Factures")).isDir());
    auto* validate = child<QPushButton>(*dialog, "rangingPlanValidateButton");
    // The busy state has to be undone completely, or the user could neither try again nor leave.
    QVERIFY(validate->isEnabled());
    QCOMPARE(validate->text(), ranging_plan_dialog::RANGING_VALIDATE_BUTTON_TEXT);
    QVERIFY(child<QPushButton>(*dialog, "rangingPlanCancelButton")->isEnabled());
    // The typed name is kept, so pressing the button again aims at the same destination.
    QCOMPARE(new_subfolder_edit(*dialog)->text(), QString("Factures"));
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
  }

  // The exception must be caught inside the dialog, because Qt does not support exceptions passing
  // through its event handling. Its text follows the general message after an empty line, and the
  // wait cursor has to be removed on this path too.
  void a_raising_batch_is_reported() {
    const auto dialog = open({piece("acte", "pdf")}, sender_of("Dupont Jean", ""),
                             {.real_ranging_v0 = true, .on_real_ranging_v0 = [](const auto&) -> BatchReport {
                                throw std::runtime_error("disque plein");
                              }});
    press_validate(*dialog);
    QCOMPARE(warnings_.size(), 1);
    QCOMPARE(warnings_[0].title, QString("Rangement impossible"));
    QCOMPARE(warnings_[0].text, QString("Le rangement a échoué.\n\ndisque plein"));
    QVERIFY(dialog->isVisible());
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
  }

  // From inside the batch: a second press does nothing, and the kit's walk suspends, resumes
  // and ends the busy visuals, each twice harmlessly.
  void busy_state_through_the_kit() {
    // The batch function needs the dialog, which does not exist yet when the function is passed
    // in. The pointer is set after opening and before the press that leads to its use.
    RangingPlanDialog* seen = nullptr;
    int batches = 0;
    QStringList observed;
    const auto dialog = open(
        {piece("acte", "pdf")}, sender_of("Dupont Jean", ""),
        {.real_ranging_v0 = true, .on_real_ranging_v0 = [&](const auto&) {
           ++batches;
           auto* validate = child<QPushButton>(*seen, "rangingPlanValidateButton");
           auto* bar = child<QProgressBar>(*seen, "rangingPlanProgress");
           // Each boolean is recorded as "1" or "0". The first four values are the caption, the
           // progress bar, the wait cursor and the cancel button, which must be disabled during
           // the batch.
           observed << validate->text() << QString::number(bar->isVisible())
                    << QString::number(QGuiApplication::overrideCursor() != nullptr)
                    << QString::number(child<QPushButton>(*seen, "rangingPlanCancelButton")->isEnabled());
           // Two attempts to start a second batch from inside the first, one by a direct call and
           // one through the meta-object system. The count checked at the end must still be 1.
           validate->click();
           QMetaObject::invokeMethod(validate, "click");
           // Qt keeps override cursors on a stack, so each step has to remember whether it was
           // already done. A second suspend must not remove one cursor too many, and a second
           // resume must not add an extra one that would remain after the batch. Suspending takes
           // away the cursor but leaves the progress bar visible.
           for (int twice = 0; twice < 2; ++twice) zorva_pj_dashboard_prototype::suspend_ranging_wait_cursor_v0(seen);
           observed << QString::number(QGuiApplication::overrideCursor() != nullptr) << QString::number(bar->isVisible());
           for (int twice = 0; twice < 2; ++twice) zorva_pj_dashboard_prototype::resume_ranging_wait_cursor_v0(seen);
           observed << QString::number(QGuiApplication::overrideCursor() != nullptr);
           for (int twice = 0; twice < 2; ++twice) zorva_pj_dashboard_prototype::release_ranging_busy_visuals_v0(seen);
           observed << validate->text() << QString::number(bar->isVisible())
                    << QString::number(QGuiApplication::overrideCursor() != nullptr);
           return BatchReport{.ok_count = 0, .fail_count = 1};
         }});
    seen = dialog.get();
    press_validate(*dialog);
    QCOMPARE(batches, 1);
    // Read in groups: four values at the start of the batch, then "0", "1" for cursor and bar
    // while suspended, "1" for the cursor after resuming, and the last three after the release,
    // with the normal caption back and neither bar nor cursor.
    QCOMPARE(observed, (QStringList{ranging_plan_dialog::RANGING_IN_PROGRESS_BUTTON_TEXT, "1", "1", "0", "0", "1", "1",
                                    ranging_plan_dialog::RANGING_VALIDATE_BUTTON_TEXT, "0", "0"}));
    // The dialog finishes its own clean-up after the batch returns, although the visuals were
    // already released from inside; the cursor stack must still end up empty.
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
  }

  void closing_saves_the_geometry_and_files_nothing_data() {
    QTest::addColumn<bool>("cancel_button");
    QTest::newRow("Annuler") << true;
    QTest::newRow("close button") << false;
  }

  void closing_saves_the_geometry_and_files_nothing() {
    QFETCH(bool, cancel_button);
    // Removes the value left by earlier dialogs, so that finding it afterwards proves this closing
    // wrote it.
    QSettings().remove("window_geometry/window/ranging_plan/geometry");
    int batches = 0;
    const auto dialog = open({piece("acte", "pdf")}, sender_of("Dupont Jean", ""),
                             {.real_ranging_v0 = true, .on_real_ranging_v0 = [&](const auto&) {
                                ++batches;
                                return BatchReport{};
                              }});
    QVERIFY(test_support::run_queued_turns(3));
    if (cancel_button) {
      QTest::mouseClick(child<QPushButton>(*dialog, "rangingPlanCancelButton"), Qt::LeftButton);
    } else {
      // QDialog turns closing a visible window into a rejection, so both rows must give the same
      // result and both must save the geometry.
      dialog->close();
    }
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    QVERIFY(QSettings().contains("window_geometry/window/ranging_plan/geometry"));
    QCOMPARE(batches, 0);
  }

  // Names from mail and folders are shown as they are written.
  void outside_names_shown_literally() {
    QTemporaryDir cabinet;
    // The folder name holds tags and an entity, so a label that interprets markup would show
    // something other than the real name.
    QVERIFY(QDir(cabinet.path()).mkpath("<b>Gras</b> &lt;"));
    const auto dialog = open({piece("<i>acte</i>", "pdf")}, sender_of("<b>Maître</b> &lt;", ""), {.real_ranging_v0 = true},
                             cabinet.path());
    const QString header = label_starting(*dialog, "1 pièce(s)");
    QCOMPARE(header, QString("1 pièce(s) — <b>Maître</b> &lt;"));
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
      // A QLabel guesses the format by default and would render such tags. Each label containing
      // "<" must therefore be set to plain text explicitly.
      if (label->text().contains('<')) QCOMPARE(label->textFormat(), Qt::PlainText);
    }
  }

  void screenshot() {
    const auto dialog = open({piece("acte de vente", "pdf", 1), piece("Contrat", "docx", 2), piece("photo", "png", 3)},
                             sender_of("Dupont Jean", ""));
    // A nested subfolder is offered as one entry, written as a path relative to the client.
    subfolder_combo(*dialog)->setCurrentText("Procédure/Appel");
    // A fixed size keeps the picture comparable between runs.
    dialog->resize(720, 560);
    QVERIFY(test_support::run_queued_turns(3));
    // Written next to the test program, so the place does not depend on the directory the test is
    // started from.
    const QString folder = QCoreApplication::applicationDirPath() + "/screenshots/filing";
    QDir().mkpath(folder);
    const QImage image = dialog->grab().toImage();
    QVERIFY(image.save(folder + "/ranging_plan_dialog.png"));
    // Looks at every third pixel in both directions, which is enough to tell a drawn dialog from
    // an empty one: a blank picture would have a single colour, and more than two are required.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
      for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
    QVERIFY(colours.size() > 2);
  }
};

// Supplies main() with the application object the widgets need. The generated file is included
// below it because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(TestRangingPlanDialog)
#include "test_ranging_plan_dialog.moc"
