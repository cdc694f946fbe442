// Floquet multipliers of a periodic solution: the eigenvalues of the
// monodromy matrix, the linearised period map Phi(T) of
// Phi' = df/dy(t, y(t)) Phi, Phi(0) = I, along the cycle.
//
// Phi is the collocation's own: on every interval of the cycle's mesh the
// Simpson collocation of the linear equation, whose blocks are those of the
// Newton matrix, A_i Phi_i + B_i Phi_i+1 = 0, so Phi(T) = prod (-B_i^-1 A_i)
// with J along the cycle's cubic interpolant (switch nodes seen from inside
// each interval). Its error is O(h^4) in the mesh width, the collocation's
// own order, so on the mesh that met the cycle's tolerance it is below the
// cycle's own error (bench_bvp compares the multipliers of the example's
// entrained and free-running cycles with tight shooting). The product of the
// N well-conditioned transfer matrices
// is formed plainly: for a cycle whose multipliers are O(1e-3 .. 1) it keeps
// them to far better than the cycle's accuracy (multipliers far below
// roundoff times the largest would need a periodic Schur form).
#include <Eigen/Eigenvalues>
#include <algorithm>
#include <complex>
#include <vector>

#include "numeric/bvp/collocation.hpp"
#include "numeric/core/vector_ops.hpp"

namespace qv::numeric {
namespace {

// Multiplies the interval transfer matrices -B_i^-1 A_i into the monodromy.
class Monodromy final : public bvp::JacobianSink {
 public:
  explicit Monodromy(int n) : M(Mat::Identity(n, n)), AM(n, n), X(static_cast<std::size_t>(n) * static_cast<std::size_t>(n)), lu_(n) {}
  void interval(int, const Mat& A, const Mat& B, const Vec*) override {
    const Eigen::Index n = M.rows();
    lu_.compute(B);
    multiply(n, A.data(), M.data(), AM.data());
    // M = -B^-1 AM by row operations on all of AM at once (a solve with many
    // right-hand sides through Eigen's blocked kernels costs more at a dozen
    // unknowns): the row swaps, then the unit lower and the upper triangle of
    // B's factors, on X = -AM by rows, so that each operation runs over one
    // contiguous row.
    const double* lu = lu_.matrixLU().data();  // column-major: lu[r + k n] = LU(r, k)
    const auto& swaps = lu_.permutationP().indices();
    double* x = X.data();
    for (Eigen::Index r = 0; r < n; ++r) {
      double* row = x + swaps[r] * n;
      for (Eigen::Index j = 0; j < n; ++j) row[j] = -AM(r, j);
    }
    for (Eigen::Index k = 0; k < n; ++k) {
      const double* xk = x + k * n;
      for (Eigen::Index r = k + 1; r < n; ++r) {
        double* xr = x + r * n;
        const double l = lu[r + k * n];
        for (Eigen::Index j = 0; j < n; ++j) xr[j] -= l * xk[j];
      }
    }
    for (Eigen::Index k = n - 1; k >= 0; --k) {
      double* xk = x + k * n;
      const double d = lu[k + k * n];
      for (Eigen::Index j = 0; j < n; ++j) xk[j] /= d;
      for (Eigen::Index r = 0; r < k; ++r) {
        double* xr = x + r * n;
        const double u = lu[r + k * n];
        for (Eigen::Index j = 0; j < n; ++j) xr[j] -= u * xk[j];
      }
    }
    for (Eigen::Index r = 0; r < n; ++r)
      for (Eigen::Index j = 0; j < n; ++j) M(r, j) = x[r * n + j];
  }
  void boundary(const Mat&, const Mat&) override {}
  Mat M;

 private:
  Mat AM;                     // A M
  std::vector<double> X;      // -B^-1 A M by rows
  Eigen::PartialPivLU<Mat> lu_;
};

Mat monodromy(const bvp::Problem& p, const bvp::Mesh& mesh, const bvp::Collocation& c) {
  Monodromy m(p.n());
  bvp::assembleJacobian(p, mesh, c, m);
  return m.M;
}

}  // namespace

std::vector<std::complex<double>> floquetMultipliers(const BvpSystem& sys,
                                                     const BvpSolution& cycle) {
  if (!sys.f) throw BvpError("floquetMultipliers: no right-hand side was given.");
  if (cycle.x.size() < 2 || cycle.y.cols() != cycle.x.size() || cycle.y.rows() < 1)
    throw BvpError("floquetMultipliers: the cycle needs at least two times and one column of "
                   "values per time.");
  if (!cycle.x.allFinite() || !cycle.y.allFinite())
    throw BvpError("floquetMultipliers: the cycle holds a value that is not finite (NaN or Inf).");
  for (Eigen::Index k = 1; k < cycle.x.size(); ++k)
    if (!(cycle.x[k] > cycle.x[k - 1]))
      throw BvpError("floquetMultipliers: the cycle's times must increase strictly.");
  const int n = static_cast<int>(cycle.y.rows());
  BvpStats stats;
  bvp::Settings set;
  const BcFn bc = [](const Vec& ya, const Vec& yb, Vec& r) { r = ya - yb; };
  const BcJacFn bcJac = [](const Vec& ya, const Vec&, Mat& da, Mat& db) {
    da = Mat::Identity(ya.size(), ya.size());
    db = -da;
  };
  const bvp::Problem p(sys, bc, bcJac, set, stats, n);

  bvp::Mesh mesh;
  bvp::Collocation c;
  bvp::initialMesh(cycle.x, cycle.y, sys.switches, mesh, c.Y,
                   2.0 * static_cast<double>(kBvpMaxMeshPoints));
  if (!bvp::evaluateCollocation(p, mesh, c))
    throw BvpError(
        "floquetMultipliers: the right-hand side is not finite (NaN or Inf) on the cycle.");
  const Mat M = monodromy(p, mesh, c);
  if (!M.allFinite())
    throw BvpError("floquetMultipliers: the monodromy matrix is not finite (NaN or Inf).");

  const Eigen::EigenSolver<Mat> eig(M, false);
  if (eig.info() != Eigen::Success)
    throw BvpError("floquetMultipliers: the eigenvalues of the monodromy matrix did not converge.");
  std::vector<std::complex<double>> mu(eig.eigenvalues().data(),
                                       eig.eigenvalues().data() + eig.eigenvalues().size());
  std::stable_sort(mu.begin(), mu.end(), [](const auto& l, const auto& r) {
    const double al = std::abs(l), ar = std::abs(r);
    if (al != ar) return al > ar;
    return l.imag() > r.imag();
  });
  return mu;
}

}  // namespace qv::numeric
