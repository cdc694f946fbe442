// ode23tb, TR-BDF2: observed order, the coefficients, error constant and
// estimator, the piecewise cubic Hermite interpolant, stiff reference problems
// with analytic and finite-difference Jacobians, and backward integration.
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

constexpr const char* kMethod = "ode23tb";

using namespace test_problems;

TEST(Ode23tbCoefficients, GammaGivesBothStagesOneImplicitCoefficient) {
  constexpr double g = kTrBdf2Gamma;
  EXPECT_DOUBLE_EQ(g, 2 - std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(kTrBdf2D, g / 2);
  EXPECT_DOUBLE_EQ(kTrBdf2D, (1 - g) / (2 - g));
  EXPECT_NEAR(kTrBdf2D, 1 - 1 / std::sqrt(2.0), 1e-16);
  // The BDF2 stage y1 = A y_g - B y0 + D h f1 through t = 0, g, 1 is exact
  // for 1, t and t^2.
  EXPECT_NEAR(kTrBdf2A - kTrBdf2B, 1, 1e-15);
  EXPECT_NEAR(kTrBdf2A * g + kTrBdf2D, 1, 1e-15);
  EXPECT_NEAR(kTrBdf2A * g * g + 2 * kTrBdf2D, 1, 1e-15);
  EXPECT_NEAR(kTrBdf2ErrorConstant, -0.0404401145198, 1e-12);
}

// One exact TR-BDF2 step of size h on y' = y from y(0) = 1: the problem is
// linear with its exact Jacobian, and no step fails at this tolerance, so
// MaxStep fixes h.
double oneStepOnGrowth(double h) {
  OdeSystem grow{[](double, const Vec& y, Vec& dy) { dy = y; },
                 [](double, const Vec&, Mat& J) { J.setIdentity(); }};
  OdeStats stats;
  Problem problem(grow, stats, nullptr);
  ResolvedOptions opt;
  opt.relTol = 1e2;
  opt.absTol = 1e2;
  opt.hmax = h;
  StepLimits limits(0, 1, h);
  auto stepper = makeOde23tb();
  stepper->start(problem, opt, limits, 0, vec({1}));
  stepper->step();
  EXPECT_DOUBLE_EQ(stepper->t(), h);
  return stepper->y()[0];
}

TEST(Ode23tbCoefficients, ErrorConstantAndEstimatorAgainstOneStep) {
  // y_exact - y_num -> C h^3 y''' with y''' = 1, and the estimator, fed the
  // exact f at 0, gamma h and h, predicts that difference.
  for (double h : {1e-2, 2e-3}) {
    const double trueError = std::exp(h) - oneStepOnGrowth(h);
    EXPECT_NEAR(trueError / (h * h * h) / kTrBdf2ErrorConstant, 1.0, 2 * h) << "h " << h;
    Vec est(1);
    trBdf2ErrorEstimate(h, vec({1}), vec({std::exp(kTrBdf2Gamma * h)}), vec({std::exp(h)}), est);
    EXPECT_NEAR(est[0] / trueError, 1.0, 2 * h) << "h " << h;
  }
}

TEST(Ode23tbCoefficients, EstimatorIsExactForCubics) {
  // y = t^3 from t0: y''' = 6, so the estimate is 6 C h^3 in either direction.
  auto f = [](double t) { return vec({3 * t * t, -3 * t * t}); };
  Vec est(2);
  for (double t0 : {0.0, 0.4, -1.0})
    for (double h : {0.1, -0.3, 1.0}) {
      trBdf2ErrorEstimate(h, f(t0), f(t0 + kTrBdf2Gamma * h), f(t0 + h), est);
      const double expected = 6 * kTrBdf2ErrorConstant * h * h * h;
      EXPECT_NEAR(est[0], expected, 1e-13) << "t0 " << t0 << " h " << h;
      EXPECT_NEAR(est[1], -expected, 1e-13) << "t0 " << t0 << " h " << h;
    }
}

// Runs a few steps of the stepper itself and checks its interpolant over
// each: it reproduces both ends, stays within the local error of the local
// solution, and its slope is continuous at the inner point t + gamma h and
// from step to step.
TEST(Ode23tbInterpolant, MatchesStepEndsLocalSolutionAndIsC1) {
  const OdeSystem sys = expSinAndDecay();
  OdeStats stats;
  Problem problem(sys, stats, nullptr);
  ResolvedOptions opt;
  opt.relTol = 1e-5;
  opt.absTol = 1e-8;
  opt.hmax = 10;
  StepLimits limits(0, 10, opt.hmax);
  auto stepper = makeOde23tb();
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
    const double tg = t0 + kTrBdf2Gamma * h;
    EXPECT_LE((slopeAt(tg, 1e-3 * h) - slopeAt(tg, -1e-3 * h)).cwiseAbs().maxCoeff(), 1e-6)
        << "step " << k;
    // The start slope of this step, from one side, against the end slope of
    // the last step from the other.
    const Vec rightSlope = slopeAt(t0, -1e-3 * h);
    if (k > 0) {
      EXPECT_LE((rightSlope - leftSlope).cwiseAbs().maxCoeff(), 1e-6) << "step " << k;
    }
    leftSlope = slopeAt(t1, 1e-3 * h);
  }
}

// Robertson to 4e5 and van der Pol (mu = 1000) to 3000 against the tight
// references of stiff_problems.hpp, with the Jacobian analytic or by differences.
class Ode23tbStiff : public ::testing::TestWithParam<stiff::ReferenceCase> {};

TEST_P(Ode23tbStiff, MeetsTheReferenceWithinABoundedWork) {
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
    {"robertson", 1e-3, true, 335, 1310, 2.1e-2},
    {"robertson", 1e-4, true, 320, 1240, 2.2e-3},
    {"robertson", 1e-5, true, 600, 2260, 5.4e-4},
    {"robertson", 1e-6, true, 1150, 4240, 1.3e-4},
    {"vdp", 1e-3, true, 700, 3560, 3.8e-2},
    {"vdp", 1e-4, true, 1470, 5320, 1.8e-2},
    {"vdp", 1e-5, true, 3170, 10930, 3.6e-3},
    {"vdp", 1e-6, true, 6900, 23300, 7.3e-4},
    {"robertson", 1e-3, false, 335, 1340, 2.1e-2},
    {"robertson", 1e-6, false, 1150, 4280, 1.3e-4},
    {"vdp", 1e-4, false, 1470, 5450, 1.8e-2},
};

INSTANTIATE_TEST_SUITE_P(ReferenceProblems, Ode23tbStiff, ::testing::ValuesIn(kStiffCases),
                         stiff::caseName);

TEST(Ode23tbBackward, StiffDecayTowardsTheStartIsFollowedWithFewSteps) {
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
