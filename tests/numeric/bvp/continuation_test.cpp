// Continuation of periodic orbits on problems whose branch is known in
// closed form: the Hopf normal form (free period, the branch ends at the Hopf
// point mu = 0) and the forced Hopf oscillator, whose 1:1 locked cycle
// z = a e^{i Omega t} satisfies R((R - 1)^2 + nu^2) = F^2 (R = |a|^2, nu =
// omega - Omega): folds in the forcing F and in the forcing period T at known
// values, with the stability of each piece from the rotating frame.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <numbers>
#include <vector>

#include "numeric/bvp/continuation.hpp"

namespace qv::numeric {
namespace {

using std::numbers::pi;

// r' = r (mu - r^2), theta' = w + b r^2 in Cartesian coordinates: for mu > 0
// the cycle r = sqrt(mu) of period 2 pi / (w + b mu).
constexpr double kW = 1.0, kB = 0.5;

ContinuationSystem hopfNormalForm() {
  ContinuationSystem s;
  s.freePeriod = true;
  s.f = [](double, const Vec& y, double mu, Vec& dy) {
    const double r2 = y[0] * y[0] + y[1] * y[1];
    const double om = kW + kB * r2;
    dy[0] = (mu - r2) * y[0] - om * y[1];
    dy[1] = om * y[0] + (mu - r2) * y[1];
  };
  s.jacobian = [](double, const Vec& y, double mu, Mat& J) {
    const double x = y[0], v = y[1], r2 = x * x + v * v, om = kW + kB * r2;
    J(0, 0) = mu - r2 - 2 * x * x - 2 * kB * x * v;
    J(0, 1) = -2 * x * v - om - 2 * kB * v * v;
    J(1, 0) = om + 2 * kB * x * x - 2 * x * v;
    J(1, 1) = 2 * kB * x * v + mu - r2 - 2 * v * v;
  };
  return s;
}

BvpSolution circle(double radius, double period, int points) {
  BvpSolution g;
  g.x.resize(points);
  g.y.resize(2, points);
  for (int k = 0; k < points; ++k) {
    const double t = period * k / (points - 1);
    g.x[k] = t;
    g.y(0, k) = radius * std::cos(2 * pi * t / period);
    g.y(1, k) = radius * std::sin(2 * pi * t / period);
  }
  return g;
}

double radiusOf(const BvpSolution& c) {
  double r = 0;
  for (Eigen::Index k = 0; k < c.y.cols(); ++k) r = std::max(r, c.y.col(k).norm());
  return r;
}

std::string trace(const ContinuationResult& r) {
  std::string s;
  char buf[160];
  for (std::size_t k = 0; k < r.points.size() && k < 400; k += 1) {
    const ContinuationPoint& p = r.points[k];
    std::snprintf(buf, sizeof buf, "%zu: lambda %.9g period %.9g amp %.4g tl %.3g it %d N %d\n", k, p.lambda,
                  p.period, p.amplitude, p.tangentLambda, p.newtonIterations, int(p.cycle.x.size()));
    s += buf;
  }
  return s;
}

TEST(ContinuationHopfNormalForm, FollowsTheExactBranchDownToTheHopfPoint) {
  ContinuationOptions o;
  o.relTol = 1e-6;
  o.absTol = 1e-9;
  o.nMax = 2000;
  o.direction = -1;
  o.dsMax = 0.1;
  const double mu0 = 1;
  const ContinuationResult r =
      continueCycles(hopfNormalForm(), circle(1.02, 1.03 * 2 * pi / (kW + kB), 41), mu0, o);
  ASSERT_EQ(r.end, BranchEnd::kHopf) << r.endMessage << trace(r);
  ASSERT_GE(r.points.size(), 8u);
  for (const ContinuationPoint& p : r.points) {
    SCOPED_TRACE(p.lambda);
    EXPECT_NEAR(p.period, 2 * pi / (kW + kB * p.lambda), 1e-5);
    EXPECT_NEAR(radiusOf(p.cycle), std::sqrt(p.lambda), 1e-5);
    // The radial multiplier exp(-2 mu T); the trivial one is 1.
    EXPECT_NEAR(p.largestMultiplier, std::exp(-2 * p.lambda * p.period), 1e-4);
    EXPECT_TRUE(p.stable);
    EXPECT_LT(p.tangentLambda, 0);
  }
  ASSERT_GE(r.events.size(), 2u);
  const BranchEvent& h = r.events[r.events.size() - 2];
  EXPECT_EQ(h.kind, BranchEventKind::kHopf);
  EXPECT_NEAR(h.lambda, 0, 1e-9);
  EXPECT_NEAR(h.period, 2 * pi / kW, 1e-9);
  EXPECT_EQ(r.events.back().kind, BranchEventKind::kEnd);
  EXPECT_STREQ(endName(r.end), "hopf");
}

// x + iy = z, z' = (1 + i omega) z - |z|^2 z + F e^{i Omega t}.
struct Forced {
  double omega;
  double F;      // fixed when the parameter is T
  double T0;     // the mesh's span (the forcing period at the start)
  bool periodIsParameter;
};

void forcedRhs(const Forced& p, double t, const Vec& y, double F, double Omega, double scale,
               Vec& dy) {
  const double r2 = y[0] * y[0] + y[1] * y[1];
  dy[0] = scale * (y[0] - p.omega * y[1] - r2 * y[0] + F * std::cos(Omega * t));
  dy[1] = scale * (p.omega * y[0] + y[1] - r2 * y[1] + F * std::sin(Omega * t));
}

void forcedJac(const Forced& p, const Vec& y, double scale, Mat& J) {
  const double x = y[0], v = y[1], r2 = x * x + v * v;
  J(0, 0) = scale * (1 - r2 - 2 * x * x);
  J(0, 1) = scale * (-p.omega - 2 * x * v);
  J(1, 0) = scale * (p.omega - 2 * x * v);
  J(1, 1) = scale * (1 - r2 - 2 * v * v);
}

// lambda = F (period T0), or lambda = T in the mesh's time x in [0, T0]:
// u' = (T / T0) f(x T / T0, u), the forcing phase 2 pi x / T0 fixed.
ContinuationSystem forcedSystem(const Forced& p) {
  ContinuationSystem s;
  s.f = [p](double x, const Vec& y, double lambda, Vec& dy) {
    if (p.periodIsParameter)
      forcedRhs(p, x, y, p.F, 2 * pi / p.T0, lambda / p.T0, dy);
    else
      forcedRhs(p, x, y, lambda, 2 * pi / p.T0, 1, dy);
  };
  s.jacobian = [p](double, const Vec& y, double lambda, Mat& J) {
    forcedJac(p, y, p.periodIsParameter ? lambda / p.T0 : 1, J);
  };
  if (p.periodIsParameter) s.period = [](double T) { return T; };
  return s;
}

// The locked cycle for the forcing F and detuning Omega - omega, on the
// branch through R (Newton on the cubic from R).
BvpSolution lockedCycle(double F, double Omega, double omega, double R, double T0, int points) {
  const double d = Omega - omega;
  for (int it = 0; it < 100; ++it) {
    const double g = R * ((R - 1) * (R - 1) + d * d) - F * F;
    const double dg = (R - 1) * (R - 1) + d * d + 2 * R * (R - 1);
    R -= g / dg;
  }
  const std::complex<double> a = F / std::complex<double>(R - 1, d);
  BvpSolution c;
  c.x.resize(points);
  c.y.resize(2, points);
  for (int k = 0; k < points; ++k) {
    const double x = T0 * k / (points - 1);
    const std::complex<double> z = a * std::exp(std::complex<double>(0, 2 * pi * x / T0));
    c.x[k] = x;
    c.y(0, k) = z.real();
    c.y(1, k) = z.imag();
  }
  return c;
}

std::vector<BranchEvent> eventsOf(const ContinuationResult& r, BranchEventKind kind) {
  std::vector<BranchEvent> out;
  for (const BranchEvent& e : r.events)
    if (e.kind == kind) out.push_back(e);
  return out;
}

TEST(ContinuationForcedOscillator, FoldsInTheForcingAtTheirExactValues) {
  // nu = 0.3: folds at R = (2 -+ sqrt(1 - 3 nu^2)) / 3.
  const double nu = 0.3;
  const Forced p{1 + nu, 0, 2 * pi, false};
  ContinuationOptions o;
  o.relTol = 1e-6;
  o.absTol = 1e-9;
  o.nMax = 2000;
  o.lambdaMax = 0.6;
  // The metric is relative to the start, whose amplitude is a tenth of the
  // upper branch's: larger steps.
  o.dsMax = 0.5;
  const ContinuationResult r =
      continueCycles(forcedSystem(p), lockedCycle(0.1, 1, p.omega, 0, 2 * pi, 33), 0.1, o);
  ASSERT_EQ(r.end, BranchEnd::kBound) << r.endMessage << trace(r);
  EXPECT_DOUBLE_EQ(r.points.back().lambda, 0.6);
  const std::vector<BranchEvent> folds = eventsOf(r, BranchEventKind::kFold);
  ASSERT_EQ(folds.size(), 2u);
  const double s = std::sqrt(1 - 3 * nu * nu);
  const auto foldF = [nu](double R) { return std::sqrt(R * ((R - 1) * (R - 1) + nu * nu)); };
  EXPECT_NEAR(folds[0].lambda, foldF((2 - s) / 3), 1e-6);
  EXPECT_NEAR(folds[1].lambda, foldF((2 + s) / 3), 1e-6);
  EXPECT_GT(folds[0].lambda, folds[1].lambda);
  // Unstable below (a node of two multipliers above 1), a saddle between the
  // folds, stable above; the multipliers are exp(2 pi lambda_i) of the
  // rotating frame's eigenvalues 1 - 2R +- sqrt(R^2 - nu^2).
  for (const ContinuationPoint& pt : r.points) {
    SCOPED_TRACE(pt.lambda);
    const double R = pt.cycle.y.col(0).squaredNorm();
    EXPECT_NEAR(pt.period, 2 * pi, 1e-12);
    const std::complex<double> root = std::sqrt(std::complex<double>(R * R - nu * nu, 0));
    const double m1 = std::abs(std::exp(2 * pi * (1 - 2 * R + root)));
    const double m2 = std::abs(std::exp(2 * pi * (1 - 2 * R - root)));
    EXPECT_NEAR(pt.largestMultiplier / std::max(m1, m2), 1, 1e-4);
    if (R < (2 - s) / 3 - 1e-3) { EXPECT_EQ(pt.unstable, 2); }
    if (R > (2 - s) / 3 + 1e-3 && R < (2 + s) / 3 - 1e-3) { EXPECT_EQ(pt.unstable, 1); }
    if (R > (2 + s) / 3 + 1e-3) { EXPECT_TRUE(pt.stable); }
  }
  EXPECT_TRUE(eventsOf(r, BranchEventKind::kTorus).empty());
}

TEST(ContinuationForcedOscillator, FoldsInTheForcingPeriodAtTheEdgesOfLocking) {
  // F^2 = 0.256: in nu^2(R) = F^2 / R - (1 - R)^2 the folds are at R = 0.8
  // (nu^2 = 0.28, where the stable locked cycle ends) and R = 0.1 +
  // sqrt(0.17) (nu^2 = (1 - R)(3R - 1)). omega = 1; T = 2 pi / Omega.
  const double F = std::sqrt(0.256);
  const double T0 = 2 * pi;
  const Forced p{1, F, T0, true};
  ContinuationOptions o;
  o.relTol = 1e-6;
  o.absTol = 1e-9;
  o.nMax = 4000;
  o.lambdaMax = 20;
  o.dsMax = 0.05;
  const ContinuationResult r =
      continueCycles(forcedSystem(p), lockedCycle(F, 1, 1, 1.5, T0, 33), T0, o);
  ASSERT_EQ(r.end, BranchEnd::kBound) << r.endMessage << trace(r);
  const std::vector<BranchEvent> folds = eventsOf(r, BranchEventKind::kFold);
  ASSERT_EQ(folds.size(), 2u);
  const double R2 = 0.1 + std::sqrt(0.17);
  const double T1 = 2 * pi / (1 - std::sqrt(0.28));
  const double T2 = 2 * pi / (1 - std::sqrt((1 - R2) * (3 * R2 - 1)));
  EXPECT_NEAR(folds[0].lambda, T1, 1e-5 * T1);
  EXPECT_NEAR(folds[1].lambda, T2, 1e-5 * T2);
  EXPECT_NEAR(folds[0].period, T1, 1e-5 * T1);
  // Stable up to the first fold, unstable after it.
  for (const ContinuationPoint& pt : r.points) {
    if (pt.arclength < r.points[static_cast<std::size_t>(folds[0].after)].arclength) {
      EXPECT_TRUE(pt.stable) << pt.lambda;
    }
    if (pt.arclength > r.points[static_cast<std::size_t>(folds[0].after) + 1].arclength) {
      EXPECT_FALSE(pt.stable) << pt.lambda;
    }
  }
}

TEST(ContinuationForcedOscillator, TorusWhereThePairOfMultipliersLeavesTheCircle) {
  // nu = 0.6 (no folds: nu^2 > 1/3): R grows with F, and the rotating frame's
  // complex pair 1 - 2R +- i sqrt(nu^2 - R^2) crosses the imaginary axis at
  // R = 1/2: a torus at F^2 = (1/2)(1/4 + nu^2), stable above it.
  const double nu = 0.6;
  const Forced p{1 + nu, 0, 2 * pi, false};
  ContinuationOptions o;
  o.relTol = 1e-6;
  o.absTol = 1e-9;
  o.nMax = 2000;
  o.lambdaMax = 0.8;
  o.dsMax = 0.5;
  const ContinuationResult r =
      continueCycles(forcedSystem(p), lockedCycle(0.3, 1, p.omega, 0, 2 * pi, 33), 0.3, o);
  ASSERT_EQ(r.end, BranchEnd::kBound) << r.endMessage << trace(r);
  const std::vector<BranchEvent> tori = eventsOf(r, BranchEventKind::kTorus);
  ASSERT_EQ(tori.size(), 1u);
  EXPECT_NEAR(tori[0].lambda, std::sqrt(0.5 * (0.25 + nu * nu)), 1e-6);
  EXPECT_TRUE(eventsOf(r, BranchEventKind::kFold).empty());
  EXPECT_TRUE(eventsOf(r, BranchEventKind::kPeriodDoubling).empty());
  EXPECT_FALSE(r.points.front().stable);
  EXPECT_TRUE(r.points.back().stable);
}

TEST(ContinuationForcedOscillator, SwitchesStayAtTheirFractionOfThePeriod) {
  // A forcing switched on for the first 40 % of each period, continued in
  // the period: every point's mesh holds the switch, at 0.4 of its period,
  // and every interval sees one side of it.
  const double T0 = 2 * pi, F = 0.4;
  ContinuationSystem s;
  s.f = [T0, F](double x, const Vec& y, double T, Vec& dy) {
    const double r2 = y[0] * y[0] + y[1] * y[1], c = T / T0;
    const double on = x < 0.4 * T0 ? F : 0.0;
    dy[0] = c * (y[0] - y[1] - r2 * y[0] + on);
    dy[1] = c * (y[0] + y[1] - r2 * y[1]);
  };
  s.switches = {0.4 * T0};
  s.period = [](double T) { return T; };
  ContinuationOptions o;
  o.relTol = 1e-5;
  o.absTol = 1e-8;
  o.nMax = 4000;
  o.lambdaMax = 1.15 * T0;
  o.maxSteps = 40;
  // The seed: the attracting cycle after 60 periods by classical RK4.
  BvpSolution seed;
  seed.x.resize(41);
  seed.y.resize(2, 41);
  Vec y(2), k1(2), k2(2), k3(2), k4(2);
  y << 1, 0;
  const int perPeriod = 4000;
  const double h = T0 / perPeriod;
  for (int step = 0; step < 61 * perPeriod; ++step) {
    const double x = std::fmod(step * h, T0);
    const int inPeriod = step % perPeriod;
    if (step >= 60 * perPeriod && inPeriod % (perPeriod / 40) == 0) {
      seed.x[inPeriod / (perPeriod / 40)] = x;
      seed.y.col(inPeriod / (perPeriod / 40)) = y;
    }
    s.f(x, y, T0, k1);
    s.f(x + h / 2, y + h / 2 * k1, T0, k2);
    s.f(x + h / 2, y + h / 2 * k2, T0, k3);
    s.f(x + h, y + h * k3, T0, k4);
    y += h / 6 * (k1 + 2 * k2 + 2 * k3 + k4);
  }
  seed.x[40] = T0;
  seed.y.col(40) = y;
  const ContinuationResult r = continueCycles(s, seed, T0, o);
  ASSERT_EQ(r.end, BranchEnd::kBound) << r.endMessage << trace(r);
  ASSERT_GE(r.points.size(), 3u);
  for (const ContinuationPoint& pt : r.points) {
    SCOPED_TRACE(pt.lambda);
    bool onMesh = false;
    for (Eigen::Index k = 0; k < pt.cycle.x.size(); ++k)
      onMesh = onMesh || std::abs(pt.cycle.x[k] - 0.4 * pt.period) <= 1e-12 * pt.period;
    EXPECT_TRUE(onMesh);
    EXPECT_DOUBLE_EQ(pt.period, pt.lambda);
  }
}

// The fold's error falls with the collocation's tolerance: the mesh is
// refined between steps as the search refines it (order 4 in the mesh
// width), so tightening RelTol a hundredfold shrinks the error at least
// tenfold, and it stays within a few RelTol of the period.
TEST(ContinuationForcedOscillator, TheFoldConvergesWithTheTolerance) {
  const double F = std::sqrt(0.256);
  const double T0 = 2 * pi;
  const Forced p{1, F, T0, true};
  const double T1 = 2 * pi / (1 - std::sqrt(0.28));
  std::vector<double> errors;
  for (const double tol : {1e-3, 1e-5, 1e-7}) {
    ContinuationOptions o;
    o.relTol = tol;
    o.absTol = tol * 1e-3;
    o.nMax = 20000;
    o.lambdaMax = 13.6;
    o.dsMax = 0.05;
    const ContinuationResult r =
        continueCycles(forcedSystem(p), lockedCycle(F, 1, 1, 1.5, T0, 33), T0, o);
    const std::vector<BranchEvent> folds = eventsOf(r, BranchEventKind::kFold);
    ASSERT_FALSE(folds.empty()) << tol;
    errors.push_back(std::abs(folds[0].lambda - T1) / T1);
    std::printf("RelTol %g: the fold in T within %.2e (relative)\n", tol, errors.back());
    EXPECT_LT(errors.back(), 10 * tol);
  }
  EXPECT_LT(errors[1], errors[0] / 10);
  EXPECT_LT(errors[2], errors[1] / 10);
}

// The unit tangent at every point against the branch's own, dz/dmu
// normalised in the metric: the radius is sqrt(mu) and the phase condition
// holds the phase, so dy/dmu = y / (2 mu) at every node (weighted as the
// metric weighs it: the trapezoid rule over the mesh, the start cycle's
// largest |y_j| as scales); sigma = period / span (span the start's
// period), and mu's scale is 1.
TEST(ContinuationHopfNormalForm, TheTangentIsTheBranchsOwn) {
  ContinuationOptions o;
  o.relTol = 1e-6;
  o.absTol = 1e-9;
  o.direction = -1;
  o.dsMax = 0.1;
  const double span = 2 * pi / (kW + kB);
  const ContinuationResult r = continueCycles(hopfNormalForm(), circle(1.02, 1.03 * span, 41), 1, o);
  ASSERT_GE(r.points.size(), 8u);
  const Mat& y0 = r.points.front().cycle.y;
  const Vec scale = y0.cwiseAbs().rowwise().maxCoeff();
  for (const ContinuationPoint& p : r.points) {
    if (p.lambda < 0.05) continue;  // the last points, where the Hopf end is sought
    SCOPED_TRACE(p.lambda);
    const std::vector<double>& x = p.meshTimes;
    const int N = static_cast<int>(x.size()) - 1;
    double radial = 0;
    for (int k = 0; k <= N; ++k) {
      const double h = ((k > 0 ? x[k] - x[k - 1] : 0) + (k < N ? x[k + 1] - x[k] : 0)) / 2;
      for (int j = 0; j < 2; ++j) {
        const double d = p.cycle.y(j, k) / (2 * p.lambda) / scale[j];
        radial += h / (x[N] - x[0]) / 2 * d * d;
      }
    }
    const double dsigma = -2 * pi * kB / ((kW + kB * p.lambda) * (kW + kB * p.lambda) * span);
    const double exact = -1 / std::sqrt(radial + dsigma * dsigma + 1);
    EXPECT_NEAR(p.tangentLambda, exact, 1e-6 * std::abs(exact));
  }
}

// The work counters of a branch through two folds: every point has a
// factorization of its own (its multipliers), some steps need none, the Newton steps and
// factorizations by phase add up to the totals, every corrector step and
// tangent is a bordered solve, and the seconds of the phases and of the
// kinds of work lie within the whole.
TEST(ContinuationWork, TheCountsAndSecondsAddUp) {
  const double nu = 0.3;
  const Forced p{1 + nu, 0, 2 * pi, false};
  ContinuationOptions o;
  o.relTol = 1e-6;
  o.absTol = 1e-9;
  o.lambdaMax = 0.6;
  o.dsMax = 0.5;
  const ContinuationResult r =
      continueCycles(forcedSystem(p), lockedCycle(0.1, 1, p.omega, 0, 2 * pi, 33), 0.1, o);
  ASSERT_EQ(r.end, BranchEnd::kBound) << r.endMessage;
  const ContinuationWork& w = r.stats.work;
  const auto points = static_cast<long>(r.points.size());
  long factorizations = 0, steps = 0;
  double phases = 0;
  for (int k = 0; k < kContinuationPhases; ++k) {
    factorizations += w.factorizations[k];
    steps += w.newtonSteps[k];
    phases += w.phase[k];
    EXPECT_GE(w.phase[k], 0);
  }
  EXPECT_EQ(steps, r.stats.corrections);
  EXPECT_GE(factorizations, points);
  EXPECT_LE(factorizations, r.stats.solver.jacobians);
  EXPECT_GT(w.factorizations[static_cast<int>(ContinuationPhase::kEvents)], 0);
  // Some steps' correctors converge by chord steps on the last point's
  // factorization alone (the others factor once at their predictor).
  EXPECT_LT(w.factorizations[static_cast<int>(ContinuationPhase::kStep)], points - 1);
  EXPECT_GE(w.solves, r.stats.corrections + points);
  EXPECT_GE(w.multiplierSets, points);
  EXPECT_GE(w.residualTests, points);
  EXPECT_GE(w.evaluations, r.stats.corrections);
  const double kinds = w.evaluate + w.assemble + w.eliminate + w.solve + w.residuals + w.remesh + w.multipliers;
  EXPECT_GT(w.total, 0);
  EXPECT_LE(phases, w.total);
  EXPECT_LE(kinds, w.total);
}

TEST(ContinuationOptionsCheck, BadValuesAreRefusedByName) {
  ContinuationOptions o;
  o.ds = -1;
  EXPECT_THROW(continueCycles(hopfNormalForm(), circle(1, 2 * pi / 1.5, 21), 1, o), BvpError);
  ContinuationOptions b;
  b.lambdaMax = 0.5;
  EXPECT_THROW(continueCycles(hopfNormalForm(), circle(1, 2 * pi / 1.5, 21), 1, b), BvpError);
}

}  // namespace
}  // namespace qv::numeric
