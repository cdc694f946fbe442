// The main function with its modes and its one error handler, and the writer
// of ReturnMsg.txt.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <iosfwd>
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

// The process entry: the words after the program name. More than three fail
// with the too-many-arguments message and a usage line on err, touching no
// file; a single --help, -h or --version prints to out; a failed run writes
// its line to err besides ReturnMsg.txt.
int processEntry(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                 const std::filesystem::path& dir = {});

// The same with the console as two writers of text (standard output, standard
// error): the program's main hands it stdio, so that a run, which writes
// nothing there, does not start the stream library.
int processEntry(int argc, const char* const* argv, const ConsoleWriter& out, const ConsoleWriter& err,
                 const std::filesystem::path& dir = {});

}  // namespace qv
