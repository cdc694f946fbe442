// The main function, its error handler and ReturnMsg.
#include "api/program.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <stdexcept>

#include "api/hooks.hpp"
#include "numeric/core/undefined_value.hpp"
#include "numeric/text/number_syntax.hpp"
#include "numeric/text/text_file.hpp"
#include "run/run.hpp"
#include "solve/limit_cycle.hpp"

namespace qv {

namespace {

constexpr const char* kUsageLine = "usage: quorvel_99 <modelname> <tmax> [<mode>]\n";

// Messages go to a one-line file: line breaks become blanks, and any other
// byte that would cut or garble the line (NUL, control bytes, invalid UTF-8)
// is written as \xNN.
std::string oneLine(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return numeric::escapeText(s);
}

// A word missing from the command line: the undefined-value error, followed
// on the console by the usage line.
class MissingWord : public numeric::UndefinedValueError {
 public:
  using numeric::UndefinedValueError::UndefinedValueError;
};

const std::string& required(const std::optional<std::string>& v, const char* name, const char* what) {
  if (!v) throw MissingWord(name, std::string("no ") + what + " was given on the command line");
  return *v;
}

// A ReturnMsg.txt that says a search found its cycle, left where the run's
// own message could not be written: removed, so that no success is reported
// beside a run that failed.
void removeStaleSuccess(const std::filesystem::path& dir) {
  const std::string target = (dir / "ReturnMsg.txt").string();
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  const std::string_view success = kCycleFound;
  char buf[64];
  const ssize_t got = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (got >= 0 && std::string_view(buf, static_cast<std::size_t>(got)) == success) ::unlink(target.c_str());
}

}  // namespace

FailureLines failureLines(const std::exception_ptr& e) {
  std::string message;
  std::string console;
  bool usage = false;
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    message = "Out of memory.";
  } catch (const RunError& err) {
    message = err.what();
    console = err.console();
  } catch (const MissingWord& err) {
    message = err.what();
    usage = true;
  } catch (const std::exception& err) {
    message = err.what();
  } catch (...) {
    message = "Unknown error.";
  }
  FailureLines out;
  out.line = oneLine(message);
  out.console = console.empty() ? out.line : oneLine(console);
  out.usage = usage;
  return out;
}

namespace {

// Every "<dir>/" in text removed.
std::string withoutDir(std::string text, const std::string& prefix) {
  if (prefix.empty()) return text;
  for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at))
    text.erase(at, prefix.size());
  return text;
}

}  // namespace

FailureLines failureLinesInDir(const std::exception_ptr& e, const std::filesystem::path& dir) {
  FailureLines f = failureLines(e);
  const std::string prefix = dir.empty() ? "" : numeric::escapeText((dir / "").string());
  f.line = withoutDir(f.line, prefix);
  f.console = withoutDir(f.console, prefix);
  return f;
}

std::string warningLine(const std::string& warning, const std::filesystem::path& dir) {
  const std::string prefix = dir.empty() ? "" : numeric::escapeText((dir / "").string());
  return withoutDir(oneLine(warning), prefix);
}

namespace {

int mainFunction(const std::optional<std::string>& modelname, const std::optional<std::string>& tmax,
                 const std::optional<std::string>& mode, const std::filesystem::path& dir,
                 std::optional<std::size_t> rowCeiling, const ConsoleWriter& err, bool relativeNames) {
  const std::string m = mode.value_or("run");
  if (m != "run" && m != "final") {
    if (err) err("quorvel_99: mode \"" + oneLine(m) + "\" is neither run nor final; nothing was done\n");
    return kExitOk;
  }
  FailureLines failure;
  RunContext ctx;
  const std::string prefix = relativeNames && !dir.empty() ? numeric::escapeText((dir / "").string()) : "";
  const std::filesystem::path namedFrom = relativeNames ? dir : std::filesystem::path();
  // The readers' warnings, one line each, before the run's last line. Out of
  // memory here loses the rest of them, never the run's own message.
  const auto warn = [&ctx, &err, &namedFrom] {
    if (!err) return;
    try {
      for (const std::string& w : ctx.warnings) err("quorvel_99: warning: " + warningLine(w, namedFrom) + "\n");
    } catch (const std::bad_alloc&) {
    }
  };
  try {
    const std::string& name = required(modelname, "modelname", "model name");
    if (m == "run") {
      const std::string& end = required(tmax, "tmax", "end time");
      ctx.dir = dir;
      if (rowCeiling) ctx.rowCeiling = *rowCeiling;
      ctx.streamRows = true;
      run(ctx, name, end, DoCalculations);
    } else {
      final(name);
    }
    warn();
    return kExitOk;
  } catch (const std::bad_alloc&) {
    // The console names the step the run was in.
    failure = failureLines(std::current_exception());
    try {
      failure.console = std::string("Out of memory while ") + ctx.stage + ".";
    } catch (const std::bad_alloc&) {
    }
  } catch (...) {
    failure = failureLines(std::current_exception());
  }
  failure.line = withoutDir(failure.line, prefix);
  failure.console = withoutDir(failure.console, prefix);
  warn();
  try {
    ReturnMsg(failure.line, dir);
  } catch (const std::exception& e) {
    removeStaleSuccess(dir);
    // Standard error is then the only channel left: give it the run's reason too.
    const std::string rawPrefix = relativeNames && !dir.empty() ? (dir / "").string() : "";
    throw std::runtime_error(withoutDir(e.what(), rawPrefix) + "; the run failed with: " + failure.console);
  }
  if (err) err("quorvel_99: " + failure.console + "\n" + (failure.usage ? kUsageLine : ""));
  return kExitFailed;
}

}  // namespace

int quorvel_99(const std::optional<std::string>& modelname, const std::optional<std::string>& tmax,
               const std::optional<std::string>& mode, const std::filesystem::path& dir,
               std::optional<std::size_t> rowCeiling, const ConsoleWriter& err) {
  return mainFunction(modelname, tmax, mode, dir, rowCeiling, err, false);
}

int quorvel_99InDir(const std::string& modelname, const std::string& tmax, const std::string& mode,
                    const std::filesystem::path& dir, const ConsoleWriter& err) {
  return mainFunction(modelname, tmax, mode, dir, std::nullopt, err, true);
}

}  // namespace qv
