// The example run (ode45, maxStep 1) over 240, 24,000 and 240,000 h as a
// whole process, with its 12 h light / 12 h dark schedule written out over
// the whole span of each run, as a user running that long would give it:
// rows written, seconds, time per row and peak resident memory. Rows go to
// the result files as they are recorded, so memory stays flat and time grows
// linearly in the rows.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "process.hpp"

namespace fs = std::filesystem;

namespace {

// LD.txt with light 1 for t mod 24 in [0, 12) and 0 otherwise, from 0 to tmax.
void writeLightDark(const fs::path& file, long tmax) {
  std::ofstream out(file);
  for (long t = 0; t <= tmax; t += 12) out << t << ' ' << (t % 24 == 0 ? 1 : 0) << '\n';
}

}  // namespace

int main() {
  const fs::path scratch = fs::temp_directory_path() / ("qv_bench_scaling_" + std::to_string(getpid()));
  std::printf("12:12 light/dark over the whole span of each run\n");
  std::printf("%10s %10s %10s %12s %12s\n", "tmax h", "rows", "seconds", "us per row", "peak MiB");
  for (const char* tmax : {"240", "24000", "240000"}) {
    const fs::path dir = scratch / tmax;
    qv::bench::copyExampleInto(dir);
    writeLightDark(dir / "LD.txt", std::atol(tmax));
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
