// Step-size rules shared by the one-step methods (ode45, ode23, ode23s,
// ode23t, ode23tb), after Shampine & Reichelt (1997): a rejected step shrinks
// towards 0.8 of the size the error predicts (not below a method's floor),
// later rejections of the same step halve it, and a step accepted without
// rejection grows by the predicted factor, at most 5 times.
#pragma once

#include <algorithm>
#include <cmath>

namespace qv::numeric {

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
