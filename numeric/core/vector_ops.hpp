// The vector kernels of the numeric layer, kept apart from the methods as
// Boost.Odeint keeps its algebra and SUNDIALS its vector modules: the linear
// sums and error norms of the explicit Runge-Kutta stepper, and the product
// of two fixed-size square blocks.
//
// The Runge-Kutta kernels each make one pass over the components, two at a
// time in lanes (GNU vector extensions: SSE2 on x86-64, NEON on AArch64,
// pairs of scalars elsewhere), and give every component exactly what the
// plain loop of its comment gives it: the same operations in the same order, in either lane
// or alone. Each is compiled per count of terms, so that the coefficients
// and the partial sums stay in registers over the pass.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>

#include "numeric/core/types.hpp"

namespace qv::numeric {

// The most terms one sum may have.
inline constexpr std::size_t kMaxSumTerms = 8;

namespace vector_ops {

typedef double Pair __attribute__((vector_size(16)));
typedef long long PairMask __attribute__((vector_size(16)));

inline Pair load(const double* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline Pair broadcast(double x) { return Pair{x, x}; }
inline Pair absOf(Pair v) { return (Pair)((PairMask)v & (PairMask{} + 0x7fffffffffffffffLL)); }

template <std::size_t M>
[[gnu::always_inline]] inline void linearSum(const double* x, double h, const double* c, const double* const* v,
                                             double* out, Eigen::Index n) {
  std::array<double, M> hc;
  std::array<Pair, M> hcv;
  for (std::size_t t = 0; t < M; ++t) {
    hc[t] = h * c[t];
    hcv[t] = broadcast(hc[t]);
  }
  Eigen::Index q = 0;
  for (; q + 2 <= n; q += 2) {
    Pair acc = load(x + q);
    for (std::size_t t = 0; t < M; ++t) acc += hcv[t] * load(v[t] + q);
    std::memcpy(out + q, &acc, sizeof acc);
  }
  for (; q < n; ++q) {
    double acc = x[q];
    for (std::size_t t = 0; t < M; ++t) acc += hc[t] * v[t][q];
    out[q] = acc;
  }
}

// The error sums start at their first term: starting at 0 could differ only
// in the sign of a zero, which the absolute value drops.
template <std::size_t M>
[[gnu::always_inline]] inline double errorNorm(double h, const double* c, const double* const* v, const double* y,
                                               const double* ynew, double thr, Eigen::Index n) {
  static_assert(M >= 1);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kMax = std::numeric_limits<double>::max();
  std::array<double, M> hc;
  std::array<Pair, M> hcv;
  for (std::size_t t = 0; t < M; ++t) {
    hc[t] = h * c[t];
    hcv[t] = broadcast(hc[t]);
  }
  const Pair thrV = broadcast(thr), maxV = broadcast(kMax), infV = broadcast(kInf);
  Pair normV{};
  Eigen::Index q = 0;
  for (; q + 2 <= n; q += 2) {
    Pair e = hcv[0] * load(v[0] + q);
    for (std::size_t t = 1; t < M; ++t) e += hcv[t] * load(v[t] + q);
    const Pair a = absOf(load(ynew + q));
    Pair wt = absOf(load(y + q));
    wt = wt < a ? a : wt;
    wt = wt < thrV ? thrV : wt;
    Pair r = absOf(e) / wt;
    r = ((r <= maxV) & (a <= maxV)) ? r : infV;
    normV = normV < r ? r : normV;
  }
  double norm = std::max(normV[0], normV[1]);
  for (; q < n; ++q) {
    double e = hc[0] * v[0][q];
    for (std::size_t t = 1; t < M; ++t) e += hc[t] * v[t][q];
    const double a = std::abs(ynew[q]);
    const double r = std::abs(e) / std::max(std::max(std::abs(y[q]), a), thr);
    norm = std::max(norm, r <= kMax && a <= kMax ? r : kInf);
  }
  return norm;
}

// f(std::integral_constant<std::size_t, m>{}) for a count m <= kMaxSumTerms
// known only at run time.
template <typename F>
[[gnu::always_inline]] inline void withCount(std::size_t m, F&& f) {
  [&]<std::size_t... M>(std::index_sequence<M...>) __attribute__((always_inline)) {
    (void)((m == M && (f(std::integral_constant<std::size_t, M>{}), true)) || ...);
  }(std::make_index_sequence<kMaxSumTerms + 1>{});
}

}  // namespace vector_ops

// out_q = x_q + (h c_0) v_0q + (h c_1) v_1q + ... + (h c_(m-1)) v_(m-1)q over
// the n components, the terms added left to right, m <= kMaxSumTerms. out
// overlaps neither x nor any v_t.
inline void linearSum(const double* x, double h, std::span<const double> c, std::span<const double* const> v,
                      double* out, Eigen::Index n) {
  vector_ops::withCount(c.size(), [&](auto m) __attribute__((always_inline)) {
    vector_ops::linearSum<m>(x, h, c.data(), v.data(), out, n);
  });
}

// The norm of the error test (errorNorm, weighted_norm.hpp) of the error
// e_q = (h c_0) v_0q + (h c_1) v_1q + ... (added left to right, 1 <= m <=
// kMaxSumTerms), without storing e: max_q |e_q| / max(|y_q|, |ynew_q|, thr),
// +Inf when a ratio or ynew is not finite.
inline double errorNormOfSum(double h, std::span<const double> c, std::span<const double* const> v,
                             const Vec& y, const Vec& ynew, double thr) {
  double norm = std::numeric_limits<double>::infinity();
  vector_ops::withCount(c.size(), [&](auto m) __attribute__((always_inline)) {
    if constexpr (m > 0)
      norm = vector_ops::errorNorm<m>(h, c.data(), v.data(), y.data(), ynew.data(), thr, y.size());
  });
  return norm;
}

// M = L R for K x K blocks (K fixed; column-major data), column by column: each column of L is
// scaled by one broadcast entry of R and added to the column being summed,
// a local that stays in registers. Every entry is summed over k in
// increasing order from the first product on, the order of Eigen's
// coefficient-based (lazy) product, so the values are the same; this form
// avoids its broadcast of R(k, j) for every packet of rows.
template <int K>
inline void multiply(const double* L, const double* R, double* M) {
  for (int j = 0; j < K; ++j) {
    const double* r = R + j * K;
    double column[K];
    for (int i = 0; i < K; ++i) column[i] = L[i] * r[0];
    for (int k = 1; k < K; ++k) {
      const double* l = L + k * K;
      for (int i = 0; i < K; ++i) column[i] += l[i] * r[k];
    }
    std::copy_n(column, K, M + j * K);
  }
}

}  // namespace qv::numeric
