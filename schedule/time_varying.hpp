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

// Sets LD_VAL, TEMP_VAL and P to their values at t.
void setTimeVaryingValues(const TimeVaryingInputs& in, double t);

}  // namespace qv
