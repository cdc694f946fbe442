// Damped Newton iteration on the collocation equations of one mesh, with an
// affine-invariant step test (Deuflhard; as in Ascher, Mattheij & Russell,
// "Numerical Solution of BVPs for ODEs", 1995, sec. 8.2).
//
// A step delta = J^-1 F is tried at alpha = 1, 1/2, ... while the simplified
// step at the trial point, J^-1 F(y - alpha delta) (same factored J), does
// not shrink the squared norm by the Armijo factor 1 - 2 alpha sigma. After a
// full step the next one reuses J and the simplified step just computed; a
// damped step asks for a new J.
#include <Eigen/SparseLU>
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "numeric/bvp/pipeline.hpp"

namespace qv::numeric::bvp {
namespace {

constexpr int kMaxIterations = 20;  // Newton steps per mesh
constexpr int kMaxJacobians = 10;   // Jacobians per mesh
constexpr int kMaxHalvings = 4;     // step halvings per step
constexpr double kArmijo = 0.2;     // sigma of the step test
constexpr double kReuse = 0.01;     // J is kept while |step|^2 falls by this factor
// Converged when the residual at every midpoint, 3/(2h) Phi_i, is within
// this fraction of the residual tolerance, and bc within it of
// AbsTol + RelTol |y(a)|.
constexpr double kNewtonTol = 0.05;

// Sparse LU in the natural column order (unknowns node after node), with
// partial pivoting by rows. The collocation matrix is block bidiagonal with
// the boundary rows below; eliminated in its own order it fills little (on
// the example's 255-point mesh nnz(L+U) = 1.54 nnz(A), on its 306-point mesh
// from the first day too), less than a fill-reducing ordering finds (COLAMD
// 1.69, AMD 1.58), its analysis costs a fifth of COLAMD's (0.25 against
// 1.2 ms) and its factorization as much. Supernode settings: relaxed
// supernodes of two block columns (in this order the relaxation changes
// nothing measurable), panels of 4 columns (the panel workspaces are
// panel x size; 4 factors a few per cent faster than 8 or 16 and touches
// less fresh memory), and a first fill estimate of 4 nnz(A) (SparseLU
// enlarges its storage when needed; its default of 20 only costs memory).
class SparseLu : public Eigen::SparseLU<Eigen::SparseMatrix<double>, Eigen::NaturalOrdering<int>> {
 public:
  explicit SparseLu(int n) {
    m_perfv.relax = std::clamp(2 * n, 4, 64);
    m_perfv.panel_size = 4;
    m_perfv.fillfactor = 4;
  }
};

bool converged(const Problem& p, const Mesh& mesh, const Collocation& c) {
  const Settings& s = p.settings();
  const double thresh = s.absTol / s.relTol;
  for (int i = 0; i < mesh.intervals(); ++i) {
    const double factor = 1.5 / mesh.h(i);
    for (int j = 0; j < p.n(); ++j) {
      const double scale = std::max(std::abs(c.fMid(j, i)), thresh);
      if (factor * std::abs(c.Phi(j, i)) > kNewtonTol * s.relTol * scale) return false;
    }
  }
  for (int j = 0; j < p.n(); ++j)
    if (std::abs(c.bcRes[j]) > kNewtonTol * (s.absTol + s.relTol * std::abs(c.Y(j, 0))))
      return false;
  return true;
}

[[noreturn]] void singular(const Mesh& mesh) {
  throw BvpError(
      "bvp4c: unable to solve the collocation equations: a singular Jacobian was "
      "encountered on a mesh of " +
      std::to_string(mesh.x.size()) + " points.");
}

[[noreturn]] void nonFinite(const Mesh& mesh, const char* where) {
  throw BvpError(
      "bvp4c: the right-hand side or the boundary conditions gave a value that is not "
      "finite (NaN or Inf) " +
      std::string(where) + " on a mesh of " + std::to_string(mesh.x.size()) + " points.");
}

}  // namespace

bool solveNewton(const Problem& p, const Mesh& mesh, Collocation& c) {
  const int n = p.n();
  const int N = mesh.intervals();
  BvpStats& stats = p.stats();
  if (!evaluateCollocation(p, mesh, c)) nonFinite(mesh, "at the initial values");
  if (converged(p, mesh, c)) return true;

  Eigen::SparseMatrix<double> A = jacobianPattern(n, N);
  SparseLu lu(n);
  lu.analyzePattern(A);
  Collocation trial = c;
  Vec F, Ftrial, delta, deltaTrial;
  stackResidual(c, F);

  int iterations = 0;
  for (int jac = 0; jac < kMaxJacobians && iterations < kMaxIterations; ++jac) {
    assembleJacobian(p, mesh, c, A);
    ++stats.jacobians;
    lu.factorize(A);
    if (lu.info() != Eigen::Success) singular(mesh);
    delta = lu.solve(F);
    if (!delta.allFinite()) singular(mesh);
    double cost = delta.squaredNorm();

    while (iterations < kMaxIterations) {
      double alpha = 1;
      double costTrial = 0;
      bool accepted = false;
      bool finite = false;
      for (int halving = 0;; ++halving) {
        trial.Y = c.Y - alpha * Eigen::Map<const Mat>(delta.data(), n, N + 1);
        finite = evaluateCollocation(p, mesh, trial);
        if (finite) {
          stackResidual(trial, Ftrial);
          deltaTrial = lu.solve(Ftrial);
          costTrial = deltaTrial.squaredNorm();
          if (costTrial < (1 - 2 * alpha * kArmijo) * cost) {
            accepted = true;
            break;
          }
        }
        if (halving == kMaxHalvings) break;
        alpha /= 2;
      }
      ++iterations;
      ++stats.newtonIterations;
      if (!finite) nonFinite(mesh, "at every damped Newton step");
      std::swap(c, trial);
      F.swap(Ftrial);
      if (converged(p, mesh, c)) return true;
      // A new Jacobian after a damped step, or when the simplified step no
      // longer contracts fast.
      if (!accepted || alpha < 1 || costTrial > kReuse * cost) break;
      delta.swap(deltaTrial);
      cost = costTrial;
    }
  }
  return false;
}

}  // namespace qv::numeric::bvp
