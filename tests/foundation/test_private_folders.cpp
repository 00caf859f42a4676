// The folders the application keeps to its user alone: the data, cache and logs folders (and the
// application's own folder holding the cache) are created 0700 while the shared parents above
// them are created as any program creates them, and the start tightens folders an older
// version created readable by all, never a parent.

#include "foundation/zorva_storage_paths.h"
#include "foundation/zorva_storage_runtime.h"
#include "output_capture.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace runtime = zorva_storage_runtime;

namespace {

int mode_of(const QString& path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

}  // namespace

class TestPrivateFolders : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> home_;
  zorva_storage_paths::StoragePaths paths_;

  // The shared parents the application never owns.
  QString data_parent() const { return home_->filePath(QStringLiteral("share")); }
  QString cache_parent() const { return home_->filePath(QStringLiteral("cache")); }

 private Q_SLOTS:
  // Fresh homes whose shared parents do not exist yet.
  void init() {
    ::umask(022);
    home_ = std::make_unique<QTemporaryDir>();
    QVERIFY(home_->isValid());
    qputenv("XDG_DATA_HOME", data_parent().toUtf8());
    qputenv("XDG_CACHE_HOME", cache_parent().toUtf8());
    paths_ = zorva_storage_paths::resolve_storage_paths();
    QVERIFY(paths_.app_data_root.startsWith(data_parent()));
    QVERIFY(paths_.cache_dir.startsWith(cache_parent()));
  }

  void created_private_below_shared_parents() {
    runtime::write_managed_json(QStringLiteral("tracking_settings.json"), boost::json::object{{"version", 1}});
    runtime::make_private_folder(QDir(paths_.cache_dir).filePath(QStringLiteral("attachments_preview")));
    runtime::make_private_folder(paths_.logs_dir);
    for (const QString& folder : {paths_.app_data_root, paths_.state_dir, paths_.cache_dir,
                                  QFileInfo(paths_.cache_dir).path(), paths_.logs_dir})
      QVERIFY2(mode_of(folder) == 0700, qPrintable(QStringLiteral("%1: %2").arg(folder).arg(mode_of(folder), 0, 8)));
    QCOMPARE(mode_of(runtime::production_path_for(QStringLiteral("tracking_settings.json"))), 0600);
    QCOMPARE(mode_of(data_parent()), 0755);
    QCOMPARE(mode_of(cache_parent()), 0755);
    QCOMPARE(runtime::tighten_private_roots(), 0);
  }

  void start_tightens_the_applications_folders_once() {
    const QStringList roots{paths_.app_data_root, QFileInfo(paths_.cache_dir).path(), paths_.cache_dir, paths_.logs_dir};
    QCOMPARE(runtime::private_roots(), roots);
    for (const QString& folder : roots) {
      QVERIFY(QDir().mkpath(folder));
      QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
    }
    test_support::OutputCapture capture;
    QCOMPARE(runtime::tighten_private_roots(), 4);
    QCOMPARE(runtime::tighten_private_roots(), 0);
    const QStringList lines = test_support::lines_starting_with(capture.finish(), "[STORAGE]");
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(QStringLiteral("count=4")), qPrintable(lines.first()));
    for (const QString& folder : roots) QCOMPARE(mode_of(folder), 0700);
    QCOMPARE(mode_of(data_parent()), 0755);
    QCOMPARE(mode_of(cache_parent()), 0755);
  }
};

QTEST_GUILESS_MAIN(TestPrivateFolders)
#include "test_private_folders.moc"
