// ode15s: the variable-order (1..5) numerical differentiation formulas in
// quasi-constant step size form with simplified Newton iterations, after
// Shampine & Reichelt (1997) and Klopfenstein (1971).
//
// Work policy: the Jacobian is formed at the start and again only when Newton
// fails while it is stale (formed before the last accepted step); I - cJ is
// re-formed after a new J, when c = h/alpha_k has moved by more than
// kLuTolerance, or when Newton fails on a matrix factored for another c. Each
// Newton iteration costs one f-evaluation; none is spent beyond them. Every
// attempt that is not accepted (error test or Newton failure) counts as failed.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "numeric/iteration_matrix.hpp"
#include "numeric/ivp_common.hpp"
#include "numeric/ndf_coefficients.hpp"
#include "numeric/numjac.hpp"
#include "numeric/steppers.hpp"

namespace qv::numeric {

namespace {

using ndf::kMaxOrder;

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kInitialPow = 0.5;        // the first step is taken at order 1
constexpr int kMaxNewtonIter = 4;          // iterations before the step is declared a failure
constexpr double kNewtonTol = 0.5;         // converged: estimated iteration error below this * RelTol
constexpr double kNewtonFirstTol = 0.05;   // the same after one iteration, with a rate carried over
constexpr double kRateFail = 0.9;          // a contraction no better than this is too slow
constexpr double kRateDecay = 0.9;         // a carried rate is trusted down to this fraction of itself
constexpr double kTinyCorrection = 100 * kEps;  // relative size of a correction that is roundoff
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

enum class Newton { kConverged, kTooSlow, kNonFinite };

class Ode15s final : public Stepper {
 public:
  std::string_view name() const override { return "ode15s"; }

  void start(const Problem& problem, const ResolvedOptions& opt, const StepLimits& limits,
             double t0, const Vec& y0) override {
    problem_ = &problem;
    opt_ = &opt;
    limits_ = &limits;
    const Eigen::Index n = y0.size();
    y_ = y0;
    for (Vec* v : {&yPrev_, &yNew_, &y0_, &psi_, &d_, &f_, &fCur_, &rhs_, &del_, &tmp_, &invWt_})
      v->resize(n);
    D_.setZero(n, kMaxOrder + 2);
    work_.resize(n, kMaxOrder);
    J_.resize(n, n);
    lu_ = IterationMatrix(n);
    if (problem.hasJacobian())
      numJac_.reset();
    else
      numJac_.emplace(static_cast<int>(n));
    t_ = tPrev_ = t0;
    thr_ = opt.absTol / opt.relTol;
    problem.f(t0, y0, fCur_);
    if (!allFinite(fCur_)) throw StepFailure{t0, kNonFinite};
    fCurValid_ = true;
    formJacobian();

    absh_ = initialStep(fCur_, y0, opt, t0, std::abs(limits.stop() - t0), kInitialPow);
    abshD_ = absh_;
    // The differences start from the order-1 history y_{-1} = y0 - h f0.
    D_.col(0) = (limits.tdir() * absh_) * fCur_;
    k_ = kLast_ = 1;
    hLast_ = 0;
    nConst_ = 0;
    havRate_ = false;
    rate_ = 0;
  }

  void step() override {
    OdeStats& stats = problem_->stats();
    const double rtol = opt_->relTol;
    const double hmin = StepLimits::hmin(t_);
    bool last = false;
    setStep(std::abs(limits_->clip(t_, absh_, last)));
    for (Eigen::Index i = 0; i < y_.size(); ++i) invWt_[i] = 1 / std::max(std::abs(y_[i]), thr_);
    const double minNorm = kTinyCorrection * weighted(y_);

    int errorFails = 0;
    double err = 0;
    double tNew = 0;
    double h = 0;
    for (;;) {
      tNew = last ? limits_->stop() : t_ + limits_->tdir() * absh_;
      h = tNew - t_;
      const double c = h / ndf::alpha(k_);
      predict();

      Newton outcome = Newton::kTooSlow;
      if (!luValid_ || std::abs(c / lu_.c() - 1) > kLuTolerance) {
        luValid_ = lu_.factor(J_, c, stats);
        havRate_ = false;
      }
      if (luValid_) outcome = solveCorrection(tNew, c, minNorm);

      if (outcome != Newton::kConverged) {
        ++stats.failed;
        if (luValid_ && lu_.c() != c) {
          luValid_ = false;  // retry with I - cJ at the present c
        } else if (!jCurrent_) {
          formJacobian();
        } else {
          if (absh_ <= hmin)
            throw StepFailure{t_, outcome == Newton::kNonFinite ? kNonFinite : kNewtonFailed};
          setStep(std::max(hmin, kNewtonShrink * absh_));
          last = false;
        }
        continue;
      }

      err = ndf::errorConstant(k_) * errorNorm(d_, y_, yNew_, thr_);
      if (err <= rtol) break;

      ++stats.failed;
      if (absh_ <= hmin) throw StepFailure{t_, std::isinf(err) ? kNonFinite : kTooSmallStep};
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
    jCurrent_ = false;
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
  double weighted(const Vec& v) const { return (v.cwiseAbs().cwiseProduct(invWt_)).maxCoeff(); }

  void formJacobian() {
    if (problem_->hasJacobian()) {
      problem_->jacobian(t_, y_, J_);
    } else {
      if (!fCurValid_) {
        problem_->f(t_, y_, fCur_);
        fCurValid_ = true;
      }
      numJac_->compute(*problem_, t_, y_, fCur_, thr_, J_);
    }
    jCurrent_ = true;
    luValid_ = false;
    havRate_ = false;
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
  // psi = sum_{m=1..k} gamma_m ∇^m y_n / alpha_k of the corrector.
  void predict() {
    y0_ = y_;
    psi_.setZero();
    for (int m = 1; m <= k_; ++m) {
      y0_ += D_.col(m - 1);
      psi_ += ndf::gammaK(m) * D_.col(m - 1);
    }
    psi_ /= ndf::alpha(k_);
  }

  // Simplified Newton for d = y_{n+1} - y0 in d = c f(tNew, y0 + d) - psi.
  // I - cJ may have been factored for a nearby c; the correction is then
  // scaled so that the stiff and non-stiff parts contract alike.
  Newton solveCorrection(double tNew, double c, double minNorm) {
    OdeStats& stats = problem_->stats();
    const double tol = kNewtonTol * opt_->relTol;
    const double ratio = c / lu_.c();
    const double scale = 2 / (1 + ratio);
    yNew_ = y0_;
    d_.setZero();
    if (!havRate_) rate_ = 0;
    double oldNorm = 0;
    for (int iter = 1; iter <= kMaxNewtonIter; ++iter) {
      problem_->f(tNew, yNew_, f_);
      if (!allFinite(f_)) return Newton::kNonFinite;
      rhs_ = c * f_ - psi_ - d_;
      lu_.solve(rhs_, del_, stats);
      if (ratio != 1) del_ *= scale;
      const double newNorm = weighted(del_);
      if (!std::isfinite(newNorm)) return Newton::kNonFinite;
      d_ += del_;
      yNew_ = y0_ + d_;
      if (newNorm <= minNorm) return Newton::kConverged;
      if (iter == 1) {
        if (havRate_ && newNorm * rate_ / (1 - rate_) <= kNewtonFirstTol * opt_->relTol)
          return Newton::kConverged;
      } else {
        if (newNorm > kRateFail * oldNorm) return Newton::kTooSlow;
        rate_ = std::max(kRateDecay * rate_, newNorm / oldNorm);
        havRate_ = true;
        const double errIter = newNorm * rate_ / (1 - rate_);
        if (errIter <= tol) return Newton::kConverged;
        if (iter == kMaxNewtonIter || errIter * std::pow(rate_, kMaxNewtonIter - iter) > tol)
          return Newton::kTooSlow;
      }
      oldNorm = newNorm;
    }
    return Newton::kTooSlow;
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
    if (k_ < kMaxOrder) {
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

  const Problem* problem_ = nullptr;
  const ResolvedOptions* opt_ = nullptr;
  const StepLimits* limits_ = nullptr;
  Mat D_;     // column m-1 holds ∇^m y_n, m = 1..kMaxOrder+2, on a grid of step abshD_
  Mat work_;  // rescaled differences
  Mat J_;
  IterationMatrix lu_;
  std::optional<NumJac> numJac_;
  Vec y_, yPrev_, yNew_, y0_, psi_, d_, f_, fCur_, rhs_, del_, tmp_, invWt_;
  double t_ = 0, tPrev_ = 0, hLast_ = 0, absh_ = 0, abshD_ = 0, thr_ = 0, rate_ = 0;
  int k_ = 1, kLast_ = 1, nConst_ = 0;
  bool jCurrent_ = false, luValid_ = false, havRate_ = false, fCurValid_ = false;
};

}  // namespace

std::unique_ptr<Stepper> makeOde15s() { return std::make_unique<Ode15s>(); }

}  // namespace qv::numeric
