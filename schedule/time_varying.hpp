// The inputs that change with time: the light values LD(t), the temperature
// TEMP(t) and the parameter vector param_t(t), brought to an evaluation's
// time and kept where the run's model and recorder read them.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "numeric/text/table.hpp"
#include "schedule/params_in_force.hpp"
#include "schedule/perturbations.hpp"
#include "schedule/schedules.hpp"

namespace qv {

// A view of the run's values that the time-varying inputs read and write.
struct TimeVaryingInputs {
  // The schedules and perturbations, as the run read them.
  const double& HAS_LD;
  const numeric::Table& LD_DEF;
  const double& HAS_TEMP;
  const numeric::Table& TEMP_DEF;
  const std::vector<double>& PARAM_VALS;
  const std::vector<ParamPerturbation>& PARAM_PET;
  // The values in force at the time last brought to.
  std::vector<double>& LD_VAL;
  std::vector<double>& TEMP_VAL;
  std::vector<double>& P;
  // The look-ups' persistent positions.
  SchedulePositions& positions;
  // param_t's values, kept between evaluations; built at the first, once
  // PARAM_VALS and PARAM_PET are final.
  std::optional<ParamsInForce>& paramsInForce;
};

// LD(t): the light values in force at t; empty when no light schedule is in force.
std::span<const double> LD(const TimeVaryingInputs& in, double t);
// TEMP(t): the temperature in force at t; empty when no temperature schedule is in force.
std::span<const double> TEMP(const TimeVaryingInputs& in, double t);

// Sets LD_VAL, TEMP_VAL and P anew for t; see setTimeVaryingValues.
void rebuildTimeVaryingValues(const TimeVaryingInputs& in, double t);

// Sets LD_VAL, TEMP_VAL and P to their values at t. They change only where t
// crosses a switch time (a row time of LD.txt or Temp.txt, the start or end
// of a perturbation window), so they are kept while t stays in the span
// between the switch times around the time they were last set, and rebuilt
// when it leaves that span, forward or backward. A schedule whose times do
// not strictly ascend is looked up on every call, as its rows in force then
// depend on the order of the calls.
inline void setTimeVaryingValues(const TimeVaryingInputs& in, double t) {
  const SchedulePositions& pos = in.positions;
  if (pos.from <= t && t < pos.until) return;
  rebuildTimeVaryingValues(in, t);
}

}  // namespace qv
