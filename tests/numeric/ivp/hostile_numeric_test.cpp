// The solvers against extreme options: a step that cannot move t, and steps
// far below any sensible size. Each case ends with an error that says why.
#include <gtest/gtest.h>

#include <string>

#include "numeric/methods.hpp"
#include "numeric/ivp/solve_ivp.hpp"

namespace qv::numeric {
namespace {

OdeSystem decay() {
  return {[](double, const Vec& y, Vec& dy) { dy = -y; }, {}};
}

class ExtremeSteps : public ::testing::TestWithParam<const char*> {};

// At t = 1e17 doubles are 16 apart, so a MaxStep of 1 cannot advance t; before,
// such a step was accepted with t unchanged, for ever.
TEST_P(ExtremeSteps, AStepThatDoesNotAdvanceTimeIsNeverAccepted) {
  for (const std::array<double, 2> span : {std::array<double, 2>{1e17, 1e17 + 4096},
                                           std::array<double, 2>{-1e17, -1e17 - 4096}}) {
    long calls = 0;
    OdeOptions o = odeset({{"MaxStep", 1.0}});
    o.outputFcn = [&calls](double, const Vec&, const std::string&) {
      ++calls;
      return 0;
    };
    try {
      solveIvp(GetParam(), decay(), span, Vec::Ones(1), o);
      ADD_FAILURE() << "a step below the resolution of t was accepted";
    } catch (const SolverError& e) {
      const std::string msg = e.what();
      EXPECT_NE(msg.find("below the resolution of t"), std::string::npos) << msg;
      EXPECT_NE(msg.find("MaxStep = 1 "), std::string::npos) << msg;
      EXPECT_NE(msg.find(GetParam()), std::string::npos) << msg;
    }
    EXPECT_EQ(calls, 1) << "only the start is reported";
  }
}

// MaxStep 1e-300 can move t, but only by 1e-300 a step: each method takes its
// steps without a false reason. The output function stops it after 50 steps.
TEST_P(ExtremeSteps, ATinyMaxStepIsNoFailureOfTheDerivative) {
  long steps = 0;
  OdeOptions o = odeset({{"MaxStep", 1e-300}, {"RelTol", 1e-3}, {"AbsTol", 1e-6}});
  o.outputFcn = [&steps](double, const Vec&, const std::string& flag) {
    if (flag.empty()) ++steps;
    return steps >= 50 ? 1 : 0;
  };
  try {
    const OdeResult r = solveIvp(GetParam(), decay(), {0, 1}, Vec::Ones(1), o);
    EXPECT_EQ(steps, 50);
    EXPECT_GT(r.t.back(), 0.0);
  } catch (const SolverError& e) {
    ADD_FAILURE() << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(EveryMethod, ExtremeSteps,
                         ::testing::Values("ode45", "ode23", "ode113", "ode15s", "ode23s", "ode23t",
                                           "ode23tb"));

}  // namespace
}  // namespace qv::numeric
