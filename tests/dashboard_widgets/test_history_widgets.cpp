// The history card and the history entry row: the lines each shows or leaves out, the buttons
// by status and by what exists on disk, and the callbacks of a press and a double click.

#include "foundation/widgets/dashboard_labels.h"
#include "dashboard/widgets/history_widgets.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <boost/json.hpp>

using namespace zorva_pj_dashboard_prototype;
using history_model::HistoryItem;
using history_model::HistorySenderGroup;

namespace {

// Checks history cards and rows from the outside: small builders make groups and items, the
// widgets are constructed from them, and the tests read back labels, buttons, tooltips and
// recorded callbacks. Texts are read through full_text, so the comparisons do not depend on how
// narrow a label is, and they follow the order in which the child labels are found. Callbacks
// append to a local list, which shows both which one ran and in what order. Files needed on disk
// must exist before the row is constructed.
QStringList shown_texts(const QWidget& widget) {
  QStringList texts;
  for (const ElidedLabel* label : widget.findChildren<ElidedLabel*>()) texts << label->full_text();
  return texts;
}

// Name and address are fixed, so the differences between cards come from the scope, the counts and
// the date. An invalid date stands for a group without any dated entry.
HistorySenderGroup group_of(const QString& scope, int ranged, int ignored, const QDateTime& last_action) {
  HistorySenderGroup group;
  group.email = QStringLiteral("durand@client.fr");
  group.display_name = QStringLiteral("Maître Durand");
  group.account_scope = scope;
  group.ranged_count = ranged;
  group.ignored_count = ignored;
  group.last_action_at = last_action;
  return group;
}

// The two paths are stored twice, in the item's own fields and in the raw JSON entry, and must
// agree. Nothing is created on disk here; a test that needs the file or folder makes it itself.
HistoryItem filed_item(const QString& target, const QString& folder) {
  HistoryItem item;
  item.item_id = QStringLiteral("k1");
  item.status = history_model::HISTORY_STATUS_FILED;
  item.original_filename = QStringLiteral("acte.pdf");
  item.mail_date = QStringLiteral("2026-03-02T10:00:00");
  item.action_date = QStringLiteral("2026-03-04T09:00:00");
  item.target_pdf_path = target;
  item.destination_folder = folder;
  item.raw_entry = std::make_shared<const boost::json::value>(boost::json::object{
      {"target_pdf_path", target.toStdString()}, {"destination_folder", folder.toStdString()}});
  return item;
}

// Leaves the file name empty and gives a mail date that cannot be parsed, so a row built from it
// has to use its fallbacks: "Pièce jointe" for the name and "—" for the date.
HistoryItem ignored_item() {
  HistoryItem item;
  item.item_id = QStringLiteral("k2");
  item.status = history_model::HISTORY_STATUS_IGNORED;
  item.mail_date = QStringLiteral("bientôt");
  item.action_date = QStringLiteral("2026-03-04T09:00:00");
  item.raw_entry = std::make_shared<const boost::json::value>(boost::json::object{});
  return item;
}

// Asks the row for each known label and keeps those that return a button. The result follows the
// order of this list, not the layout, and a disabled button is still counted.
QStringList button_texts(const HistoryItemRow& row) {
  QStringList texts;
  for (const char* text : {"Ouvrir la pièce", "Ouvrir le dossier", "Réactiver"}) {
    if (row.button(QString::fromUtf8(text)) != nullptr) texts << QString::fromUtf8(text);
  }
  return texts;
}

}  // namespace

class TestHistoryWidgets : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The account line appears for the scope written with a bar and is left out for the one written
  // with a colon. A count of zero drops its line from both card and tooltip, and the tooltip never
  // carries the account or the last action.
  void card_lines_data() {
    QTest::addColumn<QString>("scope");
    QTest::addColumn<int>("ranged");
    QTest::addColumn<int>("ignored");
    QTest::addColumn<bool>("dated");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("tooltip");
    const QString name = QStringLiteral("Maître Durand");
    const QString address = QStringLiteral("durand@client.fr");
    QTest::newRow("older scope, both counts")
        << "imap|avocat@example.test" << 2 << 1 << true
        << QStringList{name, address, "Compte : avocat@example.test", "2 déjà rangée(s)", "1 ignorée(s)",
                       "Dernière action : 04/03/2026"}
        << name + "\n" + address + "\n2 déjà rangée(s)\n1 ignorée(s)";
    QTest::newRow("scope without bar, filed only")
        << "imap:avocat@example.test" << 3 << 0 << true
        << QStringList{name, address, "3 déjà rangée(s)", "Dernière action : 04/03/2026"}
        << name + "\n" + address + "\n3 déjà rangée(s)";
    QTest::newRow("ignored only, no dated entry")
        << "" << 0 << 4 << false << QStringList{name, address, "4 ignorée(s)", "Dernière action : —"}
        << name + "\n" + address + "\n4 ignorée(s)";
  }
  // The whole list is compared at once, so an extra, missing or reordered line fails as well as a
  // wrong text.
  void card_lines() {
    QFETCH(QString, scope);
    QFETCH(int, ranged);
    QFETCH(int, ignored);
    QFETCH(bool, dated);
    QFETCH(QStringList, lines);
    QFETCH(QString, tooltip);
    // The default QDateTime is invalid, which the card must show as "Dernière action : —".
    const QDateTime last = dated ? QDateTime(QDate(2026, 3, 4), QTime(9, 0)) : QDateTime();
    HistoryCard card(group_of(scope, ranged, ignored, last), {});
    QCOMPARE(card.objectName(), QStringLiteral("historyCard"));
    QCOMPARE(card.minimumSize(), QSize(150, 118));
    QCOMPARE(shown_texts(card), lines);
    QCOMPARE(card.toolTip(), tooltip);
  }

  // A name of one word wider than the card is cut with "…" on its line, never clipped; the
  // card's tooltip keeps it whole.
  void card_elides_a_long_one_word_name() {
    HistorySenderGroup group = group_of("", 1, 0, {});
    group.display_name = QStringLiteral("Établissementsfiduciairesinternationauxréunis");
    HistoryCard card(group, {});
    card.resize(card.minimumSize());
    // The label needs its real width before it can cut the text, so the card is shown and exposed
    // before anything is read.
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    // The name is the first label found; value(0) gives null rather than failing on an empty list,
    // and the next check catches that.
    const ElidedLabel* name = card.findChildren<ElidedLabel*>().value(0);
    QVERIFY(name != nullptr);
    QCOMPARE(name->full_text(), group.display_name);
    QVERIFY2(name->text().endsWith(QStringLiteral("…")), qPrintable(name->text()));
    QVERIFY(name->fontMetrics().horizontalAdvance(name->text()) <= name->contentsRect().width());
    QVERIFY(card.toolTip().startsWith(group.display_name + QLatin1Char('\n')));
    // Widening the card must bring the full name back, so the cut is recomputed on resize. The
    // comparison is retried because the new layout may arrive only after events are processed.
    card.resize(1200, card.height());
    QTRY_COMPARE(name->text(), group.display_name);
  }

  void card_selection_and_press() {
    QStringList selected;
    HistoryCard card(group_of("", 1, 0, {}), [&selected](const HistorySenderGroup& group) { selected << group.email; });
    QVERIFY(!card.is_selected());
    card.set_selected(true);
    QVERIFY(card.is_selected());
    // The state is also exposed as a Qt property, which has to follow is_selected.
    QCOMPARE(card.property("selected").toBool(), true);
    QTest::mouseClick(&card, Qt::RightButton);
    // Still empty after both set_selected and a right click: neither selecting from code nor
    // another mouse button reports a press.
    QVERIFY(selected.isEmpty());
    QTest::mouseClick(&card, Qt::LeftButton);
    QCOMPARE(selected, QStringList{"durand@client.fr"});
  }

  // For a filed entry the buttons depend on what is on disk, and a missing target removes its
  // button. For an ignored entry the button is always there, and a refusal only disables it.
  void row_buttons_data() {
    QTest::addColumn<QString>("kind");  // "filed" or "ignored"
    QTest::addColumn<bool>("file_exists");
    QTest::addColumn<bool>("folder_exists");
    QTest::addColumn<bool>("reactivate_enabled");
    QTest::addColumn<QStringList>("buttons");
    QTest::newRow("filed, file and folder") << "filed" << true << true << false
                                            << QStringList{"Ouvrir la pièce", "Ouvrir le dossier"};
    QTest::newRow("filed, file moved away, folder kept") << "filed" << false << true << false
                                                         << QStringList{"Ouvrir le dossier"};
    QTest::newRow("filed, nothing left") << "filed" << false << false << false << QStringList{};
    QTest::newRow("ignored, reactivation allowed") << "ignored" << false << false << true << QStringList{"Réactiver"};
    QTest::newRow("ignored, reactivation refused") << "ignored" << false << false << false << QStringList{"Réactiver"};
  }
  void row_buttons() {
    QFETCH(QString, kind);
    QFETCH(bool, file_exists);
    QFETCH(bool, folder_exists);
    QFETCH(bool, reactivate_enabled);
    QFETCH(QStringList, buttons);
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("Durand/Actes"));
    // The folder has to come first, since opening a file for writing does not create its parent
    // directories; a case with a file therefore also needs its folder.
    if (folder_exists) QDir().mkpath(folder);
    const QString target = folder + QStringLiteral("/acte.pdf");
    if (file_exists) {
      // An empty file is enough, as only its existence matters. It is closed at the end of this
      // block, before the row is built.
      QFile file(target);
      QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QStringList calls;
    const HistoryItem item = kind == "filed" ? filed_item(target, folder) : ignored_item();
    HistoryItemRow row(item, {.on_open_folder = [&calls](const QString& path) { calls << "folder:" + path; },
                              .on_open_file = [&calls](const HistoryItem& entry) { calls << "file:" + entry.item_id; },
                              .on_reactivate = [&calls](const HistoryItem& entry) { calls << "reactivate:" + entry.item_id; },
                              .reactivate_enabled = reactivate_enabled,
                              .reactivate_tooltip = reactivate_enabled ? QString() : QStringLiteral("Réactivation impossible : compte différent.")});
    QCOMPARE(row.objectName(), QStringLiteral("historyItemRow"));
    QCOMPARE(row.minimumHeight(), 72);
    QCOMPARE(button_texts(row), buttons);
    // click() does nothing on a disabled button, so the refused reactivation must leave calls
    // empty even though its button is pressed here.
    for (const QString& text : buttons) row.button(text)->click();
    // Built in the order of the clicks: with file and folder present it is "file:k1" followed by
    // "folder:" and the path, while a filed entry with nothing left expects no call.
    QStringList expected;
    if (buttons.contains("Ouvrir la pièce")) expected << "file:k1";
    if (buttons.contains("Ouvrir le dossier")) expected << "folder:" + folder;
    if (kind == "ignored" && reactivate_enabled) expected << "reactivate:k2";
    QCOMPARE(calls, expected);
    if (kind == "ignored") {
      QCOMPARE(row.button("Réactiver")->isEnabled(), reactivate_enabled);
      QCOMPARE(row.button("Réactiver")->toolTip(),
               reactivate_enabled ? QString() : QStringLiteral("Réactivation impossible : compte différent."));
    }
  }

  // The stored 2026-03-02T10:00:00 is shown as 02/03/2026, without its time. The folder part is
  // present only for the entry that has a destination.
  void row_texts_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("filed with a folder")
        << "filed" << QStringList{"acte.pdf", "Mail : 02/03/2026  ·  Action : 04/03/2026  ·  Dossier : /srv/Durand"};
    QTest::newRow("ignored without a name, unreadable mail date")
        << "ignored" << QStringList{"Pièce jointe", "Mail : —  ·  Action : 04/03/2026"};
  }
  void row_texts() {
    QFETCH(QString, kind);
    QFETCH(QStringList, texts);
    // No callbacks are passed, so a row can be built for display alone. The test does not create
    // the folder; its text comes from the item.
    const HistoryItemRow row(kind == "filed" ? filed_item("/srv/Durand/acte.pdf", "/srv/Durand") : ignored_item());
    QCOMPARE(shown_texts(row), texts);
    QCOMPARE(row.badge_text(), kind == "filed" ? QStringLiteral("Déjà rangée") : QStringLiteral("Ignorée"));
    QCOMPARE(row.cursor().shape(), kind == "filed" ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QVERIFY(row.toolTip().isEmpty());
  }

  // Opening by double click does not depend on the button: the file is absent, so there is no
  // "Ouvrir la pièce", yet the callback still receives k1.
  void double_click_opens_a_filed_entry_only() {
    QStringList calls;
    const auto record = [&calls](const HistoryItem& entry) { calls << entry.item_id; };
    HistoryItemRow filed(filed_item("/nulle/part/acte.pdf", "/nulle/part"), {.on_open_file = record});
    QVERIFY(filed.button("Ouvrir la pièce") == nullptr);
    QTest::mouseDClick(&filed, Qt::LeftButton);
    QCOMPARE(calls, QStringList{"k1"});
    // Uses the same recorder, so a list still holding the single k1 proves that the ignored row
    // added nothing.
    HistoryItemRow ignored(ignored_item(), {.on_open_file = record});
    QTest::mouseDClick(&ignored, Qt::LeftButton);
    QCOMPARE(calls, QStringList{"k1"});
  }
};

// Generates the entry point that creates the application and runs the slots, each with its
// matching data function where there is one.
QTEST_MAIN(TestHistoryWidgets)
#include "test_history_widgets.moc"
