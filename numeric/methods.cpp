// The registry of methods.
#include "numeric/methods.hpp"

#include "numeric/ivp/stepper_factories.hpp"

namespace qv::numeric {

namespace {

// Maps method names to stepper factories in one fixed table that the lookups, the name list and
// the solve by name read. A solve by name goes through findMethod() and makeStepper() to get a new
// stepper, then hands it to the solveIvp() overload that takes a Stepper. The table's order is the
// order methodList() gives.
const std::array<MethodInfo, 8> kMethods = {{
    {"ode45", MethodKind::kInitialValue, makeOde45},
    {"ode23", MethodKind::kInitialValue, makeOde23},
    {"ode113", MethodKind::kInitialValue, makeOde113},
    {"ode15s", MethodKind::kInitialValue, makeOde15s},
    {"ode23s", MethodKind::kInitialValue, makeOde23s},
    {"ode23t", MethodKind::kInitialValue, makeOde23t},
    {"ode23tb", MethodKind::kInitialValue, makeOde23tb},
    {"bvp4c", MethodKind::kBoundaryValue, nullptr},  // bvp4c() in numeric/bvp/bvp4c.hpp
}};

}  // namespace

std::span<const MethodInfo> methods() { return kMethods; }

const MethodInfo* findMethod(std::string_view name) {
  for (const MethodInfo& m : kMethods)
    if (m.name == name) return &m;
  return nullptr;
}

std::string methodList() {
  std::string list;
  for (const MethodInfo& m : kMethods) {
    if (!list.empty()) list += ", ";
    list += m.name;
  }
  return list;
}

std::unique_ptr<Stepper> makeStepper(std::string_view method) {
  const MethodInfo* m = findMethod(method);
  // A known name can still lack a factory, as bvp4c does, and calling through its null pointer
  // would be undefined; both cases give nullptr.
  if (!m || !m->makeStepper) return nullptr;
  return m->makeStepper();
}

OdeResult solveIvp(std::string_view method, const OdeSystem& sys, std::array<double, 2> tspan,
                   const Vec& y0, const OdeOptions& options, LastWarning* warn, StateRows rows) {
  auto stepper = makeStepper(method);
  if (!stepper)
    throw SolverError("Unknown or unavailable initial-value method \"" + std::string(method) + "\".");
  return solveIvp(*stepper, sys, tspan, y0, options, warn, rows);
}

}  // namespace qv::numeric
