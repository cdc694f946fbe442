// The system an initial-value solver integrates: dy/dt = f(t, y), with an
// optional analytic Jacobian df/dy and an optional time derivative df/dt.
#pragma once

#include <utility>

#include "numeric/core/types.hpp"

namespace qv::numeric {

struct OdeSystem {
  OdeSystem() = default;
  OdeSystem(RhsFn rhs, JacFn jac = {}, DfdtFn timeDerivative = {})
      : f(std::move(rhs)), jacobian(std::move(jac)), dfdt(std::move(timeDerivative)) {}

  RhsFn f;
  JacFn jacobian;  // empty: implicit methods use finite differences
  DfdtFn dfdt;     // empty: a method that needs df/dt takes a difference in t
};

}  // namespace qv::numeric
