// ode23t: the trapezoidal rule with its free quadratic interpolant, solved by
// simplified Newton with a reused Jacobian (Shampine, Reichelt & Kierzenka
// 1999; Shampine & Reichelt 1997 for the step control).
//
// Error estimate: the local error h^3/12 y''' with y''' from the second
// divided difference of f over the last three points (t_n-1, t_n, t_n+1). On
// the first step there is no t_n-1; f is evaluated once more at the midpoint
// of the interpolant and the estimate is doubled, since that point is itself
// only accurate to the local error. The estimate is then filtered through
// (I - (h/2) J)^-1: the trapezoidal rule damps stiff components only weakly,
// so they alternate slightly from step to step, and the divided differences
// of their f values magnify that alternation by h |lambda|. Filtering scales
// stiff components by about 2 / (h |lambda|) and leaves non-stiff ones as
// they are; it costs one solve with the LU already at hand.
//
// The Newton iteration starts from the polynomial through the last three
// solution values (see predict()).
//
// Damping steps: where stiff components alternate from step to step and that
// limits the step, one step of variable-step BDF2 (order 2, L-stable; its
// error estimated from the same divided difference) damps them; see step().
#include <cmath>

#include "numeric/core/weighted_norm.hpp"
#include "numeric/ivp/implicit_step_loop.hpp"
#include "numeric/ivp/simplified_newton.hpp"
#include "numeric/ivp/step_size_rules.hpp"
#include "numeric/ivp/stepper_factories.hpp"
#include "numeric/ivp/trapezoidal_formulas.hpp"

namespace qv::numeric {

namespace {

// Newton settings. The error estimate is a divided difference of the
// derivatives the formula implies, (y - psi) / c, over three points: a Newton
// error delta in y reaches it as about delta / 3 whatever the step, so Newton
// must converge to well below what the estimate is to resolve (a small
// fraction of RelTol) for the estimate to shrink like h^3 as the step does.
// I - (h/2) J is kept while h/2 moves by less than 30 %, as in ode15s; a
// carried rate still decides one first-iteration convergence only. The
// residual must fall too: a J kept from a fast transient, far stiffer than
// the solution has become, shrinks the corrections while the residual of
// the fast equations stays, and Newton would "converge" off the trapezoidal
// solution (van der Pol after a relaxation jump: the regression test in
// implicit_stiff_test.cpp).
constexpr SimplifiedNewton::Settings kNewtonSettings{.newtonTol = 0.005,
                                                     .newtonFirstTol = 0.005,
                                                     .refactorTolerance = 0.3,
                                                     .weightsFollowIterate = true,
                                                     .carriedRateDecidesOnce = true,
                                                     .solveByInverse = true,
                                                     .residualMustFall = true};

constexpr double kPow = 1.0 / 3;          // 1 / (order + 1) of the local error
constexpr double kFirstStepSafety = 2;    // distrust of the midpoint estimate on the first step
constexpr double kRingingLevel = 0.1;     // errors below this times RelTol never call for damping
constexpr double kStiffNoiseRatio = 10;   // unfiltered over filtered estimate that shows stiff noise

class Ode23t final : public Stepper, private StepperContext {
 public:
  std::string_view name() const override { return "ode23t"; }

  void start(const Problem& problem, const ResolvedOptions& opt, const StepLimits& limits,
             double t0, const Vec& y0) override {
    bind(problem, opt, limits);
    const Eigen::Index n = y0.size();
    newton_.start(problem, opt, n, kNewtonSettings);
    for (Vec* v : {&f_, &fPrev_, &yNew_, &fNew_, &psi_, &est_, &estRaw_, &yMid_, &fMid_}) v->resize(n);
    y_ = y0;
    yPrev_ = y0;
    yPrev2_ = y0;
    thr_ = opt.absTol / opt.relTol;
    t_ = tPrev_ = t0;
    hPrev_ = hPrev2_ = 0;
    problem.f(t0, y0, f_);
    if (!f_.allFinite()) throw StepFailure{t0, kNonFiniteReason};
    fPrev_ = f_;
    history_ = 0;
    damp_ = dampedLast_ = false;
    newton_.formJacobian(t0, y0, &f_);
    absh_ = initialStep(f_, y0, opt, t0, std::abs(limits.stop() - t0),
                        oneStepInitialTarget(opt.relTol, kPow));
  }

  void step() override {
    // A damping step needs the step before this one.
    const bool damp = damp_ && history_ > 0;
    auto stages = [&](double h, double tNew) {
      predict(tNew);
      double c = h / 2;
      if (damp) {
        const Bdf2Step bdf2 = bdf2Step(h, hPrev_);
        c = bdf2.c;
        psi_ = bdf2.a * y_ - bdf2.b * yPrev_;
      } else {
        psi_ = y_ + c * f_;
      }
      return newton_.prepare(c) ? newton_.solve(tNew, psi_, y_, yNew_, fNew_)
                                : SimplifiedNewton::Outcome::kFailed;
    };
    auto error = [&](double h) {
      if (history_ > 0) {
        if (damp)
          bdf2ErrorEstimate(h, hPrev_, fPrev_, f_, fNew_, est_);
        else
          trapezoidErrorEstimate(h, -hPrev_, fPrev_, 0, f_, h, fNew_, est_);
      } else {
        yMid_ = y_ + (h / 2) * f_ + (h / 8) * (fNew_ - f_);
        problem_->f(t_ + h / 2, yMid_, fMid_);
        trapezoidErrorEstimate(h, 0, f_, h / 2, fMid_, h, fNew_, est_);
        est_ *= kFirstStepSafety;
      }
      estRaw_ = est_;
      newton_.applyInverse(est_);
      return errorNorm(est_, y_, yNew_, thr_);
    };
    const ImplicitStepTaken taken =
        loop_.step(*problem_, *opt_, *limits_, newton_, t_, y_, absh_, stages, error);

    // Damping: the trapezoidal rule does not damp its stiff components (its
    // amplification tends to -1), so once excited they alternate about the
    // solution for good. Through a nonlinear term that alternation biases the
    // slow components: on Robertson's kinetics after 1e7, y2 alternating about
    // its small quasi-steady value feeds y3' = 3e7 y2^2 by the mean of y2^2,
    // which drains y1 faster than its true decay until it goes negative and
    // the solution diverges, while the error estimate holds the step at a
    // fraction of what the solution needs. Stiff components dominate the
    // divided differences when the filter removes most of them; if the error
    // is then of the size that limits the step, the next step is one of BDF2,
    // which is L-stable and of the same order, and damps the alternation.
    const double err = errorNorm(est_, y_, yNew_, thr_);
    damp_ = !damp && err > kRingingLevel * opt_->relTol &&
            errorNorm(estRaw_, y_, yNew_, thr_) > kStiffNoiseRatio * err;
    dampedLast_ = damp;

    hPrev2_ = hPrev_;
    tPrev_ = t_;
    yPrev2_.swap(yPrev_);
    yPrev_.swap(y_);
    fPrev_.swap(f_);
    y_.swap(yNew_);
    f_.swap(fNew_);
    t_ = taken.tNew;
    hPrev_ = taken.h;
    if (history_ < 2) ++history_;
  }

  double t() const override { return t_; }
  const Vec& y() const override { return y_; }
  double tPrev() const override { return tPrev_; }

  void interpolate(double tq, Vec& out) const override {
    // The cubic Hermite on (y_n, f_n, y_n+1, f_n+1) loses its cubic term for a
    // trapezoidal step, leaving this quadratic; a damping step keeps it.
    const double s = (tq - tPrev_) / hPrev_;
    if (dampedLast_)
      hermiteCubic(s, hPrev_, yPrev_, fPrev_, y_, f_, out);
    else
      out = yPrev_ + (s * hPrev_) * fPrev_ + (s * s * hPrev_ / 2) * (f_ - fPrev_);
  }

 private:
  // Predicts y(tNew) into yNew_ by the polynomial through the last three
  // solution values (fewer at the start; Euler on the first step). Solution
  // values rather than f: the trapezoidal rule lets stiff components alternate
  // slightly from step to step, and their f values carry that alternation
  // magnified by h |lambda|, which would spoil the prediction.
  void predict(double tNew) {
    const double h = tNew - t_;
    if (history_ == 0) {
      yNew_ = y_ + h * f_;
    } else if (history_ == 1) {
      yNew_ = y_ + (h / hPrev_) * (y_ - yPrev_);
    } else {
      const double t0 = tPrev_ - hPrev2_;
      const double t1 = tPrev_;
      const double t2 = t_;
      const double l0 = (tNew - t1) * (tNew - t2) / ((t0 - t1) * (t0 - t2));
      const double l1 = (tNew - t0) * (tNew - t2) / ((t1 - t0) * (t1 - t2));
      const double l2 = (tNew - t0) * (tNew - t1) / ((t2 - t0) * (t2 - t1));
      yNew_ = l0 * yPrev2_ + l1 * yPrev_ + l2 * y_;
      // With steps near 1e-300 the products of time differences underflow and
      // the weights are no numbers; predict linearly instead, so Newton does
      // not start from NaN (and report a derivative that is not finite).
      if (!yNew_.allFinite()) yNew_ = y_ + (h / hPrev_) * (y_ - yPrev_);
    }
  }

  SimplifiedNewton newton_;
  ImplicitStepLoop loop_{kPow};
  // (yPrev2_, yPrev_, y_) at tPrev_ - hPrev2_, tPrev_, t_; fPrev_ and f_ at the last two.
  Vec y_, f_, yPrev_, fPrev_, yPrev2_, yNew_, fNew_, psi_, est_, yMid_, fMid_;
  Vec estRaw_;  // the estimate before the filter
  double t_ = 0, tPrev_ = 0, hPrev_ = 0, hPrev2_ = 0, absh_ = 0, thr_ = 0;
  int history_ = 0;  // accepted steps behind (t_, y_) that predict() may use, at most 2
  bool damp_ = false;         // the next step is a damping step
  bool dampedLast_ = false;   // the last accepted step was one
};

}  // namespace

std::unique_ptr<Stepper> makeOde23t() { return std::make_unique<Ode23t>(); }

}  // namespace qv::numeric
