// Step control of the implicit methods across tolerances: on Robertson's
// kinetics (to 4e5, AbsTol 1e-12) and van der Pol with mu = 1000 (to 3000,
// AbsTol 1e-3 RelTol), as RelTol loosens from 1e-7 to 1e-2 the accepted steps
// and the f-evaluations fall (within 2 %), and the error against the tight
// references of stiff_problems.hpp stays within a small multiple of
// RelTol^(2/3), the global error of an order-2 method that controls the
// error per step (ode15s, of higher order, is held to the same).
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "numeric/methods.hpp"
#include "numeric/stiff_problems.hpp"
#include "testing/tolerance_sweep.hpp"
#include "testing/vectors.hpp"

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

TEST_P(ImplicitTolerance, WorkFallsAsRelTolLoosensAndErrorFollowsIt) {
  const ToleranceCase& c = GetParam();
  const OdeSystem sys = c.vdp ? stiff::vanDerPol(true) : stiff::robertson(true);
  const Vec& y0 = c.vdp ? stiff::kVanDerPolStart : stiff::kRobertsonStart;
  const Vec& ref = c.vdp ? stiff::kVanDerPolAt3000 : stiff::kRobertsonAt4e5;
  const double tf = c.vdp ? 3000 : 4e5;
  qv::testing::expectWorkFallsAndErrorFollows(
      std::string(c.method) + (c.vdp ? " vanDerPol" : " Robertson"), [&](double relTol) {
        const double absTol = c.vdp ? 1e-3 * relTol : 1e-12;
        const OdeResult res =
            solveIvp(c.method, sys, {0, tf}, y0, odeset({{"RelTol", relTol}, {"AbsTol", absTol}}));
        const Vec y = qv::testing::lastRow(res.r);
        return qv::testing::SweepPoint{res.stats, qv::testing::relativeError(y, ref, absTol / relTol)};
      });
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
