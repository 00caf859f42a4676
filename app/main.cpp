#include <QApplication>
#include <QMainWindow>

#include "zorva_logging.h"


int main(int argc, char* argv[]) {
  // The start is logged first, before anything of Qt exists.
  zorva_logging::product_log(QStringLiteral("STARTUP"), QStringLiteral("application_started"));
  QApplication::setOrganizationName(QStringLiteral("Zorva Solutions"));
  QApplication::setApplicationName(QStringLiteral("Zorva PJ Dashboard Prototype"));
  QApplication app(argc, argv);
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Zorva Juvane — Pièces à ranger"));
  window.resize(1250, 820);
  window.show();
  return app.exec();
}
