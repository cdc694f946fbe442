// ode15s: not built yet; the factory reports the method as unavailable.
#include "numeric/steppers.hpp"

namespace qv::numeric {

std::unique_ptr<Stepper> makeOde15s() { return nullptr; }

}  // namespace qv::numeric
