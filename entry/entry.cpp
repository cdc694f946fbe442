// The process entry: usage, version and the words to the main function.
#include "entry/entry.hpp"

#include <optional>
#include <ostream>
#include <string>

namespace qv {

namespace {

// Turns the command line into one call of quorvel_99 and hands back its exit status. The stream
// overload wraps its two streams as writers and forwards to the writer overload, which answers
// wrong calls, help and version itself and returns before quorvel_99 is reached.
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

}  // namespace

int processEntry(int argc, const char* const* argv, const ConsoleWriter& out, const ConsoleWriter& err,
                 const std::filesystem::path& dir) {
  // The program name is not counted: argc 4 gives 3 words and passes, argc 5 gives 4 and is
  // refused.
  const int words = argc - 1;
  if (words > 3) {
    err(std::string(kTooManyArguments) + "\n" + kUsageLine);
    return kExitUsage;
  }
  // These options count only as the sole word; in "--help 24" the first word goes on as the model
  // name.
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
  // An absent word becomes nullopt, distinct from an empty one; with argc 0, words is -1 and all
  // three are nullopt.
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
