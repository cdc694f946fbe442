// The one place where the run binds its context into the solver's callbacks:
// the model evaluated with the run's light, temperature and parameters in
// force at t, and the recorder filling the run's tables.
#pragma once

#include "numeric/ivp/solve_ivp.hpp"
#include "run/run_state.hpp"
#include "schedule/recorder.hpp"
#include "schedule/time_varying.hpp"

namespace qv {

// Views of the context, for the schedules' look-ups and for the recorder.
TimeVaryingInputs timeVaryingInputs(RunContext& ctx);
RecorderView recorderView(RunContext& ctx);

struct RunCallbacks {
  // equations and its Jacobian: each evaluation first brings LD_VAL, TEMP_VAL
  // and P to its t, then evaluates the model and refreshes OUTPUT.
  numeric::OdeSystem system;
  // WriteData, the output function.
  numeric::OutputFcn writeData;
};

// The callbacks keep references into ctx: ctx must outlive them.
RunCallbacks bindCallbacks(RunContext& ctx);

}  // namespace qv
