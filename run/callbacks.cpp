// The run's context bound into the solver's callbacks.
#include "run/callbacks.hpp"

#include "model/equations.hpp"

namespace qv {

TimeVaryingInputs timeVaryingInputs(RunContext& ctx) {
  RunState& s = ctx.state;
  return {s.HAS_LD, s.LD_DEF, s.HAS_TEMP, s.TEMP_DEF, s.PARAM_VALS, s.PARAM_PET,
          s.LD_VAL, s.TEMP_VAL, s.P, ctx.schedules, ctx.paramsInForce};
}

RecorderView recorderView(RunContext& ctx, RowStream* stream) {
  RunState& s = ctx.state;
  return {timeVaryingInputs(ctx),
          s.OPREQUIRED,
          s.OUTPUT,
          s.PETURBED_PARAMS,
          {s.RESULTS, s.TIME_POINTS, s.LD_CYCLE, s.TEMP_CYCLE, s.PARAMETERS},
          ctx.recorder,
          !ctx.streamRows,
          stream,
          ctx.rowCeiling};
}

namespace {

// An evaluation that first brings the values in force and the terms of P to
// t; out of line, as they change only at switch times and the common
// evaluation then stays small.
[[gnu::noinline]] void evaluateAfterSwitch(const TimeVaryingInputs& in, ModelTerms& terms, double t,
                                           const numeric::Vec& y, numeric::Vec& dydt) {
  setTimeVaryingValues(in, t);
  if (terms.parameterSet != in.positions.parameterSets) {
    terms.terms = model::parameterTerms(in.P.data());
    terms.parameterSet = in.positions.parameterSets;
  }
  equations({in.P, in.LD_VAL, &terms.terms}, y, dydt);
}

}  // namespace

RunCallbacks bindCallbacks(RunContext& ctx, RowStream* stream) {
  const TimeVaryingInputs in = timeVaryingInputs(ctx);
  const RecorderView recorder = recorderView(ctx, stream);
  ModelTerms& terms = ctx.modelTerms;
  RunCallbacks cb;
  cb.system.f = [in, &terms](double t, const numeric::Vec& y, numeric::Vec& dydt) {
    const SchedulePositions& pos = in.positions;
    if (pos.from <= t && t < pos.until && terms.parameterSet == pos.parameterSets) [[likely]]
      equations({in.P, in.LD_VAL, &terms.terms}, y, dydt);
    else
      evaluateAfterSwitch(in, terms, t, y, dydt);
  };
  cb.system.jacobian = [in](double t, const numeric::Vec& y, numeric::Mat& J) {
    setTimeVaryingValues(in, t);
    equationsJacobian({in.P, in.LD_VAL}, y, J);
  };
  // The model depends on t only through schedules and perturbation windows,
  // piecewise constant: df/dt is zero between their switches.
  cb.system.dfdt = [](double, const numeric::Vec&, numeric::Vec& dfdt) { dfdt.setZero(); };
  cb.writeData = [recorder](double t, const numeric::Vec& y, const std::string& flag) {
    return WriteData(recorder, t, y, flag);
  };
  cb.takeCycle = [recorder](const std::vector<double>& times, const numeric::Table& rows) {
    const RecordedTables& tab = recorder.tables;
    tab.TIME_POINTS = numeric::Table(0, 1);
    for (const double t : times) tab.TIME_POINTS.appendRow(std::span<const double>(&t, 1));
    tab.RESULTS = rows;
    const TimeVaryingInputs& inputs = recorder.inputs;
    if (inputs.HAS_LD > 0) tab.LD_CYCLE = numeric::Table(0, static_cast<std::size_t>(inputs.HAS_LD));
    if (inputs.HAS_TEMP > 0) tab.TEMP_CYCLE = numeric::Table(0, 1);
    if (!recorder.PETURBED_PARAMS.empty())
      tab.PARAMETERS = numeric::Table(0, recorder.PETURBED_PARAMS.size());
    for (std::size_t r = 0; r < times.size(); ++r) recordInputsInForce(recorder, r, times[r]);
  };
  return cb;
}

}  // namespace qv
