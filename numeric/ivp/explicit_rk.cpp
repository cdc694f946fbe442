// The explicit Runge-Kutta stepper shared by ode45 and ode23: stages from the
// tableau, local extrapolation, the weighted max-norm error test against
// RelTol, and the step-size rules of Shampine & Reichelt (1997).
#include "numeric/ivp/rk_tableaus.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "numeric/core/weighted_norm.hpp"
#include "numeric/ivp/step_size_rules.hpp"
#include "numeric/ivp/stepper_factories.hpp"

namespace qv::numeric {

namespace {

// The nonzero coefficients of one stage sum (a row of the tableau or its
// error weights) and the stages they multiply, found once per tableau so
// that a step neither tests for zeros nor walks terms that add nothing.
struct StageSum {
  int terms = 0;
  std::array<int, kMaxRkStages> stage{};
  std::array<double, kMaxRkStages> coef{};
};

StageSum nonzeroTerms(const double* coef, int m) {
  StageSum sum;
  for (int j = 0; j < m; ++j)
    if (coef[j] != 0) {
      sum.stage[static_cast<std::size_t>(sum.terms)] = j;
      sum.coef[static_cast<std::size_t>(sum.terms)] = coef[j];
      ++sum.terms;
    }
  return sum;
}

// out_q = base_q + w_0 k_0q + w_1 k_1q + ... added left to right (base 0 when
// null), w_t = h coef_t and k_t the stage the row's term t multiplies. One
// pass over the components with the M terms unrolled keeps each partial sum
// in a register.
template <int M>
void sumTerms(const double* base, double h, const StageSum& row, const double* const* stages,
              Eigen::Index n, double* __restrict out) {
  std::array<double, M> w;
  std::array<const double*, M> k;
  for (std::size_t t = 0; t < M; ++t) {
    w[t] = h * row.coef[t];
    k[t] = stages[row.stage[t]];
  }
  for (Eigen::Index q = 0; q < n; ++q) {
    double acc = base ? base[q] : 0.0;
    for (std::size_t t = 0; t < M; ++t) acc += w[t] * k[t][q];
    out[q] = acc;
  }
}

template <int... M>
constexpr auto makeSumTable(std::integer_sequence<int, M...>) {
  using Fn = void (*)(const double*, double, const StageSum&, const double* const*, Eigen::Index,
                      double*);
  return std::array<Fn, sizeof...(M)>{&sumTerms<M>...};
}

// sumTerms for any number of terms up to the largest tableau's stages.
inline constexpr auto kSumTerms = makeSumTable(std::make_integer_sequence<int, kMaxRkStages + 1>{});

class ExplicitRk final : public Stepper, private StepperContext {
 public:
  explicit ExplicitRk(const RkTableau& tab) : tab_(tab) {
    for (int i = 1; i < tab.stages; ++i)
      rows_[static_cast<std::size_t>(i)] = nonzeroTerms(tab.a[static_cast<std::size_t>(i)].data(), i);
    errorRow_ = nonzeroTerms(tab.e.data(), tab.stages);
  }

  std::string_view name() const override { return tab_.name; }
  int defaultRefine() const override { return tab_.defaultRefine; }

  void start(const Problem& problem, const ResolvedOptions& opt, const StepLimits& limits,
             double t0, const Vec& y0) override {
    bind(problem, opt, limits);
    const Eigen::Index n = y0.size();
    K_.assign(static_cast<std::size_t>(tab_.stages), Vec(n));
    for (std::size_t i = 0; i < K_.size(); ++i) {
      slot_[i] = static_cast<int>(i);
      stageData_[i] = K_[i].data();
    }
    y_ = y0;
    yPrev_ = y0;
    yNew_.resize(n);
    yTmp_.resize(n);
    err_.resize(n);
    t_ = tPrev_ = t0;
    hLast_ = 0;
    thr_ = opt.absTol / opt.relTol;
    Vec& f0 = stage(0);
    problem.f(t0, y0, f0);
    if (!f0.allFinite()) throw StepFailure{t0, kNonFiniteReason};
    fresh_ = true;
    absh_ = initialStep(f0, y0, opt, t0, std::abs(limits.stop() - t0),
                        oneStepInitialTarget(opt.relTol, tab_.pow));
  }

  void step() override {
    const int s = tab_.stages;
    if (!fresh_) {  // FSAL
      const auto last = static_cast<std::size_t>(s - 1);
      std::swap(slot_[0], slot_[last]);
      std::swap(stageData_[0], stageData_[last]);
    }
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
        // The last stage is evaluated at the step's end: its sum is ynew.
        Vec& yi = (i == s - 1) ? yNew_ : yTmp_;
        combine(y_.data(), h, rows_[static_cast<std::size_t>(i)], yi.data());
        const double ti = (i == s - 1) ? tNew : t_ + tab_.c[i] * h;
        problem_->f(ti, yi, stage(i));
      }
      combine(nullptr, h, errorRow_, err_.data());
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
    // y_ <- yNew_ and yPrev_ <- y_ by exchanging buffers; yNew_ is rewritten
    // by the next attempt.
    yPrev_.swap(y_);
    y_.swap(yNew_);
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
      if (w != 0) out.noalias() += (hLast_ * w) * stage(i);
    }
  }

 private:
  Vec& stage(int i) { return K_[static_cast<std::size_t>(slot_[static_cast<std::size_t>(i)])]; }
  const Vec& stage(int i) const {
    return K_[static_cast<std::size_t>(slot_[static_cast<std::size_t>(i)])];
  }

  // out = base + h sum_j coef_j K_j over the nonzero terms of a row, or
  // without base when it is null.
  void combine(const double* base, double h, const StageSum& row, double* out) const {
    kSumTerms[static_cast<std::size_t>(row.terms)](base, h, row, stageData_.data(), y_.size(), out);
  }

  const RkTableau& tab_;
  std::array<StageSum, kMaxRkStages> rows_;  // rows_[i]: the sum that gives stage i's state
  StageSum errorRow_;
  std::vector<Vec> K_;                     // stage derivatives
  std::array<int, kMaxRkStages> slot_{};   // stage i lives in K_[slot_[i]] (FSAL exchanges 0 and s-1)
  std::array<const double*, kMaxRkStages> stageData_{};  // K_[slot_[i]].data()
  Vec y_, yPrev_, yNew_, yTmp_, err_;
  double t_ = 0, tPrev_ = 0, hLast_ = 0, absh_ = 0, thr_ = 0;
  bool fresh_ = true;
};

}  // namespace

std::unique_ptr<Stepper> makeOde45() { return std::make_unique<ExplicitRk>(kDormandPrince45); }
std::unique_ptr<Stepper> makeOde23() { return std::make_unique<ExplicitRk>(kBogackiShampine23); }

}  // namespace qv::numeric
