// ode23s: not built yet; the factory reports the method as unavailable.
#include "numeric/steppers.hpp"

namespace qv::numeric {

std::unique_ptr<Stepper> makeOde23s() { return nullptr; }

}  // namespace qv::numeric
