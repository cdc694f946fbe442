// Fuzz target: the reader of <model>.stpt, then the segment table and the
// jumps at every segment start.
#include <cmath>

#include "fuzz/fuzz_input.hpp"
#include "run/run.hpp"
#include "schedule/perturbations.hpp"

// Reads the bytes as state perturbations for 12 states, builds the segments of a run to 24 from
// them and applies the jumps at each start. Later steps rely on the records having passed the
// range check.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = qv::fuzz::writeInput("clock.stpt", data, size);
  try {
    qv::numeric::Warnings warnings;
    const std::vector<qv::StatePerturbation> pets = qv::ReadStatePerturbations(path, 12, &warnings);
    for (const std::string& w : warnings)
      qv::fuzz::require(qv::fuzz::isOneCleanLine(w), "every warning is one clean line");
    for (const auto& r : pets)
      qv::fuzz::require(r.state >= 1 && r.state <= 12 && std::isfinite(r.time),
                        "records name a state and a finite time");
    const qv::numeric::Table spans = qv::buildTimespans(pets, 24);
    std::vector<double> y(12, 0.5);
    for (std::size_t k = 0; k < spans.rows(); ++k) {
      qv::fuzz::require(spans(k, 0) != spans(k, 1), "no segment is empty");
      // Exact equality is meant: a segment starts at the very value that ended the one before,
      // without gap or overlap.
      if (k > 0) qv::fuzz::require(spans(k, 0) == spans(k - 1, 1), "segments join");
      // y is carried from one segment to the next, so jumps act on already changed values.
      qv::state_t(pets, spans(k, 0), y);
    }
  } catch (const std::exception& e) {
    qv::fuzz::require(qv::fuzz::isOneCleanLine(e.what()), "the message is one clean line");
  }
  return 0;
}
