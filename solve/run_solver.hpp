// The segment loop: integrates the model over consecutive time segments with
// the named method, applying the state perturbations due at each segment's
// start, and counts the distinct output points.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "numeric/ivp/options.hpp"
#include "numeric/text/table.hpp"
#include "run/run_state.hpp"

namespace qv {

// Options of the limit-cycle search: the mesh limit, as the settings give it.
struct BvpOptions {
  std::string NMax;
};

using SolverOptions = std::variant<numeric::OdeOptions, BvpOptions>;

// The initial-value methods, in the order they are tested.
inline constexpr const char* kIvpMethods[] = {"ode45",  "ode23",  "ode113", "ode23s",
                                              "ode23t", "ode23tb", "ode15s"};

// Returns the count of distinct output points: every point of the first
// segment, and of every later one all but its first. Fails with the
// undefined-value error for `r` when the method is none of the known names,
// and before the first segment when the parameters or the state do not fit
// the model.
double runSolver(RunContext& ctx, const std::string& ODESolver, const SolverOptions& options,
                 const numeric::Table& timespans, std::vector<double> StateValues);

}  // namespace qv
