// ode15s: the NDF coefficients and the difference rescaling, tolerance
// proportionality and order on a problem with a known solution, the
// interpolant, stiff reference problems (Robertson, van der Pol) with work
// bounds, finite-difference Jacobians and backward integration.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <ostream>
#include <random>
#include <stdexcept>
#include <vector>

#include "numeric/ivp/ndf_coefficients.hpp"
#include "numeric/ivp/ode15s_internal.hpp"
#include "numeric/methods.hpp"
#include "numeric/stiff_problems.hpp"
#include "testing/vectors.hpp"

namespace qv::numeric {
namespace {

using qv::testing::leastSquaresSlope;
using qv::testing::logLogSlope;
using qv::testing::vec;

// ---------------------------------------------------------------------------
// Coefficients and difference tables.

// Backward differences ∇^0..∇^k at the end of a list of values, newest first.
std::vector<double> differences(std::vector<double> vals) {
  std::vector<double> out;
  while (!vals.empty()) {
    out.push_back(vals[0]);
    for (std::size_t i = 0; i + 1 < vals.size(); ++i) vals[i] = vals[i] - vals[i + 1];
    vals.pop_back();
  }
  return out;
}

double polyval(const std::vector<double>& c, double t) {
  double v = 0;
  for (double ci : c) v = v * t + ci;
  return v;
}

double polyder(const std::vector<double>& c, double t) {
  double v = 0;
  const std::size_t n = c.size();
  for (std::size_t i = 0; i + 1 < n; ++i) v = v * t + c[i] * static_cast<double>(n - 1 - i);
  return v;
}

TEST(NdfCoefficients, TableOfTheFormulas) {
  struct Row {
    double kappa, gamma, alpha, errorConstant;
  };
  // Klopfenstein's kappa as chosen by Shampine & Reichelt (1997), gamma_k the
  // harmonic numbers, (1 - kappa) gamma_k and C_k = kappa gamma_k + 1/(k+1).
  const Row rows[] = {{-0.1850, 1, 1.185, 0.3150},
                      {-1.0 / 9, 1.5, 5.0 / 3, 1.0 / 6},
                      {-0.0823, 11.0 / 6, 1.98422, 0.09912},
                      {-0.0415, 25.0 / 12, 2.16979, 0.11354},
                      {0, 137.0 / 60, 2.28333, 1.0 / 6}};
  for (int k = 1; k <= ndf::kMaxOrder; ++k) {
    const Row& r = rows[k - 1];
    EXPECT_DOUBLE_EQ(ndf::kKappa[k], r.kappa) << k;
    EXPECT_NEAR(ndf::gammaK(k), r.gamma, 1e-15) << k;
    EXPECT_NEAR(ndf::alpha(k), r.alpha, 5e-6) << k;
    EXPECT_NEAR(ndf::errorConstant(k), r.errorConstant, 5e-6) << k;
  }
}

// The formula as the corrector solves it,
//   alpha_k (y_{n+1} - y0) + sum_{m=1..k} gamma_m ∇^m y_n = h y'(t_{n+1}),
// is exact for polynomials of degree k and leaves exactly -C_k h^{k+1} y^{(k+1)}
// for degree k+1: order k with the error constant the estimate uses.
TEST(NdfCoefficients, OrderAndErrorConstantOfTheCorrectorForm) {
  std::mt19937 gen(7);
  std::normal_distribution<double> normal;
  const double h = 0.37;
  const double t1 = 1.3;
  for (int k = 1; k <= ndf::kMaxOrder; ++k) {
    for (int degree : {k, k + 1}) {
      std::vector<double> c(static_cast<std::size_t>(degree + 1));
      for (double& ci : c) ci = normal(gen);
      c[0] = 1;  // leading coefficient: y^{(degree)} = degree!
      std::vector<double> past;
      for (int i = 1; i <= k + 1; ++i) past.push_back(polyval(c, t1 - i * h));
      const std::vector<double> D = differences(past);  // ∇^m y_n
      double y0 = 0;
      double history = 0;
      for (int m = 0; m <= k; ++m) y0 += D[static_cast<std::size_t>(m)];
      for (int m = 1; m <= k; ++m) history += ndf::gammaK(m) * D[static_cast<std::size_t>(m)];
      const double residual =
          ndf::alpha(k) * (polyval(c, t1) - y0) + history - h * polyder(c, t1);
      if (degree == k) {
        EXPECT_NEAR(residual, 0, 1e-12) << "k = " << k;
      } else {
        const double leading = std::pow(h, k + 1) * std::tgamma(k + 2.0);
        EXPECT_NEAR(residual / leading, -ndf::errorConstant(k), 1e-10) << "k = " << k;
      }
    }
  }
}

TEST(NdfCoefficients, RescalingReproducesTheDifferencesOnTheNewGrid) {
  std::mt19937 gen(3);
  std::normal_distribution<double> normal;
  for (int k = 1; k <= ndf::kMaxOrder; ++k) {
    const ndf::Square U = ndf::differenceMatrix(k, 1.0);
    const ndf::Square UU = U * U;
    for (int i = 0; i < ndf::kMaxOrder; ++i)
      for (int j = 0; j < ndf::kMaxOrder; ++j)
        EXPECT_NEAR(UU(i, j), (i == j && i < k) ? 1.0 : 0.0, 1e-13) << "U U at k = " << k;

    for (double r : {0.1, 0.3, 0.5, 1.0, 1.7, 2.0, 10.0}) {
      std::vector<double> c(static_cast<std::size_t>(k + 1));
      for (double& ci : c) ci = normal(gen);
      const double h = 0.37;
      const double tn = 1.1;
      std::vector<double> oldVals, newVals;
      for (int i = 0; i <= k; ++i) {
        oldVals.push_back(polyval(c, tn - i * h));
        newVals.push_back(polyval(c, tn - i * r * h));
      }
      const std::vector<double> oldD = differences(oldVals);
      const std::vector<double> newD = differences(newVals);
      const ndf::Square M = ndf::rescaleMatrix(k, r);
      for (int j = 0; j < k; ++j) {
        double v = 0;
        for (int m = 0; m < k; ++m) v += M(j, m) * oldD[static_cast<std::size_t>(m + 1)];
        EXPECT_NEAR(v, newD[static_cast<std::size_t>(j + 1)], 1e-11 * std::max(1.0, r * r * r))
            << "k = " << k << ", r = " << r << ", difference " << j + 1;
      }
    }
  }
}

TEST(NdfCoefficients, InterpolationWeightsReproduceThePolynomial) {
  std::mt19937 gen(11);
  std::normal_distribution<double> normal;
  for (int k = 1; k <= ndf::kMaxOrder; ++k) {
    std::vector<double> c(static_cast<std::size_t>(k + 1));
    for (double& ci : c) ci = normal(gen);
    const double h = 0.3;
    const double t1 = 0.9;
    std::vector<double> vals;
    for (int i = 0; i <= k; ++i) vals.push_back(polyval(c, t1 - i * h));
    const std::vector<double> D = differences(vals);
    for (double s : {0.0, -0.1, -0.25, -0.5, -0.8, -1.0}) {
      const auto w = ndf::interpolationWeights(k, s);
      double v = 0;
      for (int m = 0; m <= k; ++m) v += w[m] * D[static_cast<std::size_t>(m)];
      EXPECT_NEAR(v, polyval(c, t1 + s * h), 1e-12) << "k = " << k << ", s = " << s;
    }
  }
}

// ---------------------------------------------------------------------------
// Solutions.

// y' = A (y - g(t)) + g'(t), A = [a b; 0 d] with a = -1000 (stiff), d = -0.5,
// g = (cos t, sin 2t): y(t) = g(t) + exp(A t) (y(0) - g(0)), a fast transient
// and a smooth solution after it.
struct StiffLinear {
  static constexpr double a = -1000, b = 1, d = -0.5;
  static Vec g(double t) { return vec({std::cos(t), std::sin(2 * t)}); }
  static Vec y0() { return vec({2.0, 1.0}); }
  static Vec exact(double t) {
    const Vec v = y0() - g(0);
    const double ea = std::exp(a * t), ed = std::exp(d * t);
    return g(t) + vec({ea * v[0] + b * (ea - ed) / (a - d) * v[1], ed * v[1]});
  }
  static OdeSystem system(bool analytic) {
    OdeSystem sys;
    sys.f = [](double t, const Vec& y, Vec& dy) {
      const Vec e = y - g(t);
      dy[0] = a * e[0] + b * e[1] - std::sin(t);
      dy[1] = d * e[1] + 2 * std::cos(2 * t);
    };
    if (analytic) sys.jacobian = [](double, const Vec&, Mat& J) { J << a, b, 0, d; };
    return sys;
  }
};

double maxError(const OdeResult& res) {
  double e = 0;
  for (std::size_t i = 0; i < res.t.size(); ++i)
    e = std::max(e, (res.r.row(static_cast<Eigen::Index>(i)).transpose() - StiffLinear::exact(res.t[i]))
                        .cwiseAbs()
                        .maxCoeff());
  return e;
}

// The global error follows the tolerance (proportionality, slope near 1), and
// against the work it falls as a high-order method's does: the code must
// climb beyond the low orders on a smooth solution.
TEST(Ode15s, ErrorFollowsTheToleranceAndFallsFastWithWork) {
  const std::array<double, 6> tols = {1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9};
  std::vector<double> logTol, logErr, logSteps;
  for (double tol : tols) {
    auto res = solveIvp("ode15s", StiffLinear::system(true), {0, 10}, StiffLinear::y0(),
                        odeset({{"RelTol", tol}, {"AbsTol", tol}}));
    const double err = maxError(res);
    EXPECT_LT(err, 30 * tol) << "RelTol " << tol;
    logTol.push_back(std::log10(tol));
    logErr.push_back(std::log10(err));
    logSteps.push_back(std::log10(static_cast<double>(res.stats.steps)));
  }
  const double proportionality = leastSquaresSlope(logTol, logErr);
  EXPECT_GT(proportionality, 0.75);
  EXPECT_LT(proportionality, 1.25);
  const double order = -leastSquaresSlope(logSteps, logErr);
  EXPECT_GT(order, 3.5) << "observed order from error against steps";
}

// Each order alone, through the maximum-order seam: the order climbs to k and
// stays there on y' = -(y - cos t) - sin t, y(0) = 2 (y = cos t + e^-t) over
// a span long enough that the climb costs little. The global error then falls
// like steps^-k (observed within 20 %, the step-size control being no fixed
// grid). The tolerances of order 1 are spaced closer: its step count grows
// fastest.
TEST(Ode15sOrders, EachMaximumOrderKIsObservedOrderK) {
  const OdeSystem sys{[](double t, const Vec& y, Vec& dy) { dy[0] = -(y[0] - std::cos(t)) - std::sin(t); },
                      [](double, const Vec&, Mat& J) { J(0, 0) = -1; }};
  const double tf = 60;
  const double exact = std::cos(tf) + std::exp(-tf);
  double previous = 0;
  for (int k = 1; k <= ndf::kMaxOrder; ++k) {
    std::vector<double> steps, errs;
    const double loosest = k == 1 ? 1e-3 : (k == 2 ? 1e-4 : 1e-5);
    const double decades = k == 1 ? 0.6 : 1.0;
    for (int j = 0; j < 6; ++j) {
      const double tol = loosest * std::pow(10.0, -j * decades);
      auto stepper = makeOde15sWithMaxOrder(k);
      const OdeResult res = solveIvp(*stepper, sys, {0, tf}, vec({2.0}),
                                     odeset({{"RelTol", tol}, {"AbsTol", tol}}));
      steps.push_back(double(res.stats.steps));
      errs.push_back(std::abs(res.r(res.r.rows() - 1, 0) - exact));
    }
    const double order = -logLogSlope(steps, errs);
    EXPECT_NEAR(order, k, 0.2 * k) << "maximum order " << k;
    EXPECT_GT(order, previous + 0.5) << "maximum order " << k;
    previous = order;
  }
  EXPECT_THROW(makeOde15sWithMaxOrder(0), std::invalid_argument);
  EXPECT_THROW(makeOde15sWithMaxOrder(ndf::kMaxOrder + 1), std::invalid_argument);
}

// The default stepper is the one of maximum order 5, step for step.
TEST(Ode15sOrders, DefaultIsMaximumOrderFive) {
  const auto opts = odeset({{"RelTol", 1e-6}, {"AbsTol", 1e-9}});
  auto five = makeOde15sWithMaxOrder(ndf::kMaxOrder);
  const OdeResult a = solveIvp("ode15s", stiff::vanDerPol(true), {0, 300}, stiff::kVanDerPolStart, opts);
  const OdeResult b = solveIvp(*five, stiff::vanDerPol(true), {0, 300}, stiff::kVanDerPolStart, opts);
  EXPECT_EQ(a.t, b.t);
  EXPECT_EQ(a.r, b.r);
}

TEST(Ode15s, InterpolantMatchesTheStepEndsAndIsAccurateInside) {
  const OdeSystem sys = StiffLinear::system(true);
  OdeStats stats;
  const Problem problem(sys, stats, nullptr);
  ResolvedOptions opt;
  opt.relTol = 1e-7;
  opt.absTol = 1e-7;
  opt.hmax = 10;
  const StepLimits limits(0, 10, opt.hmax);
  auto stepper = makeStepper("ode15s");
  ASSERT_TRUE(stepper);
  stepper->start(problem, opt, limits, 0, StiffLinear::y0());
  Vec prev = StiffLinear::y0();
  Vec out(2);
  double worstEnd = 0, worstInside = 0;
  while (stepper->t() != limits.stop()) {
    stepper->step();
    const double ta = stepper->tPrev(), tb = stepper->t();
    stepper->interpolate(tb, out);
    EXPECT_EQ(out[0], stepper->y()[0]);
    EXPECT_EQ(out[1], stepper->y()[1]);
    stepper->interpolate(ta, out);
    EXPECT_LT((out - prev).cwiseAbs().maxCoeff(), 1e-13) << "the interpolant passes through y at tPrev";
    worstEnd = std::max(worstEnd, (stepper->y() - StiffLinear::exact(tb)).cwiseAbs().maxCoeff());
    if (ta > 0.05) {  // past the transient the solution is smooth on the step scale
      for (double s : {0.2, 0.5, 0.8}) {
        const double tq = ta + s * (tb - ta);
        stepper->interpolate(tq, out);
        worstInside = std::max(worstInside, (out - StiffLinear::exact(tq)).cwiseAbs().maxCoeff());
      }
    }
    prev = stepper->y();
  }
  EXPECT_LT(worstEnd, 3e-6);
  EXPECT_LT(worstInside, 3 * worstEnd + 1e-7);
  EXPECT_EQ(stats.fevals, stats.solves + 1) << "one f-evaluation per Newton iteration, plus f(t0)";
}

// ---------------------------------------------------------------------------
// Stiff reference problems (the table over every implicit method is in
// implicit_stiff_test.cpp).

// Without an analytic Jacobian the finite-difference one is formed as rarely,
// and the answer is as good.
TEST(Ode15s, FiniteDifferenceJacobianSolvesRobertson) {
  const auto opts = odeset({{"RelTol", 1e-5}, {"AbsTol", 1e-11}});
  auto fd = solveIvp("ode15s", stiff::robertson(false), {0, 4e5}, stiff::kRobertsonStart, opts);
  auto an = solveIvp("ode15s", stiff::robertson(true), {0, 4e5}, stiff::kRobertsonStart, opts);
  const auto last = fd.r.rows() - 1;
  for (Eigen::Index i = 0; i < 3; ++i)
    EXPECT_LE(std::abs(fd.r(last, i) - stiff::kRobertsonAt4e5[i]),
              10 * std::max(1e-5 * stiff::kRobertsonAt4e5[i], 1e-11))
        << "component " << i;
  EXPECT_GT(fd.stats.jacobians, 0);
  EXPECT_LE(fd.stats.jacobians * 5, fd.stats.steps);
  EXPECT_LE(fd.stats.steps, an.stats.steps * 5 / 4);
  // Each difference Jacobian costs three or more evaluations on top of the
  // Newton iterations.
  EXPECT_GE(fd.stats.fevals, fd.stats.solves + 1 + 3 * fd.stats.jacobians);
  EXPECT_LE(fd.stats.fevals, fd.stats.solves + 1 + 8 * fd.stats.jacobians);
}

// y' = 1000 (y - cos t) - sin t is stiff when integrated towards smaller t:
// from y(2) = cos 2 + 1 the solution cos t + exp(1000 (t - 2)) loses its
// transient quickly and then needs only the steps cos t asks for.
TEST(Ode15s, IntegratesBackwardOnAStiffProblem) {
  OdeSystem sys{[](double t, const Vec& y, Vec& dy) { dy[0] = 1000 * (y[0] - std::cos(t)) - std::sin(t); },
                [](double, const Vec&, Mat& J) { J(0, 0) = 1000; }};
  for (double tol : {1e-3, 1e-6}) {
    auto res = solveIvp("ode15s", sys, {2, 0}, vec({std::cos(2.0) + 1}),
                        odeset({{"RelTol", tol}, {"AbsTol", tol}}));
    EXPECT_EQ(res.t.back(), 0);
    double err = 0;
    for (std::size_t i = 0; i < res.t.size(); ++i)
      err = std::max(err, std::abs(res.r(static_cast<Eigen::Index>(i), 0) -
                                   (std::cos(res.t[i]) + std::exp(1000 * (res.t[i] - 2)))));
    EXPECT_LT(err, 20 * tol) << "RelTol " << tol;
    EXPECT_LT(res.stats.steps, tol > 1e-4 ? 60 : 160) << "RelTol " << tol;
  }
}

}  // namespace
}  // namespace qv::numeric
