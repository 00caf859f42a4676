// Resident memory over 1 000 text extractions of one PDF (a page of text, a page without text,
// a page of text): the page text module, and Qt PDF's own getAllText beside it for comparison.
// The counters give the resident size after the first 10 extractions and after all 1 000, and
// the growth between the two in KiB; the page text stays flat where Qt PDF grows on each page
// without text. Then the time to read a four-page act, as a filing reads a received PDF: by one
// reader and by readers side by side.

#include "bench_work_folder.h"
#include "documents/pdf_page_text.h"
#include "pdf_factory.h"

#include <QFile>
#include <QGuiApplication>
#include <QPdfDocument>
#include <QPdfSelection>

#include <benchmark/benchmark.h>

#include <functional>
#include <limits>

namespace {

constexpr int EXTRACTIONS = 1000;
constexpr int WARM_UP = 10;

QString mixed_pdf() {
  const QString pdf = bench_work::at(QStringLiteral("texte.pdf"));
  if (!QFile::exists(pdf)) {
    pdf_factory::write_text_pdf(pdf, {QStringLiteral("Bail commercial\nLoyer annuel : 15 000 euros"), QString(),
                                      QStringLiteral("Fait à Paris, le 12 mars")});
  }
  return pdf;
}

// VmRSS of /proc/self/status, in KiB.
double resident_kib() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble();
  }
  return 0;
}

void measure(benchmark::State& state, const std::function<qsizetype(const QString&)>& extract) {
  const QString pdf = mixed_pdf();
  double after_warm_up = 0;
  double after_all = 0;
  qsizetype characters = 0;
  for (auto _ : state) {
    for (int index = 0; index < EXTRACTIONS; ++index) {
      characters += extract(pdf);
      if (index + 1 == WARM_UP) after_warm_up = resident_kib();
    }
    after_all = resident_kib();
  }
  benchmark::DoNotOptimize(characters);
  state.counters["rss_after_10_kib"] = after_warm_up;
  state.counters["rss_after_1000_kib"] = after_all;
  state.counters["growth_kib"] = after_all - after_warm_up;
}

void BM_page_text_1000_extractions(benchmark::State& state) {
  measure(state, [](const QString& pdf) {
    qsizetype size = 0;
    for (const QString& text : pdf_page_text::page_texts(pdf).value_or(QStringList())) size += text.size();
    return size;
  });
}

void BM_qt_pdf_get_all_text_1000_extractions(benchmark::State& state) {
  measure(state, [](const QString& pdf) {
    QPdfDocument document;
    document.load(pdf);
    qsizetype size = 0;
    for (int page = 0; page < document.pageCount(); ++page) size += document.getAllText(page).text().size();
    return size;
  });
}

// Four pages of 30 lines, as the filing benchmark's act.
QString four_page_act() {
  const QString pdf = bench_work::at(QStringLiteral("acte.pdf"));
  if (!QFile::exists(pdf)) {
    QStringList pages;
    for (int page = 0; page < 4; ++page) {
      QStringList lines;
      for (int line = 0; line < 30; ++line) lines << QStringLiteral("Acte %1, ligne %2 : pièces communiquées").arg(page).arg(line);
      pages << lines.join(QLatin1Char('\n'));
    }
    pdf_factory::write_text_pdf(pdf, pages);
  }
  return pdf;
}

void BM_four_page_act_by_readers(benchmark::State& state) {
  const QString pdf = four_page_act();
  const int readers = static_cast<int>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(pdf_page_text::page_texts(pdf, std::numeric_limits<qsizetype>::max(), readers));
  }
}

}  // namespace

BENCHMARK(BM_page_text_1000_extractions)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_qt_pdf_get_all_text_1000_extractions)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_four_page_act_by_readers)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  return bench_work::run_benchmarks(argc, argv);
}
