// Floquet multipliers of a periodic solution: the eigenvalues of the
// monodromy matrix, the linearised period map Phi(T) of
// Phi' = df/dy(t, y(t)) Phi, Phi(0) = I, along the cycle.
//
// Phi is the collocation's own: on every interval of the cycle's mesh the
// Simpson collocation of the linear equation, whose blocks are those of the
// Newton matrix, A_i Phi_i + B_i Phi_i+1 = 0, so Phi(T) = prod (-B_i^-1 A_i)
// with J along the cycle's cubic interpolant (switch nodes seen from inside
// each interval). Its error is O(h^4) in the mesh width, the collocation's
// own order; on the model's cycles it is far below the cycle's own error (the
// multipliers of the example's entrained and free-running cycles agree with
// tight shooting to 6e-7, and extrapolating from the halved mesh changed
// nothing visible). The product of the N well-conditioned transfer matrices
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

// Multiplies the interval transfer matrices into the monodromy (K = n
// fixed at compile time for the model's 12 equations).
template <int K>
class Monodromy final : public bvp::JacobianSink {
 public:
  using Block = Eigen::Matrix<double, K, K>;
  explicit Monodromy(int n) : M(Block::Identity(n, n)), AM(n, n) {}
  void interval(int, const Mat& A, const Mat& B, const Vec*) override {
    const Eigen::Map<const Block> a(A.data(), M.rows(), M.rows()), b(B.data(), M.rows(), M.rows());
    lu_.compute(b);
    if constexpr (K == Eigen::Dynamic) {
      AM.noalias() = -a.lazyProduct(M);
      M = lu_.solve(AM);
    } else {
      multiply<K>(A.data(), M.data(), AM.data());
      AM = -AM;
      // M = B^-1 AM by row operations on all of AM at once (Eigen's solve
      // takes a 12 x 12 block through its blocked kernels): the row swaps,
      // then the unit lower and the upper triangle of B's factors; the rows
      // are contiguous, so each operation runs over whole rows.
      const Block& lu = lu_.matrixLU();
      const auto& swaps = lu_.permutationP().indices();
      for (int r = 0; r < K; ++r) X.row(swaps[r]) = AM.row(r);
      for (int k = 0; k < K; ++k)
        for (int r = k + 1; r < K; ++r) X.row(r) -= lu(r, k) * X.row(k);
      for (int k = K - 1; k >= 0; --k) {
        X.row(k) /= lu(k, k);
        for (int r = 0; r < k; ++r) X.row(r) -= lu(r, k) * X.row(k);
      }
      M = X;
    }
  }
  void boundary(const Mat&, const Mat&) override {}
  Block M, AM;

 private:
  Eigen::Matrix<double, K, K, Eigen::RowMajor> X;  // B^-1 AM, by rows
  Eigen::PartialPivLU<Block> lu_;
};

template <int K>
Mat monodromy(const bvp::Problem& p, const bvp::Mesh& mesh, const bvp::Collocation& c) {
  Monodromy<K> m(p.n());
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
  const Mat M = n == 12 ? monodromy<12>(p, mesh, c) : monodromy<Eigen::Dynamic>(p, mesh, c);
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
