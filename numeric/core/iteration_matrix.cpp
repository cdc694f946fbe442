// Factorization of the iteration matrix with its conditioning test.
#include "numeric/core/iteration_matrix.hpp"

#include <algorithm>
#include <cmath>

namespace qv::numeric {

bool IterationMatrix::factor(const Mat& J, double c, long& lus) {
  m_ = -c * J;
  m_.diagonal().array() += 1.0;
  ++lus;
  rcond_ = 0;
  if (!m_.allFinite()) return false;
  lu_.compute(m_);
  const auto& U = lu_.matrixLU();
  for (Eigen::Index i = 0; i < U.rows(); ++i)
    if (U(i, i) == 0 || !std::isfinite(U(i, i))) return false;
  rcond_ = rcondLowerBound();
  if (!(rcond_ >= kMinRcond)) {
    rcond_ = lu_.rcond();
    if (!(rcond_ >= kMinRcond)) return false;
  }
  if (keepInverse_) inverse_ = lu_.inverse();
  c_ = c;
  return true;
}

double IterationMatrix::rcondLowerBound() {
  const Mat& LU = lu_.matrixLU();
  const Eigen::Index n = LU.rows();
  work_.resize(2 * n);
  const double* a = LU.data();  // column-major: a[i + j n] = LU(i, j)
  // ||U^-1||_1 = ||U^-T||_inf <= ||M(U^T)^-1 e||_inf, M the comparison
  // matrix: forward substitution on the lower triangular U^T, into x; and
  // ||L^-1||_1 <= ||M(L^T)^-1 e||_inf: back substitution on the unit upper
  // triangular L^T, into z. The two are independent, so they run side by
  // side, and the pivots' reciprocals come first: no division waits in the
  // chains.
  double* x = work_.data();
  double* z = x + n;
  for (Eigen::Index i = 0; i < n; ++i) x[i] = 1 / std::abs(a[i + i * n]);
  double normUinv = 0, normLinv = 0;
  for (Eigen::Index k = 0; k < n; ++k) {
    const Eigen::Index i = k, l = n - 1 - k;
    const double* ci = a + i * n;
    const double* cl = a + l * n;
    double s = 1, t = 1;
    for (Eigen::Index j = 0; j < i; ++j) s += std::abs(ci[j]) * x[j];
    for (Eigen::Index j = l + 1; j < n; ++j) t += std::abs(cl[j]) * z[j];
    x[i] *= s;
    z[l] = t;
    normUinv = std::max(normUinv, x[i]);
    normLinv = std::max(normLinv, t);
  }
  double normA = 0;
  for (Eigen::Index j = 0; j < n; ++j) normA = std::max(normA, m_.col(j).cwiseAbs().sum());
  const double bound = normA * normUinv * normLinv;
  return std::isfinite(bound) ? 1 / bound : 0;
}

}  // namespace qv::numeric
