// The segment loop: counts of distinct output points and the method table.
#include <gtest/gtest.h>

#include "model/model.hpp"
#include "numeric/core/undefined_value.hpp"
#include "solve/run_solver.hpp"
#include "testing/example_inputs.hpp"

namespace qv {
namespace {

RunContext exampleContext() {
  RunContext ctx;
  std::istringstream p(qv::testing::kExampleParams);
  for (double v; p >> v;) ctx.state.PARAM_VALS.push_back(v);
  return ctx;
}

std::vector<double> exampleState() { return {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0, 0}; }

numeric::Table spans(std::initializer_list<std::array<double, 2>> rows) {
  numeric::Table t(0, 2);
  for (auto r : rows) t.appendRow(r);
  return t;
}

TEST(RunSolver, CountIsThePointsOfAllSegmentsLessTheRepeatedStarts) {
  RunContext ctx = exampleContext();
  int points = 0;
  numeric::OutputFcn count = [&](double, const numeric::Vec&, const std::string& flag) {
    if (flag.empty()) ++points;
    return 0;
  };
  const SolverOptions opts = numeric::odeset({{"OutputFcn", count}, {"Refine", 2.0}, {"MaxStep", 1.0}});
  const double val = runSolver(ctx, "ode45", opts, spans({{0, 5}, {5, 12}, {12, 24}}), exampleState());
  EXPECT_EQ(val, points + 1) << "one initial point, then one per step call";
  EXPECT_EQ(runSolver(ctx, "ode45", opts, spans({}), {}), 0) << "no segment, no check, nothing";
}

TEST(RunSolver, UnknownMethodIsTheUndefinedValueErrorForR) {
  RunContext ctx = exampleContext();
  for (const char* name : {"ODE45", "ode45 ", "rk4", ""}) {
    try {
      runSolver(ctx, name, numeric::odeset({}), spans({{0, 1}}), exampleState());
      ADD_FAILURE() << name;
    } catch (const numeric::UndefinedValueError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Undefined value \"r\"", 0), 0u) << e.what();
    }
  }
}

TEST(RunSolver, PerturbationAtASegmentStartChangesOnlyTheNextSolve) {
  RunContext ctx = exampleContext();
  ctx.state.STATE_PET = {{2, 5, 0, 'a'}};
  std::vector<std::pair<double, double>> starts;  // (time, y2) at every init call
  numeric::OutputFcn fn = [&](double t, const numeric::Vec& y, const std::string& flag) {
    if (flag == "init") starts.emplace_back(t, y[1]);
    return 0;
  };
  runSolver(ctx, "ode23", numeric::odeset({{"OutputFcn", fn}}), spans({{0, 5}, {5, 8}}), exampleState());
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0], std::make_pair(0.0, 0.5));
  EXPECT_EQ(starts[1], std::make_pair(5.0, 0.0));
}

}  // namespace
}  // namespace qv
