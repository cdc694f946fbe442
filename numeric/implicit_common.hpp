// What the one-step implicit steppers ode23t (trapezoidal rule) and ode23tb
// (TR-BDF2) share: their coefficients and error estimators, the simplified
// Newton iteration with its convergence-rate test, and the Jacobian and
// iteration-matrix reuse policy (Shampine & Reichelt 1997; Hosea & Shampine
// 1996; Shampine, Reichelt & Kierzenka 1999).
#pragma once

#include <memory>

#include "numeric/iteration_matrix.hpp"
#include "numeric/numjac.hpp"
#include "numeric/ode.hpp"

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

// Local error of a TR-BDF2 step of size h from f at t, t + gamma h and t + h
// (Hosea & Shampine 1996); estimates y_exact - y_num.
void trBdf2ErrorEstimate(double h, const Vec& f0, const Vec& fg, const Vec& f1, Vec& est);

// y(t0 + s dt) of the cubic Hermite polynomial through (y0, f0) at t0 and
// (y1, f1) at t0 + dt; s may lie outside [0, 1] to extrapolate.
void hermiteCubic(double s, double dt, const Vec& y0, const Vec& f0, const Vec& y1, const Vec& f1,
                  Vec& out);

// The Jacobian J, the iteration matrix I - c J and simplified Newton on
// y = psi + c f(t, y).
//
// Policy: J is formed when the solve starts and then kept; it is re-formed
// only when Newton fails while J is older than the current step (the caller
// asks via jacobianCurrent()). The LU is re-formed when c changes or J is new.
//
// Convergence: the displacement norm |dy| is the weighted max norm of the
// error test. With rate = |dy_k| / |dy_k-1|, the remaining error is taken as
// |dy| rate / (1 - rate). The iteration has converged when that is below
// kNewtonTol RelTol, or below kNewtonTolOldRate RelTol on the first iteration
// when the rate comes from an earlier solve (such a rate serves one solve
// only), or when |dy| is at roundoff. It
// has failed when the rate exceeds kMaxRate or the error projected over the
// iterations left cannot meet the target.
class ImplicitCore {
 public:
  enum class Outcome { kConverged, kFailed, kNonFinite };

  // Sizes everything for n components; forms no Jacobian yet.
  void start(const Problem& problem, const ResolvedOptions& opt, Eigen::Index n);

  // Forms J at (t, y). fy must be f(t, y) evaluated there when J comes from
  // finite differences; pass nullptr to have it evaluated.
  void formJacobian(double t, const Vec& y, const Vec* fy);
  // Whether J was formed during the current step.
  bool jacobianCurrent() const { return jacCurrent_; }
  // Called on every accepted step: J becomes an old one.
  void stepAccepted() { jacCurrent_ = false; }

  // Readies I - c J; false when it is singular.
  bool prepare(double c);
  // Solves y = psi + c f(t, y), c from prepare(); y holds the prediction on
  // entry. yRef is the state at the start of the step (it weights the norm).
  // On convergence fy = (y - psi) / c, the derivative the formula implies.
  Outcome solve(double t, const Vec& psi, const Vec& yRef, Vec& y, Vec& fy);
  // v = (I - c J)^-1 v with the current factors.
  void applyInverse(Vec& v);

 private:
  const Problem* problem_ = nullptr;
  const ResolvedOptions* opt_ = nullptr;
  double thr_ = 0;
  Mat J_;
  std::unique_ptr<NumJac> numJac_;
  IterationMatrix M_;
  double c_ = 0;
  bool luValid_ = false;
  bool jacCurrent_ = false;
  double rate_ = 0;
  bool haveRate_ = false;
  Vec fTmp_, rhs_, dy_;
};

}  // namespace qv::numeric
