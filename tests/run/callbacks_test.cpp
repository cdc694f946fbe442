// The model and the recorder as the run binds them: the light, temperature
// and parameters brought to each evaluation's time, the output quantities,
// and one recorded row per output point.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model/model.hpp"
#include "run/callbacks.hpp"
#include "testing/records.hpp"

namespace qv {
namespace {

using qv::testing::pp;
using qv::testing::table;

// A run context with the example-like model inputs.
RunContext context(std::vector<double> codes) {
  RunContext ctx;
  RunState& s = ctx.state;
  s.PARAM_VALS.assign(50, 1.0);
  s.OPREQUIRED = std::move(codes);
  s.OUTPUT.assign(s.OPREQUIRED.size(), 0.0);
  s.HAS_LD = 1;
  s.LD_DEF = table({{0, 1}, {12, 0}});
  s.HAS_TEMP = 1;
  s.TEMP_DEF = table({{0, 20}, {6, 25}});
  return ctx;
}

numeric::Vec state(double v) { return numeric::Vec::Constant(12, v); }

TEST(Equations, AllZeroStatesGiveTheSources) {
  RunContext ctx = context({1, 22, 40, 1});
  ctx.state.PARAM_VALS[0] = 3;    // P1
  ctx.state.PARAM_VALS[22] = 5;   // P23
  ctx.state.PARAM_VALS[46] = 7;   // P47
  ctx.state.PARAM_VALS[47] = 11;  // P48
  numeric::Vec dydt;
  bindCallbacks(ctx).system.f(1, state(0), dydt);
  numeric::Vec expected = numeric::Vec::Zero(12);
  expected[0] = 3;
  expected[4] = 5;
  expected[10] = 7;
  expected[11] = 11;
  EXPECT_EQ(dydt, expected);
  EXPECT_EQ(ctx.state.LD_VAL, (std::vector<double>{1}));
  EXPECT_EQ(ctx.state.TEMP_VAL, (std::vector<double>{20}));
  EXPECT_EQ(ctx.state.P, ctx.state.PARAM_VALS);
  EXPECT_EQ(ctx.state.OUTPUT, (std::vector<double>{0, 0, 0, 0}));
}

// dy8/dt with every state 0.5 and every parameter 1 but P40: the transfers
// cancel, and the rest is binding, release, the light term and removal.
double dy8(double L, double P40) { return -(0.5 * 0.5) + 0.5 - ((L + 1) * P40) * (0.5 / 1.5) - 0.5; }

TEST(Equations, LightAndPerturbedParametersAtTheTime) {
  RunContext ctx = context({1, 22, 40, 1});
  ctx.state.PARAM_PET = {pp(40, 5, 100, 3, 'f')};
  const numeric::OdeSystem sys = bindCallbacks(ctx).system;
  numeric::Vec dydt;
  const numeric::Vec y = state(0.5);
  sys.f(13, y, dydt);  // dark (L = 0), P40 = 3
  EXPECT_DOUBLE_EQ(dydt[7], dy8(0, 3));
  EXPECT_EQ(ctx.state.P[39], 3);
  EXPECT_EQ(ctx.state.LD_VAL, (std::vector<double>{0}));
  EXPECT_EQ(ctx.state.TEMP_VAL, (std::vector<double>{25}));
  sys.f(1, y, dydt);  // back in the light, P40 = 1
  EXPECT_DOUBLE_EQ(dydt[7], dy8(1, 1));
  EXPECT_EQ(ctx.state.P[39], 1);
  EXPECT_EQ(ctx.state.OUTPUT, (std::vector<double>{0, 0, 0, 0}))
      << "the output quantities are the recorder's, computed per row";
}

// The terms of P (K^n, the exponents, the quotients' constants) are kept
// while P keeps its values: at the light's and temperature's switches too,
// and taken anew when a perturbation window changes P, either way in time.
TEST(Equations, TermsOfThePerturbedParametersAtEveryTime) {
  RunContext ctx = context({1});
  ctx.state.PARAM_VALS[2] = 4;    // n of the first repressed source
  ctx.state.PARAM_VALS[24] = 2;   // n of the second
  ctx.state.PARAM_PET = {pp(2, 5, 100, 3, 'f'), pp(25, 20, 30, 3, 'f'), pp(9, 40, 50, 7, 'f')};
  ctx.state.LD_DEF = table({{0, 1}, {12, 0}, {24, 1}, {36, 0}, {48, 1}});
  const numeric::OdeSystem sys = bindCallbacks(ctx).system;
  numeric::Vec y(12), dydt;
  for (int i = 0; i < 12; ++i) y[i] = 0.3 + 0.1 * i;
  const double times[] = {1, 6, 13, 25, 24.5, 11, 4, 21, 37, 45, 49, 2, 29.9, 30, 12, 60};
  for (const double t : times) {
    sys.f(t, y, dydt);
    std::vector<double> P = ctx.state.PARAM_VALS;
    if (t >= 5 && t < 100) P[1] *= 3;  // 'f': the value times the size
    if (t >= 20 && t < 30) P[24] *= 3;
    if (t >= 40 && t < 50) P[8] *= 7;
    const double L = (t >= 48 || std::fmod(t, 24) < 12) ? 1 : 0;  // the last row stays in force
    double expected[12];
    model::derivatives(y.data(), P.data(), L, expected);
    for (int i = 0; i < 12; ++i) ASSERT_EQ(dydt[i], expected[i]) << "t = " << t << ", dy" << i + 1;
  }
  // Each change of P costs one computation of its terms, the light's switches none.
  EXPECT_EQ(ctx.modelTerms.parameterSet, ctx.schedules.parameterSets);
  EXPECT_LT(ctx.schedules.parameterSets, ctx.schedules.rebuilds);
}

TEST(Equations, WithoutLightScheduleItIsDark) {
  RunContext ctx = context({22});
  ctx.state.HAS_LD = 0;
  numeric::Vec dydt;
  bindCallbacks(ctx).system.f(1, state(0.5), dydt);
  EXPECT_TRUE(ctx.state.LD_VAL.empty());
  EXPECT_DOUBLE_EQ(dydt[7], dy8(0, 1));
}

TEST(Equations, NoOutputCodesLeaveOutputUntouched) {
  RunContext ctx = context({});
  numeric::Vec dydt;
  bindCallbacks(ctx).system.f(1, state(0.5), dydt);
  EXPECT_TRUE(ctx.state.OUTPUT.empty());
  EXPECT_EQ(dydt.size(), 12);
}

TEST(Recorder, FirstInitRecordsRowOneThenOneRowPerStepCall) {
  RunContext ctx = context({1, 22});
  RunState& s = ctx.state;
  s.PETURBED_PARAMS = {40};
  s.PARAM_PET = {pp(40, 5, 100, 3, 'a')};
  s.RESULTS = numeric::Table(2, 2);  // preallocated for two rows only
  s.TIME_POINTS = numeric::Table(2, 1);
  s.LD_CYCLE = numeric::Table(2, 1);
  s.TEMP_CYCLE = numeric::Table(2, 1);
  s.PARAMETERS = numeric::Table(2, 1);
  const numeric::OutputFcn writeData = bindCallbacks(ctx).writeData;
  EXPECT_EQ(writeData(0, state(0.5), "init"), 0);
  EXPECT_EQ(writeData(6, state(0.25), ""), 0);
  EXPECT_EQ(writeData(6, state(9), "init"), 0);  // a later segment's start
  EXPECT_EQ(writeData(13, state(0.125), ""), 0);
  EXPECT_EQ(writeData(99, state(7), "done"), 0);
  ASSERT_EQ(s.TIME_POINTS.rows(), 3u);
  const double times[] = {0, 6, 13};
  const double y1[] = {0.5, 0.25, 0.125};
  const double light[] = {1, 1, 0};
  const double temp[] = {20, 25, 25};
  const double p40[] = {1, 3, 3};
  for (std::size_t r = 0; r < 3; ++r) {
    EXPECT_EQ(s.TIME_POINTS(r, 0), times[r]);
    EXPECT_EQ(s.RESULTS(r, 0), y1[r]);
    const double L = light[r];
    EXPECT_DOUBLE_EQ(s.RESULTS(r, 1), (L + 1) * p40[r] * (y1[r] / (y1[r] + 1)) + y1[r]);
    EXPECT_EQ(s.LD_CYCLE(r, 0), light[r]);
    EXPECT_EQ(s.TEMP_CYCLE(r, 0), temp[r]);
    EXPECT_EQ(s.PARAMETERS(r, 0), p40[r]);
  }
  EXPECT_EQ(ctx.recorder.NextRow, 3u);
}

// The limit-cycle search's rows replace the preallocated tables, and the
// light, temperature and perturbed parameters are those in force at each
// row's own time (window ends included: on at 3, off at 5).
TEST(LimitCycleRows, ReplaceTheTablesWithTheInputsInForceAtEachTime) {
  RunContext ctx = context({1, 2});
  RunState& s = ctx.state;
  s.PARAM_PET = {pp(40, 3, 5, 1.5, 'f')};
  s.PETURBED_PARAMS = {40};
  s.PARAM_VALS[39] = 3;
  for (numeric::Table* t : {&s.RESULTS, &s.TIME_POINTS, &s.LD_CYCLE, &s.TEMP_CYCLE, &s.PARAMETERS})
    *t = numeric::Table(500, t == &s.RESULTS ? 2 : 1);  // as the run preallocates them
  const std::vector<double> times = {0, 2.5, 3, 4, 5, 6, 11.5, 12, 24};
  numeric::Table rows(0, 2);
  for (double t : times) {
    const double row[2] = {t, -t};
    rows.appendRow(row);
  }
  bindCallbacks(ctx).takeCycle(times, rows);
  ASSERT_EQ(s.TIME_POINTS.rows(), times.size());
  ASSERT_EQ(s.RESULTS.rows(), times.size());
  ASSERT_EQ(s.LD_CYCLE.rows(), times.size());
  ASSERT_EQ(s.TEMP_CYCLE.rows(), times.size());
  ASSERT_EQ(s.PARAMETERS.rows(), times.size());
  for (std::size_t k = 0; k < times.size(); ++k) {
    const double t = times[k];
    EXPECT_EQ(s.TIME_POINTS(k, 0), t);
    EXPECT_EQ(s.RESULTS(k, 1), -t);
    EXPECT_EQ(s.LD_CYCLE(k, 0), t < 12 ? 1 : 0) << t;
    EXPECT_EQ(s.TEMP_CYCLE(k, 0), t < 6 ? 20 : 25) << t;
    EXPECT_EQ(s.PARAMETERS(k, 0), t >= 3 && t < 5 ? 4.5 : 3) << t;
  }
}

}  // namespace
}  // namespace qv
