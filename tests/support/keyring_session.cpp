// A helper program run inside a private D-Bus session with a gnome-keyring of its own.
#include "keyring_session.h"

#include "test_support.h"

#include <QProcess>

namespace test_support {

KeyringRun run_in_keyring_session(const QString& helper_name, const QStringList& arguments, int timeout_ms) {
  QProcess session;
  session.setProcessChannelMode(QProcess::MergedChannels);
  // The keyring is created and unlocked with a test password read on its standard input.
  session.start(QStringLiteral("dbus-run-session"),
                QStringList{QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                            QStringLiteral("printf %s \"$1\" | gnome-keyring-daemon --unlock --components=secrets"
                                           " >/dev/null && shift && exec \"$@\""),
                            QStringLiteral("sh"), QStringLiteral("trousseau-de-test"), helper_program(helper_name)} +
                    arguments);
  KeyringRun run;
  if (!session.waitForStarted()) {
    run.output = "dbus-run-session did not start";
    return run;
  }
  const bool finished = session.waitForFinished(timeout_ms);
  if (!finished) {
    session.kill();
    session.waitForFinished();
  }
  run.output = session.readAll();
  if (!finished) run.output += "\nthe keyring session did not end in time";
  run.succeeded = finished && session.exitStatus() == QProcess::NormalExit && session.exitCode() == 0;
  return run;
}

}  // namespace test_support
