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

namespace qv {

inline constexpr const char* kVersion = "0.1.0";

// Process exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;       // ReturnMsg.txt holds the message
inline constexpr int kExitUsage = 2;        // too many arguments

// The console as a writer of text (standard output or standard error).
using ConsoleWriter = std::function<void(std::string_view)>;

// Writes s as the whole content of ReturnMsg.txt in dir (empty: the current
// directory), with no line end added.
void ReturnMsg(const std::string& s, const std::filesystem::path& dir = {});

// The main function. mode defaults to "run"; "run" runs the simulation and
// "final" the final hook, each under the one error handler, which writes the
// error's message to ReturnMsg.txt and, when err is given, one line for the
// person at the terminal to err (which file, key or word, and where); any
// other mode does nothing (and says so on err). Returns the exit status.
// rowCeiling lowers the run's row ceiling (tests and fuzzing).
int quorvel_99(const std::optional<std::string>& modelname, const std::optional<std::string>& tmax,
               const std::optional<std::string>& mode, const std::filesystem::path& dir = {},
               std::optional<std::size_t> rowCeiling = std::nullopt, const ConsoleWriter& err = {});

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

}  // namespace qv
