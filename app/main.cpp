#include <QApplication>
#include <QMainWindow>


int main(int argc, char* argv[]) {
  QApplication::setOrganizationName(QStringLiteral("Zorva Solutions"));
  QApplication::setApplicationName(QStringLiteral("Zorva PJ Dashboard Prototype"));
  QApplication app(argc, argv);
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Zorva Juvane — Pièces à ranger"));
  window.resize(1250, 820);
  window.show();
  return app.exec();
}
