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
  c_ = c;
  return true;
}

double IterationMatrix::rcondLowerBound() {
  const Mat& LU = lu_.matrixLU();
  const Eigen::Index n = LU.rows();
  work_.resize(n);
  const double* a = LU.data();  // column-major: a[i + j n] = LU(i, j)
  double* x = work_.data();
  // ||U^-1||_1 = ||U^-T||_inf <= ||M(U^T)^-1 e||_inf, M the comparison
  // matrix: forward substitution on the lower triangular U^T.
  // The reciprocals of the pivots first, so no division waits in the chain.
  double normUinv = 0;
  for (Eigen::Index i = 0; i < n; ++i) x[i] = 1 / std::abs(a[i + i * n]);
  for (Eigen::Index i = 0; i < n; ++i) {
    const double* col = a + i * n;
    double s0 = 1, s1 = 0;  // two sums halve the chain of additions
    Eigen::Index j = 0;
    for (; j + 1 < i; j += 2) {
      s0 += std::abs(col[j]) * x[j];
      s1 += std::abs(col[j + 1]) * x[j + 1];
    }
    if (j < i) s0 += std::abs(col[j]) * x[j];
    x[i] *= s0 + s1;
    normUinv = std::max(normUinv, x[i]);
  }
  // ||L^-1||_1 <= ||M(L^T)^-1 e||_inf: back substitution on the unit upper
  // triangular L^T.
  double normLinv = 0;
  for (Eigen::Index i = n - 1; i >= 0; --i) {
    const double* col = a + i * n;
    double s0 = 1, s1 = 0;
    Eigen::Index j = i + 1;
    for (; j + 1 < n; j += 2) {
      s0 += std::abs(col[j]) * x[j];
      s1 += std::abs(col[j + 1]) * x[j + 1];
    }
    if (j < n) s0 += std::abs(col[j]) * x[j];
    x[i] = s0 + s1;
    normLinv = std::max(normLinv, x[i]);
  }
  double normA = 0;
  for (Eigen::Index j = 0; j < n; ++j) normA = std::max(normA, m_.col(j).cwiseAbs().sum());
  const double bound = normA * normUinv * normLinv;
  return std::isfinite(bound) ? 1 / bound : 0;
}

}  // namespace qv::numeric
