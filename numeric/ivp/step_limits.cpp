// The smallest step and the clipping of a proposed step to the limits.
#include "numeric/ivp/step_limits.hpp"

#include "numeric/ivp/errors.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv::numeric {

StepLimits::StepLimits(double t0, double tf, double hmax)
    : tdir_(tf >= t0 ? 1.0 : -1.0), hmax_(hmax), stop_(tf) {}

double StepLimits::clip(double t, double absh, bool& last) const {
  absh = std::min(hmax_, std::max(hmin(t), absh));
  const double rest = std::abs(stop_ - t);
  last = 1.1 * absh >= rest;
  const double h = last ? stop_ - t : tdir_ * absh;
  // Only MaxStep can bring a step below 16 eps(t); when it is below the
  // spacing of doubles at t, the step would not move t at all.
  if (t + h == t)
    throw StepFailure{t, "the step is below the resolution of t at this time: MaxStep = " +
                             formatNumber(hmax_) + " does not change t = " + formatNumber(t) +
                             ", where doubles are " + formatNumber(hmin(t) / 16) + " apart"};
  return h;
}

}  // namespace qv::numeric
