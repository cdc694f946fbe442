// The example run as a whole process (median of repeated runs) against its
// floor: the start-up of a program that returns at once, plus the model
// evaluations the run makes times the cost of one, plus the rows it writes
// times the cost of formatting and writing one. Both costs are measured on
// the run's own evaluations and rows, replayed in-process (a single state and
// a single fixed row, which keep every branch of the model and the formatter
// predictable, are printed beside them). Alternating with it, a process
// that only starts and exits and, when Boost's headers are installed, the same
// run written with Boost.Odeint, and the program itself started with a mode
// that does nothing (its own start-up and exit against the floor's).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>

#include "numeric/methods.hpp"
#include "numeric/text/number_syntax.hpp"
#include "numeric/text/text_file.hpp"
#include "numeric/text/text_read.hpp"
#include "process.hpp"
#include "run/callbacks.hpp"
#include "testing/example_context.hpp"

namespace fs = std::filesystem;
using qv::bench::Clock;
using qv::bench::median;
using qv::bench::seconds;

namespace {

constexpr int kRuns = 41;

}  // namespace

int main() {
  const fs::path scratch = fs::temp_directory_path() / ("qv_bench_run_" + std::to_string(getpid()));
  fs::create_directories(scratch);

  // The whole process on the example, alternating with a process that only
  // starts and exits.
  std::vector<double> runs, noops, idles, shorts, odeints;
  std::size_t rows = 0;
  qv::bench::ProcessCost run, noop, idle;
  for (int k = 0; k < kRuns; ++k) {
    const fs::path dir = scratch / std::to_string(k);
    qv::bench::copyExampleInto(dir);
    run = qv::bench::runProcess(QV_PROGRAM, {"clock", "240"}, dir);
    runs.push_back(run.seconds);
    rows = qv::bench::lineCount(dir / "Time.txt");
    noop = qv::bench::runProcess(QV_NOOP, {}, dir);
    noops.push_back(noop.seconds);
    idle = qv::bench::runProcess(QV_PROGRAM, {"clock", "240", "none"}, dir);
    idles.push_back(idle.seconds);
    const fs::path shortDir = scratch / (std::to_string(k) + "_short");
    qv::bench::copyExampleInto(shortDir);
    shorts.push_back(qv::bench::runProcess(QV_PROGRAM, {"clock", "0.001"}, shortDir).seconds);
    fs::remove_all(shortDir);
#ifdef QV_ODEINT
    qv::bench::copyExampleInto(dir);
    odeints.push_back(qv::bench::runProcess(QV_ODEINT, {}, dir).seconds);
#endif
    fs::remove_all(dir);
  }

  // The evaluations and rows the run makes: the same solve in-process, every
  // evaluation's (t, y) and every output point kept.
  qv::RunContext ctx;
  qv::testing::setUpExample(ctx);
  const auto sys = qv::bindCallbacks(ctx).system;
  std::vector<double> evalT, evalY, outT, outY;  // the states 12 to a row
  qv::numeric::OdeSystem recording = sys;
  recording.f = [&](double t, const qv::numeric::Vec& y, qv::numeric::Vec& dy) {
    evalT.push_back(t);
    evalY.insert(evalY.end(), y.data(), y.data() + 12);
    sys.f(t, y, dy);
  };
  const qv::numeric::OutputFcn keep = [&](double t, const qv::numeric::Vec& y, const std::string&) {
    outT.push_back(t);
    outY.insert(outY.end(), y.data(), y.data() + 12);
    return 0;
  };
  const auto opts = qv::numeric::odeset(
      {{"Refine", 1.0}, {"MaxStep", 1.0}, {"RelTol", 1e-6}, {"AbsTol", 1e-9}, {"OutputFcn", keep}});
  const auto res = qv::numeric::solveIvp("ode45", recording, {0, 240}, qv::testing::exampleState(), opts);
  const double evals = double(res.stats.fevals);
  outT.pop_back();  // the "done" call repeats the last point
  outY.erase(outY.end() - 12, outY.end());

  // Cost of one evaluation of the model as the solver calls it: the run's own
  // evaluations replayed in order, each state first copied into the one
  // vector the model reads (as the solver's stage vector is, the copy's own
  // cost taken off), and, for comparison, one state at times spread over the
  // span.
  qv::numeric::Vec y(12), dy(12);
  constexpr int kReplays = 100;
  const auto replay = [&](bool evaluate) {
    const auto begin = Clock::now();
    for (int r = 0; r < kReplays; ++r)
      for (std::size_t i = 0; i < evalT.size(); ++i) {
        std::copy_n(evalY.data() + 12 * i, 12, y.data());
        if (evaluate) sys.f(evalT[i], y, dy);
        benchmark::DoNotOptimize(y.data());
      }
    return seconds(Clock::now() - begin) / (kReplays * double(evalT.size()));
  };
  const double perEval = replay(true) - replay(false);
  constexpr int kEvals = 2'000'000;
  const qv::numeric::Vec y0 = qv::testing::exampleState();
  auto start = Clock::now();
  for (int i = 0; i < kEvals; ++i) sys.f(240.0 * i / kEvals, y0, dy);
  const double perEvalOneState = seconds(Clock::now() - start) / kEvals;

  // Cost of formatting and writing one recorded row (Time.txt, Data.txt,
  // LD.txt): the run's own rows (the example's output codes are the twelve
  // states; its light values 1 and 0) replayed, and, for comparison, one
  // fixed row.
  const std::string sink = (scratch / "rows.txt").string();
  const auto writeRows = [&](int passes, const auto& rowOf) {
    auto f = qv::numeric::fopen(sink, "wt");
    const auto begin = Clock::now();
    std::size_t written = 0;
    for (int p = 0; p < passes; ++p)
      for (std::size_t i = 0; i < outT.size(); ++i, ++written) {
        const auto [t, values, light] = rowOf(i);
        qv::numeric::fprintf(f, "%f\n", std::span<const double>(&t, 1));
        qv::numeric::writeRow(f, values);
        qv::numeric::writeRow(f, std::span<const double>(&light, 1));
      }
    qv::numeric::fclose(f);
    return seconds(Clock::now() - begin) / double(written);
  };
  const double perRow = writeRows(80, [&](std::size_t i) {
    const double hour = std::fmod(outT[i], 24.0);
    return std::tuple{outT[i], std::span<const double>(outY.data() + 12 * i, 12), hour < 12 ? 1.0 : 0.0};
  });
  const double fixedValues[12] = {0.5, 0.491766, 0.499863, 0.498524, 0.503795, 0.49177,
                                  0.49983, 0.475128, 0.49556, 0.504295, 0, 0};
  const double perRowFixed = writeRows(80, [&](std::size_t i) {
    return std::tuple{0.008731 * double(i), std::span<const double>(fixedValues, 12), 1.0};
  });
  fs::remove_all(scratch);

  const double whole = median(runs), startup = median(noops);
  const double floor = startup + evals * perEval + double(rows) * perRow;
  std::printf("example run (ode45, 240 h, 12:12 LD, relt 1e-6, abst 1e-9, maxStep 1, refine 1)\n");
  std::printf("  whole process, median of %d runs : %8.3f ms\n", kRuns, whole * 1e3);
  std::printf("  floor                            : %8.3f ms\n", floor * 1e3);
  std::printf("    process that returns at once   : %8.3f ms\n", startup * 1e3);
  std::printf("    %6.0f evaluations x %6.1f ns  : %8.3f ms (the run's own; one state: %.1f ns)\n", evals,
              perEval * 1e9, evals * perEval * 1e3, perEvalOneState * 1e9);
  std::printf("    %6zu rows x %6.1f ns         : %8.3f ms (the run's own; one fixed row: %.1f ns)\n", rows,
              perRow * 1e9, double(rows) * perRow * 1e3, perRowFixed * 1e9);
  std::printf("  whole / floor                    : %8.2f (goal <= 1.25)\n", whole / floor);
  std::printf("  whole / process that returns     : %8.2f\n", whole / startup);
  // What lies between the floor and the whole run: the fixed work of any run
  // (a run of two rows: reading and deleting the inputs, creating, writing
  // and renaming the result files), and the rest (the solver's own work per
  // step, the recorder's per row).
  const double fixedWork = median(shorts) - startup;
  std::printf("  a run of 2 rows (tmax 0.001)     : %8.3f ms (its fixed work: %.3f ms)\n", median(shorts) * 1e3,
              fixedWork * 1e3);
  std::printf("  whole - floor - fixed work       : %8.3f ms (solver per step, recorder per row)\n",
              (whole - floor - fixedWork) * 1e3);
  std::printf("  quorvel_99 in a mode doing nothing: %6.3f ms (its start-up and exit)\n", median(idles) * 1e3);
  if (!odeints.empty()) {
    const double odeint = median(odeints);
    std::printf("  the same run with Boost.Odeint   : %8.3f ms (dopri5, C's fprintf)\n", odeint * 1e3);
    std::printf("  Boost.Odeint / whole             : %8.2f (goal >= 4)\n", odeint / whole);
  }
  std::printf("  minor page faults, run / returns : %8ld / %ld (mode doing nothing: %ld)\n", run.minorFaults,
              noop.minorFaults, idle.minorFaults);
  std::printf("  peak memory, run / returns       : %8.1f / %.1f MiB\n", double(run.peakKiB) / 1024,
              double(noop.peakKiB) / 1024);
  return 0;
}
