// Data, cache and log folders per platform and environment.
#include "foundation/zorva_storage_paths.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace zorva_storage_paths;
using Environment = QMap<QString, QString>;
// Lets the map travel through a test data column. The alias is needed because the macro would take
// the comma in QMap<QString, QString> as a separator between two arguments.
Q_DECLARE_METATYPE(Environment)

namespace {
// A fixed home makes the expected paths the same on every machine. It need not exist, as resolving
// only builds paths.
const QString HOME = QStringLiteral("/home/tester");
}

// Platform, home and environment can be passed in, so the layouts of all platforms are checked on
// one machine. The tests that call the resolver without options check what it takes from the
// running process.
class TestStoragePaths : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void layout_per_platform_data();
  void layout_per_platform();
  void platform_names_data();
  void platform_names();
  void subfolders_and_settings_store();
  void older_locations();
  void defaults_follow_the_running_user();
  void home_with_tilde();
  void resolving_creates_nothing_and_repeats();
};

void TestStoragePaths::layout_per_platform_data() {
  QTest::addColumn<QString>("platform");
  QTest::addColumn<Environment>("environment");
  QTest::addColumn<QString>("platform_name");
  QTest::addColumn<QString>("app_data_root");
  QTest::addColumn<QString>("cache_dir");
  QTest::addColumn<QString>("logs_dir");
  QTest::addColumn<QString>("hint");

  // The native settings store stays where Qt puts it, so these hints are fixed texts and not paths
  // built from the home folder.
  const QString linux_hint = QStringLiteral("native Qt/XDG settings (non déplacé vers App Support)");
  const QString windows_hint = QStringLiteral("native Windows (Registry/Ini via QSettings — non déplacé)");
  const Environment xdg = {{"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c"}};

  // Cache and logs sit inside the data folder here, and the XDG variables change nothing.
  QTest::newRow("darwin ignores XDG")
      << "darwin" << xdg << "darwin" << HOME + "/Library/Application Support/Zorva Juvane"
      << HOME + "/Library/Application Support/Zorva Juvane/cache" << HOME + "/Library/Application Support/Zorva Juvane/logs"
      << HOME + "/Library/Preferences";
  // LOCALAPPDATA ends with a slash, which must not be doubled in the result. Data goes to the
  // roaming folder, cache and logs to the local one.
  QTest::newRow("win32 with APPDATA and LOCALAPPDATA")
      << "win32" << Environment{{"APPDATA", "C:/Users/t/AppData/Roaming"}, {"LOCALAPPDATA", "C:/Users/t/AppData/Local/"}}
      << "win32" << "C:/Users/t/AppData/Roaming/Zorva Juvane" << "C:/Users/t/AppData/Local/Zorva Juvane/cache"
      << "C:/Users/t/AppData/Local/Zorva Juvane/logs" << windows_hint;
  // A value made only of blanks counts as unset, so both roots are built from the home folder.
  QTest::newRow("win32, blank APPDATA, no LOCALAPPDATA")
      << "win32" << Environment{{"APPDATA", "  \t "}} << "win32" << HOME + "/AppData/Roaming/Zorva Juvane"
      << HOME + "/AppData/Local/Zorva Juvane/cache" << HOME + "/AppData/Local/Zorva Juvane/logs" << windows_hint;
  // The logs stay with the data, while the cache has a root of its own.
  QTest::newRow("linux without XDG") << "linux" << Environment{} << "linux" << HOME + "/.local/share/Zorva Juvane"
                                     << HOME + "/.cache/Zorva Juvane/cache" << HOME + "/.local/share/Zorva Juvane/logs"
                                     << linux_hint;
  // Only the cache moves; data and logs keep their default place.
  QTest::newRow("linux with XDG_CACHE_HOME /c")
      << "linux" << Environment{{"XDG_CACHE_HOME", "/c"}} << "linux" << HOME + "/.local/share/Zorva Juvane"
      << "/c/Zorva Juvane/cache" << HOME + "/.local/share/Zorva Juvane/logs" << linux_hint;
  // Blanks and the final slash are removed, so " /d/ " becomes "/d". The empty cache variable
  // counts as unset.
  QTest::newRow("linux with XDG_DATA_HOME between blanks")
      << "linux" << Environment{{"XDG_DATA_HOME", " /d/ "}, {"XDG_CACHE_HOME", ""}} << "linux" << "/d/Zorva Juvane"
      << HOME + "/.cache/Zorva Juvane/cache" << "/d/Zorva Juvane/logs" << linux_hint;
  // The name is kept as given, although the folders follow the same rules as on Linux.
  QTest::newRow("cygwin takes the XDG layout") << "cygwin" << xdg << "cygwin" << "/d/Zorva Juvane" << "/c/Zorva Juvane/cache"
                                               << "/d/Zorva Juvane/logs" << linux_hint;
  QTest::newRow("empty name takes the XDG layout") << "" << xdg << "unknown" << "/d/Zorva Juvane"
                                                   << "/c/Zorva Juvane/cache" << "/d/Zorva Juvane/logs" << linux_hint;
}

void TestStoragePaths::layout_per_platform() {
  QFETCH(QString, platform);
  QFETCH(Environment, environment);
  QFETCH(QString, platform_name);
  QFETCH(QString, app_data_root);
  QFETCH(QString, cache_dir);
  QFETCH(QString, logs_dir);
  QFETCH(QString, hint);
  // All three inputs are given, so the expected strings do not depend on the variables or the home
  // of the user running the test.
  const StoragePaths paths = resolve_storage_paths({.platform = platform, .home = HOME, .environment = environment});
  QCOMPARE(paths.platform_name, platform_name);
  QCOMPARE(paths.home_dir, HOME);
  QCOMPARE(paths.app_data_root, app_data_root);
  QCOMPARE(paths.cache_dir, cache_dir);
  QCOMPARE(paths.logs_dir, logs_dir);
  QCOMPARE(paths.qsettings_native_hint, hint);
}

void TestStoragePaths::platform_names_data() {
  QTest::addColumn<QString>("platform");
  QTest::addColumn<QString>("platform_name");
  // Case does not matter and a version suffix is dropped. "darwin" itself contains "win", so a
  // plain search for "win" would take it for Windows.
  for (const char* name : {"darwin", "MacOS", "mac", "darwin21"}) QTest::newRow(name) << name << "darwin";
  for (const char* name : {"win32", "win64", "Windows"}) QTest::newRow(name) << name << "win32";
  for (const char* name : {"linux", "linux2", "Linux"}) QTest::newRow(name) << name << "linux";
  // Another name that contains "win" without being Windows.
  QTest::newRow("cygwin") << "cygwin" << "cygwin";
  // An unlisted system keeps its name, in lowercase.
  QTest::newRow("FreeBSD") << "FreeBSD" << "freebsd";
  QTest::newRow("empty") << "" << "unknown";
}

void TestStoragePaths::platform_names() {
  QFETCH(QString, platform);
  QFETCH(QString, platform_name);
  QCOMPARE(resolve_storage_paths({.platform = platform, .home = HOME, .environment = Environment{}}).platform_name,
           platform_name);
}

void TestStoragePaths::subfolders_and_settings_store() {
  const StoragePaths paths = resolve_storage_paths({.platform = "linux", .home = HOME, .environment = Environment{}});
  const QString root = HOME + "/.local/share/Zorva Juvane";
  QCOMPARE(paths.state_dir, root + "/state");
  QCOMPARE(paths.config_dir, root + "/config");
  QCOMPARE(paths.tokens_dir, root + "/tokens");
  // The token folders of both providers are nested in the common one, not placed beside it.
  QCOMPARE(paths.gmail_tokens_dir, root + "/tokens/gmail");
  QCOMPARE(paths.microsoft_tokens_dir, root + "/tokens/microsoft");
  QCOMPARE(paths.migration_dir, root + "/migration");
  QVERIFY(paths.qsettings_native);
  // QSettings finds its store by organisation and application name. Changing either one would
  // leave existing users with empty settings.
  QCOMPARE(paths.qsettings_organization, QStringLiteral("Zorva Solutions"));
  QCOMPARE(paths.qsettings_application, QStringLiteral("Zorva PJ Dashboard Prototype"));
}

void TestStoragePaths::older_locations() {
  const QString old_config = HOME + "/Library/Application Support/Zorva_Juvane/config";
  const QString brevalis_config = HOME + "/Brevalis/config";
  // Filled step by step: first the Gmail fields, then the Microsoft folder, then the state files.
  // Each function is compared at the stage where expected holds just what it should return.
  LegacyCandidates expected;
  // The lists are compared in order, so the folder under Library must come first.
  expected.gmail_credentials = {old_config + "/credentials.json", brevalis_config + "/credentials.json"};
  expected.gmail_token_files = {old_config + "/token.json", brevalis_config + "/token.json"};
  expected.gmail_tokens_dirs = {old_config + "/gmail_tokens", brevalis_config + "/gmail_tokens"};
  expected.user_config = {old_config + "/user_config.json"};
  QCOMPARE(gmail_legacy_candidates(HOME), expected);

  // Spelled with a blank, where the Gmail folder above has an underscore: these are two different
  // folders.
  expected.microsoft_tokens_dirs = {HOME + "/Library/Application Support/Zorva Juvane/microsoft_tokens"};
  QCOMPARE(microsoft_legacy_candidates(HOME), expected.microsoft_tokens_dirs);
  // Called without a work folder, so the state files are still empty in the expected value.
  QCOMPARE(all_legacy_candidates(HOME), expected);

  // Without a work folder there are no older state files; the macOS-shaped paths hold everywhere.
  const StoragePaths without_work_root =
      resolve_storage_paths({.platform = "win32", .home = HOME, .environment = Environment{}});
  QCOMPARE(without_work_root.legacy_work_root, std::nullopt);
  QCOMPARE(without_work_root.legacy_candidates, expected);

  expected.state_files = {"/w/pending_attachments_state.json", "/w/ranged_attachments_state.json",
                          "/w/ignored_attachments_state.json", "/w/tracking_settings.json",
                          "/w/mail_accounts_state.json"};
  QCOMPARE(legacy_state_candidates("/w"), expected.state_files);
  // Adding a work folder on another platform brings in the state files and leaves the other
  // candidates as they were on Windows.
  const StoragePaths with_work_root =
      resolve_storage_paths({.platform = "linux", .home = HOME, .environment = Environment{}, .work_root = "/w"});
  QCOMPARE(with_work_root.legacy_work_root, std::optional<QString>("/w"));
  QCOMPARE(with_work_root.legacy_candidates, expected);
}

void TestStoragePaths::defaults_follow_the_running_user() {
  // The test runner gives every suite its own HOME and XDG folders.
  const StoragePaths paths = resolve_storage_paths();
  // Ties this test to Linux, since the platform is detected and not passed in.
  QCOMPARE(paths.platform_name, QStringLiteral("linux"));
  QCOMPARE(paths.home_dir, QDir::homePath());
  // Relies on both XDG variables being set. If this one were missing, the expected path would
  // shrink to "/Zorva Juvane" and the comparison would fail.
  QCOMPARE(paths.app_data_root, qEnvironmentVariable("XDG_DATA_HOME") + "/Zorva Juvane");
  QCOMPARE(paths.cache_dir, qEnvironmentVariable("XDG_CACHE_HOME") + "/Zorva Juvane/cache");
  QCOMPARE(paths.legacy_work_root, std::nullopt);
}

void TestStoragePaths::home_with_tilde() {
  // The tilde stands for the real home folder, both before a path and alone as in the next check.
  QCOMPARE(resolve_storage_paths({.platform = "linux", .home = "~/profil", .environment = Environment{}}).home_dir,
           QDir::homePath() + "/profil");
  // No environment is passed here, which is harmless because the macOS layout does not use the XDG
  // variables.
  QCOMPARE(resolve_storage_paths({.platform = "darwin", .home = "~"}).app_data_root,
           QDir::homePath() + "/Library/Application Support/Zorva Juvane");
}

void TestStoragePaths::resolving_creates_nothing_and_repeats() {
  // A real, writable folder: anything created by mistake would succeed and show up in the listing
  // at the end.
  QTemporaryDir home;
  QVERIFY(home.isValid());
  // Every base folder the layouts read from the environment lies inside the temporary home, so one
  // listing covers all platforms.
  const Environment environment = {{"APPDATA", home.path() + "/roaming"},
                               {"LOCALAPPDATA", home.path() + "/local"},
                               {"XDG_DATA_HOME", home.path() + "/data"},
                               {"XDG_CACHE_HOME", home.path() + "/cache"}};
  for (const char* platform : {"darwin", "win32", "linux", "cygwin"}) {
    const ResolveOptions options{.platform = platform, .home = home.path(), .environment = environment, .work_root = home.path()};
    // Two separate calls must agree in every field, so the result depends on the options alone.
    QCOMPARE(resolve_storage_paths(options), resolve_storage_paths(options));
    // The direct call takes home and work folder in that order and must match what the resolver
    // stores for each platform.
    QCOMPARE(all_legacy_candidates(home.path(), home.path()), resolve_storage_paths(options).legacy_candidates);
  }
  const StoragePaths defaults = resolve_storage_paths();
  QCOMPARE(defaults, resolve_storage_paths());
  // Hidden entries are asked for because a stray ".local" or ".cache" would otherwise be missed.
  QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
  // The default folders lie outside the temporary home, so they are checked one by one.
  QVERIFY(!QFileInfo::exists(defaults.app_data_root));
  QVERIFY(!QFileInfo::exists(defaults.cache_dir));
}

// Resolving paths needs no display, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestStoragePaths)
#include "test_storage_paths.moc"
