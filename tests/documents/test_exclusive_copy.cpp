// The exclusive copy: one winner among racing writers, nothing left by a failed copy, and
// never a file of another writer removed.

#include "documents/exclusive_file_copy.h"
#include "test_support.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace exclusive_file_copy;

// Runs the exclusive copy against real files in a temporary folder and checks both the returned
// outcome and what is left on disk. Plain copies, taken names, sixteen threads racing for one
// name, and failures forced through the `write_chunk` hook are covered in turn. The folder is
// shared by all the test functions, and a copy refuses a name that exists, so every test needs
// target names of its own. The racing test counts outcomes in atomics and checks them after
// joining the threads, since the Qt Test macros belong in the main thread.
class TestExclusiveCopy : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString path(const QString& name) const { return dir_.filePath(name); }

 private Q_SLOTS:
  void copies_bytes_and_optionally_times() {
    // The extra 17 bytes leave a partial last chunk for any power-of-two chunk size from 32 bytes
    // up, so a copy that handled full chunks alone would lose the tail.
    const QByteArray bytes = QByteArray(3 * 1024 * 1024 + 17, 'z');  // more than one chunk
    QVERIFY(test_support::write_file(path(QStringLiteral("source.bin")), bytes));
    // Owner-only rights with an execute bit differ from what a newly created document gets, which
    // the last comparison of this test relies on.
    QFile::setPermissions(path(QStringLiteral("source.bin")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile source(path(QStringLiteral("source.bin")));
    // `setFileTime` needs an open file. `ReadWrite` keeps the content, whereas `WriteOnly` alone
    // would truncate it.
    QVERIFY(source.open(QIODevice::ReadWrite));
    // A whole number of seconds survives file systems that store coarse times, so the exact
    // comparison below holds.
    const QDateTime old_time = QDateTime::fromSecsSinceEpoch(1'600'000'000);
    QVERIFY(source.setFileTime(old_time, QFileDevice::FileModificationTime));
    source.close();

    QVERIFY(copy_file_exclusive(path(QStringLiteral("source.bin")), path(QStringLiteral("plain.bin"))).ok());
    QCOMPARE(test_support::read_file(path(QStringLiteral("plain.bin"))), bytes);
    // Without the option the copy bears the time of its creation, far from the old date given to
    // the source.
    QVERIFY(QFileInfo(path(QStringLiteral("plain.bin"))).lastModified() != old_time);

    const CopyResult kept = copy_file_exclusive(path(QStringLiteral("source.bin")), path(QStringLiteral("kept.bin")),
                                                {.keep_file_times = true});
    QVERIFY(kept.ok());
    QCOMPARE(QFileInfo(path(QStringLiteral("kept.bin"))).lastModified(), old_time);
    // The mode is a new document's, never the source's private bits.
    QCOMPARE(QFileInfo(path(QStringLiteral("kept.bin"))).permissions(), QFileInfo(path(QStringLiteral("plain.bin"))).permissions());
    // Guards the comparison above: two equal modes would prove little if both had been taken from
    // the source.
    QVERIFY(QFileInfo(path(QStringLiteral("plain.bin"))).permissions() != QFileInfo(path(QStringLiteral("source.bin"))).permissions());
  }

  // The three kinds differ in how they can be overlooked. A dangling link is the subtle one:
  // `QFileInfo::exists` follows links and answers false for it, although the name is occupied.
  void taken_name_is_left_alone_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("file") << QStringLiteral("file");
    QTest::newRow("folder") << QStringLiteral("folder");
    QTest::newRow("dangling link") << QStringLiteral("link");
  }

  void taken_name_is_left_alone() {
    QFETCH(QString, kind);
    QVERIFY(test_support::write_file(path(QStringLiteral("new.bin")), "nouveau"));
    // The kind is part of the name, so the rows do not meet each other's leftovers in the shared
    // folder.
    const QString target = path(QStringLiteral("taken_") + kind);
    if (kind == QStringLiteral("file")) QVERIFY(test_support::write_file(target, "ancien"));
    if (kind == QStringLiteral("folder")) QVERIFY(QDir().mkpath(target));
    // "nowhere" must never be created by another test, or the link would stop dangling.
    if (kind == QStringLiteral("link")) QVERIFY(QFile::link(path(QStringLiteral("nowhere")), target));
    const CopyResult result = copy_file_exclusive(path(QStringLiteral("new.bin")), target);
    QCOMPARE(result.outcome, CopyOutcome::name_taken);
    if (kind == QStringLiteral("file")) QCOMPARE(test_support::read_file(target), QByteArray("ancien"));
    // A copy that opened the name and followed the link would have created the file it points to.
    if (kind == QStringLiteral("link")) QVERIFY(!QFileInfo::exists(path(QStringLiteral("nowhere"))));
  }

  void one_winner_among_racing_writers() {
    constexpr int writers = 16;
    for (int index = 0; index < writers; ++index) {
      // Each writer has its own letter, 'a' to 'p', so the winner's bytes can be recognised in the
      // target.
      QVERIFY(test_support::write_file(path(QStringLiteral("writer_%1.bin").arg(index)),
                                       QByteArray(200 * 1024, char('a' + index))));
    }
    const QString target = path(QStringLiteral("race.pdf"));
    std::atomic<int> copied{0}, taken{0}, failed{0};
    std::vector<std::thread> threads;
    for (int index = 0; index < writers; ++index) {
      // `index` is captured by value because the loop changes it while threads run. The counters
      // and the target are captured by reference and outlive the threads, which are joined below.
      threads.emplace_back([&, index] {
        const CopyResult result = copy_file_exclusive(path(QStringLiteral("writer_%1.bin").arg(index)), target);
        if (result.outcome == CopyOutcome::copied) ++copied;
        else if (result.outcome == CopyOutcome::name_taken) ++taken;
        else ++failed;
      });
    }
    for (std::thread& thread : threads) thread.join();
    // One copy, fifteen taken names and no failure: losing the race must be reported as a taken
    // name, not as an error.
    QCOMPARE(copied.load(), 1);
    QCOMPARE(taken.load(), writers - 1);
    QCOMPARE(failed.load(), 0);
    const QByteArray bytes = test_support::read_file(target);
    QCOMPARE(bytes.size(), 200 * 1024);
    // Counting the first byte over the whole file gives 204800 if a single writer filled it; any
    // interleaving would lower the count.
    QCOMPARE(bytes.count(bytes.at(0)), bytes.size());  // one writer's bytes only
  }

  void failed_copy_leaves_nothing_of_its_own() {
    const QString source = path(QStringLiteral("shrinking.bin"));
    QVERIFY(test_support::write_file(source, QByteArray(3 * 1024 * 1024, 's')));
    // The source is cut to half while the first chunk is written.
    const CopyResult shrunk = copy_file_exclusive(
        source, path(QStringLiteral("shrunk.bin")),
        {.write_chunk = [&source](QFile& destination, const char* data, qint64 size) {
          // Leaves 1 MiB and 10 bytes of the original 3 MiB. Later calls resize to the same length
          // and change nothing.
          QFile::resize(source, 1024 * 1024 + 10);
          // The write itself succeeds, so the failure can only come from noticing that the source
          // came up short.
          return destination.write(data, size);
        }});
    QCOMPARE(shrunk.outcome, CopyOutcome::failed);
    QVERIFY(shrunk.error.contains(QStringLiteral("a changé pendant la copie")));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("shrunk.bin"))));

    // A full destination.
    const CopyResult full = copy_file_exclusive(
        source, path(QStringLiteral("full.bin")), {.write_chunk = [](QFile&, const char*, qint64) { return qint64(-1); }});
    // The hook returned -1, as a `QIODevice` does on a write error. The source is still readable
    // at its reduced size, so reading is not what fails.
    QCOMPARE(full.outcome, CopyOutcome::failed);
    QVERIFY(full.error.startsWith(QStringLiteral("Écriture impossible")));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("full.bin"))));

    // A missing source and a missing folder: failures, nothing created.
    QCOMPARE(copy_file_exclusive(path(QStringLiteral("absent.bin")), path(QStringLiteral("x.bin"))).outcome,
             CopyOutcome::failed);
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("x.bin"))));
    // A missing parent folder must not be mistaken for a taken name, since a caller may react to
    // that by trying another name.
    QCOMPARE(copy_file_exclusive(source, path(QStringLiteral("no/folder/x.bin"))).outcome, CopyOutcome::failed);
  }
};

// Files and threads are all these tests need, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestExclusiveCopy)
#include "test_exclusive_copy.moc"
