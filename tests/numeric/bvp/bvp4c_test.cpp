// The boundary-value solver: reference problems with known solutions, the
// observed order of the collocation (also across a jump of the right-hand
// side), mesh control, the sparse Newton Jacobian and the failures.
#include "numeric/bvp/bvp4c.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "numeric/bvp/collocation.hpp"
#include "numeric/bvp/mesh.hpp"
#include "numeric/bvp_test_support.hpp"

namespace qv::numeric {
namespace {

using std::numbers::pi;

// A guess on n + 1 equally spaced times with the given constant values.
BvpSolution uniformGuess(double a, double b, int intervals, const Vec& value) {
  BvpSolution g;
  g.x = Vec::LinSpaced(intervals + 1, a, b);
  g.y = value.replicate(1, intervals + 1);
  return g;
}

const BcFn kPeriodic = [](const Vec& ya, const Vec& yb, Vec& r) { r = ya - yb; };
const BcJacFn kPeriodicJac = [](const Vec& ya, const Vec&, Mat& da, Mat& db) {
  da = Mat::Identity(ya.size(), ya.size());
  db = -da;
};

// Largest |y - exact(x)| over the mesh, component by component.
template <typename Exact>
double maxNodalError(const BvpSolution& s, Exact exact) {
  double e = 0;
  for (Eigen::Index k = 0; k < s.x.size(); ++k)
    e = std::max(e, (s.y.col(k) - exact(s.x[k])).cwiseAbs().maxCoeff());
  return e;
}

// Forced damped oscillator x'' + c x' + k x = cos t: the periodic solution is
// A cos t + B sin t with (k - 1) A + c B = 1 and c A = (k - 1) B.
struct ForcedOscillator {
  static constexpr double c = 0.5, k = 2;
  static double A() { return (k - 1) / ((k - 1) * (k - 1) + c * c); }
  static double B() { return c / ((k - 1) * (k - 1) + c * c); }
  static Vec exact(double t) {
    Vec v(2);
    v << A() * std::cos(t) + B() * std::sin(t), -A() * std::sin(t) + B() * std::cos(t);
    return v;
  }
  static BvpSystem system(bool analytic) {
    BvpSystem s;
    s.f = [](double t, const Vec& y, Vec& dy) { dy << y[1], -k * y[0] - c * y[1] + std::cos(t); };
    if (analytic) s.jacobian = [](double, const Vec&, Mat& J) { J << 0, 1, -k, -c; };
    return s;
  }
};

TEST(Bvp4cReference, ForcedOscillatorPeriodicSolution) {
  for (const bool analytic : {true, false}) {
    for (const double rtol : {1e-3, 1e-6}) {
      LastWarning warn;
      const BvpSolution s = bvp4c(ForcedOscillator::system(analytic), kPeriodic,
                                  uniformGuess(0, 2 * pi, 10, Vec::Zero(2)),
                                  bvpset({{"RelTol", rtol}, {"BCJacobian", kPeriodicJac}}), &warn);
      EXPECT_TRUE(warn.identifier().empty()) << warn.message();
      EXPECT_LE(s.stats.maxResidual, rtol);
      EXPECT_LT(maxNodalError(s, ForcedOscillator::exact), 10 * rtol) << "analytic " << analytic;
      EXPECT_LT((s.y.col(0) - s.y.col(s.x.size() - 1)).norm(), 1e-9);
      // A linear problem: with its exact Jacobian, one Newton step per mesh at most.
      if (analytic) {
        EXPECT_LE(s.stats.newtonIterations, s.stats.meshes);
        EXPECT_LE(s.stats.jacobians, s.stats.meshes);
      }
      EXPECT_EQ(s.stats.newtonFailures, 0);
      if (!analytic) {
        EXPECT_GT(s.stats.fevals, 2 * s.stats.fJacobians) << "columns by differences";
      }
    }
  }
}

// y' = -y^2, y(0) = 1 on [0, 4]: y = 1/(1 + t).
TEST(Bvp4cReference, ScalarNonlinearEquation) {
  BvpSystem sys;
  sys.f = [](double, const Vec& y, Vec& dy) { dy[0] = -y[0] * y[0]; };
  sys.jacobian = [](double, const Vec& y, Mat& J) { J(0, 0) = -2 * y[0]; };
  const BcFn bc = [](const Vec& ya, const Vec&, Vec& r) { r[0] = ya[0] - 1; };
  const auto exact = [](double t) { return Vec::Constant(1, 1 / (1 + t)); };
  for (const double rtol : {1e-3, 1e-6, 1e-8}) {
    LastWarning warn;
    const BvpSolution s = bvp4c(sys, bc, uniformGuess(0, 4, 4, Vec::Constant(1, 0.5)),
                                bvpset({{"RelTol", rtol}, {"AbsTol", 1e-10}}), &warn);
    EXPECT_TRUE(warn.identifier().empty()) << warn.message();
    EXPECT_LT(maxNodalError(s, exact), 5 * rtol) << rtol;
    EXPECT_GT(s.stats.newtonIterations, 1) << "nonlinear from a constant guess";
    EXPECT_LT(s.x.size(), 400);
  }
}

// y' = -y + u(t) on [0, 2], periodic, with u = 1 on [0, 1) and 0 on [1, 2),
// repeated every 2 (so u(2) = 1 and t = 2 is a switch too). The periodic
// solution starts at y(0) = 1/(e + 1).
struct JumpProblem {
  static double u(double t) { return std::fmod(t, 2.0) < 1 ? 1.0 : 0.0; }
  static Vec exact(double t) {
    const double y0 = 1 / (std::exp(1.0) + 1);
    const double y1 = 1 + (y0 - 1) * std::exp(-1.0);
    return Vec::Constant(1, t <= 1 ? 1 + (y0 - 1) * std::exp(-t) : y1 * std::exp(-(t - 1)));
  }
  static BvpSystem system(std::vector<double> switches) {
    BvpSystem s;
    s.f = [](double t, const Vec& y, Vec& dy) { dy[0] = -y[0] + u(t); };
    s.jacobian = [](double, const Vec&, Mat& J) { J(0, 0) = -1; };
    s.switches = std::move(switches);
    return s;
  }
};

// Solves on the guess's mesh alone: NMax is the guess's size and the
// tolerance is out of reach, so the first mesh's solution comes back with
// the warning.
BvpSolution onFixedMesh(const BvpSystem& sys, const BcFn& bc, const BvpSolution& guess) {
  LastWarning warn;
  BvpSolution s = bvp4c(
      sys, bc, guess,
      bvpset({{"RelTol", 1e-10}, {"AbsTol", 1e-12}, {"NMax", static_cast<double>(guess.x.size())}}),
      &warn);
  EXPECT_EQ(warn.identifier(), kBvpWarnNMax);
  EXPECT_EQ(s.x.size(), guess.x.size());
  return s;
}

double observedOrder(double coarse, double fine) { return std::log2(coarse / fine); }

TEST(Bvp4cOrder, NodalErrorFallsAtOrderFour) {
  double previous = 0;
  for (const int N : {8, 16, 32, 64}) {
    const double e = maxNodalError(onFixedMesh(ForcedOscillator::system(true), kPeriodic,
                                               uniformGuess(0, 2 * pi, N, Vec::Zero(2))),
                                   ForcedOscillator::exact);
    if (previous > 0) {
      EXPECT_NEAR(observedOrder(previous, e), 4, 0.3) << N;
    }
    previous = e;
  }
}

TEST(Bvp4cOrder, JumpWithTheSwitchPointConvergesAtOrderFour) {
  // Meshes that do not contain t = 1: the solver adds it. Without the mark
  // at the end (u jumps back to 1 at t = 2) the last interval takes the wrong
  // slope there and the order is lost.
  struct Case {
    std::vector<double> switches;
    double order;
  };
  for (const Case& c : {Case{{1, 2}, 4}, Case{{2, 1, 5, -1}, 4}, Case{{1}, 1}}) {
    double previous = 0;
    for (const int N : {15, 31, 63, 127}) {
      const BvpSolution s =
          bvp4c(JumpProblem::system(c.switches), kPeriodic, uniformGuess(0, 2, N, Vec::Zero(1)),
                bvpset({{"RelTol", 1e-10}, {"AbsTol", 1e-12}, {"NMax", N + 2.0}}));
      ASSERT_EQ(s.x.size(), N + 2) << "the switch at t = 1 is a mesh point";
      const double e = maxNodalError(s, JumpProblem::exact);
      if (previous > 0) {
        EXPECT_NEAR(observedOrder(previous, e), c.order, 0.3) << N;
      }
      previous = e;
    }
  }
}

TEST(Bvp4cSwitches, TheSwitchKeepsTheMeshSmallAndTheSolutionAccurate) {
  LastWarning warn;
  const BvpSolution with =
      bvp4c(JumpProblem::system({1, 2}), kPeriodic, uniformGuess(0, 2, 8, Vec::Zero(1)),
            bvpset({{"NMax", 500.0}}), &warn);
  EXPECT_TRUE(warn.identifier().empty()) << warn.message();
  EXPECT_LE(with.x.size(), 12) << "the first mesh already meets RelTol";
  EXPECT_LT(maxNodalError(with, JumpProblem::exact), 1e-4);
  EXPECT_EQ(with.stats.meshes, 1);

  // Without the switch points the residual near the jump shrinks only like
  // the square root of the interval, and the points pile up there.
  warn.clear();
  const BvpSolution without =
      bvp4c(JumpProblem::system({}), kPeriodic, uniformGuess(0, 2, 8, Vec::Zero(1)),
            bvpset({{"NMax", 500.0}}), &warn);
  EXPECT_GT(without.x.size(), 5 * with.x.size());
}

TEST(Bvp4cSwitches, SwitchPointsOfTheFirstMesh) {
  // Switches outside the span or on its start change nothing; a guess time
  // within a hair of a switch is moved onto it; the end's mark is kept.
  bvp::Mesh mesh;
  Mat Y;
  Vec x(4);
  x << 0, 1, 2 - 1e-12, 3;
  Mat y(1, 4);
  y << 0, 10, 20, 30;
  bvp::initialMesh(x, y, {-1, 0, 2, 1.5, 1.5, 3, 7}, mesh, Y);
  EXPECT_EQ(mesh.x, (std::vector<double>{0, 1, 1.5, 2, 3}));
  EXPECT_EQ(mesh.leftLimit, (std::vector<char>{0, 0, 1, 1, 1}));
  EXPECT_NEAR(Y(0, 2), 15, 1e-9);
  EXPECT_EQ(Y(0, 3), 20);
}

// eps y'' = y, y(0) = 1, y(1) = 0: a boundary layer of width sqrt(eps) at 0.
struct Layer {
  static constexpr double eps = 1e-4;
  static Vec exact(double t) {
    const double r = 1 / std::sqrt(eps);
    Vec v(2);
    v << std::sinh((1 - t) * r) / std::sinh(r), -r * std::cosh((1 - t) * r) / std::sinh(r);
    return v;
  }
  static BvpSystem system() {
    BvpSystem s;
    s.f = [](double, const Vec& y, Vec& dy) { dy << y[1], y[0] / eps; };
    s.jacobian = [](double, const Vec&, Mat& J) { J << 0, 1, 1 / eps, 0; };
    return s;
  }
  static void bc(const Vec& ya, const Vec& yb, Vec& r) { r << ya[0] - 1, yb[0]; }
};

TEST(Bvp4cMesh, ASteepLayerGetsThePoints) {
  LastWarning warn;
  const BvpSolution s = bvp4c(Layer::system(), Layer::bc, uniformGuess(0, 1, 10, Vec::Zero(2)),
                              bvpset({{"NMax", 1000.0}}), &warn);
  EXPECT_TRUE(warn.identifier().empty()) << warn.message();
  // The finest intervals lie in the layer, several times finer than the coarsest.
  double hLayer = 1, hMax = 0;
  for (Eigen::Index k = 0; k + 1 < s.x.size(); ++k) {
    const double h = s.x[k + 1] - s.x[k];
    hMax = std::max(hMax, h);
    if (s.x[k] < 0.02) hLayer = std::min(hLayer, h);
  }
  EXPECT_LT(hLayer, 0.25 * hMax);
  EXPECT_LT(hLayer, 0.01) << "finer than the layer's width";
  double err = 0;
  for (Eigen::Index k = 0; k < s.x.size(); ++k)
    err = std::max(err, std::abs(s.y(0, k) - Layer::exact(s.x[k])[0]));
  EXPECT_LT(err, 1e-2);
  EXPECT_GT(s.stats.meshes, 2);
}

TEST(Bvp4cMesh, NMaxTooSmallWarnsAndReturnsTheCurrentSolution) {
  for (const BvpOptionValue& nmax : {BvpOptionValue(25.0), BvpOptionValue(std::string(" 25 "))}) {
    LastWarning warn;
    const BvpSolution s = bvp4c(Layer::system(), Layer::bc, uniformGuess(0, 1, 10, Vec::Zero(2)),
                                bvpset({{"NMax", nmax}}), &warn);
    EXPECT_EQ(warn.identifier(), kBvpWarnNMax);
    EXPECT_NE(warn.message().find("NMax = 25"), std::string::npos) << warn.message();
    EXPECT_NE(warn.message().find(std::to_string(s.x.size()) + " points"), std::string::npos);
    EXPECT_NE(warn.message().find("against RelTol 0.001"), std::string::npos);
    EXPECT_LE(s.x.size(), 25);
    EXPECT_GT(s.stats.maxResidual, 1e-3);
    EXPECT_EQ(s.y.cols(), s.x.size());
    EXPECT_NEAR(s.y(0, 0), 1, 1e-4) << "the boundary conditions hold on the returned mesh";
  }
}

// Phi and bc of a nonlinear system with a switch node, against central
// differences of the collocation residual, with the analytic df/dy and with
// finite differences; and with a free period (no switch): the phase row and
// the period's column (dPhi/dsigma at sigma = 1.3) too.
TEST(Bvp4cJacobian, CollocationJacobianMatchesFiniteDifferences) {
  BvpSystem sys;
  sys.f = [](double t, const Vec& y, Vec& dy) {
    const double u = t < 0.6 ? 1.0 : -0.5;
    dy << y[1] * y[0] + u, -std::sin(y[0]) + t * y[1] * y[1], y[2] * y[0] - y[1];
  };
  sys.jacobian = [](double t, const Vec& y, Mat& J) {
    J << y[1], y[0], 0, -std::cos(y[0]), 2 * t * y[1], 0, y[2], -1, y[0];
  };
  sys.switches = {0.6};
  const BcFn bc = [](const Vec& ya, const Vec& yb, Vec& r) {
    r << ya[0] - yb[0] * yb[1], ya[1] + ya[2] * ya[2], yb[2] - 0.3;
  };
  for (const bool free : {false, true})
    for (const bool analytic : {true, false}) {
      BvpSystem s = sys;
      if (!analytic) s.jacobian = nullptr;
      BvpStats stats;
      const bvp::Settings set;
      const BcJacFn none;
      const bvp::Problem p(s, bc, none, set, stats, 3);
      Vec x(5);
      x << 0, 0.2, 0.5, 0.8, 1.0;
      // Fixed values (random ones would make the check depend on the tests run
      // before it in the same process).
      Mat y(3, 5);
      for (Eigen::Index i = 0; i < 3; ++i)
        for (Eigen::Index j = 0; j < 5; ++j)
          y(i, j) = 0.5 * std::sin(1.0 + static_cast<double>(i + 3 * j));
      bvp::Mesh mesh;
      bvp::Collocation c;
      bvp::initialMesh(x, y, free ? std::vector<double>() : s.switches, mesh, c.Y);
      ASSERT_EQ(mesh.x.size(), free ? 5u : 6u);
      if (free) {
        bvp::setPhaseCondition(x, y + 0.1 * Mat::Ones(3, 5), mesh);
        c.scale = 1.3;
      }
      ASSERT_TRUE(bvp::evaluateCollocation(p, mesh, c));
      bvp::test::DenseSink sink(3, mesh);
      bvp::assembleJacobian(p, mesh, c, sink);
      const Mat& J = sink.J;
      // The sparse path's pattern holds every entry.
      Eigen::SparseMatrix<double> A = bvp::jacobianPattern(3, mesh);
      std::fill_n(A.valuePtr(), A.nonZeros(), 1.0);
      const Mat inPattern(A);
      EXPECT_EQ(((J.array() != 0) && (inPattern.array() == 0)).count(), 0);

      const Eigen::Index values = c.Y.size();
      const Eigen::Index size = values + (free ? 1 : 0);
      ASSERT_EQ(J.cols(), size);
      Mat fd(size, size);
      bvp::Collocation cp = c;
      Vec Fp, Fm;
      for (Eigen::Index j = 0; j < size; ++j) {
        const double d = 1e-6;
        double& unknown = j < values ? cp.Y.data()[j] : cp.scale;
        cp.Y = c.Y;
        cp.scale = c.scale;
        unknown += d;
        bvp::evaluateCollocation(p, mesh, cp);
        bvp::stackResidual(cp, free, Fp);
        unknown -= 2 * d;
        bvp::evaluateCollocation(p, mesh, cp);
        bvp::stackResidual(cp, free, Fm);
        fd.col(j) = (Fp - Fm) / (2 * d);
      }
      // Central differences of step 1e-6 carry rounding of about eps |F| / 1e-6
      // relative to the entries.
      const double scale = std::max(1.0, J.cwiseAbs().maxCoeff());
      EXPECT_LT((J - fd).cwiseAbs().maxCoeff(), (analytic ? 1e-7 : 1e-5) * scale)
          << "analytic " << analytic << " free " << free;
      if (free) {
        EXPECT_LT((J.col(size - 1) - fd.col(size - 1)).cwiseAbs().maxCoeff(),
                  1e-7 * std::max(1.0, fd.col(size - 1).cwiseAbs().maxCoeff()))
            << "the period's column, analytic " << analytic;
        EXPECT_GT(fd.col(size - 1).cwiseAbs().maxCoeff(), 0.1) << "the period moves Phi";
      }
      // 2n entries per column (with a free period one more, the phase row's,
      // and the period's column of the n N collocation rows).
      EXPECT_EQ(A.nonZeros(), free ? (2 * 3 + 1) * values + 3 * mesh.intervals() : 2 * 3 * size);
    }
}

// A refined mesh takes f at the old nodes and the values of the intervals
// not refined from the coarser mesh: the collocation values are exactly
// those of a fresh evaluation, and f is evaluated only at the new nodes and
// the midpoints of the new intervals.
TEST(Bvp4cMesh, RefinementCarriesOverWhatDidNotChange) {
  BvpSystem sys;
  sys.f = [](double t, const Vec& y, Vec& dy) {
    const double u = t < 0.6 ? 1.0 : -0.5;
    dy << y[1] * y[0] + u, -std::sin(y[0]) + t * y[1] * y[1];
  };
  sys.switches = {0.6};
  BvpStats stats;
  const bvp::Settings set;
  const BcJacFn none;
  const bvp::Problem p(sys, kPeriodic, none, set, stats, 2);
  Vec x(5);
  x << 0, 0.2, 0.5, 0.8, 1.0;
  const Mat y = Mat::Random(2, 5) * 0.5;
  bvp::Mesh mesh;
  bvp::Collocation c;
  bvp::initialMesh(x, y, sys.switches, mesh, c.Y);
  ASSERT_EQ(mesh.intervals(), 5);
  ASSERT_TRUE(bvp::evaluateCollocation(p, mesh, c));

  const std::vector<int> add = {0, 1, 2, 0, 1};  // 4 new nodes, 7 new intervals
  bvp::Mesh fine;
  bvp::Collocation carried;
  bvp::refineMesh(mesh, c, add, fine, carried);
  ASSERT_EQ(fine.x.size(), 10u);
  const long before = stats.fevals;
  ASSERT_TRUE(bvp::evaluateCollocation(p, fine, carried));
  EXPECT_EQ(stats.fevals - before, 4 + 7);

  bvp::Collocation fresh;
  fresh.Y = carried.Y;
  ASSERT_TRUE(bvp::evaluateCollocation(p, fine, fresh));
  const int N = fine.intervals();
  EXPECT_EQ(carried.fPlus.leftCols(N), fresh.fPlus.leftCols(N));
  EXPECT_EQ(carried.fMinus.rightCols(N), fresh.fMinus.rightCols(N));
  EXPECT_EQ(carried.yMid, fresh.yMid);
  EXPECT_EQ(carried.fMid, fresh.fMid);
  EXPECT_EQ(carried.Phi, fresh.Phi);
  EXPECT_EQ(carried.bcRes, fresh.bcRes);
  EXPECT_EQ(fine.leftLimit, (std::vector<char>{0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));  // the switch 0.6
}

TEST(Bvp4cFailures, ErrorsNameWhatIsWrong) {
  const BvpSystem osc = ForcedOscillator::system(true);
  BvpSolution twoTimes = uniformGuess(0, 1, 1, Vec::Zero(2));
  BvpSolution repeated = uniformGuess(0, 1, 3, Vec::Zero(2));
  repeated.x[2] = repeated.x[1];
  BvpSolution decreasing = uniformGuess(0, 1, 3, Vec::Zero(2));
  decreasing.x[3] = 0.1;
  BvpSolution oneTime;
  oneTime.x = Vec::Zero(1);
  oneTime.y = Mat::Zero(2, 1);
  BvpSolution wrongColumns = uniformGuess(0, 1, 3, Vec::Zero(2));
  wrongColumns.y = Mat::Zero(2, 3);
  BvpSolution nan = uniformGuess(0, 1, 3, Vec::Zero(2));
  nan.y(1, 2) = std::nan("");
  BvpSystem nanRhs = osc;
  nanRhs.f = [](double t, const Vec& y, Vec& dy) { dy << y[1], t > 0.5 ? std::nan("") : 0.0; };
  BvpSystem wrongSize = osc;
  wrongSize.f = [](double, const Vec&, Vec& dy) { dy = Vec::Zero(3); };
  const BcFn loose = [](const Vec&, const Vec&, Vec& r) { r.setZero(); };
  const BcJacFn badJac = [](const Vec&, const Vec&, Mat& a, Mat& b) {
    a = Mat::Zero(2, 2);
    b = Mat::Zero(1, 2);
  };
  const auto opts = [](const char* name, BvpOptionValue v) { return bvpset({{name, v}}); };
  struct Case {
    const char* name;
    BvpSystem sys;
    BcFn bc;
    BvpSolution guess;
    BvpOptions options;
    const char* message;
  };
  const Case cases[] = {
      {"one time", osc, kPeriodic, oneTime, {}, "at least two mesh times"},
      {"repeated time", osc, kPeriodic, repeated, {}, "increase strictly"},
      {"decreasing time", osc, kPeriodic, decreasing, {}, "increase strictly"},
      {"columns", osc, kPeriodic, wrongColumns, {}, "one column of values per time"},
      {"nan guess", osc, kPeriodic, nan, {}, "not finite"},
      {"nan rhs", nanRhs, kPeriodic, twoTimes, {}, "not finite"},
      {"rhs size", wrongSize, kPeriodic, twoTimes, {}, "right-hand side returned 3 values"},
      {"singular", osc, loose, twoTimes, {}, "singular Jacobian"},
      {"bc jacobian size", osc, kPeriodic, twoTimes, opts("BCJacobian", badJac), "BCJacobian"},
      {"NMax text", osc, kPeriodic, twoTimes, opts("NMax", std::string("abc")), "NMax"},
      {"NMax zero", osc, kPeriodic, twoTimes, opts("NMax", std::string("0")), "NMax"},
      {"NMax fraction", osc, kPeriodic, twoTimes, opts("NMax", std::string("2.5")), "NMax"},
      {"NMax negative", osc, kPeriodic, twoTimes, opts("NMax", std::string("-5")), "NMax"},
      {"NMax empty", osc, kPeriodic, twoTimes, opts("NMax", std::string("")), "NMax"},
      {"NMax number", osc, kPeriodic, twoTimes, opts("NMax", -5.0), "NMax"},
      {"RelTol", osc, kPeriodic, twoTimes, opts("RelTol", 0.0), "RelTol"},
      {"AbsTol", osc, kPeriodic, twoTimes, opts("AbsTol", std::nan("")), "AbsTol"},
  };
  for (const Case& c : cases) {
    try {
      bvp4c(c.sys, c.bc, c.guess, c.options);
      ADD_FAILURE() << c.name;
    } catch (const BvpError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
  EXPECT_THROW(bvpset({{"Nmax", 10.0}}), BvpError);
  EXPECT_THROW(bvpset({{"BCJacobian", 1.0}}), BvpError);
}

// y' = 1 + y^2 has no periodic solution: Newton makes no progress from the
// guess, and the solve ends with an error on the first mesh (halving it,
// up to NMax, would only repeat the failure at twice the cost each time).
TEST(Bvp4cFailures, NoSolutionEndsWithTheNewtonErrorWithinBoundedWork) {
  long jacobians = 0;
  BvpSystem sys;
  sys.f = [](double, const Vec& y, Vec& dy) { dy[0] = 1 + y[0] * y[0]; };
  sys.jacobian = [&jacobians](double, const Vec& y, Mat& J) {
    ++jacobians;
    J(0, 0) = 2 * y[0];
  };
  for (const double nmax : {100.0, 1e9}) {
    jacobians = 0;
    try {
      bvp4c(sys, kPeriodic, uniformGuess(0, 1, 10, Vec::Zero(1)), bvpset({{"NMax", nmax}}));
      ADD_FAILURE() << nmax;
    } catch (const BvpError& e) {
      const std::string m = e.what();
      EXPECT_TRUE(m.find("did not converge") != std::string::npos ||
                  m.find("singular") != std::string::npos)
          << m;
      EXPECT_LE(jacobians, 10 * 21) << "at most the Jacobians of the first mesh, of 11 points";
    }
  }
}

// y' = 1, y(0) = 0: the cubic is exact, so any tolerance is met on the first
// mesh and the only warning is the one without identifier.
TEST(Bvp4cOptions, TinyRelTolIsRaisedWithAWarningWithoutIdentifier) {
  BvpSystem sys;
  sys.f = [](double, const Vec&, Vec& dy) { dy[0] = 1; };
  const BcFn bc = [](const Vec& ya, const Vec&, Vec& r) { r[0] = ya[0]; };
  LastWarning warn;
  const BvpSolution s =
      bvp4c(sys, bc, uniformGuess(0, 1, 4, Vec::Zero(1)), bvpset({{"RelTol", 1e-20}}), &warn);
  EXPECT_TRUE(warn.identifier().empty());
  EXPECT_NE(warn.message().find("RelTol was raised"), std::string::npos) << warn.message();
  EXPECT_NEAR(s.y(0, 4), 1, 1e-14);
  EXPECT_EQ(s.x.size(), 5);
}

}  // namespace
}  // namespace qv::numeric
