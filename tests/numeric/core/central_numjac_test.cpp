// The central-difference Jacobian of ode23s: its accuracy against the exact
// Jacobian (beyond what forward differences reach), its cost, and a column
// taken one-sided where f is not finite on the other side.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "numeric/core/numjac.hpp"

namespace qv::numeric {
namespace {

void f(double, const Vec& y, Vec& dy) {
  dy[0] = std::sin(y[0]) * y[1];
  dy[1] = std::exp(y[1]) + y[0] * y[0] * y[2];
  dy[2] = std::sqrt(y[2]) - 3 * y[0];
}

Mat exactJ(const Vec& y) {
  Mat J(3, 3);
  J << std::cos(y[0]) * y[1], std::sin(y[0]), 0,  //
      2 * y[0] * y[2], std::exp(y[1]), y[0] * y[0],  //
      -3, 0, 0.5 / std::sqrt(y[2]);
  return J;
}

TEST(CentralNumJac, IsAccurateBeyondForwardDifferences) {
  const RhsFn rhs = f;
  const Vec y = (Vec(3) << 0.7, -0.3, 2).finished();
  Vec f0(3);
  f(0, y, f0);
  long central = 0, forward = 0;
  Mat Jc(3, 3), Jf(3, 3);
  CentralNumJac(3).compute(CountedRhs(rhs, central), 0, y, f0, 1e-6, Jc);
  NumJac(3).compute(CountedRhs(rhs, forward), 0, y, f0, 1e-6, Jf);
  const Mat J = exactJ(y);
  const double centralError = (Jc - J).cwiseAbs().maxCoeff();
  EXPECT_LE(centralError, 1e-9 * J.cwiseAbs().maxCoeff());
  EXPECT_LT(centralError, 0.1 * (Jf - J).cwiseAbs().maxCoeff());
  EXPECT_EQ(central, 6);  // two evaluations per column
}

TEST(CentralNumJac, TakesAColumnOneSidedWhereTheOtherSideIsNotFinite) {
  const RhsFn rhs = f;
  const Vec y = (Vec(3) << 0.7, -0.3, 0).finished();  // sqrt(y3) is NaN below 0
  Vec f0(3);
  f(0, y, f0);
  long evals = 0;
  Mat J(3, 3);
  CentralNumJac(3).compute(CountedRhs(rhs, evals), 0, y, f0, 1e-6, J);
  EXPECT_TRUE(J.allFinite()) << J;
  EXPECT_GT(J(2, 2), 0);  // the forward difference of sqrt at 0
  EXPECT_NEAR(J(1, 2), y[0] * y[0], 1e-4);  // roundoff of f over a one-sided increment of 6e-12
}

TEST(CentralNumJac, RejectsWrongSizesAndThresholds) {
  const RhsFn rhs = f;
  const Vec y = Vec::Ones(3), f0 = Vec::Ones(3);
  long evals = 0;
  Mat J;
  CentralNumJac jac(3);
  EXPECT_THROW(jac.compute(CountedRhs(rhs, evals), 0, Vec::Ones(2), f0, 1e-6, J), std::invalid_argument);
  EXPECT_THROW(jac.compute(CountedRhs(rhs, evals), 0, y, f0, 0, J), std::invalid_argument);
  EXPECT_THROW(CentralNumJac(0), std::invalid_argument);
}

}  // namespace
}  // namespace qv::numeric
