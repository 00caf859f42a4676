// Reactivation of ignored pieces from the history, over state files in the data folder.

#include "account_scopes.h"
#include "attachment_identity.h"
#include "history_model.h"
#include "ignored_reactivation.h"

#include <QTest>

#include <boost/json/parse.hpp>

using attachment_records::ScannedAttachment;
using ignored_reactivation::can_reactivate_ignored_history_entry_v0;
using piece_status::PieceStatus;

namespace {

const QString history_scope = QStringLiteral("gmail:me@firm.fr");

boost::json::object entry_of(const char* json) { return boost::json::parse(json).as_object(); }

ScannedAttachment scanned_logo() {
  ScannedAttachment item;
  item.provider = QStringLiteral("gmail");
  item.mailbox = QStringLiteral("me@firm.fr");
  item.message_id = QStringLiteral("m3");
  item.attachment_id = QStringLiteral("a3");
  item.from_name = QStringLiteral("Alice");
  item.from_email = QStringLiteral("alice@client.fr");
  item.received_at = QDateTime(QDate(2024, 5, 20), QTime(8, 0));
  item.filename = QStringLiteral("logo");
  item.file_ext = QStringLiteral("png");
  item.size_kb = 4;
  item.status = PieceStatus::IGNOREE;
  item.account_scope = history_scope;
  item.legacy_scope = QStringLiteral("gmail|me@firm.fr");
  return item;
}

// An ignored entry of the firm's account that has no source block.
const char* without_source = R"({"account_scope": "gmail|me@firm.fr", "sender": "alice@client.fr",
                                  "original_filename": "logo.png", "fingerprint": "nothing-like-it"})";

}  // namespace

class TestIgnoredReactivation : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    history_model::reset_all_attachment_state_caches_v0();
    account_scopes::set_active_account_scope_v0(QStringLiteral("gmail|me@firm.fr"));
  }

  void scan_item_of_an_ignored_entry() {
    const auto item = ignored_reactivation::scan_item_from_ignored_entry_v0(entry_of(R"({
      "account_scope": "gmail|me@firm.fr", "sender": "alice@client.fr", "mail_date": "", "size": "4",
      "first_seen_at": "2024-05-20T08:00:00", "status": "error",
      "source": {"provider": "gmail", "mailbox": "me@firm.fr", "message_id": "m3", "attachment_id": "a3",
                 "subject": "Logo", "filename": "logo", "file_ext": "png", "mime_type": "image/png",
                 "folder": "INBOX", "uidvalidity": "7"}})"));
    QVERIFY(item);
    QCOMPARE(item->status, PieceStatus::IGNOREE);
    QVERIFY(!item->pending_carryover);
    QVERIFY(item->pending_note.isEmpty());
    QVERIFY(!item->received_at.isValid());  // an empty stored date is no date, never now
    QCOMPARE(item->message_id, QStringLiteral("m3"));
    QCOMPARE(item->from_email, QStringLiteral("alice@client.fr"));
    QCOMPARE(item->subject, QStringLiteral("Logo"));
    QCOMPARE(item->size_kb, 4);
    QCOMPARE(item->account_scope, history_scope);
    QVERIFY(item->mime_type.isEmpty());
    QVERIFY(item->folder.isEmpty());
    QVERIFY(item->uidvalidity.isEmpty());

    QVERIFY(!ignored_reactivation::scan_item_from_ignored_entry_v0(entry_of(without_source)));
    QVERIFY(!ignored_reactivation::scan_item_from_ignored_entry_v0(
        entry_of(R"({"source": {"message_id": "m3", "attachment_id": " "}})")));
  }

  void refusals_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("scope");
    QTest::addColumn<bool>("with_scan");
    QTest::addColumn<QString>("reason");
    const QString no_id = QStringLiteral("Réactivation impossible : compte non identifié.");
    const QString other = QStringLiteral("Réactivation impossible : compte différent.");
    const QString thin = QStringLiteral("Réactivation impossible : informations de pièce jointe insuffisantes.");
    const QString source_entry = QStringLiteral(R"({"provider": "gmail", "mailbox": "me@firm.fr", "sender": "alice@client.fr",
        "source": {"message_id": "m3", "attachment_id": "a3", "filename": "logo", "file_ext": "png"}})");
    QTest::newRow("no account") << source_entry << QString() << false << no_id;
    QTest::newRow("unreliable account") << source_entry << QStringLiteral("gmail|gmail") << false << no_id;
    QTest::newRow("another account") << source_entry << QStringLiteral("imap:box@firm.fr") << false << other;
    QTest::newRow("own source block") << source_entry << history_scope << false << QString();
    QTest::newRow("no source, no scan result") << QString::fromUtf8(without_source) << history_scope << false << thin;
    QTest::newRow("no source, scan result by fingerprint")
        << QStringLiteral(R"({"account_scope": "gmail|me@firm.fr", "sender": "alice@client.fr", "fingerprint": "%1"})")
               .arg(attachment_identity::build_attachment_fingerprint_v0(attachment_records::fields_of(scanned_logo())))
        << history_scope << true << QString();
    QTest::newRow("no source, scan result by match key")
        << QStringLiteral(R"({"account_scope": "gmail|me@firm.fr", "sender": "alice@client.fr",
                              "match_key": "alice@client.fr|logo.png|2024-05-20t08:00:00|4"})")
        << history_scope << true << QString();
    QTest::newRow("no source, scan result of another piece") << QString::fromUtf8(without_source) << history_scope << true
                                                             << thin;
  }

  void refusals() {
    QFETCH(QString, entry);
    QFETCH(QString, scope);
    QFETCH(bool, with_scan);
    QFETCH(QString, reason);
    const std::vector<ScannedAttachment> scan =
        with_scan ? std::vector<ScannedAttachment>{scanned_logo()} : std::vector<ScannedAttachment>{};
    const auto check =
        can_reactivate_ignored_history_entry_v0(boost::json::parse(entry.toStdString()).as_object(), scope, scan);
    QCOMPARE(check.reason, reason);
    QCOMPARE(check.allowed, reason.isEmpty());
  }
};

QTEST_GUILESS_MAIN(TestIgnoredReactivation)
#include "test_ignored_reactivation.moc"
