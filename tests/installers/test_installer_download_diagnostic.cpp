// The download diagnostic log: the block's form, address sanitising, categories, the skip rule
// concurrent appends, and the log kept to its user.
#include "installers/windows_installer_service.h"

#include "test_support.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

#include <sys/stat.h>

using namespace toolbox_windows_installer_service;

class TestInstallerDownloadDiagnostic : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void block_lines_in_order() {
    DownloadDiagnosticRecord record;
    record.fields = {
        {QStringLiteral("validation_signer"), QStringLiteral("not_reached")},
        {QStringLiteral("bytes_downloaded"), 4096},
        {QStringLiteral("category"), QStringLiteral("redirection")},
        {QStringLiteral("timestamp"), QStringLiteral("2026-01-02T03:04:05")},
        {QStringLiteral("component"), QString()},  // empty: left out
        {QStringLiteral("error_code"), QStringLiteral("redirect_rejected")},
        {QStringLiteral("initial_url"), QStringLiteral("https://u:p@Host.example:8443/a?token=T&x=1")},
        {QStringLiteral("http_final"), 302},
        {QStringLiteral("not_a_block_key"), QStringLiteral("ignored")},
    };
    record.hops = std::vector<RedirectHopRecord>{
        {1, QStringLiteral("https://host.example/a"), 302, QStringLiteral("https://mirror.example/b?sig=S"),
         QStringLiteral("mirror.example"), QStringLiteral("rejete"), QStringLiteral("redirect_rejected")},
        {2, QStringLiteral("https://host.example/c"), std::nullopt, QStringLiteral("https://host.example/d"),
         QStringLiteral("host.example"), QStringLiteral("accepte"), QString()}};
    QCOMPARE(QString::fromUtf8(format_windows_download_diagnostic(record)),
             QStringLiteral("===== Zorva diagnostic telechargement =====\n"
                            "timestamp=2026-01-02T03:04:05\n"
                            "error_code=redirect_rejected\n"
                            "categorie=redirection\n"
                            "category=redirection\n"
                            "initial_url=https://host.example:8443/a?token=***&x=1\n"
                            "http_final=302\n"
                            "bytes_downloaded=4096\n"
                            "validation_signer=not_reached\n"
                            "hop_count=2\n"
                            "hop=1 http=302 src=https://host.example/a dst=https://mirror.example/b?sig=*** "
                            "host=mirror.example decision=rejete reason=redirect_rejected\n"
                            "hop=2 http= src=https://host.example/c dst=https://host.example/d host=host.example "
                            "decision=accepte reason=\n"
                            "===== fin =====\n"
                            "\n"));
  }

  void block_without_hops_and_explicit_categorie() {
    DownloadDiagnosticRecord record;
    record.fields = {{QStringLiteral("category"), QStringLiteral("TLS")}, {QStringLiteral("categorie"), QStringLiteral("autre")}};
    const QByteArray block = format_windows_download_diagnostic(record);
    QVERIFY(block.contains("\ncategorie=autre\ncategory=TLS\nhop_count=0\n===== fin =====\n\n"));
  }

  void masked_keys_data() {
    QTest::addColumn<QString>("key");
    for (const QString& key : MASKED_QUERY_KEYS) {
      QString mixed = key;
      for (qsizetype i = 0; i < mixed.size(); i += 2) mixed[i] = mixed[i].toUpper();
      QTest::newRow(qPrintable(key)) << key;
      QTest::newRow(qPrintable(mixed)) << mixed;
    }
  }

  void masked_keys() {
    QFETCH(QString, key);
    QCOMPARE(sanitize_download_diag_url(QStringLiteral("https://h.example/f?name=ok&%1=VALUE").arg(key)),
             QStringLiteral("https://h.example/f?name=ok&%1=***").arg(key));
  }

  void sanitized_urls_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("sanitized");
    QTest::newRow("empty") << "   " << "";
    QTest::newRow("no query") << " https://h.example/a/b#frag " << "https://h.example/a/b#frag";
    QTest::newRow("user-info to host and port") << "https://User:Pass@Host.Example:444/x" << "https://host.example:444/x";
    QTest::newRow("user name only") << "https://user@h.example/x" << "https://h.example/x";
    QTest::newRow("values re-encoded") << "https://h.example/f?path=a/b c&e=&flag" << "https://h.example/f?path=a%2Fb%20c&e=&flag=";
    QTest::newRow("plus and percent") << "https://h.example/f?q=a+b%2Fc&sig=x%2By" << "https://h.example/f?q=a%20b%2Fc&sig=***";
    QTest::newRow("fragment kept after query") << "https://h.example/f?token=t#part" << "https://h.example/f?token=***#part";
    QTest::newRow("cut to 800") << QStringLiteral("https://h.example/") + QString(900, QLatin1Char('a'))
                                << QStringLiteral("https://h.example/") + QString(800 - 18, QLatin1Char('a'));
  }

  void sanitized_urls() {
    QFETCH(QString, url);
    QFETCH(QString, sanitized);
    QCOMPARE(sanitize_download_diag_url(url), sanitized);
  }

  void urls_inside_error_texts_are_sanitized() {
    QCOMPARE(sanitize_urls_in_text(QStringLiteral("Error transferring https://h.example/f?sig=SECRET&name=ok - server "
                                                  "replied: Not Found")),
             QStringLiteral("Error transferring https://h.example/f?sig=***&name=ok - server replied: Not Found"));
  }

  void categories_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("exc_text");  // "type|message|reason", or empty for none
    QTest::addColumn<QString>("category");
    QTest::newRow("redirect_http") << "redirect_http" << "" << "redirection";
    QTest::newRow("too_many_redirects padded") << "  TOO_MANY_REDIRECTS " << "" << "redirection";
    QTest::newRow("hash_mismatch") << "hash_mismatch" << "" << "SHA";
    QTest::newRow("installer_rejected") << "installer_rejected" << "" << "signature";
    QTest::newRow("contains authenticode") << "authenticode_probe_failed" << "" << "signature";
    QTest::newRow("contains signer") << "wrong_signer_x" << "" << "signature";
    QTest::newRow("size_exceeded") << "size_exceeded" << "" << "fichier";
    QTest::newRow("too_large") << "too_large" << "" << "fichier";
    QTest::newRow("tls_bundle_missing") << "tls_bundle_missing" << "" << "TLS";
    QTest::newRow("exception mentions certificate") << "download_failed" << "SslHandshakeFailedError|bad certificate|" << "TLS";
    QTest::newRow("exception reason mentions tls") << "other" << "X|y|tls alert" << "TLS";
    QTest::newRow("exception permission") << "download_failed" << "FileOpenError|Permission denied|" << "fichier";
    QTest::newRow("exception no space") << "download_failed" << "FileWriteError|No space left on device|" << "fichier";
    QTest::newRow("code mentions ssl without exception") << "download_failed_ssl" << "" << "reseau";
    QTest::newRow("url_rejected") << "url_rejected" << "" << "reseau";
    QTest::newRow("download_failed plain") << "download_failed" << "RemoteHostClosedError|Connection closed|" << "reseau";
    QTest::newRow("cancelled") << "cancelled" << "" << "reseau";
    QTest::newRow("invalid_expected_size") << "invalid_expected_size" << "" << "reseau";
    QTest::newRow("signature before file rules") << "empty_signer" << "" << "signature";
  }

  void categories() {
    QFETCH(QString, code);
    QFETCH(QString, exc_text);
    QFETCH(QString, category);
    std::optional<DownloadErrorInfo> exc;
    if (!exc_text.isEmpty()) {
      const QStringList parts = exc_text.split(QLatin1Char('|'));
      exc = DownloadErrorInfo{parts.value(0), parts.value(1), parts.value(2)};
    }
    QCOMPARE(categorize_windows_download_error(code, exc), category);
  }

  void skip_rule_and_default_path() {
    const QString expected_default = QDir(qEnvironmentVariable("XDG_DATA_HOME"))
                                         .filePath(QStringLiteral("Zorva Juvane/logs/w_fresh_dependency_download_diagnostic.log"));
    QCOMPARE(default_windows_download_diagnostic_path(), expected_default);
    QCOMPARE(windows_download_failure_ui_details(QStringLiteral("hash_mismatch")),
             QStringLiteral("error_code=hash_mismatch\ncategorie=SHA\ndiagnostic=") + expected_default);

    DownloadDiagnosticRecord record;
    record.fields = {{QStringLiteral("error_code"), QStringLiteral("cancelled")}};
    QTemporaryDir folder;
    const QString explicit_path = folder.filePath(QStringLiteral("sub/diag.log"));
    qputenv("ZORVA_SKIP_DOWNLOAD_DIAG", "1");
    QCOMPARE(persist_windows_download_diagnostic(record), QString());
    QVERIFY(!QFileInfo::exists(expected_default));
    QCOMPARE(persist_windows_download_diagnostic(record, explicit_path), explicit_path);
    qunsetenv("ZORVA_SKIP_DOWNLOAD_DIAG");
    QCOMPARE(persist_windows_download_diagnostic(record), expected_default);
    QCOMPARE(persist_windows_download_diagnostic(record), expected_default);
    const QByteArray block = format_windows_download_diagnostic(record);
    QCOMPARE(test_support::read_file(expected_default), block + block);  // appended, never truncated
    QCOMPARE(test_support::read_file(explicit_path), block);

    // An unwritable target gives an empty path and raises nothing.
    QCOMPARE(persist_windows_download_diagnostic(record, QStringLiteral("/proc/zorva/diag.log")), QString());
  }

  // The log names the addresses tried: its folder is 0700 and the file 0600, also when an older
  // version left it readable by all.
  void the_log_is_the_users_alone() {
    ::umask(022);
    const QString path = default_windows_download_diagnostic_path();
    QVERIFY(test_support::write_file(path, "ancien bloc\n"));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    DownloadDiagnosticRecord record;
    record.fields = {{QStringLiteral("error_code"), QStringLiteral("hash_mismatch")}};
    QCOMPARE(persist_windows_download_diagnostic(record), path);
    QCOMPARE(QFileInfo(path).permissions() & 0x0077, QFile::Permissions());
    QCOMPARE(QFileInfo(QFileInfo(path).path()).permissions() & 0x0077, QFile::Permissions());
    QVERIFY(test_support::read_file(path).startsWith("ancien bloc\n"));
    QVERIFY(QFile::remove(path));
    QVERIFY(QDir().rmdir(QFileInfo(path).path()));
    QCOMPARE(persist_windows_download_diagnostic(record), path);
    QCOMPARE(QFileInfo(path).permissions() & 0x0077, QFile::Permissions());
    QCOMPARE(QFileInfo(QFileInfo(path).path()).permissions() & 0x0077, QFile::Permissions());
  }

  void concurrent_failures_append_whole_blocks() {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("diag.log"));
    const auto writer = [&path](const QString& code) {
      DownloadDiagnosticRecord record;
      record.fields = {{QStringLiteral("error_code"), code},
                       {QStringLiteral("technical_details"), QString(3000, code.at(0))}};
      for (int i = 0; i < 200; ++i) persist_windows_download_diagnostic(record, path);
    };
    std::thread first(writer, QStringLiteral("alpha"));
    std::thread second(writer, QStringLiteral("beta"));
    first.join();
    second.join();
    DownloadDiagnosticRecord alpha, beta;
    alpha.fields = {{QStringLiteral("error_code"), QStringLiteral("alpha")},
                    {QStringLiteral("technical_details"), QString(3000, QLatin1Char('a'))}};
    beta.fields = {{QStringLiteral("error_code"), QStringLiteral("beta")},
                   {QStringLiteral("technical_details"), QString(3000, QLatin1Char('b'))}};
    const QByteArray content = test_support::read_file(path);
    const QByteArray alpha_block = format_windows_download_diagnostic(alpha);
    const QByteArray beta_block = format_windows_download_diagnostic(beta);
    QCOMPARE(content.size(), 200 * (alpha_block.size() + beta_block.size()));
    qsizetype at = 0;
    int alphas = 0, betas = 0;
    while (at < content.size()) {
      if (content.mid(at, alpha_block.size()) == alpha_block) {
        at += alpha_block.size();
        ++alphas;
      } else {
        QCOMPARE(content.mid(at, beta_block.size()), beta_block);
        at += beta_block.size();
        ++betas;
      }
    }
    QCOMPARE(alphas, 200);
    QCOMPARE(betas, 200);
  }
};

QTEST_GUILESS_MAIN(TestInstallerDownloadDiagnostic)
#include "test_installer_download_diagnostic.moc"
