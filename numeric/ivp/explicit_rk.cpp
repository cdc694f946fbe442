// The explicit Runge-Kutta stepper shared by ode45 and ode23: stages from the
// tableau, local extrapolation, the weighted max-norm error test against
// RelTol, and the step-size rules of Shampine & Reichelt (1997).
#include "numeric/ivp/rk_tableaus.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <span>

#include "numeric/core/vector_ops.hpp"
#include "numeric/ivp/step_size_rules.hpp"
#include "numeric/ivp/stepper_factories.hpp"

namespace qv::numeric {

namespace {

static_assert(kMaxRkStages <= kMaxSumTerms);

// c_0 K_0 + c_1 K_1 + ... over the stages whose coefficient is not zero, as
// the vector operations take it.
struct StageSum {
  std::size_t m = 0;
  std::array<double, kMaxSumTerms> c;  // the first m are set
  std::array<const double*, kMaxSumTerms> v;

  void add(double coef, const Vec& stage) {
    c[m] = coef;
    v[m] = stage.data();
    ++m;
  }
  std::span<const double> coefs() const { return {c.data(), m}; }
  std::span<const double* const> vectors() const { return {v.data(), m}; }
};

class ExplicitRk final : public Stepper, private StepperContext {
 public:
  explicit ExplicitRk(const RkTableau& tab) : tab_(tab), last_(static_cast<std::size_t>(tab.stages - 1)) {}

  std::string_view name() const override { return tab_.name; }
  int defaultRefine() const override { return tab_.defaultRefine; }

  void start(const Problem& problem, const ResolvedOptions& opt, const StepLimits& limits,
             double t0, const Vec& y0) override {
    bind(problem, opt, limits);
    // The stages stay where they are for the solve, so the sums of the
    // tableau's rows are set up once.
    for (std::size_t i = 0; i <= last_; ++i) K_[i].resize(y0.size());
    for (std::size_t i = 1; i <= last_; ++i) a_[i] = rowSum(tab_.a[i]);
    e_ = rowSum(tab_.e);
    y_ = yPrev_ = y0;
    yNew_.resize(y0.size());
    yTmp_.resize(y0.size());
    t_ = tPrev_ = t0;
    hLast_ = 0;
    thr_ = opt.absTol / opt.relTol;
    problem.f(t0, y0, K_[0]);
    if (!K_[0].allFinite()) throw StepFailure{t0, kNonFiniteReason};
    fresh_ = true;
    absh_ = initialStep(K_[0], y0, opt, t0, std::abs(limits.stop() - t0),
                        oneStepInitialTarget(opt.relTol, tab_.pow));
  }

  void step() override {
    if (!fresh_) K_[0] = K_[last_];  // FSAL: the last stage is f at the new point
    fresh_ = false;
    const double rtol = opt_->relTol;
    const double hmin = StepLimits::hmin(t_);
    bool last = false;
    double h = limits_->clip(t_, absh_, last);
    absh_ = std::abs(h);
    bool noFailed = true;
    StepLimits::Attempt a;
    double err = 0;
    for (;;) {
      a = limits_->attempt(t_, h, last);
      err = attempt(a);
      if (err <= rtol) break;

      ++problem_->stats().failed;
      if (absh_ <= hmin) throw StepFailure{t_, std::isinf(err) ? kNonFiniteReason : kTooSmallStepReason};
      absh_ = shrinkAfterRejection(absh_, err, rtol, tab_.pow, tab_.firstRejectFloor, noFailed, hmin);
      noFailed = false;
      h = limits_->tdir() * absh_;
      last = false;
    }
    ++problem_->stats().steps;
    // y_ <- yNew_ and yPrev_ <- y_ by exchanging buffers; yNew_ is rewritten
    // by the next attempt.
    yPrev_.swap(y_);
    y_.swap(yNew_);
    tPrev_ = t_;
    t_ = a.end;
    hLast_ = a.h;
    if (noFailed) absh_ = growAfterAcceptance(absh_, err, rtol, tab_.pow);
  }

  double t() const override { return t_; }
  const Vec& y() const override { return y_; }
  double tPrev() const override { return tPrev_; }

  // yprev + h sum_i w_i(s) K_i, w_i(s) = sum_k interp[i][k] s^(k+1).
  void interpolate(double tq, Vec& out) const override {
    const double s = (tq - tPrev_) / hLast_;
    StageSum sum;
    for (std::size_t i = 0; i <= last_; ++i) {
      double w = 0;
      for (std::size_t k = static_cast<std::size_t>(tab_.interpDegree); k-- > 0;) w = (w + tab_.interp[i][k]) * s;
      if (w != 0) sum.add(w, K_[i]);
    }
    if (out.size() != yPrev_.size()) out.resize(yPrev_.size());
    linearSum(yPrev_.data(), hLast_, sum.coefs(), sum.vectors(), out.data(), out.size());
  }

 private:
  StageSum rowSum(const std::array<double, kMaxRkStages>& row) const {
    StageSum sum;
    for (std::size_t j = 0; j <= last_; ++j)
      if (row[j] != 0) sum.add(row[j], K_[j]);
    return sum;
  }

  // The stages of one attempt, K_i = f(t + c_i h, y + h sum_j a_ij K_j); the
  // last one is evaluated at the attempt's end, and its state is ynew. Returns
  // the norm of the error estimate h sum_j e_j K_j.
  double attempt(const StepLimits::Attempt& a) {
    for (std::size_t i = 1; i <= last_; ++i) {
      Vec& yi = i == last_ ? yNew_ : yTmp_;
      linearSum(y_.data(), a.h, a_[i].coefs(), a_[i].vectors(), yi.data(), yi.size());
      problem_->f(i == last_ ? a.end : t_ + tab_.c[i] * a.h, yi, K_[i]);
    }
    return errorNormOfSum(a.h, e_.coefs(), e_.vectors(), y_, yNew_, thr_);
  }

  const RkTableau& tab_;
  const std::size_t last_;               // the last stage, f(t + h, ynew)
  std::array<Vec, kMaxRkStages> K_;      // stage derivatives
  std::array<StageSum, kMaxRkStages> a_; // a_[i]: the sum that gives stage i's state
  StageSum e_;                           // the error estimate's
  Vec y_, yPrev_, yNew_, yTmp_;
  double t_ = 0, tPrev_ = 0, hLast_ = 0, absh_ = 0, thr_ = 0;
  bool fresh_ = true;
};

}  // namespace

std::unique_ptr<Stepper> makeOde45() { return std::make_unique<ExplicitRk>(kDormandPrince45); }
std::unique_ptr<Stepper> makeOde23() { return std::make_unique<ExplicitRk>(kBogackiShampine23); }

}  // namespace qv::numeric
