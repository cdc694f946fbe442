// Whole runs with solver=bvp4c: the search seeded by an earlier run's last
// day, the outcomes with their result files, and the seed's failures.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "entry/entry.hpp"
#include "numeric/text/number_syntax.hpp"
#include "testing/example_inputs.hpp"
#include "testing/work_dir.hpp"

namespace qv {
namespace {

using qv::testing::WorkDir;
using Files = std::set<std::string>;

int runIn(const WorkDir& dir, const char* tmax) {
  return quorvel_99(std::string("clock"), std::string(tmax), std::nullopt, dir.path());
}

// The example's model inputs (its 12:12 schedule included) with
// solver=bvp4c.
void writeSearch(const WorkDir& dir, const std::string& nmax = "2000") {
  qv::testing::writeExample(dir, "solver=bvp4c\nNMax=" + nmax + "\n");
}

// A small seed in the result-file format: three rows of twelve states.
const char* kSeedTime = "0.000000\n12.000000\n24.000000\n";
std::string seedData() {
  std::string row;
  for (int j = 0; j < 12; ++j) row += j < 10 ? "0.500000\t" : "0.000000\t";
  return row + "\n" + row + "\n" + row + "\n";
}

// The last day of the example's ten-day run, times shifted to start at 0: a
// zero state perturbation at 216 h puts a row there.
void writeSettledSeed(const WorkDir& dir) {
  WorkDir ten;
  qv::testing::writeExample(ten, qv::testing::settingsText("ode45", 1e-6, 1e-9));
  ten.write("clock.stpt", "1 216 0 +\n");
  ASSERT_EQ(runIn(ten, "240"), kExitOk) << ten.read("ReturnMsg.txt");
  const std::vector<double> t = numeric::sscanf(ten.read("Time.txt"), "%f");
  const std::vector<double> d = numeric::sscanf(ten.read("Data.txt"), "%f");
  std::string time, data;
  char buf[64];
  for (std::size_t k = 0; k < t.size(); ++k) {
    if (t[k] < 216) continue;
    std::snprintf(buf, sizeof buf, "%f\n", t[k] - 216);
    time += buf;
    for (int j = 0; j < 12; ++j) {
      std::snprintf(buf, sizeof buf, "%f\t", d[12 * k + j]);
      data += buf;
    }
    data += "\n";
  }
  ASSERT_EQ(time.substr(0, 9), "0.000000\n");
  dir.write("Time.txt", time);
  dir.write("Data.txt", data);
}

TEST(LimitCycleRun, TheLastDayOfTheTenDayRunFindsTheCycle) {
  WorkDir dir;
  writeSearch(dir);
  writeSettledSeed(dir);
  const std::size_t seedRows = numeric::sscanf(dir.read("Time.txt"), "%f").size();
  ASSERT_EQ(runIn(dir, "24"), kExitOk);
  EXPECT_EQ(dir.read("ReturnMsg.txt"), "Limit cycle found successfully!");
  EXPECT_EQ(dir.files(), (Files{"Time.txt", "Data.txt", "LD.txt", "ReturnMsg.txt", "clock.ops"}));
  const std::vector<double> t = numeric::sscanf(dir.read("Time.txt"), "%f");
  const std::vector<double> d = numeric::sscanf(dir.read("Data.txt"), "%f");
  const std::vector<double> ld = numeric::sscanf(dir.read("LD.txt"), "%f");
  ASSERT_EQ(d.size(), 12 * t.size());
  ASSERT_EQ(ld.size(), t.size()) << "one light value per row of Time.txt";
  EXPECT_NE(t.size(), seedRows) << "the mesh, not the seed";
  EXPECT_EQ(t.front(), 0);
  EXPECT_EQ(t.back(), 24);
  EXPECT_NE(std::find(t.begin(), t.end(), 12.0), t.end()) << "the switch is a mesh point";
  for (std::size_t k = 0; k < t.size(); ++k)
    EXPECT_EQ(ld[k], std::fmod(t[k], 24) < 12 ? 1 : 0) << t[k];
  for (int j = 0; j < 12; ++j) EXPECT_NEAR(d[j], d[d.size() - 12 + j], 1e-6) << "the cycle closes";
}

TEST(LimitCycleRun, FallbackWritesTheSeedBackByteForByte) {
  struct Case {
    const char* name;
    std::string nmax;
    const char* time;
  };
  const Case cases[] = {
      {"NMax not a number", "abc", kSeedTime},
      {"NMax zero", "0", kSeedTime},
      {"NMax fraction", "2.5", kSeedTime},
      {"NMax negative", "-5", kSeedTime},
      {"times not increasing", "2000", "0.000000\n12.000000\n6.000000\n"},
      {"one time", "2000", "0.000000\n"},
  };
  for (const Case& c : cases) {
    WorkDir dir;
    writeSearch(dir, c.nmax);
    dir.write("Time.txt", c.time);
    dir.write("Data.txt", seedData());
    EXPECT_EQ(runIn(dir, "24"), kExitOk) << c.name;
    EXPECT_EQ(dir.read("ReturnMsg.txt"), "Limit cycle not found! Using seed instead.") << c.name;
    EXPECT_EQ(dir.read("Time.txt"), c.time) << c.name;
    EXPECT_EQ(dir.read("Data.txt"), seedData()) << c.name << ": all rows, even past the times";
  }

  // Three output codes: rows of three numbers, not the model's twelve states.
  WorkDir dir;
  writeSearch(dir);
  dir.write("clock.ops", "1\n2\n3\n");
  dir.write("Time.txt", kSeedTime);
  const std::string three = "0.100000\t0.200000\t0.300000\t\n0.100000\t0.200000\t0.300000\t\n";
  dir.write("Data.txt", three);
  EXPECT_EQ(runIn(dir, "24"), kExitOk);
  EXPECT_EQ(dir.read("ReturnMsg.txt"), "Limit cycle not found! Using seed instead.");
  EXPECT_EQ(dir.read("Time.txt"), kSeedTime);
  EXPECT_EQ(dir.read("Data.txt"), three);
}

TEST(LimitCycleRun, StatePerturbationsAfterTheStartEndTheRunBeforeTheSeedIsRead) {
  WorkDir dir;
  writeSearch(dir);
  dir.write("Time.txt", kSeedTime);
  dir.write("Data.txt", seedData());
  dir.write("clock.stpt", "1 0 0.1 +\n2 5 0.1 +\n");
  EXPECT_EQ(runIn(dir, "24"), kExitFailed);
  EXPECT_NE(dir.read("ReturnMsg.txt").find("segments"), std::string::npos)
      << dir.read("ReturnMsg.txt");
  EXPECT_EQ(dir.read("Time.txt"), kSeedTime);
  EXPECT_EQ(dir.read("Data.txt"), seedData());

  // A perturbation at time 0 only leaves one segment: the search runs.
  WorkDir zero;
  writeSearch(zero, "abc");
  zero.write("Time.txt", kSeedTime);
  zero.write("Data.txt", seedData());
  zero.write("clock.stpt", "1 0 0.1 +\n");
  EXPECT_EQ(runIn(zero, "24"), kExitOk);
  EXPECT_EQ(zero.read("ReturnMsg.txt"), "Limit cycle not found! Using seed instead.");
}

TEST(LimitCycleRun, SeedFilesThatCannotBeReadEndTheRunNamingTheFile) {
  struct Case {
    const char* name;
    const char* time;  // nullptr: no file
    const char* data;
    const char* message;
    Files left;
  };
  const std::string data = seedData();
  const Case cases[] = {
      {"Time.txt missing", nullptr, data.c_str(), "Time.txt", {"Data.txt"}},
      {"Data.txt missing", kSeedTime, nullptr, "Data.txt", {}},
      {"text in Time.txt",
       "0\n12\nnoon\n",
       data.c_str(),
       "Time.txt line 3",
       {"Time.txt", "Data.txt"}},
      {"text in Data.txt", kSeedTime, "0.5 0.5\n0.5 x\n", "Data.txt line 2", {"Data.txt"}},
      {"short last row",
       kSeedTime,
       "1 2 3 4 5 6 7 8 9 10 11 12\n1 2 3\n",
       "Data.txt: the last row holds 3",
       {"Data.txt"}},
  };
  for (const Case& c : cases) {
    WorkDir dir;
    writeSearch(dir);
    if (c.time) dir.write("Time.txt", c.time);
    if (c.data) dir.write("Data.txt", c.data);
    EXPECT_EQ(runIn(dir, "24"), kExitFailed) << c.name;
    const std::string msg = dir.read("ReturnMsg.txt");
    EXPECT_NE(msg.find(c.message), std::string::npos) << c.name << ": " << msg;
    Files left = c.left;
    left.insert({"ReturnMsg.txt", "clock.ops"});
    EXPECT_EQ(dir.files(), left) << c.name;
  }
}

}  // namespace
}  // namespace qv
