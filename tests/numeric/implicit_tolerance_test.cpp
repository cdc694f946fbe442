// Step control of the implicit methods across tolerances: on Robertson's
// kinetics (to 4e5, AbsTol 1e-12) and van der Pol with mu = 1000 (to 3000,
// AbsTol 1e-3 RelTol), as RelTol loosens from 1e-7 to 1e-2 the accepted steps
// and the f-evaluations fall (within 2 %), and the error against the tight
// references of stiff_problems.hpp stays within a small multiple of
// RelTol^(2/3), the global error of an order-2 method that controls the
// error per step (ode15s, of higher order, is held to the same).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "numeric/methods.hpp"
#include "stiff_problems.hpp"

namespace qv::numeric {
namespace {

struct ToleranceCase {
  const char* method;
  bool vdp;
};

void PrintTo(const ToleranceCase& c, std::ostream* os) {
  *os << c.method << (c.vdp ? " van der Pol" : " Robertson");
}

class ImplicitTolerance : public ::testing::TestWithParam<ToleranceCase> {};

constexpr double kWorkSlack = 1.02;   // "falls" allows 2 % of noise
constexpr double kErrorMultiple = 5;  // error <= this * RelTol^(2/3)

TEST_P(ImplicitTolerance, WorkFallsAsRelTolLoosensAndErrorFollowsIt) {
  const ToleranceCase& c = GetParam();
  const OdeSystem sys = c.vdp ? stiff::vanDerPol(true) : stiff::robertson(true);
  const Vec& y0 = c.vdp ? stiff::kVanDerPolStart : stiff::kRobertsonStart;
  const Vec& ref = c.vdp ? stiff::kVanDerPolAt3000 : stiff::kRobertsonAt4e5;
  const double tf = c.vdp ? 3000 : 4e5;
  long prevSteps = 0, prevFevals = 0;
  for (int e = 7; e >= 2; --e) {
    const double relTol = std::pow(10.0, -e);
    const double absTol = c.vdp ? 1e-3 * relTol : 1e-12;
    const OdeResult res = solveIvp(c.method, sys, {0, tf}, y0, odeset({{"RelTol", relTol}, {"AbsTol", absTol}}));
    const OdeStats& s = res.stats;
    double err = 0;
    for (Eigen::Index i = 0; i < ref.size(); ++i)
      err = std::max(err, std::abs(res.r(res.r.rows() - 1, i) - ref[i]) /
                              std::max(std::abs(ref[i]), absTol / relTol));
    std::printf("%-8s %-10s RelTol 1e-%d: %6ld steps %7ld f-evals %5ld LUs, error %.2e\n", c.method,
                c.vdp ? "vanDerPol" : "Robertson", e, s.steps, s.fevals, s.lus, err);
    if (prevSteps > 0) {
      EXPECT_LE(double(s.steps), kWorkSlack * double(prevSteps)) << "RelTol " << relTol;
      EXPECT_LE(double(s.fevals), kWorkSlack * double(prevFevals)) << "RelTol " << relTol;
    }
    EXPECT_LE(err, kErrorMultiple * std::pow(relTol, 2.0 / 3)) << "RelTol " << relTol;
    prevSteps = s.steps;
    prevFevals = s.fevals;
  }
}

INSTANTIATE_TEST_SUITE_P(
    StiffReferences, ImplicitTolerance,
    ::testing::Values(ToleranceCase{"ode15s", false}, ToleranceCase{"ode15s", true},
                      ToleranceCase{"ode23s", false}, ToleranceCase{"ode23s", true},
                      ToleranceCase{"ode23t", false}, ToleranceCase{"ode23t", true},
                      ToleranceCase{"ode23tb", false}, ToleranceCase{"ode23tb", true}),
    [](const auto& p) { return std::string(p.param.method) + (p.param.vdp ? "_VanDerPol" : "_Robertson"); });

}  // namespace
}  // namespace qv::numeric
