// The application's start run in a second process: locale, style, font, the start event, a
// missing catalogue, a failing self-check, unreadable data files and a first run whose save
// is refused.

#include "test_support.h"
#include "foundation/zorva_storage_runtime.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

namespace {

struct Run {
  int status = -1;
  QString output;
  QString errors;
};

// Runs the helper with the mode as its only argument and decodes both streams as UTF-8. The tests
// then look for markers such as "WINDOW=" in the output, and for log events in the errors.
Run run_start(const QString& mode) {
  Run run;
  QByteArray output, errors;
  run.status = test_support::run_program(test_support::helper_program("helper_frame_start"), {mode}, &output, &errors);
  run.output = QString::fromUtf8(output);
  run.errors = QString::fromUtf8(errors);
  return run;
}

// The path is worked out in this process, so the helper must resolve the same one for the files
// written here to reach it.
QString tracking_file() { return zorva_storage_runtime::production_path_for("tracking_settings.json"); }

// Removes the whole folder and not just the tracking file, so the other state files of an earlier
// run go too.
void clear_data() { QDir(QFileInfo(tracking_file()).path()).removeRecursively(); }

}  // namespace

// The disk is the only link between a test and the start it runs: the test prepares the data
// files, runs the helper to its end, then checks the exit status, the printed markers and what the
// files hold.
class TestFrameStart : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { clear_data(); }

  void start_shows_the_window_in_french() {
    // A start date already on disk makes this an ordinary start, which is why no first-run dialog
    // may appear below.
    QVERIFY(test_support::write_file(tracking_file(), R"({"tracking_start_date": "2026-01-05"})"));
    const Run run = run_start("show");
    QCOMPARE(run.status, 0);
    QVERIFY2(run.output.contains("LOCALE=fr_FR"), qPrintable(run.output));
    QVERIFY(run.output.contains("STYLE=fusion"));
    QVERIFY(run.output.contains("FONT=Liberation Sans 13"));
    QVERIFY(run.output.contains("WINDOW=shown Zorva Juvane — Pièces à ranger"));
    QVERIFY(run.output.contains("START_DATE=2026-01-05"));
    QVERIFY(!run.output.contains("DIALOG"));
    QVERIFY(!run.output.contains("PROMPT="));
    QVERIFY2(run.errors.contains("STARTUP") && run.errors.contains("application_started"), qPrintable(run.errors));
  }

  void missing_catalogue_still_shows_the_window() {
    QVERIFY(test_support::write_file(tracking_file(), R"({"tracking_start_date": "2026-01-05"})"));
    const Run run = run_start("missing_catalogue");
    QCOMPARE(run.status, 0);
    QVERIFY2(run.output.contains("WINDOW=shown"), qPrintable(run.output));
  }

  void failing_self_check_ends_before_any_qt_object() {
    const Run run = run_start("self_check_fails");
    QCOMPARE(run.status, 7);
    QVERIFY(run.output.contains("SELFCHECK"));
    QVERIFY(run.output.contains("QT_OBJECT=none"));
    QVERIFY(!run.output.contains("WINDOW="));
    // The test wrote no settings file, so its absence shows that the start ended before any
    // first-run save.
    QVERIFY(!QFileInfo::exists(tracking_file()));
  }

  void unreadable_files_end_the_start_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("file");  // written unreadable, must stay byte-identical
    QTest::addColumn<QString>("named");
    // The first row breaks the settings file itself. The second has no file to break: the settings
    // are valid, the mode alone causes the failure, and the message must name another file.
    QTest::newRow("production settings") << "show" << "tracking_settings.json" << "tracking_settings.json";
    QTest::newRow("page factory") << "page_factory_raises" << "" << "pending_attachments_state.json";
  }
  void unreadable_files_end_the_start() {
    QFETCH(QString, mode);
    QFETCH(QString, file);
    QFETCH(QString, named);
    QString path;
    // An object that is never closed, so it cannot be parsed. The same bytes are compared after
    // the run.
    const QByteArray unreadable = "{ pas du JSON";
    if (!file.isEmpty()) {
      path = zorva_storage_runtime::production_path_for(file);
      QVERIFY(test_support::write_file(path, unreadable));
    } else {
      QVERIFY(test_support::write_file(tracking_file(), R"({"tracking_start_date": "2026-01-05"})"));
    }
    const QByteArray settings_before = test_support::read_file(tracking_file());
    const Run run = run_start(mode);
    QCOMPARE(run.status, 1);
    QVERIFY(!run.output.contains("WINDOW="));
    // Exactly one box may appear; its line holds the title, a bar, then the text that must name
    // the file.
    const QStringList prompts = run.output.split('\n').filter("PROMPT=");
    QCOMPARE(prompts.size(), 1);
    QVERIFY2(prompts.front().startsWith("PROMPT=Zorva Juvane|"), qPrintable(prompts.front()));
    QVERIFY2(prompts.front().contains(named), qPrintable(prompts.front()));
    if (!path.isEmpty()) {
      QCOMPARE(test_support::read_file(path), unreadable);
    } else {
      QCOMPARE(test_support::read_file(tracking_file()), settings_before);
      // The file named in the message was never on disk, and the failed start must not create it.
      QVERIFY(!QFileInfo::exists(zorva_storage_runtime::production_path_for(named)));
      QVERIFY(run.errors.contains("state_file_unreadable"));
    }
  }

  void refused_first_run_save_holds_for_the_run_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("content");  // the settings file before the start; empty: none
    // Valid JSON, but its root is an array and not an object. Unlike the unreadable files above,
    // this lets the start go on, and the array must still be there afterwards.
    QTest::newRow("array root") << "show" << QByteArray("[1, 2]\n");
    QTest::newRow("another process writes meanwhile") << "first_run_conflict" << QByteArray();
  }
  void refused_first_run_save_holds_for_the_run() {
    QFETCH(QString, mode);
    QFETCH(QByteArray, content);
    if (!content.isEmpty()) QVERIFY(test_support::write_file(tracking_file(), content));
    const Run run = run_start(mode);
    QCOMPARE(run.status, 0);
    QVERIFY(run.output.contains("DIALOG"));
    // The first run proposes the day thirty days back: on 2026-03-31 that is 2026-03-01. The
    // window must use this date although it could not be saved.
    const QDate expected = QDate::currentDate().addDays(-30);
    QVERIFY2(run.output.contains("START_DATE=" + expected.toString(Qt::ISODate)), qPrintable(run.output));
    QVERIFY2(run.output.contains("PROMPT=Date de suivi non enregistrée|La date de démarrage du suivi n'a pas pu être "
                                 "enregistrée."),
             qPrintable(run.output));
    const QByteArray after = test_support::read_file(tracking_file());
    // Only the array row has known bytes to compare; in the conflict row the content comes from
    // the other writer.
    if (!content.isEmpty()) QCOMPARE(after, content);
    // The next start asks again.
    const Run next = run_start("show");
    QVERIFY(next.output.contains("DIALOG"));
    QCOMPARE(test_support::read_file(tracking_file()).isEmpty(), false);
  }
};

// No GUI application is created here, since the windows live in the helper's process.
QTEST_GUILESS_MAIN(TestFrameStart)
#include "test_frame_start.moc"
