// The segment loop: counts of distinct output points and the method table.
#include <gtest/gtest.h>

#include "model/equations.hpp"
#include "numeric/methods.hpp"
#include "numeric/core/undefined_value.hpp"
#include "solve/run_solver.hpp"
#include "testing/example.hpp"

namespace qv {
namespace {

// The example's model in darkness, and what the segment loop needs of a run.
struct Example {
  std::vector<double> P = qv::testing::readExample().params;
  std::vector<StatePerturbation> STATE_PET;
  numeric::LastWarning lastwarn;
  // The function reads P through `this` at each call, so an Example has to stay where it was
  // built: in a copy, the function would still refer to the first object.
  numeric::OdeSystem system{
      [this](double, const numeric::Vec& y, numeric::Vec& dydt) { equations({P, {}}, y, dydt); }, {}};
  // The limit-cycle part of the context is left at its default, as these tests run only the
  // initial-value methods.
  SolverContext context() { return {system, STATE_PET, P.size(), lastwarn}; }
};

std::vector<double> exampleState() { return qv::testing::readExample().states; }

numeric::Table spans(std::initializer_list<std::array<double, 2>> rows) {
  numeric::Table t(0, 2);
  for (auto r : rows) t.appendRow(r);
  return t;
}

TEST(RunSolver, CountIsThePointsOfAllSegmentsLessTheRepeatedStarts) {
  Example ex;
  int points = 0;
  numeric::OutputFcn count = [&](double, const numeric::Vec&, const std::string& flag) {
    // A segment's start arrives with the flag "init", so only calls with an empty flag count as
    // later points.
    if (flag.empty()) ++points;
    return 0;
  };
  // MaxStep 1 forces at least 5 + 7 + 12 = 24 steps, and Refine 2 adds output points between them,
  // so the count is of points and not of steps.
  const SolverOptions opts = numeric::odeset({{"OutputFcn", count}, {"Refine", 2.0}, {"MaxStep", 1.0}});
  const double val = runSolver(ex.context(), "ode45", opts, spans({{0, 5}, {5, 12}, {12, 24}}), exampleState());
  // Each of the three segments has its start plus its step calls, points + 3 in all; the starts at
  // 5 and 12 repeat the previous end, which leaves points + 1.
  EXPECT_EQ(val, points + 1) << "one initial point, then one per step call";
  EXPECT_EQ(runSolver(ex.context(), "ode45", opts, spans({}), {}), 0) << "no segment, no check, nothing";
}

TEST(RunSolver, UnknownMethodIsTheUndefinedValueErrorForR) {
  Example ex;
  // Names must match exactly: a capital letter or a trailing blank is enough to make one unknown.
  for (const char* name : {"ODE45", "ode45 ", "rk4", ""}) {
    try {
      runSolver(ex.context(), name, numeric::odeset({}), spans({{0, 1}}), exampleState());
      ADD_FAILURE() << name;
    } catch (const numeric::UndefinedValueError& e) {
      // rfind from position 0 can match only at the very beginning, so this tests the message's
      // prefix.
      EXPECT_EQ(std::string(e.what()).rfind("Undefined value \"r\"", 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find(numeric::methodList()), std::string::npos)
          << "the message lists the registered methods: " << e.what();
    }
  }
}

TEST(RunSolver, PerturbationAtASegmentStartChangesOnlyTheNextSolve) {
  Example ex;
  // This sets state 2, stored as y[1], to 0 at time 5, where the first segment ends and the second
  // starts.
  ex.STATE_PET = {{2, 5, 0, 'a'}};
  std::vector<std::pair<double, double>> starts;  // (time, y2) at every init call
  numeric::OutputFcn fn = [&](double t, const numeric::Vec& y, const std::string& flag) {
    if (flag == "init") starts.emplace_back(t, y[1]);
    return 0;
  };
  runSolver(ex.context(), "ode23", numeric::odeset({{"OutputFcn", fn}}), spans({{0, 5}, {5, 8}}), exampleState());
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0], std::make_pair(0.0, 0.5));
  // Because 'a' replaces the value, exactly 0 is expected whatever the first segment ended with.
  EXPECT_EQ(starts[1], std::make_pair(5.0, 0.0));
}

}  // namespace
}  // namespace qv
