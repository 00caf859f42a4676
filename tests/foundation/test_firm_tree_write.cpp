// Creations inside the firm's tree: the containment is checked on the folder as opened for the
// creation, so a folder swapped for a link after an earlier check is refused and nothing lands
// outside; the new documents and folders take their mode from the umask.

#include "foundation/firm_tree_write.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

int mode_of(const QString& path) {
  struct stat status {};
  if (::stat(QFile::encodeName(path).constData(), &status) != 0) return -1;
  return static_cast<int>(status.st_mode & 07777);
}

QStringList entries_of(const QString& folder) { return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }

}  // namespace

class TestFirmTreeWrite : public QObject {
  Q_OBJECT

  QTemporaryDir base_;
  QString root_;
  QString outside_;

 private Q_SLOTS:
  void init() {
    QVERIFY(base_.isValid());
    root_ = base_.filePath(QStringLiteral("cabinet"));
    outside_ = base_.filePath(QStringLiteral("ailleurs"));
    QDir(root_).removeRecursively();
    QDir(outside_).removeRecursively();
    QVERIFY(QDir().mkpath(root_ + QStringLiteral("/Martin/Actes")) && QDir().mkpath(outside_));
  }

  // The folder passes the check, then becomes a link out before the creation.
  void a_folder_swapped_after_its_check_is_refused_at_the_creation() {
    const QString actes = root_ + QStringLiteral("/Martin/Actes");
    QVERIFY(firm_tree_write::folder_inside_root(actes, root_));
    QVERIFY(QDir(actes).removeRecursively() && QFile::link(outside_, actes));
    firm_tree_write::NewFile file = firm_tree_write::create_new_document(actes + QStringLiteral("/acte.pdf"), root_);
    QCOMPARE(file.outcome(), firm_tree_write::Outcome::refused);
    QCOMPARE(file.error(), firm_tree_write::outside_root_message(actes));
    QCOMPARE(firm_tree_write::make_folders(actes + QStringLiteral("/2024"), root_), firm_tree_write::outside_root_message(actes));
    QCOMPARE(entries_of(outside_), QStringList());
  }

  void links_inside_the_root_and_final_links_data() {
    QTest::addColumn<QString>("link_target");  // what root/Martin/Actes/acte.pdf is beforehand
    QTest::addColumn<int>("outcome");
    QTest::newRow("free name") << "" << int(firm_tree_write::Outcome::created);
    QTest::newRow("a dangling link at the name") << "outside" << int(firm_tree_write::Outcome::name_taken);
  }
  // A final link is never followed, even a dangling one leading outside.
  void links_inside_the_root_and_final_links() {
    QFETCH(QString, link_target);
    QFETCH(int, outcome);
    const QString target = root_ + QStringLiteral("/Martin/Actes/acte.pdf");
    if (!link_target.isEmpty()) QVERIFY(QFile::link(outside_ + QStringLiteral("/piege.pdf"), target));
    firm_tree_write::NewFile file = firm_tree_write::create_new_document(target, root_);
    QCOMPARE(int(file.outcome()), outcome);
    QCOMPARE(entries_of(outside_), QStringList());
  }

  void removal_takes_the_created_file_only() {
    const QString target = root_ + QStringLiteral("/Martin/Actes/acte.pdf");
    firm_tree_write::NewFile file = firm_tree_write::create_new_document(target, root_);
    QCOMPARE(file.outcome(), firm_tree_write::Outcome::created);
    QVERIFY(QFileInfo(target).isFile());
    file.remove();
    QVERIFY(!QFileInfo::exists(target));
  }

  void modes_follow_the_umask_data() {
    QTest::addColumn<int>("mask");
    QTest::newRow("umask 022") << 022;
    QTest::newRow("umask 027") << 027;
  }
  void modes_follow_the_umask() {
    QFETCH(int, mask);
    const mode_t previous = ::umask(static_cast<mode_t>(mask));
    const QString folder = root_ + QStringLiteral("/Martin/Nouveau/2024");
    const std::optional<QString> made = firm_tree_write::make_folders(folder, root_);
    firm_tree_write::NewFile file = firm_tree_write::create_new_document(folder + QStringLiteral("/acte.pdf"), root_);
    const int document_mode = firm_tree_write::document_mode();
    ::umask(previous);
    QVERIFY2(!made, qPrintable(made.value_or(QString())));
    QCOMPARE(file.outcome(), firm_tree_write::Outcome::created);
    QCOMPARE(document_mode, 0666 & ~mask);
    QCOMPARE(mode_of(folder + QStringLiteral("/acte.pdf")), 0666 & ~mask);
    QCOMPARE(mode_of(folder), 0777 & ~mask);
    QCOMPARE(mode_of(root_ + QStringLiteral("/Martin/Nouveau")), 0777 & ~mask);
  }
};

QTEST_GUILESS_MAIN(TestFirmTreeWrite)
#include "test_firm_tree_write.moc"
