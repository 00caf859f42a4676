// The attachment row under the offscreen platform: pill, ignore button, actions box and menu
// for each status, the ignored piece's checkbox, the tag, the copies line, elision, the very
// attachment object handed to the callbacks, and the manual mark read from the filed state.

#include "tracking/tracking_fixture.h"
#include "dashboard/widgets/attachment_row.h"
#include "tracking/attachment_identity.h"
#include "tracking/state/ranged_state.h"
#include "queued_turns.h"

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace zorva_pj_dashboard_prototype;
using attachment_records::Attachment;
using piece_status::PieceStatus;

namespace {

// The long name forces elision at small widths, and the 84 KB reappear as "84 Ko" in the metadata.
// The account scopes are left unset, so tests that use the filed state set them on their own
// pieces.
Attachment piece(PieceStatus status, const QString& extension = "pdf") {
  Attachment attachment;
  attachment.filename = "Convention d'honoraires signée du cabinet Durand et associés";
  attachment.extension = extension;
  attachment.status = status;
  attachment.size_kb = 84;
  attachment.received_at = QDateTime(QDate(2026, 3, 2), QTime(10, 30));
  attachment.message_id = "41";
  attachment.attachment_id = "41|2";
  return attachment;
}

// The five callbacks append to the same list, so it tells which attachment was handed over but not
// which callback received it. The list is held by pointer and must outlive the row.
AttachmentRowActions every_action(QList<Attachment*>* received) {
  const AttachmentAction record = [received](Attachment& attachment) { received->append(&attachment); };
  return {.on_status_action = record,
          .on_ignore_action = record,
          .on_reactivate_action = record,
          .on_mark_already_ranged = record,
          .on_restore_to_range = record};
}

// Gives null when the row has no button of that name, which is how statuses() checks that the
// ignore button is absent.
QPushButton* button(QWidget& row, const QString& name) { return row.findChild<QPushButton*>(name); }

// Opens the row's context menu and chooses the entry named `entry` in it, as a user would.
void choose_in_context_menu(QWidget& row, const QString& entry) {
  // Queued before the event is sent: the open menu runs its own event loop and holds up
  // sendEvent() until it closes, so the choice has to be made from inside that loop.
  QTimer::singleShot(0, [entry] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu != nullptr);
    for (QAction* action : menu->actions()) {
      if (action->text() == entry) menu->setActiveAction(action);
    }
    // Stops here if no entry has this exact text, before the key press could choose a different
    // one.
    QCOMPARE(menu->activeAction()->text(), entry);
    // Return triggers the active entry and closes the menu, which lets the blocked sendEvent() go
    // on.
    QTest::keyClick(menu, Qt::Key_Return);
  });
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), row.mapToGlobal(QPoint(10, 10)));
  // Sent synchronously: when this returns the menu has closed, so callers can check their
  // callbacks straight away.
  QApplication::sendEvent(&row, &event);
}

}  // namespace

// Each test builds a row directly from an attachment and a set of callbacks, then reads its child
// widgets by object name. The row works on the caller's attachment, so attachments are declared
// before their rows and pointers can be compared. Only the menu tests also write the filed state,
// which must be done before the row is used.
class TestCardsAttachmentRow : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Marks registered by one test would otherwise change the menu entries that another test
  // expects.
  void init() { tracking_fixture::reset_state(); }

  void statuses_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("with_callbacks");
    QTest::addColumn<bool>("pill_enabled");
    QTest::addColumn<QString>("pill_tooltip");
    QTest::addColumn<bool>("ignore_button");
    QTest::addColumn<int>("actions_width");
    QTest::addColumn<QStringList>("menu");
    // The statuses travel through the table as plain integers and are cast back in statuses().
    const int a_ranger = int(PieceStatus::A_RANGER), filed = int(PieceStatus::DEJA_RANGEE),
              ignored = int(PieceStatus::IGNOREE), error = int(PieceStatus::ERREUR);
    // The only case with an ignore button: the actions box is 190 wide with it and 122 without.
    QTest::newRow("to file") << a_ranger << true << true << "Ranger cette pièce seule." << true << 190
                             << QStringList{"Copier", "Marquer comme déjà rangée"};
    // Without callbacks the pill is disabled and its tooltip falls back to the status text, and
    // the entry that marks the piece as filed disappears.
    QTest::newRow("to file, no callbacks") << a_ranger << false << false << "À ranger" << false << 122
                                           << QStringList{"Copier"};
    // No "Remettre à ranger" here although its callback is given, because no manual mark has been
    // registered for this piece.
    QTest::newRow("filed") << filed << true << true << "Ouvrir le dossier de destination." << false << 122
                           << QStringList{"Copier"};
    QTest::newRow("filed, no callbacks") << filed << false << false << "Déjà rangée" << false << 122
                                         << QStringList{"Copier"};
    QTest::newRow("ignored") << ignored << true << true << "Réactiver cette pièce." << false << 122
                             << QStringList{"Copier"};
    QTest::newRow("ignored, no callbacks") << ignored << false << false << "Ignorée" << false << 122
                                           << QStringList{"Copier"};
    // An error offers nothing to do: even with callbacks the pill stays disabled and only "Copier"
    // remains.
    QTest::newRow("error") << error << true << false << "Erreur" << false << 122 << QStringList{"Copier"};
    QTest::newRow("error, no callbacks") << error << false << false << "Erreur" << false << 122
                                         << QStringList{"Copier"};
  }
  void statuses() {
    QFETCH(int, status);
    QFETCH(bool, with_callbacks);
    QFETCH(bool, pill_enabled);
    QFETCH(QString, pill_tooltip);
    QFETCH(bool, ignore_button);
    QFETCH(int, actions_width);
    QFETCH(QStringList, menu);
    Attachment attachment = piece(PieceStatus(status));
    QList<Attachment*> received;
    // An empty AttachmentRowActions stands for a row without callbacks, which decides what the
    // pill, the ignore button and the menu offer.
    AttachmentRow row(attachment, "Maître Durand", {}, {}, {}, with_callbacks ? every_action(&received) : AttachmentRowActions{});
    QPushButton* pill = button(row, "attachmentStatusPill");
    QCOMPARE(pill->text(), piece_status::piece_status_text(PieceStatus(status)));
    QCOMPARE(pill->isEnabled(), pill_enabled);
    QCOMPARE(pill->toolTip(), pill_tooltip);
    QCOMPARE(button(row, "attachmentIgnoreButton") != nullptr, ignore_button);
    QCOMPARE(row.findChild<QWidget*>("attachmentActions")->width(), actions_width);
    QCOMPARE(row.context_menu_entries(), menu);
    // The checkbox depends on the status alone: only an ignored piece has it disabled, with or
    // without callbacks.
    QCOMPARE(row.findChild<QCheckBox*>()->isEnabled(), PieceStatus(status) != PieceStatus::IGNOREE);
    if (pill_enabled) {
      pill->click();
      // Compares addresses: the callback must receive the caller's own attachment, not a copy, and
      // be called once.
      QCOMPARE(received, QList<Attachment*>{&attachment});
    }
  }

  void ignored_piece_cannot_be_ticked() {
    Attachment attachment = piece(PieceStatus::IGNOREE);
    // Set before the row is built, to show that building it clears a selection left on an ignored
    // piece.
    attachment.selected = true;
    int toggles = 0;
    AttachmentRow row(attachment, "Maître Durand", [&toggles] { ++toggles; }, {}, {});
    QCheckBox* box = row.findChild<QCheckBox*>();
    QVERIFY(!attachment.selected);
    QVERIFY(!box->isChecked());
    // Enables the box by force, so the refusal tested next comes from the row's own handling and
    // not from Qt ignoring a disabled widget.
    box->setEnabled(true);
    box->setChecked(true);
    QVERIFY(!box->isChecked());
    QVERIFY(!attachment.selected);
    // Neither the clearing at construction nor the refused tick may be reported as a change of
    // selection.
    QCOMPARE(toggles, 0);
    QLabel* name = nullptr;
    for (QLabel* label : row.findChildren<QLabel*>()) {
      // The label is found by its accessible name, which keeps the full name; its visible text may
      // have been elided.
      if (label->accessibleName() == attachment.full_name()) name = label;
    }
    QVERIFY(name != nullptr);
    QCOMPARE(name->palette().color(QPalette::WindowText), QColor("#5E6B7A"));
  }

  void ticking_changes_the_given_attachment() {
    Attachment attachment = piece(PieceStatus::A_RANGER);
    int toggles = 0;
    QList<Attachment*> received;
    QList<Attachment*> double_clicked;
    AttachmentRow row(attachment, "Maître Durand", [&toggles] { ++toggles; },
                      [&double_clicked](Attachment& item) { double_clicked << &item; }, {}, every_action(&received));
    row.findChild<QCheckBox*>()->click();
    // The tick is written into the caller's attachment, and the callback without arguments only
    // signals that something changed.
    QVERIFY(attachment.selected);
    QCOMPARE(toggles, 1);
    row.findChild<QCheckBox*>()->click();
    QVERIFY(!attachment.selected);
    button(row, "attachmentIgnoreButton")->click();
    QCOMPARE(received, QList<Attachment*>{&attachment});
    row.show();
    // The row is put on screen before it receives the simulated double click.
    QVERIFY(QTest::qWaitForWindowExposed(&row));
    QTest::mouseDClick(&row, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(double_clicked, QList<Attachment*>{&attachment});
  }

  void tag_and_copies_line() {
    // A piece without extension keeps a tag of the usual size, empty and gray, so that names stay
    // aligned from row to row.
    Attachment bare = piece(PieceStatus::A_RANGER, "");
    AttachmentRow row(bare, "Maître Durand", {}, {}, {});
    auto* tag = row.findChild<QLabel*>("attachmentExtTag");
    QCOMPARE(tag->text(), QString());
    QCOMPARE(tag->property("tone").toString(), QString("gray"));
    QCOMPARE(tag->size(), QSize(42, 24));
    // The full name is the file name, a dot and the extension; with an empty extension the dot
    // remains at the end.
    QVERIFY(row.full_name().endsWith("."));
    QCOMPARE(ext_color(""), QString("#9AA4B2"));
    // Given in capitals to show that the case of the extension does not matter for the colour.
    QCOMPARE(ext_color("PDF"), QString("#E5484D"));

    Attachment copies = piece(PieceStatus::A_RANGER);
    // Three identical copies give the line "reçu 3 fois". The first row, with its default count,
    // must have no such line at all.
    copies.exact_group_count = 3;
    AttachmentRow grouped(copies, "Maître Durand", {}, {}, {});
    QLabel* line = nullptr;
    for (QLabel* label : grouped.findChildren<QLabel*>()) {
      if (label->text() == "reçu 3 fois") line = label;
    }
    QVERIFY(line != nullptr);
    QCOMPARE(line->toolTip(), QString("Document reçu 3 fois (occurrences strictement identiques)"));
    for (QLabel* label : row.findChildren<QLabel*>()) QVERIFY(!label->text().startsWith("reçu"));
  }

  void metadata_with_pending_note() {
    Attachment attachment = piece(PieceStatus::A_RANGER);
    attachment.pending_note = "Détectée précédemment · depuis le 01/03/2026";
    AttachmentRow row(attachment, "Maître Durand", {}, {}, {});
    // Sender, size and date come first and the pending note last. The date's own wording is left
    // out of the two checks.
    QVERIFY(row.metadata_text().startsWith("Maître Durand  ·  84 Ko  ·  "));
    QVERIFY(row.metadata_text().endsWith("  ·  Détectée précédemment · depuis le 01/03/2026"));
    // The same text serves screen readers, so the two must not drift apart.
    QCOMPARE(row.accessibleDescription(), row.metadata_text());
  }

  void elision_waits_for_a_width() {
    Attachment attachment = piece(PieceStatus::A_RANGER);
    QWidget host;
    auto* row = new AttachmentRow(attachment, "Maître Durand", {}, {}, {}, {}, &host);
    // A zero width stands for a row that has not been laid out yet.
    row->setGeometry(0, 0, 0, 64);
    QLabel* name = nullptr;
    for (QLabel* label : row->findChildren<QLabel*>()) {
      if (label->accessibleName() == attachment.full_name()) name = label;
    }
    // Lets the row's pending elide pass run while the width is still zero.
    QCoreApplication::processEvents();
    const QString at_zero = name->text();
    QVERIFY(at_zero.contains("…"));
    // With no width to go by, the name must already be cut short, to 40 pixels at most, rather
    // than shown whole.
    QVERIFY2(name->fontMetrics().horizontalAdvance(at_zero) <= 40, qPrintable(at_zero));
    host.resize(700, 80);
    row->setGeometry(0, 0, 700, 64);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QCoreApplication::processEvents();
    // Once the row is 700 wide more of the name fits, and the extension must still be readable at
    // its end.
    QVERIFY(name->text().size() > at_zero.size());
    QVERIFY(name->text().endsWith(".pdf"));
  }

  // The row's elide timer is armed when the row is built. This only catches a fault under the
  // address sanitizer: there, a time-out still delivered to the deleted row is reported as a
  // use after free, where a plain build would usually pass.
  void row_deleted_with_its_timer_pending() {
    Attachment attachment = piece(PieceStatus::A_RANGER);
    auto* row = new AttachmentRow(attachment, "Maître Durand", {}, {}, {});
    // Deleted before any event has been processed, so the timer armed by the constructor has not
    // fired yet.
    delete row;
    QCoreApplication::processEvents();
    QVERIFY(test_support::run_queued_turns(3));
  }

  // "Remettre à ranger" only for a manual mark of the filed state, not for a real filing.
  void restore_only_for_a_manual_mark() {
    Attachment marked = piece(PieceStatus::DEJA_RANGEE);
    // The two pieces differ in name, message and attachment identifiers. With the same ones,
    // registering the second would touch the first one's entry.
    marked.filename = "note";
    marked.message_id = "51";
    marked.attachment_id = "51|2";
    marked.account_scope = "imap:avocat@example.test";
    marked.legacy_scope = tracking_fixture::ACCOUNT_SCOPE;
    Attachment filed = marked;
    filed.filename = "acte";
    filed.message_id = "52";
    filed.attachment_id = "52|2";
    // Registered with manual_mark and no target path: the user only said that the piece was filed.
    QVERIFY(ranged_state::register_attachment_ranged_v0(attachment_records::fields_of(marked),
                                                        {.sender = "durand@cabinet.test", .manual_mark = true}));
    // Registered with a target path and no manual mark: this piece really was filed into a folder.
    QVERIFY(ranged_state::register_attachment_ranged_v0(
        attachment_records::fields_of(filed),
        {.target_pdf_path = "/dossiers/Durand/acte.pdf", .sender = "durand@cabinet.test"}));
    QList<Attachment*> received;
    AttachmentRow marked_row(marked, "Maître Durand", {}, {}, {}, every_action(&received));
    AttachmentRow filed_row(filed, "Maître Durand", {}, {}, {}, every_action(&received));
    QCOMPARE(marked_row.context_menu_entries(), (QStringList{"Copier", "Remettre à ranger"}));
    // Both rows have the status "filed" and the same callbacks, so the registered state alone
    // makes the difference.
    QCOMPARE(filed_row.context_menu_entries(), QStringList{"Copier"});
  }

  // Each accented menu entry reaches its own callback with a copy of the row's attachment
  // (the window may replace its own while the menu is open).
  void context_menu_entries_reach_their_callbacks() {
    // Compares pieces by fingerprint, because the callback receives a copy whose address differs
    // from the original's.
    const auto key_of = [](const Attachment& a) {
      return attachment_identity::build_attachment_fingerprint_v0(attachment_records::fields_of(a));
    };
    Attachment pending = piece(PieceStatus::A_RANGER);
    QStringList marked;
    AttachmentRowActions actions{.on_mark_already_ranged = [&](Attachment& a) {
      // Differs from the pill and the ignore button, which hand over the caller's own object.
      QVERIFY(&a != &pending);
      marked.append(key_of(a));
    }};
    QStringList copied;
    AttachmentRow row(pending, "Maître Durand", {}, {}, [&copied](const QString& text) { copied.append(text); },
                      actions);
    row.show();
    choose_in_context_menu(row, "Marquer comme déjà rangée");
    QCOMPARE(marked, QStringList{key_of(pending)});
    choose_in_context_menu(row, "Copier");
    // Exactly one text, so choosing the first entry earlier did not copy anything.
    QCOMPARE(copied.size(), 1);

    Attachment marked_piece = piece(PieceStatus::DEJA_RANGEE);
    // Its own identifiers, so that the mark registered below concerns this piece and not the
    // pending one.
    marked_piece.message_id = "61";
    marked_piece.attachment_id = "61|2";
    marked_piece.account_scope = "imap:avocat@example.test";
    marked_piece.legacy_scope = tracking_fixture::ACCOUNT_SCOPE;
    QVERIFY(ranged_state::register_attachment_ranged_v0(attachment_records::fields_of(marked_piece),
                                                        {.sender = "durand@cabinet.test", .manual_mark = true}));
    QStringList restored;
    AttachmentRow marked_row(marked_piece, "Maître Durand", {}, {}, {},
                             {.on_restore_to_range = [&](Attachment& a) { restored.append(key_of(a)); }});
    marked_row.show();
    choose_in_context_menu(marked_row, "Remettre à ranger");
    QCOMPARE(restored, QStringList{key_of(marked_piece)});
  }

  void style_functions() {
    QVERIFY(status_badge_button_stylesheet(PieceStatus::ERREUR).contains("background: #E5484D; color: #FFFFFF"));
    QVERIFY(ignore_action_button_stylesheet().contains("#DDE3EA"));
    const QFont title = attachment_title_font_v0();
    QCOMPARE(title.pointSize(), 12);
    QCOMPARE(title.weight(), QFont::DemiBold);
    // QFontInfo names the family really used rather than the one asked for, so this check needs
    // Liberation Sans on the machine.
    QCOMPARE(QFontInfo(title).family(), QString("Liberation Sans"));
  }
};

QTEST_MAIN(TestCardsAttachmentRow)
#include "test_cards_attachment_row.moc"
