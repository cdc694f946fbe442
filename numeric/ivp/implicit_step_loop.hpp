// The step loop of the one-step implicit methods ode23t and ode23tb: the
// retry policy around their stages (Shampine & Reichelt 1997).
//
// A failed Newton iteration first renews what the one simplified Newton says
// is stale (the LU, then J at the step's start); with nothing left to renew
// the step shrinks by kNewtonShrink. A failed error test shrinks the step by
// the one-step rules (step_size_rules.hpp) with the floor kRejectFloor. Only
// a step accepted without any failure may grow.
#pragma once

#include <algorithm>
#include <cmath>

#include "numeric/core/types.hpp"
#include "numeric/ivp/errors.hpp"
#include "numeric/ivp/options.hpp"
#include "numeric/ivp/problem.hpp"
#include "numeric/ivp/simplified_newton.hpp"
#include "numeric/ivp/step_limits.hpp"
#include "numeric/ivp/step_size_rules.hpp"

namespace qv::numeric {

struct ImplicitStepTaken {
  double h;     // the accepted step
  double tNew;  // its end
};

class ImplicitStepLoop {
 public:
  static constexpr double kNewtonShrink = 0.3;  // step factor after Newton fails with a fresh J
  static constexpr double kRejectFloor = 0.5;   // smallest shrink on a first rejection

  // pow: 1 / (order + 1) of the local error.
  explicit ImplicitStepLoop(double pow) : pow_(pow) {}

  // Takes one accepted step from (t, y), starting from the proposed |h| absh,
  // which on return is the one proposed for the next step.
  // stages(h, tNew) solves the method's stages and returns the Newton outcome;
  // error(h) returns the weighted error of the step just solved.
  template <typename Stages, typename Error>
  ImplicitStepTaken step(const Problem& problem, const ResolvedOptions& opt,
                         const StepLimits& limits, SimplifiedNewton& newton, double t, const Vec& y,
                         double& absh, Stages&& stages, Error&& error) const {
    using Outcome = SimplifiedNewton::Outcome;
    OdeStats& stats = problem.stats();
    const double rtol = opt.relTol;
    const double hmin = StepLimits::hmin(t);
    bool last = false;
    double h = limits.clip(t, absh, last);
    absh = std::abs(h);
    bool errorFailed = false;
    bool newtonFailed = false;
    double err = 0;
    double tNew = 0;
    for (;;) {
      tNew = last ? limits.stop() : t + h;
      h = tNew - t;
      const Outcome outcome = stages(h, tNew);
      if (outcome != Outcome::kConverged) {
        ++stats.failed;
        switch (newton.recover()) {
          case SimplifiedNewton::Recovery::kRefactor:
            continue;
          case SimplifiedNewton::Recovery::kNewJacobian:
            newton.formJacobian(t, y, nullptr);
            continue;
          case SimplifiedNewton::Recovery::kShrinkStep:
            break;
        }
        if (absh <= hmin)
          throw StepFailure{t, outcome == Outcome::kNonFinite ? kNonFiniteReason : kTooSmallStepReason};
        newtonFailed = true;
        absh = std::max(hmin, kNewtonShrink * absh);
        h = limits.tdir() * absh;
        last = false;
        continue;
      }

      err = error(h);
      if (err <= rtol) break;

      ++stats.failed;
      if (absh <= hmin) throw StepFailure{t, std::isinf(err) ? kNonFiniteReason : kTooSmallStepReason};
      absh = shrinkAfterRejection(absh, err, rtol, pow_, kRejectFloor, !errorFailed, hmin);
      errorFailed = true;
      h = limits.tdir() * absh;
      last = false;
    }
    ++stats.steps;
    newton.stepAccepted();
    if (!errorFailed && !newtonFailed) absh = growAfterAcceptance(absh, err, rtol, pow_);
    return {h, tNew};
  }

 private:
  double pow_;
};

}  // namespace qv::numeric
