// Smooth test problems with known solutions shared by the tests of the
// order-2 implicit methods.
#pragma once

#include <cmath>

#include "numeric/ivp/ode_system.hpp"
#include "testing/vectors.hpp"

namespace qv::numeric::test_problems {

using qv::testing::vec;

// y' = A (y - phi(t)) + phi'(t) with phi = (sin 2t, cos t) and y(0) = phi(0):
// the solution is phi. With stiffness lambda the first row decays at -lambda.
inline Vec phi(double t) { return vec({std::sin(2 * t), std::cos(t)}); }
inline OdeSystem forcedLinear(double lambda) {
  Mat A(2, 2);
  A << -lambda, 1, -1, -1;
  return {[A](double t, const Vec& y, Vec& dy) {
            dy = A * (y - phi(t)) + vec({2 * std::cos(2 * t), -std::sin(t)});
          },
          [A](double, const Vec&, Mat& J) { J = A; }};
}

// y0' = cos(t) y0, y1' = -y1^2 from (1, 1): y = (exp(sin t), 1 / (1 + t)).
inline OdeSystem expSinAndDecay() {
  return {[](double t, const Vec& y, Vec& dy) {
            dy[0] = std::cos(t) * y[0];
            dy[1] = -y[1] * y[1];
          },
          [](double t, const Vec& y, Mat& J) { J << std::cos(t), 0, 0, -2 * y[1]; }};
}
inline Vec expSinAndDecayExact(double t) { return vec({std::exp(std::sin(t)), 1 / (1 + t)}); }

}  // namespace qv::numeric::test_problems
