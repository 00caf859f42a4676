// Closing the window while an ignore job downloads, in a process of its own running the real
// start: the process ends normally, no thread is destroyed while running, the queued job never
// starts.

#include "output_capture.h"
#include "test_support.h"
#include "foundation/zorva_storage_runtime.h"

#include <QTest>

class TestIgnoreActionClose : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void close_while_a_job_runs() {
    QVERIFY(test_support::write_file(zorva_storage_runtime::production_path_for("tracking_settings.json"),
                                     R"({"version": 1, "mode": "from_date", "tracking_start_date": "2026-01-05"})"));
    QByteArray output, errors;
    const int status =
        test_support::run_program(test_support::helper_program("helper_ignore_close"), {}, &output, &errors);
    QCOMPARE(status, 0);
    QVERIFY2(!errors.contains("QThread: Destroyed"), errors.constData());
    QCOMPARE(test_support::lines_starting_with(output, "FETCH="), QStringList{"FETCH=1"});
    QVERIFY2(output.contains("QUEUED=1"), output.constData());
    QVERIFY2(!output.contains("PROMPT="), output.constData());
    const QStringList tasks = test_support::lines_starting_with(errors, "[QT TASK]");
    QCOMPARE(tasks.filter("action=started").size(), 1);
  }
};

QTEST_GUILESS_MAIN(TestIgnoreActionClose)
#include "test_ignore_action_close.moc"
