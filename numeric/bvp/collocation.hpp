// The mesh, the collocation residuals and the collocation Jacobian
// (collocation.cpp gives the equations and the block pattern). Internal to
// numeric/bvp.
#pragma once

#include <Eigen/Sparse>
#include <cstddef>
#include <vector>

#include "numeric/bvp/problem.hpp"

namespace qv::numeric::bvp {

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
  // x_k and whether it is a switch, by the node's number.
  double xAt(int k) const { return x[static_cast<std::size_t>(k)]; }
  bool switchAt(int k) const { return leftLimit[static_cast<std::size_t>(k)] != 0; }
  double h(int i) const { return xAt(i + 1) - xAt(i); }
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

  // Sizes every value but Y for n equations on a mesh of `nodes` points,
  // with nothing marked known.
  void sizeValues(Eigen::Index n, Eigen::Index nodes);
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

}  // namespace qv::numeric::bvp
