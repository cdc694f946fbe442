// One step of a stepper at a size fixed beforehand, for measuring the local
// error of a method (and of its interpolant) as the step shrinks.
#pragma once

#include <memory>
#include <utility>

#include "numeric/ivp/options.hpp"
#include "numeric/ivp/problem.hpp"
#include "numeric/ivp/step_limits.hpp"
#include "numeric/ivp/stepper.hpp"

namespace qv::testing {

// Takes one step of size h from (t0, y0) over the span [t0, t0 + h]: MaxStep
// h fixes the step, and the tolerances are ones that no step can fail. The
// stepper then holds the step's end (t(), y()) and its interpolant; sys must
// outlive this.
struct OneStep {
  OneStep(std::unique_ptr<numeric::Stepper> s, const numeric::OdeSystem& sys, double t0, double h,
          const numeric::Vec& y0, double relTol = 1e2, double absTol = 1e2)
      : problem(sys, stats, nullptr), limits(t0, t0 + h, h), stepper(std::move(s)) {
    opt.relTol = relTol;
    opt.absTol = absTol;
    opt.hmax = h;
    stepper->start(problem, opt, limits, t0, y0);
    stepper->step();
  }
  OneStep(const OneStep&) = delete;
  OneStep& operator=(const OneStep&) = delete;

  numeric::OdeStats stats;
  numeric::Problem problem;
  numeric::ResolvedOptions opt;
  numeric::StepLimits limits;
  std::unique_ptr<numeric::Stepper> stepper;
};

}  // namespace qv::testing
