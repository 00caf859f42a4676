// The pieces page controller on its own, over a model, widgets of the test's and stand-in hooks:
// the render of the page shown (the history drawn instead of the pieces), the action panel kept
// in step with the cards, the outcomes applied by key then pruned and drawn with the filter, and
// the selection buttons' warning without an active sender.

#include "pieces_fixture.h"

#include "dashboard/pieces_page_controller.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace pieces_fixture;

namespace {

const QString DURAND = QStringLiteral("durand@cabinet.test");
const QString MARTIN = QStringLiteral("martin@etude.test");

// The page's widgets in one frame, and what the controller asked of its hooks.
struct Page {
  // Members are destroyed in reverse order, so the controller goes first, then the model, and the
  // frame last. The frame then deletes the widgets that were given it as parent. The hooks and the
  // model's filter capture `this`, so a Page has to stay at the address where it was built.
  QFrame frame;
  QString filter;
  QString nav_view = QStringLiteral("pieces");
  QStringList calls;
  QStringList warnings;
  // The model asks for the filter text through this callback, so a test changes it by assigning
  // `filter`. The string is declared above the model and outlives it.
  PiecesModel model{[this] { return filter; }};
  PiecesPageWidgets widgets;
  std::unique_ptr<PiecesPageController> controller;

  Page() {
    // Rows are looked for under this widget, whose layout is the one handed over as
    // attachments_layout. The two have to stay a pair for row_names() to find what the controller
    // draws.
    auto* list = new QWidget(&frame);
    widgets = {.sender_grid = new SenderCardsGrid(&frame),
               .senders_section_label = new QLabel(&frame),
               .counter_cards = {},
               .empty_state = new QFrame(&frame),
               .empty_state_title = new QLabel(&frame),
               .empty_state_subtitle = new QLabel(&frame),
               .empty_state_privacy = new QLabel(&frame),
               .empty_state_add_btn = new QPushButton(&frame),
               .active_sender_label = new QLabel(&frame),
               .list_info_label = new QLabel(&frame),
               .selection_summary_label = new QLabel(&frame),
               .available_label = new QLabel(&frame),
               .attachment_list_container = list,
               .attachments_layout = new QVBoxLayout(list)};
    // These keys are the ones counter() reads with at(), which does not add a missing card. Each
    // card starts at "0", so a "0" read later can mean that nothing was drawn.
    for (const char* key : {"total", "a_ranger", "deja_rangees", "ignorees", "erreur"}) {
      widgets.counter_cards[QString::fromLatin1(key)] = new CounterCard(QString(), QStringLiteral("0"), "#000000", &frame);
    }
    // The hooks record instead of acting. single_shot and run_guarded call the operation at once,
    // whatever the delay, so deferred work is finished when the controller's method returns and
    // the tests need no event loop.
    PiecesPageHooks hooks{
        .filter_text = [this] { return filter; },
        .nav_view = [this] { return nav_view; },
        .load_and_render_history = [this] { calls << QStringLiteral("history"); },
        .show_action_panel = [this] { calls << QStringLiteral("panel"); },
        .tracking_start_date = [] { return QStringLiteral("2026-11-01"); },
        .on_attachment_double_click = [this](const Attachment& piece) { calls << "preview:" + piece.full_name(); },
        .attachment_row_actions = [] { return AttachmentRowActions{}; },
        .single_shot = [](int, const std::function<void()>& operation) { operation(); },
        .run_guarded = [](const std::function<void()>& operation) { operation(); },
        .prompts = {},
        .dialog_parent = &frame};
    // The title is kept with "@page" added only when the parent is the page's frame. One string
    // comparison thus checks both the message and the window it is attached to. It is set here
    // because the hooks are moved into the controller just below.
    hooks.prompts.warning = [this](QWidget* parent, const QString& title, const QString&) {
      warnings << title + (parent == &frame ? QStringLiteral("@page") : QString());
    };
    controller = std::make_unique<PiecesPageController>(model, widgets, std::move(hooks));
  }

  QString counter(const char* key) const { return widgets.counter_cards.at(QString::fromLatin1(key))->value(); }

  QStringList row_names() {
    // An object released with deleteLater() stays among its parent's children until its
    // DeferredDelete event is delivered. No event loop runs between a redraw and this lookup, so
    // the events are delivered by hand; otherwise old rows could be listed with the new ones.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList names;
    for (const AttachmentRow* row : widgets.attachment_list_container->findChildren<AttachmentRow*>()) {
      names << row->full_name();
    }
    return names;
  }
};

}  // namespace

class TestPiecesPageController : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Qt Test runs init() before each test function, so no test starts from the state another one
  // left.
  void init() { reset_pieces_state(); }

  void the_page_shown_decides_what_is_drawn() {
    Page page;
    page.model.reload_senders_from_scan_results({piece("11", "facture", "pdf"), piece("12", "contrat", "docx", MARTIN)});
    page.nav_view = QStringLiteral("historique");
    page.controller->refresh_all();
    // Comparing the whole list shows that the history was asked for once and that the panel hook
    // was not called. The empty card list and the untouched "0" then show that no piece was drawn,
    // although the model holds two senders.
    QCOMPARE(page.calls, QStringList{"history"});
    QVERIFY(page.controller->sender_cards().empty());
    QCOMPARE(page.counter("total"), QString("0"));

    page.calls.clear();
    page.nav_view = QStringLiteral("pieces");
    // Martin is selected before the refresh so that the panel draws his rows. Below, the total is
    // 2 because it counts the pieces of both senders, while the list holds only his contrat.docx
    // and its label says 1.
    QVERIFY(page.model.select_sender(*find_sender_by_email(page.model.senders(), MARTIN)));
    page.controller->refresh_all();
    QCOMPARE(page.controller->sender_cards().size(), std::size_t(2));
    QVERIFY(page.calls.contains("panel"));
    QCOMPARE(page.counter("total"), QString("2"));
    QCOMPARE(page.row_names(), QStringList{"contrat.docx"});
    QCOMPARE(page.widgets.list_info_label->text(), QString("1 fichier(s) — martin"));
    // isHidden() tells whether the widget itself is hidden. The frame is not shown in this test,
    // so isVisible() would be false in either case and prove nothing.
    QVERIFY(page.widgets.empty_state->isHidden());
  }

  void the_panel_follows_the_cards_only_on_the_pieces_page() {
    Page page;
    page.model.reload_senders_from_scan_results({piece("11", "facture", "pdf")});
    // "zzz" matches nothing, so Durand drops out of the filtered senders but stays in senders(),
    // where front() finds him. He is made active after the filtering, which gives the state to be
    // synchronised: an active sender without a card.
    page.model.filter_senders(QStringLiteral("zzz"));
    page.nav_view = QStringLiteral("outils");
    page.model.set_active_sender(&page.model.senders().front());
    page.controller->sync_actions_panel_with_sender_grid_v0();
    // On another page the synchronisation leaves the active sender alone, even though the filter
    // excludes him.
    QCOMPARE(sender_email(page.model.active_sender()), DURAND);
    QVERIFY(page.calls.isEmpty());
    // On the pieces page a sender left out by the filter is no longer active.
    page.nav_view = QStringLiteral("pieces");
    page.controller->sync_actions_panel_with_sender_grid_v0();
    QCOMPARE(page.model.active_sender(), nullptr);
    QVERIFY(page.calls.isEmpty());
  }

  void outcomes_are_pruned_then_drawn_with_the_filter() {
    Page page;
    page.model.reload_senders_from_scan_results({piece("11", "facture", "pdf"), piece("12", "releve", "pdf"),
                                                 piece("13", "contrat", "docx", MARTIN),
                                                 piece("14", "bail", "pdf", QStringLiteral("dupont@notaire.test"))});
    // The text is set in both places: the `filter` member that the hooks and the model read, and
    // the argument of apply_filter(). Durand becomes the active sender without being selected by
    // hand, which the loop over active_sender() below relies on.
    page.filter = QStringLiteral("durand");
    page.controller->apply_filter(page.filter);
    QCOMPARE(page.row_names(), (QStringList{"releve.pdf", "facture.pdf"}));
    const Sender* martin = find_sender_by_email(page.model.senders(), MARTIN);
    // The key is copied out before the outcomes are applied, because pruning removes this sender
    // and the `martin` pointer must not be used afterwards.
    const QString martin_key = piece_key_of(martin->attachments.front());
    QString facture_key;
    for (const Attachment& attachment : page.model.active_sender()->attachments) {
      // `filename` holds the name without its extension, unlike full_name(), which gives
      // "facture.pdf".
      if (attachment.filename == QLatin1String("facture")) facture_key = piece_key_of(attachment);
    }
    // Martin has no card under the filter, yet his outcome still reaches his piece, since pieces
    // are found by key. His only piece is now handled, so he goes and three senders become two.
    // Durand keeps releve to file, so he stays, and the filter leaves him the only card.
    page.controller->apply_piece_status_outcomes(
        {{martin_key, PieceStatus::IGNOREE}, {facture_key, PieceStatus::DEJA_RANGEE}});
    // The handled sender is pruned; the one the filter leaves out keeps no card.
    QVERIFY(find_sender_by_email(page.model.senders(), MARTIN) == nullptr);
    QCOMPARE(page.model.senders().size(), std::size_t(2));
    QCOMPARE(page.controller->sender_cards().size(), std::size_t(1));
    QCOMPARE(sender_email(page.model.active_sender()), DURAND);
    // Still a piece to file: every status listed.
    QCOMPARE(page.row_names(), (QStringList{"releve.pdf", "facture.pdf"}));
    // The counters look past the filter: the two pieces to file are Durand's releve and Dupont's
    // bail, though Dupont has no card. The one already filed is Durand's facture.
    QCOMPARE(page.counter("a_ranger"), QString("2"));
    QCOMPARE(page.counter("deja_rangees"), QString("1"));
    QCOMPARE(page.widgets.available_label->text(), QString("2 pièce(s) disponibles"));
  }

  void selection_needs_an_active_sender() {
    Page page;
    // Nothing has been loaded, so there is no active sender and each button gives its own warning.
    page.controller->select_all();
    page.controller->deselect_all();
    QCOMPARE(page.warnings, (QStringList{"Expéditeur requis@page", "Expéditeur requis@page"}));
    page.model.reload_senders_from_scan_results({piece("11", "facture", "pdf"), piece("12", "releve", "pdf")});
    page.controller->refresh_all();
    page.controller->select_all();
    // The count is still the two warnings from the start, so select_all() found an active sender
    // this time. The test selects none itself: after the reload and the refresh, the only sender
    // is active.
    QCOMPARE(page.warnings.size(), 2);
    QCOMPARE(page.widgets.selection_summary_label->text(), QString("2 pièce(s) sélectionnée(s)"));
    QCOMPARE(page.model.collect_selected_attachment_ids().size(), 2);
  }
};

QTEST_MAIN(TestPiecesPageController)
#include "test_pieces_page_controller.moc"
