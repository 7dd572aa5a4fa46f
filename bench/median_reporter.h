// A console reporter that also keeps the median wall time of each
// benchmark, so that a benchmark can print its ratio to a baseline.
#ifndef ZEPPROC_BENCH_MEDIAN_REPORTER_H_
#define ZEPPROC_BENCH_MEDIAN_REPORTER_H_

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace zep::bench {

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.aggregate_name == "median") {
        medians_[r.run_name.function_name] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The median of `name` in the benchmark's time unit; 0 when it did not run.
  double Median(const std::string& name) const {
    auto it = medians_.find(name);
    return it == medians_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> medians_;
};

}  // namespace zep::bench

#endif  // ZEPPROC_BENCH_MEDIAN_REPORTER_H_
