// The iteration matrix I - c J: which factorizations it refuses (not finite,
// singular, or with a reciprocal condition number below eps even when no
// pivot is zero), and that each of its three ways (the LU, direct solves,
// the kept inverse) solves the rest, those that need row exchanges too. What the implicit methods do when it is refused is
// in tests/numeric/ivp/implicit_iteration_matrix_test.cpp.
#include <gtest/gtest.h>

#include <Eigen/LU>

#include <cmath>
#include <limits>
#include <string>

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

// The three ways to solve (iteration_matrix.hpp).
enum class Way { kLu, kDirect, kInverse };
const char* wayName(Way w) { return w == Way::kLu ? "LU" : w == Way::kDirect ? "direct" : "kept inverse"; }
IterationMatrix make(Way w, Eigen::Index n) {
  return w == Way::kDirect ? IterationMatrix::direct(n) : IterationMatrix(n, w == Way::kInverse);
}

// I - c J = A for c = 1.
Mat jacobianOf(const Mat& A) { return Mat::Identity(A.rows(), A.cols()) - A; }

// One table for every way: each refuses the same matrices and solves the
// others, those that need row exchanges included, to the accuracy its way
// promises (the substitutions to a residual of roundoff, the kept inverse to
// the condition number times eps of the substitutions' solution), also in
// place.
TEST(IterationMatrix, EveryWayRefusesWhatASolveCannotTrustAndSolvesTheRest) {
  Mat lowerOnes = Mat::Ones(60, 60).triangularView<Eigen::Lower>();
  // A zero and a tiny leading pivot, and a permutation of a well-conditioned
  // matrix: without row exchanges the first cannot be factored and the
  // others lose every digit to the growth of the multipliers.
  const Mat zeroPivot = (Mat(3, 3) << 0, 2, 1, 1, 1, 0, 3, 0, 1).finished();
  const Mat tinyPivot = (Mat(3, 3) << 1e-14, 2, 1, 1, 1, 0, 3, 0, 1).finished();
  Mat permuted(12, 12);
  for (Eigen::Index i = 0; i < 12; ++i) {
    permuted.row(i).setConstant(1e-9);
    permuted(i, (5 * i) % 12) = double(i + 1);
  }
  const FactorCase cases[] = {
      {"well conditioned", (Mat(2, 2) << -1, 0.5, 0, -2).finished(), 0.1, true},
      {"stiff but well conditioned", (Mat(2, 2) << -1e6, 0, 0, -1).finished(), 10, true},
      {"zero leading pivot: needs row exchanges", jacobianOf(zeroPivot), 1, true},
      {"tiny leading pivot: needs row exchanges", jacobianOf(tinyPivot), 1, true},
      {"rows of a diagonal out of order: needs row exchanges", jacobianOf(permuted), 1, true},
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
  for (const Way way : {Way::kLu, Way::kDirect, Way::kInverse})
    for (const FactorCase& fc : cases) {
      const std::string name = std::string(wayName(way)) + ", " + fc.name;
      IterationMatrix M = make(way, fc.J.rows());
      long lus = 0;
      EXPECT_EQ(M.factor(fc.J, fc.c, lus), fc.accepted) << name << ", rcond " << M.rcond();
      EXPECT_EQ(lus, 1) << name;
      if (!fc.accepted) continue;
      EXPECT_GE(M.rcond(), IterationMatrix::kMinRcond) << name;
      EXPECT_EQ(M.c(), fc.c) << name;
      const Mat A = Mat::Identity(fc.J.rows(), fc.J.cols()) - fc.c * fc.J;
      const Vec b = Vec::LinSpaced(fc.J.rows(), 1, 2);
      Vec x(b.size());
      long solves = 0;
      M.solve(b, x, solves);
      EXPECT_EQ(solves, 1) << name;
      const Vec reference = Eigen::FullPivLU<Mat>(A).solve(b);
      if (way == Way::kInverse) {
        // Its residual, unlike the substitutions', is not small to roundoff.
        EXPECT_LE((x - reference).norm(), 10 * double(b.size()) * kEps / M.rcond() * reference.norm())
            << name;
      } else {
        EXPECT_LE((A * x - b).norm(), 1e-12 * A.norm() * x.norm()) << name;
        EXPECT_LE((x - reference).norm(), 1e-10 * reference.norm()) << name;
      }
      Vec inPlace = b;
      M.solve(inPlace, inPlace, solves);
      EXPECT_EQ(inPlace, x) << name << ": in place";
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
