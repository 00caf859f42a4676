// The no-replace rename: free names taken, existing targets refused with both sides unchanged,
// a move across file systems reported with the system's text, one winner among racing threads.

#include "foundation/no_replace_rename.h"
#include "test_support.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace no_replace_rename;

// Renames real files and folders in a temporary folder and checks both the reported outcome and
// what is left on disk. The tests share that one folder for the whole run, so each uses file names
// of its own or, for the table of existing targets, a fresh subfolder per row. Outcomes fall into
// three groups: moved, target_exists when the name is taken, and failed for other errors. The last
// test starts many threads on one target name to show that checking and renaming are a single
// step.
class TestNoReplaceRename : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString path(const QString& name) const { return dir_.filePath(name); }

 private Q_SLOTS:
  void moves_to_free_names() {
    QVERIFY(test_support::write_file(path(QStringLiteral("a.pdf")), "A"));
    QVERIFY(rename_no_replace(path(QStringLiteral("a.pdf")), path(QStringLiteral("b.pdf"))).moved());
    QCOMPARE(test_support::read_file(path(QStringLiteral("b.pdf"))), QByteArray("A"));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("a.pdf"))));
    // The folder "work" is not created beforehand; write_file has to make it. The move below then
    // takes the folder along with its content.
    QVERIFY(test_support::write_file(path(QStringLiteral("work/page.pdf")), "P"));
    QVERIFY(rename_no_replace(path(QStringLiteral("work")), path(QStringLiteral("final"))).moved());
    QCOMPARE(test_support::read_file(path(QStringLiteral("final/page.pdf"))), QByteArray("P"));
  }

  // A plain POSIX rename would silently replace an existing file with a file, or an empty folder
  // with a folder. Those rows therefore tell a no-replace rename from an ordinary one.
  void refuses_existing_targets_data() {
    QTest::addColumn<bool>("source_is_folder");
    QTest::addColumn<QString>("target_kind");
    QTest::newRow("file onto file") << false << QStringLiteral("file");
    QTest::newRow("file onto empty folder") << false << QStringLiteral("empty");
    QTest::newRow("folder onto file") << true << QStringLiteral("file");
    QTest::newRow("folder onto empty folder") << true << QStringLiteral("empty");
    QTest::newRow("folder onto full folder") << true << QStringLiteral("full");
  }

  void refuses_existing_targets() {
    QFETCH(bool, source_is_folder);
    QFETCH(QString, target_kind);
    // The X characters are replaced by a unique suffix, so each row gets its own folder and the
    // names "source" and "target" can be reused.
    QTemporaryDir case_dir(dir_.filePath(QStringLiteral("case_XXXXXX")));
    const QString source = case_dir.filePath(QStringLiteral("source"));
    const QString target = case_dir.filePath(QStringLiteral("target"));
    QVERIFY(test_support::write_file(source_is_folder ? source + QStringLiteral("/inside.pdf") : source, "nouveau"));
    if (target_kind == QStringLiteral("file")) QVERIFY(test_support::write_file(target, "ancien"));
    if (target_kind == QStringLiteral("empty")) QVERIFY(QDir().mkpath(target));
    if (target_kind == QStringLiteral("full")) QVERIFY(test_support::write_file(target + QStringLiteral("/kept.pdf"), "ancien"));
    const RenameResult result = rename_no_replace(source, target);
    QCOMPARE(result.outcome, RenameOutcome::target_exists);
    // The outcome alone would not prove that nothing was touched, so the source is read back here
    // and the target below.
    QCOMPARE(test_support::read_file(source_is_folder ? source + QStringLiteral("/inside.pdf") : source), QByteArray("nouveau"));
    if (target_kind == QStringLiteral("file")) QCOMPARE(test_support::read_file(target), QByteArray("ancien"));
    if (target_kind == QStringLiteral("empty")) QVERIFY(QDir(target).isEmpty());
    if (target_kind == QStringLiteral("full")) QCOMPARE(test_support::read_file(target + QStringLiteral("/kept.pdf")), QByteArray("ancien"));
  }

  void across_file_systems_fails_with_the_systems_text() {
    // On Linux /dev/shm is a memory file system, normally separate from the one holding temporary
    // files, and a rename cannot cross between the two.
    QTemporaryDir shared_memory(QStringLiteral("/dev/shm/zorva_rename_XXXXXX"));
    QVERIFY(shared_memory.isValid());
    QVERIFY(test_support::write_file(path(QStringLiteral("far.pdf")), "F"));
    const RenameResult result = rename_no_replace(path(QStringLiteral("far.pdf")), shared_memory.filePath(QStringLiteral("far.pdf")));
    QCOMPARE(result.outcome, RenameOutcome::failed);
    QVERIFY(!result.error.isEmpty());
    // The source must still be there: the call reports the failure and does not fall back to
    // copying and deleting.
    QVERIFY(QFileInfo::exists(path(QStringLiteral("far.pdf"))));
    // A missing source is a failure, not a taken target, even though the target name is free.
    const RenameResult missing = rename_no_replace(path(QStringLiteral("absent.pdf")), path(QStringLiteral("x.pdf")));
    QCOMPARE(missing.outcome, RenameOutcome::failed);
  }

  void one_winner_among_racing_threads() {
    constexpr int racers = 16;
    for (int index = 0; index < racers; ++index) {
      // Each file contains its own index, so the content of the final file tells which thread won.
      QVERIFY(test_support::write_file(path(QStringLiteral("racer_%1.pdf").arg(index)), QByteArray::number(index)));
    }
    std::atomic<int> moved{0}, refused{0};
    std::vector<std::thread> threads;
    for (int index = 0; index < racers; ++index) {
      // The index is captured by value because the loop changes it while threads run. The rest is
      // captured by reference, which holds because the threads are joined before the function
      // ends.
      threads.emplace_back([&, index] {
        const RenameResult result = rename_no_replace(path(QStringLiteral("racer_%1.pdf").arg(index)), path(QStringLiteral("won.pdf")));
        if (result.moved()) ++moved;
        else if (result.outcome == RenameOutcome::target_exists) ++refused;
      });
    }
    // Joining comes before the checks, since a failed check returns early and destroying an
    // unjoined thread ends the program.
    for (std::thread& thread : threads) thread.join();
    QCOMPARE(moved.load(), 1);
    // A thread whose rename failed for another reason is counted in neither total, so the 1 and
    // the 15 together prove that all 16 ended as expected.
    QCOMPARE(refused.load(), racers - 1);
    const int winner = test_support::read_file(path(QStringLiteral("won.pdf"))).toInt();
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("racer_%1.pdf").arg(winner))));
  }
};

QTEST_GUILESS_MAIN(TestNoReplaceRename)
#include "test_no_replace_rename.moc"
