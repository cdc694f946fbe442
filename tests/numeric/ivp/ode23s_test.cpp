// ode23s, the modified Rosenbrock (2,3) pair of Shampine & Reichelt (1997):
// its stability function and local orders, order 2 in fixed and adaptive
// steps, the stiff Robertson and van der Pol problems against tight
// references, the work per step, the time derivative at jumps in t, and
// integration backwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <memory>
#include <string>
#include <vector>

#include "numeric/methods.hpp"
#include "numeric/ivp/stepper_factories.hpp"
#include "numeric/stiff_problems.hpp"
#include "testing/vectors.hpp"

namespace qv::numeric {
namespace {

using qv::testing::vec;
using qv::testing::lastRow;
using qv::testing::logLogSlope;



// Every step is h: MaxStep = h, and an error test so loose that no step is
// rejected or lengthened. Needs an analytic Jacobian: the huge AbsTol would
// also set the scale of finite-difference increments.
OdeOptions fixedStep(double h, int refine = 1) {
  return odeset({{"MaxStep", h}, {"RelTol", 0.1}, {"AbsTol", 1e30}, {"Refine", double(refine)}});
}

// One accepted step of length h from (t0, y0), through the stepper itself.
struct OneStep {
  OneStep(const OdeSystem& sys, double t0, const Vec& y0, double h)
      : problem(sys, stats, nullptr), limits(t0, t0 + h, std::abs(h)), stepper(makeOde23s()) {
    opt.relTol = 0.1;
    opt.absTol = 1e30;
    opt.hmax = std::abs(h);
    stepper->start(problem, opt, limits, t0, y0);
    stepper->step();
  }
  Vec at(double t) const {
    Vec out(stepper->y().size());
    stepper->interpolate(t, out);
    return out;
  }
  OdeStats stats;
  Problem problem;
  ResolvedOptions opt;
  StepLimits limits;
  std::unique_ptr<Stepper> stepper;
};

// Nonlinear and non-autonomous, with solution y = 2 + cos t:
// y' = -y^2 + (2 + cos t)^2 - sin t. jacShift perturbs the Jacobian.
double exactCos(double t) { return 2 + std::cos(t); }
OdeSystem cosProblem(double jacShift = 0) {
  return {[](double t, const Vec& y, Vec& dy) {
            dy.resize(1);
            dy[0] = -y[0] * y[0] + exactCos(t) * exactCos(t) - std::sin(t);
          },
          [jacShift](double, const Vec& y, Mat& J) { J(0, 0) = -2 * y[0] + jacShift; }};
}

// Prothero & Robinson: y' = lambda (y - sin t) + cos t, solution sin t when
// y(t0) = sin t0, stiff for lambda << 0.
OdeSystem protheroRobinson(double lambda) {
  return {[lambda](double t, const Vec& y, Vec& dy) {
            dy.resize(1);
            dy[0] = lambda * (y[0] - std::sin(t)) + std::cos(t);
          },
          [lambda](double, const Vec&, Mat& J) { J(0, 0) = lambda; }};
}

double maxErrorAgainst(const OdeResult& res, double (*exact)(double)) {
  double err = 0;
  for (std::size_t k = 0; k < res.t.size(); ++k)
    err = std::max(err, std::abs(res.r(Eigen::Index(k), 0) - exact(res.t[k])));
  return err;
}

// ---------------------------------------------------------------------------
// The formula.

// One step on y' = lambda y with h = 1 multiplies y by R(lambda), the
// stability function (1 + (1 - 2d) z) / (1 - d z)^2, d = 1 / (2 + sqrt 2).
// A complex z = a + ib acts on the real pair (u, v) as [[a, -b], [b, a]].
TEST(Ode23sFormula, StabilityFunctionIsLStable) {
  const double d = 1 / (2 + std::sqrt(2.0));
  auto stability = [d](std::complex<double> z) {
    return (1.0 + (1 - 2 * d) * z) / ((1.0 - d * z) * (1.0 - d * z));
  };
  const std::complex<double> cases[] = {{-0.5, 0}, {-10, 0}, {-1e3, 0}, {-1e6, 0}, {-1e10, 0},
                                        {0, 2},    {0, 100}, {0, 1e5},  {-1, 3},   {-50, 2e3}};
  for (const auto z : cases) {
    const double a = z.real(), b = z.imag();
    const OdeSystem linear{[a, b](double, const Vec& y, Vec& dy) {
                             dy.resize(2);
                             dy << a * y[0] - b * y[1], b * y[0] + a * y[1];
                           },
                           [a, b](double, const Vec&, Mat& J) { J << a, -b, b, a; }};
    OneStep one(linear, 0, vec({1, 0}), 1);
    ASSERT_EQ(one.stepper->t(), 1);
    const std::complex<double> r(one.stepper->y()[0], one.stepper->y()[1]);
    const std::complex<double> expected = stability(z);
    EXPECT_LT(std::abs(r - expected), 1e-13 * std::max(1.0, std::abs(expected))) << "z = " << z;
    if (a == 0) {
      EXPECT_LE(std::abs(r), 1 + 1e-15) << "z = " << z;
    }
    if (z == -1e10) {
      EXPECT_LT(std::abs(r), 1e-9) << "R(z) -> 0 as z -> -inf";
    }
  }
}

// From a point on the solution: the new value has local error O(h^3) (order
// 2), also with a wrong Jacobian (a W-method); the interpolant is O(h^3) at
// s = 0.4 and ends exactly on the step. The problem depends on t, so the
// order also needs the time-derivative term.
TEST(Ode23sFormula, LocalOrderOfTheStepAndTheInterpolant) {
  constexpr double t0 = 0.7;
  for (double jacShift : {0.0, 0.7, 5.0}) {
    std::vector<double> hs, stepErr, midErr;
    for (double h : {0.04, 0.02, 0.01, 0.005}) {
      OneStep one(cosProblem(jacShift), t0, vec({exactCos(t0)}), h);
      ASSERT_EQ(one.stepper->t(), t0 + h);
      EXPECT_EQ(one.stepper->tPrev(), t0);
      EXPECT_EQ(one.at(t0 + h)[0], one.stepper->y()[0]);
      EXPECT_EQ(one.at(t0)[0], exactCos(t0));
      hs.push_back(h);
      stepErr.push_back(std::abs(one.stepper->y()[0] - exactCos(t0 + h)));
      midErr.push_back(std::abs(one.at(t0 + 0.4 * h)[0] - exactCos(t0 + 0.4 * h)));
    }
    EXPECT_NEAR(logLogSlope(hs, stepErr), 3, 0.15) << "Jacobian shifted by " << jacShift;
    if (jacShift == 0) {
      EXPECT_NEAR(logLogSlope(hs, midErr), 3, 0.15);
    }
  }
}

// ---------------------------------------------------------------------------
// Order 2 in use.

// In fixed steps the global error, at the steps and at the interpolated
// points, falls by 4 when h halves, also for a very stiff problem (no order
// reduction).
TEST(Ode23sSolver, FixedStepGlobalErrorIsSecondOrder) {
  struct Case {
    const char* name;
    OdeSystem sys;
    double y0;
    double (*exact)(double);
  };
  const Case cases[] = {
      {"cos", cosProblem(), 3, exactCos},
      {"Prothero-Robinson -1e2", protheroRobinson(-1e2), 0, [](double t) { return std::sin(t); }},
      {"Prothero-Robinson -1e6", protheroRobinson(-1e6), 0, [](double t) { return std::sin(t); }},
  };
  constexpr double kSpan = 6.4;
  constexpr int kRefine = 4;
  for (const Case& c : cases) {
    std::vector<double> atSteps, between;
    for (double h : {0.1, 0.05, 0.025, 0.0125}) {
      auto res = solveIvp("ode23s", c.sys, {0, kSpan}, vec({c.y0}), fixedStep(h, kRefine));
      ASSERT_EQ(res.stats.steps, std::lround(kSpan / h)) << c.name;
      ASSERT_EQ(res.stats.failed, 0) << c.name;
      double e = 0, eb = 0;
      for (std::size_t k = 0; k < res.t.size(); ++k) {
        const double d = std::abs(res.r(Eigen::Index(k), 0) - c.exact(res.t[k]));
        double& worst = k % kRefine == 0 ? e : eb;
        worst = std::max(worst, d);
      }
      atSteps.push_back(e);
      between.push_back(eb);
    }
    for (std::size_t k = 1; k < atSteps.size(); ++k) {
      EXPECT_NEAR(std::log2(atSteps[k - 1] / atSteps[k]), 2, 0.1) << c.name;
      EXPECT_NEAR(std::log2(between[k - 1] / between[k]), 2, 0.1) << c.name;
    }
  }
}

// Adaptive steps: the error estimate is O(h^3), so the number of steps grows
// like RelTol^(-1/3), and the error falls like steps^(-2). With and without
// an analytic Jacobian.
TEST(Ode23sSolver, StepsGrowLikeTheCubeRootOfTheTolerance) {
  const std::vector<double> tols = {1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8};
  for (bool analytic : {true, false}) {
    OdeSystem sys = cosProblem();
    if (!analytic) sys.jacobian = {};
    std::vector<double> steps, errs;
    for (double tol : tols) {
      auto res = solveIvp("ode23s", sys, {0, 20}, vec({3.0}),
                          odeset({{"RelTol", tol}, {"AbsTol", tol}, {"MaxStep", INFINITY}}));
      steps.push_back(static_cast<double>(res.stats.steps));
      errs.push_back(maxErrorAgainst(res, exactCos));
    }
    EXPECT_NEAR(logLogSlope(tols, steps), -1.0 / 3, 0.03) << (analytic ? "analytic" : "numerical");
    EXPECT_NEAR(logLogSlope(steps, errs), -2, 0.15) << (analytic ? "analytic" : "numerical");
  }
}

// ---------------------------------------------------------------------------
// Stiff reference problems (the table over every implicit method is in
// implicit_stiff_test.cpp): Robertson's chemical kinetics, and van der Pol
// with mu = 1000 on [0, 3000] (two relaxation oscillations).
using stiff::kVanDerPolStart;

OdeSystem vanDerPol1000(bool analytic) { return stiff::vanDerPol(analytic); }

// ---------------------------------------------------------------------------
// Work per step.

// A Jacobian at every step point and none on a rejection; one factorization
// per attempt (W changes with h), three solves per attempt; f twice per
// attempt and once at the start; df/dt by a difference once per step, and
// again on a rejection whose smaller step changes the increment.
TEST(Ode23sWork, OneJacobianPerStepAndOneFactorizationPerAttempt) {
  auto res = solveIvp("ode23s", vanDerPol1000(true), {0, 3000}, kVanDerPolStart,
                      odeset({{"RelTol", 1e-4}}));
  const OdeStats& s = res.stats;
  ASSERT_GT(s.failed, 0) << "the check needs rejected steps";
  EXPECT_EQ(s.jacobians, s.steps);
  EXPECT_EQ(s.lus, s.steps + s.failed);
  EXPECT_EQ(s.solves, 3 * s.lus);
  EXPECT_GE(s.fevals, 1 + s.steps + 2 * (s.steps + s.failed));
  EXPECT_LE(s.fevals, 1 + 3 * (s.steps + s.failed));

  const OdeSystem numeric = vanDerPol1000(false);
  auto fd = solveIvp("ode23s", numeric, {0, 3000}, kVanDerPolStart, odeset({{"RelTol", 1e-4}}));
  const long n = 2;
  EXPECT_EQ(fd.stats.jacobians, fd.stats.steps);
  EXPECT_GE(fd.stats.fevals, 1 + fd.stats.steps * (1 + n) + 2 * (fd.stats.steps + fd.stats.failed));
  EXPECT_NEAR(double(fd.stats.steps), double(s.steps), 0.05 * double(s.steps));
}

// A df/dt given with the system replaces the difference in t: on an
// autonomous system (df/dt = 0, which the difference also finds exactly) the
// steps are the same, one evaluation fewer per step; on a forced one the
// answer is as accurate for less work.
TEST(Ode23sTime, GivenTimeDerivativeReplacesTheDifference) {
  const auto opts = odeset({{"RelTol", 1e-4}});
  OdeSystem withDfdt = vanDerPol1000(true);
  withDfdt.dfdt = [](double, const Vec&, Vec& T) { T.setZero(); };
  const auto diff = solveIvp("ode23s", vanDerPol1000(true), {0, 3000}, kVanDerPolStart, opts);
  const auto given = solveIvp("ode23s", withDfdt, {0, 3000}, kVanDerPolStart, opts);
  EXPECT_EQ(given.t, diff.t);
  EXPECT_EQ(given.r, diff.r);
  EXPECT_EQ(given.stats.fevals, 1 + 2 * (given.stats.steps + given.stats.failed));
  EXPECT_GE(diff.stats.fevals, given.stats.fevals + diff.stats.steps);

  // y' = -50 (y - sin t) + cos t, y(0) = 1: y = sin t + exp(-50 t).
  OdeSystem forced{[](double t, const Vec& y, Vec& dy) { dy[0] = -50 * (y[0] - std::sin(t)) + std::cos(t); },
                   [](double, const Vec&, Mat& J) { J(0, 0) = -50; }};
  const auto fdiff = solveIvp("ode23s", forced, {0, 10}, vec({1.0}), opts);
  forced.dfdt = [](double t, const Vec&, Vec& T) { T[0] = 50 * std::cos(t) - std::sin(t); };
  const auto fgiven = solveIvp("ode23s", forced, {0, 10}, vec({1.0}), opts);
  const double exact = std::sin(10.0) + std::exp(-500.0);
  EXPECT_LT(std::abs(lastRow(fgiven.r)[0] - exact), 2 * std::abs(lastRow(fdiff.r)[0] - exact) + 1e-6);
  EXPECT_LT(fgiven.stats.fevals, fdiff.stats.fevals);
}

// ---------------------------------------------------------------------------
// Jumps in t, direction, failures.

// y' = -y + u(t), u jumping exactly at the start, y(t0) = 1 = u on the side
// the solve goes to: y stays 1. The time derivative is differenced into the
// step, so it sees no jump and the solution is exact without a rejection, in
// either direction. A difference looking back across the jump would put a
// term of size jump / increment into every stage.
// Far from t = 0 the increment of the difference in t, sqrt(eps) |t|, is
// larger than the steps near a jump of the forcing. It must follow the step
// actually attempted: a difference kept from a rejected longer attempt
// reaches across the jump, and its meaningless df/dt, growing with the jump,
// would spoil the retries. y' = -(y - A H(t - t0 - 1.2)) from t0 = 1e7.
TEST(Ode23sTime, TimeIncrementFollowsTheStepAttempted) {
  constexpr double t0 = 1e7;
  auto failedFor = [&](double A) {
    const OdeSystem sys{[=](double t, const Vec& y, Vec& dy) { dy[0] = -(y[0] - (t >= t0 + 1.2 ? A : 0.0)); },
                        [](double, const Vec&, Mat& J) { J(0, 0) = -1; }};
    const auto res = solveIvp("ode23s", sys, {t0, t0 + 3}, vec({0.0}), odeset({{"RelTol", 1e-3}, {"AbsTol", 1e-6}}));
    EXPECT_NEAR(lastRow(res.r)[0], A * (1 - std::exp(-1.8)), 2e-3 * A) << "jump " << A;
    return res.stats.failed;
  };
  // The jump costs some rejections; a hundredfold jump only a few more.
  EXPECT_LE(failedFor(100) - failedFor(1), 10);
}

TEST(Ode23sTime, StartingOnAJumpInTIsHarmless) {
  constexpr double kJump = 2;
  for (double tdir : {1.0, -1.0}) {
    for (bool analytic : {true, false}) {
      OdeSystem sys{[tdir](double t, const Vec& y, Vec& dy) {
                      dy.resize(1);
                      dy[0] = -y[0] + (tdir * (t - kJump) >= 0 ? 1.0 : 40.0);
                    },
                    [](double, const Vec&, Mat& J) { J(0, 0) = -1; }};
      if (!analytic) sys.jacobian = {};
      auto res =
          solveIvp("ode23s", sys, {kJump, kJump + tdir * 3}, vec({1}), odeset({{"RelTol", 1e-6}}));
      EXPECT_EQ(res.stats.failed, 0) << "direction " << tdir;
      for (std::size_t k = 0; k < res.t.size(); ++k)
        EXPECT_NEAR(res.r(Eigen::Index(k), 0), 1, 1e-14)
            << "direction " << tdir << " t = " << res.t[k];
    }
  }
}

// y' = -y + u(t) with a forcing switched on over [1.5, 4.25) (a schedule):
// the solver steps through both jumps and keeps to the exact solution.
TEST(Ode23sTime, StepsThroughJumpsInTheForcing) {
  constexpr double kOn = 1.5, kOff = 4.25;
  const OdeSystem sys{[](double t, const Vec& y, Vec& dy) {
                        dy.resize(1);
                        dy[0] = -y[0] + (t >= kOn && t < kOff ? 1.0 : 0.0);
                      },
                      [](double, const Vec&, Mat& J) { J(0, 0) = -1; }};
  auto exact = [](double t) {
    if (t < kOn) return std::exp(-t);
    const double atOff = std::exp(-kOff) + 1 - std::exp(kOn - kOff);
    if (t < kOff) return std::exp(-t) + 1 - std::exp(kOn - t);
    return atOff * std::exp(kOff - t);
  };
  for (double tol : {1e-3, 1e-6}) {
    auto res = solveIvp("ode23s", sys, {0, 8}, vec({1}),
                        odeset({{"RelTol", tol}, {"AbsTol", 1e-3 * tol}}));
    double err = 0;
    for (std::size_t k = 0; k < res.t.size(); ++k)
      err = std::max(err, std::abs(res.r(Eigen::Index(k), 0) - exact(res.t[k])));
    EXPECT_LT(err, 10 * tol) << "RelTol " << tol;
    // Each jump costs about log2(h / h_needed) rejections, h_needed ~ RelTol.
    EXPECT_LT(res.stats.failed, 2 * (std::log2(1 / tol) + 4)) << "RelTol " << tol;
  }
}

// Mirroring time (w(t) = y(-t), w' = -f(-t, w)) turns a forward solve into a
// backward one; with the Jacobian given, every step of the backward solve
// mirrors the forward one to rounding. The problem is stiff in both directions
// and depends on t. With finite differences (one-sided, so not mirrored) the
// backward solve still meets the tolerance at a similar cost.
TEST(Ode23sDirection, BackwardSolveMirrorsTheForwardOne) {
  const OdeSystem forward = protheroRobinson(-1e3);
  const OdeSystem backward{[f = forward.f](double t, const Vec& w, Vec& dw) {
                             f(-t, w, dw);
                             dw = -dw;
                           },
                           [jac = forward.jacobian](double t, const Vec& w, Mat& J) {
                             jac(-t, w, J);
                             J = -J;
                           }};
  const auto opts = odeset({{"RelTol", 1e-5}, {"AbsTol", 1e-8}});
  const Vec y0 = vec({std::sin(0.5)});
  auto fw = solveIvp("ode23s", forward, {0.5, 6}, y0, opts);
  auto bw = solveIvp("ode23s", backward, {-0.5, -6}, y0, opts);
  ASSERT_EQ(fw.t.size(), bw.t.size());
  EXPECT_EQ(fw.stats.failed, bw.stats.failed);
  for (std::size_t k = 0; k < fw.t.size(); ++k) {
    EXPECT_NEAR(bw.t[k], -fw.t[k], 1e-15 * std::abs(fw.t[k]));
    EXPECT_NEAR(bw.r(Eigen::Index(k), 0), fw.r(Eigen::Index(k), 0), 1e-15);
  }
  EXPECT_LT(std::abs(lastRow(fw.r)[0] - std::sin(6.0)), 1e-4);

  OdeSystem backwardFd = backward;
  backwardFd.jacobian = {};
  auto fd = solveIvp("ode23s", backwardFd, {-0.5, -6}, y0, opts);
  EXPECT_LT(std::abs(lastRow(fd.r)[0] - std::sin(6.0)), 1e-4);
  EXPECT_NEAR(double(fd.stats.steps), double(fw.stats.steps), 0.05 * double(fw.stats.steps));
}

// Backwards on a problem with a known solution, without a Jacobian; the error
// bound is that of an order-2 method controlling the error per step.
TEST(Ode23sDirection, BackwardSolveMeetsTheTolerance) {
  const OdeSystem sys{[](double t, const Vec& y, Vec& dy) { dy = std::cos(t) * y; }, {}};
  for (double tol : {1e-4, 1e-7}) {
    auto res = solveIvp("ode23s", sys, {5, -2}, vec({std::exp(std::sin(5.0))}),
                        odeset({{"RelTol", tol}, {"AbsTol", 1e-3 * tol}, {"Refine", 3.0}}));
    double err = 0;
    for (std::size_t k = 0; k < res.t.size(); ++k)
      err = std::max(err, std::abs(res.r(Eigen::Index(k), 0) - std::exp(std::sin(res.t[k]))));
    EXPECT_LT(err, 3 * std::cbrt(tol * tol)) << "RelTol " << tol;
    EXPECT_EQ(res.t.back(), -2);
  }
}

TEST(Ode23sFailure, NonFiniteJacobianIsAnErrorNamingTheTime) {
  const OdeSystem sys{[](double, const Vec& y, Vec& dy) { dy = -y; },
                      [](double t, const Vec&, Mat& J) { J(0, 0) = t < 1 ? -1 : std::nan(""); }};
  try {
    solveIvp("ode23s", sys, {0, 2}, vec({1}), odeset({}));
    FAIL() << "expected a solver error";
  } catch (const SolverError& e) {
    const std::string msg = e.what();
    EXPECT_NE(msg.find("ode23s"), std::string::npos) << msg;
    EXPECT_NE(msg.find("Jacobian is not finite"), std::string::npos) << msg;
    const auto at = msg.find("t = ");
    ASSERT_NE(at, std::string::npos) << msg;
    const double t = std::stod(msg.substr(at + 4));
    EXPECT_GE(t, 1);
    EXPECT_LT(t, 1.3);
  }
}

}  // namespace
}  // namespace qv::numeric
