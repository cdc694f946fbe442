// ode113, the variable-order Adams-Bashforth-Moulton PECE method: its
// coefficients against exact values, convergence and order selection on
// problems with known solutions, its interpolant, backward integration and
// step rejections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "numeric/ivp/ode113_internal.hpp"
#include "numeric/methods.hpp"
#include "testing/vectors.hpp"

namespace qv::numeric {

namespace {

using qv::testing::vec;
using qv::testing::lastRow;
using qv::testing::leastSquaresSlope;

using Attempt = std::tuple<double, int, bool>;

// y' = cos(t) y: y = y(t0) exp(sin t - sin t0).
OdeSystem expSin() {
  return {[](double t, const Vec& y, Vec& dy) { dy = std::cos(t) * y; }, {}};
}
double expSinExact(double t0, double y0, double t) {
  return y0 * std::exp(std::sin(t) - std::sin(t0));
}

// The Kepler problem: with eccentricity e and the start at pericentre the
// orbit has period 2 pi and comes back to its start.
OdeSystem kepler() {
  return {[](double, const Vec& y, Vec& dy) {
            const double r = std::hypot(y[0], y[1]);
            const double r3 = r * r * r;
            dy[0] = y[2];
            dy[1] = y[3];
            dy[2] = -y[0] / r3;
            dy[3] = -y[1] / r3;
          },
          {}};
}
Vec keplerStart(double e) { return vec({1 - e, 0, 0, std::sqrt((1 + e) / (1 - e))}); }


// Drives a stepper by hand over [t0, tf], calling visit after every step.
template <class Visit>
OdeStats drive(Stepper& s, const OdeSystem& sys, double t0, double tf, const Vec& y0,
               double relTol, double absTol, Visit visit) {
  OdeStats stats;
  const Problem problem(sys, stats, nullptr);
  ResolvedOptions opt;
  opt.relTol = relTol;
  opt.absTol = absTol;
  opt.hmax = 0.1 * std::abs(tf - t0);
  const StepLimits limits(t0, tf, opt.hmax);
  s.start(problem, opt, limits, t0, y0);
  while (s.t() != tf) {
    const Vec yPrev = s.y();
    s.step();
    visit(s, yPrev);
  }
  return stats;
}

// g_i = 1/h int_{t_n}^{t_{n+1}} prod_{j<i} (t - t_{n+1-j}) / (t_{n+1} - t_{n+1-j}) dt,
// i = 1..k+1, by exact integration of the product in s = (t - t_n) / h.
std::vector<double> gByIntegration(const std::vector<double>& times, int k) {
  const std::size_t n1 = times.size() - 1;  // index of t_{n+1}
  const double h = times[n1] - times[n1 - 1];
  std::vector<double> g;
  std::vector<double> poly{1.0};  // coefficients in s
  for (int i = 1; i <= k + 1; ++i) {
    double integral = 0;
    for (std::size_t m = 0; m < poly.size(); ++m) integral += poly[m] / double(m + 1);
    g.push_back(integral);
    if (i == k + 1) break;
    // Multiply by (s h + t_n - t_{n+1-i}) / (t_{n+1} - t_{n+1-i}).
    const double tj = times[n1 - static_cast<std::size_t>(i)];
    const double a = h / (times[n1] - tj);
    const double b = (times[n1 - 1] - tj) / (times[n1] - tj);
    std::vector<double> next(poly.size() + 1, 0.0);
    for (std::size_t m = 0; m < poly.size(); ++m) {
      next[m] += b * poly[m];
      next[m + 1] += a * poly[m];
    }
    poly = next;
  }
  return g;
}

// --- Coefficients -------------------------------------------------------------------

TEST(Ode113Coefficients, ErrorCoefficientsAreTheExactAdamsMoultonConstants) {
  // |gamma*_k| in exact rationals; k = 9..13 computed with Python's fractions
  // from sum_{j=0..m} gamma*_j / (m + 1 - j) = 0.
  const std::pair<double, double> exact[] = {
      {1, 2},          {1, 12},         {1, 24},          {19, 720},
      {3, 160},        {863, 60480},    {275, 24192},     {33953, 3628800},
      {8183, 1036800}, {3250433, 479001600}, {4671, 788480}, {13695779093, 2615348736000},
      {2224234463, 475517952000}};
  for (int k = 1; k <= 13; ++k) {
    const double want = exact[k - 1].first / exact[k - 1].second;
    EXPECT_NEAR(adams::errorCoefficient(k), want, 1e-15 * want) << "k = " << k;
  }
  EXPECT_THROW(adams::errorCoefficient(0), std::out_of_range);
  EXPECT_THROW(adams::errorCoefficient(14), std::out_of_range);
}

TEST(Ode113Coefficients, ConstantStepGivesTheFixedStepAdamsCoefficients) {
  // gamma_j of the Adams-Bashforth formulas in backward differences
  // (Henrici 1962): g_{j+1} = gamma_j at constant step, whatever h.
  const double gammaAb[] = {1.0,
                            1.0 / 2,
                            5.0 / 12,
                            3.0 / 8,
                            251.0 / 720,
                            95.0 / 288,
                            19087.0 / 60480,
                            5257.0 / 17280,
                            1070017.0 / 3628800,
                            25713.0 / 89600,
                            26842253.0 / 95800320,
                            4777223.0 / 17418240,
                            703604254357.0 / 2615348736000};
  for (double h : {0.1, -0.37, 3e-6}) {
    // Orders 1, 2, ..., 12 as in the start phase, then 12 more steps at order
    // 12 (the coefficients no longer change), then down to 7 and back up.
    std::vector<int> orders;
    for (int k = 1; k <= 12; ++k) orders.push_back(k);
    orders.insert(orders.end(), 12, 12);
    for (int k : {11, 10, 9, 8, 7, 7, 7, 7, 7, 7, 7, 8, 9, 9}) orders.push_back(k);
    std::vector<Attempt> attempts;
    for (int k : orders) {
      attempts.emplace_back(h, k, true);
      const std::vector<double> g = adams::gCoefficients(attempts);
      ASSERT_EQ(g.size(), std::size_t(k + 1));
      for (int i = 0; i <= k; ++i)
        EXPECT_NEAR(g[i], gammaAb[i], 1e-14) << "h = " << h << ", step " << attempts.size()
                                             << ", order " << k << ", g_" << i + 1;
    }
  }
}

TEST(Ode113Coefficients, VariableStepsIntegrateTheInterpolatingPolynomial) {
  // Each case: attempts (step, order, accepted); g of the last one must match
  // the integrals over the accepted times. Rejections, order changes and
  // runs of equal steps exercise every update path.
  const std::vector<std::vector<Attempt>> cases = {
      // start phase with doubling steps
      {{0.01, 1, true}, {0.02, 2, true}, {0.04, 3, true}, {0.08, 4, true}, {0.16, 5, true}},
      // irregular steps, order rising then falling
      {{0.1, 1, true}, {0.13, 2, true}, {0.07, 3, true}, {0.2, 4, true}, {0.11, 4, true},
       {0.05, 3, true}, {0.09, 3, true}},
      // constant run, order raised on equal steps, then a shrink
      {{0.2, 1, true}, {0.2, 2, true}, {0.2, 3, true}, {0.2, 3, true}, {0.2, 3, true},
       {0.2, 4, true}, {0.2, 5, true}, {0.2, 5, true}, {0.14, 5, true}, {0.14, 6, true}},
      // rejections, retries at lower order and smaller steps
      {{0.1, 1, true}, {0.2, 2, true}, {0.4, 3, false}, {0.2, 3, false}, {0.1, 2, true},
       {0.1, 3, true}, {0.05, 3, false}, {0.025, 1, true}, {0.05, 2, true}},
      // a rejection at order 1 retried at exactly the last accepted size,
      // then a change of size: the retry must not keep the rejected psi
      {{0.1, 1, true}, {0.2, 1, false}, {0.1, 1, true}, {0.1, 2, true}, {0.15, 2, true},
       {0.15, 3, true}},
      // backward, long order-12 run with irregular sizes
      {{-0.01, 1, true}, {-0.02, 2, true}, {-0.03, 3, true}, {-0.02, 4, true},
       {-0.05, 5, true}, {-0.04, 6, true}, {-0.06, 7, true}, {-0.03, 8, true},
       {-0.07, 9, true}, {-0.05, 10, true}, {-0.08, 11, true}, {-0.06, 12, true},
       {-0.06, 12, true}, {-0.09, 12, true}},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const auto& attempts = cases[c];
    std::vector<double> times{0.0};
    for (std::size_t a = 0; a + 1 < attempts.size(); ++a)
      if (std::get<2>(attempts[a])) times.push_back(times.back() + std::get<0>(attempts[a]));
    times.push_back(times.back() + std::get<0>(attempts.back()));
    const int k = std::get<1>(attempts.back());
    const std::vector<double> want = gByIntegration(times, k);
    const std::vector<double> got = adams::gCoefficients(attempts);
    ASSERT_EQ(got.size(), want.size()) << "case " << c;
    for (std::size_t i = 0; i < want.size(); ++i)
      EXPECT_NEAR(got[i], want[i], 1e-13) << "case " << c << ", g_" << i + 1;
  }
}

// --- Convergence and order ------------------------------------------------------------

struct SmoothCase {
  const char* name;
  OdeSystem sys;
  double t0, tf;
  Vec y0, yf;
};

std::vector<SmoothCase> smoothCases() {
  return {
      {"exp(sin t)", expSin(), 0, 20, vec({1.0}), vec({expSinExact(0, 1, 20)})},
      {"harmonic oscillator", {[](double, const Vec& y, Vec& dy) {
                                 dy[0] = y[1];
                                 dy[1] = -y[0];
                               },
                               {}},
       0, 15, vec({1.0, 0.0}), vec({std::cos(15.0), -std::sin(15.0)})},
      {"Kepler e = 0.5", kepler(), 0, 2 * M_PI, keplerStart(0.5), keplerStart(0.5)},
  };
}

TEST(Ode113Convergence, ErrorIsProportionalToTheTolerance) {
  for (const auto& c : smoothCases()) {
    std::vector<double> logTol, logErr;
    for (double tol = 1e-4; tol >= 1e-12; tol /= 10) {
      const auto res = solveIvp("ode113", c.sys, {c.t0, c.tf}, c.y0,
                                odeset({{"RelTol", tol}, {"AbsTol", 1e-3 * tol}}));
      const double err = (lastRow(res.r) - c.yf).cwiseAbs().maxCoeff() / c.yf.cwiseAbs().maxCoeff();
      // Global error over a few dozen local tolerances, never far above.
      EXPECT_LT(err, 100 * tol) << c.name << " at RelTol " << tol;
      logTol.push_back(std::log10(tol));
      logErr.push_back(std::log10(err));
    }
    // Slope of log error against log tolerance: about 1.
    EXPECT_NEAR(leastSquaresSlope(logTol, logErr), 1.0, 0.25) << c.name;
  }
}

TEST(Ode113Convergence, OrderRisesAsTheToleranceTightens) {
  // Median order of the accepted steps on y' = cos(t) y over [0, 20].
  auto medianOrder = [](double tol) {
    auto s = makeStepper("ode113");
    std::vector<int> orders;
    drive(*s, expSin(), 0, 20, vec({1.0}), tol, 1e-3 * tol,
          [&](const Stepper& st, const Vec&) { orders.push_back(adams::lastOrder(st)); });
    std::sort(orders.begin(), orders.end());
    EXPECT_EQ(orders.front(), 1) << "the start phase begins at order 1";
    EXPECT_LE(orders.back(), 12);
    return orders[orders.size() / 2];
  };
  const int loose = medianOrder(1e-3);
  const int tight = medianOrder(1e-12);
  EXPECT_LE(loose, 7);
  EXPECT_GE(tight, 11);
  EXPECT_THROW(adams::lastOrder(*makeStepper("ode45")), std::invalid_argument);
}

TEST(Ode113Convergence, FarFewerEvaluationsThanOde45AtTightTolerance) {
  for (const auto& c : smoothCases()) {
    const auto opts = odeset({{"RelTol", 1e-10}, {"AbsTol", 1e-13}});
    const auto adamsRes = solveIvp("ode113", c.sys, {c.t0, c.tf}, c.y0, opts);
    const auto rkRes = solveIvp("ode45", c.sys, {c.t0, c.tf}, c.y0, opts);
    EXPECT_LT(3 * adamsRes.stats.fevals, rkRes.stats.fevals)
        << c.name << ": ode113 " << adamsRes.stats.fevals << ", ode45 " << rkRes.stats.fevals;
    // PECE: two evaluations per accepted step, one or two per rejected one,
    // one at the start.
    EXPECT_GE(adamsRes.stats.fevals, 2 * adamsRes.stats.steps + adamsRes.stats.failed + 1);
    EXPECT_LE(adamsRes.stats.fevals, 2 * (adamsRes.stats.steps + adamsRes.stats.failed) + 1);
  }
}

TEST(Ode113Convergence, LandsAccuratelyWhereverTheSpanEnds) {
  // The stretched last step and MaxStep both change h outside the method's
  // own rules; the coefficients must follow.
  for (double tf : {0.3, 1.0, 2.0 / 3, 5.55, 7.0, 12.345}) {
    for (double maxStep : {double(INFINITY), 0.37}) {
      const auto res = solveIvp("ode113", expSin(), {0, tf}, vec({1.0}),
                                odeset({{"RelTol", 1e-9}, {"AbsTol", 1e-12}, {"MaxStep", maxStep}}));
      EXPECT_EQ(res.t.back(), tf);
      EXPECT_NEAR(res.r(res.r.rows() - 1, 0), expSinExact(0, 1, tf), 2e-8)
          << "tf = " << tf << ", MaxStep = " << maxStep;
    }
  }
}

// --- Interpolant ----------------------------------------------------------------------

TEST(Ode113Interpolant, MatchesTheLocalSolutionAndTheStepEnd) {
  for (double tol : {1e-4, 1e-7, 1e-10}) {
    auto s = makeStepper("ode113");
    double worst = 0, endw = 0;  // whole step, step end
    drive(*s, expSin(), 0, 12, vec({1.0}), tol, 1e-3 * tol, [&](const Stepper& st, const Vec& y0) {
      Vec yq(1);
      st.interpolate(st.t(), yq);
      EXPECT_EQ(yq[0], st.y()[0]) << "the interpolant must end on the step's result";
      // Against the exact solution through the step's starting point.
      for (int j = 0; j <= 8; ++j) {
        const double tq = st.tPrev() + (st.t() - st.tPrev()) * j / 8.0;
        st.interpolate(tq, yq);
        const double exact = expSinExact(st.tPrev(), y0[0], tq);
        worst = std::max(worst, std::abs(yq[0] - exact) / std::abs(exact));
        if (j == 8) endw = std::max(endw, std::abs(yq[0] - exact) / std::abs(exact));
      }
    });
    // Local errors may exceed RelTol a little where the estimate is rough
    // (loose tolerances); inside the step they stay of the same size.
    EXPECT_LT(endw, 2 * tol) << "RelTol " << tol;
    EXPECT_LT(worst, 4 * tol) << "RelTol " << tol;
  }
}

TEST(Ode113Interpolant, RefinePointsAreAsAccurateAsTheStepEnds) {
  // Kepler's equation E - e sin E = t gives the exact position at any time;
  // the points between step ends must be no worse than the step ends.
  const double e = 0.5;
  for (double tol : {1e-6, 1e-10}) {
    const auto res = solveIvp("ode113", kepler(), {0, 2 * M_PI}, keplerStart(e),
                              odeset({{"RelTol", tol}, {"AbsTol", 1e-3 * tol}, {"Refine", 5.0}}));
    double worst[2] = {0, 0};  // refined points, step ends
    for (std::size_t i = 1; i < res.t.size(); ++i) {
      const double t = res.t[i];
      double E = t;
      for (int it = 0; it < 50; ++it) E -= (E - e * std::sin(E) - t) / (1 - e * std::cos(E));
      const double x = std::cos(E) - e;
      const double y = std::sqrt(1 - e * e) * std::sin(E);
      const Eigen::Index row = static_cast<Eigen::Index>(i);
      double& w = worst[i % 5 == 0 ? 1 : 0];
      w = std::max(w, std::hypot(res.r(row, 0) - x, res.r(row, 1) - y));
    }
    EXPECT_LT(worst[0], 1.5 * worst[1] + tol) << "RelTol " << tol;
    EXPECT_LT(worst[1], 1e3 * tol) << "RelTol " << tol;
  }
}

// --- Direction and rejections ---------------------------------------------------------

TEST(Ode113Direction, BackwardIsTheMirrorImageOfForward) {
  // y' = cos(t) y from 0 to -T is z' = -cos(s) z from 0 to T with t = -s:
  // every step must be the exact mirror image.
  const OdeSystem mirrored{[](double s, const Vec& z, Vec& dz) { dz = -std::cos(s) * z; }, {}};
  for (double T : {3.0, 17.5}) {
    const auto opts = odeset({{"RelTol", 1e-8}, {"AbsTol", 1e-11}, {"Refine", 3.0}});
    const auto back = solveIvp("ode113", expSin(), {0, -T}, vec({1.0}), opts);
    const auto fwd = solveIvp("ode113", mirrored, {0, T}, vec({1.0}), opts);
    ASSERT_EQ(back.t.size(), fwd.t.size());
    EXPECT_EQ(back.stats.fevals, fwd.stats.fevals);
    for (std::size_t i = 0; i < back.t.size(); ++i) {
      EXPECT_NEAR(back.t[i], -fwd.t[i], 1e-14 * T);
      EXPECT_NEAR(back.r(Eigen::Index(i), 0), fwd.r(Eigen::Index(i), 0), 1e-14);
    }
    EXPECT_NEAR(back.r(back.r.rows() - 1, 0), expSinExact(0, 1, -T), 1e-7);
  }
  // A backward span that does not start at 0, on a system.
  const auto res = solveIvp("ode113", kepler(), {2 * M_PI, 0}, keplerStart(0.5),
                            odeset({{"RelTol", 1e-10}, {"AbsTol", 1e-13}}));
  EXPECT_LT((lastRow(res.r) - keplerStart(0.5)).cwiseAbs().maxCoeff(), 1e-7);
}

TEST(Ode113Rejections, StabilityLimitedStepsStayAccurate) {
  // y' = -lambda (y - cos t), y(0) = 0: an explicit method is held at its
  // stability limit and keeps failing steps; each failure restores the
  // differences, so the answer must still meet the tolerance.
  for (double lambda : {50.0, 500.0}) {
    const OdeSystem sys{[lambda](double t, const Vec& y, Vec& dy) {
                          dy[0] = -lambda * (y[0] - std::cos(t));
                        },
                        {}};
    const double T = 10, l2 = lambda * lambda;
    const double exact = l2 / (l2 + 1) * std::cos(T) + lambda / (l2 + 1) * std::sin(T) -
                         l2 / (l2 + 1) * std::exp(-lambda * T);
    const auto res = solveIvp("ode113", sys, {0, T}, vec({0.0}),
                              odeset({{"RelTol", 1e-6}, {"AbsTol", 1e-9}}));
    EXPECT_GT(res.stats.failed, 0) << "lambda = " << lambda;
    EXPECT_NEAR(res.r(res.r.rows() - 1, 0), exact, 1e-5) << "lambda = " << lambda;
    // The step is bounded by stability, about 1/lambda, not by accuracy.
    EXPECT_GT(double(res.stats.steps), lambda * T / 4) << "lambda = " << lambda;
  }
}

}  // namespace
}  // namespace qv::numeric
