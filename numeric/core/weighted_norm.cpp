// The weighted max norm and the error weights.
#include "numeric/core/weighted_norm.hpp"

#include "numeric/core/vector_ops.hpp"

namespace qv::numeric {

double weightedMaxNorm(const Vec& v, const Vec& y, double thr) {
  return weightedMaxNormWith(v, [&](Eigen::Index i) { return std::max(std::abs(y[i]), thr); });
}

void errorWeights(const Vec& y, const Vec& ynew, double thr, Vec& w) {
  w = y.cwiseAbs().cwiseMax(ynew.cwiseAbs()).cwiseMax(thr);
}

double errorNorm(const Vec& e, const Vec& y, const Vec& ynew, double thr) {
  // The error as a sum of one term, (1 1) e, which is e bit for bit.
  const double one = 1;
  const double* v = e.data();
  return errorNormOfSum(1, {&one, 1}, {&v, 1}, y, ynew, thr);
}

}  // namespace qv::numeric
