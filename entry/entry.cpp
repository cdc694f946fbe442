// The main function, its error handler and ReturnMsg.
#include "entry/entry.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <ostream>

#include "entry/hooks.hpp"
#include "numeric/core/undefined_value.hpp"
#include "numeric/text/number_syntax.hpp"
#include "numeric/text/text_file.hpp"
#include "run/run.hpp"

namespace qv {

namespace {

constexpr const char* kTooManyArguments =
    "Run-time Error: File: quorvel_99 Line: 1 Column: 1 The function \"quorvel_99\" was called "
    "with more than the declared number of inputs (3).";

constexpr const char* kUsageLine = "usage: quorvel_99 <modelname> <tmax> [<mode>]\n";

constexpr const char* kUsage =
    "usage: quorvel_99 <modelname> <tmax> [<mode>]\n"
    "  Runs one simulation of the model in the current directory: reads Settings.txt,\n"
    "  <modelname>.ops, Params.txt, States.txt and the optional LD.txt, Temp.txt, Vern.txt,\n"
    "  <modelname>.pmpt and <modelname>.stpt; integrates from 0 to <tmax> hours; writes\n"
    "  Time.txt, Data.txt and the other result files. On failure ReturnMsg.txt holds the\n"
    "  reason, standard error says it too, and the exit status is 1.\n"
    "  mode: run (default) or final (does nothing); any other mode does nothing either.\n";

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

}  // namespace

void ReturnMsg(const std::string& s, const std::filesystem::path& dir) {
  // Written whole or not at all: first under a temporary name, then renamed
  // over ReturnMsg.txt, so a failed write (a full disk) leaves the earlier
  // message or none, never an empty or cut one.
  const std::string target = (dir / "ReturnMsg.txt").string();
  const std::string temp = target + ".tmp";
  const auto fail = [&](const std::string& reason) {
    ::unlink(temp.c_str());
    throw std::runtime_error("Could not write " + target + ": " + reason);
  };
  // An existing ReturnMsg.txt that may not be written is not replaced either.
  if (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0)
    fail(std::strerror(errno));
  ::unlink(temp.c_str());
  try {
    numeric::TextFile f = numeric::fopen(temp, "wt");
    numeric::fprintf(f, "%s", s);
    numeric::fclose(f);
  } catch (const std::exception& e) {
    fail(e.what());
  }
  if (std::rename(temp.c_str(), target.c_str()) != 0) fail(std::strerror(errno));
}

int quorvel_99(const std::optional<std::string>& modelname, const std::optional<std::string>& tmax,
               const std::optional<std::string>& mode, const std::filesystem::path& dir,
               std::optional<std::size_t> rowCeiling, const ConsoleWriter& err) {
  const std::string m = mode.value_or("run");
  if (m != "run" && m != "final") {
    if (err) err("quorvel_99: mode \"" + oneLine(m) + "\" is neither run nor final; nothing was done\n");
    return kExitOk;
  }
  std::string message;  // for ReturnMsg.txt
  std::string console;  // for the console, when it says more
  bool usage = false;
  RunContext ctx;
  // The readers' warnings, one line each, before the run's last line. Out of
  // memory here loses the rest of them, never the run's own message.
  const auto warn = [&ctx, &err] {
    if (!err) return;
    try {
      for (const std::string& w : ctx.warnings) err("quorvel_99: warning: " + oneLine(w) + "\n");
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
      ctx.ReturnMsg = [&dir](const std::string& text) { ReturnMsg(text, dir); };
      run(ctx, name, end, DoCalculations);
    } else {
      final(name);
    }
    warn();
    return kExitOk;
  } catch (const std::bad_alloc&) {
    message = "Out of memory.";
    try {
      console = std::string("Out of memory while ") + ctx.stage + ".";
    } catch (const std::bad_alloc&) {
      console.clear();
    }
  } catch (const RunError& e) {
    message = e.what();
    console = e.console();
  } catch (const numeric::TextFormatError& e) {
    message = e.what();
    console = e.console();
  } catch (const MissingWord& e) {
    message = e.what();
    usage = true;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Unknown error.";
  }
  const std::string line = oneLine(message);
  const std::string consoleLine = console.empty() ? line : oneLine(console);
  warn();
  try {
    ReturnMsg(line, dir);
  } catch (const std::exception& e) {
    // Standard error is then the only channel left: give it the run's reason too.
    throw std::runtime_error(std::string(e.what()) + "; the run failed with: " + consoleLine);
  }
  if (err) err("quorvel_99: " + consoleLine + "\n" + (usage ? kUsageLine : ""));
  return kExitFailed;
}

int processEntry(int argc, const char* const* argv, const ConsoleWriter& out, const ConsoleWriter& err,
                 const std::filesystem::path& dir) {
  const int words = argc - 1;
  if (words > 3) {
    err(std::string(kTooManyArguments) + "\n" + kUsageLine);
    return kExitUsage;
  }
  if (words == 1) {
    const std::string w = argv[1];
    if (w == "--help" || w == "-h") {
      out(kUsage);
      return kExitOk;
    }
    if (w == "--version") {
      out(std::string("quorvel_99 ") + kVersion + "\n");
      return kExitOk;
    }
  }
  auto word = [&](int i) -> std::optional<std::string> {
    if (i <= words) return std::string(argv[i]);
    return std::nullopt;
  };
  return quorvel_99(word(1), word(2), word(3), dir, std::nullopt, err);
}

int processEntry(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                 const std::filesystem::path& dir) {
  return processEntry(
      argc, argv, [&out](std::string_view s) { out << s; }, [&err](std::string_view s) { err << s; }, dir);
}

}  // namespace qv
