// Fuzz target: the reader of LD.txt, then look-ups in what it read.
#include "fuzz/fuzz_input.hpp"
#include "schedule/schedules.hpp"

// Parses the bytes as a light schedule and checks the table's shape, the row look-up and the text
// of warnings and errors. An exception from the reader is an accepted outcome as long as its
// message is one clean line.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = qv::fuzz::writeInput("LD.txt", data, size);
  try {
    qv::numeric::Warnings warnings;
    const auto ld = qv::ReadLDSchedule(path, true, &warnings);
    for (const std::string& w : warnings)
      qv::fuzz::require(qv::fuzz::isOneCleanLine(w), "every warning is one clean line");
    qv::fuzz::require(ld.has_value(), "a regular LD.txt is read");
    qv::fuzz::require(ld->has == static_cast<double>(ld->def.cols()) - 1, "HAS_LD is the light columns");
    // An empty table has no valid row index, so the check below could not hold.
    if (ld->def.rows() > 0) {
      qv::StepLookup look;
      // One look-up object serves all times, which jump backwards (1e300, then -1e300) to test any
      // position it keeps between calls.
      for (double t : {0.0, 1e300, -1e300, 12.0, 5.0, 0.0, -0.0}) {
        const std::size_t r = look.find(ld->def, t);
        qv::fuzz::require(r < ld->def.rows(), "the look-up stays inside the table");
      }
    }
  } catch (const qv::numeric::TextFormatError& e) {
    qv::fuzz::require(qv::fuzz::isOneCleanLine(e.what()) && qv::fuzz::isOneCleanLine(e.console()),
                      "the message and the console line are one clean line each");
  } catch (const std::exception& e) {
    qv::fuzz::require(qv::fuzz::isOneCleanLine(e.what()), "the message is one clean line");
  }
  return 0;
}
