// The maximum-order seam of ode15s, for tests that check each order alone.
#pragma once

#include <memory>

#include "numeric/ivp/stepper.hpp"

namespace qv::numeric {

// ode15s with its order kept within 1..maxOrder (1..5; another value throws
// std::invalid_argument). makeOde15s() is makeOde15sWithMaxOrder(5).
std::unique_ptr<Stepper> makeOde15sWithMaxOrder(int maxOrder);

}  // namespace qv::numeric
