// The four implicit methods on the stiff reference problems of
// stiff_problems.hpp (Robertson's kinetics, van der Pol with mu = 1000)
// against tight references, with the Jacobian analytic or by differences:
// one table of cases over ode15s, ode23s, ode23t and ode23tb.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "numeric/methods.hpp"
#include "numeric/stiff_problems.hpp"

namespace qv::numeric {
namespace {

using stiff::Reference;
using enum stiff::Reference;

struct StiffCase {
  const char* method;
  Reference problem;
  double relTol;
  bool analyticJacobian;
  long maxSteps;
  long maxFevals;
  double maxRelError;  // largest relative error of any component at the end
};

void PrintTo(const StiffCase& c, std::ostream* os) {
  *os << c.method << " " << stiff::referenceName(c.problem) << " RelTol " << c.relTol
      << (c.analyticJacobian ? " analytic J" : " numerical J");
}

std::string caseName(const ::testing::TestParamInfo<StiffCase>& info) {
  const StiffCase& c = info.param;
  return std::string(c.method) + "_" + stiff::referenceName(c.problem) + "_RelTol1em" +
         std::to_string(std::lround(-std::log10(c.relTol))) +
         (c.analyticJacobian ? "_analytic" : "_numjac");
}

// How each method spends Jacobians and factorizations: ode23s forms J at every
// step and factors at every attempt; the others keep J across steps and keep
// their factorization while the coefficient of J in it moves little.
struct WorkPolicy {
  const char* method;
  double jacobiansPerStep;  // at most; 1 exactly for a method that forms J at every step
  double lusPerAttempt;     // LU factorizations per attempted step, at most
};
constexpr WorkPolicy kPolicies[] = {
    {"ode15s", 0.2, 0.5}, {"ode23s", 1, 1}, {"ode23t", 0.25, 0.6}, {"ode23tb", 0.2, 0.6}};

const WorkPolicy& policyOf(const char* method) {
  for (const WorkPolicy& p : kPolicies)
    if (std::string(p.method) == method) return p;
  throw std::invalid_argument(std::string("no work policy for ") + method);
}

class ImplicitStiff : public ::testing::TestWithParam<StiffCase> {};

TEST_P(ImplicitStiff, MeetsTheReferenceWithinABoundedWork) {
  const StiffCase& c = GetParam();
  const stiff::ReferenceRun run = stiff::solveReference(c.method, c.problem, c.relTol, c.analyticJacobian);
  const OdeStats& s = run.result.stats;
  EXPECT_EQ(run.result.t.back(), run.tf);
  EXPECT_LE(run.relError, c.maxRelError);
  EXPECT_LE(s.steps, c.maxSteps);
  EXPECT_LE(s.fevals, c.maxFevals);
  const WorkPolicy& policy = policyOf(c.method);
  if (policy.jacobiansPerStep < 1)
    EXPECT_LE(double(s.jacobians), policy.jacobiansPerStep * double(s.steps)) << "J is kept from step to step";
  else
    EXPECT_EQ(s.jacobians, s.steps) << "one J per step";
  EXPECT_LE(double(s.lus), policy.lusPerAttempt * double(s.steps + s.failed));
}

// Bounds about 1.3 times the work and 3 times the error observed. The error
// is global: for an order-2 method it grows like RelTol^(2/3).
const StiffCase kStiffCases[] = {
    // ode15s
    {"ode15s", kRobertsonTo40, 1e-3, true, 100, 200, 6.2e-4},
    {"ode15s", kRobertsonTo40, 1e-6, true, 260, 440, 7.1e-7},
    {"ode15s", kRobertsonTo4e5, 1e-3, true, 220, 450, 3.8e-3},
    {"ode15s", kRobertsonTo4e5, 1e-4, true, 320, 650, 9.4e-6},
    {"ode15s", kRobertsonTo4e5, 1e-5, true, 440, 850, 1.6e-4},
    {"ode15s", kRobertsonTo4e5, 1e-6, true, 610, 1190, 1.1e-5},
    {"ode15s", kRobertsonTo4e5, 1e-3, false, 220, 480, 3.8e-3},
    {"ode15s", kRobertsonTo4e5, 1e-6, false, 600, 1200, 1.1e-5},
    {"ode15s", kVanDerPolTo3000, 1e-3, true, 750, 2400, 5.2e-2},
    {"ode15s", kVanDerPolTo3000, 1e-4, true, 1170, 3170, 5.7e-3},
    {"ode15s", kVanDerPolTo3000, 1e-5, true, 1670, 4210, 7.4e-4},
    {"ode15s", kVanDerPolTo3000, 1e-6, true, 2410, 5690, 5.8e-5},
    {"ode15s", kVanDerPolTo3000, 1e-4, false, 1170, 3300, 5.7e-3},
    // ode23s
    {"ode23s", kRobertsonTo40, 1e-3, true, 100, 280, 2.1e-4},
    {"ode23s", kRobertsonTo40, 1e-6, true, 1740, 5210, 3.3e-8},
    {"ode23s", kRobertsonTo4e5, 1e-3, true, 220, 640, 6.1e-3},
    {"ode23s", kRobertsonTo4e5, 1e-4, true, 550, 1630, 1.6e-3},
    {"ode23s", kRobertsonTo4e5, 1e-5, true, 1530, 4570, 3.3e-4},
    {"ode23s", kRobertsonTo4e5, 1e-6, true, 4490, 13450, 6.9e-5},
    {"ode23s", kRobertsonTo4e5, 1e-3, false, 220, 1910, 6.1e-3},
    {"ode23s", kRobertsonTo4e5, 1e-6, false, 4490, 40340, 6.9e-5},
    {"ode23s", kVanDerPolTo3000, 1e-3, true, 970, 2970, 1.6e-2},
    {"ode23s", kVanDerPolTo3000, 1e-4, true, 2580, 7790, 3.9e-3},
    {"ode23s", kVanDerPolTo3000, 1e-5, true, 6780, 20380, 8.5e-4},
    {"ode23s", kVanDerPolTo3000, 1e-6, true, 17780, 53370, 2e-4},
    {"ode23s", kVanDerPolTo3000, 1e-4, false, 2580, 18100, 3.9e-3},
    // ode23t
    {"ode23t", kRobertsonTo40, 1e-3, true, 80, 250, 3.5e-3},
    {"ode23t", kRobertsonTo40, 1e-6, true, 610, 1900, 5.9e-5},
    {"ode23t", kRobertsonTo4e5, 1e-3, true, 170, 700, 1.2e-2},
    {"ode23t", kRobertsonTo4e5, 1e-4, true, 340, 1310, 2.9e-3},
    {"ode23t", kRobertsonTo4e5, 1e-5, true, 690, 2470, 6.7e-4},
    {"ode23t", kRobertsonTo4e5, 1e-6, true, 1440, 4840, 1.5e-4},
    {"ode23t", kRobertsonTo4e5, 1e-3, false, 170, 850, 1.2e-2},
    {"ode23t", kRobertsonTo4e5, 1e-6, false, 1440, 4980, 1.5e-4},
    {"ode23t", kVanDerPolTo3000, 1e-3, true, 1080, 4270, 7.6e-3},
    {"ode23t", kVanDerPolTo3000, 1e-4, true, 1910, 7260, 1.5e-2},
    {"ode23t", kVanDerPolTo3000, 1e-5, true, 4100, 14320, 4.1e-3},
    {"ode23t", kVanDerPolTo3000, 1e-6, true, 8940, 30070, 7.9e-4},
    {"ode23t", kVanDerPolTo3000, 1e-4, false, 1910, 7950, 1.4e-2},
    // ode23tb
    {"ode23tb", kRobertsonTo40, 1e-3, true, 70, 250, 2.4e-3},
    {"ode23tb", kRobertsonTo40, 1e-6, true, 480, 1990, 4.3e-5},
    {"ode23tb", kRobertsonTo4e5, 1e-3, true, 140, 660, 9.7e-3},
    {"ode23tb", kRobertsonTo4e5, 1e-4, true, 270, 1270, 2.5e-3},
    {"ode23tb", kRobertsonTo4e5, 1e-5, true, 550, 2530, 5.2e-4},
    {"ode23tb", kRobertsonTo4e5, 1e-6, true, 1150, 5540, 1.2e-4},
    {"ode23tb", kRobertsonTo4e5, 1e-3, false, 140, 700, 9.7e-3},
    {"ode23tb", kRobertsonTo4e5, 1e-6, false, 1150, 5590, 1.2e-4},
    {"ode23tb", kVanDerPolTo3000, 1e-3, true, 800, 4240, 5.4e-3},
    {"ode23tb", kVanDerPolTo3000, 1e-4, true, 1480, 7140, 1.5e-2},
    {"ode23tb", kVanDerPolTo3000, 1e-5, true, 3190, 13760, 3.5e-3},
    {"ode23tb", kVanDerPolTo3000, 1e-6, true, 6950, 29010, 6.8e-4},
    {"ode23tb", kVanDerPolTo3000, 1e-4, false, 1480, 7380, 1.5e-2},
};

// The times at which y0 changes sign (linearly between output points): the
// relaxation jumps of van der Pol's oscillator.
std::vector<double> signChanges(const OdeResult& res) {
  std::vector<double> at;
  for (std::size_t k = 1; k < res.t.size(); ++k) {
    const double a = res.r(static_cast<Eigen::Index>(k - 1), 0), b = res.r(static_cast<Eigen::Index>(k), 0);
    if ((a < 0) != (b < 0)) at.push_back(res.t[k - 1] + (res.t[k] - res.t[k - 1]) * a / (a - b));
  }
  return at;
}

// Regression: ode23t on van der Pol (mu = 1000) once kept the Jacobian formed
// in the tail of a relaxation jump (y1 = -281, d f1 / d y0 = -1e6 against
// about 2 on the slow branch) for the whole slow branch. It shrank the Newton
// corrections while the residual of the fast equation stayed, so Newton
// "converged" in two iterations off the trapezoidal solution, the steps grew
// to 300, y1 drifted off the branch and the next jumps were missed. Newton's
// residual must now fall too: every jump of a tight reference comes, at its
// time.
TEST(Ode23tRegression, AJacobianFromAJumpDoesNotCarryNewtonOffTheSlowBranch) {
  const OdeSystem vdp = stiff::vanDerPol(true);
  const std::vector<double> reference = signChanges(
      solveIvp("ode15s", vdp, {0, 3000}, stiff::kVanDerPolStart, odeset({{"RelTol", 1e-7}, {"AbsTol", 1e-10}})));
  ASSERT_GE(reference.size(), 2u);
  for (const bool analytic : {true, false})
    for (const double relTol : {1e-3, 1e-4, 1e-5}) {
      const OdeResult res = solveIvp("ode23t", stiff::vanDerPol(analytic), {0, 3000}, stiff::kVanDerPolStart,
                                     odeset({{"RelTol", relTol}, {"AbsTol", 1e-3 * relTol}}));
      const std::vector<double> jumps = signChanges(res);
      ASSERT_EQ(jumps.size(), reference.size()) << "RelTol " << relTol << (analytic ? " analytic" : " numjac");
      for (std::size_t k = 0; k < jumps.size(); ++k)
        EXPECT_NEAR(jumps[k], reference[k], 5) << "jump " << k << " RelTol " << relTol;
    }
}

INSTANTIATE_TEST_SUITE_P(ReferenceProblems, ImplicitStiff, ::testing::ValuesIn(kStiffCases), caseName);

}  // namespace
}  // namespace qv::numeric
