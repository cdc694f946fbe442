// What the schedule and perturbation readers say without failing (text they
// skip, times out of order, a directory under a file's name), the console
// line of a light schedule whose lines differ in count, and the light
// schedule's period against a limit-cycle seed's span.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "numeric/text/text_errors.hpp"
#include "schedule/light_period.hpp"
#include "schedule/perturbations.hpp"
#include "schedule/schedules.hpp"
#include "testing/records.hpp"
#include "testing/work_dir.hpp"

namespace qv {
namespace {

using numeric::Warnings;
using qv::testing::table;
using qv::testing::WorkDir;

// {file} stands for the file's path.
std::vector<std::string> withPath(const std::vector<std::string>& lines, const std::string& path) {
  std::vector<std::string> out;
  for (std::string l : lines) {
    // Each pass searches again from the start of the line, so a mark that occurs twice is replaced
    // twice. The loop ends only if the path does not itself contain the mark; 6 is the mark's
    // length.
    for (std::size_t p; (p = l.find("{file}")) != std::string::npos;) l.replace(p, 6, path);
    out.push_back(l);
  }
  return out;
}

using Reader = std::function<void(const std::string& path, Warnings*)>;

// These wrappers bind the remaining arguments of each reader, so that one table can hold readers
// with different parameters. The return values are dropped: the tests using them look at the
// warnings alone.
const Reader kLD = [](const std::string& p, Warnings* w) { ReadLDSchedule(p, true, w); };
const Reader kTemp = [](const std::string& p, Warnings* w) { ReadTempSchedule(p, true, w); };
const Reader kPmpt = [](const std::string& p, Warnings* w) { ReadParamPerturbations(p, 50, w); };
const Reader kStpt = [](const std::string& p, Warnings* w) { ReadStatePerturbations(p, 12, w); };

TEST(ReaderWarnings, SkippedTextAndTimesOutOfOrderAreNamed) {
  struct Case {
    const char* file;
    Reader read;
    const char* content;
    // The complete list in order; empty means the reader must say nothing.
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"LD.txt", kLD, "0 1\n12 0\n24 1\n", {}},
      {"LD.txt", kLD, "0 1\r\n\r\n12 0 \r\n", {}},
      {"LD.txt", kLD, "0 1 lights on\n12 0\n",
       {"{file} line 1: \"lights\" is not a number; it and the rest of the line are ignored"}},
      {"LD.txt", kLD, "# time light\n0 1 x\n12 0 y\n24 1 z\n",
       {"{file} line 1: \"#\" is not a number; it and the rest of the line are ignored (as on 3 more "
        "lines)"}},
      {"LD.txt", kLD, "0 1 a\n12 0\n6 1\n",
       {"{file} line 1: \"a\" is not a number; it and the rest of the line are ignored",
        "{file} line 3: time 6 comes after time 12 (line 2); a light schedule's times are meant to ascend, "
        "and the entry in force then depends on the times asked before"}},
      {"LD.txt", kLD, "0 1\n\n24 1\n12 0\n6 1\n",
       {"{file} line 4: time 12 comes after time 24 (line 3); a light schedule's times are meant to ascend, "
        "and the entry in force then depends on the times asked before (as on 1 more line)"}},
      {"LD.txt", kLD, "0 1\n12 0\n12 1\n", {}},  // an equal time is in order
      {"Temp.txt", kTemp, "0 20 12 25\n24 20\n", {}},
      {"Temp.txt", kTemp, "0 20\n12 25 6 20\n",
       {"{file}: pair 3 has time 6, before time 12 of pair 2; a temperature schedule's times are meant to "
        "ascend, and the entry in force then depends on the times asked before"}},
      {"m.stpt", kStpt, "1 5 2 a\n1 5 2 a\n2 10 1 f\n", {}},
      {"m.stpt", kStpt, "1 10 2 a\n\n1 5 2 a\n",
       {"{file} line 3: time 5 comes after time 10 (line 1), so the segment from 10 to 5 h is integrated "
        "backwards; state perturbation times are meant to ascend"}},
      {"m.pmpt", kPmpt, "3 20 10 2 a\n3 0 5 2 a\n", {}},  // on and off times may come in any order
  };
  for (const Case& c : cases) {
    // A new directory for each case, so no file is left over for the next. Its path is known only
    // from here on, which is why the table holds a mark in its place.
    WorkDir dir;
    dir.write(c.file, c.content);
    Warnings warnings;
    c.read(dir.file(c.file), &warnings);
    // Whole lists are compared, so a surplus warning or a changed order fails as well as a missing
    // one.
    EXPECT_EQ(warnings, withPath(c.warnings, dir.file(c.file))) << c.file << ": " << c.content;
  }
}

TEST(ReaderWarnings, SomethingOtherThanAFileIsAbsentAndNamed) {
  struct Case {
    const char* file;
    Reader read;
    const char* consequence;
  };
  const Case cases[] = {
      {"LD.txt", kLD, "the run goes on without a light schedule (light 0 throughout)"},
      {"Temp.txt", kTemp, "the run goes on without a temperature schedule"},
      {"m.pmpt", kPmpt, "the run goes on without parameter perturbations"},
      {"m.stpt", kStpt, "the run goes on without state perturbations"},
  };
  for (const Case& c : cases) {
    WorkDir dir;
    // The path now exists but is no regular file, which the reader has to tell apart from a path
    // where nothing exists.
    std::filesystem::create_directory(dir.file(c.file));
    Warnings warnings;
    c.read(dir.file(c.file), &warnings);
    EXPECT_EQ(warnings, Warnings{dir.file(c.file) + " is a directory, so it is taken as absent: " + c.consequence})
        << c.file;
    // The check below wants an empty list, so the message of the first reading must be gone before
    // the second.
    warnings.clear();
    std::filesystem::remove(dir.file(c.file));
    c.read(dir.file(c.file), &warnings);
    EXPECT_TRUE(warnings.empty()) << "no file at all is no warning: " << c.file;
  }
  // The list is optional: called without one, the reader still returns false for a directory and
  // does not throw.
  WorkDir dir;
  std::filesystem::create_directory(dir.file("LD.txt"));
  EXPECT_FALSE(ReadLDSchedule(dir.file("LD.txt"))) << "without a list, the same reading";
}

// The front end reads the message; the console line names the text that
// ended the line's numbers and counts in the right number.
TEST(LightSchedule, UnequalCountsNameTheTextThatEndedTheNumbers) {
  struct Case {
    const char* content;
    const char* message;
    const char* console;
  };
  // The common end of both texts, appended to each expected message below.
  const char* const rule = "; every line of a light schedule must hold the same count.";
  const Case cases[] = {
      {"0 1\n12 O\n", "line 2: holds 1 numbers where the lines before hold 2",
       "line 2: \"O\" is not a number, so the line holds 1 number where the lines before hold 2"},
      {"0 1\n12\n", "line 2: holds 1 numbers where the lines before hold 2",
       "line 2: holds 1 number where the lines before hold 2"},
      {"0 1\n12 0 1\n", "line 2: holds 3 numbers where the lines before hold 2",
       "line 2: holds 3 numbers where the lines before hold 2"},
      {"0 x\n\n12 0\n", "line 3: holds 2 numbers where the lines before hold 1",
       "line 3: holds 2 numbers where the lines before hold 1 (the numbers of line 1 end at \"x\", which "
       "is not a number)"},
      {"0 1 0\n12 1 off\n", "line 2: holds 2 numbers where the lines before hold 3",
       "line 2: \"off\" is not a number, so the line holds 2 numbers where the lines before hold 3"},
  };
  for (const Case& c : cases) {
    WorkDir dir;
    dir.write("LD.txt", c.content);
    const std::string at = dir.file("LD.txt") + " ";
    try {
      ReadLDSchedule(dir.file("LD.txt"));
      // Reached only if the reader did not throw; the failure is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << "accepted: " << c.content;
    } catch (const numeric::TextFormatError& e) {
      EXPECT_EQ(e.what(), at + c.message + rule);
      EXPECT_EQ(e.console(), at + c.console + rule);
    }
    // Refusing a schedule must leave the user's file on disk.
    EXPECT_TRUE(dir.exists("LD.txt"));
  }
}

TEST(LightPeriod, TheSpanOverWhichTheLightRepeats) {
  struct Case {
    const char* name;
    numeric::Table def;
    std::optional<double> period;
  };
  // With two light columns the first goes 1, 0, 1 and the second 5, 6, 7; the expected 24 follows
  // from the first alone. In "irregular" the light comes on every 24 h, at 0, 24 and 48, but goes
  // off after 12, 6 and 2 h, so there is no period.
  const Case cases[] = {
      {"one day", table({{0, 1}, {12, 0}, {24, 1}}), 24},
      {"ten days", table({{0, 1}, {12, 0}, {24, 1}, {36, 0}, {48, 1}, {60, 0}, {72, 1}}), 24},
      {"starting dark", table({{0, 0}, {6, 1}, {18, 0}, {30, 1}, {42, 0}, {54, 1}}), 24},
      {"9:9", table({{0, 1}, {9, 0}, {18, 1}, {27, 0}, {36, 1}}), 18},
      {"entries that change nothing", table({{0, 1}, {6, 1}, {12, 0}, {24, 1}, {30, 1}, {36, 0}}), 24},
      {"two light columns", table({{0, 1, 5}, {12, 0, 6}, {24, 1, 7}}), 24},
      {"never changes", table({{0, 1}, {12, 1}, {24, 1}}), std::nullopt},
      {"no return", table({{0, 1}, {12, 0}}), std::nullopt},
      {"irregular", table({{0, 1}, {12, 0}, {24, 1}, {30, 0}, {48, 1}, {50, 0}}), std::nullopt},
      {"out of order", table({{0, 1}, {24, 1}, {12, 0}}), std::nullopt},
  };
  for (const Case& c : cases) {
    // The first column holds the times; the others are light columns.
    const double has = static_cast<double>(c.def.cols()) - 1;
    EXPECT_EQ(lightSchedulePeriod(has, c.def), c.period) << c.name;
  }
  EXPECT_EQ(lightSchedulePeriod(0, table({{0}, {12}, {24}})), std::nullopt) << "times only";
}

TEST(LightPeriod, ASeedThatMissesAWholeNumberOfPeriodsByALittleIsNamed) {
  struct Case {
    std::vector<double> times;
    double period;
    const char* warning;  // after "Time.txt: "; null: none
  };
  // The span counts, not where it starts: 216 to 240 is one period. 47.9 is nearest to 2 periods,
  // hence the advice of 48. A miss of 0.1 h is named, one of 4 h or 12 h is not, nor one of
  // 0.0000005 h. A single time or a descending pair gives no warning.
  const Case cases[] = {
      {{0.000109, 12, 24}, 24,
       "the seed spans 23.999891 h (0.000109 to 24 h) where the light schedule repeats every 24 h; without "
       "period=free the seed's span is the period, so a cycle found has period 23.999891 h: a seed spanning "
       "exactly 24 h finds the entrained cycle"},
      {{0, 47.9}, 24,
       "the seed spans 47.9 h (0 to 47.9 h) where the light schedule repeats every 24 h; without period=free "
       "the seed's span is the period, so a cycle found has period 47.9 h: a seed spanning exactly 48 h (2 "
       "periods) finds the entrained cycle"},
      {{0, 24}, 24, nullptr},
      {{216, 240}, 24, nullptr},
      {{0.000109, 24.000109}, 24, nullptr},  // exact within the sixth decimal
      {{0, 24.0000005}, 24, nullptr},
      {{0, 48}, 24, nullptr},
      {{0, 20}, 24, nullptr},  // a span far from the period is meant
      {{0, 36}, 24, nullptr},
      {{0}, 24, nullptr},
      {{24, 0}, 24, nullptr},
  };
  for (const Case& c : cases) {
    const auto w = seedSpanWarning("Time.txt", c.times, c.period);
    // A null pointer must not reach the std::string built in the other branch.
    if (!c.warning) {
      EXPECT_EQ(w, std::nullopt) << c.times.back();
    } else {
      EXPECT_EQ(w, "Time.txt: " + std::string(c.warning));
    }
  }
}

}  // namespace
}  // namespace qv
