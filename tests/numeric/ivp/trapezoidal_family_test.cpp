// ode23t (the trapezoidal rule) and ode23tb (TR-BDF2), the one-step implicit
// pair: the coefficients, error constants and estimators of each, then one
// suite over both: observed order 2 (fixed steps, and steps and error against
// the tolerance), the interpolant, and backward stiff integration. Their
// stiff reference problems are in implicit_stiff_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "numeric/ivp/stepper_factories.hpp"
#include "numeric/ivp/trapezoidal_formulas.hpp"
#include "numeric/methods.hpp"
#include "test_problems.hpp"
#include "testing/one_step.hpp"
#include "testing/vectors.hpp"

namespace qv::numeric {
namespace {

using qv::testing::leastSquaresSlope;
using qv::testing::vec;

using namespace test_problems;

// y(h) after one step of size h on y' = y from y(0) = 1. The problem is
// linear and its Jacobian exact, so Newton solves the step's equations
// exactly and the difference from e^h is the method's local error.
double oneStepOnGrowth(std::unique_ptr<Stepper> stepper, double h) {
  const OdeSystem grow{[](double, const Vec& y, Vec& dy) { dy = y; },
                       [](double, const Vec&, Mat& J) { J.setIdentity(); }};
  const qv::testing::OneStep one(std::move(stepper), grow, 0, h, vec({1}));
  EXPECT_DOUBLE_EQ(one.stepper->t(), h);
  return one.stepper->y()[0];
}

// ---------------------------------------------------------------------------
// The trapezoidal rule.

TEST(Ode23tCoefficients, ErrorConstantOfOneStepOnExponentialGrowth) {
  // One exact trapezoidal step on y' = y: (y1 - e^h) / h^3 -> 1/12 (y''' = 1).
  for (double h : {1e-2, 2e-3}) {
    const double constant = (oneStepOnGrowth(makeOde23t(), h) - std::exp(h)) / (h * h * h);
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

// The damping step (variable-step BDF2) on y = t^3 (f = 3 t^2, y''' = 6)
// from the exact past values: its local error is exactly its h^3 term, and
// the estimate from f at the three points must be that error, sign and size,
// at any ratio of the step to the one before.
TEST(Ode23tCoefficients, DampingStepEstimateIsItsTrueLocalError) {
  auto y = [](double t) { return t * t * t; };
  auto f = [](double t) { return vec({3 * t * t}); };
  const double t = 0.4, h = 0.1;
  for (double omega : {0.2, 0.5, 1.0, 2.0, 5.0}) {
    const double hPrev = h / omega;
    const Bdf2Step step = bdf2Step(h, hPrev);
    const double yNew = step.a * y(t) - step.b * y(t - hPrev) + step.c * f(t + h)[0];
    const double trueError = yNew - y(t + h);
    Vec est(1);
    bdf2ErrorEstimate(h, hPrev, f(t - hPrev), f(t), f(t + h), est);
    EXPECT_NEAR(est[0], trueError, 1e-12 * std::abs(trueError)) << "omega " << omega;
    // The constant-step BDF2 error constant 2/9 at omega = 1.
    if (omega == 1.0) {
      EXPECT_NEAR(trueError, 2.0 / 9 * h * h * h * 6, 1e-15);
    }
  }
}

// ---------------------------------------------------------------------------
// TR-BDF2.

TEST(Ode23tbCoefficients, GammaGivesBothStagesOneImplicitCoefficient) {
  constexpr double g = kTrBdf2Gamma;
  EXPECT_DOUBLE_EQ(g, 2 - std::sqrt(2.0));
  // The trapezoidal stage over [0, g h] has the implicit coefficient g / 2,
  // the BDF2 stage (1 - g) / (2 - g): this gamma makes them one.
  EXPECT_DOUBLE_EQ(g / 2, (1 - g) / (2 - g));
  EXPECT_NEAR(kTrBdf2D, 1 - 1 / std::sqrt(2.0), 1e-16);
  // The BDF2 stage y1 = A y_g - B y0 + D h f1 through t = 0, g, 1 is exact
  // for 1, t and t^2.
  EXPECT_NEAR(kTrBdf2A - kTrBdf2B, 1, 1e-15);
  EXPECT_NEAR(kTrBdf2A * g + kTrBdf2D, 1, 1e-15);
  EXPECT_NEAR(kTrBdf2A * g * g + 2 * kTrBdf2D, 1, 1e-15);
  EXPECT_NEAR(kTrBdf2ErrorConstant, -0.0404401145198, 1e-12);
}

TEST(Ode23tbCoefficients, ErrorConstantAndEstimatorAgainstOneStep) {
  // y_exact - y_num -> C h^3 y''' with y''' = 1, and the estimator, fed the
  // exact f at 0, gamma h and h, predicts that difference.
  for (double h : {1e-2, 2e-3}) {
    const double trueError = std::exp(h) - oneStepOnGrowth(makeOde23tb(), h);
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

// ---------------------------------------------------------------------------
// Both methods.

struct FamilyCase {
  const char* method;
  double errorSlopeTolerance;  // TR-BDF2's error constant varies more along the run
  double innerPoint;           // where a piecewise interpolant joins (0: it does not)
  double slopeOffset;          // one-sided slopes from points this fraction of h apart
  double slopeTol;             // how far slopes from either side may differ
};

void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.method; }

class TrapezoidalFamily : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(TrapezoidalFamily, GlobalErrorFallsFourfoldWhenTheFixedStepHalves) {
  const char* method = GetParam().method;
  // A tolerance no step can fail, so MaxStep fixes the step; the problem is
  // linear with an exact Jacobian, so Newton solves each step exactly.
  std::vector<double> errs;
  for (int n : {20, 40, 80, 160}) {
    auto res = solveIvp(method, forcedLinear(5), {0, 2}, phi(0),
                        odeset({{"RelTol", 1e2}, {"AbsTol", 1e2}, {"MaxStep", 2.0 / n}}));
    ASSERT_EQ(res.stats.steps, n);
    ASSERT_EQ(res.stats.failed, 0);
    errs.push_back((res.r.row(res.r.rows() - 1).transpose() - phi(2)).cwiseAbs().maxCoeff());
  }
  for (std::size_t k = 0; k + 1 < errs.size(); ++k)
    EXPECT_NEAR(std::log2(errs[k] / errs[k + 1]), 2.0, 0.05) << "halving " << k;
}

TEST_P(TrapezoidalFamily, StepsGrowLikeTolToTheMinusOneThirdAndErrorFollows) {
  const char* method = GetParam().method;
  // Local error ~ h^3 against RelTol: steps ~ tol^(-1/3), and the global error
  // (steps times local error) ~ tol^(2/3).
  std::vector<double> lt, ls, le;
  for (double tol : {1e-4, 1e-5, 1e-6, 1e-7, 1e-8}) {
    auto res = solveIvp(method, expSinAndDecay(), {0, 10}, vec({1, 1}),
                        odeset({{"RelTol", tol}, {"AbsTol", tol * 1e-3}}));
    const double err =
        (res.r.row(res.r.rows() - 1).transpose() - expSinAndDecayExact(10)).cwiseAbs().maxCoeff();
    EXPECT_LT(err, 0.3 * std::pow(tol, 2.0 / 3)) << "tol " << tol;
    lt.push_back(std::log(tol));
    ls.push_back(std::log(double(res.stats.steps)));
    le.push_back(std::log(err));
  }
  EXPECT_NEAR(leastSquaresSlope(lt, ls), -1.0 / 3, 0.03);
  EXPECT_NEAR(leastSquaresSlope(lt, le), 2.0 / 3, GetParam().errorSlopeTolerance);
}

// Runs a few steps of the stepper itself and checks its interpolant over
// each: it reproduces both ends, stays within the local error of the local
// solution, and its slope is continuous from step to step and, for TR-BDF2,
// at the inner point t + gamma h.
TEST_P(TrapezoidalFamily, InterpolantMatchesStepEndsLocalSolutionAndIsC1) {
  const FamilyCase& m = GetParam();
  const OdeSystem sys = expSinAndDecay();
  OdeStats stats;
  Problem problem(sys, stats, nullptr);
  ResolvedOptions opt;
  opt.relTol = 1e-5;
  opt.absTol = 1e-8;
  opt.hmax = 10;
  StepLimits limits(0, 10, opt.hmax);
  auto stepper = makeStepper(m.method);
  ASSERT_TRUE(stepper) << m.method;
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
    const double d = m.slopeOffset * h;
    if (m.innerPoint > 0) {
      const double tg = t0 + m.innerPoint * h;
      EXPECT_LE((slopeAt(tg, d) - slopeAt(tg, -d)).cwiseAbs().maxCoeff(), m.slopeTol)
          << "step " << k;
    }
    // The start slope of this step, from one side, against the end slope of
    // the last step from the other.
    const Vec rightSlope = slopeAt(t0, -d);
    if (k > 0) {
      EXPECT_LE((rightSlope - leftSlope).cwiseAbs().maxCoeff(), m.slopeTol) << "step " << k;
    }
    leftSlope = slopeAt(t1, d);
  }
}

TEST_P(TrapezoidalFamily, StiffDecayBackwardsIsFollowedWithFewSteps) {
  const char* method = GetParam().method;
  // Integrating from t = 2 down to 0 with A's first eigenvalue at +lambda
  // makes the backward problem stiff and stable; an explicit method would
  // need some lambda * 2 / 3 steps. The slow mode grows by about e^2 on the
  // way back, so the error allowed is larger than forward.
  constexpr double lambda = 1e4;
  OdeSystem sys = forcedLinear(-lambda);
  for (double tol : {1e-3, 1e-5}) {
    auto res = solveIvp(method, sys, {2, 0}, phi(2), odeset({{"RelTol", tol}, {"AbsTol", tol * 1e-3}}));
    EXPECT_EQ(res.t.back(), 0);
    EXPECT_LT(res.stats.steps, tol > 1e-4 ? 30 : 100) << "tol " << tol;
    EXPECT_LT((res.r.row(res.r.rows() - 1).transpose() - phi(0)).cwiseAbs().maxCoeff(),
              1.5 * std::pow(tol, 2.0 / 3))
        << "tol " << tol;
    for (std::size_t k = 1; k < res.t.size(); ++k) ASSERT_LT(res.t[k], res.t[k - 1]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    OneStepImplicit, TrapezoidalFamily,
    ::testing::Values(FamilyCase{"ode23t", 0.1, 0, 0.25, 1e-9},
                      FamilyCase{"ode23tb", 0.2, kTrBdf2Gamma, 1e-3, 1e-6}),
    [](const auto& p) { return std::string(p.param.method); });

}  // namespace
}  // namespace qv::numeric
