// The iteration matrix I - c J of the implicit methods, factored once by LU
// with partial pivoting and solved many times.
//
// A factorization is refused (factor() returns false, so the caller reduces
// the step) when I - c J is not finite or when the reciprocal of its
// estimated 1-norm condition number is below kMinRcond = eps: below that a
// solve can lose every digit, and an exactly singular matrix (a zero pivot)
// is the extreme case of it.
#pragma once

#include <Eigen/LU>

#include <limits>

#include "numeric/core/types.hpp"

namespace qv::numeric {

class IterationMatrix {
 public:
  static constexpr double kMinRcond = std::numeric_limits<double>::epsilon();

  explicit IterationMatrix(Eigen::Index n = 0) : m_(n, n) {}

  // Factors I - c J and adds one to lus. Returns false when the matrix is not
  // finite or is singular to working precision (see above).
  bool factor(const Mat& J, double c, long& lus);
  // x = (I - c J)^-1 b, adding one to solves; x may alias b.
  void solve(const Vec& b, Vec& x, long& solves) const {
    ++solves;
    x = lu_.solve(b);
  }
  // The c of the last successful factorization.
  double c() const { return c_; }
  // The reciprocal condition estimate of the last factorization tried (0 when
  // the matrix was not finite).
  double rcond() const { return rcond_; }

 private:
  Mat m_;
  Eigen::PartialPivLU<Mat> lu_;
  double c_ = 0;
  double rcond_ = 0;
};

}  // namespace qv::numeric
