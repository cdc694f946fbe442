// The stiff reference problems of the implicit solvers' tests and benchmarks:
// Robertson's kinetics (Robertson 1966), van der Pol's oscillator and the
// chemical problem E5 of Hairer & Wanner, with tight end values.
#pragma once

#include <algorithm>
#include <cmath>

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

// E5 (Hairer & Wanner, Solving ODEs II, section IV.10): four species whose
// rates span 7.89e-10 to 1.13e9 over [0, 1e13]; y2 - y3 - y4 stays 0.
//
// The end values hang on that invariant: late in the span y2' = -M C y2 y3,
// and any offset d = y2 - y3 - y4 persists, so that y2 or y3 ends near |d|
// instead of 1 / (M C t) = 8.9e-23. y3' is therefore formed as y2' - y4', as
// the test set writes it, which keeps the sum of the derivatives at the
// roundoff of y3' itself. Summed from the rates (rates = true) it carries
// the roundoff of the two large, nearly equal rates B y1 y3 and C y4 (about
// 1e-7 early in the span): every step then moves d by about h eps B y1 y3, up
// to 1e-20, and at RelTol 1e-4 every implicit method, SciPy's BDF and Radau
// alike, ends with under one correct digit in the test set's measure.
namespace e5rates {
inline constexpr double A = 7.89e-10, B = 1.1e7, C = 1.13e3, M = 1e6;
}

inline OdeSystem e5(bool analyticJacobian, bool rates = false) {
  using namespace e5rates;
  OdeSystem sys;
  if (rates)
    sys.f = [](double, const Vec& y, Vec& dy) {
      const double r1 = A * y[0], r2 = B * y[0] * y[2], r3 = M * C * y[1] * y[2], r4 = C * y[3];
      dy[0] = -r1 - r2;
      dy[1] = r1 - r3;
      dy[2] = r1 - r2 - r3 + r4;
      dy[3] = r2 - r4;
    };
  else
    sys.f = [](double, const Vec& y, Vec& dy) {
      const double r1 = A * y[0], r2 = B * y[0] * y[2], r3 = M * C * y[1] * y[2], r4 = C * y[3];
      dy[0] = -r1 - r2;
      dy[1] = r1 - r3;
      dy[3] = r2 - r4;
      dy[2] = dy[1] - dy[3];
    };
  if (analyticJacobian)
    sys.jacobian = [](double, const Vec& y, Mat& J) {
      J << -A - B * y[2], 0, -B * y[0], 0,  //
          A, -M * C * y[2], -M * C * y[1], 0,  //
          A - B * y[2], -M * C * y[2], -B * y[0] - M * C * y[1], C,  //
          B * y[2], 0, B * y[0], -C;
    };
  return sys;
}

inline const Vec kRobertsonStart = (Vec(3) << 1, 0, 0).finished();
inline const Vec kVanDerPolStart = (Vec(2) << 2, 0).finished();
inline const Vec kE5Start = (Vec(4) << 1.76e-3, 0, 0, 0).finished();

// The long-span end values of the test sets (Hairer & Wanner; the Bari test
// set): Robertson at 1e11 (SciPy's Radau at rtol 1e-11 and 1e-12 agrees to
// the digits shown) and E5 at 1e13, where y4 is zero to far below the test
// set's AbsTol 1.7e-24.
inline const Vec kRobertsonAt1e11 =
    (Vec(3) << 2.083340149701255e-08, 8.333360770334713e-14, 9.999999791665050e-01).finished();
inline const Vec kE5At1e13 =
    (Vec(4) << 1.152903278711829e-291, 8.867655517642120e-23, 8.854814626268838e-23, 0).finished();
inline constexpr double kE5AbsTol = 1.7e-24;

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
// The reference runs: each problem over its span from its start, AbsTol tied
// to RelTol (1e-6 RelTol for Robertson, whose second component is about
// 1e-8 at 4e5; 1e-3 RelTol for van der Pol).

enum class Reference { kRobertsonTo40, kRobertsonTo4e5, kVanDerPolTo3000 };

inline const char* referenceName(Reference r) {
  switch (r) {
    case Reference::kRobertsonTo40:
      return "RobertsonTo40";
    case Reference::kRobertsonTo4e5:
      return "RobertsonTo4e5";
    case Reference::kVanDerPolTo3000:
      return "VanDerPolTo3000";
  }
  return "";
}

struct ReferenceRun {
  OdeResult result;
  double tf;        // the end of the span
  double relError;  // largest relative error of any component at tf
};

inline ReferenceRun solveReference(const char* method, Reference r, double relTol,
                                   bool analyticJacobian) {
  const bool vdp = r == Reference::kVanDerPolTo3000;
  const OdeSystem sys = vdp ? vanDerPol(analyticJacobian) : robertson(analyticJacobian);
  const Vec& y0 = vdp ? kVanDerPolStart : kRobertsonStart;
  const double tf = r == Reference::kRobertsonTo40 ? 40 : (vdp ? 3000 : 4e5);
  const Vec& ref = r == Reference::kRobertsonTo40 ? kRobertsonAt40
                                                   : (vdp ? kVanDerPolAt3000 : kRobertsonAt4e5);
  const double absTol = (vdp ? 1e-3 : 1e-6) * relTol;
  ReferenceRun run{
      solveIvp(method, sys, {0, tf}, y0, odeset({{"RelTol", relTol}, {"AbsTol", absTol}})), tf, 0};
  const OdeResult& res = run.result;
  for (Eigen::Index i = 0; i < y0.size(); ++i)
    run.relError = std::max(run.relError, std::abs(res.r(res.r.rows() - 1, i) / ref[i] - 1));
  return run;
}

}  // namespace qv::numeric::stiff
