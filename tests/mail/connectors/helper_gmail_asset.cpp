// Resolves the Google OAuth client file as the installed program does, from wherever this
// program was copied to (its "assets" folder beside it): "resolve" prints the source and the
// path or the error; "race" removes the production file, then has four threads resolve it at once
// (each seeding it), round after round, and prints how many saw an invalid production file.
#include "mail/connectors/gmail/mail_gmail_account_service.h"

#include <QCoreApplication>
#include <QFile>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace mail_gmail_account_service;

namespace {

void print_line(const QString& text) {
  std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stdout);
  std::fflush(stdout);
}

int resolve() {
  try {
    const ResolvedCredentialsFile resolved = resolve_credentials_json_read();
    print_line(QStringLiteral("RESULT %1 %2").arg(resolved.source, resolved.path));
  } catch (const GmailCredentialsInvalidError& error) {
    print_line(QStringLiteral("RESULT invalid %1").arg(QString::fromUtf8(error.what())));
  } catch (const GmailNotFoundError& error) {
    print_line(QStringLiteral("RESULT not_found %1").arg(QString::fromUtf8(error.what())));
  }
  return 0;
}

int race(int rounds) {
  constexpr int RESOLVERS = 4;
  std::atomic<int> invalid{0};
  std::atomic<int> seen{0};
  for (int round = 0; round < rounds; ++round) {
    QFile::remove(production_gmail_credentials_path());
    std::atomic<int> waiting{RESOLVERS};
    std::vector<std::thread> resolvers;
    for (int index = 0; index < RESOLVERS; ++index) {
      resolvers.emplace_back([&] {
        --waiting;
        while (waiting > 0) std::this_thread::yield();
        try {
          ++seen;
          resolve_credentials_json_read();
        } catch (const GmailCredentialsInvalidError&) {
          ++invalid;
        } catch (const GmailNotFoundError&) {
        }
      });
    }
    for (std::thread& resolver : resolvers) resolver.join();
  }
  print_line(QStringLiteral("RACE invalid=%1 seen=%2").arg(invalid.load()).arg(seen.load()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const QStringList arguments = application.arguments();
  if (arguments.value(1) == QLatin1String("race")) return race(arguments.value(2).toInt());
  return resolve();
}
