// The history page over filed and ignored pieces written through the tracking core, dated
// into the past, with a recording opener: the empty states, the period, the filter, the
// selection by address, the row actions and the reactivation, refused or not.

#include "history_fixture.h"

#include "output_capture.h"
#include "settings_fixture.h"
#include "test_support.h"

#include "foundation/zorva_storage_runtime.h"
#include "mail/accounts/mail_account_local_data_service.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "tracking/state/pending_queue.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <stdexcept>

using namespace history_fixture;

namespace {

const QString DURAND = QStringLiteral("durand@client.fr");
const QString MARTIN = QStringLiteral("martin@client.fr");
const QString LOGO = QStringLiteral("logo@client.fr");

// The extension is fixed to pdf, so a piece named "acte" is listed and stored as "acte.pdf".
ScannedAttachment piece_from(const QString& id, const QString& name, const QString& email) {
  return piece(id, name, QStringLiteral("pdf"), email);
}

// The filed and ignored files parsed while `render` runs.
int state_file_reads(const std::function<void()>& render) {
  qputenv("ZORVA_DIAGNOSTIC", "1");
  test_support::OutputCapture capture;
  render();
  const QByteArray output = capture.finish();
  qunsetenv("ZORVA_DIAGNOSTIC");
  int reads = 0;
  for (const QString& line : test_support::lines_starting_with(output, "[STORAGE] action=read")) {
    // The condition adds 0 or 1 per line, and reads of other state files, such as the pending one,
    // add nothing.
    reads += line.contains(tracking_fixture::FILED_FILE) || line.contains(tracking_fixture::IGNORED_FILE);
  }
  return reads;
}

// File names in the order of the rows shown in the panel.
QStringList row_names(const PJDashboardWindow& window) {
  QStringList names;
  for (HistoryItemRow* row : history_rows(window)) names << row->item().original_filename;
  return names;
}

}  // namespace

class TestHistoryPage : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    reset_pieces_state();
    // The recorder belongs to the class and outlives each test's window, so calls and warnings
    // from the previous test have to be cleared here.
    recorder_ = {};
    QVERIFY(root_.isValid());
  }

  void no_configured_account() {
    // The registry is emptied before the window is built, so the window starts without an active
    // account.
    write_registry(Registry::NONE);
    PJDashboardWindow window({.collaborators = collaborators(recorder_)});
    window.go_to_history_view();
    QCOMPARE(window.history_scope_label()->text(), QStringLiteral("Aucun compte mail actif"));
    for (const char* key : {"ranged", "ignored", "senders"}) QCOMPARE(history_counter(window, key), QStringLiteral("0"));
    // The window is not shown in this test, so isVisible() would be false whatever the page did.
    // isVisibleTo() tells whether the widget would appear if the window did.
    QVERIFY(window.history_empty_state()->isVisibleTo(&window));
    QCOMPARE(window.history_empty_title()->text(), QStringLiteral("Aucun compte mail actif"));
    QCOMPARE(window.history_empty_subtitle()->text(),
             QStringLiteral("Sélectionnez ou ajoutez un compte pour afficher son historique local."));
    QVERIFY(window.history_cards().empty());
  }

  void period_limits_what_is_listed() {
    QVERIFY(file_piece(piece_from("11", "acte", DURAND), root_.filePath("Durand")));
    date_entries(tracking_fixture::FILED_FILE, "acte", 100);
    PJDashboardWindow window({.collaborators = collaborators(recorder_)});
    // The capture starts after the window is built and covers the two renders that follow:
    // entering the page and changing the period.
    test_support::OutputCapture capture;
    window.go_to_history_view();
    QCOMPARE(window.history_scope_label()->text(), QStringLiteral("Compte actif : imap:avocat@example.test"));
    QVERIFY(window.history_cards().empty());
    QCOMPARE(window.history_empty_title()->text(), QStringLiteral("Aucun historique pour cette période."));
    QCOMPARE(window.history_empty_subtitle()->text(), QStringLiteral("Essayez une période plus large ou choisissez Tout."));
    // The entry is a hundred days old: beyond the ninety days the page opens with, within a
    // hundred and twenty.
    choose_period(window, "120 derniers jours");
    const QByteArray errors = capture.finish();
    QCOMPARE(card_emails(window), QStringList{DURAND});
    QVERIFY(!window.history_empty_state()->isVisibleTo(&window));
    // One trace line per render, each with the entries left by the period: 0 at ninety days, then
    // 1. A render too many would add a line and fail here.
    QCOMPARE(test_support::lines_starting_with(errors, "[6H-2-FIX2B]"),
             (QStringList{"[6H-2-FIX2B] historique période=90 derniers jours entrées=0",
                          "[6H-2-FIX2B] historique période=120 derniers jours entrées=1"}));
    QCOMPARE(window.history_header_label()->text(),
             QStringLiteral("Historique local — 120 derniers jours : 1 rangée(s) · 0 ignorée(s) · 1 expéditeur(s) — "
                            "compte ") +
                 history_model::format_history_account_label_v0(QStringLiteral("imap:avocat@example.test")));
  }

  void undated_entry_only_under_everything() {
    QVERIFY(file_piece(piece_from("11", "acte", DURAND), root_.filePath("Durand")));
    // With nullopt the entry has no usable date, so no limited period can claim it, not even the
    // year.
    date_entries(tracking_fixture::FILED_FILE, "acte", std::nullopt);
    PJDashboardWindow window({.collaborators = collaborators(recorder_)});
    window.go_to_history_view();
    for (const char* period : {"30 derniers jours", "90 derniers jours", "120 derniers jours", "1 an"}) {
      choose_period(window, QString::fromUtf8(period));
      QVERIFY2(window.history_cards().empty(), period);
    }
    choose_period(window, "Tout");
    QCOMPARE(card_emails(window), QStringList{DURAND});
    // The last elided label of the card tells the last action, and shows a dash when there is no
    // date to give.
    QCOMPARE(window.history_cards().front()->findChildren<ElidedLabel*>().back()->full_text(),
             QStringLiteral("Dernière action : —"));
  }

  void filter_and_selection_by_address() {
    QVERIFY(file_piece(piece_from("11", "acte", DURAND), root_.filePath("Durand")));
    QVERIFY(file_piece(piece_from("12", "bail", MARTIN), root_.filePath("Martin")));
    ignore_piece(piece_from("13", "logo", LOGO));
    PJDashboardWindow window({.collaborators = collaborators(recorder_)});
    window.go_to_history_view();
    QCOMPARE(card_emails(window).size(), 3);
    // No piece name or address here contains "rang", yet the two filed senders stay and the
    // ignored one goes: the filter also looks at what marks an entry as filed.
    window.search_input()->setText(QStringLiteral("rang"));
    QCOMPARE(card_emails(window).size(), 2);
    QVERIFY(!card_emails(window).contains(LOGO));

    // The selection follows the address through a filter and a period change.
    window.search_input()->clear();
    // card_emails follows the order of history_cards, so a position in one is a position in the
    // other. The count checked above ensures that all three senders have a card.
    QTest::mouseClick(window.history_cards()[static_cast<size_t>(card_emails(window).indexOf(MARTIN))], Qt::LeftButton);
    // QTRY_COMPARE keeps the event loop running while it waits, so the check holds whether the
    // click selects at once or on a later turn.
    QTRY_COMPARE(window.active_history_group()->email, MARTIN);
    window.search_input()->setText(QStringLiteral("bail"));
    QCOMPARE(window.active_history_group()->email, MARTIN);
    // "bail" is still in the search field here, so period and filter apply together and Martin
    // stays selected through both.
    choose_period(window, "Tout");
    QCOMPARE(window.active_history_group()->email, MARTIN);
    // "acte" leaves Durand's card alone. Martin's group is no longer listed, so the selection ends
    // instead of moving to Durand.
    window.search_input()->setText(QStringLiteral("acte"));
    QVERIFY(!window.active_history_group().has_value());

    window.search_input()->setText(QStringLiteral("introuvable"));
    QVERIFY(window.history_cards().empty());
    QCOMPARE(window.history_empty_title()->text(), QStringLiteral("Aucun historique pour ce compte."));
    // The counters follow the period and not the filter: with no card left they still tell two
    // filed, one ignored and three senders.
    QCOMPARE(history_counter(window, "ranged"), QStringLiteral("2"));
    QCOMPARE(history_counter(window, "ignored"), QStringLiteral("1"));
    QCOMPARE(history_counter(window, "senders"), QStringLiteral("3"));
    QCOMPARE(window.active_sender_label()->text(), QStringLiteral("Expéditeur : —"));
    QCOMPARE(window.list_info_label()->text(), QStringLiteral("0 pièce(s)"));
  }

  void detail_rows_and_their_buttons() {
    QVERIFY(file_piece(piece_from("11", "acte", DURAND), root_.filePath("Durand")));
    ScannedAttachment without_source = piece_from("12", "annexe", DURAND);
    ignore_piece(without_source);
    boost::json::object ignored = tracking_fixture::stored_document(tracking_fixture::IGNORED_FILE);
    // Without its source an ignored entry lacks what a reactivation needs, so its row must offer
    // the button disabled, with the reason as tooltip.
    for (auto& member : ignored["items"].as_object()) member.value().as_object().erase("source");
    tracking_fixture::write_document(tracking_fixture::IGNORED_FILE, ignored);
    // The file was written directly, past the tracking core, so the cached state is dropped before
    // the window reads it.
    history_model::reset_all_attachment_state_caches_v0();
    PJDashboardWindow window({.collaborators = collaborators(recorder_)});
    window.go_to_history_view();
    QCOMPARE(card_emails(window), QStringList{DURAND});
    // Nothing has been clicked: on entering the page the first card is selected by itself. The
    // label has the sender's name on its first line and the address from the second on, which
    // section() cuts out.
    QCOMPARE(window.active_sender_label()->text().section('\n', 1), QStringLiteral("Email : ") + DURAND);
    QCOMPARE(window.list_info_label()->text(), QStringLiteral("2 pièce(s) — 1 rangée(s), 1 ignorée(s)"));
    const QList<HistoryItemRow*> rows = history_rows(window);
    QCOMPARE(rows.size(), 2);
    for (HistoryItemRow* row : rows) {
      if (row->is_filed()) {
        QVERIFY(row->button("Ouvrir la pièce") != nullptr);
        QVERIFY(row->button("Ouvrir le dossier") != nullptr);
      } else {
        QPushButton* reactivate = row->button("Réactiver");
        QVERIFY(reactivate != nullptr && !reactivate->isEnabled());
        QCOMPARE(reactivate->toolTip(),
                 QStringLiteral("Réactivation impossible : informations de pièce jointe insuffisantes."));
      }
    }
  }

  void moved_file_opens_its_folder() {
    const QString folder = root_.filePath("Durand");
    QVERIFY(file_piece(piece_from("11", "acte", DURAND), folder));
    // The entry stays in the filed file while the document itself goes, as when someone has moved
    // it by hand.
    QFile::remove(folder + "/acte.pdf");
    PJDashboardWindow window({.collaborators = collaborators(recorder_)});
    window.go_to_history_view();
    HistoryItemRow* row = history_rows(window).front();
    // A row whose file is missing has no button to open the piece, but a double click still works
    // and falls back to the folder.
    QVERIFY(row->button("Ouvrir la pièce") == nullptr);
    QTest::mouseDClick(row, Qt::LeftButton);
    // The comparison is with the whole list, so the folder is opened once and the missing file is
    // not tried.
    QTRY_COMPARE(recorder_.calls, QStringList{"open:" + folder});
    QCOMPARE(recorder_.warnings, QStringList{"Fichier introuvable|Fichier introuvable à l'emplacement enregistré. Le "
                                             "dossier va être ouvert."});
  }

  void opener_failures_are_told() {
    const QString folder = root_.filePath("Durand");
    QVERIFY(file_piece(piece_from("11", "acte", DURAND), folder));
    DashboardWindowCollaborators made = collaborators(recorder_);
    // The exception must be caught inside the button's action. Its text ends the warning, after a
    // first line that differs between the piece and its folder.
    made.opener = [](const QString&) { throw std::runtime_error("aucune application"); };
    PJDashboardWindow window({.collaborators = std::move(made)});
    window.go_to_history_view();
    HistoryItemRow* row = history_rows(window).front();
    row->button("Ouvrir la pièce")->click();
    // The same row is used for both buttons, so a failed opening must leave the row in place.
    row->button("Ouvrir le dossier")->click();
    QTRY_COMPARE(recorder_.warnings.size(), 2);
    QCOMPARE(recorder_.warnings, (QStringList{"Ouverture impossible|Impossible d'ouvrir la pièce :\naucune application",
                                              "Ouverture impossible|Impossible d'ouvrir le dossier de destination :\n"
                                              "aucune application"}));
  }

  void entry_hidden_while_its_sender_has_work() {
    ScannedAttachment filed = piece_from("11", "acte", DURAND);
    QVERIFY(file_piece(filed, root_.filePath("Durand")));
    PJDashboardWindow window({.collaborators = collaborators(recorder_)});
    filed.status = PieceStatus::DEJA_RANGEE;
    // The filed piece comes back in the scan beside one that still has to be filed. The sender
    // thus has work on the main page, where the filed piece shows too, and the history leaves it
    // out.
    window.reload_senders_from_scan_results({filed, piece_from("12", "facture", DURAND)});
    window.go_to_history_view();
    QVERIFY(window.history_cards().empty());
    window.go_to_main_view();
    // With "facture" gone nothing is left to do for Durand, so the entry returns to the history.
    // Leaving and entering the page again makes it render over the new senders.
    window.reload_senders_from_scan_results({filed});
    window.go_to_history_view();
    QCOMPARE(card_emails(window), QStringList{DURAND});
  }

  void period_change_elsewhere_waits_for_the_page() {
    QVERIFY(file_piece(piece_from("11", "acte", DURAND), root_.filePath("Durand")));
    date_entries(tracking_fixture::FILED_FILE, "acte", 100);
    PJDashboardWindow window({.collaborators = collaborators(recorder_)});
    test_support::OutputCapture capture;
    // The window is still on its main page, so the change must cause no render: no trace line and
    // no card.
    choose_period(window, "Tout");
    QVERIFY(test_support::lines_starting_with(capture.errors(), "[6H-2-FIX2B]").isEmpty());
    QVERIFY(window.history_cards().empty());
    // Entering the page reads the period as it now stands. Under ninety days the entry dated a
    // hundred days back would be missing.
    window.go_to_history_view();
    capture.finish();
    QCOMPARE(card_emails(window), QStringList{DURAND});
  }

  void filter_field_serves_one_page_at_a_time() {
    QVERIFY(file_piece(piece_from("11", "acte", DURAND), root_.filePath("Durand")));
    PJDashboardWindow window({.collaborators = collaborators(recorder_)});
    window.reload_senders_from_scan_results({piece_from("21", "facture", MARTIN)});
    window.refresh_all();
    // The page is entered twice before any text is typed, to check that going back and forth does
    // not leave the field tied to both pages.
    window.go_to_history_view();
    window.go_to_main_view();
    window.go_to_history_view();
    window.search_input()->setText(QStringLiteral("introuvable"));
    QVERIFY(window.history_cards().empty());
    // The text emptied the history but did not reach the main page, whose one sender is still
    // listed.
    QCOMPARE(window.filtered_senders().size(), size_t{1});
    window.go_to_main_view();
    // Leaving the history clears the field, so its word does not filter the main page. The same
    // word typed there does.
    QCOMPARE(window.search_input()->text(), QString());
    window.search_input()->setText(QStringLiteral("introuvable"));
    QVERIFY(window.filtered_senders().empty());
  }

  void unchanged_files_are_not_parsed_again() {
    QVERIFY(file_piece(piece_from("11", "acte", DURAND), root_.filePath("Durand")));
    ignore_piece(piece_from("12", "logo", DURAND));
    // Filing and ignoring may have left the state in memory. Dropping it makes the first display
    // read from the files, so that there is something to count.
    history_model::reset_all_attachment_state_caches_v0();
    // An optional lets the window be built inside the measured function and still live for the
    // second measure.
    std::optional<PJDashboardWindow> shown;
    QCOMPARE(state_file_reads([&] {
               shown.emplace(DashboardWindowOptions{.collaborators = collaborators(recorder_)});
               shown->go_to_history_view();
             }),
             2);
    PJDashboardWindow& window = *shown;
    QCOMPARE(state_file_reads([&] {
               window.go_to_main_view();
               window.go_to_history_view();
               // Every step here would render from the same two files, and none may parse them
               // again.
               choose_period(window, "Tout");
               window.search_input()->setText(QStringLiteral("acte"));
             }),
             0);
    QCOMPARE(card_emails(window), QStringList{DURAND});
  }

  // Another instance rewrites the filed file in place: same size, same modification time.
  void a_file_rewritten_meanwhile_is_read_again() {
    QVERIFY(file_piece(piece_from("11", "acte", DURAND), root_.filePath("Durand")));
    PJDashboardWindow window({.collaborators = collaborators(recorder_)});
    window.go_to_history_view();
    QCOMPARE(row_names(window), QStringList{"acte.pdf"});
    const QString path = zorva_storage_runtime::production_path_for(tracking_fixture::FILED_FILE);
    const QDateTime modified = QFileInfo(path).lastModified();
    QByteArray bytes = settings_fixture::file_bytes(tracking_fixture::FILED_FILE);
    // Both names have eight characters, so the size does not change. With the modification time
    // put back below, neither can give the rewrite away, and the page has to notice it by other
    // means.
    bytes.replace("acte.pdf", "acta.pdf");
    settings_fixture::write_bytes(tracking_fixture::FILED_FILE, bytes);
    QFile file(path);
    // Qt sets a file's time through an open file, so the opening is checked first.
    QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();
    // One read and not two: the filed file is parsed again, the ignored one is not.
    QCOMPARE(state_file_reads([&] { choose_period(window, "Tout"); }), 1);
    QCOMPARE(row_names(window), QStringList{"acta.pdf"});
  }

  void erasure_while_shown_empties_the_page() {
    QVERIFY(file_piece(piece_from("11", "acte", DURAND), root_.filePath("Durand")));
    ignore_piece(piece_from("12", "logo", MARTIN));
    PJDashboardWindow window({.collaborators = collaborators(recorder_)});
    window.go_to_history_view();
    QCOMPARE(card_emails(window).size(), 2);
    // The service is called directly, so the window learns of the erasure through the notification
    // below. The active account is dereferenced, which requires the one configured by the fixture.
    const mail_account_local_data_service::LocalDataErasureResult erased =
        mail_account_local_data_service::erase_local_data_for_account(*mail_accounts_registry::get_active_account());
    QVERIFY(erased.success);
    // The page has to empty itself where it stands: the view stays on the history and no
    // navigation triggers the render.
    window.on_mail_account_local_data_erased_v0({.account_id = ACCOUNT_ID, .was_active = true});
    QCOMPARE(window.nav_view(), QStringLiteral("historique"));
    QVERIFY(window.history_cards().empty());
    QCOMPARE(history_counter(window, "ranged"), QStringLiteral("0"));
  }

  void reactivation_brings_the_piece_back() {
    ScannedAttachment logo = piece_from("31", "logo", LOGO);
    ignore_piece(logo);
    PJDashboardWindow window({.collaborators = collaborators(recorder_)});
    window.go_to_history_view();
    QCOMPARE(card_emails(window), QStringList{LOGO});
    HistoryItemRow* row = history_rows(window).front();
    QVERIFY(row->button("Réactiver")->isEnabled());
    row->button("Réactiver")->click();
    // The click leads to a new render of the page, waited for here. The files are checked
    // afterwards, once the card is gone.
    QTRY_VERIFY(window.history_cards().empty());
    QCOMPARE(window.nav_view(), QStringLiteral("historique"));
    QVERIFY(tracking_fixture::stored_map(tracking_fixture::IGNORED_FILE, "items").empty());
    // The piece changes files: out of the ignored one and into the pending one, so it is tracked
    // in one place.
    QCOMPARE(tracking_fixture::stored_map(tracking_fixture::PENDING_FILE, "items").size(), size_t{1});
    // The sender is already active while the history is still on screen; the main page then shows
    // its card with the piece to file.
    QVERIFY(window.active_sender() != nullptr);
    QCOMPARE(window.active_sender()->email, LOGO);
    window.go_to_main_view();
    QCOMPARE(card_addresses(window), QStringList{LOGO});
    QCOMPARE(window.active_sender()->attachments.front().status, PieceStatus::A_RANGER);
  }

  void refused_reactivation_changes_nothing() {
    ScannedAttachment logo = piece_from("31", "logo", LOGO);
    ignore_piece(logo);
    // Another sender's piece gives the pending file some content, so a change to it would show in
    // the byte comparison.
    QVERIFY(pending_queue::register_attachment_pending_v0(piece_from("41", "facture", MARTIN)));
    PJDashboardWindow window({.collaborators = collaborators(recorder_)});
    window.go_to_history_view();
    const QByteArray pending = settings_fixture::file_bytes(tracking_fixture::PENDING_FILE);
    QByteArray other = settings_fixture::file_bytes(tracking_fixture::IGNORED_FILE);
    // A newline leaves the JSON meaning the same and changes the bytes alone. It comes after the
    // window has read the file, so the refusal rests on the file having changed, not on the entry.
    other.append('\n');
    settings_fixture::write_bytes(tracking_fixture::IGNORED_FILE, other);  // another Zorva, meanwhile
    history_rows(window).front()->button("Réactiver")->click();
    QTRY_COMPARE(recorder_.warnings.size(), 1);
    // The recorder joins title and text with a bar; the title is enough to tell this warning.
    QVERIFY(recorder_.warnings.front().startsWith("Suivi local non enregistré|"));
    QCOMPARE(card_emails(window), QStringList{LOGO});
    // Both files must be byte for byte as they were before the click: the other writer's version
    // is not overwritten, and no pending entry is left behind by half a reactivation.
    QCOMPARE(settings_fixture::file_bytes(tracking_fixture::IGNORED_FILE), other);
    QCOMPARE(settings_fixture::file_bytes(tracking_fixture::PENDING_FILE), pending);
    // The refusal comes before the senders are touched, so no card for the logo appears on the
    // main page either.
    for (const Sender& sender : window.senders()) QVERIFY(sender.email != LOGO);
  }

 private:
  Recorder recorder_;
  QTemporaryDir root_;
};

QTEST_MAIN(TestHistoryPage)
#include "test_history_page.moc"
