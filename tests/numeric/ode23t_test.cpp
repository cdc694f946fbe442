// ode23t, the trapezoidal rule: observed order, error constant and estimator,
// the free interpolant, stiff reference problems with analytic and
// finite-difference Jacobians, and backward integration.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "numeric/ivp/trapezoidal_formulas.hpp"
#include "numeric/methods.hpp"
#include "numeric/ivp/stepper_factories.hpp"
#include "stiff_problems.hpp"
#include "test_problems.hpp"
#include "testing/vectors.hpp"

namespace qv::numeric {
namespace {

using qv::testing::vec;

constexpr const char* kMethod = "ode23t";

using namespace test_problems;

TEST(Ode23tCoefficients, ErrorConstantOfOneStepOnExponentialGrowth) {
  // One exact trapezoidal step on y' = y: (y1 - e^h) / h^3 -> 1/12 (y''' = 1).
  OdeSystem grow{[](double, const Vec& y, Vec& dy) { dy = y; },
                 [](double, const Vec&, Mat& J) { J.setIdentity(); }};
  for (double h : {1e-2, 2e-3}) {
    OdeStats stats;
    Problem problem(grow, stats, nullptr);
    ResolvedOptions opt;
    opt.relTol = 1e2;
    opt.absTol = 1e2;
    opt.hmax = h;
    StepLimits limits(0, 1, h);
    auto stepper = makeOde23t();
    stepper->start(problem, opt, limits, 0, vec({1}));
    stepper->step();
    ASSERT_DOUBLE_EQ(stepper->t(), h);
    const double constant = (stepper->y()[0] - std::exp(h)) / (h * h * h);
    EXPECT_NEAR(constant / kTrErrorConstant, 1.0, 2 * h) << "h " << h;
  }
}

TEST(Ode23tCoefficients, EstimatorIsExactForCubicsAtAnySpacing) {
  // y = t^3: f = 3 t^2, y''' = 6, so the estimate is h^3 / 2 whatever the
  // three points and their order.
  auto f = [](double t) { return vec({3 * t * t, -3 * t * t}); };
  Vec est(2);
  struct Points {
    double h, ta, tb, tc;
  };
  for (const Points& p : {Points{0.1, -0.07, 0, 0.1}, Points{0.4, 0, 0.2, 0.4},
                          Points{-0.3, 0.5, 0.2, -0.1}, Points{0.25, 0.25, -1, 0}}) {
    trapezoidErrorEstimate(p.h, p.ta, f(p.ta), p.tb, f(p.tb), p.tc, f(p.tc), est);
    const double expected = p.h * p.h * p.h / 2;
    EXPECT_NEAR(est[0], expected, 1e-14) << "h " << p.h;
    EXPECT_NEAR(est[1], -expected, 1e-14) << "h " << p.h;
  }
}

TEST(Ode23tCoefficients, EstimatorMatchesTheTrueLocalErrorWithUnequalHistory) {
  // y' = y, previous point 0.7 h back: estimate / (y_num - y_exact) -> 1.
  for (double h : {1e-2, 1e-3}) {
    const double hp = 0.7 * h;
    Vec est(1);
    trapezoidErrorEstimate(h, -hp, vec({std::exp(-hp)}), 0, vec({1}), h, vec({std::exp(h)}), est);
    const double trueError = (1 + h / 2) / (1 - h / 2) - std::exp(h);
    EXPECT_NEAR(est[0] / trueError, 1.0, 3 * h) << "h " << h;
  }
}

// Runs a few steps of the stepper itself and checks its interpolant over
// each: it reproduces both ends, stays within the local error of the local
// solution, and its slope is continuous from step to step.
TEST(Ode23tInterpolant, MatchesStepEndsLocalSolutionAndIsC1) {
  const OdeSystem sys = expSinAndDecay();
  OdeStats stats;
  Problem problem(sys, stats, nullptr);
  ResolvedOptions opt;
  opt.relTol = 1e-5;
  opt.absTol = 1e-8;
  opt.hmax = 10;
  StepLimits limits(0, 10, opt.hmax);
  auto stepper = makeOde23t();
  stepper->start(problem, opt, limits, 0, vec({1, 1}));
  Vec a(2), b(2), c(2), q(2);
  // Slope at t from the interpolant on one side of t: the side of t - d.
  auto slopeAt = [&](double t, double d) {
    stepper->interpolate(t, a);
    stepper->interpolate(t - d, b);
    stepper->interpolate(t - 2 * d, c);
    return Vec((3 * a - 4 * b + c) / (2 * d));
  };
  Vec leftSlope(2);
  for (int k = 0; k < 40; ++k) {
    const double t0 = stepper->t();
    const Vec y0 = stepper->y();
    stepper->step();
    const double t1 = stepper->t();
    const double h = t1 - t0;
    stepper->interpolate(t0, q);
    EXPECT_LE((q - y0).cwiseAbs().maxCoeff(), 1e-15) << "step " << k;
    stepper->interpolate(t1, q);
    EXPECT_LE((q - stepper->y()).cwiseAbs().maxCoeff(), 1e-14) << "step " << k;
    for (double s : {0.3, 0.7}) {
      const double t = t0 + s * h;
      stepper->interpolate(t, q);
      const Vec local = vec({y0[0] * std::exp(std::sin(t) - std::sin(t0)), 1 / (1 / y0[1] + t - t0)});
      EXPECT_LE((q - local).cwiseAbs().maxCoeff(), 2 * opt.relTol * local.cwiseAbs().maxCoeff())
          << "step " << k << " s " << s;
    }
    // The start slope of this step, from one side, against the end slope of
    // the last step from the other.
    const Vec rightSlope = slopeAt(t0, -0.25 * h);
    if (k > 0) {
      EXPECT_LE((rightSlope - leftSlope).cwiseAbs().maxCoeff(), 1e-9) << "step " << k;
    }
    leftSlope = slopeAt(t1, 0.25 * h);
  }
}

// Robertson to 4e5 and van der Pol (mu = 1000) to 3000 against the tight
// references of stiff_problems.hpp, with the Jacobian analytic or by differences.
class Ode23tStiff : public ::testing::TestWithParam<stiff::ReferenceCase> {};

TEST_P(Ode23tStiff, MeetsTheReferenceWithinABoundedWork) {
  const stiff::ReferenceCase& c = GetParam();
  const stiff::ReferenceRun run = stiff::solveReferenceCase(kMethod, c);
  const OdeResult& res = run.result;
  EXPECT_LE(run.relError, c.maxRelError);
  EXPECT_LE(res.stats.steps, c.maxSteps);
  EXPECT_LE(res.stats.fevals, c.maxFevals);
  // The Jacobian is kept from step to step, not re-formed on every one.
  EXPECT_LE(5 * res.stats.jacobians, res.stats.steps);
  EXPECT_EQ(res.t.back(), run.tf);
}

// Bounds about 1.3 times the work and 3 times the error observed. The error
// is global: an order-2 method's grows like RelTol^(2/3).
const stiff::ReferenceCase kStiffCases[] = {
    {"robertson", 1e-3, true, 220, 450, 1.2e-2},
    {"robertson", 1e-4, true, 400, 900, 2e-3},
    {"robertson", 1e-5, true, 760, 1750, 7e-4},
    {"robertson", 1e-6, true, 1460, 3300, 2e-4},
    {"vdp", 1e-3, true, 870, 2450, 7e-2},
    {"vdp", 1e-4, true, 1860, 4200, 2.2e-2},
    {"vdp", 1e-5, true, 4050, 8600, 4.5e-3},
    {"vdp", 1e-6, true, 8800, 18500, 9e-4},
    {"robertson", 1e-3, false, 220, 480, 1.2e-2},
    {"robertson", 1e-6, false, 1460, 3330, 2e-4},
    {"vdp", 1e-4, false, 1860, 4400, 2.2e-2},
};

INSTANTIATE_TEST_SUITE_P(ReferenceProblems, Ode23tStiff, ::testing::ValuesIn(kStiffCases),
                         stiff::caseName);

TEST(Ode23tBackward, StiffDecayTowardsTheStartIsFollowedWithFewSteps) {
  // Integrating from t = 2 down to 0 with A's first eigenvalue at +lambda
  // makes the backward problem stiff and stable; an explicit method would
  // need some lambda * 2 / 3 steps. The slow mode grows by about e^2 on the
  // way back, so the error allowed is larger than forward.
  constexpr double lambda = 1e4;
  OdeSystem sys = forcedLinear(-lambda);
  for (double tol : {1e-3, 1e-5}) {
    auto res = solveIvp(kMethod, sys, {2, 0}, phi(2), odeset({{"RelTol", tol}, {"AbsTol", tol * 1e-3}}));
    EXPECT_EQ(res.t.back(), 0);
    EXPECT_LT(res.stats.steps, tol > 1e-4 ? 30 : 100) << "tol " << tol;
    EXPECT_LT((res.r.row(res.r.rows() - 1).transpose() - phi(0)).cwiseAbs().maxCoeff(),
              1.5 * std::pow(tol, 2.0 / 3))
        << "tol " << tol;
    for (std::size_t k = 1; k < res.t.size(); ++k) ASSERT_LT(res.t[k], res.t[k - 1]);
  }
}

}  // namespace
}  // namespace qv::numeric
