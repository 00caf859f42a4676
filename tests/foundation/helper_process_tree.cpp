// Small program started by the process runner's tests.
//   helper_process_tree tree PIDFILE    starts a second copy of itself in "sleep" mode, writes that
//                                       copy's process id to PIDFILE, then sleeps
//   helper_process_tree sleep           sleeps for five minutes
//   helper_process_tree A B ...         prints each argument on its own line, then the working folder
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <cstdio>

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  const QStringList arguments = app.arguments();
  const QString mode = arguments.value(1);
  if (mode != QStringLiteral("tree") && mode != QStringLiteral("sleep")) {
    for (const QString& argument : arguments.mid(1)) std::printf("%s\n", argument.toLocal8Bit().constData());
    std::printf("cwd=%s\n", QDir::currentPath().toLocal8Bit().constData());
    return 0;
  }
  if (mode == QStringLiteral("tree")) {
    QProcess child;
    child.setProgram(app.applicationFilePath());
    child.setArguments({QStringLiteral("sleep")});
    child.start();
    if (!child.waitForStarted()) return 2;
    QFile pid_file(arguments.value(2));
    if (!pid_file.open(QIODevice::WriteOnly)) return 3;
    pid_file.write(QByteArray::number(child.processId()));
    pid_file.close();
  }
  QThread::sleep(300);
  return 0;
}
