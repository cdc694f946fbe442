// Error estimators, Hermite extrapolation and the simplified Newton iteration
// of the trapezoidal and TR-BDF2 steppers (Shampine & Reichelt 1997; Hosea &
// Shampine 1996).
#include "numeric/implicit_common.hpp"

#include <cmath>
#include <limits>

#include "numeric/ivp_common.hpp"

namespace qv::numeric {

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr int kMaxIterations = 4;
// Converged when the estimated remaining error is below this fraction of RelTol.
constexpr double kNewtonTol = 0.5;
// Stricter when the first iteration is judged with a rate from an earlier solve.
constexpr double kNewtonTolOldRate = 0.05;
// A rate above this converges too slowly to be worth continuing.
constexpr double kMaxRate = 0.9;
// A correction this many roundoffs of the state counts as converged.
constexpr double kRoundoffMultiple = 100;

}  // namespace

void trapezoidErrorEstimate(double h, double ta, const Vec& fa, double tb, const Vec& fb, double tc,
                            const Vec& fc, Vec& est) {
  // f[ta, tb, tc] = (f[tb, tc] - f[ta, tb]) / (tc - ta); y''' ~ 2 f[ta, tb, tc].
  const double scale = 2 * kTrErrorConstant * h * h * h / (tc - ta);
  est = (scale / (tc - tb)) * (fc - fb) - (scale / (tb - ta)) * (fb - fa);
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

void ImplicitCore::start(const Problem& problem, const ResolvedOptions& opt, Eigen::Index n) {
  problem_ = &problem;
  opt_ = &opt;
  thr_ = opt.absTol / opt.relTol;
  J_.resize(n, n);
  if (!problem.hasJacobian()) numJac_ = std::make_unique<NumJac>(static_cast<int>(n));
  M_ = IterationMatrix(n);
  fTmp_.resize(n);
  rhs_.resize(n);
  dy_.resize(n);
  c_ = 0;
  luValid_ = false;
  jacCurrent_ = false;
  rate_ = 0;
  haveRate_ = false;
}

void ImplicitCore::formJacobian(double t, const Vec& y, const Vec* fy) {
  if (problem_->hasJacobian()) {
    problem_->jacobian(t, y, J_);
  } else {
    if (!fy) {
      problem_->f(t, y, fTmp_);
      fy = &fTmp_;
    }
    numJac_->compute(*problem_, t, y, *fy, thr_, J_);
  }
  jacCurrent_ = true;
  luValid_ = false;
  haveRate_ = false;
}

bool ImplicitCore::prepare(double c) {
  if (luValid_ && c == c_) return true;
  c_ = c;
  luValid_ = M_.factor(J_, c, problem_->stats());
  return luValid_;
}

ImplicitCore::Outcome ImplicitCore::solve(double t, const Vec& psi, const Vec& yRef, Vec& y,
                                          Vec& fy) {
  OdeStats& stats = problem_->stats();
  const double minNorm = kRoundoffMultiple * kEps * weightedMaxNorm(yRef, yRef, thr_);
  const double target = kNewtonTol * opt_->relTol;
  double oldNorm = 0;
  bool converged = false;
  for (int iter = 1; iter <= kMaxIterations && !converged; ++iter) {
    problem_->f(t, y, fTmp_);
    if (!allFinite(fTmp_)) return Outcome::kNonFinite;
    rhs_ = psi + c_ * fTmp_ - y;
    M_.solve(rhs_, dy_, stats);
    const double newNorm = errorNorm(dy_, yRef, y, thr_);
    y += dy_;
    if (!std::isfinite(newNorm)) return Outcome::kFailed;
    if (newNorm <= minNorm) {
      converged = true;
    } else if (iter == 1) {
      converged = haveRate_ && newNorm * rate_ / (1 - rate_) <= kNewtonTolOldRate * opt_->relTol;
      // A rate is trusted for one such decision only: solves that stop after
      // one iteration measure no new rate, and an old one goes stale.
      if (converged) haveRate_ = false;
    } else {
      if (newNorm > kMaxRate * oldNorm) return Outcome::kFailed;
      rate_ = haveRate_ ? std::max(kMaxRate * rate_, newNorm / oldNorm) : newNorm / oldNorm;
      haveRate_ = true;
      const double remaining = newNorm * rate_ / (1 - rate_);
      converged = remaining <= target;
      if (!converged && remaining * std::pow(rate_, kMaxIterations - iter) > target)
        return Outcome::kFailed;
    }
    oldNorm = newNorm;
  }
  if (!converged) return Outcome::kFailed;
  fy = (y - psi) / c_;
  return Outcome::kConverged;
}

void ImplicitCore::applyInverse(Vec& v) { M_.solve(v, v, problem_->stats()); }

}  // namespace qv::numeric
