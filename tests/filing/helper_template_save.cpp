// Another run of the application saving the template, started as an unprivileged user: prints
// the names it loaded, "raised" or "saved" for its save of «Nouveau», and the names it then keeps.

#include "filing/client_folder_template_model.h"

#include <QCoreApplication>

#include <iostream>

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  namespace model = client_folder_template_model;
  std::cout << model::list_template_subfolders_v0().join('|').toStdString() << std::endl;
  try {
    model::set_template_subfolders_v0({QStringLiteral("Nouveau")});
    std::cout << "saved" << std::endl;
  } catch (const std::exception&) {
    std::cout << "raised" << std::endl;
  }
  std::cout << model::list_template_subfolders_v0().join('|').toStdString() << std::endl;
  return 0;
}
