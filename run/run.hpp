// One simulation from the input files of the working directory to its result
// files.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "numeric/text/table.hpp"
#include "run/run_state.hpp"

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

// Writes Time.txt, Data.txt, LD.txt, Temp.txt, Vern.txt and ParamVals.txt, in
// this order, each under its own condition.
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

// The run: reads and deletes the inputs, integrates, cuts the tables, writes
// the results and, when the settings name an environment file, calls the
// caller's DoCalculations hook (if one is given) with the model name.
void run(RunContext& ctx, const std::string& modelname, const std::string& tmax,
         const Hook& DoCalculations = {});

}  // namespace qv
