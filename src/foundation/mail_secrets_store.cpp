// The mail password store: account keys, errors and the store shared by every system.
#include "foundation/mail_secrets_store.h"

#include "foundation/console_tags.h"
#include "foundation/zorva_logging.h"

#include <cstdio>

namespace mail_secrets_store {

namespace wcs = zorva_windows_credential_store;

namespace {

// Gives the numeric error code in brackets, such as " (5)", or the name of the failed operation
// when the error carries no code.
QString code_suffix(const wcs::WindowsCredentialError& error) {
  return QStringLiteral(" (%1)").arg(error.code() ? QString::number(*error.code()) : error.operation());
}

}  // namespace

// The text is held as UTF-8 in the base class, and message() decodes it the same way, so accents
// survive the round trip.
MailKeychainError::MailKeychainError(const QString& message) : std::runtime_error(message.toStdString()) {}

QString MailKeychainError::message() const { return QString::fromUtf8(what()); }

void print_store_console_line(const QString& message) {
  const QByteArray line =
      (QString::fromLatin1(console_tags::IMAP_ACCOUNT) + QLatin1Char(' ') + message + QLatin1Char('\n')).toUtf8();
  // Written by length as UTF-8 bytes and flushed at once, so that a reader on a pipe gets the line
  // without waiting for the buffer to fill.
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
  std::fflush(stdout);
}

void MailSecretsStore::set_mail_password(const QString& account_id, const std::optional<QString>& password,
                                         const QString& service) {
  const QString key = account_id.trimmed();
  if (key.isEmpty()) throw MailKeychainError(QString::fromUtf8(texts::INVALID_ACCOUNT_ID));
  // An absent password is stored as an empty entry, not deleted. The in-memory and Keychain stores
  // read an empty entry back as none.
  write_password(service, key, password.value_or(QString()));
}

std::optional<QString> MailSecretsStore::get_mail_password(const QString& account_id, const QString& service) {
  const QString key = account_id.trimmed();
  if (key.isEmpty()) return std::nullopt;
  return read_password(service, key);
}

bool MailSecretsStore::delete_mail_password(const QString& account_id, const QString& service) {
  const QString key = account_id.trimmed();
  if (key.isEmpty()) return false;
  return remove_password(service, key);
}

// Performs a full read, so it costs as much as get_mail_password and throws in the same cases, for
// instance when the Credential Manager cannot be read.
bool MailSecretsStore::has_mail_password(const QString& account_id, const QString& service) {
  return get_mail_password(account_id, service).has_value();
}

// Applies the same key rules as get_mail_password but goes through read_older_password, so that a
// backend can report failures of the older store in its own way.
std::optional<QString> MailSecretsStore::get_older_password(const QString& account_key, const QString& service) {
  const QString key = account_key.trimmed();
  if (key.isEmpty()) return std::nullopt;
  return read_older_password(service, key);
}

std::optional<QString> MailSecretsStore::read_older_password(const QString& service, const QString& account_key) {
  return read_password(service, account_key);
}

void InMemoryMailSecretsStore::write_password(const QString& service, const QString& account_key,
                                              const QString& password) {
  // QMap::insert replaces the value of an existing key, which gives the store-or-replace behaviour
  // that set_mail_password promises.
  entries_.insert({service, account_key}, password);
}

// An empty entry answers none here, yet it still exists: remove_password returns true for it and
// entries() shows it.
std::optional<QString> InMemoryMailSecretsStore::read_password(const QString& service, const QString& account_key) {
  const auto found = entries_.constFind({service, account_key});
  if (found == entries_.constEnd() || found->isEmpty()) return std::nullopt;
  return *found;
}

bool InMemoryMailSecretsStore::remove_password(const QString& service, const QString& account_key) {
  return entries_.remove({service, account_key}) > 0;
}

// Failures are told in two places: the console line carries the code or operation for diagnosis,
// while the exception carries only a fixed text fit for the user. The read and delete methods
// below keep the same split.
void CredentialManagerMailSecretsStore::write_password(const QString& service, const QString& account_key,
                                                       const QString& password) {
  try {
    wcs::set_generic_password(service, account_key, password, api_);
  } catch (const wcs::WindowsCredentialError& error) {
    print_store_console_line(QStringLiteral("échec écriture Credential Manager") + code_suffix(error));
    throw MailKeychainError(QString::fromUtf8(texts::WINDOWS_WRITE_FAILED));
  }
}

std::optional<QString> CredentialManagerMailSecretsStore::read_password(const QString& service,
                                                                        const QString& account_key) {
  try {
    return wcs::get_generic_password(service, account_key, api_);
  } catch (const wcs::WindowsCredentialError& error) {
    print_store_console_line(QStringLiteral("échec lecture Credential Manager") + code_suffix(error));
    throw MailKeychainError(QString::fromUtf8(texts::WINDOWS_READ_FAILED));
  }
}

bool CredentialManagerMailSecretsStore::remove_password(const QString& service, const QString& account_key) {
  bool deleted = false;
  try {
    deleted = wcs::delete_generic_password(service, account_key, api_);
  } catch (const wcs::WindowsCredentialError& error) {
    print_store_console_line(QStringLiteral("échec suppression Credential Manager") + code_suffix(error));
    throw MailKeychainError(QString::fromUtf8(texts::WINDOWS_DELETE_FAILED));
  }
  // Reached only without an error; the line is printed only when an entry was really deleted, not
  // when there was none.
  if (deleted) print_store_console_line(QStringLiteral("secret Credential Manager supprimé"));
  return deleted;
}

// Reads the same way as read_password but fails differently: it prints no console line and throws
// a plain std::runtime_error, so a handler for MailKeychainError alone does not catch it. The
// Win32 code, when there is one, goes into the message.
std::optional<QString> CredentialManagerMailSecretsStore::read_older_password(const QString& service,
                                                                              const QString& account_key) {
  try {
    return wcs::get_generic_password(service, account_key, api_);
  } catch (const wcs::WindowsCredentialError& error) {
    QString message = QStringLiteral("Credential Manager get_password failed");
    if (error.code()) message += QStringLiteral(" (Win32=%1)").arg(*error.code());
    throw std::runtime_error(message.toStdString());
  }
}

// For example, a"b\c becomes "a\"b\\c" with the outer quotes included. An empty text gives a pair
// of quotes, which still counts as one argument.
std::optional<QByteArray> keychain_quote(const QString& text) {
  if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) || text.contains(QChar(u'\0')))
    return std::nullopt;
  QByteArray quoted = "\"";
  // Going byte by byte is sound in UTF-8: the bytes of a multi-byte character are all 0x80 or
  // above, so none can be mistaken for a quote or a backslash.
  for (const char byte : text.toUtf8()) {
    if (byte == '"' || byte == '\\') quoted += '\\';
    quoted += byte;
  }
  return quoted + '"';
}

// All three texts are quoted, so a blank or a quote in one of them cannot end its argument early.
// The -U option is what makes the tool update an item that already exists.
std::optional<QByteArray> keychain_add_command(const QString& service, const QString& account_key,
                                               const QString& password) {
  constexpr qsizetype longest_line = 4095;
  const std::optional<QByteArray> account = keychain_quote(account_key);
  const std::optional<QByteArray> service_name = keychain_quote(service);
  const std::optional<QByteArray> secret = keychain_quote(password);
  if (!account || !service_name || !secret) return std::nullopt;
  const QByteArray line =
      "add-generic-password -U -a " + *account + " -s " + *service_name + " -w " + *secret + "\n";
  // The limit counts bytes after quoting, line break included: 4095 passes and 4096 is refused. An
  // accented letter such as é takes two bytes and an escaped quote also two, so the longest
  // password allowed depends on its characters and on the other two texts.
  if (line.size() > longest_line) return std::nullopt;
  return line;
}

void KeychainMailSecretsStore::write_password(const QString& service, const QString& account_key,
                                              const QString& password) {
  const std::optional<QByteArray> command = keychain_add_command(service, account_key, password);
  // Without a command the && stops before the runner, so the tool is never started with an
  // incomplete line; this case and a non-zero return code end in the same error below.
  const bool written =
      command && runner_({QString::fromLatin1(SECURITY_TOOL), QStringLiteral("-i")},
                         {.timeout = SECURITY_TIMEOUT_SECONDS, .stdin_text = *command})
                         .returncode == 0;
  if (!written) {
    print_store_console_line(QStringLiteral("échec écriture Trousseau"));
    throw MailKeychainError(QString::fromUtf8(texts::MACOS_WRITE_FAILED));
  }
}

// Does not throw for a failed run, unlike the Credential Manager store: a time-out, a missing item
// and any other non-zero return code all answer none. Only the time-out leaves a trace, as a
// warning in the log.
std::optional<QString> KeychainMailSecretsStore::read_password(const QString& service, const QString& account_key) {
  const auto result = runner_({QString::fromLatin1(SECURITY_TOOL), QStringLiteral("find-generic-password"),
                               QStringLiteral("-a"), account_key, QStringLiteral("-s"), service, QStringLiteral("-w")},
                              {.timeout = SECURITY_TIMEOUT_SECONDS});
  if (result.timed_out)
    zorva_logging::warning_log(QStringLiteral("ACCOUNT"), QStringLiteral("keychain_read_timeout"),
                               {{QStringLiteral("seconds"), SECURITY_TIMEOUT_SECONDS}});
  if (result.timed_out || result.returncode != 0) return std::nullopt;
  // The tool ends the password with one line break; blanks belong to the password.
  QString password = result.stdout_text;
  if (password.endsWith(QLatin1Char('\n'))) password.chop(1);
  // An empty password counts as none, which matches how set_mail_password writes an absent one.
  if (password.isEmpty()) return std::nullopt;
  return password;
}

bool KeychainMailSecretsStore::remove_password(const QString& service, const QString& account_key) {
  const auto result = runner_({QString::fromLatin1(SECURITY_TOOL), QStringLiteral("delete-generic-password"),
                               QStringLiteral("-a"), account_key, QStringLiteral("-s"), service},
                              {.timeout = SECURITY_TIMEOUT_SECONDS});
  // False covers a time-out and a failed run as well as a missing item, so it does not prove that
  // no entry is left.
  if (result.timed_out || result.returncode != 0) return false;
  print_store_console_line(QStringLiteral("secret Trousseau supprimé"));
  return true;
}

}  // namespace mail_secrets_store
