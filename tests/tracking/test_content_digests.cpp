// Ignore rules by content through a counting fetch: one download per attachment that a rule
// could match, none for the others, none on the GUI thread, and no fetched file left behind.

#include "tracking/content_digests.h"
#include "tracking/state/ignored_state.h"
#include "output_capture.h"
#include "tracking_fixture.h"

#include <QAtomicInt>
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QTest>

using attachment_records::ScannedAttachment;
using piece_status::PieceStatus;
using tracking_fixture::scan_item;

namespace {

// Writes the bytes given for the attachment's id into a new file of its folder, as the real
// fetch does in the preview cache, and counts the calls.
class CountingFetch {
 public:
  explicit CountingFetch(const QString& folder) : folder_(folder) {}
  // The map is keyed by attachment id, "@" and mailbox, so callers pass the joined form, not the
  // bare id. The mailbox keeps two accounts with equal attachment ids apart. A key that was never
  // set makes the fetch write an empty file.
  void set_bytes(const QString& attachment_id, const QByteArray& bytes) { bytes_[attachment_id] = bytes; }
  int calls() const { return calls_.loadRelaxed(); }
  // The fetch captures this object, so the returned network must not outlive it. Every network
  // made from one object raises the same counter.
  content_digests::DigestNetwork network() {
    return {.allow_network = true, .fetch = [this](const ScannedAttachment& item) {
              calls_.fetchAndAddRelaxed(1);
              // The counter was raised just above, so the first call writes fetched-1.bin and the
              // second fetched-2.bin; a leftover of one call is not overwritten by the next.
              const QString path = folder_ + QStringLiteral("/fetched-%1.bin").arg(calls());
              QFile file(path);
              if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("écriture impossible");
              // The file is closed when it goes out of scope at the return, so the bytes are
              // flushed before the caller opens the path.
              file.write(bytes_.value(item.mail.attachment_id + QLatin1Char('@') + item.mail.mailbox));
              return path;
            }};
  }

 private:
  QString folder_;
  QHash<QString, QByteArray> bytes_;
  // Atomic because the fetch runs on a worker while the tests read the count from their own
  // thread.
  QAtomicInt calls_;
};

QString sha_of(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A refresh pass over fresh copies of the items (no digest, "À ranger"), on a worker thread.
std::vector<ScannedAttachment> refresh_pass(const std::vector<ScannedAttachment>& items, CountingFetch& fetch) {
  // Working on a copy leaves the caller's items without digest or status, so a second pass that
  // downloads nothing must have found the digest outside the item.
  std::vector<ScannedAttachment> scan = items;
  // The scan is captured by reference and returned right after, so on_worker has to finish the
  // pass before it returns.
  tracking_fixture::on_worker(
      [&] { ignored_state::apply_persistent_ignored_status_to_scan_results(scan, fetch.network()); });
  return scan;
}

}  // namespace

class TestContentDigests : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Qt Test runs this before each test function and each data row, so they all start with one
  // learned rule and a count of 1.
  void init();
  void rule_hides_identical_copy_with_one_download();
  void different_bytes_downloaded_once_never_hidden();
  void no_download_without_a_rule_of_that_identity_data();
  void no_download_without_a_rule_of_that_identity();
  void no_download_on_the_gui_thread();
  void a_failed_download_leaves_one_diagnostic_line();

 private:
  // Ignores message 1's "logo.png" on a worker, learning its digest with one download.
  void ignore_logo();

  std::unique_ptr<QTemporaryDir> preview_;
  std::unique_ptr<CountingFetch> fetch_;
  // The hex escape ends at the "P", which is not a hexadecimal digit, so the first byte is 0x89
  // and the text follows.
  const QByteArray logo_ = QByteArrayLiteral("\x89PNG logo du cabinet");
};

void TestContentDigests::init() {
  // The state is cleared before the rule is learned: a rule or digest left by an earlier test
  // would change the download counts.
  tracking_fixture::reset_state();
  preview_ = std::make_unique<QTemporaryDir>();
  fetch_ = std::make_unique<CountingFetch>(preview_->path());
  ignore_logo();
}

void TestContentDigests::ignore_logo() {
  ScannedAttachment first = scan_item(QStringLiteral("1"), QStringLiteral("logo"), QStringLiteral("png"));
  fetch_->set_bytes(first.mail.attachment_id + QStringLiteral("@avocat@example.test"), logo_);
  attachment_records::Attachment displayed = attachment_records::scanned_attachment_to_attachment(first);
  // Filled on the worker but checked outside it, because a failing QCOMPARE inside the lambda
  // would only leave the lambda.
  QString sha;
  tracking_fixture::on_worker([&] {
    // The call gets a pointer to the local item, which stays alive until on_worker returns. It
    // runs on a worker because the GUI thread does not download.
    sha = ignored_state::complete_ignored_content_rule_v2_v0(
        displayed, {.sender = first.mail.from_email, .scan_item = &first, .network = fetch_->network()});
  });
  QCOMPARE(sha, sha_of(logo_));
  QCOMPARE(fetch_->calls(), 1);
  QCOMPARE(tracking_fixture::stored_map(tracking_fixture::IGNORED_FILE, "content_rules").size(), std::size_t(1));
}

void TestContentDigests::rule_hides_identical_copy_with_one_download() {
  // Another message id, but the file name, extension and default sender of the ignored logo: the
  // rule could match, so the digest is needed.
  const ScannedAttachment copy = scan_item(QStringLiteral("2"), QStringLiteral("logo"), QStringLiteral("png"));
  fetch_->set_bytes(copy.mail.attachment_id + QStringLiteral("@avocat@example.test"), logo_);

  const auto first_pass = refresh_pass({copy}, *fetch_);
  // One download from init and one for this copy.
  QCOMPARE(fetch_->calls(), 2);
  QCOMPARE(first_pass.front().status, PieceStatus::IGNOREE);
  QCOMPARE(first_pass.front().content_sha256, sha_of(logo_));

  // The item is again a copy without digest, so the count staying at 2 shows that the digest
  // learned by the first pass was kept.
  const auto next_pass = refresh_pass({copy}, *fetch_);
  QCOMPARE(fetch_->calls(), 2);
  QCOMPARE(next_pass.front().status, PieceStatus::IGNOREE);
  QVERIFY(QDir(preview_->path()).isEmpty());
}

void TestContentDigests::different_bytes_downloaded_once_never_hidden() {
  const ScannedAttachment other = scan_item(QStringLiteral("3"), QStringLiteral("logo"), QStringLiteral("png"));
  // The name and sender fit the rule and only the bytes differ, so the digest alone decides.
  fetch_->set_bytes(other.mail.attachment_id + QStringLiteral("@avocat@example.test"), "\x89PNG un autre logo");

  QCOMPARE(refresh_pass({other}, *fetch_).front().status, PieceStatus::A_RANGER);
  QCOMPARE(fetch_->calls(), 2);
  QCOMPARE(refresh_pass({other}, *fetch_).front().status, PieceStatus::A_RANGER);
  // A digest that matches no rule is remembered too; otherwise each refresh would download the
  // same attachment again.
  QCOMPARE(fetch_->calls(), 2);
  QVERIFY(QDir(preview_->path()).isEmpty());
}

void TestContentDigests::no_download_without_a_rule_of_that_identity_data() {
  QTest::addColumn<QString>("filename");
  QTest::addColumn<QString>("sender");
  QTest::addColumn<QString>("mailbox");
  QTest::addColumn<QString>("message_id");
  const QString logo_sender = QStringLiteral("logo@cabinet.test");
  const QString account = QStringLiteral("avocat@example.test");
  QTest::newRow("file name in another letter case") << "Logo" << logo_sender << account << "5";
  QTest::newRow("another sender") << "logo" << "autre@cabinet.test" << account << "5";
  // Same message and attachment ids as the ignored one, on another account.
  QTest::newRow("another account, same ids") << "logo" << logo_sender << "associe@example.test" << "1";
}

void TestContentDigests::no_download_without_a_rule_of_that_identity() {
  QFETCH(QString, filename);
  QFETCH(QString, sender);
  QFETCH(QString, mailbox);
  QFETCH(QString, message_id);
  ScannedAttachment item = scan_item(message_id, filename, QStringLiteral("png"), sender);
  item.mail.mailbox = mailbox;
  item.account_scope = QStringLiteral("imap:") + mailbox;
  item.legacy_scope = QStringLiteral("imap|") + mailbox;
  // The bytes are those of the ignored logo, so a rule applied too widely would show in the status
  // as well as in the count.
  fetch_->set_bytes(item.mail.attachment_id + QLatin1Char('@') + mailbox, logo_);
  {
    // The other account's refresh runs with its own scope.
    const account_scopes::ScopedAccountScopeOverride scope(item.legacy_scope);
    QCOMPARE(refresh_pass({item}, *fetch_).front().status, PieceStatus::A_RANGER);
  }
  QCOMPARE(fetch_->calls(), 1);
}

void TestContentDigests::no_download_on_the_gui_thread() {
  std::vector<ScannedAttachment> scan{scan_item(QStringLiteral("4"), QStringLiteral("logo"), QStringLiteral("png"))};
  // Called directly, thus on the main thread of the application. The item fits the rule as message
  // 2 does, so only the thread prevents the download.
  ignored_state::apply_persistent_ignored_status_to_scan_results(scan, fetch_->network());
  QCOMPARE(fetch_->calls(), 1);
  // Without a digest the item stays visible: a matching name and sender are not enough to hide it.
  QCOMPARE(scan.front().status, PieceStatus::A_RANGER);
}

// The digest stays unknown; the reason is written once, without the attachment's name or path.
void TestContentDigests::a_failed_download_leaves_one_diagnostic_line() {
  ScannedAttachment item = scan_item("9", "relevé secret", "pdf");
  qputenv("ZORVA_DIAGNOSTIC", "1");
  test_support::OutputCapture capture;
  // The empty result also shows that the exception stays inside the function.
  const QString sha = content_digests::compute_content_sha256_via_fetch_v0(
      item, [](const ScannedAttachment&) -> QString { throw std::runtime_error("connexion refusée"); });
  const QByteArray output = capture.finish();
  // Unset before the checks, since a failing check leaves the test at once and the variable would
  // stay set for later tests.
  qunsetenv("ZORVA_DIAGNOSTIC");
  QCOMPARE(sha, QString());
  const QStringList lines = test_support::lines_starting_with(output, "[CONTENT DIGEST]");
  QCOMPARE(lines.size(), 1);
  QCOMPARE(lines.first(), QStringLiteral("[CONTENT DIGEST] action=fetch_failed error=runtime_error "
                                         "error_detail=connexion refusée"));
  QVERIFY(!output.contains("relevé"));
}

QTEST_GUILESS_MAIN(TestContentDigests)
#include "test_content_digests.moc"
