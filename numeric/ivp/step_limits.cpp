// The step limits, and the failure of a step too small to move t.
#include "numeric/ivp/step_limits.hpp"

#include "numeric/ivp/errors.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv::numeric {

StepLimits::StepLimits(double t0, double tf, double hmax)
    : tdir_(tf >= t0 ? 1.0 : -1.0), hmax_(hmax), stop_(tf) {}

void StepLimits::failBelowResolution(double t) const {
  throw StepFailure{t, "the step is below the resolution of t at this time: MaxStep = " +
                           formatNumber(hmax_) + " does not change t = " + formatNumber(t) +
                           ", where doubles are " + formatNumber(hmin(t) / 16) + " apart"};
}

}  // namespace qv::numeric
