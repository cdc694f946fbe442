// The explicit Runge-Kutta stepper shared by ode45 and ode23: stages from the
// tableau, local extrapolation, the weighted max-norm error test against
// RelTol, and the step-size rules of Shampine & Reichelt (1997).
#include "numeric/ivp/rk_tableaus.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string_view>

#include "numeric/core/weighted_norm.hpp"
#include "numeric/ivp/step_size_rules.hpp"
#include "numeric/ivp/stepper_factories.hpp"

// A step also exists compiled for AVX2, taken when the processor has it;
// either code gives the same bits (the same operations in the same order per
// component, four lanes instead of two, and no fused multiply-add: AVX2 does
// not bring it, and the file is compiled with -ffp-contract=off).
#if defined(__GNUC__) && defined(__x86_64__)
#define QV_RK_AVX2 1
#else
#define QV_RK_AVX2 0
#endif

namespace qv::numeric {

namespace {

// The state size whose stage sums and error norm are compiled with the size
// known, every loop unrolled: the program's model has 12 equations. Every
// other size runs the same code with the size read at run time.
inline constexpr int kFixedSize = 12;
inline constexpr int kDynamic = Eigen::Dynamic;

// The nonzero coefficients of one stage sum (row Row of the tableau, or its
// error weights e for Row == stages) and the stages they multiply, known at
// compile time, so that a step neither tests for zeros nor walks terms that
// add nothing.
template <const RkTableau& T, int Row>
struct Terms {
  static constexpr const std::array<double, kMaxRkStages>& row = Row < T.stages ? T.a[Row] : T.e;
  static constexpr int count = [] {
    int c = 0;
    for (double x : row) c += x != 0;
    return c;
  }();
  static constexpr std::array<int, count> stage = [] {
    std::array<int, count> s{};
    std::size_t c = 0;
    for (int j = 0; j < kMaxRkStages; ++j)
      if (row[static_cast<std::size_t>(j)] != 0) s[c++] = j;
    return s;
  }();
  static constexpr double coef(std::size_t t) { return row[static_cast<std::size_t>(stage[t])]; }
};

using Stages = std::array<Vec, kMaxRkStages>;

// W doubles side by side (GNU vector extensions), W components of a stage
// sum or of the error norm at a time, each with the operations of one.
template <int W>
struct Lanes;
template <>
struct Lanes<2> {
  typedef double Value __attribute__((vector_size(16)));
  typedef long long Mask __attribute__((vector_size(16)));
};
template <>
struct Lanes<4> {
  typedef double Value __attribute__((vector_size(32)));
  typedef long long Mask __attribute__((vector_size(32)));
};

// out_q = y_q + w_0 K_0q + w_1 K_1q + ... added left to right, w_t = h coef_t
// and K_t the stage the row's term t multiplies. One pass over the components
// keeps each partial sum in a register.
template <const RkTableau& T, int Row, int N, int W>
[[gnu::always_inline]] inline void stageSum(const double* y, double h, const Stages& K,
                                            double* __restrict out, Eigen::Index n) {
  using R = Terms<T, Row>;
  using V = typename Lanes<W>::Value;
  std::array<V, R::count> w;  // w_t in every lane
  std::array<const double*, R::count> k;
  for (std::size_t t = 0; t < R::count; ++t) {
    w[t] = h * (V{} + R::coef(t));
    k[t] = K[static_cast<std::size_t>(R::stage[t])].data();
  }
  const Eigen::Index m = N == kDynamic ? n : N;
  Eigen::Index q = 0;
  for (; q + W <= m; q += W) {
    V acc, kq;
    std::memcpy(&acc, y + q, sizeof acc);
    for (std::size_t t = 0; t < R::count; ++t) {
      std::memcpy(&kq, k[t] + q, sizeof kq);
      acc += w[t] * kq;
    }
    std::memcpy(out + q, &acc, sizeof acc);
  }
  if constexpr (N == kDynamic || N % W != 0) {
    for (; q < m; ++q) {
      double acc = y[q];
      for (std::size_t t = 0; t < R::count; ++t) acc += h * R::coef(t) * k[t][q];
      out[q] = acc;
    }
  }
}

// out_q = y_q + c_0 k_0q + c_1 k_1q + ... + c_(m-1) k_(m-1)q, added left to
// right, each component with the operations of one. With the size known the
// partial sums stay in registers while the terms are added.
template <int N>
void weightedSum(const double* y, const double* c, const double* const* k, int m, double* __restrict out,
                 Eigen::Index n) {
  using V = Lanes<2>::Value;
  if constexpr (N != kDynamic && N % 2 == 0) {
    std::array<V, N / 2> acc;
    std::memcpy(acc.data(), y, sizeof acc);
    for (int t = 0; t < m; ++t) {
      const V ct = V{} + c[t];
      for (std::size_t p = 0; p < acc.size(); ++p) {
        V kq;
        std::memcpy(&kq, k[t] + 2 * p, sizeof kq);
        acc[p] += ct * kq;
      }
    }
    std::memcpy(out, acc.data(), sizeof acc);
  } else {
    for (Eigen::Index q = 0; q < n; ++q) {
      double acc = y[q];
      for (int t = 0; t < m; ++t) acc += c[t] * k[t][q];
      out[q] = acc;
    }
  }
}

// The norm of the error test in the same pass as the error itself:
// max_q |e_q| / max(|y_q|, |ynew_q|, thr) with e_q = w_0 K_0q + w_1 K_1q + ...
// (w_t = h e_t, left to right), +Inf when a ratio or ynew is not finite. W
// components at a time, each with the operations of one; the maximum of
// non-negative ratios does not depend on the order they are met in.
template <const RkTableau& T, int N, int W>
[[gnu::always_inline]] inline double errorNormOf(double h, const Stages& K, const double* y,
                                                 const double* ynew, double thr, Eigen::Index n) {
  using R = Terms<T, T.stages>;
  using V = typename Lanes<W>::Value;
  using M = typename Lanes<W>::Mask;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kMax = std::numeric_limits<double>::max();
  constexpr long long kNoSign = 0x7fffffffffffffffLL;
  std::array<double, R::count> w;
  std::array<const double*, R::count> k;
  for (std::size_t t = 0; t < R::count; ++t) {
    w[t] = h * R::coef(t);
    k[t] = K[static_cast<std::size_t>(R::stage[t])].data();
  }
  const Eigen::Index m = N == kDynamic ? n : N;
  const V zero{};
  const V thrV = zero + thr;
  const V infV = zero + kInf;
  const V maxV = zero + kMax;
  const M noSign = M{} + kNoSign;
  V normV = zero;
  Eigen::Index q = 0;
  for (; q + W <= m; q += W) {
    // Starting the sum at its first term rather than at 0 can differ only in
    // the sign of a zero, which the absolute value drops.
    V e, kq, yq, ynq;
    std::memcpy(&kq, k[0] + q, sizeof kq);
    e = w[0] * kq;
    for (std::size_t t = 1; t < R::count; ++t) {
      std::memcpy(&kq, k[t] + q, sizeof kq);
      e += w[t] * kq;
    }
    std::memcpy(&yq, y + q, sizeof yq);
    std::memcpy(&ynq, ynew + q, sizeof ynq);
    const V a = (V)((M)ynq & noSign);
    const V b = (V)((M)yq & noSign);
    V wt = b < a ? a : b;
    wt = wt < thrV ? thrV : wt;
    V r = (V)((M)e & noSign) / wt;
    r = ((r <= maxV) & (a <= maxV)) ? r : infV;
    normV = normV < r ? r : normV;
  }
  double norm = 0;
  for (int l = 0; l < W; ++l) norm = std::max(norm, normV[l]);
  if constexpr (N == kDynamic || N % W != 0) {
    for (; q < m; ++q) {
      double e = w[0] * k[0][q];
      for (std::size_t t = 1; t < R::count; ++t) e += w[t] * k[t][q];
      const double a = std::abs(ynew[q]);
      double r = std::abs(e) / std::max(std::max(std::abs(y[q]), a), thr);
      r = (r <= kMax && a <= kMax) ? r : kInf;
      norm = std::max(norm, r);
    }
  }
  return norm;
}

template <const RkTableau& T>
class ExplicitRk final : public Stepper, private StepperContext {
 public:
  explicit ExplicitRk(RkCodePaths allowed) : allowed_(allowed) {}

  std::string_view name() const override { return T.name; }
  int defaultRefine() const override { return T.defaultRefine; }

  void start(const Problem& problem, const ResolvedOptions& opt, const StepLimits& limits,
             double t0, const Vec& y0) override {
    bind(problem, opt, limits);
    const Eigen::Index n = y0.size();
    for (std::size_t i = 0; i <= kLast; ++i) K_[i].resize(n);
    y_ = y0;
    yPrev_ = y0;
    yNew_.resize(n);
    yTmp_.resize(n);
    t_ = tPrev_ = t0;
    hLast_ = 0;
    thr_ = opt.absTol / opt.relTol;
    step_ = chooseStep(n == kFixedSize && allowed_.fixedSize, allowed_.avx2 && avx2Available());
    Vec& f0 = K_[0];
    problem.f(t0, y0, f0);
    if (!f0.allFinite()) throw StepFailure{t0, kNonFiniteReason};
    fresh_ = true;
    absh_ = initialStep(f0, y0, opt, t0, std::abs(limits.stop() - t0),
                        oneStepInitialTarget(opt.relTol, T.pow));
  }

  void step() override { (this->*step_)(); }

  double t() const override { return t_; }
  const Vec& y() const override { return y_; }
  double tPrev() const override { return tPrev_; }

  void interpolate(double tq, Vec& out) const override {
    const double s = (tq - tPrev_) / hLast_;
    // out = yprev + (h w_0) K_0 + (h w_1) K_1 + ... over the stages whose
    // weight w_i (the interpolant's polynomial in s) is not zero.
    std::array<double, kMaxRkStages> c;
    std::array<const double*, kMaxRkStages> k;
    int m = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(T.stages); ++i) {
      double w = 0;
      for (int d = T.interpDegree - 1; d >= 0; --d) w = (w + T.interp[i][static_cast<std::size_t>(d)]) * s;
      if (w != 0) {
        c[static_cast<std::size_t>(m)] = hLast_ * w;
        k[static_cast<std::size_t>(m)] = K_[i].data();
        ++m;
      }
    }
    const Eigen::Index n = yPrev_.size();
    if (out.size() != n) out.resize(n);
    if (n == kFixedSize)
      weightedSum<kFixedSize>(yPrev_.data(), c.data(), k.data(), m, out.data(), n);
    else
      weightedSum<kDynamic>(yPrev_.data(), c.data(), k.data(), m, out.data(), n);
  }

 private:
  static constexpr std::size_t kLast = static_cast<std::size_t>(T.stages - 1);
  using StepFn = void (ExplicitRk::*)();

  static bool avx2Available() {
#if QV_RK_AVX2
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
  }

  static StepFn chooseStep(bool fixedSize, [[maybe_unused]] bool avx2) {
#if QV_RK_AVX2
    if (avx2) return fixedSize ? &ExplicitRk::stepAvx2<kFixedSize> : &ExplicitRk::stepAvx2<kDynamic>;
#endif
    return fixedSize ? &ExplicitRk::stepBaseline<kFixedSize> : &ExplicitRk::stepBaseline<kDynamic>;
  }

  // Takes one step (stepBody) with the stage sums and the error norm for N
  // components (kDynamic: any) in W lanes.
  template <int N>
  void stepBaseline() {
    stepBody<N, 2>();
  }
#if QV_RK_AVX2
  template <int N>
  [[gnu::target("avx2")]] void stepAvx2() {
    stepBody<N, 4>();
  }
#endif

  template <int N, int W>
  [[gnu::always_inline]] void stepBody() {
    if (!fresh_) K_[0].swap(K_[kLast]);  // FSAL: the last stage is f at the new point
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
      err = attempt<N, W>(h, tNew);
      if (err <= rtol) break;

      ++problem_->stats().failed;
      if (absh_ <= hmin) throw StepFailure{t_, std::isinf(err) ? kNonFiniteReason : kTooSmallStepReason};
      absh_ = shrinkAfterRejection(absh_, err, rtol, T.pow, T.firstRejectFloor, noFailed, hmin);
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
    if (noFailed) absh_ = growAfterAcceptance(absh_, err, rtol, T.pow);
  }

  // One attempt of length h ending at tNew: the stages from K_0 = f(t, y),
  // ynew (the last stage's state), and the error norm of the attempt.
  template <int N, int W>
  [[gnu::always_inline]] double attempt(double h, double tNew) {
    stages<N, W, 1>(h, tNew);
    return errorNormOf<T, N, W>(h, K_, y_.data(), yNew_.data(), thr_, y_.size());
  }

  // Stage I and the ones after it. The last stage is evaluated at the step's
  // end: its sum is ynew.
  template <int N, int W, int I>
  [[gnu::always_inline]] void stages(double h, double tNew) {
    constexpr bool isLast = I == static_cast<int>(kLast);
    Vec& yi = isLast ? yNew_ : yTmp_;
    stageSum<T, I, N, W>(y_.data(), h, K_, yi.data(), y_.size());
    const double ti = isLast ? tNew : t_ + T.c[I] * h;
    problem_->f(ti, yi, K_[I]);
    if constexpr (!isLast) stages<N, W, I + 1>(h, tNew);
  }

  RkCodePaths allowed_;
  StepFn step_ = nullptr;
  std::array<Vec, kMaxRkStages> K_;  // stage derivatives
  Vec y_, yPrev_, yNew_, yTmp_;
  double t_ = 0, tPrev_ = 0, hLast_ = 0, absh_ = 0, thr_ = 0;
  bool fresh_ = true;
};

}  // namespace

std::unique_ptr<Stepper> makeOde45() { return makeExplicitRk("ode45", {}); }
std::unique_ptr<Stepper> makeOde23() { return makeExplicitRk("ode23", {}); }

std::unique_ptr<Stepper> makeExplicitRk(std::string_view method, RkCodePaths allowed) {
  if (method == kDormandPrince45.name) return std::make_unique<ExplicitRk<kDormandPrince45>>(allowed);
  if (method == kBogackiShampine23.name) return std::make_unique<ExplicitRk<kBogackiShampine23>>(allowed);
  return nullptr;
}

}  // namespace qv::numeric
