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

#include "numeric/implicit_common.hpp"
#include "numeric/ivp_common.hpp"
#include "numeric/step_control.hpp"
#include "numeric/steppers.hpp"

namespace qv::numeric {

namespace {

constexpr double kPow = 1.0 / 3;        // 1 / (order + 1) of the local error
constexpr double kRejectFloor = 0.5;    // smallest shrink on a first rejection; later ones halve
constexpr double kNewtonShrink = 0.3;   // step factor after Newton fails with a fresh J
constexpr double kGamma = kTrBdf2Gamma;

class Ode23tb final : public Stepper {
 public:
  std::string_view name() const override { return "ode23tb"; }

  void start(const Problem& problem, const ResolvedOptions& opt, const StepLimits& limits,
             double t0, const Vec& y0) override {
    problem_ = &problem;
    opt_ = &opt;
    limits_ = &limits;
    const Eigen::Index n = y0.size();
    core_.start(problem, opt, n);
    for (Vec* v : {&f_, &yPrev_, &fPrev_, &yGa_, &fGa_, &yG_, &fG_, &yNew_, &fNew_, &psi_, &est_})
      v->resize(n);
    y_ = y0;
    yPrev_ = y0;
    thr_ = opt.absTol / opt.relTol;
    t_ = tPrev_ = t0;
    hPrev_ = 0;
    problem.f(t0, y0, f_);
    if (!allFinite(f_)) throw StepFailure{t0, kNonFinite};
    fPrev_ = f_;
    havePrev_ = false;
    core_.formJacobian(t0, y0, &f_);
    absh_ = initialStep(f_, y0, opt, t0, std::abs(limits.stop() - t0), kPow);
  }

  void step() override {
    using Outcome = ImplicitCore::Outcome;
    const double rtol = opt_->relTol;
    const double hmin = StepLimits::hmin(t_);
    bool last = false;
    double h = limits_->clip(t_, absh_, last);
    absh_ = std::abs(h);
    bool errorFailed = false;
    bool newtonFailed = false;
    double err = 0;
    double tNew = 0;
    for (;;) {
      tNew = last ? limits_->stop() : t_ + h;
      h = tNew - t_;
      const double c = kTrBdf2D * h;
      Outcome outcome = core_.prepare(c) ? Outcome::kConverged : Outcome::kFailed;
      if (outcome == Outcome::kConverged) {
        // Trapezoidal stage, predicted by the quadratic whose derivative runs
        // linearly through the last two f values of the previous step.
        const double tau = kGamma * h;
        yG_ = y_ + tau * f_;
        if (havePrev_) yG_ += (tau * tau / (2 * (1 - kGamma) * hPrev_)) * (f_ - fGa_);
        psi_ = y_ + c * f_;
        outcome = core_.solve(t_ + tau, psi_, y_, yG_, fG_);
      }
      if (outcome == Outcome::kConverged) {
        // BDF2 stage, predicted by the cubic through the trapezoidal stage.
        hermiteCubic(1 / kGamma, kGamma * h, y_, f_, yG_, fG_, yNew_);
        psi_ = kTrBdf2A * yG_ - kTrBdf2B * y_;
        outcome = core_.solve(tNew, psi_, y_, yNew_, fNew_);
      }
      if (outcome != Outcome::kConverged) {
        ++problem_->stats().failed;
        if (!core_.jacobianCurrent()) {
          core_.formJacobian(t_, y_, nullptr);
          continue;
        }
        if (absh_ <= hmin)
          throw StepFailure{t_, outcome == Outcome::kNonFinite ? kNonFinite : kTooSmallStep};
        newtonFailed = true;
        absh_ = std::max(hmin, kNewtonShrink * absh_);
        h = limits_->tdir() * absh_;
        last = false;
        continue;
      }

      trBdf2ErrorEstimate(h, f_, fG_, fNew_, est_);
      core_.applyInverse(est_);
      err = errorNorm(est_, y_, yNew_, thr_);
      if (err <= rtol) break;

      ++problem_->stats().failed;
      if (absh_ <= hmin) throw StepFailure{t_, std::isinf(err) ? kNonFinite : kTooSmallStep};
      absh_ = shrinkAfterRejection(absh_, err, rtol, kPow, kRejectFloor, !errorFailed, hmin);
      errorFailed = true;
      h = limits_->tdir() * absh_;
      last = false;
    }

    ++problem_->stats().steps;
    core_.stepAccepted();
    tPrev_ = t_;
    yPrev_.swap(y_);
    fPrev_.swap(f_);
    y_.swap(yNew_);
    f_.swap(fNew_);
    yGa_.swap(yG_);
    fGa_.swap(fG_);
    t_ = tNew;
    hPrev_ = h;
    havePrev_ = true;
    if (!errorFailed && !newtonFailed) absh_ = growAfterAcceptance(absh_, err, rtol, kPow);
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
  const Problem* problem_ = nullptr;
  const ResolvedOptions* opt_ = nullptr;
  const StepLimits* limits_ = nullptr;
  ImplicitCore core_;
  // Accepted step: (yPrev_, fPrev_) at tPrev_, (yGa_, fGa_) at its gamma point,
  // (y_, f_) at t_. Work of the step being taken: yG_, fG_, yNew_, fNew_.
  Vec y_, f_, yPrev_, fPrev_, yGa_, fGa_, yG_, fG_, yNew_, fNew_, psi_, est_;
  double t_ = 0, tPrev_ = 0, hPrev_ = 0, absh_ = 0, thr_ = 0;
  bool havePrev_ = false;
};

}  // namespace

std::unique_ptr<Stepper> makeOde23tb() { return std::make_unique<Ode23tb>(); }

}  // namespace qv::numeric
