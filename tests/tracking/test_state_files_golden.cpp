// The bytes of the state files after a fixed sequence of tracking operations on fixed inputs,
// held against the files committed under tests/tracking/golden: a first refresh of one account
// (older entries recognised and upgraded, one content rule applied, one pending piece whose mail
// is gone removed, carry-overs merged), a piece ignored, one filed and one marked by hand, a
// reactivation, and a second refresh. The seeded documents carry members the program does not
// read inside entries and their `source` blocks, which every save keeps as they stand, and one
// at the top of each document, which the next save drops.
//
// The clock-stamped values (the moment of a registration or of a save) are the only parts
// masked before the comparison. With ZORVA_GOLDEN_WRITE set the run writes the files anew.

#include "tracking/refresh/mail_refresh_preparation.h"
#include "tracking/state/ignored_state.h"
#include "tracking/state/pending_queue.h"
#include "tracking/state/ranged_state.h"
#include "account_entries.h"
#include "refresh_fixture.h"
#include "test_support.h"
#include "tracking_fixture.h"
#include "foundation/zorva_refresh_execution_context.h"
#include "foundation/zorva_storage_runtime.h"

#include <QRegularExpression>
#include <QTest>

using attachment_records::ScannedAttachment;
using mail_scan_readonly_adapter::ReadonlyScannedAttachment;

namespace {

const QString MAILBOX = QStringLiteral("avocat@example.test");
const QByteArray RULE_BYTES = "%PDF-1.4 facture recurrente";

mail_accounts_registry::MailAccount account() {
  return account_entries::account_of(boost::json::object{{"provider", "imap"}, {"email", MAILBOX.toStdString()},
                                                         {"imap_host", "127.0.0.2"}, {"imap_port", 993}, {"imap_ssl", true}});
}

ReadonlyScannedAttachment record(const QString& uid, const QString& part, const QString& filename,
                                 const QString& sender, qint64 size_kb = 12) {
  return {.provider = "imap", .mailbox = MAILBOX, .message_id = uid, .attachment_id = uid + "|" + part,
          .from_name = "Cabinet " + sender.section('@', 0, 0), .from_email = sender,
          .received_at = QDateTime(QDate(2026, 12, 1), QTime(9, 0)).addSecs(uid.toInt() * 60),
          .subject = "Dossier " + uid, .filename = filename, .file_ext = "pdf", .size_kb = size_kb,
          .status = mail_scan_readonly_adapter::STATUS_A_RANGER, .mime_type = "application/pdf",
          .declared_size_bytes = size_kb * 1024, .disposition = "attachment", .uidvalidity = "7", .folder = "INBOX"};
}

// Two mails of a client, one with two parts of the same name, a recurring invoice that a
// content rule ignores, a reply with a name in Windows-1252 quotes, a piece without size.
QList<ReadonlyScannedAttachment> first_scan() {
  return {record("101", "2", "convocation", "greffe@tribunal.test"),
          record("102", "2", "jugement", "greffe@tribunal.test", 48),
          record("102", "3", "jugement", "greffe@tribunal.test", 48),
          record("103", "2", "facture", "compta@fournisseur.test", 20),
          record("104", "2", QString::fromUtf8("conclusions d’appel"), "confrere@barreau.test", 30),
          record("105", "2", "annexe", "client@exemple.fr", 0)};
}

QList<ReadonlyScannedAttachment> second_scan() {
  QList<ReadonlyScannedAttachment> records = first_scan();
  records.append(record("106", "2", "facture", "compta@fournisseur.test", 20));
  records.append(record("107", "2", "piece nouvelle", "client@exemple.fr", 5));
  return records;
}

mail_refresh_preparation::RefreshCollaborators stand_ins(refresh_fixture::CountingFetch& fetch) {
  return {.source_check =
              [](const mail_accounts_registry::MailAccount&, const QStringList& ids, const mail_scan_readonly_adapter::SourceCheckOptions&) {
                QHash<QString, mail_scan_readonly_adapter::ReadonlyMessageSourceCheckResult> results;
                for (const QString& id : ids) {
                  results.insert(id, {id == "90" ? "CONFIRMED_MISSING" : id == "91" ? "TEMPORARY_ERROR" : "EXISTS",
                                      "stand_in"});
                }
                return results;
              },
          .fetch = fetch.fetch(),
          .local_clock = tracking_fixture::fixed_local_time};
}

ScannedAttachment scanned(const ReadonlyScannedAttachment& item) {
  return attachment_records::readonly_item_to_scanned_attachment(
      item, {.scan_identity = mail_account_identity::resolve_scan_account_identity_from_account(account())});
}

std::vector<ScannedAttachment> refresh(const QList<ReadonlyScannedAttachment>& records,
                                       refresh_fixture::CountingFetch& fetch) {
  std::vector<ScannedAttachment> results;
  tracking_fixture::on_worker([&] {
    auto context = zorva_refresh_execution_context::refresh_execution_context("imap");
    results = mail_refresh_preparation::prepare_mail_refresh_payload_from_readonly_v0(records, account(), "2026-11-01",
                                                                                      {}, stand_ins(fetch))
                  .scan_results;
  });
  return results;
}

ScannedAttachment& find(std::vector<ScannedAttachment>& items, const QString& attachment_id) {
  for (ScannedAttachment& item : items) {
    if (item.mail.attachment_id == attachment_id) return item;
  }
  throw std::runtime_error("pièce absente du résultat");
}

// Adds members the program does not read: one at the top of the document, one in each entry
// and one in each entry's `source` block.
void add_unread_members(const QString& filename) {
  boost::json::object document = tracking_fixture::stored_document(filename);
  document["x_cabinet_export"] = boost::json::object{{"version", 3}, {"par", "poste-2"}};
  boost::json::object& items = document["items"].as_object();
  for (auto& member : items) {
    boost::json::object& entry = member.value().as_object();
    entry["x_note_associe"] = "à revoir";
    if (auto* source = entry.if_contains("source"); source != nullptr && source->is_object()) {
      source->as_object()["x_folder_path"] = "INBOX/Archives";
    }
  }
  tracking_fixture::write_document(filename, document);
}

void forget_caches() {
  state_store::with_state([](state_store::StateAccess& access) {
    for (const auto file : {state_store::StateFile::FILED, state_store::StateFile::IGNORED,
                            state_store::StateFile::PENDING}) {
      access.reset(file);
    }
  });
}

// The file as written, its clock-stamped values masked.
QByteArray masked_state_file(const QString& filename) {
  static const QRegularExpression stamp(QStringLiteral(
      "(\"(?:ranged_at|ignored_at|updated_at|created_at)\": )\"[^\"]*\""));
  QString text =
      QString::fromUtf8(test_support::read_file(zorva_storage_runtime::production_path_for(filename)));
  text.replace(stamp, QStringLiteral("\\1\"<horodatage>\""));
  return text.toUtf8();
}

}  // namespace

class TestStateFilesGolden : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { tracking_fixture::reset_state(); }
  void the_same_operations_write_the_same_bytes();
};

void TestStateFilesGolden::the_same_operations_write_the_same_bytes() {
  account_scopes::set_active_account_scope_v0("imap|" + MAILBOX);
  refresh_fixture::CountingFetch fetch;
  fetch.set_bytes("103", RULE_BYTES);
  fetch.set_bytes("106", RULE_BYTES);

  // The state before: a filed entry of 101 written with an older fingerprint, an ignored piece
  // of an earlier mail, two pending pieces whose mails the check finds gone and unverifiable.
  ScannedAttachment older_101 = scanned(record("101", "2", "convocation", "greffe@tribunal.test"));
  older_101.mail.subject = "Ancien sujet";
  QVERIFY(ranged_state::register_attachment_ranged_v0(
      attachment_records::fields_of(older_101),
      {.target_pdf_path = "/cabinet/Client A/convocation.pdf", .final_pdf_name = "convocation.pdf",
       .destination_folder = "/cabinet/Client A", .sender = older_101.mail.from_email, .client_name = "Client A"}));
  ScannedAttachment earlier_invoice = scanned(record("80", "2", "facture", "compta@fournisseur.test", 20));
  tracking_fixture::on_worker([&] {
    ignored_state::register_attachment_ignored_v0(
        earlier_invoice,
        {.sender = earlier_invoice.mail.from_email, .scan_item = &earlier_invoice,
         .network = {.allow_network = true, .fetch = [](const ScannedAttachment&) {
                       const QString path = QDir::tempPath() + "/golden-rule.bin";
                       test_support::write_file(path, RULE_BYTES);
                       return path;
                     }}});
  });
  QVERIFY(pending_queue::register_attachment_pending_v0(scanned(record("90", "2", "ancienne", "client@exemple.fr")), {},
                                                        tracking_fixture::fixed_local_time));
  QVERIFY(pending_queue::register_attachment_pending_v0(scanned(record("91", "2", "douteuse", "client@exemple.fr")), {},
                                                        tracking_fixture::fixed_local_time));
  for (const QString& file : {tracking_fixture::FILED_FILE, tracking_fixture::IGNORED_FILE, tracking_fixture::PENDING_FILE}) {
    add_unread_members(file);
  }
  forget_caches();
  filed_run_set::session_filed_clear();

  std::vector<ScannedAttachment> first = refresh(first_scan(), fetch);

  ScannedAttachment& annexe = find(first, "105|2");
  tracking_fixture::on_worker([&] {
    ignored_state::register_attachment_ignored_v0(annexe, {.sender = annexe.mail.from_email, .scan_item = &annexe});
  });
  const ScannedAttachment& jugement = find(first, "102|3");
  QVERIFY(ranged_state::register_attachment_ranged_v0(
      attachment_records::fields_of(jugement),
      {.target_pdf_path = "/cabinet/Client B/jugement.pdf", .final_pdf_name = "jugement.pdf",
       .destination_folder = "/cabinet/Client B", .sender = jugement.mail.from_email, .client_name = "Client B"}));
  attachment_records::Attachment conclusions =
      attachment_records::scanned_attachment_to_attachment(find(first, "104|2"));
  QVERIFY(ranged_state::register_attachment_ranged_v0(
      attachment_records::fields_of(conclusions),
      {.sender = "confrere@barreau.test", .manual_mark = true, .sender_name = "Maître Confrère"}));
  ignored_state::unregister_attachment_ignored_v0(attachment_records::fields_of(annexe), annexe.mail.from_email);

  forget_caches();
  refresh(second_scan(), fetch);

  const QString golden = test_support::source_dir() + "/tests/tracking/golden/";
  for (const QString& file : {tracking_fixture::FILED_FILE, tracking_fixture::IGNORED_FILE, tracking_fixture::PENDING_FILE}) {
    const QByteArray written = masked_state_file(file);
    if (qEnvironmentVariableIsSet("ZORVA_GOLDEN_WRITE")) QVERIFY(test_support::write_file(golden + file, written));
    QCOMPARE(QString::fromUtf8(written), QString::fromUtf8(test_support::read_file(golden + file)));
  }
}

QTEST_GUILESS_MAIN(TestStateFilesGolden)
#include "test_state_files_golden.moc"
