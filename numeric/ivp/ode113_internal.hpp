// Internals of ode113 that its tests check directly: the Adams-Moulton error
// coefficients, the g coefficients after a sequence of step attempts, and
// the order of the last accepted step.
#pragma once

#include <tuple>
#include <vector>

#include "numeric/ivp/stepper.hpp"

namespace qv::numeric::adams {

// |gamma*_k|, k = 1..13; another k throws std::out_of_range.
double errorCoefficient(int k);

// g_1..g_{k+1} after the attempts (step size, order, accepted) in turn; an
// order that cannot follow the previous accepted one throws
// std::invalid_argument.
std::vector<double> gCoefficients(const std::vector<std::tuple<double, int, bool>>& attempts);

// The order of the last accepted step of an ode113 stepper; another stepper
// throws std::invalid_argument.
int lastOrder(const Stepper& stepper);

}  // namespace qv::numeric::adams
