// The process entry: the command-line words to the main function (which,
// with its one error handler and the writer of ReturnMsg.txt, is in
// api/program.hpp).
#pragma once

#include <filesystem>
#include <iosfwd>

#include "api/program.hpp"

namespace qv {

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
