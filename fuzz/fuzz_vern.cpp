// Fuzz target: the reader of Vern.txt; its lines put together are the file.
#include "fuzz/fuzz_input.hpp"
#include "input/input_files.hpp"

// Reads the input as Vern.txt and joins the returned lines, which must equal the input held in
// memory, since the reader deletes the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = qv::fuzz::writeInput("Vern.txt", data, size);
  try {
    const auto lines = qv::ReadVern(path);
    qv::fuzz::require(lines.has_value(), "a regular Vern.txt is read");
    std::string whole;
    for (const std::string& line : *lines) whole += line;
    // Building the string with its size keeps NUL bytes in the comparison.
    qv::fuzz::require(whole == std::string(reinterpret_cast<const char*>(data), size),
                      "the lines reproduce the file byte for byte");
  } catch (const std::exception& e) {
    qv::fuzz::require(qv::fuzz::isOneCleanLine(e.what()), "the message is one clean line");
  }
  return 0;
}
