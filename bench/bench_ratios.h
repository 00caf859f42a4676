#pragma once
// Ratios of the project's jobs to the bare tools doing the same work, printed side by side once
// every benchmark of the run has reported: on the fastest repetitions and on the medians. A ratio
// whose benchmarks did not all run (filtered out, or failed) is left out.

#include "bench_work_folder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench_ratios {

struct Ratio {
  std::string label;
  std::string measured;                // a benchmark's function name
  std::vector<std::string> reference;  // function names whose times add up
  double goal = 0;                     // the ratio to stay at or below
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<Ratio> ratios) : ratios_(std::move(ratios)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        times_[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-52s %12s %12s %8s %8s %6s\n", "ratio (real time)", "min", "median", "min x", "median x", "goal");
    for (const Ratio& ratio : ratios_) print(ratio);
  }

 private:
  static double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
  }

  bool measured(const std::string& name) const { return times_.contains(name) && !times_.at(name).empty(); }

  void print(const Ratio& ratio) const {
    if (!measured(ratio.measured)) return;
    double reference_min = 0;
    double reference_median = 0;
    for (const std::string& name : ratio.reference) {
      if (!measured(name)) return;
      reference_min += *std::min_element(times_.at(name).begin(), times_.at(name).end());
      reference_median += median(times_.at(name));
    }
    const std::vector<double>& times = times_.at(ratio.measured);
    const double min = *std::min_element(times.begin(), times.end());
    const double mid = median(times);
    std::printf("%-52s %5.0f/%-6.0f %5.0f/%-6.0f %8.2f %8.2f %6.2f %s\n", ratio.label.c_str(), min, reference_min, mid,
                reference_median, min / reference_min, mid / reference_median, ratio.goal,
                mid / reference_median <= ratio.goal ? "met" : "NOT met");
  }

  std::vector<Ratio> ratios_;
  std::map<std::string, std::vector<double>> times_;
};

// Runs the benchmarks the command line names, then prints the ratios.
inline int run_benchmarks(int argc, char** argv, std::vector<Ratio> ratios) {
  bench_work::folder();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(std::move(ratios));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench_ratios
