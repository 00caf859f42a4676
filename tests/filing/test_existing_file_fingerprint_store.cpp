// The persistent store of converted files' text fingerprints: entries keyed by bytes and
// converter, the bound on its size, a damaged file ignored and rebuilt, the file's modes, and two
// processes writing at once.

#include "filing/existing_file_fingerprint_store.h"

#include "output_capture.h"
#include "test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <utility>

namespace store = existing_file_fingerprint_store;

namespace {

// Follows stored fingerprints from one store object to the next through the file on disk. Most
// tests record with one object and look up with a fresh one, so the answers come from the file and
// not from memory. VERSION is the converter in these look-ups; the helper program must record
// under the same text for its entries to be found. The tests then bound the size, replace damaged
// content and let two processes write together, using a folder of their own for each run.
const QString VERSION = QStringLiteral("LibreOffice 7.4.7.2 40(Build:2)");

// Gives lower-case hexadecimal of 64 characters. It serves both as the key of some bytes and as
// the fingerprint of some text.
QString sha_of(const QByteArray& text) {
  return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

QStringList folder_entries(const QString& folder) {
  // Hidden entries are included so that the lock or a leftover temporary file with a leading dot
  // would be seen. Sorting by name makes the list comparable.
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

class ExistingFileFingerprintStoreTest : public QObject {
  Q_OBJECT

  QTemporaryDir work_;
  int counter_ = 0;
  QString folder_;

 private Q_SLOTS:
  // Qt Test calls this before each test function and each data row. The new number gives a folder
  // that does not exist yet, so no entries carry over.
  void init() { folder_ = work_.filePath(QStringLiteral("cache%1").arg(++counter_)); }

  // An entry answers only for the same bytes and the same converter, also in a new process's
  // store; an unknown converter neither reads nor writes.
  void entries_are_keyed_by_bytes_and_converter() {
    store::FingerprintStore written(folder_);
    // The empty fingerprint is a real value: the document was converted and held no text. It must
    // stay distinct from std::nullopt, which means nothing is known.
    written.record(VERSION, {{sha_of("acte"), sha_of("texte de l'acte")}, {sha_of("vide"), QString()}});
    written.record(QString(), {{sha_of("autre"), sha_of("autre texte")}});

    store::FingerprintStore read(folder_);
    QCOMPARE(read.lookup(sha_of("acte"), VERSION), sha_of("texte de l'acte"));
    // The case of the digest does not matter in a look-up, though the file itself accepts only
    // lower case.
    QCOMPARE(read.lookup(sha_of("acte").toUpper(), VERSION), sha_of("texte de l'acte"));
    QCOMPARE(read.lookup(sha_of("vide"), VERSION), QString());  // converted, no text
    QVERIFY(read.lookup(sha_of("vide"), VERSION).has_value());
    QCOMPARE(read.lookup(sha_of("acte"), QStringLiteral("LibreOffice 24.2.1.2")), std::nullopt);
    QCOMPARE(read.lookup(sha_of("acte"), QString()), std::nullopt);
    QCOMPARE(read.lookup(sha_of("autre"), VERSION), std::nullopt);
    // Two and not three: the entry recorded with an empty converter was not written.
    QCOMPARE(read.size(), 2);

    // The same bytes converted by another LibreOffice: an entry of its own beside the first.
    const QString other = QStringLiteral("LibreOffice 24.2.1.2");
    // Written through the object that was reading until now; the new entry must join the two on
    // disk, not replace them.
    read.record(other, {{sha_of("acte"), sha_of("texte relu")}});
    store::FingerprintStore both(folder_);
    QCOMPARE(both.lookup(sha_of("acte"), VERSION), sha_of("texte de l'acte"));
    QCOMPARE(both.lookup(sha_of("acte"), other), sha_of("texte relu"));
    QCOMPARE(both.size(), 3);

    QCOMPARE(folder_entries(folder_), (QStringList{QString::fromLatin1(store::LOCK_FILE_NAME),
                                                  QString::fromLatin1(store::FILE_NAME)}));
    // Qt gives permissions in hexadecimal groups, not octal. The mask drops the separate owner
    // bits and keeps user, group and others, so 0x0700 means the user alone has access, and 0x0600
    // reading and writing alone.
    QCOMPARE(QFileInfo(folder_).permissions() & 0x0777, QFileDevice::Permissions(0x0700));
    QCOMPARE(QFileInfo(read.path()).permissions() & 0x0777, QFileDevice::Permissions(0x0600));

    // With no known converter there is nothing to store, so not even the folder is created.
    store::FingerprintStore unknown(work_.filePath(QStringLiteral("never")));
    unknown.record(QString(), {{sha_of("acte"), sha_of("texte")}});
    QVERIFY(!QFileInfo::exists(work_.filePath(QStringLiteral("never"))));
  }

  void the_oldest_entries_go_beyond_the_bound() {
    store::FingerprintStore bounded(folder_, 3);
    for (const char* name : {"a", "b"}) bounded.record(VERSION, {{sha_of(name), sha_of(name)}});
    // Four distinct keys meet a bound of 3. Recording a again does not make it newer: it is still
    // the oldest and goes, leaving b, c and d.
    bounded.record(VERSION, {{sha_of("c"), sha_of("c")}, {sha_of("d"), sha_of("d")}, {sha_of("a"), sha_of("a")}});
    store::FingerprintStore read(folder_, 3);
    QCOMPARE(read.size(), 3);
    QCOMPARE(read.lookup(sha_of("a"), VERSION), std::nullopt);
    for (const char* kept : {"b", "c", "d"}) QCOMPARE(read.lookup(sha_of(kept), VERSION), sha_of(kept));
  }

  void a_damaged_store_is_ignored_and_rebuilt_data() {
    QTest::addColumn<QByteArray>("text");
    const QByteArray header("zorva document text fingerprints 2\n");
    // A line is 164 bytes: key at 0 to 63, converter at 65 to 80, fingerprint at 82 to 145, a last
    // field of 16 at 147 to 162, then the line break. The rows below damage fields by these
    // positions.
    const auto entry = [](const QByteArray& name, const QByteArray& converter) {
      return sha_of(name).toLatin1() + ' ' + converter + ' ' + sha_of("texte").toLatin1() + ' ' + QByteArray(16, '0') + '\n';
    };
    const QByteArray line = entry("acte", QByteArray(16, 'a'));
    // Entries of this converter, in the file's order, so that look-ups reach them.
    const QByteArray converter = QCryptographicHash::hash(VERSION.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    QByteArray first = entry("acte", converter);
    QByteArray second = entry("autre", converter);
    // The file is ordered by key, and which digest is smaller is not evident from the names, so
    // the pair is put in order here.
    if (first > second) std::swap(first, second);
    QTest::newRow("other content") << QByteArray("{\"not\": \"a store\"}\n");
    QTest::newRow("other header") << "zorva document text fingerprints 3\n" + line;
    QTest::newRow("earlier form") << "zorva document text fingerprints 1\n" + sha_of("acte").toLatin1() + ' ' + converter + ' ' +
                                          sha_of("texte").toLatin1() + '\n';
    QTest::newRow("keys out of order") << header + second + first;
    // Position 90 lies in the fingerprint. The keys are intact and in order, so only a check of
    // the value can notice it. The copy keeps first unchanged for later rows.
    QTest::newRow("bad digit in a looked-up fingerprint") << header + QByteArray(first).replace(90, 1, "x") + second;
    QTest::newRow("twice a looked-up key") << header + first + first;
    QTest::newRow("line break missing") << header + QByteArray(line).replace(line.size() - 1, 1, " ");
    // 70 bytes end inside the converter field, as when a write stops halfway.
    QTest::newRow("cut in a line") << header + line.left(70);
    QTest::newRow("bad digit") << header + QByteArray(line).replace(0, 1, "G");
    QTest::newRow("upper-case digit") << header + QByteArray(line).replace(3, 1, "A");
    QTest::newRow("null byte for a digit") << header + QByteArray(line).replace(100, 1, QByteArray(1, '\0'));
    // Equal neighbours are refused as well: keys must rise strictly, not merely avoid going down.
    QTest::newRow("twice the same key") << header + line + line;
    QTest::newRow("missing field") << header + sha_of("acte").toLatin1() + ' ' + QByteArray(16, 'a') + '\n';
    QTest::newRow("empty file") << QByteArray();
  }
  void a_damaged_store_is_ignored_and_rebuilt() {
    QFETCH(QByteArray, text);
    QVERIFY(test_support::write_file(QDir(folder_).filePath(QString::fromLatin1(store::FILE_NAME)), text));
    // Starts before the store is built, so a message is caught whether it comes from loading, a
    // look-up or the recording.
    test_support::OutputCapture capture;
    store::FingerprintStore damaged(folder_);
    // Both keys are tried because either may be on the damaged line. A line that is still readable
    // is not used either, since the file is judged as a whole.
    QCOMPARE(damaged.lookup(sha_of("acte"), VERSION), std::nullopt);
    QCOMPARE(damaged.lookup(sha_of("autre"), VERSION), std::nullopt);
    damaged.record(VERSION, {{sha_of("neuf"), sha_of("neuf")}});
    const QStringList lines = test_support::lines_starting_with(capture.finish(), "[FILING]");
    // Two look-ups and a recording touch the damaged file, yet it is reported once.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(QStringLiteral("action=fingerprint_store_damaged")), qPrintable(lines.first()));

    store::FingerprintStore rebuilt(folder_);
    // Only the new entry remains: recording starts an empty store in place of the damaged one and
    // carries nothing over.
    QCOMPARE(rebuilt.size(), 1);
    QCOMPARE(rebuilt.lookup(sha_of("neuf"), VERSION), sha_of("neuf"));
  }

  // Each process writes entry after entry under the lock: the file stays whole and holds both
  // processes' entries.
  void two_processes_writing_at_once_lose_nothing() {
    const int count = 150;
    QProcess first;
    QProcess second;
    first.start(test_support::helper_program(QStringLiteral("helper_fingerprint_store_write")),
                {folder_, QStringLiteral("a"), QString::number(count)});
    // Started before the first is waited for, so that the two run at the same time and compete for
    // the lock.
    second.start(test_support::helper_program(QStringLiteral("helper_fingerprint_store_write")),
                 {folder_, QStringLiteral("b"), QString::number(count)});
    QVERIFY(first.waitForFinished(120000) && second.waitForFinished(120000));
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(second.exitCode(), 0);

    test_support::OutputCapture capture;
    store::FingerprintStore read(folder_);
    // 2 * 150 = 300. An entry lost when one process overwrote the other's file would lower this
    // number.
    QCOMPARE(read.size(), 2 * count);
    for (int index = 0; index < count; ++index) {
      for (const char* tag : {"a", "b"}) {
        // The helper's key is the digest of tag and index, as in a0 or b149, with the same digest
        // as its value, so a mixed-up line shows as a wrong answer.
        const QString sha = sha_of(QByteArray(tag) + QByteArray::number(index));
        QCOMPARE(read.lookup(sha, VERSION), sha);
      }
    }
    // Silence shows that the store was not found damaged after the concurrent writes.
    QVERIFY(capture.finish().isEmpty());
    QCOMPARE(folder_entries(folder_).size(), 2);  // no temporary file left
  }
};

QTEST_GUILESS_MAIN(ExistingFileFingerprintStoreTest)
#include "test_existing_file_fingerprint_store.moc"
