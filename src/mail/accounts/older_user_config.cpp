// The reader of the older single-mailbox configuration "user_config.json".
#include "mail/accounts/older_user_config.h"

#include "foundation/zorva_json_text.h"
#include "foundation/zorva_storage_paths.h"

#include <QDir>
#include <QFile>

namespace older_user_config {

namespace {

// A variable that is unset and one holding only spaces both come back empty, so a single isEmpty()
// test covers the two cases.
QString environment_folder(const char* name) { return qEnvironmentVariable(name).trimmed(); }

}  // namespace

QString user_config_path() {
  const QString file_name = QString::fromLatin1(USER_CONFIG_FILE_NAME);
  // BREVALIS_BASE wins even when BREVALIS_CONFIG is also set, and only this branch adds the
  // "config/" level: /srv/z here gives /srv/z/config/user_config.json, while /srv/z in
  // BREVALIS_CONFIG gives /srv/z/user_config.json.
  if (const QString base = environment_folder("BREVALIS_BASE"); !base.isEmpty())
    return QDir(base).filePath(QStringLiteral("config/") + file_name);
  if (const QString config = environment_folder("BREVALIS_CONFIG"); !config.isEmpty())
    return QDir(config).filePath(file_name);
  return QDir(zorva_storage_paths::resolve_storage_paths().config_dir).filePath(file_name);
}

boost::json::object load_user_config_readonly() {
  // The path lookup sits inside the try too, so a std::exception thrown there ends in the same
  // empty object as a failed open.
  try {
    QFile file(user_config_path());
    if (!file.open(QIODevice::ReadOnly)) return {};
    const boost::json::value data = zorva_json_text::parse_strict(file.readAll());
    if (!data.is_object()) return {};
    return data.get_object();
  } catch (const std::exception&) {
    return {};
  }
}

QString older_mail_provider(const boost::json::object& config) {
  const auto* value = config.if_contains("mail_provider");
  if (value == nullptr || !value->is_string()) return QStringLiteral("gmail");
  const auto& text = value->get_string();
  // Trimming comes before the emptiness test, so a value of only spaces also falls back to
  // "gmail".
  const QString word = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toLower();
  return word.isEmpty() ? QStringLiteral("gmail") : word;
}

}  // namespace older_user_config
