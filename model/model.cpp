// The oscillator model's rate equations, output quantities and analytic
// Jacobian, term by term in the shapes and summation order of model.hpp.
#include "model/model.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <cstdint>

namespace qv::model {
namespace {

// std::pow is within 0.52 units in the last place of the exact power, so it
// returns the correctly rounded value whenever the exact one lies more than
// 0.02 units from the middle between two doubles. wholePower keeps its own
// rounding where the exact power lies at least 0.03 units from the middle
// (its remainder is known far more finely than that), about 94 cases in a
// hundred; std::pow decides the rest. Over 90 million arguments the farthest
// from the middle that std::pow rounded the other way was 0.008 units.
constexpr double kNearMiddle = 0.47;

// V * (x / (x + K)).
inline double saturable(double V, double x, double K) { return V * (x / (x + K)); }

// d/dx of V * x / (x + K).
inline double saturableSlope(double V, double x, double K) {
  const double d = x + K;
  return V * K / (d * d);
}

// V * (K^n / (K^n + R^n)).
inline double repressed(double V, double K, double n, double R) {
  const double Kn = std::pow(K, n);
  return V * (Kn / (Kn + std::pow(R, n)));
}

// d/dR of V * K^n / (K^n + R^n); the limits at R = 0 are listed in model.hpp.
inline double repressedSlope(double V, double K, double n, double R) {
  const double Kn = std::pow(K, n);
  if (R == 0) {
    if (n > 0) return -V * n * std::pow(R, n - 1) / Kn;
    if (n < 0) return -V * n * std::pow(R, -n - 1) * Kn;
    return std::isnan(n) ? n : 0.0;
  }
  // Written with R^n / R for R^(n-1) so that one power serves both the value
  // and the slope; each factor stays within [0, 1] for positive data.
  const double Rn = std::pow(R, n);
  const double D = Kn + Rn;
  return -n * V * (Kn / D) * (Rn / D) / R;
}

// The whole exponent 0..4 that n is, or -1.
int wholeExponent(double n) {
  for (int k = 0; k <= 4; ++k)
    if (n == k) return k;
  return -1;
}

// a * b = p + e exactly (Dekker's product with Veltkamp's split; Dekker 1971).
inline void twoProduct(double a, double b, double& p, double& e) {
  constexpr double kSplit = 134217729.0;  // 2^27 + 1
  p = a * b;
  double t = kSplit * a;
  const double ah = t - (t - a), al = a - ah;
  t = kSplit * b;
  const double bh = t - (t - b), bl = b - bh;
  e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}

// The unit in the last place of a normal double r.
inline double ulpOf(double r) {
  return std::bit_cast<double>((std::bit_cast<std::uint64_t>(r) & 0x7ff0000000000000ULL) - (52ULL << 52));
}

// Two doubles, each operation lane by lane (SSE2 on x86-64).
typedef double Pair __attribute__((vector_size(16)));

inline Pair load(const double* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// std::pow out of line: it is needed only now and then.
[[gnu::noinline]] double slowPower(double R, double exponent) { return std::pow(R, exponent); }

// wholePower, inline in the derivatives.
inline double power(double R, int n, double exponent) {
  switch (n) {
    case 0: return 1.0;
    case 1: return R;
    case 2:
    case 3:
    case 4: break;
    default: return slowPower(R, exponent);
  }
  // Range where the products below neither overflow nor leave the normal numbers.
  const double a = std::abs(R);
  if (!(a >= 1e-60 && a <= 1e60)) return slowPower(R, exponent);
  double h, l, p, e, tail;
  twoProduct(R, R, h, l);  // R^2 = h + l
  if (n == 2) {
    p = h;
    tail = l;
  } else if (n == 3) {
    twoProduct(h, R, p, e);  // R^3 = p + e + lR
    tail = e + l * R;
  } else {
    twoProduct(h, h, p, e);  // R^4 = p + e + 2hl + l^2; l^2 lies below the last place
    tail = e + 2 * h * l;
  }
  const double r = p + tail;
  // r is the correctly rounded power unless the exact one lies near the middle
  // between two doubles; there std::pow decides, as it may round either way.
  if (std::abs((p - r) + tail) > kNearMiddle * ulpOf(r)) return slowPower(R, exponent);
  return r;
}

}  // namespace

// The quotients of the derivatives, all of the shape V * (x / (x + K)), are
// taken two at a time: each lane of a pair is the same IEEE operation as the
// scalar expression, so the bits do not change, while the divider does two
// quotients in the time of one. Lanes, as (V, x, K):
//   0, 1   t23 (P8, y2, P9)      t32 (P10, y3, P11)
//   2, 3   t34 (P13, y3, P14)    t43 (P15, y4, P16)
//   4, 5   t67 (P30, y6, P31)    t76 (P32, y7, P33)
//   6, 7   t78 (P35, y7, P36)    t87 (P37, y8, P38)
//   8, 9   s11 (P4, y11, P5)     s12 (P26, y12, P27)
//  10, 11  s1 (P4, y1, P5)       s4 (P20, y4, P21)
//  12, 13  s5 (P26, y5, P27)     light ((L + 1) P40, y8, P41)
// and the repressed sources (P1, P2^P3, y10^P3), (P23, P24^P25, y10^P25).
// In P's zero-based positions:
constexpr int kPairV[14] = {7, 9, 12, 14, 29, 31, 34, 36, 3, 25, 3, 19, 25, 39};
constexpr int kPairK[14] = {8, 10, 13, 15, 30, 32, 35, 37, 4, 26, 4, 20, 26, 40};

ParameterTerms parameterTerms(const double* P) {
  ParameterTerms t{std::pow(P[1], P[2]), std::pow(P[23], P[24]), wholeExponent(P[2]), wholeExponent(P[24]),
                   P[2] == P[24], {}, {}};
  for (int i = 0; i < 14; ++i) {
    t.V[i] = P[kPairV[i]];
    t.K[i] = P[kPairK[i]];
  }
  return t;
}

double wholePower(double R, int n, double exponent) { return power(R, n, exponent); }

void derivatives(const double* y, const double* P, double L, double* dydt) {
  derivatives(y, P, parameterTerms(P), L, dydt);
}

void derivatives(const double* y, const double* P, const ParameterTerms& terms, double L, double* dydt) {
  // Read everything first: dydt may alias y.
  const double y1 = y[0], y2 = y[1], y3 = y[2], y4 = y[3], y5 = y[4], y6 = y[5];
  const double y7 = y[6], y8 = y[7], y9 = y[8], y10 = y[9], y11 = y[10], y12 = y[11];

  const double y10n1 = power(y10, terms.n1, P[2]);
  const double y10n5 = terms.sameExponent ? y10n1 : power(y10, terms.n5, P[24]);

  // The quotients in pairs (lanes as listed above parameterTerms).
  const auto pair = [&terms](int i, Pair x) {
    return load(terms.V + i) * (x / (x + load(terms.K + i)));
  };
  const Pair q01 = pair(0, load(y + 1));
  const Pair q23 = pair(2, load(y + 2));
  const Pair q45 = pair(4, load(y + 5));
  const Pair q67 = pair(6, load(y + 6));
  const Pair q89 = pair(8, load(y + 10));
  const Pair q1011 = pair(10, Pair{y1, y4});
  const Pair q1213 = Pair{terms.V[12], (L + 1) * P[39]} * (Pair{y5, y8} / (Pair{y5, y8} + load(terms.K + 12)));
  const Pair rep = Pair{P[0], P[22]} * (Pair{terms.K1n, terms.K5n} / (Pair{terms.K1n, terms.K5n} + Pair{y10n1, y10n5}));

  // Terms shared by two or three equations are computed once; each is the
  // same expression in every equation, so the bits are unchanged.
  const double t23 = q01[0], t32 = q01[1], t34 = q23[0], t43 = q23[1];
  const double t67 = q45[0], t76 = q45[1], t78 = q67[0], t87 = q67[1];
  const double bind = (P[17] * y4) * y8;
  const double release = P[18] * y9;
  const double light = q1213[1];

  dydt[0] = rep[0] - q1011[0] - P[5] * y1;
  dydt[1] = P[6] * y1 + P[48] * y11 - t23 + t32 - P[11] * y2;
  dydt[2] = t23 - t32 - t34 + t43 - P[16] * y3;
  dydt[3] = t34 - t43 - bind + release - q1011[1] - P[21] * y4;
  dydt[4] = rep[1] - q1213[0] - P[27] * y5;
  dydt[5] = P[28] * y5 + P[49] * y12 - t67 + t76 - P[33] * y6;
  dydt[6] = t67 - t76 - t78 + t87 - P[38] * y7;
  dydt[7] = t78 - t87 - bind + release - light - P[41] * y8;
  dydt[8] = bind - release - P[42] * y9 + P[43] * y10 - P[44] * y9;
  dydt[9] = P[42] * y9 - P[43] * y10 - P[45] * y10;
  dydt[10] = P[46] - q89[0] - P[5] * y11;
  dydt[11] = P[47] - q89[1] - P[27] * y12;
}

double outputQuantity(int code, const double* y, const double* P, double L) {
  switch (code) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10:
      return y[code - 1];
    case 11: return repressed(P[0], P[1], P[2], y[9]);
    case 12: return saturable(P[3], y[0], P[4]) + P[5] * y[0];
    case 13: return P[6] * y[0];
    case 14: return repressed(P[22], P[23], P[24], y[9]);
    case 15: return saturable(P[25], y[4], P[26]) + P[27] * y[4];
    case 16: return P[28] * y[4];
    case 17: return saturable(P[7], y[1], P[8]) - saturable(P[9], y[2], P[10]);
    case 18: return saturable(P[12], y[2], P[13]) - saturable(P[14], y[3], P[15]);
    case 19: return saturable(P[19], y[3], P[20]) + P[21] * y[3];
    case 20: return saturable(P[29], y[5], P[30]) - saturable(P[31], y[6], P[32]);
    case 21: return saturable(P[34], y[6], P[35]) - saturable(P[36], y[7], P[37]);
    case 22: return ((L + 1) * P[39]) * (y[7] / (y[7] + P[40])) + P[41] * y[7];
    case 23: return (P[17] * y[3]) * y[7] - P[18] * y[8];
    case 24: return P[42] * y[8] - P[43] * y[9];
    case 25: return y[10];
    case 26: return P[46];
    case 27: return saturable(P[3], y[10], P[4]) + P[5] * y[10];
    case 28: return P[48] * y[10];
    case 29: return y[11];
    case 30: return P[47];
    case 31: return saturable(P[25], y[11], P[26]) + P[27] * y[11];
    case 32: return P[49] * y[11];
    default: return std::nan("");
  }
}

void jacobian(const double* y, const double* P, double L, double* J) {
  const double y1 = y[0], y2 = y[1], y3 = y[2], y4 = y[3], y5 = y[4], y6 = y[5];
  const double y7 = y[6], y8 = y[7], y10 = y[9], y11 = y[10], y12 = y[11];

  for (int k = 0; k < kStates * kStates; ++k) J[k] = 0.0;
  // Entry (i, j) in one-based state numbers: d dy_i/dt / d y_j.
  auto at = [J](int i, int j) -> double& { return J[(i - 1) + kStates * (j - 1)]; };

  const double s23 = saturableSlope(P[7], y2, P[8]);
  const double s32 = saturableSlope(P[9], y3, P[10]);
  const double s34 = saturableSlope(P[12], y3, P[13]);
  const double s43 = saturableSlope(P[14], y4, P[15]);
  const double s67 = saturableSlope(P[29], y6, P[30]);
  const double s76 = saturableSlope(P[31], y7, P[32]);
  const double s78 = saturableSlope(P[34], y7, P[35]);
  const double s87 = saturableSlope(P[36], y8, P[37]);
  const double d8 = y8 + P[40];
  const double sLight = ((L + 1) * P[39]) * P[40] / (d8 * d8);

  at(1, 1) = -saturableSlope(P[3], y1, P[4]) - P[5];
  at(1, 10) = repressedSlope(P[0], P[1], P[2], y10);

  at(2, 1) = P[6];
  at(2, 2) = -s23 - P[11];
  at(2, 3) = s32;
  at(2, 11) = P[48];

  at(3, 2) = s23;
  at(3, 3) = -s32 - s34 - P[16];
  at(3, 4) = s43;

  at(4, 3) = s34;
  at(4, 4) = -s43 - P[17] * y8 - saturableSlope(P[19], y4, P[20]) - P[21];
  at(4, 8) = -P[17] * y4;
  at(4, 9) = P[18];

  at(5, 5) = -saturableSlope(P[25], y5, P[26]) - P[27];
  at(5, 10) = repressedSlope(P[22], P[23], P[24], y10);

  at(6, 5) = P[28];
  at(6, 6) = -s67 - P[33];
  at(6, 7) = s76;
  at(6, 12) = P[49];

  at(7, 6) = s67;
  at(7, 7) = -s76 - s78 - P[38];
  at(7, 8) = s87;

  at(8, 4) = -P[17] * y8;
  at(8, 7) = s78;
  at(8, 8) = -s87 - P[17] * y4 - sLight - P[41];
  at(8, 9) = P[18];

  at(9, 4) = P[17] * y8;
  at(9, 8) = P[17] * y4;
  at(9, 9) = -P[18] - P[42] - P[44];
  at(9, 10) = P[43];

  at(10, 9) = P[42];
  at(10, 10) = -P[43] - P[45];

  at(11, 11) = -saturableSlope(P[3], y11, P[4]) - P[5];

  at(12, 12) = -saturableSlope(P[25], y12, P[26]) - P[27];
}

}  // namespace qv::model
