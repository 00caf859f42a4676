// Lists, as the user who runs it, the client folders of argv[1] on one line and the subfolders
// of argv[2] on the next, each joined by "|".

#include "filing/client_subfolders.h"

#include <QCoreApplication>

#include <iostream>

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc < 3) return 2;
  std::cout << client_subfolders::list_immediate_subdirs(QString::fromLocal8Bit(argv[1])).join('|').toStdString() << '\n'
            << client_subfolders::list_client_subfolders_recursive(QString::fromLocal8Bit(argv[2])).join('|').toStdString()
            << std::endl;
  return 0;
}
