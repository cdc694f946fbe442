// The segment loop: integrates the model over consecutive time segments with
// the named method, applying the state perturbations due at each segment's
// start, and counts the distinct output points.
#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "numeric/core/last_warning.hpp"
#include "numeric/ivp/solve_ivp.hpp"
#include "numeric/text/table.hpp"
#include "schedule/perturbations.hpp"

namespace qv {

// Options of the limit-cycle search: the mesh limit, as the settings give it.
struct BvpOptions {
  std::string NMax;
};

using SolverOptions = std::variant<numeric::OdeOptions, BvpOptions>;

// What the segment loop needs of the run: the model with the run's inputs
// bound in, the state perturbations, the count of parameters read (checked
// against the model) and the record of the solvers' warnings.
struct SolverContext {
  const numeric::OdeSystem& system;
  const std::vector<StatePerturbation>& STATE_PET;
  std::size_t nParams;
  numeric::LastWarning& lastwarn;
};

// Returns the count of distinct output points: every point of the first
// segment, and of every later one all but its first. Fails with the
// undefined-value error for `r` when the method is none of the registered
// names, and before the first segment when the parameters or the state do not
// fit the model.
double runSolver(const SolverContext& ctx, const std::string& ODESolver, const SolverOptions& options,
                 const numeric::Table& timespans, std::vector<double> StateValues);

}  // namespace qv
