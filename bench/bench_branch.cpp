// Continuation of the example model's cycles, as ratios measured in one
// interleaved loop:
// 1. A branch of at least 50 points (the entrained cycle under 12:12 light
//    in T from 24 h to 40 h, past the folds at the range's long end; steps
//    of at most 0.03), in-process, per point, against one example run: the
//    example's 240 h integration in-process (ode45, its Settings.txt: RelTol 1e-6,
//    AbsTol 1e-9, MaxStep 1, Refine 1, every row kept) and the whole process
//    (quorvel_99 clock 240 in a copy of examples/lightdark). The branch at
//    the collocation tolerances of BranchInputs (RelTol 1e-6, AbsTol 1e-9),
//    or at QV_BENCH_RELTOL (AbsTol a thousandth of it) when set; the
//    limit-cycle search's own are 1e-3 and 1e-6. QV_BENCH_QUICK: only this first
//    measurement.
//    Then where a point's time goes (the continuation's own counters and
//    clocks, ContinuationWork): by phase (start, step, mesh, settle,
//    events) with the factorizations and Newton steps of each, by kind of
//    work (collocation equations, Jacobian blocks, block elimination,
//    bordered solves, residual norms, refinement, multipliers), and the
//    cost of one factorization and of one bordered solve.
// 2. The range of entrainment at one light level (L = 0.02, photoperiod
//    0.5, searched in [12, 40] h) by continuation against the same two ends
//    found to 0.01 h by bisection with long simulations: each trial runs
//    2,000 cycles (ode45 at RelTol 1e-9) from the entrained cycle at the
//    free-running period and calls it entrained when the state at lights-on
//    changes by less than 1e-6 (relative) from cycle to cycle over the last
//    100; the brackets start at the free-running period (inside) and at 12
//    and 40 h (outside).
#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "model/equations.hpp"
#include "numeric/methods.hpp"
#include "process.hpp"
#include "solve/branch.hpp"
#include "testing/example.hpp"

namespace fs = std::filesystem;
namespace nm = qv::numeric;
using qv::bench::Clock;
using qv::bench::median;
using qv::bench::seconds;

namespace {

constexpr int kRounds = 5;
const int kRangeRounds = std::getenv("QV_BENCH_QUICK") ? 0 : 2;

const std::vector<double>& params() {
  static const std::vector<double> P = qv::testing::readExample().params;
  return P;
}

nm::Vec exampleState() {
  const std::vector<double> y = qv::testing::readExample().states;
  return Eigen::Map<const nm::Vec>(y.data(), static_cast<Eigen::Index>(y.size()));
}

// y after `span` hours at light level L from y (ode45 at the given RelTol).
const qv::model::ParameterTerms& terms() {
  static const qv::model::ParameterTerms t = qv::model::parameterTerms(params().data());
  return t;
}

nm::Vec advance(nm::Vec y, double L, double span, double relTol) {
  nm::OdeSystem sys;
  const std::vector<double>& P = params();
  sys.f = [&P, L](double, const nm::Vec& v, nm::Vec& dy) {
    qv::equations({P, std::span<const double>(&L, 1), &terms()}, v, dy);
  };
  const auto res = nm::solveIvp("ode45", sys, {0, span}, y,
                                nm::odeset({{"RelTol", relTol}, {"AbsTol", relTol * 1e-3}}), nullptr,
                                nm::StateRows::kLast);
  return res.r.row(res.r.rows() - 1).transpose();
}

// One period T with light L for its first half.
nm::Vec cycle(const nm::Vec& y, double L, double T, double relTol) {
  return advance(advance(y, L, T / 2, relTol), 0, T / 2, relTol);
}

// `points` states over one period from y (light L for the first half of T).
nm::Mat samples(nm::Vec y, double L, double T, int points, std::vector<double>& t) {
  nm::Mat out(12, points);
  t.assign(static_cast<std::size_t>(points), 0);
  out.col(0) = y;
  for (int k = 1; k < points; ++k) {
    const double a = T * (k - 1) / (points - 1), b = T * k / (points - 1);
    t[static_cast<std::size_t>(k)] = b;
    // Light while the step lies in the first half (the sample times hit T / 2).
    y = advance(y, a < T / 2 ? L : 0.0, b - a, 1e-10);
    out.col(k) = y;
  }
  return out;
}

// The example's 240 h run in-process: ode45 with its settings, all rows.
double exampleInProcess() {
  const auto start = Clock::now();
  nm::OdeSystem sys;
  const std::vector<double>& P = params();
  sys.f = [&P](double t, const nm::Vec& v, nm::Vec& dy) {
    const double L = std::fmod(t, 24) < 12 ? 1.0 : 0.0;
    qv::equations({P, std::span<const double>(&L, 1), &terms()}, v, dy);
  };
  nm::Vec y = exampleState();
  long rows = 0;
  for (int half = 0; half < 20; ++half) {
    const auto res = nm::solveIvp("ode45", sys, {12.0 * half, 12.0 * half + 12}, y,
                                  nm::odeset({{"RelTol", 1e-6}, {"AbsTol", 1e-9}, {"MaxStep", 1.0},
                                              {"Refine", 1.0}}));
    y = res.r.row(res.r.rows() - 1).transpose();
    rows += static_cast<long>(res.r.rows());
  }
  if (rows == 0) std::printf("no rows\n");
  return seconds(Clock::now() - start);
}

double exampleProcess(const fs::path& dir) {
  fs::create_directories(dir);
  qv::bench::copyExampleInto(dir);
  const double t = qv::bench::timeProcess(QV_PROGRAM, {"clock", "240"}, dir);
  fs::remove_all(dir);
  return t;
}

bool entrainedBySimulation(const nm::Vec& y0, double L, double T) {
  nm::Vec y = y0, prev = y0;
  double change = 0;
  for (int c = 1; c <= 2000; ++c) {
    prev = y;
    y = cycle(y, L, T, 1e-9);
    if (c > 1900)
      change = std::max(change, ((y - prev).cwiseAbs().array() / y.cwiseAbs().array().max(1e-3)).maxCoeff());
  }
  return change < 1e-6;
}

// The end between inside and outside to `tol` by bisection.
double bisect(const nm::Vec& y0, double L, double inside, double outside, double tol, int& sims) {
  while (std::abs(outside - inside) > tol) {
    const double mid = (inside + outside) / 2;
    ++sims;
    (entrainedBySimulation(y0, L, mid) ? inside : outside) = mid;
  }
  return (inside + outside) / 2;
}

// Where a point's time goes (the last round's branch): by phase, by kind of
// work, and the counts per point.
void printWork(const qv::Branch& b) {
  const nm::ContinuationWork& w = b.stats.work;
  const double pts = static_cast<double>(std::max<std::size_t>(b.points.size(), 1));
  const auto ms = [pts](double s) { return 1e3 * s / pts; };
  const char* phases[nm::kContinuationPhases] = {"start", "step", "mesh", "settle", "events"};
  long factorizations = 0, steps = 0;
  std::printf("   per point, by phase (ms; factorizations, Newton steps):");
  for (int k = 0; k < nm::kContinuationPhases; ++k) {
    factorizations += w.factorizations[k];
    steps += w.newtonSteps[k];
    std::printf(" %s %.3f (%.2f, %.2f)%s", phases[k], ms(w.phase[k]),
                static_cast<double>(w.factorizations[k]) / pts, static_cast<double>(w.newtonSteps[k]) / pts,
                k + 1 < nm::kContinuationPhases ? "," : "\n");
  }
  const double listed = w.evaluate + w.assemble + w.eliminate + w.solve + w.residuals + w.remesh + w.multipliers;
  std::printf("   per point, by work (ms): collocation equations %.3f (%.1f), Jacobian blocks %.3f, block "
              "elimination %.3f (%.2f), bordered solves %.3f (%.1f, %.1f refined), residual norms %.3f "
              "(%.2f), refinement %.3f, multipliers %.3f (%.2f), the rest %.3f; total %.3f\n",
              ms(w.evaluate), static_cast<double>(w.evaluations) / pts, ms(w.assemble), ms(w.eliminate),
              static_cast<double>(factorizations) / pts, ms(w.solve), static_cast<double>(w.solves) / pts,
              static_cast<double>(w.refinedSolves) / pts, ms(w.residuals),
              static_cast<double>(w.residualTests) / pts, ms(w.remesh), ms(w.multipliers),
              static_cast<double>(w.multiplierSets) / pts, ms(w.total - listed), ms(w.total));
  if (factorizations > 0)
    std::printf("   one factorization (assembly and elimination) %.3f ms, one bordered solve %.3f ms; "
                "%.2f Newton steps per point\n",
                1e3 * (w.assemble + w.eliminate) / static_cast<double>(factorizations),
                w.solves > 0 ? 1e3 * w.solve / static_cast<double>(w.solves) : 0.0,
                static_cast<double>(steps) / pts);
}

}  // namespace

int main() {
  utsname u{};
  uname(&u);
  std::printf("bench_branch on %s %s, %u hardware threads\n", u.sysname, u.machine,
              std::thread::hardware_concurrency());
  const fs::path scratch = fs::temp_directory_path() / ("qv_bench_branch_" + std::to_string(getpid()));

  // The seeds: the settled 12:12 day and the free-running cycle in darkness.
  nm::Vec y = exampleState();
  for (int d = 0; d < 20; ++d) y = cycle(y, 1, 24, 1e-10);
  qv::BranchInputs lit;
  lit.P = params();
  lit.light.pattern = {{0.0, 1.0}, {0.5, 0.0}};
  lit.light.period = 24;
  if (const char* tol = std::getenv("QV_BENCH_RELTOL")) {
    lit.relTol = std::atof(tol);
    lit.absTol = lit.relTol * 1e-3;
  }
  lit.seedStates = samples(y, 1, 24, 49, lit.seedTimes);
  qv::BranchRequest request;
  request.param = "T";
  request.to = 40;
  request.from = 12;
  request.maxPoints = 80;
  request.dsMax = 0.03;

  // 1. The branch per point against the example run.
  std::vector<double> inProc, proc, pointMs, exMs, exProcMs;
  std::size_t points = 0;
  qv::Branch branch;
  for (int r = 0; r < kRounds; ++r) {
    const auto start = Clock::now();
    branch = qv::followBranch(lit, request);
    const double perPoint = seconds(Clock::now() - start) / static_cast<double>(branch.points.size());
    points = branch.points.size();
    const double ex = exampleInProcess();
    const double exProc = exampleProcess(scratch / "example");
    pointMs.push_back(perPoint * 1e3);
    exMs.push_back(ex * 1e3);
    exProcMs.push_back(exProc * 1e3);
    inProc.push_back(perPoint / ex);
    proc.push_back(perPoint / exProc);
  }
  std::printf("1. branch in T under 12:12 light: %zu points (ended: %s), %ld Newton steps, "
              "%ld rejected steps, %ld sparse fallbacks, %ld points solved to locate events\n",
              points, branch.end.c_str(), branch.stats.corrections, branch.stats.rejected,
              branch.stats.fallbacks, branch.stats.eventTrials);
  std::printf("   %ld mesh refinements, %ld Jacobians factored (the start's solve included)\n",
              branch.stats.refinements, branch.stats.solver.jacobians);
  for (const auto& e : branch.events)
    std::printf("   event %s at T = %.6f h\n", e.kind.c_str(), e.value);
  std::size_t meshPoints = 0;
  for (const auto& p : branch.points) meshPoints += static_cast<std::size_t>(p.orbit.x.size());
  std::printf("   %.2f ms per point (mean mesh %zu points), example run %.2f ms in-process, %.2f ms as "
              "a process\n",
              median(pointMs), meshPoints / std::max<std::size_t>(points, 1), median(exMs), median(exProcMs));
  std::printf("   one point / one example run in-process: %.3f (median of %d rounds; goal <= 1)\n",
              median(inProc), kRounds);
  std::printf("   one point / one example run as a process: %.3f\n", median(proc));
  printWork(branch);

  // 2. The range at L = 0.02 against bisection with long simulations
  // (skipped with QV_BENCH_QUICK in the environment).
  if (kRangeRounds == 0) {
    fs::remove_all(scratch);
    return 0;
  }
  const double L = 0.02;
  nm::Vec dark = advance(exampleState(), 0, 240, 1e-10);
  // The free-running period from the branch machinery (a free search).
  qv::BranchInputs free;
  free.P = params();
  free.freePeriod = true;
  free.seedStates = samples(dark, 0, 22, 61, free.seedTimes);
  qv::BranchRequest probe;
  probe.param = "P1";
  probe.to = 2;
  probe.maxPoints = 0;
  const qv::Branch fr = qv::followBranch(free, probe);
  const nm::BvpSolution freeCycle = fr.points.front().orbit;
  const double tau = fr.points.front().period;
  std::vector<double> ratio;
  qv::EntrainmentRange range;
  double lowB = 0, highB = 0;
  int sims = 0;
  for (int r = 0; r < kRangeRounds; ++r) {
    const auto c0 = Clock::now();
    range = qv::entrainmentRange(params(), freeCycle, qv::photoperiod(1, 0.5, 24), L, 12, 40, qv::BranchInputs());
    const double tc = seconds(Clock::now() - c0);
    const auto b0 = Clock::now();
    // The entrained cycle at tau as the simulations' start.
    const nm::Vec y0 = range.up.points.front().orbit.y.col(0);
    sims = 0;
    lowB = bisect(y0, L, tau, 12, 0.01, sims);
    highB = bisect(y0, L, tau, 40, 0.01, sims);
    const double tb = seconds(Clock::now() - b0);
    ratio.push_back(tc / tb);
    std::printf("   round %d: continuation %.3f s, bisection %.3f s (%d simulations of 2000 cycles)\n", r + 1,
                tc, tb, sims);
  }
  std::printf("2. range of entrainment at L = %g: continuation [%.4f (%s), %.4f (%s)] h, bisection "
              "[%.4f, %.4f] h\n",
              L, range.Tlow, range.lowKind.c_str(), range.Thigh, range.highKind.c_str(), lowB, highB);
  std::printf("   continuation / bisection: %.4f (median of %d rounds; goal <= 0.1)\n", median(ratio),
              kRangeRounds);
  fs::remove_all(scratch);
  return 0;
}
