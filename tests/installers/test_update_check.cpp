// The Windows update check: manifest rules, versions, the fetch against a loopback HTTPS
// server trusted through the default TLS configuration, and the 24-hour throttle.
#include "download_fixture.h"

#include "installers/zorva_windows_updater.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSslConfiguration>
#include <QTest>

using namespace zorva_windows_updater;
using test_support::HttpsRoute;

namespace {

const QString HOST = QStringLiteral("localhost");
const QString DIGEST = QString(64, QLatin1Char('a'));

// A valid manifest with the given members replaced (a null value removes the member).
QByteArray manifest(const QVariantMap& changes = {}) {
  // This baseline has to pass every rule, so that a row changing one member fails for that member
  // alone. It leaves out min_version, which the rows add when they need it.
  QVariantMap members{{QStringLiteral("schema_version"), 1},
                      {QStringLiteral("product"), QStringLiteral("Zorva Juvane")},
                      {QStringLiteral("platform"), QStringLiteral("windows")},
                      {QStringLiteral("version"), QStringLiteral("2.2.1")},
                      {QStringLiteral("download_url"), QStringLiteral("https://localhost/setup.exe")},
                      {QStringLiteral("sha256"), DIGEST},
                      {QStringLiteral("size"), 1234},
                      {QStringLiteral("release_notes"), QStringLiteral(" Corrections ")},
                      {QStringLiteral("mandatory"), true}};
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    // A default-constructed QVariant is null and removes the member, while "" is an empty but
    // non-null string and stays in the JSON. That keeps "member missing" and "member empty" apart.
    if (it.value().isNull()) {
      members.remove(it.key());
    } else {
      members.insert(it.key(), it.value());
    }
  }
  return QJsonDocument(QJsonObject::fromVariantMap(members)).toJson(QJsonDocument::Compact);
}

// Replaces the network with a lambda that ignores its arguments and owns a copy of the text. The
// bytes are decoded here, before the loader sees them, so the invalid UTF-8 case has to go through
// the HTTPS server in fetch().
ManifestSource text_source(const QByteArray& text) {
  return {.allowed_host = HOST, .fetch_text = [text](const QString&, double) { return QString::fromUtf8(text); }};
}

// Reduces success and failure to one string, so a table row can expect either. Only
// WindowsUpdaterError is caught; another exception type escapes and fails the test run instead of
// passing for a code.
QString load_code(const ManifestSource& source) {
  try {
    load_windows_update_manifest_v0(source);
    return QStringLiteral("ok");
  } catch (const WindowsUpdaterError& error) {
    return error.code();
  }
}

// Input must carry its zone, as in a trailing Z: text without one is parsed as local time and
// toUTC() would then shift it by the machine's offset.
QDateTime utc(const QString& text) { return QDateTime::fromString(text, Qt::ISODate).toUTC(); }

}  // namespace

// Table-driven tests, where each _data slot fills the rows for the slot of the same name. Two
// things outlive a single test: the fixture server, whose routes and counters persist, and the
// stored time of the last automatic check. A test that depends on either sets it up first instead
// of relying on slot order.
class TestUpdateCheck : public QObject {
  Q_OBJECT

  download_fixture::DownloadServer fixture_;

  // Organisation and application names must match those the checker opens, or the throttle tests
  // would seed a store it never reads. Empty text removes the key, which stands for "never
  // checked".
  void store_last_check(const QString& text) {
    QSettings settings(QStringLiteral("Zorva Solutions"), QStringLiteral("Zorva PJ Dashboard Prototype"));
    if (text.isEmpty()) {
      settings.remove(QString::fromLatin1(LAST_AUTO_CHECK_KEY));
    } else {
      settings.setValue(QString::fromLatin1(LAST_AUTO_CHECK_KEY), text);
    }
    settings.sync();
  }

  QString stored_last_check() {
    return QSettings(QStringLiteral("Zorva Solutions"), QStringLiteral("Zorva PJ Dashboard Prototype"))
        .value(QString::fromLatin1(LAST_AUTO_CHECK_KEY))
        .toString();
  }

 private Q_SLOTS:
  void initTestCase() {
    // Must come first, since the CA path used below belongs to the started fixture. A failure here
    // makes Qt Test skip the remaining tests.
    QVERIFY(fixture_.start());
    // The test CA joins the process's default verified configuration, as a system root would.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // defaultConfiguration() returns a copy, so the added CA takes effect only once the copy is
    // set back. Without it, HTTPS requests to the fixture would fail on an unknown issuer.
    configuration.addCaCertificates(fixture_.ca().certificate_path());
    QSslConfiguration::setDefaultConfiguration(configuration);
  }

  void manifest_rules_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("code");
    const auto row = [](const char* name, const QVariantMap& changes, const char* code) {
      QTest::newRow(name) << manifest(changes) << QString::fromLatin1(code);
    };
    const QVariant removed;
    row("valid", {}, "ok");
    // These two rows bypass the helper because their text cannot be expressed as changes to a
    // valid manifest.
    QTest::newRow("not an object") << QByteArray("[1, 2]") << "manifest_not_object";
    QTest::newRow("not JSON") << QByteArray("{\"schema_version\": ") << "invalid_json";
    row("schema 2", {{"schema_version", 2}}, "unsupported_schema_version");
    row("schema \"1\"", {{"schema_version", "1"}}, "ok");
    // A fraction is truncated: 1.9 counts as schema 1. Rounding would give 2 and the
    // unsupported_schema_version code.
    row("schema 1.9", {{"schema_version", 1.9}}, "ok");
    row("schema missing", {{"schema_version", removed}}, "invalid_schema_version");
    row("schema \"x\"", {{"schema_version", "x"}}, "invalid_schema_version");
    row("product padded", {{"product", " Zorva Juvane "}}, "ok");
    // The product is trimmed but compared with case, whereas the platform rows below accept any
    // case.
    row("product lower-case", {{"product", "zorva juvane"}}, "unexpected_product");
    row("platform upper-case", {{"platform", "WINDOWS"}}, "ok");
    row("platform mac", {{"platform", "darwin"}}, "unexpected_platform");
    // A version needs exactly three numeric parts, and the rejected text is quoted in the code. An
    // invalid min_version yields the same code, without naming the member.
    row("version two parts", {{"version", "2.2"}}, "invalid_version:'2.2'");
    row("version with letter", {{"version", "v2.2.1"}}, "invalid_version:'v2.2.1'");
    row("version four parts", {{"version", "2.2.1.0"}}, "invalid_version:'2.2.1.0'");
    row("version padded", {{"version", " 2.10.0 "}}, "ok");
    row("min_version empty", {{"min_version", ""}}, "ok");
    row("min_version invalid", {{"min_version", "2"}}, "invalid_version:'2'");
    row("download over http", {{"download_url", "http://localhost/setup.exe"}}, "non_https_download_url");
    row("download elsewhere", {{"download_url", "https://elsewhere.test/setup.exe"}}, "host_not_allowed_download_url");
    // The name ends in "localhost" but has no dot before it, so a plain suffix test would wrongly
    // let it in. The next row has that dot and is accepted as a subdomain.
    row("download look-alike", {{"download_url", "https://evillocalhost/setup.exe"}}, "host_not_allowed_download_url");
    row("download subdomain", {{"download_url", "https://cdn.localhost/setup.exe"}}, "ok");
    row("download empty", {{"download_url", " "}}, "missing_download_url");
    row("digest of 63", {{"sha256", QString(63, QLatin1Char('a'))}}, "invalid_sha256");
    row("digest upper-case", {{"sha256", QString(64, QLatin1Char('A'))}}, "ok");
    row("size 0", {{"size", 0}}, "invalid_size");
    row("size \"-1\"", {{"size", "-1"}}, "invalid_size");
    row("size \"abc\"", {{"size", "abc"}}, "invalid_size");
    // Both members are wrong and only the product is reported, so the order of the checks is part
    // of the expected behaviour.
    row("first failure wins", {{"product", "x"}, {"sha256", "x"}}, "unexpected_product");
    // About 5.2 million characters of notes pass, so a size limit below that on injected text
    // would break this row.
    row("large notes", {{"release_notes", QString(5 * 1024 * 1024, QLatin1Char('n'))}}, "ok");
  }

  void manifest_rules() {
    QFETCH(QByteArray, text);
    QFETCH(QString, code);
    QCOMPARE(load_code(text_source(text)), code);
  }

  void parsed_manifest_fields() {
    // Checks the values kept after normalisation: digest and platform in lower case, platform and
    // notes trimmed, and an absent min_version as an empty string.
    const WindowsUpdateManifestV0 parsed =
        load_windows_update_manifest_v0(text_source(manifest({{"sha256", QString(64, QLatin1Char('B'))}, {"platform", " Windows "}})));
    QCOMPARE(parsed.platform, QStringLiteral("windows"));
    QCOMPARE(parsed.sha256, QString(64, QLatin1Char('b')));
    QCOMPARE(parsed.size, qint64(1234));
    QCOMPARE(parsed.release_notes, QStringLiteral("Corrections"));
    QVERIFY(parsed.mandatory);
    QCOMPARE(parsed.min_version, QString());
  }

  void evaluation_data() {
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("technical");
    // The version shown is the local one, even in the "older" row where the manifest offers 2.1.9.
    // The "same" row passes an empty local version, which falls back to 2.2.0, so these
    // expectations are tied to that value.
    const QString current = QStringLiteral("Votre logiciel est à jour (version 2.2.0).");
    QTest::newRow("newer") << "2.2.1" << "2.2.0" << "available" << "Une nouvelle version de Zorva est disponible." << "";
    QTest::newRow("same") << "2.2.0" << "" << "up_to_date" << current << "";
    QTest::newRow("older") << "2.1.9" << " 2.2.0 " << "no_downgrade" << current << "remote_older_than_local";
    // Compared as text, "2.10.0" would sort before "2.9.9"; compared as numbers, 10 is above 9 and
    // the update is offered.
    QTest::newRow("numeric order") << "2.10.0" << "2.9.9" << "available" << "Une nouvelle version de Zorva est disponible."
                                   << "";
    QTest::newRow("local unparsable") << "2.2.1" << "dev" << "error"
                                      << "Impossible de vérifier les mises à jour pour le moment." << "invalid_version:'dev'";
  }

  void evaluation() {
    QFETCH(QString, remote);
    QFETCH(QString, local);
    QFETCH(QString, status);
    QFETCH(QString, message);
    QFETCH(QString, technical);
    const WindowsUpdateCheckResultV0 result = evaluate_update_against_local_v0(
        load_windows_update_manifest_v0(text_source(manifest({{"version", remote}}))), local);
    QCOMPARE(result.status, status);
    QCOMPARE(result.message_fr, message);
    QCOMPARE(result.technical, technical);
    QVERIFY(result.manifest.has_value());
    // The baseline manifest is mandatory and has a download URL, yet the result passes both on
    // only when an update is available. The manifest itself is attached in every row, including
    // the error one.
    QCOMPARE(result.download_url.isEmpty(), status != QLatin1String("available"));
    QCOMPARE(result.mandatory, status == QLatin1String("available"));
  }

  void fetch_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("code");
    QTest::newRow("manifest") << "/manifest" << "ok";
    QTest::newRow("not found") << "/absent" << "http_error:404";
    QTest::newRow("invalid UTF-8") << "/latin1" << "invalid_encoding";
    QTest::newRow("invalid JSON") << "/not-json" << "invalid_json";
    QTest::newRow("byte-order mark") << "/bom" << "invalid_json";
    QTest::newRow("silent server") << "/silent" << "timeout";
    QTest::newRow("redirect to another host") << "/away" << "host_not_allowed_manifest_url";
    // "http" is a marker that fetch() turns into a plain-HTTP URL, not a route on the server.
    QTest::newRow("manifest over http") << "http" << "non_https_manifest_url";
  }

  void fetch() {
    QFETCH(QString, path);
    QFETCH(QString, code);
    auto& server = fixture_.server();
    server.set_route("/manifest", HttpsRoute::text(200, "OK", manifest()));
    // Byte E9 opens a multi-byte UTF-8 sequence, but a quote follows it, so decoding fails before
    // any JSON parsing.
    server.set_route("/latin1", HttpsRoute::text(200, "OK", "{\"product\": \"Zorva \xE9\"}"));
    server.set_route("/not-json", HttpsRoute::text(200, "OK", "<html>"));
    server.set_route("/bom", HttpsRoute::text(200, "OK", "\xEF\xBB\xBF" + manifest()));
    HttpsRoute silent;
    silent.silent = true;
    server.set_route("/silent", silent);
    // The target serves a valid manifest, so the expected code comes from the host rule and not
    // from the content.
    server.set_route("/away", HttpsRoute::redirect(fixture_.url(QStringLiteral("/manifest"), QStringLiteral("127.0.0.1")).toUtf8()));
    // Clears what earlier rows left, so the request and connection counts below belong to this
    // row.
    server.reset_counts();
    const QString url = path == QLatin1String("http") ? QStringLiteral("http://localhost:%1/manifest").arg(server.port())
                                                       : fixture_.url(path);
    // No fetch_text is given, so the real network fetch runs. The silent route makes its row last
    // the full 1.5 seconds.
    QCOMPARE(load_code({.manifest_url = url, .allowed_host = HOST, .timeout = 1.5}), code);
    if (code == QLatin1String("ok")) {
      const QList<test_support::RecordedRequest> requests = server.requests();
      QCOMPARE(requests.size(), 1);
      QCOMPARE(requests[0].headers.value("user-agent"), QByteArray("Zorva Juvane/2.2.0 WindowsUpdater/W6D1"));
      QCOMPARE(requests[0].headers.value("accept"), QByteArray("application/json"));
    }
    // The URL carries the server's real port, so an attempted connection would be counted. Zero
    // shows the scheme is refused before a socket is opened.
    if (path == QLatin1String("http")) QCOMPARE(server.connection_count(), 0);
  }

  void fetch_refuses_another_ca() {
    QTemporaryDir folder;
    test_support::TestCa other;
    QVERIFY(other.create(folder.filePath(QStringLiteral("ca")), QStringLiteral("Zorva other CA")));
    // The certificate names the right host, which leaves the issuer, absent from the default
    // configuration, as the reason for refusal.
    const auto certificate = other.issue_server_certificate(QStringLiteral("srv"), HOST, {HOST}, {QStringLiteral("127.0.0.1")});
    test_support::LoopbackHttpsServer server;
    QVERIFY(server.start(certificate.certificate_path, certificate.key_path));
    server.set_route("/manifest", HttpsRoute::text(200, "OK", manifest()));
    QCOMPARE(load_code({.manifest_url = server.url(QStringLiteral("/manifest")), .allowed_host = HOST, .timeout = 5}),
             QStringLiteral("network_error"));
  }

  void throttle_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("manual");
    QTest::addColumn<bool>("fetch_fails");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("fetches");
    QTest::addColumn<QString>("stored_after");  // "now" for the check's own time
    const QString now = QStringLiteral("now");
    QTest::newRow("never checked") << "" << false << false << "available" << 1 << now;
    QTest::newRow("an hour ago") << "2026-01-02T02:04:05Z" << false << false << "throttled" << 0 << "2026-01-02T02:04:05Z";
    // The check time is fixed at 2026-01-02T03:04:05Z, so exactly 24 hours have passed and the
    // limit itself already allows a fetch. The next row, at 23:59:59 elapsed, is still throttled.
    QTest::newRow("exactly 24 h") << "2026-01-01T03:04:05Z" << false << false << "available" << 1 << now;
    QTest::newRow("a second short, no zone as UTC") << "2026-01-01T03:04:06" << false << false << "throttled" << 0
                                                    << "2026-01-01T03:04:06";
    // 05:04:05+02:00 is 03:04:05Z, exactly 24 hours earlier. Dropping the offset would leave 22
    // hours and throttle the check.
    QTest::newRow("offset converted") << "2026-01-01T05:04:05+02:00" << false << false << "available" << 1 << now;
    QTest::newRow("in the future") << "2026-01-02T05:00:00Z" << false << false << "throttled" << 0
                                   << "2026-01-02T05:00:00Z";
    QTest::newRow("garbage") << "garbage" << false << false << "available" << 1 << now;
    // The time is recorded even when the fetch fails, so an unreachable server is not asked again
    // at each automatic check.
    QTest::newRow("failed automatic check records") << "" << false << true << "error" << 1 << now;
    QTest::newRow("manual ignores and keeps") << "2026-01-02T03:00:00Z" << true << true << "error" << 1
                                              << "2026-01-02T03:00:00Z";
  }

  void throttle() {
    QFETCH(QString, stored);
    QFETCH(bool, manual);
    QFETCH(bool, fetch_fails);
    QFETCH(QString, status);
    QFETCH(int, fetches);
    QFETCH(QString, stored_after);
    store_last_check(stored);
    int calls = 0;
    const WindowsUpdateCheckResultV0 result = check_windows_update_v0(
        {.manual = manual,
         .source = {.allowed_host = HOST,
                    .fetch_text =
                        [&calls, fetch_fails](const QString&, double) -> QString {
                          // Counted before the throw, so a failed fetch still shows as one call.
                          ++calls;
                          if (fetch_fails) throw WindowsUpdaterError(QStringLiteral("network_error"));
                          return QString::fromUtf8(manifest());
                        }},
         .now = utc(QStringLiteral("2026-01-02T03:04:05Z"))});
    QCOMPARE(result.status, status);
    QCOMPARE(calls, fetches);
    QCOMPARE(stored_last_check(), stored_after == QLatin1String("now") ? QStringLiteral("2026-01-02T03:04:05Z") : stored_after);
    if (status == QLatin1String("throttled")) {
      QCOMPARE(result.technical, QStringLiteral("auto_throttled_24h"));
      QCOMPARE(result.message_fr, QString());
      QVERIFY(result.silent);
    }
    if (status == QLatin1String("error")) {
      QCOMPARE(result.technical, QStringLiteral("network_error"));
      // Automatic failures are marked silent but still carry the message; only a manual check
      // reports the failure openly.
      QCOMPARE(result.silent, !manual);
      QCOMPARE(result.message_fr, QStringLiteral("Impossible de vérifier les mises à jour pour le moment."));
    }
  }

  // A throttled automatic check reaches no server; the stored form is read back from the file.
  void throttled_check_asks_nothing_and_stored_form() {
    // Clears the time left by the throttle rows, which could otherwise throttle the first check
    // below.
    store_last_check({});
    fixture_.server().set_route("/manifest", HttpsRoute::text(200, "OK", manifest()));
    const ManifestSource source{.manifest_url = fixture_.url(QStringLiteral("/manifest")), .allowed_host = HOST};
    // The 678 milliseconds are there to be dropped: the stored text and the value read back both
    // stop at whole seconds.
    const QDateTime now = utc(QStringLiteral("2026-01-02T03:04:05.678Z"));
    QCOMPARE(check_windows_update_v0({.source = source, .now = now}).status, QStringLiteral("available"));
    fixture_.server().reset_counts();
    QCOMPARE(check_windows_update_v0({.source = source, .now = now.addSecs(3600)}).status, QStringLiteral("throttled"));
    QCOMPARE(fixture_.server().connection_count(), 0);

    const QString file = QSettings(QStringLiteral("Zorva Solutions"), QStringLiteral("Zorva PJ Dashboard Prototype")).fileName();
    // Looks at the raw file text, so it needs a file-backed settings format and fixes the key name
    // and the unescaped timestamp. On failure the whole file is printed.
    QVERIFY2(test_support::read_file(file).contains("last_auto_check_utc=2026-01-02T03:04:05Z"),
             test_support::read_file(file).constData());
    QCOMPARE(read_last_auto_check_utc_v0(), std::optional<QDateTime>(utc(QStringLiteral("2026-01-02T03:04:05Z"))));
  }

  void unexpected_errors_become_results() {
    // A manual check skips the throttle, so the stored time cannot keep the lambda from running.
    // The exception is not a WindowsUpdaterError, and the result names its type, logic_error,
    // rather than its "boom" text.
    const WindowsUpdateCheckResultV0 result = check_windows_update_v0(
        {.manual = true,
         .source = {.fetch_text = [](const QString&, double) -> QString { throw std::logic_error("boom"); }}});
    QCOMPARE(result.status, QStringLiteral("error"));
    QCOMPARE(result.technical, QStringLiteral("unexpected:logic_error"));
    QVERIFY(!result.silent);
  }
};

// Provides a QCoreApplication, which the network code needs for its events, without requiring a
// display. The .moc include after it is needed because the Q_OBJECT class is defined in a .cpp.
QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "test_update_check.moc"
