// The runs of the public interface: the inputs and results of quorvel.hpp to
// and from the run's own (run/run.hpp), one run per call with its own
// context, and many runs on a pool of threads.
#include "api/quorvel.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

#include "api/memory_rows.hpp"
#include "api/program.hpp"
#include "model/model.hpp"
#include "numeric/methods.hpp"
#include "numeric/text/number_syntax.hpp"
#include "numeric/text/text_errors.hpp"
#include "numeric/text/text_file.hpp"
#include "input/seed_files.hpp"
#include "run/run.hpp"
#include "solve/limit_cycle.hpp"

namespace quorvel {

namespace nm = qv::numeric;

namespace {

// ------------------------------------------------------------ conversions

Table tableOf(const nm::Table& t) {
  Table out;
  out.rows = t.rows();
  out.cols = t.cols();
  // Values are stored row by row, so value (r, c) lies at r * cols + c.
  out.values.reserve(out.rows * out.cols);
  for (std::size_t r = 0; r < t.rows(); ++r) {
    const auto row = t.row(r);
    out.values.insert(out.values.end(), row.begin(), row.end());
  }
  return out;
}

// The table's rows; a table whose values do not fill rows x cols is the caller's error.
nm::Table runTable(const Table& t, const char* what) {
  // The loop below takes spans straight from the values by row and column counts, so a wrong size
  // would read past their end. A 3 x 2 table with 5 values is refused here.
  if (t.values.size() != t.rows * t.cols)
    throw RunError(std::string(what) + ": a table of " + std::to_string(t.rows) + " x " +
                   std::to_string(t.cols) + " holds " + std::to_string(t.values.size()) + " values.");
  nm::Table out(0, t.cols);
  for (std::size_t r = 0; r < t.rows; ++r)
    out.appendRow(std::span<const double>(t.values.data() + r * t.cols, t.cols));
  return out;
}

std::vector<double> columnOf(const nm::Table& t) {
  std::vector<double> out;
  out.reserve(t.rows() * t.cols());
  // Reads down the columns, so a table of one column gives its values in order, and rows (1, 2),
  // (3, 4) would give 1, 3, 2, 4.
  for (std::size_t c = 0; c < t.cols(); ++c)
    for (std::size_t r = 0; r < t.rows(); ++r) out.push_back(t(r, c));
  return out;
}

nm::Table columnTable(const std::vector<double>& values) {
  nm::Table out(0, 1);
  for (const double v : values) out.appendRow(std::span<const double>(&v, 1));
  return out;
}

// The output codes as the .ops reader gives them: whole numbers within int.
std::vector<int> codesOf(const std::vector<double>& OPREQUIRED) {
  std::vector<int> codes;
  codes.reserve(OPREQUIRED.size());
  // The cast drops any fraction and is defined only for values within int, so the codes must
  // already be whole and in range.
  for (const double c : OPREQUIRED) codes.push_back(static_cast<int>(c));
  return codes;
}

Inputs inputsOf(const qv::RunInputs& in) {
  Inputs out;
  // When a key occurs on several lines the last one wins.
  for (const auto& [key, value] : in.settingLines) out.settings[key] = value;
  out.params = in.PARAM_VALS;
  out.states = in.State_Vals;
  out.codes = codesOf(in.OPREQUIRED);
  if (in.ld) out.ld = tableOf(in.ld->def);
  if (in.temp) out.temp = tableOf(*in.temp);
  out.vern = in.vern;
  if (in.hasPmpt) {
    // Set even when there are no records, so a perturbation file that is present but empty stays
    // distinct from none.
    out.pmpt.emplace();
    for (const qv::ParamPerturbation& r : in.pmpt.records)
      out.pmpt->push_back({r.param, r.on, r.off, r.size, r.type});
  }
  if (in.hasStpt) {
    out.stpt.emplace();
    for (const qv::StatePerturbation& r : in.stpt) out.stpt->push_back({r.state, r.time, r.size, r.type});
  }
  out.seedTime = in.seedTimes;
  if (in.seedRows) out.seedData = tableOf(*in.seedRows);
  return out;
}

// The inputs as the run's, checked as the readers check their files (the
// model's files named after `model`, a record's line its row counting from 1).
qv::RunInputs runInputsOf(const Inputs& in, const std::string& model) {
  qv::RunInputs out;
  for (const auto& [key, value] : in.settings) out.settingLines.emplace_back(key, value);
  // The typed settings are derived from the lines, so the lines must be complete before this call.
  out.settings = qv::settingsOf(out.settingLines);
  out.OPREQUIRED.assign(in.codes.begin(), in.codes.end());
  out.PARAM_VALS = in.params;
  out.State_Vals = in.states;
  if (in.ld) {
    qv::LightScheduleFile ld;
    // As LD.txt is read: no rows without numbers.
    if (in.ld->rows > 0 && in.ld->cols > 0) ld.def = runTable(*in.ld, "Inputs.ld");
    // The first column is time, so the count of light columns is one less: a table of time and one
    // light gives 1.
    ld.has = static_cast<double>(ld.def.cols()) - 1;
    out.ld = std::move(ld);
  }
  if (in.temp) {
    // Temp.txt is read as pairs in any layout.
    const std::vector<double>& v = in.temp->values;
    if (v.empty())
      throw RunError("Temp.txt: holds no numbers; a temperature schedule needs at least one pair of time "
                     "and temperature.");
    if (v.size() % 2 != 0)
      throw RunError("Temp.txt: holds an odd count of numbers (" + std::to_string(v.size()) +
                     "); it must hold pairs of time and temperature.");
    nm::Table def(0, 2);
    for (std::size_t k = 0; k < v.size(); k += 2) def.appendRow(std::span<const double>(v.data() + k, 2));
    out.temp = std::move(def);
  }
  out.vern = in.vern;
  if (in.pmpt) {
    out.hasPmpt = true;
    int line = 0;
    for (const ParamPerturbation& r : *in.pmpt) {
      const qv::ParamPerturbation rec{r.param, r.on, r.off, r.size, r.kind};
      // Checked before it is stored, so a bad record stops the conversion with the file name and
      // record number a reader would give.
      qv::checkParamPerturbation(model + ".pmpt", ++line, rec, qv::model::kParams);
      out.pmpt.records.push_back(rec);
      out.pmpt.perturbedParams.push_back(r.param);
    }
    auto& p = out.pmpt.perturbedParams;
    // Sorting first brings equal numbers together, which unique needs. Records for 7, 3, 7 leave
    // 3, 7.
    std::sort(p.begin(), p.end());
    p.erase(std::unique(p.begin(), p.end()), p.end());
  }
  if (in.stpt) {
    out.hasStpt = true;
    int line = 0;
    for (const StatePerturbation& r : *in.stpt) {
      const qv::StatePerturbation rec{r.state, r.time, r.size, r.kind};
      qv::checkStatePerturbation(model + ".stpt", ++line, rec, qv::model::kStates);
      out.stpt.push_back(rec);
    }
  }
  out.seedTimes = in.seedTime;
  if (in.seedData) out.seedRows = runTable(*in.seedData, "Inputs.seedData");
  return out;
}

Table tableOf(std::vector<double> values, std::size_t rows, std::size_t cols) {
  Table t;
  t.rows = rows;
  t.cols = cols;
  // Takes over the vector without copying it; rows and cols must already match its size, since
  // nothing checks them here.
  t.values = std::move(values);
  return t;
}

// The result of a run: its rows from `rows` when they were streamed there
// (an initial-value run), else from the tables (a search).
Result resultOf(qv::RunContext& ctx, qv::MemoryRows& rows) {
  // Empties the rows or tables it reads, so it can be called only once per run.
  qv::RunState& s = ctx.state;
  Result r;
  const std::size_t nParams = s.PETURBED_PARAMS.size();
  std::vector<double> params;
  // simulateChecked sets this flag before the run; if it is false by now, the run kept its rows in
  // the state's tables.
  if (ctx.streamRows) {
    // Read before take(), which leaves the array empty and its size 0.
    const std::size_t n = rows.time.size();
    r.time = rows.time.take();
    r.data = tableOf(rows.data.take(), n, s.OPREQUIRED.size());
    if (s.HAS_LD > 0) r.light = tableOf(rows.light.take(), n, static_cast<std::size_t>(s.HAS_LD));
    if (s.HAS_TEMP > 0) r.temperature = rows.temperature.take();
    params = rows.params.take();
  } else {
    r.time = columnOf(s.TIME_POINTS);
    // Each table is dropped as soon as it is copied, so that fewer large copies exist at the same
    // time.
    s.TIME_POINTS = nm::Table();
    r.data = tableOf(s.RESULTS);
    s.RESULTS = nm::Table();
    if (s.HAS_LD > 0) r.light = tableOf(s.LD_CYCLE);
    if (s.HAS_TEMP > 0) r.temperature = columnOf(s.TEMP_CYCLE);
    params = tableOf(s.PARAMETERS).values;
  }
  r.codes = codesOf(s.OPREQUIRED);
  for (const int c : r.codes) r.columns.push_back(columnName(c));
  if (nParams > 0) {
    // The first row holds the parameters' numbers and the values follow. With 2 parameters and 5
    // recorded rows there are 12 values in 6 rows. writeResults takes the same layout apart again.
    std::vector<double> values = s.PETURBED_PARAMS;
    values.insert(values.end(), params.begin(), params.end());
    // The count first: the order in which a call's arguments are evaluated
    // is unspecified, so values.size() beside std::move(values) may see the
    // moved-from vector.
    const std::size_t tableRows = values.size() / nParams;
    r.paramvals = tableOf(std::move(values), tableRows, nParams);
  }
  if (s.HAS_VERN > 0) r.vern = s.VERN_VALS;
  r.message = ctx.message;
  // Only a search's messages set an outcome; after any other message it keeps its default.
  if (ctx.message == qv::kCycleFound) r.outcome = "found";
  if (ctx.message == qv::kCycleNotConverged) r.outcome = "not converged";
  if (ctx.message == qv::kCycleNotFound) r.outcome = "not found";
  r.floquet = ctx.floquet;
  return r;
}

// The exception in flight as the RunError the program's handler would report.
RunError currentRunError() {
  // To be called only inside a catch block: failureLines rethrows the current exception, and there
  // must be one.
  const qv::FailureLines f = qv::failureLines(std::current_exception());
  return RunError(f.line, f.console);
}

std::string hours(double t) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", t);
  return buf;
}

Result simulateChecked(const Inputs& inputs, double tmax, const std::string& model) {
  try {
    // Each call has its own context and rows, so simultaneous calls share neither.
    qv::RunContext ctx;
    // The rows of an initial-value run go into chunked arrays as they are
    // recorded; a search keeps its bounded tables.
    qv::MemoryRows rows;
    ctx.streamRows = true;
    qv::SimulateHooks hooks;
    // The run writes through this pointer, so rows must outlive the call to simulateRun.
    hooks.stream = &rows;
    qv::simulateRun(ctx, runInputsOf(inputs, model), tmax, hooks);
    Result r = resultOf(ctx, rows);
    // The warnings from reading the inputs come before those of the run.
    r.warnings = inputs.warnings;
    for (const std::string& w : ctx.warnings) r.warnings.push_back(qv::warningLine(w));
    return r;
  } catch (const RunError&) {
    throw;
  } catch (...) {
    throw currentRunError();
  }
}

// The text written for a number in an input file: it reads back to the same double.
std::string numberText(double v) {
  // NaN and infinities are spelled out here because printf writes them in its own way, in lower
  // case.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  char buf[40];
  // Seventeen significant digits are enough to bring back any double exactly: 0.1 is written as
  // 0.10000000000000001. The longest such text is well under 40 characters.
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Writes text as the whole of dir/name: complete under a temporary name, then renamed.
void writeWhole(const std::filesystem::path& dir, const std::string& name, const std::string& text) {
  const std::string target = (dir / name).string();
  // Beside the target, so the rename stays within one file system and a failed write leaves the
  // old file as it was.
  const std::string temp = target + ".tmp";
  try {
    nm::TextFile f = nm::fcreate(temp);
    nm::fprintf(f, "%s", text);
    // Closed before the rename, so that buffered text is in the file when it takes its final name.
    nm::fclose(f);
    std::error_code ec;
    std::filesystem::rename(temp, target, ec);
    if (ec)
      throw RunError("Invalid file identifier: could not open " + target + " for writing (" + ec.message() +
                     ").");
  } catch (const RunError&) {
    std::error_code ec;
    // The form with an error code does not throw, so a failed removal cannot hide the error being
    // reported.
    std::filesystem::remove(temp, ec);
    throw;
  } catch (...) {
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    throw currentRunError();
  }
}

std::string tableText(const Table& t) {
  std::string text;
  for (std::size_t r = 0; r < t.rows; ++r) {
    for (std::size_t c = 0; c < t.cols; ++c) {
      if (c > 0) text += '\t';
      text += numberText(t(r, c));
    }
    text += '\n';
  }
  return text;
}

}  // namespace

// ------------------------------------------------------------------- runs

Result simulate(const Inputs& inputs, double tmax, const std::string& model) {
  // A number reaches the run directly, so NaN and infinity are refused here; the overload for text
  // leaves its checks to parseTmax.
  if (!std::isfinite(tmax)) throw RunError("tmax \"" + hours(tmax) + "\" is not a finite number of hours.");
  return simulateChecked(inputs, tmax, model);
}

Result simulate(const Inputs& inputs, const std::string& tmax, const std::string& model) {
  double end = 0;
  try {
    end = qv::parseTmax(tmax);
  } catch (...) {
    throw currentRunError();
  }
  return simulateChecked(inputs, end, model);
}

std::vector<std::variant<Result, RunError>> simulateMany(const std::vector<std::pair<Inputs, double>>& items,
                                                         std::optional<unsigned> threads,
                                                         const std::string& model) {
  // All slots exist before any thread starts, so each run writes its own element and the vector
  // never grows.
  std::vector<std::variant<Result, RunError>> out(items.size());
  unsigned count = threads.value_or(0);
  // hardware_concurrency may return 0 when the count is unknown; one thread is then used.
  if (count == 0) count = std::max(1u, std::thread::hardware_concurrency());
  // No more threads than runs: 16 threads for 3 items become 3. An empty list still gives 1, and
  // work then returns at once.
  count = static_cast<unsigned>(std::min<std::size_t>(count, std::max<std::size_t>(items.size(), 1)));
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // The atomic counter hands each index to exactly one thread, and a thread that finishes early
    // takes the next, so long and short runs even out.
    for (std::size_t k = next++; k < items.size(); k = next++) {
      try {
        out[k] = simulate(items[k].first, items[k].second, model);
      } catch (const RunError& e) {
        // A failed run fills its own slot and the others go on. An exception that left work on a
        // pool thread would end the process.
        out[k] = e;
      } catch (...) {
        out[k] = currentRunError();
      }
    }
  };
  if (count <= 1) {
    work();
    return out;
  }
  std::vector<std::jthread> pool;
  // The calling thread works as well, so a count of 4 starts 3 threads.
  pool.reserve(count - 1);
  for (unsigned t = 1; t < count; ++t) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the threads started, this one among them, share the runs
    }
  }
  work();
  return out;
}

// ------------------------------------------------------------- directories

Inputs readInputs(const std::filesystem::path& dir, const std::string& model) {
  try {
    qv::RunContext ctx;
    ctx.dir = dir;
    qv::RunInputs in = qv::ReadRunInputs(ctx, model, false);
    // The seed belongs to the inputs of a limit-cycle search only. A seed
    // file that is not there is left unset: simulate then fails as the
    // program does, where the program reads it.
    const nm::MethodInfo* method = in.settings.solver ? nm::findMethod(*in.settings.solver) : nullptr;
    // Without a solver setting method is null and the seed files are not looked at.
    if (method && method->kind == nm::MethodKind::kBoundaryValue) {
      try {
        if (nm::exist(ctx.file("Time.txt"), "file") == 2) {
          in.seedTimes = qv::ReadSeedTimes(ctx.file("Time.txt"));
          // Looked for only once Time.txt has been found; its rows are read with one column per
          // output code.
          if (nm::exist(ctx.file("Data.txt"), "file") == 2)
            in.seedRows = qv::ReadSeedRows(ctx.file("Data.txt"), in.OPREQUIRED.size());
        }
      } catch (const nm::InvalidFileError& e) {
        // The short text is the error's message and the longer one, with the advice, its console
        // line. The outer handler then removes the directory from file names in both.
        throw qv::RunError(e.what(), std::string(e.what()) +
                                         " solver=bvp4c needs the seed, Time.txt and Data.txt of an earlier "
                                         "run, in " + dir.string());
      }
    }
    Inputs out = inputsOf(in);
    for (const std::string& w : ctx.warnings) out.warnings.push_back(qv::warningLine(w, dir));
    return out;
  } catch (...) {
    // Named as a run in dir names its files.
    const qv::FailureLines f = qv::failureLinesInDir(std::current_exception(), dir);
    throw RunError(f.line, f.console);
  }
}

void writeInputs(const Inputs& inputs, const std::filesystem::path& dir, const std::string& model) {
  std::string settings;
  for (const auto& [key, value] : inputs.settings) {
    // The first '=' has to end the key: key "a=b" with value "c" would give the line a=b=c, which
    // could not be split back. A value may contain '='. This loop ends before any file is written,
    // so a bad setting leaves the directory untouched.
    if (key.find_first_of("=\n\r") != std::string::npos || value.find_first_of("\n\r") != std::string::npos)
      throw RunError("Settings.txt: the key \"" + nm::escapeText(key) +
                     "\" or its value holds a line end or the key an '='; it cannot be written as a line.");
    settings += key + "=" + value + "\n";
  }
  writeWhole(dir, "Settings.txt", settings);
  std::string codes;
  for (const int c : inputs.codes) codes += std::to_string(c) + "\n";
  writeWhole(dir, model + ".ops", codes);
  const auto numbers = [](const std::vector<double>& v) {
    std::string text;
    for (const double x : v) text += numberText(x) + "\n";
    return text;
  };
  writeWhole(dir, "Params.txt", numbers(inputs.params));
  writeWhole(dir, "States.txt", numbers(inputs.states));
  if (inputs.ld) writeWhole(dir, "LD.txt", tableText(*inputs.ld));
  if (inputs.temp) writeWhole(dir, "Temp.txt", tableText(*inputs.temp));
  if (inputs.vern) {
    std::string text;
    // The lines are joined with nothing between them, so each has to bring its own line end.
    for (const std::string& line : *inputs.vern) text += line;
    writeWhole(dir, "Vern.txt", text);
  }
  const auto kind = [](char k, const char* file) {
    // The fields of a record are separated by blanks, so a blank or line end as the kind would be
    // lost among them.
    if (k == ' ' || k == '\t' || k == '\n' || k == '\r' || k == '\0')
      throw RunError(std::string(file) + ": a perturbation's kind must be a visible character.");
    return std::string(1, k);
  };
  if (inputs.pmpt) {
    std::string text;
    for (const ParamPerturbation& r : *inputs.pmpt)
      text += numberText(r.param) + " " + numberText(r.on) + " " + numberText(r.off) + " " +
              numberText(r.size) + " " + kind(r.kind, "pmpt") + "\n";
    writeWhole(dir, model + ".pmpt", text);
  }
  if (inputs.stpt) {
    std::string text;
    for (const StatePerturbation& r : *inputs.stpt)
      text += numberText(r.state) + " " + numberText(r.time) + " " + numberText(r.size) + " " +
              kind(r.kind, "stpt") + "\n";
    writeWhole(dir, model + ".stpt", text);
  }
  if (inputs.seedTime) writeWhole(dir, "Time.txt", numbers(*inputs.seedTime));
  if (inputs.seedData) writeWhole(dir, "Data.txt", tableText(*inputs.seedData));
}

void writeResults(const Result& result, const std::filesystem::path& dir) {
  try {
    qv::RunContext ctx;
    ctx.dir = dir;
    qv::RunState& s = ctx.state;
    s.TIME_POINTS = columnTable(result.time);
    s.RESULTS = runTable(result.data, "Result.data");
    s.HAS_LD = 0;
    // A light table without columns counts as no light, so HAS_LD stays 0.
    if (result.light && result.light->cols > 0) {
      s.LD_CYCLE = runTable(*result.light, "Result.light");
      s.HAS_LD = static_cast<double>(result.light->cols);
    }
    s.HAS_TEMP = result.temperature ? 1 : 0;
    if (result.temperature) s.TEMP_CYCLE = columnTable(*result.temperature);
    s.HAS_VERN = result.vern ? 1 : 0;
    if (result.vern) s.VERN_VALS = *result.vern;
    if (result.paramvals && result.paramvals->rows > 0) {
      const Table& p = *result.paramvals;
      const nm::Table all = runTable(p, "Result.paramvals");
      // The reverse of resultOf: row 0 gives the parameters' numbers and the rest their values, so
      // 6 rows of 2 become 2 numbers and a 5 x 2 table. The test for at least one row above makes
      // row 0 readable.
      const auto header = all.row(0);
      s.PETURBED_PARAMS.assign(header.begin(), header.end());
      s.PARAMETERS = nm::Table(0, p.cols);
      for (std::size_t r = 1; r < all.rows(); ++r) s.PARAMETERS.appendRow(all.row(r));
    }
    ctx.floquet = result.floquet;
    ctx.message = result.message;
    // A Floquet.txt of an earlier run goes, as a run removes it.
    if (!result.floquet && nm::exist(ctx.file("Floquet.txt"), "file") == 2)
      nm::deleteFile(ctx.file("Floquet.txt"));
    // Comes last because it writes from the context, which must be completely filled by then.
    qv::WriteResultFiles(ctx);
  } catch (const RunError&) {
    throw;
  } catch (...) {
    throw currentRunError();
  }
}

DirRun runInDir(const std::filesystem::path& dir, const std::string& tmax, const std::string& model,
                const std::string& mode) {
  DirRun out;
  std::string err;
  try {
    // The writer may be called several times, for each warning and then for the failure, so the
    // pieces are appended.
    out.status = qv::quorvel_99InDir(model, tmax, mode, dir, [&err](std::string_view s) { err += s; });
  } catch (const std::exception& e) {
    // Only when ReturnMsg.txt itself cannot be written, as the program's main reports it.
    out.status = qv::kExitFailed;
    err = std::string("quorvel_99: ") + e.what() + "\n";
  }
  // Only the final line end goes; those between warnings and the last message stay.
  if (!err.empty() && err.back() == '\n') err.pop_back();
  out.stderrLine = std::move(err);
  return out;
}

}  // namespace quorvel
