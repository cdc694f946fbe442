// The iteration matrix I - c J: which factorizations it refuses (not finite,
// singular, or with a reciprocal condition number below eps even when no
// pivot is zero), and that solving with the kept inverse finds the solution
// of the substitutions. What the implicit methods do when it is refused is
// in tests/numeric/ivp/implicit_iteration_matrix_test.cpp.
#include <gtest/gtest.h>

#include <Eigen/LU>

#include <cmath>
#include <limits>

#include "numeric/core/iteration_matrix.hpp"

namespace qv::numeric {
namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kInf = std::numeric_limits<double>::infinity();

// J = -a [1 1; 1 1]: I - c J has the eigenvalues 1 and 1 + 2 c a, so its
// condition number is about 2 c a while its LU pivots, 1 + c a and
// (1 + 2 c a) / (1 + c a), stay far from zero.
Mat rankOneCoupling(double a) { return -a * Mat::Ones(2, 2); }

struct FactorCase {
  const char* name;
  Mat J;
  double c;
  bool accepted;
};

TEST(IterationMatrix, RefusesWhatASolveCannotTrust) {
  Mat lowerOnes = Mat::Ones(60, 60).triangularView<Eigen::Lower>();
  const FactorCase cases[] = {
      {"well conditioned", (Mat(2, 2) << -1, 0.5, 0, -2).finished(), 0.1, true},
      {"stiff but well conditioned", (Mat(2, 2) << -1e6, 0, 0, -1).finished(), 10, true},
      {"exactly singular", Mat::Identity(3, 3), 1, false},
      {"condition 8e15, no zero pivot", rankOneCoupling(1e15), 4, false},
      {"condition 2e14", rankOneCoupling(1e13), 10, true},
      {"NaN entry", (Mat(2, 2) << 1, std::nan(""), 0, 1).finished(), 0.1, false},
      {"Inf entry", (Mat(2, 2) << 1, kInf, 0, 1).finished(), 0.1, false},
      {"c J overflows", Mat::Constant(2, 2, 1e308), 10, false},
      // I - J = the unit lower triangle of ones: its inverse is bidiagonal,
      // rcond = 1/120, but the cheap bound is about 2^-59; the estimate decides.
      {"pessimistic bound, well conditioned", Mat::Identity(60, 60) - lowerOnes, 1, true},
  };
  for (const FactorCase& fc : cases) {
    IterationMatrix M(fc.J.rows());
    long lus = 0;
    EXPECT_EQ(M.factor(fc.J, fc.c, lus), fc.accepted) << fc.name << ", rcond " << M.rcond();
    EXPECT_EQ(lus, 1) << fc.name;
    if (fc.accepted) {
      EXPECT_GE(M.rcond(), IterationMatrix::kMinRcond) << fc.name;
      EXPECT_EQ(M.c(), fc.c) << fc.name;
      // The factors solve the system they were made from.
      const Mat A = Mat::Identity(fc.J.rows(), fc.J.cols()) - fc.c * fc.J;
      const Vec b = Vec::LinSpaced(fc.J.rows(), 1, 2);
      Vec x(b.size());
      long solves = 0;
      M.solve(b, x, solves);
      EXPECT_EQ(solves, 1);
      EXPECT_LE((A * x - b).norm(), 1e-12 * A.norm() * x.norm()) << fc.name;
      // Solving with the kept inverse: the same x to within the condition
      // number times eps (its residual, unlike the substitutions', is not
      // small to roundoff), also in place.
      IterationMatrix Minv(fc.J.rows(), true);
      ASSERT_TRUE(Minv.factor(fc.J, fc.c, lus)) << fc.name;
      Vec xi = b;
      Minv.solve(xi, xi, solves);
      EXPECT_EQ(solves, 2);
      EXPECT_LE((xi - x).norm(), 10 * double(b.size()) * kEps / Minv.rcond() * x.norm()) << fc.name;
    }
  }
}

TEST(IterationMatrix, TheConditionTestCatchesWhatZeroPivotsMiss) {
  const Mat A = Mat::Identity(2, 2) - 4 * rankOneCoupling(1e15);
  const Eigen::PartialPivLU<Mat> lu(A);
  for (Eigen::Index i = 0; i < 2; ++i) EXPECT_GT(std::abs(lu.matrixLU()(i, i)), 1) << "pivot " << i;
  EXPECT_LT(lu.rcond(), kEps);
  IterationMatrix M(2);
  long lus = 0;
  EXPECT_FALSE(M.factor(rankOneCoupling(1e15), 4, lus));
  EXPECT_LT(M.rcond(), kEps);
}

}  // namespace
}  // namespace qv::numeric
