// The explicit Runge-Kutta stepper shared by ode45 and ode23: stages from the
// tableau, local extrapolation, the weighted max-norm error test against
// RelTol, and the step-size rules of Shampine & Reichelt (1997).
#include "numeric/ivp/rk_tableaus.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "numeric/core/weighted_norm.hpp"
#include "numeric/ivp/step_size_rules.hpp"
#include "numeric/ivp/stepper_factories.hpp"

namespace qv::numeric {

namespace {


class ExplicitRk final : public Stepper, private StepperContext {
 public:
  explicit ExplicitRk(const RkTableau& tab) : tab_(tab) {}

  std::string_view name() const override { return tab_.name; }
  int defaultRefine() const override { return tab_.defaultRefine; }

  void start(const Problem& problem, const ResolvedOptions& opt, const StepLimits& limits,
             double t0, const Vec& y0) override {
    bind(problem, opt, limits);
    const Eigen::Index n = y0.size();
    K_.assign(static_cast<std::size_t>(tab_.stages), Vec(n));
    y_ = y0;
    yPrev_ = y0;
    yNew_.resize(n);
    yTmp_.resize(n);
    err_.resize(n);
    t_ = tPrev_ = t0;
    hLast_ = 0;
    thr_ = opt.absTol / opt.relTol;
    Vec& f0 = K_[0];
    problem.f(t0, y0, f0);
    if (!f0.allFinite()) throw StepFailure{t0, kNonFiniteReason};
    fresh_ = true;
    absh_ = initialStep(f0, y0, opt, t0, std::abs(limits.stop() - t0),
                        oneStepInitialTarget(opt.relTol, tab_.pow));
  }

  void step() override {
    const int s = tab_.stages;
    if (!fresh_) K_[0].swap(K_[static_cast<std::size_t>(s - 1)]);  // FSAL
    fresh_ = false;
    const double rtol = opt_->relTol;
    const double hmin = StepLimits::hmin(t_);
    bool last = false;
    double h = limits_->clip(t_, absh_, last);
    absh_ = std::abs(h);
    bool noFailed = true;
    double err = 0;
    double tNew = 0;
    for (;;) {
      tNew = last ? limits_->stop() : t_ + h;
      h = tNew - t_;
      for (int i = 1; i < s; ++i) {
        combine(y_.data(), h, tab_.a[static_cast<std::size_t>(i)].data(), i, yTmp_.data());
        const double ti = (i == s - 1) ? tNew : t_ + tab_.c[i] * h;
        if (i == s - 1) yNew_ = yTmp_;
        problem_->f(ti, yTmp_, K_[static_cast<std::size_t>(i)]);
      }
      combine(nullptr, h, tab_.e.data(), s, err_.data());
      err = errorNorm(err_, y_, yNew_, thr_);
      if (err <= rtol) break;

      ++problem_->stats().failed;
      if (absh_ <= hmin) throw StepFailure{t_, std::isinf(err) ? kNonFiniteReason : kTooSmallStepReason};
      absh_ = shrinkAfterRejection(absh_, err, rtol, tab_.pow, tab_.firstRejectFloor, noFailed, hmin);
      noFailed = false;
      h = limits_->tdir() * absh_;
      last = false;
    }
    ++problem_->stats().steps;
    tPrev_ = t_;
    yPrev_.swap(y_);
    y_ = yNew_;
    t_ = tNew;
    hLast_ = h;
    if (noFailed) absh_ = growAfterAcceptance(absh_, err, rtol, tab_.pow);
  }

  double t() const override { return t_; }
  const Vec& y() const override { return y_; }
  double tPrev() const override { return tPrev_; }

  void interpolate(double tq, Vec& out) const override {
    const double s = (tq - tPrev_) / hLast_;
    out = yPrev_;
    for (int i = 0; i < tab_.stages; ++i) {
      double w = 0;
      for (int k = tab_.interpDegree - 1; k >= 0; --k) w = (w + tab_.interp[i][k]) * s;
      if (w != 0) out.noalias() += (hLast_ * w) * K_[static_cast<std::size_t>(i)];
    }
  }

 private:
  // out = base + h sum_{j < m} coef_j K_j, or without base when it is null;
  // plain loops over the components, skipping zero coefficients.
  void combine(const double* base, double h, const double* coef, int m, double* __restrict out) const {
    const Eigen::Index n = y_.size();
    if (base)
      std::copy(base, base + n, out);
    else
      std::fill(out, out + n, 0.0);
    for (int j = 0; j < m; ++j) {
      if (coef[j] == 0) continue;
      const double w = h * coef[j];
      const double* __restrict k = K_[static_cast<std::size_t>(j)].data();
      for (Eigen::Index q = 0; q < n; ++q) out[q] += w * k[q];
    }
  }

  const RkTableau& tab_;
  std::vector<Vec> K_;  // stage derivatives
  Vec y_, yPrev_, yNew_, yTmp_, err_;
  double t_ = 0, tPrev_ = 0, hLast_ = 0, absh_ = 0, thr_ = 0;
  bool fresh_ = true;
};

}  // namespace

std::unique_ptr<Stepper> makeOde45() { return std::make_unique<ExplicitRk>(kDormandPrince45); }
std::unique_ptr<Stepper> makeOde23() { return std::make_unique<ExplicitRk>(kBogackiShampine23); }

}  // namespace qv::numeric
