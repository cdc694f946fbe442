// The weighted max norm and the error weights.
#include "numeric/core/weighted_norm.hpp"

namespace qv::numeric {

double weightedMaxNorm(const Vec& v, const Vec& y, double thr) {
  return weightedMaxNormWith(v, [&](Eigen::Index i) { return std::max(std::abs(y[i]), thr); });
}

void errorWeights(const Vec& y, const Vec& ynew, double thr, Vec& w) {
  w = y.cwiseAbs().cwiseMax(ynew.cwiseAbs()).cwiseMax(thr);
}

double errorNorm(const Vec& e, const Vec& y, const Vec& ynew, double thr) {
  // A weight of NaN where ynew is not finite makes the ratio NaN, which the
  // norm turns into +Inf: one pass, as the error test runs on every attempt.
  return weightedMaxNormWith(e, [&](Eigen::Index i) {
    return std::isfinite(ynew[i]) ? std::max({std::abs(y[i]), std::abs(ynew[i]), thr})
                                  : std::numeric_limits<double>::quiet_NaN();
  });
}

}  // namespace qv::numeric
