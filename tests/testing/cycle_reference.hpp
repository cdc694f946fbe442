// Reference cycles of the example's model, computed by shooting with ode45 at
// RelTol 1e-12 and independent of the boundary-value solver: the cycle under
// 12:12 light (period 24 h) and the free-running cycle in darkness (period an
// unknown), each with its monodromy matrix by central differences and its
// Floquet multipliers.
#pragma once

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "model/equations.hpp"
#include "numeric/methods.hpp"
#include "testing/example.hpp"

namespace qv::testing {

// The example's model with its parameters (or others), under 12:12 light
// (L = 1 for t mod 24 in [0, 12), else 0) or in darkness; or under light of
// another level for the first half of another day.
struct LitModel {
  std::vector<double> P = readExample().params;
  bool light = true;
  double day = 24;
  double level = 1;

  double L(double t) const { return light && std::fmod(t, day) < day / 2 ? level : 0.0; }
  numeric::OdeSystem system() const {
    numeric::OdeSystem s;
    const LitModel m = *this;
    s.f = [m](double t, const numeric::Vec& y, numeric::Vec& dy) {
      const double l[1] = {m.L(t)};
      equations({m.P, m.light ? std::span<const double>(l, 1) : std::span<const double>()}, y, dy);
    };
    s.jacobian = [m](double t, const numeric::Vec& y, numeric::Mat& J) {
      const double l[1] = {m.L(t)};
      equationsJacobian({m.P, m.light ? std::span<const double>(l, 1) : std::span<const double>()}, y, J);
    };
    return s;
  }
  numeric::Vec f(double t, const numeric::Vec& y) const {
    numeric::Vec dy(12);
    system().f(t, y, dy);
    return dy;
  }

  // y at t1 from y at t0 (t0 <= t1), in pieces that end at the light
  // switches, each piece seeing the light of its interior.
  numeric::Vec advance(numeric::Vec y, double t0, double t1) const {
    const numeric::RhsFn rhs = system().f;
    double a = t0;
    while (a < t1) {
      const double half = day / 2;
      const double b = light ? std::min(t1, half * (std::floor(a / half + 1e-12) + 1)) : t1;
      const double hi = std::nextafter(b, -std::numeric_limits<double>::infinity());
      numeric::OdeSystem piece;
      piece.f = [rhs, a, hi](double t, const numeric::Vec& v, numeric::Vec& dy) {
        rhs(std::clamp(t, a, hi), v, dy);
      };
      const auto res = numeric::solveIvp("ode45", piece, {a, b}, y,
                                         numeric::odeset({{"RelTol", 1e-12}, {"AbsTol", 1e-14}}),
                                         nullptr, numeric::StateRows::kLast);
      y = res.r.row(res.r.rows() - 1).transpose();
      a = b;
    }
    return y;
  }
};

struct ShotCycle {
  numeric::Vec y0;   // the state at t0
  double t0 = 0;
  double period = 0;
  numeric::Mat monodromy;
  std::vector<std::complex<double>> multipliers;  // largest modulus first
};

// d(state at t0 + T)/d(state at t0) by central differences.
inline numeric::Mat monodromyOf(const LitModel& m, const numeric::Vec& y, double t0, double T) {
  numeric::Mat M(12, 12);
  for (int j = 0; j < 12; ++j) {
    const double h = 1e-5 * std::max(std::abs(y[j]), 1e-2);
    numeric::Vec up = y, down = y;
    up[j] += h;
    down[j] -= h;
    M.col(j) = (m.advance(up, t0, t0 + T) - m.advance(down, t0, t0 + T)) / (2 * h);
  }
  return M;
}

inline void takeMultipliers(ShotCycle& c, const LitModel& m) {
  c.monodromy = monodromyOf(m, c.y0, c.t0, c.period);
  const Eigen::VectorXcd ev = Eigen::EigenSolver<numeric::Mat>(c.monodromy).eigenvalues();
  c.multipliers.assign(ev.data(), ev.data() + ev.size());
  std::sort(c.multipliers.begin(), c.multipliers.end(),
            [](const auto& a, const auto& b) { return std::abs(a) > std::abs(b); });
}

// The cycle under the light (12:12 by default) through y at 0: the period map iterated from
// the guess (it contracts), then its monodromy.
inline ShotCycle shootForced(const LitModel& m, numeric::Vec y) {
  for (int k = 0; k < 60; ++k) {
    const numeric::Vec next = m.advance(y, 0, m.day);
    const double step = (next - y).cwiseAbs().maxCoeff();
    y = next;
    if (step < 1e-12) break;
  }
  ShotCycle c;
  c.y0 = y;
  c.period = m.day;
  takeMultipliers(c, m);
  return c;
}

// The free-running cycle in darkness through the hyperplane of the guess
// normal to the flow there: Newton's method on (state, period).
inline ShotCycle shootFree(const LitModel& m, const numeric::Vec& guess, double period) {
  const numeric::Vec normal = m.f(0, guess);
  numeric::Vec y = guess;
  double T = period;
  for (int it = 0; it < 8; ++it) {
    const numeric::Vec end = m.advance(y, 0, T);
    numeric::Vec g(13);
    g.head(12) = end - y;
    g[12] = (y - guess).dot(normal);
    if (g.cwiseAbs().maxCoeff() < 1e-12) break;
    numeric::Mat A = numeric::Mat::Zero(13, 13);
    A.topLeftCorner(12, 12) = monodromyOf(m, y, 0, T) - numeric::Mat::Identity(12, 12);
    A.block(0, 12, 12, 1) = m.f(T, end);
    A.block(12, 0, 1, 12) = normal.transpose();
    const numeric::Vec d = A.fullPivLu().solve(-g);
    y += d.head(12);
    T += d[12];
  }
  ShotCycle c;
  c.y0 = y;
  c.period = T;
  takeMultipliers(c, m);
  return c;
}

// The largest absolute value of each state over the cycle (sampled every
// 0.05 h), the scale of the errors below.
inline numeric::Vec cycleScale(const LitModel& m, const ShotCycle& c) {
  numeric::Vec scale = c.y0.cwiseAbs();
  numeric::Vec y = c.y0;
  const int steps = static_cast<int>(std::ceil(c.period / 0.05));
  for (int k = 0; k < steps; ++k) {
    const double a = c.t0 + c.period * k / steps, b = c.t0 + c.period * (k + 1) / steps;
    y = m.advance(y, a, b);
    scale = scale.cwiseMax(y.cwiseAbs());
  }
  return scale;
}

// The time s in [t0, t0 + period) at which the free-running cycle comes
// closest to y (y near the cycle): the nearest of a 0.05 h grid, then
// Newton's method on (cycle(s) - y) . cycle'(s) = 0.
inline double phaseOn(const LitModel& m, const ShotCycle& c, const numeric::Vec& y) {
  double best = c.t0, bestDist = (c.y0 - y).norm();
  numeric::Vec z = c.y0;
  const int steps = static_cast<int>(std::ceil(c.period / 0.05));
  for (int k = 0; k < steps; ++k) {
    const double a = c.t0 + c.period * k / steps, b = c.t0 + c.period * (k + 1) / steps;
    z = m.advance(z, a, b);
    if ((z - y).norm() < bestDist) {
      bestDist = (z - y).norm();
      best = b;
    }
  }
  double s = best;
  for (int it = 0; it < 6; ++it) {
    s = c.t0 + std::fmod(s - c.t0 + c.period, c.period);  // darkness: any period is the same
    const numeric::Vec p = m.advance(c.y0, c.t0, s);
    const numeric::Vec v = m.f(s, p);
    s -= (p - y).dot(v) / v.squaredNorm();
  }
  return s;
}

}  // namespace qv::testing
