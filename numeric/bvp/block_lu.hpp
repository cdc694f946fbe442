// The block elimination of the collocation's Newton matrix along the mesh
// (block_lu.cpp gives the method, its cost and why it is stable). Internal to
// numeric/bvp.
#pragma once

#include <vector>

#include "numeric/bvp/collocation.hpp"

namespace qv::numeric::bvp {

// Fed by assembleJacobian; solve then takes any number of right-hand sides.
class StructuredLu final : public JacobianSink {
 public:
  StructuredLu(int n, const Mesh& mesh);
  // For another mesh, keeping the storage.
  void reset(const Mesh& mesh);
  void interval(int i, const Mat& A, const Mat& B, const Vec* g) override;
  void boundary(const Mat& Ba, const Mat& Bb) override;
  // False when a pivot was zero (the matrix is singular).
  bool ok() const { return ok_; }
  // x = J^-1 F for the Newton matrix J fed in.
  void solve(const Vec& F, Vec& x);
  // The collocation's monodromy matrix from the same factorization: the rows
  // carried past the last interval relate y_0 and y_N alone, R_0 y_0 + R_N y_N
  // = 0 on the linearised collocation equations (sigma held), so
  // M = -R_N^-1 R_0. False when the factorization failed or R_N is singular.
  bool monodromy(Mat& M) const;

 private:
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
  std::vector<double> solveWork_;   // 2n + p: the right-hand side being carried
};

}  // namespace qv::numeric::bvp
