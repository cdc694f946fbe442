// Schedules, perturbations and their files.
#include <gtest/gtest.h>

#include <cmath>

#include "numeric/text/number_syntax.hpp"
#include "numeric/text/text_file.hpp"
#include "numeric/text/text_read.hpp"
#include "schedule/perturbations.hpp"
#include "schedule/schedules.hpp"
#include "testing/records.hpp"
#include "testing/work_dir.hpp"

namespace qv {
namespace {

using qv::testing::pp;
using qv::testing::sp;
using qv::testing::table;
using qv::testing::WorkDir;

TEST(StepLookup, SearchesForwardAndBackwardFromTheLastRow) {
  // Column 0 holds the time at which a row starts to apply, column 1 its value.
  const auto def = table({{0, 1}, {12, 0}, {24, 1}});
  StepLookup idx;
  struct Case {
    double t;
    std::size_t row;
  };
  // The order of the cases matters, because one StepLookup serves them all and starts each search
  // from the row it found last: 30 to 5 steps back over two rows, 0 to 1e9 spans the whole table.
  // A row applies from its own time on, so 12 gives row 1 while 11.999 still gives row 0. Times
  // before the first row use row 0 and times past the last one keep row 2.
  const Case cases[] = {{11.999, 0}, {12, 1}, {30, 2}, {5, 0},   {-100, 0},
                        {24, 2},     {23.9, 1}, {1e9, 2}, {12, 1}, {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(def(idx.find(def, c.t), 1), def(c.row, 1)) << "t = " << c.t;
}

TEST(LightSchedule, FileRowsAndLightColumnCount) {
  WorkDir dir;
  struct Case {
    const char* content;
    double has;
    std::size_t rows;
  };
  // The expected `has` is the number of columns after the time: "0 1 0.5" gives 2, times alone
  // give 0, and -1 marks a file without numbers, which is a valid result here and not an error.
  const Case cases[] = {
      {"0 1\n12 0\n24 1\n", 1, 3},
      {"0 1 0.5\r\n\r\n12 0 0.25\r\n", 2, 2},  // CRLF, empty line skipped
      {"0\n12\n", 0, 2},                       // times only
      {"", -1, 0},                             // no numbers
      {"0 1 text\n12 0\n", 1, 2},              // numbers before text are kept
  };
  for (const auto& c : cases) {
    dir.write("LD.txt", c.content);
    auto ld = ReadLDSchedule(dir.file("LD.txt"));
    ASSERT_TRUE(ld) << c.content;
    EXPECT_EQ(ld->has, c.has) << c.content;
    EXPECT_EQ(ld->def.rows(), c.rows) << c.content;
    EXPECT_FALSE(dir.exists("LD.txt")) << "deleted after reading";
  }
  // The last case's read deleted the file, so this call finds none and must return an empty result
  // instead of throwing.
  EXPECT_FALSE(ReadLDSchedule(dir.file("LD.txt")));
}

TEST(LightSchedule, UnequalRowsAreAnErrorNamingTheFileAndLine) {
  WorkDir dir;
  // The first row fixes the width at two numbers; the second has three.
  dir.write("LD.txt", "0 1\n12 0 1\n");
  try {
    ReadLDSchedule(dir.file("LD.txt"));
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("LD.txt line 2"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(dir.exists("LD.txt")) << "an error while reading leaves the file";
}

TEST(TempSchedule, PairsInAnyLayout) {
  WorkDir dir;
  // Line breaks carry no meaning here: the numbers are taken in sequence and paired, so the third
  // layout, with 12 and 25 on separate lines, still gives the rows (0, 20) and (12, 25).
  for (const char* content : {"0 20 12 25", "0 20\n12 25\n", "0 20\r\n12\r\n25\r\n\r\n"}) {
    dir.write("Temp.txt", content);
    auto temp = ReadTempSchedule(dir.file("Temp.txt"));
    ASSERT_TRUE(temp);
    ASSERT_EQ(temp->rows(), 2u) << content;
    EXPECT_EQ((*temp)(1, 0), 12);
    EXPECT_EQ((*temp)(1, 1), 25);
    EXPECT_FALSE(dir.exists("Temp.txt"));
  }
  EXPECT_FALSE(ReadTempSchedule(dir.file("Temp.txt")));
}

TEST(TempSchedule, BadContentIsAnErrorNamingTheFile) {
  WorkDir dir;
  // An odd count leaves a time without its temperature, and text is refused wherever it stands.
  // Empty or blank content is an error too, unlike in the light schedule.
  for (const char* content : {"0 20 12", "0 20 x 25", "", "  \n", "0 abc"}) {
    dir.write("Temp.txt", content);
    try {
      ReadTempSchedule(dir.file("Temp.txt"));
      ADD_FAILURE() << "accepted: " << content;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("Temp.txt"), std::string::npos) << e.what();
      // The message has to stay on one line even when the content itself holds a line break.
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
    EXPECT_TRUE(dir.exists("Temp.txt"));
  }
}

TEST(ParamT, ActiveWindowsAndKinds) {
  std::vector<double> base(50);
  // Parameters are numbered from 1 but stored from 0; with P_k = k an expected value follows from
  // the number alone, such as 3 * 2 = 6 for a doubled parameter 3.
  for (int k = 0; k < 50; ++k) base[k] = k + 1;  // P_k = k
  struct Case {
    std::vector<ParamPerturbation> pets;
    double t;
    int param;
    double expected;
  };
  // A window includes its start and excludes its end: 10 to 20 acts at 10 and 19.9, not at 20. An
  // end before the start (30, 0) means no end, while equal times (15, 15) give an empty window.
  // 'f' multiplies, 'a' replaces, and the other letters tried add, capital 'A' and 'F' among them.
  // Records apply in list order: set to 5, then doubled, gives 10; doubled, then set, gives 5.
  // Results may be negative, as 6 * -2 = -12 shows.
  const Case cases[] = {
      {{pp(3, 10, 20, 2, 'f')}, 10, 3, 6},   {{pp(3, 10, 20, 2, 'f')}, 19.9, 3, 6},
      {{pp(3, 10, 20, 2, 'f')}, 20, 3, 3},   {{pp(3, 10, 20, 2, 'f')}, 9.9, 3, 3},
      {{pp(5, 30, 0, 4, 'a')}, 1e6, 5, 4},   {{pp(5, 30, 0, 4, 'a')}, 29, 5, 5},
      {{pp(7, 15, 15, 9, 'a')}, 15, 7, 7},
      {{pp(3, 0, 50, 5, 'a'), pp(3, 0, 50, 2, 'f')}, 1, 3, 10},
      {{pp(3, 0, 50, 2, 'f'), pp(3, 0, 50, 5, 'a')}, 1, 3, 5},
      {{pp(4, 0, 100, 0.5, 'd')}, 1, 4, 4.5}, {{pp(4, 0, 100, 0.5, 'A')}, 1, 4, 4.5},
      {{pp(4, 0, 100, 0.5, 'F')}, 1, 4, 4.5}, {{pp(6, 0, 100, -2, 'f')}, 1, 6, -12},
  };
  for (const auto& c : cases) {
    // P starts as zeros, so the loop below also shows that param_t fills in every unperturbed
    // parameter from base.
    std::vector<double> P(50);
    param_t(base, c.pets, c.t, P);
    EXPECT_EQ(P[c.param - 1], c.expected) << "t = " << c.t << " param " << c.param;
    for (int k = 0; k < 50; ++k) {
      if (k != c.param - 1) {
        EXPECT_EQ(P[k], base[k]);
      }
    }
  }
}

TEST(StateT, JumpsAtTheirTimeRaisedToZero) {
  struct Case {
    std::vector<StatePerturbation> pets;
    double t;
    int state;
    double before;
    double expected;
  };
  // The letters mean the same as for parameters, but a jump acts at its time and a negative result
  // becomes 0: 4 - 10 = -6 gives 0, whereas 4 - 1 = 3 stays. Jumps at the same time apply in list
  // order, each to the result of the one before: 7 is set to 2, then multiplied to 10; reversed,
  // 35 is overwritten by 2.
  const Case cases[] = {
      {{sp(2, 96, 0.5, 'f')}, 96, 2, 3, 1.5},  {{sp(2, 96, 0.5, 'f')}, 95, 2, 3, 3},
      {{sp(4, 48, 0, 'a')}, 48, 4, 3, 0},      {{sp(1, 24, -3, 'a')}, 24, 1, 3, 0},
      {{sp(1, 24, -10, 'd')}, 24, 1, 4, 0},    {{sp(1, 24, -1, 'F')}, 24, 1, 4, 3},
      {{sp(3, 24, 2, 'a'), sp(3, 24, 5, 'f')}, 24, 3, 7, 10},
      {{sp(3, 24, 5, 'f'), sp(3, 24, 2, 'a')}, 24, 3, 7, 2},
  };
  for (const auto& c : cases) {
    std::vector<double> y(12, -1.0);  // untouched elements stay negative
    y[c.state - 1] = c.before;
    state_t(c.pets, c.t, y);
    EXPECT_EQ(y[c.state - 1], c.expected);
    for (int k = 0; k < 12; ++k) {
      if (k != c.state - 1) {
        EXPECT_EQ(y[k], -1.0);
      }
    }
  }
}

TEST(PerturbationFiles, RecordsAndDistinctSortedParameters) {
  WorkDir dir;
  // Mixed line endings, a blank line, an end before the start and an unfamiliar type letter are
  // all accepted.
  dir.write("m.pmpt", "7 0 10 2 f\r\n3 5 1 0.5 a\n\n7 20 30 1 x\n");
  const auto pmpt = ReadParamPerturbations(dir.file("m.pmpt"), 50);
  ASSERT_EQ(pmpt.records.size(), 3u);
  EXPECT_EQ(pmpt.records[1].param, 3);
  EXPECT_EQ(pmpt.records[1].off, 1);
  EXPECT_EQ(pmpt.records[2].type, 'x');
  // Parameter 7 has two records but is listed once, and the order is ascending, not that of the
  // file.
  EXPECT_EQ(pmpt.perturbedParams, (std::vector<double>{3, 7}));
  EXPECT_TRUE(dir.exists("m.pmpt")) << "perturbation files stay";

  dir.write("m.stpt", "2 96 0.5 f\n1 -5 NaN a\n");
  const auto stpt = ReadStatePerturbations(dir.file("m.stpt"), 12);
  ASSERT_EQ(stpt.size(), 2u);
  EXPECT_EQ(stpt[1].time, -5);
  EXPECT_TRUE(std::isnan(stpt[1].size));
  // A missing file means no perturbations, not an error.
  EXPECT_TRUE(ReadParamPerturbations(dir.file("none.pmpt"), 50).records.empty());
  EXPECT_TRUE(ReadStatePerturbations(dir.file("none.stpt"), 12).empty());
}

TEST(PerturbationFiles, BadRecordsNameTheFileAndLine) {
  WorkDir dir;
  struct Case {
    const char* file;
    const char* content;
    const char* where;
  };
  const Case cases[] = {
      {"m.pmpt", "3 0 1 2 a\n51 0 1 2 a\n", "m.pmpt line 2"},
      {"m.pmpt", "0 0 1 2 a\n", "m.pmpt line 1"},
      {"m.pmpt", "-1 0 1 2 a\n", "m.pmpt line 1"},
      {"m.pmpt", "2.5 0 1 2 a\n", "m.pmpt line 1"},
      {"m.pmpt", "3 0 1 2\n", "m.pmpt line 1"},
      {"m.pmpt", "3 0 x 2 a\n", "m.pmpt line 1"},
      {"m.stpt", "13 5 1 a\n", "m.stpt line 1"},
      {"m.stpt", "1 5 1 a\n\n2 5 a\n", "m.stpt line 3"},
  };
  for (const auto& c : cases) {
    dir.write(c.file, c.content);
    try {
      if (std::string(c.file).ends_with(".pmpt"))
        ReadParamPerturbations(dir.file(c.file), 50);
      else
        ReadStatePerturbations(dir.file(c.file), 12);
      ADD_FAILURE() << "accepted: " << c.content;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.where), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace qv
