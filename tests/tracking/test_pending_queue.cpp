// Pending entries built from scan items, and the carry-overs rebuilt from stored entries.

#include "pending_queue.h"
#include "zorva_json_text.h"

#include <QTest>

#include <boost/json/parse.hpp>

using attachment_records::ScannedAttachment;
using piece_status::PieceStatus;

namespace {

ScannedAttachment scan_item() {
  ScannedAttachment item;
  item.provider = "imap";
  item.mailbox = "avocat@example.test";
  item.account_scope = "imap:avocat@example.test";
  item.legacy_scope = "imap|avocat@example.test";
  item.message_id = "42";
  item.attachment_id = "42|2";
  item.from_name = "Maître Dupont";
  item.from_email = " Dupont@Example.test ";
  item.received_at = QDateTime(QDate(2024, 3, 1), QTime(10, 20, 30));
  item.subject = "Contrat";
  item.filename = "contrat signé";
  item.file_ext = "pdf";
  item.size_kb = 120;
  item.mime_type = "application/pdf";
  item.declared_size_bytes = 122880;
  item.disposition = "attachment";
  item.uidvalidity = "1700000000";
  item.folder = "INBOX";
  return item;
}

boost::json::object json(const char* text) { return boost::json::parse(text).as_object(); }

QString text_of(const boost::json::object& entry, std::string_view key) {
  return QString::fromStdString(std::string(entry.at(key).as_string()));
}

}  // namespace

class TestPendingQueue : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void status_tokens() {
    QCOMPARE(pending_queue::pending_status_token_from_piece_status(PieceStatus::ERREUR), QStringLiteral("error"));
    QCOMPARE(pending_queue::pending_status_token_from_piece_status(PieceStatus::IGNOREE), QStringLiteral("pending"));
    QCOMPARE(pending_queue::piece_status_from_pending_token(" error "), PieceStatus::ERREUR);
    QCOMPARE(pending_queue::piece_status_from_pending_token("Erreur"), PieceStatus::A_RANGER);
  }

  void entry_fields_in_order_and_previous_kept() {
    ScannedAttachment item = scan_item();
    item.status = PieceStatus::ERREUR;
    const boost::json::object previous =
        json(R"({"fingerprint": "old-key", "first_seen_at": "2024-02-01T08:00:00", "note": "kept", "size": 1})");
    const auto [key, entry] = pending_queue::build_pending_entry_from_scan_item_v0(item, &previous);
    QCOMPARE(key, QStringLiteral("old-key"));
    QStringList keys;
    for (const auto& member : entry) keys << QString::fromStdString(std::string(member.key()));
    QCOMPARE(keys, (QStringList{"fingerprint", "first_seen_at", "note", "size", "match_key", "original_filename",
                                "sender", "from_name", "mail_date", "status", "last_seen_at", "source",
                                "account_scope", "provider", "mailbox"}));
    QCOMPARE(text_of(entry, "fingerprint"), QStringLiteral("old-key"));
    QCOMPARE(text_of(entry, "first_seen_at"), QStringLiteral("2024-02-01T08:00:00"));
    QCOMPARE(text_of(entry, "original_filename"), QStringLiteral("contrat signé.pdf"));
    QCOMPARE(text_of(entry, "sender"), QStringLiteral("Dupont@Example.test"));
    QCOMPARE(text_of(entry, "mail_date"), QStringLiteral("2024-03-01T10:20:30"));
    QCOMPARE(entry.at("size").as_int64(), 120);
    QCOMPARE(text_of(entry, "status"), QStringLiteral("error"));
    QCOMPARE(text_of(entry, "account_scope"), QStringLiteral("imap|avocat@example.test"));
    QCOMPARE(text_of(entry, "provider"), QStringLiteral("imap"));
    QCOMPARE(text_of(entry, "mailbox"), QStringLiteral("avocat@example.test"));
    QCOMPARE(zorva_json_text::dumps(entry.at("source")),
             QByteArray("{\n  \"provider\": \"imap\",\n  \"mailbox\": \"avocat@example.test\",\n"
                        "  \"account_scope\": \"imap:avocat@example.test\",\n  \"message_id\": \"42\",\n"
                        "  \"attachment_id\": \"42|2\",\n  \"subject\": \"Contrat\",\n"
                        "  \"filename\": \"contrat signé\",\n  \"file_ext\": \"pdf\",\n"
                        "  \"mime_type\": \"application/pdf\",\n  \"declared_size_bytes\": 122880,\n"
                        "  \"content_id\": \"\",\n  \"content_location\": \"\",\n  \"disposition\": \"attachment\",\n"
                        "  \"from_name\": \"Maître Dupont\",\n  \"from_email\": \" Dupont@Example.test \",\n"
                        "  \"uidvalidity\": \"1700000000\",\n  \"folder\": \"INBOX\"\n}\n"));

    const auto [preferred_key, preferred] =
        pending_queue::build_pending_entry_from_scan_item_v0(item, &previous, " chosen ");
    QCOMPARE(preferred_key, QStringLiteral("chosen"));
    QCOMPARE(text_of(preferred, "fingerprint"), QStringLiteral("chosen"));
    const auto [own_key, fresh] = pending_queue::build_pending_entry_from_scan_item_v0(item);
    QCOMPARE(own_key.size(), 64);
    QCOMPARE(text_of(fresh, "first_seen_at"), text_of(fresh, "last_seen_at"));
  }

  void carryover_from_its_own_entry() {
    const ScannedAttachment item = scan_item();
    const auto [key, entry] = pending_queue::build_pending_entry_from_scan_item_v0(item);
    const std::optional<ScannedAttachment> carried = pending_queue::pending_entry_to_scanned_attachment(entry);
    QVERIFY(carried);
    QVERIFY(carried->pending_carryover);
    QCOMPARE(carried->received_at, item.received_at);
    QCOMPARE(carried->account_scope, QStringLiteral("imap:avocat@example.test"));
    QCOMPARE(carried->legacy_scope, QStringLiteral("imap|avocat@example.test"));
    QCOMPARE(carried->filename, item.filename);
    QCOMPARE(carried->file_ext, item.file_ext);
    QCOMPARE(carried->size_kb, item.size_kb);
    QCOMPARE(carried->declared_size_bytes, item.declared_size_bytes);
    QCOMPARE(carried->uidvalidity, item.uidvalidity);
    QCOMPARE(carried->status, PieceStatus::A_RANGER);
    QCOMPARE(carried->pending_note,
             QStringLiteral("Détectée précédemment · depuis le ") + QDate::currentDate().toString("dd/MM/yyyy"));
    // The rebuilt item names the same attachment: its pending entry is found under the same key.
    QCOMPARE(pending_queue::build_pending_entry_from_scan_item_v0(*carried).first, key);
  }

  void carryover_fields_data() {
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<bool>("rebuilt");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QDateTime>("received_at");
    QTest::addColumn<QString>("from_name");
    QTest::addColumn<QString>("filename");
    const QDateTime absent;
    QTest::newRow("no source") << QByteArray(R"({"mail_date": "2024-03-01T10:00:00"})") << false << "" << absent << ""
                               << "";
    QTest::newRow("source without attachment id")
        << QByteArray(R"({"source": {"message_id": "7", "attachment_id": " "}})") << false << "" << absent << "" << "";
    QTest::newRow("empty mail date: no reception time")
        << QByteArray(R"({"mail_date": "", "first_seen_at": "2024-02-05T09:00:00",
                         "source": {"message_id": "7", "attachment_id": "7|1"}})")
        << true << "Détectée précédemment · depuis le 05/02/2024" << absent << "Inconnu" << "piece_jointe";
    QTest::newRow("mail date that does not read: no reception time")
        << QByteArray(R"({"mail_date": "vendredi", "from_name": "Cabinet",
                         "source": {"message_id": "7", "attachment_id": "7|1", "filename": "acte"}})")
        << true << "Détectée précédemment" << absent << "Cabinet" << "acte";
    QTest::newRow("first seen in another form shown as it is")
        << QByteArray(R"({"mail_date": "2024-03-01", "first_seen_at": "05/02/2024 09:00",
                         "source": {"message_id": "7", "attachment_id": "7|1", "from_name": "Greffe"}})")
        << true << "Détectée précédemment · depuis le 05/02/2024" << QDateTime(QDate(2024, 3, 1), QTime(0, 0))
        << "Greffe" << "piece_jointe";
  }
  void carryover_fields() {
    QFETCH(QByteArray, entry);
    QFETCH(bool, rebuilt);
    QFETCH(QString, note);
    QFETCH(QDateTime, received_at);
    QFETCH(QString, from_name);
    QFETCH(QString, filename);
    const std::optional<ScannedAttachment> carried =
        pending_queue::pending_entry_to_scanned_attachment(boost::json::parse(entry.toStdString()).as_object());
    QCOMPARE(carried.has_value(), rebuilt);
    if (!carried) return;
    QCOMPARE(carried->pending_note, note);
    QCOMPARE(carried->received_at.isValid(), received_at.isValid());
    if (received_at.isValid()) QCOMPARE(carried->received_at, received_at);
    QCOMPARE(carried->from_name, from_name);
    QCOMPARE(carried->filename, filename);
    QCOMPARE(carried->provider, QStringLiteral("unknown"));
  }

  void group_key_by_scope_and_message() {
    const auto [key, entry] = pending_queue::build_pending_entry_from_scan_item_v0(scan_item());
    QCOMPARE(pending_queue::pending_group_key_for_entry_v0(entry),
             (std::pair<QString, QString>{"imap|avocat@example.test", "42"}));
    QCOMPARE(pending_queue::pending_group_key_for_entry_v0(json(R"({"source": {"message_id": " 9 "}})")),
             (std::pair<QString, QString>{"", "9"}));
  }
};

QTEST_GUILESS_MAIN(TestPendingQueue)
#include "test_pending_queue.moc"
