// The registry of methods: the name, the kind and the stepper factory of
// every method the program offers, in one table.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "numeric/ode.hpp"

namespace qv::numeric {

enum class MethodKind { kInitialValue, kBoundaryValue };

struct MethodInfo {
  std::string_view name;
  MethodKind kind;
  std::unique_ptr<Stepper> (*makeStepper)();  // nullptr for a boundary-value method
};

// Every method, in the order of the table.
std::span<const MethodInfo> methods();

// The method of that name (exact, case-sensitive); nullptr for any other.
const MethodInfo* findMethod(std::string_view name);

// The names of every method, separated by ", ", for messages.
std::string methodList();

}  // namespace qv::numeric
