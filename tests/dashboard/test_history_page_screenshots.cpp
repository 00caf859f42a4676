// Pictures of the history page for a person to look at: three sender cards, one selected with
// its rows in the action panel, and the page's three empty states, written to
// screenshots/history beside the test program.

#include "history_fixture.h"

#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

using namespace history_fixture;

namespace {

const QString DURAND = QStringLiteral("durand@client.fr");

ScannedAttachment piece_from(const QString& id, const QString& name, const QString& email) {
  return piece(id, name, QStringLiteral("pdf"), email);
}

// The size is set before showing, and the page is entered once the window is exposed. The queued
// turns then let pending layout and paint work run before the picture. A failed check here returns
// from this helper alone, with the test already marked as failed.
void show_history(PJDashboardWindow& window, QSize size = {1250, 820}) {
  window.resize(size);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  window.go_to_history_view();
  QVERIFY(test_support::run_queued_turns(3));
}

}  // namespace

class TestHistoryPageScreenshots : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { reset_pieces_state(); }

  void cards_and_rows_data() {
    // The name becomes the picture's file name, so it differs per row; otherwise one size would
    // overwrite another.
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("name");
    QTest::newRow("1250 × 820") << QSize(1250, 820) << "cards_and_rows";
    QTest::newRow("1024 × 700") << QSize(1024, 700) << "cards_and_rows_1024x700";
    QTest::newRow("1600 × 1000") << QSize(1600, 1000) << "cards_and_rows_1600x1000";
  }

  void cards_and_rows() {
    QFETCH(QSize, size);
    QFETCH(QString, name);
    QTemporaryDir root;
    QVERIFY(file_piece(piece_from("11", "acte-de-vente", DURAND), root.filePath("Durand/Actes")));
    ignore_piece(piece_from("12", "logo-cabinet", DURAND));
    ignore_piece(piece_from("13", "signature", DURAND));
    boost::json::object ignored = tracking_fixture::stored_document(tracking_fixture::IGNORED_FILE);
    for (auto& member : ignored["items"].as_object()) {
      const auto& name = member.value().as_object().at("original_filename").as_string();
      // Only "signature" loses its source, so the picture has an ignored row with its button
      // disabled beside "logo-cabinet" with it enabled.
      if (std::string_view(name).starts_with("signature")) member.value().as_object().erase("source");
    }
    tracking_fixture::write_document(tracking_fixture::IGNORED_FILE, ignored);
    // The direct write went past the cached state, which is dropped so that the window reads the
    // edited entries.
    history_model::reset_all_attachment_state_caches_v0();
    QVERIFY(file_piece(piece_from("21", "bail-commercial", "martin@client.fr"), root.filePath("Martin")));
    // A sender named by one word longer than its card: the name ends with "…".
    ignore_piece(piece_from("31", "bandeau", "informationsjuridiquesetfiscalesdelasemaine@editeur.fr"));
    Recorder recorder;
    PJDashboardWindow window({.collaborators = collaborators(recorder)});
    show_history(window, size);
    QCOMPARE(window.history_cards().size(), size_t{3});
    for (HistoryCard* card : window.history_cards()) {
      // The card is found by its address, so the picture does not depend on the order of the
      // cards.
      if (card->group().email == DURAND) QTest::mouseClick(card, Qt::LeftButton);
    }
    QTRY_COMPARE(window.active_history_group()->email, DURAND);
    // One filed and two ignored pieces. The picture is taken after this check, when the selected
    // card's rows are in the panel.
    QCOMPARE(history_rows(window).size(), 3);
    save_shot(window, QStringLiteral("history"), name);
  }

  void empty_states_data() {
    QTest::addColumn<QString>("state");
    QTest::newRow("no_account") << "no_account";
    QTest::newRow("nothing_in_period") << "nothing_in_period";
    QTest::newRow("nothing_found") << "nothing_found";
  }
  void empty_states() {
    QFETCH(QString, state);
    QTemporaryDir root;
    if (state == "no_account") write_registry(Registry::NONE);
    // The piece is filed in all three states, so the page is empty because of the missing account,
    // the period or the filter, and not for want of data.
    QVERIFY(file_piece(piece_from("11", "acte", DURAND), root.filePath("Durand")));
    // Two hundred days lie outside the ninety that the page opens with.
    if (state == "nothing_in_period") date_entries(tracking_fixture::FILED_FILE, "acte", 200);
    Recorder recorder;
    PJDashboardWindow window({.collaborators = collaborators(recorder)});
    show_history(window);
    if (state == "nothing_found") window.search_input()->setText(QStringLiteral("introuvable"));
    // The window is really shown here, so isVisible() can be used.
    QVERIFY(window.history_empty_state()->isVisible());
    save_shot(window, QStringLiteral("history"), QStringLiteral("empty_") + state);
  }
};

QTEST_MAIN(TestHistoryPageScreenshots)
#include "test_history_page_screenshots.moc"
