// The formulas of the one-step implicit steppers ode23t (trapezoidal rule)
// and ode23tb (TR-BDF2): their coefficients, error estimators and the cubic
// Hermite interpolant (Shampine & Reichelt 1997; Hosea & Shampine 1996;
// Shampine, Reichelt & Kierzenka 1999).
#pragma once

#include "numeric/core/types.hpp"

namespace qv::numeric {

// Trapezoidal rule: y_num - y_exact = kTrErrorConstant h^3 y''' + O(h^4).
inline constexpr double kTrErrorConstant = 1.0 / 12;

// TR-BDF2 (Bank et al. 1985): a trapezoidal stage to t + gamma h, then BDF2
// through t, t + gamma h and t + h. gamma = 2 - sqrt(2) makes both stages'
// implicit coefficients equal, so one iteration matrix I - kTrBdf2D h J serves
// both.
inline constexpr double kTrBdf2Gamma = 0.58578643762690495119831127579030192;
// Implicit coefficient of both stages: gamma / 2 = (1 - gamma) / (2 - gamma).
inline constexpr double kTrBdf2D = kTrBdf2Gamma / 2;
// BDF2 stage: y1 = kTrBdf2A y_gamma - kTrBdf2B y0 + kTrBdf2D h f1.
inline constexpr double kTrBdf2A = 1 / (kTrBdf2Gamma * (2 - kTrBdf2Gamma));
inline constexpr double kTrBdf2B =
    (1 - kTrBdf2Gamma) * (1 - kTrBdf2Gamma) / (kTrBdf2Gamma * (2 - kTrBdf2Gamma));
// Hosea & Shampine (1996): y_exact - y_num = C h^3 y''' + O(h^4).
inline constexpr double kTrBdf2ErrorConstant =
    (-3 * kTrBdf2Gamma * kTrBdf2Gamma + 4 * kTrBdf2Gamma - 2) / (12 * (2 - kTrBdf2Gamma));

// Local error of a trapezoidal step of size h from derivative values at three
// distinct times (any order, either direction): kTrErrorConstant h^3 y''' with
// y''' taken as twice the second divided difference of f over those times.
void trapezoidErrorEstimate(double h, double ta, const Vec& fa, double tb, const Vec& fb, double tc,
                            const Vec& fc, Vec& est);

// Variable-step BDF2 (order 2, L-stable), ode23t's damping step: from
// y_prev at t - hPrev and y at t to y_new at t + h, with omega = h / hPrev,
//   y_new = a y - b y_prev + c f(t + h, y_new),
//   a = (1 + omega)^2 / (1 + 2 omega), b = omega^2 / (1 + 2 omega),
//   c = h (1 + omega) / (1 + 2 omega).
struct Bdf2Step {
  double a, b, c;
};
Bdf2Step bdf2Step(double h, double hPrev);

// Local error of that step from f at t - hPrev, t and t + h:
// (1 + omega)^2 / (6 omega (1 + 2 omega)) h^3 y''', the trapezoidal estimate
// over the same three points times the ratio of the two error constants.
void bdf2ErrorEstimate(double h, double hPrev, const Vec& fPrev, const Vec& f, const Vec& fNew,
                       Vec& est);

// Local error of a TR-BDF2 step of size h from f at t, t + gamma h and t + h
// (Hosea & Shampine 1996); estimates y_exact - y_num.
void trBdf2ErrorEstimate(double h, const Vec& f0, const Vec& fg, const Vec& f1, Vec& est);

// y(t0 + s dt) of the cubic Hermite polynomial through (y0, f0) at t0 and
// (y1, f1) at t0 + dt; s may lie outside [0, 1] to extrapolate.
void hermiteCubic(double s, double dt, const Vec& y0, const Vec& f0, const Vec& y1, const Vec& f1,
                  Vec& out);

}  // namespace qv::numeric
