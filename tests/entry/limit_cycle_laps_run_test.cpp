// Whole free-running searches seeded with several periods of a dark run, and
// seeds whose times print alike, as a front end runs them.
#include <gtest/gtest.h>

#include <complex>
#include <cstdio>
#include <cstdlib>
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

// The example in darkness over ten days.
const WorkDir& darkRun() {
  static const struct Dark {
    WorkDir dir;
    Dark() {
      qv::testing::writeExample(dir, qv::testing::settingsText("ode45", 1e-6, 1e-9), false);
      EXPECT_EQ(runIn(dir, "240"), kExitOk);
    }
  } dark;
  return dark.dir;
}

// The free-running search on the last `hours` of the dark run.
void writeFreeSearch(const WorkDir& dir, double hours) {
  qv::testing::writeExample(dir, "solver=bvp4c\nNMax=2000\nperiod=free\n", false);
  const std::vector<double> t = numeric::sscanf(darkRun().read("Time.txt"), "%f");
  const std::vector<double> d = numeric::sscanf(darkRun().read("Data.txt"), "%f");
  std::string time, data;
  char buf[64];
  for (std::size_t k = 0; k < t.size(); ++k) {
    if (t[k] < 240 - hours) continue;
    std::snprintf(buf, sizeof buf, "%f\n", t[k]);
    time += buf;
    for (std::size_t j = 0; j < 12; ++j) {
      std::snprintf(buf, sizeof buf, "%f\t", d[12 * k + j]);
      data += buf;
    }
    data += "\n";
  }
  dir.write("Time.txt", time);
  dir.write("Data.txt", data);
}

struct Cycle {
  std::string message;
  std::vector<double> t, d;
  std::vector<std::complex<double>> multipliers;
  double period() const { return t.back() - t.front(); }
};

Cycle search(double hours) {
  WorkDir dir;
  writeFreeSearch(dir, hours);
  Cycle c;
  const double first = numeric::sscanf(dir.read("Time.txt"), "%f").front();
  EXPECT_EQ(runIn(dir, "24"), kExitOk) << hours;
  c.message = dir.read("ReturnMsg.txt");
  c.t = numeric::sscanf(dir.read("Time.txt"), "%f");
  c.d = numeric::sscanf(dir.read("Data.txt"), "%f");
  EXPECT_EQ(c.d.size(), 12 * c.t.size()) << hours;
  EXPECT_EQ(c.t.front(), first) << hours << ": from the seed's first time";
  std::istringstream in(dir.exists("Floquet.txt") ? dir.read("Floquet.txt") : "");
  for (double re, im, mod; in >> re >> im >> mod;) c.multipliers.emplace_back(re, im);
  return c;
}

// Regression: the last 44 h and 66 h of the dark run (two and three
// periods) ended "found" with 43.86581 h and 65.79856 h. Now each ends with
// the cycle of the last 23 h: its period, rows that close, and its
// multipliers as written (complex, to a few units of their ninth digit
// beside the mesh's own difference).
TEST(LimitCycleLapsRun, SeedsOfSeveralPeriodsInDarknessFindTheOneLapCycle) {
  const Cycle one = search(23);
  ASSERT_EQ(one.message, "Limit cycle found successfully!");
  ASSERT_NEAR(one.period(), 21.93293, 2e-6);
  ASSERT_EQ(one.multipliers.size(), 12u);
  for (double hours : {44.0, 66.0}) {
    const Cycle c = search(hours);
    ASSERT_EQ(c.message, "Limit cycle found successfully!") << hours;
    EXPECT_NEAR(c.period(), one.period(), 1e-5) << hours;
    for (std::size_t j = 0; j < 12; ++j)
      EXPECT_NEAR(c.d[j], c.d[c.d.size() - 12 + j], 1e-6) << hours << ": the cycle closes";
    ASSERT_EQ(c.multipliers.size(), 12u) << hours;
    EXPECT_LT(std::abs(c.multipliers[0] - 1.0), 1e-5) << hours << ": " << c.multipliers[0];
    for (std::size_t k = 0; k < 12; ++k)
      EXPECT_LT(std::abs(c.multipliers[k] - one.multipliers[k]), 1e-5)
          << hours << ": multiplier " << k + 1 << " " << c.multipliers[k] << " against "
          << one.multipliers[k];
  }
}

// Regression: a seed spanning 1e-9 h was "found" (every time written as
// 0.000000). A seed whose times print alike ends the run with one line
// naming its span, and both seed files stay as they were; a seed a
// millionth of an hour long is searched.
TEST(LimitCycleLapsRun, ASeedWhoseTimesPrintAlikeEndsTheRunAndStays) {
  struct Case {
    const char* name;
    const char* settings;
    const char* time;
    const char* message;  // nullptr: an outcome of the search
  };
  const Case cases[] = {
      {"1e-9 h", "solver=bvp4c\nNMax=2000\n", "0\n0.000000001\n", "span 1e-09 h (0 to 1e-09 h)"},
      {"1e-9 h, free period", "solver=bvp4c\nNMax=2000\nperiod=free\n", "0\n0.000000001\n",
       "span 1e-09 h (0 to 1e-09 h)"},
      {"a millionth of an hour", "solver=bvp4c\nNMax=2000\n", "0.000000\n0.000001\n", nullptr},
  };
  std::string row;
  for (int j = 0; j < 12; ++j) row += j < 10 ? "0.500000\t" : "0.000000\t";
  const std::string data = row + "\n" + row + "\n";
  for (const Case& c : cases) {
    WorkDir dir;
    qv::testing::writeExample(dir, c.settings, false);
    dir.write("Time.txt", c.time);
    dir.write("Data.txt", data);
    const int exit = runIn(dir, "24");
    const std::string msg = dir.read("ReturnMsg.txt");
    if (c.message) {
      EXPECT_EQ(exit, kExitFailed) << c.name;
      EXPECT_NE(msg.find(c.message), std::string::npos) << c.name << ": " << msg;
      EXPECT_EQ(msg.find('\n'), std::string::npos) << msg;
      EXPECT_EQ(dir.files(), (Files{"Time.txt", "Data.txt", "ReturnMsg.txt", "clock.ops"}))
          << c.name;
      EXPECT_EQ(dir.read("Time.txt"), c.time) << c.name;
      EXPECT_EQ(dir.read("Data.txt"), data) << c.name;
    } else {
      EXPECT_EQ(exit, kExitOk) << c.name << ": " << msg;
      EXPECT_TRUE(msg == "Limit cycle found successfully!" ||
                  msg == "BVS does not converge! Using seed instead." ||
                  msg == "Limit cycle not found! Using seed instead.")
          << c.name << ": " << msg;
    }
  }
}

}  // namespace
}  // namespace qv
