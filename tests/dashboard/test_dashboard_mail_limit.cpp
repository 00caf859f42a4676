// The mail-count setting read from a stored value.

#include "dashboard/mail_limit/dashboard_mail_limit.h"

#include <boost/json/parse.hpp>

#include <QTest>

// Checks how a stored JSON value becomes the mail count: each row's text goes through the
// Boost.JSON parser, then the conversion, and whatever yields no accepted count must come out as
// 100.
class TestDashboardMailLimit : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void mail_limit_data() {
    QTest::addColumn<QString>("stored_json");
    QTest::addColumn<int>("expected");
    QTest::newRow("option") << "50" << 50;
    QTest::newRow("text holding an option") << "\" 150 \"" << 150;
    QTest::newRow("number with a fraction") << "200.9" << 200;
    QTest::newRow("other number") << "75" << 100;
    QTest::newRow("text that is no integer") << "\"beaucoup\"" << 100;
    // A bare 200.9 is cut to 200, but a fraction inside text is refused even when it is .0, so
    // numbers and text follow different rules.
    QTest::newRow("text with a fraction") << "\"150.0\"" << 100;
    QTest::newRow("null") << "null" << 100;
    QTest::newRow("boolean") << "true" << 100;
    QTest::newRow("list") << "[150]" << 100;
  }
  void mail_limit() {
    QFETCH(QString, stored_json);
    QFETCH(int, expected);
    QCOMPARE(dashboard_mail_limit::mail_limit_from_settings_v0(boost::json::parse(stored_json.toStdString())), expected);
  }

  void absent_value_reads_as_default() { QCOMPARE(dashboard_mail_limit::mail_limit_from_settings_v0(), 100); }
};

QTEST_GUILESS_MAIN(TestDashboardMailLimit)
#include "test_dashboard_mail_limit.moc"
