// Error estimators and Hermite extrapolation of the trapezoidal and TR-BDF2
// steppers, and the variable-step BDF2 step of ode23t (Shampine & Reichelt
// 1997; Hosea & Shampine 1996).
#include "numeric/ivp/trapezoidal_formulas.hpp"

namespace qv::numeric {

void trapezoidErrorEstimate(double h, double ta, const Vec& fa, double tb, const Vec& fb, double tc,
                            const Vec& fc, Vec& est) {
  // f[ta, tb, tc] = (f[tb, tc] - f[ta, tb]) / (tc - ta); y''' ~ 2 f[ta, tb, tc].
  const double scale = 2 * kTrErrorConstant * h * h * h / (tc - ta);
  est = (scale / (tc - tb)) * (fc - fb) - (scale / (tb - ta)) * (fb - fa);
}

Bdf2Step bdf2Step(double h, double hPrev) {
  const double omega = h / hPrev;
  const double d = 1 + 2 * omega;
  return {(1 + omega) * (1 + omega) / d, omega * omega / d, h * (1 + omega) / d};
}

void bdf2ErrorEstimate(double h, double hPrev, const Vec& fPrev, const Vec& f, const Vec& fNew,
                       Vec& est) {
  const double omega = h / hPrev;
  // The BDF2 error constant over the trapezoidal rule's 1/12.
  const double ratio = 2 * (1 + omega) * (1 + omega) / (omega * (1 + 2 * omega));
  trapezoidErrorEstimate(h, -hPrev, fPrev, 0, f, h, fNew, est);
  est *= ratio;
}

void trBdf2ErrorEstimate(double h, const Vec& f0, const Vec& fg, const Vec& f1, Vec& est) {
  constexpr double g = kTrBdf2Gamma;
  // h^2 (...) is the second divided difference of f at 0, gamma h, h, scaled
  // so that 2 C h (...) ~ C h^3 y'''.
  const double k = 2 * kTrBdf2ErrorConstant * h;
  est = (k / g) * f0 - (k / (g * (1 - g))) * fg + (k / (1 - g)) * f1;
}

void hermiteCubic(double s, double dt, const Vec& y0, const Vec& f0, const Vec& y1, const Vec& f1,
                  Vec& out) {
  const double s2 = s * s;
  const double s3 = s2 * s;
  const double h00 = 2 * s3 - 3 * s2 + 1;
  const double h10 = (s3 - 2 * s2 + s) * dt;
  const double h01 = 1 - h00;
  const double h11 = (s3 - s2) * dt;
  out = h00 * y0 + h10 * f0 + h01 * y1 + h11 * f1;
}

}  // namespace qv::numeric
