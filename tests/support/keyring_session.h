#pragma once
// A helper program run inside a private D-Bus session whose gnome-keyring is created and unlocked
// with a test password, so that the system password store of the program is a real one.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace test_support {

struct KeyringRun {
  bool succeeded = false;  // the session started, and the helper ended normally with code 0
  QByteArray output;       // standard output and error of the whole session, merged
};

// Runs tests/<subsystem>/helper_<name> with the arguments in a fresh session with its own keyring.
KeyringRun run_in_keyring_session(const QString& helper_name, const QStringList& arguments = {},
                                  int timeout_ms = 240000);

}  // namespace test_support
