// The simplified Newton iteration with a Jacobian that is far off in a stiff
// direction, as one formed across a fast transient and kept: y = (s, z) with
// s' = -s and z' = -1e3 (z - 1), but J = diag(-1, -1e9). From a guess off in
// both components, the first correction fixes s and barely moves z, the second
// is a millionth of the first, so the corrections alone declare convergence
// with z still 1e-3 off the solution of y = psi + c f(y); the residual of z
// does not fall, and with that checked the iteration fails (and the caller
// renews its LU or J).
#include <gtest/gtest.h>

#include <cmath>

#include "numeric/ivp/problem.hpp"
#include "numeric/ivp/simplified_newton.hpp"

namespace qv::numeric {
namespace {

TEST(SimplifiedNewton, AResidualThatDoesNotFallIsNoConvergence) {
  OdeSystem sys;
  sys.f = [](double, const Vec& y, Vec& dy) {
    dy[0] = -y[0];
    dy[1] = -1e3 * (y[1] - 1);
  };
  sys.jacobian = [](double, const Vec&, Mat& J) { J << -1, 0, 0, -1e9; };
  const ResolvedOptions opt{.relTol = 1e-3, .absTol = 1e-6, .hmax = 1, .refine = 1};
  constexpr double c = 1;
  const Vec psi = (Vec(2) << 2, 1).finished();
  // The solution of y = psi + c f(y).
  const Vec exact = (Vec(2) << 1, 1).finished();
  for (const bool checked : {false, true}) {
    OdeStats stats;
    const Problem problem(sys, stats, nullptr);
    SimplifiedNewton newton;
    newton.start(problem, opt, 2,
                 {.newtonTol = 0.005, .newtonFirstTol = 0.005, .residualMustFall = checked});
    newton.formJacobian(0, exact, nullptr);
    ASSERT_TRUE(newton.prepare(c));
    Vec y = exact + (Vec(2) << 1e-3, 1e-3).finished();
    Vec fy(2);
    const SimplifiedNewton::Outcome outcome = newton.solve(0, psi, exact, y, fy);
    if (checked) {
      EXPECT_EQ(outcome, SimplifiedNewton::Outcome::kFailed);
    } else {
      // What the check prevents: convergence declared far from the solution.
      ASSERT_EQ(outcome, SimplifiedNewton::Outcome::kConverged);
      EXPECT_GT(std::abs(y[1] - exact[1]), 0.9e-3);
    }
  }
}

}  // namespace
}  // namespace qv::numeric
