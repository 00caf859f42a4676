// Account scopes of state entries, the active scope with its per-thread override, the view of
// a state map limited to it, and the migration of entries without account.

#include "tracking/account_scopes.h"
#include "test_support.h"
#include "tracking/attachment_identity.h"
#include "tracking/attachment_records.h"
#include "tracking/state/filed_run_set.h"
#include "tracking/state/state_store.h"
#include "sample_records.h"
#include "foundation/zorva_json_text.h"
#include "foundation/zorva_storage_runtime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <boost/json/parse.hpp>

#include <optional>

using namespace account_scopes;
using attachment_records::ScannedAttachment;
using boost::json::object;
using state_store::StateAccess;
using state_store::StateFile;
using state_store::with_state;

// Lets `visible_entries` carry an optional scope in a data column, where an absent scope and an
// empty one are two different rows.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Both accounts are written in the "provider|mailbox" form, the one the normalising functions
// return; the canonical form with a colon is spelled out where a case needs it.
const QString account_a = QStringLiteral("gmail|a@cabinet.fr");
const QString account_b = QStringLiteral("imap|b@cabinet.fr");

using test_support::read_file;

QString state_path(StateFile file) { return zorva_storage_runtime::production_path_for(state_store::state_file_name(file)); }

// Reads the file on disk, not the state held by the store, so what a case finds here has really
// been saved. A missing or non-object "items" throws and fails the case.
object stored_items(StateFile file) {
  return zorva_json_text::parse_strict(read_file(state_path(file))).at("items").as_object();
}

// Writes the file directly instead of through `StateAccess`, so a case can plant entries without
// account or even values that are not maps.
void write_state(StateFile file, const object& items) {
  const QString path = state_path(file);
  // The folder may not exist yet, and opening the file for writing would not create it.
  QDir().mkpath(QFileInfo(path).path());
  QFile out(path);
  QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
  out.write(zorva_json_text::dumps(object{{"version", 1}, {"items", items}}));
}

// The keys come in the object's insertion order, so comparing with a list also checks that entries
// were not reordered. The key is a view with its own length, hence the explicit size.
QStringList keys_of(const object& map) {
  QStringList keys;
  for (const auto& member : map) keys << QString::fromUtf8(member.key().data(), static_cast<qsizetype>(member.key().size()));
  return keys;
}

// One attachment of account A as a scan of that account gives it.
ScannedAttachment scan_item_of_a() {
  return sample_records::scanned_in(QStringLiteral("gmail:a@cabinet.fr"),
                                    {.message_id = QStringLiteral("m1"),
                                     .attachment_id = QStringLiteral("2"),
                                     .from_email = QStringLiteral("Client@Exemple.fr"),
                                     .received_at = QDateTime(QDate(2024, 5, 2), QTime(10, 0), Qt::LocalTime),
                                     .filename = QStringLiteral("Contrat"),
                                     .file_ext = QStringLiteral(".pdf"),
                                     .size_kb = 48});
}

}  // namespace

// The active scope, the run set and the state files outlive a single case, so each case relies on
// `init` to start from no scope, an empty set and no files.
class TestAccountScopes : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    set_active_account_scope_v0(std::nullopt);
    filed_run_set::session_filed_clear();
    with_state([](StateAccess& access) {
      // Each file is reset in the store and also removed from disk: with only one of the two,
      // entries of an earlier case could come back. The migration case also needs the IGNORED file
      // to be absent at its start.
      for (const StateFile file : {StateFile::FILED, StateFile::IGNORED, StateFile::PENDING}) {
        access.reset(file);
        QFile::remove(state_path(file));
      }
    });
  }

  void scope_from_parts_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("mailbox");
    QTest::addColumn<QString>("expected");
    QTest::newRow("case and inner spaces") << " GMail " << " Cabinet Dupont@Exemple.FR " << "gmail|cabinetdupont@exemple.fr";
    // An empty result means that no account could be told from the parts; here the mailbox only
    // repeats the provider's name.
    QTest::newRow("generic mailbox word") << "gmail" << "Gmail" << "";
    QTest::newRow("no at sign") << "imap" << "cabinet" << "";
    QTest::newRow("no provider") << "" << "a@cabinet.fr" << "";
  }
  void scope_from_parts() {
    QFETCH(QString, provider);
    QFETCH(QString, mailbox);
    QFETCH(QString, expected);
    QCOMPARE(normalize_account_scope_v0(provider, mailbox), expected);
    // Ties the two functions together: a scope that normalises to a text is reliable, and the
    // empty text never is.
    QCOMPARE(account_scope_is_reliable_v0(expected), !expected.isEmpty());
  }

  void scope_of_records_and_entries() {
    ScannedAttachment item = scan_item_of_a();
    // A reliable `account_scope` is returned as it stands, colon included; the fallbacks below
    // give the form with a bar.
    QCOMPARE(attachment_account_scope_v0(attachment_records::fields_of(item)), QStringLiteral("gmail:a@cabinet.fr"));
    // "gmail:gmail" names no mailbox, so the lookup moves on to `legacy_scope`.
    item.account_scope = QStringLiteral("gmail:gmail");
    QCOMPARE(attachment_account_scope_v0(attachment_records::fields_of(item)), account_a);
    item.legacy_scope.clear();
    item.mail.mailbox = QStringLiteral("A@Cabinet.fr");
    QCOMPARE(attachment_account_scope_v0(attachment_records::fields_of(item)), account_a);

    // Provider and mailbox come from the `source` block when the entry's own are empty.
    const object from_source{{"account_scope", ""}, {"provider", ""},
                             {"source", object{{"provider", "Gmail"}, {"mailbox", "a@cabinet.fr"}}}};
    QCOMPARE(state_entry_account_scope_v0(from_source), account_a);
    // A plain text is not an entry, even when it reads exactly like a scope.
    QCOMPARE(state_entry_account_scope_v0(boost::json::value("gmail|a@cabinet.fr")), QString());
    // "unknown" is no mailbox, and the entry has no other field to fall back on.
    QCOMPARE(state_entry_account_scope_v0(object{{"account_scope", "imap|unknown"}}), QString());
  }

  void visible_entries_data() {
    QTest::addColumn<std::optional<QString>>("active");
    QTest::addColumn<QStringList>("visible");
    const QStringList everything{"older_form_a", "parts_a", "source_a", "of_b", "without_account", "not_a_map"};
    // Absent and empty scopes are opposites: without a value nothing is filtered, while an empty
    // text hides every entry.
    QTest::newRow("no active scope: every entry") << std::optional<QString>() << everything;
    QTest::newRow("no account configured: none") << std::optional<QString>(QString()) << QStringList();
    // Entry and active scope are compared once normalised, so a colon, a bar or capitals make no
    // difference.
    QTest::newRow("canonical form of A, other letter case")
        << std::optional<QString>(QStringLiteral("Gmail:A@Cabinet.FR")) << QStringList{"older_form_a", "parts_a", "source_a"};
    QTest::newRow("older form of B") << std::optional<QString>(account_b) << QStringList{"of_b"};
    // An unreliable scope shows nothing, not even the entry without account: two unknown accounts
    // are not taken for the same one.
    QTest::newRow("unreliable active scope") << std::optional<QString>(QStringLiteral("gmail|gmail")) << QStringList();
  }
  void visible_entries() {
    QFETCH(std::optional<QString>, active);
    QFETCH(QStringList, visible);
    // Three entries belong to A, each telling it in another way: an older scope text, provider and
    // mailbox, or the `source` block. The last value is a text, seen only when nothing is
    // filtered.
    const object items{
        {"older_form_a", object{{"account_scope", "gmail|a@cabinet.fr"}}},
        {"parts_a", object{{"account_scope", ""}, {"provider", "gmail"}, {"mailbox", "a@cabinet.fr"}}},
        {"source_a", object{{"source", object{{"provider", "gmail"}, {"mailbox", "a@cabinet.fr"}}}}},
        {"of_b", object{{"account_scope", "imap:b@cabinet.fr"}}},
        {"without_account", object{{"original_filename", "x.pdf"}}},
        {"not_a_map", "gmail|a@cabinet.fr"},
    };
    set_active_account_scope_v0(active);
    QCOMPARE(keys_of(scoped_state_items_v0(items)), visible);
    // Something other than a map gives an empty view instead of throwing.
    QVERIFY(scoped_state_items_v0(boost::json::value("texte")).empty());
  }

  void switching_account_empties_the_run_set() {
    set_active_account_scope_v0(account_a);
    filed_run_set::session_filed_insert(QStringLiteral("fp1"));
    // The same account in its other written form is no switch, so "fp1" stays in the run set.
    set_active_account_scope_v0(QStringLiteral("Gmail:A@cabinet.fr"));
    QVERIFY(filed_run_set::session_filed_contains(QStringLiteral("fp1")));
    set_active_account_scope_v0(account_b);
    QVERIFY(!filed_run_set::session_filed_contains(QStringLiteral("fp1")));
    filed_run_set::session_filed_insert(QStringLiteral("fp2"));
    // Leaving an account for no scope at all counts as a switch and empties the set.
    set_active_account_scope_v0(std::nullopt);
    QVERIFY(!filed_run_set::session_filed_contains(QStringLiteral("fp2")));
    // An absent or unreliable scope is not equivalent to itself.
    filed_run_set::session_filed_insert(QStringLiteral("fp3"));
    // Setting the absent scope again still empties the set, unlike setting A twice.
    set_active_account_scope_v0(std::nullopt);
    QVERIFY(!filed_run_set::session_filed_contains(QStringLiteral("fp3")));
  }

  void worker_override_leaves_the_shared_scope_alone() {
    set_active_account_scope_v0(account_a);
    filed_run_set::session_filed_insert(QStringLiteral("fp1"));
    // The two semaphores fix the order: the worker sets its override, the main thread reads the
    // shared scope while that override is still in force, and only then may the worker end.
    QSemaphore override_set;
    QSemaphore shared_checked;
    std::optional<QString> seen_by_worker;
    std::optional<QString> seen_after_set;
    QThread* worker = QThread::create([&] {
      // The override lasts as long as this object, that is until the worker's function returns.
      const ScopedAccountScopeOverride scope(account_b);
      seen_by_worker = active_account_scope();
      // Under an override, setting the scope changes the worker's own value only; otherwise the
      // main thread would read account C below.
      set_active_account_scope_v0(QStringLiteral("imap|c@cabinet.fr"));
      seen_after_set = active_account_scope();
      override_set.release();
      shared_checked.acquire();
    });
    worker->start();
    override_set.acquire();
    QCOMPARE(active_account_scope(), std::optional<QString>(account_a));
    shared_checked.release();
    // The worker writes to locals of this method by reference, so it must have ended before they
    // are read or go out of scope.
    QVERIFY(worker->wait());
    delete worker;
    QCOMPARE(seen_by_worker, std::optional<QString>(account_b));
    QCOMPARE(seen_after_set, std::optional<QString>(QStringLiteral("imap|c@cabinet.fr")));
    QCOMPARE(active_account_scope(), std::optional<QString>(account_a));
    // Neither the override nor the change made under it counted as a switch of the shared account,
    // which would have emptied the set.
    QVERIFY(filed_run_set::session_filed_contains(QStringLiteral("fp1")));
  }

  void scope_of_a_scan_and_metadata() {
    ScannedAttachment unknown = scan_item_of_a();
    unknown.account_scope.clear();
    unknown.legacy_scope.clear();
    // With both scopes cleared and a mailbox without an at sign, no source of an account is left
    // in this record.
    unknown.mail.mailbox = QStringLiteral("imap");
    const std::vector<ScannedAttachment> scan{unknown, scan_item_of_a()};
    // The unknown record comes first and is passed over; the scope is taken from the next one that
    // has an account.
    QCOMPARE(derive_active_account_scope_from_scan_v0(scan), account_a);
    QCOMPARE(derive_active_account_scope_from_scan_v0({unknown}), QString());

    // The metadata holds the form with a bar even when it is built from the one with a colon.
    const AccountMetadata metadata = account_metadata_from_scope_v0(QStringLiteral("gmail:a@cabinet.fr"));
    QCOMPARE(metadata.account_scope, account_a);
    QCOMPARE(metadata.provider, QStringLiteral("gmail"));
    QCOMPARE(metadata.mailbox, QStringLiteral("a@cabinet.fr"));
    QVERIFY(account_metadata_from_scope_v0(QStringLiteral("gmail|demo")).account_scope.isEmpty());

    // A record without any account takes the active scope.
    QVERIFY(account_metadata_from_scan_item_v0(attachment_records::fields_of(unknown)).account_scope.isEmpty());
    set_active_account_scope_v0(account_b);
    QCOMPARE(account_metadata_from_scan_item_v0(attachment_records::fields_of(unknown)).account_scope, account_b);
    QCOMPARE(account_metadata_from_attachment_v0(attachment_records::fields_of(unknown)).account_scope, account_b);
  }

  void same_attachment_for_migration_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("matches");
    const ScannedAttachment item = scan_item_of_a();
    // The keys are computed from the scanned item itself, so the rows follow any change in how
    // keys are built.
    const QString fingerprint = attachment_identity::build_attachment_fingerprint_v0(attachment_records::fields_of(item));
    const QString match_key =
        attachment_identity::build_attachment_match_key_v0(attachment_records::fields_of(item), item.mail.from_email);
    // The blanks around the stored fingerprint are deliberate: they must not prevent the match.
    QTest::newRow("fingerprint") << QStringLiteral(R"({"fingerprint":" %1 "})").arg(fingerprint) << true;
    QTest::newRow("match key") << QStringLiteral(R"({"match_key":"%1"})").arg(match_key) << true;
    // Without any key, message id and file name must agree together; the id is trimmed, and
    // "CONTRAT.PDF" meets "Contrat" plus ".pdf" whatever the case.
    QTest::newRow("message id and name in another case")
        << QStringLiteral(R"({"source":{"message_id":" m1 "},"original_filename":"CONTRAT.PDF"})") << true;
    QTest::newRow("same name, other message")
        << QStringLiteral(R"({"source":{"message_id":"m2"},"original_filename":"contrat.pdf"})") << false;
    // One message can hold several attachments, so its id alone does not identify one.
    QTest::newRow("message id without name") << QStringLiteral(R"({"source":{"message_id":"m1"}})") << false;
    // Blank keys are no evidence, so they must not match.
    QTest::newRow("empty keys") << QStringLiteral(R"({"fingerprint":"","match_key":" "})") << false;
  }
  void same_attachment_for_migration() {
    QFETCH(QString, entry);
    QFETCH(bool, matches);
    const object parsed = boost::json::parse(entry.toStdString()).as_object();
    QCOMPARE(entry_matches_scan_for_scope_migration_v0(parsed, scan_item_of_a()), matches);
  }

  void migrate_single_entry() {
    object older{{"source", object{{"message_id", "m1"}}}, {"original_filename", "Contrat.pdf"}};
    // Both refusals lack something needed: first the account to stamp, then a scanned item that
    // proves the entry belongs to it.
    QVERIFY(!migrate_single_entry_scope_v0(older, std::nullopt, {scan_item_of_a()}));
    QVERIFY(!migrate_single_entry_scope_v0(older, account_a, {}));
    // The entry is changed in place and receives scope, provider and mailbox together.
    QVERIFY(migrate_single_entry_scope_v0(older, account_a, {scan_item_of_a()}));
    QCOMPARE(older.at("account_scope").as_string(), "gmail|a@cabinet.fr");
    QCOMPARE(older.at("provider").as_string(), "gmail");
    QCOMPARE(older.at("mailbox").as_string(), "a@cabinet.fr");
    // An entry of another account stays that account's.
    object of_b{{"account_scope", "imap|b@cabinet.fr"}, {"source", object{{"message_id", "m1"}}},
                {"original_filename", "contrat.pdf"}};
    const object before = of_b;
    QVERIFY(!migrate_single_entry_scope_v0(of_b, account_a, {scan_item_of_a()}));
    QCOMPARE(of_b, before);
  }

  void migration_stamps_and_saves_the_files_it_changed() {
    // Only "older" should change: "unmatched" has another message and name, "of_b" already has its
    // account, and the last value is not a map.
    write_state(StateFile::PENDING,
                object{{"older", object{{"source", object{{"message_id", "m1"}}}, {"original_filename", "CONTRAT.pdf"}}},
                       {"unmatched", object{{"source", object{{"message_id", "m9"}}}, {"original_filename", "autre.pdf"}}},
                       {"of_b", object{{"account_scope", "imap|b@cabinet.fr"}}},
                       {"not_a_map", 3}});
    write_state(StateFile::FILED, object{{"of_b", object{{"account_scope", "imap|b@cabinet.fr"}}}});
    // The raw bytes are kept because even a save with equal content could change the file's
    // layout.
    const QByteArray filed_before = read_file(state_path(StateFile::FILED));

    // No account: nothing happens.
    migrate_account_scope_states_v0({scan_item_of_a()}, account_metadata_from_scope_v0(QString()));
    QVERIFY(!stored_items(StateFile::PENDING).at("older").as_object().contains("account_scope"));

    set_active_account_scope_v0(account_a);
    migrate_account_scope_states_v0({scan_item_of_a()}, account_metadata_from_scope_v0(account_a));

    // Read again from disk, so the stamps are known to be saved and the four entries to have kept
    // their order.
    const object pending = stored_items(StateFile::PENDING);
    QCOMPARE(keys_of(pending), (QStringList{"older", "unmatched", "of_b", "not_a_map"}));
    QCOMPARE(pending.at("older").at("account_scope").as_string(), "gmail|a@cabinet.fr");
    QCOMPARE(pending.at("older").at("provider").as_string(), "gmail");
    QCOMPARE(pending.at("older").at("mailbox").as_string(), "a@cabinet.fr");
    QVERIFY(!pending.at("unmatched").as_object().contains("account_scope"));
    QCOMPARE(pending.at("of_b").at("account_scope").as_string(), "imap|b@cabinet.fr");
    QCOMPARE(read_file(state_path(StateFile::FILED)), filed_before);  // nothing changed, not saved
    // A state file that does not exist must not be created by a migration with nothing to write in
    // it.
    QVERIFY(!QFile::exists(state_path(StateFile::IGNORED)));

    // Once stamped, the entry belongs to A for good: hidden under B.
    set_active_account_scope_v0(account_b);
    // The keys are copied out, so nothing refers to the store's state once `with_state` has
    // returned. "unmatched" is hidden as well, since it still has no account.
    const QStringList visible_under_b = with_state([](StateAccess& access) {
      return keys_of(scoped_state_items_v0(access.load_pending_state_v0().at("items")));
    });
    QCOMPARE(visible_under_b, QStringList{"of_b"});
  }

  // A refresh finds the entries still without account through what it kept from the
  // previous one: an entry added meanwhile, or one of A's entries losing its account, is met.
  void later_migration_meets_entries_changed_since_the_last_one() {
    write_state(StateFile::PENDING, object{{"of_b", object{{"account_scope", "imap|b@cabinet.fr"}}}});
    set_active_account_scope_v0(account_a);
    // This first run has nothing to stamp, as the only entry belongs to B; it is there so that the
    // next run is not the first.
    migrate_account_scope_states_v0({scan_item_of_a()}, account_metadata_from_scope_v0(account_a));
    with_state([](StateAccess& access) {
      // The changes go through the store's own access, not through a rewritten file, as they would
      // between two refreshes.
      access.put_item(StateFile::PENDING, "items", "added",
                      object{{"source", object{{"message_id", "m1"}}}, {"original_filename", "contrat.pdf"}});
      access.update_item(StateFile::PENDING, "items", "of_b", [](boost::json::value& entry) {
        // The whole value is replaced, so the entry loses its account and may be claimed by A
        // through message id and name.
        entry = object{{"match_key", "x"}, {"original_filename", "contrat.pdf"}, {"source", object{{"message_id", "m1"}}}};
      });
    });
    migrate_account_scope_states_v0({scan_item_of_a()}, account_metadata_from_scope_v0(account_a));
    // Both entries must be found on disk with A's scope, which also shows that the second run
    // saved the file.
    const object pending = stored_items(StateFile::PENDING);
    QCOMPARE(pending.at("added").at("account_scope").as_string(), "gmail|a@cabinet.fr");
    QCOMPARE(pending.at("of_b").at("account_scope").as_string(), "gmail|a@cabinet.fr");
  }
};

// A `QCoreApplication` is enough, as nothing here needs a display. The class is declared in a
// source file, so its generated moc code has to be included after it.
QTEST_GUILESS_MAIN(TestAccountScopes)
#include "test_account_scopes.moc"
