// The Ghostscript installation's records: their empty state, the text forms of the stages and
// channels, and the ending a run's clock builds.

#include "toolbox/detection/ghostscript_installation_models.h"

#include <QTest>

using namespace toolbox_ghostscript_installation_models;

// These tests work on plain values: nothing is installed, downloaded or started.
class TestGsInstallRecords : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void empty_records_know_nothing() {
    const InstallationResult result;
    QVERIFY(!result.success);
    QVERIFY(!result.cancelled);
    QCOMPARE(result.stage, InstallStage::CHECKING);
    // A run that never took place must not read as a success, so the default is 1 and not the
    // usual 0.
    QCOMPARE(ProcessRunResult().returncode, 1);
    QCOMPARE(SystemPreflightResult().recommended_channel, InstallChannel::NONE);
  }

  // The is_channel column decides which pair of functions reads the text, since stages and
  // channels are separate enumerations.
  void texts_read_both_ways_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("is_channel");
    QTest::addColumn<bool>("known");
    QTest::newRow("brew channel") << "brew_install_ghostscript" << true << true;
    QTest::newRow("windows channel") << "windows_official_installer" << true << true;
    QTest::newRow("stage") << "windows_source_pending" << false << true;
    // The enumerator is spelled like this but its text is "brew_install_ghostscript"; only the
    // text may be recognised.
    QTest::newRow("member name, not its text") << "BREW_INSTALL_GS" << true << false;
    // Matching is exact, so a capital letter is enough to make a stage unknown.
    QTest::newRow("other case") << "Checking" << false << false;
    QTest::newRow("empty") << "" << false << false;
  }

  void texts_read_both_ways() {
    QFETCH(QString, text);
    QFETCH(bool, known);
    QFETCH(bool, is_channel);
    if (is_channel) {
      const std::optional<InstallChannel> channel = channel_from_text(text);
      QCOMPARE(channel.has_value(), known);
      // The optional is read only when a value is expected, and the comparison above has already
      // left the test if there is none.
      if (known) QCOMPARE(channel_text(*channel), text);
    } else {
      const std::optional<InstallStage> stage = stage_from_text(text);
      QCOMPARE(stage.has_value(), known);
      if (known) QCOMPARE(stage_text(*stage), text);
    }
    // The trip there and back would also pass if both directions shared the same wrong pairing;
    // this line ties one enumerator to its text.
    QCOMPARE(channel_text(InstallChannel::BREW_INSTALL_GS), QStringLiteral("brew_install_ghostscript"));
  }

  // A run's clock ends it at a stage with its error and the time taken, and leaves the
  // installation's own fields and flags empty.
  void run_ends_at_a_stage() {
    const installation_outcome::RunClock clock;
    // The template argument chooses the record to build, and the clock fills in the duration.
    const InstallationResult result = clock.ended_at<InstallationResult>(
        InstallStage::WINDOWS_DOWNLOAD_FAILED, QStringLiteral("download_failed"), QStringLiteral("Échec du téléchargement."),
        QStringLiteral("HTTP 503"));
    QCOMPARE(result.stage, InstallStage::WINDOWS_DOWNLOAD_FAILED);
    QCOMPARE(result.error_code, QStringLiteral("download_failed"));
    QCOMPARE(result.user_message, QStringLiteral("Échec du téléchargement."));
    QCOMPARE(result.technical_details, QStringLiteral("HTTP 503"));
    // The run ends almost at once, so zero is a valid duration.
    QVERIFY(result.duration_seconds >= 0.0);
    QVERIFY(!result.success);
    QVERIFY(!result.cancelled);
    QVERIFY(result.ghostscript_path.isEmpty());
    QVERIFY(result.ghostscript_version.isEmpty());
  }
};

// Plain records need no display, so a core application is enough.
QTEST_GUILESS_MAIN(TestGsInstallRecords)
#include "test_gs_install_records.moc"
