// A tracking suite empties the state folder of the home it runs in. Started outside the
// throw-away home of the test runner it must stop before touching anything; inside one it runs.

#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct SuiteRun {
  int exit_code = -1;
  QByteArray error_output;
};

// `test_state_store` run in `home`, with `isolated_home` as the runner's mark (empty: no mark).
SuiteRun run_state_suite(const QString& home, const QString& isolated_home) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("HOME"), home);
  environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
  environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
  environment.remove(QStringLiteral("ZORVA_ISOLATED_HOME"));
  if (!isolated_home.isEmpty()) environment.insert(QStringLiteral("ZORVA_ISOLATED_HOME"), isolated_home);
  QProcess suite;
  suite.setProcessEnvironment(environment);
  suite.setWorkingDirectory(home);
  suite.start(QStringLiteral(ZORVA_STATE_STORE_SUITE), {});
  if (!suite.waitForFinished(120000)) {
    suite.kill();
    suite.waitForFinished();
    return {};
  }
  return {suite.exitStatus() == QProcess::NormalExit ? suite.exitCode() : -1, suite.readAllStandardError()};
}

}  // namespace

class TestIsolatedHomeGuard : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void suite_runs_only_in_its_own_home_data() {
    QTest::addColumn<bool>("marked");
    QTest::addColumn<QString>("mark");
    QTest::addColumn<bool>("runs");
    QTest::newRow("no mark") << false << QString() << false;
    QTest::newRow("mark of another home") << false << QStringLiteral("/tmp/another-home") << false;
    QTest::newRow("mark of this home") << true << QString() << true;
  }

  void suite_runs_only_in_its_own_home() {
    QFETCH(bool, marked);
    QFETCH(QString, mark);
    QFETCH(bool, runs);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString kept = home.filePath(QStringLiteral(".local/share/Zorva Juvane/state/ranged_attachments_state.json"));
    QVERIFY(test_support::write_file(kept, QByteArrayLiteral("{\"kept\": true}")));

    const SuiteRun run = run_state_suite(home.path(), marked ? home.path() : mark);

    if (runs) {
      QCOMPARE(run.exit_code, 0);
      // The suite did what the guard is there for: the state folder it found is gone.
      QVERIFY(!QFile::exists(kept));
    } else {
      QCOMPARE(run.exit_code, 2);
      QVERIFY(run.error_output.contains("run it through ctest"));
      QFile file(kept);
      QVERIFY(file.open(QIODevice::ReadOnly));
      QCOMPARE(file.readAll(), QByteArrayLiteral("{\"kept\": true}"));
    }
  }
};

QTEST_GUILESS_MAIN(TestIsolatedHomeGuard)
#include "test_isolated_home_guard.moc"
