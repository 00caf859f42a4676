// The pieces model on its own, over real state files and a filter text of the test's: the
// filtered and active senders through the filter and the rebuilds, a selection by address, the
// fully handled active sender kept with every status until the shown senders are forgotten, and
// a reactivated piece taken back with its sender made active; results the pending queue's merge
// gave shown as they are, as a second merge would have shown them.

#include "pieces_fixture.h"

#include "dashboard/pieces_model.h"
#include "test_support.h"
#include "tracking/state/ignored_state.h"
#include "tracking/state/pending_queue.h"
#include "tracking/state/ranged_state.h"

#include <QTest>

#include <array>

using namespace pieces_fixture;

namespace {

const QString DURAND = QStringLiteral("durand@cabinet.test");
const QString MARTIN = QStringLiteral("martin@etude.test");

QStringList addresses(const std::vector<Sender*>& senders) {
  QStringList emails;
  for (const Sender* sender : senders) emails << sender->email;
  return emails;
}

QStringList names(const std::vector<Attachment*>& pieces) {
  QStringList shown;
  for (const Attachment* piece : pieces) shown << piece->full_name();
  return shown;
}

QString active_email(const PiecesModel& model) { return sender_email(model.active_sender()); }

constexpr std::array STATE_FILES{state_store::StateFile::PENDING, state_store::StateFile::FILED,
                                 state_store::StateFile::IGNORED};

QString production_path(state_store::StateFile file) {
  return zorva_storage_runtime::production_path_for(state_store::state_file_name(file));
}

// The queue holds `queued`; `filed` and `ignored` of them were filed and ignored since. The
// documents are then on disk only.
void seed_queue(const std::vector<ScannedAttachment>& queued, const std::vector<ScannedAttachment>& filed,
                const std::vector<ScannedAttachment>& ignored) {
  for (const ScannedAttachment& item : queued) QVERIFY(pending_queue::register_attachment_pending_v0(item));
  for (const ScannedAttachment& item : filed) {
    QVERIFY(ranged_state::register_attachment_ranged_v0(
        attachment_records::fields_of(item), {.target_pdf_path = "/cabinet/Client/" + item.mail.filename + ".pdf",
                                              .destination_folder = "/cabinet/Client",
                                              .sender = item.mail.from_email}));
  }
  for (const ScannedAttachment& item : ignored) {
    Attachment displayed = attachment_records::scanned_attachment_to_attachment(item);
    ignored_state::register_attachment_ignored_v0(displayed, {.sender = item.mail.from_email});
  }
  state_store::with_state([](state_store::StateAccess& access) {
    for (const state_store::StateFile file : STATE_FILES) access.reset(file);
  });
}

// What a start's showing of the queue leaves: the results, the cards' rows and the three files.
QStringList shown_and_stored(const PiecesModel& model) {
  QStringList view;
  for (const ScannedAttachment& item : model.scan_results()) {
    view << QStringLiteral("result %1 %2").arg(item.mail.message_id).arg(static_cast<int>(item.status));
  }
  for (const Sender& sender : model.senders()) {
    for (const Attachment& row : sender.attachments) {
      view << QStringLiteral("row %1 %2 %3").arg(sender.email, row.full_name()).arg(static_cast<int>(row.status));
    }
  }
  for (const state_store::StateFile file : STATE_FILES) view << test_support::read_file(production_path(file));
  return view;
}

}  // namespace

class TestPiecesModel : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    reset_pieces_state();
    filter_.clear();
  }

  void the_filter_text_decides_the_filtered_and_active_senders() {
    PiecesModel model([this] { return filter_; });
    const std::vector<ScannedAttachment> scan{piece("11", "facture", "pdf"), piece("12", "contrat", "docx", MARTIN)};
    filter_ = QStringLiteral(" Contrat ");
    model.reload_senders_from_scan_results(scan);
    QCOMPARE(model.senders().size(), std::size_t(2));
    QCOMPARE(addresses(model.filtered_senders()), QStringList{MARTIN});
    QCOMPARE(active_email(model), MARTIN);
    // A rebuild keeps the active sender by its address, the filter cleared or not.
    filter_.clear();
    model.reload_senders_from_scan_results(scan);
    QCOMPARE(addresses(model.filtered_senders()), (QStringList{MARTIN, DURAND}));
    QCOMPARE(active_email(model), MARTIN);
    QVERIFY(model.active_sender() == find_sender_by_email(model.senders(), MARTIN));
    // A filter leaving the active sender out makes the first kept one active; none left, none active.
    model.filter_senders(QStringLiteral("FACT"));
    QCOMPARE(active_email(model), DURAND);
    model.filter_senders(QStringLiteral("zzz"));
    QVERIFY(model.filtered_senders().empty());
    QCOMPARE(model.active_sender(), nullptr);
    // The main view lists every sender again, the first one active.
    model.show_main_view_senders();
    QCOMPARE(addresses(model.filtered_senders()), (QStringList{MARTIN, DURAND}));
    QCOMPARE(active_email(model), MARTIN);
  }

  void a_sender_is_selected_by_address_only_while_displayed() {
    PiecesModel model([this] { return filter_; });
    model.reload_senders_from_scan_results({piece("11", "facture", "pdf"), piece("12", "contrat", "docx", MARTIN)});
    Sender copy = *find_sender_by_email(model.senders(), DURAND);
    copy.email = QStringLiteral("  Durand@Cabinet.TEST ");
    QVERIFY(model.select_sender(copy));
    QVERIFY(model.active_sender() == find_sender_by_email(model.senders(), DURAND));
    Sender gone;
    gone.email = QStringLiteral("absent@ailleurs.test");
    QVERIFY(!model.select_sender(gone));
    QCOMPARE(active_email(model), DURAND);
  }

  void a_handled_active_sender_stays_with_every_status_until_forgotten() {
    PiecesModel model([this] { return filter_; });
    model.reload_senders_from_scan_results({piece("11", "facture", "pdf"), piece("12", "releve", "pdf"),
                                            piece("13", "contrat", "docx", MARTIN)});
    QVERIFY(model.select_sender(*find_sender_by_email(model.senders(), DURAND)));
    for (const Attachment& piece : std::vector<Attachment>(model.active_sender()->attachments)) {
      model.set_piece_status({.piece_key = piece_key_of(piece), .status = PieceStatus::DEJA_RANGEE});
    }
    const Sender* martin = find_sender_by_email(model.senders(), MARTIN);
    model.set_piece_status({.piece_key = piece_key_of(martin->attachments.front()), .status = PieceStatus::IGNOREE});
    for (const ScannedAttachment& item : model.scan_results()) QVERIFY(item.status != PieceStatus::A_RANGER);

    model.prune_senders_for_main_view_v0();
    // The active sender is kept with its filed pieces; the other handled one goes.
    QCOMPARE(model.senders().size(), std::size_t(1));
    QCOMPARE(active_email(model), DURAND);
    QVERIFY(model.is_sender_recently_resolved_v0(*model.active_sender()));
    model.filter_senders(QString());
    QCOMPARE(names(model.visible_attachments_for_active()), (QStringList{"releve.pdf", "facture.pdf"}));

    model.forget_shown_senders();
    QCOMPARE(model.active_sender(), nullptr);
    QVERIFY(!model.is_sender_recently_resolved_v0(model.senders().front()));
  }

  void merged_results_are_shown_without_the_queue_again() {
    seed_queue({piece("21", "devis", "pdf", MARTIN)}, {}, {});
    PiecesModel model([this] { return filter_; });
    model.reload_senders_from_merged_results({piece("11", "facture", "pdf")});
    QCOMPARE(addresses(model.filtered_senders()), QStringList{DURAND});
    QCOMPARE(model.scan_results().size(), std::size_t(1));
    model.reload_senders_from_scan_results({piece("11", "facture", "pdf")});
    QCOMPARE(model.scan_results().size(), std::size_t(2));
    QVERIFY(addresses(model.filtered_senders()).contains(MARTIN));
  }

  void one_merge_shows_and_stores_what_two_did_data() {
    QTest::addColumn<bool>("handled_since");
    QTest::addColumn<bool>("error_piece");
    QTest::newRow("pieces to file") << false << false;
    QTest::newRow("pieces filed and ignored since") << true << false;
    QTest::newRow("a piece in error") << false << true;
  }
  void one_merge_shows_and_stores_what_two_did() {
    QFETCH(bool, handled_since);
    QFETCH(bool, error_piece);
    const ScannedAttachment filed = piece("22", "annexe", "pdf");
    const ScannedAttachment ignored = piece("23", "logo", "png", MARTIN);
    std::vector<ScannedAttachment> queued{piece("21", "devis", "pdf"), filed, ignored, piece("24", "bail", "pdf", MARTIN)};
    if (error_piece) queued.push_back(piece("25", "releve", "pdf", MARTIN, PieceStatus::ERREUR));
    seed_queue(queued, handled_since ? std::vector{filed} : std::vector<ScannedAttachment>{},
               handled_since ? std::vector{ignored} : std::vector<ScannedAttachment>{});
    std::array<QByteArray, STATE_FILES.size()> seeded;
    for (std::size_t at = 0; at < STATE_FILES.size(); ++at) seeded[at] = test_support::read_file(production_path(STATE_FILES[at]));

    // The showing of an account's local pieces: merged once, or merged again by the reload.
    const auto show = [this](bool merged_once) {
      PiecesModel model([this] { return filter_; });
      model.set_displaying_real_data(true);
      const std::vector<ScannedAttachment> local = pending_queue::merge_scan_results_with_pending_queue_v0({});
      if (merged_once) {
        model.reload_senders_from_merged_results(local);
      } else {
        model.reload_senders_from_scan_results(local);
      }
      return shown_and_stored(model);
    };
    const QStringList twice = show(false);
    state_store::with_state([](state_store::StateAccess& access) {
      for (const state_store::StateFile file : STATE_FILES) access.reset(file);
    });
    // A file the seed did not write is absent again.
    for (std::size_t at = 0; at < STATE_FILES.size(); ++at) {
      const QString path = production_path(STATE_FILES[at]);
      QVERIFY(seeded[at].isEmpty() ? !QFile::exists(path) || QFile::remove(path) : test_support::write_file(path, seeded[at]));
    }
    const QStringList once = show(true);
    QCOMPARE(once, twice);
    QCOMPARE(once.filter(QStringLiteral("result ")).size(), handled_since ? 2 + int(error_piece) : 4 + int(error_piece));
  }

  void a_reactivated_piece_comes_back_with_its_sender_active() {
    PiecesModel model([this] { return filter_; });
    model.reload_senders_from_scan_results({piece("11", "facture", "pdf")});
    QCOMPARE(active_email(model), DURAND);
    const ScannedAttachment reactivated = piece("21", "bail", "pdf", MARTIN);
    model.take_back_reactivated_piece(reactivated, boost::json::object{}, MARTIN);
    QCOMPARE(model.scan_results().size(), std::size_t(2));
    QVERIFY(model.scan_item_for_attachment(attachment_records::scanned_attachment_to_attachment(reactivated)) != nullptr);
    QCOMPARE(active_email(model), MARTIN);
    QCOMPARE(names(model.visible_attachments_for_active()), QStringList{"bail.pdf"});
    // Cleared, the model shows nothing and no real data.
    model.set_displaying_real_data(true);
    model.clear();
    QVERIFY(model.senders().empty());
    QVERIFY(model.scan_results().empty());
    QCOMPARE(model.active_sender(), nullptr);
    QVERIFY(!model.displaying_real_data());
  }

 private:
  QString filter_;
};

QTEST_MAIN(TestPiecesModel)
#include "test_pieces_model.moc"
