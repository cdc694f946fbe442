// The implicit methods over the long spans of the stiff test sets: Robertson's
// kinetics to 1e11 (AbsTol 1e-4 RelTol) and E5 to 1e13 (AbsTol 1.7e-24),
// against their published end values; ode23s with the Jacobian by
// differences against ode23s with the analytic one; and the direct solves of
// the iteration matrix against Eigen's. The sweep over RelTol 1e-3 .. 1e-10
// with timings is bench_stiff_problems.
#include <gtest/gtest.h>

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "numeric/core/iteration_matrix.hpp"
#include "numeric/methods.hpp"
#include "numeric/stiff_problems.hpp"
#include "testing/numeric_methods.hpp"

namespace qv::numeric {
namespace {

struct LongSpan {
  const char* name;
  OdeSystem (*system)(bool analyticJacobian);
  const Vec* y0;
  double tf;
  const Vec* reference;
  double (*absTol)(double relTol);
};

const LongSpan kRobertson{"Robertson", stiff::robertson, &stiff::kRobertsonStart, 1e11,
                          &stiff::kRobertsonAt1e11, [](double rtol) { return 1e-4 * rtol; }};
const LongSpan kE5{"E5", [](bool analyticJacobian) { return stiff::e5(analyticJacobian); }, &stiff::kE5Start, 1e13, &stiff::kE5At1e13,
                   [](double) { return stiff::kE5AbsTol; }};

struct LongSpanRun {
  OdeStats stats;
  Vec end;
  double digits = 0;  // in the mixed measure below
};

// Correct digits in the test sets' mixed measure: -log10 of the largest
// |y_i - ref_i| / (|ref_i| + AbsTol / RelTol).
double mixedDigits(const Vec& y, const Vec& ref, double floor) {
  double e = 0;
  for (Eigen::Index i = 0; i < y.size(); ++i)
    e = std::max(e, std::abs(y[i] - ref[i]) / (std::abs(ref[i]) + floor));
  return e > 0 ? -std::log10(e) : 99;
}

LongSpanRun solve(const std::string& method, const LongSpan& p, double relTol, bool analyticJacobian = true) {
  const double absTol = p.absTol(relTol);
  const OdeResult res = solveIvp(method, p.system(analyticJacobian), {0, p.tf}, *p.y0,
                                 odeset({{"RelTol", relTol}, {"AbsTol", absTol}}), nullptr,
                                 StateRows::kLast);
  EXPECT_EQ(res.t.back(), p.tf);
  LongSpanRun run{res.stats, res.r.row(res.r.rows() - 1).transpose(), 0};
  run.digits = mixedDigits(run.end, *p.reference, absTol / relTol);
  return run;
}

class LongSpanStiff : public ::testing::TestWithParam<std::string> {};

// Before the trapezoidal rule was damped, ode23t returned y1 = -4.2e7 and
// y3 = 4.2e7 here at RelTol 1e-4 and 1e-5, after millions of steps, as a
// success.
TEST_P(LongSpanStiff, RobertsonTo1e11MeetsTheReferenceWithWorkFallingAsRelTolLoosens) {
  const std::string& method = GetParam();
  long tighterSteps = 0;
  for (double rtol : {1e-6, 1e-5, 1e-4}) {
    SCOPED_TRACE("RelTol " + std::to_string(rtol));
    const LongSpanRun r = solve(method, kRobertson, rtol);
    const Vec& ref = stiff::kRobertsonAt1e11;
    EXPECT_GE(r.digits, 3);
    EXPECT_LE(std::abs(r.end[0] - ref[0]), 3 * kRobertson.absTol(rtol)) << "y1 " << r.end[0];
    EXPECT_LE(std::abs(r.end[2] - ref[2]), 1e-3 * ref[2]) << "y3 " << r.end[2];
    if (tighterSteps > 0) {
      EXPECT_LT(r.stats.steps, tighterSteps);
    }
    tighterSteps = r.stats.steps;
  }
}

// E5's end values hang on y2 - y3 - y4 = 0, which every method keeps as far
// as f keeps the sum of its components at zero: one correct digit at RelTol
// 1e-4 asks for |y2 - y3 - y4| below 1.7e-21, with y2 of 1e-10 on the way.
// (With y3' summed from the rates, every method, SciPy's as well, was below
// one digit at RelTol 1e-4: bench_stiff_problems e5rates.)
TEST_P(LongSpanStiff, E5To1e13MeetsTheReferenceWithWorkFallingAsRelTolLoosens) {
  const std::string& method = GetParam();
  long tighterSteps = 0;
  for (double rtol : {1e-7, 1e-6, 1e-5, 1e-4}) {
    SCOPED_TRACE("RelTol " + std::to_string(rtol));
    const LongSpanRun r = solve(method, kE5, rtol);
    EXPECT_GE(r.digits, 1);
    EXPECT_LE(std::abs(r.end[1] - r.end[2] - r.end[3]), stiff::kE5At1e13[1]) << "y2 - y3 - y4";
    EXPECT_LE(std::abs(r.end[0]), stiff::kE5AbsTol) << "y1 " << r.end[0];
    EXPECT_LE(std::abs(r.end[3]), stiff::kE5AbsTol) << "y4 " << r.end[3];
    if (tighterSteps > 0) {
      EXPECT_LT(r.stats.steps, tighterSteps);
    }
    tighterSteps = r.stats.steps;
  }
}

INSTANTIATE_TEST_SUITE_P(ImplicitMethods, LongSpanStiff, ::testing::ValuesIn(qv::testing::kImplicitMethods),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

// The trapezoidal rule against TR-BDF2, the other one-step method of its
// order, on both long spans: ode23t once took 8.8 M steps on Robertson and
// 169 k on E5 (RelTol 1e-3) where ode23tb takes a few hundred.
TEST(LongSpanStiffWork, Ode23tTakesAtMostFourTimesTheStepsOfOde23tb) {
  for (const LongSpan* p : {&kRobertson, &kE5})
    for (double rtol : {1e-3, 1e-4, 1e-6}) {
      const long tr = solve("ode23t", *p, rtol).stats.steps;
      const long trbdf2 = solve("ode23tb", *p, rtol).stats.steps;
      EXPECT_LE(tr, 4 * trbdf2) << p->name << " RelTol " << rtol;
    }
}

// ode23s is a W-method: any Jacobian keeps its order, but its error estimate
// needs an accurate one. With adaptive forward differences it took up to 4
// times the steps of the analytic Jacobian.
TEST(LongSpanStiffWork, Ode23sWithDifferencesStepsAsWithTheAnalyticJacobian) {
  for (const LongSpan* p : {&kRobertson, &kE5})
    for (double rtol : {1e-4, 1e-7}) {
      const LongSpanRun analytic = solve("ode23s", *p, rtol, true);
      const LongSpanRun differences = solve("ode23s", *p, rtol, false);
      EXPECT_LE(differences.stats.steps, analytic.stats.steps + analytic.stats.steps / 100)
          << p->name << " RelTol " << rtol;
      if (p == &kRobertson) {
        EXPECT_NEAR(differences.digits, analytic.digits, 0.1);
      } else {
        EXPECT_GE(differences.digits, 1) << "E5 RelTol " << rtol;
      }
    }
}

// ---------------------------------------------------------------------------
// Direct solves of the iteration matrix.

// J with eigenvalues spread over -1 .. -1e6, not symmetric: I - c J is
// well conditioned for small c and far from it for large.
Mat spreadJacobian(Eigen::Index n) {
  Mat J = Mat::Zero(n, n);
  for (Eigen::Index i = 0; i < n; ++i) {
    J(i, i) = -std::pow(10.0, 6.0 * double(i) / double(n - 1));
    for (Eigen::Index j = 0; j < n; ++j)
      if (j != i) J(i, j) = 0.3 * std::sin(double(1 + i + 3 * j)) * std::abs(J(j, j));
  }
  return J;
}

TEST(IterationMatrixDirect, SolvesAsTheSubstitutionsDo) {
  for (Eigen::Index n : {3, 12, 13}) {
    const Mat J = spreadJacobian(n);
    Vec b(n);
    for (Eigen::Index i = 0; i < n; ++i) b[i] = std::cos(double(i));
    for (double c : {1e-3, 1.0, 1e3}) {
      long lus = 0, solves = 0;
      IterationMatrix direct = IterationMatrix::direct(n);
      ASSERT_TRUE(direct.factor(J, c, lus)) << "n " << n << " c " << c;
      Mat M = -c * J;
      M.diagonal().array() += 1;
      const Eigen::PartialPivLU<Mat> lu(M);
      const Vec expected = lu.solve(b);
      Vec x(n);
      direct.solve(b, x, solves);
      const double cond = 1 / lu.rcond();
      EXPECT_LE((x - expected).norm(), 10 * cond * std::numeric_limits<double>::epsilon() * expected.norm())
          << "n " << n << " c " << c;
      direct.solve(b, b, solves);  // in place
      EXPECT_EQ(b, x);
      EXPECT_EQ(lus, 1);
      EXPECT_EQ(solves, 2);
      for (Eigen::Index i = 0; i < n; ++i) b[i] = std::cos(double(i));
    }
  }
}

TEST(IterationMatrixDirect, RefusesWhatTheSubstitutionsRefuse) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const Mat singular = Mat::Identity(3, 3);  // I - 1 * I = 0
  Mat nonFinite = Mat::Zero(3, 3);
  nonFinite(1, 2) = kInf;
  const Mat rankOne = -1e17 * Mat::Ones(2, 2);  // pivots far from 0, condition about 2e17
  struct Case {
    const char* name;
    const Mat* J;
    double c;
  };
  for (const Case& k : {Case{"singular", &singular, 1}, Case{"non-finite", &nonFinite, 1},
                        Case{"ill-conditioned", &rankOne, 1}, Case{"well-conditioned", &rankOne, 1e-18}}) {
    long lus = 0;
    IterationMatrix substitutions(k.J->rows());
    IterationMatrix direct = IterationMatrix::direct(k.J->rows());
    EXPECT_EQ(direct.factor(*k.J, k.c, lus), substitutions.factor(*k.J, k.c, lus)) << k.name;
  }
}

}  // namespace
}  // namespace qv::numeric
