// The run-wide values of one run (RunState), and the context the run binds
// into the solver's callbacks: the state together with the persistent
// positions of the schedule look-ups and the recorder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "numeric/core/last_warning.hpp"
#include "numeric/text/table.hpp"
#include "schedule/params_in_force.hpp"
#include "schedule/perturbations.hpp"
#include "schedule/recorder.hpp"
#include "schedule/schedules.hpp"

namespace qv {

struct RunState {
  std::string ENVFILE;
  double HAS_LD = 0;
  double HAS_TEMP = 0;
  double HAS_VERN = 0;
  numeric::Table LD_CYCLE;
  numeric::Table LD_DEF;
  std::vector<double> LD_VAL;
  std::vector<double> OPREQUIRED;
  std::vector<double> OUTPUT;
  std::vector<double> P;
  numeric::Table PARAMETERS;
  std::vector<ParamPerturbation> PARAM_PET;
  std::vector<double> PARAM_VALS;
  std::vector<double> PETURBED_PARAMS;
  numeric::Table RESULTS;
  std::vector<StatePerturbation> STATE_PET;
  numeric::Table TEMP_CYCLE;
  numeric::Table TEMP_DEF;
  std::vector<double> TEMP_VAL;
  numeric::Table TIME_POINTS;
  std::vector<std::string> VERN_VALS;
};

// The most rows a run records; a run that would record more ends with a
// message instead of exhausting memory.
inline constexpr std::size_t kRowCeiling = 10000000;

struct RunContext {
  RunState state;
  std::size_t rowCeiling = kRowCeiling;  // lower only in tests and fuzzing
  std::filesystem::path dir;  // the working directory; empty for the current one
  SchedulePositions schedules;
  RecorderPosition recorder;
  // Built at the first evaluation, once PARAM_VALS and PARAM_PET are final.
  std::optional<ParamsInForce> paramsInForce;
  numeric::LastWarning lastwarn;

  // A file of the working directory, as the messages should name it.
  std::string file(const std::string& name) const { return (dir / name).string(); }
};

}  // namespace qv
