// The mesh, the collocation equations and their sparse Jacobian (three-stage
// Lobatto IIIa, i.e. Simpson collocation with a C1 cubic; Kierzenka &
// Shampine 2001).
//
// On interval i (h = x_i+1 - x_i), with f_i = f(x_i+, y_i) and
// f_i+1 = f(x_i+1-, y_i+1) taken from inside the interval:
//   y_i+1/2 = (y_i + y_i+1)/2 - (h/8)(f_i+1 - f_i)            (S at the midpoint)
//   Phi_i   = y_i+1 - y_i - (h/6)(f_i + 4 f(x_i + h/2, y_i+1/2) + f_i+1) = 0.
// The unknowns are y_0..y_N stacked node after node; the equations Phi_0..
// Phi_N-1 and then bc(y_0, y_N). With J = df/dy at the same points,
//   A_i = dPhi_i/dy_i   = -I - (h/6)(J_i + 2 J_i+1/2 + (h/2) J_i+1/2 J_i)
//   B_i = dPhi_i/dy_i+1 =  I - (h/6)(J_i+1 + 2 J_i+1/2 - (h/2) J_i+1/2 J_i+1)
// and the Jacobian has this block pattern (n x n blocks; Ba = dbc/dya,
// Bb = dbc/dyb; periodic conditions make them I and -I, the corners):
//
//            y_0   y_1   y_2   ...  y_N-1  y_N
//   Phi_0  [ A_0   B_0                          ]
//   Phi_1  [       A_1   B_1                    ]
//    ...   [             ...   ...              ]
//   Phi_N-1[                        A_N-1  B_N-1]
//   bc     [ Ba                            Bb   ]
//
// Every column holds exactly 2n entries, two blocks in row order: column
// block k holds (A_0, Ba) for k = 0, (B_k-1, A_k) inside and (B_N-1, Bb) for
// k = N. The pattern is built once per mesh and only its values change.
#include <algorithm>
#include <cmath>
#include <limits>

#include "numeric/bvp/pipeline.hpp"

namespace qv::numeric::bvp {
namespace {

// A guess time this close to a switch (relative to the span) is moved onto it.
constexpr double kSnap = 1e-9;

// Writes the n x n block into slot 0 or 1 of column block k.
void putBlock(Eigen::SparseMatrix<double>& A, int n, int k, int slot, const Mat& block) {
  double* values = A.valuePtr();
  const int* outer = A.outerIndexPtr();
  for (int j = 0; j < n; ++j) {
    double* col = values + outer[k * n + j] + slot * n;
    for (int r = 0; r < n; ++r) col[r] = block(r, j);
  }
}

}  // namespace

double Mesh::tLeft(int k) const {
  return leftLimit[k] ? std::nextafter(x[k], -std::numeric_limits<double>::infinity()) : x[k];
}

void initialMesh(const Vec& x, const Mat& y, const std::vector<double>& switches, Mesh& mesh,
                 Mat& Y) {
  const Eigen::Index m = x.size();
  const double a = x[0], b = x[m - 1];
  const double snap = kSnap * (b - a);
  std::vector<double> inside;
  bool switchAtEnd = false;
  for (const double s : switches) {
    if (std::abs(s - b) <= snap) {
      switchAtEnd = true;
    } else if (s > a + snap && s < b) {
      inside.push_back(s);
    }
  }
  std::sort(inside.begin(), inside.end());
  inside.erase(std::unique(inside.begin(), inside.end()), inside.end());

  mesh.x.assign(x.data(), x.data() + m);
  mesh.leftLimit.assign(static_cast<std::size_t>(m), 0);
  std::vector<Vec> values;
  values.reserve(static_cast<std::size_t>(m) + inside.size());
  for (Eigen::Index k = 0; k < m; ++k) values.emplace_back(y.col(k));

  for (const double s : inside) {
    // First mesh point at or after s; it exists since s < b.
    const auto it = std::lower_bound(mesh.x.begin(), mesh.x.end(), s);
    std::size_t k = static_cast<std::size_t>(it - mesh.x.begin());
    if (mesh.x[k] - s > snap && s - mesh.x[k - 1] <= snap) --k;
    if (std::abs(mesh.x[k] - s) <= snap && k > 0 && k + 1 < mesh.x.size()) {
      mesh.x[k] = s;
    } else {
      const double w = (s - mesh.x[k - 1]) / (mesh.x[k] - mesh.x[k - 1]);
      const Vec v = (1 - w) * values[k - 1] + w * values[k];
      mesh.x.insert(mesh.x.begin() + static_cast<std::ptrdiff_t>(k), s);
      values.insert(values.begin() + static_cast<std::ptrdiff_t>(k), v);
      mesh.leftLimit.insert(mesh.leftLimit.begin() + static_cast<std::ptrdiff_t>(k), 0);
    }
    mesh.leftLimit[k] = 1;
  }
  mesh.leftLimit.back() = switchAtEnd ? 1 : 0;

  Y.resize(y.rows(), static_cast<Eigen::Index>(mesh.x.size()));
  for (std::size_t k = 0; k < values.size(); ++k) Y.col(static_cast<Eigen::Index>(k)) = values[k];
}

bool evaluateCollocation(const Problem& p, const Mesh& mesh, Collocation& c) {
  const int n = p.n();
  const int N = mesh.intervals();
  // What refineMesh carried over is kept; sized for another mesh, nothing is.
  const bool carried = c.nodeKnown.size() == static_cast<std::size_t>(N + 1) &&
                       c.intervalKnown.size() == static_cast<std::size_t>(N) &&
                       c.fPlus.cols() == N + 1 && c.fMid.cols() == N;
  if (!carried) {
    c.nodeKnown.assign(static_cast<std::size_t>(N + 1), 0);
    c.intervalKnown.assign(static_cast<std::size_t>(N), 0);
    c.fPlus.resize(n, N + 1);
    c.fMinus.resize(n, N + 1);
    c.yMid.resize(n, N);
    c.fMid.resize(n, N);
    c.Phi.resize(n, N);
  }
  c.bcRes.resize(n);
  Vec yk(n), fk(n);
  bool finite = true;
  for (int k = 0; k <= N; ++k) {
    if (c.nodeKnown[static_cast<std::size_t>(k)]) continue;
    yk = c.Y.col(k);
    if (k < N) {
      p.f(mesh.x[k], yk, fk);
      c.fPlus.col(k) = fk;
      finite = finite && fk.allFinite();
    }
    if (k > 0) {
      if (k < N && !mesh.leftLimit[k]) {
        c.fMinus.col(k) = c.fPlus.col(k);
      } else {
        p.f(mesh.tLeft(k), yk, fk);
        c.fMinus.col(k) = fk;
        finite = finite && fk.allFinite();
      }
    }
  }
  for (int i = 0; i < N; ++i) {
    if (c.intervalKnown[static_cast<std::size_t>(i)]) continue;
    const double h = mesh.h(i);
    yk = 0.5 * (c.Y.col(i) + c.Y.col(i + 1)) - (h / 8) * (c.fMinus.col(i + 1) - c.fPlus.col(i));
    c.yMid.col(i) = yk;
    p.f(mesh.x[i] + h / 2, yk, fk);
    c.fMid.col(i) = fk;
    finite = finite && fk.allFinite();
    c.Phi.col(i) = c.Y.col(i + 1) - c.Y.col(i) -
                   (h / 6) * (c.fPlus.col(i) + 4 * c.fMid.col(i) + c.fMinus.col(i + 1));
  }
  c.nodeKnown.clear();
  c.intervalKnown.clear();
  const Vec ya = c.Y.col(0), yb = c.Y.col(N);
  p.bc(ya, yb, c.bcRes);
  return finite && c.bcRes.allFinite() && c.Y.allFinite();
}

void stackResidual(const Collocation& c, Vec& F) {
  const Eigen::Index nN = c.Phi.size();
  F.resize(nN + c.bcRes.size());
  F.head(nN) = Eigen::Map<const Vec>(c.Phi.data(), nN);
  F.tail(c.bcRes.size()) = c.bcRes;
}

Eigen::SparseMatrix<double> jacobianPattern(int n, int N) {
  const int size = n * (N + 1);
  const int perColumn = 2 * n;
  // Written straight into the compressed arrays: every column holds two
  // blocks of n rows, in row order.
  Eigen::SparseMatrix<double> A(size, size);
  A.resizeNonZeros(size * perColumn);
  int* outer = A.outerIndexPtr();
  int* inner = A.innerIndexPtr();
  for (int k = 0; k <= N; ++k) {
    const int first = k == 0 ? 0 : (k - 1) * n;
    const int second = k == 0 || k == N ? N * n : k * n;
    for (int j = 0; j < n; ++j) {
      const int col = k * n + j;
      outer[col] = col * perColumn;
      int* rows = inner + col * perColumn;
      for (int r = 0; r < n; ++r) rows[r] = first + r;
      for (int r = 0; r < n; ++r) rows[n + r] = second + r;
    }
  }
  outer[size] = size * perColumn;
  std::fill_n(A.valuePtr(), size * perColumn, 0.0);
  return A;
}

void assembleJacobian(const Problem& p, const Mesh& mesh, const Collocation& c,
                      Eigen::SparseMatrix<double>& A) {
  const int n = p.n();
  const int N = mesh.intervals();
  const Mat I = Mat::Identity(n, n);
  Mat Jp(n, n), Jm(n, n), Jmid(n, n), block(n, n);
  Vec yk(n), fk(n);

  yk = c.Y.col(0);
  fk = c.fPlus.col(0);
  p.jacobian(mesh.x[0], yk, fk, Jp);
  for (int i = 0; i < N; ++i) {
    const double h = mesh.h(i);
    // Jp holds J at x_i from the right; Jm becomes J at x_i+1 from the left.
    yk = c.Y.col(i + 1);
    fk = c.fMinus.col(i + 1);
    p.jacobian(mesh.tLeft(i + 1), yk, fk, Jm);
    yk = c.yMid.col(i);
    fk = c.fMid.col(i);
    p.jacobian(mesh.x[i] + h / 2, yk, fk, Jmid);

    block.noalias() = -I - (h / 6) * (Jp + 2 * Jmid);
    block.noalias() -= (h * h / 12) * (Jmid * Jp);
    putBlock(A, n, i, i == 0 ? 0 : 1, block);
    block.noalias() = I - (h / 6) * (Jm + 2 * Jmid);
    block.noalias() += (h * h / 12) * (Jmid * Jm);
    putBlock(A, n, i + 1, 0, block);

    if (i + 1 < N) {
      if (mesh.leftLimit[i + 1]) {
        yk = c.Y.col(i + 1);
        fk = c.fPlus.col(i + 1);
        p.jacobian(mesh.x[i + 1], yk, fk, Jp);
      } else {
        Jp.swap(Jm);
      }
    }
  }
  Mat dya(n, n), dyb(n, n);
  const Vec ya = c.Y.col(0), yb = c.Y.col(N);
  p.bcJacobian(ya, yb, dya, dyb);
  putBlock(A, n, 0, 1, dya);
  putBlock(A, n, N, 1, dyb);
}

}  // namespace qv::numeric::bvp
