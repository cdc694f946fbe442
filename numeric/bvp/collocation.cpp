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
//
// Free period: f is scaled by sigma = period / span (the mesh stays on the
// guess's times), the unknowns gain sigma and the equations the phase row.
// With F = sigma f (and J its Jacobian, sigma df/dy) the collocation column
// of sigma is
//   g_i = dPhi_i/dsigma = (-(h/6)(F_i + 4 F_i+1/2 + F_i+1) + (h^2/12) J_i+1/2 (F_i+1 - F_i)) / sigma
// (F at the nodes is linear in sigma; the midpoint value moves with the
// slopes). The sparse matrix gets the phase row below bc and the sigma
// column last.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "numeric/bvp/collocation.hpp"
#include "numeric/bvp/mesh.hpp"
#include "numeric/core/vector_ops.hpp"

namespace qv::numeric::bvp {
namespace {

// A_i and B_i from J at the interval's left end, right end and midpoint;
// product is n x n scratch.
void intervalBlocks(double h, const Mat& Jp, const Mat& Jm, const Mat& Jmid, Mat& A, Mat& B,
                    Mat& product) {
  const Eigen::Index n = Jp.rows();
  // -I - y and I - y with the identity added on the diagonal afterwards,
  // which gives the same values (zero signs included) and lets the rest be
  // done by packets (Eigen's identity expression is taken coefficient by
  // coefficient).
  A.noalias() = -((h / 6) * (Jp + 2 * Jmid));
  A.diagonal().array() -= 1;
  B.noalias() = Mat::Zero(n, n) - (h / 6) * (Jm + 2 * Jmid);
  B.diagonal().array() += 1;
  multiply(n, Jmid.data(), Jp.data(), product.data());
  A.noalias() -= (h * h / 12) * product;
  multiply(n, Jmid.data(), Jm.data(), product.data());
  B.noalias() += (h * h / 12) * product;
}

// f at (t, y), scaled by sigma for a free period.
void scaledF(const Problem& p, double scale, double t, const Vec& y, Vec& out) {
  p.f(t, y, out);
  if (scale != 1) out *= scale;
}

}  // namespace

double Mesh::tLeft(int k) const {
  return switchAt(k) ? std::nextafter(xAt(k), -std::numeric_limits<double>::infinity()) : xAt(k);
}

namespace {

// How the first mesh is made of the guess's times x[0..m-1] and the switches:
// every point is a guess column (src >= 0) or an interpolation between the
// point before it and the guess column `next`, with weight w of `next`.
struct FirstMeshPoint {
  Eigen::Index src;
  Eigen::Index next;
  double w;
};

// The first mesh's times and switch marks, and its points: the one rule
// that both initialMesh and bvpFirstMeshPoints follow. Returns the count of
// switches inside the span.
std::size_t placeFirstMesh(const double* x, Eigen::Index m, const std::vector<double>& switches,
                           Mesh& mesh, std::vector<FirstMeshPoint>& pts) {
  const double a = x[0], b = x[m - 1];
  const double snap = kBvpSwitchSnap * (b - a);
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
  // One pass over the guess's times and the sorted switches. A switch within
  // a hair of a point moves that point onto it (not the first or the last);
  // otherwise it is a new point with the values interpolated linearly
  // between its neighbours.
  mesh.x.clear();
  mesh.leftLimit.clear();
  pts.clear();
  pts.reserve(static_cast<std::size_t>(m) + inside.size());
  mesh.x.reserve(static_cast<std::size_t>(m) + inside.size());
  mesh.leftLimit.reserve(static_cast<std::size_t>(m) + inside.size());
  Eigen::Index j = 0;  // next guess column not yet placed
  for (const double s : inside) {
    while (x[j] < s) {
      mesh.x.push_back(x[j]);
      mesh.leftLimit.push_back(0);
      pts.push_back({j, 0, 0});
      ++j;
    }
    // x[j] is the first point at or after s (it exists since s < b), and
    // the mesh holds a before it.
    if (x[j] - s > snap && s - mesh.x.back() <= snap) {
      mesh.x.back() = s;  // the point before s, not the first since s > a + snap
      mesh.leftLimit.back() = 1;
    } else if (x[j] - s <= snap && j + 1 < m) {
      mesh.x.push_back(s);
      mesh.leftLimit.push_back(1);
      pts.push_back({j, 0, 0});
      ++j;
    } else {
      const double w = (s - mesh.x.back()) / (x[j] - mesh.x.back());
      mesh.x.push_back(s);
      mesh.leftLimit.push_back(1);
      pts.push_back({-1, j, w});
    }
  }
  for (; j < m; ++j) {
    mesh.x.push_back(x[j]);
    mesh.leftLimit.push_back(0);
    pts.push_back({j, 0, 0});
  }
  mesh.leftLimit.back() = switchAtEnd ? 1 : 0;
  return inside.size();
}

}  // namespace

void initialMesh(const Vec& x, const Mat& y, const std::vector<double>& switches, Mesh& mesh,
                 Mat& Y, double ceiling) {
  const Eigen::Index m = x.size();
  if (static_cast<double>(m) > ceiling)
    throw BvpMeshTooLarge("bvp4c: the guess has " + std::to_string(m) +
                          " mesh times, more than the solver's ceiling of " +
                          std::to_string(static_cast<long long>(ceiling)) + " mesh points.");
  std::vector<FirstMeshPoint> pts;
  const std::size_t inside = placeFirstMesh(x.data(), m, switches, mesh, pts);
  if (static_cast<double>(mesh.x.size()) > ceiling)
    throw BvpMeshTooLarge("bvp4c: the guess's " + std::to_string(m) + " mesh times and the " +
                          std::to_string(inside) + " switch times inside its span make " +
                          std::to_string(mesh.x.size()) +
                          " mesh points, more than the solver's ceiling of " +
                          std::to_string(static_cast<long long>(ceiling)) + ".");

  Y.resize(y.rows(), static_cast<Eigen::Index>(mesh.x.size()));
  for (std::size_t k = 0; k < pts.size(); ++k) {
    const auto col = static_cast<Eigen::Index>(k);
    const FirstMeshPoint& pt = pts[k];
    if (pt.src >= 0) {
      Y.col(col) = y.col(pt.src);
    } else {
      const Vec v = (1 - pt.w) * Y.col(col - 1) + pt.w * y.col(pt.next);
      Y.col(col) = v;
    }
  }
}

void Collocation::sizeValues(Eigen::Index n, Eigen::Index nodes) {
  nodeKnown.assign(static_cast<std::size_t>(nodes), 0);
  intervalKnown.assign(static_cast<std::size_t>(nodes - 1), 0);
  fPlus.resize(n, nodes);
  fMinus.resize(n, nodes);
  yMid.resize(n, nodes - 1);
  fMid.resize(n, nodes - 1);
  Phi.resize(n, nodes - 1);
}

bool evaluateCollocation(const Problem& p, const Mesh& mesh, Collocation& c) {
  const int n = p.n();
  const int N = mesh.intervals();
  // What refineMesh carried over is kept; sized for another mesh, nothing is.
  const bool carried = c.nodeKnown.size() == static_cast<std::size_t>(N + 1) &&
                       c.intervalKnown.size() == static_cast<std::size_t>(N) &&
                       c.fPlus.cols() == N + 1 && c.fMid.cols() == N;
  if (!carried) c.sizeValues(n, N + 1);
  c.bcRes.resize(n);
  Vec yk(n), fk(n);
  bool finite = true;
  for (int k = 0; k <= N; ++k) {
    if (c.nodeKnown[static_cast<std::size_t>(k)]) continue;
    yk = c.Y.col(k);
    if (k < N) {
      scaledF(p, c.scale, mesh.xAt(k), yk, fk);
      c.fPlus.col(k) = fk;
      finite = finite && fk.allFinite();
    }
    if (k > 0) {
      if (k < N && !mesh.switchAt(k)) {
        c.fMinus.col(k) = c.fPlus.col(k);
      } else {
        scaledF(p, c.scale, mesh.tLeft(k), yk, fk);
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
    scaledF(p, c.scale, mesh.xAt(i) + h / 2, yk, fk);
    c.fMid.col(i) = fk;
    finite = finite && fk.allFinite();
    c.Phi.col(i) = c.Y.col(i + 1) - c.Y.col(i) -
                   (h / 6) * (c.fPlus.col(i) + 4 * c.fMid.col(i) + c.fMinus.col(i + 1));
  }
  c.nodeKnown.clear();
  c.intervalKnown.clear();
  const Vec ya = c.Y.col(0), yb = c.Y.col(N);
  p.bc(ya, yb, c.bcRes);
  if (mesh.freePeriod()) {
    double psi = -mesh.phaseConst;
    for (int k = 0; k <= N; ++k) psi += mesh.phase.col(k).dot(c.Y.col(k));
    c.psi = psi;
    finite = finite && std::isfinite(psi) && c.scale > 0 && std::isfinite(c.scale);
  }
  return finite && c.bcRes.allFinite() && c.Y.allFinite();
}

void stackResidual(const Collocation& c, bool freePeriod, Vec& F) {
  const Eigen::Index nN = c.Phi.size();
  const Eigen::Index nb = c.bcRes.size();
  F.resize(nN + nb + (freePeriod ? 1 : 0));
  F.head(nN) = Eigen::Map<const Vec>(c.Phi.data(), nN);
  F.segment(nN, nb) = c.bcRes;
  if (freePeriod) F[nN + nb] = c.psi;
}

void setPhaseCondition(const Vec& gx, const Mat& gy, Mesh& mesh) {
  const Eigen::Index n = gy.rows();
  const Eigen::Index m = gx.size();
  const int N = mesh.intervals();
  // g' at the guess's times: the derivative of the parabola through each
  // point and its neighbours (one-sided at the ends; a line for two points).
  Mat dg(n, m);
  if (m == 2) {
    dg.col(0) = (gy.col(1) - gy.col(0)) / (gx[1] - gx[0]);
    dg.col(1) = dg.col(0);
  } else {
    const auto three = [&](Eigen::Index k0, Eigen::Index at) {
      const double x0 = gx[k0], x1 = gx[k0 + 1], x2 = gx[k0 + 2], t = gx[at];
      const double w0 = ((t - x1) + (t - x2)) / ((x0 - x1) * (x0 - x2));
      const double w1 = ((t - x0) + (t - x2)) / ((x1 - x0) * (x1 - x2));
      const double w2 = ((t - x0) + (t - x1)) / ((x2 - x0) * (x2 - x1));
      return Vec(w0 * gy.col(k0) + w1 * gy.col(k0 + 1) + w2 * gy.col(k0 + 2));
    };
    dg.col(0) = three(0, 0);
    for (Eigen::Index k = 1; k + 1 < m; ++k) dg.col(k) = three(k - 1, k);
    dg.col(m - 1) = three(m - 3, m - 1);
  }
  const std::vector<double> xs(gx.data(), gx.data() + m);
  Mat g, v;
  interpolateLinear(xs, gy, mesh.x, g);
  interpolateLinear(xs, dg, mesh.x, v);
  const double vmax = v.cwiseAbs().maxCoeff();
  const double span = mesh.x.back() - mesh.x.front();
  if (!(vmax > 0) || !std::isfinite(vmax))
    throw BvpError(
        "bvp4c: the guess is constant, so it gives no phase for a free period.");
  mesh.phase.resize(n, N + 1);
  double constant = 0;
  for (int k = 0; k <= N; ++k) {
    const double w = ((k > 0 ? mesh.h(k - 1) : 0) + (k < N ? mesh.h(k) : 0)) / 2;
    mesh.phase.col(k) = (w / (span * vmax)) * v.col(k);
    constant += mesh.phase.col(k).dot(g.col(k));
  }
  mesh.phaseConst = constant;
}

Eigen::SparseMatrix<double> jacobianPattern(int n, const Mesh& mesh) {
  const int N = mesh.intervals();
  const int p = mesh.freePeriod() ? 1 : 0;
  const int nodes = n * (N + 1);
  const int size = nodes + p;
  const int perColumn = 2 * n + p;
  const int nnz = nodes * perColumn + p * n * N;
  // Written straight into the compressed arrays: every column holds two
  // blocks of n rows, in row order (and the phase row); the sigma column
  // the collocation rows.
  Eigen::SparseMatrix<double> A(size, size);
  A.resizeNonZeros(nnz);
  int* outer = A.outerIndexPtr();
  int* inner = A.innerIndexPtr();
  double* values = A.valuePtr();
  std::fill_n(values, nnz, 0.0);
  for (int k = 0; k <= N; ++k) {
    const int first = k == 0 ? 0 : (k - 1) * n;
    const int second = k == 0 || k == N ? N * n : k * n;
    for (int j = 0; j < n; ++j) {
      const int col = k * n + j;
      outer[col] = col * perColumn;
      int* rows = inner + col * perColumn;
      for (int r = 0; r < n; ++r) rows[r] = first + r;
      for (int r = 0; r < n; ++r) rows[n + r] = second + r;
      if (p) {
        rows[2 * n] = nodes;
        values[col * perColumn + 2 * n] = mesh.phase(j, k);
      }
    }
  }
  if (p) {
    outer[nodes] = nodes * perColumn;
    for (int r = 0; r < n * N; ++r) inner[nodes * perColumn + r] = r;
  }
  outer[size] = nnz;
  return A;
}

void assembleJacobian(const Problem& p, const Mesh& mesh, const Collocation& c,
                      JacobianSink& sink) {
  const int n = p.n();
  const int N = mesh.intervals();
  const bool free = mesh.freePeriod();
  const double scale = c.scale;
  Mat Jp(n, n), Jm(n, n), Jmid(n, n), A(n, n), B(n, n), product(n, n);
  Vec yk(n), fk(n), g(n);
  // J of the scaled f: with F = sigma f the differences of f see f0 = F / sigma.
  const auto jac = [&](double t, const Vec& y, const Eigen::Ref<const Vec>& F, Mat& J) {
    fk = F;
    if (scale != 1) fk /= scale;
    p.jacobian(t, y, fk, J);
    if (scale != 1) J *= scale;
  };

  yk = c.Y.col(0);
  jac(mesh.x[0], yk, c.fPlus.col(0), Jp);
  for (int i = 0; i < N; ++i) {
    const double h = mesh.h(i);
    // Jp holds J at x_i from the right; Jm becomes J at x_i+1 from the left.
    yk = c.Y.col(i + 1);
    jac(mesh.tLeft(i + 1), yk, c.fMinus.col(i + 1), Jm);
    yk = c.yMid.col(i);
    jac(mesh.xAt(i) + h / 2, yk, c.fMid.col(i), Jmid);

    intervalBlocks(h, Jp, Jm, Jmid, A, B, product);
    if (free) {
      g = c.fMinus.col(i + 1) - c.fPlus.col(i);
      g = (h * h / 12) * (Jmid * g);
      g -= (h / 6) * (c.fPlus.col(i) + 4 * c.fMid.col(i) + c.fMinus.col(i + 1));
      g /= scale;
    }
    sink.interval(i, A, B, free ? &g : nullptr);

    if (i + 1 < N) {
      if (mesh.switchAt(i + 1)) {
        yk = c.Y.col(i + 1);
        jac(mesh.xAt(i + 1), yk, c.fPlus.col(i + 1), Jp);
      } else {
        Jp.swap(Jm);
      }
    }
  }
  Mat dya(n, n), dyb(n, n);
  const Vec ya = c.Y.col(0), yb = c.Y.col(N);
  p.bcJacobian(ya, yb, dya, dyb);
  sink.boundary(dya, dyb);
}

}  // namespace qv::numeric::bvp

namespace qv::numeric {

std::size_t bvpFirstMeshPoints(std::span<const double> times, const std::vector<double>& switches) {
  const auto finite = [](double t) { return std::isfinite(t); };
  if (times.size() < 2 || !std::all_of(times.begin(), times.end(), finite) ||
      std::adjacent_find(times.begin(), times.end(), std::greater_equal<double>()) != times.end())
    return times.size();
  bvp::Mesh mesh;
  std::vector<bvp::FirstMeshPoint> pts;
  bvp::placeFirstMesh(times.data(), static_cast<Eigen::Index>(times.size()), switches, mesh, pts);
  return mesh.x.size();
}

}  // namespace qv::numeric
