// The macOS LibreOffice installation run against a loopback HTTPS server serving a fixture disk
// image, with a stand-in for the Mac's tools: "hdiutil attach" copies a prepared LibreOffice.app
// into the mount point, "lipo", "codesign" and "spctl" give scripted answers, and every call is
// recorded. Destinations lie in the test's own folder.

#include "download_fixture.h"

#include "installers/zorva_libreoffice_installer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTest>

#include <algorithm>

#include <filesystem>
#include <system_error>

using namespace zorva_libreoffice_installer;
using zorva_libreoffice_manifest::LibreOfficeManifestEntry;

namespace {

const QString BUNDLE_ID = QStringLiteral("org.libreoffice.script");

QByteArray info_plist(const QString& bundle_id) {
  return QStringLiteral(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
             "  <key>CFBundleDocumentTypes</key><array><dict><key>CFBundleIdentifier</key><string>nested</string></dict></array>\n"
             "  <key>CFBundleIdentifier</key>\n  <string> %1 </string>\n"
             "  <key>CFBundleName</key><string>LibreOffice</string>\n</dict>\n</plist>\n")
      .arg(bundle_id)
      .toUtf8();
}

// LibreOffice.app under `folder`: its property list, an executable soffice (unless left out) and
// a symbolic link inside.
bool make_app(const QString& folder, const QByteArray& plist = info_plist(BUNDLE_ID), bool with_soffice = true) {
  const QString app = QDir(folder).filePath(QStringLiteral("LibreOffice.app"));
  if (!test_support::write_file(app + QStringLiteral("/Contents/Info.plist"), plist)) return false;
  if (!QDir().mkpath(app + QStringLiteral("/Contents/MacOS"))) return false;
  if (with_soffice) {
    const QString soffice = app + QStringLiteral("/Contents/MacOS/soffice");
    if (!test_support::write_file(soffice, "#!/bin/sh\n")) return false;
    QFile::setPermissions(soffice, QFile::permissions(soffice) | QFile::ExeOwner);
  }
  return QFile::link(QStringLiteral("MacOS"), app + QStringLiteral("/Contents/Programs"));
}

// The Mac's tools as the installer calls them.
struct FakeMac {
  QString app_source;                  // folder holding the LibreOffice.app copied on attach
  QString app_subfolder;               // where inside the image the app lies
  bool app_in_image = true;
  int attach_code = 0;
  QString lipo_output = QStringLiteral("x86_64 arm64");
  int lipo_code = 0;
  QString file_output;
  int codesign_code = 0;
  int spctl_code = 0;
  QMap<QString, QString> sysctl;
  std::function<void()> on_signature_check{};
  QList<QStringList> calls;

  CommandRunner runner() {
    return [this](const QStringList& argv, double) { return answer(argv); };
  }

  ProcessResult answer(const QStringList& argv) {
    calls.append(argv);
    const QString tool = argv.value(0);
    if (tool == QStringLiteral("sysctl")) return {0, sysctl.value(argv.value(2))};
    if (tool == QStringLiteral("hdiutil") && argv.value(1) == QStringLiteral("attach")) {
      if (attach_code == 0 && app_in_image) {
        const QString target = QDir(argv.value(5)).filePath(app_subfolder);
        QDir().mkpath(target);
        copy_tree_keeping_links(QDir(app_source).filePath(QStringLiteral("LibreOffice.app")),
                                QDir(target).filePath(QStringLiteral("LibreOffice.app")));
      }
      return {attach_code};
    }
    if (tool == QStringLiteral("lipo")) return {lipo_code, lipo_output};
    if (tool == QStringLiteral("file")) return {0, file_output};
    if (tool == QStringLiteral("codesign") || tool == QStringLiteral("spctl")) {
      if (on_signature_check) on_signature_check();
      return {tool == QStringLiteral("codesign") ? codesign_code : spctl_code};
    }
    return {0};
  }

  int count(const QString& tool, const QString& verb = {}) const {
    return std::count_if(calls.begin(), calls.end(), [&](const QStringList& argv) {
      return argv.value(0) == tool && (verb.isEmpty() || argv.value(1) == verb);
    });
  }
};

struct Report {
  QString key;
  QString label;
  double fraction;
};

}  // namespace

class TestLoMacInstaller : public QObject {
  Q_OBJECT

  QTemporaryDir temp_;
  download_fixture::DownloadServer fixture_;
  QByteArray image_ = download_fixture::payload(200000, 'd');
  QString home_;
  std::unique_ptr<FakeMac> mac_;
  QList<Report> reports_;

  QString system_app() const { return home_ + QStringLiteral("/system/Applications/LibreOffice.app"); }
  QString user_app() const { return home_ + QStringLiteral("/user/Applications/LibreOffice.app"); }

  LibreOfficeManifestEntry entry(const QString& path = QStringLiteral("/LibreOffice.dmg")) const {
    return {.architecture = QStringLiteral("aarch64"),
            .macos_min = QStringLiteral("12.0"),
            .libreoffice_version = QStringLiteral("24.8.4"),
            .url = fixture_.url(path),
            .filename = QStringLiteral("LibreOffice_24.8.4_MacOS_aarch64.dmg"),
            .sha256 = download_fixture::sha256_hex(image_).toUpper(),
            .bundle_id = BUNDLE_ID,
            .size_min_bytes = 1000,
            .size_max_bytes = image_.size(),
            .validated = true};
  }

  LibreOfficeInstaller installer() {
    LibreOfficeInstaller made;
    made.platform_info.emplace(zorva_macos_platform::MacPlatformInfo{
        QStringLiteral("aarch64"), QStringLiteral("14.2"), 14, 2, false, QStringLiteral("aarch64")});
    made.manifest_entry = entry();
    made.runner = mac_->runner();
    made.downloader = [](const QString& url, const QString& destination, qint64 max_bytes, const CancelCheck& cancel,
                         const DownloadProgress& progress) {
      return HttpsDmgDownloader{.allowed_hosts = {QStringLiteral("localhost")}}.download(url, destination, max_bytes,
                                                                                         cancel, progress);
    };
    made.detect_available_fn = [] { return false; };
    made.detect_soffice_fn = [] { return QString(); };
    made.candidates_fn = [this] { return QStringList{system_app(), user_app()}; };
    return made;
  }

  InstallResult run(const LibreOfficeInstaller& made, const CancelCheck& cancel = {}) {
    reports_.clear();
    return made.run(cancel, [this](const QString& key, const QString& label, double fraction) {
      reports_.append({key, label, fraction});
    });
  }

  QStringList leftovers() const {
    return QDir(QDir::tempPath()).entryList({QStringLiteral("zorva_lo_setup_*")}, QDir::AllEntries | QDir::NoDotAndDotDot);
  }

  // What every run must leave: fractions that never go back, a detach for every attach that
  // mounted, and no working folder.
  void verify_run_invariants() {
    for (qsizetype i = 1; i < reports_.size(); ++i) QVERIFY(reports_[i].fraction >= reports_[i - 1].fraction);
    const bool mounted = mac_->count(QStringLiteral("hdiutil"), QStringLiteral("attach")) == 1 && mac_->attach_code == 0;
    QCOMPARE(mac_->count(QStringLiteral("hdiutil"), QStringLiteral("detach")), mounted ? 1 : 0);
    QCOMPARE(leftovers(), QStringList());
  }

  void serve_image(const QByteArray& body, bool with_length = true) {
    test_support::HttpsRoute route;
    route.body = body;
    route.send_content_length = with_length;
    fixture_.server().set_route("/LibreOffice.dmg", route);
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(temp_.isValid());
    QVERIFY(QDir().mkpath(temp_.filePath(QStringLiteral("tmp"))));
    qputenv("TMPDIR", temp_.filePath(QStringLiteral("tmp")).toUtf8());
    QVERIFY(fixture_.start());
    fixture_.trust_by_default();
  }

  void init() {
    static int round = 0;
    home_ = temp_.filePath(QStringLiteral("home%1").arg(++round));
    mac_ = std::make_unique<FakeMac>();
    mac_->app_source = home_ + QStringLiteral("/source");
    QVERIFY(make_app(mac_->app_source));
    serve_image(image_);
    fixture_.server().reset_counts();
  }

  void already_usable_reports_twice_and_downloads_nothing() {
    LibreOfficeInstaller made = installer();
    made.detect_available_fn = [] { return true; };
    made.detect_soffice_fn = [] { return QStringLiteral("/opt/lo/soffice"); };
    const InstallResult result = run(made);
    QVERIFY(result.success);
    QCOMPARE(result.soffice_path, QStringLiteral("/opt/lo/soffice"));
    QCOMPARE(result.destination, QString());
    QCOMPARE(reports_.size(), 2);
    QCOMPARE(reports_[0].key, STAGE_CHECK_MAC);
    QCOMPARE(reports_[0].label, QStringLiteral("Vérification de votre Mac…"));
    QCOMPARE(reports_[1].key, STAGE_READY);
    QCOMPARE(reports_[1].fraction, 1.0);
    QCOMPARE(fixture_.server().requests().size(), 0);
    QVERIFY(mac_->calls.isEmpty());
  }

  void installs_into_the_system_folder() {
    const InstallResult result = run(installer());
    QVERIFY2(result.success, qPrintable(result.error_code));
    QCOMPARE(result.destination, system_app());
    QCOMPARE(result.soffice_path, system_app() + QStringLiteral("/Contents/MacOS/soffice"));
    QVERIFY(result.copy_locked);
    QVERIFY(QFileInfo(system_app() + QStringLiteral("/Contents/Programs")).isSymLink());
    QVERIFY(!QFileInfo::exists(system_app() + QStringLiteral(".zorva_installing")));
    const QList<test_support::RecordedRequest> requests = fixture_.server().requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].headers.value("user-agent"), QByteArray("Zorva-LibreOffice-Setup/8G3"));
    QStringList keys;
    for (const Report& report : reports_) {
      if (keys.isEmpty() || keys.last() != report.key) keys.append(report.key);
      QCOMPARE(report.label, stage_label(report.key));
    }
    QCOMPARE(keys, (QStringList{STAGE_CHECK_MAC, STAGE_PREPARE, STAGE_DOWNLOAD, STAGE_VERIFY_DL, STAGE_INSTALL,
                                STAGE_VERIFY_INSTALL, STAGE_READY}));
    QVERIFY(std::any_of(reports_.begin(), reports_.end(), [](const Report& r) { return qAbs(r.fraction - 0.55) < 1e-9; }));
    verify_run_invariants();
  }

  void app_in_a_subfolder_and_architecture_from_file() {
    mac_->app_subfolder = QStringLiteral("Payload/Inner");
    mac_->lipo_code = 1;
    mac_->file_output = QStringLiteral("soffice: Mach-O universal binary [x86_64] [arm64]");
    const InstallResult result = run(installer());
    QVERIFY2(result.success, qPrintable(result.error_code));
    QCOMPARE(mac_->count(QStringLiteral("file")), 1);
    verify_run_invariants();
  }

  void unusable_system_copy_leads_to_the_user_folder() {
    QVERIFY(make_app(QFileInfo(system_app()).absolutePath(), info_plist(BUNDLE_ID), false));
    const InstallResult result = run(installer());
    QVERIFY2(result.success, qPrintable(result.error_code));
    QCOMPARE(result.destination, user_app());
    QVERIFY(soffice_inside_app(system_app()).isEmpty());  // left alone
    verify_run_invariants();
  }

  void both_copies_present() {
    QFETCH(bool, system_usable);
    QVERIFY(make_app(QFileInfo(system_app()).absolutePath(), info_plist(BUNDLE_ID), system_usable));
    QVERIFY(make_app(QFileInfo(user_app()).absolutePath(), info_plist(BUNDLE_ID), false));
    const InstallResult result = run(installer());
    QCOMPARE(result.success, system_usable);
    if (system_usable) {
      QCOMPARE(result.soffice_path, soffice_inside_app(system_app()));
      QCOMPARE(result.destination, system_app());
      QCOMPARE(reports_.last().key, STAGE_READY);
    } else {
      QCOMPARE(result.error_code, QStringLiteral("existing_copy_unusable"));
      QCOMPARE(result.user_message,
               QStringLiteral("Une copie de LibreOffice est déjà présente mais incomplète. Supprimez-la puis réessayez."));
    }
    QCOMPARE(fixture_.server().requests().size(), 0);
    verify_run_invariants();
  }
  void both_copies_present_data() {
    QTest::addColumn<bool>("system_usable");
    QTest::newRow("system copy usable") << true;
    QTest::newRow("both unusable") << false;
  }

  void hostile_rows_data() {
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    const QString download = QStringLiteral("Le téléchargement de LibreOffice a échoué.");
    const QString invalid = QStringLiteral("Le paquet LibreOffice est invalide.");
    QTest::newRow("http address") << "http" << "http_forbidden" << download;
    QTest::newRow("host off the fixed list") << "other_host" << "domain_forbidden" << download;
    QTest::newRow("redirect to http") << "redirect_http" << "redirect_forbidden" << download;
    QTest::newRow("redirect loop") << "redirect_loop" << "redirect_forbidden" << download;
    QTest::newRow("one byte over, announced") << "over_announced" << "size_aberrant" << download;
    QTest::newRow("one byte over, streamed") << "over_streamed" << "size_aberrant" << download;
    QTest::newRow("zero bytes") << "empty" << "download_incomplete" << download;
    QTest::newRow("server error") << "missing" << "download_failed" << download;
    QTest::newRow("below the smallest size") << "small" << "size_aberrant"
                                             << "Le fichier téléchargé a une taille incorrecte.";
    QTest::newRow("wrong digest") << "digest" << "hash_mismatch" << "La vérification du téléchargement a échoué.";
    QTest::newRow("attach failing") << "attach" << "mount_failed" << "Impossible de préparer l'installation LibreOffice.";
    QTest::newRow("no app in the image") << "no_app" << "app_missing_in_dmg" << invalid;
    QTest::newRow("other bundle id") << "bundle" << "bundle_invalid" << invalid;
    QTest::newRow("binary property list") << "bplist" << "plist_invalid" << "";
    QTest::newRow("app without soffice") << "no_soffice" << "soffice_absent" << "";
    QTest::newRow("Intel-only app on Apple silicon")
        << "intel" << "bad_architecture" << "Cette version de LibreOffice ne correspond pas à votre Mac.";
    QTest::newRow("codesign refusing") << "codesign" << "codesign_invalid" << "La signature LibreOffice est invalide.";
    QTest::newRow("spctl refusing") << "spctl" << "spctl_invalid" << "macOS a refusé la vérification de LibreOffice.";
    QTest::newRow("no compatible entry") << "manifest" << "no_compatible_validated_entry"
                                         << "Aucune version LibreOffice validée n'est disponible pour votre Mac.";
    QTest::newRow("manifest file missing") << "manifest_file" << "manifest_error"
                                           << "Aucune version LibreOffice validée n'est disponible pour votre Mac.";
  }

  void hostile_rows() {
    QFETCH(QString, row);
    QFETCH(QString, code);
    QFETCH(QString, message);
    LibreOfficeInstaller made = installer();
    if (row == "http") {
      made.manifest_entry->url.replace(QStringLiteral("https:"), QStringLiteral("http:"));
    } else if (row == "other_host") {
      made.manifest_entry->url = fixture_.url(QStringLiteral("/LibreOffice.dmg"), QStringLiteral("127.0.0.1"));
    } else if (row == "redirect_http") {
      fixture_.server().set_route("/moved", test_support::HttpsRoute::redirect("http://localhost/LibreOffice.dmg"));
      made.manifest_entry = entry(QStringLiteral("/moved"));
    } else if (row == "redirect_loop") {
      fixture_.server().set_route("/loop", test_support::HttpsRoute::redirect(fixture_.url(QStringLiteral("/loop")).toUtf8()));
      made.manifest_entry = entry(QStringLiteral("/loop"));
    } else if (row == "over_announced" || row == "over_streamed") {
      serve_image(image_ + "x", row == "over_announced");
    } else if (row == "empty") {
      serve_image({});
    } else if (row == "missing") {
      made.manifest_entry = entry(QStringLiteral("/absent.dmg"));
    } else if (row == "small") {
      made.manifest_entry->size_min_bytes = image_.size() + 1;
      made.manifest_entry->size_max_bytes = image_.size() + 10;
    } else if (row == "digest") {
      made.manifest_entry->sha256 = QString(64, QLatin1Char('0'));
    } else if (row == "attach") {
      mac_->attach_code = 1;
    } else if (row == "no_app") {
      mac_->app_in_image = false;
    } else if (row == "bundle") {
      made.manifest_entry->bundle_id = QStringLiteral("org.example.other");
    } else if (row == "bplist" || row == "no_soffice") {
      mac_->app_source = home_ + QStringLiteral("/source_") + row;
      QVERIFY(make_app(mac_->app_source, row == "bplist" ? QByteArray("bplist00\x01\x02", 10) : info_plist(BUNDLE_ID),
                       row != "no_soffice"));
    } else if (row == "intel") {
      // The Mac as detected through sysctl: Apple silicon, this program translated.
      made.platform_info.reset();
      mac_->sysctl = {{QStringLiteral("hw.optional.arm64"), QStringLiteral("1")},
                      {QStringLiteral("sysctl.proc_translated"), QStringLiteral("1")},
                      {QStringLiteral("kern.osproductversion"), QStringLiteral("14.2")}};
      mac_->lipo_output = QStringLiteral("x86_64");
    } else if (row == "codesign") {
      mac_->codesign_code = 1;
    } else if (row == "spctl") {
      mac_->spctl_code = 3;
    } else if (row == "manifest") {
      made.manifest_entry.reset();
      made.manifest = boost::json::object{{"allowed_hosts", boost::json::array{"localhost"}},
                                          {"entries", boost::json::array{}}};
    } else if (row == "manifest_file") {
      made.manifest_entry.reset();
      QVERIFY(!QFileInfo::exists(zorva_libreoffice_manifest::default_manifest_path()));
    }
    const InstallResult result = run(made);
    QVERIFY(!result.success);
    QCOMPARE(result.error_code, code);
    QCOMPARE(result.user_message, message);
    QVERIFY(!result.copy_locked);
    QVERIFY(!result.cancelled);
    QVERIFY(!QFileInfo::exists(system_app()));
    QVERIFY(!QFileInfo::exists(user_app()));
    verify_run_invariants();
  }

  void cancel_during_the_download() {
    test_support::HttpsRoute slow;
    slow.body = image_;
    slow.chunk_bytes = 20000;
    slow.chunk_delay_ms = 30;
    fixture_.server().set_route("/LibreOffice.dmg", slow);
    bool stop = false;
    LibreOfficeInstaller made = installer();
    const InstallResult result = made.run([&stop] { return stop; },
                                          [&stop](const QString& key, const QString&, double fraction) {
                                            if (key == STAGE_DOWNLOAD && fraction > 0.1) stop = true;
                                          });
    QVERIFY(result.cancelled);
    QCOMPARE(result.error_code, QStringLiteral("cancelled"));
    QCOMPARE(result.user_message, QString());
    QCOMPARE(mac_->count(QStringLiteral("hdiutil")), 0);
    QCOMPARE(leftovers(), QStringList());
  }

  void cancel_after_the_last_point_is_ignored() {
    bool stop = false;
    mac_->on_signature_check = [&stop] { stop = true; };
    const InstallResult result = run(installer(), [&stop] { return stop; });
    QVERIFY2(result.success, qPrintable(result.error_code));
    QVERIFY(!result.cancelled);
    verify_run_invariants();
  }

  void failed_system_copy_is_retried_in_the_user_folder() {
    QFETCH(bool, user_copy_fails);
    LibreOfficeInstaller made = installer();
    const QString system_parent = QFileInfo(system_app()).absolutePath();
    int copies = 0;
    made.copytree_fn = [&](const QString& from, const QString& to) {
      ++copies;
      if (to.startsWith(system_parent)) {
        // The system folder stops being writable: it is replaced by a plain file.
        QDir(system_parent).removeRecursively();
        test_support::write_file(system_parent, "not a folder");
        throw std::system_error(std::make_error_code(std::errc::permission_denied));
      }
      if (user_copy_fails) throw std::system_error(std::make_error_code(std::errc::no_space_on_device));
      copy_tree_keeping_links(from, to);
    };
    const InstallResult result = run(made);
    QCOMPARE(copies, 2);
    QVERIFY(result.copy_locked);
    if (user_copy_fails) {
      QCOMPARE(result.error_code, QStringLiteral("copy_failed"));
      QCOMPARE(result.user_message, QStringLiteral("L'installation de LibreOffice a échoué."));
      QVERIFY(!QFileInfo::exists(user_app() + QStringLiteral(".zorva_installing")));
    } else {
      QVERIFY2(result.success, qPrintable(result.error_code));
      QCOMPARE(result.destination, user_app());
    }
    verify_run_invariants();
  }
  void failed_system_copy_is_retried_in_the_user_folder_data() {
    QTest::addColumn<bool>("user_copy_fails");
    QTest::newRow("user folder takes it") << false;
    QTest::newRow("user folder fails too") << true;
  }

  void destination_appearing_during_the_copy() {
    QFETCH(bool, appearing_usable);
    QFETCH(bool, at_rename);
    LibreOfficeInstaller made = installer();
    const auto appear = [&] { make_app(QFileInfo(system_app()).absolutePath(), info_plist(BUNDLE_ID), appearing_usable); };
    if (at_rename) {
      made.replace_fn = [&](const QString& from, const QString& to) {
        appear();
        return no_replace_rename::rename_no_replace(from, to);
      };
    } else {
      made.copytree_fn = [&](const QString& from, const QString& to) {
        copy_tree_keeping_links(from, to);
        appear();
      };
    }
    const InstallResult result = run(made);
    QCOMPARE(result.success, appearing_usable);
    QVERIFY(result.copy_locked);
    QCOMPARE(result.error_code, appearing_usable ? QString() : QStringLiteral("existing_copy_unusable"));
    QCOMPARE(soffice_inside_app(system_app()).isEmpty(), !appearing_usable);  // never replaced
    QVERIFY(!QFileInfo::exists(system_app() + QStringLiteral(".zorva_installing")));
    verify_run_invariants();
  }
  void destination_appearing_during_the_copy_data() {
    QTest::addColumn<bool>("appearing_usable");
    QTest::addColumn<bool>("at_rename");
    QTest::newRow("usable, after the copy") << true << false;
    QTest::newRow("unusable, after the copy") << false << false;
    QTest::newRow("usable, at the rename") << true << true;
    QTest::newRow("unusable, at the rename") << false << true;
  }

  void copy_without_its_program() {
    LibreOfficeInstaller made = installer();
    made.copytree_fn = [](const QString& from, const QString& to) {
      copy_tree_keeping_links(from, to);
      QFile::remove(to + QStringLiteral("/Contents/MacOS/soffice"));
    };
    const InstallResult result = run(made);
    QCOMPARE(result.error_code, QStringLiteral("soffice_absent_after_copy"));
    QCOMPARE(result.user_message, QStringLiteral("LibreOffice installé est incomplet."));
    QVERIFY(result.copy_locked);
    QVERIFY(QFileInfo(system_app()).isDir());  // stays where it is
    verify_run_invariants();
  }

  // The downloader on its own: a failed download leaves neither the image nor its partial file.
  void failed_download_leaves_no_file() {
    const QString destination = temp_.filePath(QStringLiteral("direct/image.dmg"));
    QVERIFY(QDir().mkpath(QFileInfo(destination).absolutePath()));
    const HttpsDmgDownloader downloader{.allowed_hosts = {QStringLiteral("localhost")}};
    fixture_.server().set_route("/moved", test_support::HttpsRoute::redirect("http://localhost/LibreOffice.dmg"));
    serve_image(image_ + "x", false);
    const QList<QPair<QString, QString>> cases{{QStringLiteral("/moved"), QStringLiteral("redirect_forbidden")},
                                               {QStringLiteral("/LibreOffice.dmg"), QStringLiteral("size_aberrant")},
                                               {QStringLiteral("/absent.dmg"), QStringLiteral("download_failed")}};
    for (const auto& [path, code] : cases) {
      const DownloadResult result = downloader.download(fixture_.url(path), destination, image_.size());
      QCOMPARE(result.error_code, code);
      QVERIFY(!QFileInfo::exists(destination));
      QVERIFY(!QFileInfo::exists(destination + QStringLiteral(".part")));
    }
    int calls = 0;
    const DownloadResult cancelled =
        downloader.download(fixture_.url(QStringLiteral("/LibreOffice.dmg")), destination, image_.size() * 2,
                            [&calls] { return ++calls > 1; });
    QVERIFY(cancelled.cancelled);
    QVERIFY(!QFileInfo::exists(destination + QStringLiteral(".part")));
    serve_image(image_);
    const DownloadResult whole = downloader.download(fixture_.url(QStringLiteral("/LibreOffice.dmg")), destination, image_.size());
    QVERIFY(whole.success);
    QCOMPARE(whole.bytes_downloaded, image_.size());
    QCOMPARE(test_support::read_file(destination), image_);
  }

  // Five redirects are followed; the sixth is refused before it is asked, and nothing is written.
  void redirect_bound() {
    QFETCH(int, redirects);
    QFETCH(QString, code);
    for (int hop = 1; hop <= redirects; ++hop) {
      const QString next = hop == redirects ? QStringLiteral("/LibreOffice.dmg") : QStringLiteral("/hop%1").arg(hop + 1);
      fixture_.server().set_route(QStringLiteral("/hop%1").arg(hop).toUtf8(),
                                  test_support::HttpsRoute::redirect(fixture_.url(next).toUtf8()));
    }
    const QString destination = temp_.filePath(QStringLiteral("bound/image.dmg"));
    QVERIFY(QDir().mkpath(QFileInfo(destination).absolutePath()));
    QFile::remove(destination);
    const DownloadResult result = HttpsDmgDownloader{.allowed_hosts = {QStringLiteral("localhost")}}.download(
        fixture_.url(QStringLiteral("/hop1")), destination, image_.size());
    QCOMPARE(result.error_code, code);
    QCOMPARE(result.success, code.isEmpty());
    QCOMPARE(QFileInfo::exists(destination), code.isEmpty());
    QVERIFY(!QFileInfo::exists(destination + QStringLiteral(".part")));
    QCOMPARE(fixture_.server().requests().size(), std::min(redirects, 5) + 1);
  }

  void redirect_bound_data() {
    QTest::addColumn<int>("redirects");
    QTest::addColumn<QString>("code");
    QTest::newRow("five redirects") << 5 << QString();
    QTest::newRow("six redirects") << 6 << QStringLiteral("redirect_forbidden");
  }

  void destination_choice() {
    const QString root = temp_.filePath(QStringLiteral("choice"));
    const QString first = root + QStringLiteral("/a/LibreOffice.app");
    const QString second = root + QStringLiteral("/b/LibreOffice.app");
    const QStringList both{first, second};
    QSet<QString> present;
    const PathTest exists = [&present](const QString& path) { return present.contains(path); };
    const PathTest only_second = [&second](const QString& path) { return path == second; };
    QCOMPARE(choose_writable_destination(exists, {}, both).destination, first);
    QVERIFY(QFileInfo(root + QStringLiteral("/a")).isDir());  // the default test made the parent
    QCOMPARE(choose_writable_destination(exists, only_second, both).destination, second);
    present = {first};
    QCOMPARE(choose_writable_destination(exists, [](const QString&) { return false; }, both).error_code,
             QStringLiteral("already_exists"));
    present = {second};
    const DestinationChoice taken = choose_writable_destination(exists, [](const QString&) { return false; }, both);
    QCOMPARE(taken.destination, second);
    present.clear();
    const DestinationChoice none = choose_writable_destination(exists, [](const QString&) { return false; }, both);
    QCOMPARE(none.destination, QString());
    QCOMPARE(none.error_code, QStringLiteral("no_writable_destination"));
  }

  void bundle_identifier_reading() {
    const QString folder = temp_.filePath(QStringLiteral("plists"));
    QVERIFY(make_app(folder + QStringLiteral("/good")));
    QCOMPARE(read_bundle_identifier(folder + QStringLiteral("/good/LibreOffice.app")), BUNDLE_ID);
    const QByteArray without = "<?xml version=\"1.0\"?><plist><dict><key>CFBundleName</key><string>x</string></dict></plist>";
    QVERIFY(make_app(folder + QStringLiteral("/without"), without));
    QCOMPARE(read_bundle_identifier(folder + QStringLiteral("/without/LibreOffice.app")), QString());
    for (const QByteArray& broken : {QByteArray("bplist00abc"), QByteArray("<plist><dict><key>"), QByteArray()}) {
      const QString app = folder + QStringLiteral("/broken/LibreOffice.app");
      QVERIFY(test_support::write_file(app + QStringLiteral("/Contents/Info.plist"), broken));
      QVERIFY_THROWS_EXCEPTION(BundleReadError, read_bundle_identifier(app));
    }
    QVERIFY_THROWS_EXCEPTION(BundleReadError, read_bundle_identifier(folder + QStringLiteral("/nothing.app")));
  }

  void stage_labels() {
    QCOMPARE(stage_label(STAGE_READY), QStringLiteral("LibreOffice est prêt."));
    QCOMPARE(stage_label(QStringLiteral("other")), QStringLiteral("other"));
    QCOMPARE(stage_label(STAGE_INSTALL, QStringLiteral("(2/3)")), QStringLiteral("Installation de LibreOffice… (2/3)"));
    QCOMPARE(destination_candidates(),
             (QStringList{QStringLiteral("/Applications/LibreOffice.app"),
                          QDir::homePath() + QStringLiteral("/Applications/LibreOffice.app")}));
  }
};

QTEST_GUILESS_MAIN(TestLoMacInstaller)
#include "test_lo_mac_installer.moc"
