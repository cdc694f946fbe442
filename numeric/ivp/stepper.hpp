// The interface a method's stepper implements for the driver (solveIvp).
//
// A Stepper owns its method: stages, error estimate and norm, step-size (and
// order) control, Newton iterations and an interpolant valid over its last
// accepted step. The driver owns what all methods share.
#pragma once

#include <string_view>

#include "numeric/core/types.hpp"
#include "numeric/ivp/errors.hpp"
#include "numeric/ivp/options.hpp"
#include "numeric/ivp/problem.hpp"
#include "numeric/ivp/step_limits.hpp"

namespace qv::numeric {

class Stepper {
 public:
  virtual ~Stepper() = default;
  virtual std::string_view name() const = 0;
  virtual int defaultRefine() const { return 1; }
  // Prepares the method at (t0, y0). The references stay valid for the solve.
  virtual void start(const Problem& problem, const ResolvedOptions& opt, const StepLimits& limits,
                     double t0, const Vec& y0) = 0;
  // Takes one step and returns once it is accepted; throws StepFailure.
  virtual void step() = 0;
  virtual double t() const = 0;       // time reached by the last accepted step
  virtual const Vec& y() const = 0;   // state at t(), unchanged until the next step()
  virtual double tPrev() const = 0;   // start of the last accepted step
  // State at tq within the last accepted step [tPrev(), t()].
  virtual void interpolate(double tq, Vec& out) const = 0;
};

// What every stepper keeps of the solve it works for, bound by start().
class StepperContext {
 protected:
  void bind(const Problem& problem, const ResolvedOptions& opt, const StepLimits& limits) {
    problem_ = &problem;
    opt_ = &opt;
    limits_ = &limits;
  }

  const Problem* problem_ = nullptr;
  const ResolvedOptions* opt_ = nullptr;
  const StepLimits* limits_ = nullptr;
};

}  // namespace qv::numeric
