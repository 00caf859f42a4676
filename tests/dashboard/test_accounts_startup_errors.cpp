// The application's start, in a second process, with an unreadable registry or state file: one
// box naming the file, exit status 1, no window, every data file left byte for byte.

#include "test_support.h"
#include "foundation/zorva_storage_runtime.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "tracking/state/pending_queue.h"
#include "tracking/tracking_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {

const QString REGISTRY = QString::fromLatin1(mail_accounts_registry::REGISTRY_FILE_NAME);
const QString TRACKING = QStringLiteral("tracking_settings.json");
const QString PENDING = QStringLiteral("pending_attachments_state.json");
const QString FILED = QStringLiteral("ranged_attachments_state.json");
const QString IGNORED = QStringLiteral("ignored_attachments_state.json");

// Full path of a data file in the production folder. The older copy of the registry lies
// elsewhere, beside the program, and is not reached through this.
QString data_path(const QString& name) { return zorva_storage_runtime::production_path_for(name); }

// A ready, active IMAP account whose scan metadata is complete, with one stored pending piece.
void write_account_with_pending_piece() {
  boost::json::array accounts;
  accounts.push_back({{"provider", "imap"}, {"email", "avocat@example.test"}, {"imap_host", "127.0.0.2"},
                      {"imap_port", 993}, {"imap_ssl", true}, {"scan_status", "ready"}});
  // The active id has to be the provider and address of the entry above, and the piece below is
  // registered under the same id, so that it belongs to the active account.
  mail_accounts_registry::save_registry(boost::json::object{
      {"version", 1}, {"active_account_id", "imap:avocat@example.test"}, {"accounts", accounts}});
  QVERIFY(pending_queue::register_attachment_pending_v0(sample_records::scanned_in(
      QStringLiteral("imap:avocat@example.test"),
      {.message_id = "11", .attachment_id = "11|2", .from_email = "durand@cabinet.test", .subject = "Contrat",
       .filename = "contrat.pdf", .file_ext = "pdf", .size_kb = 12})));
}

}  // namespace

class TestAccountsStartupErrors : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Runs before each row. The unreadable file of the previous row must be gone, or the next start
  // would stop on it instead of on its own.
  void init() {
    QDir(zorva_storage_runtime::production_root()).removeRecursively();
    tracking_fixture::reset_state();
  }

  void unreadable_file_ends_the_start_data() {
    QTest::addColumn<QString>("unreadable");  // the file written unreadable; "legacy:" for the older copy
    QTest::addColumn<bool>("with_account");
    QTest::newRow("registry") << REGISTRY << false;
    QTest::newRow("older registry copy, no production file") << "legacy:" + REGISTRY << false;
    QTest::newRow("pending state") << PENDING << true;
    QTest::newRow("filed state") << FILED << true;
    QTest::newRow("ignored state") << IGNORED << true;
  }
  // Prepares the data files, spoils one of them, starts the copied program and then compares its
  // output, its exit status and the files with what was there before.
  void unreadable_file_ends_the_start() {
    QFETCH(QString, unreadable);
    QFETCH(bool, with_account);
    // The program runs from a folder of its own: beside it is where older versions kept their files.
    const QString program_folder = QDir::homePath() + "/programme";
    // QFile::copy does not overwrite, so a program left by an earlier row would make the copy
    // below fail.
    QDir(program_folder).removeRecursively();
    QVERIFY(QDir().mkpath(program_folder));
    const QString program = program_folder + "/helper_frame_start";
    QVERIFY(QFile::copy(test_support::helper_program("helper_frame_start"), program));

    QVERIFY(test_support::write_file(data_path(TRACKING), R"({"tracking_start_date": "2026-01-05"})"));
    // Has to come before the file is spoiled: it writes the registry and the pending state itself,
    // and would have to work on the broken file otherwise.
    if (with_account) write_account_with_pending_piece();
    const bool legacy = unreadable.startsWith("legacy:");
    // The 7 characters of "legacy:" are cut off, which leaves the plain file name; the prefix then
    // selects the program's folder instead of the data folder.
    const QString name = legacy ? unreadable.mid(7) : unreadable;
    const QString path = legacy ? QDir(program_folder).filePath(name) : data_path(name);
    // An opening brace alone is an unfinished JSON object, so the file exists but cannot be
    // parsed.
    QVERIFY(test_support::write_file(path, "{"));

    QMap<QString, QByteArray> before;
    // Taken after the file was spoiled, so the comparison also shows that the start did not repair
    // or replace it.
    for (const QString& file : {REGISTRY, TRACKING, PENDING, FILED, IGNORED}) before[file] = test_support::read_file(data_path(file));
    QByteArray output, errors;
    const int status = test_support::run_program(program, {"show"}, &output, &errors);
    QCOMPARE(status, 1);
    const QStringList lines = QString::fromUtf8(output).split('\n');
    QVERIFY(lines.filter("WINDOW=").isEmpty());
    const QStringList prompts = lines.filter("PROMPT=");
    QCOMPARE(prompts.size(), 1);
    // The box has to give the full path. In the row of the older copy this is the path beside the
    // program, not the one in the data folder.
    QVERIFY2(prompts.front().startsWith("PROMPT=Zorva Juvane|") && prompts.front().contains(path), qPrintable(prompts.front()));
    for (const QString& file : before.keys()) QCOMPARE(test_support::read_file(data_path(file)), before[file]);
    // Needed for the older copy, which is outside the data folder and so not among the files
    // compared above.
    QCOMPARE(test_support::read_file(path), QByteArray("{"));
    QVERIFY(QString::fromUtf8(errors).contains("state_file_unreadable"));
  }
};

QTEST_MAIN(TestAccountsStartupErrors)
#include "test_accounts_startup_errors.moc"
