// The example run (ode45, 12:12 light/dark for the first 240 h, maxStep 1)
// over 240, 24,000 and 240,000 h as a whole process: rows written, seconds,
// time per row and peak resident memory. Rows go to the result files as they
// are recorded, so memory stays flat and time grows linearly in the rows.
#include <cstdio>
#include <filesystem>
#include <string>

#include "process.hpp"

namespace fs = std::filesystem;

int main() {
  const fs::path scratch = fs::temp_directory_path() / ("qv_bench_scaling_" + std::to_string(getpid()));
  std::printf("%10s %10s %10s %12s %12s\n", "tmax h", "rows", "seconds", "us per row", "peak MiB");
  for (const char* tmax : {"240", "24000", "240000"}) {
    const fs::path dir = scratch / tmax;
    qv::bench::copyExampleInto(dir);
    const qv::bench::ProcessCost cost = qv::bench::runProcess(QV_PROGRAM, {"clock", tmax}, dir);
    const std::size_t rows = qv::bench::lineCount(dir / "Time.txt");
    std::printf("%10s %10zu %10.3f %12.3f %12.1f\n", tmax, rows, cost.seconds,
                cost.seconds / double(rows) * 1e6, double(cost.peakKiB) / 1024);
    fs::remove_all(dir);
  }
  fs::remove_all(scratch);
  std::printf("goal: peak memory of the 240,000 h run under 20 MiB\n");
  return 0;
}
