// The one registry of the program's methods: the seven initial-value methods
// and the boundary-value method, in the order the program lists them, with
// the factory of each initial-value stepper. Every list of method names (the
// solver's dispatch, its unknown-method message, the tests) comes from here.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "numeric/core/last_warning.hpp"
#include "numeric/ivp/solve_ivp.hpp"
#include "numeric/ivp/stepper.hpp"

namespace qv::numeric {

enum class MethodKind { kInitialValue, kBoundaryValue };

struct MethodInfo {
  std::string_view name;
  MethodKind kind;
  std::unique_ptr<Stepper> (*makeStepper)();  // null for the boundary-value method
};

// ode45, ode23, ode113, ode15s, ode23s, ode23t, ode23tb, bvp4c in this order.
std::span<const MethodInfo> methods();

// The entry of that name; nullptr when unknown.
const MethodInfo* findMethod(std::string_view name);

// "ode45, ode23, ode113, ode15s, ode23s, ode23t, ode23tb, bvp4c".
std::string methodList();

// The stepper of the named initial-value method; nullptr for any other name.
std::unique_ptr<Stepper> makeStepper(std::string_view method);

// Solves with the named initial-value method; throws SolverError for any
// other name.
OdeResult solveIvp(std::string_view method, const OdeSystem& sys, std::array<double, 2> tspan,
                   const Vec& y0, const OdeOptions& options, LastWarning* warn = nullptr,
                   StateRows rows = StateRows::kAll);

}  // namespace qv::numeric
