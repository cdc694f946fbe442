// Branches of the model's cycles against shooting on the same model (ode45
// at RelTol 1e-12, multipliers of the monodromy by central differences): the
// free-running branch in P1 in darkness and the entrained branch in T under
// light for half of each period; the settings a branch refuses.
#include "solve/branch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <span>
#include <utility>
#include <vector>

#include "testing/cycle_reference.hpp"
#include "numeric/methods.hpp"
#include "model/equations.hpp"
#include "testing/example.hpp"

namespace qv {
namespace {

namespace nm = numeric;
using qv::testing::LitModel;

nm::Vec exampleState() {
  const std::vector<double> y = qv::testing::readExample().states;
  return Eigen::Map<const nm::Vec>(y.data(), static_cast<Eigen::Index>(y.size()));
}

// `points` equally spaced states over [t0, t0 + span] from y at t0.
nm::Mat sampled(const LitModel& m, const nm::Vec& y0, double t0, double span, int points) {
  nm::Mat y(12, points);
  y.col(0) = y0;
  for (int k = 1; k < points; ++k)
    y.col(k) = m.advance(y.col(k - 1), t0 + span * (k - 1) / (points - 1), t0 + span * k / (points - 1));
  return y;
}

std::vector<double> times(double t0, double span, int points) {
  std::vector<double> t(static_cast<std::size_t>(points));
  for (int k = 0; k < points; ++k) t[static_cast<std::size_t>(k)] = t0 + span * k / (points - 1);
  return t;
}

// The largest distance between the two sets of multipliers, each sorted by
// modulus (then by imaginary part).
double multiplierDistance(std::vector<std::complex<double>> a, std::vector<std::complex<double>> b) {
  const auto order = [](const auto& l, const auto& r) {
    if (std::abs(std::abs(l) - std::abs(r)) > 1e-9) return std::abs(l) > std::abs(r);
    return l.imag() > r.imag();
  };
  std::sort(a.begin(), a.end(), order);
  std::sort(b.begin(), b.end(), order);
  double d = 0;
  for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k) d = std::max(d, std::abs(a[k] - b[k]));
  return d;
}

// The free-running cycle in darkness: ten days settled, its period from the
// peaks of y1 sampled every 0.05 h.
struct FreeRunning {
  nm::Vec y0;
  double period = 0;
};

FreeRunning settledFreeRunning(const LitModel& dark) {
  nm::Vec y = dark.advance(exampleState(), 0, 240);
  std::vector<double> peaks;
  nm::Vec prev = y, cur = dark.advance(y, 240, 240.05);
  for (int k = 2; k < 1200 && peaks.size() < 3; ++k) {
    const nm::Vec next = dark.advance(cur, 240 + 0.05 * (k - 1), 240 + 0.05 * k);
    if (cur[0] > prev[0] && cur[0] >= next[0]) peaks.push_back(240 + 0.05 * (k - 1));
    prev = cur;
    cur = next;
  }
  FreeRunning f;
  f.period = peaks.size() >= 3 ? (peaks[2] - peaks[0]) / 2 : 24;
  f.y0 = dark.advance(y, 240, peaks.empty() ? 240 : peaks[0]);
  return f;
}

TEST(BranchAgainstShooting, FreeRunningBranchInP1) {
  LitModel dark;
  dark.light = false;
  const FreeRunning fr = settledFreeRunning(dark);
  BranchInputs in;
  in.P = dark.P;
  in.light.level = 0;
  in.freePeriod = true;
  in.seedTimes = times(0, fr.period, 61);
  in.seedStates = sampled(dark, fr.y0, 0, fr.period, 61);
  BranchRequest request;
  request.param = "P1";
  request.to = 1.3;
  request.maxPoints = 60;
  const Branch b = followBranch(in, request);
  ASSERT_EQ(b.end, "bound") << b.endMessage;
  ASSERT_GE(b.points.size(), 3u);
  EXPECT_DOUBLE_EQ(b.points.front().value, dark.P[0]);
  EXPECT_DOUBLE_EQ(b.points.back().value, 1.3);
  double worstPeriod = 0, worstMu = 0;
  for (const std::size_t k : {std::size_t{0}, b.points.size() / 2, b.points.size() - 1}) {
    const BranchPoint& p = b.points[k];
    LitModel m = dark;
    m.P[0] = p.value;
    const qv::testing::ShotCycle shot = qv::testing::shootFree(m, p.orbit.y.col(0), p.period);
    SCOPED_TRACE(p.value);
    worstPeriod = std::max(worstPeriod, std::abs(p.period - shot.period));
    worstMu = std::max(worstMu, multiplierDistance(p.multipliers, shot.multipliers));
    EXPECT_NEAR(p.period, shot.period, 1e-6);
    EXPECT_LT(multiplierDistance(p.multipliers, shot.multipliers), 1e-6);
    EXPECT_TRUE(p.stable);
  }
  std::printf("free-running branch in P1: %zu points, period within %.2g h, multipliers within %.2g of shooting\n",
              b.points.size(), worstPeriod, worstMu);
}

TEST(BranchAgainstShooting, EntrainedBranchInT) {
  LitModel lit;
  nm::Vec y = exampleState();
  for (int d = 0; d < 20; ++d) y = lit.advance(y, 0, 24);
  BranchInputs in;
  in.P = lit.P;
  in.light.pattern = {{0.0, 1.0}, {0.5, 0.0}};
  in.light.period = 24;
  in.seedTimes = times(0, 24, 49);
  in.seedStates = sampled(lit, y, 0, 24, 49);
  BranchRequest request;
  request.param = "T";
  request.to = 25;
  request.maxPoints = 60;
  const Branch b = followBranch(in, request);
  ASSERT_EQ(b.end, "bound") << b.endMessage;
  ASSERT_GE(b.points.size(), 3u);
  double worstState = 0, worstMu = 0;
  for (const std::size_t k : {std::size_t{0}, b.points.size() / 2, b.points.size() - 1}) {
    const BranchPoint& p = b.points[k];
    SCOPED_TRACE(p.value);
    EXPECT_DOUBLE_EQ(p.period, p.value);
    EXPECT_NEAR(p.orbit.x[p.orbit.x.size() - 1] - p.orbit.x[0], p.value, 1e-12 * p.value);
    LitModel m = lit;
    m.day = p.value;
    const qv::testing::ShotCycle shot = qv::testing::shootForced(m, p.orbit.y.col(0));
    const double dy = ((p.orbit.y.col(0) - shot.y0).cwiseAbs().array() /
                       shot.y0.cwiseAbs().array().max(1e-3)).maxCoeff();
    worstState = std::max(worstState, dy);
    worstMu = std::max(worstMu, multiplierDistance(p.multipliers, shot.multipliers));
    EXPECT_LT(dy, 1e-6);
    EXPECT_LT(multiplierDistance(p.multipliers, shot.multipliers), 1e-6);
    EXPECT_TRUE(p.stable);
    // Lights-on at the orbit's start: the peak phases lie within the period.
    for (const double phase : p.peakPhase) {
      EXPECT_GE(phase, 0);
      EXPECT_LT(phase, p.period);
    }
  }
  std::printf("entrained branch in T: %zu points, state at lights-on within %.2g (relative), "
              "multipliers within %.2g of shooting\n",
              b.points.size(), worstState, worstMu);
}

TEST(BranchSettings, RefusedByName) {
  LitModel lit;
  BranchInputs base;
  base.P = lit.P;
  base.light.pattern = {{0.0, 1.0}, {0.5, 0.0}};
  base.seedTimes = times(0, 24, 5);
  base.seedStates = nm::Mat::Constant(12, 5, 0.5);
  struct Case {
    const char* what;
    void (*change)(BranchInputs&, BranchRequest&);
  };
  const Case cases[] = {
      {"an unknown parameter", [](BranchInputs&, BranchRequest& s) { s.param = "P51"; }},
      {"a parameter name with a tail", [](BranchInputs&, BranchRequest& s) { s.param = "P1x"; }},
      {"T without a schedule",
       [](BranchInputs& in, BranchRequest& s) {
         in.light.pattern.clear();
         in.freePeriod = true;
         s.param = "T";
       }},
      {"a free period under a schedule", [](BranchInputs& in, BranchRequest&) { in.freePeriod = true; }},
      {"a seed not spanning the period", [](BranchInputs& in, BranchRequest&) { in.light.period = 20; }},
      {"--to at the start", [](BranchInputs&, BranchRequest& s) { s.to = 24; }},
      {"a pattern not starting at 0",
       [](BranchInputs& in, BranchRequest&) { in.light.pattern = {{0.1, 1.0}, {0.5, 0.0}}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BranchInputs in = base;
    BranchRequest request;
    request.param = "T";
    request.to = 26;
    c.change(in, request);
    EXPECT_THROW(followBranch(in, request), std::invalid_argument);
  }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// The states at lights-on of `cycles` periods T under light L for the first
// half, from y (ode45 at RelTol 1e-9, one solve per light phase).
std::vector<nm::Vec> lightsOn(const std::vector<double>& P, double L, double T, nm::Vec y, int cycles) {
  std::vector<nm::Vec> out;
  out.reserve(static_cast<std::size_t>(cycles) + 1);
  out.push_back(y);
  const auto opts = nm::odeset({{"RelTol", 1e-9}, {"AbsTol", 1e-12}});
  for (int c = 0; c < cycles; ++c) {
    for (int half = 0; half < 2; ++half) {
      const double level = half == 0 ? L : 0.0;
      nm::OdeSystem sys;
      sys.f = [&P, level](double, const nm::Vec& v, nm::Vec& dy) {
        equations({P, std::span<const double>(&level, 1)}, v, dy);
      };
      const auto res = nm::solveIvp("ode45", sys, {0, T / 2}, y, opts, nullptr, nm::StateRows::kLast);
      y = res.r.row(res.r.rows() - 1).transpose();
    }
    out.push_back(y);
  }
  return out;
}

// The largest relative change of the lights-on state from one cycle to the
// next over the last `last` cycles.
double lastChange(const std::vector<nm::Vec>& on, std::size_t last) {
  double d = 0;
  for (std::size_t k = on.size() - last; k < on.size(); ++k)
    d = std::max(d, ((on[k] - on[k - 1]).cwiseAbs().array() / on[k].cwiseAbs().array().max(1e-3)).maxCoeff());
  return d;
}

// The range's ends against long simulations 0.05 h inside and outside each
// end, started on the entrained cycle at the range's start: inside, the
// lights-on state settles (to 1e-6 from one cycle to the next over the last
// hundred of two thousand cycles: the approach to a torus end is slow);
// outside it keeps changing (the rhythm drifts, or doubles its period past
// a period doubling). The kinds found: a fold at the long end; a torus
// (L = 0.1) and a period doubling (L = 1) at the short end.
TEST(EntrainmentRange, EndsAgreeWithLongSimulations) {
  LitModel dark;
  dark.light = false;
  const FreeRunning fr = settledFreeRunning(dark);
  nm::BvpSolution cyc;
  const std::vector<double> t = times(0, fr.period, 97);
  cyc.x = Eigen::Map<const nm::Vec>(t.data(), 97);
  cyc.y = sampled(dark, fr.y0, 0, fr.period, 97);
  struct Case {
    double L;
    const char* lowKind;
    const char* highKind;
  };
  for (const Case c : {Case{0.1, "torus", "fold"}, Case{1.0, "period-doubling", "fold"}}) {
    SCOPED_TRACE(c.L);
    const EntrainmentRange r = entrainmentRange(dark.P, cyc, photoperiod(1, 0.5, 24), c.L, 12, 40, BranchInputs());
    EXPECT_EQ(r.lowKind, c.lowKind);
    EXPECT_EQ(r.highKind, c.highKind);
    EXPECT_LT(r.Tlow, fr.period);
    EXPECT_GT(r.Thigh, fr.period);
    const nm::Vec y0 = r.up.points.front().orbit.y.col(0);
    for (const auto& [Tend, sign] : {std::pair{r.Tlow, -1.0}, std::pair{r.Thigh, 1.0}})
      for (const double delta : {-0.05, 0.05}) {
        const double T = Tend + sign * delta;
        SCOPED_TRACE(T);
        const double change = lastChange(lightsOn(dark.P, c.L, T, y0, 2000), 100);
        if (delta < 0) {
          EXPECT_LT(change, 1e-6);
        } else {
          EXPECT_GT(change, 1e-2);
        }
      }
  }
}

}  // namespace
}  // namespace qv
