// Finite-difference Jacobian with adaptive increments, after Salane (1986) and
// Shampine & Reichelt (1997): one forward difference per column, each column's
// increment factor kept from call to call and tuned to what the last
// difference showed.
//
// Column j uses the increment
//   delta_j = (y_j + sigma_j * fac_j * max(|y_j|, thresh)) - y_j,
// with sigma_j = +1 where f0_j >= 0 and -1 elsewhere (the step follows the
// flow), written as a difference so that delta_j is exactly representable.
// A zero increment raises fac_j tenfold until it is not zero. Let i* be the
// row of the largest |df| in the column and scale = max(|f0_i*|, |f_i*|):
//   |df_i*| < eps^0.875 * scale  the difference is mostly roundoff: the column
//                                is retried once with 10 fac_j and the retry
//                                kept if its relative difference is larger;
//   |df_i*| < eps^0.75 * scale   fac_j grows tenfold for the next call;
//   |df_i*| > eps^0.25 * scale   fac_j shrinks tenfold for the next call.
// fac_j starts at sqrt(eps) and is kept within [kFacMin, kFacMax] =
// [1e3 eps, 0.1]: below 1e3 eps roundoff in f swamps the difference, above
// 0.1 the truncation error of a forward difference dominates. A column
// already at kFacMax is not retried.
//
// Cost: n evaluations of f per call plus one per retried column.
#pragma once

#include <limits>

#include "numeric/core/types.hpp"

namespace qv::numeric {

class NumJac {
 public:
  static constexpr double kFacMin = 1e3 * std::numeric_limits<double>::epsilon();
  static constexpr double kFacMax = 0.1;

  // n: number of components; all work vectors are sized here.
  explicit NumJac(Eigen::Index n);

  // J (n x n) = df/dy at (t, y), where f0 = f(t, y) is already computed and
  // thresh > 0 is the threshold below which |y_j| no longer scales the
  // increment. Evaluates f through the counted right-hand side (the caller
  // counts the Jacobian). J is resized only if it is not n x n.
  // Throws std::invalid_argument for sizes other than n or a threshold that is
  // not positive and finite.
  void compute(const CountedRhs& f, double t, const Vec& y, const Vec& f0, double thresh, Mat& J);

  // The increment factors that the next call will start from.
  const Vec& fac() const { return fac_; }
  // Back to sqrt(eps) for every column, as after construction.
  void reset();

 private:
  Eigen::Index n_;
  Vec fac_;
  Vec yp_;      // y with one component perturbed
  Vec fp_;      // f at yp_
  Vec fRetry_;  // f at yp_ with the retried increment
};

// Central differences for a method whose result, not only its convergence,
// depends on the Jacobian: column j from f at y +- delta_j e_j,
//   delta_j = cbrt(eps) max(|y_j|, thresh)  (each side written as a difference
//                                           so that it is exactly representable),
// which leaves an error of about eps^(2/3) relative where a forward difference
// leaves sqrt(eps). A Rosenbrock W-method keeps its order with any Jacobian,
// but its error estimate does not: the Jacobian's error enters the estimate,
// and at the sqrt(eps) of forward differences it rejects steps the analytic
// Jacobian accepts (bench_stiff_problems runs ode23s on the example's stiff
// variant with either). Where f is not finite
// on one side (a state at the edge of where the model is defined), that
// column is the one-sided difference from the other side and f0.
//
// Cost: 2n evaluations of f per call.
class CentralNumJac {
 public:
  explicit CentralNumJac(Eigen::Index n);

  // As NumJac::compute; f0 = f(t, y) serves only the one-sided fallback.
  // Throws std::invalid_argument for sizes other than n, a threshold that is
  // not positive and finite, or a component whose increment is zero.
  void compute(const CountedRhs& f, double t, const Vec& y, const Vec& f0, double thresh, Mat& J);

 private:
  Eigen::Index n_;
  Vec yp_, fp_, fm_;
};

}  // namespace qv::numeric
