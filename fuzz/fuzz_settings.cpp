// Fuzz target: the reader of Settings.txt.
#include <cmath>

#include "fuzz/fuzz_input.hpp"
#include "input/input_files.hpp"
#include "numeric/text/number_syntax.hpp"
#include "numeric/text/text_read.hpp"

// Reads the same bytes twice, first as raw setting lines and then as parsed settings, and checks
// the texts made from the lines, the file's deletion and one numeric round trip. ReadSettingLines
// has to run first, since the file is expected to be gone after ReadSettings.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = qv::fuzz::writeInput("Settings.txt", data, size);
  try {
    qv::numeric::Warnings warnings;
    const std::vector<qv::SettingLine> lines = qv::ReadSettingLines(path, &warnings);
    const qv::Settings s = qv::ReadSettings(path, true);
    for (const std::string& w : warnings)
      qv::fuzz::require(qv::fuzz::isOneCleanLine(w), "every warning is one clean line");
    // The keys are asked for whether or not the input sets them, so the texts for an absent key
    // are checked too.
    for (const char* key : {"solver", "relt", "NMax"}) {
      qv::fuzz::require(qv::fuzz::isOneCleanLine(qv::lineMeaning(lines, key)), "the line meant is one clean line");
      qv::fuzz::require(qv::fuzz::isOneCleanLine(qv::notANumber(lines, key)), "the text as written is one clean line");
    }
    qv::fuzz::require(!std::filesystem::exists(path), "Settings.txt is deleted once read");
    // A value read back from its own text is the same number.
    if (s.maxStep && std::isfinite(*s.maxStep)) {
      char buf[64];
      // 17 significant digits identify a double exactly, so the comparison can be exact.
      std::snprintf(buf, sizeof buf, "%.17g", *s.maxStep);
      qv::fuzz::require(qv::numeric::str2double(buf) == *s.maxStep, "str2double round trip");
    }
  } catch (const std::exception& e) {
    qv::fuzz::require(qv::fuzz::isOneCleanLine(e.what()), "the message is one clean line");
  }
  return 0;
}
