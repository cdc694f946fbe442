// The initial-value methods of the registry, as test parameters: every suite
// that runs all of them takes the names from the one registry.
#pragma once

#include <string>
#include <vector>

#include "numeric/methods.hpp"

namespace qv::testing {

inline std::vector<std::string> initialValueMethods() {
  std::vector<std::string> names;
  for (const numeric::MethodInfo& m : numeric::methods())
    if (m.kind == numeric::MethodKind::kInitialValue) names.emplace_back(m.name);
  return names;
}

// The implicit methods, those meant for stiff problems.
inline const std::vector<std::string> kImplicitMethods = {"ode15s", "ode23s", "ode23t", "ode23tb"};

}  // namespace qv::testing
