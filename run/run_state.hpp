// The run-wide values of one run (RunState), and the context the run binds
// into the solver's callbacks: the state together with the persistent
// positions of the schedule look-ups and the recorder.
#pragma once

#include <complex>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/model.hpp"
#include "numeric/core/last_warning.hpp"
#include "numeric/text/table.hpp"
#include "numeric/text/text_errors.hpp"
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

// The terms of the parameter vector in force (K^n and the exponents), taken
// anew whenever P takes other values.
struct ModelTerms {
  model::ParameterTerms terms{};
  unsigned long parameterSet = 0;  // the SchedulePositions::parameterSets they belong to
};

struct RunContext {
  RunState state;
  std::size_t rowCeiling = kRowCeiling;  // lower only in tests and fuzzing
  std::filesystem::path dir;  // the working directory; empty for the current one
  SchedulePositions schedules;
  RecorderPosition recorder;
  // Built at the first evaluation, once PARAM_VALS and PARAM_PET are final.
  std::optional<ParamsInForce> paramsInForce;
  ModelTerms modelTerms;
  numeric::LastWarning lastwarn;
  // Rows go straight into the result files as they are recorded, and the
  // recorded tables stay empty (the process does this); otherwise they are
  // kept in the tables and the files written from them at the end.
  bool streamRows = false;
  // The outcome of a limit-cycle search, its ReturnMsg.txt line, written
  // with the result files (after them); empty for every other run.
  std::string message;
  // The Floquet multipliers of the cycle a limit-cycle search found (for
  // Floquet.txt); unset for every other run and outcome.
  std::optional<std::vector<std::complex<double>>> floquet;
  // What the readers noticed without failing (text they skipped, a directory
  // taken for an absent file, a seed that misses the light's period): one
  // line each, in the order met. The entry writes them to standard error; a
  // caller of run() reads them here.
  numeric::Warnings warnings;
  // The step the run is in ("reading LD.txt", "solving"), for the console
  // line of a failure that cannot name it itself (out of memory).
  const char* stage = "starting";

  // A file of the working directory, as the messages should name it.
  std::string file(const std::string& name) const { return (dir / name).string(); }
};

}  // namespace qv
