// History of filed and ignored pieces over fixture state files in the isolated data folder.

#include "tracking/account_scopes.h"
#include "tracking/history_model.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "tracking/state/state_store.h"
#include "tracking/tracking_settings.h"
#include "test_support.h"
#include "tracking_fixture.h"
#include "foundation/zorva_json_text.h"
#include "foundation/zorva_storage_runtime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <boost/json/parse.hpp>

using history_model::HistoryItem;
using history_model::HistorySenderGroup;

namespace {

const QString canonical_scope = QStringLiteral("gmail:me@firm.fr");
// Noon on 15 June is exactly 29 days after r1 was filed (17 May at noon), while i1, ignored on 15
// May, lies beyond 30 days. A fixed time keeps the period tests independent of the day they run.
const QDateTime fixed_now(QDate(2024, 6, 15), QTime(12, 0));

void write_state(const QString& name, const char* json) {
  tracking_fixture::write_document(name, boost::json::parse(json).as_object());
}

// Two accounts side by side; the firm's entries use both scope forms, one has no date at all,
// one is dated with an offset and one with "Z".
void write_fixture() {
  // r1 has spaces to trim, r2 belongs to the other account, r3 names its account by provider and
  // mailbox only and its date by "handled_at", and r4 is not an object and must be passed over.
  write_state(QStringLiteral("ranged_attachments_state.json"), R"({"version": 1, "items": {
    "r1": {"account_scope": "gmail|me@firm.fr", "sender": " Alice <alice@client.fr> ", "original_filename": " Contrat.pdf ",
           "mail_date": "2024-05-16T09:00:00", "ranged_at": "2024-05-17T12:00:00",
           "destination_folder": "/clients/Dupont", "target_pdf_path": "/clients/Dupont/Contrat.pdf"},
    "r2": {"account_scope": "imap|other@elsewhere.fr", "sender": "alice@client.fr", "original_filename": "Autre.pdf",
           "ranged_at": "2024-06-14T12:00:00"},
    "r3": {"provider": "gmail", "mailbox": "me@firm.fr", "sender": "carol@client.fr", "original_filename": "Bilan.xlsx",
           "handled_at": "2024-06-10T08:00:00+02:00"},
    "r4": "not an entry"
  }})");
  // i2 has only an unreadable mail date, so it counts as undated; i3 has no sender and joins no
  // group; i4 has "created_at" as its only date, which then serves as the action date.
  write_state(QStringLiteral("ignored_attachments_state.json"), R"({"version": 1, "items": {
    "i1": {"account_scope": "gmail|me@firm.fr", "sender": "alice@client.fr", "original_filename": "logo.png",
           "ignored_at": "2024-05-15T11:00:00Z"},
    "i2": {"account_scope": "gmail|me@firm.fr", "sender": "Bob <bob@client.fr>", "original_filename": "note.txt",
           "mail_date": "inconnu"},
    "i3": {"account_scope": "gmail|me@firm.fr", "sender": "", "original_filename": "orphan.pdf",
           "ignored_at": "2024-06-01T10:00:00"},
    "i4": {"account_scope": "gmail|me@firm.fr", "sender": "carol@client.fr", "original_filename": "sign.gif",
           "created_at": "2024-06-10T07:30:00Z"}
  }, "content_rules": {}, "occurrence_content_sha": {}})");
  // The history reads documents held in memory, so files written behind its back are not seen
  // before a reload.
  history_model::reload_history_local_state_cache_v0();
}

// Keeps the order of the groups, so comparing the list checks the sorting as well as the content.
QStringList group_emails(const std::vector<HistorySenderGroup>& groups) {
  QStringList emails;
  for (const HistorySenderGroup& group : groups) emails << group.email;
  return emails;
}

QStringList item_ids(const HistorySenderGroup& group) {
  QStringList ids;
  for (const HistoryItem& item : group.items) ids << item.item_id;
  return ids;
}

// The result points into the given vector and is valid only as long as that vector lives
// unchanged; an address without group gives nullptr.
const HistorySenderGroup* find_group(const std::vector<HistorySenderGroup>& groups, const QString& email) {
  for (const HistorySenderGroup& group : groups) {
    if (group.email == email) return &group;
  }
  return nullptr;
}

// The raw entry of every cached item, by status and key.
QMap<QString, const boost::json::value*> cached_entries_by_id(history_model::HistoryGroupsCache& cache) {
  // The key joins status and entry key, as in "rangedr1" or "ignoredi1", so equal keys in the two
  // documents stay apart. The value is the address of the entry held by the item: an item taken
  // over keeps it, which is how the tests tell reuse from rebuilding.
  QMap<QString, const boost::json::value*> entries;
  for (const HistorySenderGroup& group : cache.groups(canonical_scope)) {
    for (const HistoryItem& item : group.items) entries.insert(item.status + item.item_id, item.raw_entry.get());
  }
  return entries;
}

// The cached groups are those a whole build gives.
void compare_with_a_whole_build(history_model::HistoryGroupsCache& cache) {
  // Built directly from the loaded documents without the cache, so it is an independent reference
  // for the result that the cache puts together from older items.
  const std::vector<HistorySenderGroup> whole = history_model::build_history_groups_v0(canonical_scope);
  // A reference into the cache, valid here because nothing below asks the cache for groups again.
  const std::vector<HistorySenderGroup>& cached = cache.groups(canonical_scope);
  // Comes first because it also proves equal lengths, which the indexing below needs. A failing
  // check leaves only this helper; the calling test goes on but is marked as failed.
  QCOMPARE(group_emails(cached), group_emails(whole));
  for (std::size_t index = 0; index < whole.size(); ++index) {
    QCOMPARE(cached[index].display_name, whole[index].display_name);
    QCOMPARE(cached[index].ranged_count, whole[index].ranged_count);
    QCOMPARE(cached[index].ignored_count, whole[index].ignored_count);
    QCOMPARE(cached[index].last_action_at, whole[index].last_action_at);
    // Equal id lists mean equal item counts, so the inner loop cannot index past the cached items.
    QCOMPARE(item_ids(cached[index]), item_ids(whole[index]));
    for (std::size_t item = 0; item < whole[index].items.size(); ++item) {
      QCOMPARE(cached[index].items[item].original_filename, whole[index].items[item].original_filename);
    }
  }
}

}  // namespace

class TestHistoryModel : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Runs before each test and data row: neither documents in memory nor an active scope set by one
  // test, as scope_of_the_history does, reach the next.
  void init() {
    history_model::reset_all_attachment_state_caches_v0();
    account_scopes::set_active_account_scope_v0(std::nullopt);
  }

  void groups_follow_the_canonical_scope_and_sort_newest_first() {
    write_fixture();
    const std::vector<HistorySenderGroup> groups = history_model::build_history_groups_v0(canonical_scope);
    // Carol acted on 10 June (06:00 UTC and 07:30 UTC), Alice on 17 May, Bob never: last.
    QCOMPARE(group_emails(groups),
             (QStringList{QStringLiteral("carol@client.fr"), QStringLiteral("alice@client.fr"),
                          QStringLiteral("bob@client.fr")}));
    const HistorySenderGroup& carol = groups[0];
    // 07:30 UTC is later than 08:00+02:00 (06:00 UTC), although its local text reads earlier.
    QCOMPARE(item_ids(carol), (QStringList{QStringLiteral("i4"), QStringLiteral("r3")}));
    // The date of the group is that of its latest action, here i4. QDateTime compares instants, so
    // the expected value can be given in UTC.
    QCOMPARE(carol.last_action_at, QDateTime(QDate(2024, 6, 10), QTime(7, 30), Qt::UTC));
    QCOMPARE(carol.ranged_count, 1);
    QCOMPARE(carol.ignored_count, 1);
    // The group carries the scope that was asked for, although r3 has no scope field and i4 has
    // the form with a bar.
    QCOMPARE(carol.account_scope, canonical_scope);

    const HistorySenderGroup& alice = groups[1];
    QCOMPARE(item_ids(alice), (QStringList{QStringLiteral("r1"), QStringLiteral("i1")}));
    // The sender header of r1 contains a name, yet the group shows the bare address;
    // groups_are_reused_until_what_they_show_changes shows a name arriving through the pending
    // queue.
    QCOMPARE(alice.display_name, QStringLiteral("alice@client.fr"));
    const HistoryItem& filed = alice.items[0];
    QCOMPARE(filed.status, history_model::HISTORY_STATUS_FILED);
    QCOMPARE(filed.original_filename, QStringLiteral("Contrat.pdf"));
    // Only the outer spaces go. The item keeps the whole header, while the group is keyed by the
    // address within it, which is why r1 and i1 meet in one group.
    QCOMPARE(filed.sender, QStringLiteral("Alice <alice@client.fr>"));
    // The filing date wins over the mail date of the same entry, 16 May.
    QCOMPARE(filed.action_date, QStringLiteral("2024-05-17T12:00:00"));
    QCOMPARE(filed.destination_folder, QStringLiteral("/clients/Dupont"));
    // Unlike its group, the item keeps the scope in the form its entry has.
    QCOMPARE(filed.account_scope, QStringLiteral("gmail|me@firm.fr"));
    QVERIFY(filed.raw_entry->as_object().contains("ranged_at"));
    QVERIFY(alice.items[1].destination_folder.isEmpty());

    const HistorySenderGroup& bob = groups[2];
    // An invalid QDateTime stands for "no date", and such a group sorts after the dated ones.
    QVERIFY(!bob.last_action_at.isValid());
    QVERIFY(!history_model::history_item_action_datetime_v0(bob.items[0]).isValid());
    // The form with a bar gives as many groups as the colon form.
    QCOMPARE(history_model::build_history_groups_v0(QStringLiteral("gmail|me@firm.fr")).size(), groups.size());
  }

  void unreliable_scope_builds_nothing() {
    write_fixture();
    QVERIFY(history_model::build_history_groups_v0(QString()).empty());
    // The provider repeated where the address should be does not identify an account; neither does
    // "nobody" below, which has no "@".
    QVERIFY(history_model::build_history_groups_v0(QStringLiteral("gmail|gmail")).empty());
    QVERIFY(history_model::build_history_groups_v0(QStringLiteral("gmail:nobody")).empty());
  }

  void period_keeps_29_days_and_drops_31_and_undated() {
    write_fixture();
    const std::vector<HistorySenderGroup> groups = history_model::build_history_groups_v0(canonical_scope);
    // Thirty days before the fixed time is 16 May at noon: r1 (17 May) is inside, i1 (15 May) is
    // outside.
    const auto thirty = history_model::filter_history_groups_by_period_v0(groups, 30, fixed_now);
    // Bob's only piece is undated: his group disappears; Alice keeps the piece filed 29 days
    // ago and loses the one ignored 31 days ago.
    QCOMPARE(group_emails(thirty), (QStringList{QStringLiteral("carol@client.fr"), QStringLiteral("alice@client.fr")}));
    const HistorySenderGroup* alice = find_group(thirty, QStringLiteral("alice@client.fr"));
    QCOMPARE(item_ids(*alice), QStringList{QStringLiteral("r1")});
    // The counts follow the items that are left, so the ignored count falls from 1 to 0 when i1 is
    // dropped.
    QCOMPARE(alice->ignored_count, 0);
    QCOMPARE(alice->ranged_count, 1);
    QCOMPARE(alice->display_name, QStringLiteral("alice@client.fr"));

    // An absent number of days means no limit, and then undated pieces are kept too.
    const auto all = history_model::filter_history_groups_by_period_v0(groups, std::nullopt, fixed_now);
    QCOMPARE(group_emails(all), group_emails(groups));
    const HistoryItem& undated = find_group(groups, QStringLiteral("bob@client.fr"))->items[0];
    QVERIFY(history_model::history_item_within_period_v0(undated, std::nullopt, fixed_now));
    // Even a period of 36500 days, about a century, leaves out an undated item: only the absence
    // of a limit lets it through.
    QVERIFY(!history_model::history_item_within_period_v0(undated, 36500, fixed_now));
  }

  void query_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("matching");
    const QString alice = QStringLiteral("alice@client.fr");
    const QString bob = QStringLiteral("bob@client.fr");
    const QString carol = QStringLiteral("carol@client.fr");
    // Spaces alone count as no query, so the three groups match, in their history order.
    QTest::newRow("blank") << QStringLiteral("  ") << QStringList{carol, alice, bob};
    QTest::newRow("rang: every group with a filed item") << QStringLiteral("rang") << QStringList{carol, alice};
    // The query is trimmed and compared without regard to letter case. Bob appears here and not
    // under "rang", since his only piece is ignored.
    QTest::newRow("ignor: every group with an ignored item") << QStringLiteral(" IGNOR ") << QStringList{carol, alice, bob};
    QTest::newRow("déjà") << QStringLiteral("Déjà") << QStringList{carol, alice};
    QTest::newRow("file name") << QStringLiteral("NOTE.") << QStringList{bob};
    // Found in the folder "/clients/Dupont" of r1: one matching item is enough to keep the group.
    QTest::newRow("destination folder") << QStringLiteral("dupont") << QStringList{alice};
    QTest::newRow("address") << QStringLiteral("carol@") << QStringList{carol};
    QTest::newRow("nothing") << QStringLiteral("zzz") << QStringList{};
  }

  void query() {
    QFETCH(QString, query);
    QFETCH(QStringList, matching);
    write_fixture();
    QStringList found;
    for (const HistorySenderGroup& group : history_model::build_history_groups_v0(canonical_scope)) {
      // The function judges one group at a time, so the matches keep the order of the history.
      if (history_model::history_group_matches_query_v0(group, query)) found << group.email;
    }
    QCOMPARE(found, matching);
  }

  void account_label_data() {
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QString>("label");
    QTest::newRow("empty") << QString() << QStringLiteral("non identifié");
    // The provider is shown with a capital first letter and the rest in lower case, whatever its
    // case in the scope.
    QTest::newRow("older form") << QStringLiteral("gMAIL|me@firm.fr") << QStringLiteral("Gmail me@firm.fr");
    QTest::newRow("empty provider") << QStringLiteral("|me@firm.fr") << QStringLiteral("compte me@firm.fr");
    // Only the form with a bar is split into provider and address; this one comes back unchanged.
    QTest::newRow("canonical as it is") << QStringLiteral("gmail:me@firm.fr") << QStringLiteral("gmail:me@firm.fr");
  }

  void account_label() {
    QFETCH(QString, scope);
    QFETCH(QString, label);
    QCOMPARE(history_model::format_history_account_label_v0(scope), label);
  }

  void period_label_data() {
    QTest::addColumn<int>("days");
    QTest::addColumn<QString>("label");
    // The column holds plain integers, so -1 stands for "no limit" and is turned into an empty
    // optional before the call.
    QTest::newRow("no limit") << -1 << QStringLiteral("Tout l'historique local");
    // 365 is one of the offered periods and has a label of its own; 7 is not, and gets the general
    // wording with its number.
    QTest::newRow("option") << 365 << QStringLiteral("1 an");
    QTest::newRow("other") << 7 << QStringLiteral("7 derniers jours");
  }

  void period_label() {
    QFETCH(int, days);
    QFETCH(QString, label);
    QCOMPARE(history_model::format_history_period_label_v0(days < 0 ? std::nullopt : std::optional<int>(days)), label);
  }

  void date_display_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("shown");
    QTest::newRow("iso date-time") << QStringLiteral("2024-05-03T10:00:00") << QStringLiteral("03/05/2024");
    QTest::newRow("with Z") << QStringLiteral("2024-05-03T10:00:00Z") << QStringLiteral("03/05/2024");
    QTest::newRow("date alone") << QStringLiteral(" 2024-05-03 ") << QStringLiteral("03/05/2024");
    // A text of 13 characters that is no date is cut to its first ten, the length of "2024-05-03".
    // The seven characters of "inconnu" give a dash instead.
    QTest::newRow("long unreadable") << QStringLiteral("le 3 mai 2024") << QStringLiteral("le 3 mai 2");
    QTest::newRow("short unreadable") << QStringLiteral("inconnu") << QStringLiteral("—");
    QTest::newRow("empty") << QString() << QStringLiteral("—");
  }

  void date_display() {
    QFETCH(QString, value);
    QFETCH(QString, shown);
    QCOMPARE(history_model::format_history_date_display_v0(value), shown);
  }

  void period_options_in_order() {
    QStringList keys;
    for (const auto& option : history_model::history_period_options()) keys << option.key;
    // The order matters, not just the content: it is the order in which the options are offered.
    QCOMPARE(keys, (QStringList{"30", "90", "120", "365", "all"}));
    QCOMPARE(history_model::format_history_period_label_v0(history_model::HISTORY_DEFAULT_PERIOD_DAYS),
             QStringLiteral("90 derniers jours"));
  }

  void scope_of_the_history() {
    // The older configuration is given as a function, so the test decides what it returns and can
    // also make it fail, without any such file.
    const history_model::HistoryScopeSources older{.older_configuration_scope = [] {
      return QStringLiteral("proton|old@firm.fr");
    }};
    // No account configured: nothing, whatever the process scope and the older file say.
    account_scopes::set_active_account_scope_v0(QStringLiteral("imap|box@firm.fr"));
    QCOMPARE(history_model::history_active_account_scope_v0(true, older), QString());

    // Two accounts, none active: the process scope, then (with real data) the older file's.
    mail_accounts_registry::upsert_account(QStringLiteral("gmail"), QStringLiteral("me@firm.fr"));
    mail_accounts_registry::upsert_account(QStringLiteral("imap"), QStringLiteral("box@firm.fr"));
    boost::json::object registry = mail_accounts_registry::load_registry();
    // Both accounts stay configured but none is active. The check below makes sure that the
    // registry does not choose one by itself, which would bypass the fallbacks tested next.
    registry["active_account_id"] = "";
    mail_accounts_registry::save_registry(registry);
    QVERIFY(!mail_accounts_registry::get_active_account());
    QCOMPARE(history_model::history_active_account_scope_v0(true, older), QStringLiteral("imap|box@firm.fr"));
    // A provider repeated as address is not a usable scope, so the process scope is passed over
    // and the older configuration is asked.
    account_scopes::set_active_account_scope_v0(QStringLiteral("imap|imap"));
    QCOMPARE(history_model::history_active_account_scope_v0(true, older), QStringLiteral("proton|old@firm.fr"));
    // With false as first argument the older configuration is not used, even though it could
    // supply a scope.
    QCOMPARE(history_model::history_active_account_scope_v0(false, older), QString());
    const history_model::HistoryScopeSources failing{
        .older_configuration_scope = []() -> QString { throw std::runtime_error("illisible"); }};
    // An exception from the source ends as an empty scope and does not reach the caller.
    QCOMPARE(history_model::history_active_account_scope_v0(true, failing), QString());

    // The active account wins.
    QVERIFY(mail_accounts_registry::set_active_account(canonical_scope));
    QCOMPARE(history_model::history_active_account_scope_v0(true, older), canonical_scope);
  }

  void reload_rereads_the_files() {
    write_fixture();
    QCOMPARE(history_model::build_history_groups_v0(canonical_scope).size(), std::size_t(3));
    write_state(QStringLiteral("ignored_attachments_state.json"), R"({"version": 1, "items": {}})");
    // The file has changed but the document in memory has not, so Bob's group is still there; only
    // the reload below makes it go.
    QCOMPARE(history_model::build_history_groups_v0(canonical_scope).size(), std::size_t(3));
    history_model::reload_history_local_state_cache_v0();
    QCOMPARE(group_emails(history_model::build_history_groups_v0(canonical_scope)),
             (QStringList{QStringLiteral("carol@client.fr"), QStringLiteral("alice@client.fr")}));
  }

  // The groups are built once while nothing they are made of changes: the same items come back.
  // A change of the filed, ignored or pending document, or of the scope, builds them again.
  void groups_are_reused_until_what_they_show_changes() {
    write_fixture();
    history_model::HistoryGroupsCache cache;
    // Returns the address of the first item's entry. Getting the same address again means that the
    // groups were not rebuilt.
    const auto first_entry = [&cache](const QString& scope) {
      return cache.groups(scope).front().items.front().raw_entry.get();
    };
    const boost::json::value* built = first_entry(canonical_scope);
    QCOMPARE(first_entry(canonical_scope), built);
    // The files are as they were loaded, so this reload must leave the cache valid.
    history_model::reload_changed_history_local_state();
    QVERIFY(!cache.outdated(canonical_scope));
    // Asking about another scope answers yes without building anything: the next line still finds
    // the first groups in place.
    QVERIFY(cache.outdated(QStringLiteral("imap:other@elsewhere.fr")));
    QCOMPARE(first_entry(canonical_scope), built);

    // The pending queue names Carol: her card shows the name at once.
    state_store::with_state([](state_store::StateAccess& access) {
      // Changes the pending document through the state store, not behind it, so no reload is
      // needed before the cache notices.
      access.put_item(state_store::StateFile::PENDING, "items", "p1",
                      boost::json::object{{"account_scope", "gmail|me@firm.fr"},
                                          {"sender", "carol@client.fr"},
                                          {"from_name", "Carol Martin"}});
      QVERIFY(access.save_pending_state_v0(access.load_pending_state_v0()));
    });
    QCOMPARE(cache.groups(canonical_scope).front().display_name, QStringLiteral("Carol Martin"));
    // Taken again because the groups were rebuilt for the new name; the comparison at the end must
    // start from the current items.
    built = first_entry(canonical_scope);

    // r2 is the only entry of this account, so Alice's group stands alone; her pieces in the
    // firm's account do not mix in.
    QCOMPARE(group_emails(cache.groups(QStringLiteral("imap:other@elsewhere.fr"))),
             QStringList{QStringLiteral("alice@client.fr")});

    // Another process empties the ignored file.
    write_state(QStringLiteral("ignored_attachments_state.json"), R"({"version": 1, "items": {}})");
    // Picks up files changed by another writer; without it the cache would go on from the
    // documents in memory.
    history_model::reload_changed_history_local_state();
    QVERIFY(cache.outdated(canonical_scope));
    // Bob had only an ignored piece and disappears; Carol and Alice remain through r3 and r1.
    QCOMPARE(group_emails(cache.groups(canonical_scope)),
             (QStringList{QStringLiteral("carol@client.fr"), QStringLiteral("alice@client.fr")}));
    QVERIFY(first_entry(canonical_scope) != built);
  }

  // After another writer changes one entry, the groups are those a whole build gives, and only
  // the changed entry's item is made again: the other items, of its group and of the other
  // groups, are taken over. A change of the other document leaves the first one's items alone.
  void only_the_changed_entries_are_made_again() {
    write_fixture();
    history_model::HistoryGroupsCache cache;
    const auto entries_by_id = [&cache] { return cached_entries_by_id(cache); };
    const auto same_as_a_whole_build = [&cache] { compare_with_a_whole_build(cache); };
    // These addresses are the reference for the checks below: an unchanged entry must keep its
    // address, a changed one must not.
    const QMap<QString, const boost::json::value*> before = entries_by_id();

    // Alice's filed contract is renamed and dated later than Carol's pieces.
    QFile file(zorva_storage_runtime::write_path_for_managed_file(QStringLiteral("ranged_attachments_state.json")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    // Edits the text so that every other entry stays as it was. The quotes and inner spaces limit
    // the first replacement to the file name; the target path, which also ends in "Contrat.pdf",
    // is untouched.
    bytes.replace("\" Contrat.pdf \"", "\"Contrat signé.pdf\"").replace("2024-05-17T12:00:00", "2024-06-12T12:00:00");
    QVERIFY(test_support::write_file(file.fileName(), bytes));
    history_model::reload_changed_history_local_state();
    const QMap<QString, const boost::json::value*> after = entries_by_id();
    // The map is sorted by key, so this checks that no item came or went, whatever the new order
    // of the groups.
    QCOMPARE(after.keys(), before.keys());
    // Checks both directions at once: the address must be equal for every item but "rangedr1", and
    // different for that one.
    for (const QString& id : before.keys()) QCOMPARE(after[id] == before[id], id != QLatin1String("rangedr1"));
    // The new date, 12 June, is later than Carol's 10 June, so Alice's group moves to the front
    // and the renamed contract leads it.
    QCOMPARE(cache.groups(canonical_scope).front().items.front().original_filename, QStringLiteral("Contrat signé.pdf"));
    same_as_a_whole_build();

    // Bob's ignored note goes away: his group with it, the filed items stay.
    write_state(QStringLiteral("ignored_attachments_state.json"), R"({"version": 1, "items": {
      "i1": {"account_scope": "gmail|me@firm.fr", "sender": "alice@client.fr", "original_filename": "logo.png",
             "ignored_at": "2024-05-15T11:00:00Z"},
      "i4": {"account_scope": "gmail|me@firm.fr", "sender": "carol@client.fr", "original_filename": "sign.gif",
             "created_at": "2024-06-10T07:30:00Z"}}})");
    // Only the ignored document has changed since the last reload, so the filed items must survive
    // with their addresses.
    history_model::reload_changed_history_local_state();
    const QMap<QString, const boost::json::value*> last = entries_by_id();
    // The keys of a QMap come sorted, hence the alphabetical list. i2 has left with the new file.
    QCOMPARE(last.keys(), (QStringList{"ignoredi1", "ignoredi4", "rangedr1", "rangedr3"}));
    QCOMPARE(last["rangedr1"], after["rangedr1"]);
    QCOMPARE(last["rangedr3"], after["rangedr3"]);
    QVERIFY(!group_emails(cache.groups(canonical_scope)).contains(QStringLiteral("bob@client.fr")));
    same_as_a_whole_build();
  }

  // Written again by another writer in another order, one entry changed and one added: the
  // items of the unchanged entries are taken over wherever the entries now stand.
  void entries_written_in_another_order_are_taken_over() {
    write_fixture();
    history_model::HistoryGroupsCache cache;
    const QMap<QString, const boost::json::value*> before = cached_entries_by_id(cache);
    const QString name = QStringLiteral("ignored_attachments_state.json");
    QFile file(zorva_storage_runtime::write_path_for_managed_file(name));
    QVERIFY(file.open(QIODevice::ReadOnly));
    boost::json::object state = boost::json::parse(file.readAll().toStdString()).as_object();
    file.close();
    // A reference into the parsed state: the new object must be complete before state["items"] is
    // replaced below.
    const boost::json::object& items = state.at("items").as_object();
    boost::json::object rewritten;
    // A Boost.JSON object keeps its insertion order, so this list is the order in the new file:
    // the old entries reversed, with i5 put in second place.
    for (const char* key : {"i4", "i5", "i3", "i2", "i1"}) {
      // The string_view makes this a comparison of text; two plain char pointers would be compared
      // by address.
      rewritten[key] = key == std::string_view("i5") ? boost::json::value{{"account_scope", "gmail|me@firm.fr"},
                                                                          {"sender", "alice@client.fr"},
                                                                          {"original_filename", "photo.jpg"},
                                                                          {"ignored_at", "2024-05-20T08:00:00Z"}}
                                                     : items.at(key);
    }
    // Changed after the copying, so i2 differs from its loaded entry by its file name alone.
    rewritten["i2"].as_object()["original_filename"] = "note 2.txt";
    state["items"] = std::move(rewritten);
    tracking_fixture::write_document(name, state);
    history_model::reload_changed_history_local_state();
    const QMap<QString, const boost::json::value*> after = cached_entries_by_id(cache);
    QCOMPARE(after.keys(), (QStringList{"ignoredi1", "ignoredi2", "ignoredi4", "ignoredi5", "rangedr1", "rangedr3"}));
    // i1 went from first place to last and i4 from last to first, and both keep their items:
    // entries are matched by what they are, not by position.
    for (const QString id : {"ignoredi1", "ignoredi4", "rangedr1", "rangedr3"}) QCOMPARE(after[id], before[id]);
    // i2 kept its key but not its content, so its item has to be made again.
    QVERIFY(after["ignoredi2"] != before["ignoredi2"]);
    QCOMPARE(after["ignoredi2"]->at("original_filename").as_string(), "note 2.txt");
    compare_with_a_whole_build(cache);
  }

  // Local dates without offset read as the instants the dates read one by one give, in
  // zones with summer time, on the days the clocks change (at 02:00, at midnight, by half an
  // hour) and around them. A time in a repeated hour names two instants, and the system picks
  // one depending on its earlier readings: such times are left out.
  void local_dates_read_as_instants_across_clock_changes_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QStringList>("dates");
    // On 29 March 2026 the clocks go from 02:00 to 03:00, so 02:30 does not exist. On 25 October
    // the hour from 02:00 repeats, hence only 01:30 and 03:30 around it.
    QTest::newRow("Europe/Paris") << QByteArray("Europe/Paris")
                                  << QStringList{"2026-03-28T23:59:59.999", "2026-03-29T01:30:00", "2026-03-29T02:30:00",
                                                 "2026-03-29T03:30", "2026-03-29", "2026-10-25T01:30:00",
                                                 "2026-10-25T03:30:00", "2026-10-25", "2026-06-01T12:00:00.123456"};
    // Here the change falls at midnight: on 4 November 2018 the day starts at 01:00, so the date
    // alone and 00:30 do not exist. In February 2019 the hour from 23:00 on the 16th repeats, so
    // 22:30 is the last time taken before it.
    QTest::newRow("America/Sao_Paulo") << QByteArray("America/Sao_Paulo")
                                       << QStringList{"2018-11-03T23:30:00", "2018-11-04", "2018-11-04T00:30:00",
                                                      "2018-11-04T01:30:00", "2019-02-16", "2019-02-16T22:30:00",
                                                      "2019-02-17", "2019-02-17T00:30:00"};
    // The clocks move by half an hour: on 5 April 2026 the times from 01:30 to 02:00 repeat and
    // are left out; on 4 October 02:15 is skipped while 02:45 exists.
    QTest::newRow("Australia/Lord_Howe") << QByteArray("Australia/Lord_Howe")
                                         << QStringList{"2026-04-05T01:15:00", "2026-04-05T02:15:00", "2026-10-04",
                                                        "2026-10-04T02:15:00", "2026-10-04T02:45:00"};
  }

  void local_dates_read_as_instants_across_clock_changes() {
    QFETCH(QByteArray, zone);
    QFETCH(QStringList, dates);
    // Held in an optional so that the zone can be given back before the end of the function; it
    // must be set before the documents are loaded and the dates read.
    std::optional<test_support::ScopedTimeZone> time_zone(std::in_place, zone);
    boost::json::object items;
    for (qsizetype index = 0; index < dates.size(); ++index) {
      // The date serves as file name too, so each item can be matched with its date after the
      // groups have been sorted.
      items[QStringLiteral("r%1").arg(index).toStdString()] = {
          {"account_scope", "gmail|me@firm.fr"}, {"sender", "alice@client.fr"},
          {"original_filename", dates[index].toStdString()}, {"ranged_at", dates[index].toStdString()}};
    }
    tracking_fixture::write_document(QStringLiteral("ranged_attachments_state.json"), {{"version", 1}, {"items", items}});
    // An empty ignored document keeps the history to the dates under test.
    write_state(QStringLiteral("ignored_attachments_state.json"), R"({"version": 1, "items": {}})");
    history_model::reload_history_local_state_cache_v0();
    const std::vector<HistorySenderGroup> groups = history_model::build_history_groups_v0(canonical_scope);
    // The reference: each date read on its own by the date reader of the tracking core (an
    // hour skipped by the clocks does not read).
    QMap<QString, QDateTime> expected;
    for (const QString& date : dates) {
      const std::optional<QDateTime> local = tracking_settings::parse_mail_datetime_v0(date);
      // Converted while the zone is in force, because a local QDateTime takes its instant from the
      // zone of the process. An unreadable date goes in as an invalid time, so the history must
      // leave it undated as well.
      expected.insert(date, local ? local->toUTC() : QDateTime());
    }
    QMap<QString, QDateTime> read;
    for (const HistorySenderGroup& group : groups) {
      for (const HistoryItem& item : group.items) read.insert(item.original_filename, *item.action_time);
    }
    // The instants were taken above; the original zone is back before the maps are compared.
    time_zone.reset();
    // Comparing whole maps also catches a date that is missing from the history.
    QCOMPARE(read, expected);
  }

  void filed_file_path_only_when_it_exists() {
    QTemporaryDir folder;
    HistoryItem item;
    // Only composes the path; the file does not exist yet, so the first check expects an empty
    // result.
    item.target_pdf_path = folder.filePath(QStringLiteral("Contrat.pdf"));
    QCOMPARE(history_model::ranged_file_path_from_history_item_v0(item), QString());
    QFile file(item.target_pdf_path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file is created and left empty: it only has to exist, its content plays no part.
    file.close();
    QCOMPARE(history_model::ranged_file_path_from_history_item_v0(item), QFileInfo(item.target_pdf_path).absoluteFilePath());
  }
};

QTEST_GUILESS_MAIN(TestHistoryModel)
#include "test_history_model.moc"
