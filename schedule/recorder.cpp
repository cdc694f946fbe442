// The result recorder.
#include "schedule/recorder.hpp"

#include <cstdio>

#include "model/equations.hpp"

namespace qv {

namespace {

// Row counts from 0 here. The inputs are brought to t first, because the outputs, light,
// temperature and parameters written below are read from that shared state.
void recordRow(const RecorderView& v, std::size_t row, double t, const numeric::Vec& y) {
  const TimeVaryingInputs& in = v.inputs;
  setTimeVaryingValues(in, t);
  OutputPlan& plan = v.position.plan;
  // The plan is kept between rows and chosen again only at row 0 or when the number of codes
  // differs, so the codes must stay the same during a run.
  if (row == 0 || plan.size() != v.OPREQUIRED.size()) plan = OutputPlan(v.OPREQUIRED);
  plan.compute(y.data(), in.P.data(), lightFactorL(in.LD_VAL), v.OUTPUT);
  std::vector<double>& params = v.position.params;
  params.clear();
  // The numbers count from 1, so parameter 3 is read from P[2].
  for (double p : v.PETURBED_PARAMS) params.push_back(in.P[static_cast<std::size_t>(p) - 1]);
  const std::span<const double> light = in.HAS_LD > 0 ? std::span<const double>(in.LD_VAL) : std::span<const double>();
  const std::span<const double> temperature =
      in.HAS_TEMP > 0 ? std::span<const double>(in.TEMP_VAL) : std::span<const double>();
  if (v.keepTables) {
    const RecordedTables& tab = v.tables;
    tab.RESULTS.setRow(row, v.OUTPUT);
    const double time[1] = {t};
    tab.TIME_POINTS.setRow(row, time);
    if (in.HAS_LD > 0) tab.LD_CYCLE.setRow(row, light);
    if (in.HAS_TEMP > 0) tab.TEMP_CYCLE.setRow(row, temperature);
    if (!params.empty()) tab.PARAMETERS.setRow(row, params);
  }
  if (v.stream) v.stream->write(t, v.OUTPUT, light, temperature, params);
}

}  // namespace

RowCeilingError::RowCeilingError(std::size_t ceiling, double t)
    : std::runtime_error([&] {
        char when[40];
        // 17 significant digits identify a double exactly; the longest such text, 24 characters,
        // fits the buffer.
        std::snprintf(when, sizeof when, "%.17g", t);
        return "the run would record more than " + std::to_string(ceiling) +
               " rows, the most a run may record; it was stopped at t = " + when + ".";
      }()) {}

// Rows are recorded only after the first "init" call, which takes row 0 without the ceiling test.
int WriteData(const RecorderView& v, double t, const numeric::Vec& y, const std::string& flag) {
  RecorderPosition& pos = v.position;
  if (flag.empty()) {
    if (pos.i) {
      // Tested before anything is written: with a ceiling of 3, rows 0 to 2 are recorded and the
      // next call throws.
      if (pos.NextRow >= v.rowCeiling) throw RowCeilingError(v.rowCeiling, t);
      recordRow(v, pos.NextRow, t, y);
      ++pos.NextRow;
    }
  } else if (flag == "init" && !pos.i) {
    pos.i = true;
    recordRow(v, 0, t, y);
    pos.NextRow = 1;
  }
  return 0;
}

// Leaves NextRow, the results, the times and the stream alone, but reuses the position's params as
// scratch space.
void recordInputsInForce(const RecorderView& v, std::size_t row, double t) {
  const TimeVaryingInputs& in = v.inputs;
  setTimeVaryingValues(in, t);
  const RecordedTables& tab = v.tables;
  if (in.HAS_LD > 0) tab.LD_CYCLE.setRow(row, in.LD_VAL);
  if (in.HAS_TEMP > 0) tab.TEMP_CYCLE.setRow(row, in.TEMP_VAL);
  if (!v.PETURBED_PARAMS.empty()) {
    std::vector<double>& params = v.position.params;
    params.clear();
    for (double p : v.PETURBED_PARAMS) params.push_back(in.P[static_cast<std::size_t>(p) - 1]);
    tab.PARAMETERS.setRow(row, params);
  }
}

}  // namespace qv
