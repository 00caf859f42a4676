// The ignore job on its worker: one download for the ignored piece, the identical copies among
// the window's pieces reported (a filed one included), nothing looked at when the digest stays
// unknown, nothing written for a job without piece, and the failure copy of the job.

#include "tracking/ignore_content_rule_job.h"
#include "foundation/zorva_qt_managed_task.h"
#include "tracking/refresh/mail_refresh_workers.h"
#include "tracking/state/ranged_state.h"
#include "refresh_fixture.h"
#include "tracking_fixture.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTest>

using attachment_records::ScannedAttachment;
using ignore_content_rule_job::IgnoreJobResult;
using ignore_content_rule_job::PieceIdentity;
using piece_status::PieceStatus;
using tracking_fixture::scan_item;

// Makes the result type known to Qt's meta-type system, through which a value travels when a
// queued signal crosses threads.
Q_DECLARE_METATYPE(IgnoreJobResult)

namespace {

// An account other than that of the pieces under test, so that a job following the active account
// instead of its own piece shows up at once.
const QString OTHER_SCOPE = QStringLiteral("imap|autre@example.test");
const QByteArray REPORT = "%PDF-1.4 rapport du 1er décembre";

// Lower-case hex, 64 characters. The tests compare it letter for letter with the job's digest, so
// a digest handed out in upper case would fail them.
QString sha_of(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The attachment id follows the pattern of the pieces from scan_item: "1" gives message "1" and
// attachment "1|2". A change to the ids there has to be made here too, or the identity lists no
// longer compare equal.
PieceIdentity identity(const QString& message_id) { return {message_id, message_id + QStringLiteral("|2")}; }

// Runs the worker on its managed thread and waits for its one signal.
struct WorkerRun {
  // Lists rather than single values, so a signal sent twice, or a result together with a failure,
  // shows in the sizes.
  QList<IgnoreJobResult> finished;
  QList<boost::json::object> failed;
};
// The callbacks write into the local run by reference, hence the wait before returning. After 60
// seconds there is only a warning and the function returns what has arrived, so a hang becomes a
// failed test through the callers' size checks.
WorkerRun run_worker(const boost::json::object& job, const content_digests::AttachmentFetch& fetch) {
  QObject owner;
  zorva_qt_managed_task::ManagedTaskSlots slots;
  WorkerRun run;
  // Created without a parent, because Qt does not move an object that has one to another thread.
  auto* worker = new mail_refresh_workers::IgnoreContentRuleWorkerV0(job, fetch);
  zorva_qt_managed_task::start_on_managed_thread(
      QString::fromLatin1(mail_refresh_workers::QT_TASK_IGNORE_CONTENT_RULE), &owner, slots, worker,
      [&](const IgnoreJobResult& result) { run.finished.append(result); },
      [&](const boost::json::object& failure) { run.failed.append(failure); });
  // qWaitFor keeps processing events while it polls, so what is queued for this thread is
  // delivered during the wait. A plain blocking wait would hold those events back.
  if (!QTest::qWaitFor([&] { return slots.thread.isNull(); }, 60000)) qWarning("the worker did not end");
  return run;
}

}  // namespace

// The worker tests share one path: ignore_job turns pieces into a job, CountingFetch serves bytes
// by message id, run_worker collects the signal, and the checks then cover the result, the number
// of downloads and the state file on disk. The last test needs no thread and calls the mapping
// from job to piece directly.
class TestIgnoreContentRuleJob : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Qt Test runs this before each test function and each data row, which is why the map sizes can
  // be checked as absolute numbers.
  void init() { tracking_fixture::reset_state(); }
  void reports_identical_peers_once_the_digest_is_found();
  void unknown_digest_reports_only_its_own_piece();
  void job_without_attachment_id_writes_nothing();
  void failure_hands_back_the_job_with_its_error();
  void refused_save_fails_the_job();
  void job_maps_to_scanned_attachments_data();
  void job_maps_to_scanned_attachments();
};

// Five pieces separate the criteria: 1 is ignored, 2 has the same name and bytes, 3 is the same
// but already filed, 4 has the same name with other bytes, 5 the same bytes under another name.
// Expected are the identities 1, 2 and 3.
void TestIgnoreContentRuleJob::reports_identical_peers_once_the_digest_is_found() {
  const ScannedAttachment own = scan_item("1", "rapport", "pdf");
  const ScannedAttachment copy = scan_item("2", "rapport", "pdf");
  ScannedAttachment filed = scan_item("3", "rapport", "pdf");
  const ScannedAttachment other_bytes = scan_item("4", "rapport", "pdf");
  const ScannedAttachment other_name = scan_item("5", "annexe", "pdf");
  // The filing is stored as well as set on the piece, so piece 3 counts as filed both in the state
  // and in the window's list.
  QVERIFY(ranged_state::register_attachment_ranged_v0(attachment_records::fields_of(filed),
                                                       {.final_pdf_name = "rapport.pdf", .sender = filed.mail.from_email}));
  filed.status = PieceStatus::DEJA_RANGEE;

  refresh_fixture::CountingFetch fetch;
  // Piece 5 gets the same bytes on purpose: only its name can then keep it out of the result.
  for (const char* id : {"1", "2", "3", "5"}) fetch.set_bytes(id, REPORT);
  fetch.set_bytes("4", "autre contenu");
  // The window meanwhile shows another account: the job keeps to its piece's account.
  account_scopes::set_active_account_scope_v0(OTHER_SCOPE);

  const WorkerRun run =
      run_worker(refresh_fixture::ignore_job(own, {own, copy, filed, other_bytes, other_name}), fetch.fetch());
  QCOMPARE(run.failed.size(), 0);
  QCOMPARE(run.finished.size(), 1);
  const IgnoreJobResult& result = run.finished.first();
  QCOMPARE(result.digest, sha_of(REPORT));
  QVERIFY(result.content_rule_created);
  QCOMPARE(result.content_sha256, std::optional<QString>(sha_of(REPORT)));
  QCOMPARE(result.sender, own.mail.from_email);
  // The comparison depends on order: the ignored piece first, then its copies as the window lists
  // them. The piece is also among its own peers, yet appears once.
  QCOMPARE(result.ignored_identities, (QList<PieceIdentity>{identity("1"), identity("2"), identity("3")}));
  // The piece, its copy, the filed copy and the different bytes; the other name is no candidate.
  QCOMPARE(fetch.calls(), 4);
  QCOMPARE(fetch.files_left(), 0);
  // The job works for its own account without leaving the active account of the window changed.
  QCOMPARE(account_scopes::active_account_scope(), std::optional<QString>(OTHER_SCOPE));

  // Three identities were reported, but only the ignored piece has an entry; the copies are
  // covered by the single content rule.
  QCOMPARE(tracking_fixture::stored_map(tracking_fixture::IGNORED_FILE, "items").size(), 1u);
  QCOMPARE(tracking_fixture::stored_map(tracking_fixture::IGNORED_FILE, "content_rules").size(), 1u);
  // The digests learnt are remembered: the piece and the three copies downloaded.
  QCOMPARE(tracking_fixture::stored_map(tracking_fixture::IGNORED_FILE, "occurrence_content_sha").size(), 4u);
}

// Bytes exist only for message 2, so the download for piece 1 yields nothing. The piece is still
// ignored through its own entry, but without a digest there is neither a rule nor a search for
// copies.
void TestIgnoreContentRuleJob::unknown_digest_reports_only_its_own_piece() {
  const ScannedAttachment own = scan_item("1", "rapport", "pdf");
  refresh_fixture::CountingFetch fetch;
  fetch.set_bytes("2", REPORT);
  const WorkerRun run = run_worker(refresh_fixture::ignore_job(own, {own, scan_item("2", "rapport", "pdf")}), fetch.fetch());
  QCOMPARE(run.finished.size(), 1);
  const IgnoreJobResult& result = run.finished.first();
  // A null QString equals an empty one in Qt, so either form of an unknown digest passes.
  QCOMPARE(result.digest, QString());
  QVERIFY(!result.content_rule_created);
  QCOMPARE(result.ignored_identities, (QList<PieceIdentity>{identity("1")}));
  // The single call is the attempt for piece 1. Piece 2 could have been downloaded, so a second
  // call would mean that peers are examined without a digest to compare.
  QCOMPARE(fetch.calls(), 1);
  QCOMPARE(tracking_fixture::stored_map(tracking_fixture::IGNORED_FILE, "items").size(), 1u);
  QCOMPARE(tracking_fixture::stored_map(tracking_fixture::IGNORED_FILE, "content_rules").size(), 0u);
}

// A job without attachment id ends as finished, not as failed: the result repeats the message id
// and sender, and its list of ignored identities is empty.
void TestIgnoreContentRuleJob::job_without_attachment_id_writes_nothing() {
  const ScannedAttachment own = scan_item("1", "rapport", "pdf");
  boost::json::object job = refresh_fixture::ignore_job(own, {own});
  job.erase("attachment_id");
  refresh_fixture::CountingFetch fetch;
  // The bytes are available, so zero downloads can only come from the absent id.
  fetch.set_bytes("1", REPORT);
  const WorkerRun run = run_worker(job, fetch.fetch());
  QCOMPARE(run.finished.size(), 1);
  const IgnoreJobResult& result = run.finished.first();
  QCOMPARE(result.message_id, QString("1"));
  QCOMPARE(result.attachment_id, QString());
  QCOMPARE(result.sender, own.mail.from_email);
  QVERIFY(result.ignored_identities.isEmpty());
  QVERIFY(!result.content_sha256.has_value());
  QCOMPARE(fetch.calls(), 0);
  // Stricter than looking at the ignored file alone: no state file of any kind may appear. A
  // folder that does not exist counts as nothing written.
  QVERIFY(!QDir(tracking_fixture::state_dir()).exists() || QDir(tracking_fixture::state_dir()).isEmpty());
}

// The failure is the job itself with three members set: an empty digest, content_rule_created
// false and an error text. The message id and peers stay as sent, so the receiver can tell which
// piece it concerns.
void TestIgnoreContentRuleJob::failure_hands_back_the_job_with_its_error() {
  const ScannedAttachment own = scan_item("1", "rapport", "pdf");
  // Opening a QFile for writing does not create missing folders, and the state folder may be
  // absent after the reset.
  QDir().mkpath(tracking_fixture::state_dir());
  QFile invalid(zorva_storage_runtime::production_path_for(tracking_fixture::IGNORED_FILE));
  QVERIFY(invalid.open(QIODevice::WriteOnly));
  invalid.write("{ pas du JSON");
  // Closing flushes the broken text to disk before the worker's thread reads the file.
  invalid.close();
  refresh_fixture::CountingFetch fetch;
  fetch.set_bytes("1", REPORT);
  boost::json::object job = refresh_fixture::ignore_job(own, {own});
  // A digest left over in the job must not survive into the failure; the check below expects "" in
  // place of "abc".
  job["digest"] = "abc";
  const WorkerRun run = run_worker(job, fetch.fetch());
  QCOMPARE(run.finished.size(), 0);
  QCOMPARE(run.failed.size(), 1);
  const boost::json::object& failure = run.failed.first();
  QCOMPARE(failure.at("digest").as_string(), "");
  QCOMPARE(failure.at("content_rule_created").as_bool(), false);
  QVERIFY(!failure.at("error").as_string().empty());
  QCOMPARE(failure.at("message_id").as_string(), "1");
  QCOMPARE(failure.at("peers").as_array().size(), 1u);
}

// The save is refused when the file on disk is no longer the one that was read. The order matters:
// load first, then the foreign write, then the job. Without the earlier load, the job would simply
// read the new version.
void TestIgnoreContentRuleJob::refused_save_fails_the_job() {
  const ScannedAttachment own = scan_item("1", "rapport", "pdf");
  // The ignored file is read, then another process writes its own version before the job saves.
  state_store::with_state([](state_store::StateAccess& access) { access.load_ignored_state_v0(); });
  const boost::json::object other{{"version", 1}, {"items", {{"autre", {{"status", "ignored"}}}}}};
  tracking_fixture::write_document(tracking_fixture::IGNORED_FILE, other);
  refresh_fixture::CountingFetch fetch;
  fetch.set_bytes("1", REPORT);
  const WorkerRun run = run_worker(refresh_fixture::ignore_job(own, {own}), fetch.fetch());
  QCOMPARE(run.finished.size(), 0);
  QCOMPARE(run.failed.size(), 1);
  // The whole text is compared, file name included, so rewording the message means changing this
  // line.
  QCOMPARE(run.failed.first().at("error").as_string(), "Suivi local non enregistré : ignored_attachments_state.json");
  QCOMPARE(run.failed.first().at("content_rule_created").as_bool(), false);
  // The other process's entry is still there: a refused save leaves the file as that process wrote
  // it.
  QVERIFY(tracking_fixture::stored_map(tracking_fixture::IGNORED_FILE, "items").contains("autre"));
}

// Each row replaces one field of a valid job map. The column dated tells whether a readable date
// is expected, and status what the piece ends up with.
void TestIgnoreContentRuleJob::job_maps_to_scanned_attachments_data() {
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("value");
  QTest::addColumn<bool>("gives_piece");
  QTest::addColumn<bool>("dated");
  QTest::addColumn<int>("status");
  QTest::newRow("date-time") << "received_at" << "2026-12-01T09:30:00" << true << true << int(PieceStatus::IGNOREE);
  QTest::newRow("empty date stays absent") << "received_at" << "" << true << false << int(PieceStatus::IGNOREE);
  QTest::newRow("unreadable date stays absent") << "received_at" << "hier soir" << true << false << int(PieceStatus::IGNOREE);
  QTest::newRow("status by name") << "status" << "DEJA_RANGEE" << true << true << int(PieceStatus::DEJA_RANGEE);
  QTest::newRow("status by text") << "status" << "À ranger" << true << true << int(PieceStatus::A_RANGER);
  // An unknown status gives the same result as an absent one, IGNOREE.
  QTest::newRow("unknown status") << "status" << "rangée ?" << true << true << int(PieceStatus::IGNOREE);
  // A single blank counts as an empty id. In rows without a piece, the dated and status columns
  // are not read.
  QTest::newRow("no message id") << "message_id" << " " << false << true << 0;
  QTest::newRow("no attachment id") << "attachment_id" << "" << false << true << 0;
}

void TestIgnoreContentRuleJob::job_maps_to_scanned_attachments() {
  QFETCH(QString, field);
  QFETCH(QString, value);
  QFETCH(bool, gives_piece);
  QFETCH(bool, dated);
  QFETCH(int, status);
  boost::json::object map = refresh_fixture::piece_map(scan_item("7", "acte", "pdf"));
  // Removed before the row's field is applied, so the status rows put it back while the others
  // test the default. With from_email gone too, the address expected below has to come from
  // elsewhere in the map, and the emptied disposition has to become "attachment".
  map.erase("status");
  map.erase("from_email");
  map["disposition"] = "";
  map[field.toStdString()] = value.toStdString();
  const auto item = ignore_content_rule_job::scanned_attachment_from_ignore_job_v0(map);
  QCOMPARE(item.has_value(), gives_piece);
  // The checks that follow dereference the optional, so rows expecting no piece end here.
  if (!item) return;
  QCOMPARE(item->received_at().isValid(), dated);
  QCOMPARE(int(item->status), status);
  QCOMPARE(item->mail.from_email, QString("logo@cabinet.test"));
  QCOMPARE(item->mail.disposition, QString("attachment"));
  // JSON that is not an object gives no piece rather than an exception.
  QVERIFY(!ignore_content_rule_job::scanned_attachment_from_ignore_job_v0(boost::json::array{}).has_value());
}

QTEST_GUILESS_MAIN(TestIgnoreContentRuleJob)
#include "test_ignore_content_rule_job.moc"
