// The oscillator model: twelve rate equations in fifty parameters and the light
// value L, its 32 recordable quantities and its analytic Jacobian.
//
// Everything here is a pure function of (y, P, L): no state, no allocation.
// Arrays are read by position, y[0..11] (y1..y12) and P[0..49] (P1..P50).
//
// Term shapes, kept exactly so that results are reproducible to the bit:
//   repressed source  V * (K^n / (K^n + y10^n))          (both powers the values
//                                                         of std::pow; K^n once per
//                                                         parameter set, y10^n by
//                                                         wholePower)
//   saturable term    V * (x / (x + K))
//   first-order term  k * x
//   binding term      (P18 * y4) * y8
//   light term        ((L + 1) * P40) * (y8 / (y8 + P41))
// Each derivative and each output quantity is summed from left to right in
// the order of its equation. Non-real powers (y10 < 0 under a non-whole
// exponent) give NaN, as std::pow does; nothing guards against them, so the
// solver sees a non-finite derivative.
#pragma once

namespace qv::model {

constexpr int kStates = 12;
constexpr int kParams = 50;
constexpr int kOutputCodes = 32;

// What the derivatives need of P beyond its values, computed once per
// parameter set: K^n of the two repressed sources, how y10^n is taken, and
// the parameters of the derivatives' quotients laid out in pairs (see
// derivatives in model.cpp).
struct ParameterTerms {
  double K1n;         // P2^P3
  double K5n;         // P24^P25
  int n1;             // P3 if it is a whole number 0..4, else -1 (std::pow)
  int n5;             // P25 likewise
  bool sameExponent;  // P3 = P25: one power of y10 serves both sources
  double V[14];       // the factors V and constants K of the saturable terms
  double K[14];       // V * (x / (x + K)), two by two
};
ParameterTerms parameterTerms(const double* P);

// R^n, bit for bit what std::pow(R, exponent) gives, without std::pow for
// the whole exponents 0..4 in most cases: n = 0 and 1 directly, 2, 3 and 4 in
// double-double arithmetic rounded once, falling back to std::pow where the
// exact power lies near the middle between two doubles (about six cases in a
// hundred: there std::pow may round either way) and outside [1e-60, 1e60].
// n = -1: std::pow.
double wholePower(double R, int n, double exponent);

// dydt[0..11] at (y, P, L), with the terms of P (parameterTerms(P)).
void derivatives(const double* y, const double* P, const ParameterTerms& terms, double L, double* dydt);
// The same, computing the terms of P first.
void derivatives(const double* y, const double* P, double L, double* dydt);

// True for the whole numbers 1..32; false for anything else, NaN included.
// Inline: it runs for every output column of every evaluation.
inline bool isOutputCode(double code) {
  return code >= 1 && code <= kOutputCodes && static_cast<double>(static_cast<int>(code)) == code;
}

// The quantity of output code 1..32 at (y, P, L):
//   1..10 y1..y10;  25 y11;  29 y12;
//   11 source of y1;  12 removal of y1;  13 P7*y1;
//   14 source of y5;  15 removal of y5;  16 P29*y5;
//   17 net transfer y2->y3;  18 y3->y4;  19 removal of y4;
//   20 net transfer y6->y7;  21 y7->y8;  22 removal of y8 (light term + P42*y8);
//   23 net binding into y9;  24 net transfer y9->y10;
//   26 P47;  27 removal of y11;  28 P49*y11;
//   30 P48;  31 removal of y12;  32 P50*y12.
// Precondition: isOutputCode(code). Any other code gives NaN.
double outputQuantity(int code, const double* y, const double* P, double L);

// J[i + 12*j] = d dydt_i / d y_j at (y, P, L), column-major (Eigen's layout).
//
// The repressed sources' derivative in y10, -V n K^n y10^(n-1) / (K^n + y10^n)^2,
// is taken at y10 = 0 as its limit: 0 for n > 1, -V/K for n = 1, 0 for n = 0.
// For 0 < n < 1 the derivative is infinite there and the value std::pow
// gives is kept (-Inf for positive V and K). Negative exponents are handled
// by the mirror rule (0, V/K or +Inf for -n >1, =1, <1).
void jacobian(const double* y, const double* P, double L, double* J);

}  // namespace qv::model
