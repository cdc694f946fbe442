// The initial step.
#include "numeric/ivp/step_size_rules.hpp"

#include "numeric/core/weighted_norm.hpp"
#include "numeric/ivp/step_limits.hpp"

namespace qv::numeric {

// Starts from the smaller of hmax and the span, shortens it only when f0 is large against y0, and
// applies the smallest step last, so that floor wins.
double initialStep(const Vec& f0, const Vec& y0, const ResolvedOptions& opt, double t0, double span,
                   double target) {
  double absh = std::min(opt.hmax, span);
  const double thr = opt.absTol / opt.relTol;
  const double rh = weightedMaxNorm(f0, y0, thr) / target;
  if (absh * rh > 1) absh = 1 / rh;
  return std::max(absh, StepLimits::hmin(t0));
}

}  // namespace qv::numeric
