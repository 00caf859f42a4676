#pragma once
// The Microsoft mail accounts: the key of their token files and the token store of one account.

#include "foundation/mail_secrets_store.h"

#include <QString>

#include <boost/json/object.hpp>

#include <optional>

namespace mail_microsoft_account_service {

// Where the random secret of the token files is kept in the password store: a service of its
// own, so that no account operation ever removes it.
inline constexpr char TOKEN_KEY_SERVICE[] = "ZorvaJuvaneTokenKeys";
inline constexpr char TOKEN_KEY_ACCOUNT[] = "microsoft_tokens";

// The per-user value: SHA-256 (64 lower-case hex digits) of USER, HOME and the label of the
// settings store's "microsoft_tokens/key_label", joined by "|". Keys the files written by
// earlier versions, and every file when the password store cannot be used.
QString machine_secret_v0();

// The secrets the token files are tried with, in order: the stored random secret (created at
// the first save), then the per-user value.
struct TokenKeys {
  std::optional<QString> stored;
  QString per_user;
};
// Reads (and with `create`, makes) the stored secret; a store that fails gives none and one
// warning event per process (MICROSOFT "token_key_fallback").
TokenKeys token_keys(mail_secrets_store::MailSecretsStore& store, bool create);

// The account's token file through microsoft_oauth; `store` is the system's when null.
void save_account_tokens(const QString& account_id, const boost::json::object& tokens,
                         mail_secrets_store::MailSecretsStore* store = nullptr);
// None when the account has no file; a file that does not decrypt under either key throws.
std::optional<boost::json::object> load_account_tokens(const QString& account_id,
                                                       mail_secrets_store::MailSecretsStore* store = nullptr);
void delete_account_tokens(const QString& account_id);
// A stored access token valid for 60 s more, or a non-blank refresh token; false without file.
bool has_valid_token(const QString& account_id, mail_secrets_store::MailSecretsStore* store = nullptr);

}  // namespace mail_microsoft_account_service
