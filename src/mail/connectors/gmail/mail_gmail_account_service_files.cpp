// The Gmail files: locations, the Google OAuth client file with its seeding from the product's
// asset, the per-account token files, candidates, the migration marker and the older token files.
#include "mail/connectors/gmail/mail_gmail_account_service.h"

#include "foundation/runtime_env.h"
#include "foundation/zorva_logging.h"
#include "foundation/zorva_storage_paths.h"
#include "foundation/zorva_storage_runtime.h"
#include "mail/accounts/mail_account_identity.h"
#include "mail/connectors/gmail_oauth_client_id.h"
#include "mail/connectors/gmail/mail_gmail_console.h"
#include "mail/connectors/oauth/oauth_http.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUuid>

#include <cstring>
#include <filesystem>

namespace mail_gmail_account_service {

namespace storage = zorva_storage_runtime;
using zorva_logging::diagnostic_log;

// Finds, checks, seeds and stores the Gmail files on disk. The location functions derive folders
// from environment variables or the storage paths; the client file is resolved through an ordered
// list of candidates, after an attempt to seed the production copy from the product asset. Token
// files are named from a hash of the account id and, like the seeded client file, replaced through
// a temporary file and a rename. A sign-in first writes a candidate, which is then promoted to the
// account's file or discarded. Files written here are set to owner-only access.
QString GMAIL_PRODUCTION_OAUTH_CLIENT_ID() { return QString::fromLatin1(gmail_oauth_build::PRODUCTION_CLIENT_ID); }

GmailNotFoundError::GmailNotFoundError(const QString& text) : std::runtime_error(text.toStdString()) {}
GmailInvalidValueError::GmailInvalidValueError(const QString& text) : std::invalid_argument(text.toStdString()) {}

namespace {

// A variable that is unset, empty or only spaces gives an empty text, which callers treat as not
// set.
QString environment_text(const char* name) { return qEnvironmentVariable(name).trimmed(); }

QString joined(const QString& base, std::initializer_list<const char*> parts) {
  QString path = base;
  // Each round appends one part: "/data" with "tokens" and "gmail" gives "/data/tokens/gmail".
  for (const char* part : parts) path = QDir(path).filePath(QString::fromUtf8(part));
  return QDir::cleanPath(path);
}

bool is_regular_file(const QString& path) {
  // QFileInfo follows symbolic links, so a link to a file passes, while a broken link or a folder
  // does not.
  const QFileInfo info(path);
  return info.exists() && info.isFile();
}

constexpr QFile::Permissions FILE_600 = QFile::ReadOwner | QFile::WriteOwner;

// Creates the folder with its parents; a refused mode change is passed over.
void ensure_dir_700(const QString& path) {
  // Folder failures are rethrown as the storage error type, so that they look the same to callers
  // as the write failures below.
  try {
    storage::make_private_folder(path);
  } catch (const std::filesystem::filesystem_error&) {
    throw storage::StorageRuntimeError(QStringLiteral("dossier impossible à créer: ") + path);
  }
}

void chmod_private_file(const QString& path) { QFile::setPermissions(path, FILE_600); }

std::optional<QByteArray> read_bytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray bytes = file.readAll();
  // readAll cannot report a failure itself, so the error state is checked; an empty file gives
  // empty bytes, not nullopt.
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  return bytes;
}

bool is_utf8(const QByteArray& bytes) {
  // Stateless makes a sequence cut off at the end of the bytes count as an error. decode() works
  // lazily, so the conversion to QString is what runs it, and hasError() means something only
  // afterwards.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  (void)QString(decoder.decode(bytes));
  return !decoder.hasError();
}

std::optional<boost::json::value> parse_json_file(const QString& path) {
  const std::optional<QByteArray> bytes = read_bytes(path);
  // An unreadable file, bytes that are not UTF-8 and a syntax error all give nullopt. A file
  // holding just "null" does parse, so callers still check the kind of value.
  if (!bytes || !is_utf8(*bytes)) return std::nullopt;
  boost::system::error_code error;
  boost::json::value value = boost::json::parse(std::string_view(bytes->constData(), bytes->size()), error);
  if (error) return std::nullopt;
  return value;
}

// The "installed" object when it is one, else the "web" object when it is one.
const boost::json::object* client_section(const boost::json::value& document) {
  if (!document.is_object()) return nullptr;
  const auto& root = document.get_object();
  for (const char* key : {"installed", "web"}) {
    // The pointer refers into the caller's document, which must outlive it.
    if (const auto* section = root.if_contains(key); section && section->is_object()) return &section->get_object();
  }
  return nullptr;
}

// Id128 gives 32 hex digits without braces or dashes, fit for a file name.
QString random_hex() { return QUuid::createUuid().toString(QUuid::Id128); }

// Writes the bytes to a new temporary beside the destination, then renames it over the
// destination in one step; the temporary is removed on failure.
void replace_atomically(const QString& temporary, const QString& destination, const QByteArray& bytes,
                        const std::function<void(const QString&)>& before_rename = {}) {
  try {
    // The content is written in full and its mode restricted before the rename, so a reader of the
    // destination never meets a partial file.
    storage::write_synced_new_file(temporary, bytes);
    chmod_private_file(temporary);
    // Runs while the destination is still the old file; if it throws, the temporary is removed and
    // the destination stays unchanged.
    if (before_rename) before_rename(temporary);
    storage::ManagedFileApi& files = storage::system_managed_file_api();
    // The result is an error number, 0 for success, and strerror turns it into the message.
    if (const int error = files.replace(temporary, destination); error != 0) {
      throw storage::StorageRuntimeError(QStringLiteral("remplacement impossible (%1): %2")
                                             .arg(QString::fromLocal8Bit(std::strerror(error)), destination));
    }
    chmod_private_file(destination);
    // The rename changes the folder's entry, not the file's content, so the folder is synced after
    // it.
    files.sync_folder(QFileInfo(destination).absolutePath());
  } catch (...) {
    // If the failure comes after the rename, the temporary no longer exists and this does nothing:
    // the new content stays at the destination although the caller gets an exception.
    QFile::remove(temporary);
    throw;
  }
}

}  // namespace

// ----- locations -------------------------------------------------------------------------------

QString production_app_data_root() {
  const QString config = environment_text("BREVALIS_CONFIG");
  // The data root is the parent of the configured folder: "/srv/app/config" gives "/srv/app". A
  // value that is not an existing folder is passed over in favour of the storage paths.
  if (!config.isEmpty() && QFileInfo(config).isDir()) {
    return QFileInfo(QFileInfo(config).absoluteFilePath()).absolutePath();
  }
  return zorva_storage_paths::resolve_storage_paths().app_data_root;
}

QString production_gmail_tokens_dir() { return joined(production_app_data_root(), {"tokens", "gmail"}); }

QString production_gmail_credentials_path() {
  return joined(production_app_data_root(), {"config", "gmail", "credentials.json"});
}

QString zorva_gmail_config_dir() {
  // The value is taken as it is, without a check that the folder exists, unlike in
  // production_app_data_root; the two can therefore lead to different places.
  if (const QString config = environment_text("BREVALIS_CONFIG"); !config.isEmpty()) return config;
  if (const QString base = environment_text("BREVALIS_BASE"); !base.isEmpty()) return joined(base, {"config"});
  return joined(zorva_storage_paths::resolve_storage_paths().app_data_root, {"config"});
}

QString gmail_tokens_dir() {
  const QString folder = production_gmail_tokens_dir();
  ensure_dir_700(folder);
  return folder;
}

QString token_filename_for_account(const QString& account_id) {
  const QByteArray digest =
      QCryptographicHash::hash(account_id.trimmed().toLower().toUtf8(), QCryptographicHash::Sha256).toHex();
  return QStringLiteral("gmail_") + QString::fromLatin1(digest) + QString::fromLatin1(TOKEN_FILE_EXTENSION);
}

QString gmail_token_path_for_account(const QString& account_id) {
  // Asking for a path creates the token folder, so even gmail_token_exists can create it, or throw
  // when that is impossible.
  return QDir(gmail_tokens_dir()).filePath(token_filename_for_account(account_id));
}

bool gmail_token_exists(const QString& account_id) { return is_regular_file(gmail_token_path_for_account(account_id)); }

// ----- client file -----------------------------------------------------------------------------

QString extract_installed_client_id(const QString& path) {
  const std::optional<boost::json::value> document = parse_json_file(path);
  if (!document) return {};
  // The section points into document, so the text is taken out before the function returns.
  const boost::json::object* section = client_section(*document);
  return section ? oauth_http::json_text(*section, "client_id").trimmed() : QString();
}

OAuthClient read_oauth_client(const QString& path) {
  const std::optional<boost::json::value> document = parse_json_file(path);
  const boost::json::object* section = document ? client_section(*document) : nullptr;
  // An unreadable file and one without a client section both give an empty client instead of an
  // exception.
  if (!section) return {};
  return {oauth_http::json_text(*section, "client_id").trimmed(), oauth_http::json_text(*section, "client_secret")};
}

bool validate_credentials_json_file(const QString& path) {
  const std::optional<boost::json::value> document = parse_json_file(path);
  // Only the outer shape is checked: an empty array passes. Whose client the file describes is a
  // separate test.
  return document && (document->is_object() || document->is_array());
}

bool credentials_file_is_production_client(const QString& path) {
  return extract_installed_client_id(path) == GMAIL_PRODUCTION_OAUTH_CLIENT_ID();
}

QStringList application_base_dirs_for_assets() {
  // A native program always runs from its installed form: the executable's folder and its
  // "_internal" folder, then the folder that holds the program's code.
  const QString executable = QFileInfo(runtime_env::executable_folder()).canonicalFilePath();
  const QStringList candidates = {executable.isEmpty() ? runtime_env::executable_folder() : executable,
                                  QDir(runtime_env::executable_folder()).filePath(QStringLiteral("_internal")),
                                  runtime_env::program_folder()};
  QStringList bases;
  QStringList seen;
  for (const QString& base : candidates) {
    // canonicalFilePath is empty for a path that does not exist, so the cleaned path serves as the
    // key then. Two spellings or links that lead to the same folder count once, at their first
    // place in the order.
    const QString resolved = QFileInfo(base).canonicalFilePath();
    const QString key = resolved.isEmpty() ? QDir::cleanPath(base) : resolved;
    if (seen.contains(key)) continue;
    seen << key;
    bases << base;
  }
  return bases;
}

QStringList product_gmail_oauth_asset_candidates() {
  QStringList candidates;
  const QString name = QString::fromLatin1(GMAIL_PRODUCT_OAUTH_ASSET_NAME);
  for (const QString& base : application_base_dirs_for_assets()) {
    // Within each base the "assets" folder comes before the base itself, and the first usable
    // candidate wins.
    candidates << QDir(QDir(base).filePath(QStringLiteral("assets"))).filePath(name) << QDir(base).filePath(name);
  }
  return candidates;
}

std::optional<QString> resolve_product_gmail_oauth_asset() {
  for (const QString& candidate : product_gmail_oauth_asset_candidates()) {
    if (!is_regular_file(candidate) || !validate_credentials_json_file(candidate)) continue;
    if (credentials_file_is_production_client(candidate)) return candidate;
    // A well-formed file of another client is reported and passed over; the search goes on with
    // the next candidate.
    gmail_console::print(QStringLiteral("action=failed reason=unexpected_oauth_client"));
  }
  return std::nullopt;
}

std::pair<bool, QString> ensure_production_gmail_credentials_from_product_asset_v0() {
  const QString production = production_gmail_credentials_path();
  // A well-formed production file is never overwritten: one of another client is reported and left
  // in place. Only an absent or malformed one goes on to be seeded from the asset.
  if (is_regular_file(production) && validate_credentials_json_file(production)) {
    if (credentials_file_is_production_client(production)) return {true, QStringLiteral("production")};
    return {false, QStringLiteral("unexpected_oauth_client")};
  }
  const std::optional<QString> asset = resolve_product_gmail_oauth_asset();
  const QString missing = QStringLiteral("product_configuration_missing");
  if (!asset) return {false, missing};
  try {
    ensure_dir_700(QFileInfo(production).absolutePath());
    const std::optional<QByteArray> bytes = read_bytes(*asset);
    if (!bytes) return {false, missing};
    const QFileInfo source(*asset);
    // A resolution running at the same moment sees the old file or the whole copy.
    replace_atomically(QStringLiteral("%1.tmp.%2").arg(production, random_hex()), production, *bytes,
                       [&source](const QString& temporary) {
                         QFile copy(temporary);
                         // ReadWrite without truncation keeps the bytes just written, and
                         // setFileTime needs an open file. If the open fails, the seeding
                         // continues without the asset's times.
                         if (copy.open(QIODevice::ReadWrite)) {
                           copy.setFileTime(source.lastModified(), QFileDevice::FileModificationTime);
                           copy.setFileTime(source.lastRead(), QFileDevice::FileAccessTime);
                         }
                       });
    // The copy is read back from its final place before success is reported.
    if (!validate_credentials_json_file(production)) return {false, missing};
  } catch (const std::exception&) {
    return {false, missing};
  }
  diagnostic_log(QStringLiteral("STORAGE"), QStringLiteral("gmail_write"),
                 {{QStringLiteral("resource"), QStringLiteral("credentials")}, {QStringLiteral("result"), "ok"}});
  gmail_console::print(QStringLiteral("action=product_credentials_seeded"));
  return {true, QStringLiteral("product_asset_seeded")};
}

ResolvedCredentialsFile resolve_credentials_json_read() {
  // The result is ignored on purpose of the search below: a failed seeding can still be made up
  // for by an override, the asset itself or an older file, and a wrong production file is caught
  // in the loop.
  ensure_production_gmail_credentials_from_product_asset_v0();
  const QString production = production_gmail_credentials_path();
  QList<ResolvedCredentialsFile> candidates;
  // The order of the appends is the order of preference: override, production, asset, then the
  // older locations.
  if (const QString override_path = environment_text("GMAIL_CREDENTIALS_PATH"); !override_path.isEmpty()) {
    candidates.append({override_path, QStringLiteral("override")});
  }
  candidates.append({production, QStringLiteral("production")});
  if (const std::optional<QString> asset = resolve_product_gmail_oauth_asset()) {
    candidates.append({*asset, QStringLiteral("product_asset")});
  }
  if (const QString config = environment_text("BREVALIS_CONFIG"); !config.isEmpty()) {
    candidates.append({QDir(config).filePath(QStringLiteral("credentials.json")), QStringLiteral("legacy_fallback")});
  }
  for (const QString& older : zorva_storage_paths::gmail_legacy_candidates().gmail_credentials) {
    candidates.append({older, QStringLiteral("legacy_fallback")});
  }

  QStringList seen;
  for (const ResolvedCredentialsFile& candidate : candidates) {
    // A path listed twice is tried once, under the source of its first entry.
    if (seen.contains(candidate.path)) continue;
    seen << candidate.path;
    if (!is_regular_file(candidate.path)) continue;
    // A bad production file stops the search with an exception, so that it is not hidden by a
    // fallback. An absent one, or a bad file from another source, is just skipped.
    const bool strict = candidate.source == QLatin1String("production");
    if (!validate_credentials_json_file(candidate.path)) {
      if (strict) throw GmailCredentialsInvalidError(QStringLiteral("credentials production JSON invalide"));
      continue;
    }
    // The client id is compared for the production file and the asset only; an override or older
    // file needs just a JSON object or array.
    const bool compared = strict || candidate.source == QLatin1String("product_asset");
    if (compared && !credentials_file_is_production_client(candidate.path)) {
      if (strict) throw GmailCredentialsInvalidError(QStringLiteral("credentials production client_id inattendu"));
      continue;
    }
    diagnostic_log(QStringLiteral("STORAGE"), QStringLiteral("gmail_read"),
                   {{QStringLiteral("resource"), QStringLiteral("credentials")},
                    {QStringLiteral("result"), candidate.source}});
    return candidate;
  }
  throw GmailNotFoundError(QStringLiteral("product_configuration_missing"));
}

// ----- token files -----------------------------------------------------------------------------

namespace {

QString utc_text(const QDateTime& moment) {
  // Written with three decimals and "Z", as in "2024-05-01T10:00:00.500Z", a form that
  // parse_expiry reads back to the same millisecond.
  return moment.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

// An ISO 8601 moment, with or without fraction; without an offset it is UTC.
QDateTime parse_expiry(const QString& text) {
  static const QRegularExpression pattern(
      QStringLiteral(R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:\.(\d+))?(Z|[+-]\d\d:\d\d)?$)"));
  const QRegularExpressionMatch match = pattern.match(text.trimmed());
  if (!match.hasMatch()) return {};
  // The pattern checks digits only; a month 13 passes it and is refused here as an invalid moment.
  QDateTime moment = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
  if (!moment.isValid()) return {};
  // fromString gives local time. This relabels the same clock reading as UTC without shifting it;
  // the offset is applied below.
  moment.setTimeSpec(Qt::UTC);
  // The fraction is cut or padded to milliseconds: "5" becomes "500" and "123456" becomes "123".
  const QString fraction = match.captured(2).left(3).leftJustified(3, QLatin1Char('0'));
  if (!match.captured(2).isEmpty()) moment = moment.addMSecs(fraction.toInt());
  const QString offset = match.captured(3);
  if (offset.size() == 6) {
    // The sign is reversed to reach UTC: "12:00:00+02:00" gives (2 * 60 + 0) * 60 = 7200 s, which
    // are subtracted for 10:00:00. "Z" has one character, so it skips this step.
    const int seconds = (offset.mid(1, 2).toInt() * 60 + offset.mid(4, 2).toInt()) * 60;
    moment = moment.addSecs(offset.startsWith(QLatin1Char('+')) ? -seconds : seconds);
  }
  return moment;
}

boost::json::string json_string(const QString& text) {
  // The view points into bytes, which therefore stays alive until boost has copied the text.
  const QByteArray bytes = text.toUtf8();
  return boost::json::string(std::string_view(bytes.constData(), bytes.size()));
}

}  // namespace

QByteArray serialize_credentials(const GoogleCredentials& credentials) {
  boost::json::object object;
  object["token"] = json_string(credentials.token);
  object["refresh_token"] = json_string(credentials.refresh_token);
  object["token_uri"] = json_string(credentials.token_uri);
  object["client_id"] = json_string(credentials.client_id);
  object["client_secret"] = json_string(credentials.client_secret);
  boost::json::array scopes;
  for (const QString& scope : credentials.scopes) scopes.push_back(json_string(scope));
  object["scopes"] = std::move(scopes);
  // An unknown expiry is left out; on reading it comes back as an invalid date, which
  // GoogleCredentials::valid refuses.
  if (credentials.expiry.isValid()) object["expiry"] = json_string(utc_text(credentials.expiry));
  const std::string text = boost::json::serialize(object);
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

GoogleCredentials deserialize_credentials(const QByteArray& bytes) {
  boost::system::error_code error;
  const boost::json::value value = boost::json::parse(std::string_view(bytes.constData(), bytes.size()), error);
  // Only broken JSON or a top level that is not an object is an error here; an "expiry" of another
  // form just gives an invalid date.
  if (error || !value.is_object()) throw GmailTokenInvalidError(QStringLiteral("token JSON invalide"));
  const auto& object = value.get_object();
  GoogleCredentials credentials;
  credentials.token = oauth_http::json_text(object, "token");
  credentials.refresh_token = oauth_http::json_text(object, "refresh_token");
  credentials.token_uri = oauth_http::json_text(object, "token_uri");
  credentials.client_id = oauth_http::json_text(object, "client_id");
  credentials.client_secret = oauth_http::json_text(object, "client_secret");
  if (const auto* scopes = object.if_contains("scopes"); scopes && scopes->is_array()) {
    for (const auto& scope : scopes->get_array()) {
      // Entries that are not strings are skipped, and the order of the others is kept.
      if (scope.is_string()) credentials.scopes << QString::fromUtf8(scope.get_string().c_str());
    }
  }
  credentials.expiry = parse_expiry(oauth_http::json_text(object, "expiry"));
  return credentials;
}

GoogleCredentials load_credentials_file(const QString& path) {
  const std::optional<QByteArray> bytes = read_bytes(path);
  if (!bytes) throw GmailTokenInvalidError(QStringLiteral("token production illisible"));
  return deserialize_credentials(*bytes);
}

std::pair<QString, QString> resolve_gmail_token_read_path(const QString& account_id) {
  const QString path = gmail_token_path_for_account(account_id);
  if (!is_regular_file(path)) throw GmailNotFoundError(QStringLiteral("token_missing"));
  QFile file(path);
  char byte = 0;
  // Reading one byte shows that the file can be read, not merely opened. An empty file returns 0
  // and passes here; deserialize_credentials refuses it later.
  if (!file.open(QIODevice::ReadOnly) || file.read(&byte, 1) < 0) {
    throw GmailTokenInvalidError(QStringLiteral("token production illisible"));
  }
  diagnostic_log(QStringLiteral("STORAGE"), QStringLiteral("gmail_read"),
                 {{QStringLiteral("resource"), QStringLiteral("token")}, {QStringLiteral("result"), "production"}});
  return {path, QStringLiteral("production")};
}

GoogleCredentials load_gmail_credentials(const QString& account_id) {
  // An absent file gives GmailNotFoundError, an unreadable or malformed one
  // GmailTokenInvalidError, so callers can tell the two apart.
  return load_credentials_file(resolve_gmail_token_read_path(account_id).first);
}

QString write_gmail_credentials_atomically(const QString& account_id, const GoogleCredentials& credentials,
                                           const TokenWriteOptions& options) {
  const QString folder = gmail_tokens_dir();
  const QString name = token_filename_for_account(account_id);
  const QString path = QDir(folder).filePath(name);
  // Runs before this write's own temporary exists, so it cannot remove that one.
  storage::remove_leftover_temporary_files(folder, name, options.leftovers);
  // The temporary lies in the same folder as the token because a rename is atomic only within one
  // file system. Its random part keeps two writes for the same account from sharing a temporary;
  // the last rename wins.
  replace_atomically(QDir(folder).filePath(QStringLiteral(".%1.tmp.%2").arg(name, random_hex())), path,
                     serialize_credentials(credentials), options.before_rename);
  diagnostic_log(QStringLiteral("STORAGE"), QStringLiteral("gmail_write"),
                 {{QStringLiteral("resource"), QStringLiteral("token")}, {QStringLiteral("result"), "ok"}});
  return path;
}

std::pair<bool, QString> delete_gmail_token(const QString& account_id) {
  try {
    const QString path = gmail_token_path_for_account(account_id);
    // An absent token file is not a failure, so deleting twice succeeds both times.
    if (is_regular_file(path) && !QFile::remove(path)) return {false, QStringLiteral("unknown_error")};
    storage::remove_leftover_temporary_files(QFileInfo(path).path(), QFileInfo(path).fileName());
  } catch (const std::exception&) {
    return {false, QStringLiteral("unknown_error")};
  }
  diagnostic_log(QStringLiteral("MAIL"), QStringLiteral("gmail"),
                 {{QStringLiteral("detail"), QStringLiteral("token ciblé supprimé account_id=") + account_id.trimmed()}});
  return {true, QString()};
}

QString create_candidate_token_path() {
  // The name is ".candidate.", 32 hex digits and ".json". It never matches an account's file, so a
  // candidate is not found as a token until it is promoted.
  return QDir(gmail_tokens_dir())
      .filePath(QStringLiteral(".candidate.%1%2").arg(random_hex(), QString::fromLatin1(TOKEN_FILE_EXTENSION)));
}

QString write_candidate_credentials(const GoogleCredentials& credentials) {
  const QString path = create_candidate_token_path();
  // No temporary and rename are needed: the random name is new, and readers learn it only from the
  // returned path.
  storage::write_synced_new_file(path, serialize_credentials(credentials));
  chmod_private_file(path);
  return path;
}

QString promote_candidate_token(const QString& account_id, const QString& candidate_path) {
  if (!is_regular_file(candidate_path)) throw GmailNotFoundError(QStringLiteral("candidate_missing"));
  // The candidate is parsed and serialised again, not moved, so a malformed one throws before the
  // account's current token is touched.
  const QString path = write_gmail_credentials_atomically(account_id, load_credentials_file(candidate_path));
  // Removed only after the account's file is written; if the write throws, the candidate remains
  // for another try or for discard_candidate.
  QFile::remove(candidate_path);
  return path;
}

void discard_candidate(const QString& path) {
  // An empty path or a file already gone is accepted, so this can be called after a promotion as
  // well.
  if (!path.isEmpty() && is_regular_file(path)) QFile::remove(path);
}

QString migration_marker_path() { return QDir(gmail_tokens_dir()).filePath(QString::fromLatin1(LEGACY_MIGRATION_MARKER)); }

// Only the marker's presence counts; its content is not read.
bool legacy_migration_complete() { return is_regular_file(migration_marker_path()); }

void mark_legacy_migration_complete() {
  const QString path = migration_marker_path();
  QFile file(path);
  // flush() is part of the test because write() may only fill a buffer, and a full disk can show
  // up first at the flush.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write("1\n") != 2 || !file.flush()) {
    throw storage::StorageRuntimeError(QStringLiteral("marqueur de migration impossible à écrire"));
  }
  file.close();
  chmod_private_file(path);
}

QStringList legacy_token_paths() {
  const QString name = zorva_storage_paths::LEGACY_GMAIL_TOKEN_FILE_NAME;
  const QString home = QDir::homePath();
  // The order is the search order: the configured folder, the default config folder under the home
  // folder, then the home folder itself.
  const QStringList places = {QDir(zorva_gmail_config_dir()).filePath(name),
                              QDir(joined(home, {"Brevalis", "config"})).filePath(name), QDir(home).filePath(name)};
  QStringList paths;
  QStringList seen;
  for (const QString& path : places) {
    const QString resolved = QFileInfo(path).canonicalFilePath();
    // The configured folder may be the default one, or a link to it; the resolved path keeps such
    // a file from being listed twice.
    const QString key = resolved.isEmpty() ? path : resolved;
    if (seen.contains(key)) continue;
    seen << key;
    if (is_regular_file(path)) paths << path;
  }
  return paths;
}

// ----- identities ------------------------------------------------------------------------------

QString normalize_google_identity(const QString& email) {
  const QString address = mail_account_identity::normalize_email(email);
  const qsizetype at = address.indexOf(QLatin1Char('@'));
  // An empty result means no usable identity.
  if (address.isEmpty() || at < 0) return {};
  const QString domain = address.mid(at + 1);
  return domain == QLatin1String("googlemail.com") ? address.left(at) + QStringLiteral("@gmail.com") : address;
}

bool google_identities_match(const QString& expected, const QString& actual) {
  const QString left = normalize_google_identity(expected);
  // The emptiness test keeps two unusable addresses from matching each other, since both normalise
  // to an empty text.
  return !left.isEmpty() && left == normalize_google_identity(actual);
}

}  // namespace mail_gmail_account_service
