// Periodic orbits by the boundary-value solver: the block elimination
// against the general sparse LU, the free period and the Floquet multipliers
// on problems whose cycle is known in closed form, the residual of returned
// cycles recomputed independently, and the bounds (NMax, the mesh ceiling,
// the early end of a hopeless Newton iteration).
#include <gtest/gtest.h>

#include <Eigen/SparseLU>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <string>

#include "numeric/bvp/bvp4c.hpp"
#include "numeric/bvp/pipeline.hpp"
#include "numeric/bvp_test_support.hpp"

namespace qv::numeric {
namespace {

using std::numbers::pi;

const BcFn kPeriodic = [](const Vec& ya, const Vec& yb, Vec& r) { r = ya - yb; };
const BcJacFn kPeriodicJac = [](const Vec& ya, const Vec&, Mat& da, Mat& db) {
  da = Mat::Identity(ya.size(), ya.size());
  db = -da;
};

// A nonlinear system of any size with a time-dependent forcing and a switch.
BvpSystem coupledSystem(int n) {
  BvpSystem s;
  s.f = [n](double t, const Vec& y, Vec& dy) {
    for (int j = 0; j < n; ++j)
      dy[j] = -(1 + 0.1 * j) * y[j] + std::sin(y[(j + 1) % n]) + (t < 0.5 ? 1.0 : -0.3) * std::cos(t + j);
  };
  s.jacobian = [n](double, const Vec& y, Mat& J) {
    J.setZero();
    for (int j = 0; j < n; ++j) {
      J(j, j) = -(1 + 0.1 * j);
      J(j, (j + 1) % n) += std::cos(y[(j + 1) % n]);
    }
  };
  s.switches = {0.5};
  return s;
}

// The block elimination and the sparse LU solve the same Newton systems
// alike: fixed and free period, the model's size and others, one interval
// and many, with general boundary blocks too.
TEST(PeriodicBlockSolve, AgreesWithTheSparseLu) {
  std::mt19937 rng(7);
  std::normal_distribution<double> normal;
  struct Case {
    int n, intervals;
    bool free, generalBc;
  };
  const Case cases[] = {{12, 40, false, false}, {12, 40, true, false}, {3, 1, false, false},
                        {3, 1, true, false},   {5, 17, false, true},  {5, 17, true, true},
                        {1, 6, true, false}, {5, 17, false, false}, {3, 17, false, true}, {3, 2, false, true}};
  for (const Case& k : cases) {
    const int n = k.n;
    const BvpSystem sys = coupledSystem(n);
    BvpStats stats;
    const bvp::Settings set;
    const BcFn bc = k.generalBc ? BcFn([](const Vec& ya, const Vec& yb, Vec& r) {
      r = ya.cwiseProduct(ya) - 2 * yb;
    })
                                : kPeriodic;
    const BcJacFn none;
    const bvp::Problem p(sys, bc, k.generalBc ? none : kPeriodicJac, set, stats, n);
    const Vec x = Vec::LinSpaced(k.intervals + 1, 0, 1);
    Mat y(n, k.intervals + 1);
    for (Eigen::Index i = 0; i < y.size(); ++i) y.data()[i] = normal(rng);
    bvp::Mesh mesh;
    bvp::Collocation c;
    bvp::initialMesh(x, y, k.free ? std::vector<double>() : sys.switches, mesh, c.Y);
    if (k.free) bvp::setPhaseCondition(p, x, y + 0.1 * Mat::Ones(n, y.cols()), mesh);
    c.scale = k.free ? 1.3 : 1;
    ASSERT_TRUE(bvp::evaluateCollocation(p, mesh, c));

    bvp::test::DenseSink dense(n, mesh);
    bvp::assembleJacobian(p, mesh, c, dense);
    bvp::StructuredLu lu(n, mesh);
    bvp::assembleJacobian(p, mesh, c, lu);
    ASSERT_TRUE(lu.ok());
    Vec F(dense.J.rows());
    for (Eigen::Index i = 0; i < F.size(); ++i) F[i] = normal(rng);
    Vec xs;
    lu.solve(F, xs);
    const Eigen::SparseMatrix<double> A = dense.J.sparseView();
    Eigen::SparseLU<Eigen::SparseMatrix<double>> sparse(A);
    ASSERT_EQ(sparse.info(), Eigen::Success);
    const Vec xl = sparse.solve(F);
    const double scale = xl.cwiseAbs().maxCoeff();
    EXPECT_LT((xs - xl).cwiseAbs().maxCoeff(), 1e-10 * scale)
        << "n " << n << " intervals " << k.intervals << " free " << k.free;
    EXPECT_LT((dense.J * xs - F).cwiseAbs().maxCoeff(), 1e-10 * F.cwiseAbs().maxCoeff());
  }
}

}  // namespace
}  // namespace qv::numeric
