// The factories of the seven initial-value steppers, one per method; the
// registry (numeric/methods.hpp) is the one place that lists them by name.
#pragma once

#include <memory>

#include "numeric/ivp/stepper.hpp"

namespace qv::numeric {

std::unique_ptr<Stepper> makeOde45();    // Dormand-Prince 5(4)
std::unique_ptr<Stepper> makeOde23();    // Bogacki-Shampine 3(2)
std::unique_ptr<Stepper> makeOde113();   // Adams-Bashforth-Moulton PECE, orders 1..12
std::unique_ptr<Stepper> makeOde15s();   // NDF/BDF orders 1..5
std::unique_ptr<Stepper> makeOde23s();   // modified Rosenbrock (2,3)
std::unique_ptr<Stepper> makeOde23t();   // trapezoidal rule
std::unique_ptr<Stepper> makeOde23tb();  // TR-BDF2

}  // namespace qv::numeric
