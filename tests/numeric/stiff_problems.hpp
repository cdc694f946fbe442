// The stiff reference problems of the implicit solvers' tests, Robertson's
// kinetics (Robertson 1966) and van der Pol's oscillator, with tight end values.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

#include "numeric/methods.hpp"

namespace qv::numeric::stiff {

// Robertson's chemical kinetics: rate constants spanning 0.04 to 3e7.
inline OdeSystem robertson(bool analyticJacobian) {
  OdeSystem sys;
  sys.f = [](double, const Vec& y, Vec& dy) {
    dy[0] = -0.04 * y[0] + 1e4 * y[1] * y[2];
    dy[1] = 0.04 * y[0] - 1e4 * y[1] * y[2] - 3e7 * y[1] * y[1];
    dy[2] = 3e7 * y[1] * y[1];
  };
  if (analyticJacobian)
    sys.jacobian = [](double, const Vec& y, Mat& J) {
      J << -0.04, 1e4 * y[2], 1e4 * y[1],  //
          0.04, -1e4 * y[2] - 6e7 * y[1], -1e4 * y[1],  //
          0, 6e7 * y[1], 0;
    };
  return sys;
}

// Van der Pol's oscillator, y0'' = mu (1 - y0^2) y0' - y0: for large mu,
// relaxation oscillations, slow branches joined by jumps.
inline OdeSystem vanDerPol(bool analyticJacobian, double mu = 1000) {
  OdeSystem sys;
  sys.f = [mu](double, const Vec& y, Vec& dy) {
    dy[0] = y[1];
    dy[1] = mu * (1 - y[0] * y[0]) * y[1] - y[0];
  };
  if (analyticJacobian)
    sys.jacobian = [mu](double, const Vec& y, Mat& J) {
      J << 0, 1, -2 * mu * y[0] * y[1] - 1, mu * (1 - y[0] * y[0]);
    };
  return sys;
}

inline const Vec kRobertsonStart = (Vec(3) << 1, 0, 0).finished();
inline const Vec kVanDerPolStart = (Vec(2) << 2, 0).finished();

// End values from the starts above, van der Pol with mu = 1000. SciPy 1.10
// solve_ivp, method Radau, rtol 1e-12 with the analytic Jacobian; atol 1e-20
// for Robertson at 40, (1e-16, 1e-22, 1e-16) at 4e5, 1e-14 for van der Pol.
// Runs at rtol 1e-13 and 1e-14, with smaller atol, agree to 3e-13 relative.
inline const Vec kRobertsonAt40 =
    (Vec(3) << 7.1582706871940305e-01, 9.1855347645577762e-06, 2.8416374574582909e-01).finished();
inline const Vec kRobertsonAt4e5 =
    (Vec(3) << 4.9382745209800511e-03, 1.9849940879544768e-08, 9.9506170562907603e-01).finished();
inline const Vec kVanDerPolAt3000 =
    (Vec(2) << -1.5106069367442694e+00, 1.1783800007306041e-03).finished();

// ---------------------------------------------------------------------------
// The reference cases as the ode23t and ode23tb tests run them: Robertson to
// 4e5 with AbsTol 1e-12, van der Pol to 3000 with AbsTol = 1e-3 RelTol.

struct ReferenceCase {
  const char* problem;  // "robertson" or "vdp"
  double relTol;
  bool analyticJacobian;
  long maxSteps;
  long maxFevals;
  double maxRelError;  // largest relative error of any component at the end
};

inline void PrintTo(const ReferenceCase& c, std::ostream* os) {
  *os << c.problem << " RelTol " << c.relTol
      << (c.analyticJacobian ? " analytic J" : " numerical J");
}

inline std::string caseName(const ::testing::TestParamInfo<ReferenceCase>& info) {
  const ReferenceCase& c = info.param;
  return std::string(c.problem) + "_RelTol1em" +
         std::to_string(int(std::lround(-std::log10(c.relTol)))) +
         (c.analyticJacobian ? "_analytic" : "_numjac");
}

struct ReferenceRun {
  OdeResult result;
  double tf;        // the end of the span
  double relError;  // largest relative error of any component at tf
};

inline ReferenceRun solveReferenceCase(const char* method, const ReferenceCase& c) {
  const bool rob = std::string(c.problem) == "robertson";
  const OdeSystem sys = rob ? robertson(c.analyticJacobian) : vanDerPol(c.analyticJacobian);
  const Vec& y0 = rob ? kRobertsonStart : kVanDerPolStart;
  const double tf = rob ? 4e5 : 3000;
  const double absTol = rob ? 1e-12 : c.relTol * 1e-3;
  const Vec& ref = rob ? kRobertsonAt4e5 : kVanDerPolAt3000;
  const OdeOptions opts = odeset({{"RelTol", c.relTol}, {"AbsTol", absTol}});
  ReferenceRun run{solveIvp(method, sys, {0, tf}, y0, opts), tf, 0};
  const OdeResult& res = run.result;
  for (Eigen::Index i = 0; i < y0.size(); ++i)
    run.relError = std::max(run.relError, std::abs(res.r(res.r.rows() - 1, i) / ref[i] - 1));
  return run;
}

}  // namespace qv::numeric::stiff
