// The start's state documents read beside the window's construction: the same documents, indexes
// and recognitions as the loads made where they are used, each file read once, and a file
// changed before the join read again.

#include "tracking/main_view_context.h"
#include "tracking/state/ignored_state.h"
#include "tracking/state/pending_queue.h"
#include "tracking/state/ranged_state.h"
#include "tracking/state/start_state_preload.h"
#include "tracking/state/state_store.h"
#include "output_capture.h"
#include "test_support.h"
#include "tracking_fixture.h"
#include "foundation/zorva_json_text.h"
#include "foundation/zorva_storage_runtime.h"

#include <QTest>

#include <array>

using attachment_records::ScannedAttachment;
using state_store::ManagedStateCacheProvenance;
using state_store::StateAccess;
using state_store::StateFile;
using state_store::with_state;
using tracking_fixture::scan_item;

Q_DECLARE_METATYPE(state_store::StateFile)

namespace {

constexpr std::array FILES{StateFile::PENDING, StateFile::FILED, StateFile::IGNORED};

ScannedAttachment filed_item() { return scan_item(QStringLiteral("43"), QStringLiteral("annexe 43"), QStringLiteral("pdf")); }
ScannedAttachment ignored_item() { return scan_item(QStringLiteral("44"), QStringLiteral("logo"), QStringLiteral("png")); }

// Three pieces in the queue, one of them filed and one ignored since.
void seed_state() {
  for (const ScannedAttachment& item : {scan_item(QStringLiteral("42"), QStringLiteral("devis"), QStringLiteral("pdf")),
                                        filed_item(), ignored_item()}) {
    QVERIFY(pending_queue::register_attachment_pending_v0(item));
  }
  const ScannedAttachment filed = filed_item();
  QVERIFY(ranged_state::register_attachment_ranged_v0(
      attachment_records::fields_of(filed),
      {.target_pdf_path = "/cabinet/Client/annexe 43.pdf", .destination_folder = "/cabinet/Client",
       .sender = filed.mail.from_email}));
  const ScannedAttachment ignored = ignored_item();
  attachment_records::Attachment displayed = attachment_records::scanned_attachment_to_attachment(ignored);
  ignored_state::register_attachment_ignored_v0(displayed, {.sender = ignored.mail.from_email});
  // The start finds the documents on disk only.
  with_state([](StateAccess& access) {
    for (const StateFile file : FILES) access.reset(file);
  });
}

// Adds `count` entries to the file's items, copies of its first entry under other keys, names,
// senders and ids, one in five from the queue's own sender: enough entries for their index keys to
// be worked out on several threads, and rows for the sender's card.
void add_copies(StateFile file, int count) {
  const QString name = state_store::state_file_name(file);
  boost::json::object document = tracking_fixture::stored_document(name);
  boost::json::object& items = document["items"].as_object();
  const boost::json::object model = items.begin()->value().as_object();
  for (int number = 0; number < count; ++number) {
    boost::json::object copy = model;
    const std::string text = std::to_string(number);
    copy["original_filename"] = "copie " + text + ".pdf";
    copy["fingerprint"] = "copy-fingerprint-" + text;
    copy["match_key"] = "copy-match-" + text;
    for (boost::json::object* holder : {&copy, copy.contains("source") ? &copy["source"].as_object() : nullptr}) {
      if (holder == nullptr) continue;
      for (const char* id : {"message_id", "attachment_id"}) {
        if (holder->contains(id)) (*holder)[id] = "copy-" + text;
      }
    }
    if (number % 5 != 0) copy["sender"] = "client" + std::to_string(number % 40) + "@exemple.fr";
    items["copy-" + text] = std::move(copy);
  }
  tracking_fixture::write_document(name, document);
}

// What the store holds of one file, as a later use of it sees it.
struct Held {
  QByteArray document;
  ManagedStateCacheProvenance provenance;
  std::optional<QString> basis;
  bool operator==(const Held&) const = default;
};

Held held(StateFile file) {
  return with_state([file](StateAccess& access) {
    return Held{zorva_json_text::dumps(access.load(file)), access.provenance(file), access.disk_basis_sha(file)};
  });
}

// The store's view of the three files and the recognitions the first showing makes.
struct StartView {
  std::array<Held, 3> files;
  bool filed_known = false;
  bool ignored_known = false;
  QStringList shown;
  // The cards' rows with the filed and ignored entries of their senders added.
  QStringList rows;
  bool operator==(const StartView&) const = default;
};

StartView start_view() {
  StartView view;
  view.files = {held(StateFile::PENDING), held(StateFile::FILED), held(StateFile::IGNORED)};
  const ScannedAttachment filed = filed_item();
  const ScannedAttachment ignored = ignored_item();
  view.filed_known = ranged_state::is_attachment_known_ranged_v0(attachment_records::fields_of(filed), filed.mail.from_email);
  view.ignored_known =
      ignored_state::is_attachment_known_ignored_v0(attachment_records::fields_of(ignored), ignored.mail.from_email);
  const std::vector<ScannedAttachment> merged = pending_queue::merge_scan_results_with_pending_queue_v0({});
  for (const ScannedAttachment& item : merged) view.shown << item.mail.message_id;
  std::vector<attachment_records::Sender> senders = attachment_records::build_senders_from_scan_results(merged);
  main_view_context::enrich_senders_with_ranged_context_v0(senders);
  main_view_context::enrich_senders_with_ignored_context_v0(senders);
  for (const attachment_records::Sender& sender : senders) {
    for (const attachment_records::Attachment& row : sender.attachments) {
      view.rows << sender.email + QLatin1Char('|') + row.filename + QLatin1Char('|') +
                       QString::number(static_cast<int>(row.status));
    }
  }
  return view;
}

// Runs `fn` with storage diagnostics on; gives the number of state file parses it made.
template <typename Fn>
int reads_during(Fn&& fn) {
  const QByteArray diagnostics_before = qgetenv("ZORVA_DIAGNOSTIC");
  qputenv("ZORVA_DIAGNOSTIC", "1");
  test_support::OutputCapture capture;
  fn();
  const QByteArray output = capture.finish();
  qputenv("ZORVA_DIAGNOSTIC", diagnostics_before);
  int reads = 0;
  for (const QString& line : test_support::lines_starting_with(output, "[STORAGE] action=read")) {
    if (!line.contains("mail_accounts")) ++reads;
  }
  return reads;
}

std::uint64_t change_count(StateFile file) {
  return with_state([file](StateAccess& access) { return access.change_count(file); });
}

QString production_path(StateFile file) {
  return zorva_storage_runtime::production_path_for(state_store::state_file_name(file));
}

}  // namespace

class TestStartStatePreload : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { tracking_fixture::reset_state(); }

  void preloaded_start_equals_the_loads_where_they_are_used_data() {
    QTest::addColumn<int>("copies");
    QTest::newRow("a few entries") << 0;
    QTest::newRow("entries indexed on several threads") << 6000;
  }
  void preloaded_start_equals_the_loads_where_they_are_used() {
    QFETCH(int, copies);
    seed_state();
    add_copies(StateFile::FILED, copies);
    add_copies(StateFile::IGNORED, copies);
    // The first showing drops the filed and ignored pieces from the queue: each run starts
    // from the seeded files.
    std::array<QByteArray, 3> seeded;
    for (std::size_t at = 0; at < FILES.size(); ++at) seeded[at] = test_support::read_file(production_path(FILES[at]));
    QCOMPARE(reads_during([] { start_state_preload::StartStatePreload(true).join(); }), 3);
    StartView preloaded;
    const int reads_after_preload = reads_during([&preloaded] { preloaded = start_view(); });

    with_state([](StateAccess& access) {
      for (const StateFile file : FILES) access.reset(file);
    });
    for (std::size_t at = 0; at < FILES.size(); ++at) {
      QVERIFY(test_support::write_file(production_path(FILES[at]), seeded[at]));
    }
    StartView synchronous;
    QCOMPARE(reads_during([&synchronous] { synchronous = start_view(); }), reads_after_preload + 3);
    QVERIFY(preloaded == synchronous);
    QVERIFY(preloaded.filed_known && preloaded.ignored_known);
    QCOMPARE(preloaded.shown, QStringList{QStringLiteral("42")});
    // The card shows its pending piece and, from the copies, those of its own sender.
    QCOMPARE(preloaded.rows.size(), 1 + 2 * (copies / 5) + 2);
    QCOMPARE(preloaded.files[1].provenance, ManagedStateCacheProvenance::PRODUCTION);
  }

  void nothing_is_read_without_an_active_account_or_pending_entries_data() {
    QTest::addColumn<bool>("wanted");
    QTest::addColumn<bool>("pending_entries");
    QTest::addColumn<int>("reads");
    QTest::newRow("no active account") << false << true << 0;
    QTest::newRow("empty queue: the queue alone") << true << false << 1;
  }
  void nothing_is_read_without_an_active_account_or_pending_entries() {
    QFETCH(bool, wanted);
    QFETCH(bool, pending_entries);
    QFETCH(int, reads);
    seed_state();
    if (!pending_entries) {
      tracking_fixture::write_document(tracking_fixture::PENDING_FILE, {{"version", 1}, {"items", boost::json::object{}}});
    }
    const std::array before{change_count(StateFile::FILED), change_count(StateFile::IGNORED)};
    QCOMPARE(reads_during([wanted] { start_state_preload::StartStatePreload(wanted).join(); }), reads);
    QCOMPARE(change_count(StateFile::FILED), before[0]);
    QCOMPARE(change_count(StateFile::IGNORED), before[1]);
  }

  void a_file_changed_before_the_join_is_read_again_data() {
    QTest::addColumn<StateFile>("file");
    QTest::newRow("filed") << StateFile::FILED;
    QTest::newRow("ignored") << StateFile::IGNORED;
    QTest::newRow("pending") << StateFile::PENDING;
  }
  void a_file_changed_before_the_join_is_read_again() {
    QFETCH(StateFile, file);
    seed_state();
    const std::array before{change_count(StateFile::PENDING), change_count(StateFile::FILED),
                            change_count(StateFile::IGNORED)};
    start_state_preload::StartStatePreload preload(true);
    // Every document is in the store before the change.
    QVERIFY(QTest::qWaitFor([&before] {
      return change_count(StateFile::PENDING) != before[0] && change_count(StateFile::FILED) != before[1] &&
             change_count(StateFile::IGNORED) != before[2];
    }));
    boost::json::object changed = tracking_fixture::stored_document(state_store::state_file_name(file));
    changed["items"].as_object()["written-meanwhile"] = boost::json::object{{"status", "ranged"}};
    QVERIFY(test_support::write_file(production_path(file), zorva_json_text::dumps(changed)));
    preload.join();
    with_state([file](StateAccess& access) {
      QVERIFY(access.load(file).at("items").as_object().contains("written-meanwhile"));
      QCOMPARE(access.disk_basis_sha(file), zorva_storage_runtime::file_content_sha256(production_path(file)));
    });
  }

  void an_unreadable_file_is_left_to_the_load_that_reports_it() {
    seed_state();
    QVERIFY(test_support::write_file(production_path(StateFile::FILED), "{\"version\": 1, \"items\": {"));
    start_state_preload::StartStatePreload(true).join();
    QVERIFY_THROWS_EXCEPTION(zorva_storage_runtime::ProductionJsonInvalidError,
                             with_state([](StateAccess& access) { access.load(StateFile::FILED); }));
    // The other files stay read.
    QCOMPARE(reads_during([] { held(StateFile::IGNORED); }), 0);
  }

  void a_trusted_document_is_not_read_again() {
    seed_state();
    const std::uint64_t loaded = with_state([](StateAccess& access) {
      access.load(StateFile::FILED);
      return access.change_count(StateFile::FILED);
    });
    QCOMPARE(reads_during([] { ranged_state::preload_recognition_v0(); }), 0);
    QCOMPARE(change_count(StateFile::FILED), loaded);
  }
};

QTEST_GUILESS_MAIN(TestStartStatePreload)
#include "test_start_state_preload.moc"
