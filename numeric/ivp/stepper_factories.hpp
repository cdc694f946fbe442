// The factories of the seven initial-value steppers, one per method; the
// registry (numeric/methods.hpp) is the one place that lists them by name.
#pragma once

#include <memory>
#include <string_view>

#include "numeric/ivp/stepper.hpp"

namespace qv::numeric {

std::unique_ptr<Stepper> makeOde45();    // Dormand-Prince 5(4)
std::unique_ptr<Stepper> makeOde23();    // Bogacki-Shampine 3(2)
std::unique_ptr<Stepper> makeOde113();   // Adams-Bashforth-Moulton PECE, orders 1..12
std::unique_ptr<Stepper> makeOde15s();   // NDF/BDF orders 1..5
std::unique_ptr<Stepper> makeOde23s();   // modified Rosenbrock (2,3)
std::unique_ptr<Stepper> makeOde23t();   // trapezoidal rule
std::unique_ptr<Stepper> makeOde23tb();  // TR-BDF2

// The code ode45 and ode23 may run their stage sums and error norm on: the
// one compiled for the program's 12 equations, and the one compiled for AVX2
// (taken only where the processor has it). Every path gives the same bits;
// makeOde45 and makeOde23 allow all, and tests hold the others to them.
struct RkCodePaths {
  bool fixedSize = true;
  bool avx2 = true;
};
// "ode45" or "ode23" restricted to the allowed paths; null for other names.
std::unique_ptr<Stepper> makeExplicitRk(std::string_view method, RkCodePaths allowed);

}  // namespace qv::numeric
