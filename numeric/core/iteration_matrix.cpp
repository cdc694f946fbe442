// Factorization of the iteration matrix with its conditioning test.
#include "numeric/core/iteration_matrix.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qv::numeric {

bool IterationMatrix::factor(const Mat& J, double c, long& lus) {
  m_ = -c * J;
  m_.diagonal().array() += 1.0;
  ++lus;
  rcond_ = 0;
  if (!m_.allFinite()) return false;
  if (direct_) {
    if (!directFactor()) return false;
    rcond_ = rcondLowerBound(lu0_);
    if (!(rcond_ >= kMinRcond)) {
      lu_.compute(m_);
      rcond_ = lu_.rcond();
      if (!(rcond_ >= kMinRcond)) return false;
    }
    c_ = c;
    return true;
  }
  lu_.compute(m_);
  const auto& U = lu_.matrixLU();
  for (Eigen::Index i = 0; i < U.rows(); ++i)
    if (U(i, i) == 0 || !std::isfinite(U(i, i))) return false;
  rcond_ = rcondLowerBound(lu_.matrixLU());
  if (!(rcond_ >= kMinRcond)) {
    rcond_ = lu_.rcond();
    if (!(rcond_ >= kMinRcond)) return false;
  }
  if (keepInverse_) inverse_ = lu_.inverse();
  c_ = c;
  return true;
}

namespace {

// The loops of direct solves on the column-major n x n factors a.
bool luInPlace(Eigen::Index n, double* __restrict a, int* __restrict perm, double* __restrict invDiag) {
  for (Eigen::Index k = 0; k < n; ++k) {
    double* ck = a + k * n;
    Eigen::Index p = k;
    double best = std::abs(ck[k]);
    for (Eigen::Index i = k + 1; i < n; ++i)
      if (std::abs(ck[i]) > best) {
        best = std::abs(ck[i]);
        p = i;
      }
    perm[k] = static_cast<int>(p);
    if (best == 0 || !std::isfinite(best)) return false;
    if (p != k)
      for (Eigen::Index j = 0; j < n; ++j) std::swap(a[k + j * n], a[p + j * n]);
    const double inv = 1 / ck[k];
    invDiag[k] = inv;
    for (Eigen::Index i = k + 1; i < n; ++i) ck[i] *= inv;
    for (Eigen::Index j = k + 1; j < n; ++j) {
      double* cj = a + j * n;
      const double akj = cj[k];
      for (Eigen::Index i = k + 1; i < n; ++i) cj[i] -= ck[i] * akj;
    }
  }
  return true;
}

void luSolveInPlace(Eigen::Index n, const double* __restrict a, const int* __restrict perm,
                    const double* __restrict invDiag, double* __restrict v) {
  for (Eigen::Index k = 0; k < n; ++k)
    if (perm[k] != k) std::swap(v[k], v[perm[k]]);
  for (Eigen::Index j = 0; j < n; ++j) {
    const double* cj = a + j * n;
    const double vj = v[j];
    for (Eigen::Index i = j + 1; i < n; ++i) v[i] -= cj[i] * vj;
  }
  for (Eigen::Index j = n - 1; j >= 0; --j) {
    const double* cj = a + j * n;
    const double vj = v[j] * invDiag[j];
    v[j] = vj;
    for (Eigen::Index i = 0; i < j; ++i) v[i] -= cj[i] * vj;
  }
}

}  // namespace

bool IterationMatrix::directFactor() {
  lu0_ = m_;
  return luInPlace(m_.rows(), lu0_.data(), perm_.data(), invDiag_.data());
}

void IterationMatrix::directSolve(const Vec& b, Vec& x) {
  if (&x != &b) x = b;
  luSolveInPlace(lu0_.rows(), lu0_.data(), perm_.data(), invDiag_.data(), x.data());
}

double IterationMatrix::rcondLowerBound(const Mat& LU) {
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
