// The toolbox's merge and split jobs end to end (validation, structural check, digests, promotion)
// beside the qpdf command line doing the same page work, in one run; plus, measured alone, the
// validation and the structural check of the 500 page files that the split job does and the
// command line does not. The ratios are printed at the end. Input PDFs are written
// by Ghostscript: a 500-page document and five of 100 pages.

#include "bench_ratios.h"
#include "bench_work_folder.h"
#include "toolbox/toolbox_pdf_merge_service.h"
#include "toolbox/toolbox_pdf_split_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <benchmark/benchmark.h>

namespace merge = toolbox_pdf_merge_service;
namespace split = toolbox_pdf_split_service;

namespace {

// Numbers the output paths of the merge, split and extraction benchmarks together, so no two of
// them share a run folder within one process.
int counter = 0;

using bench_work::at;
// The number names a folder here, not a prefix: a first call with out.pdf gives run1/out.pdf, the
// next one run2/out.pdf.
QString fresh(const QString& name) { return at(QStringLiteral("run%1/").arg(++counter) + name); }

bool run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  // waitForFinished gives up after 600000 ms, ten minutes, and also returns false when the program
  // could not be started.
  return process.waitForFinished(600000) && process.exitCode() == 0;
}

QString ghostscript_pdf(const QString& name, int pages) {
  const QString pdf = at(name);
  // An existing file is returned as it is, without looking at its page count, so a name must
  // always go with the same number of pages. Here p500.pdf is always asked for with 500 and the
  // parts with 100.
  if (QFile::exists(pdf)) return pdf;
  QByteArray script = "%!PS\n<< /PageSize [595.28 841.89] >> setpagedevice\n/Helvetica findfont 14 scalefont setfont\n";
  for (int page = 1; page <= pages; ++page) {
    for (int line = 0; line < 20; ++line) {
      // Lines go down the page from y = 780 in steps of 30, so the last of the twenty stands at
      // 780 - 19 * 30 = 210.
      script += "60 " + QByteArray::number(780 - line * 30) + " moveto (Page " + QByteArray::number(page) + " ligne " +
                QByteArray::number(line) + " du dossier) show\n";
    }
    script += "showpage\n";
  }
  QFile source(pdf + QStringLiteral(".ps"));
  source.open(QIODevice::WriteOnly);
  source.write(script);
  // The script must be closed, and so flushed, before Ghostscript opens it by name.
  source.close();
  run(QStringLiteral("gs"), {QStringLiteral("-q"), QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"), QStringLiteral("-dSAFER"),
                             QStringLiteral("-sDEVICE=pdfwrite"), QStringLiteral("-sOutputFile=") + pdf, source.fileName()});
  return pdf;
}

// Shared by the three merge benchmarks, so the job and the command line read the same five files.
// Only the first call pays for writing them, and it does so outside the timed loops.
QStringList five_parts() {
  QStringList parts;
  for (int index = 0; index < 5; ++index) parts << ghostscript_pdf(QStringLiteral("part%1.pdf").arg(index), 100);
  return parts;
}

void BM_merge_service_500_pages(benchmark::State& state) {
  const QStringList parts = five_parts();
  for (auto _ : state) {
    // A new service and a new output path are used on every iteration, so no run finds the result
    // of the one before. After SkipWithError the loop ends and the benchmark is reported as failed
    // instead of giving a time.
    if (!merge::PdfMergeService().merge({.input_paths = parts, .output_path = fresh(QStringLiteral("out.pdf"))}).success) {
      state.SkipWithError("merge failed");
    }
  }
}
BENCHMARK(BM_merge_service_500_pages)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void BM_merge_qpdf_cli_500_pages(benchmark::State& state) {
  const QStringList parts = five_parts();
  for (auto _ : state) {
    // qpdf reads the list between --pages and -- as its inputs and the last argument as the
    // output. The same output file is written again on every iteration.
    run(QStringLiteral("qpdf"), QStringList{QStringLiteral("--empty"), QStringLiteral("--pages")} + parts +
                                    QStringList{QStringLiteral("--"), at(QStringLiteral("cli_merged.pdf"))});
  }
}
BENCHMARK(BM_merge_qpdf_cli_500_pages)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

// qpdf's merge, then its check of the merged file: the same work as the merge job's.
void BM_merge_qpdf_cli_and_check_500_pages(benchmark::State& state) {
  const QStringList parts = five_parts();
  const QString merged = at(QStringLiteral("cli_merged_checked.pdf"));
  for (auto _ : state) {
    run(QStringLiteral("qpdf"), QStringList{QStringLiteral("--empty"), QStringLiteral("--pages")} + parts +
                                    QStringList{QStringLiteral("--"), merged});
    // A second process that opens and parses the merged file again, so this time holds two process
    // starts and two reads of the document.
    run(QStringLiteral("qpdf"), {QStringLiteral("--check"), merged});
  }
}
BENCHMARK(BM_merge_qpdf_cli_and_check_500_pages)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void BM_split_service_500_pages(benchmark::State& state) {
  const QString source = ghostscript_pdf(QStringLiteral("p500.pdf"), 500);
  for (auto _ : state) {
    // A folder of its own for every iteration, so the 500 files of one split are not mixed with
    // those of another.
    const QString folder = fresh(QStringLiteral("p500_pages"));
    if (!split::PdfSplitService().split({.source_path = source, .mode = split::MODE_SPLIT_ALL, .output_directory = folder,
                                         .output_prefix = QStringLiteral("p500")}).success) {
      state.SkipWithError("split failed");
    }
  }
}
BENCHMARK(BM_split_service_500_pages)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void BM_split_qpdf_cli_500_pages(benchmark::State& state) {
  const QString source = ghostscript_pdf(QStringLiteral("p500.pdf"), 500);
  for (auto _ : state) {
    const QString folder = fresh(QStringLiteral("cli_pages"));
    // qpdf needs the folder to exist. As its name changes with every iteration, it has to be
    // created inside the timed loop.
    QDir().mkpath(folder);
    run(QStringLiteral("qpdf"), {QStringLiteral("--split-pages"), source, folder + QStringLiteral("/page-%d.pdf")});
  }
}
BENCHMARK(BM_split_qpdf_cli_500_pages)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

// The 500 page files of the 500-page document, split by the qpdf command line once.
QStringList qpdf_cli_page_files() {
  const QString source = ghostscript_pdf(QStringLiteral("p500.pdf"), 500);
  const QString folder = at(QStringLiteral("validation_pages"));
  // The folder itself marks the work as done: once it exists, qpdf is not run again, and both
  // benchmarks that use these files get the same set.
  if (!QFileInfo::exists(folder)) {
    QDir().mkpath(folder);
    run(QStringLiteral("qpdf"), {QStringLiteral("--split-pages"), source, folder + QStringLiteral("/page-%d.pdf")});
  }
  QStringList files;
  // entryList returns bare names, sorted by name; filePath adds the folder. qpdf pads the page
  // numbers to three digits for 500 pages, so page-002 comes before page-010 and the list follows
  // the page order.
  for (const QString& name : QDir(folder).entryList(QDir::Files)) files << QDir(folder).filePath(name);
  return files;
}

// The validation the split job adds: 500 one-page files checked as produced PDFs.
void BM_validation_of_500_page_files(benchmark::State& state) {
  const QStringList files = qpdf_cli_page_files();
  // DoNotOptimize keeps the compiler from dropping a call whose result is not used otherwise. The
  // files are listed before the loop, so reading the folder is not timed.
  for (auto _ : state) benchmark::DoNotOptimize(split::validate_split_outputs(files, 1, static_cast<int>(files.size())));
}
BENCHMARK(BM_validation_of_500_page_files)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

// qpdf's structural check that the split job adds on the same 500 page files.
void BM_structure_check_of_500_page_files(benchmark::State& state) {
  const QStringList files = qpdf_cli_page_files();
  QList<merge::ProducedFile> produced;
  // The list is built once, before the loop, so that only the check itself is measured.
  for (const QString& file : files) produced.append({file, file});
  for (auto _ : state) benchmark::DoNotOptimize(merge::judge_output_structure(produced, {}));
}
BENCHMARK(BM_structure_check_of_500_page_files)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

// Every tenth page from 1 to 491, as 1,11,21 and so on: (491 - 1) / 10 + 1 = 50 pages. None are
// neighbours, so the selection cannot be shortened to a range. The job and qpdf are given the same
// text.
QString scattered_selection() {
  QStringList pages;
  for (int page = 1; page <= 491; page += 10) pages << QString::number(page);
  return pages.join(QLatin1Char(','));
}

void BM_extract_service_50_pages(benchmark::State& state) {
  const QString source = ghostscript_pdf(QStringLiteral("p500.pdf"), 500);
  for (auto _ : state) {
    // The selection string is built again on each iteration, as in the qpdf benchmark, so this
    // small cost falls on both sides.
    if (!split::PdfSplitService().split({.source_path = source, .mode = split::MODE_EXTRACT_SELECTION,
                                         .output_file_path = fresh(QStringLiteral("extrait.pdf")),
                                         .extract_basename = QStringLiteral("extrait.pdf"),
                                         .page_selection = scattered_selection()}).success) {
      state.SkipWithError("extraction failed");
    }
  }
}
BENCHMARK(BM_extract_service_50_pages)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_extract_qpdf_cli_50_pages(benchmark::State& state) {
  const QString source = ghostscript_pdf(QStringLiteral("p500.pdf"), 500);
  for (auto _ : state) {
    // Inside --pages, the text after a file name is its page selection, and qpdf accepts a
    // comma-separated list there.
    run(QStringLiteral("qpdf"), {QStringLiteral("--empty"), QStringLiteral("--pages"), source, scattered_selection(),
                                 QStringLiteral("--"), at(QStringLiteral("cli_extract.pdf"))});
  }
}
BENCHMARK(BM_extract_qpdf_cli_50_pages)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Each entry sets one benchmark against one or several others, found by function name, so these
  // strings must follow any renaming. The same job appears twice with different work beside it:
  // the split job first against split and validation, then with the structural check added. The
  // extraction pair is timed but has no entry.
  return bench_ratios::run_benchmarks(
      argc, argv,
      {{"merge job / qpdf merge", "BM_merge_service_500_pages", {"BM_merge_qpdf_cli_500_pages"}, 1.3},
       {"merge job / (qpdf merge + qpdf --check)", "BM_merge_service_500_pages", {"BM_merge_qpdf_cli_and_check_500_pages"}, 1.3},
       {"split job / (qpdf split + validation)", "BM_split_service_500_pages",
        {"BM_split_qpdf_cli_500_pages", "BM_validation_of_500_page_files"}, 1.5},
       {"split job / (qpdf split + validation + check)", "BM_split_service_500_pages",
        {"BM_split_qpdf_cli_500_pages", "BM_validation_of_500_page_files", "BM_structure_check_of_500_page_files"}, 1.5}});
}
