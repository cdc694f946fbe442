// Observed order 2 of the trapezoidal rule (ode23t) and TR-BDF2 (ode23tb):
// fixed steps, and steps and error against the tolerance.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "numeric/methods.hpp"
#include "test_problems.hpp"
#include "testing/vectors.hpp"

namespace qv::numeric {
namespace {

using qv::testing::leastSquaresSlope;
using qv::testing::vec;

using namespace test_problems;

struct Order2Case {
  const char* method;
  double errorSlopeTolerance;  // TR-BDF2's error constant varies more along the run
};

void PrintTo(const Order2Case& c, std::ostream* os) { *os << c.method; }

class Order2 : public ::testing::TestWithParam<Order2Case> {};

TEST_P(Order2, GlobalErrorFallsFourfoldWhenTheFixedStepHalves) {
  const char* kMethod = GetParam().method;
  // A tolerance no step can fail, so MaxStep fixes the step; the problem is
  // linear with an exact Jacobian, so Newton solves each step exactly.
  std::vector<double> errs;
  for (int n : {20, 40, 80, 160}) {
    auto res = solveIvp(kMethod, forcedLinear(5), {0, 2}, phi(0),
                        odeset({{"RelTol", 1e2}, {"AbsTol", 1e2}, {"MaxStep", 2.0 / n}}));
    ASSERT_EQ(res.stats.steps, n);
    ASSERT_EQ(res.stats.failed, 0);
    errs.push_back((res.r.row(res.r.rows() - 1).transpose() - phi(2)).cwiseAbs().maxCoeff());
  }
  for (std::size_t k = 0; k + 1 < errs.size(); ++k)
    EXPECT_NEAR(std::log2(errs[k] / errs[k + 1]), 2.0, 0.05) << "halving " << k;
}

TEST_P(Order2, StepsGrowLikeTolToTheMinusOneThirdAndErrorFollows) {
  const char* kMethod = GetParam().method;
  // Local error ~ h^3 against RelTol: steps ~ tol^(-1/3), and the global error
  // (steps times local error) ~ tol^(2/3).
  std::vector<double> lt, ls, le;
  for (double tol : {1e-4, 1e-5, 1e-6, 1e-7, 1e-8}) {
    auto res = solveIvp(kMethod, expSinAndDecay(), {0, 10}, vec({1, 1}),
                        odeset({{"RelTol", tol}, {"AbsTol", tol * 1e-3}}));
    const double err =
        (res.r.row(res.r.rows() - 1).transpose() - expSinAndDecayExact(10)).cwiseAbs().maxCoeff();
    EXPECT_LT(err, 0.3 * std::pow(tol, 2.0 / 3)) << "tol " << tol;
    lt.push_back(std::log(tol));
    ls.push_back(std::log(double(res.stats.steps)));
    le.push_back(std::log(err));
  }
  EXPECT_NEAR(leastSquaresSlope(lt, ls), -1.0 / 3, 0.03);
  EXPECT_NEAR(leastSquaresSlope(lt, le), 2.0 / 3, GetParam().errorSlopeTolerance);
}

INSTANTIATE_TEST_SUITE_P(TrapezoidalFamily, Order2,
                         ::testing::Values(Order2Case{"ode23t", 0.1}, Order2Case{"ode23tb", 0.2}),
                         [](const auto& info) { return std::string(info.param.method); });

}  // namespace
}  // namespace qv::numeric
