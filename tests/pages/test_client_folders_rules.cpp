// Containment below the firm's root folder over a real temporary tree with symbolic links:
// links followed before comparing, components compared whole, missing tails accepted.

#include "pages/rules/client_folders_rules.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using client_folders_page::is_path_inside_root;
using client_folders_page::resolve_path;

class ClientFoldersRulesTest : public QObject {
  Q_OBJECT

  QTemporaryDir base_;
  QString root_;     // the firm's root: r/
  QString outside_;  // a folder beside it

  QString at(const QString& relative) const { return QDir(base_.path()).filePath(relative); }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(base_.isValid());
    QDir base(base_.path());
    for (const char* folder : {"r/client/Actes", "r/a", "r/b", "rx", "outside/deep"}) QVERIFY(base.mkpath(folder));
    root_ = at("r");
    outside_ = at("outside");
    QVERIFY(QFile::link(outside_, at("r/client/vers_dehors")));  // a link inside leading outside
    QVERIFY(QFile::link(at("r/client/Actes"), at("outside/vers_cabinet")));  // a link outside leading inside
    QVERIFY(QFile::link(at("r/boucle_b"), at("r/boucle_a")));  // a loop of links
    QVERIFY(QFile::link(at("r/boucle_a"), at("r/boucle_b")));
    QVERIFY(QFile::link(outside_, at("r/client_lien")));  // a client folder that is itself a link outside
    QFile file(at("r/fichier"));
    QVERIFY(file.open(QIODevice::WriteOnly));
  }

  void containment_data() {
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<QString>("root");
    QTest::addColumn<bool>("inside");
    QTest::newRow("the root itself") << "r" << "r" << true;
    QTest::newRow("the root with a trailing slash") << "r/" << "r" << true;
    QTest::newRow("a/../b inside") << "r/a/../b" << "r" << true;
    QTest::newRow("../x outside") << "r/../x" << "r" << false;
    QTest::newRow("rx is not inside r") << "rx" << "r" << false;
    QTest::newRow("r is not inside r/client") << "r" << "r/client" << false;
    QTest::newRow("a missing tail") << "r/client/Nouveau/Sous" << "r" << true;
    QTest::newRow("a missing tail going up out") << "r/client/Nouveau/../../../x" << "r" << false;
    QTest::newRow("through a link leading outside") << "r/client/vers_dehors/deep" << "r" << false;
    QTest::newRow("a missing tail below a link leading outside") << "r/client/vers_dehors/absent" << "r" << false;
    QTest::newRow("a link outside leading into the root") << "outside/vers_cabinet" << "r" << true;
    QTest::newRow("a client folder that is a link outside") << "r/client_lien" << "r" << false;
    QTest::newRow("a loop of links") << "r/boucle_a/x" << "r" << false;
    QTest::newRow("below a root that is a file") << "r/fichier/x" << "r/fichier" << true;
    QTest::newRow("beside a root that is a file") << "r/a" << "r/fichier" << false;
    QTest::newRow("an empty candidate") << "" << "r" << false;
  }
  void containment() {
    QFETCH(QString, candidate);
    QFETCH(QString, root);
    QFETCH(bool, inside);
    QCOMPARE(is_path_inside_root(candidate.isEmpty() ? candidate : at(candidate), at(root)), inside);
  }

  void relative_paths_are_taken_from_the_working_folder() {
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(root_));
    const bool inside = is_path_inside_root(QStringLiteral("client/Actes"), QStringLiteral("."));
    const bool outside = is_path_inside_root(QStringLiteral("../outside"), QStringLiteral("."));
    QVERIFY(QDir::setCurrent(previous));
    QVERIFY(inside);
    QVERIFY(!outside);
  }

  void resolution_follows_links_and_keeps_missing_tails() {
    QCOMPARE(resolve_path(at("outside/vers_cabinet/absent/./x/..")), QDir::cleanPath(at("r/client/Actes/absent")));
    QCOMPARE(resolve_path(at("r/boucle_a")), std::nullopt);
  }
};

QTEST_GUILESS_MAIN(ClientFoldersRulesTest)
#include "test_client_folders_rules.moc"
