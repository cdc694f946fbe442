// Readers of LD.txt, Temp.txt, <model>.pmpt and <model>.stpt.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "numeric/text/number_syntax.hpp"
#include "numeric/text/text_file.hpp"
#include "numeric/text/text_read.hpp"
#include "schedule/perturbations.hpp"
#include "schedule/schedules.hpp"

namespace qv {

namespace nm = numeric;

namespace {

std::string hours(double t) { return numeric::text::shownNumber(t); }

// The plural s is added for every count but 1, so 0 gives "0 numbers".
std::string count(std::size_t n, const char* thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// " (as on N more lines)" when others than the first were met.
std::string others(std::size_t met, const char* what) {
  // met counts the first case too, which the message has already described, hence the minus 1: 1
  // adds nothing, 2 gives " (as on 1 more line)" and 3 gives " (as on 2 more lines)".
  return met > 1 ? " (as on " + std::to_string(met - 1) + " more " + what + (met > 2 ? "s)" : ")") : "";
}

// The first time of a file that came below the one before it, and how many did.
struct Disorder {
  std::size_t met = 0;
  int where = 0, whereBefore = 0;  // lines, or pairs of Temp.txt
  double time = 0, before = 0;

  // Compares with the immediately preceding time, not with the largest so far: of 0, 10, 5, 7 only
  // the 5 counts. The caller must therefore pass neighbouring entries, in file order.
  void check(double t, double previous, int at, int atBefore) {
    // The count rises only for a time that is out of order, because the first test returns before
    // met++ is reached. The fields below are set when met was still 0, so they keep the first
    // case. A NaN on either side compares false and is not counted.
    if (!(t < previous) || met++ > 0) return;
    where = at;
    whereBefore = atBefore;
    time = t;
    before = previous;
  }
};

}  // namespace

// Reads line by line, since the count of numbers on a line is what fixes the table's width. Text
// after the numbers costs only a warning, but a differing count throws.
std::optional<LightScheduleFile> ReadLDSchedule(const std::string& path, bool consume,
                                                numeric::Warnings* warnings) {
  if (nm::exist(path, "file") != 2) {
    nm::warnIfNotAFile(path, "the run goes on without a light schedule (light 0 throughout)", warnings);
    return std::nullopt;
  }
  nm::TextFile f = nm::fopen(path, "rt");
  LightScheduleFile out;
  int line = 0;
  int rowLine = 0;  // the line of the last row
  // Lines whose numbers end at text that is not a number: the first, and how many.
  std::size_t textLines = 0;
  int textLine = 0;
  std::string textWord;
  Disorder disorder;
  while (!nm::feof(f)) {
    const auto text = nm::fgets(f);
    // A read that yields no line ends the loop, so text is never dereferenced empty and line
    // counts only lines really read.
    if (!text) break;
    ++line;
    std::size_t stop = 0;
    // stop marks where the numbers ended; whatever word follows there is the text that cut the
    // line short. "12 0.5 abc" gives the row 12, 0.5 and the word abc.
    const std::vector<double> row = nm::sscanf(*text, "%f", stop);
    const std::string_view word = nm::text::firstWord(std::string_view(*text).substr(stop));
    // Counted before the test for an empty row, so a line of pure text, such as a heading, is
    // warned about although it adds no row.
    if (!word.empty() && textLines++ == 0) {
      textLine = line;
      textWord = nm::text::quoted(word);
    }
    // Blank lines and lines of text alone add no row, but they have been counted in line, so
    // reported numbers still match the file.
    if (row.empty()) continue;
    // The first row with numbers sets the width that every later row must match.
    if (out.def.rows() > 0 && row.size() != out.def.cols()) {
      const std::string where = path + " line " + std::to_string(line) + ": ";
      const std::string rule = "; every line of a light schedule must hold the same count.";
      const std::string before = " where the lines before hold " + std::to_string(out.def.cols());
      std::string console = where;
      if (!word.empty()) {
        console += textWord + " is not a number, so the line holds " + count(row.size(), "number") + before;
      } else {
        console += "holds " + count(row.size(), "number") + before;
        // This line ends cleanly, so the mismatch may come from an earlier line whose text cut its
        // numbers short; the console text points there.
        if (textLines > 0)
          console += " (the numbers of line " + std::to_string(textLine) + " end at " + textWord +
                     ", which is not a number)";
      }
      throw nm::TextFormatError(where + "holds " + std::to_string(row.size()) + " numbers" + before + rule,
                                console + rule);
    }
    // Must run before appendRow, while the table's last row is still the previous entry. rowLine
    // is passed rather than line - 1 because skipped lines may lie between the two.
    if (out.def.rows() > 0) disorder.check(row[0], out.def(out.def.rows() - 1, 0), line, rowLine);
    out.def.appendRow(row);
    rowLine = line;
  }
  nm::fclose(f);
  // Reached only when the whole file was accepted: a format error throws earlier and leaves the
  // file in place.
  if (consume) nm::deleteFile(path);
  // The number of light columns, the first column being time: rows of "0 1 0.5" give 2. Converting
  // before subtracting keeps a width of 0 from wrapping round.
  out.has = static_cast<double>(out.def.cols()) - 1;
  if (warnings && textLines > 0)
    warnings->push_back(path + " line " + std::to_string(textLine) + ": " + textWord +
                        " is not a number; it and the rest of the line are ignored" +
                        others(textLines, "line"));
  if (warnings && disorder.met > 0)
    warnings->push_back(path + " line " + std::to_string(disorder.where) + ": time " + hours(disorder.time) +
                        " comes after time " + hours(disorder.before) + " (line " +
                        std::to_string(disorder.whereBefore) +
                        "); a light schedule's times are meant to ascend, and the entry in force then "
                        "depends on the times asked before" +
                        others(disorder.met, "line"));
  return out;
}

// Reads number by number in pairs, so messages name pairs, not lines. Stricter than the light
// reader: text, an odd count or a file without numbers throws, each before the file could be
// deleted.
std::optional<numeric::Table> ReadTempSchedule(const std::string& path, bool consume,
                                               numeric::Warnings* warnings) {
  if (nm::exist(path, "file") != 2) {
    nm::warnIfNotAFile(path, "the run goes on without a temperature schedule", warnings);
    return std::nullopt;
  }
  nm::TextFile f = nm::fopen(path, "rt");
  numeric::Table def(0, 2);
  Disorder disorder;
  while (!nm::feof(f)) {
    const std::vector<double> pair = nm::fscanf(f, "%f", 2);
    if (pair.size() == 2) {
      // k is the number of pairs stored so far, so the new pair is number k + 1 counting from 1
      // and the one before it is k.
      const int k = static_cast<int>(def.rows());
      if (k > 0) disorder.check(pair[0], def(def.rows() - 1, 0), k + 1, k);
      // Fewer than two numbers before the end of the file means that something unreadable stopped
      // the scan. With 2 pairs stored and 1 number read, the message says 5 numbers.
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
  if (warnings && disorder.met > 0)
    warnings->push_back(path + ": pair " + std::to_string(disorder.where) + " has time " +
                        hours(disorder.time) + ", before time " + hours(disorder.before) + " of pair " +
                        std::to_string(disorder.whereBefore) +
                        "; a temperature schedule's times are meant to ascend, and the entry in force "
                        "then depends on the times asked before" +
                        others(disorder.met, "pair"));
  return def;
}

namespace {

// Rejects a record number that is not a position 1..count of its vector.
void checkPosition(const std::string& path, int line, const char* what, double number, int count) {
  // Both ends are allowed. param_t and state_t subtract 1 from the number and index without a
  // check, so a 0 let through here would wrap to a huge index.
  if (number >= 1 && number <= count) return;
  throw nm::TextFormatError(path + " line " + std::to_string(line) + ": " + what + " number " +
                            std::to_string(static_cast<long long>(number)) +
                            " is not a position of the " + what + " vector (1 to " +
                            std::to_string(count) + ").");
}

// Rejects a time that the record cannot use: what names the field, allowInf
// whether an infinite time has a meaning there.
void checkTime(const std::string& path, int line, const char* what, double time, bool allowInf) {
  // A finite time passes, an infinite one only with allowInf, and NaN never does.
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
  // An off time before the on time is accepted, as isActive gives it a meaning: on 10, off 0 is
  // active from 10 without end.
  checkTime(path, line, "the off time", r.off, true);
}

void checkStatePerturbation(const std::string& path, int line, const StatePerturbation& r, int nStates) {
  checkPosition(path, line, "state", r.state, nStates);
  // The time starts a segment, so it must be one the solver can reach.
  checkTime(path, line, "the perturbation time", r.time, false);
}

ParamPerturbationFile ReadParamPerturbations(const std::string& path, int nParams,
                                             numeric::Warnings* warnings) {
  ParamPerturbationFile out;
  if (nm::exist(path, "file") != 2) {
    nm::warnIfNotAFile(path, "the run goes on without parameter perturbations", warnings);
    return out;
  }
  // The columns follow the format's order, numbers for %d and %f and characters for %c;
  // rd.lines[k] is the file line of record k.
  const nm::TextReadResult rd = nm::textread(path, "%d %f %f %f %c");
  const auto& param_no = rd.columns[0].numbers;
  const auto& t_on = rd.columns[1].numbers;
  const auto& t_off = rd.columns[2].numbers;
  const auto& pet_size = rd.columns[3].numbers;
  const auto& pet_type = rd.columns[4].chars;
  for (std::size_t k = 0; k < param_no.size(); ++k) {
    const ParamPerturbation r{param_no[k], t_on[k], t_off[k], pet_size[k], pet_type[k]};
    // Checked before it is stored, so the first bad record throws and no partial list is returned.
    checkParamPerturbation(path, rd.lines[k], r, nParams);
    out.records.push_back(r);
    out.perturbedParams.push_back(param_no[k]);
  }
  // std::unique drops only adjacent repeats, hence the sort: parameters 5, 3, 5 become 3, 5. The
  // records themselves stay in file order, which param_t relies on when several act on one
  // parameter.
  std::sort(out.perturbedParams.begin(), out.perturbedParams.end());
  out.perturbedParams.erase(std::unique(out.perturbedParams.begin(), out.perturbedParams.end()),
                            out.perturbedParams.end());
  return out;
}

std::vector<StatePerturbation> ReadStatePerturbations(const std::string& path, int nStates,
                                                      numeric::Warnings* warnings) {
  std::vector<StatePerturbation> out;
  if (nm::exist(path, "file") != 2) {
    nm::warnIfNotAFile(path, "the run goes on without state perturbations", warnings);
    return out;
  }
  const nm::TextReadResult rd = nm::textread(path, "%d %f %f %c");
  const auto& state_no = rd.columns[0].numbers;
  Disorder disorder;
  for (std::size_t k = 0; k < state_no.size(); ++k) {
    // Times out of order are only counted here; the records are neither sorted nor rejected for
    // it.
    if (k > 0) disorder.check(rd.columns[1].numbers[k], rd.columns[1].numbers[k - 1], rd.lines[k], rd.lines[k - 1]);
    const StatePerturbation r{state_no[k], rd.columns[1].numbers[k], rd.columns[2].numbers[k],
                              rd.columns[3].chars[k]};
    checkStatePerturbation(path, rd.lines[k], r, nStates);
    out.push_back(r);
  }
  // Comes after the loop so that the count is complete; a record that fails its check throws
  // first, and this warning is then not given.
  if (warnings && disorder.met > 0)
    warnings->push_back(path + " line " + std::to_string(disorder.where) + ": time " + hours(disorder.time) +
                        " comes after time " + hours(disorder.before) + " (line " +
                        std::to_string(disorder.whereBefore) + "), so the segment from " +
                        hours(disorder.before) + " to " + hours(disorder.time) +
                        " h is integrated backwards; state perturbation times are meant to ascend" +
                        others(disorder.met, "line"));
  return out;
}

}  // namespace qv
