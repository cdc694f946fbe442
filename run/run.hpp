// One simulation from the input files of the working directory to its result
// files.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "input/input_files.hpp"
#include "numeric/text/table.hpp"
#include "run/run_state.hpp"
#include "schedule/perturbations.hpp"
#include "schedule/recorder.hpp"
#include "schedule/schedules.hpp"

namespace qv {

// Output rows planned per day (24 time units); only sizes the tables.
inline constexpr double PointsPerDay = 50;

// The segment table: one row [start, end] per integration span, split at the
// state-perturbation times in file order.
numeric::Table buildTimespans(const std::vector<StatePerturbation>& pets, double tmax);

// The most rows preallocated: the count is a hint for the tables, never a
// demand, so a long tmax with few output points costs little memory.
inline constexpr std::size_t kMaxPreallocatedRows = 100000;

// Rows preallocated for tmax: fix(tmax * PointsPerDay / 24), none when negative
// or NaN, at most kMaxPreallocatedRows.
std::size_t preallocatedRows(double tmax);

// The fewest rows a run with these settings can record: the first row, and
// per segment refine rows for each of its steps, of which there are at least
// length / min(maxStep, length), rounded down. NaN when maxStep or refine is
// no valid value (the solver then rejects it, naming the setting).
double leastRows(const numeric::Table& timespans, double maxStep, double refine);

// Writes Time.txt, Data.txt, LD.txt, Temp.txt, Vern.txt, ParamVals.txt,
// Floquet.txt and, with a search's outcome in ctx.message, ReturnMsg.txt,
// each under its own condition: every one complete under a temporary name
// (<name>.tmp) first, then all renamed into place in this order, so that a
// failed write replaces no file (the limit-cycle seed among them) and the
// outcome is never there without the files it describes. Each temporary file
// is created anew, never written through a link at its name. A file that
// cannot be written or put in place fails with the invalid-file error naming
// it (ReturnMsg.txt with ReturnMsg's error); a result file that a rename
// cannot replace (a directory, one that may not be written) is found before
// any file is put in place.
void WriteResultFiles(const RunContext& ctx);

// A failure whose message, what(), is the text ReturnMsg.txt receives, as the
// front end knows it ("File not found.", the undefined-value errors), with a
// fuller line for the person at the terminal: which file, key or word, and
// where.
class RunError : public std::runtime_error {
 public:
  RunError(const std::string& message, std::string console)
      : std::runtime_error(message), console_(std::move(console)) {}
  const std::string& console() const noexcept { return console_; }

 private:
  std::string console_;
};

// A hook that takes the model name.
using Hook = std::function<void(const std::string& modelname)>;

// The inputs of one run, as read from the working directory or given in
// memory: everything the solve needs besides tmax.
struct RunInputs {
  std::vector<SettingLine> settingLines;  // Settings.txt, line by line
  Settings settings;                      // settingsOf(settingLines)
  std::vector<double> OPREQUIRED;
  std::vector<double> PARAM_VALS;
  std::vector<double> State_Vals;
  std::optional<LightScheduleFile> ld;
  std::optional<numeric::Table> temp;
  std::optional<std::vector<std::string>> vern;
  bool hasPmpt = false;  // <model>.pmpt was there
  ParamPerturbationFile pmpt;
  bool hasStpt = false;  // <model>.stpt was there
  std::vector<StatePerturbation> stpt;
  // The limit-cycle search's seed: read from Time.txt and Data.txt of the
  // working directory when the search starts (seedFromFiles, the program's
  // way), or these. A seed that is not there fails as a missing file does.
  bool seedFromFiles = false;
  std::optional<std::vector<double>> seedTimes;
  std::optional<numeric::Table> seedRows;  // any layout: read in groups of n
};

// Reads the inputs from ctx's working directory in the run's order:
// Settings.txt (then afterSettings, where the run checks tmax),
// <modelname>.ops, Params.txt, States.txt, LD.txt, Temp.txt, Vern.txt,
// <modelname>.pmpt, <modelname>.stpt; each per-run file deleted as soon as it
// is read when consume is set. A required file that is missing or cannot be
// read fails with the reader's message (RunError, naming the file and the
// directory on the console); a file that does not fit its format with the
// reader's error. What the readers notice without failing goes to
// ctx.warnings; ctx.stage names the file being read.
RunInputs ReadRunInputs(RunContext& ctx, const std::string& modelname, bool consume,
                        const std::function<void(const Settings&)>& afterSettings = {});

// The end time given on the command line: a finite number, or the error
// naming the text.
double parseTmax(const std::string& text);

// What the solve hands to its caller besides the tables.
struct SimulateHooks {
  // Takes the rows as they are recorded when ctx.streamRows (and an
  // initial-value method); without it they are kept in the tables.
  RowStream* stream = nullptr;
  // Called once everything the solve needs is checked, just before it
  // starts (the program opens its result streams here).
  std::function<void()> beforeSolve;
};

// The solve of the inputs up to tmax: fills ctx.state (the tables cut to the
// rows recorded), ctx.message (the outcome of a limit-cycle search) and
// ctx.floquet. Touches no file, except that the seed is read from the
// directory when inputs.seedFromFiles. Fails with the run's errors, in its
// order: the method, the settings it needs, the row ceiling, the counts of
// parameters and states, the seed, the solve.
void simulateRun(RunContext& ctx, RunInputs inputs, double tmax, const SimulateHooks& hooks = {});

// The run: reads and deletes the inputs (ReadRunInputs), integrates or
// searches (simulateRun), writes the results (streamed, or WriteResultFiles),
// then the search's outcome with ctx.ReturnMsg and, when the settings name an
// environment file, calls the caller's DoCalculations hook (if one is given)
// with the model name.
void run(RunContext& ctx, const std::string& modelname, const std::string& tmax,
         const Hook& DoCalculations = {});

}  // namespace qv
