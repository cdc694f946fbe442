// Tests of the oscillator model: rate equations and output quantities against
// a plain transcription of the equations, and the analytic Jacobian against
// finite differences.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "model/model.hpp"
#include "numeric/core/numjac.hpp"
#include "numeric/ivp/problem.hpp"
#include "testing/example.hpp"

namespace {

using qv::model::kParams;
using qv::model::kStates;

using State = std::array<double, kStates>;
using Params = std::array<double, kParams>;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Comparing bit patterns is stricter than ==: it tells 0 from -0, and it accepts two NaNs when
// their bits agree.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// The model's parameter set from the example run.
Params exampleParams() {
  const std::vector<double> p = qv::testing::readExample().params;
  Params P{};
  // Copies kParams values without looking at the size, so the example must hold at least that
  // many.
  std::copy_n(p.begin(), kParams, P.begin());
  return P;
}

// Random positive data, log-uniform so that every term matters somewhere.
class RandomData {
 public:
  // A fixed seed per test makes failures repeatable. Adding or removing a draw shifts all later
  // data of that object.
  explicit RandomData(std::uint64_t seed) : gen_(seed) {}
  // Draws uniformly between the logarithms, so 0.01 to 0.1 is as likely as 10 to 100. Both bounds
  // must be above zero.
  double logUniform(double lo, double hi) {
    std::uniform_real_distribution<double> u(std::log(lo), std::log(hi));
    return std::exp(u(gen_));
  }
  State state(double lo = 1e-3, double hi = 1e2) {
    State y;
    for (double& v : y) v = logUniform(lo, hi);
    return y;
  }
  // Exponents P3 and P25 drawn from [nLo, nHi]; the rest from [lo, hi].
  Params params(double lo = 1e-2, double hi = 1e2, double nLo = 0.5, double nHi = 6) {
    Params P;
    for (double& v : P) v = logUniform(lo, hi);
    std::uniform_real_distribution<double> n(nLo, nHi);
    // Index 2 is P3 and index 24 is P25, the exponents of the two repressed sources. They are
    // overwritten after the loop, because the wide range of the other parameters would give powers
    // far too large or small.
    P[2] = n(gen_);
    P[24] = n(gen_);
    return P;
  }
  double light() { return std::uniform_real_distribution<double>(0, 2)(gen_); }

 private:
  std::mt19937_64 gen_;
};

// Straight transcription of the equations, one-based like their text, every
// term in its written shape and every sum from left to right.
struct Plain {
  // One slot longer than the model's arrays, so that y[1] is y1 as in the equations. Slot 0 is set
  // to zero and not used by the formulas.
  double y[kStates + 1];
  double P[kParams + 1];
  double L;

  // Shifts the zero-based input by one: s[9] becomes y[10] and p[2] becomes P[3].
  Plain(const State& s, const Params& p, double light) : L(light) {
    y[0] = P[0] = 0;
    for (int k = 0; k < kStates; ++k) y[k + 1] = s[k];
    for (int k = 0; k < kParams; ++k) P[k + 1] = p[k];
  }
  // Falls from V at R = 0 to V / 2 at R = K for a positive n. The quotient is formed before
  // multiplying by V; another grouping could round differently and break the bitwise comparison.
  double hill(double V, double K, double n, double R) const {
    return V * (std::pow(K, n) / (std::pow(K, n) + std::pow(R, n)));
  }
  // Gives V / 2 at x = K. The division comes first here too, for the same rounding.
  double mm(double V, double x, double K) const { return V * (x / (x + K)); }

  // Element k is the rate of y(k+1). A term that moves material between two states appears in both
  // with opposite signs: the P8 term leaves y2 and enters y3. Reordering a sum changes its
  // rounding, so the order is part of what is tested.
  std::array<double, kStates> rates() const {
    return {
        hill(P[1], P[2], P[3], y[10]) - mm(P[4], y[1], P[5]) - P[6] * y[1],
        P[7] * y[1] + P[49] * y[11] - mm(P[8], y[2], P[9]) + mm(P[10], y[3], P[11]) - P[12] * y[2],
        mm(P[8], y[2], P[9]) - mm(P[10], y[3], P[11]) - mm(P[13], y[3], P[14]) +
            mm(P[15], y[4], P[16]) - P[17] * y[3],
        mm(P[13], y[3], P[14]) - mm(P[15], y[4], P[16]) - (P[18] * y[4]) * y[8] + P[19] * y[9] -
            mm(P[20], y[4], P[21]) - P[22] * y[4],
        hill(P[23], P[24], P[25], y[10]) - mm(P[26], y[5], P[27]) - P[28] * y[5],
        P[29] * y[5] + P[50] * y[12] - mm(P[30], y[6], P[31]) + mm(P[32], y[7], P[33]) -
            P[34] * y[6],
        mm(P[30], y[6], P[31]) - mm(P[32], y[7], P[33]) - mm(P[35], y[7], P[36]) +
            mm(P[37], y[8], P[38]) - P[39] * y[7],
        mm(P[35], y[7], P[36]) - mm(P[37], y[8], P[38]) - (P[18] * y[4]) * y[8] + P[19] * y[9] -
            ((L + 1) * P[40]) * (y[8] / (y[8] + P[41])) - P[42] * y[8],
        (P[18] * y[4]) * y[8] - P[19] * y[9] - P[43] * y[9] + P[44] * y[10] - P[45] * y[9],
        P[43] * y[9] - P[44] * y[10] - P[46] * y[10],
        P[47] - mm(P[4], y[11], P[5]) - P[6] * y[11],
        P[48] - mm(P[26], y[12], P[27]) - P[28] * y[12],
    };
  }
};

// Runs the model under test; the reference values come from the member function of the same name
// in Plain.
State rates(const State& y, const Params& P, double L) {
  State d;
  qv::model::derivatives(y.data(), P.data(), L, d.data());
  return d;
}

// The matrix is stored by columns: the derivative of rate i by state j is at i + kStates * j, both
// counted from zero.
std::vector<double> jacobianOf(const State& y, const Params& P, double L) {
  std::vector<double> J(kStates * kStates);
  qv::model::jacobian(y.data(), P.data(), L, J.data());
  return J;
}

TEST(ModelRates, AllStatesZeroLeaveOnlyTheSources) {
  RandomData rnd(11);
  for (int trial = 0; trial < 20; ++trial) {
    const Params P = rnd.params();
    const State zero{};
    const State d = rates(zero, P, rnd.light());
    // With y10 = 0 and a positive exponent the repression factor is K^n / K^n = 1, so the sources
    // are exactly P1 and P23. P47 and P48 are constant sources, and all other terms carry a state
    // as a factor. That allows exact comparison.
    const State expected{P[0], 0, 0, 0, P[22], 0, 0, 0, 0, 0, P[46], P[47]};
    for (int k = 0; k < kStates; ++k) EXPECT_EQ(d[k], expected[k]) << "dy" << k + 1 << "/dt";
  }
}

TEST(ModelRates, BitEqualToPlainTranscription) {
  RandomData rnd(12);
  std::vector<std::pair<State, double>> cases;
  for (int trial = 0; trial < 3000; ++trial) cases.emplace_back(rnd.state(), rnd.light());
  // Boundary states: y10 at zero, states at zero, and a negative y10 under
  // whole exponents (real powers).
  State s = rnd.state();
  s[9] = 0;
  cases.emplace_back(s, 0.0);
  cases.emplace_back(State{}, 1.0);
  s[9] = -0.7;
  cases.emplace_back(s, 0.5);

  for (const auto& [y, L] : cases) {
    Params P = rnd.params();
    if (y[9] < 0) {
      // Whole exponents keep the powers of a negative y10 real, for example (-0.7)^3 = -0.343. The
      // random exponents would nearly always give NaN.
      P[2] = 3;
      P[24] = 2;
    }
    const State d = rates(y, P, L);
    const auto ref = Plain(y, P, L).rates();
    for (int k = 0; k < kStates; ++k) {
      // Bits rather than a tolerance, so that even a regrouped term in the model is noticed.
      ASSERT_EQ(bits(d[k]), bits(ref[k])) << "dy" << k + 1 << "/dt: " << d[k] << " vs " << ref[k];
    }
  }
}

TEST(ModelRates, OutputMayAliasState) {
  RandomData rnd(13);
  const Params P = rnd.params();
  State y = rnd.state();
  // Computed into a separate array first, since the next call overwrites y.
  const State expected = rates(y, P, 0.3);
  // Input and output are the same array. This works only if the model has taken all it needs from
  // a state before writing over it.
  qv::model::derivatives(y.data(), P.data(), 0.3, y.data());
  for (int k = 0; k < kStates; ++k) EXPECT_EQ(bits(y[k]), bits(expected[k]));
}

TEST(ModelRates, LightDoublesOnlyTheLightTermOfY8) {
  RandomData rnd(14);
  for (int trial = 0; trial < 200; ++trial) {
    const State y = rnd.state();
    const Params P = rnd.params();
    // The light enters as the factor L + 1, so the two calls apply the light term once and twice.
    const State dark = rates(y, P, 0.0);
    const State lit = rates(y, P, 1.0);
    for (int k = 0; k < kStates; ++k) {
      // Index 7 is y8, the one rate that contains the light; all others must agree to the last
      // bit.
      if (k == 7) continue;
      EXPECT_EQ(bits(dark[k]), bits(lit[k])) << "dy" << k + 1 << "/dt";
    }
    const double term = P[39] * (y[7] / (y[7] + P[40]));
    const double shift = dark[7] - lit[7];
    // The rest of dy8/dt is summed before the light term, so the shift is the
    // term up to the rounding of that sum.
    const double sumScale = std::abs(dark[7]) + std::abs(lit[7]) + term;
    EXPECT_NEAR(shift, term, 4e-16 * sumScale);

    const double q0 = qv::model::outputQuantity(22, y.data(), P.data(), 0.0);
    const double q1 = qv::model::outputQuantity(22, y.data(), P.data(), 1.0);
    // Exact equality is possible here, unlike for the rate above: with L = 0 the factor is 1, with
    // L = 1 it is 2, and doubling a double does not round. The light term also comes first in the
    // sum, so nothing is cancelled.
    EXPECT_EQ(bits(q0), bits(term + P[41] * y[7]));
    EXPECT_EQ(bits(q1), bits(2 * term + P[41] * y[7]));
    for (int code = 1; code <= qv::model::kOutputCodes; ++code) {
      if (code == 22) continue;
      EXPECT_EQ(bits(qv::model::outputQuantity(code, y.data(), P.data(), 0.0)),
                bits(qv::model::outputQuantity(code, y.data(), P.data(), 1.0)))
          << "code " << code;
    }
  }
}

TEST(ModelRates, NonRealPowerGivesNaNInTheSourcesOnly) {
  RandomData rnd(15);
  State y = rnd.state();
  y[9] = -0.5;
  Params P = rnd.params();
  // A negative number to the power 2.5 or 1.5 has no real value, so pow returns NaN in both
  // repressed sources.
  P[2] = 2.5;
  P[24] = 1.5;
  const State d = rates(y, P, 0);
  for (int k = 0; k < kStates; ++k) {
    // Indices 0 and 4 are y1 and y5, whose rates hold these sources. Other rates use y10 too, but
    // only as a linear factor, and stay finite.
    if (k == 0 || k == 4) {
      EXPECT_TRUE(std::isnan(d[k])) << "dy" << k + 1 << "/dt";
    } else {
      EXPECT_TRUE(std::isfinite(d[k])) << "dy" << k + 1 << "/dt";
    }
  }
  // Codes 11 and 14 are the same two sources read as output quantities.
  EXPECT_TRUE(std::isnan(qv::model::outputQuantity(11, y.data(), P.data(), 0)));
  EXPECT_TRUE(std::isnan(qv::model::outputQuantity(14, y.data(), P.data(), 0)));
}

TEST(ModelOutputs, IsOutputCode) {
  const struct {
    // The code is a double because codes come from a file as numbers. 1 + 1e-15 is a different
    // double from 1 and must be refused, so no rounding to the nearest code is allowed.
    double code;
    bool valid;
  } cases[] = {{0, false},  {1, true},     {32, true},   {33, false},
               {2.5, false}, {-1, false},  {17, true},   {1 + 1e-15, false},
               {kInf, false}, {std::nan(""), false}, {31.999999, false}};
  for (const auto& c : cases) EXPECT_EQ(qv::model::isOutputCode(c.code), c.valid) << c.code;
}

TEST(ModelOutputs, ConstantSourcesIgnoreTheState) {
  RandomData rnd(16);
  const Params P = rnd.params();
  const State states[] = {State{}, rnd.state(), State{-1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11,
                                                      -12}};
  for (const State& y : states) {
    EXPECT_EQ(qv::model::outputQuantity(26, y.data(), P.data(), 0.4), P[46]);
    EXPECT_EQ(qv::model::outputQuantity(30, y.data(), P.data(), 0.4), P[47]);
  }
  // NaN spreads through ordinary arithmetic, even through a multiplication by zero, so a result
  // equal to P47 or P48 shows that no state entered it.
  State nan;
  nan.fill(std::nan(""));
  EXPECT_EQ(qv::model::outputQuantity(26, nan.data(), P.data(), 0), P[46]);
  EXPECT_EQ(qv::model::outputQuantity(30, nan.data(), P.data(), 0), P[47]);
}

TEST(ModelOutputs, EveryCodeMatchesItsFormula) {
  using Formula = std::function<double(const Plain&)>;
  // The table entries hold mm and hill by reference, so both must stay in scope as long as the
  // table is used.
  auto mm = [](double V, double x, double K) { return V * (x / (x + K)); };
  auto hill = [](double V, double K, double n, double R) {
    return V * (std::pow(K, n) / (std::pow(K, n) + std::pow(R, n)));
  };
  // Indexed by the code itself. Codes start at 1, so entry 0 is an empty function that the loops
  // below do not call.
  const std::array<Formula, qv::model::kOutputCodes + 1> table = {
      nullptr,
      [](const Plain& m) { return m.y[1]; },
      [](const Plain& m) { return m.y[2]; },
      [](const Plain& m) { return m.y[3]; },
      [](const Plain& m) { return m.y[4]; },
      [](const Plain& m) { return m.y[5]; },
      [](const Plain& m) { return m.y[6]; },
      [](const Plain& m) { return m.y[7]; },
      [](const Plain& m) { return m.y[8]; },
      [](const Plain& m) { return m.y[9]; },
      [](const Plain& m) { return m.y[10]; },
      [&](const Plain& m) { return hill(m.P[1], m.P[2], m.P[3], m.y[10]); },
      [&](const Plain& m) { return mm(m.P[4], m.y[1], m.P[5]) + m.P[6] * m.y[1]; },
      [](const Plain& m) { return m.P[7] * m.y[1]; },
      [&](const Plain& m) { return hill(m.P[23], m.P[24], m.P[25], m.y[10]); },
      [&](const Plain& m) { return mm(m.P[26], m.y[5], m.P[27]) + m.P[28] * m.y[5]; },
      [](const Plain& m) { return m.P[29] * m.y[5]; },
      [&](const Plain& m) { return mm(m.P[8], m.y[2], m.P[9]) - mm(m.P[10], m.y[3], m.P[11]); },
      [&](const Plain& m) { return mm(m.P[13], m.y[3], m.P[14]) - mm(m.P[15], m.y[4], m.P[16]); },
      [&](const Plain& m) { return mm(m.P[20], m.y[4], m.P[21]) + m.P[22] * m.y[4]; },
      [&](const Plain& m) { return mm(m.P[30], m.y[6], m.P[31]) - mm(m.P[32], m.y[7], m.P[33]); },
      [&](const Plain& m) { return mm(m.P[35], m.y[7], m.P[36]) - mm(m.P[37], m.y[8], m.P[38]); },
      [](const Plain& m) {
        return ((m.L + 1) * m.P[40]) * (m.y[8] / (m.y[8] + m.P[41])) + m.P[42] * m.y[8];
      },
      [](const Plain& m) { return (m.P[18] * m.y[4]) * m.y[8] - m.P[19] * m.y[9]; },
      [](const Plain& m) { return m.P[43] * m.y[9] - m.P[44] * m.y[10]; },
      [](const Plain& m) { return m.y[11]; },
      [](const Plain& m) { return m.P[47]; },
      [&](const Plain& m) { return mm(m.P[4], m.y[11], m.P[5]) + m.P[6] * m.y[11]; },
      [](const Plain& m) { return m.P[49] * m.y[11]; },
      [](const Plain& m) { return m.y[12]; },
      [](const Plain& m) { return m.P[48]; },
      [&](const Plain& m) { return mm(m.P[26], m.y[12], m.P[27]) + m.P[28] * m.y[12]; },
      [](const Plain& m) { return m.P[50] * m.y[12]; },
  };

  RandomData rnd(17);
  for (int trial = 0; trial < 500; ++trial) {
    const State y = rnd.state();
    const Params P = rnd.params();
    const double L = rnd.light();
    const Plain plain(y, P, L);
    for (int code = 1; code <= qv::model::kOutputCodes; ++code) {
      const double q = qv::model::outputQuantity(code, y.data(), P.data(), L);
      ASSERT_EQ(bits(q), bits(table[code](plain))) << "code " << code;
    }
  }
  // Each code reads a different quantity: no two agree at a random point.
  const State y = rnd.state();
  const Params P = rnd.params();
  for (int a = 1; a <= qv::model::kOutputCodes; ++a) {
    for (int b = a + 1; b <= qv::model::kOutputCodes; ++b) {
      // Catches a formula repeated under two codes, a mistake the comparison with the table would
      // miss if it were made in both places.
      EXPECT_NE(qv::model::outputQuantity(a, y.data(), P.data(), 0.2),
                qv::model::outputQuantity(b, y.data(), P.data(), 0.2))
          << "codes " << a << " and " << b;
    }
  }
  // The codes next to the valid range on either side give NaN instead of failing.
  EXPECT_TRUE(std::isnan(qv::model::outputQuantity(0, y.data(), P.data(), 0)));
  EXPECT_TRUE(std::isnan(qv::model::outputQuantity(33, y.data(), P.data(), 0)));
}

// Central differences with one Richardson extrapolation: truncation error of
// order h^4, so the comparison is limited by roundoff alone.
std::vector<double> centralJacobian(const State& y, const Params& P, double L) {
  std::vector<double> J(kStates * kStates);
  auto diff = [&](int j, double h) {
    State up = y, down = y;
    up[j] += h;
    down[j] -= h;
    const State fu = rates(up, P, L), fd = rates(down, P, L);
    State d;
    // Divides by the distance between the two points as stored, not by 2h, because adding h to
    // y[j] rounds.
    for (int i = 0; i < kStates; ++i) d[i] = (fu[i] - fd[i]) / (up[j] - down[j]);
    return d;
  };
  for (int j = 0; j < kStates; ++j) {
    // The step is a thousandth of the state but at least 1e-6, so that a state of 0 still gets a
    // step: y = 0.5 uses 5e-4.
    const double h = 1e-3 * std::max(std::abs(y[j]), 1e-3);
    const State coarse = diff(j, h), fine = diff(j, h / 2);
    // Halving h cuts the h^2 error to a quarter, so 4 * fine - coarse cancels it and leaves three
    // times the derivative.
    for (int i = 0; i < kStates; ++i) J[i + kStates * j] = (4 * fine[i] - coarse[i]) / 3;
  }
  return J;
}

// |A - B| within rtol of the entry or of 1e-4 times the largest entry of its
// row, where the roundoff of a difference quotient shows in small entries.
void expectClose(const std::vector<double>& A, const std::vector<double>& B, double rtol,
                 const char* what) {
  // A is the reference: its zeros and its row maxima set the tolerances for B.
  for (int i = 0; i < kStates; ++i) {
    double rowMax = 0;
    for (int j = 0; j < kStates; ++j) rowMax = std::max(rowMax, std::abs(A[i + kStates * j]));
    for (int j = 0; j < kStates; ++j) {
      const double a = A[i + kStates * j], b = B[i + kStates * j];
      if (a == 0) {
        // An exact zero is fair: if a rate does not depend on a state, both sides of the
        // difference are the same number.
        EXPECT_EQ(b, 0) << what << " entry (" << i + 1 << "," << j + 1 << ") should be zero";
      } else {
        // With rtol = 1e-6 and a row maximum of 10, an entry of 1e-5 is held to 1e-6 * 1e-3 = 1e-9
        // rather than to 1e-11.
        EXPECT_NEAR(b, a, rtol * std::max(std::abs(a), 1e-4 * rowMax))
            << what << " entry (" << i + 1 << "," << j + 1 << ")";
      }
    }
  }
}

TEST(ModelJacobian, MatchesCentralDifferences) {
  RandomData rnd(21);
  for (int trial = 0; trial < 300; ++trial) {
    // Narrower ranges than in the bitwise tests keep the entries of a row closer in size, so the
    // roundoff of the differences stays small beside them.
    const State y = rnd.state(0.05, 5);
    const Params P = rnd.params(0.1, 10, 1, 5);
    const double L = rnd.light();
    expectClose(jacobianOf(y, P, L), centralJacobian(y, P, L), 1e-6, "central");
  }
}

TEST(ModelJacobian, MatchesNumJacAlongRepeatedCalls) {
  const Params P = RandomData(22).params(0.1, 10, 1, 5);
  // Captured by reference in the system below, so the new value set in each trial reaches the
  // rates without rebuilding the problem.
  double L = 0;
  qv::numeric::OdeSystem sys{[&](double, const qv::numeric::Vec& y, qv::numeric::Vec& dydt) {
                               qv::model::derivatives(y.data(), P.data(), L, dydt.data());
                             },
                             {}};
  qv::numeric::OdeStats stats;
  qv::numeric::Problem problem(sys, stats, nullptr);
  qv::numeric::NumJac numjac(kStates);
  qv::numeric::Vec y(kStates), f0(kStates);
  qv::numeric::Mat J(kStates, kStates);

  // One NumJac kept across calls, as a solver keeps it, so its increments adapt.
  RandomData rnd(23);
  for (int trial = 0; trial < 100; ++trial) {
    const State s = rnd.state(0.05, 5);
    L = rnd.light();
    for (int k = 0; k < kStates; ++k) y[k] = s[k];
    // The base values must belong to the same y and L as the call that follows, because NumJac
    // forms its differences against f0.
    problem.f(0, y, f0);
    numjac.compute(problem.rhs(), 0, y, f0, 1e-6, J);
    // A forward difference with increment ~sqrt(eps)|y_j| carries roundoff of
    // about sqrt(eps)|f_i| / |y_j|, so the entries are compared on
    // state-scaled columns against the size of f_i and of its row.
    const std::vector<double> exact = jacobianOf(s, P, L);
    for (int i = 0; i < kStates; ++i) {
      double ref = std::abs(f0[i]);
      for (int j = 0; j < kStates; ++j) {
        // Multiplying by s[j] turns a slope into the change of the rate for a full relative change
        // of the state. No absolute value is needed, as the random states are positive.
        ref = std::max(ref, std::abs(exact[i + kStates * j]) * s[j]);
      }
      for (int j = 0; j < kStates; ++j) {
        const double a = exact[i + kStates * j];
        if (a == 0) {
          EXPECT_EQ(J(i, j), 0) << "entry (" << i + 1 << "," << j + 1 << ")";
        } else {
          // 1e-6 leaves room above the square root of the double epsilon, about 1.5e-8, which is
          // the error expected of a forward difference.
          EXPECT_LE(std::abs(J(i, j) - a) * s[j], 1e-6 * ref)
              << "entry (" << i + 1 << "," << j + 1 << "): " << J(i, j) << " vs " << a;
        }
      }
    }
  }
}

TEST(ModelJacobian, RepressedSourceSlopeAtZeroRepressor) {
  RandomData rnd(24);
  const State base = rnd.state(0.05, 5);
  const Params Pbase = rnd.params(0.1, 10);
  const struct {
    // The slope is -V n K^n R^(n-1) / (K^n + R^n)^2. At R = 0 it is -V / K for n = 1, zero for n =
    // 2 and infinite for n = 0.5. For n = -1 the source becomes V R / (R + K), with slope +V / K.
    // Evaluated directly, a negative n would mix infinities, so the limits need checking.
    double n;
    double slopeOverVK;  // expected slope times K / V
  } cases[] = {{1, -1}, {2, 0}, {4, 0}, {0.5, -kInf}, {0, 0}, {-1, 1}, {-2, 0}, {-0.5, kInf}};
  for (const auto& c : cases) {
    Params P = Pbase;
    P[2] = c.n;
    P[24] = c.n;
    State y = base;
    y[9] = 0;
    const std::vector<double> J = jacobianOf(y, P, 0.1);
    // Column 9 is y10; rows 0 and 4 are the rates of y1 and y5.
    const double s1 = J[0 + kStates * 9], s5 = J[4 + kStates * 9];
    if (std::isinf(c.slopeOverVK)) {
      // Infinity is compared by equality, since the difference of two equal infinities is NaN and
      // would fail EXPECT_NEAR.
      EXPECT_EQ(s1, c.slopeOverVK) << "n = " << c.n;
      EXPECT_EQ(s5, c.slopeOverVK) << "n = " << c.n;
    } else {
      // V / K is the natural size of the slope, and scaling the tolerance by it keeps the check
      // meaningful when the expected slope is 0.
      EXPECT_NEAR(s1, c.slopeOverVK * P[0] / P[1], 1e-15 * P[0] / P[1]) << "n = " << c.n;
      EXPECT_NEAR(s5, c.slopeOverVK * P[22] / P[23], 1e-15 * P[22] / P[23]) << "n = " << c.n;
    }
    // Whole exponents keep y10 < 0 real, so central differences across zero apply.
    if (c.n == 1 || c.n == 2 || c.n == 4) {
      expectClose(J, centralJacobian(y, P, 0.1), 1e-6, "central at y10 = 0");
    }
  }
}

TEST(ModelJacobian, ExampleParametersAtTheExampleState) {
  const Params P = exampleParams();
  State y;
  y.fill(0.5);
  y[10] = y[11] = 0;
  const std::vector<double> J = jacobianOf(y, P, 1);
  expectClose(J, centralJacobian(y, P, 1), 1e-6, "central");
  // Spot values worked by hand: d dy9/dt / d y9 = -(P19 + P43 + P45), and
  // d dy1/dt / d y10 = -P1 n K^n y10^(n-1) / (K^n + y10^n)^2 with K = 1, n = 4.
  EXPECT_DOUBLE_EQ(J[8 + kStates * 8], -(0.6 + 1.2 + 0.01));
  // With y10 = 0.5, y10^3 is 0.125 and 1 + y10^4 is 1.0625. P1 = 1.1 then gives about -0.487.
  EXPECT_DOUBLE_EQ(J[0 + kStates * 9], -1.1 * 4 * 0.125 / (1.0625 * 1.0625));
}

}  // namespace
