// The tracking settings controller on its own, over a combo and a label of the test's and the
// real tracking file: the start date and the count shown without signalling a change, the
// dialog's choice saved and shown, and a first-run record the start could not save held for
// the run, its warning due once.

#include "pieces_fixture.h"

#include "dashboard/mail_limit/dashboard_mail_limit.h"
#include "dashboard/tracking_settings_controller.h"
#include "tracking/tracking_settings.h"

#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace pieces_fixture;

namespace {

// The widgets are declared before the controller so that they are destroyed after it: the
// controller is handed their addresses and must not outlive them.
struct Settings {
  QComboBox combo;
  QLabel label;
  std::unique_ptr<TrackingSettingsController> controller;

  // `unsaved` marks the record as one the start could not write to the file; by default the record
  // counts as saved.
  explicit Settings(boost::json::object record, bool unsaved = false) {
    // The tests compare the combo by text, so each option is spelt the way they expect it: 150
    // gives "150 mails".
    for (const int option : dashboard_mail_limit::MAIL_LIMIT_OPTIONS_V0) combo.addItem(QStringLiteral("%1 mails").arg(option));
    combo.setCurrentIndex(0);
    controller = std::make_unique<TrackingSettingsController>(std::move(record), unsaved);
    controller->attach_widgets({.mail_limit_combo = &combo, .tracking_since_label = &label});
  }
};

}  // namespace

class TestTrackingSettingsController : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The cache is dropped as well as the files, or settings loaded by an earlier test could answer
  // for a file that is gone.
  void init() {
    reset_pieces_state();
    tracking_settings::reset_tracking_settings_cache_v0();
  }

  void the_start_date_shown_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("label");
    // The surrounding spaces are trimmed before the date is read: " 2026-11-01 " is returned as
    // 2026-11-01 and shown as 01/11/2026. The next row holds text that is no date, which is shown
    // as it stands.
    QTest::newRow("iso date") << " 2026-11-01 " << "2026-11-01" << "Suivi depuis : 01/11/2026";
    QTest::newRow("not a date") << "début" << "début" << "Suivi depuis : début";
    QTest::newRow("none") << "" << "" << "";
  }

  void the_start_date_shown() {
    QFETCH(QString, stored);
    QFETCH(QString, date);
    QFETCH(QString, label);
    Settings settings({{"tracking_start_date", stored.toStdString()}});
    // A text the controller never writes: in the row without a date, the empty label then proves
    // that it was cleared, not merely left alone.
    settings.label.setText(QStringLiteral("avant"));
    QCOMPARE(settings.controller->tracking_start_date(), date);
    settings.controller->update_tracking_since_label();
    QCOMPARE(settings.label.text(), label);
  }

  void the_count_is_shown_without_signalling_a_change() {
    Settings settings({});
    // The spy starts after the constructor has filled the combo, so only what the controller does
    // is counted.
    QSignalSpy changes(&settings.combo, &QComboBox::currentIndexChanged);
    settings.controller->apply_mail_limit_to_combo(200);
    QCOMPARE(settings.combo.currentText(), QString("200 mails"));
    // A count outside the offered ones is read as the default.
    settings.controller->apply_mail_limit_to_combo(75);
    QCOMPARE(settings.combo.currentText(), QString("100 mails"));
    // The combo moved twice, to 200 and then to 100, and neither move may be signalled: whatever
    // listens to the combo would take it for a choice of the user.
    QCOMPARE(changes.size(), 0);
  }

  // The file starts with another date and another count than the dialog's, so each value checked
  // afterwards can only come from the save.
  void the_dialogs_choice_is_saved_and_shown() {
    QVERIFY(tracking_settings::save_tracking_settings_v0({{"tracking_start_date", "2026-01-01"}, {"mail_limit", 50}}));
    Settings settings(tracking_settings::load_tracking_settings_v0());
    QVERIFY(settings.controller->save_tracking_settings_from_dialog(QStringLiteral("2026-11-01"), 150));
    // Forces the next load to read the file, so the checks see what was written and not what the
    // save left in memory.
    tracking_settings::reset_tracking_settings_cache_v0();
    const boost::json::object stored = tracking_settings::load_tracking_settings_v0();
    QCOMPARE(QString::fromUtf8(stored.at("tracking_start_date").as_string().c_str()), QString("2026-11-01"));
    QCOMPARE(stored.at("mail_limit").to_number<int>(), 150);
    // The record saved at the top has no created_at; the stored one must have it filled in.
    QVERIFY(!stored.at("created_at").as_string().empty());
    QCOMPARE(settings.controller->tracking_start_date(), QString("2026-11-01"));
    QCOMPARE(settings.combo.currentText(), QString("150 mails"));
    QCOMPARE(settings.label.text(), QString("Suivi depuis : 01/11/2026"));
    QVERIFY(!settings.controller->take_unsaved_warning());
  }

  // The file and the record disagree on purpose, 50 against 200 mails. While the record is flagged
  // as unsaved, the sync shows the record's 200 and leaves the file's 50 aside.
  void an_unsaved_first_run_record_holds_for_the_run() {
    QVERIFY(tracking_settings::save_tracking_settings_v0({{"tracking_start_date", "2026-01-01"}, {"mail_limit", 50}}));
    Settings settings({{"tracking_start_date", "2026-10-15"}, {"mail_limit", 200}}, true);
    settings.controller->sync_mail_limit_combo_from_settings();
    QCOMPARE(settings.combo.currentText(), QString("200 mails"));
    QCOMPARE(settings.controller->tracking_start_date(), QString("2026-10-15"));
    QVERIFY(settings.controller->take_unsaved_warning());
    // Taking the warning clears it: the first call answers true, the second false, so the user is
    // told once in a run.
    QVERIFY(!settings.controller->take_unsaved_warning());
    // Once saved, the file is read again.
    Settings saved({{"tracking_start_date", "2026-10-15"}, {"mail_limit", 200}});
    // The same record without the flag: the sync now goes to the file and shows its 50 in place of
    // the record's 200.
    saved.controller->sync_mail_limit_combo_from_settings();
    QCOMPARE(saved.combo.currentText(), QString("50 mails"));
  }
};

QTEST_MAIN(TestTrackingSettingsController)
#include "test_tracking_settings_controller.moc"
