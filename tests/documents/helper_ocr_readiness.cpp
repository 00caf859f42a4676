// Prints the readiness issues of the program folder given as argument, one per line.

#include "documents/ocr_runtime_resolver.h"

#include <QTextStream>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  outside_program_finder::ToolLayout layout;
  layout.program_folder = QString::fromLocal8Bit(argv[1]);
  const auto manifest =
      ocr_runtime_resolver::load_ocr_runtime_manifest(ocr_runtime_resolver::default_manifest_path(layout));
  QTextStream out(stdout);
  for (const QString& issue : ocr_runtime_resolver::evaluate_distribution_readiness(manifest, layout).issues) {
    out << issue << '\n';
  }
  return 0;
}
