// Numbers in the solvers' messages.
#include "numeric/ivp/errors.hpp"

#include <cmath>
#include <cstdio>

namespace qv::numeric {

std::string formatNumber(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

}  // namespace qv::numeric
