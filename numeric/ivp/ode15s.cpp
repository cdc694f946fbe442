// ode15s: the variable-order (1..5) numerical differentiation formulas in
// quasi-constant step size form with simplified Newton iterations, after
// Shampine & Reichelt (1997) and Klopfenstein (1971).
//
// Work policy (the one simplified Newton, simplified_newton.hpp): the Jacobian
// is formed at the start and again only when Newton fails while it is stale
// (formed before the last accepted step); I - cJ is re-formed after a new J,
// when c = h/alpha_k has moved by more than kLuTolerance, or when Newton fails
// on a matrix factored for another c. Each Newton iteration costs one
// f-evaluation; none is spent beyond them. Every attempt that is not accepted
// (error test or Newton failure) counts as failed.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "numeric/core/weighted_norm.hpp"
#include "numeric/ivp/ndf_coefficients.hpp"
#include "numeric/ivp/ode15s_internal.hpp"
#include "numeric/ivp/simplified_newton.hpp"
#include "numeric/ivp/step_size_rules.hpp"
#include "numeric/ivp/stepper_factories.hpp"

namespace qv::numeric {

namespace {

using ndf::kMaxOrder;
using Outcome = SimplifiedNewton::Outcome;

constexpr double kInitialPow = 0.5;        // the first step is taken at order 1
constexpr double kNewtonShrink = 0.3;      // step factor after a Newton failure with a current J
constexpr double kLuTolerance = 0.3;       // relative change of h/alpha that re-forms I - cJ
constexpr double kBiasSame = 1.2;          // step-ratio bias of the current order (Gear)
constexpr double kBiasLower = 1.3;         // of the order below: prefer not to drop
constexpr double kBiasHigher = 1.4;        // of the order above: raising is riskiest
constexpr double kMinRatio = 0.1;          // a failed step shrinks by at most this factor
constexpr double kMaxRatio = 10;           // an accepted step grows by at most this factor
constexpr double kLaterFailShrink = 0.5;   // second and later error failures of one step
constexpr const char* kNewtonFailed =
    "the Newton iteration does not converge even at the smallest step size allowed";

class Ode15s final : public Stepper, private StepperContext {
 public:
  explicit Ode15s(int maxOrder) : maxOrder_(maxOrder) {}

  std::string_view name() const override { return "ode15s"; }

  void start(const Problem& problem, const ResolvedOptions& opt, const StepLimits& limits,
             double t0, const Vec& y0) override {
    bind(problem, opt, limits);
    const Eigen::Index n = y0.size();
    y_ = y0;
    for (Vec* v : {&yPrev_, &yNew_, &y0_, &psi_, &d_, &fCur_, &tmp_}) v->resize(n);
    D_.setZero(n, kMaxOrder + 2);
    work_.resize(n, kMaxOrder);
    newton_.start(problem, opt, n,
                  {.refactorTolerance = kLuTolerance,
                   .weightsFollowIterate = false,
                   .carriedRateDecidesOnce = false});
    t_ = tPrev_ = t0;
    thr_ = opt.absTol / opt.relTol;
    problem.f(t0, y0, fCur_);
    if (!fCur_.allFinite()) throw StepFailure{t0, kNonFiniteReason};
    fCurValid_ = true;
    formJacobian();

    absh_ = initialStep(fCur_, y0, opt, t0, std::abs(limits.stop() - t0),
                        oneStepInitialTarget(opt.relTol, kInitialPow));
    abshD_ = absh_;
    // The differences start from the order-1 history y_{-1} = y0 - h f0.
    D_.col(0) = (limits.tdir() * absh_) * fCur_;
    k_ = kLast_ = 1;
    hLast_ = 0;
    nConst_ = 0;
  }

  void step() override {
    OdeStats& stats = problem_->stats();
    const double rtol = opt_->relTol;
    const double hmin = StepLimits::hmin(t_);
    bool last = false;
    setStep(std::abs(limits_->clip(t_, absh_, last)));

    int errorFails = 0;
    double err = 0;
    double tNew = 0;
    double h = 0;
    for (;;) {
      const StepLimits::Attempt a = limits_->attempt(t_, limits_->tdir() * absh_, last);
      tNew = a.end;
      h = a.h;
      const double c = h / ndf::alpha(k_);
      predict();

      const Outcome outcome = newton_.prepare(c)
                                  ? newton_.solveCorrection(tNew, psi_, y_, y0_, d_, yNew_)
                                  : Outcome::kFailed;
      if (outcome != Outcome::kConverged) {
        ++stats.failed;
        switch (newton_.recover()) {
          case SimplifiedNewton::Recovery::kRefactor:
            break;
          case SimplifiedNewton::Recovery::kNewJacobian:
            formJacobian();
            break;
          case SimplifiedNewton::Recovery::kShrinkStep:
            if (absh_ <= hmin)
              throw StepFailure{t_, outcome == Outcome::kNonFinite ? kNonFiniteReason : kNewtonFailed};
            setStep(std::max(hmin, kNewtonShrink * absh_));
            last = false;
            break;
        }
        continue;
      }

      err = ndf::errorConstant(k_) * errorNorm(d_, y_, yNew_, thr_);
      if (err <= rtol) break;

      ++stats.failed;
      if (absh_ <= hmin) throw StepFailure{t_, std::isinf(err) ? kNonFiniteReason : kTooSmallStepReason};
      ++errorFails;
      double absh = absh_;
      if (errorFails == 1) {
        absh = absh_ * std::max(kMinRatio, std::pow(rtol / err, 1.0 / (k_ + 1)) / kBiasSame);
        if (k_ > 1) {
          // Order k-1 judged on the same step: its estimate uses ∇^k y_{n+1}.
          tmp_ = D_.col(k_ - 1) + d_;
          const double errLower = ndf::errorConstant(k_ - 1) * errorNorm(tmp_, y_, yNew_, thr_);
          const double abshLower =
              absh_ * std::max(kMinRatio, std::pow(rtol / errLower, 1.0 / k_) / kBiasLower);
          if (abshLower > absh) {
            absh = std::min(absh_, abshLower);
            --k_;
          }
        }
      } else {
        absh = kLaterFailShrink * absh_;
        if (k_ > 1) --k_;
      }
      setStep(std::max(hmin, absh));
      last = false;
    }

    ++stats.steps;
    acceptDifferences();
    tPrev_ = t_;
    t_ = tNew;
    hLast_ = h;
    kLast_ = k_;
    yPrev_.swap(y_);
    y_.swap(yNew_);
    fCurValid_ = false;
    newton_.stepAccepted();
    if (++nConst_ >= k_ + 1) chooseStepAndOrder(err);
  }

  double t() const override { return t_; }
  const Vec& y() const override { return y_; }
  double tPrev() const override { return tPrev_; }

  void interpolate(double tq, Vec& out) const override {
    const auto w = ndf::interpolationWeights(kLast_, (tq - t_) / hLast_);
    out = y_;
    for (int m = 1; m <= kLast_; ++m) out.noalias() += w[m] * D_.col(m - 1);
  }

 private:
  // J at the start of the step, from f there when finite differences need it.
  void formJacobian() {
    if (!problem_->hasJacobian() && !fCurValid_) {
      problem_->f(t_, y_, fCur_);
      fCurValid_ = true;
    }
    newton_.formJacobian(t_, y_, fCurValid_ ? &fCur_ : nullptr);
  }

  // Makes absh the step of the difference grid, rescaling the differences the
  // next step uses; any change restarts the count of steps at constant h.
  void setStep(double absh) {
    if (absh != abshD_) {
      const ndf::Square M = ndf::rescaleMatrix(k_, absh / abshD_);
      work_.leftCols(k_).setZero();
      for (int j = 0; j < k_; ++j)
        for (int m = 0; m < k_; ++m) work_.col(j) += M(j, m) * D_.col(m);
      D_.leftCols(k_) = work_.leftCols(k_);
      abshD_ = absh;
      nConst_ = 0;
    }
    absh_ = absh;
  }

  // Predictor y0 = sum_{m=0..k} ∇^m y_n and the history term
  // psi = sum_{m=1..k} gamma_m ∇^m y_n / alpha_k of the corrector, which
  // Newton solves for d = y_{n+1} - y0 in d = c f(tNew, y0 + d) - psi.
  void predict() {
    y0_ = y_;
    psi_.setZero();
    for (int m = 1; m <= k_; ++m) {
      y0_ += D_.col(m - 1);
      psi_ += ndf::gammaK(m) * D_.col(m - 1);
    }
    psi_ /= ndf::alpha(k_);
  }

  // After an accepted step of order k: ∇^{k+1} y_{n+1} = d, ∇^{k+2} y_{n+1} =
  // d - ∇^{k+1} y_n, and ∇^j y_{n+1} = ∇^j y_n + ∇^{j+1} y_{n+1} below.
  void acceptDifferences() {
    D_.col(k_ + 1) = d_ - D_.col(k_);
    D_.col(k_) = d_;
    for (int j = k_ - 1; j >= 0; --j) D_.col(j) += D_.col(j + 1);
  }

  // After k+1 steps at constant h and order k, every difference up to
  // ∇^{k+2} y_{n+1} belongs to the present grid: compare the step each of the
  // orders k-1, k, k+1 would allow and take the largest, if it is larger.
  void chooseStepAndOrder(double err) {
    const double rtol = opt_->relTol;
    auto allowed = [&](double e, int order, double bias) {
      return absh_ / std::max(1 / kMaxRatio, bias * std::pow(e / rtol, 1.0 / (order + 1)));
    };
    double best = allowed(err, k_, kBiasSame);
    int order = k_;
    if (k_ > 1) {
      tmp_ = D_.col(k_ - 1);
      const double e = ndf::errorConstant(k_ - 1) * errorNorm(tmp_, yPrev_, y_, thr_);
      const double a = allowed(e, k_ - 1, kBiasLower);
      if (a > best) {
        best = a;
        order = k_ - 1;
      }
    }
    if (k_ < maxOrder_) {
      tmp_ = D_.col(k_ + 1);
      const double e = ndf::errorConstant(k_ + 1) * errorNorm(tmp_, yPrev_, y_, thr_);
      const double a = allowed(e, k_ + 1, kBiasHigher);
      if (a > best) {
        best = a;
        order = k_ + 1;
      }
    }
    best = std::min(best, limits_->hmax());
    if (best > absh_) {
      absh_ = best;  // the differences are rescaled when the next step starts
      k_ = order;
      nConst_ = 0;
    }
  }

  Mat D_;     // column m-1 holds ∇^m y_n, m = 1..kMaxOrder+2, on a grid of step abshD_
  Mat work_;  // rescaled differences
  SimplifiedNewton newton_;
  Vec y_, yPrev_, yNew_, y0_, psi_, d_, fCur_, tmp_;
  double t_ = 0, tPrev_ = 0, hLast_ = 0, absh_ = 0, abshD_ = 0, thr_ = 0;
  int maxOrder_ = kMaxOrder;
  int k_ = 1, kLast_ = 1, nConst_ = 0;
  bool fCurValid_ = false;  // fCur_ = f(t_, y_)
};

}  // namespace

std::unique_ptr<Stepper> makeOde15s() { return std::make_unique<Ode15s>(kMaxOrder); }

std::unique_ptr<Stepper> makeOde15sWithMaxOrder(int maxOrder) {
  if (maxOrder < 1 || maxOrder > kMaxOrder)
    throw std::invalid_argument("makeOde15sWithMaxOrder: order " + std::to_string(maxOrder) +
                                " is outside 1.." + std::to_string(kMaxOrder));
  return std::make_unique<Ode15s>(maxOrder);
}

}  // namespace qv::numeric
