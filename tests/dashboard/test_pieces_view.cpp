// The pieces page over real registry and state files: the empty-state table, the filter and
// the action panel, pruning after an action, the counters and the selection, the lookups from
// a displayed piece, and the window's model across re-renders.

#include "pieces_fixture.h"
#include "receiver_count.h"
#include "test_support.h"

#include "tracking/state/pending_queue.h"
#include "tracking/tracking_settings.h"
#include "queued_turns.h"

#include <QApplication>
#include <QCheckBox>
#include <QHash>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>

using namespace pieces_fixture;

namespace {

PieceStatus status_named(const QString& letter) {
  if (letter == QLatin1String("R")) return PieceStatus::DEJA_RANGEE;
  if (letter == QLatin1String("I")) return PieceStatus::IGNOREE;
  if (letter == QLatin1String("E")) return PieceStatus::ERREUR;
  return PieceStatus::A_RANGER;
}

// "A,I" gives two pieces of one sender, to file and ignored.
std::vector<ScannedAttachment> pieces_of(const QString& statuses) {
  // SkipEmptyParts makes the empty string give no piece at all, which is how the table rows
  // without statuses get an empty scan. Ids are counted up from 11, so "A,I" gives message 11
  // named piece-11, to file, and message 12 named piece-12, ignored.
  std::vector<ScannedAttachment> scan;
  int message = 10;
  for (const QString& letter : statuses.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    ++message;
    // Every piece carries the same address, so however many letters are given, they end up under
    // one sender.
    scan.push_back(piece(QString::number(message), QStringLiteral("piece-%1").arg(message), QStringLiteral("pdf"),
                         QStringLiteral("durand@cabinet.test"), status_named(letter)));
  }
  return scan;
}

// The sender must hold at least one piece to file, because the result of the search is
// dereferenced without a comparison with end(). The reference points into the sender's own list,
// so callers turn it into a key at once and do not keep it across a change of the model.
const Attachment& first_to_file(const Sender& sender) {
  return *std::find_if(sender.attachments.begin(), sender.attachments.end(),
                       [](const Attachment& attachment) { return attachment.status == PieceStatus::A_RANGER; });
}

// Finds the label by the end of its full text, since the count in front varies and the drawn text
// may be shortened. A card without such a label gives a null string, so the caller's comparison
// fails with a readable message.
QString selection_line(const SenderCard* card) {
  for (const ElidedLabel* label : card->findChildren<ElidedLabel*>()) {
    if (label->full_text().endsWith(QStringLiteral("sélectionnée(s)"))) return label->full_text();
  }
  return {};
}

}  // namespace

// Most slots follow the same path: build a window over recording collaborators, load scan results
// into the model, call refresh_all to draw them, act, then compare the cards, the rows, the labels
// and the model. Whatever has to be on disk at the start is written before the window is built.
// Pointers into the model are looked up again after an operation that may rebuild it, or reduced
// to a key beforehand.
class TestPiecesView : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Qt Test runs this before each test function and again before each row of a table. The recorder
  // is emptied because the slots compare whole lists of warnings, and the settings cache is
  // dropped so that the tracking date saved by one row is not read by the next.
  void init() {
    reset_pieces_state();
    recorder_ = {};
    tracking_settings::reset_tracking_settings_cache_v0();
  }

  // Where two conditions hold at once, the row fixes which message wins: a missing account beats
  // everything, an account that is not ready beats a filter, and a filter beats an empty view. The
  // digits in the row names follow that order of precedence.
  void empty_state_data() {
    QTest::addColumn<int>("registry");
    QTest::addColumn<QString>("statuses");  // one sender's pieces; "-" for a filed piece whose sender is not shown
    QTest::addColumn<QString>("handled");   // the status given to the first piece through the outcome operation
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("start_date");
    QTest::addColumn<QString>("title");     // empty: the frame is hidden
    QTest::addColumn<QString>("subtitle");  // its beginning
    // The enumerators travel as int because a column's type has to be known to Qt's meta-type
    // system; the test casts the value back.
    const int none = int(Registry::NONE), not_ready = int(Registry::NOT_READY), ready = int(Registry::READY);
    QTest::newRow("1 no account") << none << "" << "" << "" << "" << "Aucun compte mail n'est configuré"
                                  << "Ajoutez une messagerie pour permettre à Zorva";
    // A piece to file is present, yet the missing account still decides the message.
    QTest::newRow("1 no account, with pieces") << none << "A" << "" << "" << "" << "Aucun compte mail n'est configuré"
                                               << "Ajoutez une messagerie";
    QTest::newRow("2 not ready") << not_ready << "" << "" << "" << "" << "Compte mail configuré"
                                 << "Le compte est configuré. L'activation de l'analyse IMAP";
    QTest::newRow("2 not ready beats a filter") << not_ready << "A" << "" << "zzz" << "" << "Compte mail configuré" << "Le compte";
    QTest::newRow("3 filter beats an empty view") << ready << "" << "" << "zzz" << "" << "Aucun résultat pour ce filtre."
                                                  << "Effacez le filtre pour revoir toutes les cartes.";
    // No piece is to file from the start and no action is taken, unlike rows 6 and 7, where the
    // last piece to file is handled while the window is open.
    QTest::newRow("4 every piece handled") << ready << "R,I" << "" << "" << "" << "Tout est à jour."
                                           << "Toutes les pièces jointes détectées sont déjà traitées ou ignorées.";
    // The date is saved as 2026-11-02 and must be displayed day first, as 02/11/2026.
    QTest::newRow("5 nothing, with a start date")
        << ready << "" << "" << "" << "2026-11-02" << "Aucune pièce jointe à ranger dans la période suivie."
        << "Zorva suit actuellement les mails reçus depuis le 02/11/2026. Les mails antérieurs ne sont pas considérés "
           "comme à ranger.\n\nVous pouvez relancer un scan ou modifier la date de suivi plus tard.";
    QTest::newRow("5 nothing, without a start date")
        << ready << "" << "" << "" << "" << "Aucune pièce jointe à ranger dans la période suivie."
        << "Zorva commence le suivi des pièces jointes à partir de la date choisie. Les mails antérieurs ne sont pas "
           "considérés comme à ranger.\n\nVous pouvez relancer un scan ou modifier la date de suivi plus tard.";
    // Piece 11 is filed through the outcome operation and piece 12 stays ignored. The statuses end
    // as R,I, the same as in row 4, but the sender was active during the action and keeps its
    // card, so another message is due.
    QTest::newRow("6 the rest ignored") << ready << "A,I" << "R" << "" << "" << "Aucune pièce à ranger."
                                        << "Les pièces restantes sont ignorées ou déjà traitées.";
    // Here both pieces end up filed. With no ignored piece left over, the title is the one of row
    // 4 but the subtitle speaks of the visible pieces.
    QTest::newRow("7 everything filed") << ready << "A,R" << "R" << "" << "" << "Tout est à jour."
                                        << "Toutes les pièces jointes visibles dans la période suivie sont déjà rangées.";
    QTest::newRow("hidden: pieces to file") << ready << "A,I" << "" << "" << "" << "" << "";
    // The first piece to file is the second letter, because the first is an error. Once it is
    // filed only the error remains, and that alone must keep the frame hidden.
    QTest::newRow("hidden: errors only") << ready << "E,A" << "R" << "" << "" << "" << "";
  }
  void empty_state() {
    QFETCH(int, registry);
    QFETCH(QString, statuses);
    QFETCH(QString, handled);
    QFETCH(QString, filter);
    QFETCH(QString, start_date);
    QFETCH(QString, title);
    QFETCH(QString, subtitle);
    // The registry and the tracking date are written before the window is built, so it finds them
    // in place at whatever moment it reads them.
    write_registry(Registry(registry));
    // Rows without a date save nothing, so they run on the state that init() left.
    if (!start_date.isEmpty()) {
      tracking_settings::save_tracking_settings_v0({{"version", 1},
                                                    {"mail_limit", 100},
                                                    {"mode", "from_date"},
                                                    {"tracking_start_date", start_date.toStdString()}});
    }
    PJDashboardWindow window({.collaborators = collaborators(recorder_)});
    window.reload_senders_from_scan_results(pieces_of(statuses));
    window.refresh_all();
    // The status is given through the page's own operation and not in the scan, because an action
    // leaves the active sender displayed while a scan of handled pieces does not. Rows that use
    // this column need an "A" among their statuses, as first_to_file requires.
    if (!handled.isEmpty()) {
      window.pieces_page().apply_piece_status_outcomes({{piece_key_of(first_to_file(window.senders().front())), status_named(handled)}});
    }
    // Typed last, so that the filter works on the final statuses.
    type_filter(window, filter);

    // The window is not shown in this test, so isVisible() would be false for every child.
    // isHidden() tells only whether the widget itself was hidden.
    QCOMPARE(window.empty_state()->isHidden(), title.isEmpty());
    if (!title.isEmpty()) {
      QCOMPARE(window.empty_state_title()->text(), title);
      // Only the beginning is compared; the full text is printed when the comparison fails.
      QVERIFY2(window.empty_state_subtitle()->text().startsWith(subtitle), qPrintable(window.empty_state_subtitle()->text()));
    }
    // Only the registry without an account brings the privacy line and the add button, and it
    // takes away the senders' heading and the grid. The pieces play no part, as the second row of
    // the table checks.
    const bool first_row = registry == int(Registry::NONE);
    QCOMPARE(!window.empty_state_privacy()->isHidden(), first_row);
    QCOMPARE(!window.empty_state_add_btn()->isHidden(), first_row);
    QCOMPARE(window.senders_section_label()->isHidden(), first_row);
    QCOMPARE(window.sender_grid()->isHidden(), first_row);
    if (first_row) {
      QCOMPARE(window.empty_state_privacy()->text(),
               QString("Zorva ne modifie pas vos mails et n'enregistre pas votre mot de passe dans ses fichiers locaux."));
    }
  }

  // Goes through the cases of one filter in a single window: a match on a file name, a match on
  // the address, no match, and the filter cleared.
  void filter_on_a_file_name_keeps_the_sender_and_lists_the_matching_files() {
    PJDashboardWindow window({.collaborators = collaborators(recorder_)});
    window.reload_senders_from_scan_results({piece("11", "facture-mars", "pdf"), piece("12", "releve", "pdf"),
                                             piece("13", "contrat", "docx", "martin@etude.test")});
    window.refresh_all();
    // The surrounding spaces and the capitals must not matter: the text has to match
    // "facture-mars" and neither "releve" nor "contrat".
    type_filter(window, "  MARS ");
    QCOMPARE(card_addresses(window), QStringList{"durand@cabinet.test"});
    QCOMPARE(window.active_sender()->email, QString("durand@cabinet.test"));
    QCOMPARE(shown_row_names(window), QStringList{"facture-mars.pdf"});
    // isVisibleTo() asks whether the panel would be visible if the window were, which works
    // without showing the window.
    QVERIFY(window.action_panel()->isVisibleTo(&window));
    // The text also in the sender's address: every allowed piece is listed.
    type_filter(window, "durand");
    QCOMPARE(shown_row_names(window), (QStringList{"releve.pdf", "facture-mars.pdf"}));
    QCOMPARE(window.list_info_label()->text(), QString("2 fichier(s) — durand"));
    // A filter leaving no sender clears the active one and the panel says so.
    type_filter(window, "zzz");
    // The filtered list is checked apart from the active sender, because an active sender left
    // over from the previous filter would keep the panel filled.
    QVERIFY(window.filtered_senders().empty());
    QCOMPARE(window.active_sender(), nullptr);
    QCOMPARE(window.active_sender_label()->text(), QString("Expéditeur actif : —"));
    QCOMPARE(window.list_info_label()->text(), QString("0 fichier(s)"));
    // Cleared again: the first sender in display order becomes active.
    type_filter(window, "");
    QCOMPARE(card_addresses(window), (QStringList{"martin@etude.test", "durand@cabinet.test"}));
    // durand was active before the filter emptied the list and is not brought back: once cleared,
    // the choice starts again from the first card.
    QCOMPARE(window.active_sender()->email, QString("martin@etude.test"));
  }

  // Handles the last piece to file of two senders in turn, one active and one not, to show that
  // only the active one outlives the pruning.
  void handling_the_last_piece_keeps_only_the_active_card() {
    PJDashboardWindow window({.collaborators = collaborators(recorder_)});
    window.reload_senders_from_scan_results({piece("11", "facture", "pdf"), piece("12", "ancienne", "pdf", "durand@cabinet.test", PieceStatus::IGNOREE),
                                             piece("13", "contrat", "docx", "martin@etude.test")});
    window.refresh_all();
    // Chosen by hand because martin comes first in display order and would otherwise be the active
    // sender.
    window.on_sender_selected(*find_sender_by_email(window.senders(), "durand@cabinet.test"));
    QCOMPARE(shown_row_names(window), (QStringList{"ancienne.pdf", "facture.pdf"}));
    // "ancienne" is ignored, so the first piece to file is "facture". The key is a string of its
    // own and stays usable after the operation has changed the model.
    const QString durand_key = piece_key_of(first_to_file(*window.active_sender()));
    window.pieces_page().apply_piece_status_outcomes({{durand_key, PieceStatus::DEJA_RANGEE}});
    QCOMPARE(card_addresses(window), (QStringList{"martin@etude.test", "durand@cabinet.test"}));
    QCOMPARE(window.active_sender()->email, QString("durand@cabinet.test"));
    // Nothing left to do, still every status listed.
    QCOMPARE(shown_row_names(window), (QStringList{"ancienne.pdf", "facture.pdf"}));
    // One piece is filed and the other ignored, so the pending count is 0 although two rows are
    // listed.
    QCOMPARE(window.active_sender()->pending_count(), 0);
    QCOMPARE(counter(window, "deja_rangees"), QString("1"));

    // The same for a sender that is not active: its card goes at the pruning.
    const Sender* martin = find_sender_by_email(window.senders(), "martin@etude.test");
    // The pointer to martin serves only to build the key, before the call that removes its card,
    // and is not used afterwards.
    window.pieces_page().apply_piece_status_outcomes({{piece_key_of(martin->attachments.front()), PieceStatus::IGNOREE}});
    QCOMPARE(card_addresses(window), QStringList{"durand@cabinet.test"});
    QCOMPARE(window.sender_cards().size(), std::size_t(1));
    // Counters never count the pruned sender's piece.
    QCOMPARE(counter(window, "total"), QString("2"));
    QCOMPARE(counter(window, "ignorees"), QString("1"));
  }

  // Two ticked pieces, one to file and one in error, are counted differently by the card and by
  // the summary.
  void selected_errors_count_on_the_card_only() {
    PJDashboardWindow window({.collaborators = collaborators(recorder_)});
    window.reload_senders_from_scan_results({piece("11", "facture", "pdf"), piece("12", "illisible", "pdf", "durand@cabinet.test", PieceStatus::ERREUR)});
    window.refresh_all();
    // The ticks are written straight into the model, so no checkbox signal updates the labels and
    // update_counters() has to be called by hand.
    for (Attachment& attachment : window.senders().front().attachments) attachment.selected = true;
    window.update_counters();
    QCOMPARE(selection_line(window.sender_cards().front()), QString("2 sélectionnée(s)"));
    // The card counts both ticks, whereas the summary leaves out the error and shows 1. The label
    // of available pieces still counts both.
    QCOMPARE(window.selection_summary_label()->text(), QString("1 pièce(s) sélectionnée(s)"));
    QCOMPARE(window.available_label()->text(), QString("2 pièce(s) disponibles"));
  }

  void select_all_and_deselect_all() {
    PJDashboardWindow window({.collaborators = collaborators(recorder_)});
    // Without an active sender both buttons only warn.
    window.select_all_button()->click();
    // The recorder keeps a warning as its title and its text joined by a bar, so one comparison
    // covers both.
    QCOMPARE(recorder_.warnings, QStringList{"Expéditeur requis|Veuillez choisir un expéditeur avant de continuer."});

    window.reload_senders_from_scan_results({piece("11", "facture", "pdf"), piece("12", "illisible", "pdf", "durand@cabinet.test", PieceStatus::ERREUR)});
    window.refresh_all();
    // The order of the two pieces does not matter: if the error is ticked, the button has to
    // untick it, and if the piece to file is ticked, it has to stay so.
    window.senders().front().attachments.back().selected = true;  // whichever of the two
    window.select_all_button()->click();
    for (const Attachment& attachment : window.active_sender()->attachments) {
      // Selecting all sets each tick from the status and does not merely add ticks, so this checks
      // both the piece gained and the error left out.
      QCOMPARE(attachment.selected, attachment.status == PieceStatus::A_RANGER);
    }
    QCOMPARE(window.selection_summary_label()->text(), QString("1 pièce(s) sélectionnée(s)"));
    window.unselect_all_button()->click();
    for (const Attachment& attachment : window.active_sender()->attachments) QVERIFY(!attachment.selected);

    // Nothing to file: "Tout sélectionner" clears every tick.
    window.reload_senders_from_scan_results({piece("12", "illisible", "pdf", "durand@cabinet.test", PieceStatus::ERREUR)});
    window.refresh_all();
    window.senders().front().attachments.front().selected = true;
    window.select_all_button()->click();
    QVERIFY(!window.active_sender()->attachments.front().selected);
  }

  // The tick goes through the row's own checkbox and update_counters() is not called here, so a
  // changed summary shows that the row is connected to the counters.
  void ticking_a_row_changes_the_model_the_counters_read() {
    PJDashboardWindow window({.collaborators = collaborators(recorder_)});
    window.resize(1300, 800);
    window.show();
    window.reload_senders_from_scan_results({piece("11", "facture", "pdf"), piece("12", "releve", "pdf")});
    window.refresh_all();
    QCOMPARE(shown_rows(window).size(), 2);
    shown_rows(window).front()->findChild<QCheckBox*>()->click();
    QCOMPARE(window.selection_summary_label()->text(), QString("1 pièce(s) sélectionnée(s)"));
    // Counted in the window's senders and not on the widgets: exactly one piece ticked means that
    // the click reached the model itself and not a copy held by the row.
    QCOMPARE(std::count_if(window.senders().front().attachments.begin(), window.senders().front().attachments.end(),
                           [](const Attachment& attachment) { return attachment.selected; }),
             1);
  }

  // Two scan results without ids are loaded, because empty ids compare equal to each other: a
  // lookup that accepted them would return the first such result for any piece without ids.
  void scan_result_lookups_need_both_ids() {
    PJDashboardWindow window({.collaborators = collaborators(recorder_)});
    ScannedAttachment first = piece("", "sans-id", "pdf");
    // piece() fills in an attachment id of its own, such as "11|2" for message 11, so it has to be
    // cleared separately.
    first.mail.attachment_id.clear();
    ScannedAttachment second = piece("", "autre-sans-id", "pdf", "martin@etude.test");
    second.mail.attachment_id.clear();
    window.reload_senders_from_scan_results({first, second, piece("11", "facture", "pdf")});
    Attachment idless;
    // The name and extension are those of the first scan result, so a null answer also shows that
    // the lookup does not settle for a matching name.
    idless.filename = QStringLiteral("sans-id");
    idless.extension = QStringLiteral("pdf");
    QCOMPARE(window.scan_item_for_attachment(idless), nullptr);
    Attachment blank_ids = idless;
    // Ids made only of spaces count as missing, just like empty ones.
    blank_ids.message_id = QStringLiteral("  ");
    blank_ids.attachment_id = QStringLiteral(" ");
    QCOMPARE(window.scan_item_for_attachment(blank_ids), nullptr);
    // The wider lookup, which may also use the pending queue, finds nothing either, since no entry
    // was registered there.
    QVERIFY(!window.pieces_model().scan_record_for_attachment(idless));
    Attachment with_ids;
    with_ids.message_id = QStringLiteral("11");
    with_ids.attachment_id = QStringLiteral("11|2");
    // This piece has no name or extension, so the two ids alone are enough for both lookups.
    QCOMPARE(window.scan_item_for_attachment(with_ids)->mail.filename, QString("facture"));
    QCOMPARE(window.pieces_model().scan_record_for_attachment(with_ids)->mail.filename, QString("facture"));
  }

  // Message 41 is known only to the pending queue and message 11 only to the scan, which shows
  // where each lookup takes its answer from.
  void scan_record_falls_back_to_the_pending_entry() {
    const ScannedAttachment earlier = piece("41", "ancienne-facture", "pdf");
    // Registered before the window is built, so the entry is there when the senders are put
    // together. The fixed clock makes the note predictable, and it is compared as a whole further
    // down.
    QVERIFY(pending_queue::register_attachment_pending_v0(earlier, {}, tracking_fixture::fixed_local_time));
    PJDashboardWindow window({.collaborators = collaborators(recorder_)});
    window.reload_senders_from_scan_results({piece("11", "facture", "pdf")});
    window.refresh_all();
    // The carried-over piece is shown from the queue, with its note.
    const Attachment* carried = nullptr;
    // Both pieces share one address, so the carried-over one is looked for under the active
    // sender, beside the scanned one.
    for (const Attachment& attachment : window.active_sender()->attachments) {
      if (attachment.filename == QLatin1String("ancienne-facture")) carried = &attachment;
    }
    QVERIFY(carried != nullptr);
    QVERIFY(carried->pending_carryover);
    QCOMPARE(carried->pending_note, tracking_fixture::FIXED_NOTE);
    // A displayed piece without ids (a context piece) finds its entry in the queue, source ids included.
    Attachment copy = *carried;
    // The ids are cleared on a copy, so the displayed piece keeps its own.
    copy.message_id.clear();
    copy.attachment_id.clear();
    QCOMPARE(window.scan_item_for_attachment(copy), nullptr);
    const std::optional<ScannedAttachment> record = window.pieces_model().scan_record_for_attachment(copy);
    QVERIFY(record.has_value());
    // The copy carries no ids any more, so 41 and "41|2" can only come from the queue entry.
    QCOMPARE(record->mail.message_id, QString("41"));
    QCOMPARE(record->mail.attachment_id, QString("41|2"));
    QCOMPARE(record->mail.filename, QString("ancienne-facture"));
  }

  void outcome_by_key_reaches_the_row_its_copies_and_its_scan_results() {
    // The same document in two mails: one row standing for both.
    ScannedAttachment first = piece("11", "statuts", "pdf");
    ScannedAttachment second = piece("12", "statuts", "pdf");
    // The same content hash is what makes the two mails one row; the third piece has none set here
    // and stays apart.
    first.content_sha256 = second.content_sha256 = QString(64, QLatin1Char('a'));
    PJDashboardWindow window({.collaborators = collaborators(recorder_)});
    window.reload_senders_from_scan_results({first, second, piece("13", "facture", "pdf")});
    window.refresh_all();
    Attachment* row = nullptr;
    for (Attachment& attachment : window.senders().front().attachments) {
      if (attachment.filename == QLatin1String("statuts")) row = &attachment;
    }
    QVERIFY(row != nullptr);
    // The group lists the row's own piece too, so two identical documents give a size of 2 and not
    // 1.
    QCOMPARE(row->exact_group_members.size(), std::size_t(2));
    // Ticked beforehand so that the later check can see the outcome remove the tick.
    row->selected = true;
    const QString second_key = piece_key_of(row->exact_group_members.back());
    const QString row_key = piece_key_of(*row);
    // The last member is meant to be the copy and not the row itself. With equal keys the two
    // outcomes below would fall on one piece.
    QVERIFY(second_key != row_key);

    // Each member receives a different status in one call. The row must show the one given to its
    // own key, while the copy and each scan result take theirs.
    window.pieces_page().apply_piece_status_outcomes({{row_key, PieceStatus::IGNOREE}, {second_key, PieceStatus::DEJA_RANGEE}});
    // Looked up again by key, because the pointer from before need not survive the operation.
    row = window.pieces_model().find_displayed_attachment(row_key);
    QVERIFY(row != nullptr);
    QCOMPARE(row->status, PieceStatus::IGNOREE);
    QVERIFY(!row->selected);
    // Message 13 received no outcome and must still be to file. The loop adds 11 and 12 from the
    // group.
    QHash<QString, PieceStatus> given{{QStringLiteral("13"), PieceStatus::A_RANGER}};
    for (const Attachment& copy : row->exact_group_members) {
      const PieceStatus expected = piece_key_of(copy) == row_key ? PieceStatus::IGNOREE : PieceStatus::DEJA_RANGEE;
      QCOMPARE(copy.status, expected);
      given.insert(copy.message_id, expected);
    }
    // value() returns a default status for an unknown key, so the size is checked first: an absent
    // message would otherwise be compared with a status nobody gave it.
    QCOMPARE(given.size(), 3);
    for (const ScannedAttachment& item : window.scan_results()) QCOMPARE(item.status, given.value(item.mail.message_id));
  }

  void ticks_are_kept_across_a_rebuild_only_when_asked() {
    PJDashboardWindow window({.collaborators = collaborators(recorder_)});
    const std::vector<ScannedAttachment> scan{piece("11", "facture", "pdf"), piece("12", "releve", "pdf")};
    window.reload_senders_from_scan_results(scan);
    window.senders().front().attachments.front().selected = true;
    // Copied as a string, because the next reload replaces the pieces it was read from.
    const QString ticked = window.senders().front().attachments.front().attachment_id;
    window.reload_senders_from_scan_results(scan, true);
    QCOMPARE(window.collect_selected_attachment_ids().keys(), QStringList{ticked});
    // The same scan without the second argument drops the tick, so keeping ticks has to be asked
    // for on each reload.
    window.reload_senders_from_scan_results(scan);
    QVERIFY(window.collect_selected_attachment_ids().isEmpty());
  }

  // Replaces the model in the middle of a double click, while the handler waits for an answer, to
  // show that the handler does not go on using a piece that no longer exists.
  void model_replaced_while_a_box_is_open() {
    Recorder recorder;
    DashboardWindowCollaborators made = collaborators(recorder);
    // The callbacks are made before the window exists, so they reach it through this pointer,
    // which is set once the window is built and before anything can ask a question.
    PJDashboardWindow* shown = nullptr;
    QStringList fetched;
    made.prompts.labeled_question = [&](QWidget*, const QString&, const QString&, const QString&) {
      // A refresh result arrives while the question is open.
      shown->reload_senders_from_scan_results({piece("21", "nouveau", "pdf", "martin@etude.test")});
      shown->refresh_all();
      return true;
    };
    // Notes the message before throwing, so that even a failed fetch would leave a trace. The list
    // must stay empty.
    made.attachment_fetch = [&](const mail_scan_readonly_adapter::ReadonlyScannedAttachment& item) -> QString {
      fetched << item.message_id;
      throw mail_scan_readonly_adapter::ReadonlyMailError(QStringLiteral("source_message_unavailable"));
    };
    PJDashboardWindow window({.collaborators = made});
    shown = &window;
    window.resize(1300, 800);
    window.show();
    window.reload_senders_from_scan_results({piece("11", "dossier", "zip")});
    window.refresh_all();
    // Used only to receive the double click. The reload made inside the question may replace the
    // rows, so the pointer is not touched afterwards.
    AttachmentRow* row = shown_rows(window).front();
    // An archive is previewed only after a question, which is what lets the reload happen inside
    // the handler.
    QTest::mouseDClick(row, Qt::LeftButton);
    // The handler went on with its own copy of the piece, whose scan result is gone.
    QTRY_COMPARE(recorder.warnings,
                 QStringList{"Aperçu impossible|Métadonnées insuffisantes pour retrouver cette pièce jointe."});
    // The scan result of message 11 was gone before the answer came back, so the handler stopped
    // with a warning and asked for no mail.
    QVERIFY(fetched.isEmpty());
    QCOMPARE(card_addresses(window), QStringList{"martin@etude.test"});
  }

  // Entering the page must not add one more connection to the search field each time, or every
  // keystroke would run the filter several times.
  void entering_the_page_twice_leaves_one_filter_receiver() {
    PJDashboardWindow window({.collaborators = collaborators(recorder_)});
    window.reload_senders_from_scan_results({piece("11", "facture", "pdf"), piece("13", "contrat", "docx", "martin@etude.test")});
    window.refresh_all();
    type_filter(window, "contrat");
    window.go_to_history_view();
    window.go_to_main_view();
    // The second call comes while the page is already displayed, so nothing was left in between
    // that could have undone the first connection.
    window.go_to_main_view();
    QCOMPARE(test_support::ReceiverCount::of(window.search_input(), SIGNAL(textChanged(QString))), 1);
    // The field cleared without a handler, every sender shown again, the active one kept.
    QCOMPARE(window.search_input()->text(), QString());
    QCOMPARE(card_addresses(window).size(), 2);
    QCOMPARE(window.active_sender()->email, QString("martin@etude.test"));
    // A count of 1 does not prove that the right handler is attached, so typing again checks that
    // the filter still works.
    type_filter(window, "facture");
    QCOMPARE(card_addresses(window), QStringList{"durand@cabinet.test"});
  }

  void invalid_filed_state_on_entering_the_page_is_reported() {
    PJDashboardWindow window({.collaborators = collaborators(recorder_)});
    window.reload_senders_from_scan_results({piece("11", "facture", "pdf")});
    window.go_to_tools_view();
    // A lone opening brace is not complete JSON, so reading the filed state has to fail.
    QVERIFY(test_support::write_file(zorva_storage_runtime::production_path_for(tracking_fixture::FILED_FILE), "{"));
    // The file was changed without going through the state store, so what the store holds for it
    // is reset and the next access meets the broken text.
    state_store::with_state([](state_store::StateAccess& access) { access.reset(state_store::StateFile::FILED); });
    // The page is entered through its navigation button, the way a user does, so the error has to
    // be handled inside the click.
    window.nav_button("pieces")->click();
    QCOMPARE(recorder_.warnings.size(), 1);
    QVERIFY(recorder_.warnings.front().contains("ranged_attachments_state.json"));
    // The loop still turns and the window still answers.
    QVERIFY(test_support::run_queued_turns(3));
    // The error does not block the navigation: the pieces page is the current one after the
    // warning.
    QCOMPARE(window.nav_view(), QString("pieces"));
  }

  void copy_to_clipboard_replaces_the_text() {
    PJDashboardWindow window({.collaborators = collaborators(recorder_)});
    // Puts a known text in place first, so that the result cannot be something already on the
    // clipboard.
    QApplication::clipboard()->setText(QStringLiteral("avant"));
    window.copy_to_clipboard(QStringLiteral("durand@cabinet.test"));
    QCOMPARE(QApplication::clipboard()->text(), QString("durand@cabinet.test"));
  }

 private:
  // A member, so it outlives the windows, which are local to the slots and whose collaborators
  // write into it.
  Recorder recorder_;
};

QTEST_MAIN(TestPiecesView)
#include "test_pieces_view.moc"
