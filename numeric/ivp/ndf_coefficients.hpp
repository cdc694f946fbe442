// Coefficients of the numerical differentiation formulas (NDFs) of orders 1..5
// (Klopfenstein 1971; Shampine & Reichelt 1997) and the backward-difference
// tools of their quasi-constant step size form: rescaling the differences on a
// step change and evaluating the interpolating polynomial.
//
// The NDF of order k with constant step h, backward difference ∇ and
// gamma_k = sum_{j=1..k} 1/j, is
//   sum_{m=1..k} (1/m) ∇^m y_{n+1} - kappa_k gamma_k (y_{n+1} - y_{n+1}^(0)) = h f(t_{n+1}, y_{n+1}),
// where y_{n+1}^(0) = sum_{m=0..k} ∇^m y_n is the predictor, so that
// y_{n+1} - y_{n+1}^(0) = ∇^{k+1} y_{n+1}. With kappa = 0 it is the BDF of
// order k. Its leading truncation term is -C_k h^{k+1} y^{(k+1)} with the error
// constant C_k = kappa_k gamma_k + 1/(k+1).
#pragma once

#include <Eigen/Core>

#include "numeric/ivp/order_array.hpp"

namespace qv::numeric::ndf {

inline constexpr int kMaxOrder = 5;

using Square = Eigen::Matrix<double, kMaxOrder, kMaxOrder>;

// kappa_k, indexed by the order (entry 0 unused). These values trade a little
// stability at orders 3 and 4 for a 26 % (orders 1..3) and 12 % (order 4)
// longer step than the BDF of the same order at the same accuracy.
inline constexpr OrderArray<double, kMaxOrder + 1> kKappa = {0, -0.1850, -1.0 / 9, -0.0823,
                                                             -0.0415, 0};

// gamma_k = 1 + 1/2 + ... + 1/k (gamma_0 = 0).
constexpr double gammaK(int k) {
  double g = 0;
  for (int j = 1; j <= k; ++j) g += 1.0 / j;
  return g;
}

// (1 - kappa_k) gamma_k: the coefficient of y_{n+1} - y_{n+1}^(0) in the form
// the Newton iteration solves, so the iteration matrix is I - (h / alpha_k) J.
constexpr double alpha(int k) { return (1 - kKappa[k]) * gammaK(k); }

// C_k = kappa_k gamma_k + 1/(k+1): the local error estimate is C_k ∇^{k+1} y_{n+1}.
constexpr double errorConstant(int k) { return kKappa[k] * gammaK(k) + 1.0 / (k + 1); }

// R(r)[j-1, m-1] = prod_{i=0}^{m-1} (i - j r) / m!, for j, m = 1..k; entries
// outside the leading k x k block are zero.
inline Square differenceMatrix(int k, double r) {
  Square R = Square::Zero();
  for (int j = 1; j <= k; ++j) {
    double p = 1;
    for (int m = 1; m <= k; ++m) {
      p *= ((m - 1) - j * r) / m;
      R(j - 1, m - 1) = p;
    }
  }
  return R;
}

// When the step changes from h to r h, the differences [∇^1 y_n .. ∇^k y_n]
// (as the rows of a k-row array) become rescaleMatrix(k, r) times the old
// ones: U R(r) with U = R(1), an involution (U U = I). The result is the
// differences of the same interpolating polynomial on the new, equally spaced
// grid (Shampine & Reichelt 1997).
inline Square rescaleMatrix(int k, double r) { return differenceMatrix(k, 1.0) * differenceMatrix(k, r); }

// Weights of the interpolating polynomial in Newton backward form through the
// last k+1 values on a grid of step h ending at t_{n+1}:
//   y(t_{n+1} + s h) = sum_{m=0..k} w[m] ∇^m y_{n+1},
//   w[m] = prod_{j=0}^{m-1} (s + j) / (j + 1),
// meant for -1 <= s <= 0.
inline OrderArray<double, kMaxOrder + 1> interpolationWeights(int k, double s) {
  OrderArray<double, kMaxOrder + 1> w{};
  w[0] = 1;
  for (int m = 1; m <= k; ++m) w[m] = w[m - 1] * (s + (m - 1)) / m;
  return w;
}

}  // namespace qv::numeric::ndf
