// Fuzz target: the numeric stream of Params.txt and States.txt.
#include "fuzz/fuzz_input.hpp"
#include "input/input_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = qv::fuzz::writeInput("Params.txt", data, size);
  try {
    const std::vector<double> values = qv::ReadParamValues(path);
    // Every number takes at least one byte of text.
    qv::fuzz::require(values.size() <= size, "no more numbers than bytes");
    qv::fuzz::require(!std::filesystem::exists(path), "Params.txt is deleted once read");
  } catch (const std::exception& e) {
    qv::fuzz::require(qv::fuzz::isOneCleanLine(e.what()), "the message is one clean line");
  }
  return 0;
}
