// The simplified Newton iteration shared by ode15s, ode23t and ode23tb.
#include "numeric/ivp/simplified_newton.hpp"

#include <algorithm>
#include <cmath>

#include "numeric/core/weighted_norm.hpp"

namespace qv::numeric {

void SimplifiedNewton::start(const Problem& problem, const ResolvedOptions& opt, Eigen::Index n,
                             Settings settings) {
  problem_ = &problem;
  opt_ = &opt;
  settings_ = settings;
  thr_ = opt.absTol / opt.relTol;
  J_.resize(n, n);
  if (problem.hasJacobian())
    numJac_.reset();
  else
    numJac_.emplace(n);
  M_ = IterationMatrix(n, settings.solveByInverse);
  for (Vec* v : {&fTmp_, &rhs_, &du_, &a_, &w_, &fScale_}) v->resize(n);
  c_ = 0;
  luValid_ = false;
  jacCurrent_ = false;
  rate_ = 0;
  haveRate_ = false;
}

void SimplifiedNewton::formJacobian(double t, const Vec& y, const Vec* fy) {
  if (problem_->hasJacobian()) {
    problem_->jacobian(t, y, J_);
  } else {
    if (!fy) {
      problem_->f(t, y, fTmp_);
      fy = &fTmp_;
    }
    numJac_->compute(problem_->rhs(), t, y, *fy, thr_, J_);
    ++problem_->stats().jacobians;
  }
  jacCurrent_ = true;
  luValid_ = false;
  haveRate_ = false;
}

bool SimplifiedNewton::prepare(double c) {
  c_ = c;
  if (luValid_) {
    const double tol = settings_.refactorTolerance;
    const bool keep = tol == 0 ? c == M_.c() : !(std::abs(c / M_.c() - 1) > tol);
    if (keep) return true;
  }
  luValid_ = M_.factor(J_, c, problem_->stats().lus);
  if (!settings_.carriedRateDecidesOnce) haveRate_ = false;
  return luValid_;
}

SimplifiedNewton::Recovery SimplifiedNewton::recover() {
  if (luValid_ && M_.c() != c_) {
    luValid_ = false;
    return Recovery::kRefactor;
  }
  return jacCurrent_ ? Recovery::kShrinkStep : Recovery::kNewJacobian;
}

SimplifiedNewton::Outcome SimplifiedNewton::solve(double t, const Vec& psi, const Vec& yRef, Vec& y,
                                                  Vec& fy) {
  const Outcome outcome = iterate(t, psi, yRef, nullptr, y, y);
  if (outcome == Outcome::kConverged) fy = (y - psi) / c_;
  return outcome;
}

SimplifiedNewton::Outcome SimplifiedNewton::solveCorrection(double t, const Vec& psi,
                                                            const Vec& yRef, const Vec& base,
                                                            Vec& d, Vec& y) {
  a_ = -psi;
  d.setZero();
  y = base;
  return iterate(t, a_, yRef, &base, d, y);
}

SimplifiedNewton::Outcome SimplifiedNewton::iterate(double t, const Vec& a, const Vec& yRef,
                                                    const Vec* base, Vec& u, Vec& y) {
  OdeStats& stats = problem_->stats();
  const double minNorm = kRoundoff * weightedMaxNorm(yRef, yRef, thr_);
  const double target = settings_.newtonTol * opt_->relTol;
  const double ratio = c_ / M_.c();
  const double scale = 2 / (1 + ratio);
  if (!settings_.weightsFollowIterate)
    for (Eigen::Index i = 0; i < yRef.size(); ++i) w_[i] = std::max(std::abs(yRef[i]), thr_);
  double oldNorm = 0;
  double oldResidual = 0;
  for (int iter = 1; iter <= kMaxIterations; ++iter) {
    problem_->f(t, y, fTmp_);
    if (!fTmp_.allFinite()) return Outcome::kNonFinite;
    rhs_ = c_ * fTmp_ + a - u;
    // The corrections measure convergence only where I - c J acts like the
    // true iteration matrix. A J formed far from the present state (across a
    // fast transient) can make I - c J so large in a stiff direction that the
    // corrections there are tiny while the residual stays: the corrections
    // then shrink as if converged, and the step ends off the solution of its
    // formula. With Settings::residualMustFall an iteration whose residual
    // does not fall by kMaxRate fails, which renews the LU or J.
    double residual = 0;
    if (settings_.residualMustFall) {
      // f's roundoff is that of its terms, which cancel where f is small
      // (on a slow branch): |J| |y| stands for their size.
      if (iter == 1) {
        fScale_.setZero();
        for (Eigen::Index j = 0; j < y.size(); ++j)
          fScale_ += J_.col(j).cwiseAbs() * std::abs(y[j]);
      }
      residual = residualNorm(a, u, yRef, y);
      if (iter > 1 && residual > kMaxRate * oldResidual) return Outcome::kFailed;
      oldResidual = residual;
    }
    M_.solve(rhs_, du_, stats.solves);
    if (ratio != 1) du_ *= scale;
    const double newNorm = settings_.weightsFollowIterate ? errorNorm(du_, yRef, y, thr_)
                                                          : weightedMaxNorm(du_, w_);
    if (!std::isfinite(newNorm)) return Outcome::kFailed;
    u += du_;
    if (base) y = *base + u;
    if (newNorm <= minNorm) return Outcome::kConverged;
    if (iter == 1) {
      if (haveRate_ && newNorm * rate_ / (1 - rate_) <= settings_.newtonFirstTol * opt_->relTol) {
        // Solves that stop after one iteration measure no new rate, so an old
        // one would go stale.
        if (settings_.carriedRateDecidesOnce) haveRate_ = false;
        return Outcome::kConverged;
      }
    } else {
      if (newNorm > kMaxRate * oldNorm) return Outcome::kFailed;
      rate_ = haveRate_ ? std::max(kRateDecay * rate_, newNorm / oldNorm) : newNorm / oldNorm;
      haveRate_ = true;
      const double remaining = newNorm * rate_ / (1 - rate_);
      if (remaining <= target) return Outcome::kConverged;
      if (remaining * std::pow(rate_, kMaxIterations - iter) > target) return Outcome::kFailed;
    }
    oldNorm = newNorm;
  }
  return Outcome::kFailed;
}

double SimplifiedNewton::residualNorm(const Vec& a, const Vec& u, const Vec& yRef,
                                      const Vec& y) const {
  double m = 0;
  for (Eigen::Index i = 0; i < rhs_.size(); ++i) {
    const double r = std::abs(rhs_[i]);
    const double roundoff =
        kRoundoff * (std::abs(c_) * (std::abs(fTmp_[i]) + fScale_[i]) + std::abs(a[i]) + std::abs(u[i]));
    if (r > roundoff) m = std::max(m, r / std::max({std::abs(yRef[i]), std::abs(y[i]), thr_}));
  }
  return m;
}

void SimplifiedNewton::applyInverse(Vec& v) { M_.solve(v, v, problem_->stats().solves); }

}  // namespace qv::numeric
