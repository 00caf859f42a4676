#pragma once
// Damages an account's Microsoft token file the way a disk or a hand can: one byte altered, or
// the file cut short below its nonce and tag.

#include "mail/connectors/oauth/microsoft_oauth.h"
#include "test_support.h"

#include <QDir>
#include <QMetaType>

namespace token_file_tampering {

enum class Damage { altered_byte, cut_short };

inline QString token_file(const QString& account_id) {
  return QDir(microsoft_oauth::microsoft_tokens_dir()).filePath(microsoft_oauth::safe_account_token_filename(account_id));
}

// The damaged bytes written, empty when the account had no file.
inline QByteArray damage_token_file(const QString& account_id, Damage damage) {
  QByteArray bytes = test_support::read_file(token_file(account_id));
  if (bytes.isEmpty()) return {};
  if (damage == Damage::altered_byte) {
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
  } else {
    bytes.truncate(20);
  }
  return test_support::write_file(token_file(account_id), bytes) ? bytes : QByteArray();
}

}  // namespace token_file_tampering

Q_DECLARE_METATYPE(token_file_tampering::Damage)
