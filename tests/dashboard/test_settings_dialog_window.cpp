// The settings dialog from the window when the state files disagree: a save or a reset refused
// because another process rewrote the file, a settings file that cannot be read; and the two
// ways in (the sidebar entry, the client-folder page), which leave the page shown as it was.

#include "settings_fixture.h"

#include "foundation/widgets/zorva_storage_error_box.h"
#include "tracking/state/ignored_state.h"
#include "queued_turns.h"

#include <QComboBox>
#include <QDateEdit>
#include <QTest>

using namespace settings_fixture;

namespace {

// Title and text are joined by a bar into one string, the form in which recorder_.warnings is
// compared. The comparison is exact, so a reworded prompt needs the same change here.
const QString REFUSED_SETTINGS = QStringLiteral(
    "Réglages non enregistrés|Les réglages de suivi n'ont pas pu être enregistrés : le fichier de suivi est occupé, "
    "illisible ou a été modifié ailleurs. Les réglages enregistrés restent en vigueur.");
const QString REFUSED_TRACKING_SAVE = QStringLiteral(
    "Suivi local non enregistré|Zorva n'a pas pu enregistrer cette modification dans ses fichiers de suivi : un "
    "fichier est occupé ou a été modifié par une autre fenêtre de Zorva. L'affichage reprend l'état enregistré ; "
    "réessayez dans un instant.");

// The button's style sheet stands for its highlight: a test takes it before and after an action
// and compares the two strings.
QString nav_style(const PJDashboardWindow& window, const char* key) {
  return window.nav_button(QString::fromLatin1(key))->styleSheet();
}

// Takes the first attachment with this file name. ERREUR is the answer when there is none, a
// status no test here expects, so a piece missing from the window fails the comparison.
PieceStatus shown_status(PJDashboardWindow& window, const QString& filename) {
  for (const auto& entry : window.all_attachments()) {
    if (entry.attachment.filename == filename) return entry.attachment.status;
  }
  return PieceStatus::ERREUR;
}

}  // namespace

class TestSettingsDialogWindow : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Qt Test runs this before each test and each data row. The recorder is emptied too, since
  // warnings are compared as whole lists and one left from an earlier test would break the next.
  void init() {
    reset_pieces_state();
    store_template();
    recorder_ = {};
  }

  // Three start dates compete: 2024-03-07 as the window read it, 2023-05-04 written by the other
  // process, 2025-01-02 picked in the dialog. The refused save must leave the second in the file,
  // in the window and in its label.
  void refused_save_is_told_and_the_file_values_shown() {
    store_tracking_settings({{"tracking_start_date", "2024-03-07"}, {"mail_limit", 100}, {"created_at", "2024-03-07T10:00:00"}});
    PJDashboardWindow window({.collaborators = collaborators(recorder_)});
    // The driver must exist before the click that opens the dialog: the checks right after click()
    // already rely on the dialog having been handled.
    SettingsDialogDriver driver([](ZorvaSettingsDialog& dialog) {
      // Another Zorva rewrites the settings after the window read them.
      write_bytes(TRACKING_FILE, R"({"version": 1, "tracking_start_date": "2023-05-04", "mode": "from_date",
                                     "created_at": "2023-05-04T08:00:00", "mail_limit": 50})");
      dialog.date_field()->setDate(QDate(2025, 1, 2));
      dialog.mail_limit_combo()->setCurrentText(QStringLiteral("150 mails"));
      add_template_name(dialog, QStringLiteral("Factures"));
      click(dialog, QStringLiteral("Enregistrer"));
    });
    window.nav_button(QStringLiteral("parametres"))->click();
    QCOMPARE(driver.opened(), 1);
    QCOMPARE(recorder_.warnings, QStringList{REFUSED_SETTINGS});
    QCOMPARE(stored_text(TRACKING_FILE, "tracking_start_date"), QStringLiteral("2023-05-04"));
    QCOMPARE(window.tracking_start_date(), QStringLiteral("2023-05-04"));
    QCOMPARE(tracking_since_text(window), QStringLiteral("Suivi depuis : 04/05/2023"));
    // The count is not taken back with the date: the combo shows the 150 picked in the dialog
    // while the file holds 50.
    QCOMPARE(window.mail_limit_combo()->currentText(), QStringLiteral("150 mails"));
    // The template subfolders are stored apart from the tracking settings, so the added name is
    // kept although the settings were refused.
    QCOMPARE(client_folder_template_model::list_template_subfolders_v0(), (QStringList{"Courriers", "Factures"}));
  }

  // The logo is ignored, the invoice to file; the reset either empties the ignored state or is
  // refused because another Zorva rewrote the file meanwhile.
  void reset_renders_the_stored_statuses_data() {
    QTest::addColumn<bool>("other_writer");
    QTest::newRow("reset saved: the logo is to file again") << false;
    QTest::newRow("reset refused: told, the logo still ignored") << true;
  }
  // Both rows make the same click; they differ only in whether the ignored-state file is rewritten
  // just before it. The invoice is never ignored and must stay to file in both, which shows that
  // the reset touches nothing else.
  void reset_renders_the_stored_statuses() {
    QFETCH(bool, other_writer);
    ScannedAttachment logo = piece(QStringLiteral("31"), QStringLiteral("logo"), QStringLiteral("png"));
    Attachment displayed = attachment_records::scanned_attachment_to_attachment(logo);
    // Registered before the window is built and the pieces are loaded, so that the logo is already
    // ignored when the window first shows it.
    ignored_state::register_attachment_ignored_v0(displayed, {.sender = logo.mail.from_email});
    DashboardWindowCollaborators made = collaborators(recorder_);
    // Answers yes to the labelled question, so the reset is not stopped by a prompt nobody
    // answers.
    made.prompts.labeled_question = [](QWidget*, const QString&, const QString&, const QString&) { return true; };
    PJDashboardWindow window({.collaborators = std::move(made)});
    window.pieces_model().set_displaying_real_data(true);
    window.reload_senders_from_scan_results({logo, piece(QStringLiteral("32"), QStringLiteral("facture"), QStringLiteral("pdf"))});
    window.refresh_all();
    // Checks the starting point: without a count of 1 here, the 0 expected after a saved reset
    // would prove nothing.
    QCOMPARE(counter(window, "ignorees"), QStringLiteral("1"));
    QByteArray other = file_bytes(tracking_fixture::IGNORED_FILE);
    other.append('\n');  // the same content, rewritten
    SettingsDialogDriver driver([&](ZorvaSettingsDialog& dialog) {
      // The rewrite has to come after the window loaded the state and before the click. With only
      // a newline added, the refusal must come from the file having changed, not from different
      // ignored pieces.
      if (other_writer) write_bytes(tracking_fixture::IGNORED_FILE, other);
      click(dialog, QStringLiteral("Réinitialiser les fichiers ignorés"));
      // The dialog is left by cancelling, so the outcome checked below comes from the reset button
      // alone and not from saving the dialog.
      dialog.reject();
    });
    window.nav_button(QStringLiteral("parametres"))->click();
    QCOMPARE(driver.opened(), 1);
    QCOMPARE(recorder_.warnings, other_writer ? QStringList{REFUSED_TRACKING_SAVE} : QStringList{});
    // The refused reset must leave the other writer's bytes as they are, added newline included.
    if (other_writer) QCOMPARE(file_bytes(tracking_fixture::IGNORED_FILE), other);
    QCOMPARE(shown_status(window, QStringLiteral("logo")), other_writer ? PieceStatus::IGNOREE : PieceStatus::A_RANGER);
    QCOMPARE(shown_status(window, QStringLiteral("facture")), PieceStatus::A_RANGER);
    QCOMPARE(counter(window, "ignorees"), other_writer ? QStringLiteral("1") : QStringLiteral("0"));
  }

  // The window is built while the settings can still be read; the file is broken only afterwards,
  // so it is opening the dialog that meets the error.
  void unreadable_settings_file_opens_no_dialog() {
    PJDashboardWindow window({.collaborators = collaborators(recorder_)});
    window.go_to_history_view();
    write_bytes(TRACKING_FILE, "{");
    // Without this the settings read earlier could be served from the cache and the broken file
    // would go unnoticed.
    tracking_settings::reset_tracking_settings_cache_v0();
    SettingsDialogDriver driver([](ZorvaSettingsDialog& dialog) { dialog.reject(); });
    window.nav_button(QStringLiteral("parametres"))->click();
    // Gives a dialog opened from a queued call the time to appear, so that the count of 0 below
    // means none came.
    QVERIFY(test_support::run_queued_turns(3));
    QCOMPARE(driver.opened(), 0);
    QCOMPARE(recorder_.warnings,
             QStringList{"Zorva Juvane|" + zorva_storage_error_box::unreadable_file_text(
                                               zorva_storage_runtime::production_path_for(TRACKING_FILE))});
    QCOMPARE(window.nav_view(), QStringLiteral("historique"));
    QVERIFY(window.page(QStringLiteral("historique"))->isVisibleTo(&window));
  }

  void both_ways_in_leave_the_page_and_its_highlight() {
    PJDashboardWindow window({.collaborators = collaborators(recorder_)});
    window.go_to_history_view();
    // Both styles are taken with the history page shown and the dialog not yet opened; they must
    // be the same once it has closed.
    const QString history_style = nav_style(window, "historique");
    const QString settings_style = nav_style(window, "parametres");
    SettingsDialogDriver driver([](ZorvaSettingsDialog& dialog) { dialog.reject(); });
    window.nav_button(QStringLiteral("parametres"))->click();
    QCOMPARE(driver.opened(), 1);
    QCOMPARE(window.nav_view(), QStringLiteral("historique"));
    QCOMPARE(window.header_title_label()->full_text(), QStringLiteral("Historique"));
    QCOMPARE(nav_style(window, "historique"), history_style);
    QCOMPARE(nav_style(window, "parametres"), settings_style);
    QVERIFY(window.page(QStringLiteral("historique"))->isVisibleTo(&window));

    window.go_to_client_folders_view();
    // The cast is unchecked: it holds only as long as the fixture's collaborators give the window
    // a StandInClientFolders.
    auto* folders = static_cast<StandInClientFolders*>(window.client_folders_view());
    folders->callbacks().open_settings();
    // The same driver serves both openings and its count runs on, hence 2.
    QCOMPARE(driver.opened(), 2);
    QCOMPARE(window.nav_view(), QStringLiteral("dossiers"));
  }

 private:
  // A member, so that it outlives the windows, which are local to each test and report their
  // warnings to it.
  Recorder recorder_;
};

QTEST_MAIN(TestSettingsDialogWindow)
#include "test_settings_dialog_window.moc"
