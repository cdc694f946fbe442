// The result recorder, the solvers' output function: one row of outputs, time,
// light, temperature and perturbed parameters per output point.
#pragma once

#include <stdexcept>
#include <string>

#include "numeric/ode.hpp"
#include "run/run_state.hpp"

namespace qv {

// flag "init": the first start call of the process records row 1 at (t, y);
// later start calls record nothing. flag "": records the next row at (t, y).
// Any other flag is ignored. Every value of a row is computed at that row's
// time and state. Always returns 0.
int WriteData(RunContext& ctx, double t, const numeric::Vec& y, const std::string& flag);

// Thrown by WriteData for the row that would pass the run's row ceiling; the
// segment loop adds the method's name.
class RowCeilingError : public std::runtime_error {
 public:
  RowCeilingError(std::size_t ceiling, double t);
};

}  // namespace qv
