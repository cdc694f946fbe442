// Helpers the initial-value steppers share: the weighted error norm, the
// automatic initial step and finiteness checks.
#pragma once

#include "numeric/ode.hpp"

namespace qv::numeric {

// max_i |e_i| / max(|y_i|, |ynew_i|, thr); +Inf when e or ynew is not finite.
double errorNorm(const Vec& e, const Vec& y, const Vec& ynew, double thr);

// max_i |v_i| / max(|y_i|, thr): the same weights on a single state.
double weightedMaxNorm(const Vec& v, const Vec& y, double thr);

// First step from the size of f0 relative to y0 and the tolerance:
// |h| = min(hmax, span), reduced to 1/rh with rh = |f0/w|_inf / (0.8 RelTol^pow),
// and kept above the smallest step at t0.
double initialStep(const Vec& f0, const Vec& y0, const ResolvedOptions& opt, double t0, double span,
                   double pow);

inline bool allFinite(const Vec& v) { return v.allFinite(); }

// Reasons a step failure reports.
inline constexpr const char* kTooSmallStep =
    "unable to meet the integration tolerances without reducing the step size below the smallest "
    "value allowed";
inline constexpr const char* kNonFinite = "the derivative is not finite (NaN or Inf)";

}  // namespace qv::numeric
