// A second instance of the application as far as the registry goes.
//   helper_registry_writer write PREFIX COUNT  says "started", runs the registry workload, exit 0
//                                              when all succeeded
//   helper_registry_writer hold                holds the registry transaction until its input closes
//   helper_registry_writer pause               rewrites the registry and is killed before the rename

#include "mail/accounts/mail_accounts_registry.h"
#include "paused_write.h"
#include "registry_workload.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const QStringList arguments = application.arguments();
  try {
    if (arguments.size() == 4 && arguments[1] == QLatin1String("write")) {
      std::cout << "started" << std::endl;
      return registry_workload::run_registry_workload(arguments[2], arguments[3].toInt()) == 0 ? 0 : 1;
    }
    if (arguments.size() == 2 && arguments[1] == QLatin1String("hold")) {
      mail_accounts_registry::RegistryTransaction transaction;
      std::cout << "held" << std::endl;
      std::string line;
      while (std::getline(std::cin, line)) {
      }
      return 0;
    }
    if (arguments.size() == 2 && arguments[1] == QLatin1String("pause")) {
      mail_accounts_registry::RegistryTransaction transaction;
      paused_write::PausingFileApi pausing;
      zorva_storage_runtime::write_managed_json(QString::fromLatin1(mail_accounts_registry::REGISTRY_FILE_NAME),
                                                mail_accounts_registry::registry_data(), {.file_api = &pausing});
    }
  } catch (const std::exception& error) {
    std::cerr << error.what() << std::endl;
    return 2;
  }
  std::cerr << "usage: helper_registry_writer write PREFIX COUNT | hold | pause" << std::endl;
  return 3;
}
