// The run's context bound into the solver's callbacks.
#include "run/callbacks.hpp"

#include "model/equations.hpp"

namespace qv {

TimeVaryingInputs timeVaryingInputs(RunContext& ctx) {
  RunState& s = ctx.state;
  return {s.HAS_LD, s.LD_DEF, s.HAS_TEMP, s.TEMP_DEF, s.PARAM_VALS, s.PARAM_PET,
          s.LD_VAL, s.TEMP_VAL, s.P, ctx.schedules, ctx.paramsInForce};
}

RecorderView recorderView(RunContext& ctx) {
  RunState& s = ctx.state;
  return {timeVaryingInputs(ctx),
          s.OPREQUIRED,
          s.OUTPUT,
          s.PETURBED_PARAMS,
          {s.RESULTS, s.TIME_POINTS, s.LD_CYCLE, s.TEMP_CYCLE, s.PARAMETERS},
          ctx.recorder,
          ctx.rowCeiling};
}

RunCallbacks bindCallbacks(RunContext& ctx) {
  const TimeVaryingInputs in = timeVaryingInputs(ctx);
  const RecorderView recorder = recorderView(ctx);
  RunState& s = ctx.state;
  RunCallbacks cb;
  cb.system.f = [in, &s](double t, const numeric::Vec& y, numeric::Vec& dydt) {
    setTimeVaryingValues(in, t);
    const ModelInputs at{in.P, in.LD_VAL};
    equations(at, y, dydt);
    computeOutputs(s.OPREQUIRED, at, y.data(), s.OUTPUT);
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
  return cb;
}

}  // namespace qv
