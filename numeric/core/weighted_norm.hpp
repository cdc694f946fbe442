// The one weighted max norm of the numeric layer and the error weights the
// step-size controllers measure with: |v|_w = max_i |v_i| / w_i, with the
// weight of component i the larger of its size and the threshold
// AbsTol / RelTol.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

#include "numeric/core/types.hpp"

namespace qv::numeric {

// max_i |v_i| / weight(i); +Inf as soon as a ratio is not finite (NaN
// included), so a non-finite vector never passes a test against a tolerance.
template <typename Weight>
double weightedMaxNormWith(const Vec& v, Weight&& weight) {
  double m = 0;
  for (Eigen::Index i = 0; i < v.size(); ++i) {
    const double r = std::abs(v[i]) / weight(i);
    if (!(r <= std::numeric_limits<double>::max())) return std::numeric_limits<double>::infinity();
    m = std::max(m, r);
  }
  return m;
}

// With weights given as a vector.
inline double weightedMaxNorm(const Vec& v, const Vec& w) {
  return weightedMaxNormWith(v, [&](Eigen::Index i) { return w[i]; });
}

// With the weights of a single state: w_i = max(|y_i|, thr).
double weightedMaxNorm(const Vec& v, const Vec& y, double thr);

// The error weights of a step from y to ynew: w_i = max(|y_i|, |ynew_i|, thr).
void errorWeights(const Vec& y, const Vec& ynew, double thr, Vec& w);

// The norm of the error test: |e| with the error weights of the step; +Inf
// also when ynew is not finite.
double errorNorm(const Vec& e, const Vec& y, const Vec& ynew, double thr);

}  // namespace qv::numeric
