// The filing controller on its own, over displayed senders of the test's and stand-in boxes: the
// status pill refuses a piece without its sender or not among its pieces, a filed entry is
// applied to the displayed pieces by its key and a failed one is not, pieces missing from the
// scan are named (the first ten), and the advanced plan opens, under a hold of the automatic
// refresh, for the ticked pieces to file only.

#include "pieces_fixture.h"

#include "dashboard/filing_controller.h"

#include <QFrame>
#include <QTest>

#include <memory>

using namespace pieces_fixture;
using filing_records::FilingEntry;
using filing_records::FilingOutcome;

namespace {

// The displayed senders, and what the controller asked of them and of the boxes.
struct Filing {
  // Parent of the controller's dialogs; declared first, it is destroyed after the controller.
  QFrame frame;
  std::vector<Sender> senders;
  // Not owned, and it may point to a sender outside senders, which is how a vanished sender is
  // simulated. When it points into the vector, set it after the last insertion, as growth would
  // move the elements.
  const Sender* active = nullptr;
  std::vector<ScannedAttachment> scan_results;
  bool filing_ok = true;
  // Titles and texts are pushed together, so the same index in both lists belongs to the same box.
  QStringList warnings;
  QStringList warning_texts;
  std::vector<PieceStatusOutcome> outcomes;
  std::vector<FilingEntry> filed;
  // The number of holds in force at this moment, back to zero once the held dialog returns.
  int holds = 0;
  // Adds the value of holds at each plan opening: one opening under a hold gives 1, one outside
  // any hold gives 0.
  int held_openings = 0;
  std::vector<std::vector<Attachment>> plans;
  std::vector<bool> prototype_plans;
  // Last member, so destroyed first, since its hooks capture this object's address. For the same
  // reason a Filing has to stay where it was built.
  std::unique_ptr<FilingController> controller;

  Filing() {
    FilingHooks hooks{
        .displaying_real_data = [] { return false; },
        .active_sender = [this] { return active; },
        .active_sender_among_senders = [this]() -> const Sender* {
          // Compares addresses of mail rather than pointers, so a separate copy of the sender
          // still finds its displayed counterpart; null means that the active sender is absent or
          // no longer displayed.
          for (const Sender& sender : senders) {
            if (active != nullptr && sender.email == active->email) return &sender;
          }
          return nullptr;
        },
        .active_sender_email = [this] { return active != nullptr ? active->email : QString(); },
        .scan_item_for_attachment = [this](const Attachment& piece) -> ScannedAttachment* {
          // The file name alone decides the match, so pieces within one test need distinct names.
          for (ScannedAttachment& item : scan_results) {
            if (item.mail.filename == piece.filename) return &item;
          }
          return nullptr;
        },
        .scan_record_for_attachment = [](const Attachment&) { return std::optional<ScannedAttachment>(); },
        .find_displayed_attachment = [](const QString&) -> Attachment* { return nullptr; },
        .apply_piece_status_outcomes =
            [this](const std::vector<PieceStatusOutcome>& applied) {
              outcomes.insert(outcomes.end(), applied.begin(), applied.end());
            },
        .ignore_attachment = [](Attachment&) {},
        .prune_senders_for_main_view = [] {},
        .rebuild_pieces_view = [] {},
        .update_analysis_status_text = [] {},
        .with_auto_refresh_held =
            [this](const std::function<void()>& dialog) {
              ++holds;
              dialog();
              --holds;
            },
        .cabinet_root_folder = [] { return QString(); },
        .ensure_cabinet_root_folder = [] { return true; },
        .save_cabinet_root_folder = [](const QString&) {},
        .keep_cabinet_root_folder = [](const QString&) {},
        .preview_real_attachment = [](const Attachment&) {},
        .prompts = {},
        .filing = {},
        .attachment_fetch = {},
        .opener = [](const QString&) {},
        .libreoffice_installation = {},
        .dialog_parent = &frame};
    hooks.prompts.warning = [this](QWidget*, const QString& title, const QString& text) {
      warnings << title;
      warning_texts << text;
    };
    // Records the entry and answers with the chosen success or failure, without fetching or
    // writing a file.
    hooks.filing.range_entry = [this](const FilingEntry& entry) {
      filed.push_back(entry);
      return FilingOutcome{.ok = filing_ok, .attachment = entry.attachment};
    };
    hooks.filing.open_plan_dialog = [this](QWidget*, std::vector<Attachment> pieces, const QString&, const QString&,
                                           const QString&, plan_rangement_avance_dialog::PlanDialogOperations,
                                           bool prototype_only) {
      // Read during the opening itself, because the hold is already released when the controller's
      // call returns.
      held_openings += holds;
      plans.push_back(std::move(pieces));
      prototype_plans.push_back(prototype_only);
      return false;
    };
    controller = std::make_unique<FilingController>(std::move(hooks));
  }
};

// Goes through the same conversion as a scanned piece, so its key is made from realistic fields.
// The status is overwritten afterwards because the conversion is given only the selection.
Attachment attachment(const QString& message_id, const QString& filename, bool selected = false,
                      PieceStatus status = PieceStatus::A_RANGER) {
  Attachment shown = attachment_records::scanned_attachment_to_attachment(piece(message_id, filename, "pdf"), selected);
  shown.status = status;
  return shown;
}

Sender sender_with(std::vector<Attachment> attachments) {
  return {.name = QStringLiteral("Durand"), .email = QStringLiteral("durand@cabinet.test"),
          .attachments = std::move(attachments)};
}

}  // namespace

// Each test builds its own Filing, calls one controller entry point and reads what the hooks
// recorded, so no window or mailbox is involved.
class TestFilingController : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { reset_pieces_state(); }

  // Each row breaks one condition and leaves those before it satisfied, so the warning title shows
  // which check stopped the filing.
  void status_pill_refuses_a_piece_without_its_sender_data() {
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("displayed");
    QTest::addColumn<QString>("other_piece");
    QTest::addColumn<QString>("warning");
    QTest::newRow("no active sender") << false << true << QString() << "Expéditeur requis";
    QTest::newRow("active sender gone") << true << false << QString() << "Rangement impossible";
    QTest::newRow("piece of another sender") << true << true << "statuts" << "Pièce introuvable";
  }
  void status_pill_refuses_a_piece_without_its_sender() {
    QFETCH(bool, active);
    QFETCH(bool, displayed);
    QFETCH(QString, other_piece);
    QFETCH(QString, warning);
    Filing filing;
    const Sender shown = sender_with({attachment("1", "facture")});
    if (displayed) filing.senders.push_back(shown);
    // Points to the local copy, not to the element in senders. With displayed false the copy is
    // still active but the lookup by address finds nothing, which is the "active sender gone"
    // case.
    if (active) filing.active = &shown;
    // An empty name means the sender's own piece; "statuts" builds a piece of another message that
    // the sender does not hold.
    filing.controller->prepare_single_attachment_ranging_from_status(
        other_piece.isEmpty() ? shown.attachments.front() : attachment("2", other_piece));
    // Exactly one box is expected: a refusal must stop there, without a second warning or a
    // filing.
    QCOMPARE(filing.warnings, QStringList{warning});
    QVERIFY(filing.filed.empty());
  }

  void filed_entry_applied_by_its_key_data() {
    QTest::addColumn<bool>("ok");
    QTest::newRow("filed") << true;
    QTest::newRow("failed") << false;
  }
  void filed_entry_applied_by_its_key() {
    QFETCH(bool, ok);
    Filing filing;
    filing.filing_ok = ok;
    const Attachment shown = attachment("1", "facture");
    const FilingOutcome outcome = filing.controller->range_single_attachment_entry({.attachment = shown});
    QCOMPARE(outcome.ok, ok);
    QCOMPARE(filing.filed.size(), size_t{1});
    // The outcome is the only route to the displayed pieces here, so a failed filing must send
    // none or the piece would appear filed.
    QCOMPARE(filing.outcomes.size(), ok ? size_t{1} : size_t{0});
    if (ok) {
      QCOMPARE(filing.outcomes.front().piece_key, piece_key_of(shown));
      QCOMPARE(filing.outcomes.front().status, PieceStatus::DEJA_RANGEE);
    }
  }

  void pieces_missing_from_the_scan_are_named() {
    Filing filing;
    std::vector<Attachment> pieces;
    // Of twelve pieces only piece-1 is in the scan, which leaves eleven missing, from piece-2 to
    // piece-12. The warning names ten of them, so it ends at piece-11.
    for (int index = 1; index <= 12; ++index) {
      pieces.push_back(attachment(QString::number(index), QStringLiteral("piece-%1").arg(index)));
    }
    filing.scan_results.push_back(piece("1", "piece-1", "pdf"));
    QVERIFY(!filing.controller->require_scan_results_for(pieces));
    QCOMPARE(filing.warnings, QStringList{"Rangement impossible"});
    // Keeps the lines holding a dash followed by a space; the dash inside "piece-2" has no space
    // after it and does not count.
    const QStringList named = filing.warning_texts.front().split('\n').filter(QStringLiteral("- "));
    QCOMPARE(named.size(), 10);
    QCOMPARE(named.front(), QStringLiteral("- piece-2.pdf"));
    QCOMPARE(named.back(), QStringLiteral("- piece-11.pdf"));
    filing.warnings.clear();
    QVERIFY(filing.controller->require_scan_results_for({pieces.front()}));
    QVERIFY(filing.warnings.isEmpty());
  }

  void plan_opens_for_the_ticked_pieces_to_file() {
    Filing filing;
    // Only "facture" meets both conditions: "devis" is to file but not ticked, and "statuts" is
    // ticked but already filed.
    filing.senders.push_back(sender_with({attachment("1", "facture", true), attachment("2", "devis"),
                                          attachment("3", "statuts", true, PieceStatus::DEJA_RANGEE)}));
    filing.active = &filing.senders.front();
    filing.controller->on_open_plan_rangement_avance_v0();
    QVERIFY(filing.warnings.isEmpty());
    QCOMPARE(filing.plans.size(), size_t{1});
    QCOMPARE(filing.plans.front().size(), size_t{1});
    QCOMPARE(filing.plans.front().front().filename, QStringLiteral("facture"));
    // Pieces of the demonstration data: the plan is shown without its operations.
    QCOMPARE(filing.prototype_plans.front(), true);
    // Together these show that the dialog opened inside one hold and that the hold was released
    // afterwards.
    QCOMPARE(filing.held_openings, 1);
    QCOMPARE(filing.holds, 0);

    // "statuts" remains ticked, yet a filed piece does not count as a selection: the warning
    // appears and the number of plans stays at one.
    filing.senders.front().attachments.front().selected = false;
    filing.controller->on_open_plan_rangement_avance_v0();
    QCOMPARE(filing.warnings, QStringList{"Aucune sélection"});
    QCOMPARE(filing.plans.size(), size_t{1});
  }
};

QTEST_MAIN(TestFilingController)
#include "test_filing_controller.moc"
