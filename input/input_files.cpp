// Readers of the run's input files.
#include "input/input_files.hpp"

#include "numeric/text/number_syntax.hpp"
#include "numeric/text/text_errors.hpp"
#include "numeric/text/text_file.hpp"
#include "numeric/text/text_read.hpp"

namespace qv {

namespace nm = numeric;

std::vector<SettingLine> ReadSettingLines(const std::string& path) {
  const nm::TextReadResult rd = nm::textread(path, "%[^=]%*c%[^\n]");
  const auto& keys = rd.columns[0].texts;
  const auto& vals = rd.columns[1].texts;
  std::vector<SettingLine> lines;
  lines.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) lines.emplace_back(keys[i], vals[i]);
  return lines;
}

Settings settingsOf(const std::vector<SettingLine>& lines, const std::string& path) {
  Settings s;
  for (const auto& [k, val] : lines) {
    if (k == "maxStep") {
      s.maxStep = nm::str2double(val);
    } else if (k == "relt") {
      s.relt = nm::str2double(val);
    } else if (k == "abst") {
      s.abst = nm::str2double(val);
    } else if (k == "refine") {
      s.refine = nm::str2double(val);
    } else if (k == "solver") {
      s.solver = val;
    } else if (k == "NMax") {
      s.NMax = val;
    } else if (k == "envFile") {
      s.envFile = val;
    } else if (k == "period") {
      s.period = val;
    }
  }
  // A value other than "free" would otherwise silently mean the seed's span.
  if (s.period && *s.period != "free")
    throw nm::TextFormatError(path + ": period=\"" + *s.period +
                              "\" is not known (period=free finds the period; without the key "
                              "it is the seed's span).");
  return s;
}

Settings ReadSettings(const std::string& path, bool consume) {
  const Settings s = settingsOf(ReadSettingLines(path), path);
  if (consume) nm::deleteFile(path);
  return s;
}

std::vector<double> ReadOutputCodes(const std::string& path) {
  return nm::textread(path, "%d").columns[0].numbers;
}

std::vector<double> ReadNumbers(const std::string& path, bool consume) {
  nm::TextFile f = nm::fopen(path, "rt");
  std::vector<double> values = nm::fscanf(f, "%f");
  nm::fclose(f);
  if (consume) nm::deleteFile(path);
  return values;
}

std::optional<std::vector<std::string>> ReadVern(const std::string& path, bool consume) {
  if (nm::exist(path, "file") != 2) return std::nullopt;
  nm::TextFile f = nm::fopen(path, "rt");
  std::vector<std::string> lines;
  while (!nm::feof(f)) {
    auto line = nm::fgets(f);
    if (!line) break;
    lines.push_back(std::move(*line));
  }
  nm::fclose(f);
  if (consume) nm::deleteFile(path);
  return lines;
}

}  // namespace qv
