// The weighted max norm and the error weights.
#include "numeric/core/weighted_norm.hpp"

namespace qv::numeric {

double weightedMaxNorm(const Vec& v, const Vec& w) {
  return weightedMaxNormWith(v, [&](Eigen::Index i) { return w[i]; });
}

double weightedMaxNorm(const Vec& v, const Vec& y, double thr) {
  return weightedMaxNormWith(v, [&](Eigen::Index i) { return std::max(std::abs(y[i]), thr); });
}

void errorWeights(const Vec& y, const Vec& ynew, double thr, Vec& w) {
  w = y.cwiseAbs().cwiseMax(ynew.cwiseAbs()).cwiseMax(thr);
}

double errorNorm(const Vec& e, const Vec& y, const Vec& ynew, double thr) {
  if (!ynew.allFinite()) return std::numeric_limits<double>::infinity();
  return weightedMaxNormWith(
      e, [&](Eigen::Index i) { return std::max({std::abs(y[i]), std::abs(ynew[i]), thr}); });
}

}  // namespace qv::numeric
