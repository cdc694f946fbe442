// quorvel: the simulator of quorvel_99 as a library. One run of the model
// with its inputs and results in memory, many runs on all cores, and the
// program's own run in a working directory, file for file.
//
// This header is the whole public interface: plain structs of standard types
// and a few functions. Nothing here keeps state between calls; every function
// may be called from any number of threads at once (each call works on its
// own arguments; two calls that write into the same directory at once are
// the caller's race, as two processes there would be).
//
//   #include <quorvel/quorvel.hpp>
//   quorvel::Inputs in = quorvel::readInputs("examples/lightdark");  // deletes nothing
//   quorvel::Result r = quorvel::simulate(in, 240);
//   // r.time[k], r.data(k, c): row k, column c (output code r.codes[c])
//   // r.warnings: what the program would have written as warnings
//
// Errors: a run that the program would end with a message in ReturnMsg.txt
// throws quorvel::RunError, whose what() is exactly that message. Running
// out of memory is RunError("Out of memory."), as in the program.
#pragma once

#include <complex>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel {

// The version of the library and of the program it was built with.
const char* version() noexcept;

// ---------------------------------------------------------------- the model

// The model's parameters P1..P50 and states y1..y12.
inline constexpr int kParameterCount = 50;
inline constexpr int kStateCount = 12;
// Output codes 1..32 name a quantity; any other whole number gives a column of zeros.
inline constexpr int kOutputCodeCount = 32;

// The names of the output quantities, element code - 1 for code 1..32: the
// "Meaning" column of docs/model.md ("state y1", "source rate of y1", ...).
const std::vector<std::string>& outputCodeNames();

// The name of one output code's column: outputCodeNames()[code - 1] for
// 1..32, "code N (zeros)" for any other code N.
std::string columnName(int code);

// --------------------------------------------------------------- the inputs

// A matrix of doubles, row-major: element (r, c) is values[r * cols + c].
struct Table {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<double> values;

  double operator()(std::size_t r, std::size_t c) const { return values[r * cols + c]; }
  double& operator()(std::size_t r, std::size_t c) { return values[r * cols + c]; }
};

// One line of <model>.pmpt: parameter number (1..50), active for
// on <= t < off (for ever from on when off < on), size, and the kind: 'a'
// sets the parameter to size, 'f' multiplies it by size, any other letter adds size.
struct ParamPerturbation {
  double param = 0;
  double on = 0;
  double off = 0;
  double size = 0;
  char kind = 'a';
};

// One line of <model>.stpt: state number (1..12), time, size and kind (as
// above); the state is raised to 0 if it went below.
struct StatePerturbation {
  double state = 0;
  double time = 0;
  double size = 0;
  char kind = 'a';
};

// The inputs of one run: what the program reads from its working directory.
// An absent optional is an absent file.
struct Inputs {
  // Settings.txt: key to its text, as after "key=" on the key's last line
  // ("solver" -> "ode45", "relt" -> "1e-6", ...). Numeric settings are
  // converted from their text exactly as the program converts them.
  std::map<std::string, std::string> settings;
  // Params.txt, P1..P50 (fewer than 50 fails the run; more are ignored).
  std::vector<double> params;
  // States.txt, y1..y12 (any other count fails the run).
  std::vector<double> states;
  // <model>.ops: the output codes, one column of the results each, in order.
  std::vector<int> codes;
  // LD.txt: one row per entry, column 0 the time, then the light values
  // (only the first enters the model). A table of one column (times only)
  // gives no light; one of no rows and no columns is a file without numbers.
  std::optional<Table> ld;
  // Temp.txt: rows of (time, temperature); at least one row.
  std::optional<Table> temp;
  // Vern.txt: its lines, each with its line end; written back unchanged.
  std::optional<std::vector<std::string>> vern;
  // <model>.pmpt and <model>.stpt, in file order.
  std::optional<std::vector<ParamPerturbation>> pmpt;
  std::optional<std::vector<StatePerturbation>> stpt;
  // The seed of the limit-cycle search (solver=bvp4c): Time.txt's times and
  // Data.txt's rows (as many columns as codes). Used only by the search.
  std::optional<std::vector<double>> seedTime;
  std::optional<Table> seedData;
  // What readInputs noticed without failing, one line each in the order met:
  // the lines the program writes on standard error after
  // "quorvel_99: warning: " (without that prefix) for the same directory,
  // the files named without the directory ("Settings.txt line 6: unknown
  // key relTol is ignored: ..."). Not an input of the run: simulate hands
  // them on at the start of Result::warnings, writeInputs writes none.
  std::vector<std::string> warnings;
};

// -------------------------------------------------------------- the results

// What a run gives: the contents of the result files, in memory.
struct Result {
  std::vector<double> time;            // Time.txt: one time per row
  Table data;                          // Data.txt: one row per time, one column per code
  std::vector<int> codes;              // the output codes of data's columns
  std::vector<std::string> columns;    // columnName of each code
  std::optional<Table> light;          // LD.txt: the light values in force at each time
  std::optional<std::vector<double>> temperature;  // Temp.txt: the temperature in force
  // ParamVals.txt: row 0 the perturbed parameter numbers (ascending), row
  // k + 1 their values in force at time[k]; absent without perturbations.
  std::optional<Table> paramvals;
  std::optional<std::vector<std::string>> vern;  // Vern.txt as read
  // ReturnMsg.txt after a limit-cycle search (its outcome line); empty after
  // an initial-value run, which writes no ReturnMsg.txt.
  std::string message;
  // The search's outcome: "found", "not converged" or "not found"; absent
  // after an initial-value run.
  std::optional<std::string> outcome;
  // Floquet.txt: the found cycle's multipliers, largest modulus first;
  // absent for every other outcome and run.
  std::optional<std::vector<std::complex<double>>> floquet;
  // The warnings of the run, in the form of Inputs::warnings: the inputs'
  // own (from readInputs), then what the run noticed (a seed whose span
  // misses the light's period); for inputs read from a directory, exactly
  // the warning lines the program writes there. Not written by writeResults
  // (the program writes them to no file). A failed run gives none.
  std::vector<std::string> warnings;
};

// A failed run. what() is exactly the line the program writes to
// ReturnMsg.txt; console() the line it writes to standard error after
// "quorvel_99: ", which names the file, key or directory where what() is the
// fixed text the front end knows (the same text when there is no more to say).
class RunError : public std::runtime_error {
 public:
  explicit RunError(const std::string& message, std::string console = {});
  const std::string& console() const noexcept { return console_; }

 private:
  std::string console_;
};

// ---------------------------------------------------------------- the runs

// One run of the inputs from 0 to tmax hours (a negative tmax integrates
// backwards), or the limit-cycle search with solver=bvp4c: the same results
// as the program gives for the same inputs, with no file read or written.
// `model` names the model files in messages ("clock.pmpt line 2: ...").
// Throws RunError with the program's ReturnMsg.txt text, checked in the
// program's order (after its reading: the settings' method and options, the
// row ceiling, the counts of parameters and states, the seed, the solve).
// The inputs are not changed; safe to call from many threads at once.
Result simulate(const Inputs& inputs, double tmax, const std::string& model = "clock");

// The same with tmax as the program's command-line word: parsed exactly as
// the program parses it ("240", "1e2", "-24"); a word that is not a finite
// number fails with the program's message naming it.
Result simulate(const Inputs& inputs, const std::string& tmax, const std::string& model = "clock");

// Many runs: each item's inputs to its tmax, on `threads` threads (all cores
// when unset or 0), one Result or RunError per item, in the order of items.
// Every failure, out of memory included, is a RunError in its item's place;
// the call itself throws only std::bad_alloc, when the list of results
// cannot be made (when fewer threads can be started, those that could and the
// calling thread share the runs). Holds no lock
// of its own while the runs go: a caller's interpreter lock may be released
// around it.
std::vector<std::variant<Result, RunError>> simulateMany(
    const std::vector<std::pair<Inputs, double>>& items, std::optional<unsigned> threads = {},
    const std::string& model = "clock");

// ------------------------------------------------------------- directories

// Reads a working directory's inputs as the program reads them, deleting
// nothing: Settings.txt, <model>.ops, Params.txt, States.txt, and the
// optional LD.txt, Temp.txt, Vern.txt, <model>.pmpt, <model>.stpt; with
// solver=bvp4c also the seed, Time.txt and Data.txt. A file the program
// would fail on (missing, not a regular file, text that does not fit its
// format) throws RunError with the program's text (the files named as a run
// in dir names them, without the directory); the counts of parameters
// and states and the settings' values are checked by simulate, as by the run.
// A seed file that is not there leaves its input unset, and simulate fails
// as the program does, at the point where the program reads the seed; text
// in a seed file that is not a number throws here. What the readers notice
// without failing (unknown Settings.txt keys, text after LD.txt's numbers,
// a directory under an optional file's name, ...) is in the inputs'
// warnings, and so in those of their result.
Inputs readInputs(const std::filesystem::path& dir, const std::string& model = "clock");

// Writes the inputs as the program's input files into dir (which must
// exist), each replaced whole: Settings.txt, <model>.ops, Params.txt,
// States.txt, and LD.txt, Temp.txt, Vern.txt, <model>.pmpt, <model>.stpt,
// Time.txt and Data.txt where present. Files of absent inputs are not
// removed. Numbers are written so that they read back to the same doubles.
// Throws RunError naming the file that cannot be written.
void writeInputs(const Inputs& inputs, const std::filesystem::path& dir, const std::string& model = "clock");

// Writes the result files the program would write for this result, byte for
// byte: Time.txt, Data.txt, LD.txt, Temp.txt, Vern.txt, ParamVals.txt and
// Floquet.txt (each where the result has it; a Floquet.txt left from before
// is removed when it has none, as a run does), every one complete under a
// temporary name and renamed into place, then ReturnMsg.txt when the
// result carries a message. Throws RunError with the program's text for a
// file that cannot be written.
void writeResults(const Result& result, const std::filesystem::path& dir);

// What a run of the program in a directory gave.
struct DirRun {
  int status = 0;          // the exit status: 0 done, 1 failed
  std::string stderrLine;  // what the program writes on standard error, without its
                           // last line end; empty when it writes nothing
};

// Does in dir exactly what `quorvel_99 model tmax mode` does with dir as its
// working directory: the same files read, deleted and written, the same
// ReturnMsg.txt, the same exit status, and the line for standard error
// returned instead of written. The process's working directory is not
// changed, and runs in different directories may go on at once.
DirRun runInDir(const std::filesystem::path& dir, const std::string& tmax, const std::string& model = "clock",
                const std::string& mode = "run");

// ---------------------------------------------------------------- branches

// Continuation of the model's cycles in one parameter: the period, each
// state's range and peak phase, and the stability along the branch, with
// the folds, period doublings, tori, branch points and the Hopf end found on
// the way (the README's section "Branches of cycles and the range of
// entrainment").
//
// param: "P1".."P50", "light" (the constant light level, or the level of the
// light phase of the schedule: its pieces above 0) or "T" (the schedule's
// period; the switches stay at the same fractions of it). The schedule is
// LD.txt's pattern over its first period (from its first time, lights-on,
// to the first time the light comes back to its first value after a
// change); without LD.txt the light is constant darkness, and a constant
// LD.txt is constant light. Perturbations (pmpt, stpt) are ignored.
//
// The seed: inputs.seedTime and seedData when both are set (columns the
// twelve states, or the columns of inputs.codes when those hold every
// state's code); else the last period of a run of the inputs over ten
// periods (ten days from the states for a free-running cycle, its last
// free-running period as estimated from y1's peaks), recording the states.
//
// Output codes (BranchOptions::codes, else inputs.codes, the .ops): each
// code that is no state's (states are always there) gets its range and peak
// phase per point too, computed on the orbit as a run computes the code's
// column (see BranchPoint::codeRange).
struct BranchOptions {
  bool free = false;           // the free-running cycle (constant light; the period found)
  std::optional<double> from;  // the bound behind the start (default: mirrored, kept >= 0 for T, light, P)
  int maxPoints = 200;         // points after the start
  double ds = 0.02;            // first step, relative arclength
  double dsMax = 0.1;          // largest step
  double relTol = 1e-6;        // the collocation's residual tolerance
  double absTol = 1e-9;
  double nMax = 2000;          // most mesh points
  bool stopWhenUnstable = false;  // end where the stability first changes
  std::optional<std::vector<int>> codes;  // output codes followed; unset: inputs.codes
};

struct BranchPoint {
  double value = 0;                // the parameter
  double period = 0;               // h
  std::vector<double> range;       // per state y1..y12: maximum - minimum over the cycle
  std::vector<double> peakPhase;   // per state: h from the period's start (lights-on) to the peak
  // Per code of Branch::codes, as range and peakPhase: its values at the
  // orbit's times with the parameters and light in force there (at a switch
  // both the value before it and the one at it; a peak at a jump is at the
  // switch); zeros for a code that is no output code, as in a run.
  std::vector<double> codeRange;
  std::vector<double> codePeakPhase;
  double largestMultiplier = 0;    // modulus of the largest nontrivial Floquet multiplier
  bool stable = false;
  std::vector<std::complex<double>> multipliers;  // largest modulus first
  std::vector<double> orbitTime;   // the cycle over one period
  Table orbit;                     // one row per time: the twelve states
};

struct BranchEvent {
  std::string kind;   // fold, period-doubling, torus, branch-point, hopf, end
  double value = 0;   // the parameter there
  double period = 0;
  std::string detail; // for the end: its reason (bound, hopf, step-too-small, newton-failed,
                      // mesh-limit, steps, stability-change) and a sentence
};

struct Branch {
  std::string param;
  std::vector<int> codes;           // the codes asked for that are no state's, each once, in order
  std::vector<BranchPoint> points;
  std::vector<BranchEvent> events;  // in branch order; the last is the end
  std::string end;                  // the end's reason, one word
  std::string endMessage;
};

// The branch from the inputs' cycle to `stop` (the parameter's bound ahead).
// Throws RunError naming the setting at fault, or saying why the start's
// cycle could not be solved.
Branch branch(const Inputs& inputs, const std::string& param, double stop, const BranchOptions& options = {});

struct EntrainmentOptions {
  // Light for this fraction of each period; unset: LD.txt's pattern (its
  // light phase at each level), or 0.5 without one.
  std::optional<double> photoperiod;
  double Tmin = 12, Tmax = 40;  // the periods searched (h)
  double relTol = 1e-6, absTol = 1e-9, nMax = 2000;
};

struct EntrainmentRange {
  double light = 0;
  double Tlow = 0, Thigh = 0;          // the range of T with a stable 1:1 entrained cycle
  std::string lowKind, highKind;       // what ends it there (as BranchEvent::kind, or "end:REASON")
  double startPeriod = 0;              // the free-running period, where the continuation started
  std::vector<double> T, phase;        // along the range: T and y1's peak after lights-on (h)
};

// The range of entrainment at each light level: from the stable entrained
// cycle at the free-running period (found in darkness from the inputs'
// states), continued in T both ways to where stability ends. Throws
// RunError as branch does.
std::vector<EntrainmentRange> entrainment(const Inputs& inputs, const std::vector<double>& lights,
                                          const EntrainmentOptions& options = {});

}  // namespace quorvel
