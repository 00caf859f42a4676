// The installation of an offered update: the setup downloaded from a loopback HTTPS server
// trusted through the test CA, verified in its fixed order with a verifier stand-in (and once
// with the real verifier), re-verified, armed, started through recording starters and the real
// detached starter, and the clean-up of the update folders.
#include "download_fixture.h"

#include "foundation/zorva_file_digest.h"
#include "installers/zorva_windows_updater.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

#include <utime.h>

using namespace zorva_windows_updater;
using test_support::HttpsRoute;
using zorva_windows_authenticode::WindowsAuthenticodeResultV0;

namespace {

// The digest is computed from these bytes, so it must stay declared after them: objects at
// namespace scope in one file are initialised from top to bottom. The served body, the manifest
// and the expected results all start from this pair, and a test case then changes one of them.
const QByteArray SETUP_BYTES = download_fixture::payload(300000, 'k');
const QString SETUP_DIGEST = download_fixture::sha256_hex(SETUP_BYTES);
// The steps a successful download records, in order. The failing rows below expect a prefix of
// this list, ending with the step that refused, or an empty list when the manifest or the address
// is refused before any download.
const QStringList FULL_ORDER{"download", "size", "sha256", "authenticode", "signer", "ready"};

// What the verifier stand-in answers.
enum class Signature { trusted, untrusted, other_publisher };

// Trust and signer are separate answers: other_publisher keeps trust_ok true and clears only
// signer_ok, which lets a test reach the signer step. The technical text is then still "verified",
// so the expected "signer_mismatch:signer_mismatch" can only take its second half from status,
// while an untrusted file is reported with the technical text.
WindowsAuthenticodeResultV0 signature_result(Signature kind) {
  WindowsAuthenticodeResultV0 result;
  result.trust_source = "injected";
  result.trust_ok = kind != Signature::untrusted;
  result.signer_ok = kind == Signature::trusted;
  result.status = kind == Signature::trusted ? "ok" : kind == Signature::untrusted ? "trust_invalid" : "signer_mismatch";
  result.technical = kind == Signature::untrusted ? "WinVerifyTrust:0x800B0100" : "verified";
  return result;
}

// The function returned by verifier() holds a pointer to this object, so the object must outlive
// the options that carry it and must not be moved meanwhile. The kind is read at each call, and
// calls shows how often the verification really got as far as the signature.
struct VerifierStandIn {
  Signature kind = Signature::trusted;
  QStringList calls;
  AuthenticodeVerifier verifier() {
    return [this](const QString& path) {
      calls << path;
      return signature_result(kind);
    };
  }
};

// Records each start; refuses the isolation options once when asked to, or fails every start.
class RecordingStarter : public detached_starter::DetachedStarter {
 public:
  enum class Mode { accept, refuse_isolation, fail };
  explicit RecordingStarter(Mode mode = Mode::accept) : mode_(mode) {}
  // The request is stored before a refusal is thrown, so failed attempts are counted too. With
  // refuse_isolation only isolated requests are refused; a second attempt without isolation
  // passes, which leaves two entries in requests.
  void start(const detached_starter::DetachedStartRequest& request) override {
    requests.push_back(request);
    if (mode_ == Mode::fail) throw detached_starter::StartFailed("CreateProcessW: 2");
    if (mode_ == Mode::refuse_isolation && request.isolated) throw detached_starter::IsolationUnsupported();
  }
  // Copies of the requests, in the order of the attempts, to be inspected once the launch has
  // returned.
  std::vector<detached_starter::DetachedStartRequest> requests;

 private:
  Mode mode_;
};

// The starter receives wide strings while the results carry a QStringList; converting here lets
// both be compared with the same expected list.
QStringList arguments_of(const detached_starter::DetachedStartRequest& request) {
  QStringList arguments;
  for (const std::wstring& argument : request.arguments) arguments << QString::fromStdWString(argument);
  return arguments;
}

// Every file below the folder, relative to it.
QStringList files_below(const QString& folder) {
  QStringList files;
  // Hidden files are included so that a leftover with a leading dot would show. Folders are not
  // listed: an empty result means no files, not that no folder is left, which is why
  // update_folders() is checked separately.
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) files << QDir(folder).relativeFilePath(it.next());
  // QDirIterator gives no guaranteed order, and the callers compare whole lists.
  files.sort();
  return files;
}

// Returns folder names without their path, so callers prepend the parent again. A plain file with
// the same prefix is not listed.
QStringList update_folders(const QString& parent) {
  return QDir(parent).entryList({WINDOWS_UPDATER_TEMP_PREFIX_V0 + "*"}, QDir::Dirs | QDir::NoDotAndDotDot);
}

// Moves both the access and the modification time into the past. Call it after the last write into
// a folder, since creating or removing an entry renews the folder's modification time. A failing
// QVERIFY leaves only this helper: the failure is recorded but the calling test goes on.
void set_age(const QString& path, qint64 seconds) {
  const qint64 when = QDateTime::currentSecsSinceEpoch() - seconds;
  const utimbuf times{static_cast<time_t>(when), static_cast<time_t>(when)};
  QVERIFY(::utime(QFile::encodeName(path).constData(), &times) == 0);
}

// With the defaults, the manifest describes exactly SETUP_BYTES: 300000 bytes and their digest. A
// test overrides only the field it wants to be wrong. The designated initialisers must follow the
// order in which the members are declared.
WindowsUpdateManifestV0 manifest_for(const QString& url, qint64 size = SETUP_BYTES.size(), const QString& digest = SETUP_DIGEST) {
  return {.schema_version = 1,
          .product = "Zorva Juvane",
          .platform = "windows",
          .version = "2.2.1",
          .min_version = "",
          .download_url = url,
          .sha256 = digest,
          .size = size,
          .release_notes = "",
          .published_at = "",
          .mandatory = false};
}

}  // namespace

class TestUpdateInstall : public QObject {
  Q_OBJECT

  download_fixture::DownloadServer fixture_;
  // Removed with all its content when the test object is destroyed. tmp_ is a subfolder of it that
  // tests empty at will; files placed directly in temp_ survive that and are not seen by
  // files_below(tmp_).
  QTemporaryDir temp_;
  QString tmp_;

  // The result keeps a pointer to the given verifier, which therefore has to live as long as the
  // options. The downloader is moved into the lambda's own capture, so nothing refers to a
  // temporary.
  UpdateDownloadOptions options(VerifierStandIn& verifier) {
    UpdateDownloadOptions result;
    result.downloader = [downloader = fixture_.downloader()](const QString& url, const QString& destination,
                                                              const toolbox_windows_installer_service::DownloadOptions& o) {
      return downloader.download(url, destination, o);
    };
    result.authenticode_verify = verifier.verifier();
    // Two different rules apply to the address. The publisher's domain also lets subdomains
    // through, whereas the list of download hosts is matched exactly: dl.localhost passes the
    // first and is refused by the second, as one of the rows below shows.
    result.publisher_domain = "localhost";
    result.download_hosts = {"localhost", "127.0.0.1"};
    result.timeout = 20;
    return result;
  }

  // The folder is created again at once because TMPDIR keeps pointing at it, and the update
  // folders are made inside it.
  void empty_tmp() {
    QDir(tmp_).removeRecursively();
    QVERIFY(QDir().mkpath(tmp_));
  }

  // A verified setup in an update folder of its own.
  QString setup_on_disk() {
    // The folder is a real update folder below tmp_, so empty_tmp() has to be called before this
    // and not after. The path returned is empty if the file could not be written.
    const QString folder = make_windows_updater_temp_dir_v0();
    const QString setup = windows_updater_setup_paths_v0(folder).first;
    if (!test_support::write_file(setup, SETUP_BYTES)) return {};
    return setup;
  }

 private Q_SLOTS:
  // Qt Test runs this once before the other slots; the routes and the environment set here are
  // shared by all of them.
  void initTestCase() {
    QVERIFY(fixture_.start());
    QVERIFY(temp_.isValid());
    tmp_ = temp_.filePath("tmp");
    QVERIFY(QDir().mkpath(tmp_));
    // Has to be set before the first update folder is made: it sends those folders into tmp_,
    // where the tests can count them and empty the place without touching the system's own
    // temporary folder.
    qputenv("TMPDIR", tmp_.toUtf8());
    qputenv("ZORVA_SKIP_DOWNLOAD_DIAG", "1");
    auto& server = fixture_.server();
    server.set_route("/setup.exe", HttpsRoute::text(200, "OK", SETUP_BYTES));
    // 299990 bytes where the manifest announces 300000.
    HttpsRoute short_body = HttpsRoute::text(200, "OK", SETUP_BYTES.left(SETUP_BYTES.size() - 10));
    server.set_route("/short.exe", short_body);
    // 300010 bytes, sent without a Content-Length: the surplus is not announced and can only be
    // noticed from the bytes that arrive.
    HttpsRoute long_body = HttpsRoute::text(200, "OK", SETUP_BYTES + "0123456789");
    long_body.send_content_length = false;
    server.set_route("/long.exe", long_body);
    server.set_route("/missing.exe", HttpsRoute::text(404, "Not Found", "absent"));
    server.set_route("/to-second-host", HttpsRoute::redirect(fixture_.url("/setup.exe", "127.0.0.1").toUtf8()));
    server.set_route("/to-third-host", HttpsRoute::redirect(fixture_.url("/setup.exe", "127.0.0.2").toUtf8()));
    // 300000 bytes in chunks of 16384 make 19 chunks. With 20 ms between them the transfer lasts
    // some hundreds of milliseconds, enough for a cancellation to fall in the middle of it.
    HttpsRoute slow = HttpsRoute::text(200, "OK", SETUP_BYTES);
    slow.chunk_bytes = 16384;
    slow.chunk_delay_ms = 20;
    server.set_route("/slow.exe", slow);
  }

  void texts_and_constants() {
    // The switches are spelled out again here and in the launch tests instead of being taken from
    // the constant, so that a change to the constant cannot pass unnoticed.
    QCOMPARE(WINDOWS_UPDATER_SETUP_SWITCHES_V0, QStringList({"/SILENT", "/NORESTART", "/CLOSEAPPLICATIONS", "/ZORVAUPDATE"}));
    QCOMPARE(WINDOWS_UPDATER_DOWNLOAD_HOSTS_V0,
             QStringList({installer_release_configuration::PUBLISHER_DOMAIN, "www." + installer_release_configuration::PUBLISHER_DOMAIN}));
    QCOMPARE(WINDOWS_UPDATER_MAX_SETUP_BYTES_V0, 500LL * 1024 * 1024);
    QCOMPARE(MSG_INSTALL_READY_FR_V0,
             QString("La mise à jour est prête à être installée.\nZorva va se fermer puis redémarrer automatiquement."));
    // These French texts must use the typographic apostrophe; the straight one has to be absent as
    // well, so a mixture of the two also fails.
    for (const QString& text : {MSG_VERIFY_FAILED_FR_V0, MSG_PREINSTALL_VERIFY_FAILED_FR_V0, MSG_INSTALL_START_FAILED_FR_V0}) {
      QVERIFY2(text.contains(u'’') && !text.contains(u'\''), qPrintable(text));
    }
  }

  void download_and_verify_data() {
    // Every row must stream its values in the order of these columns and with exactly their types.
    // That is why a zero size is written qint64(0) and the signature is turned into an int.
    QTest::addColumn<QString>("url");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("digest");
    QTest::addColumn<int>("signature");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("technical");  // a prefix
    QTest::addColumn<QString>("flags");      // size, sha256, authenticode, signer, ready as 0/1
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<int>("requests");

    const QString setup = fixture_.url("/setup.exe");
    const qint64 size = SETUP_BYTES.size();
    const int trusted = int(Signature::trusted);
    const QStringList to_download{"download"};
    // One request, every flag set, and the complete order: the reference that the other rows
    // depart from by one detail.
    QTest::newRow("verified") << setup << size << SETUP_DIGEST << trusted << "success" << "ready_for_install" << "11111"
                              << FULL_ORDER << 1;
    // A manifest digest is accepted in capitals and with blanks around it; the comparison must not
    // depend on how it was typed.
    QTest::newRow("digest in capitals, blanks around") << setup << size << " " + SETUP_DIGEST.toUpper() + " " << trusted
                                                       << "success" << "ready_for_install" << "11111" << FULL_ORDER << 1;
    // Two requests are counted: the one answered by the redirect and the one for the file itself.
    QTest::newRow("redirect to the second download host") << fixture_.url("/to-second-host") << size << SETUP_DIGEST << trusted
                                                           << "success" << "ready_for_install" << "11111" << FULL_ORDER << 2;
    // A wrong length is found while the download step is being concluded, so "size" is not
    // recorded. It still counts as a failed verification and not as a network error, which decides
    // the message shown to the user.
    QTest::newRow("fewer bytes than the manifest") << fixture_.url("/short.exe") << size << SETUP_DIGEST << trusted
                                                   << "verify_failed" << "download_size_" << "00000" << to_download << 1;
    QTest::newRow("more bytes than the manifest") << fixture_.url("/long.exe") << size << SETUP_DIGEST << trusted
                                                  << "verify_failed" << "download_size_" << "00000" << to_download << 1;
    // One byte above the cap is enough to refuse. The manifest is judged before any connection: no
    // step is recorded and the server sees no request.
    QTest::newRow("manifest size above the cap") << setup << WINDOWS_UPDATER_MAX_SETUP_BYTES_V0 + 1 << SETUP_DIGEST << trusted
                                                 << "verify_failed" << "manifest_size_above_cap" << "00000" << QStringList{} << 0;
    QTest::newRow("manifest size zero") << setup << qint64(0) << SETUP_DIGEST << trusted << "verify_failed"
                                        << "manifest_size_non_positive" << "00000" << QStringList{} << 0;
    QTest::newRow("address outside the publisher's domain") << fixture_.url("/setup.exe", "127.0.0.2") << size << SETUP_DIGEST
                                                            << trusted << "network_error" << "host_not_allowed_download_url"
                                                            << "00000" << QStringList{} << 0;
    QTest::newRow("plain http") << QString(setup).replace("https:", "http:") << size << SETUP_DIGEST << trusted
                                << "network_error" << "non_https_download_url" << "00000" << QStringList{} << 0;
    // Here "download" is recorded although no request is made: the address passes the check of the
    // publisher's domain and the downloader then rejects the host.
    QTest::newRow("subdomain: not a download host") << QString(setup).replace("//localhost", "//dl.localhost") << size
                                                    << SETUP_DIGEST << trusted << "network_error" << "url_rejected:"
                                                    << "00000" << to_download << 0;
    // The single request is the one that got the redirect; the third host must never be asked for
    // the file.
    QTest::newRow("redirect to a third host") << fixture_.url("/to-third-host") << size << SETUP_DIGEST << trusted
                                              << "network_error" << "redirect_" << "00000" << to_download << 1;
    QTest::newRow("http status 404") << fixture_.url("/missing.exe") << size << SETUP_DIGEST << trusted << "network_error"
                                     << "download_failed:" << "00000" << to_download << 1;
    // A well-formed digest that belongs to other bytes. The flags read 10000: the size was right,
    // and the signature is not looked at once the digest has failed.
    QTest::newRow("digest of other bytes") << setup << size << QString(64, 'a') << trusted << "verify_failed"
                                           << "sha256_mismatch" << "10000" << QStringList{"download", "size", "sha256"} << 1;
    // A truncated digest matches nothing, even though its 63 characters are the right ones. It is
    // refused at the comparison, after the download, and not when the manifest is read.
    QTest::newRow("digest of 63 characters") << setup << size << SETUP_DIGEST.left(63) << trusted << "verify_failed"
                                             << "sha256_mismatch" << "10000" << QStringList{"download", "size", "sha256"} << 1;
    // Flags 11000: size and digest hold, the signature does not, and the signer is then not
    // examined.
    QTest::newRow("signature refused") << setup << size << SETUP_DIGEST << int(Signature::untrusted) << "verify_failed"
                                       << "authenticode_trust:WinVerifyTrust:0x800B0100" << "11000"
                                       << QStringList{"download", "size", "sha256", "authenticode"} << 1;
    // Flags 11100: a valid signature is not enough, the signer has to be the publisher. This is
    // the last step that can refuse before "ready".
    QTest::newRow("trusted file of another publisher") << setup << size << SETUP_DIGEST << int(Signature::other_publisher)
                                                       << "verify_failed" << "signer_mismatch:signer_mismatch" << "11100"
                                                       << QStringList{"download", "size", "sha256", "authenticode", "signer"} << 1;
  }

  void download_and_verify() {
    QFETCH(QString, url);
    QFETCH(qint64, size);
    QFETCH(QString, digest);
    QFETCH(int, signature);
    QFETCH(QString, status);
    QFETCH(QString, technical);
    QFETCH(QString, flags);
    QFETCH(QStringList, order);
    QFETCH(int, requests);
    // Both resets are needed because the rows share the server and the folder: the counts of
    // requests and of update folders below must belong to this row alone.
    empty_tmp();
    fixture_.server().reset_counts();
    VerifierStandIn verifier;
    verifier.kind = Signature(signature);
    UpdateDownloadOptions given = options(verifier);
    QStringList phases;
    // Starts below zero so that a progress callback that never came is not mistaken for one that
    // reported 0 bytes.
    qint64 last_done = -1;
    given.phase_callback = [&phases](const QString& phase) { phases << phase; };
    given.progress_callback = [&last_done](qint64 done, qint64) { last_done = done; };

    const WindowsUpdateDownloadVerifyResultV0 result = download_and_verify_windows_update_v0(manifest_for(url, size, digest), given);

    QCOMPARE(result.status, status);
    // Only the beginning is compared, as several rows give just a prefix such as "redirect_" or
    // "download_failed:". The whole text is printed on a failure.
    QVERIFY2(result.technical.startsWith(technical), qPrintable(result.technical));
    // The five flags are joined into one string, so that a failure shows all of them at once, for
    // example 11000 against 11100.
    const QString seen = QString("%1%2%3%4%5").arg(int(result.size_ok)).arg(int(result.sha256_ok)).arg(int(result.authenticode_ok))
                             .arg(int(result.signer_ok)).arg(int(result.ready_for_install));
    QCOMPARE(seen, flags);
    QCOMPARE(result.validation_order, order);
    QCOMPARE(int(fixture_.server().requests().size()), requests);
    // The verifier is expected exactly once when the order reaches "authenticode" and not at all
    // otherwise: a file with a wrong size or digest must not get that far.
    const bool verifier_reached = order.contains("authenticode");
    QCOMPARE(verifier.calls.size(), verifier_reached ? 1 : 0);
    // On a failure from the digest step on, the reported digest is that of the bytes received, not
    // the one the manifest asked for. The row with 64 times "a" tells the two apart.
    if (order.contains("sha256") && result.status != "success") QCOMPARE(result.sha256_hex, SETUP_DIGEST);

    const QStringList folders = update_folders(tmp_);
    if (status == "success") {
      QCOMPARE(result.message_fr, MSG_DOWNLOAD_VERIFY_OK_FR_V0);
      QCOMPARE(result.sha256_hex, SETUP_DIGEST);
      QCOMPARE(result.bytes_downloaded, size);
      QCOMPARE(phases, QStringList({"download", "verify"}));
      QCOMPARE(last_done, size);
      // value(0) gives an empty string if no folder was found, so the comparison fails normally
      // instead of reading past the end of the list.
      QCOMPARE(result.downloaded_path, windows_updater_setup_paths_v0(tmp_ + "/" + folders.value(0)).first);
      QCOMPARE(test_support::read_file(result.downloaded_path), SETUP_BYTES);
      // Exactly one file remains: the partial file has to be gone as well.
      QCOMPARE(files_below(tmp_), QStringList{folders.value(0) + "/" + WINDOWS_UPDATER_PUBLIC_SETUP_NAME_V0});
      return;
    }
    // A refused setup must not be offered by path, and its bytes must not stay on disk either.
    QVERIFY(result.downloaded_path.isEmpty());
    QCOMPARE(result.message_fr, status == "verify_failed" ? MSG_VERIFY_FAILED_FR_V0 : MSG_DOWNLOAD_FAILED_FR_V0);
    QCOMPARE(files_below(tmp_), QStringList{});
    // A refused download leaves no folder; a refused address or verification leaves the emptied
    // folder to the clean-up of obsolete folders.
    const bool folder_removed = status == "network_error" && order.contains("download");
    // For example, status 404 leaves 0 folders, while a zero manifest size or a wrong digest
    // leaves 1, without any file in it.
    QCOMPARE(folders.size(), folder_removed ? 0 : 1);
  }

  void download_into_a_given_folder_clears_leftovers() {
    empty_tmp();
    const QString folder = tmp_ + "/given";
    QVERIFY(QDir().mkpath(folder));
    const auto [setup, partial] = windows_updater_setup_paths_v0(folder);
    // Leftovers of an earlier attempt under both names. The download that follows ends in a 404,
    // so nothing new can replace them: if they are gone, they were deleted.
    QVERIFY(test_support::write_file(setup, "old"));
    QVERIFY(test_support::write_file(partial, "old"));
    VerifierStandIn verifier;
    UpdateDownloadOptions given = options(verifier);
    given.temp_dir = folder;
    const auto result = download_and_verify_windows_update_v0(manifest_for(fixture_.url("/missing.exe")), given);
    QCOMPARE(result.status, "network_error");
    QVERIFY(!QFile::exists(setup) && !QFile::exists(partial));
    QVERIFY(QDir(folder).exists());  // not owned: kept
  }

  void cancelled_download_leaves_nothing() {
    empty_tmp();
    VerifierStandIn verifier;
    UpdateDownloadOptions given = options(verifier);
    bool progressed = false;
    // Stays true once the first bytes have arrived. The cancellation therefore falls after the
    // start of the transfer, and the slow route makes sure that it falls before the end.
    given.progress_callback = [&progressed](qint64 done, qint64) { progressed = progressed || done > 0; };
    given.cancel_check = [&progressed] { return progressed; };
    const auto result = download_and_verify_windows_update_v0(manifest_for(fixture_.url("/slow.exe")), given);
    QCOMPARE(result.status, "cancelled");
    QCOMPARE(result.technical, "cancelled");
    QCOMPARE(result.message_fr, MSG_DOWNLOAD_FAILED_FR_V0);
    // Fewer than 300000 bytes shows that the transfer was really interrupted and not merely
    // reported as cancelled when complete.
    QVERIFY(result.bytes_downloaded < SETUP_BYTES.size());
    // A cancelled download removes the folder itself, as a failed one does, and not only its
    // content.
    QCOMPARE(update_folders(tmp_), QStringList{});
    QVERIFY(verifier.calls.isEmpty());
  }

  void downloader_path_outside_the_folder_is_refused() {
    empty_tmp();
    // Placed beside tmp_ and not inside it, so this file does not disturb the check that tmp_
    // holds no file at the end.
    const QString elsewhere = temp_.filePath("elsewhere.exe");
    VerifierStandIn verifier;
    UpdateDownloadOptions given = options(verifier);
    given.downloader = [elsewhere](const QString&, const QString& destination, const toolbox_windows_installer_service::DownloadOptions&) {
      // Correct bytes are written in both places and success is reported; only the returned path
      // is wrong. The refusal can then come from nothing but the path, and the file at the
      // expected destination must be deleted too.
      test_support::write_file(destination, SETUP_BYTES);
      test_support::write_file(elsewhere, SETUP_BYTES);
      toolbox_windows_installer_service::WindowsDownloadResult result;
      result.success = true;
      result.path = elsewhere;
      result.bytes_downloaded = SETUP_BYTES.size();
      return result;
    };
    const auto result = download_and_verify_windows_update_v0(manifest_for(fixture_.url("/setup.exe")), given);
    QCOMPARE(result.status, "verify_failed");
    QCOMPARE(result.technical, "path_escape");
    // Stops before "size": the path is checked before the file is examined in any way.
    QCOMPARE(result.validation_order, QStringList{"download"});
    QCOMPARE(files_below(tmp_), QStringList{});
    QVERIFY(verifier.calls.isEmpty());
  }

  // This machine's own verifier refuses every file: nothing unverifiable is ever kept.
  void real_verifier_refuses_here() {
    empty_tmp();
    VerifierStandIn unused;
    UpdateDownloadOptions given = options(unused);
    // An empty function selects the real verifier; the one passed to options() is never called.
    given.authenticode_verify = {};
    const auto result = download_and_verify_windows_update_v0(manifest_for(fixture_.url("/setup.exe")), given);
    QCOMPARE(result.status, "verify_failed");
    QCOMPARE(result.technical, "authenticode_trust:not_windows");
    // The digest was right, so the refusal comes from the signature step alone and still leads to
    // the file being deleted.
    QVERIFY(result.sha256_ok && !result.authenticode_ok);
    QCOMPARE(files_below(tmp_), QStringList{});
  }

  void reverify_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<qint64>("expected_size");
    QTest::addColumn<int>("signature");
    QTest::addColumn<bool>("delete_on_failure");
    QTest::addColumn<QString>("technical");
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<bool>("file_left");

    const qint64 size = SETUP_BYTES.size();
    const int trusted = int(Signature::trusted);
    // The same steps as after a download, with "reverify" in the place of "download".
    const QStringList reverified{"reverify", "size", "sha256", "authenticode", "signer", "ready"};
    QTest::newRow("unchanged") << "" << size << trusted << true << "reverified_ready" << reverified << true;
    QTest::newRow("removed") << "remove" << size << trusted << true << "missing_before_install" << QStringList{"reverify"} << false;
    // An expected size of zero is refused before the file is measured, yet the untouched setup is
    // deleted like any other refused one.
    QTest::newRow("expected size zero") << "" << qint64(0) << trusted << true << "invalid_expected_size" << QStringList{"reverify"}
                                        << false;
    // With one byte more the text reads "size_mismatch:300001!=300000": the size found first, then
    // the size expected.
    QTest::newRow("one byte appended") << "append" << size << trusted << true << QString("size_mismatch:%1!=%2").arg(size + 1).arg(size)
                                       << QStringList{"reverify", "size"} << false;
    // Only the digest can notice this change, which is the reason for computing it again just
    // before the installation.
    QTest::newRow("same size, other bytes") << "flip" << size << trusted << true << "sha256_mismatch"
                                            << QStringList{"reverify", "size", "sha256"} << false;
    // The same change as the row above, with deletion turned off: the verdict is identical and the
    // file stays.
    QTest::newRow("other bytes, kept when asked") << "flip" << size << trusted << false << "sha256_mismatch"
                                                  << QStringList{"reverify", "size", "sha256"} << true;
    QTest::newRow("signature refused") << "" << size << int(Signature::untrusted) << true
                                       << "authenticode_trust:WinVerifyTrust:0x800B0100"
                                       << QStringList{"reverify", "size", "sha256", "authenticode"} << false;
    QTest::newRow("another publisher") << "" << size << int(Signature::other_publisher) << true << "signer_mismatch:signer_mismatch"
                                       << QStringList{"reverify", "size", "sha256", "authenticode", "signer"} << false;
  }

  void reverify() {
    QFETCH(QString, change);
    QFETCH(qint64, expected_size);
    QFETCH(int, signature);
    QFETCH(bool, delete_on_failure);
    QFETCH(QString, technical);
    QFETCH(QStringList, order);
    QFETCH(bool, file_left);
    empty_tmp();
    const QString setup = setup_on_disk();
    // A partial file next to the setup, to see whether a refusal clears both names.
    QVERIFY(test_support::write_file(setup + ".part", "partial"));
    QByteArray bytes = SETUP_BYTES;
    if (change == "append") bytes += 'x';
    // Flipping the lowest bit of one byte changes the digest and leaves the length at 300000.
    if (change == "flip") bytes[100] = char(bytes[100] ^ 1);
    QVERIFY(test_support::write_file(setup, bytes));
    // Removed after the partial file was written, so that one is left alone in the folder.
    if (change == "remove") QVERIFY(QFile::remove(setup));
    VerifierStandIn verifier;
    verifier.kind = Signature(signature);

    // The digest is passed in capitals in every row, so the unchanged file passes only if case is
    // ignored.
    const auto result = reverify_windows_update_installer_v0(setup, expected_size, SETUP_DIGEST.toUpper(), verifier.verifier(),
                                                             delete_on_failure);

    QCOMPARE(result.technical, technical);
    QCOMPARE(result.validation_order, order);
    QCOMPARE(QFile::exists(setup), file_left);
    if (technical == "reverified_ready") {
      QCOMPARE(result.status, "success");
      QCOMPARE(result.message_fr, MSG_INSTALL_READY_FR_V0);
      QCOMPARE(result.downloaded_path, setup);
      QVERIFY(result.size_ok && result.sha256_ok && result.authenticode_ok && result.signer_ok && result.ready_for_install);
    } else {
      QCOMPARE(result.status, "verify_failed");
      QCOMPARE(result.message_fr, MSG_PREINSTALL_VERIFY_FAILED_FR_V0);
      QVERIFY(!result.ready_for_install);
      QVERIFY(result.downloaded_path.isEmpty());
      // Setup and partial file share their fate: both deleted on a refusal, both kept when
      // deletion is off. The exception is the missing setup, where the partial file stays.
      QCOMPARE(QFile::exists(setup + ".part"), file_left || change == "remove");  // nothing removed when missing
    }
  }

  void arming() {
    // A relative path is given and the absolute one expected, so that a later change of the
    // current folder cannot redirect the installation. No file exists there: arming only records
    // the values.
    const QString relative = QDir::current().relativeFilePath(temp_.filePath("x/" + WINDOWS_UPDATER_PUBLIC_SETUP_NAME_V0));
    // The digest comes back in lower case, and both digest and version without the blanks around
    // them.
    const auto pending = arm_windows_update_pending_install_v0(relative, 42, " " + SETUP_DIGEST.toUpper() + " ", " 2.2.1 ");
    QCOMPARE(pending.setup_path, temp_.filePath("x/" + WINDOWS_UPDATER_PUBLIC_SETUP_NAME_V0));
    QCOMPARE(pending.expected_size, 42);
    QCOMPARE(pending.expected_sha256, SETUP_DIGEST);
    QCOMPARE(pending.remote_version, "2.2.1");
    QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$").match(pending.armed_at_utc).hasMatch(),
             qPrintable(pending.armed_at_utc));
    const QDateTime armed = QDateTime::fromString(pending.armed_at_utc, Qt::ISODate);
    // Five seconds leave room for a slow machine, while a local time labelled as UTC would be off
    // by far more in most time zones.
    QVERIFY(qAbs(armed.secsTo(QDateTime::currentDateTimeUtc())) < 5);
  }

  void setup_argument_list() {
    const QString folder = temp_.filePath("argv");
    const QString setup = folder + "/" + WINDOWS_UPDATER_PUBLIC_SETUP_NAME_V0;
    // The first element is the absolute path of the setup, followed by the four switches in this
    // fixed order.
    QCOMPARE(build_windows_update_setup_argv_v0(QDir::current().relativeFilePath(setup)),
             QStringList({setup, "/SILENT", "/NORESTART", "/CLOSEAPPLICATIONS", "/ZORVAUPDATE"}));
    // The name is compared without regard to case; 5 is the path plus the four switches.
    QCOMPARE(build_windows_update_setup_argv_v0(folder + "/zorva-juvane_pj_v2_setup.EXE").size(), 5);
    // A wrong name, the name of the partial file, and the right name with a switch glued to it:
    // the whole file name has to match, not just its beginning.
    for (const QString& name : QStringList{"setup.exe", "Zorva-juvane_PJ_V2_Setup.exe.part", "Zorva-juvane_PJ_V2_Setup.exe /S"}) {
      // Caught by hand and not with QVERIFY_THROWS_EXCEPTION because the error's code is compared
      // as well.
      try {
        build_windows_update_setup_argv_v0(folder + "/" + name);
        QFAIL(qPrintable(name));
      } catch (const WindowsUpdaterError& error) {
        QCOMPARE(error.code(), "unexpected_setup_name");
      }
    }
  }

  void launch() {
    empty_tmp();
    const QString setup = setup_on_disk();
    const QStringList expected{setup, "/SILENT", "/NORESTART", "/CLOSEAPPLICATIONS", "/ZORVAUPDATE"};

    RecordingStarter accepting;
    auto result = launch_windows_update_setup_v0(setup, &accepting);
    QVERIFY(result.started);
    QCOMPARE(result.technical, "started");
    QVERIFY(result.message_fr.isEmpty());
    QCOMPARE(result.argv, expected);
    QCOMPARE(accepting.requests.size(), 1u);
    QCOMPARE(arguments_of(accepting.requests[0]), expected);
    // Isolation is asked for at the first attempt; the next case shows when it is given up.
    QVERIFY(accepting.requests[0].isolated);
    QCOMPARE(QString::fromStdWString(accepting.requests[0].working_directory), QFileInfo(setup).absolutePath());
    QVERIFY(QFile::exists(setup));  // the setup runs from it

    // When isolation is not supported, the same command is tried once more without it. Two
    // requests are expected, the first isolated and the second not, with identical arguments.
    RecordingStarter refusing(RecordingStarter::Mode::refuse_isolation);
    result = launch_windows_update_setup_v0(setup, &refusing);
    QVERIFY(result.started);
    QCOMPARE(refusing.requests.size(), 2u);
    QVERIFY(refusing.requests[0].isolated && !refusing.requests[1].isolated);
    QCOMPARE(arguments_of(refusing.requests[1]), expected);

    RecordingStarter failing(RecordingStarter::Mode::fail);
    result = launch_windows_update_setup_v0(setup, &failing);
    QVERIFY(!result.started);
    // The technical text names the kind of error, not its message: the "CreateProcessW: 2" thrown
    // by the starter does not appear in it.
    QCOMPARE(result.technical, "popen:StartFailed");
    QCOMPARE(result.message_fr, MSG_INSTALL_START_FAILED_FR_V0);

    // Shared by the two refusals below, which must both happen before anything is started; its
    // list is checked once at the end.
    RecordingStarter unused;
    const QString renamed = QFileInfo(setup).absolutePath() + "/other.exe";
    // A copy with the same bytes, so that the name is the only reason for the refusal.
    QVERIFY(QFile::copy(setup, renamed));
    result = launch_windows_update_setup_v0(renamed, &unused);
    QCOMPARE(result.technical, "unexpected_setup_name");
    QVERIFY(result.argv.isEmpty());
    QVERIFY(QFile::remove(setup));
    result = launch_windows_update_setup_v0(setup, &unused);
    QCOMPARE(result.technical, "missing_setup");
    // The arguments are already filled in here, unlike with a wrong name: the name is checked
    // while they are built, the existence of the file afterwards.
    QCOMPARE(result.argv, expected);
    QCOMPARE(result.message_fr, MSG_INSTALL_START_FAILED_FR_V0);
    QVERIFY(unused.requests.empty());
  }

  // The system's starter: the program runs detached in its folder, its streams on the null device.
  void system_starter_runs_detached() {
    empty_tmp();
    const QString folder = make_windows_updater_temp_dir_v0();
    const QString setup = windows_updater_setup_paths_v0(folder).first;
    const QString report = temp_.filePath("started.txt");
    // The wait below looks for this file, so one that was already there would end it too early.
    QFile::remove(report);
    // A shell script in the place of the setup. $$ stays the process id of the main shell even
    // inside $( ), so its own streams are read and not the pipe of the substitution; this is done
    // before the output goes to the report. The report is written under another name and then
    // renamed, so it is complete as soon as it exists.
    QVERIFY(test_support::write_file(
        setup, QString("#!/bin/sh\nstreams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                       "{ pwd; echo \"$@\"; echo \"$streams\"; } > '%1.tmp'\n"
                       "mv '%1.tmp' '%1'\n").arg(report).toUtf8()));
    // The file was written as plain data; without the execute permission the system could not
    // start it.
    QVERIFY(QFile::setPermissions(setup, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const auto result = launch_windows_update_setup_v0(setup);
    QVERIFY2(result.started, qPrintable(result.technical));
    // The launch returns without waiting for the program, so its report has to be polled for, up
    // to 10 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(report), 10000);
    QCOMPARE(QString::fromUtf8(test_support::read_file(report)).split('\n', Qt::SkipEmptyParts),
             QStringList({folder, "/SILENT /NORESTART /CLOSEAPPLICATIONS /ZORVAUPDATE", "/dev/null", "/dev/null", "/dev/null"}));
  }

  void temp_files_cleanup() {
    empty_tmp();
    const QString folder = make_windows_updater_temp_dir_v0();
    QVERIFY(QFileInfo(folder).fileName().startsWith(WINDOWS_UPDATER_TEMP_PREFIX_V0));
    // Confirms that the folders really follow TMPDIR, on which the counts in the other tests
    // depend.
    QCOMPARE(QFileInfo(folder).absolutePath(), QFileInfo(tmp_).absoluteFilePath());
    const auto [setup, partial] = windows_updater_setup_paths_v0(folder);
    QCOMPARE(partial, setup + ".part");
    const QString notes = folder + "/notes.txt";
    for (const QString& path : {setup, partial, notes}) QVERIFY(test_support::write_file(path, "x"));
    // Even a path named explicitly is deleted only if it is the setup or its partial file; the
    // notes are in the list and stay.
    cleanup_windows_update_temp_files_v0({setup, partial, notes});
    QCOMPARE(files_below(folder), QStringList{"notes.txt"});
    // The setup is recognised in capitals as well, here by searching the folder and not from a
    // list of paths.
    QVERIFY(test_support::write_file(folder + "/ZORVA-JUVANE_PJ_V2_SETUP.EXE", "x"));
    cleanup_windows_update_temp_files_v0({}, folder);
    QCOMPARE(files_below(folder), QStringList{"notes.txt"});  // something else inside: the folder stays
    QVERIFY(QFile::remove(notes));
    // Once the notes are gone, the folder holds nothing but files of the updater, so this time it
    // is removed with them.
    QVERIFY(test_support::write_file(partial, "x"));
    cleanup_windows_update_temp_files_v0({}, folder);
    QVERIFY(!QDir(folder).exists());
    const QString foreign = tmp_ + "/other_folder";
    QVERIFY(test_support::write_file(foreign + "/" + WINDOWS_UPDATER_PUBLIC_SETUP_NAME_V0, "x"));
    cleanup_windows_update_temp_files_v0({}, foreign);  // not an update folder: left alone
    QVERIFY(QFile::exists(foreign + "/" + WINDOWS_UPDATER_PUBLIC_SETUP_NAME_V0));
  }

  void obsolete_folders_cleanup() {
    const QString parent = temp_.filePath("cleanup");
    QDir(parent).removeRecursively();
    // One hour beyond the limit, so that the time the test itself takes does not matter.
    const qint64 old_age = WINDOWS_UPDATER_TEMP_MAX_AGE_SECONDS_V0 + 3600;
    const auto make = [&parent](const QString& name, const QStringList& files) {
      const QString folder = parent + "/" + name;
      QDir().mkpath(folder);
      for (const QString& file : files) test_support::write_file(folder + "/" + file, "x");
      return folder;
    };
    const QString setup = WINDOWS_UPDATER_PUBLIC_SETUP_NAME_V0;
    const QString stale = make("zorva_win_upd_stale", {setup, setup + ".part"});
    const QString stale_empty = make("zorva_win_upd_empty", {});
    // Expected to lose its setup and keep the journal, and with it the folder.
    const QString other_file = make("zorva_win_upd_other", {setup, "journal.txt"});
    const QString armed = make("zorva_win_upd_armed", {setup});
    const QString young = make("zorva_win_upd_young", {setup});
    const QString unprefixed = make("zorva_other", {setup});
    const QString plain_file = parent + "/zorva_win_upd_file";
    QVERIFY(test_support::write_file(plain_file, "x"));
    // Done after all the files are written, because each new entry would make its folder young
    // again. The files inside keep their fresh times: the age of the folder is what counts.
    for (const QString& path : {stale, stale_empty, other_file, armed, unprefixed, plain_file}) set_age(path, old_age);
    set_age(young, 60);

    // The 2 are the stale folder and the empty one. The folder with the journal is partly cleared
    // but not counted, since it still exists. The armed folder is protected through the path of
    // its setup, and the empty entry in the list must not protect or match anything.
    QCOMPARE(cleanup_obsolete_windows_updater_temps_v0(parent, WINDOWS_UPDATER_TEMP_MAX_AGE_SECONDS_V0,
                                                       {"", armed + "/" + setup}),
             2);
    QVERIFY(!QDir(stale).exists() && !QDir(stale_empty).exists());
    QCOMPARE(files_below(other_file), QStringList{"journal.txt"});
    QVERIFY(QFile::exists(armed + "/" + setup));
    QVERIFY(QFile::exists(young + "/" + setup));
    QVERIFY(QFile::exists(unprefixed + "/" + setup));
    QVERIFY(QFile::exists(plain_file));

    // The time given as "now" decides the age: seen from far enough ahead, the young one goes too.
    const qint64 later = QDateTime::currentSecsSinceEpoch() + WINDOWS_UPDATER_TEMP_MAX_AGE_SECONDS_V0;
    QCOMPARE(cleanup_obsolete_windows_updater_temps_v0(parent, WINDOWS_UPDATER_TEMP_MAX_AGE_SECONDS_V0, {armed}, later), 1);
    QVERIFY(!QDir(young).exists());
    QVERIFY(QDir(armed).exists());

    // A missing parent, or a file in its place, counts as nothing to clean and is not an error.
    QCOMPARE(cleanup_obsolete_windows_updater_temps_v0(parent + "/absent"), 0);
    QCOMPARE(cleanup_obsolete_windows_updater_temps_v0(plain_file), 0);
  }

  void digest_comparison_data() {
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<bool>("equal");
    QTest::newRow("equal") << SETUP_DIGEST << SETUP_DIGEST << true;
    QTest::newRow("upper case and blanks") << " " + SETUP_DIGEST.toUpper() + "\n" << SETUP_DIGEST << true;
    // The last digit becomes 1 if it was 0 and 0 otherwise, so the two differ in exactly one place
    // whatever the digest is.
    QTest::newRow("last digit differs") << SETUP_DIGEST << SETUP_DIGEST.left(63) + (SETUP_DIGEST.endsWith('0') ? "1" : "0") << false;
    // Both sides are the same text here and in the two rows below, and still not equal: only 64
    // characters make a digest. Without that rule, two absent digests would match each other.
    QTest::newRow("63 characters") << SETUP_DIGEST.left(63) << SETUP_DIGEST.left(63) << false;
    QTest::newRow("65 characters") << SETUP_DIGEST + "a" << SETUP_DIGEST + "a" << false;
    QTest::newRow("both empty") << "" << "" << false;
  }

  void digest_comparison() {
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(bool, equal);
    QCOMPARE(secure_sha256_equal_v0(left, right), equal);
  }

  void file_digest() {
    const QString path = temp_.filePath("digest.bin");
    // 3 MiB plus 17 bytes, 3145745 in all: a reader that works in blocks has to handle several
    // full ones and a short last one.
    const QByteArray bytes = download_fixture::payload((3 << 20) + 17);  // more than one chunk
    QVERIFY(test_support::write_file(path, bytes));
    QCOMPARE(sha256_file_hex_v0(path), download_fixture::sha256_hex(bytes));
    // An unreadable file raises an error and does not give the digest of no bytes, which would
    // look like a normal result.
    QVERIFY_THROWS_EXCEPTION(zorva_file_digest::FileReadError, sha256_file_hex_v0(temp_.filePath("absent.bin")));
  }

  void download_address() {
    // Blanks around the address are dropped, and the cleaned address is what comes back.
    QCOMPARE(validate_windows_update_download_url_v0(" https://www.zorva-solutions.example/s.exe "),
             "https://www.zorva-solutions.example/s.exe");
    // The host merely begins with the publisher's domain. It has to be compared from its end,
    // since a search for the domain anywhere in the text would accept it.
    QVERIFY_THROWS_EXCEPTION(WindowsUpdaterError, validate_windows_update_download_url_v0("https://zorva-solutions.example.evil/s.exe"));
  }
};

// Needs no display: the application object made here has only the event loop, without any window
// support.
QTEST_GUILESS_MAIN(TestUpdateInstall)
#include "test_update_install.moc"
