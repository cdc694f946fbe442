// Tests of the adaptive-increment finite-difference Jacobian: exact Jacobians
// of linear and stiff nonlinear problems, the work it costs, and how its
// increment factors adapt from call to call.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "numeric/core/numjac.hpp"
#include "testing/vectors.hpp"

namespace {

using qv::numeric::CountedRhs;
using qv::numeric::Mat;
using qv::numeric::NumJac;
using qv::numeric::RhsFn;
using qv::numeric::Vec;
using qv::testing::vec;

constexpr double kEps = std::numeric_limits<double>::epsilon();

// A right-hand side wrapped as the solvers hand it over, with its counter.
struct Harness {
  explicit Harness(RhsFn fn) : f(std::move(fn)), rhs(f, fevals) {}
  Vec eval(const Vec& y) {
    Vec out(y.size());
    f(0, y, out);
    return out;
  }
  RhsFn f;
  long fevals = 0;
  CountedRhs rhs;
};

// Entry errors measured on state-scaled columns, d_j = max(|y_j|, thresh),
// which is how much the entry can move f: each within rtol of the larger of
// |f0_i| and the largest scaled entry of its row (or of the whole matrix, for
// a row that is zero). A forward difference's roundoff, about
// sqrt(eps) |f0_i| on this scale, sits well inside rtol = 1e-6.
void expectJacobianClose(const Mat& exact, const Mat& approx, const Vec& y, const Vec& f0,
                         double thresh, double rtol, const std::string& what) {
  const Eigen::Index n = exact.rows();
  Vec d(n);
  for (Eigen::Index j = 0; j < n; ++j) d[j] = std::max(std::abs(y[j]), thresh);
  const Mat scaled = exact * d.asDiagonal();
  const double all = scaled.cwiseAbs().maxCoeff();
  for (Eigen::Index i = 0; i < n; ++i) {
    const double row = std::max(scaled.row(i).cwiseAbs().maxCoeff(), std::abs(f0[i]));
    const double ref = row > 0 ? row : all;
    for (Eigen::Index j = 0; j < n; ++j) {
      EXPECT_LE(std::abs(approx(i, j) - exact(i, j)) * d[j], rtol * ref)
          << what << ": entry (" << i << "," << j << ") " << approx(i, j) << " vs "
          << exact(i, j);
    }
  }
}

TEST(NumJacExact, LinearSystemAtZeroAndBadlyScaledStates) {
  // Columns of very different size, like a system whose states live on
  // different scales; a linear f has no truncation error.
  Mat A(4, 4);
  A << -2, 1e8, 0, 3,
       0.5, -1e8, 1e-6, 0,
       0, 2e8, -1e-6, -1,
       1, 0, 4e-6, -7;
  const Vec b = vec({1, -2, 0.5, 0});
  Harness h([&](double, const Vec& y, Vec& f) { f = A * y + b; });
  const struct {
    Vec y;
    double thresh;
  } cases[] = {{vec({0, 0, 0, 0}), 1e-6},
               {vec({1, 1e-8, 1e6, -3}), 1e-6},
               {vec({-1e-12, 3e-9, -2e5, 0}), 1e-10},
               {vec({5, -2e-8, 0, 1e-3}), 1e-3}};
  NumJac numjac(4);
  Mat J;
  for (const auto& c : cases) {
    const Vec f0 = h.eval(c.y);
    numjac.compute(h.rhs, 0, c.y, f0, c.thresh, J);
    expectJacobianClose(A, J, c.y, f0, c.thresh, 1e-6, "linear");
  }
  EXPECT_EQ(J.rows(), 4);
  EXPECT_EQ(J.cols(), 4);
}

TEST(NumJacExact, StiffNonlinearProblems) {
  // Robertson kinetics: y2 lives near 1e-5 while y1 and y3 are of order one.
  auto robertson = [](double, const Vec& y, Vec& f) {
    f[0] = -0.04 * y[0] + 1e4 * y[1] * y[2];
    f[1] = 0.04 * y[0] - 1e4 * y[1] * y[2] - 3e7 * y[1] * y[1];
    f[2] = 3e7 * y[1] * y[1];
  };
  auto robertsonJ = [](const Vec& y) {
    Mat J(3, 3);
    J << -0.04, 1e4 * y[2], 1e4 * y[1],
         0.04, -1e4 * y[2] - 6e7 * y[1], -1e4 * y[1],
         0, 6e7 * y[1], 0;
    return J;
  };
  // Van der Pol with mu = 1000.
  const double mu = 1000;
  auto vdp = [mu](double, const Vec& y, Vec& f) {
    f[0] = y[1];
    f[1] = mu * (1 - y[0] * y[0]) * y[1] - y[0];
  };
  auto vdpJ = [mu](const Vec& y) {
    Mat J(2, 2);
    J << 0, 1, -2 * mu * y[0] * y[1] - 1, mu * (1 - y[0] * y[0]);
    return J;
  };

  const struct {
    RhsFn f;
    std::function<Mat(const Vec&)> exact;
    Vec y;
    double thresh;
  } cases[] = {
      {robertson, robertsonJ, vec({1, 0, 0}), 1e-6},
      {robertson, robertsonJ, vec({1, 0, 0}), 1e-10},
      {robertson, robertsonJ, vec({0.7, 3.6e-5, 0.3}), 1e-6},
      {robertson, robertsonJ, vec({1e-3, 1e-9, 0.999}), 1e-10},
      {robertson, robertsonJ, vec({0.5, 2e-5, 0}), 1e-8},
      {vdp, vdpJ, vec({2, 0}), 1e-6},
      {vdp, vdpJ, vec({0, 0}), 1e-6},
      {vdp, vdpJ, vec({-1.5, 1e3}), 1e-6},
      {vdp, vdpJ, vec({1.9, -6.7e-4}), 1e-3},
  };
  for (const auto& c : cases) {
    Harness h(c.f);
    NumJac numjac(c.y.size());
    Mat J;
    const Vec f0 = h.eval(c.y);
    numjac.compute(h.rhs, 0, c.y, f0, c.thresh, J);
    expectJacobianClose(c.exact(c.y), J, c.y, f0, c.thresh, 1e-6, "first call");
  }
}

TEST(NumJacWork, OneEvaluationPerColumn) {
  Mat A(3, 3);
  A << -1, 2, 0, 0.5, -3, 1, 0, 1, -2;
  Harness h([&](double, const Vec& y, Vec& f) { f = A * y; });
  NumJac numjac(3);
  Mat J(3, 3);
  Vec y = vec({1, 2, 3});
  for (int call = 1; call <= 5; ++call) {
    const Vec f0 = h.eval(y);
    numjac.compute(h.rhs, 0.5, y, f0, 1e-6, J);
    EXPECT_EQ(h.fevals, 3 * call);
    y *= 1.5;
  }
}

TEST(NumJacWork, IncrementFollowsTheFlowAndTheThreshold) {
  std::vector<Vec> probes;
  Harness h([&](double, const Vec& y, Vec& f) {
    probes.push_back(y);
    f = vec({-1 - y[0], 2 + y[1] * y[1], -y[2]});
  });
  const Vec y = vec({0.25, -3, 0});
  const Vec f0 = h.eval(y);  // signs (-, +, +): f0[2] is -0
  probes.clear();
  NumJac numjac(3);
  Mat J;
  const double thresh = 1e-4;
  numjac.compute(h.rhs, 0, y, f0, thresh, J);
  ASSERT_EQ(probes.size(), 3u);
  const double fac = std::sqrt(kEps);
  const double sign[] = {-1, 1, 1};
  for (int j = 0; j < 3; ++j) {
    const double scale = sign[j] * std::max(std::abs(y[j]), thresh);
    EXPECT_EQ(probes[j][j], y[j] + ((y[j] + fac * scale) - y[j])) << "column " << j;
    for (int k = 0; k < 3; ++k) {
      if (k == j) continue;
      EXPECT_EQ(probes[j][k], y[k]) << "column " << j << " moved component " << k;
    }
  }
}

TEST(NumJacExact, IncrementIsExactlyRepresentable) {
  // With delta = (y + step) - y the quotient of f(y) = y is exactly one,
  // whatever y and the rounding of y + step.
  Harness h([](double, const Vec& y, Vec& f) { f = y; });
  const Vec y = vec({0.1, -1.0 / 3, 7e5, 3e-9, 0});
  NumJac numjac(5);
  Mat J;
  numjac.compute(h.rhs, 0, y, h.eval(y), 1e-7, J);
  EXPECT_EQ(J, Mat::Identity(5, 5));
}

TEST(NumJacAdapt, RoundoffColumnIsRetriedAndItsFactorGrows) {
  // Column 2 adds a small change to a large constant: at sqrt(eps) the
  // difference is lost in the rounding of f2.
  Harness h([](double, const Vec& y, Vec& f) { f = vec({y[0], 1e10 + y[1]}); });
  NumJac numjac(2);
  Mat J;
  const Vec y = vec({1, 1});
  const Vec f0 = h.eval(y);
  long before = 0;
  std::vector<long> costs;
  for (int call = 0; call < 8; ++call) {
    numjac.compute(h.rhs, 0, y, f0, 1e-6, J);
    costs.push_back(h.fevals - before);
    before = h.fevals;
    // The first retry at 10 sqrt(eps) still sees no difference and is not
    // kept; the factor then grows tenfold for the next call.
    if (call == 0) {
      EXPECT_EQ(numjac.fac()[1], 10 * std::sqrt(kEps));
    }
  }
  EXPECT_EQ(costs.front(), 3) << "the roundoff column is retried once";
  EXPECT_EQ(costs.back(), 2) << "once resolved, no retries";
  EXPECT_EQ(numjac.fac()[0], std::sqrt(kEps)) << "the clean column keeps its factor";
  EXPECT_GT(numjac.fac()[1], 1e3 * std::sqrt(kEps));
  EXPECT_LE(numjac.fac()[1], NumJac::kFacMax);
  EXPECT_NEAR(J(1, 1), 1, 2e-5);
  EXPECT_EQ(J(0, 0), 1);
  EXPECT_EQ(J(0, 1), 0);
  EXPECT_EQ(J(1, 0), 0);
}

TEST(NumJacAdapt, FactorShrinksOnAStronglyCurvedColumn) {
  const double a = 1e6;
  Harness h([a](double, const Vec& y, Vec& f) { f[0] = std::exp(a * (y[0] - 1)); });
  NumJac numjac(1);
  Mat J;
  const Vec y = vec({1});
  const Vec f0 = h.eval(y);
  std::vector<double> errors;
  for (int call = 0; call < 6; ++call) {
    numjac.compute(h.rhs, 0, y, f0, 1e-6, J);
    errors.push_back(std::abs(J(0, 0) - a) / a);
  }
  EXPECT_GT(errors.front(), 1e-3) << "sqrt(eps) is too large an increment here";
  for (std::size_t k = 1; k < 4; ++k) EXPECT_LT(errors[k], 0.2 * errors[k - 1]) << "call " << k;
  EXPECT_LT(errors.back(), 1e-5);
  EXPECT_GE(numjac.fac()[0], NumJac::kFacMin);
  EXPECT_LT(numjac.fac()[0], 1e-2 * std::sqrt(kEps));
}

TEST(NumJacAdapt, ColumnsOfScalesApartBy1e8KeepTheirAccuracy) {
  // Column 1 is steep (slope 1e4, strong curvature) and needs a smaller
  // increment; column 2 is shallow (slope 1e-4 on an f of size one) and needs a
  // larger one. Each factor adapts on its own, and both columns stay accurate
  // as the state moves.
  Harness h([](double, const Vec& y, Vec& f) {
    f[0] = std::exp(1e4 * (y[0] - 1)) + 1e-4 * y[1] * y[0];
    f[1] = 1 + 1e-4 * y[1];
  });
  auto exact = [](const Vec& y) {
    Mat J(2, 2);
    J << 1e4 * std::exp(1e4 * (y[0] - 1)) + 1e-4 * y[1], 1e-4 * y[0], 0, 1e-4;
    return J;
  };
  NumJac numjac(2);
  Mat J;
  for (int call = 0; call < 30; ++call) {
    const Vec y = vec({1 + 1e-5 * std::sin(call), 1 + 0.1 * std::cos(call)});
    numjac.compute(h.rhs, 0, y, h.eval(y), 1e-6, J);
    if (call < 3) continue;  // the factors are still settling
    const Mat Je = exact(y);
    EXPECT_NEAR(J(0, 0), Je(0, 0), 3e-5 * std::abs(Je(0, 0))) << "call " << call;
    EXPECT_NEAR(J(1, 1), Je(1, 1), 3e-5 * std::abs(Je(1, 1))) << "call " << call;
  }
  EXPECT_LT(numjac.fac()[0], std::sqrt(kEps));
  EXPECT_GT(numjac.fac()[1], std::sqrt(kEps));
  numjac.reset();
  EXPECT_EQ(numjac.fac()[0], std::sqrt(kEps));
  EXPECT_EQ(numjac.fac()[1], std::sqrt(kEps));
}

TEST(NumJacErrors, BadSizesAndThresholdsThrow) {
  Harness h([](double, const Vec& y, Vec& f) { f = -y; });
  NumJac numjac(2);
  Mat J;
  const Vec y = vec({1, 2});
  const Vec f0 = h.eval(y);
  EXPECT_THROW(numjac.compute(h.rhs, 0, vec({1, 2, 3}), vec({1, 2, 3}), 1e-6, J),
               std::invalid_argument);
  EXPECT_THROW(numjac.compute(h.rhs, 0, y, vec({1}), 1e-6, J), std::invalid_argument);
  for (double bad : {0.0, -1e-6, std::numeric_limits<double>::infinity(), std::nan("")}) {
    EXPECT_THROW(numjac.compute(h.rhs, 0, y, f0, bad, J), std::invalid_argument) << bad;
  }
  EXPECT_THROW(NumJac(0), std::invalid_argument);
  EXPECT_EQ(h.fevals, 0) << "a rejected call evaluates nothing";
}

}  // namespace
