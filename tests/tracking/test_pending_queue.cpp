// Pending entries built from scan items, and the carry-overs rebuilt from stored entries.

#include "tracking/account_scopes.h"
#include "output_capture.h"
#include "tracking/state/pending_queue.h"
#include "tracking/state/ranged_state.h"
#include "tracking/state/state_store.h"
#include "test_support.h"
#include "tracking_fixture.h"
#include "foundation/zorva_json_text.h"
#include "foundation/zorva_storage_runtime.h"


#include <QTest>

#include <boost/json/parse.hpp>

using attachment_records::ScannedAttachment;
using piece_status::PieceStatus;

namespace {

// Base item for the tests, with values that reveal transformations: blanks around the sender
// address to show trimming, accents to show encoding, and an extension kept apart from the file
// name. The sizes agree, since 120 KB is 122880 bytes. The attachment id is the message id, a bar
// and the part, here 42|2.
ScannedAttachment scan_item() {
  return sample_records::scanned_in("imap:avocat@example.test", {.message_id = "42",
                                                                 .attachment_id = "42|2",
                                                                 .from_name = "Maître Dupont",
                                                                 .from_email = " Dupont@Example.test ",
                                                                 .received_at = QDateTime(QDate(2024, 3, 1), QTime(10, 20, 30)),
                                                                 .subject = "Contrat",
                                                                 .filename = "contrat signé",
                                                                 .file_ext = "pdf",
                                                                 .size_kb = 120,
                                                                 .mime_type = "application/pdf",
                                                                 .declared_size_bytes = 122880,
                                                                 .disposition = "attachment",
                                                                 .uidvalidity = "1700000000",
                                                                 .folder = "INBOX"});
}

boost::json::object json(const char* text) { return boost::json::parse(text).as_object(); }

// at() and as_string() throw when the field is missing or is not text, so an absent field fails
// the test instead of reading as empty.
QString text_of(const boost::json::object& entry, std::string_view key) {
  return QString::fromStdString(std::string(entry.at(key).as_string()));
}

QString pending_path() { return zorva_storage_runtime::production_path_for("pending_attachments_state.json"); }

// The lambda returns the object by value, so callers hold a copy that stays valid after with_state
// ends.
boost::json::object stored_items() {
  return state_store::with_state(
      [](state_store::StateAccess& access) { return access.load_pending_state_v0().at("items").as_object(); });
}

// Keys come in stored order, so comparing the list checks order as well as content.
QStringList stored_keys() {
  QStringList keys;
  for (const auto& member : stored_items()) keys << QString::fromStdString(std::string(member.key()));
  return keys;
}

// The item's entry as the queue stores it, under another key, with a field of older versions.
QByteArray queue_with_entry_of(const ScannedAttachment& item, const char* key, const char* first_seen_at) {
  // The key and the fingerprint inside the entry are changed together, so the entry stays
  // consistent with the place where it is filed. The key that the builder computed is not used.
  auto [own_key, entry] = pending_queue::build_pending_entry_from_scan_item_v0(item);
  entry["fingerprint"] = key;
  entry["first_seen_at"] = first_seen_at;
  entry["legacy_flag"] = true;
  return zorva_json_text::dumps(boost::json::object{{"version", 1}, {"items", boost::json::object{{key, entry}}}});
}

QStringList attachment_ids(const std::vector<ScannedAttachment>& items) {
  QStringList ids;
  for (const ScannedAttachment& item : items) ids << item.mail.attachment_id;
  return ids;
}

// Another piece of mail 42: the message id stays, while the attachment id and the file name both
// change. Both are needed, because an entry can also be matched by its match key when the ids
// differ. For example, part 5 gives 42|5 and "annexe 5".
ScannedAttachment other_part(const QString& part) {
  ScannedAttachment item = scan_item();
  item.mail.attachment_id = "42|" + part;
  item.mail.filename = "annexe " + part;
  return item;
}

}  // namespace

// Checks the queue through its stored form as well as its return values. Some tests register items
// the normal way; others write the state file or put an entry directly, to reach states that
// registration would not produce.
class TestPendingQueue : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Qt Test calls this before each test and before each data row, so no row sees entries left by
  // another.
  void init() {
    tracking_fixture::reset_state();
  }

  // Registering an item that is already queued under another key rewrites that entry in place. The
  // key, the fingerprint and the first-seen date survive, and no second entry appears under the
  // computed key.
  void registration_takes_over_the_entry_of_the_same_occurrence() {
    QVERIFY(test_support::write_file(pending_path(), queue_with_entry_of(scan_item(), "older-key", "2024-01-02T03:04:05")));
    QVERIFY(pending_queue::register_attachment_pending_v0(scan_item()));
    QCOMPARE(stored_keys(), QStringList{"older-key"});
    const boost::json::object entry = stored_items().at("older-key").as_object();
    QCOMPARE(text_of(entry, "first_seen_at"), QStringLiteral("2024-01-02T03:04:05"));
    QCOMPARE(text_of(entry, "fingerprint"), QStringLiteral("older-key"));
    QVERIFY(!entry.contains("legacy_flag"));

    // Another part of the same mail is another occurrence.
    QVERIFY(pending_queue::register_attachment_pending_v0(other_part("3")));
    QCOMPARE(stored_keys().size(), 2);
  }

  // The status travels as an int, which a data column accepts without declaring the enum to Qt's
  // type system.
  void only_pieces_to_file_or_in_error_are_registered_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("stored");
    QTest::newRow("to file") << int(PieceStatus::A_RANGER) << true;
    QTest::newRow("error") << int(PieceStatus::ERREUR) << true;
    QTest::newRow("filed") << int(PieceStatus::DEJA_RANGEE) << false;
    QTest::newRow("ignored") << int(PieceStatus::IGNOREE) << false;
  }
  void only_pieces_to_file_or_in_error_are_registered() {
    QFETCH(int, status);
    QFETCH(bool, stored);
    ScannedAttachment item = scan_item();
    item.status = static_cast<PieceStatus>(status);
    // The preferred key is given with blanks around it and stored trimmed, as "chosen". For a
    // filed or ignored piece the call returns false and the queue stays empty.
    QCOMPARE(pending_queue::register_attachment_pending_v0(item, " chosen "), stored);
    QCOMPARE(stored_keys(), stored ? QStringList{"chosen"} : QStringList{});
  }

  void key_found_among_all_accounts_data() {
    QTest::addColumn<QByteArray>("queue");
    QTest::addColumn<QString>("found");
    const ScannedAttachment item = scan_item();
    QTest::newRow("shared occurrence under another key") << queue_with_entry_of(item, "k1", "") << "k1";
    // Only the ids change, to 77 and 77|2. The file name, sender and date still match, which is
    // enough to find the entry.
    ScannedAttachment moved = item;
    moved.mail.message_id = "77";
    moved.mail.attachment_id = "77|2";
    QTest::newRow("same match key, other ids") << queue_with_entry_of(moved, "k2", "") << "k2";
    // The account changes in all three places that carry it, and the entry is still found: this
    // lookup does not filter by account, so its result alone does not tell whose entry it is.
    ScannedAttachment foreign = item;
    foreign.account_scope = "imap:associe@example.test";
    foreign.legacy_scope = "imap|associe@example.test";
    foreign.mail.mailbox = "associe@example.test";
    QTest::newRow("other account, same match key") << queue_with_entry_of(foreign, "k3", "") << "k3";
    QTest::newRow("nothing in common") << queue_with_entry_of(other_part("9"), "k4", "") << "";
  }
  void key_found_among_all_accounts() {
    QFETCH(QByteArray, queue);
    QFETCH(QString, found);
    QVERIFY(test_support::write_file(pending_path(), queue));
    const ScannedAttachment item = scan_item();
    // An absent key becomes a null QString, which compares equal to the empty text that the last
    // row expects.
    const std::optional<QString> key = state_store::with_state([&](state_store::StateAccess& access) {
      // The sender is passed trimmed because entries store it trimmed, while the item itself keeps
      // the blanks.
      return pending_queue::find_pending_state_item_key_in_items_v0(access, attachment_records::fields_of(item),
                                                                    item.mail.from_email.trimmed());
    });
    QCOMPARE(key.value_or(QString()), found);
  }

  // The queue holds parts 2, 5 and 6 and the scan returns 5 and 7, so part 5 is on both sides, 7
  // only in the scan, and 2 and 6 only in the queue.
  void merge_adds_carryovers_and_keeps_one_row_per_occurrence() {
    for (const ScannedAttachment& item : {scan_item(), other_part("5"), other_part("6")}) {
      QVERIFY(pending_queue::register_attachment_pending_v0(item));
    }
    ScannedAttachment filed_in_scan = other_part("5");
    filed_in_scan.status = PieceStatus::DEJA_RANGEE;
    const std::vector<ScannedAttachment> merged =
        pending_queue::merge_scan_results_with_pending_queue_v0({filed_in_scan, other_part("7")});
    // The scan rows 42|5 and 42|7 keep the front places. Then come the queued pieces that the scan
    // did not return, in the order they were registered.
    QCOMPARE(attachment_ids(merged), (QStringList{"42|5", "42|7", "42|2", "42|6"}));
    // The pending form of 42|5 is to file: the scan's row takes its status, and no second row.
    QCOMPARE(merged[0].status, PieceStatus::A_RANGER);
    QVERIFY(!merged[0].pending_carryover);
    QVERIFY(merged[2].pending_carryover && merged[3].pending_carryover);
    // Merging does not register 42|7, and a filed status in the scan row alone does not take 42|5
    // out of the queue.
    QCOMPARE(stored_keys().size(), 3);
  }

  void merge_drops_a_carryover_found_filed_from_the_queue() {
    for (const ScannedAttachment& item : {scan_item(), other_part("6")}) {
      QVERIFY(pending_queue::register_attachment_pending_v0(item));
    }
    const ScannedAttachment filed = other_part("6");
    // Here the filing is recorded in the filed state, not just set on a scan row. That record is
    // what makes the merge remove the queued entry.
    QVERIFY(ranged_state::register_attachment_ranged_v0(
        attachment_records::fields_of(filed),
        {.target_pdf_path = "/cabinet/Client/annexe 6.pdf", .destination_folder = "/cabinet/Client",
         .sender = filed.mail.from_email}));
    // With an empty scan, each row returned can only be a carry-over, so the missing 42|6 was
    // dropped and not merged into another row.
    const std::vector<ScannedAttachment> merged = pending_queue::merge_scan_results_with_pending_queue_v0({});
    QCOMPARE(attachment_ids(merged), QStringList{"42|2"});
    QCOMPARE(stored_keys(), QStringList{pending_queue::build_pending_entry_from_scan_item_v0(scan_item()).first});
  }

  // Carryovers found filed under their displayed form: their filed entries are upgraded and they
  // leave the queue in one write of each file, however many there are; a second pass writes nothing.
  void merge_writes_each_file_once_for_many_carryovers_found_filed() {
    // Five pieces will be both queued and filed. The base item, registered after them, is queued
    // only and must be the one row left.
    const QStringList parts{"3", "4", "5", "6", "7"};
    for (const QString& part : parts) {
      const ScannedAttachment filed = other_part(part);
      QVERIFY(pending_queue::register_attachment_pending_v0(filed));
      QVERIFY(ranged_state::register_attachment_ranged_v0(
          attachment_records::fields_of(filed),
          {.target_pdf_path = "/cabinet/Client/annexe " + part + ".pdf", .destination_folder = "/cabinet/Client",
           .sender = filed.mail.from_email}));
    }
    QVERIFY(pending_queue::register_attachment_pending_v0(scan_item()));
    // Read after the setup, so that the saves made by the registrations are not counted as the
    // merge's own.
    const int filed_saves = tracking_fixture::save_count(tracking_fixture::FILED_FILE);
    const int pending_saves = tracking_fixture::save_count(tracking_fixture::PENDING_FILE);
    QCOMPARE(attachment_ids(pending_queue::merge_scan_results_with_pending_queue_v0({})), QStringList{"42|2"});
    // One more save for five pieces: a write per piece would give five more.
    QCOMPARE(tracking_fixture::save_count(tracking_fixture::FILED_FILE), filed_saves + 1);
    QCOMPARE(tracking_fixture::save_count(tracking_fixture::PENDING_FILE), pending_saves + 1);
    QCOMPARE(stored_keys(), QStringList{pending_queue::build_pending_entry_from_scan_item_v0(scan_item()).first});

    // The second pass finds the five entries already gone and the filed ones already upgraded, so
    // both counters must stay where the first pass left them.
    QCOMPARE(attachment_ids(pending_queue::merge_scan_results_with_pending_queue_v0({})), QStringList{"42|2"});
    QCOMPARE(tracking_fixture::save_count(tracking_fixture::FILED_FILE), filed_saves + 1);
    QCOMPARE(tracking_fixture::save_count(tracking_fixture::PENDING_FILE), pending_saves + 1);
  }

  // Twins are two entries for the same attachment under different keys. They are written straight
  // to the file, because registration would take over the first entry instead of adding a second.
  void merge_removes_twins_and_saves() {
    auto [key, entry] = pending_queue::build_pending_entry_from_scan_item_v0(scan_item());
    boost::json::object twin = entry;
    twin["fingerprint"] = "twin";
    twin["note"] = std::string(100, 'x');  // the longer one-line text stays
    QVERIFY(test_support::write_file(
        pending_path(), zorva_json_text::dumps(boost::json::object{
                            {"version", 1}, {"items", boost::json::object{{key.toStdString(), entry}, {"twin", twin}}}})));
    // Capture starts just before the merge, so the message looked for below can only come from it.
    test_support::OutputCapture console;
    QCOMPARE(attachment_ids(pending_queue::merge_scan_results_with_pending_queue_v0({})), QStringList{"42|2"});
    const QString output = QString::fromUtf8(console.finish());
    QVERIFY2(output.contains("[6H-2-FIX5] pending dedup removed=1\n"), qPrintable(output));
    QCOMPARE(tracking_fixture::stored_document(tracking_fixture::PENDING_FILE).at("items").as_object().size(), 1u);
    // The survivor keeps its own key: the entry stays under "twin" and is not moved to the
    // computed key.
    QCOMPARE(stored_keys(), QStringList{"twin"});
  }

  // The queue receives three entries: one of the active account, one of another account and one
  // with no account. The same queue is then merged with an active account, with an empty scope and
  // with no scope set, which give three different results. The first merges rely on the active
  // account that init() leaves in place.
  void merge_shows_only_the_active_account() {
    ScannedAttachment foreign = other_part("8");
    foreign.mail.mailbox = "associe@example.test";
    foreign.account_scope = "imap:associe@example.test";
    foreign.legacy_scope = "imap|associe@example.test";
    QVERIFY(pending_queue::register_attachment_pending_v0(scan_item()));
    QVERIFY(pending_queue::register_attachment_pending_v0(foreign));
    // Put directly in the state because a registered item would get an account_scope, and this
    // entry must have none.
    state_store::with_state([](state_store::StateAccess& access) {
      access.put_item(state_store::StateFile::PENDING, "items", "unscoped",
                      json(R"({"source": {"message_id": "5", "attachment_id": "5|1"}})"));
    });

    test_support::OutputCapture console;
    // Merged twice on purpose: the entry without an account is hidden both times, but its message
    // is printed only once.
    QCOMPARE(attachment_ids(pending_queue::merge_scan_results_with_pending_queue_v0({})), QStringList{"42|2"});
    QCOMPARE(attachment_ids(pending_queue::merge_scan_results_with_pending_queue_v0({})), QStringList{"42|2"});
    const QString output = QString::fromUtf8(console.finish());
    QCOMPARE(output.count("[6G-4-FIX3] entrée héritée sans compte fiable : non affichée"), 1);

    // An empty scope is not the same as no scope. Here no queued piece is shown, and the scan row
    // still passes through.
    account_scopes::set_active_account_scope_v0(QString());
    QCOMPARE(attachment_ids(pending_queue::merge_scan_results_with_pending_queue_v0({other_part("1")})),
             QStringList{"42|1"});
    // With nullopt the account filter is off: the own, foreign and unscoped entries all appear, in
    // stored order.
    account_scopes::set_active_account_scope_v0(std::nullopt);
    QCOMPARE(attachment_ids(pending_queue::merge_scan_results_with_pending_queue_v0({})),
             (QStringList{"42|2", "42|8", "5|1"}));
  }

  // The two directions are not symmetrical. Writing gives "error" for ERREUR and "pending" for an
  // ignored piece. Reading trims blanks and knows "error", while an unknown word such as "Erreur"
  // falls back to A_RANGER.
  void status_tokens() {
    QCOMPARE(pending_queue::pending_status_token_from_piece_status(PieceStatus::ERREUR), QStringLiteral("error"));
    QCOMPARE(pending_queue::pending_status_token_from_piece_status(PieceStatus::IGNOREE), QStringLiteral("pending"));
    QCOMPARE(pending_queue::piece_status_from_pending_token(" error "), PieceStatus::ERREUR);
    QCOMPARE(pending_queue::piece_status_from_pending_token("Erreur"), PieceStatus::A_RANGER);
  }

  // Rebuilding an entry over a previous one keeps some old values and replaces others. The
  // fingerprint, the first-seen date and the note survive, while the size goes from 1 to 120, the
  // value of the scan.
  void entry_fields_in_order_and_previous_kept() {
    ScannedAttachment item = scan_item();
    item.status = PieceStatus::ERREUR;
    const boost::json::object previous =
        json(R"({"fingerprint": "old-key", "first_seen_at": "2024-02-01T08:00:00", "note": "kept", "size": 1})");
    // The previous entry is passed by pointer, so that null can stand for a first registration.
    const auto [key, entry] = pending_queue::build_pending_entry_from_scan_item_v0(item, &previous);
    QCOMPARE(key, QStringLiteral("old-key"));
    QStringList keys;
    for (const auto& member : entry) keys << QString::fromStdString(std::string(member.key()));
    // The four fields of the previous entry keep their places, even size, whose value changes. The
    // eleven others are appended after them.
    QCOMPARE(keys, (QStringList{"fingerprint", "first_seen_at", "note", "size", "match_key", "original_filename",
                                "sender", "from_name", "mail_date", "status", "last_seen_at", "source",
                                "account_scope", "provider", "mailbox"}));
    QCOMPARE(text_of(entry, "fingerprint"), QStringLiteral("old-key"));
    QCOMPARE(text_of(entry, "first_seen_at"), QStringLiteral("2024-02-01T08:00:00"));
    // The name and extension are joined here, while the source block below keeps them as two
    // fields, so a carry-over can restore both.
    QCOMPARE(text_of(entry, "original_filename"), QStringLiteral("contrat signé.pdf"));
    // Only the outer blanks go, and the capitals stay. The source block keeps the address exactly
    // as scanned.
    QCOMPARE(text_of(entry, "sender"), QStringLiteral("Dupont@Example.test"));
    QCOMPARE(text_of(entry, "mail_date"), QStringLiteral("2024-03-01T10:20:30"));
    QCOMPARE(entry.at("size").as_int64(), 120);
    QCOMPARE(text_of(entry, "status"), QStringLiteral("error"));
    // The entry holds the bar form of the scope and its source block the colon form. Both are
    // needed to rebuild the two scope fields of an item.
    QCOMPARE(text_of(entry, "account_scope"), QStringLiteral("imap|avocat@example.test"));
    QCOMPARE(text_of(entry, "provider"), QStringLiteral("imap"));
    QCOMPARE(text_of(entry, "mailbox"), QStringLiteral("avocat@example.test"));
    // Compared as text to fix the field order, the two-space indent, the unescaped accents and the
    // final line break. Empty fields such as content_id are written out, not left out.
    QCOMPARE(zorva_json_text::dumps(entry.at("source")),
             QByteArray("{\n  \"provider\": \"imap\",\n  \"mailbox\": \"avocat@example.test\",\n"
                        "  \"account_scope\": \"imap:avocat@example.test\",\n  \"message_id\": \"42\",\n"
                        "  \"attachment_id\": \"42|2\",\n  \"subject\": \"Contrat\",\n"
                        "  \"filename\": \"contrat signé\",\n  \"file_ext\": \"pdf\",\n"
                        "  \"mime_type\": \"application/pdf\",\n  \"declared_size_bytes\": 122880,\n"
                        "  \"content_id\": \"\",\n  \"content_location\": \"\",\n  \"disposition\": \"attachment\",\n"
                        "  \"from_name\": \"Maître Dupont\",\n  \"from_email\": \" Dupont@Example.test \",\n"
                        "  \"uidvalidity\": \"1700000000\",\n  \"folder\": \"INBOX\"\n}\n"));

    // An explicit key wins over the fingerprint of the previous entry, and is trimmed both as key
    // and as fingerprint.
    const auto [preferred_key, preferred] =
        pending_queue::build_pending_entry_from_scan_item_v0(item, &previous, " chosen ");
    QCOMPARE(preferred_key, QStringLiteral("chosen"));
    QCOMPARE(text_of(preferred, "fingerprint"), QStringLiteral("chosen"));
    const auto [own_key, fresh] = pending_queue::build_pending_entry_from_scan_item_v0(item);
    QCOMPARE(own_key.size(), 64);
    // Without a previous entry, the first and last sightings are the same moment.
    QCOMPARE(text_of(fresh, "first_seen_at"), text_of(fresh, "last_seen_at"));
  }

  // A round trip: an item becomes an entry, the entry becomes an item again, and that item must
  // give the same key. If a field used for the key were lost on the way, a carried piece would no
  // longer find its own entry.
  void carryover_from_its_own_entry() {
    const ScannedAttachment item = scan_item();
    const auto [key, entry] =
        pending_queue::build_pending_entry_from_scan_item_v0(item, nullptr, {}, tracking_fixture::fixed_local_time);
    const std::optional<ScannedAttachment> carried = pending_queue::pending_entry_to_scanned_attachment(entry);
    QVERIFY(carried);
    QVERIFY(carried->pending_carryover);
    QCOMPARE(carried->received_at(), item.received_at());
    QCOMPARE(carried->account_scope, QStringLiteral("imap:avocat@example.test"));
    QCOMPARE(carried->legacy_scope, QStringLiteral("imap|avocat@example.test"));
    QCOMPARE(carried->mail.filename, item.mail.filename);
    QCOMPARE(carried->mail.file_ext, item.mail.file_ext);
    QCOMPARE(carried->mail.size_kb, item.mail.size_kb);
    QCOMPARE(carried->mail.declared_size_bytes, item.mail.declared_size_bytes);
    QCOMPARE(carried->mail.uidvalidity, item.mail.uidvalidity);
    QCOMPARE(carried->status, PieceStatus::A_RANGER);
    QCOMPARE(carried->pending_note, tracking_fixture::FIXED_NOTE);
    QCOMPARE(text_of(entry, "first_seen_at"), QStringLiteral("2025-03-14T09:30:00"));
    // The rebuilt item names the same attachment: its pending entry is found under the same key.
    QCOMPARE(pending_queue::build_pending_entry_from_scan_item_v0(*carried).first, key);
  }

  // Each row gives a partial entry and the values shown for it. The first two can't be rebuilt, so
  // their remaining columns are only placeholders.
  void carryover_fields_data() {
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<bool>("rebuilt");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QDateTime>("received_at");
    QTest::addColumn<QString>("from_name");
    QTest::addColumn<QString>("filename");
    // An invalid QDateTime stands for "no reception time" in the rows below.
    const QDateTime absent;
    QTest::newRow("no source") << QByteArray(R"({"mail_date": "2024-03-01T10:00:00"})") << false << "" << absent << ""
                               << "";
    // A blank attachment id counts as missing: without it the entry names no piece, so nothing is
    // rebuilt even though the message id is there.
    QTest::newRow("source without attachment id")
        << QByteArray(R"({"source": {"message_id": "7", "attachment_id": " "}})") << false << "" << absent << "" << "";
    // The first-seen date feeds only the note, where 2024-02-05 becomes 05/02/2024. It does not
    // replace the missing mail date. With no sender name and no file name, the defaults "Inconnu"
    // and "piece_jointe" appear.
    QTest::newRow("empty mail date: no reception time")
        << QByteArray(R"({"mail_date": "", "first_seen_at": "2024-02-05T09:00:00",
                         "source": {"message_id": "7", "attachment_id": "7|1"}})")
        << true << "Détectée précédemment · depuis le 05/02/2024" << absent << "Inconnu" << "piece_jointe";
    // Without a first-seen date, the note stops before its "depuis le" part. The sender name is
    // read from the entry itself here, and from the source block in the next row.
    QTest::newRow("mail date that does not read: no reception time")
        << QByteArray(R"({"mail_date": "vendredi", "from_name": "Cabinet",
                         "source": {"message_id": "7", "attachment_id": "7|1", "filename": "acte"}})")
        << true << "Détectée précédemment" << absent << "Cabinet" << "acte";
    // A mail date without a time reads as midnight. The first-seen text is not in ISO form, so its
    // day is shown as written, without the time.
    QTest::newRow("first seen in another form shown as it is")
        << QByteArray(R"({"mail_date": "2024-03-01", "first_seen_at": "05/02/2024 09:00",
                         "source": {"message_id": "7", "attachment_id": "7|1", "from_name": "Greffe"}})")
        << true << "Détectée précédemment · depuis le 05/02/2024" << QDateTime(QDate(2024, 3, 1), QTime(0, 0))
        << "Greffe" << "piece_jointe";
  }
  void carryover_fields() {
    QFETCH(QByteArray, entry);
    QFETCH(bool, rebuilt);
    QFETCH(QString, note);
    QFETCH(QDateTime, received_at);
    QFETCH(QString, from_name);
    QFETCH(QString, filename);
    const std::optional<ScannedAttachment> carried =
        pending_queue::pending_entry_to_scanned_attachment(boost::json::parse(entry.toStdString()).as_object());
    QCOMPARE(carried.has_value(), rebuilt);
    // An entry that was not rebuilt has no fields to compare, and reading the empty optional would
    // be undefined behaviour.
    if (!carried) return;
    QCOMPARE(carried->pending_note, note);
    // Validity is compared first, and the times themselves only when one is expected.
    QCOMPARE(carried->received_at().isValid(), received_at.isValid());
    if (received_at.isValid()) QCOMPARE(carried->received_at(), received_at);
    QCOMPARE(carried->mail.from_name, from_name);
    QCOMPARE(carried->mail.filename, filename);
    // None of the rows gives a provider, so each rebuilt item must show the default.
    QCOMPARE(carried->mail.provider, QStringLiteral("unknown"));
  }

  // The group key joins the account scope, in its bar form, with the message id, so all pieces of
  // one mail in one account share a group: 42|2 and 42|5 both fall under "42". A missing scope
  // gives an empty first part, and blanks around the message id are removed, so " 9 " becomes "9".
  void group_key_by_scope_and_message() {
    const auto [key, entry] = pending_queue::build_pending_entry_from_scan_item_v0(scan_item());
    QCOMPARE(pending_queue::pending_group_key_for_entry_v0(entry),
             (std::pair<QString, QString>{"imap|avocat@example.test", "42"}));
    QCOMPARE(pending_queue::pending_group_key_for_entry_v0(json(R"({"source": {"message_id": " 9 "}})")),
             (std::pair<QString, QString>{"", "9"}));
  }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc file is included after
// it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPendingQueue)
#include "test_pending_queue.moc"
