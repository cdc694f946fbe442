// Error norm and initial step shared by the initial-value steppers.
#include "numeric/ivp_common.hpp"

#include <cmath>
#include <limits>

namespace qv::numeric {

// Measures vectors component by component against weights floored at thr, and derives the first
// step of a solve from that measure.
double errorNorm(const Vec& e, const Vec& y, const Vec& ynew, double thr) {
  double err = 0;
  for (Eigen::Index i = 0; i < e.size(); ++i) {
    const double w = std::max({std::abs(y[i]), std::abs(ynew[i]), thr});
    const double r = std::abs(e[i]) / w;
    // NaN fails the comparison and so counts as infinite. ynew needs its own test, because an
    // infinite weight would turn a finite error into r = 0.
    if (!(r <= std::numeric_limits<double>::max()) || !std::isfinite(ynew[i]))
      return std::numeric_limits<double>::infinity();
    err = std::max(err, r);
  }
  return err;
}

double weightedMaxNorm(const Vec& v, const Vec& y, double thr) {
  double m = 0;
  for (Eigen::Index i = 0; i < v.size(); ++i) {
    const double r = std::abs(v[i]) / std::max(std::abs(y[i]), thr);
    if (!(r <= std::numeric_limits<double>::max())) return std::numeric_limits<double>::infinity();
    m = std::max(m, r);
  }
  return m;
}

double initialStep(const Vec& f0, const Vec& y0, const ResolvedOptions& opt, double t0, double span,
                   double pow) {
  double absh = std::min(opt.hmax, span);
  const double thr = opt.absTol / opt.relTol;
  const double rh = weightedMaxNorm(f0, y0, thr) / (0.8 * std::pow(opt.relTol, pow));
  // The test also skips the division when rh is 0; an infinite rh gives 0, which hmin then raises.
  if (absh * rh > 1) absh = 1 / rh;
  return std::max(absh, StepLimits::hmin(t0));
}

}  // namespace qv::numeric
