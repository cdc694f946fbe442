// Fuzz target: the reader of Temp.txt, then look-ups in what it read.
#include "fuzz/fuzz_input.hpp"
#include "schedule/schedules.hpp"

// Writes the fuzz bytes to a file, reads that file as a temperature schedule and looks up several
// times in the result. Input that makes the reader throw a std::exception is an accepted outcome,
// provided the message is one clean line.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = qv::fuzz::writeInput("Temp.txt", data, size);
  try {
    qv::numeric::Warnings warnings;
    const auto temp = qv::ReadTempSchedule(path, true, &warnings);
    for (const std::string& w : warnings)
      qv::fuzz::require(qv::fuzz::isOneCleanLine(w), "every warning is one clean line");
    qv::fuzz::require(temp.has_value() && temp->cols() == 2 && temp->rows() > 0,
                      "a temperature schedule holds pairs");
    qv::StepLookup look;
    // One StepLookup serves the whole sequence, so the jumps to both extremes and back to 0 also
    // exercise whatever it keeps between calls.
    for (double t : {0.0, 1e300, -1e300, 6.0, 12.0, 0.0})
      qv::fuzz::require(look.find(*temp, t) < temp->rows(), "the look-up stays inside the table");
  } catch (const std::exception& e) {
    qv::fuzz::require(qv::fuzz::isOneCleanLine(e.what()), "the message is one clean line");
  }
  return 0;
}
