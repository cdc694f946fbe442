// ode23s: the modified Rosenbrock (2,3) pair of Shampine & Reichelt (1997), a
// linearly implicit W-method for stiff problems. The order-2 result advances
// the solution, the order-3 companion estimates its error; the Jacobian and
// the time derivative of f are formed anew at every step. df/dt comes from
// the system when it has one (no evaluation of f), else from a forward
// difference in t whose increment follows the step attempted. Without an
// analytic Jacobian, J is taken by central differences (numjac.hpp): the
// error estimate needs J accurate to more than a forward difference gives.
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "numeric/core/iteration_matrix.hpp"
#include "numeric/core/numjac.hpp"
#include "numeric/core/weighted_norm.hpp"
#include "numeric/ivp/step_size_rules.hpp"
#include "numeric/ivp/stepper_factories.hpp"

namespace qv::numeric {

namespace {

constexpr double kD =
    1 / (2 + std::numbers::sqrt2);                // W = I - h d J; this d makes order 2 L-stable
constexpr double kE32 = 6 + std::numbers::sqrt2;  // third stage: makes ynew + e order 3
constexpr double kOneMinus2d = 1 - 2 * kD;        // normalises the interpolant's weights
const double kSqrtEps =
    std::sqrt(std::numeric_limits<double>::epsilon());  // relative increment in t
constexpr double kPow = 1.0 / 3;                        // 1 / (order of the error estimate + 1)
constexpr double kFirstRejectFloor = 0.5;   // smallest shrink factor on a step's first rejection
constexpr const char* kJacobianNonFinite = "the Jacobian is not finite (NaN or Inf)";

class Ode23s final : public Stepper, private StepperContext {
 public:
  std::string_view name() const override { return "ode23s"; }

  void start(const Problem& problem, const ResolvedOptions& opt, const StepLimits& limits,
             double t0, const Vec& y0) override {
    bind(problem, opt, limits);
    const Eigen::Index n = y0.size();
    y_ = y0;
    yPrev_ = y0;
    for (Vec* v : {&yNew_, &f0_, &f1_, &f2_, &k1_, &k2_, &k3_, &T_, &fTmp_, &rhs_, &err_})
      v->resize(n);
    J_.resize(n, n);
    W_ = IterationMatrix::direct(n);
    if (problem.hasJacobian())
      numJac_.reset();
    else
      numJac_.emplace(n);
    t_ = tPrev_ = t0;
    hLast_ = 0;
    thr_ = opt.absTol / opt.relTol;
    problem.f(t0, y0, f0_);
    if (!f0_.allFinite()) throw StepFailure{t0, kNonFiniteReason};
    absh_ = initialStep(f0_, y0, opt, t0, std::abs(limits.stop() - t0),
                        oneStepInitialTarget(opt.relTol, kPow));
  }

  void step() override {
    OdeStats& stats = problem_->stats();
    const double rtol = opt_->relTol;
    const double hmin = StepLimits::hmin(t_);
    bool last = false;
    double h = limits_->clip(t_, absh_, last);
    absh_ = std::abs(h);

    // J once per step point, kept through rejections; T likewise when the
    // system gives it.
    if (problem_->hasJacobian())
      problem_->jacobian(t_, y_, J_);
    else {
      numJac_->compute(problem_->rhs(), t_, y_, f0_, thr_, J_);
      ++problem_->stats().jacobians;
    }
    if (!J_.allFinite()) throw StepFailure{t_, kJacobianNonFinite};
    tdelT_ = 0;
    if (problem_->hasDfdt()) problem_->dfdt(t_, y_, T_);

    bool noFailed = true;
    double err = 0;
    double tNew = 0;
    for (;;) {
      const StepLimits::Attempt a = limits_->attempt(t_, h, last);
      tNew = a.end;
      h = a.h;
      if (!problem_->hasDfdt()) timeDerivative(std::abs(h));
      const bool factored = W_.factor(J_, h * kD, stats.lus);
      if (factored) {
        attempt(h, tNew);
        err = errorNorm(err_, y_, yNew_, thr_);
        if (err <= rtol) break;
      }

      ++stats.failed;
      if (absh_ <= hmin)
        throw StepFailure{t_, factored && std::isinf(err) ? kNonFiniteReason : kTooSmallStepReason};
      // A singular W halves the step like a later rejection.
      absh_ = shrinkAfterRejection(absh_, err, rtol, kPow, kFirstRejectFloor, noFailed && factored, hmin);
      noFailed = false;
      h = limits_->tdir() * absh_;
      last = false;
    }
    ++stats.steps;
    tPrev_ = t_;
    yPrev_.swap(y_);
    y_ = yNew_;
    f0_ = f2_;  // FSAL
    t_ = tNew;
    hLast_ = h;
    if (noFailed) absh_ = growAfterAcceptance(absh_, err, rtol, kPow);
  }

  double t() const override { return t_; }
  const Vec& y() const override { return y_; }
  double tPrev() const override { return tPrev_; }

  void interpolate(double tq, Vec& out) const override {
    // Written so that s = 1 gives w1 = 0 and w2 = h exactly: the end is ynew.
    const double s = (tq - tPrev_) / hLast_;
    const double w1 = hLast_ * (s * (1 - s) / kOneMinus2d);
    const double w2 = hLast_ * (s * (s - 2 * kD) / kOneMinus2d);
    out = yPrev_;
    out.noalias() += w1 * k1_;
    out.noalias() += w2 * k2_;
  }

 private:
  // T = df/dt at (t, y) by a forward difference in the direction of
  // integration (f may jump in t; the difference must look into the step),
  // the increment at most the step absh being attempted. Evaluates f only
  // when the increment differs from the one T was taken with in this step.
  void timeDerivative(double absh) {
    const double tdir = limits_->tdir();
    const double scale = std::max(std::abs(t_), std::abs(t_ + tdir * absh));
    const double tdel = (t_ + tdir * std::min(kSqrtEps * scale, absh)) - t_;
    if (tdel == tdelT_) return;
    problem_->f(t_ + tdel, y_, fTmp_);
    T_ = (fTmp_ - f0_) / tdel;
    tdelT_ = tdel;
  }

  // The stages for step h with W = I - h d J factored; fills yNew_, f2_, err_.
  void attempt(double h, double tNew) {
    OdeStats& stats = problem_->stats();
    const double hd = h * kD;
    rhs_ = f0_;
    rhs_.noalias() += hd * T_;
    W_.solve(rhs_, k1_, stats.solves);
    yNew_ = y_;
    yNew_.noalias() += (0.5 * h) * k1_;
    problem_->f(t_ + 0.5 * h, yNew_, f1_);
    rhs_ = f1_ - k1_;
    W_.solve(rhs_, k2_, stats.solves);
    k2_ += k1_;
    yNew_ = y_;
    yNew_.noalias() += h * k2_;
    problem_->f(tNew, yNew_, f2_);
    rhs_ = f2_;
    rhs_.noalias() -= kE32 * (k2_ - f1_);
    rhs_.noalias() -= 2 * (k1_ - f0_);
    rhs_.noalias() += hd * T_;
    W_.solve(rhs_, k3_, stats.solves);
    err_ = k1_;
    err_.noalias() -= 2 * k2_;
    err_ += k3_;
    err_ *= h / 6;
  }

  std::optional<CentralNumJac> numJac_;
  IterationMatrix W_;
  Mat J_;
  Vec y_, yPrev_, yNew_, f0_, f1_, f2_, k1_, k2_, k3_, T_, fTmp_, rhs_, err_;
  double t_ = 0, tPrev_ = 0, hLast_ = 0, absh_ = 0, thr_ = 0;
  double tdelT_ = 0;  // the increment T_ was taken with in this step; 0: none yet
};

}  // namespace

std::unique_ptr<Stepper> makeOde23s() { return std::make_unique<Ode23s>(); }

}  // namespace qv::numeric
