// The run-wide values of one run (RunState), and the context the run binds
// into the solver's callbacks: the state together with the persistent
// positions of the schedule look-ups and the recorder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "numeric/core/last_warning.hpp"
#include "numeric/text/table.hpp"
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

struct RunContext {
  RunState state;
  std::filesystem::path dir;  // the working directory; empty for the current one
  SchedulePositions schedules;
  RecorderPosition recorder;
  numeric::LastWarning lastwarn;

  // A file of the working directory, as the messages should name it.
  std::string file(const std::string& name) const { return (dir / name).string(); }
};

}  // namespace qv
