// When the window schedules an automatic refresh, when a payload still applies, and the
// labels of the status strip.

#include "tracking/refresh/mail_refresh_predicates.h"
#include "account_entries.h"

#include <QTest>

#include <boost/json.hpp>

// Three decisions of the refresh window are checked as plain functions, from values alone, without
// a mailbox or state files. Each test slot has a partner with the suffix _data that fills a table,
// and Qt runs the slot once per row. The columns are fetched by name and type, so a column and its
// QFETCH must change together. The labels start from an account written as JSON, which the test
// turns into a registry account before asking for both texts.
class TestMailRefreshPredicates : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void auto_refresh_data();
  void auto_refresh();
  void payload_applies_data();
  void payload_applies();
  void labels_data();
  void labels();
};

void TestMailRefreshPredicates::auto_refresh_data() {
  QTest::addColumn<bool>("asked");
  QTest::addColumn<bool>("real_data");
  QTest::addColumn<QString>("source");
  QTest::addColumn<QString>("previous");
  QTest::addColumn<bool>("scheduled");
  // The source "header" needs no previous account, whereas "settings" does, as the next two rows
  // show.
  QTest::newRow("header") << true << true << "header" << "" << true;
  QTest::newRow("settings with a previous account") << true << true << "settings" << "imap:a@example.test" << true;
  // A previous account made only of spaces counts as none.
  QTest::newRow("settings without previous account") << true << true << "settings" << "  " << false;
  // Differs from the accepted settings row by its source alone, so it is the source that refuses
  // the refresh.
  QTest::newRow("legacy") << true << true << "legacy" << "imap:a@example.test" << false;
  QTest::newRow("not asked") << false << true << "header" << "" << false;
  QTest::newRow("demo data shown") << true << false << "header" << "" << false;
}

void TestMailRefreshPredicates::auto_refresh() {
  QFETCH(bool, asked);
  QFETCH(bool, real_data);
  QFETCH(QString, source);
  QFETCH(QString, previous);
  QFETCH(bool, scheduled);
  QCOMPARE(mail_refresh_predicates::should_schedule_auto_refresh_v0(asked, real_data, source, previous), scheduled);
}

void TestMailRefreshPredicates::payload_applies_data() {
  QTest::addColumn<QString>("captured");
  QTest::addColumn<qint64>("captured_generation");
  QTest::addColumn<QString>("current");
  QTest::addColumn<qint64>("current_generation");
  QTest::addColumn<bool>("applies");
  // Spaces around the account id are ignored in the comparison.
  QTest::newRow("same account and generation") << "imap:a@example.test" << qint64(3) << " imap:a@example.test " << qint64(3) << true;
  QTest::newRow("switched to B") << "imap:a@example.test" << qint64(3) << "imap:b@example.test" << qint64(4) << false;
  // The same account is not enough: a result captured in generation 3 is dropped once the window
  // has reached generation 4.
  QTest::newRow("same account, later generation") << "imap:a@example.test" << qint64(3) << "imap:a@example.test" << qint64(4) << false;
  // Two empty ids are equal and so are the generations, yet the result is refused: without an
  // account there is nothing to apply it to.
  QTest::newRow("no account") << "" << qint64(1) << "" << qint64(1) << false;
}

void TestMailRefreshPredicates::payload_applies() {
  QFETCH(QString, captured);
  QFETCH(qint64, captured_generation);
  QFETCH(QString, current);
  QFETCH(qint64, current_generation);
  QFETCH(bool, applies);
  QCOMPARE(mail_refresh_predicates::scan_result_should_apply_to_ui_v0(captured, captured_generation, current,
                                                                      current_generation),
           applies);
}

void TestMailRefreshPredicates::labels_data() {
  QTest::addColumn<QString>("account");
  QTest::addColumn<QString>("auto_label");
  QTest::addColumn<QString>("progress");
  // The address is trimmed before it goes between the parentheses.
  QTest::newRow("gmail") << R"({"provider":"gmail","email":" avocat@gmail.test "})" << "Gmail (avocat@gmail.test)"
                         << "Actualisation Gmail en cours…";
  QTest::newRow("microsoft") << R"({"provider":"microsoft","email":"a@outlook.test"})"
                             << "Microsoft (a@outlook.test)" << "Actualisation Microsoft en cours…";
  // Without an address the label is the bare provider name, with no empty parentheses.
  QTest::newRow("imap without address") << R"({"provider":"imap"})" << "IMAP" << "Actualisation IMAP en cours…";
  // The preset changes the account label only; the progress text still follows the provider, hence
  // IMAP and not IONOS.
  QTest::newRow("ionos preset") << R"({"provider":"imap","provider_preset":"ionos","email":"a@ionos.test"})"
                                << "IONOS (a@ionos.test)" << "Actualisation IMAP en cours…";
  // Proton has its own account label but shares the general progress text with the case of no
  // account.
  QTest::newRow("proton") << R"({"provider":"proton","email":"a@proton.test"})" << "Proton (a@proton.test)"
                          << "Actualisation en cours…";
  QTest::newRow("no account") << "null" << "du compte" << "Actualisation en cours…";
}

void TestMailRefreshPredicates::labels() {
  QFETCH(QString, account);
  QFETCH(QString, auto_label);
  QFETCH(QString, progress);
  // The text "null" in the table means no account and is never parsed; every other row must be
  // valid account JSON.
  const std::optional<mail_accounts_registry::MailAccount> value =
      account == QLatin1String("null") ? std::nullopt : std::optional(account_entries::account_of(account.toStdString()));
  QCOMPARE(mail_refresh_predicates::format_auto_refresh_provider_label_v0(value), auto_label);
  QCOMPARE(mail_refresh_predicates::refresh_in_progress_status_label_v0(value), progress);
}

QTEST_GUILESS_MAIN(TestMailRefreshPredicates)
#include "test_mail_refresh_predicates.moc"
