// Load and save protocol of the protected state slots over the isolated data folder.

#include "tracking/state/state_store.h"
#include "tracking/state/state_items_index.h"
#include "output_capture.h"
#include "test_support.h"
#include "foundation/zorva_json_text.h"
#include "foundation/zorva_storage_runtime.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QSet>
#include <QThread>


#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>

using state_store::ManagedStateCacheProvenance;
using state_store::StateAccess;
using state_store::StateFile;
using state_store::with_state;

namespace {

// Drives the state store through load, change and save scopes, mostly on the one JSON file named
// here, and compares what the store believes with what lies on disk. Helpers read and write that
// file behind the store's back, so a case can change it between a load and the next save or check.
// The store keeps its cached document across cases in this process, so each case starts from a
// reset cache and a removed file. Later cases check the indexes built over the stored entries,
// then locking between threads.
const QString filed_name = QStringLiteral("ranged_attachments_state.json");

QString production_path() { return zorva_storage_runtime::production_path_for(filed_name); }

using test_support::read_file;

// QVERIFY returns from the function it stands in, here and in the void lambdas given to
// with_state. A failed write is recorded as a test failure, but the calling case still runs its
// next statement.
void write_file(const QString& path, const QByteArray& bytes) { QVERIFY(test_support::write_file(path, bytes)); }

// Asks for the provenance without loading first, so the answer is what the previous step left
// behind, such as UNKNOWN after a refused save.
ManagedStateCacheProvenance provenance() {
  return with_state([](StateAccess& access) { return access.provenance(StateFile::FILED); });
}

// Load, change and save share one scope, so no other thread's scope comes between them. The
// reference is the store's own document, so the entry added by put_item is part of what is saved.
// Returns false when the store refuses to write.
bool save_with_item(const QString& key) {
  return with_state([&](StateAccess& access) {
    boost::json::object& state = access.load_ranged_state_v0();
    access.put_item(StateFile::FILED, "items", key, boost::json::object{{"status", "ranged"}});
    return access.save_ranged_state_v0(state);
  });
}

// What may happen to the filed file between the store's read or write and its check.
enum class Meanwhile {
  nothing,
  same_bytes_written_again,
  // Size and modification time both match the earlier file, so only its content shows the change.
  same_size_times_put_back,
  same_size_at_once,
  // As above, but a different file is renamed into place, rather than the same file being
  // rewritten.
  replaced_same_size,
  other_instance_saves,
  removed,
  // The file stays as it was while the store's copy gains an entry that no save wrote.
  changed_in_memory_only,
};

// The file's bytes with the entry key "mine" renamed "them": another document of the same size.
QByteArray same_size_other_bytes() {
  // Both quoted keys are six bytes long, so the size stays equal. Without an entry "mine" the
  // bytes come back unchanged, so callers save that entry first.
  QByteArray bytes = read_file(production_path());
  bytes.replace("\"mine\"", "\"them\"");
  return bytes;
}

void happen(Meanwhile meanwhile) {
  const QString path = production_path();
  // Taken before the switch, because the writes below would move the very time that two of the
  // cases put back.
  const QDateTime modified = QFileInfo(path).lastModified();
  switch (meanwhile) {
    case Meanwhile::nothing:
      break;
    case Meanwhile::same_bytes_written_again:
      // Reads and rewrites identical bytes: the file's times may move, its content does not.
      write_file(path, read_file(path));
      break;
    case Meanwhile::same_size_times_put_back: {
      write_file(path, same_size_other_bytes());
      QFile file(path);
      // The time is set after the new bytes are written, since a write would move it again.
      QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(modified, QFileDevice::FileModificationTime));
      break;
    }
    case Meanwhile::same_size_at_once:
      // Within one tick of the system's clock: every time of the file usually stays the same.
      write_file(path, same_size_other_bytes());
      break;
    case Meanwhile::replaced_same_size: {
      const QString other = path + QStringLiteral(".autre");
      write_file(other, same_size_other_bytes());
      QFile file(other);
      QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(modified, QFileDevice::FileModificationTime));
      // Closed before the rename, so that nothing of this handle is still pending when the file
      // takes its new name.
      file.close();
      // QFile::rename refuses a target that exists, whereas std::rename replaces it on POSIX
      // systems, which is what this case needs.
      QVERIFY(std::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0);
      break;
    }
    case Meanwhile::other_instance_saves:
      // The helper runs as a separate process with its own memory, so its save reaches this store
      // through the file alone. It adds the entry "other".
      QCOMPARE(test_support::run_program(test_support::helper_program("helper_ranged_state_instance"), {"other"}), 0);
      break;
    case Meanwhile::removed:
      QVERIFY(QFile::remove(path));
      break;
    case Meanwhile::changed_in_memory_only:
      // Nothing is saved here, so a later read of the file must not show "unsaved".
      with_state([](StateAccess& access) {
        access.put_item(StateFile::FILED, "items", "unsaved", boost::json::object{});
      });
      break;
  }
}

// What the store wrote on the error stream, without the storage events that diagnostics
// (ZORVA_DIAGNOSTIC) add there.
QString errors_without_diagnostics(const QByteArray& errors) {
  QString kept;
  for (const QString& line : QString::fromUtf8(errors).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    // Each kept line gets its newline back after the split, so expected texts end with one. Empty
    // lines are lost.
    if (!line.startsWith(QLatin1String("[STORAGE] "))) kept += line + QLatin1Char('\n');
  }
  return kept;
}

// The keys of the document a load gives, and how many times the file was parsed for it.
std::pair<QStringList, int> load_keys_counting_reads() {
  // The variable is set before the load because the read events counted below are written only for
  // diagnostics; the earlier value is put back once the capture has finished.
  const QByteArray diagnostics_before = qgetenv("ZORVA_DIAGNOSTIC");
  qputenv("ZORVA_DIAGNOSTIC", "1");
  test_support::OutputCapture capture;
  QStringList keys;
  with_state([&](StateAccess& access) {
    // A load served from the store's copy writes no read event, so the count is 0 then and 1 when
    // the file was parsed.
    for (const auto& member : access.load_ranged_state_v0().at("items").as_object()) {
      keys << QString::fromUtf8(member.key().data(), static_cast<qsizetype>(member.key().size()));
    }
  });
  const QByteArray output = capture.finish();
  qputenv("ZORVA_DIAGNOSTIC", diagnostics_before);
  return {keys, static_cast<int>(test_support::lines_starting_with(output, "[STORAGE] action=read").size())};
}

// Parses the file directly, bypassing the store, so the result is what is on disk whatever the
// cache holds. Boost.JSON objects keep insertion order and QCOMPARE on lists is sensitive to it,
// so callers check the order of entries too.
QStringList stored_keys() {
  const boost::json::value data = zorva_json_text::parse_strict(read_file(production_path()));
  QStringList keys;
  for (const auto& member : data.at("items").as_object()) keys << QString::fromUtf8(member.key().data());
  return keys;
}

}  // namespace

// Private slots run as cases, and a slot with a matching _data slot runs once for each row. The
// with_state scopes are the way to the store: references taken from it are used inside them, while
// results leave by value or through captured variables.
class TestStateStore : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Qt Test calls this before each case and each data row. Removing the file alone would leave the
  // previous case's document in the store. Just the ranged file and its backups are cleared, so
  // cases that touch the older copy or the other state files clean up for themselves.
  void init() {
    with_state([](StateAccess& access) { access.reset_ranged_state_cache_v0(); });
    QFile::remove(production_path());
    QDir(QFileInfo(production_path()).path() + QStringLiteral("/backups")).removeRecursively();
  }

  // A load without a file gives a default document and marks it MISSING, which later permits a
  // save as long as the file is still absent. After that save the provenance becomes PRODUCTION.
  void missing_file_loads_empty_and_first_save_creates_it() {
    with_state([](StateAccess& access) {
      boost::json::object& state = access.load_ranged_state_v0();
      QCOMPARE(zorva_json_text::dumps(state), QByteArray("{\n  \"version\": 1,\n  \"items\": {}\n}\n"));
      QCOMPARE(access.provenance(StateFile::FILED), ManagedStateCacheProvenance::MISSING);
      // No file was read, so there is no digest for a save to compare against.
      QVERIFY(!access.disk_basis_sha(StateFile::FILED));
      // A second load in the scope returns the same object, not a new copy, so changes made
      // through either reference are shared.
      QVERIFY(&access.load_ranged_state_v0() == &state);
    });
    QVERIFY(save_with_item("a"));
    QCOMPARE(provenance(), ManagedStateCacheProvenance::PRODUCTION);
    // After a save the basis is the digest of the bytes just written, so the next save compares
    // the disk with this one's result.
    QCOMPARE(with_state([](StateAccess& access) { return access.disk_basis_sha(StateFile::FILED); }),
             zorva_storage_runtime::file_content_sha256(production_path()));
    // The first save had no earlier file to back up. The second, below, replaces one and leaves
    // exactly one backup.
    QVERIFY(QDir(QFileInfo(production_path()).path() + QStringLiteral("/backups")).isEmpty());
    QVERIFY(save_with_item("b"));
    QCOMPARE(stored_keys(), (QStringList{"a", "b"}));
    QCOMPARE(QDir(QFileInfo(production_path()).path() + QStringLiteral("/backups")).entryList(QDir::Files).size(), 1);
  }

  // The load bases the document on a file holding "mine"; the helper then saves "other", so the
  // digest on disk no longer matches and the save is refused. The in-memory entry "lost" is given
  // up in favour of the other process's file.
  void another_process_writes_between_load_and_save() {
    QVERIFY(save_with_item("mine"));
    test_support::OutputCapture console;
    const bool written = with_state([](StateAccess& access) {
      boost::json::object& state = access.load_ranged_state_v0();
      access.put_item(StateFile::FILED, "items", "lost", boost::json::object{});
      // The lambda returns a bool, so QVERIFY cannot be used in it. Returning true when the helper
      // fails makes the check for a refused save fail, rather than pass for the wrong reason.
      if (test_support::run_program(test_support::helper_program("helper_ranged_state_instance"), {"other"}) != 0) return true;
      return access.save_ranged_state_v0(state);
    });
    console.finish();
    QVERIFY(!written);
    const QString errors = errors_without_diagnostics(console.errors());
    QVERIFY2(errors.startsWith("[RANGED-GUARD] save conflict (not overwritten): "), qPrintable(errors));
    QCOMPARE(stored_keys(), (QStringList{"mine", "other"}));
    // The refused save drops the store's copy, which is why the next load sees "other" and no
    // longer "lost".
    QCOMPARE(provenance(), ManagedStateCacheProvenance::UNKNOWN);
    with_state([](StateAccess& access) {
      const boost::json::object& state = access.load_ranged_state_v0();
      QVERIFY(state.at("items").as_object().contains("other"));
      QVERIFY(!state.at("items").as_object().contains("lost"));
    });
  }

  // MISSING allows a save only while the file is still absent. Here one is written within the same
  // scope after the load, so the save must notice it and leave "theirs" alone.
  void file_appearing_after_a_missing_load_is_not_overwritten() {
    test_support::OutputCapture console;
    const bool written = with_state([](StateAccess& access) {
      boost::json::object& state = access.load_ranged_state_v0();
      write_file(production_path(), "{\"version\": 1, \"items\": {\"theirs\": {}}}");
      return access.save_ranged_state_v0(state);
    });
    console.finish();
    QVERIFY(!written);
    QCOMPARE(QString::fromUtf8(console.output()), QStringLiteral("[RANGED-GUARD] save blocked: file appeared after MISSING load\n"));
    QCOMPARE(stored_keys(), QStringList{"theirs"});
    QCOMPARE(provenance(), ManagedStateCacheProvenance::UNKNOWN);
  }

  // The reset leaves the store with no known basis, while the caller still holds the old document.
  // Saving it could undo newer content, so it is refused as long as a file exists.
  void save_after_reset_is_refused_while_the_file_exists() {
    QVERIFY(save_with_item("kept"));
    test_support::OutputCapture console;
    const bool written = with_state([](StateAccess& access) {
      boost::json::object& state = access.load_ranged_state_v0();
      access.reset_ranged_state_cache_v0();
      // The document forgotten by the reset remains valid here because the scope is still open, so
      // it can be changed and offered to the save.
      state["items"].as_object()["dropped"] = boost::json::object{};
      return access.save_ranged_state_v0(state);
    });
    console.finish();
    QVERIFY(!written);
    QCOMPARE(QString::fromUtf8(console.output()), QStringLiteral("[RANGED-GUARD] save blocked: provenance=unknown\n"
                                           "[RANGED-GUARD] save blocked: untrusted cache vs existing file\n"));
    QCOMPARE(stored_keys(), QStringList{"kept"});
    // The case itself loads nothing after the reset, so it is the refused save that read the file
    // again and left a trusted copy.
    QCOMPARE(provenance(), ManagedStateCacheProvenance::PRODUCTION);
    QFile::remove(production_path());
    // With the file gone and the cache reset there is nothing to protect, so even a document built
    // by the caller, not loaded from the store, is written.
    with_state([](StateAccess& access) { access.reset_ranged_state_cache_v0(); });
    QVERIFY(with_state([](StateAccess& access) {
      boost::json::object state{{"version", 1}, {"items", boost::json::object{{"fresh", boost::json::object{}}}}};
      return access.save_ranged_state_v0(state);
    }));
    QCOMPARE(stored_keys(), QStringList{"fresh"});
  }

  void unreadable_content_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("load_error");
    QTest::addColumn<QString>("save_output");
    QTest::addColumn<bool>("next_save_writes");
    // The version still cannot be read when the refused save refreshes, so the state stays at
    // read_error and the next save is refused as well.
    QTest::newRow("version that is no integer")
        << QByteArray("{\"version\": \"abc\", \"items\": {}}")
        << QStringLiteral("[6E-2D] Mémoire rangée illisible (ranged_attachments_state.json) : version invalide : abc\n")
        << QStringLiteral("[RANGED-GUARD] save blocked: provenance=read_error\n"
                          "[RANGED-GUARD] save blocked: read_error after refresh\n")
        << false;
    // The first save is refused here too, but its second message speaks of an untrusted cache
    // instead of a read error, and the save after it goes through.
    QTest::newRow("array root")
        << QByteArray("[1, 2]")
        << QStringLiteral("[6E-2D] Mémoire rangée illisible (ranged_attachments_state.json) : racine JSON invalide\n")
        << QStringLiteral("[RANGED-GUARD] save blocked: provenance=read_error\n"
                          "[RANGED-GUARD] save blocked: untrusted cache vs existing file\n")
        << true;
  }
  // Content that is valid JSON but of the wrong shape gives an empty document and READ_ERROR
  // instead of an exception. The first save after it must leave the file byte for byte as it was.
  void unreadable_content() {
    QFETCH(QByteArray, content);
    QFETCH(QString, load_error);
    QFETCH(QString, save_output);
    QFETCH(bool, next_save_writes);
    write_file(production_path(), content);
    test_support::OutputCapture console;
    with_state([](StateAccess& access) {
      QVERIFY(access.load_ranged_state_v0().at("items").as_object().empty());
      QCOMPARE(access.provenance(StateFile::FILED), ManagedStateCacheProvenance::READ_ERROR);
    });
    // Compared before the save is tried, so that just the messages of the load are in it.
    QCOMPARE(errors_without_diagnostics(console.errors()), load_error);
    QVERIFY(!save_with_item("x"));
    console.finish();
    QCOMPARE(QString::fromUtf8(console.output()), save_output);
    QCOMPARE(read_file(production_path()), content);
    QCOMPARE(save_with_item("y"), next_save_writes);
  }

  // Text that is not JSON at all makes the load throw, unlike the badly shaped documents above.
  // Even a well-formed document from the caller is then refused, so the damaged bytes stay
  // available.
  void invalid_production_file_is_never_replaced() {
    write_file(production_path(), "{ pas du json");
    test_support::OutputCapture console;
    with_state([](StateAccess& access) {
      QVERIFY_THROWS_EXCEPTION(zorva_storage_runtime::ProductionJsonInvalidError, access.load_ranged_state_v0());
      QCOMPARE(access.provenance(StateFile::FILED), ManagedStateCacheProvenance::READ_ERROR);
      boost::json::object state{{"version", 1}, {"items", boost::json::object{}}};
      QVERIFY(!access.save_ranged_state_v0(state));
    });
    console.finish();
    const QString errors = errors_without_diagnostics(console.errors());
    QVERIFY2(errors.startsWith("[RANGED-GUARD] save blocked after read failure: "), qPrintable(errors));
    QCOMPARE(read_file(production_path()), QByteArray("{ pas du json"));
  }

  // With no production file the load falls back to the older copy, yet the provenance stays
  // MISSING. The save then creates the production file with "old" and "new", and leaves the older
  // copy as it was.
  void older_copy_is_read_and_never_written() {
    const QString legacy = zorva_storage_runtime::legacy_path_for(filed_name);
    write_file(legacy, "{\"items\": {\"old\": {}}, \"extra\": true}");
    with_state([](StateAccess& access) {
      QVERIFY(access.load_ranged_state_v0().at("items").as_object().contains("old"));
      QCOMPARE(access.provenance(StateFile::FILED), ManagedStateCacheProvenance::MISSING);
    });
    QVERIFY(save_with_item("new"));
    QCOMPARE(read_file(legacy), QByteArray("{\"items\": {\"old\": {}}, \"extra\": true}"));
    // Removed by hand since init() does not clear it: later cases would find "old" where they
    // expect an empty document.
    QFile::remove(legacy);
    QCOMPARE(stored_keys(), (QStringList{"old", "new"}));
  }

  // Saving normalises the top level: version first, then items, with "extra" dropped. Below that,
  // order and values are kept, so "z" stays before "a" and version 3 is not reset to 1. The second
  // round shows that saving such a file again changes no byte.
  void version_kept_extra_keys_dropped_bytes_kept() {
    write_file(production_path(), "{\"extra\": 1, \"items\": {\"k\": {\"z\": 1, \"a\": [1.5, \"é\"]}}, \"version\": 3}");
    QVERIFY(with_state([](StateAccess& access) { return access.save_ranged_state_v0(access.load_ranged_state_v0()); }));
    const QByteArray first = read_file(production_path());
    QCOMPARE(first, QByteArray("{\n  \"version\": 3,\n  \"items\": {\n    \"k\": {\n      \"z\": 1,\n      \"a\": [\n"
                               "        1.5,\n        \"é\"\n      ]\n    }\n  }\n}\n"));
    with_state([](StateAccess& access) { access.reset_ranged_state_cache_v0(); });
    QVERIFY(with_state([](StateAccess& access) { return access.save_ranged_state_v0(access.load_ranged_state_v0()); }));
    QCOMPARE(read_file(production_path()), first);
  }

  void other_files_read_back_identical() {
    // init() resets only the ranged cache, so each file is removed and its own cache reset here.
    // The first round saves what a load without the file gives; the second must read that back and
    // write the same bytes.
    for (const StateFile file : {StateFile::IGNORED, StateFile::PENDING, StateFile::TRACKING}) {
      const QString path = zorva_storage_runtime::production_path_for(state_store::state_file_name(file));
      QFile::remove(path);
      with_state([&](StateAccess& access) {
        access.reset(file);
        QVERIFY(access.save(file, access.load(file)));
      });
      const QByteArray first = read_file(path);
      with_state([&](StateAccess& access) {
        access.reset(file);
        QVERIFY(access.save(file, access.load(file)));
      });
      QCOMPARE(read_file(path), first);
    }
    // The loop only compares files with themselves, so one set of default bytes is spelled out
    // here.
    QCOMPARE(read_file(zorva_storage_runtime::production_path_for("tracking_settings.json")),
             QByteArray("{\n  \"version\": 1,\n  \"tracking_start_date\": \"\",\n  \"mode\": \"from_date\",\n"
                        "  \"created_at\": \"\",\n  \"mail_limit\": 100\n}\n"));
  }

  // The store keeps its copy while a read would give the same document, whether it last read
  // the file or wrote it, and forgets it for anything else.
  void forgets_a_copy_only_when_its_file_changed_data() {
    // False means the store's copy comes from its own save, true that it was read back after a
    // reset. The two paths record what they know of the file separately, so each event is tried
    // after both, giving 16 rows.
    QTest::addColumn<bool>("read_first");
    QTest::addColumn<int>("meanwhile");
    QTest::addColumn<QStringList>("keys");
    const QStringList mine{"mine"};
    const struct {
      const char* name;
      Meanwhile meanwhile;
      QStringList keys;
    } cases[] = {
        {"nothing", Meanwhile::nothing, mine},
        {"same bytes written again", Meanwhile::same_bytes_written_again, mine},
        {"same size, times put back", Meanwhile::same_size_times_put_back, {"them"}},
        {"same size, at once", Meanwhile::same_size_at_once, {"them"}},
        {"replaced, same size and time", Meanwhile::replaced_same_size, {"them"}},
        {"another instance saves", Meanwhile::other_instance_saves, {"mine", "other"}},
        {"removed", Meanwhile::removed, {}},
        {"changed in memory only", Meanwhile::changed_in_memory_only, mine},
    };
    for (const bool read_first : {false, true}) {
      for (const auto& row : cases) {
        QTest::addRow("%s, %s", read_first ? "read" : "written", row.name)
            << read_first << static_cast<int>(row.meanwhile) << row.keys;
      }
    }
  }

  void forgets_a_copy_only_when_its_file_changed() {
    QFETCH(bool, read_first);
    QFETCH(int, meanwhile);
    QFETCH(QStringList, keys);
    QVERIFY(save_with_item("mine"));
    if (read_first) {
      // The reset forces a real read, since the load would otherwise return the copy left by the
      // save.
      with_state([](StateAccess& access) {
        access.reset_ranged_state_cache_v0();
        access.load_ranged_state_v0();
      });
    }
    happen(static_cast<Meanwhile>(meanwhile));
    // Every other event must make the store forget, including a change in memory only: there the
    // file is untouched, but a read would no longer give the document held.
    const bool kept = static_cast<Meanwhile>(meanwhile) == Meanwhile::nothing ||
                      static_cast<Meanwhile>(meanwhile) == Meanwhile::same_bytes_written_again;
    QCOMPARE(with_state([](StateAccess& access) { return access.reset_if_file_changed(StateFile::FILED); }), !kept);
    const auto [loaded, reads] = load_keys_counting_reads();
    QCOMPARE(loaded, keys);
    // The condition groups as (kept or file absent) ? 0 : 1. A kept copy needs no read and a
    // removed file offers nothing to parse, while "them" or "other" on disk costs exactly one.
    QCOMPARE(reads, kept || !QFileInfo::exists(production_path()) ? 0 : 1);
  }

  // A check that finds the file changed has read it: the load of the same scope parses the
  // bytes checked, with their SHA-256 as the basis, so that a save over a file that moved on
  // since is refused; a later scope reads the file again.
  void the_load_after_a_changed_check_parses_the_bytes_checked_data() {
    QTest::addColumn<bool>("same_scope");
    QTest::addColumn<QStringList>("keys");
    QTest::addRow("same scope") << true << QStringList{"them"};
    QTest::addRow("later scope") << false << QStringList{"mine"};
  }

  // The file goes from "mine" to "them", the check reads "them", then "mine" is put back. In the
  // same scope the load gives "them", and its save is refused because the disk has moved on. In a
  // later scope the load reads "mine" and the save succeeds.
  void the_load_after_a_changed_check_parses_the_bytes_checked() {
    QFETCH(bool, same_scope);
    QFETCH(QStringList, keys);
    QVERIFY(save_with_item("mine"));
    const QByteArray mine = read_file(production_path());
    const QByteArray them = same_size_other_bytes();
    write_file(production_path(), them);
    QStringList loaded;
    std::optional<QString> basis;
    bool saved = false;
    // Shared by both rows, so they differ only in the scope it runs in. The basis is taken before
    // the save, which may change it.
    const auto load_and_save = [&](StateAccess& access) {
      for (const auto& member : access.load_ranged_state_v0().at("items").as_object()) {
        loaded << QString::fromUtf8(member.key().data(), static_cast<qsizetype>(member.key().size()));
      }
      basis = access.disk_basis_sha(StateFile::FILED);
      saved = access.save_ranged_state_v0(access.load_ranged_state_v0());
    };
    with_state([&](StateAccess& access) {
      QVERIFY(access.reset_if_file_changed(StateFile::FILED));
      // Another writer puts the first bytes back meanwhile.
      write_file(production_path(), mine);
      if (same_scope) load_and_save(access);
    });
    if (!same_scope) with_state(load_and_save);
    QCOMPARE(loaded, keys);
    const QByteArray parsed = same_scope ? them : mine;
    QCOMPARE(basis, QString::fromLatin1(QCryptographicHash::hash(parsed, QCryptographicHash::Sha256).toHex()));
    QCOMPARE(saved, !same_scope);
    // Holds for both rows: the refused save leaves the restored bytes alone, and the accepted one
    // writes the same entry.
    QCOMPARE(stored_keys(), QStringList{"mine"});
  }

  // Absence is remembered like content: the check reports no change while the file is still
  // missing, and a change once the helper has created it.
  void a_missing_file_is_forgotten_once_it_appears() {
    with_state([](StateAccess& access) { access.load_ranged_state_v0(); });
    QVERIFY(!with_state([](StateAccess& access) { return access.reset_if_file_changed(StateFile::FILED); }));
    QCOMPARE(test_support::run_program(test_support::helper_program("helper_ranged_state_instance"), {"other"}), 0);
    QVERIFY(with_state([](StateAccess& access) { return access.reset_if_file_changed(StateFile::FILED); }));
    QCOMPARE(load_keys_counting_reads(), std::make_pair(QStringList{"other"}, 1));
  }

  // The count names one state of the document: it stays while nothing changes it.
  void change_count_moves_with_the_document() {
    QVERIFY(save_with_item("mine"));
    const auto count = [] { return with_state([](StateAccess& access) { return access.change_count(StateFile::FILED); }); };
    std::uint64_t last = count();
    // Tells whether one step moved the count, then takes the new value as the base, so each step
    // is judged against the one before it and their order matters.
    const auto moved = [&](const std::function<void(StateAccess&)>& step) {
      with_state(step);
      const std::uint64_t now = count();
      const bool changed = now != last;
      last = now;
      return changed;
    };
    QVERIFY(!moved([](StateAccess& access) { access.load_ranged_state_v0(); }));
    QVERIFY(!moved([](StateAccess& access) { access.reset_if_file_changed(StateFile::FILED); }));
    // Erasing a key that is not there changes nothing, so the count must stay.
    QVERIFY(!moved([](StateAccess& access) { access.erase_item(StateFile::FILED, "items", "absent"); }));
    QVERIFY(moved([](StateAccess& access) {
      access.update_item(StateFile::FILED, "items", "mine", [](boost::json::value& entry) { entry = boost::json::object{}; });
    }));
    // A save moves the count although the entries are the same.
    QVERIFY(moved([](StateAccess& access) { access.save_ranged_state_v0(access.load_ranged_state_v0()); }));
    QVERIFY(moved([](StateAccess& access) { access.erase_item(StateFile::FILED, "items", "mine"); }));
    // The map is already empty after the erase, yet replacing it counts as a change. An equal
    // count means nothing moved, but a different one does not prove that the content differs.
    QVERIFY(moved([](StateAccess& access) { access.replace_map(StateFile::FILED, "items", {}); }));
    QVERIFY(moved([](StateAccess& access) { access.reset_ranged_state_cache_v0(); }));
    QVERIFY(moved([](StateAccess& access) { access.load_ranged_state_v0(); }));
  }

  // The index answers in stored order while entries are added, replaced and erased: a
  // replaced entry keeps its place, an erased key given again goes after every other.
  void index_follows_the_changes_in_stored_order() {
    // A definition turns one entry into the index keys it is found under; here they are its tags.
    // An entry that is not an object has none.
    const state_items_index::IndexDefinition by_tag{QStringLiteral("test_tags"), [](const boost::json::value& entry) {
      QStringList tags;
      if (!entry.is_object()) return tags;
      for (const boost::json::value& tag : entry.get_object().at("tags").as_array()) {
        tags << QString::fromUtf8(tag.as_string().data(), static_cast<qsizetype>(tag.as_string().size()));
      }
      return tags;
    }};
    const auto entry = [](std::initializer_list<const char*> tags) {
      boost::json::array list;
      for (const char* tag : tags) list.emplace_back(tag);
      return boost::json::value(boost::json::object{{"tags", list}});
    };
    using Keys = std::vector<QString>;
    with_state([&](StateAccess& access) {
      access.replace_map(StateFile::FILED, "items",
                         boost::json::object{{"a", entry({"x", "y", "x"})}, {"b", entry({"y"})}, {"c", entry({"x"})}});
      const auto& index = access.index(StateFile::FILED, "items", by_tag);
      // Entry "a" carries "x" twice but is listed once.
      QCOMPARE(index.item_keys("x"), (Keys{"a", "c"}));
      QCOMPARE(index.index_keys("a"), (QStringList{"x", "y"}));
      // The answer follows the stored order of the entries, not the order of the keys asked, and
      // "a" appears once though it matches both.
      QCOMPARE(index.item_keys_of_any({"y", "x"}), (Keys{"a", "b", "c"}));

      // The reference obtained above is used after each change without asking again, so the index
      // must be updated in place.
      access.put_item(StateFile::FILED, "items", "a", entry({"z"}));
      QCOMPARE(index.item_keys("x"), (Keys{"c"}));
      QCOMPARE(index.item_keys_of_any({"z", "y"}), (Keys{"a", "b"}));
      access.put_item(StateFile::FILED, "items", "b", entry({"x"}));
      // "b" was stored before "c" and a replacement keeps its place, so it comes first although it
      // gained the tag later.
      QCOMPARE(index.item_keys("x"), (Keys{"b", "c"}));
      QCOMPARE(index.first_item_key("y"), std::nullopt);

      access.erase_item(StateFile::FILED, "items", "b");
      QCOMPARE(index.first_item_key("x"), std::optional<QString>("c"));
      QCOMPARE(index.index_keys("b"), QStringList());
      access.put_item(StateFile::FILED, "items", "b", entry({"x", "z"}));
      QCOMPARE(index.item_keys("x"), (Keys{"c", "b"}));
      // "a" matches by "z" and still leads; "b", erased and added again, now comes after "c".
      QCOMPARE(index.item_keys_of_any({"x", "z"}), (Keys{"a", "c", "b"}));
    });
  }

  // A document the store forgets during a scope, a nested one closing meanwhile, stays whole
  // until the outermost scope closes: a caller may still read it.
  void a_forgotten_document_stays_readable_until_the_outermost_scope_closes() {
    QVERIFY(save_with_item("mine"));
    with_state([](StateAccess& access) {
      const boost::json::object& first = access.load_ranged_state_v0();
      // The inner scope closes at once, but the outer one is still open, so its end must not free
      // the document that "first" refers to.
      with_state([](StateAccess& inner) { inner.reset_ranged_state_cache_v0(); });
      const boost::json::object& second = access.load_ranged_state_v0();
      // Both objects are alive at this point, so different addresses show that the second load
      // built a new document.
      QVERIFY(&first != &second);
      QCOMPARE(first, second);
      QVERIFY(first.at("items").as_object().contains("mine"));
    });
  }

  // Worked out on several threads, an index answers as one built on the calling thread: the
  // same keys for every entry, the same entries in stored order for every key.
  void index_built_on_threads_equals_one_built_on_one_data() {
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("workers");
    QTest::newRow("empty map") << 0 << 4;
    QTest::newRow("small map, one thread") << 100 << 4;
    QTest::newRow("large map, more workers than ranges") << 5000 << 16;
    // 20011 entries do not divide evenly by 3: 6670 each leaves one over.
    QTest::newRow("large map, uneven ranges") << 20011 << 3;
  }
  void index_built_on_threads_equals_one_built_on_one() {
    QFETCH(int, entries);
    QFETCH(int, workers);
    // Keys shared by many entries, by a few, and by one alone, repeated within an entry.
    const state_items_index::IndexDefinition by_number{
        QStringLiteral("test_numbers"), [](const boost::json::value& entry) {
          if (!entry.is_object()) return QStringList();
          const std::int64_t number = entry.get_object().at("n").as_int64();
          // Number 12 gives "seven:5", "own:12", "seven:5" again and "pair:6", which it shares
          // with 13. The repeat checks that each build lists an entry once per key.
          return QStringList{QStringLiteral("seven:%1").arg(number % 7), QStringLiteral("own:%1").arg(number),
                             QStringLiteral("seven:%1").arg(number % 7), QStringLiteral("pair:%1").arg(number / 2)};
        }};
    boost::json::object map;
    for (int number = 0; number < entries; ++number) {
      // Keys that do not sort as the stored order does.
      map[std::to_string((number * 7919) % 100003)] = number % 1000 == 999 ? boost::json::value("not an entry")
                                                                             : boost::json::value({{"n", number}});
    }
    const state_items_index::StateItemsIndex alone(map, by_number);
    const state_items_index::StateItemsIndex shared(map, by_number, static_cast<std::size_t>(workers));
    // Collects each index key once, since "seven" keys recur in a large part of the entries and
    // need only one comparison.
    QSet<QString> index_keys;
    for (const auto& member : map) {
      const QString key = QString::fromStdString(std::string(member.key()));
      QCOMPARE(shared.index_keys(key), alone.index_keys(key));
      for (const QString& index_key : alone.index_keys(key)) index_keys.insert(index_key);
    }
    for (const QString& index_key : index_keys) QCOMPARE(shared.item_keys(index_key), alone.item_keys(index_key));
    QCOMPARE(shared.item_keys_of_any({"seven:3", "own:12", "pair:6"}), alone.item_keys_of_any({"seven:3", "own:12", "pair:6"}));
    QCOMPARE(shared.item_keys("own:-1"), std::vector<QString>());
  }

  // A definition that fails on one entry fails the whole build, wherever the entry falls.
  void index_built_on_threads_passes_on_a_failure_data() {
    QTest::addColumn<int>("failing");
    QTest::newRow("in the first range") << 10;
    QTest::newRow("in the calling thread's range") << 9990;
  }
  // An exception thrown on a worker thread does not reach the caller by itself, so the build has
  // to carry it over. The two rows put the failing entry near the start and near the end of the
  // 10000 entries, so in different ranges.
  void index_built_on_threads_passes_on_a_failure() {
    QFETCH(int, failing);
    const state_items_index::IndexDefinition failing_on_one{
        QStringLiteral("test_failing"), [failing](const boost::json::value& entry) {
          if (entry.get_object().at("n").as_int64() == failing) throw std::runtime_error("unreadable entry");
          return QStringList{QStringLiteral("all")};
        }};
    boost::json::object map;
    for (int number = 0; number < 10000; ++number) map[std::to_string(number)] = boost::json::object{{"n", number}};
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, state_items_index::StateItemsIndex(map, failing_on_one, 4));
  }

  // Built side by side, the indexes of a map come back in the order asked, each answering as one
  // built alone; a definition failing on an entry fails the whole build.
  void indexes_built_side_by_side_equal_ones_built_alone_data() {
    QTest::addColumn<bool>("one_fails");
    QTest::newRow("every definition reads its entries") << false;
    QTest::newRow("one definition fails on an entry") << true;
  }
  void indexes_built_side_by_side_equal_ones_built_alone() {
    QFETCH(bool, one_fails);
    const auto keyed_by = [](const char* name, int divisor) {
      // The lambda keeps the pointer, not the text, and outlives this call, so the name must be a
      // string literal or live as long as the definition.
      return state_items_index::IndexDefinition{QString::fromLatin1(name), [name, divisor](const boost::json::value& entry) {
        return QStringList{QStringLiteral("%1:%2").arg(QLatin1String(name)).arg(entry.get_object().at("n").as_int64() / divisor)};
      }};
    };
    // Number 4321 is found under "ten:432" here and under "hundred:43" in the next definition.
    const state_items_index::IndexDefinition by_ten = keyed_by("ten", 10);
    const state_items_index::IndexDefinition by_hundred = keyed_by("hundred", 100);
    const state_items_index::IndexDefinition failing{QStringLiteral("test_failing"), [](const boost::json::value& entry) {
      if (entry.get_object().at("n").as_int64() == 4321) throw std::runtime_error("unreadable entry");
      return QStringList{QStringLiteral("all")};
    }};
    boost::json::object map;
    for (int number = 0; number < 6000; ++number) map[std::to_string((number * 7919) % 100003)] = boost::json::object{{"n", number}};
    using Requests = std::vector<state_items_index::MapIndexRequest>;
    // In the failing row the two good definitions are still requested, so the exception must come
    // through although the other builds could succeed.
    const Requests requests = one_fails ? Requests{{map, failing}, {map, by_ten}, {map, by_hundred}}
                                        : Requests{{map, by_ten}, {map, by_hundred}};
    if (one_fails) {
      QVERIFY_THROWS_EXCEPTION(std::runtime_error, state_items_index::build_side_by_side(requests, 2));
      return;
    }
    const std::vector<std::unique_ptr<state_items_index::StateItemsIndex>> built =
        state_items_index::build_side_by_side(requests, 2);
    QCOMPARE(built.size(), requests.size());
    for (std::size_t at = 0; at < requests.size(); ++at) {
      const state_items_index::StateItemsIndex alone(map, requests[at].definition);
      for (const auto& member : map) {
        const QString key = QString::fromStdString(std::string(member.key()));
        QCOMPARE(built[at]->index_keys(key), alone.index_keys(key));
        // Each definition here gives exactly one key per entry, so front() has an element to
        // return.
        QCOMPARE(built[at]->item_keys(alone.index_keys(key).front()), alone.item_keys(alone.index_keys(key).front()));
      }
    }
  }

  // A scope shuts out other threads until it closes, while the thread holding it may enter again.
  // The flag is atomic because the worker sets it while this thread reads it.
  void a_reset_from_another_thread_waits_for_the_scope() {
    std::atomic<bool> reset_done = false;
    QThread* worker = nullptr;
    with_state([&](StateAccess& access) {
      boost::json::object& state = access.load_ranged_state_v0();
      worker = QThread::create([&] {
        with_state([](StateAccess& other) { other.reset_ranged_state_cache_v0(); });
        reset_done = true;
      });
      worker->start();
      // Gives the worker time to reach its own scope; without the pause the flag could be false
      // merely because the thread had not started.
      QThread::msleep(50);
      QVERIFY(!reset_done);
      QVERIFY(&access.load_ranged_state_v0() == &state);  // nested access on the same thread
    });
    // Waits after the scope has closed: inside it, this thread would wait for a worker that is
    // itself waiting for the scope.
    worker->wait();
    delete worker;
    QVERIFY(reset_done);
    // UNKNOWN shows that the worker's reset did take effect once the scope was released.
    QCOMPARE(provenance(), ManagedStateCacheProvenance::UNKNOWN);
  }
};

// Runs the cases with a QCoreApplication, so no display is needed. The generated moc file is
// included below because the Q_OBJECT class is declared in this source file, not in a header.
QTEST_GUILESS_MAIN(TestStateStore)
#include "test_state_store.moc"
