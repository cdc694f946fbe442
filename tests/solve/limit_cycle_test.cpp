// The limit-cycle search: the periodic boundary conditions, the seed's checks
// before it is deleted, the switch times, the three outcomes with their
// tables, what is caught and what ends the run, and the cycle of the example
// model under 12:12 light against a tight reference.
#include "solve/limit_cycle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>

#include "numeric/methods.hpp"
#include "solve/run_solver.hpp"
#include "testing/cycle_reference.hpp"
#include "testing/example.hpp"

namespace qv {
namespace {

namespace nm = numeric;
using qv::testing::LitModel;

// A value as an earlier run writes it to the seed files ("%f") and the
// search reads it back.
double asWritten(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", v);
  return std::strtod(buf, nullptr);
}

nm::Vec exampleState() {
  const std::vector<double> y = qv::testing::readExample().states;
  return Eigen::Map<const nm::Vec>(y.data(), static_cast<Eigen::Index>(y.size()));
}

// One search of the model: the seed held in memory (as read from the files),
// and everything the search hands back.
struct Search {
  LitModel model;
  std::vector<double> times;
  nm::Table rows{0, 12};
  std::vector<double> switches{12, 24};  // the 12:12 light over one day
  bool freePeriod = false;
  std::optional<nm::OdeSystem> system;   // the model's, unless set
  // What came back.
  std::vector<std::string> messages;
  int deletes = 0;
  std::vector<double> cycleTimes;
  nm::Table cycleRows;
  std::optional<FloquetMultipliers> multipliers;
  nm::LastWarning lastwarn;

  void seed(const nm::Vec& x, const nm::Mat& y) {
    times.clear();
    rows = nm::Table(0, 12);
    std::vector<double> row(12);
    for (Eigen::Index k = 0; k < x.size(); ++k) {
      times.push_back(asWritten(x[k]));
      for (int j = 0; j < 12; ++j) row[static_cast<std::size_t>(j)] = asWritten(y(j, k));
      rows.appendRow(row);
    }
  }
  LimitCycleContext context(std::size_t n = 12) {
    LimitCycleContext c;
    c.n = n;
    c.switches = model.light ? switches : std::vector<double>{};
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
  SearchResult run(const nm::BvpOptions& options, std::size_t n = 12) {
    return limitCycleSearch(context(n), system ? *system : model.system(), lastwarn, options);
  }
  // Through the segment loop, as the run calls it.
  double runSolverOverOneDay(const nm::BvpOptions& options) {
    const nm::OdeSystem sys = model.system();
    const std::vector<StatePerturbation> none;
    const SolverContext solver{sys, none, model.P.size(), lastwarn, context()};
    nm::Table spans(0, 2);
    const double row[2] = {0, 24};
    spans.appendRow(row);
    return runSolver(solver, "bvp4c", options, spans, std::vector<double>(12, 0.5));
  }
};

// The model's day under 12:12 light sampled at `points` equally spaced times
// from y at 0.
nm::Mat day(const LitModel& m, const nm::Vec& y0, int points) {
  nm::Mat y(12, points);
  y.col(0) = y0;
  const nm::Vec x = nm::Vec::LinSpaced(points, 0, 24);
  for (int k = 1; k < points; ++k) y.col(k) = m.advance(y.col(k - 1), x[k - 1], x[k]);
  return y;
}

// The state on the cycle under 12:12 light at t = 0.
const qv::testing::ShotCycle& entrained() {
  static const qv::testing::ShotCycle c = [] {
    LitModel m;
    nm::Vec v = exampleState();
    for (int d = 0; d < 20; ++d) v = m.advance(v, 0, 24);
    return qv::testing::shootForced(m, v);
  }();
  return c;
}
const nm::Vec& settledState() { return entrained().y0; }

// Seeds s with 25 points of the settled cycle and gives it the model with
// onCall(k) run before the model's k-th evaluation.
void seedSettledWithHook(Search& s, const LitModel& model, std::function<void(int)> onCall) {
  s.seed(nm::Vec::LinSpaced(25, 0, 24), day(model, settledState(), 25));
  const nm::OdeSystem real = model.system();
  nm::OdeSystem sys = real;
  auto calls = std::make_shared<int>(0);
  sys.f = [real, calls, onCall = std::move(onCall)](double t, const nm::Vec& y, nm::Vec& dy) {
    onCall(++*calls);
    real.f(t, y, dy);
  };
  s.system = sys;
}

// The periodic conditions with their exact Jacobian select, among all
// solutions of y' = -y + cos t on [0, 2 pi], the periodic one,
// (cos t + sin t) / 2, from a guess that is nowhere near it.
TEST(LimitCycleBoundary, PeriodicConditionsSelectThePeriodicSolution) {
  nm::BvpSystem sys;
  sys.f = [](double t, const nm::Vec& y, nm::Vec& dy) {
    dy.resize(1);
    dy[0] = -y[0] + std::cos(t);
  };
  const nm::BcFn bcFn = [](const nm::Vec& ya, const nm::Vec& yb, nm::Vec& f) { bc(ya, yb, f); };
  const nm::BcJacFn bcjacFn = [](const nm::Vec& ya, const nm::Vec& yb, nm::Mat& a, nm::Mat& b) {
    bcjac(1, ya, yb, a, b);
  };
  nm::BvpSolution guess;
  guess.x = nm::Vec::LinSpaced(9, 0, 2 * M_PI);
  guess.y = nm::Mat::Constant(1, 9, 3.0);
  nm::LastWarning warn;
  const nm::BvpSolution s =
      nm::bvp4c(sys, bcFn, guess, nm::bvpset({{"RelTol", 1e-8}, {"BCJacobian", bcjacFn}}), &warn);
  ASSERT_TRUE(warn.identifier().empty()) << warn.message();
  for (Eigen::Index k = 0; k < s.x.size(); ++k)
    EXPECT_NEAR(s.y(0, k), (std::cos(s.x[k]) + std::sin(s.x[k])) / 2, 1e-7) << s.x[k];
}

TEST(LimitCycleSwitches, LightChangesAndPerturbationWindows) {
  nm::Table ld(0, 2);
  for (const auto& [t, l] :
       std::vector<std::pair<double, double>>{{0, 1}, {6, 1}, {12, 0}, {24, 1}, {30, 1}}) {
    const double row[2] = {t, l};
    ld.appendRow(row);
  }
  const std::vector<ParamPerturbation> pets = {
      {3, 2, 5, 2, 'f'}, {4, 8, 1, 0, 'a'}, {5, 7, 7, 1, '+'}, {6, 12, 13, 1, '+'}};
  EXPECT_EQ(switchTimes(1, ld, pets), (std::vector<double>{2, 5, 8, 12, 13, 24}));
  EXPECT_TRUE(switchTimes(0, ld, {}).empty());
}

// The seed is read and checked, and never deleted (the run renames its
// results over it once they are complete): a seed that cannot be read, a
// free period over inputs that switch inside the seed's span, and a seed
// whose first mesh passes the solver's ceiling end the search with an error
// before any outcome.
TEST(LimitCycleSeed, IsCheckedAndNeverDeleted) {
  struct Case {
    const char* name;
    std::function<void(Search&, LimitCycleContext&)> spoil;
    const char* message;  // nullptr: the search runs
  };
  const Case cases[] = {
      {"a seed file that cannot be read",
       [](Search&, LimitCycleContext& c) {
         c.readSeed = [](std::vector<double>&, nm::Table&) { throw std::runtime_error("cannot read"); };
       },
       "cannot read"},
      {"free period, light switching inside the span",
       [](Search&, LimitCycleContext& c) { c.freePeriod = true; },
       "switch at 12 h, inside the seed's span 0 to 24 h"},
      {"free period, switches at the span's ends only",
       [](Search&, LimitCycleContext& c) {
         c.freePeriod = true;
         c.switches = {0, 24};
       },
       nullptr},
      {"first mesh above the ceiling with the switch times",
       [](Search&, LimitCycleContext& c) {
         c.switches.clear();
         for (std::size_t k = 1; k <= nm::kBvpMaxMeshPoints; ++k)
           c.switches.push_back(24.0 * static_cast<double>(k) / (nm::kBvpMaxMeshPoints + 2.0));
       },
       "make a first mesh of 100002 points; the limit-cycle search takes at most 100000 mesh points."},
  };
  for (const Case& c : cases) {
    Search s;
    s.seed(nm::Vec::LinSpaced(3, 0, 24), day(s.model, settledState(), 3));
    LimitCycleContext ctx = s.context();
    c.spoil(s, ctx);
    try {
      limitCycleSearch(ctx, s.model.system(), s.lastwarn, nm::bvpset({{"NMax", 2000.0}}));
      EXPECT_EQ(c.message, nullptr) << c.name;
      EXPECT_EQ(s.deletes, 0) << c.name << ": the search deletes nothing";
      EXPECT_EQ(s.messages.size(), 1u) << c.name;
    } catch (const std::runtime_error& e) {
      ASSERT_NE(c.message, nullptr) << c.name << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
      EXPECT_EQ(s.deletes, 0) << c.name << ": the seed is kept";
      EXPECT_TRUE(s.messages.empty()) << c.name << ": no outcome";
    }
  }
}

// The three outcomes, the tables, the count and the multipliers, from a
// settled seed.
TEST(LimitCycleOutcomes, EachOutcomeWithItsTablesAndCount) {
  struct Case {
    const char* name;
    nm::BvpOptions options;
    std::vector<double> times;  // empty: the settled 25-point seed
    const char* message;
  };
  const Case cases[] = {
      {"found", nm::bvpset({{"NMax", std::string("2000")}}), {}, kCycleFound},
      {"not converged", nm::bvpset({{"NMax", std::string("25")}, {"RelTol", 1e-9}}), {},
       kCycleNotConverged},
      {"NMax not a number", nm::bvpset({{"NMax", std::string("abc")}}), {}, kCycleNotFound},
      {"NMax zero", nm::bvpset({{"NMax", std::string("0")}}), {}, kCycleNotFound},
      {"NMax fraction", nm::bvpset({{"NMax", std::string("2.5")}}), {}, kCycleNotFound},
      {"NMax negative", nm::bvpset({{"NMax", std::string("-5")}}), {}, kCycleNotFound},
      {"times not increasing", nm::bvpset({}), {0, 12, 12}, kCycleNotFound},
      {"one time", nm::bvpset({}), {0}, kCycleNotFound},
      {"more times than rows", nm::bvpset({}), {0, 6, 12, 18, 24}, kCycleNotFound},
  };
  LitModel model;
  const nm::Mat settled = day(model, settledState(), 25);
  for (const Case& c : cases) {
    Search s;
    s.lastwarn.set("left over", "some:id");
    if (!c.times.empty()) {
      s.seed(nm::Vec::LinSpaced(3, 0, 24), settled(Eigen::all, {0, 12, 24}));
      s.times = c.times;
    } else {
      s.seed(nm::Vec::LinSpaced(25, 0, 24), settled);
    }
    const SearchResult r = s.run(c.options);
    ASSERT_EQ(s.messages, std::vector<std::string>{c.message}) << c.name;
    EXPECT_EQ(s.deletes, 0) << c.name << ": the search deletes nothing";
    EXPECT_EQ(r.points, std::max(s.cycleTimes.size(), s.cycleRows.rows())) << c.name;
    if (std::string(c.message) != kCycleFound) {
      EXPECT_EQ(s.cycleTimes, s.times) << c.name << ": the seed exactly as read";
      ASSERT_EQ(s.cycleRows.rows(), s.rows.rows()) << c.name;
      for (std::size_t k = 0; k < s.rows.rows(); ++k)
        for (std::size_t j = 0; j < 12; ++j) EXPECT_EQ(s.cycleRows(k, j), s.rows(k, j));
      EXPECT_FALSE(s.multipliers) << c.name << ": multipliers only for a found cycle";
    } else {
      EXPECT_GT(s.cycleTimes.size(), 25u) << "the mesh, which differs from the seed";
      EXPECT_EQ(s.cycleRows.rows(), s.cycleTimes.size());
      EXPECT_NE(std::find(s.cycleTimes.begin(), s.cycleTimes.end(), 12.0), s.cycleTimes.end())
          << "the switch is a mesh point";
      EXPECT_EQ(r.lastState.size(), 12u);
      ASSERT_TRUE(s.multipliers);
      EXPECT_EQ(s.multipliers->size(), 12u);
    }
  }
}

// Only a failed solve is the outcome "not found": any other error raised
// during the solve, here by the model function, ends the search without an
// outcome and reaches the run's handler.
TEST(LimitCycleOutcomes, OnlyAFailedSolveIsCaught) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    bool caught;
  };
  const Case cases[] = {
      {"a failed solve", [] { throw nm::BvpError("no solution"); }, true},
      {"out of memory", [] { throw std::bad_alloc(); }, false},
      {"a programming error", [] { throw std::logic_error("bug"); }, false},
      {"a mesh too large", [] { throw nm::BvpMeshTooLarge("too many points"); }, false},
      {"a failing file operation", [] { throw std::runtime_error("disk"); }, false},
  };
  LitModel model;
  for (const Case& c : cases) {
    Search s;
    seedSettledWithHook(s, model, [&](int call) {
      if (call == 100) c.raise();
    });
    if (c.caught) {
      s.run(nm::bvpset({{"NMax", 2000.0}}));
      EXPECT_EQ(s.messages, std::vector<std::string>{kCycleNotFound}) << c.name;
      EXPECT_EQ(s.cycleTimes, s.times) << c.name;
    } else {
      EXPECT_ANY_THROW(s.run(nm::bvpset({{"NMax", 2000.0}}))) << c.name;
      EXPECT_TRUE(s.messages.empty()) << c.name;
    }
  }
}

// Any warning with an identifier issued during the solve (here by the model
// function) is "not converged", also when a later warning without one
// replaced it; a warning without identifier alone is not.
TEST(LimitCycleOutcomes, AnyWarningWithAnIdentifierIsNotConverged) {
  struct Case {
    const char* name;
    bool identified;
    bool plainAfter;
    const char* message;
  };
  const Case cases[] = {
      {"identified", true, false, kCycleNotConverged},
      {"identified, then one without identifier", true, true, kCycleNotConverged},
      {"only one without identifier", false, true, kCycleFound},
  };
  LitModel model;
  for (const Case& c : cases) {
    Search s;
    seedSettledWithHook(s, model, [&](int call) {
      if (call == 10 && c.identified) s.lastwarn.set("model: a warning", "model:warning");
      if (call == 20 && c.plainAfter) s.lastwarn.set("model: a plain warning");
    });
    s.run(nm::bvpset({{"NMax", 2000.0}}));
    EXPECT_EQ(s.messages, std::vector<std::string>{c.message}) << c.name;
  }
}

// Seeds far from any cycle end with one of the three outcomes.
TEST(LimitCycleOutcomes, PoorSeedsEndWithAnOutcome) {
  struct Case {
    const char* name;
    int points;
    double value;
  };
  const Case cases[] = {
      {"three constant rows", 3, 0.5}, {"all zero", 5, 0}, {"huge values", 4, 1e6}};
  for (const Case& c : cases) {
    Search s;
    s.seed(nm::Vec::LinSpaced(c.points, 0, 24), nm::Mat::Constant(12, c.points, c.value));
    s.run(nm::bvpset({{"NMax", std::string("2000")}}));
    ASSERT_EQ(s.messages.size(), 1u) << c.name;
    const std::string& m = s.messages[0];
    EXPECT_TRUE(m == kCycleFound || m == kCycleNotConverged || m == kCycleNotFound) << c.name;
  }
}

// A free period longer than the seed's span that reaches a switch time after
// the seed's end is no cycle of the run's inputs: not found.
TEST(LimitCycleOutcomes, AFreePeriodThatReachesASwitchTimeIsNotFound) {
  Search s;
  s.model.light = false;
  nm::Vec y = exampleState();
  for (int k = 0; k < 20; ++k) y = s.model.advance(y, 0, 22);
  const int points = 41;
  nm::Mat rows(12, points);
  const nm::Vec x = nm::Vec::LinSpaced(points, 0, 20);
  rows.col(0) = y;
  for (int k = 1; k < points; ++k) rows.col(k) = s.model.advance(rows.col(k - 1), x[k - 1], x[k]);
  s.seed(x, rows);
  s.freePeriod = true;
  LimitCycleContext c = s.context();
  limitCycleSearch(c, s.model.system(), s.lastwarn, nm::bvpset({{"NMax", 2000.0}}));
  ASSERT_EQ(s.messages, std::vector<std::string>{kCycleFound}) << "without the switch";
  EXPECT_NEAR(s.cycleTimes.back() - s.cycleTimes.front(), 21.93, 5e-3);
  s.messages.clear();
  c.switches = {21};  // after the seed's end, before the end of the free-running period
  limitCycleSearch(c, s.model.system(), s.lastwarn, nm::bvpset({{"NMax", 2000.0}}));
  EXPECT_EQ(s.messages, std::vector<std::string>{kCycleNotFound});
  EXPECT_EQ(s.cycleTimes, s.times);
}

// The example under 12:12 light with the run's options: every seed finds the
// cycle, which closes on itself and matches the reference cycle.
TEST(LimitCycleExample, SeedsFindTheReferenceCycle) {
  struct Case {
    const char* name;
    int points;
    int day;     // day of a run from the example's state; -1: settled
    double off;  // relative offset of the seed from the cycle
  };
  const Case cases[] = {
      {"settled, 49 points (t = 12 among them)", 49, -1, 0},
      {"settled, 50 points", 50, -1, 0},
      {"coarse, 25 points, a few percent off", 25, -1, 0.04},
      // Regression: Newton from a seed this coarse is hopeless on the seed's
      // own mesh; the halved meshes resolve the day.
      {"settled, 13 points (2 h apart)", 13, -1, 0},
      {"first day from the initial state", 49, 0, 0},
      // Regression: the first mesh holds a spurious discrete solution under
      // the transient after lights-on, on which refinement then fails.
      {"second day from the initial state", 49, 1, 0},
  };
  for (const Case& c : cases) {
    Search s;
    nm::Vec start = c.day < 0 ? settledState() : exampleState();
    for (int d = 0; d < c.day; ++d) start = s.model.advance(start, 0, 24);
    nm::Mat seed = day(s.model, start, c.points);
    for (Eigen::Index k = 0; k < seed.cols(); ++k)
      for (Eigen::Index j = 0; j < 12; ++j)
        seed(j, k) *= 1 + c.off * std::cos(0.7 * static_cast<double>(k) + static_cast<double>(j));
    s.seed(nm::Vec::LinSpaced(c.points, 0, 24), seed);
    const double val = s.runSolverOverOneDay(nm::bvpset({{"NMax", std::string("2000")}}));
    ASSERT_EQ(s.messages, std::vector<std::string>{kCycleFound}) << c.name;
    EXPECT_EQ(val, static_cast<double>(s.cycleTimes.size()));
    const std::size_t last = s.cycleRows.rows() - 1;
    double closing = 0, worst = 0;
    nm::Vec ref = settledState();
    double t = 0;
    for (std::size_t k = 0; k <= last; ++k) {
      ref = s.model.advance(ref, t, s.cycleTimes[k]);
      t = s.cycleTimes[k];
      for (std::size_t j = 0; j < 12; ++j) {
        const double r = ref[static_cast<Eigen::Index>(j)];
        closing = std::max(closing, std::abs(s.cycleRows(0, j) - s.cycleRows(last, j)));
        worst = std::max(worst, std::abs(s.cycleRows(k, j) - r) / (1e-3 * std::abs(r) + 1e-6));
      }
    }
    EXPECT_LT(closing, 1e-6) << c.name;
    EXPECT_LT(worst, 5) << c.name << ": error in units of the tolerance";
  }
}

// With RelTol 1e-6 given to the solver directly, the cycle matches the
// reference to a few times 1e-6.
TEST(LimitCycleExample, TightToleranceMatchesTheReferenceToAFewTimesItsTolerance) {
  const LitModel model;
  nm::BvpSolution seed;
  seed.x = nm::Vec::LinSpaced(49, 0, 24);
  seed.y = day(model, settledState(), 49);
  nm::LastWarning warn;
  const nm::BcFn bcFn = [](const nm::Vec& ya, const nm::Vec& yb, nm::Vec& f) { bc(ya, yb, f); };
  const nm::BcJacFn bcjacFn = [](const nm::Vec& ya, const nm::Vec& yb, nm::Mat& a, nm::Mat& b) {
    bcjac(12, ya, yb, a, b);
  };
  nm::BvpSystem sys;
  sys.f = model.system().f;
  sys.jacobian = model.system().jacobian;
  sys.switches = {12, 24};
  const nm::BvpSolution lc = nm::bvp4c(
      sys, bcFn, seed, nm::bvpset({{"RelTol", 1e-6}, {"NMax", 2000.0}, {"BCJacobian", bcjacFn}}), &warn);
  ASSERT_TRUE(warn.identifier().empty()) << warn.message();
  nm::Vec ref = settledState();
  double worst = 0;
  for (Eigen::Index k = 0; k < lc.x.size(); ++k) {
    ref = model.advance(ref, k == 0 ? 0 : lc.x[k - 1], lc.x[k]);
    worst = std::max(worst, (lc.y.col(k) - ref).cwiseAbs().maxCoeff());
  }
  EXPECT_LT(worst, 5e-6);
  EXPECT_LT((lc.y.col(0) - lc.y.col(lc.x.size() - 1)).cwiseAbs().maxCoeff(), 1e-9);
  EXPECT_LT(lc.x.size(), 2000);
}

}  // namespace
}  // namespace qv
