// The limit-cycle search on the example under 12:12 light (bvp4c, NMax 2000,
// RelTol 1e-3, AbsTol 1e-6), seeded with the last day of the ten-day run
// (settled) and with the first day from the example's initial state (far
// from the cycle).
//
// 1. Whole process, in one interleaved loop: every round runs the example
//    (examples/lightdark, clock 240), the settled search and the first-day
//    search, each in a fresh directory; the ratio search / example per round
//    (median and quartiles), so that both sides see the same load; and that
//    ratio with the found cycle's Floquet multipliers (timed in-process in
//    the same round) added to the search.
// 2. Failed searches against the settled one, also interleaved: a light
//    schedule of 1,000 switches a day with NMax 100,000, and a constant seed
//    (the settled seed's mean).
// 3. Peak memory of the process against the seed's size (a smooth seed of
//    5,000 and 50,000 points): the bytes per mesh point.
// 4. The solver's work in-process: meshes, Newton iterations, Jacobians,
//    evaluations, final mesh, largest residual.
// 5. Floquet multipliers of the entrained cycle and of the free-running cycle
//    in constant darkness (free period from the last 23 h of a dark run)
//    against tight shooting: Newton on the initial state (and the period) with
//    the variational equations integrated by ode45 at RelTol 1e-11.
// With QV_PROFILE_SOLVE=settled (or =first) in the environment it only
// times the in-process solve from that seed, once cold and 500 times warm
// (QV_PROFILE_REPEAT times if given), and the Floquet multipliers of the
// found cycle as often, for a profiler.
#include <sys/utsname.h>

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "numeric/bvp/bvp4c.hpp"
#include "numeric/methods.hpp"
#include "numeric/text/number_syntax.hpp"
#include "process.hpp"
#include "run/callbacks.hpp"
#include "solve/limit_cycle.hpp"
#include "testing/example_context.hpp"

namespace fs = std::filesystem;
namespace nm = qv::numeric;
using qv::bench::Clock;
using qv::bench::median;
using qv::bench::runProcess;
using qv::bench::seconds;
using qv::bench::timeProcess;

namespace {

constexpr int kRuns = 41;
constexpr int kFailRuns = 11;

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

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  const double pos = q * static_cast<double>(v.size() - 1);
  const auto lo = static_cast<std::size_t>(std::floor(pos));
  const auto hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (pos - static_cast<double>(lo)) * (v[hi] - v[lo]);
}

struct Seed {
  std::string time, data;
};

Seed seedText(const nm::Vec& x, const nm::Mat& y) {
  Seed s;
  char buf[64];
  for (Eigen::Index k = 0; k < x.size(); ++k) {
    std::snprintf(buf, sizeof buf, "%f\n", x[k]);
    s.time += buf;
    for (Eigen::Index j = 0; j < y.rows(); ++j) {
      std::snprintf(buf, sizeof buf, "%f\t", y(j, k));
      s.data += buf;
    }
    s.data += "\n";
  }
  return s;
}

nm::BvpSolution seedValues(const Seed& seed) {
  const std::vector<double> t = nm::sscanf(seed.time, "%f");
  const std::vector<double> d = nm::sscanf(seed.data, "%f");
  nm::BvpSolution g;
  g.x = Eigen::Map<const nm::Vec>(t.data(), static_cast<Eigen::Index>(t.size()));
  g.y = Eigen::Map<const nm::Mat>(d.data(), 12, static_cast<Eigen::Index>(t.size()));
  return g;
}

// The example run of `hours` in dir (with the given .stpt); its rows from
// `from` on, times shifted to start at 0.
Seed runAndCut(const fs::path& dir, const char* hours, const std::string& stpt, double from) {
  copyDir(QV_EXAMPLE_DIR, dir);
  if (!stpt.empty()) spit(dir / "clock.stpt", stpt);
  timeProcess(QV_PROGRAM, {"clock", hours}, dir);
  const std::vector<double> t = nm::sscanf(slurp(dir / "Time.txt"), "%f");
  const std::vector<double> d = nm::sscanf(slurp(dir / "Data.txt"), "%f");
  std::vector<double> keptT, keptD;
  for (std::size_t k = 0; k < t.size(); ++k) {
    if (t[k] < from) continue;
    keptT.push_back(t[k] - from);
    keptD.insert(keptD.end(), d.begin() + static_cast<std::ptrdiff_t>(12 * k),
                 d.begin() + static_cast<std::ptrdiff_t>(12 * k + 12));
  }
  return seedText(Eigen::Map<const nm::Vec>(keptT.data(), static_cast<Eigen::Index>(keptT.size())),
                  Eigen::Map<const nm::Mat>(keptD.data(), 12, static_cast<Eigen::Index>(keptT.size())));
}

// The search's working directory: the example's model files, the search's
// settings and light schedule (or the given ones), and the seed.
void writeSearch(const fs::path& dir, const Seed& seed, const std::string& light = "",
                 const std::string& nmax = "") {
  fs::create_directories(dir);
  for (const char* f : {"Params.txt", "States.txt", "clock.ops"})
    fs::copy(fs::path(QV_EXAMPLE_DIR) / f, dir / f);
  for (const auto& e : fs::directory_iterator(fs::path(QV_EXAMPLE_DIR) / ".." / "limitcycle"))
    fs::copy(e.path(), dir / e.path().filename());
  if (!light.empty()) spit(dir / "LD.txt", light);
  if (!nmax.empty()) spit(dir / "Settings.txt", "solver=bvp4c\nNMax=" + nmax + "\n");
  spit(dir / "Time.txt", seed.time);
  spit(dir / "Data.txt", seed.data);
}

struct SearchRun {
  double seconds = 0;
  long peakKiB = 0;
  std::string outcome;
};

SearchRun runSearch(const fs::path& dir, const Seed& seed, const std::string& light = "",
                    const std::string& nmax = "") {
  writeSearch(dir, seed, light, nmax);
  const qv::bench::ProcessCost c = runProcess(QV_PROGRAM, {"clock", "24"}, dir);
  SearchRun r{c.seconds, c.peakKiB, slurp(dir / "ReturnMsg.txt")};
  fs::remove_all(dir);
  return r;
}

double runExample(const fs::path& dir) {
  copyDir(QV_EXAMPLE_DIR, dir);
  const double t = timeProcess(QV_PROGRAM, {"clock", "240"}, dir);
  fs::remove_all(dir);
  return t;
}

const char* shortOutcome(const std::string& m) {
  if (m == qv::kCycleFound) return "found";
  if (m == qv::kCycleNotFound) return "not found";
  if (m == qv::kCycleNotConverged) return "not conv.";
  return m.c_str();
}

// The model in-process, with the example's light or in constant darkness.
struct Model {
  qv::RunContext ctx;
  qv::RunCallbacks callbacks;
  nm::BvpSystem sys;
  explicit Model(bool dark) {
    qv::testing::setUpExample(ctx);
    if (dark) {
      ctx.state.LD_DEF = nm::Table(0, 2);
      const double rows[2][2] = {{0, 0}, {1e9, 0}};
      for (const auto& r : rows) ctx.state.LD_DEF.appendRow(r);
    }
    callbacks = qv::bindCallbacks(ctx);
    sys.f = callbacks.system.f;
    sys.jacobian = callbacks.system.jacobian;
    if (!dark) sys.switches = qv::switchTimes(ctx.state.HAS_LD, ctx.state.LD_DEF, ctx.state.PARAM_PET);
  }
};

const nm::BcFn kBc = [](const nm::Vec& a, const nm::Vec& b, nm::Vec& r) { qv::bc(a, b, r); };
const nm::BcJacFn kBcJac = [](const nm::Vec& a, const nm::Vec& b, nm::Mat& da, nm::Mat& db) {
  qv::bcjac(12, a, b, da, db);
};

// y(t0 + T) and the monodromy from y0: y and the variational equations,
// ode45 at RelTol 1e-11, in pieces between the switch times (each piece sees
// f from inside it).
nm::Mat flow(const nm::BvpSystem& sys, double t0, double T, const nm::Vec& y0, nm::Vec& yT) {
  const int n = static_cast<int>(y0.size());
  std::vector<double> cuts = {t0};
  for (const double s : sys.switches)
    if (s > t0 && s < t0 + T) cuts.push_back(s);
  std::sort(cuts.begin(), cuts.end());
  cuts.push_back(t0 + T);
  nm::Vec z(n + n * n);
  z.head(n) = y0;
  z.tail(n * n) = Eigen::Map<const nm::Vec>(nm::Mat::Identity(n, n).eval().data(), n * n);
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
    const double end = std::nextafter(cuts[k + 1], -std::numeric_limits<double>::infinity());
    nm::OdeSystem aug;
    aug.f = [&sys, n, end](double t, const nm::Vec& w, nm::Vec& dw) {
      const double tt = std::min(t, end);
      const nm::Vec y = w.head(n);
      nm::Vec f(n);
      nm::Mat J(n, n);
      sys.f(tt, y, f);
      sys.jacobian(tt, y, J);
      dw.head(n) = f;
      const Eigen::Map<const nm::Mat> P(w.data() + n, n, n);
      Eigen::Map<nm::Mat>(dw.data() + n, n, n) = J * P;
    };
    const nm::OdeResult r = nm::solveIvp("ode45", aug, {cuts[k], cuts[k + 1]}, z,
                                         nm::odeset({{"RelTol", 1e-11}, {"AbsTol", 1e-13}}), nullptr,
                                         nm::StateRows::kLast);
    z = r.r.row(r.r.rows() - 1).transpose();
  }
  yT = z.head(n);
  return Eigen::Map<const nm::Mat>(z.data() + n, n, n);
}

struct Shooting {
  nm::Vec y0;
  double period = 0;
  std::vector<std::complex<double>> multipliers;
};

std::vector<std::complex<double>> sortedEigenvalues(const nm::Mat& M) {
  const Eigen::EigenSolver<nm::Mat> eig(M, false);
  std::vector<std::complex<double>> mu(eig.eigenvalues().data(),
                                       eig.eigenvalues().data() + eig.eigenvalues().size());
  std::sort(mu.begin(), mu.end(), [](const auto& l, const auto& r) {
    return std::abs(l) != std::abs(r) ? std::abs(l) > std::abs(r) : l.imag() > r.imag();
  });
  return mu;
}

// Newton on y0 (fixed period) or on (y0, T) with the phase fixed by the
// section <f(y0*), y0 - y0*> = 0 through the start y0* (free period).
Shooting shoot(const nm::BvpSystem& sys, double t0, double T, nm::Vec y0, bool free) {
  const int n = static_cast<int>(y0.size());
  const nm::Vec start = y0;
  nm::Vec f0(n);
  sys.f(t0, start, f0);
  nm::Mat M;
  nm::Vec yT;
  for (int it = 0; it < 8; ++it) {
    M = flow(sys, t0, T, y0, yT);
    const nm::Vec r = yT - y0;
    if (!free) {
      y0 -= (M - nm::Mat::Identity(n, n)).partialPivLu().solve(r);
      if (r.norm() < 1e-12) break;
      continue;
    }
    nm::Vec fT(n);
    sys.f(t0 + T, yT, fT);
    nm::Mat A = nm::Mat::Zero(n + 1, n + 1);
    A.topLeftCorner(n, n) = M - nm::Mat::Identity(n, n);
    A.topRightCorner(n, 1) = fT;
    A.bottomLeftCorner(1, n) = f0.transpose();
    nm::Vec rhs(n + 1);
    rhs.head(n) = r;
    rhs[n] = f0.dot(y0 - start);
    const nm::Vec d = A.partialPivLu().solve(rhs);
    y0 -= d.head(n);
    T -= d[n];
    if (r.norm() < 1e-12) break;
  }
  M = flow(sys, t0, T, y0, yT);
  return {y0, T, sortedEigenvalues(M)};
}

void printMultipliers(const char* name, const std::vector<std::complex<double>>& bvp,
                      const Shooting& ref) {
  double worst = 0, worstModulus = 0;
  for (std::size_t k = 0; k < bvp.size(); ++k) {
    worst = std::max(worst, std::abs(bvp[k] - ref.multipliers[k]));
    worstModulus = std::max(worstModulus, std::abs(std::abs(bvp[k]) - std::abs(ref.multipliers[k])));
  }
  std::printf("%s: the three largest (solver | shooting):\n", name);
  for (std::size_t k = 0; k < 3; ++k)
    std::printf("    %+.6f %+.6fi |%.6f|    %+.6f %+.6fi |%.6f|\n", bvp[k].real(), bvp[k].imag(),
                std::abs(bvp[k]), ref.multipliers[k].real(), ref.multipliers[k].imag(),
                std::abs(ref.multipliers[k]));
  std::printf("    largest difference of a multiplier %.2e, of a modulus %.2e   (goal: < 1e-3)\n",
              worst, worstModulus);
}

}  // namespace

int main() {
  const fs::path scratch = fs::temp_directory_path() / ("qv_bench_bvp_" + std::to_string(getpid()));
  fs::create_directories(scratch);
  const Seed settled = runAndCut(scratch / "tenday", "240", "1 216 0 +\n", 216);
  const Seed firstDay = runAndCut(scratch / "firstday", "24", "", 0);
  if (std::getenv("QV_PROFILE_SOLVE")) {
    Model m(false);
    const auto o = nm::bvpset({{"BCJacobian", kBcJac}, {"NMax", std::string("2000")}});
    const nm::BvpSolution g = seedValues(std::string(std::getenv("QV_PROFILE_SOLVE")) == "first" ? firstDay : settled);
    {
      nm::LastWarning w;
      const auto first = Clock::now();
      nm::bvp4c(m.sys, kBc, g, o, &w);
      std::printf("%.3f ms the first solve\n", seconds(Clock::now() - first) * 1e3);
    }
    const char* repeatText = std::getenv("QV_PROFILE_REPEAT");
    const int repeat = repeatText ? std::max(1, std::atoi(repeatText)) : 500;
    nm::BvpSolution cycle;
    const auto start = Clock::now();
    for (int k = 0; k < repeat; ++k) {
      nm::LastWarning w;
      cycle = nm::bvp4c(m.sys, kBc, g, o, &w);
    }
    std::printf("%.3f ms per solve\n", seconds(Clock::now() - start) / repeat * 1e3);
    const auto floquetStart = Clock::now();
    for (int k = 0; k < repeat; ++k) nm::floquetMultipliers(m.sys, cycle);
    std::printf("%.3f ms per Floquet multipliers of the found cycle\n",
                seconds(Clock::now() - floquetStart) / repeat * 1e3);
    fs::remove_all(scratch);
    return 0;
  }

  // 1. The interleaved loop. A search that finds its cycle also computes
  // the cycle's Floquet multipliers (Floquet.txt): they are timed in-process
  // in every round on the cycle found from the same seed and added to that
  // round's search.
  Model floquetModel(false);
  const auto cycleFrom = [&](const Seed& seed) {
    nm::LastWarning w;
    return nm::bvp4c(floquetModel.sys, kBc, seedValues(seed),
                     nm::bvpset({{"BCJacobian", kBcJac}, {"NMax", std::string("2000")}}), &w);
  };
  const nm::BvpSolution settledCycle = cycleFrom(settled), firstCycle = cycleFrom(firstDay);
  const auto floquetSeconds = [&](const nm::BvpSolution& cycle) {
    const auto start = Clock::now();
    nm::floquetMultipliers(floquetModel.sys, cycle);
    return seconds(Clock::now() - start);
  };
  std::vector<double> ex, se, fi, rs, rf, rsf, rff;
  std::string settledOutcome, firstOutcome;
  for (int k = 0; k < kRuns; ++k) {
    ex.push_back(runExample(scratch / "example"));
    const SearchRun a = runSearch(scratch / "settled", settled);
    const SearchRun b = runSearch(scratch / "first", firstDay);
    se.push_back(a.seconds);
    fi.push_back(b.seconds);
    rs.push_back(a.seconds / ex.back());
    rf.push_back(b.seconds / ex.back());
    rsf.push_back((a.seconds + floquetSeconds(settledCycle)) / ex.back());
    rff.push_back((b.seconds + floquetSeconds(firstCycle)) / ex.back());
    settledOutcome = a.outcome;
    firstOutcome = b.outcome;
  }
  std::vector<double> noops;
  for (int k = 0; k < kRuns; ++k) noops.push_back(timeProcess(QV_NOOP, {}, scratch));

  // 2. Failed searches, interleaved with the settled one.
  std::string light = "0 1\n";
  for (int k = 1; k < 1000; ++k) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f %d\n", 24.0 * k / 1000, k % 2 == 0 ? 1 : 0);
    light += buf;
  }
  light += "24 1\n";
  const nm::BvpSolution settledValues = seedValues(settled);
  const nm::Vec mean = settledValues.y.rowwise().mean();
  const Seed constant =
      seedText(settledValues.x, mean.replicate(1, settledValues.x.size()));
  std::vector<double> okRuns, hostileRuns, constantRuns, hostileRatio, constantRatio;
  SearchRun hostile, flat;
  for (int k = 0; k < kFailRuns; ++k) {
    okRuns.push_back(runSearch(scratch / "ok", settled).seconds);
    hostile = runSearch(scratch / "hostile", settled, light, "100000");
    flat = runSearch(scratch / "constant", constant);
    hostileRuns.push_back(hostile.seconds);
    constantRuns.push_back(flat.seconds);
    hostileRatio.push_back(hostile.seconds / okRuns.back());
    constantRatio.push_back(flat.seconds / okRuns.back());
  }

  // 3. Memory against the seed's size: the settled cycle on a fine uniform
  // grid (linear between the seed's rows), with NMax at the seed's size.
  const auto fineSeed = [&](int points) {
    const nm::Vec x = nm::Vec::LinSpaced(points, 0, 24);
    nm::Mat y(12, points);
    Eigen::Index j = 0;
    for (int k = 0; k < points; ++k) {
      while (j + 2 < settledValues.x.size() && settledValues.x[j + 1] < x[k]) ++j;
      const double w = (x[k] - settledValues.x[j]) / (settledValues.x[j + 1] - settledValues.x[j]);
      y.col(k) = (1 - w) * settledValues.y.col(j) + w * settledValues.y.col(j + 1);
    }
    return seedText(x, y);
  };
  const SearchRun small = runSearch(scratch / "mem5k", fineSeed(5000), "", "5000");
  const SearchRun large = runSearch(scratch / "mem50k", fineSeed(50000), "", "50000");
  const double bytesPerPoint =
      static_cast<double>(large.peakKiB - small.peakKiB) * 1024.0 / 45000.0;

  // 4. In-process work.
  Model lightModel(false);
  const auto opts = nm::bvpset({{"BCJacobian", kBcJac}, {"NMax", std::string("2000")}});
  const auto solveTimed = [&](const nm::BvpSolution& guess, double& ms) {
    nm::BvpSolution lc;
    std::vector<double> solves;
    for (int k = 0; k < kRuns; ++k) {
      nm::LastWarning warn;
      const auto start = Clock::now();
      lc = nm::bvp4c(lightModel.sys, kBc, guess, opts, &warn);
      solves.push_back(seconds(Clock::now() - start));
    }
    ms = median(solves) * 1e3;
    return lc;
  };
  double solveA = 0, solveB = 0, floquetMs = 0;
  const nm::BvpSolution lcA = solveTimed(settledValues, solveA);
  const nm::BvpSolution lcB = solveTimed(seedValues(firstDay), solveB);

  // 5. Floquet multipliers against shooting.
  std::vector<double> floquetTimes;
  std::vector<std::complex<double>> entrained;
  for (int k = 0; k < kRuns; ++k) {
    const auto start = Clock::now();
    entrained = nm::floquetMultipliers(lightModel.sys, lcA);
    floquetTimes.push_back(seconds(Clock::now() - start));
  }
  floquetMs = median(floquetTimes) * 1e3;
  const Shooting entrainedRef = shoot(lightModel.sys, 0, 24, lcA.y.col(0), false);

  Model dark(true);
  const nm::OdeResult darkRun =
      nm::solveIvp("ode45", dark.callbacks.system, {0, 240}, qv::testing::exampleState(),
                   nm::odeset({{"RelTol", 1e-6}, {"AbsTol", 1e-9}, {"MaxStep", 1.0}}));
  std::vector<double> dt;
  std::vector<Eigen::Index> rows;
  for (std::size_t k = 0; k < darkRun.t.size(); ++k)
    if (darkRun.t[k] >= 217 && (dt.empty() || darkRun.t[k] - 217 > dt.back())) {
      dt.push_back(darkRun.t[k] - 217);
      rows.push_back(static_cast<Eigen::Index>(k));
    }
  nm::Mat dy(12, static_cast<Eigen::Index>(rows.size()));
  for (std::size_t k = 0; k < rows.size(); ++k)
    dy.col(static_cast<Eigen::Index>(k)) = darkRun.r.row(rows[k]).transpose();
  const nm::BvpSolution darkSeed =
      seedValues(seedText(Eigen::Map<const nm::Vec>(dt.data(), static_cast<Eigen::Index>(dt.size())), dy));
  nm::BvpOptions freeOpts = opts;
  freeOpts.freePeriod = true;
  nm::LastWarning freeWarn;
  const auto freeStart = Clock::now();
  const nm::BvpSolution freeCycle = nm::bvp4c(dark.sys, kBc, darkSeed, freeOpts, &freeWarn);
  const double freeMs = seconds(Clock::now() - freeStart) * 1e3;
  const std::vector<std::complex<double>> freeMu = nm::floquetMultipliers(dark.sys, freeCycle);
  const Shooting freeRef =
      shoot(dark.sys, freeCycle.x[0], freeCycle.period, freeCycle.y.col(0), true);
  // Each row of the free cycle against the shooting orbit at the same time.
  double rowError = 0;
  for (Eigen::Index k = 0; k < freeCycle.x.size(); k += 8) {
    nm::Vec yk;
    const double since = freeCycle.x[k] - freeCycle.x[0];
    if (since > 0)
      flow(dark.sys, freeCycle.x[0], since * freeRef.period / freeCycle.period, freeRef.y0, yk);
    else
      yk = freeRef.y0;
    for (Eigen::Index j = 0; j < 12; ++j)
      rowError = std::max(rowError, std::abs(freeCycle.y(j, k) - yk[j]) /
                                        std::max(1.0, std::abs(yk[j])));
  }
  fs::remove_all(scratch);

  utsname u{};
  uname(&u);
  std::printf(
      "limit-cycle search on the example, 12:12 light, bvp4c NMax 2000, RelTol 1e-3, AbsTol "
      "1e-6\n");
  std::printf("machine: %s %s, %u hardware threads; %d interleaved rounds\n", u.sysname,
              u.machine, std::thread::hardware_concurrency(), kRuns);
  std::printf("%-44s %12s %12s %12s\n", "", "example", "settled", "first-day");
  std::printf("%-44s %12s %12zu %12zu\n", "seed rows", "",
              static_cast<std::size_t>(settledValues.x.size()),
              static_cast<std::size_t>(seedValues(firstDay).x.size()));
  std::printf("%-44s %12.3f %12.3f %12.3f\n", "whole process, median [ms]", median(ex) * 1e3,
              median(se) * 1e3, median(fi) * 1e3);
  std::printf("%-44s %12s %12.2f %12.2f   (goal: <= 1, <= 1.5)\n",
              "search / example per round, median", "", median(rs), median(rf));
  std::printf("%-44s %12s %5.2f..%5.2f %5.2f..%5.2f\n", "  quartiles", "", quantile(rs, 0.25),
              quantile(rs, 0.75), quantile(rf, 0.25), quantile(rf, 0.75));
  std::printf("%-44s %12s %12.2f %12.2f\n", "  with the Floquet multipliers, median", "",
              median(rsf), median(rff));
  std::printf("%-44s %12.3f\n", "process that returns at once [ms]", median(noops) * 1e3);
  std::printf("%-44s %12s %12s %12s\n", "outcome", "", shortOutcome(settledOutcome),
              shortOutcome(firstOutcome));
  std::printf("\nfailed searches against the settled one (%d interleaved rounds):\n", kFailRuns);
  std::printf("  %-58s %9.3f ms  (%s)\n", "settled", median(okRuns) * 1e3, "found");
  std::printf("  %-58s %9.3f ms  %5.2fx  %ld KiB  (%s)\n",
              "1,000 light switches a day, NMax 100,000", median(hostileRuns) * 1e3,
              median(hostileRatio), hostile.peakKiB, shortOutcome(hostile.outcome));
  std::printf("  %-58s %9.3f ms  %5.2fx  %ld KiB  (%s)\n", "constant seed (the settled seed's mean)",
              median(constantRuns) * 1e3, median(constantRatio), flat.peakKiB,
              shortOutcome(flat.outcome));
  std::printf("\npeak memory: 5,000-point seed %ld KiB (%s), 50,000-point seed %ld KiB (%s): "
              "%.0f bytes per mesh point\n",
              small.peakKiB, shortOutcome(small.outcome), large.peakKiB,
              shortOutcome(large.outcome), bytesPerPoint);
  std::printf("  the ceiling of %zu mesh points: about %.0f MB\n", nm::kBvpMaxMeshPoints,
              bytesPerPoint * static_cast<double>(nm::kBvpMaxMeshPoints) / 1e6);
  std::printf("\nin-process %-33s %12s %12s\n", "", "settled", "first-day");
  std::printf("%-44s %12.3f %12.3f\n", "solve, median [ms]", solveA, solveB);
  std::printf("%-44s %12ld %12ld\n", "meshes", lcA.stats.meshes, lcB.stats.meshes);
  std::printf("%-44s %12ld %12ld\n", "Newton iterations", lcA.stats.newtonIterations,
              lcB.stats.newtonIterations);
  std::printf("%-44s %12ld %12ld\n", "collocation Jacobians (factorizations)", lcA.stats.jacobians,
              lcB.stats.jacobians);
  std::printf("%-44s %12ld %12ld\n", "df/dy evaluations", lcA.stats.fJacobians,
              lcB.stats.fJacobians);
  std::printf("%-44s %12ld %12ld\n", "f evaluations", lcA.stats.fevals, lcB.stats.fevals);
  std::printf("%-44s %12ld %12ld\n", "final mesh points", static_cast<long>(lcA.x.size()),
              static_cast<long>(lcB.x.size()));
  std::printf("%-44s %12.3g %12.3g\n", "largest residual (RelTol 1e-3)", lcA.stats.maxResidual,
              lcB.stats.maxResidual);
  std::printf("\nFloquet multipliers (%.3f ms for the settled cycle's):\n", floquetMs);
  printMultipliers("  entrained 12:12 cycle", entrained, entrainedRef);
  std::printf(
      "  free-running cycle in constant darkness, from the last 23 h of a dark run (%zu rows, "
      "%.3f ms, %s):\n",
      static_cast<std::size_t>(darkSeed.x.size()), freeMs,
      freeWarn.identifier().empty() ? "no warning" : freeWarn.identifier().c_str());
  std::printf("    period %.6f h, shooting %.6f h: difference %.2e h   (goal: < 5e-3)\n",
              freeCycle.period, freeRef.period, std::abs(freeCycle.period - freeRef.period));
  std::printf("    largest scaled difference of a row from the shooting orbit %.2e   (goal: < 5e-3)\n",
              rowError);
  printMultipliers("  free-running cycle", freeMu, freeRef);
  return 0;
}
