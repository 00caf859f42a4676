// The windowed file input that qpdf reads PDFs through, against qpdf's own in-memory input: the
// same answers to the same calls, over a file of several windows with line ends on their edges.

#include "documents/qpdf_file_input.h"
#include "test_support.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <qpdf/BufferInputSource.hh>

#include <cstdio>
#include <string>

namespace {

// The content below puts line ends around multiples of this size, so it has to stay equal to the
// window of the input under test for those edges to be exercised.
constexpr qsizetype WINDOW = 64 * 1024;

// Lines of many lengths ended by "\n", "\r\n", "\r" or runs of them, with runs of line ends
// across the first window edges.
QByteArray content_with_line_ends() {
  QByteArray bytes;
  // The fixed seed gives the same bytes on each run, so a failure can be replayed.
  QRandomGenerator random(11);
  const QList<QByteArray> ends{"\n", "\r\n", "\r", "\r\r\n\n", "\n\n\n"};
  // The size ends between 4 and 5 windows, which leaves the last window partly filled.
  while (bytes.size() < 4 * WINDOW + 1234) {
    for (qsizetype edge = WINDOW; edge <= 3 * WINDOW; edge += WINDOW) {
      // Within 300 bytes of an edge, filler brings the size to two bytes before it and two "\r\n"
      // pairs follow. For the edge 65536 they occupy 65534 to 65537, so the run of line ends
      // begins in one window and ends in the next.
      if (bytes.size() < edge - 2 && bytes.size() + 300 > edge) bytes += QByteArray(edge - 2 - bytes.size(), 'x') + "\r\n\r\n";
    }
    // The length may be 0, which joins two line ends into a longer run.
    bytes += QByteArray(static_cast<qsizetype>(random.bounded(300)), 'a' + static_cast<char>(random.bounded(26)));
    bytes += ends[random.bounded(static_cast<int>(ends.size()))];
  }
  return bytes;
}

}  // namespace

// The same random calls go to the windowed input and to the one in memory, whose answers serve as
// the reference; failures that the input must raise are tested apart.
class TestQpdfFileInput : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

 private Q_SLOTS:
  void answers_like_the_in_memory_input() {
    const QByteArray content = content_with_line_ends();
    const QString file = dir_.filePath(QStringLiteral("lignes.bin"));
    QVERIFY(test_support::write_file(file, content));
    const std::shared_ptr<InputSource> windowed = qpdf_file_input::open_file_input(file);
    BufferInputSource memory("memory", content.toStdString());
    const qint64 size = content.size();
    QRandomGenerator random(5);
    for (int step = 0; step < 20000; ++step) {
      const int call = static_cast<int>(random.bounded(6));
      if (call == 0) {
        // Offsets go up to 19 bytes past the end, where both inputs must also agree.
        const qint64 offset = static_cast<qint64>(random.bounded(static_cast<quint64>(size + 20)));
        windowed->seek(offset, SEEK_SET);
        memory.seek(offset, SEEK_SET);
      } else if (call == 1) {
        // 70000 is more than one window and 300000 more than the whole file, so reads cross edges
        // and come back short.
        const size_t length = std::vector<size_t>{1, 7, 128, 4096, 70000, 300000}[random.bounded(6)];
        std::string from_file(length, '\0');
        std::string from_memory(length, '\0');
        const size_t read = windowed->read(from_file.data(), length);
        QCOMPARE(read, memory.read(from_memory.data(), length));
        // Only the bytes counted by the read are compared; the rest of both buffers is still the
        // zero fill.
        QVERIFY(from_file.compare(0, read, from_memory, 0, read) == 0);
        QCOMPARE(windowed->getLastOffset(), memory.getLastOffset());
      } else if (call == 2) {
        QCOMPARE(windowed->findAndSkipNextEOL(), memory.findAndSkipNextEOL());
      } else if (call == 3) {
        windowed->unreadCh('x');
        memory.unreadCh('x');
      } else if (call == 4) {
        // The distance is at most size - 1, so the seek lands between 1 and size and never before
        // the start.
        const qint64 back = static_cast<qint64>(random.bounded(static_cast<quint64>(size)));
        windowed->seek(-back, SEEK_END);
        memory.seek(-back, SEEK_END);
      } else {
        // Limited by the current position, because a seek before the start throws.
        const qint64 back = std::min<qint64>(windowed->tell(), random.bounded(200));
        windowed->seek(-back, SEEK_CUR);
        memory.seek(-back, SEEK_CUR);
      }
      // Compared after each call, so a drift shows at the step that caused it and not many calls
      // later.
      QCOMPARE(windowed->tell(), memory.tell());
    }
    QCOMPARE(windowed->readLine(100), memory.readLine(100));
  }

  void refuses_what_cannot_be_read() {
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, qpdf_file_input::open_file_input(dir_.filePath(QStringLiteral("absent.pdf"))));
    const QString file = dir_.filePath(QStringLiteral("court.bin"));
    QVERIFY(test_support::write_file(file, "%PDF-1.7\n"));
    const std::shared_ptr<InputSource> input = qpdf_file_input::open_file_input(file);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, input->seek(-1, SEEK_SET));
    // The refused seek must leave the input usable: it goes on to the end, where a read gives 0
    // bytes.
    input->seek(0, SEEK_END);
    char byte = 0;
    QCOMPARE(input->read(&byte, 1), size_t(0));
    // With no line end left to find, the answer is the end of the file: "%PDF-1.7\n" has 9 bytes.
    QCOMPARE(input->findAndSkipNextEOL(), qpdf_offset_t(9));
  }
};

// Nothing here draws a page, so an application without GUI is enough.
QTEST_GUILESS_MAIN(TestQpdfFileInput)
#include "test_qpdf_file_input.moc"
