// The iteration matrix I - c J of the implicit steppers, factored once by LU
// with partial pivoting and solved many times; counts factorizations and solves.
#pragma once

#include <Eigen/LU>

#include "numeric/ode.hpp"

namespace qv::numeric {

class IterationMatrix {
 public:
  explicit IterationMatrix(Eigen::Index n = 0) : m_(n, n) {}

  // Factors I - c J. Returns false when the matrix is singular (or not
  // finite), so the caller can reduce the step.
  bool factor(const Mat& J, double c, OdeStats& stats) {
    m_ = -c * J;
    m_.diagonal().array() += 1.0;
    ++stats.lus;
    if (!m_.allFinite()) return false;
    lu_.compute(m_);
    const auto& U = lu_.matrixLU();
    for (Eigen::Index i = 0; i < U.rows(); ++i)
      if (U(i, i) == 0 || !std::isfinite(U(i, i))) return false;
    c_ = c;
    return true;
  }
  // x = (I - c J)^-1 b; x may alias b.
  void solve(const Vec& b, Vec& x, OdeStats& stats) const {
    ++stats.solves;
    x = lu_.solve(b);
  }
  double c() const { return c_; }

 private:
  Mat m_;
  Eigen::PartialPivLU<Mat> lu_;
  double c_ = 0;
};

}  // namespace qv::numeric
