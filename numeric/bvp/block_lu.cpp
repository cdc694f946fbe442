// Block elimination of the collocation Newton matrix of a two-point problem
// (the periodic one above all), with the border of a free period.
//
// Unknowns y_0 .. y_N (n each) and, with a free period, sigma; equations
// Phi_i = A_i y_i + B_i y_i+1 + g_i sigma (i = 0 .. N-1), bc = Ba y_0 +
// Bb y_N, and the phase row psi = sum_k w_k y_k. The columns y_0 and sigma
// are the border (e = n + p columns, p = 1 with a free period, else 0).
//
// Elimination: the rows of Phi_0 are carried forward as a block row R in
// the border and y_1. Step i (1 .. N-1) stacks R over Phi_i, a 2n-row block
// in the columns y_i (the panel), the border and y_i+1, and eliminates y_i
// by Gaussian elimination with row pivoting over the panel's 2n rows. The
// n pivot rows (U in y_i, and their border and y_i+1 parts) are kept for
// the back substitution; the other n rows, now free of y_i, become R for the
// next step, in the border and y_i+1. After step N-1, R, bc and psi hold
// only the border and y_N: a dense system of 2n + p unknowns, solved by
// Gaussian elimination with partial pivoting. Back substitution then gives
// y_N-1 .. y_1 from the pivot rows. Work O(N n^3), storage n (3n + e) + n
// numbers per interval, and no fill beyond the border columns.
//
// Stability: y_i occurs only in Phi_i-1 and Phi_i, and once y_1 .. y_i-1 are
// eliminated only in R and Phi_i, whose 2n rows are exactly the panel. So
// the pivot search over the panel is the full column's search: this is
// Gaussian elimination with partial pivoting of the whole matrix in the
// column order y_1, .., y_N-1, border, y_N, with the one restriction that
// the phase row is not a pivot candidate before the final system (it is
// reduced by the pivot rows as a Schur complement, i.e. bordering). Its
// growth is that of partial pivoting, which for the collocation matrices of
// a smooth problem stays small: the carried block R is the collocation
// approximation of the linearised flow from y_0 to y_i, bounded by the
// Floquet multipliers' growth over a period (O(1) for a stable cycle). The
// phase row's multipliers z = w U^-1 are as large as w against the pivot
// blocks, which row pivoting keeps well conditioned. Known pathological
// cases of partial pivoting on such matrices (strongly growing modes over
// a long interval, separated boundary conditions) are why a non-periodic
// problem keeps the general sparse LU.
#include <Eigen/LU>
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "numeric/bvp/block_lu.hpp"

namespace qv::numeric::bvp {
namespace {

// Gaussian elimination with row pivoting of the first `panel` columns of the
// row-major rows x cols matrix W; multipliers stored below the diagonal.
// piv[k]: the row swapped with row k. False on a zero pivot.
bool eliminate(double* W, int rows, int cols, int panel, int* piv) {
  for (int k = 0; k < panel; ++k) {
    int best = k;
    double big = std::abs(W[k * cols + k]);
    for (int r = k + 1; r < rows; ++r) {
      const double v = std::abs(W[r * cols + k]);
      if (v > big) {
        big = v;
        best = r;
      }
    }
    piv[k] = best;
    if (!(big > 0)) return false;  // zero or NaN
    if (best != k)
      std::swap_ranges(W + k * cols, W + (k + 1) * cols, W + best * cols);
    const double* pivotRow = W + k * cols;
    const double inv = 1 / pivotRow[k];
    for (int r = k + 1; r < rows; ++r) {
      double* row = W + r * cols;
      const double l = row[k] * inv;
      row[k] = l;
      if (l == 0) continue;
      for (int j = k + 1; j < cols; ++j) row[j] -= l * pivotRow[j];
    }
  }
  return true;
}

// The row swaps and the unit lower factor of eliminate applied to v.
// (The swaps exchanged whole rows, the multipliers of earlier columns
// included, so all swaps come first.)
void forward(const double* W, int rows, int cols, int panel, const int* piv, double* v) {
  for (int k = 0; k < panel; ++k) std::swap(v[k], v[piv[k]]);
  for (int k = 0; k < panel; ++k) {
    const double vk = v[k];
    if (vk == 0) continue;
    for (int r = k + 1; r < rows; ++r) v[r] -= W[r * cols + k] * vk;
  }
}

// Solves U u = v in place, U the upper triangle of the panel (row stride cols).
void backward(const double* W, int cols, int panel, double* v) {
  for (int k = panel - 1; k >= 0; --k) {
    double s = v[k];
    const double* row = W + k * cols;
    for (int j = k + 1; j < panel; ++j) s -= row[j] * v[j];
    v[k] = s / row[k];
  }
}

// forward and backward for a panel stored by columns (column stride rows),
// as the steps keep theirs: the inner loops run down contiguous columns.
void forwardByColumns(const double* L, int rows, int panel, const int* piv, double* v) {
  for (int k = 0; k < panel; ++k) std::swap(v[k], v[piv[k]]);
  for (int k = 0; k < panel; ++k) {
    const double vk = v[k];
    const double* col = L + k * rows;
    for (int r = k + 1; r < rows; ++r) v[r] -= col[r] * vk;
  }
}

void backwardByColumns(const double* L, int rows, int panel, double* v) {
  for (int k = panel - 1; k >= 0; --k) {
    const double* col = L + k * rows;
    const double vk = v[k] / col[k];
    v[k] = vk;
    for (int r = 0; r < k; ++r) v[r] -= col[r] * vk;
  }
}

}  // namespace

StructuredLu::StructuredLu(int n, const Mesh& mesh) : n_(n) { reset(mesh); }

void StructuredLu::reset(const Mesh& mesh) {
  mesh_ = &mesh;
  N_ = mesh.intervals();
  p_ = mesh.freePeriod() ? 1 : 0;
  e_ = n_ + p_;
  cols_ = n_ + e_ + n_;
  const auto steps = static_cast<std::size_t>(std::max(N_ - 1, 0));
  const auto un = static_cast<std::size_t>(n_);
  const auto ue = static_cast<std::size_t>(e_);
  // Sized for the mesh; a larger mesh (a refinement) gets room to grow
  // once more, so the pages already touched serve the next meshes.
  const auto fit = [](auto& v, std::size_t size) {
    if (size > v.capacity()) v.reserve(size + size / 2);
    v.resize(size);
  };
  fit(lu_, steps * 2 * un * un);
  fit(top_, steps * un * (ue + un));
  fit(piv_, steps * un);
  fit(z_, p_ ? steps * un : 0);
  work_.resize(2 * un * static_cast<std::size_t>(cols_));
  carry_.resize(un * (ue + un));
  phaseCarry_.resize(ue + un);
  const std::size_t nf = 2 * un + static_cast<std::size_t>(p_);
  final_.resize(nf * nf);
  finalPiv_.resize(nf);
  solveWork_.resize(nf);
  ok_ = true;
}

void StructuredLu::interval(int i, const Mat& A, const Mat& B, const Vec* g) {
  const int n = n_, e = e_;
  const int rw = e + n;  // row width of carry_ (border, then the next unknown)
  if (i == 0) {
    // R = Phi_0: border [A_0 g_0], next B_0; the phase row: [w_0 0], next w_1.
    ok_ = true;
    for (int r = 0; r < n; ++r) {
      double* row = carry_.data() + r * rw;
      for (int j = 0; j < n; ++j) row[j] = A(r, j);
      if (p_) row[n] = (*g)[r];
      for (int j = 0; j < n; ++j) row[e + j] = B(r, j);
    }
    if (p_) {
      for (int j = 0; j < n; ++j) phaseCarry_[static_cast<std::size_t>(j)] = mesh_->phase(j, 0);
      phaseCarry_[static_cast<std::size_t>(n)] = 0;
      for (int j = 0; j < n; ++j) phaseCarry_[static_cast<std::size_t>(e + j)] = mesh_->phase(j, 1);
    }
    return;
  }
  if (!ok_) return;
  const int cols = cols_;
  double* W = work_.data();
  // Rows 0..n-1: R (its next unknown is y_i, the panel); rows n..2n-1: Phi_i.
  for (int r = 0; r < n; ++r) {
    double* row = W + r * cols;
    const double* c = carry_.data() + r * rw;
    for (int j = 0; j < n; ++j) row[j] = c[e + j];
    for (int j = 0; j < e; ++j) row[n + j] = c[j];
    for (int j = 0; j < n; ++j) row[n + e + j] = 0;
  }
  for (int r = 0; r < n; ++r) {
    double* row = W + (n + r) * cols;
    for (int j = 0; j < n; ++j) row[j] = A(r, j);
    for (int j = 0; j < n; ++j) row[n + j] = 0;
    if (p_) row[2 * n] = (*g)[r];
    for (int j = 0; j < n; ++j) row[n + e + j] = B(r, j);
  }
  const auto s = static_cast<std::size_t>(i - 1);
  const auto un = static_cast<std::size_t>(n);
  int* piv = piv_.data() + s * un;
  if (!eliminate(W, 2 * n, cols, n, piv)) {
    ok_ = false;
    return;
  }
  double* lu = lu_.data() + s * 2 * un * un;
  double* top = top_.data() + s * un * static_cast<std::size_t>(rw);
  for (int c = 0; c < n; ++c)
    for (int r = 0; r < 2 * n; ++r) lu[c * 2 * n + r] = W[r * cols + c];
  for (int r = 0; r < n; ++r) std::copy_n(W + r * cols + n, rw, top + r * rw);
  for (int r = 0; r < n; ++r) std::copy_n(W + (n + r) * cols + n, rw, carry_.data() + r * rw);
  if (p_) {
    // The phase row's y_i part q: z U = q, then the row minus z times the
    // pivot rows; its next unknown y_i+1 starts with w_i+1.
    double* z = z_.data() + s * un;
    for (int k = 0; k < n; ++k) {
      double v = phaseCarry_[static_cast<std::size_t>(e + k)];
      for (int j = 0; j < k; ++j) v -= z[j] * W[j * cols + k];
      z[k] = v / W[k * cols + k];
    }
    for (int j = 0; j < e; ++j) {
      double v = phaseCarry_[static_cast<std::size_t>(j)];
      for (int k = 0; k < n; ++k) v -= z[k] * top[k * rw + j];
      phaseCarry_[static_cast<std::size_t>(j)] = v;
    }
    for (int j = 0; j < n; ++j) {
      double v = mesh_->phase(j, i + 1);
      for (int k = 0; k < n; ++k) v -= z[k] * top[k * rw + e + j];
      phaseCarry_[static_cast<std::size_t>(e + j)] = v;
    }
  }
}

void StructuredLu::boundary(const Mat& Ba, const Mat& Bb) {
  if (!ok_) return;
  const int n = n_, e = e_, rw = e + n;
  const int nf = 2 * n + p_;
  double* F = final_.data();
  // Columns [y_0 sigma y_N]; rows R, bc, psi.
  for (int r = 0; r < n; ++r) std::copy_n(carry_.data() + r * rw, rw, F + r * nf);
  for (int r = 0; r < n; ++r) {
    double* row = F + (n + r) * nf;
    for (int j = 0; j < n; ++j) row[j] = Ba(r, j);
    if (p_) row[n] = 0;
    for (int j = 0; j < n; ++j) row[e + j] = Bb(r, j);
  }
  if (p_) std::copy_n(phaseCarry_.data(), rw, F + 2 * n * nf);
  ok_ = eliminate(F, nf, nf, nf, finalPiv_.data());
}

void StructuredLu::solve(const Vec& Fv, Vec& x) {
  const int n = n_;
  const int N = N_, e = e_, rw = e + n;
  const int nf = 2 * n + p_;
  const auto un = static_cast<std::size_t>(n);
  x.resize(n * (N + 1) + p_);
  const double* F = Fv.data();
  double* X = x.data();
  double* w = solveWork_.data();
  // Forward: R's right-hand side r carried along; the pivot rows' part of
  // step i parked in x's slot of y_i.
  std::copy_n(F, n, w);
  double psi = p_ ? F[n * (N + 1)] : 0;
  for (int i = 1; i < N; ++i) {
    const auto s = static_cast<std::size_t>(i - 1);
    std::copy_n(F + i * n, n, w + n);
    forwardByColumns(lu_.data() + s * 2 * un * un, 2 * n, n, piv_.data() + s * un, w);
    std::copy_n(w, n, X + i * n);
    std::copy_n(w + n, n, w);
    if (p_) {
      const double* z = z_.data() + s * un;
      for (int k = 0; k < n; ++k) psi -= z[k] * X[i * n + k];
    }
  }
  // Final system: [r; bc; psi] in [y_0 sigma y_N].
  std::copy_n(F + N * n, n, w + n);
  if (p_) w[2 * n] = psi;
  forward(final_.data(), nf, nf, nf, finalPiv_.data(), w);
  backward(final_.data(), nf, nf, w);
  std::copy_n(w, n, X);
  if (p_) X[n * (N + 1)] = w[n];
  std::copy_n(w + e, n, X + N * n);
  // Back substitution: y_i = U^-1 (parked - top border [y_0 sigma] - top next y_i+1).
  for (int i = N - 1; i >= 1; --i) {
    const auto s = static_cast<std::size_t>(i - 1);
    const double* top = top_.data() + s * un * static_cast<std::size_t>(rw);
    double* yi = X + i * n;
    const double* yn = X + (i + 1) * n;
    for (int r = 0; r < n; ++r) {
      const double* row = top + r * rw;
      double t = yi[r];
      for (int j = 0; j < n; ++j) t -= row[j] * X[j];
      if (p_) t -= row[n] * X[n * (N + 1)];
      for (int j = 0; j < n; ++j) t -= row[e + j] * yn[j];
      yi[r] = t;
    }
    backwardByColumns(lu_.data() + s * 2 * un * un, 2 * n, n, yi);
  }
}

bool StructuredLu::monodromy(Mat& M) const {
  if (!ok_ || N_ < 1) return false;
  const int n = n_, rw = e_ + n_;
  Mat R0(n, n), RN(n, n);
  for (int r = 0; r < n; ++r) {
    const double* row = carry_.data() + r * rw;
    for (int j = 0; j < n; ++j) {
      R0(r, j) = row[j];
      RN(r, j) = row[e_ + j];
    }
  }
  const Eigen::FullPivLU<Mat> lu(RN);
  if (!lu.isInvertible()) return false;
  M = -lu.solve(R0);
  return M.allFinite();
}

}  // namespace qv::numeric::bvp
