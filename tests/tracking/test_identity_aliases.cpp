// Identity aliases of one occurrence, the keys an item is given where it enters tracking, and
// the de-duplication of lists and of the pending queue.

#include "tracking/account_scopes.h"
#include "tracking/attachment_identity.h"
#include "tracking/attachment_records.h"
#include "tracking/identity_aliases.h"
#include "tracking/state/state_store.h"
#include "sample_records.h"
#include "foundation/zorva_storage_runtime.h"

#include <QFile>
#include <QTest>

#include <boost/json/parse.hpp>

using namespace identity_aliases;
using attachment_records::Attachment;
using attachment_records::ScannedAttachment;
using boost::json::object;
using piece_status::PieceStatus;
using state_store::StateAccess;
using state_store::StateFile;
using state_store::with_state;

// QTest keeps the values of a data row in QVariants, so both types used as columns below have to
// be known to the meta-type system before addColumn and QFETCH can handle them.
Q_DECLARE_METATYPE(ScannedAttachment)
Q_DECLARE_METATYPE(std::vector<ScannedAttachment>)

namespace {

// One attachment of a Gmail account; `folder` only tags the item for the checks.
ScannedAttachment item(const QString& tag, const QString& message_id = QStringLiteral("m1"),
                       const QString& attachment_id = QStringLiteral("2")) {
  return sample_records::scanned_in(QStringLiteral("gmail:a@cabinet.fr"),
                                    {.message_id = message_id,
                                     .attachment_id = attachment_id,
                                     .from_email = QStringLiteral("Client <Client@Exemple.fr>"),
                                     .received_at = QDateTime(QDate(2024, 5, 2), QTime(10, 0), Qt::LocalTime),
                                     .filename = QStringLiteral("Contrat"),
                                     .file_ext = QStringLiteral("pdf"),
                                     .size_kb = 48,
                                     .folder = tag});
}

// Clearing both ids leaves nothing to build an occurrence alias from, which moves the item on to
// the loose key. The item is taken by value, so the caller's own copy keeps its ids.
ScannedAttachment without_ids(ScannedAttachment scan) {
  scan.mail.message_id.clear();
  scan.mail.attachment_id.clear();
  return scan;
}

// Keeps the order of the list, so a comparison of tags checks which items survived and also where
// they stand.
QStringList tags_of(const std::vector<ScannedAttachment>& items) {
  QStringList tags;
  for (const ScannedAttachment& scan : items) tags << scan.mail.folder;
  return tags;
}

// Lists the keys in the order the JSON object iterates them, without sorting, so the comparisons
// that use it are sensitive to order too.
QStringList pending_keys(StateAccess& access) {
  QStringList keys;
  for (const auto& member : access.load_pending_state_v0().at("items").as_object()) {
    keys << QString::fromUtf8(member.key().data(), static_cast<qsizetype>(member.key().size()));
  }
  return keys;
}

}  // namespace

// Qt Test runs each private slot as a test, once per row of the slot with the same name plus
// "_data" where there is one. Rows share the process, so state set by one has to be undone for the
// next.
class TestIdentityAliases : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Runs before each test and each data row. The active scope outlives the row that set it, and
  // without this reset the rows that expect a bare "|mid:" prefix could pick up the scope of an
  // earlier one.
  void init() { account_scopes::set_active_account_scope_v0(std::nullopt); }

  void aliases_data() {
    QTest::addColumn<ScannedAttachment>("scan");
    QTest::addColumn<QString>("active");
    QTest::addColumn<QStringList>("aliases");
    QTest::newRow("both ids: one occurrence alias") << item("a") << QString()
                                                    << QStringList{"gmail:a@cabinet.fr|mid:m1|aid:2"};
    // The message id is present, so the item does not fall back to the loose key either: an
    // unknown attachment id gives an empty list, not a weaker alias.
    QTest::newRow("attachment id unknown: no alias at all") << item("a", "m1", "unknown") << QString() << QStringList();
    // The scope has to be absent from all four fields, otherwise the keys would take it from the
    // item and the active scope would never show.
    ScannedAttachment no_scope = item("a");
    no_scope.mail.provider.clear();
    no_scope.mail.mailbox.clear();
    no_scope.account_scope.clear();
    no_scope.legacy_scope.clear();
    QTest::newRow("no scope anywhere: keys begin with the bar") << no_scope << QString() << QStringList{"|mid:m1|aid:2"};
    QTest::newRow("no scope on the item: the active one")
        << no_scope << QStringLiteral("imap|B@Cabinet.fr") << QStringList{"imap:b@cabinet.fr|mid:m1|aid:2"};
    // The loose key joins scope, sender address, full file name, date and size in KB, all in lower
    // case, hence the small "t" in 2024-05-02t10:00:00.
    QTest::newRow("no ids: the loose key")
        << without_ids(item("a")) << QString()
        << QStringList{"gmail:a@cabinet.fr|loose:client@exemple.fr|contrat.pdf|2024-05-02t10:00:00|48"};
  }
  void aliases() {
    QFETCH(ScannedAttachment, scan);
    QFETCH(QString, active);
    QFETCH(QStringList, aliases);
    if (!active.isEmpty()) account_scopes::set_active_account_scope_v0(active);
    QCOMPARE(scan_item_identity_keys_v0(scan), aliases);
  }

  // The keys given where an item enters tracking are those its fields give, for the item and for
  // its display row; a scope token that follows the active scope is not kept with them.
  void filled_keys_data() { aliases_data(); }
  void filled_keys() {
    QFETCH(ScannedAttachment, scan);
    QFETCH(QString, active);
    QFETCH(QStringList, aliases);
    std::vector<ScannedAttachment> items{scan};
    // The keys are filled while no scope is active, and the scope is set only afterwards. The row
    // with the imap scope therefore passes only if the scope is looked up when the aliases are
    // read, not frozen at filling time.
    fill_attachment_keys(items);
    if (!active.isEmpty()) account_scopes::set_active_account_scope_v0(active);
    const ScannedAttachment& keyed = items.front();
    QVERIFY(keyed.keys && keyed.row_keys);
    // The vector holds a copy, so scan itself was never filled. Asking for its keys throws instead
    // of computing them on the spot.
    QVERIFY_THROWS_EXCEPTION(std::logic_error, attachment_records::keys_of(scan));
    QCOMPARE(scan_item_identity_keys_v0(keyed), aliases);
    QCOMPARE(identity_aliases_of_keys(attachment_records::keys_of(keyed)), aliases);
    const auto bare = attachment_records::fields_of(scan);
    const auto filled = attachment_records::fields_of(keyed);
    // A sender other than the item's own must give a new match key, whether it is built from the
    // stored keys or from bare fields. Returning the stored match key unchanged would fail here.
    QCOMPARE(attachment_identity::match_key_with_sender(attachment_records::keys_of(keyed), "Autre <autre@exemple.fr>"),
             attachment_identity::build_attachment_match_key_v0(bare, "Autre <autre@exemple.fr>"));
    QCOMPARE(attachment_identity::attachment_keys_of(bare).match_key, attachment_records::keys_of(keyed).match_key);
    QCOMPARE(attachment_identity::build_attachment_fingerprint_v0(filled),
             attachment_identity::build_attachment_fingerprint_v0(bare));
    QCOMPARE(attachment_identity::build_attachment_match_key_v0(filled, "Autre <autre@exemple.fr>"),
             attachment_identity::build_attachment_match_key_v0(bare, "Autre <autre@exemple.fr>"));
    QCOMPARE(attachment_identity::build_attachment_match_key_v0(filled, "client@exemple.fr"),
             attachment_identity::build_attachment_match_key_v0(bare));
    // The display row made from a keyed item carries keys of its own. Its fingerprint, match key
    // and aliases must equal those of a row made from the unkeyed item.
    const Attachment row = attachment_records::scanned_attachment_to_attachment(keyed);
    const Attachment bare_row = attachment_records::scanned_attachment_to_attachment(scan);
    QVERIFY(row.keys.has_value());
    QCOMPARE(attachment_identity::build_attachment_fingerprint_v0(attachment_records::fields_of(row)),
             attachment_identity::build_attachment_fingerprint_v0(attachment_records::fields_of(bare_row)));
    QCOMPARE(attachment_identity::build_attachment_match_key_v0(attachment_records::fields_of(row)),
             attachment_identity::build_attachment_match_key_v0(attachment_records::fields_of(bare_row)));
    QCOMPARE(attachment_identity_aliases_v0(attachment_records::fields_of(row)),
             attachment_identity_aliases_v0(attachment_records::fields_of(bare_row)));
  }

  void entry_aliases_read_the_source_block_and_the_fingerprint() {
    // The account scope is empty, so the scope in the expected alias comes from the provider and
    // mailbox of the source block.
    const object entry = boost::json::parse(R"({
        "account_scope": "", "sender": "client@exemple.fr", "original_filename": "Contrat .PDF",
        "mail_date": "2024-05-02T10:00:00", "size": 48, "fingerprint": "abc",
        "source": {"provider": "gmail", "mailbox": "a@cabinet.fr", "message_id": "m1", "attachment_id": "unknown"}})")
                             .as_object();
    // The occurrence key ends with ":unknown" yet names both ids: no loose key is added.
    QCOMPARE(attachment_identity_aliases_v0(record_fields::RecordFields(entry)),
             QStringList{"gmail:a@cabinet.fr|fp:abc"});
    // A scanned form without ids, with the entry, gives its loose key from the entry's fields.
    ScannedAttachment scan = without_ids(item("a"));
    // Size 0 sets the scan apart from the entry, whose size is 48, so the two loose keys below
    // differ and each can be traced to its origin.
    scan.mail.size_kb = 0;
    object loose_entry = entry;
    // With the attachment id absent, rather than "unknown" as above, the entry does get a loose
    // key. "Contrat .PDF" loses the space before its extension and becomes contrat.pdf.
    loose_entry["source"].as_object().erase("attachment_id");
    QCOMPARE(scan_item_identity_keys_v0(scan, &loose_entry),
             (QStringList{"gmail:a@cabinet.fr|loose:client@exemple.fr|contrat.pdf|2024-05-02t10:00:00|48",
                          "gmail:a@cabinet.fr|loose:client@exemple.fr|contrat.pdf|2024-05-02t10:00:00|0",
                          "gmail:a@cabinet.fr|fp:abc"}));
  }

  void scanned_list_data() {
    QTest::addColumn<std::vector<ScannedAttachment>>("items");
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("two parts of one mail, same name and size") << std::vector{item("a", "m1", "2"), item("b", "m1", "3")}
                                                               << QStringList{"a", "b"};
    QTest::newRow("no ids: merged by scope, sender, name, date and size")
        << std::vector{without_ids(item("a")), [] {
             // The sender and the name differ only in form from those of item "a", so both
             // normalise to the same loose key and the two items merge.
             ScannedAttachment other = without_ids(item("b"));
             other.mail.from_email = QStringLiteral("client@exemple.fr");
             other.mail.filename = QStringLiteral("CONTRAT");
             return other;
           }()}
        << QStringList{"a"};
    // Such items have no alias, so there is nothing through which they could match each other,
    // even with all other fields equal.
    QTest::newRow("unknown attachment id is never merged")
        << std::vector{item("a", "m1", "unknown"), item("b", "m1", "unknown")} << QStringList{"a", "b"};
    const auto with_status = [](ScannedAttachment scan, PieceStatus status) {
      scan.status = status;
      return scan;
    };
    // The winner takes the place of the item it replaces: "to file" comes last in the input yet is
    // listed before "x", because "ignored" had opened the first slot.
    QTest::newRow("to file wins over ignored, ignored first")
        << std::vector{with_status(item("ignored"), PieceStatus::IGNOREE), item("x", "m9", "1"),
                       with_status(item("to file"), PieceStatus::A_RANGER)}
        << QStringList{"to file", "x"};
    QTest::newRow("to file wins over ignored, to file first")
        << std::vector{with_status(item("to file"), PieceStatus::A_RANGER),
                       with_status(item("ignored"), PieceStatus::IGNOREE)}
        << QStringList{"to file"};
    QTest::newRow("equal status: the more complete")
        << std::vector{item("plain"), [&] {
             // Both items have the same status and date, so the pending note alone makes the
             // second one more complete.
             ScannedAttachment noted = item("noted");
             noted.pending_note = QStringLiteral("note");
             return noted;
           }()}
        << QStringList{"noted"};
    QTest::newRow("equal status and score: received later")
        << std::vector{item("earlier"), [&] {
             ScannedAttachment later = item("later");
             later.mail.received_at = later.received_at().addSecs(60);
             return later;
           }()}
        << QStringList{"later"};
    QTest::newRow("everything equal: the first stays") << std::vector{item("first"), item("second")}
                                                       << QStringList{"first"};
  }
  void scanned_list() {
    QFETCH(std::vector<ScannedAttachment>, items);
    QFETCH(QStringList, kept);
    QCOMPARE(tags_of(dedupe_scanned_attachments_v0(items)), kept);
  }

  // Candidate 0 opens a slot under "x". Candidate 1 matches it and wins by status, but its "y" is
  // not registered, so candidate 2 opens a second slot. The result holds the indexes of the
  // survivors, 1 and 2; had "y" been registered, a single slot would remain.
  void only_the_opener_of_a_slot_registers_aliases() {
    const std::vector<DedupeCandidate> candidates{
        {.aliases = {"x"}, .status = PieceStatus::IGNOREE},
        {.aliases = {"x", "y"}, .status = PieceStatus::A_RANGER},
        {.aliases = {"y"}, .status = PieceStatus::A_RANGER},
    };
    QCOMPARE(dedupe_slots_by_identity_aliases(candidates), (std::vector<std::size_t>{1, 2}));
  }

  void display_list_is_deduplicated_then_sorted() {
    const auto shown = [](const QString& name, const QString& message_id, int day) {
      Attachment attachment;
      attachment.filename = name;
      attachment.extension = QStringLiteral("pdf");
      attachment.provider = QStringLiteral("gmail");
      attachment.mailbox = QStringLiteral("a@cabinet.fr");
      attachment.message_id = message_id;
      attachment.attachment_id = QStringLiteral("1");
      attachment.received_at = QDateTime(QDate(2024, 5, day), QTime(9, 0), Qt::LocalTime);
      return attachment;
    };
    attachment_records::Sender sender;
    // The two "b" entries share message and attachment ids and collapse into one. The rest sort by
    // latest date first, then by name regardless of case: alpha and Zeta are both of day 3, and a
    // plain character comparison would put "Z" before "a".
    sender.attachments = {shown("b", "m1", 1), shown("Zeta", "m2", 3), shown("alpha", "m3", 3), shown("b", "m1", 1)};
    dedupe_sender_attachments_v0(sender);
    QStringList names;
    for (const Attachment& attachment : sender.attachments) names << attachment.full_name();
    QCOMPARE(names, (QStringList{"alpha.pdf", "Zeta.pdf", "b.pdf"}));
  }

  void pending_twins_data() {
    QTest::addColumn<QString>("first_note");
    QTest::addColumn<QString>("second_note");
    QTest::addColumn<QString>("survivor");
    // The twins differ only in their note, so the note decides the length of the JSON text: 6
    // characters against 1 here.
    QTest::newRow("the longer JSON text stays") << "longer" << "x" << "first";
    QTest::newRow("equal lengths: the later stays") << "ab" << "cd" << "second";
    // Lengths count characters: "éé" is 2 characters (4 bytes), "abc" is 3.
    QTest::newRow("characters, not bytes") << "abc" << "éé" << "first";
  }
  void pending_twins() {
    QFETCH(QString, first_note);
    QFETCH(QString, second_note);
    QFETCH(QString, survivor);
    // The stored pending file is removed before the cache is reset, so that the entries of an
    // earlier row cannot be loaded back from disk.
    QFile::remove(zorva_storage_runtime::production_path_for(state_store::state_file_name(StateFile::PENDING)));
    with_state([&](StateAccess& access) {
      // Also covers a row that failed earlier: a failing QCOMPARE returns from the lambda and
      // skips the reset at its end.
      access.reset_pending_state_cache_v0();
      const auto entry = [](const QString& note) {
        return object{{"account_scope", "gmail|a@cabinet.fr"},
                      {"note", note.toStdString()},
                      {"source", object{{"message_id", "m1"}, {"attachment_id", "2"}}}};
      };
      access.put_item(StateFile::PENDING, "items", "first", entry(first_note));
      // Another message, so not a twin. It sits between the two twins, which lets the key
      // comparison check that the survivors keep their relative order.
      access.put_item(StateFile::PENDING, "items", "other",
                      object{{"account_scope", "gmail|a@cabinet.fr"},
                             {"source", object{{"message_id", "m2"}, {"attachment_id", "2"}}}});
      access.put_item(StateFile::PENDING, "items", "second", entry(second_note));
      // The return value is the number of entries removed. The second call below returns 0, as one
      // pass leaves no twins behind.
      QCOMPARE(dedupe_pending_state_items_v0(access), 1);
      QCOMPARE(pending_keys(access), (survivor == "first" ? QStringList{"first", "other"} : QStringList{"other", "second"}));
      QCOMPARE(dedupe_pending_state_items_v0(access), 0);
      access.reset_pending_state_cache_v0();
    });
  }
};

// The tests need no widgets or display, so the main function is the one without a GUI. The moc
// output is included after it because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestIdentityAliases)
#include "test_identity_aliases.moc"
