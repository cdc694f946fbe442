// Readers of the run's input files: Settings.txt, <model>.ops, Params.txt,
// States.txt and Vern.txt (the readers of the limit-cycle seed are in
// seed_files.hpp). Each takes the file's path, returns what it read and
// deletes the file where the run consumes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "numeric/text/text_errors.hpp"

namespace qv {

// A key=value line of Settings.txt as written, and its 1-based number.
struct SettingLine {
  std::string key;
  std::string value;
  int line = 0;
};

// The settings a run knows; a key absent from the file stays unset.
struct Settings {
  std::optional<double> maxStep;
  std::optional<double> relt;
  std::optional<double> abst;
  std::optional<double> refine;
  std::optional<std::string> solver;
  std::optional<std::string> NMax;
  std::optional<std::string> envFile;
  // "free": the limit-cycle search takes the period as an unknown.
  std::optional<std::string> period;
  // Every key=value line, known key or not, in file order (for messages that
  // quote what the user wrote).
  std::vector<SettingLine> lines;
};

// Reads key=value lines; the last line of a key wins, unknown keys are
// ignored, numeric values convert like str2double (NaN when not a number).
// Deletes the file. A missing file raises "File not found.". Each line with
// an unknown key and each line without "=" adds a warning naming it (at most
// a few, then one line with the count of the rest).
Settings ReadSettings(const std::string& path, numeric::Warnings* warnings = nullptr);

// For the console line of a setting the file lacks: " (line 2 reads
// "relt = 1e-6": ...)" when a line comes close to key (blanks around the
// "=", another letter case), naming what is wrong with it; else empty.
std::string lineMeaning(const Settings& s, std::string_view key);

// For the console line of a numeric setting the solver rejected:
// "Settings.txt line 2: relt=1e-6x is not a number" when the value of key's
// last line is not one number (the word NaN is one); else empty.
std::string notANumber(const Settings& s, std::string_view key);

// Every integer of the file, in file order; the file stays.
std::vector<double> ReadOutputCodes(const std::string& path);

// Every number of the file up to the first text that is not one; deletes the
// file. A file that cannot be opened raises the invalid-file error.
std::vector<double> ReadNumbers(const std::string& path);
inline std::vector<double> ReadParamValues(const std::string& path) { return ReadNumbers(path); }
inline std::vector<double> ReadStateValues(const std::string& path) { return ReadNumbers(path); }

// The lines of the file, each with its line end; nullopt when there is no
// such file. Deletes the file.
// Something other than a file under that name counts as none and adds a
// warning naming it.
std::optional<std::vector<std::string>> ReadVern(const std::string& path,
                                                 numeric::Warnings* warnings = nullptr);

}  // namespace qv
