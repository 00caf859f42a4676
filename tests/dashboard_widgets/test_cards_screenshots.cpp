// Pictures of the sender cards grid and of the attachment rows for a person to look at,
// written to screenshots/cards.

#include "dashboard/widgets/dashboard_constants.h"
#include "dashboard/widgets/attachment_row.h"
#include "dashboard/widgets/sender_cards_grid.h"
#include "queued_turns.h"

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QFileInfo>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

using namespace zorva_pj_dashboard_prototype;
using attachment_records::Attachment;
using attachment_records::Sender;
using piece_status::PieceStatus;

namespace {

// Builds sender cards and attachment rows from made-up data, shows them in real windows and saves
// PNG pictures under the application's folder. The grid and rows tests take the same path: data
// first, then widgets, show, wait for exposure, run queued turns, and only then save_shot. NOW is
// read once, so the age of every piece counts from the same instant.
const QDateTime NOW = QDateTime::currentDateTime();

// A failed QVERIFY returns from this helper alone, not from the calling test, so callers make it
// their last step. Every third pixel in both directions is compared with the top left one and the
// scan stops at the first difference; a picture with no pixels stays unvaried and fails as blank.
void save_shot(QWidget& widget, const QString& name) {
  const QString folder = QCoreApplication::applicationDirPath() + "/screenshots/cards";
  QDir().mkpath(folder);
  const QString path = folder + "/" + name + ".png";
  const QImage image = widget.grab().toImage();
  QVERIFY(image.save(path));
  QVERIFY(QFileInfo::exists(path));
  bool varied = false;
  for (int y = 0; y < image.height() && !varied; y += 3) {
    for (int x = 0; x < image.width() && !varied; x += 3) varied = image.pixel(x, y) != image.pixel(0, 0);
  }
  QVERIFY2(varied, qPrintable(name + " is blank"));
}

// Derives size, date and message id from the one age, so pieces of different ages differ in all
// three: 90 gives 210 KB, a reception 5400 seconds before NOW and message id "90".
Attachment piece(const QString& stem, const QString& extension, PieceStatus status, int minutes_ago) {
  Attachment attachment;
  attachment.filename = stem;
  attachment.extension = extension;
  attachment.status = status;
  attachment.size_kb = 120 + minutes_ago;
  attachment.received_at = NOW.addSecs(-60 * minutes_ago);
  attachment.message_id = QString::number(minutes_ago);
  attachment.attachment_id = stem;
  attachment.mailbox = "contact@cabinet-durand.fr";
  return attachment;
}

// Sender i gets i % 3 + 1 pieces, so cards with one, two and three pieces alternate. Ages are i *
// 600 + j minutes: sender 2 has pieces of 1200, 1201 and 1202 minutes, and no two pieces share a
// message id.
std::vector<Sender> eight_senders() {
  const QStringList names{"Maître Claire Durand", "Étude Lefèvre & Associés", "Banque Populaire Rhône",
                          "Greffe du tribunal judiciaire", "Jean-Baptiste Martin", "Cabinet comptable Arnaud",
                          "URSSAF Île-de-France", "Sophie Bernard"};
  std::vector<Sender> senders;
  for (int i = 0; i < names.size(); ++i) {
    Sender sender;
    sender.name = names[i];
    sender.email = QString("contact%1@exemple.fr").arg(i);
    for (int j = 0; j <= i % 3; ++j) {
      const PieceStatus status = j == 0 ? PieceStatus::A_RANGER : (j == 1 ? PieceStatus::DEJA_RANGEE : PieceStatus::IGNOREE);
      sender.attachments.push_back(piece(QString("piece_%1_%2").arg(i).arg(j), "pdf", status, i * 600 + j));
    }
    senders.push_back(sender);
  }
  return senders;
}

}  // namespace

class TestCardsScreenshots : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void grid_data() {
    QTest::addColumn<int>("width");
    QTest::newRow("1280") << 1280;
    QTest::newRow("560") << 560;
  }
  void grid() {
    QFETCH(int, width);
    const std::vector<Sender> senders = eight_senders();
    QScrollArea area;
    area.setWidgetResizable(true);
    // The second selector reaches the grid itself, which the scroll area places as a child of its
    // viewport.
    area.setStyleSheet(QString("QScrollArea, QScrollArea > QWidget > QWidget { background: %1; }").arg(COLORS.content_bg));
    auto* grid = new SenderCardsGrid;
    area.setWidget(grid);
    std::vector<SenderCard*> cards;
    for (const Sender& sender : senders) cards.push_back(new SenderCard(sender, {}, {}));
    cards[1]->set_selected(true);
    // Sender 1 has two pieces (1 % 3 + 1), so the count of 2 given here agrees with its data.
    cards[1]->update_selection_info(2, true);
    grid->set_cards(cards);
    area.resize(width + 2, 420);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    QVERIFY(test_support::run_queued_turns(3));
    save_shot(area, QString("grid_%1").arg(width));
  }

  void rows() {
    std::vector<Attachment> pieces{piece("Convention d'honoraires signée", "pdf", PieceStatus::A_RANGER, 5),
                                   piece("Relevé de compte mars", "xlsx", PieceStatus::DEJA_RANGEE, 90),
                                   piece("Photo du sinistre", "jpg", PieceStatus::IGNOREE, 1500),
                                   piece("Assignation", "docx", PieceStatus::ERREUR, 3000),
                                   piece("Facture", "png", PieceStatus::A_RANGER, 20),
                                   piece("notes", "", PieceStatus::A_RANGER, 40)};
    // These fields are set before the rows are built below from the same objects.
    pieces[0].pending_note = "Détectée précédemment · depuis le 01/03/2026";
    pieces[4].exact_group_count = 3;
    pieces[0].selected = true;
    // Declared after pieces, so the list and the rows it owns are destroyed before the attachments
    // they were built from.
    QWidget list;
    list.setStyleSheet(attachment_row_stylesheet() + QString("QWidget#rowList { background: %1; }").arg(COLORS.content_bg));
    list.setObjectName("rowList");
    auto* layout = new QVBoxLayout(&list);
    const AttachmentAction action = [](Attachment&) {};
    const AttachmentRowActions actions{.on_status_action = action, .on_ignore_action = action, .on_reactivate_action = action};
    std::vector<AttachmentRow*> rows;
    for (Attachment& attachment : pieces) {
      rows.push_back(new AttachmentRow(attachment, "Maître Claire Durand", [] {}, {}, {}, actions));
      layout->addWidget(rows.back());
    }
    list.resize(640, 520);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // The enter event is sent by hand to the already filed piece, so the hover does not depend on
    // where the real pointer is.
    QApplication::sendEvent(rows[1], &enter);
    QVERIFY(test_support::run_queued_turns(3));
    save_shot(list, "rows");
  }
};

// Supplies the main function and the QApplication that must exist before a widget is created.
QTEST_MAIN(TestCardsScreenshots)
#include "test_cards_screenshots.moc"
