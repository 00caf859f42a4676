// A second instance registering an IMAP account: waits for "go" on its input, registers
// "concurrent@exemple.fr" with the given password into the store folder, prints the code
// ("ok" on success).
//   helper_lifecycle_register STORE_FOLDER PASSWORD

#include "file_password_store.h"
#include "mail/lifecycle/mail_account_lifecycle.h"

#include <QCoreApplication>

#include <iostream>
#include <string>

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const QStringList arguments = application.arguments();
  if (arguments.size() != 3) return 3;
  lifecycle_fixture::FilePasswordStore store(arguments[1]);
  std::cout << "ready" << std::endl;
  std::string line;
  std::getline(std::cin, line);
  try {
    const auto result = mail_account_lifecycle::secure_register_imap_account_v0(
        {.email = QStringLiteral("concurrent@exemple.fr"),
         .imap_host = QStringLiteral("imap.exemple.fr"),
         .imap_port = 993,
         .password = arguments[2]},
        {.store = &store});
    std::cout << (result.ok ? std::string("ok") : result.code.toStdString()) << std::endl;
    return 0;
  } catch (const std::exception& error) {
    std::cerr << error.what() << std::endl;
    return 2;
  }
}
