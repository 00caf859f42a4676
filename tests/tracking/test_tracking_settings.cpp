// Tracking settings file, date operations with a fixed clock, and the start-date filter.

#include "test_support.h"
#include "tracking/tracking_settings.h"
#include "foundation/zorva_storage_runtime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using attachment_records::ScannedAttachment;
using record_fields::FieldValue;

namespace {

// Feeds dates, mail times and stored settings to the tracking settings functions and compares what
// comes back. The date tests need no file: they pass text, a list built in memory, or a clock that
// returns the same moment at each call. The last test writes a settings file, loads it, saves the
// loaded object and compares the bytes on disk. Each data function supplies the rows of the test
// it is named after, and init clears the state between them.
const QString settings_name = QStringLiteral("tracking_settings.json");

QString production_path() { return zorva_storage_runtime::production_path_for(settings_name); }

tracking_settings::LocalClock clock_at(const QDate& date) {
  // The date is captured by value because the returned clock outlives the reference it was built
  // from.
  return [date] { return QDateTime(date, QTime(9, 30)); };
}

ScannedAttachment received(const QString& id, const QDateTime& at) {
  ScannedAttachment item;
  item.mail = {.attachment_id = id, .received_at = at};
  return item;
}

}  // namespace

class TestTrackingSettings : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Qt Test calls this before every data row, not once per test function, so a row that writes its
  // own file starts with neither the file nor the cached settings of the row before.
  void init() {
    tracking_settings::reset_tracking_settings_cache_v0();
    QFile::remove(production_path());
  }

  void start_date_filter_data() {
    QTest::addColumn<QString>("start_date");
    QTest::addColumn<QStringList>("kept");
    // Scan: "a" 2024-03-01 00:05, "b" 2024-02-29 23:59, "c" no time, "d" 2024-03-01 00:30 at
    // +02:00 (the 29th in UTC), "e" 2024-03-02 12:00.
    QTest::newRow("start day included, day before dropped") << "2024-03-01" << QStringList{"a", "c", "d", "e"};
    // Only the date part counts: with 10:00 as the limit, "a" at 00:05 and "d" at 00:30 would be
    // dropped.
    QTest::newRow("start date followed by a time") << "2024-03-01T10:00:00" << QStringList{"a", "c", "d", "e"};
    // "c" stays whatever the start date, since a piece without a reception time cannot be shown to
    // be too old.
    QTest::newRow("later start") << "2024-03-02" << QStringList{"c", "e"};
    QTest::newRow("day first with slashes: no filter") << "01/03/2024" << QStringList{"a", "b", "c", "d", "e"};
    QTest::newRow("empty: no filter") << "" << QStringList{"a", "b", "c", "d", "e"};
    // 2024 is a leap year, but February still ends on the 29th. A date that cannot be read keeps
    // the whole scan instead of emptying it.
    QTest::newRow("impossible date: no filter") << "2024-02-30" << QStringList{"a", "b", "c", "d", "e"};
  }
  void start_date_filter() {
    QFETCH(QString, start_date);
    QFETCH(QStringList, kept);
    const std::vector<ScannedAttachment> scan{
        received("a", QDateTime(QDate(2024, 3, 1), QTime(0, 5))),
        received("b", QDateTime(QDate(2024, 2, 29), QTime(23, 59))),
        received("c", QDateTime()),
        received("d", QDateTime(QDate(2024, 3, 1), QTime(0, 30), Qt::OffsetFromUTC, 7200)),
        received("e", QDateTime(QDate(2024, 3, 2), QTime(12, 0))),
    };
    QStringList ids;
    for (const ScannedAttachment& item : tracking_settings::filter_scan_results_by_tracking_start_v0(scan, start_date)) {
      ids << item.mail.attachment_id;
    }
    // The lists are compared in order, so the filter must also keep the order of the scan.
    QCOMPARE(ids, kept);
  }

  void start_date_display_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::newRow("iso date") << "2024-03-01" << "01/03/2024";
    QTest::newRow("date-time by its date") << "2024-03-01T23:10:00" << "01/03/2024";
    // This is the form the display itself produces, so formatting a text twice changes nothing.
    QTest::newRow("day first shown unchanged") << "01/03/2024" << "01/03/2024";
    QTest::newRow("other text unchanged") << "hier" << "hier";
    QTest::newRow("empty") << "" << "—";
  }
  void start_date_display() {
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QCOMPARE(tracking_settings::format_tracking_start_display_v0(stored), shown);
  }

  void days_ago_data() {
    QTest::addColumn<QDate>("today");
    QTest::addColumn<int>("days");
    QTest::addColumn<QString>("expected");
    // 15 days back from 15 March 2023 is 28 February, and 15 more give the 13th. In 2024 the first
    // step lands on 29 February, hence the 14th in the next row.
    QTest::newRow("30 days before 15 March") << QDate(2023, 3, 15) << 30 << "2023-02-13";
    QTest::newRow("30 days before 15 March, leap year") << QDate(2024, 3, 15) << 30 << "2024-02-14";
    QTest::newRow("7 days across a year") << QDate(2024, 1, 3) << 7 << "2023-12-27";
    // Without the floor at 0, -5 would give 20 March, a start date in the future.
    QTest::newRow("negative counts as 0") << QDate(2024, 3, 15) << -5 << "2024-03-15";
  }
  void days_ago() {
    QFETCH(QDate, today);
    QFETCH(int, days);
    QFETCH(QString, expected);
    QCOMPARE(tracking_settings::iso_date_days_ago_v0(days, clock_at(today)), expected);
    QCOMPARE(tracking_settings::today_iso_date_v0(clock_at(today)), today.toString(Qt::ISODate));
  }

  void mail_datetime_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected");
    QTest::newRow("local date-time") << "2024-03-01T10:20:30" << QDateTime(QDate(2024, 3, 1), QTime(10, 20, 30));
    // The six-digit fraction .250000 is expected as 250 ms, the finest unit a QDateTime holds.
    QTest::newRow("microseconds") << "2024-03-01T10:20:30.250000"
                                  << QDateTime(QDate(2024, 3, 1), QTime(10, 20, 30, 250));
    QTest::newRow("offset kept") << "2024-03-01T10:20:30+02:00"
                                 << QDateTime(QDate(2024, 3, 1), QTime(10, 20, 30), Qt::OffsetFromUTC, 7200);
    QTest::newRow("Z is UTC") << "2024-03-01T10:20:30Z"
                              << QDateTime(QDate(2024, 3, 1), QTime(10, 20, 30), Qt::OffsetFromUTC, 0);
    QTest::newRow("date at midnight") << " 2024-03-01 " << QDateTime(QDate(2024, 3, 1), QTime(0, 0));
    // A bad time must not fall back to the date at midnight: the whole text is refused. An invalid
    // QDateTime in this column means that no value is expected.
    QTest::newRow("date-time with T that does not read") << "2024-03-01T99:00" << QDateTime();
    QTest::newRow("T text without date") << "Tuesday" << QDateTime();
    QTest::newRow("day first") << "01/03/2024" << QDateTime();
    QTest::newRow("empty") << "  " << QDateTime();
  }
  void mail_datetime() {
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    const std::optional<QDateTime> parsed = tracking_settings::parse_mail_datetime_v0(text);
    QCOMPARE(parsed.has_value(), expected.isValid());
    // The comparison above has already accepted the missing value, and dereferencing it below
    // would be undefined.
    if (!parsed) return;
    QCOMPARE(*parsed, expected);
    // QDateTime equality compares moments, so on a machine running at +02:00 a local 10:20:30
    // equals 10:20:30+02:00. This check tells the two apart; it does not distinguish UTC from a
    // zero offset.
    QCOMPARE(parsed->timeSpec() == Qt::LocalTime, expected.timeSpec() == Qt::LocalTime);
  }

  void mail_datetime_of_other_values() {
    const QDateTime moment(QDate(2024, 3, 1), QTime(8, 0));
    QCOMPARE(tracking_settings::parse_mail_datetime_v0(FieldValue(moment)), moment);
    QVERIFY(!tracking_settings::parse_mail_datetime_v0(FieldValue()));
    // A number is not read as a date, even when its digits look like one.
    QVERIFY(!tracking_settings::parse_mail_datetime_v0(FieldValue(qint64(20240301))));
  }

  void mail_limit_and_keys_normalised_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("mail_limit");
    QTest::addColumn<QString>("mode");
    QTest::newRow("text holding 150") << QByteArray(R"({"version": 1, "tracking_start_date": "2024-03-01", "mail_limit": "150"})")
                                      << 150 << "from_date";
    // 75 comes back as 100, while 150 above is kept. This row also has no version and no mode,
    // which the save must fill in.
    QTest::newRow("75") << QByteArray(R"({"tracking_start_date": "2024-03-01", "mail_limit": 75})") << 100 << "from_date";
    QTest::newRow("null and extra key")
        << QByteArray(R"({"tracking_start_date": "2024-03-01", "mail_limit": null, "extra": true})") << 100 << "from_date";
    // The mode is trimmed and kept, while the unreadable limit becomes 100 just as null does.
    QTest::newRow("text that is no number, other mode")
        << QByteArray(R"({"tracking_start_date": "2024-03-01", "mail_limit": "beaucoup", "mode": " all "})") << 100 << "all";
  }
  void mail_limit_and_keys_normalised() {
    QFETCH(QByteArray, stored);
    QFETCH(int, mail_limit);
    QFETCH(QString, mode);
    QVERIFY(test_support::write_file(production_path(), stored));
    boost::json::object settings = tracking_settings::load_tracking_settings_v0();
    // as_int64 throws on any other kind of value, so "150" stored as text must already be an
    // integer after loading.
    QCOMPARE(settings.at("mail_limit").as_int64(), mail_limit);
    QVERIFY(tracking_settings::save_tracking_settings_v0(settings));
    // The whole file is compared, which fixes the key order, the two-space indent and the final
    // newline. It also shows that "extra" is dropped and that a missing created_at is written as
    // empty text.
    const QByteArray expected = QStringLiteral(
                                    "{\n  \"version\": 1,\n  \"tracking_start_date\": \"2024-03-01\",\n  \"mode\": \"%1\",\n"
                                    "  \"created_at\": \"\",\n  \"mail_limit\": %2\n}\n")
                                    .arg(mode)
                                    .arg(mail_limit)
                                    .toUtf8();
    QCOMPARE(test_support::read_file(production_path()), expected);
  }
};

QTEST_GUILESS_MAIN(TestTrackingSettings)
#include "test_tracking_settings.moc"
