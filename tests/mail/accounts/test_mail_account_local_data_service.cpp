// Erasure of one account's local data over real state files: counts, confirmations, the
// rewrite that keeps everything else byte for byte, rollback, locks and the basis check of
// the other writers.

#include "account_entries.h"
#include "mail/accounts/mail_account_local_data_service.h"
#include "lock_holder.h"
#include "output_capture.h"
#include "test_support.h"
#include "foundation/zorva_json_text.h"
#include "foundation/zorva_storage_runtime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

using namespace mail_account_local_data_service;
using account_entries::account_of;
namespace storage = zorva_storage_runtime;

namespace {

// Id and scope are both in the canonical form with a colon. Entries written with a bar or in
// capitals therefore match through normalisation, not through equal text.
const char ACCOUNT_ENTRY[] = R"({"account_id":"imap:avocat@cabinet.fr","account_scope":"imap:avocat@cabinet.fr",
    "provider":"imap","email":"avocat@cabinet.fr"})";
// Built before main from the constant above, and shared by the tests, which do not change it.
const mail_accounts_registry::MailAccount ACCOUNT = account_of(ACCOUNT_ENTRY);

// Three state files holding the account's entries in both scope forms, another account's,
// a generic mailbox, non-object items and other top-level members.
const char* const PENDING = R"({
  "version": 1,
  "items": {
    "p1": {"account_scope": "imap|avocat@cabinet.fr", "status": "pending", "filename": "Procès-verbal.pdf"},
    "p2": {"source": {"account_scope": "imap:avocat@cabinet.fr"}, "status": " Error "},
    "p3": {"account_scope": "gmail:autre@cabinet.fr", "status": "pending", "size": 1.5},
    "p4": {"account_scope": "imap|imap", "status": "pending"},
    "p5": "pas un objet",
    "p6": {"provider": "IMAP", "mailbox": "Avocat@Cabinet.fr"},
    "p7": {"account_scope": "imap:avocat@cabinet.fr.autre", "status": "pending"}
  },
  "pending_note": {"garder": [1, 2.25, "été"]}
})";
// This document has no version member, unlike the other two, and r3 writes the scope in capitals.
// An erasure has to match r3 all the same and adds the version when it rewrites the file.
const char* const FILED = R"({
  "items": {
    "r1": {"account_scope": "imap:avocat@cabinet.fr", "target": "Clients/Durand"},
    "r2": {"account_scope": "imap|autre@cabinet.fr", "target": "Clients/Martin"},
    "r3": {"account_scope": "IMAP:AVOCAT@CABINET.FR", "target": "Clients/Leroy"}
  },
  "note": "conservée"
})";
// The account's scope also appears outside items, in content_rules and occurrence_content_sha.
// Those members must survive, because the erasure works on items alone.
const char* const IGNORED = R"({
  "version": 1,
  "items": {
    "i1": {"account_scope": "imap|avocat@cabinet.fr"},
    "i2": {"account_scope": "gmail|autre@cabinet.fr"},
    "i3": [1, 2]
  },
  "content_rules": {"abc": {"account_scope": "imap|avocat@cabinet.fr", "reason": "signature"}},
  "occurrence_content_sha": {"imap|avocat@cabinet.fr|mid:1": "ffee"}
})";

// The fixtures go through the same writer as the managed files. Without that, a rewritten file
// would differ in layout and the byte comparisons would mean nothing.
QByteArray managed_text(const char* json) { return zorva_json_text::dumps(boost::json::parse(json)); }

// A file that cannot be opened gives a marker text, so it cannot pass for an empty one in a
// comparison.
QByteArray read_file(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void write_file(const QString& path, const QByteArray& bytes) { QVERIFY(test_support::write_file(path, bytes)); }

// The managed text of a document without the given item keys, the others in their order.
QByteArray without_items(const char* json, std::initializer_list<std::string_view> keys, bool add_version = false) {
  boost::json::value document = boost::json::parse(json);
  // The kept items are copied into a new object because erase in boost::json moves the last member
  // into the gap. Removing p1 that way would put p7 first and change the expected bytes.
  boost::json::object kept;
  for (const auto& item : document.at("items").as_object()) {
    if (std::find(keys.begin(), keys.end(), item.key()) == keys.end()) kept.emplace(item.key(), item.value());
  }
  // Assigning to an existing key keeps its place among the members, while the new version key goes
  // to the end, after note.
  document.as_object()["items"] = std::move(kept);
  if (add_version) document.as_object()["version"] = 1;
  return zorva_json_text::dumps(document);
}

// The pattern covers the temporary files of an erasure. Hidden names are included, so one that
// starts with a dot is found too.
QStringList leftover_temporaries(const QString& folder) {
  return QDir(folder).entryList({QStringLiteral("*.erase.*.tmp")}, QDir::Files | QDir::Hidden);
}

}  // namespace

// Tests work on real files under the default state paths, which init empties first. Most of them
// write the fixture, run a count or an erasure for ACCOUNT, then compare whole files byte by byte.
// The replace_file and lock_timeout_sec options let a test provoke a failed rename or a busy lock
// without touching the service, and the last groups check damaged files and the scope read from a
// single entry.
class TestMailAccountLocalDataService : public QObject {
  Q_OBJECT

  LocalDataPaths paths_ = default_local_data_paths();
  // Set by init from the path of the pending file; the backups folder and the temporary files are
  // looked for under it.
  QString state_dir_;

  void write_fixture() {
    write_file(paths_.pending, managed_text(PENDING));
    write_file(paths_.ranged, managed_text(FILED));
    write_file(paths_.ignored, managed_text(IGNORED));
  }

  // Besides the three contents this also checks for leftovers, so a run that failed midway must
  // have cleared its temporary files to pass.
  void verify_fixture_untouched() {
    QCOMPARE(read_file(paths_.pending), managed_text(PENDING));
    QCOMPARE(read_file(paths_.ranged), managed_text(FILED));
    QCOMPARE(read_file(paths_.ignored), managed_text(IGNORED));
    QCOMPARE(leftover_temporaries(state_dir_), QStringList());
  }

 private Q_SLOTS:
  // Qt Test calls this before each test function and each data row, so no row sees files of the
  // one before. The whole folder is deleted: the run must have a storage root of its own.
  void init() {
    state_dir_ = QFileInfo(paths_.pending).path();
    QDir(state_dir_).removeRecursively();
  }

  // The order of as_dict is fixed as pending, ranged, ignored. The failed rename test depends on
  // the ignored file coming last.
  void paths_are_the_managed_state_files() {
    QCOMPARE(paths_.pending, storage::write_path_for_managed_file("pending_attachments_state.json"));
    QCOMPARE(paths_.ignored, storage::write_path_for_managed_file("ignored_attachments_state.json"));
    const auto dict = paths_.as_dict();
    QCOMPARE(dict.at(0), std::pair(QStringLiteral("pending"), paths_.pending));
    QCOMPARE(dict.at(1), std::pair(QStringLiteral("ranged"), paths_.ranged));
    QCOMPARE(dict.at(2), std::pair(QStringLiteral("ignored"), paths_.ignored));
  }

  // The word must match exactly. It is neither trimmed nor compared without regard to case, unlike
  // the scopes and providers elsewhere in these tests.
  void confirmation_word_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("valid");
    QTest::newRow("exact") << "EFFACER" << true;
    QTest::newRow("lower case") << "effacer" << false;
    QTest::newRow("blank before") << " EFFACER" << false;
    QTest::newRow("blank after") << "EFFACER " << false;
    QTest::newRow("empty") << "" << false;
  }
  void confirmation_word() {
    QFETCH(QString, typed);
    QFETCH(bool, valid);
    QCOMPARE(local_data_erase_confirm_token_valid(typed), valid);
  }

  // The canonical form comes first, then the older one. An account without an address has no
  // alias, so there is nothing an erasure could match.
  void aliases_of_an_account() {
    QCOMPARE(resolve_erasure_scope_aliases(account_of(R"({"provider":" IMAP ","email":"Avocat@Cabinet.FR"})")),
             QStringList({"imap:avocat@cabinet.fr", "imap|avocat@cabinet.fr"}));
    QCOMPARE(resolve_erasure_scope_aliases(account_of(R"({"provider":"imap"})")), QStringList());
  }

  // In the pending file p1 and p6 count as pending and p2 as an error, its status " Error " being
  // normalised. r1 and r3 are ranged and i1 is ignored, which makes 2 + 1 + 2 + 1 = 6. The entries
  // p4, p5 and i3 cannot be tied to an account and are counted apart as kept. p7 belongs to
  // neither group: its address merely begins like the account's.
  void counts_with_console_line() {
    write_fixture();
    test_support::OutputCapture capture;
    const LocalDataCounts counts = count_local_data_for_account(ACCOUNT);
    const QByteArray output = capture.finish();
    QCOMPARE(counts.pending, 2);
    QCOMPARE(counts.pending_errors, 1);
    QCOMPARE(counts.ranged, 2);
    QCOMPARE(counts.ignored, 1);
    QCOMPARE(counts.ambiguous_kept, 3);
    QCOMPARE(counts.total_to_erase(), 6);
    // The newline after total=6 keeps a longer number such as 60 from matching.
    QVERIFY(output.contains("[6I-2N] calcul des données locales pour account_scope imap:avocat@cabinet.fr total=6\n"));
    verify_fixture_untouched();
  }

  void erasure_keeps_everything_else_byte_for_byte() {
    write_fixture();
    // One file is opened up to group and others on purpose, so that the permission check below
    // proves a change and not just a default.
    QFile::setPermissions(paths_.ranged, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    test_support::OutputCapture capture;
    const ConfirmedErasure erased = run_local_data_erasure_after_confirmations_v0(ACCOUNT, true, "EFFACER");
    QVERIFY(capture.finish().contains("[6I-2N] transaction locale réussie\n"));
    QCOMPARE(erased.outcome, QStringLiteral("success"));
    QVERIFY(erased.result);
    const LocalDataErasureResult& result = *erased.result;
    QVERIFY(result.success);
    QVERIFY(!result.no_op);
    QCOMPARE(result.error_code, QString());
    QCOMPARE(result.counts_before.total_to_erase(), 6);
    QCOMPARE(result.removed.pending, 2);
    QCOMPARE(result.removed.pending_errors, 1);
    QCOMPARE(result.removed.ranged, 2);
    QCOMPARE(result.removed.ignored, 1);
    // The entries that were kept are reported in the result's own field below; the removed counts
    // leave theirs at zero.
    QCOMPARE(result.removed.ambiguous_kept, 0);
    QCOMPARE(result.ambiguous_kept, 3);

    // p6 has no scope text at all. It is removed because its provider and mailbox, once
    // normalised, name the account.
    QCOMPARE(read_file(paths_.pending), without_items(PENDING, {"p1", "p2", "p6"}));
    // The last argument expects version 1 to be added at the end, as this file had none.
    QCOMPARE(read_file(paths_.ranged), without_items(FILED, {"r1", "r3"}, true));
    QCOMPARE(read_file(paths_.ignored), without_items(IGNORED, {"i1"}));
    QVERIFY(read_file(paths_.ignored).endsWith("}\n"));
    QCOMPARE(leftover_temporaries(state_dir_), QStringList());
    for (const QString& path : {paths_.pending, paths_.ranged, paths_.ignored}) {
      const QFile::Permissions group_or_other = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                                QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
      // Masking with the group and other bits leaves nothing when the rewritten file is private to
      // its owner. The next line checks that the owner can still read and write it.
      QCOMPARE(QFileInfo(path).permissions() & group_or_other, QFile::Permissions());
      QVERIFY(QFileInfo(path).permissions().testFlags(QFile::ReadOwner | QFile::WriteOwner));
    }
    // The former texts are in the backups.
    const QDir backups(state_dir_ + "/backups");
    const QStringList pending_backups = backups.entryList({"pending_attachments_state.json.*.bak"}, QDir::Files);
    // Exactly one backup per run is expected here, holding the text as it was before the erasure.
    QCOMPARE(pending_backups.size(), 1);
    QCOMPARE(read_file(backups.filePath(pending_backups.first())), managed_text(PENDING));

    // Nothing left: the next run has no data.
    QCOMPARE(run_local_data_erasure_after_confirmations_v0(ACCOUNT, true, "EFFACER").outcome,
             QStringLiteral("no_data"));
  }

  // With the ranged file alone present, the erasure succeeds and treats the other two as having no
  // entries. Writing empty documents for them would fail the last two checks.
  void a_missing_file_is_not_created() {
    write_file(paths_.ranged, managed_text(FILED));
    const LocalDataErasureResult result = erase_local_data_for_account(ACCOUNT);
    QVERIFY(result.success);
    QCOMPARE(result.removed.ranged, 2);
    QVERIFY(!QFileInfo::exists(paths_.pending));
    QVERIFY(!QFileInfo::exists(paths_.ignored));
  }

  // An outcome is a word and not an exception. The first two rows give valid confirmations, so
  // no_data there is due to the account alone; the others have data and fail at one confirmation.
  void confirmations_data() {
    QTest::addColumn<QString>("account");
    QTest::addColumn<bool>("step1");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("outcome");
    const QString account = QString::fromUtf8(ACCOUNT_ENTRY);
    QTest::newRow("no provider or address") << R"({"display_name":"Cabinet"})" << true << "EFFACER" << "no_data";
    QTest::newRow("another account's data only") << R"({"provider":"gmail","email":"x@y.fr"})" << true << "EFFACER"
                                                  << "no_data";
    QTest::newRow("first step refused") << account << false << "EFFACER" << "cancelled_step1";
    QTest::newRow("lower case word") << account << true << "effacer" << "cancelled_step2";
    QTest::newRow("blank before the word") << account << true << " EFFACER" << "cancelled_step2";
    QTest::newRow("blank after the word") << account << true << "EFFACER " << "cancelled_step2";
  }
  void confirmations() {
    QFETCH(QString, account);
    QFETCH(bool, step1);
    QFETCH(QString, typed);
    QFETCH(QString, outcome);
    write_fixture();
    const ConfirmedErasure erased =
        run_local_data_erasure_after_confirmations_v0(account_of(account.toStdString()), step1, typed);
    QCOMPARE(erased.outcome, outcome);
    // Without an erasure there is no result object, so a caller must look at the outcome before it
    // dereferences the result.
    QVERIFY(!erased.result);
    verify_fixture_untouched();
  }

  // The replacement function is the point where a new text takes the place of the old one. Making
  // it fail for the third file leaves two files already replaced, which is the state the rollback
  // must undo.
  void failed_rename_of_the_third_file_restores_the_others() {
    write_fixture();
    int replacements = 0;
    const auto replace = [&](const QString& source, const QString& target) {
      ++replacements;
      // The throw comes after the count, so the refused attempt is among the five. Restorations
      // pass through the same function, which is why they are counted as well.
      if (target == paths_.ignored) throw std::runtime_error("rename refused");
      replace_file_atomically(source, target);
    };
    const LocalDataErasureResult result = erase_local_data_for_account(ACCOUNT, {.replace_file = replace});
    QVERIFY(!result.success);
    QCOMPARE(result.error_code, QStringLiteral("write_failed"));
    QCOMPARE(result.error_message,
             QStringLiteral("Échec de l'effacement local. Aucun fichier n'a été laissé dans un état incohérent."));
    QCOMPARE(result.counts_before.total_to_erase(), 6);
    QCOMPARE(replacements, 5);  // two moves, the failed one, two restorations
    verify_fixture_untouched();
  }

  // Here the rollback fails in part: one file cannot be put back, and the message has to name it.
  void failed_restoration_names_the_file() {
    write_fixture();
    int pending_replacements = 0;
    const auto replace = [&](const QString& source, const QString& target) {
      if (target == paths_.ignored) throw std::runtime_error("rename refused");
      // The first replacement of the pending file is the erasure's own and goes through; the
      // second is its restoration and is refused.
      if (target == paths_.pending && ++pending_replacements == 2) throw std::runtime_error("restore refused");
      replace_file_atomically(source, target);
    };
    const LocalDataErasureResult result = erase_local_data_for_account(ACCOUNT, {.replace_file = replace});
    QCOMPARE(result.error_code, QStringLiteral("write_failed"));
    QCOMPARE(result.error_message,
             QStringLiteral("Échec de l'effacement local. Impossible de restaurer : pending_attachments_state.json. "
                            "Une sauvegarde se trouve dans le dossier backups."));
    // One failed restoration does not stop the others: the ranged file is back to its former text,
    // and the ignored file was not replaced at all.
    QCOMPARE(read_file(paths_.ranged), managed_text(FILED));
    QCOMPARE(read_file(paths_.ignored), managed_text(IGNORED));
    QCOMPARE(leftover_temporaries(state_dir_), QStringList());
    const QDir backups(state_dir_ + "/backups");
    const QStringList saved = backups.entryList({"pending_attachments_state.json.*.bak"}, QDir::Files);
    QCOMPARE(saved.size(), 1);
    // The pending file itself is left erased, so the backup is where its former text can be found,
    // as the message says.
    QCOMPARE(read_file(backups.filePath(saved.first())), managed_text(PENDING));
  }

  // One busy lock out of three is enough to stop the whole erasure, since the three files have to
  // change together.
  void a_held_lock_past_the_time_out_writes_nothing() {
    write_fixture();
    test_support::LockHolder holder(storage::lock_path_for_managed_file(paths_.ranged));
    // Without this wait the erasure could take the lock before the holder does, and the test would
    // pass or fail by chance.
    QVERIFY(holder.wait_until_locked());
    const LocalDataErasureResult result = erase_local_data_for_account(ACCOUNT, {.lock_timeout_sec = 0.3});
    QVERIFY(!result.success);
    QCOMPARE(result.error_code, QStringLiteral("write_failed"));
    QCOMPARE(result.error_message,
             QStringLiteral("Échec de l'effacement local : les fichiers de suivi sont occupés. Réessayez."));
    verify_fixture_untouched();
    // No backups folder means that the locks are taken before the first backup is made, so a run
    // that gives up leaves no trace.
    QVERIFY(!QFileInfo::exists(state_dir_ + "/backups"));
  }

  void the_erasure_waits_for_a_lock_released_in_time() {
    write_fixture();
    const QString lock_path = storage::lock_path_for_managed_file(paths_.ignored);
    QProcess holder;
    // The flock command holds the lock while sleep runs and releases it after about one second,
    // well within the thirty seconds given to the erasure.
    holder.start(QStringLiteral("flock"), {lock_path, QStringLiteral("sleep"), QStringLiteral("1")});
    QVERIFY(holder.waitForStarted());
    // Until the other process holds the lock, a zero time-out attempt still gets it.
    QVERIFY(QTest::qWaitFor([&lock_path] {
      // A fresh probe is made at each poll. With a zero time-out, acquire throws at once if the
      // lock is taken, which is the sign awaited.
      storage::InterprocessFileLock probe(lock_path, 0.0);
      try {
        probe.acquire();
      } catch (const storage::StorageLockTimeoutError&) {
        return true;
      }
      // A probe that got the lock must give it back at once, or it would itself keep the other
      // process waiting.
      probe.release();
      return false;
    }, 30000));
    const LocalDataErasureResult result = erase_local_data_for_account(ACCOUNT, {.lock_timeout_sec = 30.0});
    QVERIFY(result.success);
    QCOMPARE(read_file(paths_.ignored), without_items(IGNORED, {"i1"}));
    QVERIFY(holder.waitForFinished(10000));
  }

  // A state document loaded before the erasure carries the old basis: its next save is a
  // conflict and the erased entries do not come back.
  void a_save_prepared_before_the_erasure_is_refused() {
    write_fixture();
    const storage::ReadResult loaded = storage::read_managed_json("ranged_attachments_state.json");
    // The hash stands for the content this document was loaded from. It must be taken before the
    // erasure changes the file.
    const std::optional<QString> basis = storage::file_content_sha256(loaded.path);
    QVERIFY(basis);
    QVERIFY(erase_local_data_for_account(ACCOUNT).success);
    const QByteArray erased = read_file(paths_.ranged);
    try {
      storage::write_managed_json("ranged_attachments_state.json", loaded.data,
                                  {.expected_content_sha = basis, .create_backup_if_exists = true,
                                   .require_basis_if_exists = true});
      // Reached when the write raised nothing, which would mean that the erased entries were back
      // on disk.
      QFAIL("the old document was written");
    } catch (const storage::StorageWriteConflictError& error) {
      QVERIFY(error.message().contains("contenu disque modifié depuis le chargement"));
    }
    // The refused save must also leave the file alone: its bytes are those the erasure wrote.
    QCOMPARE(read_file(paths_.ranged), erased);
  }

  // Counting and erasing treat an unreadable file differently. The count takes it as holding no
  // entries and still gives the other files' numbers, while the erasure stops with invalid_json.
  void unreadable_file_stops_the_erasure_before_writing() {
    write_fixture();
    write_file(paths_.pending, "{ pas du JSON");
    const LocalDataCounts counts = count_local_data_for_account(ACCOUNT, {.log = false});
    QCOMPARE(counts.pending + counts.pending_errors, 0);
    QCOMPARE(counts.ranged, 2);
    const ConfirmedErasure erased = run_local_data_erasure_after_confirmations_v0(ACCOUNT, true, "EFFACER");
    QCOMPARE(erased.outcome, QStringLiteral("error"));
    // An outcome of error carries a result, unlike no_data and the cancelled outcomes, so it can
    // be dereferenced here.
    QCOMPARE(erased.result->error_code, QStringLiteral("invalid_json"));
    QCOMPARE(erased.result->error_message, QStringLiteral("JSON illisible: pending_attachments_state.json"));
    // The damaged text is kept as it is, and the ranged file is untouched although it could have
    // been processed.
    QCOMPARE(read_file(paths_.pending), QByteArray("{ pas du JSON"));
    QCOMPARE(read_file(paths_.ranged), managed_text(FILED));
    QCOMPARE(leftover_temporaries(state_dir_), QStringList());
  }

  // These contents are valid JSON with the wrong shape. They raise LocalDataFormatError instead of
  // giving an error code, and the message names the file and the part at fault.
  void wrongly_shaped_file_fails_counting_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    QTest::newRow("root not an object") << QByteArray("[]") << "racine JSON invalide: ignored_attachments_state.json";
    QTest::newRow("items a text") << QByteArray(R"({"version":1,"items":"x"})")
                                  << "items invalides: ignored_attachments_state.json";
    QTest::newRow("version not a number") << QByteArray(R"({"version":"un","items":{}})")
                                          << "version invalide: ignored_attachments_state.json";
  }
  void wrongly_shaped_file_fails_counting() {
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    write_fixture();
    write_file(paths_.ignored, content);
    // Counting and erasing must both refuse the file with the same message, so the two passes
    // share one catch.
    for (const bool erase : {false, true}) {
      try {
        if (erase) {
          erase_local_data_for_account(ACCOUNT);
        } else {
          count_local_data_for_account(ACCOUNT, {.log = false});
        }
        QFAIL("no failure");
      } catch (const LocalDataFormatError& error) {
        QCOMPARE(error.message(), message);
      }
    }
    // The ignored file is the last of the three, yet the pending file is still whole: the shapes
    // are checked before the first write.
    QCOMPARE(read_file(paths_.pending), managed_text(PENDING));
    QCOMPARE(read_file(paths_.ignored), content);
  }

  // Three sources are tried in order: the entry's own scope, the scope of its source, and a scope
  // built from the source's provider and mailbox. Ambiguous entries are the ones an erasure keeps.
  void entry_scopes_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("scope");
    QTest::addColumn<bool>("ambiguous");
    QTest::newRow("own canonical scope") << R"({"account_scope":" imap:a@b.fr "})" << "imap:a@b.fr" << false;
    // The entry's own imap|imap names no account, so the usable scope of its source is taken
    // instead.
    QTest::newRow("source scope") << R"({"account_scope":"imap|imap","source":{"account_scope":"imap|a@b.fr"}})"
                                  << "imap|a@b.fr" << false;
    QTest::newRow("built from source fields") << R"({"source":{"provider":"Gmail","mailbox":"A@B.fr"}})"
                                              << "gmail|a@b.fr" << false;
    // With nothing better to fall back on, the generic scope is still returned, but the entry
    // counts as ambiguous. A text result alone therefore does not make an entry erasable.
    QTest::newRow("generic mailbox") << R"({"account_scope":"imap|imap"})" << "imap|imap" << true;
    QTest::newRow("no provider") << R"({"account_scope":"|a@b.fr"})" << "" << true;
    QTest::newRow("nothing") << R"({"status":"pending"})" << "" << true;
    // The value is a JSON text and not an object. It reads like a scope, yet it is not taken for
    // one.
    QTest::newRow("not a map") << R"("imap|a@b.fr")" << "" << true;
  }
  void entry_scopes() {
    QFETCH(QString, entry);
    QFETCH(QString, scope);
    QFETCH(bool, ambiguous);
    // The row is parsed as a bare JSON value because an item of a state file need not be an
    // object, as p5 and i3 in the fixtures show.
    const boost::json::value value = boost::json::parse(entry.toStdString());
    QCOMPARE(entry_account_scope(value), scope);
    QCOMPARE(entry_is_ambiguous(value), ambiguous);
  }
};

QTEST_GUILESS_MAIN(TestMailAccountLocalDataService)
#include "test_mail_account_local_data_service.moc"
