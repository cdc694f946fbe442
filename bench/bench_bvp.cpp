// The limit-cycle search on the example under 12:12 light (bvp4c, NMax 2000,
// RelTol 1e-3, AbsTol 1e-6), seeded with the last day of the ten-day run
// (settled) and with the first day from the example's initial state (far
// from the cycle): the whole process (median of repeated runs, next to a
// process that returns at once), and the solver's work in-process: meshes,
// Newton iterations, Jacobians, evaluations, final mesh and largest residual.
#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "numeric/bvp/bvp4c.hpp"
#include "numeric/text/number_syntax.hpp"
#include "run/callbacks.hpp"
#include "process.hpp"
#include "solve/limit_cycle.hpp"
#include "testing/example_context.hpp"

namespace fs = std::filesystem;
namespace nm = qv::numeric;
using qv::bench::Clock;
using qv::bench::median;
using qv::bench::seconds;
using qv::bench::timeProcess;

namespace {

constexpr int kRuns = 41;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

void copyDir(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& e : fs::directory_iterator(from)) fs::copy(e.path(), to / e.path().filename());
}

struct Seed {
  std::string time, data;
};

// The example run of `hours` in dir (with the given .stpt); its rows from
// `from` on, times shifted to start at 0.
Seed runAndCut(const fs::path& dir, const char* hours, const std::string& stpt, double from) {
  copyDir(QV_EXAMPLE_DIR, dir);
  if (!stpt.empty()) spit(dir / "clock.stpt", stpt);
  timeProcess(QV_PROGRAM, {"clock", hours}, dir);
  const std::vector<double> t = nm::sscanf(slurp(dir / "Time.txt"), "%f");
  const std::vector<double> d = nm::sscanf(slurp(dir / "Data.txt"), "%f");
  Seed s;
  char buf[64];
  for (std::size_t k = 0; k < t.size(); ++k) {
    if (t[k] < from) continue;
    std::snprintf(buf, sizeof buf, "%f\n", t[k] - from);
    s.time += buf;
    for (int j = 0; j < 12; ++j) {
      std::snprintf(buf, sizeof buf, "%f\t", d[12 * k + j]);
      s.data += buf;
    }
    s.data += "\n";
  }
  return s;
}

// The search's working directory: the example's model files, the search's
// settings and light schedule, and the seed.
void writeSearch(const fs::path& dir, const Seed& seed) {
  fs::create_directories(dir);
  for (const char* f : {"Params.txt", "States.txt", "clock.ops"})
    fs::copy(fs::path(QV_EXAMPLE_DIR) / f, dir / f);
  for (const auto& e : fs::directory_iterator(fs::path(QV_EXAMPLE_DIR) / ".." / "limitcycle"))
    fs::copy(e.path(), dir / e.path().filename());
  spit(dir / "Time.txt", seed.time);
  spit(dir / "Data.txt", seed.data);
}

struct Figures {
  std::size_t seedRows = 0;
  double processMs = 0;
  double fastestMs = 0;
  double solveMs = 0;
  std::string outcome;
  nm::BvpSolution lc;
};

Figures measure(const fs::path& scratch, const std::string& name, const Seed& seed) {
  Figures f;
  std::vector<double> runs;
  for (int k = 0; k < kRuns; ++k) {
    const fs::path dir = scratch / (name + std::to_string(k));
    writeSearch(dir, seed);
    runs.push_back(timeProcess(QV_PROGRAM, {"clock", "24"}, dir));
    f.outcome = slurp(dir / "ReturnMsg.txt");
    fs::remove_all(dir);
  }
  f.processMs = median(runs) * 1e3;
  f.fastestMs = *std::min_element(runs.begin(), runs.end()) * 1e3;

  // The same solve in-process, for its work counters.
  qv::RunContext ctx;
  qv::testing::setUpExample(ctx);
  const qv::RunCallbacks callbacks = qv::bindCallbacks(ctx);
  const std::vector<double> t = nm::sscanf(seed.time, "%f");
  const std::vector<double> d = nm::sscanf(seed.data, "%f");
  f.seedRows = t.size();
  nm::BvpSolution guess;
  guess.x = Eigen::Map<const nm::Vec>(t.data(), static_cast<Eigen::Index>(t.size()));
  guess.y = Eigen::Map<const nm::Mat>(d.data(), 12, static_cast<Eigen::Index>(t.size()));
  nm::BvpSystem sys;
  sys.f = callbacks.system.f;
  sys.jacobian = callbacks.system.jacobian;
  sys.switches = qv::switchTimes(ctx.state.HAS_LD, ctx.state.LD_DEF, ctx.state.PARAM_PET);
  const nm::BcFn bc = [](const nm::Vec& a, const nm::Vec& b, nm::Vec& r) { qv::bc(a, b, r); };
  const nm::BcJacFn bcjac = [](const nm::Vec& a, const nm::Vec& b, nm::Mat& da, nm::Mat& db) {
    qv::bcjac(12, a, b, da, db);
  };
  const auto opts = nm::bvpset({{"BCJacobian", bcjac}, {"NMax", std::string("2000")}});
  std::vector<double> solves;
  for (int k = 0; k < kRuns; ++k) {
    nm::LastWarning warn;
    const auto start = Clock::now();
    f.lc = nm::bvp4c(sys, bc, guess, opts, &warn);
    solves.push_back(seconds(Clock::now() - start));
  }
  f.solveMs = median(solves) * 1e3;
  return f;
}

}  // namespace

int main() {
  const fs::path scratch = fs::temp_directory_path() / ("qv_bench_bvp_" + std::to_string(getpid()));
  fs::create_directories(scratch);
  const Seed settled = runAndCut(scratch / "tenday", "240", "1 216 0 +\n", 216);
  const Seed firstDay = runAndCut(scratch / "firstday", "24", "", 0);

  std::vector<double> noops;
  for (int k = 0; k < kRuns; ++k) noops.push_back(timeProcess(QV_NOOP, {}, scratch));

  const Figures a = measure(scratch, "settled", settled);
  const Figures b = measure(scratch, "first", firstDay);
  fs::remove_all(scratch);

  utsname u{};
  uname(&u);
  std::printf(
      "limit-cycle search on the example, 12:12 light, bvp4c NMax 2000, RelTol 1e-3, AbsTol "
      "1e-6\n");
  std::printf("machine: %s %s, %u hardware threads\n", u.sysname, u.machine,
              std::thread::hardware_concurrency());
  std::printf("%-34s %14s %14s\n", "", "settled seed", "first-day seed");
  std::printf("%-34s %14zu %14zu\n", "seed rows", a.seedRows, b.seedRows);
  std::printf("%-34s %14.3f %14.3f   (goal: settled < 20 ms)\n", "whole process, median [ms]",
              a.processMs, b.processMs);
  std::printf("%-34s %14.3f %14.3f\n", "whole process, fastest [ms]", a.fastestMs, b.fastestMs);
  std::printf("%-34s %14.3f %14.3f\n", "  process that returns at once [ms]", median(noops) * 1e3,
              median(noops) * 1e3);
  std::printf("%-34s %14.3f %14.3f\n", "solve in-process, median [ms]", a.solveMs, b.solveMs);
  std::printf("%-34s %14ld %14ld\n", "meshes", a.lc.stats.meshes, b.lc.stats.meshes);
  std::printf("%-34s %14ld %14ld\n", "Newton iterations", a.lc.stats.newtonIterations,
              b.lc.stats.newtonIterations);
  std::printf("%-34s %14ld %14ld\n", "collocation Jacobians (LU)", a.lc.stats.jacobians,
              b.lc.stats.jacobians);
  std::printf("%-34s %14ld %14ld\n", "df/dy evaluations", a.lc.stats.fJacobians,
              b.lc.stats.fJacobians);
  std::printf("%-34s %14ld %14ld\n", "f evaluations", a.lc.stats.fevals, b.lc.stats.fevals);
  std::printf("%-34s %14ld %14ld\n", "final mesh points", static_cast<long>(a.lc.x.size()),
              static_cast<long>(b.lc.x.size()));
  std::printf("%-34s %14.3g %14.3g\n", "largest residual (RelTol 1e-3)", a.lc.stats.maxResidual,
              b.lc.stats.maxResidual);
  std::printf("%-34s %14s %14s\n", "outcome",
              a.outcome == qv::kCycleFound ? "found" : a.outcome.c_str(),
              b.outcome == qv::kCycleFound ? "found" : b.outcome.c_str());
  return 0;
}
