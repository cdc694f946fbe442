// The initial-value driver: one loop shared by every method.
//
// solveIvp owns what all methods share: the span in either direction, MaxStep
// and the smallest step, stretching a step to land exactly on the end of the
// span, the output points (Refine), the output function, the returned t and r,
// and the work counters (options.hpp lists the options). The method is the
// Stepper it is given (stepper.hpp); methods.hpp finds one by name.
//
// Failure: a step size forced below the smallest allowed (16 eps(t)), a Newton
// iteration that cannot converge at that size, or a derivative that stays
// non-finite, throws SolverError naming the method and the time reached.
// Nothing partial is returned.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "numeric/core/last_warning.hpp"
#include "numeric/core/types.hpp"
#include "numeric/ivp/errors.hpp"
#include "numeric/ivp/ode_system.hpp"
#include "numeric/ivp/options.hpp"
#include "numeric/ivp/problem.hpp"
#include "numeric/ivp/stepper.hpp"

namespace qv::numeric {

struct OdeResult {
  std::vector<double> t;  // output times, t0 first, tf last (only the last: StateRows::kLast)
  Mat r;                  // one row per time (only the last: StateRows::kLast)
  std::size_t points = 0; // output points of the solve, t0 and tf included
  OdeStats stats;
};

// Which points t and r keep: every output point, or only the final one for
// callers that need just the end state and the count of points (memory then
// does not grow with the solve).
enum class StateRows { kAll, kLast };

// Integrates over tspan = {t0, tf} (either direction) with the given stepper.
OdeResult solveIvp(Stepper& stepper, const OdeSystem& sys, std::array<double, 2> tspan,
                   const Vec& y0, const OdeOptions& options, LastWarning* warn = nullptr,
                   StateRows rows = StateRows::kAll);

}  // namespace qv::numeric
