#pragma once
// Stand-ins for the two system stores the tests cannot reach here: the Windows Credential
// Manager's four calls, and the macOS `security` tool behind the process runner.

#include "foundation/mail_secrets_store.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QStringList>

namespace mail_store_stand_ins {

namespace wcs = zorva_windows_credential_store;
namespace wep = zorva_windows_external_process;

// Credentials by target name; an empty blob is kept as Windows keeps it (no blob on reading).
class FakeCredentialManager final : public wcs::CredentialApi {
 public:
  QMap<QString, QByteArray> credentials;
  std::uint32_t write_error = 0;
  std::uint32_t read_error = 0;
  std::uint32_t delete_error = 0;
  int write_calls = 0;

  std::uint32_t write_generic(const QString& target_name, const QByteArray& blob) override {
    ++write_calls;
    if (write_error) return write_error;
    credentials.insert(target_name, blob);
    return 0;
  }
  ReadOutcome read_generic(const QString& target_name) override {
    if (read_error) return {.error = read_error};
    const auto found = credentials.constFind(target_name);
    if (found == credentials.constEnd()) return {.error = wcs::ERROR_NOT_FOUND};
    if (found->isEmpty()) return {};
    return {.blob = *found};
  }
  std::uint32_t delete_generic(const QString& target_name) override {
    if (delete_error) return delete_error;
    return credentials.remove(target_name) > 0 ? 0 : wcs::ERROR_NOT_FOUND;
  }
};

// Splits one `security -i` line as the tool does: blanks separate arguments; an argument may be
// quoted with " or '; a backslash takes the next character literally, inside quotes or not.
inline QStringList split_security_line(const QByteArray& line) {
  QList<QByteArray> arguments;
  QByteArray current;
  bool in_argument = false;
  char quote = 0;
  for (qsizetype i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (!in_argument) {
      if (c == ' ' || c == '\t' || c == '\n') continue;
      in_argument = true;
      if (c == '"' || c == '\'') {
        quote = c;
        continue;
      }
    }
    if (c == '\\' && i + 1 < line.size()) {
      current += line[++i];
    } else if (quote ? c == quote : (c == ' ' || c == '\t' || c == '\n')) {
      arguments.append(current);
      current.clear();
      in_argument = false;
      quote = 0;
    } else {
      current += c;
    }
  }
  if (in_argument) arguments.append(current);
  QStringList texts;
  for (const QByteArray& argument : arguments) texts.append(QString::fromUtf8(argument));
  return texts;
}

// The value following an option ("-a", "-s", "-w") in a list of arguments.
inline QString option_value(const QStringList& arguments, const QString& option) {
  const qsizetype at = arguments.indexOf(option);
  return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : QString();
}

// The `security` tool over an in-memory keychain of (service, account) to password.
class FakeSecurityTool {
 public:
  QMap<QPair<QString, QString>, QString> items;
  QList<QStringList> argument_lists;  // every argv it was started with
  QList<QByteArray> inputs;           // every standard input it was given
  QList<double> timeouts;
  bool hangs = false;                 // every run outlives its time-out

  wep::ExternalProcessResultV0 run(const QStringList& argv, const wep::ProcessRunOptions& options) {
    argument_lists.append(argv);
    inputs.append(options.stdin_text.value_or(QByteArray()));
    timeouts.append(options.timeout);
    wep::ExternalProcessResultV0 result;
    if (hangs) {
      result.timed_out = true;
      result.technical = QStringLiteral("timeout");
      result.cleaned = true;
      return result;
    }
    if (argv.value(0) != QLatin1String("/usr/bin/security")) return result;
    QStringList command = argv.mid(1);
    if (command == QStringList{QStringLiteral("-i")}) command = split_security_line(options.stdin_text.value_or(""));
    const QPair<QString, QString> key{option_value(command, QStringLiteral("-s")),
                                      option_value(command, QStringLiteral("-a"))};
    const QString verb = command.value(0);
    result.returncode = 44;  // the tool's "item not found"
    if (verb == QLatin1String("add-generic-password")) {
      if (items.contains(key) && !command.contains(QStringLiteral("-U"))) return result;
      items.insert(key, option_value(command, QStringLiteral("-w")));
      result.returncode = 0;
    } else if (verb == QLatin1String("find-generic-password") && items.contains(key)) {
      result.stdout_text = items.value(key) + QLatin1Char('\n');
      result.returncode = 0;
    } else if (verb == QLatin1String("delete-generic-password") && items.remove(key) > 0) {
      result.returncode = 0;
    }
    return result;
  }

  wep::ProcessRunner runner() {
    return [this](const QStringList& argv, const wep::ProcessRunOptions& options) { return run(argv, options); };
  }
};

}  // namespace mail_store_stand_ins
