// The run driver's segment table and time grid, and the recorded run against
// a tight reference: convergence and true values at interpolated rows.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "numeric/methods.hpp"
#include "numeric/ivp/solve_ivp.hpp"
#include "run/callbacks.hpp"
#include "run/run.hpp"
#include "testing/example_inputs.hpp"

namespace qv {
namespace {

using qv::testing::WorkDir;

// Index, size and kind are the same for each entry, so cases built from these differ in their
// times alone.
std::vector<StatePerturbation> at(std::initializer_list<double> times) {
  std::vector<StatePerturbation> p;
  for (double t : times) p.push_back({1, t, 1, 'a'});
  return p;
}

// A segment of zero length is not made: the second 5 in {5, 5, 12}, a 0 at the start and a 24 at
// the end add no row, and {0} with tmax 0 leaves the table empty. Times are not sorted, so {10, 5}
// gives a segment that runs backwards. A first time below 0 moves the start, and one past tmax
// moves the end, as 30 does for tmax 24.
TEST(Timespans, SegmentsSplitAtPerturbationTimesInFileOrder) {
  struct Case {
    std::vector<StatePerturbation> pets;
    double tmax;
    std::vector<std::array<double, 2>> rows;
  };
  const Case cases[] = {
      {{}, 24, {{0, 24}}},
      {at({5, 5, 12}), 24, {{0, 5}, {5, 12}, {12, 24}}},
      {at({0, 10}), 24, {{0, 10}, {10, 24}}},
      {at({30}), 24, {{0, 30}}},
      {at({10, 5}), 24, {{0, 10}, {10, 5}, {5, 24}}},
      {at({0}), 0, {}},
      {at({-5}), 10, {{-5, 10}}},
      {at({24}), 24, {{0, 24}}},
  };
  for (const auto& c : cases) {
    const numeric::Table t = buildTimespans(c.pets, c.tmax);
    ASSERT_EQ(t.rows(), c.rows.size());
    for (std::size_t r = 0; r < t.rows(); ++r) {
      EXPECT_EQ(t(r, 0), c.rows[r][0]);
      EXPECT_EQ(t(r, 1), c.rows[r][1]);
    }
  }
}

// The expected counts follow tmax / 0.48 rounded down, with negative spans giving 0: 100 / 0.48 =
// 208.3 gives 208, and 0.47 falls just short of one row.
TEST(TimeGrid, PreallocatedRows) {
  const std::pair<double, std::size_t> cases[] = {{240, 500}, {100, 208}, {0.4, 0}, {0.47, 0},
                                                  {0.48, 1},  {0, 0},     {-24, 0}, {24, 50}};
  for (const auto& [tmax, rows] : cases) EXPECT_EQ(preallocatedRows(tmax), rows) << tmax;
}

// The example run in-process, with the recorded tables kept in full precision.
RunContext runExample(const std::string& solver, double relt, double abst, int refine,
                      const std::string& stpt = "", bool stiff = false) {
  WorkDir dir;
  qv::testing::writeExample(dir, qv::testing::settingsText(solver, relt, abst, 1, refine));
  // Written after the example's files, so that these parameters are the ones the run reads.
  if (stiff)
    dir.write("Params.txt", qv::testing::numbersText(qv::testing::stiffParams(qv::testing::readExample().params)));
  if (!stpt.empty()) dir.write("clock.stpt", stpt);
  RunContext ctx;
  ctx.dir = dir.path();
  run(ctx, "clock", "240");
  return ctx;
}

// The model of the example alone, to integrate a reference from any point.
struct Reference {
  // Declared before sys, so it is built first and destroyed last; the callbacks held in sys refer
  // to it.
  RunContext ctx;
  numeric::OdeSystem sys;
  explicit Reference(const RunContext& like) {
    // Parameters and light schedule are all that is copied. State and parameter perturbations are
    // left out, so the reference fits runs that have none.
    ctx.state.PARAM_VALS = like.state.PARAM_VALS;
    ctx.state.HAS_LD = like.state.HAS_LD;
    ctx.state.LD_DEF = like.state.LD_DEF;
    sys = bindCallbacks(ctx).system;
  }
  Reference(const Reference&) = delete;  // the callbacks refer to ctx
};

// Largest error over the recorded rows (every `stride`-th) against a
// reference integrated from row to row with `method` at RelTol `refTol`,
// scaled by max(|y|, abst / relt).
double largestError(const RunContext& run, double relt, double abst, const char* method = "ode45",
                    double refTol = 1e-12, std::size_t stride = 1) {
  const RunState& s = run.state;
  Reference ref(run);
  numeric::Vec y(12);
  // Row 0 supplies the starting state, so the run must have recorded the twelve states, in order,
  // as its first twelve columns.
  for (int k = 0; k < 12; ++k) y[k] = s.RESULTS(0, k);
  const auto tight = numeric::odeset({{"RelTol", refTol}, {"AbsTol", refTol * 1e-3}, {"MaxStep", 1.0}});
  double worst = 0;
  // prev takes the old r before r advances, so the intervals join up. Rows after the last multiple
  // of stride are not compared: with 10 rows and stride 4, rows 4 and 8 are checked and row 9 is
  // not.
  for (std::size_t r = stride, prev = 0; r < s.TIME_POINTS.rows(); prev = r, r += stride) {
    const double t0 = s.TIME_POINTS(prev, 0), t1 = s.TIME_POINTS(r, 0);
    const auto res = numeric::solveIvp(method, ref.sys, {t0, t1}, y, tight);
    for (int k = 0; k < 12; ++k) {
      // The next interval starts from the reference's own end state, not from the recorded row, so
      // the result is the error accumulated since row 0 and not the error of single steps.
      y[k] = res.r(res.r.rows() - 1, k);
      // The floor keeps states near zero from dominating. With abst = relt / 1000 it is 1e-3, so a
      // state of 1e-5 is measured against 1e-3.
      const double scale = std::max(std::abs(y[k]), abst / relt);
      worst = std::max(worst, std::abs(s.RESULTS(r, k) - y[k]) / scale);
    }
  }
  return worst;
}

class ExampleConvergence : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so an unknown method name is reported
    // before any solve.
    const numeric::MethodInfo* method = numeric::findMethod(GetParam());
    ASSERT_TRUE(method && method->makeStepper && method->makeStepper())
        << GetParam() << " is not a registered initial-value method with a stepper";
  }
};

// ode45 accumulates about 150 relt of phase error over the ten periods at
// relt 1e-6; every method stays within a few times that, and the error falls
// steadily with the tolerance (slope of log error against log relt).
TEST_P(ExampleConvergence, ErrorFallsWithTheTolerance) {
  const double relts[] = {1e-5, 1e-6, 1e-7, 1e-8, 1e-9};
  std::vector<double> logRelt, logErr;
  for (double relt : relts) {
    const double abst = relt * 1e-3;
    // Refine 1 adds no interpolated rows, so the error measured is that of the steps themselves.
    const RunContext ctx = runExample(GetParam(), relt, abst, 1);
    const double err = largestError(ctx, relt, abst);
    char key[32], value[32];
    std::snprintf(key, sizeof key, "error_at_relt_%.0e", relt);
    std::snprintf(value, sizeof value, "%.3g", err);
    RecordProperty(key, value);
    // The exact comparison holds because relt is a copy of the same literal. The other tolerances
    // are judged through the slope and the total fall.
    if (relt == 1e-6) {
      EXPECT_LT(err, 600 * relt) << GetParam();
    }
    logRelt.push_back(std::log10(relt));
    logErr.push_back(std::log10(err));
  }
  // Least-squares slope of log error against log relt. The five logs have mean -7, so sxx = 4 + 1
  // + 0 + 1 + 4 = 10; a slope of 1 means ten times less error per decade of tolerance.
  const std::size_t n = logRelt.size();
  const double count = static_cast<double>(n);
  double mx = 0, my = 0;
  for (std::size_t i = 0; i < n; ++i) mx += logRelt[i] / count, my += logErr[i] / count;
  double sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sxy += (logRelt[i] - mx) * (logErr[i] - my);
    sxx += (logRelt[i] - mx) * (logRelt[i] - mx);
  }
  EXPECT_GT(sxy / sxx, 0.55) << GetParam() << ": error must fall with the tolerance";
  // Over the four decades the error must fall more than a hundredfold, which a good slope through
  // scattered points would not ensure.
  EXPECT_LT(logErr.back(), logErr.front() - 2) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(AllMethods, ExampleConvergence,
                         ::testing::Values("ode45", "ode23", "ode113", "ode15s", "ode23s", "ode23t",
                                           "ode23tb"));

// The stiff example (eight transfer rates times 1000): the stiff methods finish
// and converge to a tight ode15s reference, compared at about 300 rows.
class StiffExampleConvergence : public ExampleConvergence {};

TEST_P(StiffExampleConvergence, ErrorFallsWithTheTolerance) {
  // Infinity lets the first tolerance pass the halving check, as it has no predecessor.
  double previous = INFINITY;
  for (double relt : {1e-4, 1e-5, 1e-6, 1e-7}) {
    const double abst = relt * 1e-3;
    const RunContext ctx = runExample(GetParam(), relt, abst, 1, "", true);
    // With fewer than 300 rows the division gives 0, and a stride of 0 would keep largestError at
    // row 0 for ever; hence the minimum of 1.
    const std::size_t stride = std::max<std::size_t>(1, ctx.state.TIME_POINTS.rows() / 300);
    const double err = largestError(ctx, relt, abst, "ode15s", 1e-11, stride);
    char key[32], value[32];
    std::snprintf(key, sizeof key, "error_at_relt_%.0e", relt);
    std::snprintf(value, sizeof value, "%.3g", err);
    RecordProperty(key, value);
    EXPECT_LT(err, 3000 * relt) << GetParam() << " relt " << relt;
    EXPECT_LT(err, previous / 2) << GetParam() << " relt " << relt;
    previous = err;
  }
}

INSTANTIATE_TEST_SUITE_P(StiffMethods, StiffExampleConvergence,
                         ::testing::Values("ode15s", "ode23s", "ode23t", "ode23tb"));

TEST(RecordedRows, InterpolatedRowsHoldTheValuesAtTheirOwnTime) {
  // Code 22 depends on light, y8 and P40; P40 is perturbed in a window.
  WorkDir dir;
  qv::testing::writeExample(dir, qv::testing::settingsText("ode45", 1e-6, 1e-9, 1, 4));
  // Column 0 of RESULTS is then state 8 and column 1 is code 22, which lets the loop recompute the
  // second from the first.
  dir.write("clock.ops", "8 22\n");
  dir.write("clock.pmpt", "40 30.3 50.7 2 f\n");
  RunContext ctx;
  ctx.dir = dir.path();
  run(ctx, "clock", "72");
  const RunState& s = ctx.state;
  ASSERT_GT(s.TIME_POINTS.rows(), 100u);
  ASSERT_EQ(s.LD_CYCLE.rows(), s.TIME_POINTS.rows());
  ASSERT_EQ(s.PARAMETERS.rows(), s.TIME_POINTS.rows());
  for (std::size_t r = 0; r < s.TIME_POINTS.rows(); ++r) {
    const double t = s.TIME_POINTS(r, 0);
    const double L = std::fmod(t, 24) < 12 ? 1 : 0;
    // The example's P40 is 3 and the window doubles it, from 30.3 included to 50.7 excluded.
    const double p40 = (t >= 30.3 && t < 50.7) ? 6 : 3;
    const double y8 = s.RESULTS(r, 0);
    EXPECT_EQ(s.LD_CYCLE(r, 0), L) << "t = " << t;
    EXPECT_EQ(s.PARAMETERS(r, 0), p40) << "t = " << t;
    // Light and P40 are taken at the row's own time. Values left over from the end of the step
    // would show up in interpolated rows close to a switch.
    EXPECT_DOUBLE_EQ(s.RESULTS(r, 1), (L + 1) * p40 * (y8 / (y8 + 0.2)) + 0.01 * y8) << "t = " << t;
  }
}

TEST(RecordedRows, CountsOverSeveralSegments) {
  const RunContext one = runExample("ode23", 1e-4, 1e-7, 3);
  // Three perturbations but two distinct times, 50 and 170.5, hence three segments.
  const RunContext three = runExample("ode23", 1e-4, 1e-7, 3, "3 50 1.5 f\n3 50 1 a\n5 170.5 2 f\n");
  for (const RunContext* c : {&one, &three}) {
    const RunState& s = c->state;
    EXPECT_EQ(s.RESULTS.rows(), s.TIME_POINTS.rows());
    EXPECT_EQ(s.LD_CYCLE.rows(), s.TIME_POINTS.rows());
    EXPECT_EQ(c->recorder.NextRow, s.TIME_POINTS.rows());
    EXPECT_EQ(s.TIME_POINTS(0, 0), 0);
    EXPECT_EQ(s.TIME_POINTS(s.TIME_POINTS.rows() - 1, 0), 240);
    for (std::size_t r = 1; r < s.TIME_POINTS.rows(); ++r)
      ASSERT_LT(s.TIME_POINTS(r - 1, 0), s.TIME_POINTS(r, 0)) << "no row repeated at a boundary";
  }
  // The rows at the boundaries hold the states before the jump.
  const RunState& s = three.state;
  // Finds the first row at or after 50; the search ends because the last row is at 240.
  std::size_t at50 = 0;
  while (s.TIME_POINTS(at50, 0) < 50) ++at50;
  ASSERT_EQ(s.TIME_POINTS(at50, 0), 50);
  EXPECT_NE(s.RESULTS(at50, 2), 1.0);
  // The two changes at 50 act in file order: times 1.5, then set to 1. The reverse order would
  // leave 1.5, far outside the margin, which allows for the drift up to the next row.
  EXPECT_NEAR(s.RESULTS(at50 + 1, 2), 1.0, 0.05) << "state 3 set to 1 at 50 (after x1.5)";
}

// A perturbation at the start of the span acts before the first row is recorded, unlike those at
// later boundaries, whose row keeps the state before the jump.
TEST(RecordedRows, FirstRowAtANegativeFirstPerturbationTime) {
  const RunContext ctx = runExample("ode45", 1e-4, 1e-7, 1, "1 -6 2 a\n");
  EXPECT_EQ(ctx.state.TIME_POINTS(0, 0), -6);
  EXPECT_EQ(ctx.state.RESULTS(0, 0), 2) << "row 1 holds the state after the perturbation";
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST(Hook, DoCalculationsAfterTheLastResultFileOnlyWithAnEnvironmentFile) {
  // The hook is passed in both rounds; the envFile setting alone decides whether it is called.
  for (const bool env : {false, true}) {
    qv::testing::WorkDir dir;
    qv::testing::writeExample(dir, qv::testing::settingsText("ode45", 1e-3, 1e-6) +
                                       (env ? "envFile=env.txt\n" : ""));
    dir.write("clock.pmpt", "40 1 2 2 f\n");  // ParamVals.txt is the last result file
    // Collecting the names checks the number of calls along with the argument: a second call would
    // make the list differ from {"clock"}.
    std::vector<std::string> calls;
    RunContext ctx;
    ctx.dir = dir.path();
    run(ctx, "clock", "24", [&](const std::string& modelname) {
      calls.push_back(modelname);
      EXPECT_TRUE(dir.exists("ParamVals.txt")) << "called after the last result file";
    });
    EXPECT_EQ(calls, env ? std::vector<std::string>{"clock"} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// A caller of run() finds the readers' warnings in the context, in the order
// met; the run itself writes nothing to the console, and a second run in its
// own context has warnings of its own only.
TEST(Warnings, ACallerOfRunFindsThemInTheContext) {
  qv::testing::WorkDir dir;
  qv::testing::writeExample(dir, qv::testing::settingsText("ode45", 1e-3, 1e-6) + "relTol=1\n");
  dir.write("LD.txt", "0 1 on\n12 0\n24 1\n");
  std::filesystem::create_directory(dir.file("clock.stpt"));
  RunContext ctx;
  ctx.dir = dir.path();
  ::testing::internal::CaptureStderr();
  run(ctx, "clock", "24");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(ctx.warnings.size(), 3u);
  EXPECT_EQ(ctx.warnings[0].rfind(dir.file("Settings.txt") + " line 6: unknown key relTol", 0), 0u)
      << ctx.warnings[0];
  EXPECT_EQ(ctx.warnings[1].rfind(dir.file("LD.txt") + " line 1: \"on\" is not a number", 0), 0u)
      << ctx.warnings[1];
  EXPECT_EQ(ctx.warnings[2].rfind(dir.file("clock.stpt") + " is a directory", 0), 0u) << ctx.warnings[2];

  qv::testing::WorkDir clean;
  qv::testing::writeExample(clean, qv::testing::settingsText("ode45", 1e-3, 1e-6));
  RunContext other;
  other.dir = clean.path();
  run(other, "clock", "24");
  EXPECT_TRUE(other.warnings.empty());
}

}  // namespace
}  // namespace qv
