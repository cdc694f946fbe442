// The iteration matrix I - c J of the implicit methods, factored once by LU
// with partial pivoting and solved many times.
//
// A factorization is refused (factor() returns false, so the caller reduces
// the step) when I - c J is not finite or when the reciprocal of its
// estimated 1-norm condition number is below kMinRcond = eps: below that a
// solve can lose every digit, and an exactly singular matrix (a zero pivot)
// is the extreme case of it. The estimate (Eigen's, after Hager 1984 and
// Higham 1988) costs several solves, so it is taken only when a cheap
// guaranteed lower bound does not already show rcond >= eps: with A = P^T L U,
// ||A^-1||_1 <= ||U^-1||_1 ||L^-1||_1, and each factor is bounded by one
// triangular solve with its comparison matrix (Higham 2002, section 8.3).
//
// Three ways to solve, each kept for the methods whose results it gives (a
// method's steps depend on the rounding of its solves, so moving a method to
// another way changes its results); bench_solvers times the three on the
// model's iteration matrix:
//
// - LU (the default): Eigen's factors and substitutions.
//
// - Direct solves (IterationMatrix::direct), for a method with one
//   factorization per few solves (ode23s): the factorization and the
//   substitutions are plain loops over the column-major factors, the
//   divisions by the pivots taken once, instead of Eigen's blocked kernels,
//   whose set-up dominates at a dozen unknowns. The pivots are chosen as
//   Eigen chooses them (the largest magnitude in the column, the first of
//   equals, rows exchanged); the rounding of the updates differs. The
//   conditioning test is the same; its estimate, when the bound does not
//   suffice, is Eigen's on Eigen's factors of the same matrix.
//
// - With keepInverse set, for a method that reuses one factorization for
//   tens of solves (ode23t, ode23tb): each factorization also forms
//   (I - c J)^-1 from its LU, and solves are products with it. At a dozen
//   unknowns a matrix-vector product, whose rows do not wait on each other,
//   is cheaper than the two substitutions, where each unknown waits on the
//   ones before it. The product solves to the same order of accuracy as the
//   substitutions (both errors are of the order of the condition number
//   times eps), but not to the same bits.
#pragma once

#include <Eigen/LU>

#include <limits>

#include "numeric/core/types.hpp"

namespace qv::numeric {

class IterationMatrix {
 public:
  static constexpr double kMinRcond = std::numeric_limits<double>::epsilon();

  // keepInverse: solve with the explicit inverse (see above).
  explicit IterationMatrix(Eigen::Index n = 0, bool keepInverse = false)
      : m_(n, n), keepInverse_(keepInverse) {}
  // Direct solves (see above), for a method with one factorization per few
  // solves.
  static IterationMatrix direct(Eigen::Index n) {
    IterationMatrix m(n);
    m.direct_ = true;
    m.lu0_.resize(n, n);
    m.perm_.resize(n);
    m.invDiag_.resize(n);
    return m;
  }

  // Factors I - c J and adds one to lus. Returns false when the matrix is not
  // finite or is singular to working precision (see above).
  bool factor(const Mat& J, double c, long& lus);
  // x = (I - c J)^-1 b, adding one to solves; x may alias b.
  void solve(const Vec& b, Vec& x, long& solves) {
    ++solves;
    if (direct_) {
      directSolve(b, x);
    } else if (keepInverse_) {
      product_.noalias() = inverse_ * b;
      x.swap(product_);
    } else {
      x = lu_.solve(b);
    }
  }
  // The c of the last successful factorization.
  double c() const { return c_; }
  // The reciprocal condition number of the last factorization tried as the
  // test judged it: the lower bound when that sufficed, else the estimate (0
  // when the matrix was not finite or had a zero pivot).
  double rcond() const { return rcond_; }

 private:
  // 1 / (||A||_1 * bound on ||A^-1||_1) from the LU factors of A = m_, 0
  // when the bound overflows.
  double rcondLowerBound(const Mat& LU);
  // The factorization of direct solves into lu0_ and perm_; false on a zero
  // or non-finite pivot.
  bool directFactor();
  void directSolve(const Vec& b, Vec& x);

  Mat m_;
  Vec work_;
  Eigen::PartialPivLU<Mat> lu_;
  bool keepInverse_ = false;
  bool direct_ = false;
  Mat lu0_;                    // the factors of direct solves, L below the unit diagonal
  Eigen::VectorXi perm_;       // row k was swapped with row perm_[k] at step k
  Vec invDiag_;                // 1 / U(k, k)
  Mat inverse_;   // (I - c J)^-1 when keepInverse_
  Vec product_;   // the product before it is swapped into x
  double c_ = 0;
  double rcond_ = 0;
};

}  // namespace qv::numeric
