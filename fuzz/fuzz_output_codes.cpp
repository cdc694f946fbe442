// Fuzz target: the reader of the output codes (<model>.ops).
#include <cmath>

#include "fuzz/fuzz_input.hpp"
#include "input/input_files.hpp"

// Writes the input as an .ops file, reads its codes and checks that reading did not delete it; an
// exception passes when its message is one clean line.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = qv::fuzz::writeInput("clock.ops", data, size);
  try {
    const std::vector<double> codes = qv::ReadOutputCodes(path);
    // NaN fails here too, since it never equals itself.
    for (double c : codes) qv::fuzz::require(c == std::trunc(c), "every code is a whole number");
    qv::fuzz::require(std::filesystem::exists(path), "the output codes stay in place");
  } catch (const std::exception& e) {
    qv::fuzz::require(qv::fuzz::isOneCleanLine(e.what()), "the message is one clean line");
  }
  return 0;
}
