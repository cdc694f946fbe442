// ode113: variable-step, variable-order Adams-Bashforth-Moulton PECE (orders 1
// to 12, locally extrapolated corrector) in modified divided differences, with
// the order, step and interpolation rules of the STEP and INTRP codes of
// Shampine & Gordon (1975); errors in the weighted max norm against RelTol.
//
// Indices follow Shampine & Gordon (1975): 1-based, slot 0 of every array and
// column 0 of the difference matrix are unused.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "numeric/core/weighted_norm.hpp"
#include "numeric/ivp/ode113_internal.hpp"
#include "numeric/ivp/order_array.hpp"
#include "numeric/ivp/step_size_rules.hpp"
#include "numeric/ivp/stepper_factories.hpp"

namespace qv::numeric {

namespace {

constexpr int kMaxOrder = 12;                 // highest predictor order
constexpr int kSlots = kMaxOrder + 3;         // differences phi_1..phi_{k+2}, 1-based
constexpr double kTestFraction = 0.5;         // step and order choices aim at half the tolerance
constexpr double kLowerAtOrderTwo = 0.5;      // at k = 2, lower if ERKM1 <= this * ERK
constexpr double kRaiseAtOrderOne = 0.5;      // at k = 1, raise if ERKP1 < this * ERK
constexpr double kMinShrink = 0.5;            // smallest factor on a shrinking success
constexpr double kMaxShrink = 0.9;            // largest factor on a shrinking success
constexpr double kFailureFactor = 0.5;        // step factor on the first failures
constexpr int kOrderOneFailure = 3;           // failure count that drops the order to 1
constexpr double kOptimalShrinkTest = 0.25;   // from the 4th failure, shrink optimally past this
constexpr double kFirstStepFactor = 0.25;     // first step 0.25 sqrt(RelTol) / |f0/w|

// |gamma*_k|, k = 1..13: the Adams-Moulton error coefficients, from
// sum_{j=0..m} gamma*_j / (m + 1 - j) = 0 with gamma*_0 = 1 (Henrici 1962),
// summed in long double because the terms cancel.
constexpr OrderArray<double, kMaxOrder + 2> errorCoefficients() {
  OrderArray<long double, kMaxOrder + 2> gs{};
  gs[0] = 1;
  for (int m = 1; m <= kMaxOrder + 1; ++m) {
    long double s = 0;
    for (int j = 0; j < m; ++j) s += gs[j] / (m + 1 - j);
    gs[m] = -s;
  }
  OrderArray<double, kMaxOrder + 2> out{};
  for (int m = 0; m <= kMaxOrder + 1; ++m) out[m] = static_cast<double>(gs[m] < 0 ? -gs[m] : gs[m]);
  return out;
}
constexpr OrderArray<double, kMaxOrder + 2> kGammaStar = errorCoefficients();

// The step-dependent coefficients psi, alpha, beta, sigma and g, updated
// incrementally: ns counts the steps taken with the current size, and while
// ns > k none of them changes (Shampine & Gordon 1975, STEP block 1).
struct Coefficients {
  OrderArray<double, kMaxOrder + 2> psi{}, alpha{}, beta{}, v{}, w{};
  OrderArray<double, kMaxOrder + 2> sigma{}, g{};
  OrderArray<double, kMaxOrder + 2> psiSaved{};
  int ns = 0;
  double hold = 0;  // size of the last accepted step; 0 before the first

  Coefficients() {
    g[1] = 1;
    g[2] = 0.5;
    sigma[1] = 1;
  }

  // Brings the coefficients to a step of size h at order k; kold is the order
  // of the last accepted step (0 before the first).
  void update(double h, int k, int kold) {
    psiSaved = psi;
    if (h != hold) ns = 0;
    if (ns <= kold) ++ns;
    if (k < ns) return;
    const int nsp1 = ns + 1;
    beta[ns] = 1;
    alpha[ns] = 1.0 / ns;
    double temp1 = h * ns;
    sigma[nsp1] = 1;
    for (int i = nsp1; i <= k; ++i) {
      const double temp2 = psi[i - 1];
      psi[i - 1] = temp1;
      beta[i] = beta[i - 1] * psi[i - 1] / temp2;
      temp1 = temp2 + h;
      alpha[i] = h / temp1;
      sigma[i + 1] = i * alpha[i] * sigma[i];
    }
    psi[k] = temp1;

    // v holds g_{ns+1,q} and w a working copy that is carried up to g_{k+1,1}.
    if (ns == 1) {
      for (int q = 1; q <= k; ++q) v[q] = w[q] = 1.0 / (q * (q + 1));
    } else {
      if (k > kold) {
        // The order was raised: the new diagonal entry, then catch it up to ns.
        v[k] = 1.0 / (k * (k + 1));
        for (int j = 1; j <= ns - 2; ++j) v[k - j] -= alpha[j + 1] * v[k - j + 1];
      }
      const double a = alpha[ns];
      for (int q = 1; q <= k + 1 - ns; ++q) w[q] = v[q] -= a * v[q + 1];
      g[nsp1] = w[1];
    }
    for (int i = ns + 2; i <= k + 1; ++i) {
      const double a = alpha[i - 1];
      for (int q = 1; q <= k + 2 - i; ++q) w[q] -= a * w[q + 1];
      g[i] = w[1];
    }
  }

  // Undoes the psi update of a rejected step; the rest is recomputed on retry
  // because the retry uses a different step size.
  void reject() { psi = psiSaved; }

  void accept(double h) { hold = h; }
};

class Ode113 final : public Stepper, private StepperContext {
 public:
  std::string_view name() const override { return "ode113"; }

  void start(const Problem& problem, const ResolvedOptions& opt, const StepLimits& limits,
             double t0, const Vec& y0) override {
    bind(problem, opt, limits);
    const Eigen::Index n = y0.size();
    phi_.setZero(n, kSlots);
    y_ = y0;
    p_.resize(n);
    yNew_.resize(n);
    fNew_.resize(n);
    e_.resize(n);
    wt_.resize(n);
    tmp_.resize(n);
    t_ = tPrev_ = t0;
    thr_ = opt.absTol / opt.relTol;
    coef_ = Coefficients();
    k_ = 1;
    kold_ = 0;
    phase1_ = true;

    problem.f(t0, y0, fNew_);
    if (!fNew_.allFinite()) throw StepFailure{t0, kNonFiniteReason};
    phi_.col(1) = fNew_;
    absh_ = initialStep(fNew_, y0, opt, t0, std::abs(limits.stop() - t0),
                        kFirstStepFactor * std::sqrt(opt.relTol));
  }

  void step() override {
    const double rtol = opt_->relTol;
    const double halfTol = kTestFraction * rtol;
    const double hmin = StepLimits::hmin(t_);
    bool last = false;
    double h = limits_->clip(t_, absh_, last);
    int failures = 0;
    int knew = k_;
    double erk = 0, erkm1 = 0, tNew = 0;
    for (;;) {
      const double absh = std::abs(h);
      tNew = last ? limits_->stop() : t_ + h;
      const int k = k_;
      coef_.update(h, k, kold_);
      predict(h, k);
      problem_->f(tNew, p_, tmp_);

      // e is phi_{k+1} at the new point; the corrected value is p + h g_{k+1} e.
      e_ = tmp_ - phi_.col(1);
      yNew_ = p_ + (h * coef_.g[k + 1]) * e_;
      bool finite = tmp_.allFinite() && yNew_.allFinite();
      double err = std::numeric_limits<double>::infinity();
      double erkm2 = err;
      erk = erkm1 = err;
      if (finite) {
        errorWeights(y_, yNew_, thr_, wt_);
        const double ek = weightedMaxNorm(e_, wt_);
        if (k >= 3) {
          tmp_ = phi_.col(k - 1) + e_;
          erkm2 = absh * coef_.sigma[k - 1] * kGammaStar[k - 2] * weightedMaxNorm(tmp_, wt_);
        }
        if (k >= 2) {
          tmp_ = phi_.col(k) + e_;
          erkm1 = absh * coef_.sigma[k] * kGammaStar[k - 1] * weightedMaxNorm(tmp_, wt_);
        }
        err = absh * (coef_.g[k] - coef_.g[k + 1]) * ek;
        erk = absh * coef_.sigma[k + 1] * kGammaStar[k] * ek;
      }
      knew = k;
      if (k >= 3 && std::max(erkm1, erkm2) <= erk) knew = k - 1;
      if (k == 2 && erkm1 <= kLowerAtOrderTwo * erk) knew = 1;

      if (err <= rtol) {
        problem_->f(tNew, yNew_, fNew_);
        if (fNew_.allFinite()) break;
        finite = false;
        erk = std::numeric_limits<double>::infinity();
      }

      // Rejected: restore the differences and retry smaller, at order knew.
      ++problem_->stats().failed;
      phase1_ = false;
      restore(k);
      coef_.reject();
      ++failures;
      double factor = kFailureFactor;
      if (failures > kOrderOneFailure && std::isfinite(erk) && halfTol < kOptimalShrinkTest * erk)
        factor = std::sqrt(halfTol / erk);
      if (failures >= kOrderOneFailure) knew = 1;
      k_ = knew;
      if (absh <= hmin) throw StepFailure{t_, finite ? kTooSmallStepReason : kNonFiniteReason};
      h = limits_->clip(t_, std::max(hmin, factor * absh), last);
    }
    accept(h, tNew, knew, erk, erkm1, halfTol);
  }

  double t() const override { return t_; }
  const Vec& y() const override { return y_; }
  double tPrev() const override { return tPrev_; }

  // Shampine & Gordon (1975) INTRP: the polynomial of degree kold + 1 built
  // on the differences of the last step, evaluated from its end.
  void interpolate(double tq, Vec& out) const override {
    const double hi = tq - t_;
    const int ki = kold_ + 1;
    OrderArray<double, kMaxOrder + 3> g{}, w{};
    g[1] = 1;
    for (int i = 1; i <= ki; ++i) w[i] = 1.0 / i;
    double term = 0;
    for (int j = 2; j <= ki; ++j) {
      const double psi = coef_.psi[j - 1];
      const double gamma = (hi + term) / psi;
      const double eta = hi / psi;
      for (int i = 1; i <= ki + 1 - j; ++i) w[i] = gamma * w[i] - eta * w[i + 1];
      g[j] = w[1];
      term = psi;
    }
    out.setZero();
    for (int i = ki; i >= 1; --i) out.noalias() += g[i] * phi_.col(i);
    out = y_ + hi * out;
  }

  int lastOrder() const { return kold_; }

 private:
  // Turns phi into phi* and forms the prediction p; afterwards phi_i holds
  // sum_{j >= i} phi*_j and phi_{k+2} the previous phi_{k+1}.
  void predict(double h, int k) {
    for (int i = coef_.ns + 1; i <= k; ++i) phi_.col(i) *= coef_.beta[i];
    phi_.col(k + 2) = phi_.col(k + 1);
    phi_.col(k + 1).setZero();
    p_.setZero();
    for (int i = k; i >= 1; --i) {
      p_.noalias() += coef_.g[i] * phi_.col(i);
      phi_.col(i) += phi_.col(i + 1);
    }
    p_ = y_ + h * p_;
  }

  // Undoes predict() after a rejected step.
  void restore(int k) {
    for (int i = 1; i <= k; ++i) phi_.col(i) = (phi_.col(i) - phi_.col(i + 1)) / coef_.beta[i];
    phi_.col(k + 1) = phi_.col(k + 2);
  }

  // Shampine & Gordon (1975) STEP block 4: update the differences with
  // f(tNew, yNew), then choose the next order and step.
  void accept(double h, double tNew, int knew, double erk, double erkm1, double halfTol) {
    const int k = k_;
    kold_ = k;
    coef_.accept(h);
    ++problem_->stats().steps;
    tPrev_ = t_;
    t_ = tNew;
    y_.swap(yNew_);
    phi_.col(k + 1) = fNew_ - phi_.col(1);
    phi_.col(k + 2) = phi_.col(k + 1) - phi_.col(k + 2);
    for (int i = 1; i <= k; ++i) phi_.col(i) += phi_.col(k + 1);

    const double absh = std::abs(h);
    if (knew == k - 1 || k == kMaxOrder) phase1_ = false;
    if (phase1_) {
      k_ = k + 1;
    } else if (knew == k - 1) {
      k_ = k - 1;
      erk = erkm1;
    } else if (k + 1 <= coef_.ns) {
      // The order-(k+1) estimate is reliable only after k+1 steps of this size.
      const double erkp1 = absh * kGammaStar[k + 1] * weightedMaxNorm(phi_.col(k + 2), wt_);
      if (k == 1) {
        if (erkp1 < kRaiseAtOrderOne * erk) {
          k_ = 2;
          erk = erkp1;
        }
      } else if (erkm1 <= std::min(erk, erkp1)) {
        k_ = k - 1;
        erk = erkm1;
      } else if (erkp1 < erk && k < kMaxOrder) {
        k_ = k + 1;
        erk = erkp1;
      }
    }

    // Double, keep, or shrink to between 0.5 and 0.9 of the step.
    if (phase1_ || halfTol >= erk * std::ldexp(1.0, k_ + 1)) {
      absh_ = 2 * absh;
    } else if (halfTol >= erk) {
      absh_ = absh;
    } else {
      const double r = std::pow(halfTol / erk, 1.0 / (k_ + 1));
      absh_ = absh * std::max(kMinShrink, std::min(kMaxShrink, r));
    }
  }

  Coefficients coef_;
  Mat phi_;  // modified divided differences, one column each
  Vec y_, p_, yNew_, fNew_, e_, wt_, tmp_;
  double t_ = 0, tPrev_ = 0, absh_ = 0, thr_ = 0;
  int k_ = 1;     // order of the next step
  int kold_ = 0;  // order of the last accepted step
  bool phase1_ = true;
};

}  // namespace

std::unique_ptr<Stepper> makeOde113() { return std::make_unique<Ode113>(); }

namespace adams {

double errorCoefficient(int k) {
  if (k < 1 || k > kMaxOrder + 1)
    throw std::out_of_range("adams::errorCoefficient: order " + std::to_string(k) +
                            " is outside 1.." + std::to_string(kMaxOrder + 1));
  return kGammaStar[k];
}

std::vector<double> gCoefficients(const std::vector<std::tuple<double, int, bool>>& attempts) {
  Coefficients c;
  int kold = 0;
  int k = 1;
  for (const auto& [h, order, accepted] : attempts) {
    if (order < 1 || order > kMaxOrder || order > kold + 1)
      throw std::invalid_argument("adams::gCoefficients: order " + std::to_string(order) +
                                  " cannot follow an accepted step of order " +
                                  std::to_string(kold));
    k = order;
    c.update(h, k, kold);
    if (accepted) {
      c.accept(h);
      kold = k;
    } else {
      c.reject();
    }
  }
  return std::vector<double>(c.g.values.begin() + 1, c.g.values.begin() + k + 2);
}

int lastOrder(const Stepper& stepper) {
  const auto* s = dynamic_cast<const Ode113*>(&stepper);
  if (!s)
    throw std::invalid_argument("adams::lastOrder: the stepper is " + std::string(stepper.name()) +
                                ", not ode113");
  return s->lastOrder();
}

}  // namespace adams

}  // namespace qv::numeric
