// ode23tb: TR-BDF2, a trapezoidal stage to t + gamma h followed by BDF2, with
// the error estimate of Hosea & Shampine (1996) and a C1 piecewise cubic
// Hermite interpolant; both stages share one iteration matrix (Bank et al.
// 1985; Shampine & Reichelt 1997 for the step control).
//
// The estimate is filtered through (I - d h J)^-1 as in ode23t: it is built
// from f values, which for stiff components carry the Newton error magnified
// by the stiffness; the filter removes that and leaves non-stiff components as
// they are, for one solve with the LU at hand.
#include <cmath>

#include "numeric/core/weighted_norm.hpp"
#include "numeric/ivp/implicit_step_loop.hpp"
#include "numeric/ivp/simplified_newton.hpp"
#include "numeric/ivp/step_size_rules.hpp"
#include "numeric/ivp/stepper_factories.hpp"
#include "numeric/ivp/trapezoidal_formulas.hpp"

namespace qv::numeric {

namespace {

// Newton settings. The error estimate combines the derivatives the two
// stages imply, (y - psi) / c: a Newton error delta in y reaches it as a
// fixed fraction of delta whatever the step, so Newton must converge to well
// below what the estimate is to resolve (a small fraction of RelTol) for the
// estimate to shrink like h^3 as the step does. I - d h J is kept while d h
// moves by less than 30 %, as in ode15s; a carried rate still decides one
// first-iteration convergence only.
constexpr SimplifiedNewton::Settings kNewtonSettings{.newtonTol = 0.05,
                                                     .newtonFirstTol = 0.05,
                                                     .refactorTolerance = 0.3,
                                                     .weightsFollowIterate = true,
                                                     .carriedRateDecidesOnce = true,
                                                     .solveByInverse = true};

constexpr double kPow = 1.0 / 3;        // 1 / (order + 1) of the local error
constexpr double kGamma = kTrBdf2Gamma;

class Ode23tb final : public Stepper, private StepperContext {
 public:
  std::string_view name() const override { return "ode23tb"; }

  void start(const Problem& problem, const ResolvedOptions& opt, const StepLimits& limits,
             double t0, const Vec& y0) override {
    bind(problem, opt, limits);
    const Eigen::Index n = y0.size();
    newton_.start(problem, opt, n, kNewtonSettings);
    for (Vec* v : {&f_, &yPrev_, &fPrev_, &yGa_, &fGa_, &yG_, &fG_, &yNew_, &fNew_, &psi_, &est_})
      v->resize(n);
    y_ = y0;
    yPrev_ = y0;
    thr_ = opt.absTol / opt.relTol;
    t_ = tPrev_ = t0;
    hPrev_ = 0;
    problem.f(t0, y0, f_);
    if (!f_.allFinite()) throw StepFailure{t0, kNonFiniteReason};
    fPrev_ = f_;
    havePrev_ = false;
    newton_.formJacobian(t0, y0, &f_);
    absh_ = initialStep(f_, y0, opt, t0, std::abs(limits.stop() - t0),
                        oneStepInitialTarget(opt.relTol, kPow));
  }

  void step() override {
    using Outcome = SimplifiedNewton::Outcome;
    auto stages = [&](double h, double tNew) {
      const double c = kTrBdf2D * h;
      if (!newton_.prepare(c)) return Outcome::kFailed;
      // Trapezoidal stage, predicted by the quadratic whose derivative runs
      // linearly through the last two f values of the previous step.
      const double tau = kGamma * h;
      yG_ = y_ + tau * f_;
      if (havePrev_) yG_ += (tau * tau / (2 * (1 - kGamma) * hPrev_)) * (f_ - fGa_);
      psi_ = y_ + c * f_;
      const Outcome outcome = newton_.solve(t_ + tau, psi_, y_, yG_, fG_);
      if (outcome != Outcome::kConverged) return outcome;
      // BDF2 stage, predicted by the cubic through the trapezoidal stage.
      hermiteCubic(1 / kGamma, kGamma * h, y_, f_, yG_, fG_, yNew_);
      psi_ = kTrBdf2A * yG_ - kTrBdf2B * y_;
      return newton_.solve(tNew, psi_, y_, yNew_, fNew_);
    };
    auto error = [&](double h) {
      trBdf2ErrorEstimate(h, f_, fG_, fNew_, est_);
      newton_.applyInverse(est_);
      return errorNorm(est_, y_, yNew_, thr_);
    };
    const ImplicitStepTaken taken =
        loop_.step(*problem_, *opt_, *limits_, newton_, t_, y_, absh_, stages, error);

    tPrev_ = t_;
    yPrev_.swap(y_);
    fPrev_.swap(f_);
    y_.swap(yNew_);
    f_.swap(fNew_);
    yGa_.swap(yG_);
    fGa_.swap(fG_);
    t_ = taken.tNew;
    hPrev_ = taken.h;
    havePrev_ = true;
  }

  double t() const override { return t_; }
  const Vec& y() const override { return y_; }
  double tPrev() const override { return tPrev_; }

  void interpolate(double tq, Vec& out) const override {
    // One cubic Hermite on each stage interval: C1 at the inner point, since
    // both pieces use f_gamma there, and across steps, since f_n+1 starts the
    // next step.
    const double s = (tq - tPrev_) / hPrev_;
    if (s <= kGamma)
      hermiteCubic(s / kGamma, kGamma * hPrev_, yPrev_, fPrev_, yGa_, fGa_, out);
    else
      hermiteCubic((s - kGamma) / (1 - kGamma), (1 - kGamma) * hPrev_, yGa_, fGa_, y_, f_, out);
  }

 private:
  SimplifiedNewton newton_;
  ImplicitStepLoop loop_{kPow};
  // Accepted step: (yPrev_, fPrev_) at tPrev_, (yGa_, fGa_) at its gamma point,
  // (y_, f_) at t_. Work of the step being taken: yG_, fG_, yNew_, fNew_.
  Vec y_, f_, yPrev_, fPrev_, yGa_, fGa_, yG_, fG_, yNew_, fNew_, psi_, est_;
  double t_ = 0, tPrev_ = 0, hPrev_ = 0, absh_ = 0, thr_ = 0;
  bool havePrev_ = false;
};

}  // namespace

std::unique_ptr<Stepper> makeOde23tb() { return std::make_unique<Ode23tb>(); }

}  // namespace qv::numeric
