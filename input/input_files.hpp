// Readers of the run's input files: Settings.txt, <model>.ops, Params.txt,
// States.txt and Vern.txt (the readers of the limit-cycle seed are in
// seed_files.hpp). Each takes the file's path, returns what it read and
// deletes the file where the run consumes it.
#pragma once

#include <optional>
#include <string>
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

// Reads key=value lines; the last line of a key wins, unknown keys are
// ignored, numeric values convert like str2double (NaN when not a number).
// Deletes the file. A missing file raises "File not found.", a period= whose
// last value is not "free" a TextFormatError naming the file and the value
// (and the file stays).
Settings ReadSettings(const std::string& path);

// Every integer of the file, in file order; the file stays.
std::vector<double> ReadOutputCodes(const std::string& path);

// Every number of the file up to the first text that is not one; deletes the
// file. A file that cannot be opened raises the invalid-file error.
std::vector<double> ReadNumbers(const std::string& path);
inline std::vector<double> ReadParamValues(const std::string& path) { return ReadNumbers(path); }
inline std::vector<double> ReadStateValues(const std::string& path) { return ReadNumbers(path); }

// The lines of the file, each with its line end; nullopt when there is no
// such file. Deletes the file.
std::optional<std::vector<std::string>> ReadVern(const std::string& path);

}  // namespace qv
