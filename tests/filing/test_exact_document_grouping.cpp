// Exact-document grouping, the file digest and path containment.

#include "filing/helpers/exact_document_grouping_v0.h"
#include "filing/helpers/file_sha256.h"
#include "filing/helpers/path_under_root.h"
#include "tracking/keys/tracking_match_keys.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace exact_document_grouping_v0;

namespace {

// Checks how received attachments that are the same document become one row. Row stands in for the
// program's own row type: the collapse reads it through row_accessors, compares account, sender,
// name and digest, then writes the digest, the count and the members back into it. The bucket and
// key tests use the same identity parts without collapsing. The remaining tests cover the received
// label, the digest of a file on disk and path containment, which share no state with the
// grouping.
struct Row {
  // Lets the tables below write a row as a short brace list: the digest, time and attachment id
  // may be left out, and the three result fields are left for the collapse to fill.
  Row(QString id_, QString scope_, QString sender_, QString name_, QString digest_ = {}, double received_ = 0,
      QString attachment_id_ = {})
      : id(id_), scope(scope_), sender(sender_), name(name_), digest(digest_), received(received_),
        attachment_id(attachment_id_) {}
  QString id;  // test label
  QString scope;
  QString sender;
  QString name;
  QString digest;
  double received = 0;
  // Breaks ties between equal times. It has no accessor in row_accessors, so the field's name
  // matters to the collapse, as do the names of the three result fields below.
  QString attachment_id;
  QString content_sha256;
  int exact_group_count = 0;
  // Copies of the grouped rows, including the representative itself; a row that stays alone lists
  // just itself.
  std::vector<Row> exact_group_members;
};

// The order is fixed: scope, sender, name, digest, time. The first four return the same type, so
// swapping two of them would compile and group on the wrong parts.
const CollapseAccessors<Row> row_accessors{
    [](const Row& row) { return row.scope; },  [](const Row& row) { return row.sender; },
    [](const Row& row) { return row.name; },   [](const Row& row) { return row.digest; },
    [](const Row& row) { return row.received; }};

// Upper case on purpose: the collapse must give the digest back in lower case, which a later test
// checks.
const QString digest_a = QStringLiteral("A").repeated(64);
const QString digest_b = QStringLiteral("b").repeated(64);

QStringList ids_of(const std::vector<Row>& rows) {
  QStringList ids;
  for (const Row& row : rows) ids << row.id;
  return ids;
}

}  // namespace

class TestExactDocumentGrouping : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void collapse_data() {
    QTest::addColumn<std::vector<Row>>("input");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QList<int>>("counts");
    const QString s = QStringLiteral("gmail|cab@x.fr");
    QTest::newRow("three occurrences, latest represents")
        << std::vector<Row>{{"r1", s, "Jean <j@x.fr>", "a.pdf", digest_a, 10, "1"},
                            {"r2", s, "J@X.FR", "a.pdf", digest_a, 30, "2"},
                            {"r3", s, "j@x.fr", "a.pdf", digest_a, 20, "3"}}
        << QStringList{"r2"} << QList<int>{3};
    // r2, r3 and r4 each differ from r1 in one part of the identity, and one difference is enough
    // to keep a row apart even though the digest is equal.
    QTest::newRow("other sender, name case, account stay apart")
        << std::vector<Row>{{"r1", s, "j@x.fr", "a.pdf", digest_a, 10, "1"},
                            {"r2", s, "k@x.fr", "a.pdf", digest_a, 30, "2"},
                            {"r3", s, "j@x.fr", "A.pdf", digest_a, 20, "3"},
                            {"r4", "gmail|autre@x.fr", "j@x.fr", "a.pdf", digest_a, 20, "4"}}
        << QStringList{"r1", "r2", "r3", "r4"} << QList<int>{1, 1, 1, 1};
    // r1 and r2 agree in everything, including the empty digest, yet are not merged: without a
    // usable digest nothing proves equal content. 31 characters are too few to count as one.
    QTest::newRow("no digest or short digest stays alone")
        << std::vector<Row>{{"r1", s, "j@x.fr", "a.pdf", "", 10, "1"},
                            {"r2", s, "j@x.fr", "a.pdf", "", 30, "2"},
                            {"r3", s, "j@x.fr", "a.pdf", QStringLiteral("c").repeated(31), 30, "3"}}
        << QStringList{"r1", "r2", "r3"} << QList<int>{1, 1, 1};
    // All times are 10, so the attachment ids 7, 9 and 8 decide, and r2 wins from the middle of
    // the input.
    QTest::newRow("same time, greater attachment id")
        << std::vector<Row>{{"r1", s, "j@x.fr", "a.pdf", digest_a, 10, "7"},
                            {"r2", s, "j@x.fr", "a.pdf", digest_a, 10, "9"},
                            {"r3", s, "j@x.fr", "a.pdf", digest_a, 10, "8"}}
        << QStringList{"r2"} << QList<int>{3};
    QTest::newRow("full tie keeps the earliest")
        << std::vector<Row>{{"r1", s, "j@x.fr", "a.pdf", digest_a, 10, "7"},
                            {"r2", s, "j@x.fr", "a.pdf", digest_a, 10, "7"}}
        << QStringList{"r1"} << QList<int>{2};
    // g2 represents the group with time 90 but takes the place of g1, ahead of x. The list keeps
    // the order of first appearance and is not sorted by time.
    QTest::newRow("group shown at its first member's place")
        << std::vector<Row>{{"g1", s, "j@x.fr", "a.pdf", digest_a, 10, "1"},
                            {"x", s, "j@x.fr", "b.pdf", digest_b, 50, "5"},
                            {"g2", s, "j@x.fr", "a.pdf", digest_a, 90, "9"}}
        << QStringList{"g2", "x"} << QList<int>{2, 1};
    QTest::newRow("empty input") << std::vector<Row>{} << QStringList{} << QList<int>{};
  }
  void collapse() {
    QFETCH(std::vector<Row>, input);
    QFETCH(QStringList, rows);
    QFETCH(QList<int>, counts);
    const std::vector<Row> result = collapse_exact_document_attachments_v0(input, row_accessors);
    QCOMPARE(ids_of(result), rows);
    QList<int> result_counts;
    for (const Row& row : result) {
      result_counts << row.exact_group_count;
      // Holds for single rows too: a count of 1 goes with a member list of one.
      QCOMPARE(static_cast<int>(row.exact_group_members.size()), row.exact_group_count);
    }
    QCOMPARE(result_counts, counts);
  }

  void representative_carries_members_in_input_order_and_the_digest() {
    const QString s = QStringLiteral("gmail|cab@x.fr");
    // Not const, because the collapse writes into the rows it is given as well as returning the
    // remaining ones. The digest " XY " is too short to group by but is still cleaned.
    std::vector<Row> input{{"r1", s, "j@x.fr", "a.pdf", digest_a, 10, "1"},
                           {"r2", s, "j@x.fr", "a.pdf", digest_a, 30, "2"},
                           {"alone", s, "j@x.fr", "b.pdf", " XY ", 5, "3"}};
    const std::vector<Row> result = collapse_exact_document_attachments_v0(input, row_accessors);
    // The members follow the input, so r1 comes first although r2 represents the group.
    QCOMPARE(ids_of(result.front().exact_group_members), (QStringList{"r1", "r2"}));
    QCOMPARE(result.front().content_sha256, digest_a.toLower());
    // The representative is marked inside the input as well, not only in the returned copy.
    QCOMPARE(input[1].exact_group_count, 2);
    QCOMPARE(input[0].exact_group_count, 0);  // other members keep their own fields
    QCOMPARE(input[2].content_sha256, QStringLiteral("xy"));
    QCOMPARE(ids_of(input[2].exact_group_members), QStringList{"alone"});
  }

  void buckets_by_scope_sender_and_name() {
    // r1 and r2 fall together once the scope is trimmed and the address taken from the sender. r3
    // differs by the case of its name. r4, r5 and r6 each lack one part of the key and enter no
    // bucket. No digest is needed at this stage.
    std::vector<Row> input{{"r1", " gmail|cab@x.fr ", "Jean <J@x.fr>", "a.pdf"},
                           {"r2", "gmail|cab@x.fr", "j@x.fr", "a.pdf"},
                           {"r3", "gmail|cab@x.fr", "j@x.fr", "A.pdf"},
                           {"r4", "", "j@x.fr", "a.pdf"},
                           {"r5", "gmail|cab@x.fr", " ", "a.pdf"},
                           {"r6", "gmail|cab@x.fr", "j@x.fr", ""}};
    const auto buckets = candidate_filename_buckets_v0<Row>(
        input, row_accessors.scope_of, row_accessors.sender_of, row_accessors.filename_of);
    QCOMPARE(buckets.size(), std::size_t(2));
    QCOMPARE(buckets[0].key.account_scope, QStringLiteral("gmail|cab@x.fr"));
    QCOMPARE(buckets[0].key.sender, QStringLiteral("j@x.fr"));
    QCOMPARE(buckets[0].items.size(), std::size_t(2));
    QCOMPARE(buckets[0].items[1]->id, QStringLiteral("r2"));
    QCOMPARE(buckets[1].items.front()->id, QStringLiteral("r3"));
  }

  void group_key_is_sha_of_the_joined_parts() {
    // Spells out the key's form: the cleaned parts joined by vertical bars, encoded as UTF-8 and
    // hashed. A change to the order, separator or cleaning changes the keys.
    const QString expected = QString::fromLatin1(
        QCryptographicHash::hash(QStringLiteral("gmail|cab@x.fr|j@x.fr|Procès Verbal.PDF|%1").arg(digest_b).toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex());
    // The call passes spaces, a display name and an upper-case digest, which must all be cleaned
    // away before hashing. The file name goes in unchanged, so its case alone gives another key
    // below.
    QCOMPARE(exact_document_group_key_v0(QStringLiteral(" gmail|cab@x.fr "), QStringLiteral("Jean <J@X.fr>"),
                                         QStringLiteral("Procès Verbal.PDF"), QStringLiteral(" %1 ").arg(digest_b.toUpper())),
             expected);
    QVERIFY(exact_document_group_key_v0("gmail|cab@x.fr", "j@x.fr", "procès verbal.pdf", digest_b) != expected);
  }

  void recu_label() {
    // One receipt, like an unknown count, gets no label; the wording starts at 2.
    QCOMPARE(format_recu_x_fois_v0(1), QString());
    QCOMPARE(format_recu_x_fois_v0(std::nullopt), QString());
    QCOMPARE(format_recu_x_fois_v0(2), QStringLiteral("reçu 2 fois"));
  }

  void sha256_of_a_file_and_of_a_missing_one() {
    QTemporaryDir dir;
    QFile file(dir.filePath("data.bin"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QByteArray content(200000, 'z');
    // One differing byte far into the content makes the digest depend on position, so a reader
    // that mixed up its blocks would not match.
    content[70000] = 'y';
    file.write(content);
    // Closing writes out what is still buffered; the digest opens the file by name and would
    // otherwise miss it.
    file.close();
    QCOMPARE(file_sha256::sha256_file(file.fileName()),
             QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));
    QVERIFY_THROWS_EXCEPTION(file_sha256::FileReadError, file_sha256::sha256_file(dir.filePath("absent.bin")));
    // A directory exists but cannot be read as a file, and must raise the same error as a missing
    // path.
    QVERIFY_THROWS_EXCEPTION(file_sha256::FileReadError, file_sha256::sha256_file(dir.path()));
  }

  void path_under_root_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("root");
    QTest::addColumn<bool>("under");
    QTest::newRow("root itself") << "/a/b" << "/a/b/" << true;
    QTest::newRow("below") << "/a/b/c/d.pdf" << "/a/b" << true;
    // /a/bc begins with the characters of /a/b, so a plain prefix test would accept it. The match
    // must end at a separator.
    QTest::newRow("sibling prefix") << "/a/bc" << "/a/b" << false;
    // Folded to /a/c before comparing, which leaves the root. The next row folds to /a/b/y and
    // stays inside.
    QTest::newRow("dot dot folded") << "/a/b/../c" << "/a/b" << false;
    QTest::newRow("dot dot staying") << "/a/b/x/../y" << "/a/b" << true;
    QTest::newRow("case differs") << "/a/B/c" << "/a/b" << false;
    // The root already ends in a slash; adding another before comparing would reject /x.
    QTest::newRow("file system root") << "/x" << "/" << true;
    // A relative path is resolved against the current directory, so the row holds wherever the
    // test is run.
    QTest::newRow("relative under current")
        << "sub/file" << QDir::currentPath() << true;
  }
  void path_under_root() {
    QFETCH(QString, path);
    QFETCH(QString, root);
    QFETCH(bool, under);
    QCOMPARE(path_under_root::is_path_under_root(path, root), under);
  }
};

QTEST_GUILESS_MAIN(TestExactDocumentGrouping)
#include "test_exact_document_grouping.moc"
