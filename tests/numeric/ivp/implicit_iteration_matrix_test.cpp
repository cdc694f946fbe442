// What every implicit method does when its iteration matrix I - c J is
// refused (numeric/core/iteration_matrix.hpp): a smaller step where that
// helps, a clean failure naming the method and the time where nothing helps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "numeric/methods.hpp"
#include "testing/numeric_methods.hpp"
#include "testing/vectors.hpp"

namespace qv::numeric {
namespace {

using qv::testing::vec;

constexpr double kInf = std::numeric_limits<double>::infinity();

// J = -a [1 1; 1 1]: I - c J has the eigenvalues 1 and 1 + 2 c a, so its
// condition number is about 2 c a while its LU pivots stay far from zero.
Mat rankOneCoupling(double a) { return -a * Mat::Ones(2, 2); }

class ImplicitIterationMatrix : public ::testing::TestWithParam<std::string> {};

// y' = J y with J = -a [1 1; 1 1], a = 1e17, from (1, 0) over [0, 1]: y1 - y2
// stays 1 and y1 + y2 decays at once, so y = (0.5, -0.5) after the first
// instants. Once c a passes about 2e15 (c a few hundredths), I - c J is
// singular to working precision: the methods must refuse it and keep their
// steps below that, yet still cross the span and land on the answer.
TEST_P(ImplicitIterationMatrix, IllConditionedForLargeStepsLimitsTheStep) {
  constexpr double a = 1e17;
  const OdeSystem sys{[](double, const Vec& y, Vec& dy) { dy.setConstant(-a * (y[0] + y[1])); },
                      [](double, const Vec&, Mat& J) { J = rankOneCoupling(a); }};
  double largest = 0, last = 0;
  const OutputFcn watch = [&](double t, const Vec&, const std::string& flag) {
    if (flag.empty()) largest = std::max(largest, t - last);
    last = t;
    return 0;
  };
  const OdeResult res = solveIvp(GetParam(), sys, {0, 1}, vec({1, 0}),
                                 odeset({{"RelTol", 1e-3}, {"AbsTol", 1e-6}, {"OutputFcn", watch}}));
  EXPECT_EQ(res.t.back(), 1);
  EXPECT_NEAR(res.r(res.r.rows() - 1, 0), 0.5, 1e-4);
  EXPECT_NEAR(res.r(res.r.rows() - 1, 1), -0.5, 1e-4);
  EXPECT_GT(res.stats.failed, 0) << "refused factorizations count as failed attempts";
  EXPECT_LT(largest, 0.1) << "MaxStep (0.1) would be reached without the condition test";
}

// A Jacobian that is not finite leaves no step at which I - c J can be
// factored: the solve fails naming the method and the time.
TEST_P(ImplicitIterationMatrix, NonFiniteIterationMatrixIsAnErrorNamingMethodAndTime) {
  for (double bad : {std::nan(""), kInf}) {
    const OdeSystem sys{[](double, const Vec& y, Vec& dy) { dy = -y; },
                        [bad](double, const Vec&, Mat& J) { J << -1, bad, 0, -1; }};
    try {
      solveIvp(GetParam(), sys, {1, 2}, vec({1, 1}), odeset({}));
      ADD_FAILURE() << GetParam() << " returned with a non-finite Jacobian " << bad;
    } catch (const SolverError& e) {
      const std::string msg = e.what();
      EXPECT_NE(msg.find(GetParam()), std::string::npos) << msg;
      EXPECT_NE(msg.find("t = 1"), std::string::npos) << msg;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllImplicit, ImplicitIterationMatrix,
                         ::testing::ValuesIn(qv::testing::kImplicitMethods),
                         [](const auto& p) { return p.param; });

}  // namespace
}  // namespace qv::numeric
