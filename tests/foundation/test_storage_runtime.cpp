// The managed JSON files: names, places, strict reads, durable protected writes, locks and backups.
#include "lock_holder.h"
#include "output_capture.h"
#include "test_support.h"
#include "foundation/zorva_json_text.h"
#include "foundation/zorva_storage_runtime.h"
#include "state_writer_document.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QTemporaryDir>
#include <QTest>

#include <boost/json.hpp>

#include <csignal>
#include <cerrno>
#include <limits>
#include <system_error>

namespace json = boost::json;
namespace runtime = zorva_storage_runtime;

namespace {

// TRACKING and FILED are protected files of the state folder, whose writes take a lock; ACCOUNTS
// lives in the config folder and is written without one. The tests pick between them for that
// difference.
const QString TRACKING = QStringLiteral("tracking_settings.json");
const QString FILED = QStringLiteral("ranged_attachments_state.json");
const QString ACCOUNTS = QStringLiteral("mail_accounts_state.json");

// The marker text keeps an absent or unreadable file apart from an empty one, which gives an empty
// array. Comparing with QByteArray() therefore also proves that the file exists.
QByteArray file_bytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A failing QVERIFY returns from this helper only, so the calling test is marked as failed but
// runs on. Callers count on write_file making missing parent folders, as when they pass
// destination + "/inside".
void put_file(const QString& path, const QByteArray& bytes) { QVERIFY(test_support::write_file(path, bytes)); }

// Hidden entries must be asked for, since lock files and temporary files begin with a dot. A
// folder that does not exist gives an empty list.
QStringList folder_entries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

using test_support::temporary_files_of;

// Matches whole names such as tracking_settings.json.20200101T000003Z.00000003.bak: file name, UTC
// time stamp, eight lowercase hex digits. The name is escaped so that its dots match only dots,
// and the anchors keep out temporary files and backups of other files. Without a backups folder
// the list is empty.
QStringList backups_of(const QString& destination) {
  const QString name = QFileInfo(destination).fileName();
  return folder_entries(QFileInfo(destination).path() + QStringLiteral("/backups"))
      .filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(name) + QStringLiteral("\\.\\d{8}T\\d{6}Z\\.[0-9a-f]{8}\\.bak$")));
}

// Builds the usual octal mode from Qt's owner, group and other flags: read and write for the owner
// alone give 0400 | 0200 = 0600. Qt's separate "User" flags are left out, as they describe the
// current user and not the file's mode bits.
int mode_of(const QString& path) {
  const QFileDevice::Permissions p = QFileInfo(path).permissions();
  int mode = 0;
  if (p & QFileDevice::ReadOwner) mode |= 0400;
  if (p & QFileDevice::WriteOwner) mode |= 0200;
  if (p & QFileDevice::ExeOwner) mode |= 0100;
  if (p & QFileDevice::ReadGroup) mode |= 0040;
  if (p & QFileDevice::WriteGroup) mode |= 0020;
  if (p & QFileDevice::ExeGroup) mode |= 0010;
  if (p & QFileDevice::ReadOther) mode |= 0004;
  if (p & QFileDevice::WriteOther) mode |= 0002;
  if (p & QFileDevice::ExeOther) mode |= 0001;
  return mode;
}

// Turns the outcome of a call into one text that QCOMPARE can show. Error is named by the caller
// and also catches types derived from it; another standard exception gets a prefix, so a right
// message with the wrong type still fails the comparison. Some tests compare with "no error" to
// require success.
template <typename Error, typename Call>
QString message_of(Call call) {
  try {
    call();
  } catch (const Error& error) {
    return QString::fromUtf8(error.what());
  } catch (const std::exception& error) {
    return QStringLiteral("unexpected error: ") + QString::fromUtf8(error.what());
  }
  return QStringLiteral("no error");
}

// The lock file calls of another system played here: opening, size, the NUL byte and closing
// are the real calls on a real lock file, while the lock attempts (and, when scripted, the NUL
// byte) give the error codes listed, then succeed. Every call is recorded, with its error code
// when it fails.
class ScriptedLockFileApi final : public runtime::LockFileApi {
 public:
  // lock_errors and nul_byte_errors are used up one per call. Once lock_errors is empty, each
  // further attempt gives then_lock_error: 0 means success from then on, while 33 keeps the lock
  // busy for good.
  ScriptedLockFileApi(Kind kind, QList<int> lock_errors, int then_lock_error = 0, QList<int> nul_byte_errors = {})
      : kind_(kind),
        lock_errors_(std::move(lock_errors)),
        then_lock_error_(then_lock_error),
        nul_byte_errors_(std::move(nul_byte_errors)) {}

  Kind kind() const override { return kind_; }
  int open(const QString& path, Handle& handle) override { return record("open", real_.open(path, handle)); }
  int size(Handle handle, qint64& size) override { return record("size", real_.size(handle, size)); }
  // A scripted code is returned without touching the file, so its size stays 0 and the next
  // attempt has to write the byte again. With the list used up, the real byte is written.
  int append_nul_byte(Handle handle) override {
    return record("nul", nul_byte_errors_.isEmpty() ? real_.append_nul_byte(handle) : nul_byte_errors_.takeFirst());
  }
  // The real lock is never taken, so the handle is unused and the outcome does not depend on other
  // holders. For the same reason unlock only records itself.
  int try_lock(Handle) override { return record("lock", lock_errors_.isEmpty() ? then_lock_error_ : lock_errors_.takeFirst()); }
  void unlock(Handle) override { record("unlock", 0); }
  void close(Handle handle) override {
    record("close", 0);
    real_.close(handle);
  }

  QStringList calls;

 private:
  // Gives the code back unchanged so that callers can return it directly. A failed attempt with
  // code 33 is noted as "lock:33", a successful one as "lock".
  int record(const char* call, int error) {
    calls << (error ? QStringLiteral("%1:%2").arg(QLatin1String(call)).arg(error) : QString::fromLatin1(call));
    return error;
  }

  runtime::LockFileApi& real_ = runtime::system_lock_file_api();
  const Kind kind_;
  QList<int> lock_errors_;
  const int then_lock_error_;
  QList<int> nul_byte_errors_;
};

using LockKind = runtime::LockFileApi::Kind;

// The file calls of the managed write on the real filesystem, recorded one by one ("replace
// <source name> <destination name>", "sync_folder <folder name>", ...), of which the chosen
// occurrence of one call fails with the chosen error code without doing anything.
class ScriptedFileApi final : public runtime::ManagedFileApi {
 public:
  ScriptedFileApi() = default;
  // The occurrence counts from 1 and only among calls of the same kind: ("write", 2, ENOSPC) lets
  // the first write through and fails the second.
  ScriptedFileApi(QString failing_call, int occurrence, int error)
      : failing_call_(std::move(failing_call)), occurrence_(occurrence), error_(error) {}

  int create_new(const QString& path, Handle& handle) override {
    // The real call is wrapped in a lambda so that run can note it first and, for the chosen
    // occurrence, skip it altogether.
    return run("create_new " + name(path), [&] { return real_.create_new(path, handle); });
  }
  int write(Handle handle, const QByteArray& bytes) override {
    return run("write", [&] { return real_.write(handle, bytes); });
  }
  int sync(Handle handle) override {
    return run("sync", [&] { return real_.sync(handle); });
  }
  // A failed close still closes: the descriptor is gone either way.
  int close(Handle handle) override {
    const int error = real_.close(handle);
    return run("close", [&] { return error; });
  }
  int link(const QString& existing, const QString& new_name) override {
    return run("link " + name(existing) + " " + name(new_name), [&] { return real_.link(existing, new_name); });
  }
  int replace(const QString& source, const QString& destination) override {
    return run("replace " + name(source) + " " + name(destination), [&] { return real_.replace(source, destination); });
  }
  int sync_folder(const QString& folder) override {
    return run("sync_folder " + name(folder), [&] { return real_.sync_folder(folder); });
  }
  int remove(const QString& path) override {
    return run("remove " + name(path), [&] { return real_.remove(path); });
  }

  QStringList calls;

 private:
  // Temporary names are shown as "<name>.tmp", backups as "<name>.bak".
  static QString name(const QString& path) {
    // Random and time-dependent parts would make the recorded list differ from run to run.
    // ".a.json.tmp." followed by 32 hex digits becomes "a.json.tmp", and "a.json", a time stamp,
    // eight digits and ".bak" become "a.json.bak". The folder is dropped too, so a temporary file
    // among the backups looks the same as one beside the destination.
    QString file = QFileInfo(path).fileName();
    file.replace(QRegularExpression(QStringLiteral("^\\.(.*)\\.tmp\\.[0-9a-f]{32}$")), QStringLiteral("\\1.tmp"));
    file.replace(QRegularExpression(QStringLiteral("\\.\\d{8}T\\d{6}Z\\.[0-9a-f]{8}\\.bak$")), QStringLiteral(".bak"));
    return file;
  }

  template <typename Call>
  int run(const QString& call, Call real_call) {
    // Noted before the failure is decided, so the failing call appears in the list as well and a
    // test can check that it was reached.
    calls << call;
    const QString kind = call.section(QLatin1Char(' '), 0, 0);
    // The counter moves only when the kind matches, because && stops at the first false operand.
    // The equality holds once, so later calls of that kind are real again. With the default
    // constructor failing_call_ is empty and matches no kind.
    if (kind == failing_call_ && ++seen_ == occurrence_) return error_;
    return real_call();
  }

  runtime::ManagedFileApi& real_ = runtime::system_managed_file_api();
  const QString failing_call_;
  const int occurrence_ = 0;
  const int error_ = 0;
  int seen_ = 0;
};

// Every backup of the destination parses.
bool backups_parse(const QString& destination) {
  // With no backups the answer is true, so callers that need one must also check the count. A
  // backup that cannot be opened yields the marker text of file_bytes, which is not JSON, and so
  // counts as not parsing.
  for (const QString& name : backups_of(destination)) {
    try {
      zorva_json_text::parse_strict(file_bytes(QFileInfo(destination).path() + QStringLiteral("/backups/") + name));
    } catch (const std::exception&) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. The tests share two places on disk, the production root and work_root_,
// so init has to empty both before each test and each row.
class TestStorageRuntime : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    // The production root is removed and not made again, so each test starts without it and the
    // writer has to create its folders. The work root is made again at the same path, because
    // tests put files and links directly into it.
    QDir(runtime::production_root()).removeRecursively();
    QVERIFY(work_root_.isValid());
    QDir(work_root_.path()).removeRecursively();
    QDir().mkpath(work_root_.path());
  }

  void places_of_managed_files() {
    const QString root = runtime::production_root();
    QVERIFY(QDir::isAbsolutePath(root));
    QCOMPARE(runtime::production_path_for(TRACKING), root + QStringLiteral("/state/tracking_settings.json"));
    // The surrounding blanks and the tab are trimmed before the name is looked up, and the
    // returned path holds the trimmed name.
    QCOMPARE(runtime::write_path_for_managed_file(QStringLiteral(" client_folder_template.json\t")),
             root + QStringLiteral("/state/client_folder_template.json"));
    QCOMPARE(runtime::production_path_for(ACCOUNTS), root + QStringLiteral("/config/mail_accounts_state.json"));
    QCOMPARE(runtime::category_for_managed_file(ACCOUNTS), QStringLiteral("config"));
    QCOMPARE(runtime::ALL_MANAGED_FILES.size(), 6);
    QCOMPARE(runtime::default_legacy_work_root(), QCoreApplication::applicationDirPath());
    QCOMPARE(runtime::legacy_path_for(FILED), QCoreApplication::applicationDirPath() + QLatin1Char('/') + FILED);
    QCOMPARE(runtime::legacy_path_for(FILED, work_root_.path()), work_root_.filePath(FILED));
    // Working out places must not create anything on disk; the root that init removed is still
    // absent after all the calls above.
    QVERIFY(!QFileInfo::exists(root));
    QVERIFY(runtime::is_protected_state_file(QStringLiteral(" pending_attachments_state.json ")));
    QVERIFY(!runtime::is_protected_state_file(ACCOUNTS));
    QVERIFY(!runtime::is_protected_state_file(QStringLiteral("client_folder_template.json")));
    QCOMPARE(runtime::lock_path_for_managed_file(QStringLiteral("/d/state/ranged_attachments_state.json")),
             QStringLiteral("/d/state/.ranged_attachments_state.json.lock"));
  }

  // The rows fix the order of the checks: empty after trimming, then "..", then separators, then
  // the list of managed names. "../tracking_settings.json" breaks two rules and must report the
  // traversal, not the separator.
  void invalid_names_are_refused_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << QString() << QStringLiteral("nom de fichier vide");
    QTest::newRow("white space only") << QStringLiteral(" \t ") << QStringLiteral("nom de fichier vide");
    QTest::newRow("dot") << QStringLiteral(".") << QStringLiteral("traversée de chemin interdite");
    QTest::newRow("dot dot") << QStringLiteral("..") << QStringLiteral("traversée de chemin interdite");
    QTest::newRow("dot dot inside") << QStringLiteral("tracking..json") << QStringLiteral("traversée de chemin interdite");
    QTest::newRow("traversal before separator") << QStringLiteral("../tracking_settings.json")
                                                << QStringLiteral("traversée de chemin interdite");
    QTest::newRow("slash") << QStringLiteral("state/tracking_settings.json") << QStringLiteral("séparateur de chemin interdit");
    QTest::newRow("absolute") << QStringLiteral("/tracking_settings.json") << QStringLiteral("séparateur de chemin interdit");
    QTest::newRow("backslash") << QStringLiteral("x\\tracking_settings.json") << QStringLiteral("séparateur de chemin interdit");
    // A NUL character is refused with the separator's message. The name in front of it is a
    // managed one, so cutting the text at the NUL would wrongly accept it.
    QTest::newRow("NUL") << (QStringLiteral("tracking_settings.json") + QChar(0)) << QStringLiteral("séparateur de chemin interdit");
    QTest::newRow("unmanaged") << QStringLiteral("notes.json") << QStringLiteral("fichier non géré: notes.json");
    QTest::newRow("unmanaged, trimmed") << QStringLiteral("  notes.json ") << QStringLiteral("fichier non géré: notes.json");
    QTest::newRow("case differs") << QStringLiteral("Tracking_settings.json") << QStringLiteral("fichier non géré: Tracking_settings.json");
  }

  // Five entry points must refuse a name with the same exception type and text. The read and write
  // calls get no valid name here, so the check has to come before any file work.
  void invalid_names_are_refused() {
    QFETCH(QString, name);
    QFETCH(QString, message);
    QCOMPARE(message_of<runtime::InvalidManagedFileName>([&] { runtime::read_managed_json(name); }), message);
    QCOMPARE(message_of<runtime::InvalidManagedFileName>([&] { runtime::write_managed_json(name, json::object{}); }), message);
    QCOMPARE(message_of<runtime::InvalidManagedFileName>([&] { runtime::production_path_for(name); }), message);
    QCOMPARE(message_of<runtime::InvalidManagedFileName>([&] { runtime::legacy_path_for(name); }), message);
    QCOMPARE(message_of<runtime::InvalidManagedFileName>([&] { runtime::resolve_read_target(name); }), message);
  }

  void older_copy_is_read_then_migrated_by_the_first_write() {
    const QString legacy = work_root_.filePath(TRACKING);
    // Compact on purpose of comparison: the managed text form is indented, so equal bytes at the
    // end show that the write left the older copy alone.
    const QByteArray legacy_bytes = "{\"tracking_start_date\":\"2024-01-02\",\"é\":[1,2.5]}";
    put_file(legacy, legacy_bytes);
    QCOMPARE(runtime::resolve_read_target(TRACKING, work_root_.path()),
             std::make_pair(std::optional<QString>(legacy), QStringLiteral("legacy_fallback")));

    const runtime::ReadResult first = runtime::read_managed_json(TRACKING, work_root_.path());
    QCOMPARE(first.source, QStringLiteral("legacy_fallback"));
    QCOMPARE(first.path, legacy);
    QCOMPARE(first.data, zorva_json_text::parse_strict(legacy_bytes));

    const QString written = runtime::write_managed_json(TRACKING, first.data);
    QCOMPARE(written, runtime::production_path_for(TRACKING));
    // Members keep the order of the parsed text, each level is indented by two spaces, 1 stays an
    // integer beside 2.5, "é" is written as UTF-8 and not as an escape, and a newline ends the
    // file.
    QCOMPARE(file_bytes(written), QByteArray("{\n  \"tracking_start_date\": \"2024-01-02\",\n  \"é\": [\n    1,\n    2.5\n  ]\n}\n"));
    QCOMPARE(file_bytes(legacy), legacy_bytes);

    // The same call with the same work root now answers from production although the older copy
    // still exists, so the production copy has precedence.
    const runtime::ReadResult second = runtime::read_managed_json(TRACKING, work_root_.path());
    QCOMPARE(second.source, QStringLiteral("production"));
    QCOMPARE(second.path, written);
    QCOMPARE(second.data, first.data);
  }

  void diagnostic_events_of_reads_and_writes() {
    qputenv("ZORVA_DIAGNOSTIC", "1");
    test_support::OutputCapture capture;
    runtime::write_managed_json(TRACKING, json::object{});
    runtime::read_managed_json(TRACKING);
    // ACCOUNTS has no production copy at this point, so the read below must report the fallback.
    // "[]" is enough, as an array is an accepted top-level value.
    put_file(work_root_.filePath(ACCOUNTS), "[]");
    runtime::read_managed_json(ACCOUNTS, work_root_.path());
    const QByteArray output = capture.finish();
    // Unset before the checks: a failing QVERIFY2 returns at once and would otherwise leave the
    // diagnostics switched on for the tests that follow.
    qunsetenv("ZORVA_DIAGNOSTIC");
    QVERIFY2(output.contains("[STORAGE] action=write destination=production resource=tracking_settings.json result=ok"), output);
    QVERIFY2(output.contains("[STORAGE] action=read resource=tracking_settings.json result=ok source=production"), output);
    QVERIFY2(output.contains("[STORAGE] action=read resource=mail_accounts_state.json result=ok source=legacy_fallback"), output);
  }

  void missing_file() {
    QCOMPARE(message_of<runtime::ManagedFileMissing>([&] { runtime::read_managed_json(FILED, work_root_.path()); }),
             QStringLiteral("fichier absent: ranged_attachments_state.json"));
    QCOMPARE(runtime::resolve_read_target(FILED, work_root_.path()),
             std::make_pair(std::optional<QString>(), QStringLiteral("missing")));
    // A link whose target is missing counts as absent.
    QDir().mkpath(QFileInfo(runtime::production_path_for(FILED)).path());
    // The link itself is present in the production folder, but its target was never made. A link
    // to an existing file is treated differently: it is refused as not being a regular file, as
    // invalid_copies_are_refused shows.
    QVERIFY(QFile::link(work_root_.filePath(QStringLiteral("gone.json")), runtime::production_path_for(FILED)));
    QCOMPARE(message_of<runtime::ManagedFileMissing>([&] { runtime::read_managed_json(FILED, work_root_.path()); }),
             QStringLiteral("fichier absent: ranged_attachments_state.json"));
  }

  void invalid_copies_are_refused_data() {
    QTest::addColumn<bool>("production");
    QTest::addColumn<QByteArray>("content");  // "<folder>" and "<link>" stand for those
    QTest::addColumn<QString>("message");
    // The last hex escape ends at the brace because "{" is no hex digit, so the text is the three
    // bytes of the mark followed by "{}". Only the mark makes it invalid.
    const QByteArray bom = "\xef\xbb\xbf{}";
    QTest::newRow("production 42") << true << QByteArray("42") << QStringLiteral("type JSON production non supporté: tracking_settings.json");
    QTest::newRow("production string") << true << QByteArray("\"x\"") << QStringLiteral("type JSON production non supporté: tracking_settings.json");
    QTest::newRow("production null") << true << QByteArray("null") << QStringLiteral("type JSON production non supporté: tracking_settings.json");
    QTest::newRow("production folder") << true << QByteArray("<folder>") << QStringLiteral("production non fichier régulier: tracking_settings.json");
    QTest::newRow("production link") << true << QByteArray("<link>") << QStringLiteral("production non fichier régulier: tracking_settings.json");
    QTest::newRow("production BOM") << true << bom << QStringLiteral("JSON production invalide: tracking_settings.json");
    // The byte E9 announces a three-byte UTF-8 sequence, but a quote follows it, so the bytes are
    // not valid UTF-8.
    QTest::newRow("production invalid UTF-8") << true << QByteArray("{\"a\": \"\xe9\"}") << QStringLiteral("JSON production invalide: tracking_settings.json");
    QTest::newRow("production truncated") << true << QByteArray("{\"a\": [1,") << QStringLiteral("JSON production invalide: tracking_settings.json");
    QTest::newRow("production empty") << true << QByteArray("") << QStringLiteral("JSON production invalide: tracking_settings.json");
    // Such a file could never be written back: the writer refuses infinity.
    QTest::newRow("production number beyond the double range") << true << QByteArray("{\"t\": 1e400}") << QStringLiteral("JSON production invalide: tracking_settings.json");
    QTest::newRow("production lone surrogate escape") << true << QByteArray(R"({"a": "\ud800"})") << QStringLiteral("JSON production invalide: tracking_settings.json");
    QTest::newRow("legacy 42") << false << QByteArray("42") << QStringLiteral("type JSON legacy non supporté: tracking_settings.json");
    QTest::newRow("legacy folder") << false << QByteArray("<folder>") << QStringLiteral("legacy non fichier régulier: tracking_settings.json");
    QTest::newRow("legacy BOM") << false << bom << QStringLiteral("JSON legacy invalide: tracking_settings.json");
  }

  // An invalid production file never falls back to a valid older copy.
  void invalid_copies_are_refused() {
    QFETCH(bool, production);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    const QString target = production ? runtime::production_path_for(TRACKING) : work_root_.filePath(TRACKING);
    // The valid older copy is there to tempt the reader: a fallback would return its data without
    // an exception, and message_of would say "no error".
    if (production) put_file(work_root_.filePath(TRACKING), "{\"valid\": true}");
    QDir().mkpath(QFileInfo(target).path());
    if (content == "<folder>") {
      QVERIFY(QDir().mkpath(target));
    } else if (content == "<link>") {
      // The link's target holds valid JSON, so the refusal can only come from the link itself.
      put_file(work_root_.filePath(QStringLiteral("target.json")), "{}");
      QVERIFY(QFile::link(work_root_.filePath(QStringLiteral("target.json")), target));
    } else {
      put_file(target, content);
    }
    // The two places have exception types of their own, and message_of takes the type as a
    // template argument, hence the two calls. A legacy error raised for a production file would
    // show up as "unexpected error".
    const QString got = production
        ? message_of<runtime::ProductionJsonInvalidError>([&] { runtime::read_managed_json(TRACKING, work_root_.path()); })
        : message_of<runtime::LegacyJsonInvalidError>([&] { runtime::read_managed_json(TRACKING, work_root_.path()); });
    QCOMPARE(got, message);
  }

  void written_text_form() {
    const QString path = runtime::write_managed_json(FILED, json::array{});
    QCOMPARE(file_bytes(path), QByteArray("[]\n"));
    // A Boost.JSON object keeps insertion order, so the text must list "é", "a", "0" and not a
    // sorted order. The double 1.0 is written with its decimal part, which keeps it a double when
    // it is read back; an empty object stays on one line.
    json::object ordered;
    ordered["é"] = "à";
    ordered["a"] = json::object{};
    ordered["0"] = 1.0;
    runtime::write_managed_json(ACCOUNTS, ordered);
    QCOMPARE(file_bytes(runtime::production_path_for(ACCOUNTS)),
             QByteArray("{\n  \"é\": \"à\",\n  \"a\": {},\n  \"0\": 1.0\n}\n"));
    QCOMPARE(runtime::read_managed_json(ACCOUNTS).data, json::value(ordered));
  }

  void only_objects_and_arrays_are_written() {
    for (const json::value& value : {json::value("text"), json::value(42), json::value(nullptr), json::value(true)}) {
      QCOMPARE(message_of<runtime::UnsupportedJsonTypeError>([&] { runtime::write_managed_json(TRACKING, value); }),
               QStringLiteral("seuls dict/list JSON sont acceptés"));
    }
    // The type is checked before the destination is touched, so none of the four refused values
    // leaves a file behind.
    QVERIFY(!QFileInfo::exists(runtime::production_path_for(TRACKING)));
  }

  void modes_of_folders_and_files() {
    const QString state_file = runtime::write_managed_json(TRACKING, json::object{{"a", 1}});
    // A backup needs a file to copy, so it takes this second write to make one. The backup holds
    // the replaced text, {"a": 1}, not the new one.
    runtime::write_managed_json(TRACKING, json::object{{"a", 2}}, {.create_backup_if_exists = true});
    const QString config_file = runtime::write_managed_json(ACCOUNTS, json::object{});
    const QString root = runtime::production_root();
    QCOMPARE(mode_of(root + QStringLiteral("/state")), 0700);
    QCOMPARE(mode_of(root + QStringLiteral("/config")), 0700);
    QCOMPARE(mode_of(root + QStringLiteral("/state/backups")), 0700);
    QCOMPARE(mode_of(state_file), 0600);
    QCOMPARE(mode_of(config_file), 0600);
    const QStringList backups = backups_of(state_file);
    QCOMPARE(backups.size(), 1);
    QCOMPARE(mode_of(root + QStringLiteral("/state/backups/") + backups.first()), 0600);
    QCOMPARE(file_bytes(root + QStringLiteral("/state/backups/") + backups.first()), QByteArray("{\n  \"a\": 1\n}\n"));
    // The lock file of a protected file stays, empty; unprotected files get none.
    QCOMPARE(file_bytes(runtime::lock_path_for_managed_file(state_file)), QByteArray());
    // The listing includes hidden entries, so the single name shows that the unprotected write
    // left no lock file, no temporary file and no backups folder.
    QCOMPARE(folder_entries(root + QStringLiteral("/config")), QStringList{ACCOUNTS});
  }

  void failed_writes_leave_no_temporary_file_data() {
    QTest::addColumn<QString>("case_name");
    QTest::newRow("destination is a folder") << QStringLiteral("folder");
    QTest::newRow("value not serialisable") << QStringLiteral("nan");
    QTest::newRow("basis conflict") << QStringLiteral("conflict");
  }

  void failed_writes_leave_no_temporary_file() {
    QFETCH(QString, case_name);
    const QString destination = runtime::production_path_for(FILED);
    json::object data{{"version", 1}};
    runtime::WriteOptions options;
    if (case_name == QLatin1String("folder")) {
      // Creating a file inside it makes a folder of the destination's own name, which the write
      // cannot replace by a file.
      put_file(destination + QStringLiteral("/inside"), "x");
    } else if (case_name == QLatin1String("nan")) {
      // JSON has no notation for NaN, so turning the value into text fails.
      data["bad"] = std::numeric_limits<double>::quiet_NaN();
    } else {
      put_file(destination, "{}");
      options.expected_content_sha = QString(64, QLatin1Char('0'));
    }
    // The three rows raise different types, so any standard exception is accepted here. What
    // counts is the check that follows: no temporary name is left beside the destination.
    QVERIFY_THROWS_EXCEPTION(std::exception, runtime::write_managed_json(FILED, data, options));
    QCOMPARE(temporary_files_of(destination), QStringList());
  }

  // Each step of a backed-up write failing: the destination stays byte for byte, no temporary
  // file is left (beside it or among the backups), the lock is free, the caller gets the
  // system's error with its French text, and the next save with the same basis succeeds.
  void failing_steps_leave_the_destination_as_it_was_data() {
    QTest::addColumn<bool>("existing");
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("occurrence");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("message");
    // The backup's calls come first: create_new, write, sync, close, replace, sync_folder.
    QTest::newRow("backup: disk full") << true << "write" << 1 << ENOSPC << "écriture impossible: ";
    QTest::newRow("backup: rename refused") << true << "replace" << 1 << EACCES << "sauvegarde impossible: ";
    QTest::newRow("backup: folder sync") << true << "sync_folder" << 1 << EIO << "synchronisation du dossier impossible: ";
    // The first create_new belongs to the backup, so the second is the destination's own temporary
    // file. The same holds for the other rows with occurrence 2: the backup is complete by then.
    QTest::newRow("temporary file not created") << true << "create_new" << 2 << EMFILE << "création impossible: ";
    QTest::newRow("disk full on write") << true << "write" << 2 << ENOSPC << "écriture impossible: ";
    QTest::newRow("EIO on sync") << true << "sync" << 2 << EIO << "synchronisation impossible: ";
    QTest::newRow("EIO on close") << true << "close" << 2 << EIO << "écriture impossible: ";
    QTest::newRow("rename refused") << true << "replace" << 2 << EXDEV << "remplacement impossible: ";
    // The new text already has the destination's name when this call fails, so keeping the old
    // bytes means putting the replaced file back from the second name it was given before the
    // rename.
    QTest::newRow("folder sync after the rename") << true << "sync_folder" << 2 << EIO
                                                  << "synchronisation du dossier impossible: ";
    // With no file to replace there is nothing to back up, so the first call of each kind already
    // belongs to the destination itself.
    QTest::newRow("new file: disk full") << false << "write" << 1 << ENOSPC << "écriture impossible: ";
    QTest::newRow("new file: folder sync") << false << "sync_folder" << 1 << EIO
                                           << "synchronisation du dossier impossible: ";
  }

  void failing_steps_leave_the_destination_as_it_was() {
    QFETCH(bool, existing);
    QFETCH(QString, call);
    QFETCH(int, occurrence);
    QFETCH(int, error);
    QFETCH(QString, message);
    const QString destination = runtime::production_path_for(FILED);
    std::optional<QString> basis;
    // The basis comes from the write itself, so it is the digest of the version 1 text now on
    // disk. For a new file it stays empty, which require_basis_if_exists accepts as long as no
    // file exists.
    if (existing) basis = runtime::write_managed_json_with_basis(FILED, json::object{{"version", 1}}).content_sha256;
    // The marker is what file_bytes gives for an absent file. In the rows for a new file, the
    // comparison after the failure thus demands that the destination is absent again.
    const QByteArray before = existing ? file_bytes(destination) : QByteArray("<unreadable>");
    const int backups_before = backups_of(destination).size();
    const runtime::WriteOptions options{
        .expected_content_sha = basis, .create_backup_if_exists = true, .require_basis_if_exists = true};

    ScriptedFileApi api(call, occurrence, error);
    // A copy, so that options keeps the system's file calls for the second save below.
    runtime::WriteOptions failing = options;
    failing.file_api = &api;
    try {
      runtime::write_managed_json(FILED, json::object{{"version", 2}}, failing);
      QFAIL("no error");
    } catch (const std::system_error& raised) {
      // The original error code must survive the cleanup; the message is compared by its beginning
      // only, because the system's own text follows the French one.
      QCOMPARE(raised.code().value(), error);
      QVERIFY2(QString::fromUtf8(raised.what()).startsWith(message), raised.what());
    }
    // The failing call was reached.
    QVERIFY2(api.calls.filter(QRegularExpression(QLatin1Char('^') + call + QStringLiteral("( |$)"))).size() >= occurrence,
             qPrintable(api.calls.join(QLatin1String(", "))));
    QCOMPARE(file_bytes(destination), before);
    QCOMPARE(temporary_files_of(destination), QStringList());
    QCOMPARE(temporary_files_of(QFileInfo(destination).path() + QStringLiteral("/backups/") + FILED), QStringList());
    // A failure in the destination's steps comes after a finished backup, which may stay, so one
    // more is allowed. A failure within the backup's steps may leave the count as it was.
    QVERIFY(backups_of(destination).size() <= backups_before + 1);
    QVERIFY(backups_parse(destination));
    // With a time-out of zero there is exactly one attempt, so acquire throws at once if the
    // failed write still holds the lock.
    runtime::InterprocessFileLock free_lock(runtime::lock_path_for_managed_file(destination), 0.0);
    free_lock.acquire();
    free_lock.release();

    // The same basis passes only if the failed write truly undid itself. Had the version 2 text
    // stayed, this would be a conflict: changed content for an existing file, or a file that
    // appeared without a basis for a new one.
    runtime::write_managed_json(FILED, json::object{{"version", 2}}, options);
    QCOMPARE(runtime::read_managed_json(FILED).data, json::value(json::object{{"version", 2}}));
  }

  // The calls of a backed-up write in their order: each rename is followed by the sync of its
  // folder, the replaced file gets a second name before the rename and loses it after.
  void folder_syncs_follow_the_renames() {
    // Written with the system's calls, so the list below covers the second write alone.
    runtime::write_managed_json(FILED, json::object{{"version", 1}});
    ScriptedFileApi api;
    runtime::write_managed_json(FILED, json::object{{"version", 2}}, {.create_backup_if_exists = true, .file_api = &api});
    const QString tmp = FILED + QStringLiteral(".tmp");
    const QString bak = FILED + QStringLiteral(".bak");
    // The recorded names hide the random digits, so the written temporary file and the second name
    // of the replaced file both read as ".tmp". They must differ on disk, since a hard link cannot
    // take a name already in use. The first six calls make the backup; the destination is touched
    // only from the link onwards.
    QCOMPARE(api.calls, (QStringList{"create_new " + tmp, "write", "sync", "close", "replace " + tmp + " " + bak,
                                     "sync_folder backups", "remove " + tmp, "create_new " + tmp, "write", "sync", "close",
                                     "link " + FILED + " " + tmp, "replace " + tmp + " " + FILED, "sync_folder state",
                                     "remove " + tmp, "remove " + tmp}));
  }

  // Without hard links the write still goes through, only without a way back.
  void a_folder_without_hard_links_still_takes_the_write() {
    runtime::write_managed_json(FILED, json::object{{"version", 1}});
    // No backup is asked for, so the only link call is the one that gives the replaced file its
    // second name. Its failure must not reach the caller.
    ScriptedFileApi api(QStringLiteral("link"), 1, EPERM);
    runtime::write_managed_json(FILED, json::object{{"version", 2}}, {.file_api = &api});
    QCOMPARE(runtime::read_managed_json(FILED).data, json::value(json::object{{"version", 2}}));
    QCOMPARE(temporary_files_of(runtime::production_path_for(FILED)), QStringList());
  }

  // Temporary files left by a writer that died go with the next protected write of the same
  // file; nothing else of the folder does.
  void stale_temporary_files_are_removed_under_the_lock() {
    const QString destination = runtime::production_path_for(FILED);
    const QString folder = QFileInfo(destination).path();
    const QString hex = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QStringList stale{folder + "/." + FILED + ".tmp." + hex, folder + "/backups/." + FILED + ".tmp." + hex};
    // Each name misses the pattern in one way: too few digits, uppercase digits, another managed
    // file's name, no leading dot, or no relation at all. The temporary file of another managed
    // file must stay, because its writer holds a different lock and may still be at work.
    const QStringList kept{folder + "/." + FILED + ".tmp.short", folder + "/." + FILED + ".tmp." + hex.toUpper(),
                           folder + "/." + TRACKING + ".tmp." + hex, folder + "/" + FILED + ".tmp." + hex,
                           folder + "/notes.txt", folder + "/backups/." + TRACKING + ".tmp." + hex};
    for (const QString& path : stale + kept) put_file(path, "{\"partial\": ");
    // This file lies in the same state folder as the stale ones, so the cleanup is tied to the
    // file being written and its lock, not to the folder.
    runtime::write_managed_json(QStringLiteral("client_folder_template.json"), json::object{});
    QVERIFY(QFileInfo::exists(stale.first()));  // an unprotected write takes no lock: it leaves them
    runtime::write_managed_json(FILED, json::object{{"version", 1}});
    for (const QString& path : stale) QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
    for (const QString& path : kept) QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    QVERIFY(runtime::is_temporary_file_of("." + FILED + ".tmp." + hex, FILED));
    // The lock file shares the leading dot and the name but must never count as temporary. If it
    // were removed while held, another process could create and lock a new file of that name, and
    // both would believe they were alone.
    QVERIFY(!runtime::is_temporary_file_of("." + FILED + ".lock", FILED));
  }

  void basis_check() {
    const QString destination = runtime::production_path_for(FILED);
    // Gives "no error" for a write that went through. Another exception type shows up as
    // "unexpected error", so each comparison checks the type as well as the text.
    const auto write = [&](const json::value& data, const runtime::WriteOptions& options) {
      return message_of<runtime::StorageWriteConflictError>([&] { runtime::write_managed_json(FILED, data, options); });
    };
    QCOMPARE(write(json::object{{"n", 0}}, {.expected_content_sha = QString(64, QLatin1Char('a'))}),
             QStringLiteral("ranged_attachments_state.json: fichier attendu absent (concurrence / base invalide)"));
    QVERIFY(!QFileInfo::exists(destination));
    // Requiring a basis only matters when a file exists: the first write creates it without one,
    // and the next write, still without a basis, is refused because the file is now there.
    QCOMPARE(write(json::object{{"n", 1}}, {.require_basis_if_exists = true}), QStringLiteral("no error"));
    QCOMPARE(write(json::object{{"n", 2}}, {.require_basis_if_exists = true}),
             QStringLiteral("ranged_attachments_state.json: fichier apparu sans base SHA (création concurrente)"));

    // The loaded basis goes through; after another writer changed the file it is a conflict
    // that changes neither the file nor the backups.
    const std::optional<QString> loaded = runtime::file_content_sha256(destination);
    // A SHA-256 digest has 32 bytes, written as 64 hex digits. The pointer-like test comes first
    // because the function gives no value for a file it cannot digest.
    QVERIFY(loaded && loaded->size() == 64);
    QCOMPARE(write(json::object{{"n", 3}}, {.expected_content_sha = loaded, .create_backup_if_exists = true,
                                            .require_basis_if_exists = true}),
             QStringLiteral("no error"));
    // The successful save of {"n": 3} plays the other writer: it changed the bytes, so loaded, the
    // digest of {"n": 1}, no longer matches them.
    const QByteArray other_writer = file_bytes(destination);
    const QStringList backups = backups_of(destination);
    QCOMPARE(backups.size(), 1);
    QCOMPARE(write(json::object{{"n", 4}}, {.expected_content_sha = loaded, .create_backup_if_exists = true,
                                            .require_basis_if_exists = true}),
             QStringLiteral("ranged_attachments_state.json: contenu disque modifié depuis le chargement"));
    QCOMPARE(file_bytes(destination), other_writer);
    // The conflict must be found before the backup is made; otherwise refused saves would pile up
    // backups and push out useful ones.
    QCOMPARE(backups_of(destination), backups);
  }

  // The basis of a read and of a write is the SHA-256 of the bytes the call itself parsed or
  // wrote, so a later basis check compares against exactly what the caller holds.
  void bases_of_reads_and_writes_are_those_of_their_own_bytes() {
    const runtime::ManagedWriteResult written = runtime::write_managed_json_with_basis(FILED, json::object{{"é", 1}});
    const QString expected =
        QString::fromLatin1(QCryptographicHash::hash(file_bytes(written.path), QCryptographicHash::Sha256).toHex());
    QCOMPARE(written.content_sha256, expected);
    QCOMPARE(runtime::read_managed_json(FILED).content_sha256, expected);
    // The basis of the first write serves directly for the second one, without reading the file in
    // between. This works only because the returned digest is that of the very bytes on disk.
    QCOMPARE(runtime::write_managed_json_with_basis(FILED, json::object{{"é", 2}},
                                                     {.expected_content_sha = expected, .require_basis_if_exists = true})
                 .path,
             written.path);
  }

  void file_digest() {
    const QString path = work_root_.filePath(QStringLiteral("digest.bin"));
    QByteArray big(200000, 'x');
    // The one differing byte lies far into the file, so a digest of only a leading part, or one
    // that repeats the first block, would not match.
    big[150000] = 'y';
    put_file(path, big);
    QCOMPARE(runtime::file_content_sha256(path),
             std::optional<QString>(QString::fromLatin1(QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex())));
    QVERIFY(QFile::link(path, work_root_.filePath(QStringLiteral("link.bin"))));
    // A link gives no digest even though its target is a regular file that was digested just
    // above. A folder and an absent path give none either, and none of the three raises an
    // exception.
    QCOMPARE(runtime::file_content_sha256(work_root_.filePath(QStringLiteral("link.bin"))), std::nullopt);
    QCOMPARE(runtime::file_content_sha256(work_root_.path()), std::nullopt);
    QCOMPARE(runtime::file_content_sha256(work_root_.filePath(QStringLiteral("none"))), std::nullopt);
  }

  void twelve_backed_up_writes_keep_ten_backups() {
    const QString ranged = runtime::production_path_for(FILED);
    const QString pending = runtime::production_path_for(QStringLiteral("pending_attachments_state.json"));
    for (int i = 0; i < 3; ++i)
      runtime::write_managed_json(QStringLiteral("pending_attachments_state.json"), json::object{{"n", i}},
                                  {.create_backup_if_exists = true});
    // The first write finds nothing to back up. The twelve that follow save the values 0 to 11, of
    // which ten may stay. In the same way the three writes of the pending file above leave two
    // backups, and pruning the other file's must not touch them.
    runtime::write_managed_json(FILED, json::object{{"n", 0}});
    for (int i = 1; i <= 12; ++i)
      runtime::write_managed_json(FILED, json::object{{"n", i}}, {.create_backup_if_exists = true});
    QCOMPARE(backups_of(ranged).size(), 10);
    QCOMPARE(backups_of(pending).size(), 2);
    QSet<QByteArray> contents;
    for (const QString& name : backups_of(ranged))
      contents.insert(file_bytes(QFileInfo(ranged).path() + QStringLiteral("/backups/") + name));
    // The set drops equal contents, so ten entries show that each kept backup holds a different
    // replaced version.
    QCOMPARE(contents.size(), 10);
  }

  // Pruning keeps the newest by modification time, and at least one.
  void pruning_keeps_the_newest() {
    const QString destination = runtime::production_path_for(TRACKING);
    put_file(destination, "{}");
    const QString backups = QFileInfo(destination).path() + QStringLiteral("/backups");
    // A day in the past, so the backup made by the call below is certainly the newest of all.
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
    for (int i = 0; i < 4; ++i) {
      // Both markers take the same digit: i = 3 gives
      // tracking_settings.json.20200101T000003Z.00000003.bak, a name that counts as a backup.
      const QString name = backups + QStringLiteral("/tracking_settings.json.20200101T00000%1Z.0000000%1.bak").arg(i);
      put_file(name, QByteArray::number(i));
      QFile file(name);
      // The file has to be open for its time to be set, and ReadWrite opens it without emptying
      // it.
      QVERIFY(file.open(QIODevice::ReadWrite));
      QVERIFY(file.setFileTime(base.addSecs(i * 60), QFileDevice::FileModificationTime));
    }
    put_file(backups + QStringLiteral("/unrelated.bak"), "u");
    // The new backup counts towards the three. Of the older ones, 3 and 2 have the latest times
    // and stay, while 0 and 1 go. The file unrelated.bak does not match the name pattern and is
    // neither counted nor removed.
    const std::optional<QString> made = runtime::backup_managed_state_file(destination, 3);
    QVERIFY(made);
    const QStringList kept = backups_of(destination);
    QCOMPARE(kept.size(), 3);
    QVERIFY(kept.contains(QFileInfo(*made).fileName()));
    QVERIFY(kept.contains(QStringLiteral("tracking_settings.json.20200101T000003Z.00000003.bak")));
    QVERIFY(kept.contains(QStringLiteral("tracking_settings.json.20200101T000002Z.00000002.bak")));
    QVERIFY(QFileInfo::exists(backups + QStringLiteral("/unrelated.bak")));

    // Another backup is made first and then pruned; a limit of 0 is treated as 1, so one remains.
    runtime::backup_managed_state_file(destination, 0);
    QCOMPARE(backups_of(destination).size(), 1);
    QCOMPARE(runtime::backup_managed_state_file(backups, 10), std::nullopt);
  }

  void second_process_holding_the_lock() {
    runtime::write_managed_json(FILED, json::object{{"before", true}});
    const QString destination = runtime::production_path_for(FILED);
    const QByteArray before = file_bytes(destination);
    {
      // The holder is a separate process that keeps the lock until the end of this block. Waiting
      // until it has the lock is needed, or the write below could get in first.
      test_support::LockHolder holder(runtime::lock_path_for_managed_file(destination));
      QVERIFY(holder.wait_until_locked());
      QElapsedTimer timer;
      timer.start();
      QCOMPARE(message_of<runtime::StorageLockTimeoutError>([&] {
                 runtime::write_managed_json(FILED, json::object{{"after", true}},
                                             {.create_backup_if_exists = true, .lock_timeout_sec = 0.2});
               }),
               QStringLiteral("timeout verrou: .ranged_attachments_state.json.lock"));
      // The lower bound shows that the writer kept trying for the whole 0.2 s; the upper one is
      // generous, for slow machines, but rules out an endless wait.
      QVERIFY2(timer.elapsed() >= 200, qPrintable(QString::number(timer.elapsed())));
      QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
      QCOMPARE(file_bytes(destination), before);
      // No backup was made although one was asked for, so the lock is taken before the first step
      // that changes anything.
      QCOMPARE(backups_of(destination), QStringList());
      // Each protected file has its own lock file, so the held lock of one does not delay a write
      // of another.
      runtime::write_managed_json(TRACKING, json::object{{"ok", true}}, {.lock_timeout_sec = 0.2});
      QCOMPARE(runtime::read_managed_json(TRACKING).data, json::value(json::object{{"ok", true}}));
    }
    runtime::write_managed_json(FILED, json::object{{"after", true}}, {.lock_timeout_sec = 5});
    QCOMPARE(runtime::read_managed_json(FILED).data, json::value(json::object{{"after", true}}));
  }

  // Each acquisition opens the lock file anew, so a second lock object of the same process
  // is excluded as well; a time-out of zero still makes one attempt.
  void lock_excludes_a_second_holder_in_the_same_process() {
    // The folder "sub" does not exist yet: acquire has to create it, and with mode 0700.
    const QString lock_path = work_root_.filePath(QStringLiteral("sub/.x.lock"));
    runtime::InterprocessFileLock first(lock_path, 0.0);
    first.acquire();
    // Acquiring an object that already holds its lock does nothing. It does not count either: the
    // single release below frees it.
    first.acquire();
    QVERIFY(first.held());
    QCOMPARE(mode_of(QFileInfo(lock_path).path()), 0700);
    runtime::InterprocessFileLock second(lock_path, 0.0);
    QCOMPARE(message_of<runtime::StorageLockTimeoutError>([&] { second.acquire(); }), QStringLiteral("timeout verrou: .x.lock"));
    QVERIFY(!second.held());
    first.release();
    QVERIFY(!first.held());
    second.acquire();
    QVERIFY(second.held());
    second.release();
    {
      // The scoped lock takes the path of the managed file and derives the lock file from it:
      // "sub/x" gives "sub/.x.lock", the very file that second uses. It acquires in its
      // constructor and releases at the end of the block.
      const runtime::ManagedWriteInterprocessLock scope(work_root_.filePath(QStringLiteral("sub/x")), 0.0);
      QVERIFY_THROWS_EXCEPTION(runtime::StorageLockTimeoutError, second.acquire());
    }
    second.acquire();
    // Released lock files stay in place. Removing one would let one process lock the old file
    // while another locks a new one of the same name.
    QVERIFY(QFileInfo::exists(lock_path));
  }

  // A byte-range lock needs a byte to lock: an empty lock file gets one NUL byte, a file that
  // already holds one (or anything else) is left as it is.
  void byte_range_lock_writes_one_nul_byte_into_an_empty_file() {
    const QString lock_path = work_root_.filePath(QStringLiteral("sub/.x.lock"));
    ScriptedLockFileApi api(LockKind::first_byte, {});
    runtime::InterprocessFileLock lock(lock_path, 0.0, api);
    lock.acquire();
    QVERIFY(lock.held());
    QCOMPARE(api.calls, (QStringList{"open", "size", "nul", "lock"}));
    QCOMPARE(file_bytes(lock_path), QByteArray(1, '\0'));
    lock.release();
    // The first four entries belong to the acquisition. The lock is given up before the file is
    // closed.
    QCOMPARE(api.calls.mid(4), (QStringList{"unlock", "close"}));
    api.calls.clear();
    lock.acquire();
    lock.release();
    // The file is opened anew, its size is now 1, and so no further NUL byte is written. Without
    // the size check the file would grow with each acquisition.
    QCOMPARE(api.calls, (QStringList{"open", "size", "lock", "unlock", "close"}));
    QCOMPARE(file_bytes(lock_path), QByteArray(1, '\0'));

    const QString other_path = work_root_.filePath(QStringLiteral(".y.lock"));
    put_file(other_path, "xy");
    runtime::InterprocessFileLock other(other_path, 0.0, api);
    other.acquire();
    QCOMPARE(file_bytes(other_path), QByteArray("xy"));

    // The whole-file lock never writes into its lock file.
    const QString whole_file_path = work_root_.filePath(QStringLiteral(".z.lock"));
    ScriptedLockFileApi whole_file(LockKind::whole_file, {});
    runtime::InterprocessFileLock flocked(whole_file_path, 0.0, whole_file);
    flocked.acquire();
    // A whole-file lock needs no content, so even the size is not asked for.
    QCOMPARE(whole_file.calls, (QStringList{"open", "lock"}));
    QCOMPARE(file_bytes(whole_file_path), QByteArray());
  }

  // Busy errors are retried 50 ms later; any other error closes the lock file and propagates as
  // the system's error. Each system has its own codes: errno for the whole-file lock, Windows
  // codes for the byte-range lock.
  void lock_attempt_errors_data() {
    QTest::addColumn<LockKind>("kind");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("busy");
    QTest::newRow("whole file, EAGAIN") << LockKind::whole_file << int(EAGAIN) << true;
    QTest::newRow("whole file, EACCES") << LockKind::whole_file << int(EACCES) << true;
    QTest::newRow("whole file, EDEADLK") << LockKind::whole_file << int(EDEADLK) << true;
    QTest::newRow("whole file, EBADF") << LockKind::whole_file << int(EBADF) << false;
    QTest::newRow("whole file, ENOLCK") << LockKind::whole_file << int(ENOLCK) << false;
    QTest::newRow("whole file, 32 (a Windows busy code)") << LockKind::whole_file << 32 << false;
    QTest::newRow("byte range, access denied") << LockKind::first_byte << 5 << true;
    QTest::newRow("byte range, sharing violation") << LockKind::first_byte << 32 << true;
    QTest::newRow("byte range, lock violation") << LockKind::first_byte << 33 << true;
    QTest::newRow("byte range, invalid handle") << LockKind::first_byte << 6 << false;
    QTest::newRow("byte range, 11 (EAGAIN as errno)") << LockKind::first_byte << 11 << false;
  }

  void lock_attempt_errors() {
    QFETCH(LockKind, kind);
    QFETCH(int, error);
    QFETCH(bool, busy);
    const QString lock_path = work_root_.filePath(QStringLiteral(".x.lock"));
    // For the byte-range kind each attempt starts again with the size. With error 33 the full list
    // is open, size, nul, lock:33, size, lock: the byte is written once, because the second
    // attempt finds a size of 1. The file is opened only once.
    const QStringList first_byte_steps = kind == LockKind::first_byte ? QStringList{"size"} : QStringList{};
    const QString failed_lock = QStringLiteral("lock:%1").arg(error);
    ScriptedLockFileApi api(kind, {error});
    // The long time-out leaves ample room for the retry, so a time-out here would mean that the
    // error was classed wrongly.
    runtime::InterprocessFileLock lock(lock_path, 30.0, api);
    if (busy) {
      lock.acquire();
      QVERIFY(lock.held());
      const QStringList nul_byte = kind == LockKind::first_byte ? QStringList{"nul"} : QStringList{};
      QCOMPARE(api.calls, QStringList{"open"} + first_byte_steps + nul_byte + QStringList{failed_lock} +
                              first_byte_steps + QStringList{"lock"});
      return;
    }
    try {
      lock.acquire();
      QFAIL("no error");
    } catch (const runtime::StorageLockTimeoutError&) {
      QFAIL("time-out instead of the system's error");
    } catch (const std::system_error& raised) {
      QCOMPARE(raised.code().value(), error);
      QVERIFY(QString::fromUtf8(raised.what()).startsWith(QStringLiteral("verrouillage impossible: ") + lock_path));
    }
    QVERIFY(!lock.held());
    QCOMPARE(api.calls.last(), QStringLiteral("close"));
    // The filter keeps each entry containing "lock", and so "unlock" too. A single entry shows
    // that there was one attempt, no retry, and no release of a lock that was never held.
    QCOMPARE(api.calls.filter(QStringLiteral("lock")), QStringList{failed_lock});
  }

  // Writing the NUL byte counts as part of the attempt: a busy error there is retried like a
  // busy lock, any other error closes the file and propagates.
  void nul_byte_errors() {
    const QString lock_path = work_root_.filePath(QStringLiteral(".x.lock"));
    {
      ScriptedLockFileApi api(LockKind::first_byte, {}, 0, {32});
      runtime::InterprocessFileLock lock(lock_path, 30.0, api);
      lock.acquire();
      // The refused byte left the file empty, so the second attempt finds a size of 0 again and
      // writes it for real before it locks.
      QCOMPARE(api.calls, (QStringList{"open", "size", "nul:32", "size", "nul", "lock"}));
    }
    // The first part left its NUL byte in the file. With a size of 1 the second part would never
    // reach the scripted error.
    QFile::remove(lock_path);
    ScriptedLockFileApi api(LockKind::first_byte, {}, 0, {6});
    runtime::InterprocessFileLock lock(lock_path, 30.0, api);
    // The first 25 characters are exactly the French prefix with its colon and space; the lock
    // path and the system's text come after it.
    QCOMPARE(message_of<std::system_error>([&] { lock.acquire(); }).left(25), QStringLiteral("verrouillage impossible: "));
    QCOMPARE(api.calls, (QStringList{"open", "size", "nul:6", "close"}));
    QVERIFY(!lock.held());
    QCOMPARE(file_bytes(lock_path), QByteArray());
  }

  // The deadline is tested after a failed attempt only: a time-out of zero makes exactly one;
  // a longer one polls every 50 ms, then closes the file and gives up.
  void lock_time_out_with_the_byte_range_lock() {
    const QString lock_path = work_root_.filePath(QStringLiteral(".tracking_settings.json.lock"));
    ScriptedLockFileApi once(LockKind::first_byte, {}, 33);
    runtime::InterprocessFileLock immediate(lock_path, 0.0, once);
    QCOMPARE(message_of<runtime::StorageLockTimeoutError>([&] { immediate.acquire(); }),
             QStringLiteral("timeout verrou: .tracking_settings.json.lock"));
    QCOMPARE(once.calls, (QStringList{"open", "size", "nul", "lock:33", "close"}));
    QVERIFY(!immediate.held());

    ScriptedLockFileApi polled(LockKind::first_byte, {}, 33);
    runtime::InterprocessFileLock patient(lock_path, 0.2, polled);
    QCOMPARE(message_of<runtime::StorageLockTimeoutError>([&] { patient.acquire(); }),
             QStringLiteral("timeout verrou: .tracking_settings.json.lock"));
    const qsizetype attempts = polled.calls.count(QStringLiteral("lock:33"));
    // Attempts at about 0, 50, 100, 150 and 200 ms make five at most. A busy machine sleeps longer
    // and makes fewer, but a 0.2 s time-out must allow at least one retry.
    QVERIFY2(attempts >= 2 && attempts <= 5, qPrintable(polled.calls.join(QLatin1Char(' '))));
    QCOMPARE(polled.calls.last(), QStringLiteral("close"));
    // One close and no unlock: the file stays open from the first attempt to the last, and a lock
    // that was never held is not released.
    QCOMPARE(polled.calls.count(QStringLiteral("close")), 1);
    QVERIFY(!polled.calls.contains(QStringLiteral("unlock")));
    // The byte comes from the first lock object above; the second one found a size of 1 in each of
    // its attempts and added nothing.
    QCOMPARE(file_bytes(lock_path), QByteArray(1, '\0'));
  }

  // A writer killed at random moments of its protected, backed-up writes leaves the previous or
  // the new text, whole; the next write leaves no temporary file of that file, and every backup
  // parses.
  void killed_writer_leaves_a_whole_document() {
    const QString destination = runtime::production_path_for(FILED);
    const QString backups = QFileInfo(destination).path() + QStringLiteral("/backups/") + FILED;
    // The fixed seed repeats the same series of delays in each run, though the step at which the
    // writer is hit still depends on the system's timing.
    QRandomGenerator random(20241227);
    std::int64_t generation = 0;
    int writes = 0;
    int stale_seen = 0;
    for (int round = 0; round < 100; ++round) {
      // Apart from setting up the first round, this is the write that has to clear away what the
      // writer killed in the round before left behind; the three checks below look at exactly
      // that.
      runtime::write_managed_json(FILED, state_writer_document::document(generation), {.create_backup_if_exists = true});
      QCOMPARE(temporary_files_of(destination), QStringList());
      QCOMPARE(temporary_files_of(backups), QStringList());
      QVERIFY(backups_parse(destination));

      QProcess writer;
      writer.start(test_support::helper_program(QStringLiteral("helper_state_writer")),
                   {QString::number(generation + 1)});
      QVERIFY(writer.waitForStarted());
      while (!writer.canReadLine()) QVERIFY(writer.waitForReadyRead(30000));
      // Up to 50 ms, counted from the writer's first line of output, so that it is already at work
      // when it is killed. SIGKILL cannot be caught, so none of its cleanup code runs.
      QThread::usleep(random.bounded(50000));
      ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
      QVERIFY(writer.waitForFinished(10000));
      std::int64_t begun = generation;
      std::int64_t done = generation;
      // The last line of each kind wins. From generation 5, the output "begin 6, done 6, begin 7"
      // gives done = 6 and begun = 7, so the file must hold the text of 6 or of 7. If no line is
      // found, both stay at the generation written above.
      for (const QByteArray& line : writer.readAllStandardOutput().split('\n')) {
        if (line.startsWith("begin ")) begun = line.mid(6).toLongLong();
        if (line.startsWith("done ")) done = line.mid(5).toLongLong();
      }
      writes += static_cast<int>(begun - generation);
      const QByteArray text = file_bytes(destination);
      const bool previous = text == runtime::managed_file_text(state_writer_document::document(done));
      // The writer can be killed after the rename but before it reports "done", so the begun text
      // is as valid as the finished one. Anything else would be a torn or lost write.
      const bool next = text == runtime::managed_file_text(state_writer_document::document(begun));
      QVERIFY2(previous || next, qPrintable(QStringLiteral("round %1: neither generation %2 nor %3").arg(round).arg(done).arg(begun)));
      // Only counted and printed, not checked: whether a kill leaves a temporary file depends on
      // the moment it hits.
      stale_seen += static_cast<int>(temporary_files_of(destination).size() + temporary_files_of(backups).size());
      // Continues from the begun generation even if its text never arrived, since the next round
      // starts by writing that generation itself.
      generation = begun;
    }
    qInfo("%d writes, %d temporary files left by the killed writers", writes, stale_seen);
    QVERIFY(writes >= 100);
  }

 private:
  // Plays the folder of the older copies and also takes the scratch files and lock files of single
  // tests. It is one folder for the whole run, emptied by init and deleted with the test object.
  QTemporaryDir work_root_;
};

// Runs the tests with a QCoreApplication, which applicationDirPath needs, but without a display.
// The .moc file has to be included below because the Q_OBJECT class is defined in a source file
// and not in a header.
QTEST_GUILESS_MAIN(TestStorageRuntime)
#include "test_storage_runtime.moc"
