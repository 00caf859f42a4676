// One search of the existing client file resolver in a process of its own, started as an
// unprivileged user: arguments the source and the client folder; prints one line per match, its
// kind and its path below the client folder, or the reason the search was skipped.

#include "filing/zorva_existing_client_file_resolver.h"

#include <QGuiApplication>

#include <iostream>

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  namespace resolver = zorva_existing_client_file_resolver;
  if (argc != 3) return 2;
  const auto result = resolver::resolve_existing_in_client_folder(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
  if (!result.skipped_reason.isEmpty()) std::cout << "skipped " << result.skipped_reason.toStdString() << std::endl;
  for (const auto& match : result.matches)
    std::cout << resolver::kind_text(match.kind).toStdString() << ' ' << match.relative_path.toStdString() << std::endl;
  return 0;
}
