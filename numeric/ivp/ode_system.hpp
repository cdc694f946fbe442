// The system an initial-value solver integrates: dy/dt = f(t, y), with an
// optional analytic Jacobian df/dy.
#pragma once

#include "numeric/core/types.hpp"

namespace qv::numeric {

struct OdeSystem {
  RhsFn f;
  JacFn jacobian;  // empty: implicit methods use finite differences
};

}  // namespace qv::numeric
