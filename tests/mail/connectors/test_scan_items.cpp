// Message summaries turned into scanned attachments: senders, dates, names, sizes, ids, statuses.

#include "mail/accounts/mail_account_identity.h"
#include "mail/connectors/scan/mail_scan_readonly_adapter.h"

#include <QTest>

using mail_message_summary::AttachmentMeta;
using mail_message_summary::MessageSummary;
using mail_scan_readonly_adapter::ReadonlyScannedAttachment;

namespace {

MessageSummary summary(const QString& id, QList<AttachmentMeta> attachments, const QString& date = "Tue, 05 Mar 2024 14:03:00 +0100") {
  return {.id = id, .subject = " Relevé ", .from = "Maître Dupont <Dupont@Example.test>", .date = date, .body = {},
          .attachments = std::move(attachments)};
}

QList<ReadonlyScannedAttachment> convert(const MessageSummary& mail, const QString& provider = "gmail",
                                         const QSet<QString>& ranged = {}) {
  return mail_scan_readonly_adapter::mail_dict_to_scan_items(mail, provider, " Avocat@Example.test ", ranged);
}

AttachmentMeta meta(const QString& filename, const QString& attachment_id = {}, qint64 size = 0,
                    const QByteArray& data = {}) {
  return {.filename = filename, .mime_type = "application/pdf", .attachment_id = attachment_id, .size = size,
          .data = data};
}

}  // namespace

class TestScanItems : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void sender_data() {
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::newRow("name and address") << "\"Maître Dupont\" <Dupont@Example.test>" << QString::fromUtf8("Maître Dupont")
                                      << "dupont@example.test";
    QTest::newRow("single quotes") << "'Greffe' <greffe@example.test>" << "Greffe" << "greffe@example.test";
    QTest::newRow("encoded name") << "=?utf-8?Q?C=C3=A9line?= <celine@example.test>" << QString::fromUtf8("Céline")
                                  << "celine@example.test";
    QTest::newRow("address only") << "jean.paul_martin@example.test" << "jean paul martin"
                                  << "jean.paul_martin@example.test";
    QTest::newRow("empty") << "  " << "Inconnu" << "";
    QTest::newRow("bare word") << "Inconnu" << "inconnu" << "inconnu";
  }
  void sender() {
    QFETCH(QString, header);
    QFETCH(QString, name);
    QFETCH(QString, address);
    const auto [parsed_name, parsed_address] = mail_scan_readonly_adapter::parse_sender(header);
    QCOMPARE(parsed_name, name);
    QCOMPARE(parsed_address, address);
  }

  void file_names_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("stem");
    QTest::addColumn<QString>("extension");
    QTest::newRow("two dots") << "Rapport.Final.PDF" << "Rapport.Final" << "pdf";
    QTest::newRow("only an extension") << ".pdf" << "piece_jointe" << "pdf";
    QTest::newRow("trailing dot") << "notes." << "notes" << "";
    QTest::newRow("path") << "dossier/sous\\acte.docx" << "acte" << "docx";
    QTest::newRow("nul") << QString("ac") + QChar(0) + "te.odt" << "acte" << "odt";
    QTest::newRow("empty") << " " << "piece_jointe" << "";
  }
  void file_names() {
    QFETCH(QString, name);
    QFETCH(QString, stem);
    QFETCH(QString, extension);
    const auto [split_stem, split_extension] = mail_scan_readonly_adapter::split_file_name(name);
    QCOMPARE(split_stem, stem);
    QCOMPARE(split_extension, extension);
  }

  void sizes_and_names_of_items() {
    const MessageSummary mail = summary(
        "18c2", {{.filename = "Acte.PDF", .mime_type = "Application/PDF", .attachment_id = "gm-1", .size = 500},
                 meta("", "", 0, QByteArray(3000, 'x'))});
    const auto items = convert(mail);
    QCOMPARE(items.size(), 2);
    const ReadonlyScannedAttachment& first = items[0];
    QCOMPARE(first.provider, QString("gmail"));
    QCOMPARE(first.mailbox, QString("avocat@example.test"));
    QCOMPARE(first.message_id, QString("18c2"));
    QCOMPARE(first.attachment_id, QString("gm-1"));
    QCOMPARE(first.from_name, QString::fromUtf8("Maître Dupont"));
    QCOMPARE(first.from_email, QString("dupont@example.test"));
    QCOMPARE(first.subject, QString::fromUtf8("Relevé"));
    QCOMPARE(first.filename, QString("Acte"));
    QCOMPARE(first.file_ext, QString("pdf"));
    QCOMPARE(first.size_kb, 1);
    QCOMPARE(first.declared_size_bytes, 500);
    QCOMPARE(first.mime_type, QString("application/pdf"));
    QCOMPARE(first.status, mail_scan_readonly_adapter::STATUS_A_RANGER);
    QVERIFY(first.uidvalidity.isEmpty() && first.folder.isEmpty());
    const ReadonlyScannedAttachment& second = items[1];
    QCOMPARE(second.filename, QString("piece_2"));
    QCOMPARE(second.file_ext, QString());
    QCOMPARE(second.size_kb, 2);
    QCOMPARE(second.declared_size_bytes, 0);
    QVERIFY(second.attachment_id.startsWith("att-"));
    QCOMPARE(second.attachment_id.size(), 16);
  }

  void attachment_ids() {
    const QList<AttachmentMeta> twins = {meta("a.pdf"), meta("a.pdf")};
    const auto first = convert(summary("m1", twins));
    const auto again = convert(summary("m1", twins));
    QVERIFY(first[0].attachment_id != first[1].attachment_id);
    QCOMPARE(first[0].attachment_id, again[0].attachment_id);
    QCOMPARE(first[1].attachment_id, mail_scan_readonly_adapter::make_stable_attachment_id("m1", "a.pdf", 2));
    // The digest of "m1|2|a.pdf".
    QCOMPARE(first[1].attachment_id, QString("att-") + QCryptographicHash::hash("m1|2|a.pdf", QCryptographicHash::Sha1)
                                                           .toHex().left(12));

    const auto microsoft = convert(summary("ms:77", {meta("x.pdf", "ms:77|2")}), "microsoft");
    QCOMPARE(microsoft[0].attachment_id, QString("ms:77|2"));
    QList<AttachmentMeta> bridge(3, meta("p.pdf", "", 0, "x"));
    const auto proton = convert(summary("4242", bridge), "proton");
    QCOMPARE(proton[2].attachment_id, QString("4242|3"));
  }

  void dates_data() {
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("internal_date");
    QTest::addColumn<QDateTime>("expected");
    const QDateTime clock(QDate(2024, 3, 5), QTime(14, 3, 0));
    QTest::newRow("zone dropped, clock kept") << "Tue, 05 Mar 2024 14:03:00 +0900" << "" << clock;
    QTest::newRow("unreadable date, server date") << "pas une date" << "Tue, 05 Mar 2024 14:03:00 -0500" << clock;
    QTest::newRow("no date at all") << "pas une date" << "" << QDateTime();
  }
  void dates() {
    QFETCH(QString, date);
    QFETCH(QString, internal_date);
    QFETCH(QDateTime, expected);
    MessageSummary mail = summary("9", {meta("a.pdf"), meta("b.pdf")}, date);
    mail.internal_date = internal_date;
    const auto items = convert(mail, "imap");
    QCOMPARE(items[0].received_at.value_or(QDateTime()), expected);
    QCOMPARE(items[1].received_at.value_or(QDateTime()), expected);
  }

  void statuses_mailboxes_and_folders() {
    const auto filed = convert(summary("abc", {meta("a.pdf"), meta("b.pdf")}), "gmail", {"gmail:abc"});
    QCOMPARE(filed[0].status, mail_scan_readonly_adapter::STATUS_DEJA_RANGEE);
    QCOMPARE(filed[1].status, mail_scan_readonly_adapter::STATUS_DEJA_RANGEE);
    QVERIFY(convert(summary("abc", {})).isEmpty());

    const auto bare = mail_scan_readonly_adapter::mail_dict_to_scan_items(summary("1", {meta("a.pdf")}), "",
                                                                          "gmail");
    QCOMPARE(bare[0].mailbox, QString());
    QCOMPARE(bare[0].provider, QString("unknown"));

    MessageSummary imap = summary("12", {meta("a.pdf", "12|1")});
    imap.uidvalidity = "1700000000";
    imap.folder = "INBOX";
    const auto orange = convert(imap, " Orange ");
    QCOMPARE(orange[0].provider, QString("orange"));
    QCOMPARE(orange[0].uidvalidity, QString("1700000000"));
    QCOMPARE(orange[0].folder, QString("INBOX"));
    QVERIFY(convert(imap, "gmail")[0].uidvalidity.isEmpty());
  }

  void local_mail_ids_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("expected");
    QTest::newRow("gmail id") << " 18c2 " << "" << "" << "gmail:18c2";
    QTest::newRow("microsoft id") << "MS:77" << "" << "" << "MS:77";
    QTest::newRow("uid") << "" << "42" << "" << "uid:42";
    QTest::newRow("nothing") << "" << "" << "" << "";
    QTest::newRow("fallback digest") << "" << "" << " A@B " << QString("fb:") + QCryptographicHash::hash(
                                                                    "a@b||||", QCryptographicHash::Sha1).toHex().left(16);
  }
  void local_mail_ids() {
    QFETCH(QString, id);
    QFETCH(QString, uid);
    QFETCH(QString, from);
    QFETCH(QString, expected);
    const MessageSummary mail{.id = id, .subject = {}, .from = from, .date = {}, .body = {}, .attachments = {}, .uid = uid};
    QCOMPARE(mail_scan_readonly_adapter::mail_local_id(mail), expected);
  }

  void flat_list_takes_the_identity() {
    const mail_account_identity::ScanAccountIdentityV0 identity{.provider = "ovh", .mailbox = "avocat@example.test",
                                                                .account_id = "ovh:avocat@example.test",
                                                                .account_scope = "ovh:avocat@example.test",
                                                                .legacy_scope = "ovh|avocat@example.test"};
    const auto items = mail_scan_readonly_adapter::build_scan_items_from_mail_dicts(
        {summary("1", {}), summary("2", {meta("a.pdf")}), summary("3", {meta("b.pdf")})}, "gmail",
        "autre@example.test", {}, identity);
    QCOMPARE(items.size(), 2);
    QCOMPARE(items[0].provider, QString("ovh"));
    QCOMPARE(items[1].mailbox, QString("avocat@example.test"));
    QCOMPARE(items[1].message_id, QString("3"));
  }
};

QTEST_GUILESS_MAIN(TestScanItems)
#include "test_scan_items.moc"
