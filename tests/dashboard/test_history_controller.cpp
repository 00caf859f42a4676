// The history controller on its own, over widgets of the test's and stand-in hooks: the period
// heard only while the page is shown, the selection kept by address through the filter, the
// cards kept while their groups stand, and a reactivation handing the piece back with its
// sender's address.

#include "history_fixture.h"

#include "dashboard/history_controller.h"
#include "dashboard/widgets/dashboard_constants.h"
#include "dashboard/widgets/sender_cards_grid.h"
#include "foundation/widgets/dashboard_labels.h"
#include "tracking/account_scopes.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <map>
#include <memory>

using namespace history_fixture;

namespace {

const QString DURAND = QStringLiteral("durand@client.fr");
const QString LOGO = QStringLiteral("logo@client.fr");

// One call of the piece_reactivated hook, with the filename copied out so that it can be compared
// after the controller has returned.
struct Reactivated {
  QString filename;
  QString address;
};

// The page's widgets in one frame, and what the controller asked of its hooks.
struct Page {
  // The frame is declared first and the controller last. Members are destroyed in reverse order,
  // so the controller goes before the data its hooks read and before the widgets it points to,
  // which the frame deletes as its children.
  QFrame frame;
  QWidget* list = new QWidget(&frame);
  QVBoxLayout* list_layout = new QVBoxLayout(list);
  QComboBox* period = new QComboBox(&frame);
  // The senders and scan results are handed out by reference and read when the controller asks, so
  // a test may fill them after the page is built, as long as it does so before the render.
  std::vector<Sender> senders;
  std::vector<ScannedAttachment> scan_results;
  QString filter;
  bool shown = true;
  // Holds the messages added since the list was last cleared, because the clearing hook empties
  // it.
  QStringList messages;
  QStringList warnings;
  std::vector<Reactivated> reactivated;
  std::unique_ptr<HistoryController> controller;

  // The hooks capture this, so a Page has to stay where it was built; its QFrame member already
  // rules out copying and moving.
  Page() {
    for (const history_model::HistoryPeriodOption& option : HISTORY_PERIOD_OPTIONS_V0()) period->addItem(option.label);
    // The period is set before the controller exists, so the first render already works with
    // ninety days.
    period->setCurrentIndex(period->findText(QStringLiteral("90 derniers jours")));
    HistoryViewWidgets widgets{.header_label = new QLabel(&frame),
                               .period_combo = period,
                               .scope_label = new QLabel(&frame),
                               .empty_state = new QFrame(&frame),
                               .empty_title = new QLabel(&frame),
                               .empty_subtitle = new QLabel(&frame),
                               .grid = new SenderCardsGrid(&frame),
                               .counter_cards = {},
                               .active_sender_label = new QLabel(&frame),
                               .list_info_label = new QLabel(&frame),
                               .attachment_list_container = list,
                               .attachments_layout = list_layout};
    // The counters are found by these keys, the same three that the window's page is asked for in
    // its own tests.
    for (const char* key : {"ranged", "ignored", "senders"}) {
      widgets.counter_cards[QString::fromLatin1(key)] = new CounterCard(QString(), QStringLiteral("0"), "#000000", &frame);
    }
    // Each hook reads the page's fields at the moment of the call, so changing shown or filter
    // takes effect without building anything again. single_shot ignores its delay and runs the
    // operation at once, so deferred work is finished when the controller's method returns and no
    // event loop is needed.
    HistoryHooks hooks{
        .displaying_real_data = [] { return true; },
        .senders = [this]() -> const std::vector<Sender>& { return senders; },
        .scan_results = [this]() -> const std::vector<ScannedAttachment>& { return scan_results; },
        .filter_text = [this] { return filter; },
        .page_shown = [this] { return shown; },
        .clear_attachment_list = [this] { messages.clear(); },
        .add_attachment_list_message = [this](const QString& text) { messages << text; },
        .single_shot = [](int, const std::function<void()>& operation) { operation(); },
        .show_refused_save_warning = [this] { warnings << QStringLiteral("refused"); },
        .piece_reactivated =
            [this](const ScannedAttachment& piece, const boost::json::object&, const QString& address) {
              reactivated.push_back({piece.mail.filename, address});
            },
        .prompts = {},
        .opener = [](const QString&) {},
        .dialog_parent = &frame};
    // Warnings keep their title only, in the same list as the "refused" mark of the save hook, so
    // one isEmpty() check covers both.
    hooks.prompts.warning = [this](QWidget*, const QString& title, const QString&) { warnings << title; };
    controller = std::make_unique<HistoryController>(std::move(widgets), std::move(hooks));
  }

  // Addresses in the order of the controller's cards, which lets a single comparison check both
  // which cards there are and their order.
  QStringList card_emails() const {
    QStringList emails;
    for (const HistoryCard* card : controller->history_cards()) emails << card->group().email;
    return emails;
  }
};

}  // namespace

class TestHistoryController : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Runs before each test function and each data row. The stored state starts afresh, while root_
  // is one directory for the whole class.
  void init() {
    reset_pieces_state();
    QVERIFY(root_.isValid());
  }

  void period_heard_only_while_the_page_is_shown() {
    QVERIFY(file_piece(piece("11", "acte", QStringLiteral("pdf"), DURAND), root_.filePath("Durand")));
    // A hundred days back lies outside the ninety days chosen by Page and inside the hundred and
    // twenty chosen below, so the period alone decides whether the card appears.
    date_entries(tracking_fixture::FILED_FILE, "acte", 100);
    Page page;
    page.controller->load_and_render_history_v0();
    QVERIFY(page.card_emails().isEmpty());
    // The combo moves while the page still counts as shown, yet the next check expects no card:
    // the list changes through the handler, which the test calls itself.
    page.period->setCurrentIndex(page.period->findText(QStringLiteral("120 derniers jours")));
    page.shown = false;
    // With shown false the handler has to leave the list alone, although the combo already stands
    // on a period that would let the entry in.
    page.controller->on_history_period_changed_v0(page.period->currentIndex());
    QVERIFY(page.card_emails().isEmpty());
    page.shown = true;
    // The same call with the same index now renders, so the page being shown is the only
    // difference between the two.
    page.controller->on_history_period_changed_v0(page.period->currentIndex());
    QCOMPARE(page.card_emails(), QStringList{DURAND});
    QCOMPARE(page.controller->selected_history_period_days_v0(), std::optional<int>(120));
  }

  void selection_follows_the_address_through_the_filter() {
    QVERIFY(file_piece(piece("11", "acte", QStringLiteral("pdf"), DURAND), root_.filePath("Durand")));
    ignore_piece(piece("12", "logo", QStringLiteral("png"), LOGO));
    Page page;
    page.controller->load_and_render_history_v0();
    QCOMPARE(page.card_emails().size(), 2);
    // The group is copied out of its card, since filtering may replace the cards. The last card
    // has to be the logo sender's, or the filter "logo" would drop the selection.
    const history_model::HistorySenderGroup logo_group = page.controller->history_cards().back()->group();
    page.controller->on_history_group_selected(logo_group);
    page.controller->apply_history_filter(QStringLiteral("logo"));
    QCOMPARE(page.controller->active_history_group()->email, logo_group.email);
    // "acte" matches Durand's piece and not the logo, so the selected group leaves the list. The
    // selection is dropped rather than passed to the card that remains, and the panel asks for a
    // choice.
    page.controller->apply_history_filter(QStringLiteral("acte"));
    QVERIFY(!page.controller->active_history_group().has_value());
    QCOMPARE(page.messages, QStringList{"Sélectionnez une entrée historique."});
  }

  // Another writer changes a field that no card shows in every entry of one file: the cards of
  // that file's senders are made again over the new entries, the others kept.
  void cards_made_again_only_for_changed_groups_data() {
    // An empty state_file means that nothing is rewritten between the two renders. kept names the
    // senders whose card must be the very same object afterwards.
    QTest::addColumn<QString>("state_file");
    QTest::addColumn<QStringList>("kept");
    QTest::addRow("nothing changed") << QString() << QStringList{DURAND, LOGO};
    QTest::addRow("filed file changed") << tracking_fixture::FILED_FILE << QStringList{LOGO};
    QTest::addRow("ignored file changed") << tracking_fixture::IGNORED_FILE << QStringList{DURAND};
  }

  void cards_made_again_only_for_changed_groups() {
    QFETCH(QString, state_file);
    QFETCH(QStringList, kept);
    QVERIFY(file_piece(piece("11", "acte", QStringLiteral("pdf"), DURAND), root_.filePath("Durand")));
    ignore_piece(piece("12", "logo", QStringLiteral("png"), LOGO));
    Page page;
    page.controller->load_and_render_history_v0();
    // QPointer turns null when its card is destroyed. A plain pointer could still compare equal if
    // a new card were allocated at the old address, and a rebuilt card would then pass for a kept
    // one.
    std::map<QString, QPointer<HistoryCard>> before;
    for (HistoryCard* card : page.controller->history_cards()) before[card->group().email] = card;
    // Two keys for two cards: each sender has its own card, so the address is enough to pair old
    // with new.
    QCOMPARE(before.size(), size_t{2});
    if (!state_file.isEmpty()) {
      boost::json::object document = tracking_fixture::stored_document(state_file);
      for (auto& member : document["items"].as_object()) member.value().as_object()["destination_folder"] = "/ailleurs";
      tracking_fixture::write_document(state_file, document);
    }
    page.controller->load_and_render_history_v0();
    // A widget released with deleteLater() is destroyed when its deferred delete event is
    // delivered. The test does not return to an event loop before its checks, so it delivers those
    // events here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(page.card_emails().size(), 2);
    for (HistoryCard* card : page.controller->history_cards()) {
      const QString email = card->group().email;
      // Identity decides, not content. When the filed file changed, Durand's card must be another
      // object and the logo's the same one.
      QCOMPARE(card == before[email], kept.contains(email));
      if (kept.contains(email)) continue;
      QVERIFY(before[email].isNull());
      // A rebuilt card must carry the entry as rewritten, not the one the first render read.
      QCOMPARE(card->group().items.front().raw_entry->at("destination_folder"), boost::json::value("/ailleurs"));
    }
  }

  // A filed piece that its sender's active card still shows is hidden from the history. A row
  // that names no account takes the active scope of the page's own thread (a worker's override),
  // and only under the filed entry's scope is it that entry.
  void active_card_pieces_hidden_under_the_scope_of_the_page_thread_data() {
    // An empty scope stands for the one stored in the filed entry, which is known only once the
    // piece has been filed.
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QStringList>("cards");
    QTest::addRow("the entry's scope") << QString() << QStringList{};
    QTest::addRow("another scope") << QStringLiteral("imap|autre@ailleurs.fr") << QStringList{DURAND};
  }

  void active_card_pieces_hidden_under_the_scope_of_the_page_thread() {
    QFETCH(QString, scope);
    QFETCH(QStringList, cards);
    const ScannedAttachment filed = piece("11", "acte", QStringLiteral("pdf"), DURAND);
    QVERIFY(file_piece(filed, root_.filePath("Durand")));
    Attachment shown = attachment_records::scanned_attachment_to_attachment(filed);
    shown.status = PieceStatus::DEJA_RANGEE;
    // Without keys, provider, mailbox and scopes the row no longer says which account it belongs
    // to, so the match with the filed entry has to get its scope elsewhere.
    shown.keys.reset();
    shown.provider.clear();
    shown.mailbox.clear();
    shown.account_scope.clear();
    shown.legacy_scope.clear();
    Page page;
    // The second piece has not been filed, which gives the sender work left and so an active card.
    // The window's own test of this rule shows that a sender with filed pieces alone does not hide
    // them.
    page.senders = {Sender{QStringLiteral("Durand"), DURAND,
                           {shown, attachment_records::scanned_attachment_to_attachment(
                                       piece("12", "facture", QStringLiteral("pdf"), DURAND))}}};
    const boost::json::object entry = tracking_fixture::stored_map(tracking_fixture::FILED_FILE, "items").begin()->value().as_object();
    // The override lasts as long as this object, so it has to be made before the render and stay
    // alive through it. With the entry's own scope the piece is recognised and hidden; with the
    // other one it counts as a different piece and Durand's card is listed.
    const account_scopes::ScopedAccountScopeOverride page_thread(
        scope.isEmpty() ? QString::fromUtf8(entry.at("account_scope").as_string().c_str()) : scope);
    page.controller->load_and_render_history_v0();
    QCOMPARE(page.card_emails(), cards);
  }

  void reactivation_hands_the_piece_back() {
    ignore_piece(piece("31", "logo", QStringLiteral("png"), LOGO));
    Page page;
    page.controller->load_and_render_history_v0();
    QCOMPARE(page.card_emails(), QStringList{LOGO});
    // A copy, because the reactivation removes the card that the group came from.
    const history_model::HistorySenderGroup group = page.controller->history_cards().front()->group();
    page.controller->on_history_reactivate_v0(group.items.front());
    QCOMPARE(page.reactivated.size(), size_t{1});
    QCOMPARE(page.reactivated.front().address, LOGO);
    QVERIFY(page.warnings.isEmpty());
    // The card is gone without another load by the test: the controller renders again by itself
    // after a successful reactivation.
    QVERIFY(page.card_emails().isEmpty());
    QVERIFY(tracking_fixture::stored_map(tracking_fixture::IGNORED_FILE, "items").empty());
  }

 private:
  QTemporaryDir root_;
};

QTEST_MAIN(TestHistoryController)
#include "test_history_controller.moc"
