// Step-size rules of the initial-value steppers, after Shampine & Reichelt
// (1997). The initial step serves every method. For the one-step methods
// (ode45, ode23, ode23s, ode23t, ode23tb): a rejected step shrinks
// towards 0.8 of the size the error predicts (not below a method's floor),
// later rejections of the same step halve it, and a step accepted without
// rejection grows by the predicted factor, at most 5 times.
#pragma once

#include <algorithm>
#include <cmath>

#include "numeric/core/types.hpp"
#include "numeric/ivp/options.hpp"

namespace qv::numeric {

// First step from the size of f0 relative to y0: |h| = min(hmax, span),
// reduced to 1/rh with rh = |f0|_w / target (weights max(|y0_i|, AbsTol /
// RelTol)), and kept above the smallest step at t0. target is the method's
// aim for the first step's local error relative to RelTol.
double initialStep(const Vec& f0, const Vec& y0, const ResolvedOptions& opt, double t0, double span,
                   double target);

// The target of the one-step methods and ode15s: 0.8 RelTol^pow, pow being
// 1 / (order + 1) of the error estimate.
inline double oneStepInitialTarget(double relTol, double pow) {
  return 0.8 * std::pow(relTol, pow);
}

inline constexpr double kStepSafety = 0.8;         // shrink target on the first rejection
inline constexpr double kStepGrowthSafety = 1.25;  // 1 / kStepSafety, on acceptance
inline constexpr double kStepGrowthTest = 0.2;     // below this the step grows by kStepMaxGrowth
inline constexpr double kStepMaxGrowth = 5;
inline constexpr double kStepLaterReject = 0.5;    // later rejections of the same step

// |h| to retry with after a rejected attempt with error err (+Inf when not
// finite); `first` tells whether it is the step's first rejection.
inline double shrinkAfterRejection(double absh, double err, double rtol, double pow,
                                   double firstRejectFloor, bool first, double hmin) {
  double shrink = kStepLaterReject;
  if (first)
    shrink = std::isinf(err) ? firstRejectFloor
                             : std::max(firstRejectFloor, kStepSafety * std::pow(rtol / err, pow));
  return std::max(hmin, absh * shrink);
}

// |h| to propose after a step accepted without any rejection.
inline double growAfterAcceptance(double absh, double err, double rtol, double pow) {
  const double temp = kStepGrowthSafety * std::pow(err / rtol, pow);
  return temp > kStepGrowthTest ? absh / temp : kStepMaxGrowth * absh;
}

}  // namespace qv::numeric
