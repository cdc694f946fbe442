// Readers of the run's input files: Settings.txt, <model>.ops, Params.txt,
// States.txt and Vern.txt (the readers of the limit-cycle seed are in
// seed_files.hpp). Each takes the file's path, returns what it read and
// deletes the file where the run consumes it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "numeric/text/text_errors.hpp"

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

// One key=value line of Settings.txt: the text before the first '=', the
// rest of the line without its line end, and its 1-based number in the file
// (0 for a line that comes from no file).
struct SettingLine {
  SettingLine() = default;
  SettingLine(std::string k, std::string v, int n = 0) : key(std::move(k)), value(std::move(v)), line(n) {}
  std::string key;
  std::string value;
  int line = 0;
};

// A line also reads as the pair (key, value): auto [key, value] = line.
template <std::size_t I>
const std::string& get(const SettingLine& l) {
  static_assert(I < 2);
  if constexpr (I == 0) return l.key;
  else return l.value;
}
template <std::size_t I>
std::string& get(SettingLine& l) {
  static_assert(I < 2);
  if constexpr (I == 0) return l.key;
  else return l.value;
}

// The key=value lines of Settings.txt in file order (empty lines and lines
// without '=' left out); the file stays. A missing file raises "File not
// found.". Each line with an unknown key and each line without "=" adds a
// warning naming it (at most a few, then one line with the count of the
// rest).
std::vector<SettingLine> ReadSettingLines(const std::string& path, numeric::Warnings* warnings = nullptr);

// The settings of those lines: the last line of a key wins, unknown keys are
// ignored, numeric values convert like str2double (NaN when not a number).
// A period= whose last value is not "free" raises a TextFormatError naming
// the file at path and the value.
Settings settingsOf(const std::vector<SettingLine>& lines, const std::string& path = "Settings.txt");

// ReadSettingLines and settingsOf; then deletes the file unless consume is
// false (a file that fails stays).
Settings ReadSettings(const std::string& path, bool consume = true, numeric::Warnings* warnings = nullptr);
// A list where consume belongs would convert to true: refused.
Settings ReadSettings(const std::string& path, numeric::Warnings* warnings) = delete;

// For the console line of a setting the file lacks: ` (the line "relt =
// 1e-6": ...)` when a line comes close to key (blanks around the "=",
// another letter case), naming what is wrong with it; else empty. (The line
// is quoted, not numbered: settings given in memory have no numbers.)
std::string lineMeaning(const std::vector<SettingLine>& lines, std::string_view key);

// For the console line of a numeric setting the solver rejected:
// "Settings.txt: relt=1e-6x is not a number" when the value of key's
// last line is not one number (the word NaN is one); else empty.
std::string notANumber(const std::vector<SettingLine>& lines, std::string_view key);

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
// such file (something other than a file under that name counts as none and
// adds a warning naming it). Deletes the file unless consume is false.
std::optional<std::vector<std::string>> ReadVern(const std::string& path, bool consume = true,
                                                 numeric::Warnings* warnings = nullptr);
std::optional<std::vector<std::string>> ReadVern(const std::string& path, numeric::Warnings* warnings) = delete;

}  // namespace qv

template <>
struct std::tuple_size<qv::SettingLine> : std::integral_constant<std::size_t, 2> {};
template <std::size_t I>
struct std::tuple_element<I, qv::SettingLine> {
  using type = std::string;
};
