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

// M = L R for n x n blocks (column-major data; M overlaps neither L nor R),
// column by column: each column of L is scaled by one entry of R and added
// to the column of M being summed, eight rows at a time in four pairs of
// lanes that stay in registers over the sum, then two, then one. Every
// entry is summed over k in increasing order from the first product on, the
// order of Eigen's coefficient-based (lazy) product of packets, without its
// broadcast of R(k, j) for every packet of rows.
inline void multiply(Eigen::Index n, const double* L, const double* R, double* M) {
  using vector_ops::broadcast;
  using vector_ops::load;
  using vector_ops::Pair;
  for (Eigen::Index j = 0; j < n; ++j) {
    const double* r = R + j * n;
    double* m = M + j * n;
    Eigen::Index i = 0;
    for (; i + 8 <= n; i += 8) {
      const Pair r0 = broadcast(r[0]);
      Pair a0 = load(L + i) * r0, a1 = load(L + i + 2) * r0;
      Pair a2 = load(L + i + 4) * r0, a3 = load(L + i + 6) * r0;
      for (Eigen::Index k = 1; k < n; ++k) {
        const double* l = L + k * n + i;
        const Pair rk = broadcast(r[k]);
        a0 += load(l) * rk;
        a1 += load(l + 2) * rk;
        a2 += load(l + 4) * rk;
        a3 += load(l + 6) * rk;
      }
      std::memcpy(m + i, &a0, sizeof a0);
      std::memcpy(m + i + 2, &a1, sizeof a1);
      std::memcpy(m + i + 4, &a2, sizeof a2);
      std::memcpy(m + i + 6, &a3, sizeof a3);
    }
    for (; i + 2 <= n; i += 2) {
      Pair a = load(L + i) * broadcast(r[0]);
      for (Eigen::Index k = 1; k < n; ++k) a += load(L + k * n + i) * broadcast(r[k]);
      std::memcpy(m + i, &a, sizeof a);
    }
    for (; i < n; ++i) {
      double a = L[i] * r[0];
      for (Eigen::Index k = 1; k < n; ++k) a += L[k * n + i] * r[k];
      m[i] = a;
    }
  }
}

}  // namespace qv::numeric
