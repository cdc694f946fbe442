// The result recorder, the solvers' output function: one row of outputs, time,
// light, temperature and perturbed parameters per output point.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "numeric/core/types.hpp"
#include "numeric/text/table.hpp"
#include "schedule/time_varying.hpp"

namespace qv {

// The recorder's persistent row counter: `i` marks the first start call.
struct RecorderPosition {
  bool i = false;
  std::size_t NextRow = 0;  // rows written so far
};

// The tables the recorder fills, one row per output point.
struct RecordedTables {
  numeric::Table& RESULTS;
  numeric::Table& TIME_POINTS;
  numeric::Table& LD_CYCLE;
  numeric::Table& TEMP_CYCLE;
  numeric::Table& PARAMETERS;
};

// A view of what the recorder reads and writes.
struct RecorderView {
  TimeVaryingInputs inputs;  // brought to each row's time
  const std::vector<double>& OPREQUIRED;
  std::vector<double>& OUTPUT;  // the row's output quantities
  const std::vector<double>& PETURBED_PARAMS;
  RecordedTables tables;
  RecorderPosition& position;
  std::size_t rowCeiling;  // the most rows the run may record
};

// flag "init": the first start call of the process records row 1 at (t, y);
// later start calls record nothing. flag "": records the next row at (t, y).
// Any other flag is ignored. Every value of a row is computed at that row's
// time and state. Always returns 0.
int WriteData(const RecorderView& v, double t, const numeric::Vec& y, const std::string& flag);

// Thrown by WriteData for the row that would pass the run's row ceiling; the
// segment loop adds the method's name.
class RowCeilingError : public std::runtime_error {
 public:
  RowCeilingError(std::size_t ceiling, double t);
};

}  // namespace qv
