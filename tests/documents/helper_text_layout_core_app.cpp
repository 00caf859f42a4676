// With only a QCoreApplication, lays a text out as PDF and prints the error it gets.

#include "documents/pdf_format_converters.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc != 2) return 2;
  const QString error = pdf_format_converters::write_text_pdf({QStringLiteral("Bonjour")}, QString::fromLocal8Bit(argv[1]));
  QTextStream(stdout) << error << '\n';
  return 0;
}
