// Readers of the run's input files: Settings.txt, <model>.ops, Params.txt,
// States.txt and Vern.txt (the readers of the limit-cycle seed are in
// seed_files.hpp). Each takes the file's path, returns what it read and
// deletes the file where the run consumes it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv {

// The settings a run knows; a key absent from the file stays unset.
struct Settings {
  std::optional<double> maxStep;
  std::optional<double> relt;
  std::optional<double> abst;
  std::optional<double> refine;
  std::optional<std::string> solver;
  std::optional<std::string> NMax;
  std::optional<std::string> envFile;
  // "free": the limit-cycle search takes the period as an unknown (the only
  // value ReadSettings accepts).
  std::optional<std::string> period;
};

// One key=value line of Settings.txt: the text before the first '=' and the
// rest of the line without its line end.
using SettingLine = std::pair<std::string, std::string>;

// The key=value lines of Settings.txt in file order (empty lines and lines
// without '=' left out); the file stays. A missing file raises "File not found.".
std::vector<SettingLine> ReadSettingLines(const std::string& path);

// The settings of those lines: the last line of a key wins, unknown keys are
// ignored, numeric values convert like str2double (NaN when not a number).
// A period= whose last value is not "free" raises a TextFormatError naming
// the file at path and the value.
Settings settingsOf(const std::vector<SettingLine>& lines, const std::string& path = "Settings.txt");

// ReadSettingLines and settingsOf; then deletes the file unless consume is
// false (a file that fails stays).
Settings ReadSettings(const std::string& path, bool consume = true);

// Every integer of the file, in file order; the file stays.
std::vector<double> ReadOutputCodes(const std::string& path);

// Every number of the file up to the first text that is not one; deletes the
// file unless consume is false. A file that cannot be opened raises the
// invalid-file error.
std::vector<double> ReadNumbers(const std::string& path, bool consume = true);
inline std::vector<double> ReadParamValues(const std::string& path, bool consume = true) {
  return ReadNumbers(path, consume);
}
inline std::vector<double> ReadStateValues(const std::string& path, bool consume = true) {
  return ReadNumbers(path, consume);
}

// The lines of the file, each with its line end; nullopt when there is no
// such file. Deletes the file unless consume is false.
std::optional<std::vector<std::string>> ReadVern(const std::string& path, bool consume = true);

}  // namespace qv
