// The one place where the run binds its context into the solver's callbacks:
// the model evaluated with the run's light, temperature and parameters in
// force at t, and the recorder filling the run's tables.
#pragma once

#include <functional>
#include <vector>

#include "numeric/ivp/solve_ivp.hpp"
#include "numeric/text/table.hpp"
#include "run/run_state.hpp"
#include "schedule/recorder.hpp"
#include "schedule/time_varying.hpp"

namespace qv {

// Views of the context, for the schedules' look-ups and for the recorder.
TimeVaryingInputs timeVaryingInputs(RunContext& ctx);
// The recorder keeps its rows in the tables unless ctx.streamRows, and hands
// them to `stream` when there is one.
RecorderView recorderView(RunContext& ctx, RowStream* stream = nullptr);

struct RunCallbacks {
  // equations and its Jacobian: each evaluation first brings LD_VAL, TEMP_VAL
  // and P to its t (kept between switch times), then evaluates the model.
  // OUTPUT is left to the recorder, which computes each row's quantities.
  numeric::OdeSystem system;
  // WriteData, the output function.
  numeric::OutputFcn writeData;
  // The limit-cycle search's rows into the tables: TIME_POINTS and RESULTS
  // replaced by its times and rows, and the light, temperature and perturbed
  // parameters in force recorded at each time.
  std::function<void(const std::vector<double>& times, const numeric::Table& rows)> takeCycle;
};

// The callbacks keep references into ctx: ctx must outlive them.
RunCallbacks bindCallbacks(RunContext& ctx, RowStream* stream = nullptr);

}  // namespace qv
