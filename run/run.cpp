// The run driver, step by step.
#include "run/run.hpp"

#include <pthread.h>

#include <cmath>
#include <complex>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <system_error>

#include "input/input_files.hpp"
#include "input/seed_files.hpp"
#include "model/model.hpp"
#include "numeric/methods.hpp"
#include "numeric/text/number_syntax.hpp"
#include "numeric/text/text_file.hpp"
#include "numeric/text/text_read.hpp"
#include "numeric/core/undefined_value.hpp"
#include "run/callbacks.hpp"
#include "run/return_msg.hpp"
#include "run/result_streams.hpp"
#include "schedule/light_period.hpp"
#include "solve/limit_cycle.hpp"
#include "solve/run_solver.hpp"

namespace qv {

namespace nm = numeric;

numeric::Table buildTimespans(const std::vector<StatePerturbation>& pets, double tmax) {
  numeric::Table spans(0, 2);
  auto add = [&](double a, double b) {
    const double row[2] = {a, b};
    spans.appendRow(row);
  };
  if (pets.empty()) {
    add(0, tmax);
    return spans;
  }
  if (pets.front().time > 0) add(0, pets.front().time);
  for (std::size_t i = 0; i + 1 < pets.size(); ++i)
    if (pets[i].time != pets[i + 1].time) add(pets[i].time, pets[i + 1].time);
  if (pets.back().time < tmax) add(pets.back().time, tmax);
  return spans;
}

std::size_t preallocatedRows(double tmax) {
  const double rows = std::trunc(tmax * PointsPerDay / 24);
  if (!(rows > 0)) return 0;
  // Compared as doubles, so no count beyond the range of size_t is converted.
  if (rows >= static_cast<double>(kMaxPreallocatedRows)) return kMaxPreallocatedRows;
  return static_cast<std::size_t>(rows);
}

double leastRows(const numeric::Table& timespans, double maxStep, double refine) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  if (!(maxStep > 0) || !(refine >= 1) || refine != std::floor(refine)) return kNaN;
  double rows = 1;
  for (std::size_t k = 0; k < timespans.rows(); ++k) {
    const double length = std::abs(timespans(k, 1) - timespans(k, 0));
    if (!(length > 0)) continue;
    rows += std::floor(length / std::min(maxStep, length)) * refine;
  }
  return rows;
}

namespace {

// Sum of the segments' lengths, in hours.
double spanHours(const numeric::Table& timespans) {
  double hours = 0;
  for (std::size_t k = 0; k < timespans.rows(); ++k) hours += std::abs(timespans(k, 1) - timespans(k, 0));
  return hours;
}

std::string shortNumber(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.3g", v);
  return buf;
}

void writeTable(nm::TextFile& f, const numeric::Table& table) {
  for (std::size_t r = 0; r < table.rows(); ++r) nm::writeRow(f, table.row(r));
}

// A column written with "%f\n", one value per line.
void writeColumn(const std::string& path, const numeric::Table& column) {
  nm::TextFile f = nm::fcreate(path);
  std::vector<double> values;
  values.reserve(column.rows() * column.cols());
  for (std::size_t c = 0; c < column.cols(); ++c)
    for (std::size_t r = 0; r < column.rows(); ++r) values.push_back(column(r, c));
  nm::fprintf(f, "%f\n", values);
  nm::fclose(f);
}

void writeTableFile(const std::string& path, const numeric::Table& table,
                    const std::vector<double>* header = nullptr) {
  nm::TextFile f = nm::fcreate(path);
  if (header) nm::writeRow(f, *header);
  writeTable(f, table);
  nm::fclose(f);
}

// Floquet.txt: one multiplier a line, largest modulus first: real part, tab,
// imaginary part, tab, modulus.
void writeFloquet(const std::string& path, const std::vector<std::complex<double>>& multipliers) {
  std::string text;
  char buf[96];
  for (const std::complex<double>& m : multipliers) {
    std::snprintf(buf, sizeof buf, "%.9g\t%.9g\t%.9g\n", m.real(), m.imag(), std::abs(m));
    text += buf;
  }
  nm::TextFile f = nm::fcreate(path);
  nm::fprintf(f, "%s", text);
  nm::fclose(f);
}

// Result files written under temporary names and put in place together: the
// temporary files not yet renamed are removed when it goes.
class PendingFiles {
 public:
  PendingFiles() = default;
  PendingFiles(const PendingFiles&) = delete;
  PendingFiles& operator=(const PendingFiles&) = delete;
  ~PendingFiles() {
    for (std::size_t k = renamed_; k < files_.size(); ++k) {
      std::error_code ec;
      std::filesystem::remove(files_[k].temp, ec);
    }
  }
  // Writes the result file `path` under its temporary name with write(temp).
  // A failed write names the result file, not the temporary one.
  // `failed` words the error of a file that cannot be put in place (by
  // default the invalid-file error naming it).
  template <class Write>
  void add(const std::string& path, Write write,
           std::function<std::string(const std::string& reason)> failed = {}) {
    const std::string temp = path + ".tmp";
    files_.push_back({path, temp, std::move(failed)});
    try {
      write(temp);
    } catch (const nm::WriteError& e) {
      std::string message = e.what();
      const std::size_t at = message.find(temp);
      if (at != std::string::npos) message.replace(at, temp.size(), path);
      throw nm::WriteError(message);
    }
  }
  // Renames every file into place, in the order they were added. The
  // signals that end a process wait until the last rename is done, so that
  // the files are either all the old ones or all the new ones (a seed and
  // the cycle that replaces it never mixed).
  // A target that a rename cannot replace (a directory, a file that may not
  // be written) fails the commit before the first rename, so that then no
  // file is replaced.
  void commit() {
    for (std::size_t k = renamed_; k < files_.size(); ++k) {
      const std::string why = unreplaceable(files_[k].path);
      if (!why.empty()) fail(files_[k], why);
    }
    sigset_t ending, before;
    sigemptyset(&ending);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, sig);
    pthread_sigmask(SIG_BLOCK, &ending, &before);
    struct Restore {
      const sigset_t& mask;
      ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
    } restore{before};
    for (; renamed_ < files_.size(); ++renamed_) {
      const File& f = files_[renamed_];
      std::error_code ec;
      std::filesystem::rename(f.temp, f.path, ec);
      if (ec) fail(f, ec.message());
    }
  }

 private:
  struct File {
    std::string path;  // the result file
    std::string temp;  // its temporary file
    std::function<std::string(const std::string&)> failed;
  };
  [[noreturn]] static void fail(const File& f, const std::string& reason) {
    if (f.failed) throw std::runtime_error(f.failed(reason));
    throw nm::InvalidFileError("Invalid file identifier: could not open " + f.path + " for writing (" + reason +
                               ").");
  }
  std::vector<File> files_;
  std::size_t renamed_ = 0;
};

// The working directory as the console names it: absolute.
std::string where(const RunContext& ctx) {
  std::error_code ec;
  std::filesystem::path dir =
      ctx.dir.empty() ? std::filesystem::current_path(ec) : std::filesystem::absolute(ctx.dir, ec);
  if (ec) return ctx.dir.empty() ? "the current directory" : ctx.dir.string();
  dir = dir.lexically_normal();
  if (!dir.has_filename() && dir.has_relative_path()) dir = dir.parent_path();
  return dir.string();
}

// Reads a required input with read; a missing file is named, with the working
// directory, on the console. The message for ReturnMsg.txt stays the reader's.
// (The console line is made one escaped line by the entry, as ReturnMsg.txt's.)
template <class Read>
auto readRequired(const RunContext& ctx, const std::string& name, const std::string& what, Read read) {
  const auto notFound = [&] {
    return name + " (" + what + ") not found in " + where(ctx);
  };
  try {
    return read(ctx.file(name));
  } catch (const nm::FileNotFound& e) {
    throw RunError(e.what(), notFound());
  } catch (const nm::InvalidFileError& e) {
    std::error_code ec;
    if (!std::filesystem::exists(ctx.file(name), ec) && !ec) throw RunError(e.what(), notFound());
    throw;
  }
}

// The undefined-value error of a setting the method needs but Settings.txt lacks.
[[noreturn]] void missingSetting(const char* name, const char* detail, const std::string& console) {
  const nm::UndefinedValueError e(name, detail);
  throw RunError(e.what(), console);
}

double toNumber(const std::vector<SettingLine>& lines, const std::optional<double>& v, const char* name,
                const std::string& method) {
  if (!v)
    missingSetting(name, "Settings.txt has no line for it",
                   std::string("Settings.txt has no ") + name + "= line" + lineMeaning(lines, name) +
                       "; solver=" + method + " needs refine, maxStep, relt and abst");
  return *v;
}

// A seed given in memory as Data.txt is read: its numbers in row order, in
// groups of n.
numeric::Table seedRowsOf(const std::string& path, const numeric::Table& given, std::size_t n) {
  std::vector<double> numbers;
  numbers.reserve(given.rows() * given.cols());
  for (std::size_t r = 0; r < given.rows(); ++r) {
    const auto row = given.row(r);
    numbers.insert(numbers.end(), row.begin(), row.end());
  }
  return SeedRowsOf(path, numbers, n);
}

}  // namespace

void WriteResultFiles(const RunContext& ctx) {
  const RunState& s = ctx.state;
  PendingFiles files;
  files.add(ctx.file("Time.txt"), [&](const std::string& p) { writeColumn(p, s.TIME_POINTS); });
  files.add(ctx.file("Data.txt"), [&](const std::string& p) { writeTableFile(p, s.RESULTS); });
  if (s.HAS_LD > 0)
    files.add(ctx.file("LD.txt"), [&](const std::string& p) { writeTableFile(p, s.LD_CYCLE); });
  if (s.HAS_TEMP > 0)
    files.add(ctx.file("Temp.txt"), [&](const std::string& p) { writeColumn(p, s.TEMP_CYCLE); });
  if (s.HAS_VERN > 0)
    files.add(ctx.file("Vern.txt"), [&](const std::string& p) {
      nm::TextFile f = nm::fcreate(p);
      for (const std::string& line : s.VERN_VALS) nm::fprintf(f, "%s", line);
      nm::fclose(f);
    });
  if (!s.PETURBED_PARAMS.empty())
    files.add(ctx.file("ParamVals.txt"),
              [&](const std::string& p) { writeTableFile(p, s.PARAMETERS, &s.PETURBED_PARAMS); });
  if (ctx.floquet)
    files.add(ctx.file("Floquet.txt"), [&](const std::string& p) { writeFloquet(p, *ctx.floquet); });
  // The outcome last, and only once every file it describes is complete: a
  // ReturnMsg.txt that cannot be replaced fails the run before any file is
  // put in place.
  if (!ctx.message.empty()) {
    checkReturnMsg(ctx.dir);
    const std::string target = returnMsgPath(ctx.dir);
    files.add(target, [&](const std::string& temp) { writeReturnMsgTemp(ctx.message, temp, target); },
              [&](const std::string& reason) { return "Could not write " + target + ": " + reason; });
  }
  files.commit();
}

double parseTmax(const std::string& tmaxText) {
  const double tmax = nm::str2double(tmaxText);
  if (!std::isfinite(tmax))
    throw std::runtime_error("tmax \"" + tmaxText + "\" is not a finite number of hours.");
  return tmax;
}

RunInputs ReadRunInputs(RunContext& ctx, const std::string& modelname, bool consume,
                        const std::function<void(const Settings&)>& afterSettings) {
  RunInputs in;
  numeric::Warnings* const warnings = &ctx.warnings;
  // The settings come first.
  ctx.stage = "reading Settings.txt";
  in.settingLines = readRequired(ctx, "Settings.txt", "the settings", [warnings](const std::string& path) {
    return ReadSettingLines(path, warnings);
  });
  in.settings = settingsOf(in.settingLines, ctx.file("Settings.txt"));
  if (consume) nm::deleteFile(ctx.file("Settings.txt"));
  if (afterSettings) afterSettings(in.settings);
  // The output codes, the base parameters and the initial state.
  ctx.stage = "reading the output codes";
  in.OPREQUIRED =
      readRequired(ctx, modelname + ".ops", "the output codes of model " + modelname, ReadOutputCodes);
  const auto numbers = [consume](const std::string& path) { return ReadNumbers(path, consume); };
  ctx.stage = "reading Params.txt";
  in.PARAM_VALS = readRequired(ctx, "Params.txt", "the parameters", numbers);
  ctx.stage = "reading States.txt";
  in.State_Vals = readRequired(ctx, "States.txt", "the initial states", numbers);
  // The light and temperature schedules and Vern.txt, each optional.
  ctx.stage = "reading LD.txt";
  try {
    in.ld = ReadLDSchedule(ctx.file("LD.txt"), consume, warnings);
  } catch (const nm::TextFormatError& e) {
    // The console line says more of what the line holds.
    if (e.console().empty()) throw;
    throw RunError(e.what(), e.console());
  }
  ctx.stage = "reading Temp.txt";
  in.temp = ReadTempSchedule(ctx.file("Temp.txt"), consume, warnings);
  ctx.stage = "reading Vern.txt";
  in.vern = ReadVern(ctx.file("Vern.txt"), consume, warnings);
  // The parameter and state perturbations, each optional.
  ctx.stage = "reading the parameter perturbations";
  in.hasPmpt = nm::exist(ctx.file(modelname + ".pmpt"), "file") == 2;
  in.pmpt = ReadParamPerturbations(ctx.file(modelname + ".pmpt"), model::kParams, warnings);
  ctx.stage = "reading the state perturbations";
  in.hasStpt = nm::exist(ctx.file(modelname + ".stpt"), "file") == 2;
  in.stpt = ReadStatePerturbations(ctx.file(modelname + ".stpt"), model::kStates, warnings);
  return in;
}

void simulateRun(RunContext& ctx, RunInputs in, double tmax, const SimulateHooks& hooks) {
  ctx.stage = "setting up the solve";
  RunState& s = ctx.state;
  const Settings& settings = in.settings;
  ctx.floquet.reset();
  ctx.message.clear();
  s.ENVFILE.clear();
  if (settings.envFile) s.ENVFILE = *settings.envFile;
  // The limit-cycle search keeps its rows in the tables (a seed or a mesh of
  // bounded size); only the initial-value methods stream their rows, and
  // only when there is a stream to take them.
  const nm::MethodInfo* method = settings.solver ? nm::findMethod(*settings.solver) : nullptr;
  const bool limitCycle = method && method->kind == nm::MethodKind::kBoundaryValue;
  if (limitCycle || !hooks.stream) ctx.streamRows = false;
  s.OPREQUIRED = std::move(in.OPREQUIRED);
  s.PARAM_VALS = std::move(in.PARAM_VALS);
  std::vector<double> State_Vals = std::move(in.State_Vals);
  if (in.ld) {
    s.LD_DEF = std::move(in.ld->def);
    s.HAS_LD = in.ld->has;
  } else {
    s.HAS_LD = 0;
  }
  if (in.temp) {
    s.TEMP_DEF = std::move(*in.temp);
    s.HAS_TEMP = 1;
  } else {
    s.HAS_TEMP = 0;
  }
  if (in.vern) {
    s.VERN_VALS = std::move(*in.vern);
    s.HAS_VERN = 1;
  } else {
    s.HAS_VERN = 0;
  }
  s.PARAM_PET = std::move(in.pmpt.records);
  s.PETURBED_PARAMS = std::move(in.pmpt.perturbedParams);
  s.STATE_PET = std::move(in.stpt);
  // The segments between the state-perturbation times.
  const numeric::Table timespans = buildTimespans(s.STATE_PET, tmax);
  // The recorded tables, preallocated for the planned rows when they are kept.
  const std::size_t numOps = s.OPREQUIRED.size();
  s.OUTPUT.assign(numOps, 0.0);
  const std::size_t numRows = ctx.streamRows ? 0 : preallocatedRows(tmax);
  s.RESULTS = numeric::Table(numRows, numOps);
  s.TIME_POINTS = numeric::Table(numRows, 1);
  if (s.HAS_LD > 0) s.LD_CYCLE = numeric::Table(numRows, static_cast<std::size_t>(s.HAS_LD));
  if (s.HAS_TEMP > 0) s.TEMP_CYCLE = numeric::Table(numRows, 1);
  if (!s.PETURBED_PARAMS.empty()) s.PARAMETERS = numeric::Table(numRows, s.PETURBED_PARAMS.size());
  // The solver options; a setting the method needs but the file lacks fails here.
  if (!settings.solver)
    missingSetting("ODESolver", "Settings.txt has no line for the key solver",
                   "Settings.txt has no solver= line" + lineMeaning(in.settingLines, "solver") +
                       "; the methods are " + nm::methodList());
  const std::string& ODESolver = *settings.solver;
  const RunCallbacks callbacks = bindCallbacks(ctx, ctx.streamRows ? hooks.stream : nullptr);
  SolverOptions options;
  if (limitCycle) {
    if (!settings.NMax)
      missingSetting("NMax", "Settings.txt has no line for it",
                     "Settings.txt has no NMax= line" + lineMeaning(in.settingLines, "NMax") +
                         "; solver=bvp4c needs it (the most mesh points, e.g. NMax=2000)");
    const std::size_t n = s.OPREQUIRED.size();
    const nm::BcJacFn bcjacFn = [n](const nm::Vec& ya, const nm::Vec& yb, nm::Mat& dBCdya,
                                    nm::Mat& dBCdyb) { bcjac(n, ya, yb, dBCdya, dBCdyb); };
    options = nm::bvpset({{"BCJacobian", bcjacFn}, {"NMax", *settings.NMax}});
  } else {
    const double refine = toNumber(in.settingLines, settings.refine, "refine", ODESolver);
    const double maxStep = toNumber(in.settingLines, settings.maxStep, "maxStep", ODESolver);
    const double relt = toNumber(in.settingLines, settings.relt, "relt", ODESolver);
    const double abst = toNumber(in.settingLines, settings.abst, "abst", ODESolver);
    // A run that must pass the row ceiling is refused before any work.
    const double least = leastRows(timespans, maxStep, refine);
    if (least > static_cast<double>(ctx.rowCeiling))
      throw std::runtime_error("Settings.txt: maxStep " + shortNumber(maxStep) + " with refine " +
                               shortNumber(refine) + " over " + shortNumber(spanHours(timespans)) +
                               " h needs at least " +
                               (std::isinf(least) ? std::string("more than 1e308") : shortNumber(least)) +
                               " rows; a run may record at most " + std::to_string(ctx.rowCeiling) +
                               ".");
    options = nm::odeset({{"OutputFcn", callbacks.writeData},
                          {"Refine", refine},
                          {"MaxStep", maxStep},
                          {"RelTol", relt},
                          {"AbsTol", abst}});
  }
  // The solve, with the run's context bound into the callbacks.
  ctx.stage = "solving";
  double ubound = 0;
  if (hooks.beforeSolve) hooks.beforeSolve();
  try {
    LimitCycleContext search;
    if (limitCycle) {
      const std::size_t n = s.OPREQUIRED.size();
      search.n = n;
      search.switches = switchTimes(s.HAS_LD, s.LD_DEF, s.PARAM_PET);
      search.freePeriod = settings.period && *settings.period == "free";
      // The seed's span is the period unless it is free: say so when it
      // misses the light's period by a little.
      const auto noteSeedSpan = [&ctx, fixed = !search.freePeriod](const std::vector<double>& times) {
        if (const auto T = fixed ? lightSchedulePeriod(ctx.state.HAS_LD, ctx.state.LD_DEF) : std::nullopt)
          if (auto w = seedSpanWarning(ctx.file("Time.txt"), times, *T)) ctx.warnings.push_back(std::move(*w));
      };
      if (in.seedFromFiles) {
        search.readSeed = [&ctx, n, noteSeedSpan](std::vector<double>& times, numeric::Table& rows) {
          times = ReadSeedTimes(ctx.file("Time.txt"));
          rows = ReadSeedRows(ctx.file("Data.txt"), n);
          noteSeedSpan(times);
        };
      } else {
        search.readSeed = [&ctx, &in, n, noteSeedSpan](std::vector<double>& times, numeric::Table& rows) {
          const auto missing = [&](const char* name) {
            return nm::InvalidFileError("Invalid file identifier: could not open " + ctx.file(name) +
                                        " for reading (No such file or directory).");
          };
          if (!in.seedTimes) throw missing("Time.txt");
          if (!in.seedRows) throw missing("Data.txt");
          times = *in.seedTimes;
          rows = seedRowsOf(ctx.file("Data.txt"), *in.seedRows, n);
          noteSeedSpan(times);
        };
      }
      search.ReturnMsg = [&ctx](const std::string& text) { ctx.message = text; };
      search.takeCycle = callbacks.takeCycle;
      search.takeMultipliers = [&ctx](const FloquetMultipliers& m) { ctx.floquet = m; };
    }
    const SolverContext solver{callbacks.system, s.STATE_PET, s.PARAM_VALS.size(), ctx.lastwarn,
                               std::move(search)};
    ubound = runSolver(solver, ODESolver, options, timespans, State_Vals);
  } catch (const RowCeilingError& e) {
    throw std::runtime_error(ODESolver + ": " + e.what());
  } catch (const nm::UndefinedValueError& e) {
    // The solver names no method: no solution was computed.
    if (method) throw;
    throw RunError(e.what(), "Settings.txt: solver=" + nm::text::shown(ODESolver) +
                                 " is not a method; the methods are " + nm::methodList() +
                                 " (the names are case-sensitive)");
  } catch (const nm::InvalidFileError& e) {
    // The limit-cycle search could not open its seed.
    if (!limitCycle) throw;
    throw RunError(e.what(), std::string(e.what()) + " solver=bvp4c needs the seed, Time.txt and Data.txt " +
                                 "of an earlier run, " +
                                 (in.seedFromFiles ? "in " + where(ctx) : std::string("with the inputs")));
  } catch (const nm::OptionError& e) {
    static const std::pair<const char*, const char*> kSettingOf[] = {
        {"RelTol", "relt"}, {"AbsTol", "abst"}, {"MaxStep", "maxStep"}, {"Refine", "refine"}};
    for (const auto& [option, setting] : kSettingOf) {
      if (e.option() != option) continue;
      const std::string message = std::string("Settings.txt: setting ") + setting + ": " + e.what();
      // The value as written when it is no number (the solver saw NaN).
      const std::string written = notANumber(in.settingLines, setting);
      if (written.empty()) throw std::runtime_error(message);
      std::string reason = e.what();
      const std::string prefix = "Invalid solver option ";
      if (reason.compare(0, prefix.size(), prefix) == 0) reason.erase(0, prefix.size());
      throw RunError(message, written + ", so " + reason);
    }
    throw;
  }
  // Keep only the rows that hold output points.
  const auto rows = static_cast<std::size_t>(ubound);
  s.RESULTS.cut(rows);
  s.LD_CYCLE.cut(rows);
  s.TEMP_CYCLE.cut(rows);
  s.TIME_POINTS.cut(rows);
  s.PARAMETERS.cut(rows);
}

void run(RunContext& ctx, const std::string& modelname, const std::string& tmaxText,
         const Hook& DoCalculations) {
  // Floquet.txt belongs to the run that found its cycle: one left by an
  // earlier run goes first, so the file is there after a run exactly when
  // that run found a cycle.
  ctx.floquet.reset();
  if (nm::exist(ctx.file("Floquet.txt"), "file") == 2) nm::deleteFile(ctx.file("Floquet.txt"));
  // The end time is checked once the settings are read, before the rest.
  double tmax = 0;
  RunInputs inputs =
      ReadRunInputs(ctx, modelname, true, [&](const Settings&) { tmax = parseTmax(tmaxText); });
  inputs.seedFromFiles = true;
  ResultStreams streams;  // opened just before the solve when rows are streamed
  SimulateHooks hooks;
  hooks.stream = &streams;
  hooks.beforeSolve = [&] {
    if (ctx.streamRows) streams.open(ctx);
  };
  simulateRun(ctx, std::move(inputs), tmax, hooks);
  // The result files (with the search's outcome after them), then the hook.
  ctx.stage = "writing the result files";
  if (ctx.streamRows)
    streams.finish(ctx);
  else
    WriteResultFiles(ctx);
  if (!ctx.state.ENVFILE.empty() && DoCalculations) DoCalculations(modelname);
}

}  // namespace qv
