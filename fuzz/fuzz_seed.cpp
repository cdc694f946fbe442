// Fuzz target: the readers of the limit-cycle seed, Time.txt and Data.txt.
// The first bytes up to a NUL are Time.txt, the rest Data.txt (rows of two).
#include <algorithm>
#include <cstring>

#include "fuzz/fuzz_input.hpp"
#include "input/seed_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* cut = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  const std::size_t timeSize = cut ? static_cast<std::size_t>(cut - data) : size;
  const std::string time = qv::fuzz::writeInput("Time.txt", data, timeSize);
  const std::size_t rest = cut ? size - timeSize - 1 : 0;
  const std::string rows = qv::fuzz::writeInput("Data.txt", cut ? cut + 1 : data, rest);
  try {
    const std::vector<double> times = qv::ReadSeedTimes(time);
    (void)times;
    const qv::numeric::Table table = qv::ReadSeedRows(rows, 2);
    qv::fuzz::require(table.rows() == 0 || table.cols() == 2, "rows of two numbers");
  } catch (const std::exception& e) {
    qv::fuzz::require(qv::fuzz::isOneCleanLine(e.what()), "the message is one clean line");
  }
  return 0;
}
