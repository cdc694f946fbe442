// The pieces of the boundary-value solver, in the order the solve uses them:
// the problem with its counters, the mesh, the collocation residuals, the
// sparse collocation Jacobian, the damped Newton iteration, the residual
// estimate and the mesh refinement. Internal to numeric/bvp.
#pragma once

#include <Eigen/Sparse>
#include <algorithm>
#include <memory>
#include <vector>

#include "numeric/bvp/bvp4c.hpp"

namespace qv::numeric::bvp {

// M = L R for K x K blocks (K fixed; column-major data), column by column: each column of L is
// scaled by one broadcast entry of R and added to the column being summed,
// a local that stays in registers. Every entry is summed over k in
// increasing order from the first product on, the order of Eigen's
// coefficient-based (lazy) product, so the values are the same; this form
// avoids its broadcast of R(k, j) for every packet of rows.
template <int K>
inline void multiply(const double* L, const double* R, double* M) {
  for (int j = 0; j < K; ++j) {
    const double* r = R + j * K;
    double column[K];
    for (int i = 0; i < K; ++i) column[i] = L[i] * r[0];
    for (int k = 1; k < K; ++k) {
      const double* l = L + k * K;
      for (int i = 0; i < K; ++i) column[i] += l[i] * r[k];
    }
    std::copy_n(column, K, M + j * K);
  }
}

// Which factorization the Newton iteration uses: the block elimination
// (structured) for a periodic problem, the general sparse LU otherwise; the
// tests ask for either.
enum class LinearSolve { kAutomatic, kStructured, kSparse };

// Options after defaults and checks.
struct Settings {
  double relTol = 1e-3;
  double absTol = 1e-6;
  double nMax = 0;  // most mesh points
  bool freePeriod = false;
  double ceiling = static_cast<double>(kBvpMaxMeshPoints);  // most mesh points, whatever NMax says
  LinearSolve linearSolve = LinearSolve::kAutomatic;
};

// Finite-difference df/dy; the one place that calls the shared
// adaptive-increment differences (NumJac).
class FdJacobian {
 public:
  FdJacobian(const BvpRhsFn& f, int n);
  ~FdJacobian();
  FdJacobian(const FdJacobian&) = delete;
  FdJacobian& operator=(const FdJacobian&) = delete;
  // J = df/dy at (t, y), where f0 = f(t, y); thresh is the size below which
  // |y_j| no longer scales the increment. Adds its evaluations to fevals.
  void compute(double t, const Vec& y, const Vec& f0, double thresh, Mat& J, long& fevals);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The problem as the pipeline sees it: f, df/dy, bc and its Jacobian, with
// size checks and the work counters.
class Problem {
 public:
  Problem(const BvpSystem& sys, const BcFn& bc, const BcJacFn& bcJac, const Settings& set,
          BvpStats& stats, int n);
  ~Problem();

  int n() const { return n_; }
  const Settings& settings() const { return set_; }
  BvpStats& stats() const { return stats_; }

  void f(double t, const Vec& y, Vec& out) const;
  // df/dy at (t, y) with f0 = f(t, y).
  void jacobian(double t, const Vec& y, const Vec& f0, Mat& J) const;
  void bc(const Vec& ya, const Vec& yb, Vec& res) const;
  void bcJacobian(const Vec& ya, const Vec& yb, Mat& dya, Mat& dyb) const;

 private:
  const BvpSystem& sys_;
  const BcFn& bc_;
  const BcJacFn& bcJac_;
  Settings set_;
  BvpStats& stats_;
  int n_;
  std::unique_ptr<FdJacobian> fd_;
};

// The mesh a = x_0 < ... < x_N = b. leftLimit[k]: x_k is a switch, so the
// interval that ends there evaluates f just below x_k.
//
// With a free period the time is scaled: the mesh stays on the guess's
// times [a, b] and the unknown scale sigma = period / (b - a) multiplies f.
// phase (n x (N+1)) and phaseConst then hold the phase condition on this
// mesh: psi = sum_k <phase.col(k), y_k> - phaseConst = 0 (empty otherwise).
struct Mesh {
  std::vector<double> x;
  std::vector<char> leftLimit;
  Mat phase;
  double phaseConst = 0;
  bool freePeriod() const { return phase.size() > 0; }
  int intervals() const { return static_cast<int>(x.size()) - 1; }
  double h(int i) const { return x[i + 1] - x[i]; }
  // Time at which interval k-1 evaluates f at its right end x_k.
  double tLeft(int k) const;
};

// First mesh: the guess's times with every switch inside (a, b) added (a
// guess time within a hair of a switch is moved onto it); values at added
// points by linear interpolation. Marks the switch nodes, b included.
// Throws BvpMeshTooLarge, before the values are allocated, when the mesh
// would have more than `ceiling` points.
void initialMesh(const Vec& x, const Mat& y, const std::vector<double>& switches, Mesh& mesh,
                 Mat& Y, double ceiling = static_cast<double>(kBvpMaxMeshPoints));

// Everything the collocation equations need at the nodal values Y.
struct Collocation {
  Mat Y;       // n x (N+1)
  Mat fPlus;   // column k < N: f(x_k, y_k) as interval k sees it
  Mat fMinus;  // column k > 0: f(x_k, y_k) as interval k-1 sees it
  Mat yMid;    // n x N: S at the interval midpoints
  Mat fMid;    // n x N: f there
  Mat Phi;     // n x N: Simpson defects
  Vec bcRes;   // n
  double scale = 1;  // sigma: the period over the guess's span (1 unless the period is free)
  double psi = 0;    // phase condition residual (free period)
  // Set by refineMesh for the values it carries over from the coarser mesh:
  // nodeKnown[k], fPlus and fMinus of node k; intervalKnown[i], yMid, fMid
  // and Phi of interval i. Empty (nothing known) after evaluateCollocation.
  std::vector<char> nodeKnown;
  std::vector<char> intervalKnown;
};

// Fills c from c.Y (skipping what c marks as known, which are the same
// values). False when a value of f (or of bc) is not finite.
bool evaluateCollocation(const Problem& p, const Mesh& mesh, Collocation& c);

// The residual vector of the Newton system: Phi column by column, then bc,
// then (free period) psi.
void stackResidual(const Collocation& c, bool freePeriod, Vec& F);

// The phase condition of a free period on mesh: the guess (gx, gy) and its
// derivative g' (by differences on the guess's times) taken linearly onto
// the mesh, and the condition integral <y - g, g'> dx = 0 by the
// trapezoidal rule, divided by the span and by max |g'| (so psi is in units
// of y). Throws BvpError for a constant guess.
void setPhaseCondition(const Vec& gx, const Mat& gy, Mesh& mesh);

// Receives the Jacobian of the Newton system block by block, interval after
// interval: A = dPhi_i/dy_i, B = dPhi_i/dy_i+1, g = dPhi_i/dsigma (free
// period; else null); then the boundary blocks.
class JacobianSink {
 public:
  virtual void interval(int i, const Mat& A, const Mat& B, const Vec* g) = 0;
  virtual void boundary(const Mat& Ba, const Mat& Bb) = 0;

 protected:
  ~JacobianSink() = default;
};

// Evaluates the Jacobian of the Newton system at c into sink.
void assembleJacobian(const Problem& p, const Mesh& mesh, const Collocation& c,
                      JacobianSink& sink);

// Sparsity pattern of the collocation Jacobian on N intervals (every column
// holds 2n entries, 2n + 1 with the phase row of a free period, whose
// sigma column holds the n N collocation rows; values zero but the phase row).
Eigen::SparseMatrix<double> jacobianPattern(int n, const Mesh& mesh);

// The block elimination of the Newton matrix along the mesh (block_lu.cpp
// gives the method). Fed by assembleJacobian; solve then takes any number of
// right-hand sides.
class StructuredLu final : public JacobianSink {
 public:
  StructuredLu(int n, const Mesh& mesh);
  // For another mesh, keeping the storage.
  void reset(const Mesh& mesh);
  void interval(int i, const Mat& A, const Mat& B, const Vec* g) override;
  void boundary(const Mat& Ba, const Mat& Bb) override;
  // False when a pivot was zero (the matrix is singular).
  bool ok() const { return ok_; }
  void solve(const Vec& F, Vec& x) const;
  // Bytes held per mesh interval.
  static std::size_t bytesPerInterval(int n, bool freePeriod);

 private:
  template <int kN>
  void solveAs(const Vec& F, Vec& x) const;
  int n_, N_ = 0, p_ = 0, e_ = 0, cols_ = 0;
  const Mesh* mesh_ = nullptr;
  bool ok_ = true;
  std::vector<double> lu_;    // per step: 2n x n by columns, L below and U on and above the diagonal
  std::vector<double> top_;   // per step: n x (e + n), the pivot rows' border and next columns
  std::vector<double> z_;     // per step: n, the phase row's multipliers
  std::vector<int> piv_;      // per step: n row swaps
  std::vector<double> work_;  // 2n x cols
  std::vector<double> carry_; // n x (e + n): the rows not yet used as pivots
  std::vector<double> phaseCarry_;  // e + n
  std::vector<double> final_;       // (2n + p)^2
  std::vector<int> finalPiv_;
};

// How a Newton iteration ended.
enum class NewtonEnd {
  kConverged,  // equations met well within the tolerance
  kFailed,     // out of iterations or Jacobians, or stalled after some contraction
  kHopeless,   // stalled with its Newton steps never below a tenth of the first
};

// Damped Newton on the mesh from c.Y (and c.scale); on return c holds the
// last iterate. Throws BvpError for a singular Jacobian or values that stay
// non-finite.
// What the Newton iterations of one solve share from mesh to mesh: the
// factorization's storage and the trial iterate (their pages stay touched).
struct NewtonWorkspace {
  std::unique_ptr<StructuredLu> structured;
  Collocation trial;
};

NewtonEnd solveNewton(const Problem& p, const Mesh& mesh, Collocation& c, NewtonWorkspace& work);

// Scaled residual norm of every interval (after a converged Newton).
Vec residualNorms(const Problem& p, const Mesh& mesh, const Collocation& c);

// S and S' at x_i + s h_i on interval i.
void hermite(const Mesh& mesh, const Collocation& c, int i, double s, Vec& S, Vec* dS = nullptr);

// Points to add per interval: 0, 1 or 2 from the residual norms.
std::vector<int> pointsToAdd(const Vec& res, double relTol);

// The mesh with add[i] equally spaced points inserted into interval i, and
// the values there from S (out and next may be mesh and c themselves).
// Switch marks move with their nodes. next.Y holds the values on the new
// mesh; f at the old nodes and the midpoint values of the intervals not
// refined are carried over and marked known.
void refineMesh(const Mesh& mesh, const Collocation& c, const std::vector<int>& add, Mesh& out,
                Collocation& next);

// bvp4c with the choice of the Newton matrix's factorization and of the
// mesh ceiling.
BvpSolution solve(const BvpSystem& f, const BcFn& bc, const BvpSolution& guess,
                  const BvpOptions& options, LastWarning* warn, LinearSolve linearSolve,
                  double ceiling = static_cast<double>(kBvpMaxMeshPoints));

// Values at the times of `to` by linear interpolation of (x, Y); x increasing
// and spanning them.
void interpolateLinear(const std::vector<double>& x, const Mat& Y, const std::vector<double>& to,
                       Mat& out);

}  // namespace qv::numeric::bvp
