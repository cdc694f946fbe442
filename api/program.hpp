// The main function with its modes and its one error handler, and the writer
// of ReturnMsg.txt: the program's run in a working directory, for the process
// entry and for the library's runInDir.
#pragma once

#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "run/return_msg.hpp"

namespace qv {

inline constexpr const char* kVersion = "0.1.0";

// Process exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;       // ReturnMsg.txt holds the message
inline constexpr int kExitUsage = 2;        // too many arguments

// The console as a writer of text (standard output or standard error).
using ConsoleWriter = std::function<void(std::string_view)>;

// ReturnMsg(s, dir) writes s as the whole content of ReturnMsg.txt in dir
// (empty: the current directory), with no line end added (run/return_msg.hpp).

// The main function. mode defaults to "run"; "run" runs the simulation and
// "final" the final hook, each under the one error handler, which writes the
// error's message to ReturnMsg.txt and, when err is given, one line for the
// person at the terminal to err (which file, key or word, and where); any
// other mode does nothing (and says so on err). Returns the exit status.
// rowCeiling lowers the run's row ceiling (tests and fuzzing).
int quorvel_99(const std::optional<std::string>& modelname, const std::optional<std::string>& tmax,
               const std::optional<std::string>& mode, const std::filesystem::path& dir = {},
               std::optional<std::size_t> rowCeiling = std::nullopt, const ConsoleWriter& err = {});

// quorvel_99 as the program runs it with dir as its working directory: the
// messages name the files of dir without the directory, as a run there
// names them (the line for the console keeps naming the directory where it
// says "in DIR"). When ReturnMsg.txt cannot be written the error thrown
// names them so too.
int quorvel_99InDir(const std::string& modelname, const std::string& tmax, const std::string& mode,
                    const std::filesystem::path& dir, const ConsoleWriter& err);

// The lines a failure gives: `line` for ReturnMsg.txt, `console` for the
// person at the terminal (the same unless it says more), both one escaped
// line; `usage` when the usage line follows on the console.
struct FailureLines {
  std::string line;
  std::string console;
  bool usage = false;
};

// The lines of the exception in flight or stored in e, as the main
// function's handler writes them ("Out of memory." for std::bad_alloc).
FailureLines failureLines(const std::exception_ptr& e);

// The same with the files of dir named as a run in dir names them: without
// the directory ("Params.txt", not "DIR/Params.txt").
FailureLines failureLinesInDir(const std::exception_ptr& e, const std::filesystem::path& dir);

// A warning of the run (RunContext::warnings) as the program writes it on
// standard error after "quorvel_99: warning: ": one escaped line, with the
// files of dir named without the directory (as they are; dir empty).
std::string warningLine(const std::string& warning, const std::filesystem::path& dir = {});

}  // namespace qv
