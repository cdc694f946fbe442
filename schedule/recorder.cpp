// The result recorder.
#include "schedule/recorder.hpp"

#include "model/equations.hpp"

namespace qv {

namespace {

// LD_CYCLE, TEMP_CYCLE and PARAMETERS from the values set for the row's time.
void writeInputsRow(RunState& s, std::size_t row) {
  if (s.HAS_LD > 0) s.LD_CYCLE.setRow(row, s.LD_VAL);
  if (s.HAS_TEMP > 0) s.TEMP_CYCLE.setRow(row, s.TEMP_VAL);
  if (!s.PETURBED_PARAMS.empty()) {
    std::vector<double> values;
    values.reserve(s.PETURBED_PARAMS.size());
    for (double p : s.PETURBED_PARAMS) values.push_back(s.P[static_cast<std::size_t>(p) - 1]);
    s.PARAMETERS.setRow(row, values);
  }
}

void recordRow(RunContext& ctx, std::size_t row, double t, const numeric::Vec& y) {
  setTimeVaryingValues(ctx, t);
  RunState& s = ctx.state;
  computeOutputs(s, y.data());
  s.RESULTS.setRow(row, s.OUTPUT);
  const double time[1] = {t};
  s.TIME_POINTS.setRow(row, time);
  writeInputsRow(s, row);
}

}  // namespace

void recordInputsInForce(RunContext& ctx, std::size_t row, double t) {
  setTimeVaryingValues(ctx, t);
  writeInputsRow(ctx.state, row);
}

int WriteData(RunContext& ctx, double t, const numeric::Vec& y, const std::string& flag) {
  RecorderPosition& pos = ctx.recorder;
  if (flag.empty()) {
    if (pos.i) {
      recordRow(ctx, pos.NextRow, t, y);
      ++pos.NextRow;
    }
  } else if (flag == "init" && !pos.i) {
    pos.i = true;
    recordRow(ctx, 0, t, y);
    pos.NextRow = 1;
  }
  return 0;
}

}  // namespace qv
