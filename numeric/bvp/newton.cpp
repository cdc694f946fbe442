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
#include <memory>
#include <string>
#include <utility>

#include "numeric/bvp/newton.hpp"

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
// Stalled and hopeless iterations (see solveNewton).
constexpr double kStall = 0.9;
constexpr int kStallJacobians = 3;
constexpr double kHopeless = 0.1;

// Sparse LU in the natural column order (unknowns node after node), with
// partial pivoting by rows: the path for boundary conditions the block
// elimination does not take. The collocation matrix is block bidiagonal with
// the boundary rows below; eliminated in its own order it fills little, less
// than a fill-reducing ordering would find, and the analysis of that order is
// cheap. Supernodes of two block columns, narrow panels (the panel
// workspaces are panel x size, so a narrow panel touches less fresh memory),
// and a first fill estimate of 4 nnz(A) (SparseLU enlarges its storage when
// needed; a larger estimate only costs memory).
class SparseLu : public Eigen::SparseLU<Eigen::SparseMatrix<double>, Eigen::NaturalOrdering<int>> {
 public:
  explicit SparseLu(int n) {
    m_perfv.relax = std::clamp(2 * n, 4, 64);
    m_perfv.panel_size = 4;
    m_perfv.fillfactor = 4;
  }
};

// The Newton matrix, factored by either path.
class NewtonMatrix {
 public:
  virtual ~NewtonMatrix() = default;
  // False when the matrix is singular.
  virtual bool factorize(const Problem& p, const Mesh& mesh, const Collocation& c) = 0;
  virtual void solve(const Vec& F, Vec& x) = 0;
};

class SparsePath final : public NewtonMatrix, private JacobianSink {
 public:
  SparsePath(int n, const Mesh& mesh) : n_(n), N_(mesh.intervals()), A_(jacobianPattern(n, mesh)), lu_(n) {
    lu_.analyzePattern(A_);
  }
  bool factorize(const Problem& p, const Mesh& mesh, const Collocation& c) override {
    assembleJacobian(p, mesh, c, *this);
    lu_.factorize(A_);
    return lu_.info() == Eigen::Success;
  }
  void solve(const Vec& F, Vec& x) override { x = lu_.solve(F); }

 private:
  // The n x n block into slot 0 or 1 of column block k.
  void put(int k, int slot, const Mat& block) {
    double* values = A_.valuePtr();
    const int* outer = A_.outerIndexPtr();
    for (int j = 0; j < n_; ++j) {
      double* col = values + outer[k * n_ + j] + slot * n_;
      for (int r = 0; r < n_; ++r) col[r] = block(r, j);
    }
  }
  void interval(int i, const Mat& A, const Mat& B, const Vec* g) override {
    put(i, i == 0 ? 0 : 1, A);
    put(i + 1, 0, B);
    if (g) {
      double* col = A_.valuePtr() + A_.outerIndexPtr()[n_ * (N_ + 1)] + i * n_;
      for (int r = 0; r < n_; ++r) col[r] = (*g)[r];
    }
  }
  void boundary(const Mat& Ba, const Mat& Bb) override {
    put(0, 1, Ba);
    put(N_, 1, Bb);
  }
  int n_, N_;
  Eigen::SparseMatrix<double> A_;
  SparseLu lu_;
};

class StructuredPath final : public NewtonMatrix {
 public:
  explicit StructuredPath(StructuredLu& lu) : lu_(lu) {}
  bool factorize(const Problem& p, const Mesh& mesh, const Collocation& c) override {
    assembleJacobian(p, mesh, c, lu_);
    return lu_.ok();
  }
  void solve(const Vec& F, Vec& x) override { lu_.solve(F, x); }

 private:
  StructuredLu& lu_;
};

std::unique_ptr<NewtonMatrix> newtonMatrix(const Problem& p, const Mesh& mesh,
                                           NewtonWorkspace& work) {
  if (p.settings().linearSolve != LinearSolve::kStructured)
    return std::make_unique<SparsePath>(p.n(), mesh);
  if (work.structured)
    work.structured->reset(mesh);
  else
    work.structured = std::make_unique<StructuredLu>(p.n(), mesh);
  return std::make_unique<StructuredPath>(*work.structured);
}

bool converged(const Problem& p, const Mesh& mesh, const Collocation& c) {
  const Settings& s = p.settings();
  const double thresh = c.scale * (s.absTol / s.relTol);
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
  if (mesh.freePeriod() &&
      std::abs(c.psi) > kNewtonTol * (s.absTol + s.relTol * c.Y.col(0).cwiseAbs().maxCoeff()))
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

NewtonEnd solveNewton(const Problem& p, const Mesh& mesh, Collocation& c, NewtonWorkspace& work) {
  const int n = p.n();
  const int N = mesh.intervals();
  const bool free = mesh.freePeriod();
  BvpStats& stats = p.stats();
  if (!evaluateCollocation(p, mesh, c)) nonFinite(mesh, "at the initial values");
  if (converged(p, mesh, c)) return NewtonEnd::kConverged;

  const std::unique_ptr<NewtonMatrix> matrix = newtonMatrix(p, mesh, work);
  Collocation& trial = work.trial;
  trial = c;
  Vec F, Ftrial, delta, deltaTrial;
  stackResidual(c, free, F);
  const Eigen::Index nodes = static_cast<Eigen::Index>(n) * (N + 1);

  int iterations = 0;
  // The first full Newton step's size and the smallest since, to tell a
  // hopeless iteration (see kHopeless*) from a slow one.
  double firstCost = -1, bestCost = 0;
  int stalled = 0;
  for (int jac = 0; jac < kMaxJacobians && iterations < kMaxIterations; ++jac) {
    ++stats.jacobians;
    if (!matrix->factorize(p, mesh, c)) singular(mesh);
    matrix->solve(F, delta);
    if (!delta.allFinite()) singular(mesh);
    double cost = delta.squaredNorm();
    // The iteration stalls when the Newton step from a fresh Jacobian has
    // not fallen below kStall times the smallest one for kStallJacobians
    // Jacobians in a row; it ends there, hopeless when its best step is no
    // smaller than kHopeless times its first.
    if (firstCost < 0) {
      firstCost = bestCost = cost;
    } else if (cost < kStall * bestCost) {
      bestCost = cost;
      stalled = 0;
    } else if (++stalled >= kStallJacobians) {
      return bestCost > kHopeless * firstCost ? NewtonEnd::kHopeless : NewtonEnd::kFailed;
    }

    while (iterations < kMaxIterations) {
      double alpha = 1;
      double costTrial = 0;
      bool accepted = false;
      bool finite = false;
      for (int halving = 0;; ++halving) {
        trial.Y = c.Y - alpha * Eigen::Map<const Mat>(delta.data(), n, N + 1);
        if (free) trial.scale = c.scale - alpha * delta[nodes];
        finite = evaluateCollocation(p, mesh, trial);
        if (finite) {
          stackResidual(trial, free, Ftrial);
          matrix->solve(Ftrial, deltaTrial);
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
      if (converged(p, mesh, c)) return NewtonEnd::kConverged;
      // A new Jacobian after a damped step, or when the simplified step no
      // longer contracts fast.
      if (!accepted || alpha < 1 || costTrial > kReuse * cost) break;
      delta.swap(deltaTrial);
      cost = costTrial;
    }
  }
  return NewtonEnd::kFailed;
}

}  // namespace qv::numeric::bvp
