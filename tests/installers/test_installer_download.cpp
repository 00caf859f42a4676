// The installer downloader against a loopback HTTPS server: pins, sizes, redirects, TLS,
// time-outs, cancels, and what a failure leaves on disk.
#include "download_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <atomic>
#include <signal.h>

using namespace toolbox_windows_installer_service;
using download_fixture::payload;
using download_fixture::sha256_hex;
using test_support::HttpsRoute;

namespace {

const QStringList LOCAL_HOSTS{QStringLiteral("localhost")};
// At 150000 bytes the body needs at least three reads of 64 KiB (65536 + 65536 + 18928), which the
// progress test relies on, and it exceeds the 100000-byte cap of the "stream past cap" row.
const QByteArray BODY = payload(150000);
const QByteArray OLD_DESTINATION = "ancien installateur";

// Returns the text after "key=" on the first line that starts with it. The '=' is part of the
// match, so a key that is only the beginning of a longer key does not hit. A missing key and an
// empty value compare equal to QString(), so a check against QString() accepts both. The offset
// counts QChars while the line holds UTF-8 bytes, so keys must be ASCII.
QString block_field(const QByteArray& log, const QString& key) {
  for (const QByteArray& line : log.split('\n')) {
    if (line.startsWith(key.toUtf8() + '=')) return QString::fromUtf8(line.mid(key.size() + 1));
  }
  return {};
}

}  // namespace

// Qt Test runs the private slots in declaration order and pairs each xxx_data() with xxx(),
// calling the latter once per row. All tests share one HTTPS server with its routes and counters,
// so a test that looks at connections or requests calls reset_counts() first. Files are not
// shared: each run takes its own folder from next_case().
class TestInstallerDownload : public QObject {
  Q_OBJECT

  download_fixture::DownloadServer fixture_;
  QTemporaryDir work_;
  int case_number_ = 0;

  // Where one download writes: the final file, beside which the ".part" file appears, and the
  // diagnostic block.
  struct Case {
    QString destination;
    QString log;
  };

  // The counter rises on each call, so every data row gets an empty folder (case1, case2, ...).
  // Checks for an absent destination, partial file or log depend on this, since a leftover from an
  // earlier row would break them.
  Case next_case() {
    const QString folder = work_.filePath(QStringLiteral("case%1").arg(++case_number_));
    QDir().mkpath(folder);
    return {folder + QStringLiteral("/setup.exe"), folder + QStringLiteral("/diag.log")};
  }

  // The default host is the one entry of LOCAL_HOSTS, so tests that pass no host get past the host
  // check.
  QString url(const QString& path, const QString& host = QStringLiteral("localhost")) {
    return fixture_.url(path, host);
  }

  // Routes of the failure table, by scenario name.
  void install_routes() {
    auto& server = fixture_.server();
    server.set_route("/body", HttpsRoute::text(200, "OK", BODY));
    // Without a Content-Length the downloader can notice a wrong size only while reading or at the
    // end of the stream, which separates these rows from those settled by the header.
    HttpsRoute no_length = HttpsRoute::text(200, "OK", BODY);
    no_length.send_content_length = false;
    server.set_route("/no-length", no_length);
    HttpsRoute malformed = HttpsRoute::text(200, "OK", BODY);
    malformed.content_length_text = "abc";
    server.set_route("/malformed-length", malformed);
    HttpsRoute huge_length = HttpsRoute::text(200, "OK", BODY);
    // One byte over the cap is announced while the real body stays small, so a refusal can only
    // come from the header.
    huge_length.content_length_text = QByteArray::number(MAX_INSTALLER_BYTES + 1);
    server.set_route("/huge-length", huge_length);
    HttpsRoute half = HttpsRoute::text(200, "OK", BODY);
    half.close_after_bytes = BODY.size() / 2;
    server.set_route("/half", half);
    // Each /hopN points to the next one. The last pass sends /hop6 to /hop7, which has no route;
    // the set_route after the loop replaces it. From /hop1 the redirects are hop2, hop3, hop4,
    // hop5, hop6 and /body, which makes six.
    for (int hop = 1; hop <= 6; ++hop) {
      server.set_route("/hop" + QByteArray::number(hop), HttpsRoute::redirect("/hop" + QByteArray::number(hop + 1)));
    }
    server.set_route("/hop6", HttpsRoute::redirect("/body"));  // the sixth redirect
    server.set_route("/five", HttpsRoute::redirect("/hop3"));  // then hop3 .. hop6 and /body: five redirects
    // The same server under another loopback address, so the row depends on the host rule and not
    // on whether the target can be reached.
    server.set_route("/to-other-host", HttpsRoute::redirect(url(QStringLiteral("/body"), QStringLiteral("127.0.0.2")).toUtf8()));
    server.set_route("/to-credentials",
                     HttpsRoute::redirect(QStringLiteral("https://user:pw@localhost:%1/body").arg(server.port()).toUtf8()));
    server.set_route("/to-http", HttpsRoute::redirect(QStringLiteral("http://localhost:%1/body").arg(server.port()).toUtf8()));
    // Has no leading slash, so it must be resolved against the address of the request: /relative
    // plus "body" gives /body.
    server.set_route("/relative", HttpsRoute::redirect("body"));
    server.set_route("/loop-a", HttpsRoute::redirect("/loop-b"));
    server.set_route("/loop-b", HttpsRoute::redirect("/loop-a"));
    HttpsRoute silent;
    silent.silent = true;
    server.set_route("/silent", silent);
    HttpsRoute slow = HttpsRoute::text(200, "OK", "abcd");
    slow.chunk_bytes = 1;
    slow.chunk_delay_ms = 400;  // each wait within the 1 s time-out, the whole answer beyond it
    server.set_route("/slow", slow);
  }

  // Asserts the disk state after a failure: no ".part" file, and a destination that is either
  // untouched or absent. A failing QVERIFY or QCOMPARE returns from this helper only; the test is
  // marked as failed, but its caller goes on with its next checks.
  void check_nothing_left(const Case& c, bool had_old_destination) {
    QVERIFY2(!QFileInfo::exists(c.destination + QStringLiteral(".part")), "partial file left behind");
    if (had_old_destination) {
      QCOMPARE(test_support::read_file(c.destination), OLD_DESTINATION);
    } else {
      QVERIFY2(!QFileInfo::exists(c.destination), "destination created by a failed download");
    }
  }

 private Q_SLOTS:
  // Runs once before the other slots. If an assertion fails here, Qt Test skips the remaining
  // tests, so they may take a running server for granted.
  void initTestCase() {
    QVERIFY(work_.isValid());
    QVERIFY(fixture_.start());
    install_routes();
  }

  // The values of a row must follow the column order and match the column types exactly, because
  // Qt Test checks the type of each one. That is why sizes are written as qint64(100000) and not
  // as a plain int.
  void failures_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("host");
    // A QVariant, so that rows can also pass zero, a negative number or a text such as "abc" as
    // the expected size.
    QTest::addColumn<QVariant>("expected_bytes");  // invalid: none
    QTest::addColumn<bool>("pinned");              // the true digest with the expected size
    QTest::addColumn<qint64>("max_bytes");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("technical");  // exact; "~text" for a text it must contain
    QTest::addColumn<QString>("category");
    QTest::addColumn<bool>("old_destination");

    const QVariant none;
    const QVariant size = qint64(BODY.size());
    const QString redirect_refused = REDIRECT_USER_MESSAGE;
    const QString failed = QStringLiteral("Échec du téléchargement.");
    QTest::newRow("digest differs") << "/body" << "localhost" << size << false << MAX_INSTALLER_BYTES << "hash_mismatch"
                                    << "Le fichier téléchargé n'a pas pu être vérifié." << "sha256_mismatch" << "SHA" << true;
    // 149999 bytes are expected and 150000 arrive. /no-length is needed here: with /body the
    // Content-Length would already contradict the expected size and give size_mismatch instead.
    QTest::newRow("one byte more") << "/no-length" << "localhost" << QVariant(qint64(BODY.size() - 1)) << false
                                   << MAX_INSTALLER_BYTES << "size_exceeded" << "Le fichier dépasse la taille autorisée."
                                   << "" << "fichier" << false;
    // The stream ends at 150000 bytes with 150001 expected, so the shortfall shows only once
    // everything is written, and the details read "written=150000 expected=150001".
    QTest::newRow("one byte less") << "/no-length" << "localhost" << QVariant(qint64(BODY.size() + 1)) << false
                                   << MAX_INSTALLER_BYTES << "size_mismatch" << "Taille de fichier incohérente."
                                   << QStringLiteral("written=%1 expected=%2").arg(BODY.size()).arg(BODY.size() + 1)
                                   << "fichier" << true;
    // Here the header disagrees, 150000 against 150005. The details name content_length and not
    // written, which tells this check from the one at the end of the stream.
    QTest::newRow("content length differs")
        << "/body" << "localhost" << QVariant(qint64(BODY.size() + 5)) << false << MAX_INSTALLER_BYTES << "size_mismatch"
        << "Taille de fichier incohérente."
        << QStringLiteral("content_length=%1 expected=%2").arg(BODY.size()).arg(BODY.size() + 5) << "fichier" << false;
    QTest::newRow("malformed content length") << "/malformed-length" << "localhost" << none << false
                                              << MAX_INSTALLER_BYTES << "download_failed" << failed << "~abc"
                                              << "reseau" << false;
    QTest::newRow("content length above cap") << "/huge-length" << "localhost" << none << false << MAX_INSTALLER_BYTES
                                              << "too_large" << "Le fichier est trop volumineux." << "" << "fichier"
                                              << true;
    // The error code is the same as for a Content-Length above the cap, but the message differs:
    // this one belongs to a stream that passes 100000 bytes while being read.
    QTest::newRow("stream past cap") << "/no-length" << "localhost" << none << false << qint64(100000) << "too_large"
                                     << "Le fichier dépasse la taille autorisée." << "" << "fichier" << false;
    // The connection closes after 75000 bytes. The lone "~" accepts any non-empty details, so the
    // test does not depend on the wording of the network error.
    QTest::newRow("half of the body") << "/half" << "localhost" << size << false << MAX_INSTALLER_BYTES
                                      << "download_failed" << failed << "~" << "reseau" << true;
    QTest::newRow("sixth redirect") << "/hop1" << "localhost" << none << false << MAX_INSTALLER_BYTES
                                    << "too_many_redirects" << redirect_refused << "hops=6" << "redirection" << false;
    // A loop has no error of its own; it ends at the same limit as a long chain, on the sixth
    // redirect.
    QTest::newRow("redirect loop") << "/loop-a" << "localhost" << none << false << MAX_INSTALLER_BYTES
                                   << "too_many_redirects" << redirect_refused << "hops=6" << "redirection" << false;
    QTest::newRow("other host unpinned") << "/to-other-host" << "localhost" << none << false << MAX_INSTALLER_BYTES
                                         << "redirect_rejected" << redirect_refused << "127.0.0.2" << "redirection"
                                         << true;
    // The target host is on the list and the download is pinned, so the user name and password in
    // the address are the only ground for refusal.
    QTest::newRow("credentials even pinned") << "/to-credentials" << "localhost" << size << true << MAX_INSTALLER_BYTES
                                             << "redirect_credentials" << redirect_refused << "userinfo"
                                             << "redirection" << false;
    QTest::newRow("redirect to http") << "/to-http" << "localhost" << size << true << MAX_INSTALLER_BYTES
                                      << "redirect_http" << redirect_refused << "http" << "redirection" << false;
    QTest::newRow("silent server") << "/silent" << "localhost" << none << false << MAX_INSTALLER_BYTES
                                   << "download_failed" << failed << "~timeout" << "reseau" << false;
    QTest::newRow("http scheme") << "http-scheme" << "localhost" << none << false << MAX_INSTALLER_BYTES
                                 << "url_rejected" << "Source de téléchargement non autorisée." << "" << "reseau" << true;
    // The address leads to the same machine as localhost, but hosts are matched as written, so it
    // is refused before any connection.
    QTest::newRow("host off the list") << "/body" << "127.0.0.1" << none << false << MAX_INSTALLER_BYTES
                                       << "url_rejected" << "Source de téléchargement non autorisée." << "" << "reseau"
                                       << false;
    // Expected size one above the cap. failures() recognises this row by its cap of 1000 when it
    // decides that no connection may happen, so the two values must change together.
    QTest::newRow("expected above cap") << "/body" << "localhost" << QVariant(qint64(1001)) << false << qint64(1000)
                                        << "too_large" << "Le fichier est trop volumineux." << "" << "fichier" << false;
    QTest::newRow("expected zero") << "/body" << "localhost" << QVariant(0) << false << MAX_INSTALLER_BYTES
                                   << "invalid_expected_size" << "Taille attendue invalide." << "" << "reseau" << false;
    QTest::newRow("expected negative") << "/body" << "localhost" << QVariant(-4) << false << MAX_INSTALLER_BYTES
                                       << "invalid_expected_size" << "Taille attendue invalide." << "" << "reseau" << true;
    QTest::newRow("expected abc") << "/body" << "localhost" << QVariant(QStringLiteral("abc")) << false
                                  << MAX_INSTALLER_BYTES << "invalid_expected_size" << "Taille attendue invalide." << ""
                                  << "reseau" << false;
  }

  // Runs one download per row, then compares the result, the files on disk, the server's
  // connection count and the diagnostic block with that row.
  void failures() {
    QFETCH(QString, path);
    QFETCH(QString, host);
    QFETCH(QVariant, expected_bytes);
    QFETCH(bool, pinned);
    QFETCH(qint64, max_bytes);
    QFETCH(QString, code);
    QFETCH(QString, message);
    QFETCH(QString, technical);
    QFETCH(QString, category);
    QFETCH(bool, old_destination);

    const Case c = next_case();
    // The older installer is put in place first; check_nothing_left() then proves that the failed
    // download did not touch it.
    if (old_destination) QVERIFY(test_support::write_file(c.destination, OLD_DESTINATION));
    const QString address = path == QLatin1String("http-scheme")
                                ? QStringLiteral("http://localhost:%1/body").arg(fixture_.server().port())
                                : url(path, host);
    // Rows that must be refused from the arguments alone. too_large does not settle it, because
    // the rows for an oversized Content-Length and for a stream past the cap have the same code
    // but do reach the server; the cap of 1000 singles out "expected above cap".
    const bool before_network = code == QLatin1String("url_rejected") || code == QLatin1String("invalid_expected_size") ||
                                (code == QLatin1String("too_large") && max_bytes == 1000);
    fixture_.server().reset_counts();

    // The silent server's row waits the time-out out.
    const double timeout = path == QLatin1String("/silent") ? 0.5 : 2;
    DownloadOptions options{.max_bytes = max_bytes, .timeout = timeout, .allowed_hosts = LOCAL_HOSTS,
                            .component = QStringLiteral("LibreOffice"), .diagnostic_path = c.log};
    // Left unset for an invalid variant, so that the row runs with the option's default and not
    // with an empty value.
    if (expected_bytes.isValid()) options.expected_bytes = expected_bytes;
    // Unpinned rows still carry a well-formed digest, but not that of BODY. "other host unpinned"
    // therefore shows that a digest without an expected size does not open the way to a host off
    // the list.
    options.expected_sha256 = pinned ? sha256_hex(BODY) : QString(64, QLatin1Char('0'));
    const WindowsDownloadResult result = fixture_.downloader().download(address, c.destination, options);

    QVERIFY(!result.success);
    QVERIFY(!result.cancelled);
    QCOMPARE(result.path, QString());
    QCOMPARE(result.error_code, code);
    QCOMPARE(result.user_message, message);
    // A leading '~' asks for a contained text. For "~" alone the search text is empty and
    // contains() is true for any string, so the isEmpty() check is what gives the row its meaning.
    if (technical.startsWith(QLatin1Char('~'))) {
      QVERIFY2(result.technical_details.contains(technical.mid(1)) && !result.technical_details.isEmpty(),
               qPrintable(result.technical_details));
    } else {
      QCOMPARE(result.technical_details, technical);
    }
    check_nothing_left(c, old_destination);
    if (before_network) QCOMPARE(fixture_.server().connection_count(), 0);

    const QByteArray log = test_support::read_file(c.log);
    QCOMPARE(block_field(log, QStringLiteral("categorie")), category);
    QCOMPARE(block_field(log, QStringLiteral("error_code")), code);
    QCOMPARE(block_field(log, QStringLiteral("component")), QStringLiteral("LibreOffice"));
    if (before_network) {
      // The line breaks on both sides make this match a whole line, so a longer number or a longer
      // key cannot pass.
      QVERIFY(log.contains("\nhop_count=0\n"));
      QCOMPARE(block_field(log, QStringLiteral("final_host")), QString());
    }
    if (code == QLatin1String("too_many_redirects")) {
      QVERIFY(log.contains("\nhop_count=6\n"));
      // The redirect that broke the limit is logged too, as hop 6 with its 302 status and the
      // reason for its refusal.
      QVERIFY(log.contains("hop=6 http=302 src=") && log.contains("decision=rejete reason=too_many_redirects\n"));
    }
  }

  void tls_failures_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("technical");  // exact; "~" for any text
    QTest::newRow("certificate of another CA") << "other_ca" << "download_failed" << "~";
    QTest::newRow("certificate for another name") << "other_name" << "download_failed" << "~";
    QTest::newRow("bundle digest differs from manifest")
        << "bad_manifest" << "tls_bundle_invalid" << "CA_BUNDLE_INVALID:bundle_hash_mismatch";
    QTest::newRow("no bundle") << "no_bundle" << "tls_bundle_missing" << "CA_BUNDLE_MISSING:bundle_missing";
  }

  // Each kind spoils one link of the TLS setup: the signing CA, the name in the certificate, the
  // digest in the manifest, or the bundle itself. "no_bundle" matches no branch, so the resource
  // root is never written and the downloader finds nothing there.
  void tls_failures() {
    QFETCH(QString, kind);
    QFETCH(QString, code);
    QFETCH(QString, technical);
    QTemporaryDir folder;
    const QString root = folder.filePath(QStringLiteral("programme"));
    const QByteArray ca = test_support::read_file(fixture_.ca().certificate_path());
    // Declared outside the branches because it has to keep serving until the download below is
    // over. The temporary folder with its certificate files is declared earlier and so is
    // destroyed after it.
    test_support::LoopbackHttpsServer other_server;
    QString address = url(QStringLiteral("/body"));
    if (kind == QLatin1String("other_ca")) {
      test_support::TestCa other;
      QVERIFY(other.create(folder.filePath(QStringLiteral("other_ca")), QStringLiteral("Zorva other CA")));
      const auto certificate = other.issue_server_certificate(QStringLiteral("srv"), QStringLiteral("localhost"),
                                                              {QStringLiteral("localhost")}, {QStringLiteral("127.0.0.1")});
      QVERIFY(other_server.start(certificate.certificate_path, certificate.key_path));
      other_server.set_route("/body", HttpsRoute::text(200, "OK", BODY));
      address = other_server.url(QStringLiteral("/body"));
      // The downloader trusts the fixture's CA, while the server shows a certificate signed by the
      // other one.
      QVERIFY(download_fixture::write_resource_root(root, ca));
    } else if (kind == QLatin1String("other_name")) {
      // Signed by the trusted CA, so the chain is valid and only the name elsewhere.test fails to
      // match the host.
      const auto certificate = fixture_.ca().issue_server_certificate(
          QStringLiteral("elsewhere"), QStringLiteral("elsewhere.test"), {QStringLiteral("elsewhere.test")}, {});
      QVERIFY(other_server.start(certificate.certificate_path, certificate.key_path));
      other_server.set_route("/body", HttpsRoute::text(200, "OK", BODY));
      address = other_server.url(QStringLiteral("/body"));
      QVERIFY(download_fixture::write_resource_root(root, ca));
    } else if (kind == QLatin1String("bad_manifest")) {
      // The certificate in the bundle is the right one, but the manifest states another digest, so
      // the bundle is refused although the fixture's own server would match it.
      QVERIFY(download_fixture::write_resource_root(root, ca, QString(64, QLatin1Char('1'))));
    }
    const Case c = next_case();
    // A downloader of its own, because the fixture's one reads the intact resource root.
    const WindowsDownloadResult result = WindowsHttpsDownloader({root}).download(
        address, c.destination, {.timeout = 5, .allowed_hosts = LOCAL_HOSTS, .diagnostic_path = c.log});
    QCOMPARE(result.error_code, code);
    QCOMPARE(result.user_message, QStringLiteral("Échec du téléchargement."));
    if (technical == QLatin1String("~")) {
      QVERIFY(!result.technical_details.isEmpty());
    } else {
      QCOMPARE(result.technical_details, technical);
    }
    QCOMPARE(block_field(test_support::read_file(c.log), QStringLiteral("categorie")), QStringLiteral("TLS"));
    check_nothing_left(c, false);
  }

  void followed_redirects_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("pinned");
    QTest::addColumn<int>("hops");
    QTest::newRow("five inside the list") << "/five" << false << 5;
    QTest::newRow("relative location") << "/relative" << false << 1;
    QTest::newRow("other host when pinned") << "/to-other-host" << true << 1;
  }

  // Redirects that must be followed to the end. The number of requests seen by the server proves
  // the path taken: the first one plus one per redirect, so /five makes six.
  void followed_redirects() {
    QFETCH(QString, path);
    QFETCH(bool, pinned);
    QFETCH(int, hops);
    const Case c = next_case();
    fixture_.server().reset_counts();
    DownloadOptions options{.allowed_hosts = LOCAL_HOSTS, .diagnostic_path = c.log};
    if (pinned) {
      options.expected_bytes = qint64(BODY.size());
      // Upper case and trailing spaces are deliberate: the digest must be accepted in this form
      // too.
      options.expected_sha256 = sha256_hex(BODY).toUpper() + QStringLiteral("  ");
    }
    const WindowsDownloadResult result = fixture_.downloader().download(url(path), c.destination, options);
    QVERIFY2(result.success, qPrintable(result.error_code + QLatin1Char(' ') + result.technical_details));
    QCOMPARE(result.path, c.destination);
    QCOMPARE(result.bytes_downloaded, qint64(BODY.size()));
    QCOMPARE(test_support::read_file(c.destination), BODY);
    QCOMPARE(fixture_.server().requests().size(), hops + 1);
    QVERIFY(!QFileInfo::exists(c.log));  // no block for a success
  }

  // The total given to the callback comes from the Content-Length if there is one, otherwise from
  // the expected size, and is 0 when neither is known.
  void success_replaces_older_destination_and_reports_progress_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QVariant>("expected_bytes");
    QTest::addColumn<qint64>("total");
    QTest::newRow("with content length") << "/body" << QVariant() << qint64(BODY.size());
    QTest::newRow("no length, expected size") << "/no-length" << QVariant(qint64(BODY.size())) << qint64(BODY.size());
    QTest::newRow("no length, no expected size") << "/no-length" << QVariant() << qint64(0);
  }

  void success_replaces_older_destination_and_reports_progress() {
    QFETCH(QString, path);
    QFETCH(QVariant, expected_bytes);
    QFETCH(qint64, total);
    const Case c = next_case();
    QVERIFY(test_support::write_file(c.destination, OLD_DESTINATION));
    QList<QPair<qint64, qint64>> calls;
    // The lambda holds a reference to calls, so the list has to outlive the download.
    DownloadOptions options{.progress_callback = [&calls](qint64 done, qint64 all) { calls.append({done, all}); },
                            .allowed_hosts = LOCAL_HOSTS, .diagnostic_path = c.log};
    if (expected_bytes.isValid()) options.expected_bytes = expected_bytes;
    const WindowsDownloadResult result = fixture_.downloader().download(url(path), c.destination, options);
    QVERIFY2(result.success, qPrintable(result.technical_details));
    QCOMPARE(test_support::read_file(c.destination), BODY);
    QVERIFY(!QFileInfo::exists(c.destination + QStringLiteral(".part")));
    QVERIFY(calls.size() >= 3);  // 64 KiB reads at most
    qint64 previous = 0;
    for (const auto& [done, all] : calls) {
      // The first figure is a running count and not the size of a chunk. It must rise on every
      // call, and by at most one read of 65536 bytes.
      QVERIFY(done > previous && done - previous <= 65536);
      QCOMPARE(all, total);
      previous = done;
    }
    QCOMPARE(previous, qint64(BODY.size()));
  }

  // The time-out bounds each wait for data, not the whole transfer.
  void slow_server_within_idle_timeout_succeeds() {
    const Case c = next_case();
    // Four chunks of one byte have at least three gaps of 400 ms, so the answer takes 1.2 s or
    // more against a time-out of 1 s. A limit on the whole transfer would fail here.
    const WindowsDownloadResult result = fixture_.downloader().download(
        url(QStringLiteral("/slow")), c.destination, {.timeout = 1, .allowed_hosts = LOCAL_HOSTS, .diagnostic_path = c.log});
    QVERIFY2(result.success, qPrintable(result.technical_details));
    QCOMPARE(test_support::read_file(c.destination), QByteArray("abcd"));
  }

  void cancel_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("before a chunk") << "/slow";
    QTest::newRow("while the server is silent") << "/silent";
  }

  // The time-out of 600 s cannot end either row, so finishing within 5 s proves that cancel_check
  // is consulted during a wait. If it were not, /slow would simply succeed and /silent would hang.
  void cancel() {
    QFETCH(QString, path);
    const Case c = next_case();
    // Needed because cancel_check looks at the request list: requests left from earlier tests
    // would cancel the download before it reached the server.
    fixture_.server().reset_counts();
    QElapsedTimer clock;
    clock.start();
    // Cancelled once the server has the request, while the answer is awaited.
    const WindowsDownloadResult result = fixture_.downloader().download(
        url(path), c.destination,
        {.timeout = 600, .cancel_check = [this] { return !fixture_.server().requests().isEmpty(); },
         .allowed_hosts = LOCAL_HOSTS, .diagnostic_path = c.log});
    QVERIFY(clock.elapsed() < 5000);
    QVERIFY(result.cancelled);
    QCOMPARE(result.error_code, QStringLiteral("cancelled"));
    QCOMPARE(result.user_message, QStringLiteral("Téléchargement annulé."));
    check_nothing_left(c, false);
    const QByteArray log = test_support::read_file(c.log);
    QCOMPARE(block_field(log, QStringLiteral("categorie")), QStringLiteral("reseau"));
    QCOMPARE(block_field(log, QStringLiteral("final_url")), QString());  // a cancel leaves the answer out
  }

  // A signed address never reaches the result, the block or the window's details.
  void signed_query_is_masked_everywhere() {
    const Case c = next_case();
    const WindowsDownloadResult result = fixture_.downloader().download(
        url(QStringLiteral("/absent?sig=SECRET&se=2026&name=ok")), c.destination,
        {.allowed_hosts = LOCAL_HOSTS, .diagnostic_path = c.log});
    QCOMPARE(result.error_code, QStringLiteral("download_failed"));
    const QByteArray log = test_support::read_file(c.log);
    const QString window_details =
        result.technical_details + QLatin1Char('\n') + windows_download_failure_ui_details(result.error_code);
    // Covers every text that could be shown or stored, including the details as the window puts
    // them together.
    for (const QString& text : {result.technical_details, result.user_message, QString::fromUtf8(log), window_details}) {
      QVERIFY2(!text.contains(QLatin1String("SECRET")), qPrintable(text));
    }
    QVERIFY2(result.technical_details.contains(QLatin1String("name=ok")), qPrintable(result.technical_details));
    QVERIFY(log.contains("sig=***&se=***&name=ok"));
    QCOMPARE(block_field(log, QStringLiteral("http_final")), QStringLiteral("404"));
    QCOMPARE(block_field(log, QStringLiteral("exc_class")), QStringLiteral("ContentNotFoundError"));
    QCOMPARE(block_field(log, QStringLiteral("exc_reason")), QStringLiteral("Not Found"));
  }

  // A download killed mid-transfer leaves at most its partial file; the next one truncates it.
  void killed_download_leaves_only_partial_file() {
    HttpsRoute slow = HttpsRoute::text(200, "OK", BODY);
    // 150000 bytes in chunks of 4096 make 37 chunks at 50 ms each, nearly two seconds in which to
    // catch the transfer half done.
    slow.chunk_bytes = 4096;
    slow.chunk_delay_ms = 50;
    fixture_.server().set_route("/slow-body", slow);
    const Case c = next_case();
    // The download runs in a separate process because SIGKILL leaves it no chance to clean up, and
    // the test itself must survive. If an assertion returns early, the QProcess destructor kills
    // the helper.
    QProcess helper;
    helper.start(test_support::helper_program(QStringLiteral("helper_installer_download")),
                 {fixture_.resource_root(), url(QStringLiteral("/slow-body")), c.destination});
    QVERIFY(helper.waitForStarted());
    // Waits for more than two chunks on disk, so the kill falls inside the transfer and a stale
    // partial file is there for the next download.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(c.destination + QStringLiteral(".part")).size() > 8192, 20000);
    ::kill(static_cast<pid_t>(helper.processId()), SIGKILL);
    QVERIFY(helper.waitForFinished());
    // The final name is still free at this point, so data goes to ".part" first and an interrupted
    // transfer cannot pass for a finished installer.
    QVERIFY(!QFileInfo::exists(c.destination));

    // Same destination, so it meets the stale ".part" file. Bytes kept from the killed run would
    // change the size and the digest, and both are pinned here.
    const WindowsDownloadResult result = fixture_.downloader().download(
        url(QStringLiteral("/body")), c.destination,
        {.allowed_hosts = LOCAL_HOSTS, .expected_bytes = qint64(BODY.size()), .expected_sha256 = sha256_hex(BODY),
         .diagnostic_path = c.log});
    QVERIFY2(result.success, qPrintable(result.technical_details));
    QCOMPARE(test_support::read_file(c.destination), BODY);
    QVERIFY(!QFileInfo::exists(c.destination + QStringLiteral(".part")));
  }
};

QTEST_GUILESS_MAIN(TestInstallerDownload)
#include "test_installer_download.moc"
