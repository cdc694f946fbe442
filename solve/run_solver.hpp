// The segment loop: integrates the model over consecutive time segments with
// the named method, applying the state perturbations due at each segment's
// start, and counts the distinct output points.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "numeric/bvp/bvp4c.hpp"
#include "numeric/ode.hpp"
#include "numeric/table.hpp"
#include "run/run_state.hpp"

namespace qv {

using SolverOptions = std::variant<numeric::OdeOptions, numeric::BvpOptions>;

// The initial-value methods, in the order they are tested.
inline constexpr const char* kIvpMethods[] = {"ode45",  "ode23",  "ode113", "ode23s",
                                              "ode23t", "ode23tb", "ode15s"};

// Returns the count of distinct output points: every point of the first
// segment, and of every later one all but its first. Fails with the
// undefined-value error for `r` when the method is none of the known names,
// and before the first segment when the parameters or the state do not fit
// the model. With "bvp4c" the segment runs the limit-cycle search, which
// needs a table of one segment: more segments (state perturbations after the
// start) fail before the seed files are read.
double runSolver(RunContext& ctx, const std::string& ODESolver, const SolverOptions& options,
                 const numeric::Table& timespans, std::vector<double> StateValues);

}  // namespace qv
