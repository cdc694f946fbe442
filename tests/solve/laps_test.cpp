// A free-running cycle is one lap: the lap count of a periodic orbit, the
// reduction to one lap on a reference cycle with known period and
// multipliers, the model's multi-lap seeds in darkness against a one-lap
// search and shooting, and the seed spans too short to print.
#include "solve/laps.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "solve/limit_cycle.hpp"
#include "testing/cycle_reference.hpp"
#include "testing/example.hpp"

namespace qv {
namespace {

namespace nm = numeric;
namespace ref = qv::testing;

// The Hopf normal form x' = x (1 - r^2) - w y, y' = y (1 - r^2) + w x: the
// cycle r = 1 of period 2 pi / w, with the multipliers 1 and exp(-2 T) (the
// radius relaxes at rate 2). w = 2 pi: period 1, multipliers 1 and e^-2.
constexpr double kOmega = 2 * M_PI;
nm::BvpSystem hopf() {
  nm::BvpSystem s;
  s.f = [](double, const nm::Vec& y, nm::Vec& dy) {
    const double r2 = y.squaredNorm();
    dy.resize(2);
    dy[0] = y[0] * (1 - r2) - kOmega * y[1];
    dy[1] = y[1] * (1 - r2) + kOmega * y[0];
  };
  s.jacobian = [](double, const nm::Vec& y, nm::Mat& J) {
    const double r2 = y.squaredNorm();
    J.resize(2, 2);
    J << 1 - r2 - 2 * y[0] * y[0], -kOmega - 2 * y[0] * y[1], kOmega - 2 * y[0] * y[1],
        1 - r2 - 2 * y[1] * y[1];
  };
  return s;
}

// `laps` turns of the unit circle at w over `points` equally spaced times;
// the radius at turn angle phi is 1 + wobble cos(phi / 2), a curve that
// closes only after two turns when wobble is not 0.
nm::BvpSolution circle(int laps, int points, double wobble = 0, double radius = 1,
                       double stretch = 1) {
  nm::BvpSolution c;
  c.x = nm::Vec::LinSpaced(points, 0, laps * stretch);
  c.y.resize(2, points);
  for (int k = 0; k < points; ++k) {
    const double phi = kOmega * c.x[k] / stretch;
    const double r = radius * (1 + wobble * std::cos(phi / 2));
    c.y.col(k) << r * std::cos(phi), r * std::sin(phi);
  }
  c.period = c.x[points - 1];
  return c;
}

const nm::BcFn kPeriodic = [](const nm::Vec& ya, const nm::Vec& yb, nm::Vec& f) { bc(ya, yb, f); };

nm::BvpOptions freePeriod(double nmax = 2000) {
  nm::BvpOptions o = nm::bvpset({{"NMax", nmax}});
  o.freePeriod = true;
  return o;
}

TEST(LimitCycleLaps, CountsTheLapsOfAnOrbit) {
  struct Case {
    const char* name;
    int laps, points;
    double wobble;
    int expected;
  };
  const Case cases[] = {
      {"one lap", 1, 41, 0, 1},
      {"two laps", 2, 81, 0, 2},
      {"three laps", 3, 121, 0, 3},
      // Six laps also close after two and after three: the shortest lap.
      {"six laps", 6, 241, 0, 6},
      // A fine mesh: a short shift moves the orbit by less than the
      // tolerance, but is no lap.
      {"one lap on 20001 points", 1, 20001, 0, 1},
      // Two turns that differ by 2 % of the radius: one cycle of two turns,
      // as a period-doubled orbit.
      {"two turns 2 % apart", 2, 81, 1e-2, 1},
      // ... and by 2e-5, well within the tolerance: one lap run twice.
      {"two turns 2e-5 apart", 2, 81, 1e-5, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lapsOf(hopf(), circle(c.laps, c.points, c.wobble), freePeriod()), c.expected)
        << c.name;
}

// From a guess of k turns, off in radius and period, the free-period solve
// finds the k-turn orbit; reduced to one lap it has the cycle's period 1 and
// multipliers 1 and e^-2 (not e^-2k).
TEST(LimitCycleLaps, OneLapOfTheHopfCycleHasItsPeriodAndMultipliers) {
  for (int laps : {1, 2, 3}) {
    nm::LastWarning warn;
    const nm::BvpSystem sys = hopf();
    const nm::BvpSolution lc =
        nm::bvp4c(sys, kPeriodic, circle(laps, 20 * laps + 1, 0, 1.1, 1.05), freePeriod(), &warn);
    ASSERT_FALSE(warn.identifiedSinceCleared()) << warn.message();
    ASSERT_NEAR(lc.period, laps, 1e-4 * laps) << laps << ": the solve keeps the laps";
    const nm::BvpSolution one = oneLap(sys, kPeriodic, lc, freePeriod());
    EXPECT_NEAR(one.period, 1, 1e-4) << laps;
    EXPECT_EQ(one.x[0], lc.x[0]) << laps << ": from the cycle's start";
    EXPECT_LT((one.y.col(0) - one.y.col(one.y.cols() - 1)).norm(), 1e-9) << laps;
    for (Eigen::Index k = 0; k < one.x.size(); ++k)
      EXPECT_NEAR(one.y.col(k).norm(), 1, 1e-3) << laps << " at " << one.x[k];
    const std::vector<std::complex<double>> mu = nm::floquetMultipliers(sys, one);
    ASSERT_EQ(mu.size(), 2u);
    EXPECT_LT(std::abs(mu[0] - 1.0), 1e-4) << laps << ": " << mu[0];
    EXPECT_LT(std::abs(mu[1] - std::exp(-2.0)), 1e-4) << laps << ": " << mu[1];
  }
}

// A value as an earlier run writes it to the seed files ("%f").
double asWritten(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", v);
  return std::strtod(buf, nullptr);
}

// One search of the example's model: a seed in memory and what comes back.
struct Search {
  ref::LitModel model;
  std::vector<double> times;
  nm::Table rows{0, 12};
  std::vector<double> switches;
  bool freePeriod = true;
  std::vector<std::string> messages;
  int deletes = 0;
  std::vector<double> cycleTimes;
  nm::Table cycleRows;
  std::optional<FloquetMultipliers> multipliers;
  nm::LastWarning lastwarn;

  // `points` states every `step` hours along the model from y, as written.
  void seed(nm::Vec y, int points, double step) {
    std::vector<double> row(12);
    for (int k = 0; k < points; ++k) {
      if (k > 0) y = model.advance(y, (k - 1) * step, k * step);
      times.push_back(asWritten(k * step));
      for (int j = 0; j < 12; ++j) row[static_cast<std::size_t>(j)] = asWritten(y[j]);
      rows.appendRow(row);
    }
  }
  LimitCycleContext context() {
    LimitCycleContext c;
    c.n = 12;
    c.switches = switches;
    c.freePeriod = freePeriod;
    c.readSeed = [this](std::vector<double>& t, nm::Table& r) {
      t = times;
      r = rows;
    };
    c.deleteSeed = [this] { ++deletes; };
    c.ReturnMsg = [this](const std::string& m) { messages.push_back(m); };
    c.takeCycle = [this](const std::vector<double>& t, const nm::Table& r) {
      cycleTimes = t;
      cycleRows = r;
    };
    c.takeMultipliers = [this](const FloquetMultipliers& m) { multipliers = m; };
    return c;
  }
  void run(const nm::OdeSystem& sys) {
    limitCycleSearch(context(), sys, lastwarn, nm::bvpset({{"NMax", 2000.0}}));
  }
  void run() { run(model.system()); }
  double period() const { return cycleTimes.back() - cycleTimes.front(); }
  nm::Vec cycleRow(std::size_t k) const {
    nm::Vec y(12);
    for (int j = 0; j < 12; ++j) y[j] = cycleRows(k, static_cast<std::size_t>(j));
    return y;
  }
};

// The example's state after twenty days in darkness: on its free-running
// cycle (multiplier 0.526 a lap) to far below the seeds' six decimals.
const nm::Vec& settledInDarkness() {
  static const nm::Vec y = [] {
    ref::LitModel m;
    m.light = false;
    const std::vector<double> s = ref::readExample().states;
    nm::Vec v = Eigen::Map<const nm::Vec>(s.data(), 12);
    for (int d = 0; d < 20; ++d) v = m.advance(v, 0, 24);
    return v;
  }();
  return y;
}

Search darkSearch(double span) {
  Search s;
  s.model.light = false;
  const int points = static_cast<int>(std::lround(span * 3)) + 1;
  s.seed(settledInDarkness(), points, span / (points - 1));
  return s;
}

// The search from one lap, and the shooting reference: the free-running
// cycle of the example, period 21.93293 h, multipliers 1, 0.52569, ...
struct OneLapReference {
  Search search = darkSearch(23);
  ref::ShotCycle shot;
};
const OneLapReference& oneLapReference() {
  static const OneLapReference r = [] {
    OneLapReference o;
    o.search.run();
    o.shot = ref::shootFree(o.search.model, settledInDarkness(), 21.93);
    return o;
  }();
  return r;
}

// The closest of zs to z.
std::complex<double> closest(const std::vector<std::complex<double>>& zs, std::complex<double> z) {
  std::complex<double> best = zs.front();
  for (const auto& w : zs)
    if (std::abs(w - z) < std::abs(best - z)) best = w;
  return best;
}

// Regression: a free seed of two or three periods ended "found" with twice
// or three times the period (43.86581 h, 65.79856 h), its rows the cycle run
// again and its multipliers those of the laps together (0.27634 = 0.52568^2).
TEST(LimitCycleLaps, AFreeSeedOfSeveralPeriodsEndsWithTheOneLapCycle) {
  const OneLapReference& reference = oneLapReference();
  ASSERT_EQ(reference.search.messages, std::vector<std::string>{kCycleFound});
  ASSERT_NEAR(reference.search.period(), 21.93293, 1e-4);
  ASSERT_NEAR(reference.shot.period, reference.search.period(), 1e-4);
  const FloquetMultipliers& z1 = *reference.search.multipliers;
  ASSERT_NEAR(std::abs(z1[1]), 0.52569, 1e-5);
  struct Case {
    const char* name;
    double span;
  };
  const Case cases[] = {
      {"1.8 periods, 40 h", 40}, {"two periods, 44 h", 44}, {"three periods, 66 h", 66}};
  for (const Case& c : cases) {
    Search s = darkSearch(c.span);
    s.run();
    ASSERT_EQ(s.messages, std::vector<std::string>{kCycleFound}) << c.name;
    EXPECT_EQ(s.cycleTimes.front(), 0) << c.name << ": from the seed's first time";
    EXPECT_NEAR(s.period(), reference.search.period(), 1e-4) << c.name;
    ASSERT_EQ(s.cycleRows.rows(), s.cycleTimes.size()) << c.name;
    const std::size_t last = s.cycleRows.rows() - 1;
    EXPECT_LT((s.cycleRow(0) - s.cycleRow(last)).cwiseAbs().maxCoeff(), 1e-6) << c.name;
    // The rows are one orbit of the model from the first row, to the
    // search's tolerance (in units of each state's range).
    const nm::Vec scale = ref::cycleScale(s.model, reference.shot);
    nm::Vec y = s.cycleRow(0);
    double worst = 0;
    for (std::size_t k = 1; k <= last; ++k) {
      y = s.model.advance(y, s.cycleTimes[k - 1], s.cycleTimes[k]);
      worst =
          std::max(worst, ((s.cycleRow(k) - y).array() / scale.array().max(1e-9)).abs().maxCoeff());
    }
    EXPECT_LT(worst, 5e-3) << c.name;
    // The multipliers, complex: those of the one-lap search, and of shooting.
    ASSERT_TRUE(s.multipliers) << c.name;
    const FloquetMultipliers& z = *s.multipliers;
    ASSERT_EQ(z.size(), 12u) << c.name;
    EXPECT_LT(std::abs(z[0] - 1.0), 1e-5) << c.name << ": the trivial multiplier, " << z[0];
    for (std::size_t k = 0; k < z.size(); ++k) {
      EXPECT_LT(std::abs(z[k] - z1[k]), 1e-5) << c.name << ": multiplier " << k + 1 << " " << z[k]
                                              << " against the one-lap search's " << z1[k];
      EXPECT_LT(std::abs(z[k] - closest(reference.shot.multipliers, z[k])), 1e-4)
          << c.name << ": multiplier " << k + 1 << " " << z[k] << " against shooting";
    }
  }
}

// The one lap is solved again; when that solve fails, the search ends "not
// found" with the seed handed back, as any failed solve. Here the model
// fails from the tenth evaluation of that solve on (after the first solve
// and the lap test's evaluations).
TEST(LimitCycleLaps, AOneLapSolveThatFailsIsNotFoundWithTheSeed) {
  const Search probe = darkSearch(44);
  // The first solve and its mesh, counted as the search makes them.
  auto calls = std::make_shared<long>(0);
  const nm::OdeSystem real = probe.model.system();
  nm::BvpSystem counted;
  counted.f = [real, calls](double, const nm::Vec& y, nm::Vec& dy) {
    ++*calls;
    real.f(0, y, dy);
  };
  counted.jacobian = [real](double, const nm::Vec& y, nm::Mat& J) { real.jacobian(0, y, J); };
  nm::BvpSolution guess;
  guess.x =
      Eigen::Map<const nm::Vec>(probe.times.data(), static_cast<Eigen::Index>(probe.times.size()));
  guess.y.resize(12, guess.x.size());
  for (Eigen::Index k = 0; k < guess.x.size(); ++k)
    for (int j = 0; j < 12; ++j)
      guess.y(j, k) = probe.rows(static_cast<std::size_t>(k), static_cast<std::size_t>(j));
  nm::BvpOptions options = nm::bvpset({{"NMax", 2000.0}});
  options.freePeriod = true;
  nm::LastWarning warn;
  const nm::BvpSolution lc = nm::bvp4c(counted, kPeriodic, guess, options, &warn);
  ASSERT_FALSE(warn.identifiedSinceCleared());
  ASSERT_NEAR(lc.period, 2 * 21.93293, 1e-3) << "the first solve runs two laps";
  const long failFrom = *calls + lc.x.size() + 10;

  Search s = darkSearch(44);
  nm::OdeSystem failing = real;
  auto n = std::make_shared<long>(0);
  failing.f = [real, n, failFrom](double t, const nm::Vec& y, nm::Vec& dy) {
    if (++*n >= failFrom) throw nm::BvpError("the model fails");
    real.f(t, y, dy);
  };
  s.run(failing);
  EXPECT_GE(*n, failFrom) << "the failure came";
  EXPECT_EQ(s.messages, std::vector<std::string>{kCycleNotFound});
  EXPECT_EQ(s.cycleTimes, s.times);
  ASSERT_EQ(s.cycleRows.rows(), s.rows.rows());
  for (std::size_t k = 0; k < s.rows.rows(); ++k)
    for (std::size_t j = 0; j < 12; ++j) EXPECT_EQ(s.cycleRows(k, j), s.rows(k, j));
  EXPECT_FALSE(s.multipliers);
}

// A fixed period is the seed's span, and a cycle locked 1:2 to it is an
// answer: two days of the 12:12 schedule stay two days.
TEST(LimitCycleLaps, AFixedPeriodKeepsItsLaps) {
  Search s;
  s.freePeriod = false;
  s.switches = {12, 24, 36, 48};
  nm::Vec y = Eigen::Map<const nm::Vec>(ref::readExample().states.data(), 12);
  for (int d = 0; d < 20; ++d) y = s.model.advance(y, 0, 24);
  const ref::ShotCycle entrained = ref::shootForced(s.model, y);
  s.seed(entrained.y0, 49, 1);
  s.run();
  ASSERT_EQ(s.messages, std::vector<std::string>{kCycleFound});
  EXPECT_EQ(s.cycleTimes.front(), 0);
  EXPECT_EQ(s.cycleTimes.back(), 48);
  ASSERT_TRUE(s.multipliers);
  EXPECT_NEAR(std::abs((*s.multipliers)[0]), 0.338 * 0.338, 1e-3) << "two days' multipliers";
}

// Regression: a seed of a 1e-9 h span was "found", its times all printed
// 0.000000, and no later search could use it. A seed whose first and last
// times print alike with six decimals is refused before it is deleted, with
// one line naming the span; one a millionth of an hour long is searched.
TEST(LimitCycleSeed, ASpanWhoseTimesPrintAlikeIsRefusedWithTheSeedKept) {
  struct Case {
    const char* name;
    std::vector<double> times;
    bool freePeriod;
    const char* message;  // nullptr: searched
  };
  const Case cases[] = {
      {"1e-9 h", {0, 1e-9}, false, "span 1e-09 h (0 to 1e-09 h)"},
      {"1e-9 h, free period", {0, 5e-10, 1e-9}, true, "span 1e-09 h"},
      {"all times equal", {5, 5, 5}, false, "span 0 h (5 to 5 h) and all print as 5.000000"},
      {"either side of 0 within half a millionth", {-4e-7, 4e-7}, false, "span 8e-07 h"},
      {"times in no order", {3e-7, 0, 2e-7}, false, "span 3e-07 h (0 to 3e-07 h)"},
      {"a millionth of an hour", {0, 1e-6}, false, nullptr},
      {"a millionth of an hour, free period", {0, 1e-6}, true, nullptr},
  };
  for (const Case& c : cases) {
    Search s;
    s.freePeriod = c.freePeriod;
    s.model.light = false;
    s.seed(settledInDarkness(), static_cast<int>(c.times.size()), 1);
    s.times = c.times;
    try {
      s.run();
      EXPECT_EQ(c.message, nullptr) << c.name;
      ASSERT_EQ(s.messages.size(), 1u) << c.name;
      EXPECT_EQ(s.deletes, 0) << c.name << ": the search deletes nothing";
    } catch (const std::runtime_error& e) {
      ASSERT_NE(c.message, nullptr) << c.name << ": " << e.what();
      const std::string what = e.what();
      EXPECT_NE(what.find(c.message), std::string::npos) << c.name << ": " << what;
      EXPECT_EQ(what.rfind("Time.txt: ", 0), 0u) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
      EXPECT_EQ(s.deletes, 0) << c.name << ": the seed is kept";
      EXPECT_TRUE(s.messages.empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace qv
