// The explicit Runge-Kutta pairs ode45 (Dormand & Prince 1980, with Shampine's
// 1986 interpolant) and ode23 (Bogacki & Shampine 1989): the tableaus against
// the Butcher order conditions, FSAL and the continuous extensions, then the
// observed orders of the solvers on problems with known solutions.
#include "numeric/ivp/rk_tableaus.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "numeric/core/vector_ops.hpp"
#include "numeric/methods.hpp"
#include "numeric/ivp/stepper_factories.hpp"
#include "testing/vectors.hpp"

namespace qv::numeric {
namespace {

using qv::testing::vec;
using qv::testing::logLogSlope;

// ---------------------------------------------------------------------------
// Rooted trees and the order conditions  sum_i b_i Phi_i(t) = 1 / gamma(t).

struct Tree {
  std::vector<int> children;  // indices into the forest, non-increasing
  int order = 1;
  double gamma = 1;
};

// Every rooted tree with at most maxOrder nodes, each exactly once, built as
// a root over a multiset of smaller trees.
std::vector<Tree> treesUpTo(int maxOrder) {
  std::vector<Tree> forest{Tree{}};
  for (int n = 2; n <= maxOrder; ++n) {
    const int known = static_cast<int>(forest.size());
    std::vector<int> pick;
    // Multisets of trees (indices non-increasing) whose orders sum to n - 1.
    auto extend = [&](auto&& self, int remaining, int maxIndex) -> void {
      if (remaining == 0) {
        Tree t;
        t.children = pick;
        t.order = n;
        t.gamma = n;
        for (int c : pick) t.gamma *= forest[c].gamma;
        forest.push_back(t);
        return;
      }
      for (int i = maxIndex; i >= 0; --i) {
        if (forest[i].order > remaining) continue;
        pick.push_back(i);
        self(self, remaining - forest[i].order, i);
        pick.pop_back();
      }
    };
    extend(extend, n - 1, known - 1);
  }
  return forest;
}

using Stages = std::vector<double>;

// Phi(t) per stage: the product over the children of A Phi(child).
std::vector<Stages> elementaryWeights(const RkTableau& tab, const std::vector<Tree>& forest) {
  const int s = tab.stages;
  std::vector<Stages> phi;
  for (const Tree& t : forest) {
    Stages g(s, 1.0);
    for (int c : t.children)
      for (int i = 0; i < s; ++i) {
        double sum = 0;
        for (int j = 0; j < i; ++j) sum += tab.a[i][j] * phi[c][j];
        g[i] *= sum;
      }
    phi.push_back(g);
  }
  return phi;
}

double weight(const Stages& w, const Stages& g) {
  double sum = 0;
  for (std::size_t i = 0; i < w.size(); ++i) sum += w[i] * g[i];
  return sum;
}

// Weights b_i(s) of the continuous extension, y(t + s h) = y + h sum b_i(s) K_i.
Stages interpWeights(const RkTableau& tab, double s) {
  Stages w(tab.stages, 0.0);
  for (int i = 0; i < tab.stages; ++i)
    for (int k = tab.interpDegree - 1; k >= 0; --k) w[i] = (w[i] + tab.interp[i][k]) * s;
  return w;
}

// d b_i / ds.
Stages interpSlopes(const RkTableau& tab, double s) {
  Stages w(tab.stages, 0.0);
  for (int i = 0; i < tab.stages; ++i)
    for (int k = tab.interpDegree - 1; k >= 0; --k) w[i] = w[i] * s + (k + 1) * tab.interp[i][k];
  return w;
}

struct Pair {
  const RkTableau* tab;
  int order;        // of b, which advances the solution
  int embedded;     // of bhat = b - e
  int interpOrder;  // of the continuous extension
};

const Pair kPairs[] = {{&kDormandPrince45, 5, 4, 4}, {&kBogackiShampine23, 3, 2, 3}};

constexpr double kCoeffTol = 1e-14;

TEST(RkTrees, CountsMatchTheKnownNumbersOfRootedTrees) {
  const auto forest = treesUpTo(6);
  std::vector<int> count(7, 0);
  for (const Tree& t : forest) ++count[t.order];
  EXPECT_EQ(count, (std::vector<int>{0, 1, 1, 2, 4, 9, 20}));
}

TEST(RkTableau, RowSumsEqualTheNodes) {
  for (const Pair& p : kPairs) {
    const RkTableau& tab = *p.tab;
    for (int i = 0; i < tab.stages; ++i) {
      double sum = 0;
      for (int j = 0; j < i; ++j) sum += tab.a[i][j];
      EXPECT_NEAR(sum, tab.c[i], kCoeffTol) << tab.name << " row " << i;
      for (int j = i; j < kMaxRkStages; ++j)
        EXPECT_EQ(tab.a[i][j], 0) << tab.name << " not explicit";
    }
  }
}

// b holds every condition through its order and bhat through its own; the
// next order fails for each, so the orders are exact.
TEST(RkTableau, OrderConditionsHoldExactlyToTheStatedOrders) {
  const auto forest = treesUpTo(6);
  for (const Pair& p : kPairs) {
    const RkTableau& tab = *p.tab;
    const auto phi = elementaryWeights(tab, forest);
    Stages b(tab.b.begin(), tab.b.begin() + tab.stages);
    Stages bhat(tab.stages);
    for (int i = 0; i < tab.stages; ++i) bhat[i] = tab.b[i] - tab.e[i];
    for (const auto& [w, order, label] :
         {std::tuple{b, p.order, "b"}, std::tuple{bhat, p.embedded, "bhat"}}) {
      double worstNext = 0;
      for (std::size_t k = 0; k < forest.size(); ++k) {
        const double residual = weight(w, phi[k]) - 1 / forest[k].gamma;
        if (forest[k].order <= order)
          EXPECT_NEAR(residual, 0, kCoeffTol)
              << tab.name << " " << label << " tree " << k << " of order " << forest[k].order;
        else if (forest[k].order == order + 1)
          worstNext = std::max(worstNext, std::abs(residual));
      }
      EXPECT_GT(worstNext, 1e-5) << tab.name << " " << label << " is of higher order than stated";
    }
  }
}

TEST(RkTableau, LastStageIsTheNewSolution) {
  for (const Pair& p : kPairs) {
    const RkTableau& tab = *p.tab;
    const int last = tab.stages - 1;
    EXPECT_EQ(tab.c[last], 1) << tab.name;
    EXPECT_EQ(tab.b[last], 0) << tab.name;
    for (int j = 0; j < last; ++j)
      EXPECT_EQ(tab.a[last][j], tab.b[j]) << tab.name << " column " << j;
  }
}

TEST(RkInterpolant, EndsOnTheStepAndIsC1) {
  for (const Pair& p : kPairs) {
    const RkTableau& tab = *p.tab;
    const Stages atEnd = interpWeights(tab, 1);
    const Stages slope0 = interpSlopes(tab, 0);
    const Stages slope1 = interpSlopes(tab, 1);
    for (int i = 0; i < tab.stages; ++i) {
      EXPECT_NEAR(atEnd[i], tab.b[i], kCoeffTol) << tab.name << " stage " << i;
      EXPECT_NEAR(slope0[i], i == 0 ? 1 : 0, kCoeffTol) << tab.name << " stage " << i;
      EXPECT_NEAR(slope1[i], i == tab.stages - 1 ? 1 : 0, kCoeffTol) << tab.name << " stage " << i;
    }
  }
}

// sum_i b_i(s) Phi_i(t) = s^|t| / gamma(t) for every tree through the
// interpolant's order, at every s in the step.
TEST(RkInterpolant, OrderConditionsHoldThroughoutTheStep) {
  const auto forest = treesUpTo(5);
  for (const Pair& p : kPairs) {
    const RkTableau& tab = *p.tab;
    const auto phi = elementaryWeights(tab, forest);
    for (double s : {0.1, 0.25, 0.5, 0.7, 0.9}) {
      const Stages w = interpWeights(tab, s);
      double worstNext = 0;
      for (std::size_t k = 0; k < forest.size(); ++k) {
        const double residual = weight(w, phi[k]) - std::pow(s, forest[k].order) / forest[k].gamma;
        if (forest[k].order <= p.interpOrder)
          EXPECT_NEAR(residual, 0, kCoeffTol) << tab.name << " s = " << s << " tree " << k;
        else if (forest[k].order == p.interpOrder + 1)
          worstNext = std::max(worstNext, std::abs(residual));
      }
      EXPECT_GT(worstNext, 1e-6) << tab.name << " s = " << s;
    }
  }
}

// ---------------------------------------------------------------------------
// The solvers.

// Nonlinear and non-autonomous, with solution y = 2 + cos t:
// y' = -y^2 + (2 + cos t)^2 - sin t.
double exactCos(double t) { return 2 + std::cos(t); }
OdeSystem cosProblem() {
  return {[](double t, const Vec& y, Vec& dy) {
            dy.resize(1);
            dy[0] = -y[0] * y[0] + exactCos(t) * exactCos(t) - std::sin(t);
          },
          {}};
}


// Every step is h: MaxStep = h, and an error test so loose that no step is
// rejected or lengthened.
OdeOptions fixedStep(double h, int refine = 1) {
  return odeset({{"MaxStep", h}, {"RelTol", 0.1}, {"AbsTol", 1e30}, {"Refine", double(refine)}});
}

struct Method {
  const char* name;
  int order;
  int interpOrder;
  double stepsSlope;  // d log(steps) / d log(RelTol) = -1 / (order of the estimate + 1)
};

const Method kMethods[] = {{"ode45", 5, 4, -1.0 / 5}, {"ode23", 3, 3, -1.0 / 3}};

TEST(RkSolver, FixedStepErrorFallsAtTheMethodsOrder) {
  constexpr double kSpan = 6.4;
  for (const Method& m : kMethods) {
    std::vector<double> hs, errs;
    for (double h : {0.1, 0.05, 0.025, 0.0125}) {
      auto res = solveIvp(m.name, cosProblem(), {0, kSpan}, vec({3.0}), fixedStep(h));
      ASSERT_EQ(res.stats.steps, std::lround(kSpan / h)) << m.name << " h = " << h;
      EXPECT_EQ(res.stats.failed, 0);
      double err = 0;
      for (std::size_t k = 0; k < res.t.size(); ++k)
        err = std::max(err, std::abs(res.r(Eigen::Index(k), 0) - exactCos(res.t[k])));
      hs.push_back(h);
      errs.push_back(err);
    }
    for (std::size_t k = 1; k < errs.size(); ++k) {
      const double observed = std::log2(errs[k - 1] / errs[k]);
      EXPECT_NEAR(observed, m.order, 0.4) << m.name << " h = " << hs[k];
    }
  }
}

// Points between the steps (Refine) carry the interpolant's order: the error
// there falls at least as fast as h^interpOrder.
TEST(RkSolver, RefinedPointsKeepTheInterpolantsOrder) {
  constexpr double kSpan = 6.4;
  constexpr int kRefine = 4;
  for (const Method& m : kMethods) {
    std::vector<double> errs;
    for (double h : {0.2, 0.1, 0.05, 0.025}) {
      auto res = solveIvp(m.name, cosProblem(), {0, kSpan}, vec({3.0}), fixedStep(h, kRefine));
      double err = 0;
      for (std::size_t k = 0; k < res.t.size(); ++k)
        if (k % kRefine != 0)
          err = std::max(err, std::abs(res.r(Eigen::Index(k), 0) - exactCos(res.t[k])));
      errs.push_back(err);
    }
    for (std::size_t k = 1; k < errs.size(); ++k)
      EXPECT_GT(std::log2(errs[k - 1] / errs[k]), m.interpOrder - 0.3) << m.name;
  }
}

// One step of length h from a point on the exact solution: the new solution
// has local error O(h^(p+1)), the interpolant at s = 1/2 O(h^(q+1)).
TEST(RkSolver, LocalErrorsOfTheStepAndTheInterpolant) {
  const OdeSystem sys = cosProblem();
  constexpr double t0 = 0.7;
  for (const Method& m : kMethods) {
    std::vector<double> stepErr, midErr;
    for (double h : {0.1, 0.05, 0.025}) {
      OdeStats stats;
      Problem problem(sys, stats, nullptr);
      ResolvedOptions opt;
      opt.relTol = 0.1;
      opt.absTol = 1e30;
      opt.hmax = h;
      StepLimits limits(t0, t0 + h, h);
      auto stepper = makeStepper(m.name);
      stepper->start(problem, opt, limits, t0, vec({exactCos(t0)}));
      stepper->step();
      ASSERT_EQ(stepper->t(), t0 + h);
      Vec mid(1);
      stepper->interpolate(t0 + h / 2, mid);
      stepErr.push_back(std::abs(stepper->y()[0] - exactCos(t0 + h)));
      midErr.push_back(std::abs(mid[0] - exactCos(t0 + h / 2)));
    }
    for (std::size_t k = 1; k < stepErr.size(); ++k) {
      EXPECT_NEAR(std::log2(stepErr[k - 1] / stepErr[k]), m.order + 1, 0.3) << m.name;
      EXPECT_NEAR(std::log2(midErr[k - 1] / midErr[k]), m.interpOrder + 1, 0.3) << m.name;
    }
  }
}

// Over several decades of RelTol the number of steps grows like
// RelTol^(-1/(p+1)), the exponent of the error estimate; ode45's global error
// stays roughly proportional to RelTol.
TEST(RkSolver, StepsAndErrorFollowTheTolerance) {
  const std::vector<double> tols = {1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9, 1e-10};
  for (const Method& m : kMethods) {
    std::vector<double> steps, errs;
    for (double tol : tols) {
      auto res = solveIvp(m.name, cosProblem(), {0, 20}, vec({3.0}),
                          odeset({{"RelTol", tol}, {"AbsTol", tol}, {"MaxStep", INFINITY}}));
      double err = 0;
      for (std::size_t k = 0; k < res.t.size(); ++k)
        err = std::max(err, std::abs(res.r(Eigen::Index(k), 0) - exactCos(res.t[k])));
      steps.push_back(static_cast<double>(res.stats.steps));
      errs.push_back(err);
    }
    EXPECT_NEAR(logLogSlope(tols, steps), m.stepsSlope, 0.03) << m.name;
    if (m.order == 5) {
      EXPECT_NEAR(logLogSlope(tols, errs), 1.0, 0.15) << m.name;
      for (std::size_t k = 0; k < tols.size(); ++k) {
        EXPECT_LT(errs[k], 10 * tols[k]) << m.name << " RelTol " << tols[k];
        EXPECT_GT(errs[k], 0.1 * tols[k]) << m.name << " RelTol " << tols[k];
      }
    }
  }
}

// FSAL: after the extra evaluation at t0, each attempt costs stages - 1.
TEST(RkSolver, EachAttemptCostsStagesMinusOneEvaluations) {
  const int perAttempt[] = {6, 3};
  for (int k = 0; k < 2; ++k) {
    auto res =
        solveIvp(kMethods[k].name, cosProblem(), {0, 20}, vec({3.0}), odeset({{"RelTol", 1e-6}}));
    EXPECT_EQ(res.stats.fevals, 1 + perAttempt[k] * (res.stats.steps + res.stats.failed))
        << kMethods[k].name;
  }
}

// Kepler orbit, eccentricity 0.6, period 2 pi: after one period the state
// returns to its start; energy and angular momentum stay constant throughout.
// A loose run also agrees with a tight run of the same method.
TEST(RkSolver, KeplerOrbitKeepsItsInvariantsAndCloses) {
  constexpr double kEcc = 0.6;
  const OdeSystem kepler{[](double, const Vec& y, Vec& dy) {
                           const double r3 = std::pow(y[0] * y[0] + y[1] * y[1], 1.5);
                           dy.resize(4);
                           dy << y[2], y[3], -y[0] / r3, -y[1] / r3;
                         },
                         {}};
  const Vec y0 = vec({1 - kEcc, 0, 0, std::sqrt((1 + kEcc) / (1 - kEcc))});
  auto energy = [](const Vec& y) {
    return 0.5 * (y[2] * y[2] + y[3] * y[3]) - 1 / std::hypot(y[0], y[1]);
  };
  auto momentum = [](const Vec& y) { return y[0] * y[3] - y[1] * y[2]; };
  const double e0 = energy(y0), l0 = momentum(y0);
  const double period = 2 * std::numbers::pi;
  struct Case {
    const char* method;
    double tol;
    double closeTol;
  };
  for (const Case& c : {Case{"ode45", 1e-10, 1e-7}, Case{"ode23", 1e-8, 1e-5}}) {
    auto res =
        solveIvp(c.method, kepler, {0, period}, y0, odeset({{"RelTol", c.tol}, {"AbsTol", c.tol}}));
    const Eigen::Index last = res.r.rows() - 1;
    const Vec yEnd = res.r.row(last).transpose();
    EXPECT_LT((yEnd - y0).cwiseAbs().maxCoeff(), c.closeTol) << c.method;
    for (Eigen::Index k = 0; k <= last; ++k) {
      const Vec y = res.r.row(k).transpose();
      EXPECT_NEAR(energy(y), e0, c.closeTol) << c.method << " t = " << res.t[k];
      EXPECT_NEAR(momentum(y), l0, c.closeTol) << c.method << " t = " << res.t[k];
    }
    const auto tight = solveIvp(c.method, kepler, {0, 3 * period}, y0,
                                odeset({{"RelTol", 1e-12}, {"AbsTol", 1e-14}}));
    const auto loose = solveIvp(c.method, kepler, {0, 3 * period}, y0,
                                odeset({{"RelTol", 1e-6}, {"AbsTol", 1e-8}}));
    const Vec diff = loose.r.row(loose.r.rows() - 1) - tight.r.row(tight.r.rows() - 1);
    EXPECT_LT(diff.cwiseAbs().maxCoeff(), 1e-3) << c.method;
    EXPECT_GT(diff.cwiseAbs().maxCoeff(), 1e-9)
        << c.method << ": RelTol 1e-6 should not be this exact";
  }
}

// ---------------------------------------------------------------------------
// The stage sums and the error norm run over the components two at a time in
// vector lanes, an odd last one alone. A component must get the same bits in
// either lane and alone; a 12-equation chaotic system carries any difference
// of one bit to every later row.

// Lorenz-96 with forcing 8 on the 12 components from `first` on:
// dx_i/dt = (x_{i+1} - x_{i-2}) x_{i-1} - x_i + 8, the indices cyclic over
// those 12; the components before them (padding) stay constant at their start.
constexpr Eigen::Index kLorenzSize = 12;

OdeSystem lorenz96(Eigen::Index first) {
  return {[first](double, const Vec& x, Vec& dx) {
            dx.setZero();
            constexpr Eigen::Index n = kLorenzSize;
            auto at = [&](Eigen::Index i) { return x[first + (i + n) % n]; };
            for (Eigen::Index i = 0; i < n; ++i)
              dx[first + i] = (at(i + 1) - at(i - 2)) * at(i - 1) - at(i) + 8;
          },
          {}};
}

Vec lorenz96Start(Eigen::Index first) {
  Vec x = Vec::Constant(first + kLorenzSize, 8.0);
  x[first] += 0.01;
  return x;
}

bool sameBits(const OdeResult& a, Eigen::Index aFirst, const OdeResult& b, Eigen::Index bFirst) {
  return a.t == b.t && a.r.rows() == b.r.rows() &&
         (a.r.middleCols(aFirst, kLorenzSize).array() == b.r.middleCols(bFirst, kLorenzSize).array()).all();
}

// One constant component in front moves every component of the system to
// the other lane, and the last one out of the lanes: the steps, rejections
// and every row stay as they were, forwards and (with MaxStep and Refine,
// through the interpolant) backwards.
TEST(RkLanes, AComponentGetsTheSameBitsInEveryLane) {
  for (const Method& m : kMethods) {
    const auto opts = odeset({{"RelTol", 1e-8}, {"AbsTol", 1e-10}});
    const auto inLanes = solveIvp(m.name, lorenz96(0), {0, 10}, lorenz96Start(0), opts);
    ASSERT_GT(inLanes.stats.steps, 100) << m.name;
    ASSERT_GT(inLanes.stats.failed, 0) << m.name;
    const auto shifted = solveIvp(m.name, lorenz96(1), {0, 10}, lorenz96Start(1), opts);
    EXPECT_TRUE(sameBits(shifted, 1, inLanes, 0)) << m.name;
    EXPECT_EQ(shifted.stats.failed, inLanes.stats.failed) << m.name;
    EXPECT_EQ(shifted.stats.fevals, inLanes.stats.fevals) << m.name;
    EXPECT_TRUE((shifted.r.col(0).array() == 8.0).all()) << m.name;

    const auto back = odeset({{"RelTol", 1e-7}, {"AbsTol", 1e-9}, {"MaxStep", 0.05}, {"Refine", 3.0}});
    const Vec end = inLanes.r.row(inLanes.r.rows() - 1).transpose();
    Vec endShifted(kLorenzSize + 1);
    endShifted << 8.0, end;
    const auto backInLanes = solveIvp(m.name, lorenz96(0), {10, 7}, end, back);
    const auto backShifted = solveIvp(m.name, lorenz96(1), {10, 7}, endShifted, back);
    EXPECT_TRUE(sameBits(backShifted, 1, backInLanes, 0)) << m.name;
  }
}

// A derivative that turns NaN or infinite in any one component fails the
// error test, whichever lane it falls in or alone.
TEST(RkLanes, ANonFiniteComponentFailsTheErrorTestInEveryLane) {
  for (const Method& m : kMethods)
    for (const Eigen::Index n : {12, 13})
      for (Eigen::Index bad = 0; bad < n; ++bad)
        for (const double value : {NAN, INFINITY, -INFINITY}) {
          const OdeSystem sys{[bad, value](double t, const Vec& y, Vec& dy) {
                                dy = -y;
                                if (t > 0.5) dy[bad] = value;
                              },
                              {}};
          try {
            solveIvp(m.name, sys, {0, 1}, Vec::Ones(n), odeset({}));
            ADD_FAILURE() << m.name << " n " << n << " component " << bad << " value " << value;
          } catch (const SolverError& e) {
            EXPECT_NE(std::string(e.what()).find("not finite"), std::string::npos) << e.what();
          }
        }
}

// The vector operations against their plain loops, bit for bit, for every
// count of terms and sizes that fill the lanes or leave one component alone;
// a non-finite error or new state in any position makes the norm +Inf.
TEST(RkLanes, VectorOperationsGiveTheBitsOfTheirPlainLoops) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-2, 2);
  for (const Eigen::Index n : {1, 2, 5, 12, 13})
    for (std::size_t m = 1; m <= kMaxSumTerms; ++m) {
      std::vector<Vec> v(m, Vec(n));
      std::vector<double> c(m);
      std::vector<const double*> vp(m);
      for (std::size_t t = 0; t < m; ++t) {
        c[t] = u(rng);
        for (Eigen::Index q = 0; q < n; ++q) v[t][q] = u(rng);
        vp[t] = v[t].data();
      }
      Vec x(n), y(n), ynew(n), out(n);
      for (Eigen::Index q = 0; q < n; ++q) {
        x[q] = u(rng);
        y[q] = u(rng);
        ynew[q] = u(rng);
      }
      linearSum(x.data(), 0.75, c, vp, out.data(), n);
      double norm = 0;
      for (Eigen::Index q = 0; q < n; ++q) {
        double acc = x[q], e = (0.75 * c[0]) * v[0][q];
        for (std::size_t t = 0; t < m; ++t) acc += (0.75 * c[t]) * v[t][q];
        for (std::size_t t = 1; t < m; ++t) e += (0.75 * c[t]) * v[t][q];
        EXPECT_EQ(std::bit_cast<std::uint64_t>(out[q]), std::bit_cast<std::uint64_t>(acc))
            << "n " << n << " m " << m << " q " << q;
        norm = std::max(norm, std::abs(e) / std::max({std::abs(y[q]), std::abs(ynew[q]), 0.5}));
      }
      EXPECT_EQ(errorNormOfSum(0.75, c, vp, y, ynew, 0.5), norm) << "n " << n << " m " << m;
      for (Eigen::Index q = 0; q < n; ++q)
        for (const double bad : {NAN, INFINITY, -INFINITY}) {
          Vec badNew = ynew;
          badNew[q] = bad;
          EXPECT_EQ(errorNormOfSum(0.75, c, vp, y, badNew, 0.5), INFINITY) << "ynew, n " << n << " q " << q;
          const double keep = v[0][q];
          v[0][q] = bad;
          EXPECT_EQ(errorNormOfSum(0.75, c, vp, y, ynew, 0.5), INFINITY) << "error, n " << n << " q " << q;
          v[0][q] = keep;
        }
    }
}

}  // namespace
}  // namespace qv::numeric
