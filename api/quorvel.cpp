// The runs of the public interface (first cut: not yet implemented).
#include "api/quorvel.hpp"

namespace quorvel {

namespace {
[[noreturn]] void notYet(const char* what) { throw std::logic_error(std::string("quorvel::") + what + ": not implemented yet"); }
}  // namespace

Result simulate(const Inputs&, double, const std::string&) { notYet("simulate"); }
Result simulate(const Inputs&, const std::string&, const std::string&) { notYet("simulate"); }
std::vector<std::variant<Result, RunError>> simulateMany(const std::vector<std::pair<Inputs, double>>&,
                                                         std::optional<unsigned>, const std::string&) {
  notYet("simulateMany");
}
Inputs readInputs(const std::filesystem::path&, const std::string&) { notYet("readInputs"); }
void writeInputs(const Inputs&, const std::filesystem::path&, const std::string&) { notYet("writeInputs"); }
void writeResults(const Result&, const std::filesystem::path&) { notYet("writeResults"); }
DirRun runInDir(const std::filesystem::path&, const std::string&, const std::string&, const std::string&) {
  notYet("runInDir");
}

}  // namespace quorvel
