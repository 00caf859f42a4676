// The settings dialog under the offscreen platform: its start values, the modification test,
// the update-check question (once through the real box), the reset of the ignored files, the
// root chooser, the geometry and the relays; then, opened by the window over real state and
// template files, what "Enregistrer" and "Annuler" keep.

#include "settings_fixture.h"

#include "tracking/state/ignored_state.h"
#include "tracking/state/pending_queue.h"
#include "queued_turns.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace settings_fixture;
using mail_accounts_settings_ui::AccountLifecycleEvent;
using mail_accounts_settings_ui::LocalDataErasedEvent;
using settings_dialog::SettingsDialogCollaborators;
using settings_dialog::SettingsDialogInputs;

namespace {

// Expected content of the date field when the given date cannot be used. It is a fixed text
// because the fake clock answers FIXED_NOW; with the real clock the expected day would move from
// run to run.
const QString TODAY_LESS_30 = QStringLiteral("2026-02-18");

// Answers, questions and warnings recorded; the chooser answers `chosen_folder`.
struct FakeBoxes {
  // The recorded texts also end with the buttons: all labels joined by commas for a three-way
  // question, the accept label alone for a labeled one.
  QStringList asked;     // "title|text" of every question
  QStringList warnings;  // "title|text"
  QStringList choosers;  // "title|start folder"
  // Index of the pressed button in the list given to the question: 0 for the first, 2 for the
  // third, and -1 for a box closed without a choice.
  int three_way_answer = -1;
  bool reset_confirmed = true;
  QString chosen_folder;
  bool readable = true;

  // The lambdas capture this, so the FakeBoxes object has to stay at the same address and outlive
  // the dialog. They read the answer fields when called, so an answer changed after this call
  // still takes effect.
  SettingsDialogCollaborators collaborators() {
    SettingsDialogCollaborators made;
    made.prompts.warning = [this](QWidget*, const QString& title, const QString& text) {
      warnings << title + QLatin1Char('|') + text;
    };
    made.prompts.three_way_question = [this](QWidget*, const QString& title, const QString& text,
                                             const QStringList& buttons) {
      asked << title + QLatin1Char('|') + text + QLatin1Char('|') + buttons.join(QLatin1Char(','));
      return three_way_answer;
    };
    made.prompts.labeled_question = [this](QWidget*, const QString& title, const QString& text, const QString& accept) {
      asked << title + QLatin1Char('|') + text + QLatin1Char('|') + accept;
      return reset_confirmed;
    };
    made.prompts.choose_directory = [this](QWidget*, const QString& title, const QString& start) {
      choosers << title + QLatin1Char('|') + start;
      return chosen_folder;
    };
    // Ignores the path and gives one answer for all folders, so a test can refuse an existing
    // folder without touching real permissions.
    made.folder_is_readable = [this](const QString&) { return readable; };
    made.clock = [] { return FIXED_NOW; };
    made.template_prompts.ask_text = [](QWidget*, const QString&, const QString&, const QString&) {
      return std::optional<QString>(QStringLiteral("Factures"));
    };
    return made;
  }
};

// Written in the form FakeBoxes records, title, text and buttons parted by bars. The order of the
// buttons is part of the check, because the answers 0, 1 and 2 used below are positions in this
// list.
const QString UPDATE_QUESTION = QStringLiteral(
    "Paramètres|Des modifications de suivi n'ont pas été enregistrées.\n\nQue souhaitez-vous faire avant de vérifier "
    "les mises à jour ?|Enregistrer et continuer,Continuer sans enregistrer,Annuler");
const QString RESET_QUESTION = QStringLiteral(
    "Fichiers ignorés|Réinitialiser les fichiers ignorés ?\n\nLes logos, signatures et images identiques ignorés "
    "réapparaîtront au prochain rafraîchissement. Les pièces déjà rangées, la file en attente et l'historique rangé ne "
    "sont pas modifiés.|Réinitialiser");

// One ignored piece, one filed piece and one pending piece in the state files.
void store_one_piece_of_each_state() {
  ScannedAttachment ignored = piece(QStringLiteral("21"), QStringLiteral("logo"), QStringLiteral("png"));
  // The ignored state is registered from the displayed form of the attachment, with the sender
  // handed over separately, whereas the pending queue below takes the scanned piece directly.
  Attachment displayed = attachment_records::scanned_attachment_to_attachment(ignored);
  ignored_state::register_attachment_ignored_v0(displayed, {.sender = ignored.mail.from_email});
  pending_queue::register_attachment_pending_v0(piece(QStringLiteral("22"), QStringLiteral("facture"), QStringLiteral("pdf")));
  // The filed state is written as a raw document instead of going through a registration call; the
  // tests compare its bytes and do not look at the item itself.
  tracking_fixture::write_document(tracking_fixture::FILED_FILE,
                                   {{"version", 1}, {"items", boost::json::object{{"k", {{"filename", "acte.pdf"}}}}}});
}

// Empty means a file that is still there, with version 1 and three empty maps, not a deleted file.
// A failed check returns from this helper alone, so the calling test carries on with its next
// lines, although Qt Test has already recorded the failure.
void verify_ignored_state_empty() {
  const boost::json::object stored = tracking_fixture::stored_document(tracking_fixture::IGNORED_FILE);
  QCOMPARE(stored.at("version").to_number<int>(), 1);
  for (const char* map : {"items", "content_rules", "occurrence_content_sha"}) {
    // The kind is tested first because get_object requires the value to be an object. The map's
    // name doubles as the failure message, since the loop would otherwise not tell which of the
    // three failed.
    QVERIFY2(stored.at(map).is_object() && stored.at(map).get_object().empty(), map);
  }
}

}  // namespace

// Checks the settings dialog in two settings. The first tests build it directly with the
// collaborators of FakeBoxes, act on its widgets and compare what was asked, warned and relayed.
// The later ones click the window's "parametres" button, let a SettingsDialogDriver act inside the
// opened dialog, and then compare the window, the recorder and the stored files. The state files
// and the template are shared by all tests, so init has to prepare them again before each one.
class TestSettingsDialog : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Qt Test runs this before each test function and again for each data row. Without it an answer
  // such as three_way_answer = 0, or a question recorded by one row, would still be there in the
  // next.
  void init() {
    reset_pieces_state();
    store_template();
    recorder_ = {};
    boxes_ = {};
  }

  void tabs_texts_and_buttons() {
    ZorvaSettingsDialog dialog(nullptr, {}, boxes_.collaborators());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Paramètres Zorva"));
    auto* tabs = dialog.findChild<QTabWidget*>();
    QStringList titles;
    for (int index = 0; index < tabs->count(); ++index) titles << tabs->tabText(index);
    QCOMPARE(titles, (QStringList{"Général", "Modèle de dossier client", "Comptes mail"}));
    QCOMPARE(dialog.findChild<QPushButton*>("settingsSaveButton")->text(), QStringLiteral("Enregistrer"));
    QCOMPARE(dialog.findChild<QPushButton*>("settingsCancelButton")->text(), QStringLiteral("Annuler"));
    QStringList items;
    for (int index = 0; index < dialog.mail_limit_combo()->count(); ++index) items << dialog.mail_limit_combo()->itemText(index);
    QCOMPARE(items, (QStringList{"50 mails", "100 mails", "150 mails", "200 mails"}));
    QCOMPARE(dialog.date_field()->displayFormat(), QStringLiteral("dd/MM/yyyy"));
    QVERIFY(dialog.date_field()->calendarPopup());
    QCOMPARE(dialog.cabinet_label()->text(), QStringLiteral("— non défini —"));
    for (const char* text : {"Vérifier les mises à jour", "Modifier…", "Réinitialiser les fichiers ignorés"}) {
      QVERIFY2(button(dialog, QString::fromUtf8(text)) != nullptr, text);
    }
    QStringList labels;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) labels << label->text();
    for (const char* text : {"Mises à jour", "Suivi des pièces jointes", "Date de démarrage du suivi :",
                             "Nombre de mails à analyser :", "Dossier principal cabinet", "Fichiers ignorés"}) {
      QVERIFY2(labels.contains(QString::fromUtf8(text)), text);
    }
    // No template is passed to the constructor, yet the panel has to hold a draft with this one
    // subfolder as soon as the dialog exists.
    QVERIFY(dialog.template_panel()->draft_subfolders() == QStringList{"Courriers"});
  }

  // The last column tells whether the dialog counts as modified before anybody has touched it. An
  // unusable date gives true, because the field then shows a replacement; an unusable count gives
  // false, although the combo also shows a replacement.
  void start_values_and_modification_data() {
    QTest::addColumn<QString>("given_date");
    QTest::addColumn<int>("given_limit");
    QTest::addColumn<QString>("field_date");
    QTest::addColumn<QString>("limit_text");
    QTest::addColumn<bool>("modified");
    QTest::newRow("stored date and count") << "2024-03-07" << 150 << "2024-03-07" << "150 mails" << false;
    // The blanks are dropped before the comparison: " 2024-03-07 " and the field's 2024-03-07
    // count as the same date, so the dialog opens unmodified.
    QTest::newRow("blanks around the date") << " 2024-03-07 " << 50 << "2024-03-07" << "50 mails" << false;
    // The text has the right pattern but names no calendar day, so it has to be treated like an
    // empty date and not be moved to a neighbouring day such as the 1st of March.
    QTest::newRow("30th of February") << "2024-02-30" << 100 << TODAY_LESS_30 << "100 mails" << true;
    QTest::newRow("empty date") << "" << 200 << TODAY_LESS_30 << "200 mails" << true;
    QTest::newRow("no date at all") << "bientôt" << 100 << TODAY_LESS_30 << "100 mails" << true;
    // 75 is not among 50, 100, 150 and 200, so the combo falls back to 100. The modification test
    // must therefore start from the count shown, not from the count given, or this row would be
    // modified at once.
    QTest::newRow("count not an option") << "2024-03-07" << 75 << "2024-03-07" << "100 mails" << false;
  }
  void start_values_and_modification() {
    QFETCH(QString, given_date);
    QFETCH(int, given_limit);
    QFETCH(QString, field_date);
    QFETCH(QString, limit_text);
    QFETCH(bool, modified);
    ZorvaSettingsDialog dialog(nullptr, {.tracking_start_date = given_date, .mail_limit = given_limit},
                               boxes_.collaborators());
    QCOMPARE(dialog.selected_tracking_start_date(), field_date);
    QCOMPARE(dialog.mail_limit_combo()->currentText(), limit_text);
    QCOMPARE(dialog.is_tracking_settings_dirty_v0(), modified);
  }

  void only_the_date_and_the_count_make_it_modified() {
    // The chosen folder has to exist, as a missing one is refused with a warning; the temporary
    // directory meets this on the platforms Qt runs on.
    boxes_.chosen_folder = QDir::tempPath();
    ZorvaSettingsDialog dialog(nullptr, {.tracking_start_date = "2024-03-07", .mail_limit = 100}, boxes_.collaborators());
    dialog.choose_cabinet_root();
    add_template_name(dialog, QStringLiteral("Factures"));
    // First proves that the template really has an unsaved edit, so that the next line shows the
    // dialog disregarding it, not an edit that never took place.
    QVERIFY(dialog.template_panel()->has_unsaved_changes());
    QVERIFY(!dialog.is_tracking_settings_dirty_v0());
    dialog.mail_limit_combo()->setCurrentText(QStringLiteral("150 mails"));
    QCOMPARE(dialog.selected_mail_limit(), 150);
    QVERIFY(dialog.is_tracking_settings_dirty_v0());
    // Puts the count back to its start value, so that the date alone, moved from 7 to 8 March,
    // accounts for the modified state checked below.
    dialog.mail_limit_combo()->setCurrentText(QStringLiteral("100 mails"));
    dialog.date_field()->setDate(QDate(2024, 3, 8));
    QCOMPARE(dialog.selected_tracking_start_date(), QStringLiteral("2024-03-08"));
    QVERIFY(dialog.is_tracking_settings_dirty_v0());
  }

  // An empty given date makes the dialog modified from the start, as the field then shows the
  // replacement date; no row needs to edit a widget. Answers 2 and -1 have the same outcome: no
  // request, and the dialog stays open with its edits.
  void update_check_request_data() {
    QTest::addColumn<QString>("given_date");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("requested");
    QTest::addColumn<int>("result");  // -1: still open
    // The dialog closes as rejected while the request is set, so whoever opened it has to read
    // updater_check_requested even when nothing was accepted.
    QTest::newRow("nothing modified") << "2024-03-07" << -1 << false << true << int(QDialog::Rejected);
    QTest::newRow("modified, save and continue") << "" << 0 << true << true << int(QDialog::Accepted);
    QTest::newRow("modified, continue without saving") << "" << 1 << true << true << int(QDialog::Rejected);
    QTest::newRow("modified, cancel") << "" << 2 << true << false << -1;
    QTest::newRow("modified, box closed") << "" << -1 << true << false << -1;
  }
  void update_check_request() {
    QFETCH(QString, given_date);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(bool, requested);
    QFETCH(int, result);
    boxes_.three_way_answer = answer;
    ZorvaSettingsDialog dialog(nullptr, {.tracking_start_date = given_date}, boxes_.collaborators());
    // The dialog has to be shown, because isVisible is what tells a closed dialog from an open one
    // further down.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    click(dialog, QStringLiteral("Vérifier les mises à jour"));
    QCOMPARE(boxes_.asked, asked ? QStringList{UPDATE_QUESTION} : QStringList{});
    QCOMPARE(dialog.updater_check_requested, requested);
    QCOMPARE(dialog.isVisible(), result == -1);
    // A dialog that has not been closed also reports 0, which is QDialog::Rejected. The result
    // therefore means something only together with the visibility checked on the line above.
    if (result != -1) QCOMPARE(dialog.result(), result);
  }

  void update_check_question_through_the_real_box() {
    SettingsDialogCollaborators collaborators = boxes_.collaborators();
    // Drops the recording prompts so that the dialog puts up its own message box, while the fake
    // clock and folder test stay in place.
    collaborators.prompts = {};
    ZorvaSettingsDialog dialog(nullptr, {.tracking_start_date = "2024-02-30"}, std::move(collaborators));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QString seen;
    // Has to be armed before the click handler is called: the handler does not return until the
    // box is answered, and the timer fires inside the box's own event loop. If no message box is
    // active by then, the lambda leaves and `seen` stays empty, which the check after the call
    // reports.
    QTimer::singleShot(50, [&seen] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      seen = box->windowTitle() + QLatin1Char('|') + box->text();
      QCOMPARE(box->icon(), QMessageBox::Question);
      for (QAbstractButton* candidate : box->buttons()) {
        if (candidate->text() == QStringLiteral("Continuer sans enregistrer")) {
          // The role matters as well as the label: it marks this button as the one that discards
          // the edits, apart from the accepting and the cancelling one.
          QCOMPARE(box->buttonRole(candidate), QMessageBox::DestructiveRole);
          candidate->click();
        }
      }
    });
    dialog.on_check_updates_clicked_v0();
    // `seen` holds title and text without the buttons, so it can only be the beginning of the
    // expected question. The test for emptiness is needed because every string starts with the
    // empty one.
    QVERIFY(UPDATE_QUESTION.startsWith(seen) && !seen.isEmpty());
    QVERIFY(dialog.updater_check_requested);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
  }

  void reset_of_the_ignored_files_data() {
    QTest::addColumn<bool>("confirmed");
    QTest::newRow("Réinitialiser") << true;
    QTest::newRow("Annuler") << false;
  }
  void reset_of_the_ignored_files() {
    QFETCH(bool, confirmed);
    store_one_piece_of_each_state();
    // The three files are read before the dialog exists, so the later comparisons cover its
    // construction, the click and the closing together.
    const QByteArray ignored = file_bytes(tracking_fixture::IGNORED_FILE);
    const QByteArray filed = file_bytes(tracking_fixture::FILED_FILE);
    const QByteArray pending = file_bytes(tracking_fixture::PENDING_FILE);
    boxes_.reset_confirmed = confirmed;
    int resets = 0;
    ZorvaSettingsDialog dialog(nullptr, {.on_ignored_files_reset = [&resets] { ++resets; }}, boxes_.collaborators());
    click(dialog, QStringLiteral("Réinitialiser les fichiers ignorés"));
    QCOMPARE(boxes_.asked, QStringList{RESET_QUESTION});
    QCOMPARE(resets, confirmed ? 1 : 0);
    // Leaves by cancelling on purpose: a confirmed reset is final at the click and must not be
    // undone, nor wait for a save.
    dialog.reject();
    if (confirmed) {
      verify_ignored_state_empty();
    } else {
      QCOMPARE(file_bytes(tracking_fixture::IGNORED_FILE), ignored);
    }
    QCOMPARE(file_bytes(tracking_fixture::FILED_FILE), filed);
    QCOMPARE(file_bytes(tracking_fixture::PENDING_FILE), pending);
  }

  // The choices are placeholders, as the real paths lie in a temporary directory that exists only
  // while a row runs. Cancelling and a valid folder both give no warning; the callback and the
  // label tell them apart.
  void root_folder_chooser_data() {
    QTest::addColumn<QString>("choice");  // "<cancel>", "<missing>", "<file>", "<unreadable>", "<valid>"
    QTest::addColumn<QString>("warning");
    QTest::newRow("chooser cancelled") << "<cancel>" << "";
    QTest::newRow("missing folder") << "<missing>"
                                    << "Dossier invalide|Le dossier principal cabinet n'existe pas ou n'est pas accessible.";
    QTest::newRow("a file") << "<file>"
                            << "Dossier invalide|Le dossier principal cabinet n'existe pas ou n'est pas accessible.";
    QTest::newRow("unreadable folder") << "<unreadable>"
                                       << "Dossier inaccessible|Le dossier principal cabinet n'est pas accessible en lecture.";
    QTest::newRow("valid folder") << "<valid>" << "";
  }
  void root_folder_chooser() {
    QFETCH(QString, choice);
    QFETCH(QString, warning);
    QTemporaryDir root;
    const QString file = root.filePath(QStringLiteral("note.txt"));
    // Creates an empty file, so that this path exists and is refused for not being a folder,
    // unlike the "absent" path, where there is nothing.
    QFile(file).open(QIODevice::WriteOnly);
    // The last branch serves both "<valid>" and "<unreadable>": they choose the same existing
    // folder and differ only in the readable flag set below.
    boxes_.chosen_folder = choice == "<cancel>"    ? QString()
                           : choice == "<missing>" ? root.filePath(QStringLiteral("absent"))
                           : choice == "<file>"    ? file
                                                   : root.path();
    boxes_.readable = choice != "<unreadable>";
    QStringList changed;
    ZorvaSettingsDialog dialog(nullptr, {.on_cabinet_changed = [&changed](const QString& path) { changed << path; }},
                               boxes_.collaborators());
    click(dialog, QStringLiteral("Modifier…"));
    // With no root folder known, the chooser has to start in the user's home directory.
    QCOMPARE(boxes_.choosers, QStringList{"Choisir le dossier principal cabinet|" + QDir::homePath()});
    QCOMPARE(boxes_.warnings, warning.isEmpty() ? QStringList{} : QStringList{warning});
    // Every refusal and the cancel must leave no trace: no callback, the label still at "— non
    // défini —" and an empty path.
    const bool kept = choice == "<valid>";
    QCOMPARE(changed, kept ? QStringList{root.path()} : QStringList{});
    QCOMPARE(dialog.cabinet_label()->text(), kept ? root.path() : QStringLiteral("— non défini —"));
    QCOMPARE(dialog.cabinet_root_folder(), kept ? root.path() : QString());
  }

  void chooser_starts_in_the_current_root_folder() {
    QTemporaryDir root;
    ZorvaSettingsDialog dialog(nullptr, {.cabinet_root_folder = root.path()}, boxes_.collaborators());
    QCOMPARE(dialog.cabinet_label()->text(), root.path());
    click(dialog, QStringLiteral("Modifier…"));
    QCOMPARE(boxes_.choosers, QStringList{"Choisir le dossier principal cabinet|" + root.path()});
  }

  void geometry_saved_only_when_usable_data() {
    QTest::addColumn<QString>("state");  // "default", "narrow", "minimised"
    QTest::addColumn<bool>("saved");
    QTest::newRow("default size") << "default" << true;
    QTest::newRow("below 50 pixels") << "narrow" << false;
    QTest::newRow("minimised") << "minimised" << false;
  }
  void geometry_saved_only_when_usable() {
    QFETCH(QString, state);
    QFETCH(bool, saved);
    // The row with the default size leaves the key stored. It is removed before the dialog is
    // built, so that contains() at the end tells what this dialog saved and the dialog opens at
    // its default size.
    QSettings().remove(GEOMETRY_KEY);
    ZorvaSettingsDialog dialog(nullptr, {}, boxes_.collaborators());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTRY_COMPARE(dialog.size(), QSize(720, 640));
    QCOMPARE(dialog.minimumSize(), QSize(480, 360));
    if (state == "narrow") {
      // The layout and the minimum size of 480 by 360 would both keep the dialog from shrinking to
      // 40 pixels, so both are lifted first.
      dialog.layout()->setSizeConstraint(QLayout::SetNoConstraint);
      dialog.setMinimumSize(0, 0);
      // The height of 300 is well above the limit of 50, so the width of 40 alone has to be enough
      // to prevent the saving.
      dialog.resize(40, 300);
      QTRY_COMPARE(dialog.width(), 40);
    } else if (state == "minimised") {
      dialog.showMinimized();
      QTRY_VERIFY(dialog.isMinimized());
    }
    // Closing is the moment the geometry is saved, so the state under test has to be reached
    // before this line; that is why the branches above wait for it.
    dialog.reject();
    QCOMPARE(QSettings().contains(GEOMETRY_KEY), saved);
  }

  // Each callback flattens its record into one text, so a single list checks the field values and
  // the order of the three calls.
  void relays_pass_the_records_on_unchanged() {
    QStringList heard;
    ZorvaSettingsDialog dialog(
        nullptr,
        {.on_mail_accounts_changed = [&heard] { heard << QStringLiteral("changed"); },
         .on_mail_account_lifecycle_v0 =
             [&heard](const AccountLifecycleEvent& event) {
               heard << QStringList{event.action, event.account_id, event.fallback_account_id,
                                    event.was_active ? "active" : "inactive"}
                            .join(QLatin1Char('|'));
             },
         .on_mail_account_local_data_erased_v0 =
             [&heard](const LocalDataErasedEvent& event) {
               heard << QStringList{event.action, event.account_id, event.was_active ? "active" : "inactive"}.join(
                   QLatin1Char('|'));
             }},
        boxes_.collaborators());
    dialog.notify_mail_accounts_changed();
    dialog.notify_mail_account_lifecycle_v0({.action = "remove", .account_id = "imap:a@b.test",
                                             .fallback_account_id = "gmail:c@d.test", .was_active = true});
    // No action is given here, yet the listener is expected to receive "erase_local_data"; the
    // lifecycle record above carries the action its caller names.
    dialog.notify_mail_account_local_data_erased_v0({.account_id = "imap:a@b.test", .was_active = false});
    QCOMPARE(heard, (QStringList{"changed", "remove|imap:a@b.test|gmail:c@d.test|active",
                                 "erase_local_data|imap:a@b.test|inactive"}));

    // No check follows the three calls: the test passes when they return normally although no
    // callback was set.
    ZorvaSettingsDialog without_callbacks(nullptr, {}, boxes_.collaborators());
    without_callbacks.notify_mail_accounts_changed();
    without_callbacks.notify_mail_account_lifecycle_v0({.action = "disconnect"});
    without_callbacks.notify_mail_account_local_data_erased_v0({});
  }

  // ----- opened by the window

  void window_shows_the_stored_count_data() {
    QTest::addColumn<QString>("stored");  // JSON of `mail_limit`, empty: no member
    QTest::addColumn<QString>("shown");
    QTest::newRow("150") << "150" << "150 mails";
    QTest::newRow("75") << "75" << "100 mails";
    QTest::newRow("a text") << "\"beaucoup\"" << "100 mails";
    QTest::newRow("no value") << "" << "100 mails";
  }
  void window_shows_the_stored_count() {
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    boost::json::object members{{"tracking_start_date", "2024-03-07"}};
    // The column holds JSON source, so 150 becomes a number and "beaucoup" in its quotes a string.
    // An empty column leaves the member out altogether, which is a different case from a value of
    // the wrong kind.
    if (!stored.isEmpty()) members["mail_limit"] = boost::json::parse(stored.toStdString());
    store_tracking_settings(members);
    PJDashboardWindow window({.collaborators = collaborators(recorder_)});
    window.mail_limit_combo()->setCurrentText(QStringLiteral("200 mails"));  // this run only, never saved
    QString seen;
    // The driver has to exist before the click, because the click returns only after the dialog
    // has closed; the values can then be compared right after it. Rejecting inside the driver is
    // what lets the click return.
    SettingsDialogDriver driver([&seen](ZorvaSettingsDialog& dialog) {
      seen = dialog.mail_limit_combo()->currentText();
      dialog.reject();
    });
    window.nav_button(QStringLiteral("parametres"))->click();
    QCOMPARE(driver.opened(), 1);
    // The dialog shows the count from the settings file, or 100 for an unusable one, and not the
    // 200 just chosen in the window. Cancelling then leaves that 200 alone.
    QCOMPARE(seen, shown);
    QCOMPARE(window.mail_limit_combo()->currentText(), QStringLiteral("200 mails"));
  }

  void cancel_keeps_what_was_final_and_drops_the_rest() {
    store_tracking_settings({{"tracking_start_date", "2024-03-07"}, {"mail_limit", 100}, {"created_at", ""}});
    store_one_piece_of_each_state();
    const QByteArray tracking = file_bytes(TRACKING_FILE);
    const QByteArray template_file = file_bytes(TEMPLATE_FILE);
    const QByteArray filed = file_bytes(tracking_fixture::FILED_FILE);
    const QByteArray pending = file_bytes(tracking_fixture::PENDING_FILE);
    // Two empty byte arrays are equal too, so without this check the later comparison could pass
    // with no template file at all.
    QVERIFY(!template_file.isEmpty());
    QTemporaryDir root;
    DashboardWindowCollaborators made = collaborators(recorder_);
    made.prompts.choose_directory = [&root](QWidget*, const QString&, const QString&) { return root.path(); };
    made.prompts.labeled_question = [](QWidget*, const QString&, const QString&, const QString&) { return true; };
    PJDashboardWindow window({.collaborators = std::move(made)});
    // The first two clicks take effect at once, while the template name and the date are drafts.
    // All four are done before "Annuler", so one cancel shows which changes outlast it.
    SettingsDialogDriver driver([](ZorvaSettingsDialog& dialog) {
      click(dialog, QStringLiteral("Modifier…"));
      click(dialog, QStringLiteral("Réinitialiser les fichiers ignorés"));
      add_template_name(dialog, QStringLiteral("Factures"));
      QVERIFY(dialog.template_panel()->has_unsaved_changes());
      dialog.date_field()->setDate(QDate(2025, 1, 2));
      click(dialog, QStringLiteral("Annuler"));
    });
    window.nav_button(QStringLiteral("parametres"))->click();
    QCOMPARE(driver.opened(), 1);
    QCOMPARE(window.cabinet_root_folder(), root.path());
    // Reads the value through a new QSettings object, to show that the root folder was stored and
    // not merely kept in the window.
    QCOMPARE(QSettings(SETTINGS_ORG, SETTINGS_APP).value("cabinet_root_folder").toString(), root.path());
    QVERIFY(recorder_.calls.contains("cabinet_root_changed"));
    verify_ignored_state_empty();
    QCOMPARE(file_bytes(tracking_fixture::FILED_FILE), filed);
    QCOMPARE(file_bytes(tracking_fixture::PENDING_FILE), pending);
    // From here on come the drafts: the template and tracking files have to be identical byte for
    // byte, so even a rewrite with different content such as a filled created_at would fail.
    QCOMPARE(file_bytes(TEMPLATE_FILE), template_file);
    QCOMPARE(client_folder_template_model::list_template_subfolders_v0(), QStringList{"Courriers"});
    QCOMPARE(file_bytes(TRACKING_FILE), tracking);
    QCOMPARE(window.tracking_start_date(), QStringLiteral("2024-03-07"));
    QVERIFY(recorder_.warnings.isEmpty());
  }

  void update_check_from_the_window_data() {
    QTest::addColumn<bool>("modify");
    QTest::newRow("nothing modified: cancelled, then the check") << false;
    QTest::newRow("Enregistrer et continuer: saved, then the check") << true;
  }
  void update_check_from_the_window() {
    QFETCH(bool, modify);
    store_tracking_settings({{"tracking_start_date", "2024-03-07"}, {"mail_limit", 100}, {"created_at", "2024-03-07T10:00:00"}});
    DashboardWindowCollaborators made = collaborators(recorder_);
    int asked = 0;
    // Answers 0, the first button, which saves and continues. The counter shows that the
    // unmodified row never gets the question.
    made.prompts.three_way_question = [&asked](QWidget*, const QString&, const QString&, const QStringList&) {
      ++asked;
      return 0;
    };
    PJDashboardWindow window({.collaborators = std::move(made)});
    SettingsDialogDriver driver([modify](ZorvaSettingsDialog& dialog) {
      // Done in both rows: a new template name alone must not bring up the question, and is lost
      // when the dialog closes for the check. With a modified date, "Enregistrer et continuer"
      // saves it along with the tracking settings.
      add_template_name(dialog, QStringLiteral("Factures"));
      if (modify) {
        dialog.date_field()->setDate(QDate(2025, 1, 2));
        dialog.mail_limit_combo()->setCurrentText(QStringLiteral("150 mails"));
      }
      click(dialog, QStringLiteral("Vérifier les mises à jour"));
    });
    window.nav_button(QStringLiteral("parametres"))->click();
    QCOMPARE(driver.opened(), 1);
    QCOMPARE(asked, modify ? 1 : 0);
    QCOMPARE(recorder_.calls.count("update_check:manual"), 0);  // only once the dialog has gone
    // Waits with the event loop running, since the check is queued and cannot start while the
    // click handler is still on the stack.
    QTRY_COMPARE(recorder_.calls.count("update_check:manual"), 1);
    // Lets further queued turns run, so that a second check waiting behind the first would show up
    // in the count compared below.
    QVERIFY(test_support::run_queued_turns(3));
    QCOMPARE(recorder_.calls.count("update_check:manual"), 1);
    QCOMPARE(stored_text(TRACKING_FILE, "tracking_start_date"), modify ? QStringLiteral("2025-01-02") : "2024-03-07");
    QCOMPARE(tracking_fixture::stored_document(TRACKING_FILE).at("mail_limit").to_number<int>(), modify ? 150 : 100);
    const QStringList saved_names = modify ? QStringList{"Courriers", "Factures"} : QStringList{"Courriers"};
    QCOMPARE(client_folder_template_model::list_template_subfolders_v0(), saved_names);
    if (modify) {
      QCOMPARE(window.mail_limit_combo()->currentText(), QStringLiteral("150 mails"));
      QCOMPARE(tracking_since_text(window), QStringLiteral("Suivi depuis : 02/01/2025"));
    }
  }

  void accepting_unchanged_values_still_writes_and_fills_created_at() {
    // Date and count are valid and stay untouched; the empty created_at is the one value that
    // saving is expected to change.
    store_tracking_settings({{"tracking_start_date", "2024-03-07"}, {"mail_limit", 150}, {"created_at", ""}});
    const int saves = tracking_fixture::save_count(TRACKING_FILE);
    PJDashboardWindow window({.collaborators = collaborators(recorder_)});
    SettingsDialogDriver driver([](ZorvaSettingsDialog& dialog) {
      QVERIFY(!dialog.is_tracking_settings_dirty_v0());
      click(dialog, QStringLiteral("Enregistrer"));
    });
    window.nav_button(QStringLiteral("parametres"))->click();
    QCOMPARE(driver.opened(), 1);
    // Exactly one more write, although the dialog reports nothing modified: "Enregistrer" does not
    // skip the save, and it does not write twice either.
    QCOMPARE(tracking_fixture::save_count(TRACKING_FILE), saves + 1);
    const QString created_at = stored_text(TRACKING_FILE, "created_at");
    // The moment of saving is not compared with a fixed one, so just the form is checked: a valid
    // date and time with seconds, for example 2024-03-07T10:00:00.
    QVERIFY2(QDateTime::fromString(created_at, QStringLiteral("yyyy-MM-ddTHH:mm:ss")).isValid(), qPrintable(created_at));
    QCOMPARE(stored_text(TRACKING_FILE, "tracking_start_date"), QStringLiteral("2024-03-07"));
    QCOMPARE(tracking_fixture::stored_document(TRACKING_FILE).at("mail_limit").to_number<int>(), 150);
    QVERIFY(recorder_.warnings.isEmpty());
    QVERIFY(!recorder_.calls.contains("update_check:manual"));
  }

 private:
  // Handed to the window's collaborators and inspected after the dialog closes. As a member it
  // outlives the windows, which are local to the test functions.
  Recorder recorder_;
  FakeBoxes boxes_;
};

// The class with Q_OBJECT is declared in a .cpp file, so its generated meta-object code has to be
// included below; without it the test functions could not be found by name and the program would
// not link.
QTEST_MAIN(TestSettingsDialog)
#include "test_settings_dialog.moc"
