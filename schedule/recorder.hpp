// The result recorder, the solvers' output function: one row of outputs, time,
// light, temperature and perturbed parameters per output point.
#pragma once

#include <string>

#include "numeric/ode.hpp"
#include "run/run_state.hpp"

namespace qv {

// flag "init": the first start call of the process records row 1 at (t, y);
// later start calls record nothing. flag "": records the next row at (t, y).
// Any other flag is ignored. Every value of a row is computed at that row's
// time and state. Always returns 0.
int WriteData(RunContext& ctx, double t, const numeric::Vec& y, const std::string& flag);

// Row `row` of LD_CYCLE, TEMP_CYCLE and PARAMETERS (each when its flag is
// set): the light, temperature and perturbed parameters in force at t, as
// WriteData records them.
void recordInputsInForce(RunContext& ctx, std::size_t row, double t);

}  // namespace qv
