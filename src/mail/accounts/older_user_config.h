#pragma once
// The one reader of "user_config.json", the configuration of the single mailbox older
// versions served. It is read, never written, and located anew at every call.

#include <QString>

#include <boost/json/object.hpp>

namespace older_user_config {

inline constexpr char USER_CONFIG_FILE_NAME[] = "user_config.json";

// The "config" folder of BREVALIS_BASE when that variable is not blank, else the folder
// named by BREVALIS_CONFIG when not blank, else the application's configuration folder;
// then "user_config.json".
QString user_config_path();

// The file's object; a missing, unreadable or unparsable file, or one whose top-level
// value is not an object, gives the empty object. Never throws.
boost::json::object load_user_config_readonly();

// The older engine word: "mail_provider" trimmed and lower-cased; "gmail" when it is absent,
// empty or not a text.
QString older_mail_provider(const boost::json::object& config);

}  // namespace older_user_config
