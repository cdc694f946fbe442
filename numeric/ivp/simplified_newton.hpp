// The simplified Newton iteration of the implicit steppers ode15s, ode23t and
// ode23tb, with its Jacobian and iteration-matrix reuse (Shampine & Reichelt
// 1997; Shampine, Reichelt & Kierzenka 1999).
//
// It solves u = c f(t, y) + a for u, where the state is y = u (the one-step
// form y = psi + c f(t, y), a = psi) or y = base + u (the correction form of
// ode15s, d = c f(t, y0 + d) - psi, a = -psi), with the iteration matrix
// I - c J held as LU factors.
//
// Reuse: J is formed when the solve starts and then kept; recover() asks for
// a new one only when the iteration fails with J older than the current step.
// The LU is re-formed after a new J and when c has moved by more than
// Settings::refactorTolerance from the c it was factored for; while it is
// kept for a nearby c, each correction is scaled by 2 / (1 + c / c_LU) so
// that stiff and non-stiff components contract alike.
//
// Convergence: with rate = |du_k| / |du_k-1| (never below kRateDecay times a
// carried rate), the remaining error is taken as |du| rate / (1 - rate). The
// iteration has converged when that is below Settings::newtonTol RelTol, or
// below Settings::newtonFirstTol RelTol on the first iteration when a rate is
// carried from an earlier solve, or when |du| is at roundoff (kRoundoff times
// the state). It
// has failed when the rate exceeds kMaxRate, when the error projected over the
// iterations left cannot meet the target, or after kMaxIterations; with
// Settings::residualMustFall also when the residual c f + a - u (weighted as
// the corrections, components at roundoff left out) does not fall by kMaxRate
// from one iteration to the next.
#pragma once

#include <limits>
#include <optional>

#include "numeric/core/iteration_matrix.hpp"
#include "numeric/core/numjac.hpp"
#include "numeric/core/types.hpp"
#include "numeric/ivp/options.hpp"
#include "numeric/ivp/problem.hpp"

namespace qv::numeric {

class SimplifiedNewton {
 public:
  static constexpr int kMaxIterations = 4;
  static constexpr double kMaxRate = 0.9;
  static constexpr double kRateDecay = 0.9;
  static constexpr double kRoundoff = 100 * std::numeric_limits<double>::epsilon();

  // Where the methods differ; each keeps the choice its step control was
  // tuned with.
  struct Settings {
    // Converged when the remaining error is below newtonTol RelTol, or below
    // newtonFirstTol RelTol after one iteration judged with a carried rate.
    double newtonTol = 0.5;
    double newtonFirstTol = 0.05;
    // Relative change of c that re-forms I - c J; 0: any change does.
    double refactorTolerance = 0;
    // How |du| is weighted: true, by max(|yRef|, |y|, thr) with the iterate y
    // before the update (the weights of the error test); false, by
    // max(|yRef|, thr) alone.
    bool weightsFollowIterate = true;
    // true: a carried rate decides one first-iteration convergence only and
    // survives a refactorization (the one-step methods refactor on most
    // steps); false: it serves until J or the LU is re-formed.
    bool carriedRateDecidesOnce = true;
    // Solve with the explicit inverse of I - c J, formed with each LU (see
    // iteration_matrix.hpp): pays where a factorization serves many solves.
    bool solveByInverse = false;
    // Fail an iteration whose residual does not fall (see iterate()): guards
    // against a kept J far off in a stiff direction, where the corrections
    // shrink without converging.
    bool residualMustFall = false;
  };

  enum class Outcome { kConverged, kFailed, kNonFinite };
  // What to do after a failed iteration at c.
  enum class Recovery {
    kRefactor,     // the LU was for another c: retry with I - c J at this c
    kNewJacobian,  // J is older than the step: form it at the step's start and retry
    kShrinkStep,   // nothing left to renew: reduce the step
  };

  // Sizes everything for n components; forms no Jacobian yet.
  void start(const Problem& problem, const ResolvedOptions& opt, Eigen::Index n, Settings settings);

  // Forms J at (t, y). fy must be f(t, y) when it is known (it saves an
  // evaluation for finite differences); pass nullptr to have it evaluated.
  void formJacobian(double t, const Vec& y, const Vec* fy);
  // Whether J was formed during the current step.
  bool jacobianCurrent() const { return jacCurrent_; }
  // Called on every accepted step: J becomes an old one.
  void stepAccepted() { jacCurrent_ = false; }

  // Readies I - c J for c (re-forming the LU as the settings say); false when
  // it is singular or not finite.
  bool prepare(double c);
  // What the last failed solve, at the c of prepare(), calls for.
  Recovery recover();

  // One-step form: solves y = psi + c f(t, y), c from prepare(); y holds the
  // prediction on entry. yRef is the state at the start of the step (it
  // weights the norm). On convergence fy = (y - psi) / c, the derivative the
  // formula implies.
  Outcome solve(double t, const Vec& psi, const Vec& yRef, Vec& y, Vec& fy);
  // Correction form: solves d = c f(t, base + d) - psi from d = 0, with
  // y = base + d throughout.
  Outcome solveCorrection(double t, const Vec& psi, const Vec& yRef, const Vec& base, Vec& d,
                          Vec& y);
  // v = (I - c J)^-1 v with the current factors.
  void applyInverse(Vec& v);

 private:
  Outcome iterate(double t, const Vec& a, const Vec& yRef, const Vec* base, Vec& u, Vec& y);
  // The weighted norm of rhs_ = c f + a - u over the components above their
  // roundoff, 0 when all are at roundoff.
  double residualNorm(const Vec& a, const Vec& u, const Vec& yRef, const Vec& y) const;

  const Problem* problem_ = nullptr;
  const ResolvedOptions* opt_ = nullptr;
  Settings settings_;
  double thr_ = 0;
  Mat J_;
  std::optional<NumJac> numJac_;
  IterationMatrix M_;
  double c_ = 0;  // the c of the current solves
  bool luValid_ = false;
  bool jacCurrent_ = false;
  double rate_ = 0;
  bool haveRate_ = false;
  Vec fTmp_, rhs_, du_, a_, w_;
  Vec fScale_;  // |J| |y| at the first iterate, for the residual's roundoff
};

}  // namespace qv::numeric
