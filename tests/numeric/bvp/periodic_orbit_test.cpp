// Periodic orbits by the boundary-value solver: the block elimination
// against the general sparse LU, the free period and the Floquet multipliers
// on problems whose cycle is known in closed form, the residual of returned
// cycles recomputed independently, and the bounds (NMax, the mesh ceiling,
// the early end of a hopeless Newton iteration).
#include <gtest/gtest.h>

#include <Eigen/SparseLU>
#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "numeric/bvp/bvp4c.hpp"
#include "numeric/bvp/block_lu.hpp"
#include "numeric/bvp/bvp4c_internal.hpp"
#include "numeric/bvp/collocation.hpp"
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
    if (k.free) bvp::setPhaseCondition(x, y + 0.1 * Mat::Ones(n, y.cols()), mesh);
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

// The monodromy matrix read off the block elimination (the rows carried
// past the last interval) is the product of the interval transfer matrices
// -B_i^-1 A_i: fixed and free period (whose sigma column it leaves out), the
// model's size and others, one interval and many, a switch inside.
TEST(PeriodicBlockSolve, TheMonodromyOfTheEliminationIsTheTransferProduct) {
  std::mt19937 rng(11);
  std::normal_distribution<double> normal;
  struct Product final : bvp::JacobianSink {
    explicit Product(int n) : M(Mat::Identity(n, n)) {}
    void interval(int, const Mat& A, const Mat& B, const Vec*) override { M = (-B.lu().solve(A * M)).eval(); }
    void boundary(const Mat&, const Mat&) override {}
    Mat M;
  };
  struct Case {
    int n, intervals;
    bool free;
  };
  for (const Case& k : {Case{12, 40, false}, Case{12, 40, true}, Case{3, 1, false}, Case{3, 1, true},
                        Case{5, 17, false}, Case{1, 6, true}}) {
    SCOPED_TRACE(testing::Message() << "n " << k.n << " intervals " << k.intervals << " free " << k.free);
    const int n = k.n;
    const BvpSystem sys = coupledSystem(n);
    BvpStats stats;
    const bvp::Settings set;
    const bvp::Problem p(sys, kPeriodic, kPeriodicJac, set, stats, n);
    const Vec x = Vec::LinSpaced(k.intervals + 1, 0, 1);
    Mat y(n, k.intervals + 1);
    for (Eigen::Index i = 0; i < y.size(); ++i) y.data()[i] = normal(rng);
    bvp::Mesh mesh;
    bvp::Collocation c;
    bvp::initialMesh(x, y, k.free ? std::vector<double>() : sys.switches, mesh, c.Y);
    if (k.free) bvp::setPhaseCondition(x, y + 0.1 * Mat::Ones(n, y.cols()), mesh);
    c.scale = k.free ? 1.3 : 1;
    ASSERT_TRUE(bvp::evaluateCollocation(p, mesh, c));
    Product product(n);
    bvp::assembleJacobian(p, mesh, c, product);
    bvp::StructuredLu lu(n, mesh);
    bvp::assembleJacobian(p, mesh, c, lu);
    ASSERT_TRUE(lu.ok());
    Mat M;
    ASSERT_TRUE(lu.monodromy(M));
    EXPECT_LT((M - product.M).cwiseAbs().maxCoeff(), 1e-11 * product.M.cwiseAbs().maxCoeff());
  }
}

// The pivot search of every elimination step runs over its whole panel: the
// n carried rows and the n rows of the next interval. Blocks fed by hand on
// a mesh of 4 intervals, where at each step one half's column of the
// eliminated unknown is near zero (1e-13 or exactly 0) and the other's is
// not: a search over one half only takes a pivot of 1e-13 (its multipliers
// of 1e13 leave no digit) or finds none.
TEST(PeriodicBlockSolve, ThePivotSearchCoversTheWholePanel) {
  const int n = 3, N = 4;
  bvp::Mesh mesh;
  mesh.x = {0, 1, 2, 3, 4};
  mesh.leftLimit.assign(5, 0);
  const Mat general = (Mat(n, n) << 2, -1, 0.5, 0.3, 1.5, -0.7, -0.4, 0.2, 1.8).finished();
  // Its first column's largest entry is in the last row, and its first entry
  // is zero: a search that starts from the diagonal must look further.
  const Mat offDiagonal = (Mat(n, n) << 0, 0.3, 2, 0.1, 1.7, -0.5, 1.9, -0.4, 0.2).finished();
  struct Case {
    const char* name;
    double carried;  // scale of B_i-1, the carried rows' column of y_i
    double next;     // scale of A_i, the next interval's
  };
  for (const Case& k : {Case{"carried rows near zero", 1e-13, 1}, Case{"carried rows zero", 0, 1},
                        Case{"next rows near zero", 1, 1e-13}, Case{"next rows zero", 1, 0}}) {
    bvp::test::DenseSink dense(n, mesh);
    bvp::StructuredLu lu(n, mesh);
    for (int i = 0; i < N; ++i) {
      const Mat A = (i == 0 ? 1.0 : k.next) * (general + 0.1 * i * Mat::Identity(n, n));
      const Mat B = (i + 1 < N ? k.carried : 1.0) * (offDiagonal - 0.2 * i * Mat::Ones(n, n));
      dense.interval(i, A, B, nullptr);
      lu.interval(i, A, B, nullptr);
    }
    const Mat Ba = Mat::Identity(n, n), Bb = -Mat::Identity(n, n) + 0.3 * general;
    dense.boundary(Ba, Bb);
    lu.boundary(Ba, Bb);
    ASSERT_TRUE(lu.ok()) << k.name;
    const Eigen::FullPivLU<Mat> reference(dense.J);
    ASSERT_TRUE(reference.isInvertible()) << k.name;
    const Vec F = Vec::LinSpaced(dense.J.rows(), -1, 2);
    Vec x;
    lu.solve(F, x);
    const Vec expected = reference.solve(F);
    EXPECT_LT((x - expected).cwiseAbs().maxCoeff(), 1e-9 * expected.cwiseAbs().maxCoeff()) << k.name;
  }
}

// Hopf normal form with a decoupled decaying third component:
//   x' = (mu - r^2) x - (omega + b r^2) y,  y' = (omega + b r^2) x + (mu - r^2) y,
//   z' = -lambda z.
// The cycle r^2 = mu, z = 0 has the period T = 2 pi / (omega + b mu) and the
// Floquet multipliers 1 (along the flow), exp(-2 mu T) (radial: d/dr of
// r (mu - r^2) is -2 mu there) and exp(-lambda T).
struct Hopf {
  double mu = 0.5, omega = 1, b = 0.6, lambda = 0.3;
  double period() const { return 2 * pi / (omega + b * mu); }
  BvpSystem system() const {
    BvpSystem s;
    const Hopf h = *this;
    s.f = [h](double, const Vec& y, Vec& dy) {
      const double r2 = y[0] * y[0] + y[1] * y[1];
      dy[0] = (h.mu - r2) * y[0] - (h.omega + h.b * r2) * y[1];
      dy[1] = (h.omega + h.b * r2) * y[0] + (h.mu - r2) * y[1];
      dy[2] = -h.lambda * y[2];
    };
    s.jacobian = [h](double, const Vec& y, Mat& J) {
      const double r2 = y[0] * y[0] + y[1] * y[1];
      const double x = y[0], v = y[1];
      J << h.mu - r2 - 2 * x * x - 2 * h.b * x * v, -2 * x * v - (h.omega + h.b * r2) - 2 * h.b * v * v, 0,
          (h.omega + h.b * r2) + 2 * h.b * x * x - 2 * x * v, 2 * h.b * x * v + h.mu - r2 - 2 * v * v, 0,
          0, 0, -h.lambda;
    };
    return s;
  }
  // A circle of radius `radius`, phase `phase`, over `span` (not the period).
  BvpSolution guess(double radius, double span, double phase, int points) const {
    BvpSolution g;
    g.x = Vec::LinSpaced(points, 0, span);
    g.y.resize(3, points);
    for (int k = 0; k < points; ++k) {
      const double th = phase + 2 * pi * g.x[k] / span;
      g.y.col(k) << radius * std::cos(th), radius * std::sin(th), 0.2 * std::cos(th);
    }
    return g;
  }
};

// The largest scaled residual norm of the returned cycle over its intervals,
// recomputed from x, y alone: S the cubic Hermite through the nodal values
// and f there (from inside each interval, so a switch at a node is seen from
// the left by the interval that ends there), sampled at 10 points per
// interval; r = S' - f(t, S), component j divided by max(|f_j|, AbsTol /
// RelTol), and sqrt(integral |r|^2) by Simpson's rule on the samples.
double fineGridResidual(const BvpSystem& sys, const BvpSolution& s, double relTol, double absTol) {
  const Eigen::Index n = s.y.rows();
  const double thresh = absTol / relTol;
  constexpr int kSamples = 10;  // intervals of the fine grid in one mesh interval (even)
  Vec f0(n), f1(n), f(n), S(n), dS(n);
  double worst = 0;
  for (Eigen::Index i = 0; i + 1 < s.x.size(); ++i) {
    const double a = s.x[i], b = s.x[i + 1], h = b - a;
    const Vec y0 = s.y.col(i), y1 = s.y.col(i + 1);
    sys.f(a, y0, f0);
    sys.f(std::nextafter(b, a), y1, f1);
    double sum = 0;
    for (int q = 0; q <= kSamples; ++q) {
      const double u = static_cast<double>(q) / kSamples, u2 = u * u, u3 = u2 * u;
      S = (2 * u3 - 3 * u2 + 1) * y0 + ((u3 - 2 * u2 + u) * h) * f0 + (3 * u2 - 2 * u3) * y1 +
          ((u3 - u2) * h) * f1;
      dS = ((6 * u2 - 6 * u) / h) * (y0 - y1) + (3 * u2 - 4 * u + 1) * f0 + (3 * u2 - 2 * u) * f1;
      const double t = q == 0 ? a : q == kSamples ? std::nextafter(b, a) : a + u * h;
      sys.f(t, S, f);
      double r2 = 0;
      for (Eigen::Index j = 0; j < n; ++j) {
        const double r = (dS[j] - f[j]) / std::max(std::abs(f[j]), thresh);
        r2 += r * r;
      }
      const double w = (q == 0 || q == kSamples) ? 1 : (q % 2 ? 4 : 2);
      sum += w * r2;
    }
    worst = std::max(worst, std::sqrt(sum * h / (3 * kSamples)));
  }
  return worst;
}

// The free period on the Hopf normal form from a guess off in amplitude
// (30%), period (20% too long) and shape: the period, the amplitude and the
// multipliers in closed form, the phase kept near the guess's, the residual
// recomputed on a fine grid within the tolerance.
TEST(FreePeriod, HopfNormalFormPeriodAmplitudeAndMultipliers) {
  const Hopf h;
  for (const double rtol : {1e-3, 1e-6}) {
    BvpOptions o = bvpset({{"RelTol", rtol}, {"AbsTol", rtol * 1e-3}, {"BCJacobian", kPeriodicJac}});
    o.freePeriod = true;
    LastWarning warn;
    const BvpSolution s =
        bvp4c(h.system(), kPeriodic, h.guess(1.3 * std::sqrt(h.mu), 1.2 * h.period(), 0.4, 25), o, &warn);
    EXPECT_TRUE(warn.identifier().empty()) << warn.message();
    const Eigen::Index last = s.x.size() - 1;
    EXPECT_DOUBLE_EQ(s.period, s.x[last] - s.x[0]);
    EXPECT_EQ(s.x[0], 0);
    EXPECT_NEAR(s.period, h.period(), 10 * rtol * h.period()) << rtol;
    for (Eigen::Index k = 0; k <= last; ++k) {
      EXPECT_NEAR(std::hypot(s.y(0, k), s.y(1, k)), std::sqrt(h.mu), 10 * rtol) << k;
      EXPECT_NEAR(s.y(2, k), 0, 10 * rtol);
    }
    EXPECT_NEAR(std::atan2(s.y(1, 0), s.y(0, 0)), 0.4, 0.05) << "the guess's phase";
    EXPECT_LE(fineGridResidual(h.system(), s, rtol, rtol * 1e-3), 1.1 * rtol);

    const auto mu = floquetMultipliers(h.system(), s);
    ASSERT_EQ(mu.size(), 3u);
    const double T = h.period();
    const double expected[] = {1, std::exp(-h.lambda * T), std::exp(-2 * h.mu * T)};
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(mu[static_cast<std::size_t>(k)].real(), expected[k], 20 * rtol) << rtol << " " << k;
      EXPECT_NEAR(mu[static_cast<std::size_t>(k)].imag(), 0, 20 * rtol);
    }
  }
}

// A forced damped oscillator x'' + c x' + k x = cos t over its forcing
// period 2 pi: the monodromy is exp(2 pi A) of the constant system matrix A,
// a complex pair exp(2 pi lambda), lambda = -c/2 +- i sqrt(k - c^2/4), the
// one with the positive imaginary part first.
TEST(Floquet, ForcedOscillatorComplexPair) {
  constexpr double c = 0.5, k = 2;
  BvpSystem sys;
  sys.f = [](double t, const Vec& y, Vec& dy) { dy << y[1], -k * y[0] - c * y[1] + std::cos(t); };
  sys.jacobian = [](double, const Vec&, Mat& J) { J << 0, 1, -k, -c; };
  const BvpSolution guess{Vec::LinSpaced(20, 0, 2 * pi), Mat::Zero(2, 20), 0, {}};
  const BvpSolution s =
      bvp4c(sys, kPeriodic, guess, bvpset({{"RelTol", 1e-6}, {"BCJacobian", kPeriodicJac}}));
  const auto mu = floquetMultipliers(sys, s);
  ASSERT_EQ(mu.size(), 2u);
  const std::complex<double> lambda(-c / 2, std::sqrt(k - c * c / 4));
  const std::complex<double> expected = std::exp(2 * pi * lambda);
  EXPECT_LT(std::abs(mu[0] - expected), 1e-6) << mu[0];
  EXPECT_LT(std::abs(mu[1] - std::conj(expected)), 1e-6) << mu[1];
  EXPECT_GT(mu[0].imag(), 0);
}

// A free-running cycle of n states with every multiplier in closed form: the
// Hopf normal form of Hopf (above) in y0, y1; the other states, zero on the
// cycle, in rotating pairs z' = [-a -w; w -a] z (and one decaying state
// when n is odd), each block's first state coupled to the block before
// through y0 (+ 0.3 y0 times the last state of the block before, which
// leaves the monodromy block triangular). Multipliers:
// 1 (along the cycle), exp(-2 mu T), exp((-a +- i w) T) per pair and
// exp(-a T) for the single state.
struct HopfWithPairs {
  Hopf h;
  int n;
  double a(int j) const { return 0.15 + 0.1 * j; }
  double w(int j) const { return 0.8 + 0.35 * j; }
  BvpSystem system() const {
    BvpSystem s;
    const HopfWithPairs m = *this;
    s.f = [m](double, const Vec& y, Vec& dy) {
      const double r2 = y[0] * y[0] + y[1] * y[1];
      dy[0] = (m.h.mu - r2) * y[0] - (m.h.omega + m.h.b * r2) * y[1];
      dy[1] = (m.h.omega + m.h.b * r2) * y[0] + (m.h.mu - r2) * y[1];
      for (int i = 2; i < m.n; i += 2) {
        const int j = (i - 2) / 2;
        if (i + 1 < m.n) {
          dy[i] = -m.a(j) * y[i] - m.w(j) * y[i + 1];
          dy[i + 1] = m.w(j) * y[i] - m.a(j) * y[i + 1];
        } else {
          dy[i] = -m.a(j) * y[i];
        }
      }
      for (int i = 4; i < m.n; i += 2) dy[i] += 0.3 * y[0] * y[i - 1];
    };
    return s;
  }
  std::vector<std::complex<double>> multipliers() const {
    const double T = h.period();
    std::vector<std::complex<double>> mu = {1, std::exp(-2 * h.mu * T)};
    for (int i = 2; i < n; i += 2) {
      const int j = (i - 2) / 2;
      if (i + 1 < n) {
        mu.push_back(std::exp(std::complex<double>(-a(j), w(j)) * T));
        mu.push_back(std::exp(std::complex<double>(-a(j), -w(j)) * T));
      } else {
        mu.push_back(std::exp(-a(j) * T));
      }
    }
    return mu;
  }
  // The cycle itself on `intervals` equal intervals over one period.
  BvpSolution cycle(int intervals) const {
    BvpSolution c;
    c.x = Vec::LinSpaced(intervals + 1, 0, h.period());
    c.y = Mat::Zero(n, intervals + 1);
    for (int k = 0; k <= intervals; ++k) {
      const double th = 2 * pi * k / intervals;
      c.y(0, k) = std::sqrt(h.mu) * std::cos(th);
      c.y(1, k) = std::sqrt(h.mu) * std::sin(th);
    }
    c.period = h.period();
    return c;
  }
};

// The multipliers as complex numbers, not moduli (a sign or a conjugation
// lost keeps every modulus), on the model's size and another, on an odd and
// an even count of intervals (a sign lost per interval cancels on an even
// count but turns the trivial multiplier +1 into -1 on an odd one). The
// cycle is the exact one, not the collocation's, so the trivial multiplier
// is 1 to the collocation's error on this mesh (1e-5).
TEST(Floquet, FreeRunningCycleComplexMultipliersAndTheTrivialOne) {
  for (const int n : {12, 5})
    for (const int intervals : {161, 160}) {
      const HopfWithPairs m{Hopf{}, n};
      const std::vector<std::complex<double>> mu = floquetMultipliers(m.system(), m.cycle(intervals));
      ASSERT_EQ(mu.size(), static_cast<std::size_t>(n));
      // The trivial multiplier: +1, real.
      const auto trivial = std::min_element(mu.begin(), mu.end(), [](const auto& l, const auto& r) {
        return std::abs(l - 1.0) < std::abs(r - 1.0);
      });
      EXPECT_LT(std::abs(*trivial - 1.0), 1e-4) << "n " << n << " intervals " << intervals << ": " << *trivial;
      // Every closed-form multiplier, each matched to a computed one of its own.
      std::vector<bool> used(mu.size(), false);
      for (const std::complex<double>& expected : m.multipliers()) {
        std::size_t best = mu.size();
        for (std::size_t k = 0; k < mu.size(); ++k)
          if (!used[k] && (best == mu.size() || std::abs(mu[k] - expected) < std::abs(mu[best] - expected)))
            best = k;
        ASSERT_LT(best, mu.size());
        used[best] = true;
        EXPECT_LT(std::abs(mu[best] - expected), 1e-4)
            << "n " << n << " intervals " << intervals << ": expected " << expected << ", nearest " << mu[best];
      }
      // Largest modulus first, a conjugate pair with its positive imaginary part first.
      for (std::size_t k = 1; k < mu.size(); ++k) {
        EXPECT_GE(std::abs(mu[k - 1]), std::abs(mu[k]) - 1e-12);
        if (std::abs(mu[k - 1]) == std::abs(mu[k]) && mu[k].imag() != 0) {
          EXPECT_GT(mu[k - 1].imag(), 0);
        }
      }
    }
}

// The structured and the sparse path give the same cycles: a forced system
// with a switch (fixed period) and the Hopf normal form (free period).
TEST(PeriodicBlockSolve, BothPathsFindTheSameCycle) {
  const Hopf h;
  for (const bool free : {false, true}) {
    BvpOptions o = bvpset({{"RelTol", 1e-6}, {"BCJacobian", kPeriodicJac}});
    o.freePeriod = free;
    const BvpSystem sys = free ? h.system() : coupledSystem(4);
    BvpSolution g = h.guess(1.1 * std::sqrt(h.mu), 1.1 * h.period(), 0, 30);
    if (!free) {
      g.x = Vec::LinSpaced(12, 0, 1);
      g.y = Mat::Zero(4, 12);
    }
    const BvpSolution a = bvp::solve(sys, kPeriodic, g, o, nullptr, bvp::LinearSolve::kStructured);
    const BvpSolution b = bvp::solve(sys, kPeriodic, g, o, nullptr, bvp::LinearSolve::kSparse);
    ASSERT_EQ(a.x.size(), b.x.size());
    EXPECT_GT(a.stats.meshes, 1);
    EXPECT_LT((a.x - b.x).cwiseAbs().maxCoeff(), 1e-10);
    EXPECT_LT((a.y - b.y).cwiseAbs().maxCoeff(), 1e-10);
    EXPECT_EQ(a.stats.newtonIterations, b.stats.newtonIterations);
    EXPECT_LE(fineGridResidual(sys, a, 1e-6, 1e-6), 1.1e-6);
  }
}

// Past the Hopf point (mu < 0) the only periodic solution is the steady
// state: the free-period search ends with an error (a collapse to a constant
// or a Newton iteration that cannot close), never a found cycle.
TEST(FreePeriod, NoCycleIsAnErrorAndAFarPeriodIsFound) {
  Hopf h;
  h.mu = -0.2;
  BvpOptions o = bvpset({{"BCJacobian", kPeriodicJac}});
  o.freePeriod = true;
  try {
    const BvpSolution s = bvp4c(h.system(), kPeriodic, h.guess(0.5, h.period(), 0, 20), o);
    ADD_FAILURE() << "found a period of " << s.period << " with radius " << std::hypot(s.y(0, 0), s.y(1, 0));
  } catch (const BvpError& e) {
    SUCCEED() << e.what();
  }
  // Before it (mu > 0) the origin is an unstable focus inside the cycle: from
  // a small circle Newton reaches the steady state, which is no cycle.
  h.mu = 0.5;
  try {
    bvp4c(h.system(), kPeriodic, h.guess(0.3 * std::sqrt(h.mu), h.period(), 0, 30), o);
    ADD_FAILURE() << "a collapsed cycle was returned";
  } catch (const BvpError& e) {
    EXPECT_NE(std::string(e.what()).find("steady state"), std::string::npos) << e.what();
  }
  // From a period half or twice the true one the cycle is found.
  for (const double span : {0.5, 2.0}) {
    const BvpSolution s = bvp4c(h.system(), kPeriodic, h.guess(std::sqrt(h.mu), span * h.period(), 0, 30), o);
    EXPECT_NEAR(s.period, h.period(), 1e-3 * h.period()) << span;
  }
  // A constant guess gives no phase.
  EXPECT_THROW(bvp4c(h.system(), kPeriodic, BvpSolution{Vec::LinSpaced(5, 0, 1), Mat::Ones(3, 5), 0, {}}, o),
               BvpError);
  // A switch inside the span: the scaled time would move it.
  BvpSystem sys = h.system();
  sys.switches = {1.0};
  EXPECT_THROW(bvp4c(sys, kPeriodic, h.guess(0.7, h.period(), 0, 20), o), BvpError);
}

// The mesh bounds at their edges. A solve whose last refinement reaches P
// points from Q: NMax = P or a ceiling of P is allowed and gives the same
// solution; NMax = P - 1 returns the Q-point mesh with the NMax warning, a
// ceiling of P - 1 with the ceiling's warning. A guess (with its switch
// points) beyond the ceiling is BvpMeshTooLarge, which is no BvpError.
TEST(MeshBounds, NMaxAndTheCeilingAtTheBoundary) {
  static_assert(!std::is_base_of_v<BvpError, BvpMeshTooLarge>);
  static_assert(std::is_base_of_v<std::runtime_error, BvpMeshTooLarge>);
  const BvpSystem sys = coupledSystem(2);
  const BvpSolution guess{Vec::LinSpaced(6, 0, 1), Mat::Zero(2, 6), 0, {}};
  const auto run = [&](double nmax, double ceiling, LastWarning& warn) {
    return bvp::solve(sys, kPeriodic, guess, bvpset({{"RelTol", 1e-6}, {"NMax", nmax}, {"BCJacobian", kPeriodicJac}}),
                      &warn, bvp::LinearSolve::kAutomatic, ceiling);
  };
  LastWarning free;
  const BvpSolution full = run(1e6, 1e6, free);
  ASSERT_TRUE(free.identifier().empty());
  ASSERT_GE(full.stats.meshes, 2);
  const double P = static_cast<double>(full.x.size());
  for (const auto& [nmax, ceiling] : {std::pair{P, 1e6}, std::pair{1e6, P}}) {
    LastWarning warn;
    const BvpSolution s = run(nmax, ceiling, warn);
    EXPECT_TRUE(warn.identifier().empty()) << warn.message();
    EXPECT_EQ(s.x, full.x);
  }
  for (const auto& [nmax, ceiling, id] : {std::tuple{P - 1, 1e6, kBvpWarnNMax}, std::tuple{1e6, P - 1, kBvpWarnMeshCeiling}}) {
    LastWarning warn;
    const BvpSolution s = run(nmax, ceiling, warn);
    EXPECT_EQ(warn.identifier(), id);
    EXPECT_LT(s.x.size(), full.x.size());
    EXPECT_GT(s.stats.maxResidual, 1e-6);
  }
  // The guess: 6 times and a switch at 0.5 make 7 points.
  LastWarning warn;
  EXPECT_NO_THROW(run(1e6, 7, warn));
  try {
    run(1e6, 6, warn);
    ADD_FAILURE();
  } catch (const BvpMeshTooLarge& e) {
    const std::string m = e.what();
    EXPECT_NE(m.find("7 mesh points"), std::string::npos) << m;
    EXPECT_NE(m.find("ceiling of 6"), std::string::npos) << m;
  }
  // The solver's own ceiling, on a guess one point past it (refused before
  // anything of that size is allocated).
  const auto big = static_cast<Eigen::Index>(kBvpMaxMeshPoints) + 1;
  const BvpSolution huge{Vec::LinSpaced(big, 0, 1), Mat::Zero(1, big), 0, {}};
  BvpSystem one;
  one.f = [](double, const Vec& y, Vec& dy) { dy[0] = -y[0]; };
  EXPECT_THROW(bvp4c(one, kPeriodic, huge, bvpset({})), BvpMeshTooLarge);
}

}  // namespace
}  // namespace qv::numeric
