// Readers of the run's input files.
#include "input/input_files.hpp"

#include "numeric/text/number_syntax.hpp"
#include "numeric/text/text_errors.hpp"
#include "numeric/text/text_file.hpp"
#include "numeric/text/text_read.hpp"

namespace qv {

namespace nm = numeric;

Settings ReadSettings(const std::string& path) {
  const nm::TextReadResult rd = nm::textread(path, "%[^=]%*c%[^\n]");
  const auto& keys = rd.columns[0].texts;
  const auto& vals = rd.columns[1].texts;
  Settings s;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string& k = keys[i];
    if (k == "maxStep") {
      s.maxStep = nm::str2double(vals[i]);
    } else if (k == "relt") {
      s.relt = nm::str2double(vals[i]);
    } else if (k == "abst") {
      s.abst = nm::str2double(vals[i]);
    } else if (k == "refine") {
      s.refine = nm::str2double(vals[i]);
    } else if (k == "solver") {
      s.solver = vals[i];
    } else if (k == "NMax") {
      s.NMax = vals[i];
    } else if (k == "envFile") {
      s.envFile = vals[i];
    } else if (k == "period") {
      s.period = vals[i];
    }
  }
  // A value other than "free" would otherwise silently mean the seed's span.
  if (s.period && *s.period != "free")
    throw nm::TextFormatError(path + ": period=\"" + *s.period +
                              "\" is not known (period=free finds the period; without the key "
                              "it is the seed's span).");
  nm::deleteFile(path);
  return s;
}

std::vector<double> ReadOutputCodes(const std::string& path) {
  return nm::textread(path, "%d").columns[0].numbers;
}

std::vector<double> ReadNumbers(const std::string& path) {
  nm::TextFile f = nm::fopen(path, "rt");
  std::vector<double> values = nm::fscanf(f, "%f");
  nm::fclose(f);
  nm::deleteFile(path);
  return values;
}

std::optional<std::vector<std::string>> ReadVern(const std::string& path) {
  if (nm::exist(path, "file") != 2) return std::nullopt;
  nm::TextFile f = nm::fopen(path, "rt");
  std::vector<std::string> lines;
  while (!nm::feof(f)) {
    auto line = nm::fgets(f);
    if (!line) break;
    lines.push_back(std::move(*line));
  }
  nm::fclose(f);
  nm::deleteFile(path);
  return lines;
}

}  // namespace qv
