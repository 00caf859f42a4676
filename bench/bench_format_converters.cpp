// The converters beside LibreOffice doing the same work, in one run: ten .docx through the
// LibreOffice converter against ten bare "soffice --convert-to pdf" runs with fresh profiles, and
// a 100-page text through the text converter against LibreOffice converting the same .txt.

#include "bench_work_folder.h"
#include "documents/pdf_format_converters.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace converters = pdf_format_converters;

namespace {

int counter = 0;

using bench_work::at;
QString fresh(const QString& stem) { return at(QStringLiteral("%1_%2.pdf").arg(stem).arg(++counter)); }

QString soffice() {
  static const QString path = converters::detect_libreoffice_soffice_path();
  return path;
}

// A bare conversion with a profile of its own, as the converter runs it.
bool bare_conversion(const QString& source) {
  QTemporaryDir run_dir;
  QProcess process;
  process.start(soffice(), {QStringLiteral("-env:UserInstallation=file://") + run_dir.filePath(QStringLiteral("profile")),
                            QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--convert-to"),
                            QStringLiteral("pdf"), QStringLiteral("--outdir"), run_dir.path(), source});
  return process.waitForFinished(120000) && process.exitCode() == 0;
}

// The committed .docx fixture of the tests.
QString docx() { return QStringLiteral(ZORVA_SOURCE_DIR "/tests/documents/fixtures/texte.docx"); }

QString hundred_page_text() {
  const QString path = at(QStringLiteral("long.txt"));
  if (QFile::exists(path)) return path;
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  for (int line = 1; line <= 100 * 50; ++line) file.write(QByteArray("Ligne ") + QByteArray::number(line) + " du dossier Martin contre Durand, pièce numérotée.\n");
  return path;
}

void BM_ten_docx_converter(benchmark::State& state) {
  for (auto _ : state) {
    for (int index = 0; index < 10; ++index) {
      if (!converters::convert_office_to_pdf(docx(), fresh(QStringLiteral("docx")), QStringLiteral(".docx")).ok()) {
        state.SkipWithError("conversion failed");
      }
    }
  }
}
BENCHMARK(BM_ten_docx_converter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ten_docx_bare_soffice(benchmark::State& state) {
  for (auto _ : state) {
    for (int index = 0; index < 10; ++index) {
      if (!bare_conversion(docx())) state.SkipWithError("soffice failed");
    }
  }
}
BENCHMARK(BM_ten_docx_bare_soffice)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_hundred_page_text_converter(benchmark::State& state) {
  const QString source = hundred_page_text();
  for (auto _ : state) {
    if (!converters::convert_text_to_pdf(source, fresh(QStringLiteral("text"))).ok()) state.SkipWithError("conversion failed");
  }
}
BENCHMARK(BM_hundred_page_text_converter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_hundred_page_text_bare_soffice(benchmark::State& state) {
  const QString source = hundred_page_text();
  for (auto _ : state) {
    if (!bare_conversion(source)) state.SkipWithError("soffice failed");
  }
}
BENCHMARK(BM_hundred_page_text_bare_soffice)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  return bench_work::run_benchmarks(argc, argv);
}
