// The benchmarks' main: Google Benchmark's own, but for CSV output. Its
// CSV reporter takes the columns of its user counters from the first
// benchmark it is given and stops the program at a counter that comes later
// (each benchmark here counts what it measures), so the CSV reporters here
// gather every run and hand them over at the end, in one go.
#pragma once

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace benchmain {

// Google Benchmark marks its CSV reporter as going away; while it is there,
// --benchmark_format=csv is one of the formats it offers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
class WholeCsvReporter final : public benchmark::CSVReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        runs_.insert(runs_.end(), runs.begin(), runs.end());
    }
    void Finalize() override {
        if (!runs_.empty()) CSVReporter::ReportRuns(runs_);
        CSVReporter::Finalize();
    }

  private:
    std::vector<Run> runs_;
};
#pragma GCC diagnostic pop

inline bool given(int argc, char** argv, const char* option) {
    for (int k = 1; k < argc; ++k)
        if (std::strcmp(argv[k], option) == 0) return true;
    return false;
}

inline int run(int argc, char** argv) {
    const bool csv = given(argc, argv, "--benchmark_format=csv");
    const bool csv_file = given(argc, argv, "--benchmark_out_format=csv");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    WholeCsvReporter display, file;
    benchmark::RunSpecifiedBenchmarks(csv ? &display : nullptr, csv_file ? &file : nullptr);
    benchmark::Shutdown();
    return 0;
}

} // namespace benchmain

#define KESTRUNE_BENCHMARK_MAIN()                                                                  \
    int main(int argc, char** argv) { return benchmain::run(argc, argv); }
