// The limit-cycle search: bc and bcjac, the seed files, the switch times, the
// three outcomes with their tables and files, and the cycle of the example
// model under 12:12 light against a long run.
#include "solve/limit_cycle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "numeric/methods.hpp"
#include "numeric/text/number_syntax.hpp"
#include "numeric/text/text_errors.hpp"
#include "run/callbacks.hpp"
#include "solve/run_solver.hpp"
#include "testing/example_context.hpp"
#include "testing/example_inputs.hpp"

namespace qv {
namespace {

namespace nm = numeric;
using qv::testing::WorkDir;

// The example's model under 12:12 light, its twelve states as outputs, the
// outcome messages collected in `messages`.
struct Example {
  WorkDir dir;
  RunContext ctx;
  std::vector<std::string> messages;

  Example() {
    ctx.dir = dir.path();
    qv::testing::setUpExample(ctx);
    ctx.ReturnMsg = [this](const std::string& m) { messages.push_back(m); };
  }
  std::vector<double> switches() const {
    return switchTimes(ctx.state.HAS_LD, ctx.state.LD_DEF, ctx.state.PARAM_PET);
  }
  nm::BvpSystem system() {
    const RunCallbacks cb = bindCallbacks(ctx);
    nm::BvpSystem s;
    s.f = cb.system.f;
    s.jacobian = cb.system.jacobian;
    s.switches = switches();
    return s;
  }
  // The search as the run calls it, bound to this context.
  SearchResult search(const nm::BvpOptions& options) {
    const RunCallbacks cb = bindCallbacks(ctx);
    const LimitCycleContext c{12, switches(), ctx.dir, ctx.ReturnMsg, cb.takeCycle};
    return limitCycleSearch(c, cb.system, ctx.lastwarn, options);
  }
  double runSolverOverOneDay(const nm::BvpOptions& options) {
    const RunCallbacks cb = bindCallbacks(ctx);
    const SolverContext solver{cb.system, ctx.state.STATE_PET, ctx.state.PARAM_VALS.size(), ctx.lastwarn,
                               LimitCycleContext{12, switches(), ctx.dir, ctx.ReturnMsg, cb.takeCycle}};
    nm::Table spans(0, 2);
    const double row[2] = {0, 24};
    spans.appendRow(row);
    return runSolver(solver, "bvp4c", options, spans, std::vector<double>(12, 0.5));
  }
  // The state at t1 from y at t0, integrated tightly in pieces that end at
  // the light switches, each piece seeing the light of its interior.
  nm::Vec advance(nm::Vec y, double t0, double t1) {
    double a = t0;
    while (a < t1) {
      const double b = std::min(t1, 12 * (std::floor(a / 12 + 1e-12) + 1));
      const double hi = std::nextafter(b, -std::numeric_limits<double>::infinity());
      const nm::RhsFn f = bindCallbacks(ctx).system.f;
      nm::OdeSystem piece;
      piece.f = [f, a, hi](double t, const nm::Vec& v, nm::Vec& dy) { f(std::clamp(t, a, hi), v, dy); };
      const auto res = nm::solveIvp("ode45", piece, {a, b}, y,
                                    nm::odeset({{"RelTol", 1e-11}, {"AbsTol", 1e-13}}), nullptr,
                                    nm::StateRows::kLast);
      y = res.r.row(res.r.rows() - 1).transpose();
      a = b;
    }
    return y;
  }
  // The day sampled at `points` equally spaced times from y at 0.
  nm::BvpSolution day(const nm::Vec& y0, int points) {
    nm::BvpSolution s;
    s.x = nm::Vec::LinSpaced(points, 0, 24);
    s.y.resize(12, points);
    s.y.col(0) = y0;
    for (int k = 1; k < points; ++k) s.y.col(k) = advance(s.y.col(k - 1), s.x[k - 1], s.x[k]);
    return s;
  }
  // Writes the seed as an earlier run would: "%f", tab after every value.
  void writeSeed(const nm::BvpSolution& seed) {
    std::string time, data;
    char buf[64];
    for (Eigen::Index k = 0; k < seed.x.size(); ++k) {
      std::snprintf(buf, sizeof buf, "%f\n", seed.x[k]);
      time += buf;
      for (Eigen::Index j = 0; j < seed.y.rows(); ++j) {
        std::snprintf(buf, sizeof buf, "%f\t", seed.y(j, k));
        data += buf;
      }
      data += "\n";
    }
    dir.write("Time.txt", time);
    dir.write("Data.txt", data);
  }
};

using qv::testing::exampleState;

// The state on the cycle at t = 0: forty days from the example's start.
const nm::Vec& settledState() {
  static const nm::Vec y = [] {
    Example e;
    nm::Vec v = exampleState();
    for (int day = 0; day < 40; ++day) v = e.advance(v, 0, 24);
    return v;
  }();
  return y;
}

TEST(LimitCycleBoundary, BcAndBcjac) {
  nm::Vec y(3), f;
  y << 1, -2, 3.5;
  bc(y, y, f);
  EXPECT_EQ(f, nm::Vec::Zero(3));
  nm::Vec y2(3);
  y2 << 0.5, 1, 1;
  bc(y, y2, f);
  EXPECT_EQ(f, (nm::Vec(3) << 0.5, -3, 2.5).finished());
  nm::Mat a, b;
  bcjac(3, y, y2, a, b);
  EXPECT_EQ(a, nm::Mat::Identity(3, 3));
  EXPECT_EQ(b, -nm::Mat::Identity(3, 3));
}

TEST(LimitCycleSeed, FilesAsAnEarlierRunWritesThem) {
  WorkDir dir;
  dir.write("Time.txt", "0.000000\n12.000000\r\n24.000000\n");
  dir.write("Data.txt", "1.000000\t2.000000\t\n3.000000\t4.000000\t\n5.0 6\n");
  EXPECT_EQ(ReadSeedTimes(dir.file("Time.txt")), (std::vector<double>{0, 12, 24}));
  const nm::Table rows = ReadSeedRows(dir.file("Data.txt"), 2);
  ASSERT_EQ(rows.rows(), 3u) << "no empty row after the last line end";
  EXPECT_EQ(rows(2, 1), 6);
  EXPECT_FALSE(dir.exists("Time.txt"));
  EXPECT_FALSE(dir.exists("Data.txt"));
  // Groups of n numbers whatever the layout; NaN reads as a number.
  dir.write("Data.txt", "1 2 3\n4 NaN -inf");
  const nm::Table three = ReadSeedRows(dir.file("Data.txt"), 2);
  ASSERT_EQ(three.rows(), 3u);
  EXPECT_EQ(three(1, 0), 3);
  EXPECT_TRUE(std::isnan(three(2, 0)));
}

TEST(LimitCycleSeed, TextThatIsNotANumberOrAShortRowNamesTheFile) {
  struct Case {
    const char* file;
    const char* content;
    const char* message;
  };
  const Case cases[] = {
      {"Time.txt", "0\n1\n2abc\n", "Time.txt line 3: \"2abc\" is not a number."},
      {"Time.txt", "0 x 1\n", "Time.txt line 1: \"x\""},
      {"Data.txt", "1 2\n3 4\n5\n", "Data.txt: the last row holds 1 of the 2 numbers"},
      {"Data.txt", "1 2\n\n3 - 4\n", "Data.txt line 3: \"-\""},
  };
  for (const Case& c : cases) {
    WorkDir dir;
    dir.write(c.file, c.content);
    try {
      if (std::string(c.file) == "Time.txt") {
        ReadSeedTimes(dir.file(c.file));
      } else {
        ReadSeedRows(dir.file(c.file), 2);
      }
      ADD_FAILURE() << c.content;
    } catch (const nm::TextFormatError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_TRUE(dir.exists(c.file)) << "a seed file that cannot be read is kept";
  }
}

TEST(LimitCycleSwitches, LightChangesAndPerturbationWindows) {
  RunState s;
  s.HAS_LD = 1;
  s.LD_DEF = nm::Table(0, 2);
  for (const auto& [t, l] :
       std::vector<std::pair<double, double>>{{0, 1}, {6, 1}, {12, 0}, {24, 1}, {30, 1}}) {
    const double row[2] = {t, l};
    s.LD_DEF.appendRow(row);
  }
  s.PARAM_PET = {{3, 2, 5, 2, 'f'}, {4, 8, 1, 0, 'a'}, {5, 7, 7, 1, '+'}, {6, 12, 13, 1, '+'}};
  EXPECT_EQ(switchTimes(s.HAS_LD, s.LD_DEF, s.PARAM_PET), (std::vector<double>{2, 5, 8, 12, 13, 24}));
  s.HAS_LD = 0;
  s.PARAM_PET.clear();
  EXPECT_TRUE(switchTimes(s.HAS_LD, s.LD_DEF, s.PARAM_PET).empty());
}

// The three outcomes, the tables and the count, from a settled seed.
TEST(LimitCycleOutcomes, EachOutcomeWithItsTablesAndCount) {
  struct Case {
    const char* name;
    nm::BvpOptions options;
    const char* time;  // nullptr: the settled 25-point seed
    const char* message;
  };
  const Case cases[] = {
      {"found", nm::bvpset({{"NMax", std::string("2000")}}), nullptr, kCycleFound},
      {"not converged", nm::bvpset({{"NMax", std::string("25")}, {"RelTol", 1e-9}}), nullptr,
       kCycleNotConverged},
      {"NMax not a number", nm::bvpset({{"NMax", std::string("abc")}}), nullptr, kCycleNotFound},
      {"NMax zero", nm::bvpset({{"NMax", std::string("0")}}), nullptr, kCycleNotFound},
      {"NMax fraction", nm::bvpset({{"NMax", std::string("2.5")}}), nullptr, kCycleNotFound},
      {"NMax negative", nm::bvpset({{"NMax", std::string("-5")}}), nullptr, kCycleNotFound},
      {"times not increasing", nm::bvpset({}), "0\n12\n12\n", kCycleNotFound},
      {"one time", nm::bvpset({}), "0\n", kCycleNotFound},
      {"more times than rows", nm::bvpset({}), "0\n6\n12\n18\n24\n", kCycleNotFound},
  };
  Example base;
  const nm::BvpSolution settled = base.day(settledState(), 25);
  for (const Case& c : cases) {
    Example e;
    e.ctx.lastwarn.set("left over", "some:id");
    if (c.time) {
      nm::BvpSolution seed;
      seed.x = nm::Vec::LinSpaced(3, 0, 24);
      seed.y = settled.y(Eigen::all, {0, 12, 24});
      e.writeSeed(seed);
      e.dir.write("Time.txt", c.time);
    } else {
      e.writeSeed(settled);
    }
    const std::string seedTime = e.dir.read("Time.txt"), seedData = e.dir.read("Data.txt");
    const SearchResult r = e.search(c.options);
    ASSERT_EQ(e.messages, std::vector<std::string>{c.message}) << c.name;
    EXPECT_FALSE(e.dir.exists("Time.txt") || e.dir.exists("Data.txt")) << c.name;
    const RunState& s = e.ctx.state;
    EXPECT_EQ(r.points, std::max(s.TIME_POINTS.rows(), s.RESULTS.rows())) << c.name;
    if (std::string(c.message) != kCycleFound) {
      // The seed exactly as read.
      const std::vector<double> times = nm::sscanf(c.time ? c.time : seedTime, "%f");
      ASSERT_EQ(s.TIME_POINTS.rows(), times.size()) << c.name;
      for (std::size_t k = 0; k < times.size(); ++k) EXPECT_EQ(s.TIME_POINTS(k, 0), times[k]);
      const std::vector<double> data = nm::sscanf(seedData, "%f");
      ASSERT_EQ(s.RESULTS.rows() * 12, data.size()) << c.name;
      for (std::size_t k = 0; k < data.size(); ++k) EXPECT_EQ(s.RESULTS(k / 12, k % 12), data[k]);
      EXPECT_EQ(r.points, c.time ? std::max<std::size_t>(times.size(), 3) : 25u) << c.name;
    } else {
      EXPECT_GT(s.TIME_POINTS.rows(), 25u) << "the mesh, which differs from the seed";
      EXPECT_EQ(r.points, s.TIME_POINTS.rows());
      EXPECT_EQ(s.RESULTS.rows(), s.TIME_POINTS.rows());
      EXPECT_EQ(r.lastState.size(), 12u);
    }
    // LD_CYCLE holds the light in force at every row's time.
    ASSERT_EQ(s.LD_CYCLE.rows(), s.TIME_POINTS.rows()) << c.name;
    for (std::size_t k = 0; k < s.TIME_POINTS.rows(); ++k) {
      const double t = s.TIME_POINTS(k, 0);
      EXPECT_EQ(s.LD_CYCLE(k, 0), std::fmod(t, 24) < 12 ? 1 : 0) << c.name << " t = " << t;
    }
  }
}

TEST(LimitCycleOutcomes, PerturbedParametersAndTemperatureAtTheCycleTimes) {
  Example e;
  RunState& s = e.ctx.state;
  s.HAS_TEMP = 1;
  s.TEMP_DEF = nm::Table(0, 2);
  const double temp[2][2] = {{0, 20}, {6, 25}};
  for (const auto& row : temp) s.TEMP_DEF.appendRow(row);
  s.PARAM_PET = {{40, 3, 5, 1.5, 'f'}};
  s.PETURBED_PARAMS = {40};
  s.PARAMETERS = nm::Table(500, 1);  // as the run preallocates them
  s.TEMP_CYCLE = nm::Table(500, 1);
  e.writeSeed(e.day(settledState(), 49));
  e.search(nm::bvpset({{"NMax", std::string("2000")}}));
  ASSERT_EQ(e.messages, std::vector<std::string>{kCycleFound});
  ASSERT_EQ(s.PARAMETERS.rows(), s.TIME_POINTS.rows());
  ASSERT_EQ(s.TEMP_CYCLE.rows(), s.TIME_POINTS.rows());
  bool sawWindow = false, sawSwitch = false;
  for (std::size_t k = 0; k < s.TIME_POINTS.rows(); ++k) {
    const double t = s.TIME_POINTS(k, 0);
    EXPECT_EQ(s.PARAMETERS(k, 0), t >= 3 && t < 5 ? 4.5 : 3) << t;
    EXPECT_EQ(s.TEMP_CYCLE(k, 0), t < 6 ? 20 : 25) << t;
    sawWindow = sawWindow || t == 3;
    sawSwitch = sawSwitch || t == 5;
  }
  EXPECT_TRUE(sawWindow && sawSwitch) << "the window's ends are mesh points";
}

// Seeds far from any cycle end with one of the three outcomes, and soon
// (the mesh and the Newton iterations are bounded).
TEST(LimitCycleOutcomes, PoorSeedsEndWithAnOutcome) {
  struct Case {
    const char* name;
    int points;
    double value;
  };
  const Case cases[] = {
      {"three constant rows", 3, 0.5}, {"all zero", 5, 0}, {"huge values", 4, 1e6}};
  for (const Case& c : cases) {
    Example e;
    nm::BvpSolution seed;
    seed.x = nm::Vec::LinSpaced(c.points, 0, 24);
    seed.y = nm::Mat::Constant(12, c.points, c.value);
    e.writeSeed(seed);
    e.search(nm::bvpset({{"NMax", std::string("2000")}}));
    ASSERT_EQ(e.messages.size(), 1u) << c.name;
    const std::string& m = e.messages[0];
    EXPECT_TRUE(m == kCycleFound || m == kCycleNotConverged || m == kCycleNotFound) << c.name;
  }
}

// The example under 12:12 light with the run's options: every seed finds the
// cycle, which closes on itself and matches the long run.
TEST(LimitCycleExample, SeedsFindTheCycleOfTheLongRun) {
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
      {"first day from the initial state", 49, 0, 0},
      // Regression: the first mesh holds a spurious discrete solution under
      // the transient after lights-on, on which refinement then fails.
      {"second day from the initial state", 49, 1, 0},
  };
  for (const Case& c : cases) {
    Example e;
    nm::Vec start = c.day < 0 ? settledState() : exampleState();
    for (int d = 0; d < c.day; ++d) start = e.advance(start, 0, 24);
    nm::BvpSolution seed = e.day(start, c.points);
    for (Eigen::Index k = 0; k < seed.y.cols(); ++k)
      for (Eigen::Index j = 0; j < 12; ++j) seed.y(j, k) *= 1 + c.off * std::cos(0.7 * static_cast<double>(k) + static_cast<double>(j));
    e.writeSeed(seed);
    const double val = e.runSolverOverOneDay(nm::bvpset({{"NMax", std::string("2000")}}));
    ASSERT_EQ(e.messages, std::vector<std::string>{kCycleFound}) << c.name;
    const RunState& s = e.ctx.state;
    EXPECT_EQ(val, static_cast<double>(s.TIME_POINTS.rows()));
    const std::size_t last = s.RESULTS.rows() - 1;
    double closing = 0, worst = 0;
    nm::Vec ref = settledState();
    double t = 0;
    for (std::size_t k = 0; k <= last; ++k) {
      ref = e.advance(ref, t, s.TIME_POINTS(k, 0));
      t = s.TIME_POINTS(k, 0);
      for (int j = 0; j < 12; ++j) {
        closing = std::max(closing, std::abs(s.RESULTS(0, j) - s.RESULTS(last, j)));
        worst =
            std::max(worst, std::abs(s.RESULTS(k, j) - ref[j]) / (1e-3 * std::abs(ref[j]) + 1e-6));
      }
    }
    EXPECT_LT(closing, 1e-6) << c.name;
    EXPECT_LT(worst, 5) << c.name << ": error in units of the tolerance";
  }
}

// With RelTol 1e-6 given to the solver directly, the cycle matches the long
// run to a few times 1e-6.
TEST(LimitCycleExample, TightToleranceMatchesTheLongRunToAFewTimesItsTolerance) {
  Example e;
  const nm::BvpSolution seed = e.day(settledState(), 49);
  nm::LastWarning warn;
  const nm::BcFn bcFn = [](const nm::Vec& ya, const nm::Vec& yb, nm::Vec& f) { bc(ya, yb, f); };
  const nm::BcJacFn bcjacFn = [](const nm::Vec& ya, const nm::Vec& yb, nm::Mat& a, nm::Mat& b) {
    bcjac(12, ya, yb, a, b);
  };
  const nm::BvpSolution lc =
      nm::bvp4c(e.system(), bcFn, seed,
                nm::bvpset({{"RelTol", 1e-6}, {"NMax", 2000.0}, {"BCJacobian", bcjacFn}}), &warn);
  ASSERT_TRUE(warn.identifier().empty()) << warn.message();
  nm::Vec ref = settledState();
  double worst = 0;
  for (Eigen::Index k = 0; k < lc.x.size(); ++k) {
    ref = e.advance(ref, k == 0 ? 0 : lc.x[k - 1], lc.x[k]);
    worst = std::max(worst, (lc.y.col(k) - ref).cwiseAbs().maxCoeff());
  }
  EXPECT_LT(worst, 5e-6);
  EXPECT_LT((lc.y.col(0) - lc.y.col(lc.x.size() - 1)).cwiseAbs().maxCoeff(), 1e-9);
  EXPECT_LT(lc.x.size(), 2000);
}

}  // namespace
}  // namespace qv
