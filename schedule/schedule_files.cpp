// Readers of LD.txt, Temp.txt, <model>.pmpt and <model>.stpt.
#include <algorithm>
#include <cmath>

#include "numeric/text/number_syntax.hpp"
#include "numeric/text/text_file.hpp"
#include "numeric/text/text_read.hpp"
#include "schedule/perturbations.hpp"
#include "schedule/schedules.hpp"

namespace qv {

namespace nm = numeric;

std::optional<LightScheduleFile> ReadLDSchedule(const std::string& path, bool consume) {
  if (nm::exist(path, "file") != 2) return std::nullopt;
  nm::TextFile f = nm::fopen(path, "rt");
  LightScheduleFile out;
  int line = 0;
  while (!nm::feof(f)) {
    const auto text = nm::fgets(f);
    if (!text) break;
    ++line;
    const std::vector<double> row = nm::sscanf(*text, "%f");
    if (row.empty()) continue;
    if (out.def.rows() > 0 && row.size() != out.def.cols())
      throw nm::TextFormatError(path + " line " + std::to_string(line) + ": holds " +
                                std::to_string(row.size()) + " numbers where the lines before hold " +
                                std::to_string(out.def.cols()) +
                                "; every line of a light schedule must hold the same count.");
    out.def.appendRow(row);
  }
  nm::fclose(f);
  if (consume) nm::deleteFile(path);
  out.has = static_cast<double>(out.def.cols()) - 1;
  return out;
}

std::optional<numeric::Table> ReadTempSchedule(const std::string& path, bool consume) {
  if (nm::exist(path, "file") != 2) return std::nullopt;
  nm::TextFile f = nm::fopen(path, "rt");
  numeric::Table def(0, 2);
  while (!nm::feof(f)) {
    const std::vector<double> pair = nm::fscanf(f, "%f", 2);
    if (pair.size() == 2) {
      def.appendRow(pair);
    } else if (!nm::feof(f)) {
      throw nm::TextFormatError(path + ": holds text that is not a number after " +
                                std::to_string(2 * def.rows() + pair.size()) + " numbers.");
    } else if (pair.size() == 1) {
      throw nm::TextFormatError(path + ": holds an odd count of numbers (" +
                                std::to_string(2 * def.rows() + 1) +
                                "); it must hold pairs of time and temperature.");
    }
  }
  nm::fclose(f);
  if (def.rows() == 0)
    throw nm::TextFormatError(path +
                              ": holds no numbers; a temperature schedule needs at least one pair of "
                              "time and temperature.");
  if (consume) nm::deleteFile(path);
  return def;
}

namespace {

// Rejects a record number that is not a position 1..count of its vector.
void checkPosition(const std::string& path, int line, const char* what, double number, int count) {
  if (number >= 1 && number <= count) return;
  throw nm::TextFormatError(path + " line " + std::to_string(line) + ": " + what + " number " +
                            std::to_string(static_cast<long long>(number)) +
                            " is not a position of the " + what + " vector (1 to " +
                            std::to_string(count) + ").");
}

// Rejects a time that the record cannot use: what names the field, allowInf
// whether an infinite time has a meaning there.
void checkTime(const std::string& path, int line, const char* what, double time, bool allowInf) {
  if (std::isfinite(time) || (allowInf && !std::isnan(time))) return;
  throw nm::TextFormatError(path + " line " + std::to_string(line) + ": " + what + " " +
                            (std::isnan(time) ? "NaN" : time > 0 ? "Inf" : "-Inf") + " is not " +
                            (allowInf ? "a number of hours (an infinite one means for ever)."
                                       : "a finite number of hours."));
}

}  // namespace

void checkParamPerturbation(const std::string& path, int line, const ParamPerturbation& r, int nParams) {
  checkPosition(path, line, "parameter", r.param, nParams);
  // An infinite on or off time means "for ever"; NaN means nothing.
  checkTime(path, line, "the on time", r.on, true);
  checkTime(path, line, "the off time", r.off, true);
}

void checkStatePerturbation(const std::string& path, int line, const StatePerturbation& r, int nStates) {
  checkPosition(path, line, "state", r.state, nStates);
  // The time starts a segment, so it must be one the solver can reach.
  checkTime(path, line, "the perturbation time", r.time, false);
}

ParamPerturbationFile ReadParamPerturbations(const std::string& path, int nParams) {
  ParamPerturbationFile out;
  if (nm::exist(path, "file") != 2) return out;
  const nm::TextReadResult rd = nm::textread(path, "%d %f %f %f %c");
  const auto& param_no = rd.columns[0].numbers;
  const auto& t_on = rd.columns[1].numbers;
  const auto& t_off = rd.columns[2].numbers;
  const auto& pet_size = rd.columns[3].numbers;
  const auto& pet_type = rd.columns[4].chars;
  for (std::size_t k = 0; k < param_no.size(); ++k) {
    const ParamPerturbation r{param_no[k], t_on[k], t_off[k], pet_size[k], pet_type[k]};
    checkParamPerturbation(path, rd.lines[k], r, nParams);
    out.records.push_back(r);
    out.perturbedParams.push_back(param_no[k]);
  }
  std::sort(out.perturbedParams.begin(), out.perturbedParams.end());
  out.perturbedParams.erase(std::unique(out.perturbedParams.begin(), out.perturbedParams.end()),
                            out.perturbedParams.end());
  return out;
}

std::vector<StatePerturbation> ReadStatePerturbations(const std::string& path, int nStates) {
  std::vector<StatePerturbation> out;
  if (nm::exist(path, "file") != 2) return out;
  const nm::TextReadResult rd = nm::textread(path, "%d %f %f %c");
  const auto& state_no = rd.columns[0].numbers;
  for (std::size_t k = 0; k < state_no.size(); ++k) {
    const StatePerturbation r{state_no[k], rd.columns[1].numbers[k], rd.columns[2].numbers[k],
                              rd.columns[3].chars[k]};
    checkStatePerturbation(path, rd.lines[k], r, nStates);
    out.push_back(r);
  }
  return out;
}

}  // namespace qv
