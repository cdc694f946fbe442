// The implicit methods on the program's stiff example (240 h under 12:12
// light/dark, the transfer rates times 1000) with MaxStep 24 and MaxStep Inf:
// as RelTol loosens from 1e-7 to 1e-2 the accepted steps and f-evaluations
// fall (within 2 %), and the state at 240 h stays within a small multiple of
// RelTol^(2/3) of a tight-tolerance reference (ode15s at RelTol 1e-11).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>

#include "numeric/methods.hpp"
#include "run/callbacks.hpp"
#include "testing/example_context.hpp"
#include "testing/tolerance_sweep.hpp"
#include "testing/vectors.hpp"

namespace qv {
namespace {

struct StiffExampleCase {
  const char* method;
  double maxStep;
};

void PrintTo(const StiffExampleCase& c, std::ostream* os) { *os << c.method << " MaxStep " << c.maxStep; }

constexpr double kAbsPerRel = 1e-3;  // AbsTol = 1e-3 RelTol, as the example's settings

numeric::Vec solveStiffExample(const std::string& method, double relTol, double absTol, double maxStep,
                               numeric::OdeStats* stats) {
  RunContext ctx;
  testing::setUpExample(ctx, true);
  const numeric::OdeSystem sys = bindCallbacks(ctx).system;
  const numeric::OdeResult res =
      numeric::solveIvp(method, sys, {0, 240}, testing::exampleState(),
                        numeric::odeset({{"RelTol", relTol}, {"AbsTol", absTol}, {"MaxStep", maxStep}}),
                        nullptr, numeric::StateRows::kLast);
  if (stats) *stats = res.stats;
  return testing::lastRow(res.r);
}

const numeric::Vec& reference() {
  static const numeric::Vec ref = solveStiffExample("ode15s", 1e-11, 1e-14, 1, nullptr);
  return ref;
}

class StiffExampleTolerance : public ::testing::TestWithParam<StiffExampleCase> {};

TEST_P(StiffExampleTolerance, WorkFallsAsRelTolLoosensAndErrorFollowsIt) {
  const StiffExampleCase& c = GetParam();
  const numeric::Vec& ref = reference();
  char label[40];
  std::snprintf(label, sizeof label, "%s MaxStep %g", c.method, c.maxStep);
  testing::expectWorkFallsAndErrorFollows(label, [&](double relTol) {
    testing::SweepPoint p{};
    const numeric::Vec y = solveStiffExample(c.method, relTol, kAbsPerRel * relTol, c.maxStep, &p.stats);
    p.error = testing::relativeError(y, ref, kAbsPerRel);
    return p;
  });
}

constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    ImplicitMethods, StiffExampleTolerance,
    ::testing::Values(StiffExampleCase{"ode15s", 24}, StiffExampleCase{"ode15s", kInf},
                      StiffExampleCase{"ode23s", 24}, StiffExampleCase{"ode23s", kInf},
                      StiffExampleCase{"ode23t", 24}, StiffExampleCase{"ode23t", kInf},
                      StiffExampleCase{"ode23tb", 24}, StiffExampleCase{"ode23tb", kInf}),
    [](const auto& p) {
      return std::string(p.param.method) + (std::isinf(p.param.maxStep) ? "_MaxStepInf" : "_MaxStep24");
    });

}  // namespace
}  // namespace qv
