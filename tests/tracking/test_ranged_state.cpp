// Filed entries: recognition of the displayed form with its upgrade, lookups that never save,
// manual marks, the preferred client, a refused save reported to the caller, opening.

#include "tracking/state/ignored_state.h"
#include "tracking/state/ranged_state.h"
#include "tracking_fixture.h"

#include <QTemporaryDir>
#include <QTest>

using attachment_records::Attachment;
using attachment_records::ScannedAttachment;
using tracking_fixture::FILED_FILE;
using tracking_fixture::scan_item;

namespace {

// A missing field and one that is not a string both come back empty, so an empty result does not
// tell whether the field exists.
QString text_of(const boost::json::object& entry, std::string_view name) {
  const boost::json::value* value = entry.if_contains(name);
  return value != nullptr && value->is_string() ? QString::fromStdString(std::string(value->as_string())) : QString();
}

// Holds the fields that the client history is tested with. There is no fingerprint or match key,
// so such an entry is no use for recognising an attachment.
boost::json::object filed_entry(const QString& sender, const QString& scope, const QString& client,
                                const QString& ranged_at, bool manual_mark = false) {
  return {{"sender", sender.toStdString()},         {"client_name", client.toStdString()},
          {"manual_mark", manual_mark},             {"ranged_at", ranged_at.toStdString()},
          {"status", "ranged"},                     {"account_scope", scope.toStdString()}};
}

}  // namespace

class TestRangedState : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Clears the state before each test function, which the tests rely on when they take the first
  // stored entry as their own.
  void init() { tracking_fixture::reset_state(); }
  void displayed_form_recognised_and_upgraded_once();
  void manual_mark_removal();
  void preferred_client_data();
  void preferred_client();
  void client_from_destination_data();
  void client_from_destination();
  void refused_save_is_returned_and_leaves_the_run_set();
  void opening_checks_the_path();
  void statuses_of_a_sender_card();
};

void TestRangedState::displayed_form_recognised_and_upgraded_once() {
  const ScannedAttachment item = scan_item(QStringLiteral("3"), QStringLiteral("acte"), QStringLiteral("pdf"));
  QVERIFY(ranged_state::register_attachment_ranged_v0(
      attachment_records::fields_of(item),
      {.target_pdf_path = QStringLiteral("/nulle/part/acte.pdf"), .final_pdf_name = QStringLiteral("acte.pdf"),
       .sender = item.mail.from_email, .client_name = QStringLiteral("Durand")}));
  // begin() is valid because the registration above succeeded and left one entry. The fingerprint
  // is kept as the reference for the checks after the upgrade.
  const QString scan_fingerprint = text_of(tracking_fixture::stored_map(FILED_FILE, "items").begin()->value().as_object(),
                                           "fingerprint");

  // A new run: the displayed form has another fingerprint (no sender field), same match key.
  filed_run_set::session_filed_clear();
  // The sender is missing from this form, which is why the calls below pass the address
  // separately.
  const Attachment displayed = attachment_records::scanned_attachment_to_attachment(item);
  const auto fields = attachment_records::fields_of(displayed);
  // The baseline for the save counts: the lookup must leave it as it is, and the first recognition
  // may raise it by one.
  int saves = tracking_fixture::save_count(FILED_FILE);
  const auto looked_up = ranged_state::lookup_ranged_state_entry_v0(fields, item.mail.from_email);
  QVERIFY(looked_up);
  QCOMPARE(text_of(*looked_up, "fingerprint"), scan_fingerprint);
  // A lookup can find the entry by its match key without upgrading it, so code that just reads
  // causes no write.
  QCOMPARE(tracking_fixture::save_count(FILED_FILE), saves);

  // Unlike the lookup, this question upgrades the entry it finds and saves it at once.
  QVERIFY(ranged_state::is_attachment_known_ranged_v0(fields, item.mail.from_email));
  QCOMPARE(tracking_fixture::save_count(FILED_FILE), saves + 1);
  const boost::json::object items = tracking_fixture::stored_map(FILED_FILE, "items");
  QCOMPARE(items.size(), std::size_t(1));
  // The upgrade changes the fingerprint inside the entry but not the key it is stored under. After
  // it the two differ, so a key must not be rebuilt from the entry's fingerprint.
  QCOMPARE(QString::fromStdString(std::string(items.begin()->key())), scan_fingerprint);
  QVERIFY(text_of(items.begin()->value().as_object(), "fingerprint") != scan_fingerprint);

  // The stored fingerprint now fits the displayed form, so asking again finds nothing to upgrade
  // and the count stays at one save.
  QVERIFY(ranged_state::is_attachment_known_ranged_v0(fields, item.mail.from_email));
  QCOMPARE(tracking_fixture::save_count(FILED_FILE), saves + 1);
  // Gives the key in the map, which is still the fingerprint of the scan form, and not the one now
  // stored in the entry.
  QCOMPARE(ranged_state::find_ranged_state_item_key_v0(fields, item.mail.from_email), std::optional(scan_fingerprint));
}

void TestRangedState::manual_mark_removal() {
  const ScannedAttachment marked = scan_item(QStringLiteral("4"), QStringLiteral("note"), QStringLiteral("txt"));
  const ScannedAttachment filed = scan_item(QStringLiteral("5"), QStringLiteral("acte"), QStringLiteral("pdf"));
  // A manual mark has no target file: the user states that the piece is filed, and no path is
  // given.
  QVERIFY(ranged_state::register_attachment_ranged_v0(attachment_records::fields_of(marked),
                                                      {.sender = marked.mail.from_email, .manual_mark = true}));
  QVERIFY(ranged_state::register_attachment_ranged_v0(
      attachment_records::fields_of(filed),
      {.target_pdf_path = QStringLiteral("/dossiers/Durand/acte.pdf"), .sender = filed.mail.from_email}));
  const boost::json::object items = tracking_fixture::stored_map(FILED_FILE, "items");
  // The mark was registered first, so it is the first entry. The reference points into the local
  // copy of the map, which lives to the end of the test.
  const boost::json::object& mark = items.begin()->value().as_object();
  // Both names of the flag are written, so a reader of either one finds the mark.
  QVERIFY(mark.at("manual_mark").as_bool() && mark.at("manually_marked_ranged").as_bool());
  QCOMPARE(text_of(mark, "target_pdf_path"), QString());

  QVERIFY(ranged_state::is_attachment_manual_ranged_v0(attachment_records::fields_of(marked), marked.mail.from_email));
  // The last argument limits the removal to manual marks. The same call for the piece with a real
  // target, on the next line, returns false and leaves its entry in place.
  QVERIFY(ranged_state::unregister_attachment_ranged_v0(attachment_records::fields_of(marked), marked.mail.from_email, true));
  QVERIFY(!ranged_state::unregister_attachment_ranged_v0(attachment_records::fields_of(filed), filed.mail.from_email, true));
  QCOMPARE(tracking_fixture::stored_map(FILED_FILE, "items").size(), std::size_t(1));
  QVERIFY(ranged_state::is_attachment_known_ranged_v0(attachment_records::fields_of(filed), filed.mail.from_email));
}

void TestRangedState::preferred_client_data() {
  QTest::addColumn<QString>("scope");
  QTest::addColumn<QStringList>("folders");
  QTest::addColumn<QString>("expected");
  // Lists each client of the stored history, so when Petit or Roux is not chosen, the folder list
  // is not the reason.
  const QStringList all{"Durand", "MARTIN", "Petit", "Roux"};
  QTest::newRow("later client, listed in another case") << "imap:avocat@example.test" << all << "MARTIN";
  // Petit is listed and has a later date than Durand, but its entry is a manual mark and does not
  // count as a choice of client.
  QTest::newRow("later client not listed") << "imap:avocat@example.test" << QStringList{"Durand", "Petit"} << "Durand";
  QTest::newRow("older scope form given") << "imap|avocat@example.test" << all << "MARTIN";
  // Without folders there is no client to propose, whatever the history says.
  QTest::newRow("no folder") << "imap:avocat@example.test" << QStringList{} << "";
}

void TestRangedState::preferred_client() {
  QFETCH(QString, scope);
  QFETCH(QStringList, folders);
  QFETCH(QString, expected);
  const QString sender = QStringLiteral("greffe@tribunal.test");
  const QString older_form = QStringLiteral("imap|avocat@example.test");
  // Written directly so that the dates are fixed. For the first row, "d" is the latest but belongs
  // to another account, "c" is a manual mark, and "b" of 20 November beats "a" of 2 November. The
  // sender of "b" matches despite its display name and capitals, and the answer takes the spelling
  // of the folder list: "MARTIN".
  tracking_fixture::write_document(
      FILED_FILE,
      {{"version", 1},
       {"items",
        {{"a", filed_entry(sender, older_form, "Durand", "2026-11-02T10:00:00")},
         {"b", filed_entry("Greffe <GREFFE@tribunal.test>", older_form, "Martin", "2026-11-20T10:00:00")},
         {"c", filed_entry(sender, older_form, "Petit", "2026-12-01T10:00:00", true)},
         {"d", filed_entry(sender, "imap|associe@example.test", "Roux", "2026-12-05T10:00:00")}}}});
  const auto found = ranged_state::find_preferred_client_from_ranged_history_v0(scope, sender, folders);
  // value_or makes a missing result and an empty name look alike, so the row without folders
  // accepts either.
  QCOMPARE(found.value_or(QString()), expected);
}

void TestRangedState::client_from_destination_data() {
  QTest::addColumn<QString>("destination");
  QTest::addColumn<QString>("expected");
  // The client is the first folder below the root, however deep the destination lies.
  QTest::newRow("client subfolder") << "/cabinet/Durand/2026/Procédure" << "Durand";
  // The root gives "." and not an empty text, so a caller that tests for empty alone would take
  // the dot for a client name.
  QTest::newRow("the root itself") << "/cabinet" << ".";
  QTest::newRow("outside the root") << "/ailleurs/Durand" << "";
  // "/cabinet2" begins with the same characters as "/cabinet" but lies beside it, so comparing the
  // start of the text is not enough.
  QTest::newRow("sibling with the root as prefix") << "/cabinet2/Durand" << "";
}

void TestRangedState::client_from_destination() {
  QFETCH(QString, destination);
  QFETCH(QString, expected);
  QCOMPARE(ranged_state::client_name_from_destination_v0(QStringLiteral("/cabinet"), destination), expected);
}

void TestRangedState::refused_save_is_returned_and_leaves_the_run_set() {
  const ScannedAttachment first = scan_item(QStringLiteral("6"), QStringLiteral("acte"), QStringLiteral("pdf"));
  QVERIFY(ranged_state::register_attachment_ranged_v0(attachment_records::fields_of(first), {.sender = first.mail.from_email}));
  // Another process rewrites the file after this one loaded it: the next save is a conflict.
  const boost::json::object on_disk = tracking_fixture::stored_document(FILED_FILE);
  // The first entry disappears from the file while this process still holds the version that
  // contains it.
  tracking_fixture::write_document(FILED_FILE, {{"version", 1}, {"items", boost::json::object{}}});

  const ScannedAttachment second = scan_item(QStringLiteral("7"), QStringLiteral("jugement"), QStringLiteral("pdf"));
  const auto fields = attachment_records::fields_of(second);
  QVERIFY(!ranged_state::register_attachment_ranged_v0(fields, {.sender = second.mail.from_email}));
  // The run's set may be marked only once the save has succeeded. Otherwise the piece would show
  // as filed until the next start with nothing on disk behind it.
  QVERIFY(!ranged_state::is_attachment_session_ranged_v0(fields));
  QVERIFY(!ranged_state::attachment_should_show_as_ranged_v0(fields, second.mail.from_email));
  // The other writer's empty map is still there: neither the new entry nor the old one was written
  // over it.
  QCOMPARE(tracking_fixture::stored_map(FILED_FILE, "items").size(), std::size_t(0));
  QVERIFY(on_disk.at("items").as_object().size() == 1);

  // A document found in the client folder whose registration is refused keeps its pending entry.
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("jugement.pdf"));
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write("%PDF-1.4 jugement");
  file.close();
  // Loads the current file first, so that the rewrite on the next line is a change this process
  // has not seen.
  state_store::with_state([](state_store::StateAccess& access) { access.load_ranged_state_v0(); });
  // The items are the same as before. The extra member "x" makes the content differ, and that is
  // enough for the next save to be refused.
  tracking_fixture::write_document(FILED_FILE, {{"version", 1}, {"items", boost::json::object{}}, {"x", 1}});
  ScannedAttachment third = second;
  QVERIFY(!ranged_state::persist_existing_client_file_ranged_v0(third, path, {.sender = second.mail.from_email}));
  // A path with no file behind it is refused too, so false alone does not tell a caller which of
  // the two reasons applied.
  QVERIFY(!ranged_state::persist_existing_client_file_ranged_v0(third, folder.filePath("absent.pdf")));
  // The same call as the refused one now succeeds: after a conflict the next attempt starts from
  // the other writer's content, so a retry is possible.
  QVERIFY(ranged_state::persist_existing_client_file_ranged_v0(third, path, {.sender = second.mail.from_email}));
  // Copied by value, because the map returned by stored_map is a temporary and a reference into it
  // would dangle after this line.
  const boost::json::object entry = tracking_fixture::stored_map(FILED_FILE, "items").begin()->value().as_object();
  QVERIFY(entry.at("existing_client_file_resolved").as_bool());
  // A SHA-256 digest in hexadecimal has 64 characters, so this shows that a digest was stored
  // without fixing its value.
  QCOMPARE(text_of(entry, "content_sha256").size(), 64);
}

void TestRangedState::opening_checks_the_path() {
  QStringList opened;
  // Stands in for the desktop and notes the paths it receives, so no window opens during the test.
  const system_opener::Opener record = [&](const QString& path) { opened << path; };
  try {
    ranged_state::open_folder_default(QString(), record);
    QFAIL("an empty path must be refused");
  } catch (const ranged_state::OpenTargetMissing& error) {
    // An empty path is shown as "(vide)", so the message does not end in a blank after the colon.
    QCOMPARE(error.message(), QStringLiteral("Dossier introuvable : (vide)"));
  }
  QTemporaryDir folder;
  try {
    ranged_state::open_file_default(folder.filePath("absent.pdf"), record);
    QFAIL("a missing file must be refused");
  } catch (const ranged_state::OpenTargetMissing& error) {
    QCOMPARE(error.message(), QStringLiteral("Fichier introuvable : ") + folder.filePath("absent.pdf"));
  }
  // Both refusals came before the opener was called, so a wrong path never reaches the desktop.
  QVERIFY(opened.isEmpty());
  ranged_state::open_folder_default(folder.path(), record);
  QCOMPARE(opened, QStringList{folder.path()});
}

void TestRangedState::statuses_of_a_sender_card() {
  const QString sender = QStringLiteral("logo@cabinet.test");
  ScannedAttachment ignored_item = scan_item(QStringLiteral("1"), QStringLiteral("logo"), QStringLiteral("png"));
  // Registered as logo.png. The first row of the card has to agree with this in name, extension
  // and sender to be recognised.
  ignored_state::register_attachment_ignored_v0(ignored_item, {.sender = sender});
  std::vector<Attachment> card;
  for (const QString& id : {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")}) {
    card.push_back(attachment_records::scanned_attachment_to_attachment(
        scan_item(id, id == QLatin1String("1") ? QStringLiteral("logo") : QStringLiteral("piece") + id,
                  QStringLiteral("pdf")),
        true));
  }
  // The loop gives each row the extension pdf. This one is corrected to fit the registration
  // above.
  card[0].extension = QStringLiteral("png");
  card[1].status = piece_status::PieceStatus::ERREUR;
  // Marked for this run alone, with no entry in the file: the set of the run is enough to show a
  // row as filed.
  ranged_state::mark_attachment_session_ranged_v0(attachment_records::fields_of(card[2]));
  // A status with nothing behind it: no ignored entry exists for this row.
  card[3].status = piece_status::PieceStatus::IGNOREE;

  // Changes the rows in place. Row 0 becomes ignored from the stored state, row 1 keeps its error
  // and row 2 becomes filed from the run's set.
  ranged_state::normalize_real_attachment_statuses_v0(card, sender);
  QCOMPARE(card[0].status, piece_status::PieceStatus::IGNOREE);
  QVERIFY(!card[0].selected);
  QCOMPARE(card[1].status, piece_status::PieceStatus::ERREUR);
  QCOMPARE(card[2].status, piece_status::PieceStatus::DEJA_RANGEE);
  // The ignored status is not taken from the row itself: without a stored entry the piece goes
  // back to being one to file.
  QCOMPARE(card[3].status, piece_status::PieceStatus::A_RANGER);
}

QTEST_GUILESS_MAIN(TestRangedState)
#include "test_ranged_state.moc"
