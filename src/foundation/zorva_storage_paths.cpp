// The data, cache and log folders of the running user and platform.
#include "foundation/zorva_storage_paths.h"

#include <QDir>
#include <QSysInfo>

namespace zorva_storage_paths {
namespace {

// Turns a platform name, a home folder and a few environment variables into one filled
// StoragePaths value. resolve_storage_paths drives the work: the normalised platform name picks
// the layout, the expanded home folder supplies the defaults, and the fixed subfolders are then
// hung under the data root the layout gave. The legacy lists start from the same home folder but
// take no account of the platform. No state is kept between calls, so a changed environment shows
// up in the next result.
QString running_platform() {
#if defined(Q_OS_MACOS)
  return QStringLiteral("darwin");
#elif defined(Q_OS_WIN)
  return QStringLiteral("win32");
#elif defined(Q_OS_LINUX)
  return QStringLiteral("linux");
#else
  return QSysInfo::kernelType();
#endif
}

// "darwin" for darwin*, mac and macos; "win32" for win*; "linux" for linux*; "unknown" for an
// empty text; any other name lower-cased.
QString normalize_platform_name(const QString& platform) {
  const QString name = platform.toLower();
  // The prefix test accepts a suffix, so "Darwin23" becomes "darwin", while "mac" and "macos" must
  // match whole: "macos14" stays as it is and later takes the XDG layout.
  if (name.startsWith(QLatin1String("darwin")) || name == QLatin1String("mac") || name == QLatin1String("macos")) {
    return QStringLiteral("darwin");
  }
  if (name.startsWith(QLatin1String("win"))) return QStringLiteral("win32");
  if (name.startsWith(QLatin1String("linux"))) return QStringLiteral("linux");
  return name.isEmpty() ? QStringLiteral("unknown") : name;
}

// The given folder or the user's home, a leading "~" standing for the user's home.
QString home_folder(const std::optional<QString>& home) {
  const QString folder = QDir::fromNativeSeparators(home.value_or(QDir::homePath()));
  // mid(1) drops the tilde and keeps the slash, so "~/work" becomes the home path plus "/work" and
  // "~" alone becomes the home path. A text such as "~other" is left unchanged.
  if (folder == u'~' || folder.startsWith(QLatin1String("~/"))) return QDir::homePath() + folder.mid(1);
  return folder;
}

// base / part / part ...; a separator at the end of base is not doubled.
QString joined(QString base, std::initializer_list<QLatin1String> parts) {
  while (base.size() > 1 && base.endsWith(u'/')) base.chop(1);
  // A base that is only "/" keeps its slash, so it gets no second one: "/" with "a" gives "/a",
  // and "/data//" with "a" and "b" gives "/data/a/b".
  for (const QLatin1String part : parts) base += (base.endsWith(u'/') ? QString() : QStringLiteral("/")) + part;
  return base;
}

// An environment variable trimmed; empty counts as absent.
std::optional<QString> environment_folder(const ResolveOptions& options, const char* name) {
  // A map given in the options replaces the process environment entirely; a name it lacks is
  // absent and is not looked up in the process.
  const QString value =
      (options.environment ? options.environment->value(QLatin1String(name)) : qEnvironmentVariable(name)).trimmed();
  if (value.isEmpty()) return std::nullopt;
  return QDir::fromNativeSeparators(value);
}

// The two "config" folders of older versions, in the order they are looked at.
QStringList legacy_config_dirs(const QString& home) {
  return {joined(home, {QLatin1String("Library"), QLatin1String("Application Support"),
                        LEGACY_APP_SUPPORT_NAME_UNDERSCORE, QLatin1String("config")}),
          joined(home, {QLatin1String("Brevalis"), QLatin1String("config")})};
}

// Keeps the order of the folders, so the candidates stay in the order of preference set by
// legacy_config_dirs.
QStringList each_joined(const QStringList& folders, QLatin1String name) {
  QStringList paths;
  for (const QString& folder : folders) paths.append(joined(folder, {name}));
  return paths;
}

}  // namespace

LegacyCandidates gmail_legacy_candidates(const std::optional<QString>& home) {
  const QString folder = home_folder(home);
  const QStringList config_dirs = legacy_config_dirs(folder);
  LegacyCandidates candidates;
  candidates.gmail_credentials = each_joined(config_dirs, QLatin1String("credentials.json"));
  candidates.gmail_token_files = each_joined(config_dirs, LEGACY_GMAIL_TOKEN_FILE_NAME);
  candidates.gmail_tokens_dirs = each_joined(config_dirs, QLatin1String("gmail_tokens"));
  // Unlike the three lists above, this one takes the first config folder alone.
  candidates.user_config = {joined(config_dirs.first(), {QLatin1String("user_config.json")})};
  return candidates;
}

QStringList microsoft_legacy_candidates(const std::optional<QString>& home) {
  return {joined(home_folder(home), {QLatin1String("Library"), QLatin1String("Application Support"), APP_DISPLAY_NAME,
                                     QLatin1String("microsoft_tokens")})};
}

// The state files lie directly in the work folder, with no "state" subfolder between, in the order
// of STATE_FILE_NAMES.
QStringList legacy_state_candidates(const QString& work_root) {
  QStringList paths;
  for (const QLatin1String name : STATE_FILE_NAMES) paths.append(joined(QDir::fromNativeSeparators(work_root), {name}));
  return paths;
}

LegacyCandidates all_legacy_candidates(const std::optional<QString>& home, const std::optional<QString>& work_root) {
  LegacyCandidates candidates = gmail_legacy_candidates(home);
  candidates.microsoft_tokens_dirs = microsoft_legacy_candidates(home);
  if (work_root) candidates.state_files = legacy_state_candidates(*work_root);
  return candidates;
}

// The platform may be named by the caller, so the layout of one system can be computed while
// running on another.
StoragePaths resolve_storage_paths(const ResolveOptions& options) {
  StoragePaths paths;
  paths.platform_name = normalize_platform_name(options.platform.value_or(running_platform()));
  paths.home_dir = home_folder(options.home);
  const QString& home = paths.home_dir;

  if (paths.platform_name == QLatin1String("darwin")) {
    paths.app_data_root = joined(home, {QLatin1String("Library"), QLatin1String("Application Support"), APP_DISPLAY_NAME});
    paths.cache_dir = joined(paths.app_data_root, {QLatin1String("cache")});
    paths.logs_dir = joined(paths.app_data_root, {QLatin1String("logs")});
    paths.qsettings_native_hint = joined(home, {QLatin1String("Library"), QLatin1String("Preferences")});
  } else if (paths.platform_name == QLatin1String("win32")) {
    // The roaming folder receives the data root and the local one the cache and logs, so on this
    // platform those two lie outside app_data_root.
    const QString roaming =
        environment_folder(options, "APPDATA").value_or(joined(home, {QLatin1String("AppData"), QLatin1String("Roaming")}));
    const QString local = environment_folder(options, "LOCALAPPDATA")
                              .value_or(joined(home, {QLatin1String("AppData"), QLatin1String("Local")}));
    paths.app_data_root = joined(roaming, {APP_DISPLAY_NAME});
    paths.cache_dir = joined(local, {APP_DISPLAY_NAME, QLatin1String("cache")});
    paths.logs_dir = joined(local, {APP_DISPLAY_NAME, QLatin1String("logs")});
    paths.qsettings_native_hint = QStringLiteral("native Windows (Registry/Ini via QSettings — non déplacé)");
  } else {
    // Also the branch for "unknown" and other names. With XDG_DATA_HOME set to "/srv/d" the data
    // root is "/srv/d/" plus APP_DISPLAY_NAME and the logs go below it, while the cache follows
    // XDG_CACHE_HOME.
    const QString data = environment_folder(options, "XDG_DATA_HOME")
                             .value_or(joined(home, {QLatin1String(".local"), QLatin1String("share")}));
    const QString cache = environment_folder(options, "XDG_CACHE_HOME").value_or(joined(home, {QLatin1String(".cache")}));
    paths.app_data_root = joined(data, {APP_DISPLAY_NAME});
    paths.cache_dir = joined(cache, {APP_DISPLAY_NAME, QLatin1String("cache")});
    paths.logs_dir = joined(paths.app_data_root, {QLatin1String("logs")});
    paths.qsettings_native_hint = QStringLiteral("native Qt/XDG settings (non déplacé vers App Support)");
  }

  // The names "state" and "config" must stay equal to the texts category_for_managed_file returns,
  // because production_path_for joins those to the data root itself instead of reading these
  // fields.
  paths.state_dir = joined(paths.app_data_root, {QLatin1String("state")});
  paths.config_dir = joined(paths.app_data_root, {QLatin1String("config")});
  paths.tokens_dir = joined(paths.app_data_root, {QLatin1String("tokens")});
  paths.migration_dir = joined(paths.app_data_root, {QLatin1String("migration")});
  paths.gmail_tokens_dir = joined(paths.tokens_dir, {QLatin1String("gmail")});
  paths.microsoft_tokens_dir = joined(paths.tokens_dir, {QLatin1String("microsoft")});

  // Kept exactly as given; the separators are converted only in the candidate paths.
  paths.legacy_work_root = options.work_root;
  // home is already expanded, so passing it through home_folder again changes nothing.
  paths.legacy_candidates = all_legacy_candidates(home, options.work_root);
  paths.qsettings_native = true;
  paths.qsettings_organization = QSETTINGS_ORGANIZATION;
  paths.qsettings_application = QSETTINGS_APPLICATION;
  return paths;
}

}  // namespace zorva_storage_paths
