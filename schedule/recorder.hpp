// The result recorder, the solvers' output function: one row of outputs, time,
// light, temperature and perturbed parameters per output point.
#pragma once

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "numeric/core/types.hpp"
#include "numeric/text/table.hpp"
#include "schedule/output_plan.hpp"
#include "schedule/time_varying.hpp"

namespace qv {

// The recorder's persistent row counter: `i` marks the first start call.
struct RecorderPosition {
  bool i = false;
  std::size_t NextRow = 0;      // rows written so far
  std::vector<double> params;  // the perturbed parameters of the row being written
  OutputPlan plan;             // of OPREQUIRED, chosen when row 1 is recorded
};

// Where rows go as they are recorded, instead of or besides the tables: the
// run's result files, written during the run.
class RowStream {
 public:
  virtual ~RowStream() = default;
  // One row: its time, output quantities, light values (empty without a
  // light schedule), temperature (empty without one) and perturbed parameters
  // (empty without perturbations).
  virtual void write(double t, std::span<const double> outputs, std::span<const double> light,
                     std::span<const double> temperature, std::span<const double> params) = 0;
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
  bool keepTables = true;       // write each row into the tables
  RowStream* stream = nullptr;  // and hand it to the stream, when there is one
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

// Row `row` of the tables LD_CYCLE, TEMP_CYCLE and PARAMETERS (each when its
// flag is set): the light, temperature and perturbed parameters in force at
// t, as WriteData records them; for the rows of the limit-cycle search, which
// the solver does not report.
void recordInputsInForce(const RecorderView& v, std::size_t row, double t);

}  // namespace qv
