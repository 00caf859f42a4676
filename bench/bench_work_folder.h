#pragma once
// The scratch folder of the document benchmarks: one temporary folder for the whole run, where
// their inputs and results are written, removed when the run ends.

#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace bench_work {

inline QTemporaryDir& folder() {
  static QTemporaryDir dir;
  return dir;
}

// The path of the named file in the run's folder.
inline QString at(const QString& name) { return folder().filePath(name); }

// Runs the benchmarks the command line names, the run's folder made before the first one.
inline int run_benchmarks(int argc, char** argv) {
  folder();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench_work
