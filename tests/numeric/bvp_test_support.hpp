// Test support for the boundary-value solver's pieces: the Newton matrix
// gathered densely from the block-by-block assembly.
#pragma once

#include "numeric/bvp/collocation.hpp"

namespace qv::numeric::bvp::test {

// The Newton matrix of the collocation, dense: rows Phi_0 .. Phi_N-1, bc,
// (psi); columns y_0 .. y_N, (sigma). The phase row is the mesh's.
class DenseSink final : public JacobianSink {
 public:
  DenseSink(int n, const Mesh& mesh)
      : n_(n), N_(mesh.intervals()), p_(mesh.freePeriod() ? 1 : 0) {
    const int size = n * (N_ + 1) + p_;
    J = Mat::Zero(size, size);
    if (p_)
      for (int k = 0; k <= N_; ++k) J.block(n * (N_ + 1), k * n, 1, n) = mesh.phase.col(k).transpose();
  }
  void interval(int i, const Mat& A, const Mat& B, const Vec* g) override {
    J.block(i * n_, i * n_, n_, n_) = A;
    J.block(i * n_, (i + 1) * n_, n_, n_) = B;
    if (g) J.block(i * n_, n_ * (N_ + 1), n_, 1) = *g;
  }
  void boundary(const Mat& Ba, const Mat& Bb) override {
    J.block(N_ * n_, 0, n_, n_) = Ba;
    J.block(N_ * n_, N_ * n_, n_, n_) = Bb;
  }
  Mat J;

 private:
  int n_, N_, p_;
};

}  // namespace qv::numeric::bvp::test
