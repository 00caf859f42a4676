#pragma once
// Where the system keeps its own data for the running user and platform: the data folder
// "Zorva Juvane" with its fixed subfolders, and the places where older versions kept the same
// kinds of files. Pure computation: resolving reads, lists and creates nothing, and caches nothing.
// Paths are absolute texts with '/' separators.

#include <QLatin1String>
#include <QMap>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace zorva_storage_paths {

inline constexpr QLatin1String APP_DISPLAY_NAME("Zorva Juvane");
inline constexpr QLatin1String LEGACY_APP_SUPPORT_NAME_UNDERSCORE("Zorva_Juvane");
inline constexpr QLatin1String QSETTINGS_ORGANIZATION("Zorva Solutions");
inline constexpr QLatin1String QSETTINGS_APPLICATION("Zorva PJ Dashboard Prototype");
inline constexpr std::array<QLatin1String, 5> STATE_FILE_NAMES = {
    QLatin1String("pending_attachments_state.json"), QLatin1String("ranged_attachments_state.json"),
    QLatin1String("ignored_attachments_state.json"), QLatin1String("tracking_settings.json"),
    QLatin1String("mail_accounts_state.json")};
inline constexpr QLatin1String IMAP_KEYCHAIN_SERVICE_NAME("ZorvaJuvaneMailAccounts");
// The older single-account Gmail token file: "token" with the extension of the Gmail token files.
inline constexpr QLatin1String LEGACY_GMAIL_TOKEN_FILE_NAME("token.json");

// Older locations, computed only (never checked for existence).
struct LegacyCandidates {
  QStringList state_files;
  QStringList gmail_credentials;
  QStringList gmail_token_files;
  QStringList gmail_tokens_dirs;
  QStringList microsoft_tokens_dirs;
  QStringList user_config;

  bool operator==(const LegacyCandidates&) const = default;
};

struct StoragePaths {
  QString platform_name;  // "darwin", "win32", "linux" or another lower-case name
  QString home_dir;
  QString app_data_root;
  QString state_dir;
  QString config_dir;
  QString tokens_dir;
  QString gmail_tokens_dir;
  QString microsoft_tokens_dir;
  QString logs_dir;
  QString cache_dir;
  QString migration_dir;
  bool qsettings_native = true;  // the settings store stays in the platform's own place
  QString qsettings_native_hint;
  QString qsettings_organization;
  QString qsettings_application;
  std::optional<QString> legacy_work_root;
  LegacyCandidates legacy_candidates;

  bool operator==(const StoragePaths&) const = default;
};

struct ResolveOptions {
  std::optional<QString> platform = std::nullopt;                 // default: the running system's
  std::optional<QString> home = std::nullopt;                     // default: the user's home folder
  std::optional<QMap<QString, QString>> environment = std::nullopt;  // default: the process's own
  std::optional<QString> work_root = std::nullopt;                // older work folder; default: none
};

// The folders of the data, resolved afresh from the home folder and environment of the moment.
StoragePaths resolve_storage_paths(const ResolveOptions& options = {});

// Only gmail_credentials, gmail_token_files, gmail_tokens_dirs and user_config are filled.
LegacyCandidates gmail_legacy_candidates(const std::optional<QString>& home = std::nullopt);
QStringList microsoft_legacy_candidates(const std::optional<QString>& home = std::nullopt);
QStringList legacy_state_candidates(const QString& work_root);
// The three above joined; state_files is empty without a work folder.
LegacyCandidates all_legacy_candidates(const std::optional<QString>& home = std::nullopt,
                                       const std::optional<QString>& work_root = std::nullopt);

}  // namespace zorva_storage_paths
