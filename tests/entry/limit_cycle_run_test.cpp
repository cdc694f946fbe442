// Whole runs with solver=bvp4c: the search seeded by an earlier run's last
// day, the outcomes with their result files, and the seed's failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <sstream>

#include "entry/entry.hpp"
#include "numeric/text/number_syntax.hpp"
#include "testing/cycle_reference.hpp"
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

// The rows of a finished run at and after `from`, as a seed in the
// result-file format, times less `shift`.
void writeSeedFrom(const WorkDir& run, const WorkDir& dir, double from, double shift) {
  const std::vector<double> t = numeric::sscanf(run.read("Time.txt"), "%f");
  const std::vector<double> d = numeric::sscanf(run.read("Data.txt"), "%f");
  std::string time, data;
  char buf[64];
  for (std::size_t k = 0; k < t.size(); ++k) {
    if (t[k] < from) continue;
    std::snprintf(buf, sizeof buf, "%f\n", t[k] - shift);
    time += buf;
    for (int j = 0; j < 12; ++j) {
      std::snprintf(buf, sizeof buf, "%f\t", d[12 * k + j]);
      data += buf;
    }
    data += "\n";
  }
  dir.write("Time.txt", time);
  dir.write("Data.txt", data);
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
  writeSeedFrom(ten, dir, 216, 216);
  ASSERT_EQ(dir.read("Time.txt").substr(0, 9), "0.000000\n");
}

TEST(LimitCycleRun, TheLastDayOfTheTenDayRunFindsTheCycle) {
  WorkDir dir;
  writeSearch(dir);
  writeSettledSeed(dir);
  const std::size_t seedRows = numeric::sscanf(dir.read("Time.txt"), "%f").size();
  ASSERT_EQ(runIn(dir, "24"), kExitOk);
  EXPECT_EQ(dir.read("ReturnMsg.txt"), "Limit cycle found successfully!");
  EXPECT_EQ(dir.files(),
            (Files{"Time.txt", "Data.txt", "LD.txt", "ReturnMsg.txt", "Floquet.txt", "clock.ops"}));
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

// Regression: lights-off less than a millionth of an hour from a seed time
// (but farther than the solver's snap) is a mesh point of its own beside
// that time; the cycle was written with both, two rows of the same printed
// time, and a search seeded with it ended "not found" (times not strictly
// increasing). The cycle's Time.txt now increases strictly as written, the
// first of the two kept, and the next search finds the cycle again.
TEST(LimitCycleRun, ACycleWithASwitchBesideASeedTimeSeedsTheNextSearch) {
  WorkDir settled;
  writeSettledSeed(settled);
  const std::vector<double> seedTimes = numeric::sscanf(settled.read("Time.txt"), "%f");
  const double before = *(std::lower_bound(seedTimes.begin(), seedTimes.end(), 12.0) - 1);
  for (const double offset : {4e-7, -4e-7}) {
    char ld[96];
    std::snprintf(ld, sizeof ld, "0 1\n%.7f 0\n24 1\n", before + offset);
    WorkDir dir;
    writeSearch(dir);
    dir.write("Time.txt", settled.read("Time.txt"));
    dir.write("Data.txt", settled.read("Data.txt"));
    dir.write("LD.txt", ld);
    ASSERT_EQ(runIn(dir, "24"), kExitOk) << offset;
    ASSERT_EQ(dir.read("ReturnMsg.txt"), "Limit cycle found successfully!") << offset;
    const std::vector<double> t = numeric::sscanf(dir.read("Time.txt"), "%f");
    const std::vector<double> d = numeric::sscanf(dir.read("Data.txt"), "%f");
    ASSERT_EQ(d.size(), 12 * t.size()) << offset;
    const auto alike = std::adjacent_find(t.begin(), t.end(), std::greater_equal<double>());
    EXPECT_TRUE(alike == t.end()) << offset << ": two rows written at "
                                  << (alike == t.end() ? 0.0 : *alike) << " h";
    EXPECT_EQ(std::count(t.begin(), t.end(), before), 1) << offset;
    EXPECT_EQ(t.front(), 0) << offset;
    EXPECT_EQ(t.back(), 24) << offset;
    // The cycle as the seed of the next search, with the same inputs.
    writeSearch(dir);
    dir.write("LD.txt", ld);
    ASSERT_EQ(runIn(dir, "24"), kExitOk) << offset;
    EXPECT_EQ(dir.read("ReturnMsg.txt"), "Limit cycle found successfully!") << offset;
  }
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
    dir.write("Floquet.txt", "left by an earlier search\n");
    EXPECT_EQ(runIn(dir, "24"), kExitOk) << c.name;
    EXPECT_FALSE(dir.exists("Floquet.txt")) << c.name << ": no cycle, no multipliers";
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

// Both seed files are read before either is deleted: a seed that cannot be
// read ends the run naming the file, and is kept as it was.
TEST(LimitCycleRun, SeedFilesThatCannotBeReadEndTheRunNamingTheFileAndStay) {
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
      {"Data.txt missing", kSeedTime, nullptr, "Data.txt", {"Time.txt"}},
      {"text in Time.txt",
       "0\n12\nnoon\n",
       data.c_str(),
       "Time.txt line 3",
       {"Time.txt", "Data.txt"}},
      {"text in Data.txt", kSeedTime, "0.5 0.5\n0.5 x\n", "Data.txt line 2", {"Time.txt", "Data.txt"}},
      {"short last row",
       kSeedTime,
       "1 2 3 4 5 6 7 8 9 10 11 12\n1 2 3\n",
       "Data.txt: the last row holds 3",
       {"Time.txt", "Data.txt"}},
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
    if (c.time && dir.exists("Time.txt")) {
      EXPECT_EQ(dir.read("Time.txt"), c.time) << c.name;
    }
    if (c.data && dir.exists("Data.txt")) {
      EXPECT_EQ(dir.read("Data.txt"), c.data) << c.name;
    }
  }
}

namespace ref = qv::testing;

// Floquet.txt: twelve lines of real part, tab, imaginary part, tab, modulus,
// each as "%.9g" writes it, the moduli not increasing.
std::vector<std::complex<double>> readFloquet(const WorkDir& dir) {
  std::vector<std::complex<double>> z;
  std::istringstream in(dir.read("Floquet.txt"));
  double last = std::numeric_limits<double>::infinity();
  for (std::string line; std::getline(in, line);) {
    double v[3];
    std::size_t at = 0;
    std::string again;
    for (int f = 0; f < 3; ++f) {
      const std::size_t end = line.find(f < 2 ? '\t' : '\n', at);
      const std::string field = line.substr(at, end == std::string::npos ? end : end - at);
      v[f] = std::strtod(field.c_str(), nullptr);
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.9g", v[f]);
      again += std::string(f ? "\t" : "") + buf;
      at = end + 1;
    }
    EXPECT_EQ(again, line) << "three fields written with %.9g";
    EXPECT_NEAR(v[2], std::hypot(v[0], v[1]), 1e-8 * v[2] + 1e-300) << line;
    EXPECT_LE(v[2], last) << "largest modulus first";
    last = v[2];
    z.emplace_back(v[0], v[1]);
  }
  EXPECT_EQ(z.size(), 12u);
  return z;
}

void expectModuliNear(const std::vector<std::complex<double>>& found,
                      const std::vector<std::complex<double>>& reference, double tol) {
  ASSERT_EQ(found.size(), reference.size());
  for (std::size_t k = 0; k < found.size(); ++k)
    EXPECT_NEAR(std::abs(found[k]), std::abs(reference[k]), tol) << "multiplier " << k + 1;
}

numeric::Vec stateAt(const std::vector<double>& data, std::size_t row) {
  numeric::Vec y(12);
  for (int j = 0; j < 12; ++j) y[j] = data[12 * row + static_cast<std::size_t>(j)];
  return y;
}

// The entrained cycle under 12:12 light: Floquet.txt's moduli match those of
// the shooting reference (a complex pair near 0.338).
TEST(LimitCycleFloquet, TheEntrainedCycleMatchesShooting) {
  WorkDir dir;
  writeSearch(dir);
  writeSettledSeed(dir);
  ASSERT_EQ(runIn(dir, "24"), kExitOk);
  ASSERT_EQ(dir.read("ReturnMsg.txt"), "Limit cycle found successfully!");
  const std::vector<std::complex<double>> z = readFloquet(dir);
  const std::vector<double> d = numeric::sscanf(dir.read("Data.txt"), "%f");
  const ref::LitModel model;
  const ref::ShotCycle cycle = ref::shootForced(model, stateAt(d, 0));
  ASSERT_NEAR(std::abs(cycle.multipliers[0]), 0.338, 1e-3);
  expectModuliNear(z, cycle.multipliers, 1e-3);
}

// A Floquet.txt is there after a run exactly when that run found a cycle:
// one left by an earlier run goes, whatever this run does.
TEST(LimitCycleFloquet, AStaleFileNeverOutlivesTheRun) {
  struct Case {
    const char* name;
    std::function<void(const WorkDir&)> setUp;
    int exit;
  };
  const Case cases[] = {
      {"a search that falls back to the seed",
       [](const WorkDir& d) {
         writeSearch(d, "abc");
         d.write("Time.txt", kSeedTime);
         d.write("Data.txt", seedData());
       },
       kExitOk},
      {"a run of ode45",
       [](const WorkDir& d) { qv::testing::writeExample(d, qv::testing::settingsText("ode45", 1e-6, 1e-9)); },
       kExitOk},
      {"a run that fails: no Settings.txt",
       [](const WorkDir& d) {
         qv::testing::writeExample(d, "");
         std::filesystem::remove(d.file("Settings.txt"));
       },
       kExitFailed},
  };
  for (const Case& c : cases) {
    WorkDir dir;
    c.setUp(dir);
    dir.write("Floquet.txt", "0.5\t0\t0.5\n");
    EXPECT_EQ(runIn(dir, "24"), c.exit) << c.name;
    EXPECT_FALSE(dir.exists("Floquet.txt")) << c.name;
  }
}

// NMax bounds refinement exactly: the mesh the search ends on when NMax does
// not limit it is allowed at NMax equal to its size, and refused one below.
TEST(LimitCycleRun, NMaxAtTheBoundary) {
  const auto search = [](const std::string& nmax, std::string& time) {
    WorkDir dir;
    writeSearch(dir, nmax);
    writeSettledSeed(dir);
    EXPECT_EQ(runIn(dir, "24"), kExitOk);
    time = dir.read("Time.txt");
    return dir.read("ReturnMsg.txt");
  };
  std::string free, at, below;
  ASSERT_EQ(search("2000", free), "Limit cycle found successfully!");
  const std::size_t points = numeric::sscanf(free, "%f").size();
  WorkDir seed;
  writeSettledSeed(seed);
  ASSERT_GT(points, numeric::sscanf(seed.read("Time.txt"), "%f").size()) << "the search refined";
  EXPECT_EQ(search(std::to_string(points), at), "Limit cycle found successfully!");
  EXPECT_EQ(at, free) << "the same mesh and cycle";
  EXPECT_EQ(search(std::to_string(points - 1), below), "BVS does not converge! Using seed instead.");
  EXPECT_EQ(below, seed.read("Time.txt"));
}

// period=free over inputs that switch inside the seed's span is refused
// before anything is deleted: the message names the first switch time.
TEST(LimitCycleFreePeriod, InputsThatSwitchInsideTheSeedAreRefusedWithTheSeedKept) {
  WorkDir dir;
  qv::testing::writeExample(dir, "solver=bvp4c\nNMax=2000\nperiod=free\n");
  writeSettledSeed(dir);
  const std::string time = dir.read("Time.txt"), data = dir.read("Data.txt");
  EXPECT_EQ(runIn(dir, "24"), kExitFailed);
  const std::string msg = dir.read("ReturnMsg.txt");
  EXPECT_NE(msg.find("period=free"), std::string::npos) << msg;
  EXPECT_NE(msg.find("switch at 12 h"), std::string::npos) << msg;
  EXPECT_EQ(dir.read("Time.txt"), time);
  EXPECT_EQ(dir.read("Data.txt"), data);
  EXPECT_EQ(dir.files(), (Files{"Time.txt", "Data.txt", "ReturnMsg.txt", "clock.ops"}));
}

// The free-running search in darkness from the last 23 h of a ten-day dark
// run finds the period and the orbit of the shooting reference, and its
// multipliers (1, the next near 0.526 for the example); also for a parameter
// set whose period, near 28 h, is far from the seed's span.
TEST(LimitCycleFreePeriod, FindsThePeriodAndOrbitOfTheReference) {
  struct Case {
    const char* name;
    int param;  // P<param> times factor; 0: the example
    double factor;
    double period;  // roughly, for the reference's first guess
  };
  const Case cases[] = {{"the example, 21.93 h", 0, 1, 21.93}, {"P20 doubled, near 28.1 h", 20, 2, 28.1}};
  for (const Case& c : cases) {
    ref::LitModel model;
    model.light = false;
    if (c.param) model.P[static_cast<std::size_t>(c.param - 1)] *= c.factor;
    WorkDir dark, dir;
    qv::testing::writeExample(dark, qv::testing::settingsText("ode45", 1e-6, 1e-9), false);
    dark.write("Params.txt", qv::testing::numbersText(model.P));
    ASSERT_EQ(runIn(dark, "240"), kExitOk);
    qv::testing::writeExample(dir, "solver=bvp4c\nNMax=2000\nperiod=free\n", false);
    dir.write("Params.txt", qv::testing::numbersText(model.P));
    writeSeedFrom(dark, dir, 240 - 23, 0);
    const std::vector<double> seedTimes = numeric::sscanf(dir.read("Time.txt"), "%f");
    ASSERT_EQ(runIn(dir, "24"), kExitOk) << c.name;
    ASSERT_EQ(dir.read("ReturnMsg.txt"), "Limit cycle found successfully!") << c.name;
    const std::vector<double> t = numeric::sscanf(dir.read("Time.txt"), "%f");
    const std::vector<double> d = numeric::sscanf(dir.read("Data.txt"), "%f");
    ASSERT_EQ(d.size(), 12 * t.size()) << c.name;
    EXPECT_EQ(t.front(), seedTimes.front()) << c.name << ": from the seed's first time";

    const std::vector<double> last = numeric::sscanf(dark.read("Data.txt"), "%f");
    const ref::ShotCycle cycle =
        ref::shootFree(model, stateAt(last, last.size() / 12 - 1), c.period);
    EXPECT_NEAR(t.back() - t.front(), cycle.period, 5e-3) << c.name;
    const numeric::Vec scale = ref::cycleScale(model, cycle);
    double s = ref::phaseOn(model, cycle, stateAt(d, 0));
    numeric::Vec y = model.advance(cycle.y0, 0, s);
    double worst = 0;
    for (std::size_t k = 0; k < t.size(); ++k) {
      if (k > 0) y = model.advance(y, s + t[k - 1] - t[0], s + t[k] - t[0]);
      for (int j = 0; j < 12; ++j)
        if (scale[j] > 0) worst = std::max(worst, std::abs(stateAt(d, k)[j] - y[j]) / scale[j]);
    }
    EXPECT_LT(worst, 5e-3) << c.name << ": the largest error of a row, scaled by the state's range";
    const std::vector<std::complex<double>> z = readFloquet(dir);
    EXPECT_NEAR(std::abs(cycle.multipliers[0]), 1, 1e-6) << c.name;
    expectModuliNear(z, cycle.multipliers, 1e-3);
    if (c.param == 0) {
      EXPECT_NEAR(std::abs(z[1]), 0.526, 1e-3) << c.name;
    }
  }
}

// A model that does not oscillate (P2 doubled: the oscillation dies out in
// darkness) has no free-running cycle: the free-period search collapses
// towards the steady state and ends "not found" with the seed written back.
TEST(LimitCycleFreePeriod, AModelWithoutACycleIsNotFoundAndTheSeedWrittenBack) {
  std::vector<double> P = qv::testing::exampleNumbers("Params.txt");
  P[1] *= 2;
  WorkDir dark, dir;
  qv::testing::writeExample(dark, qv::testing::settingsText("ode45", 1e-6, 1e-9), false);
  dark.write("Params.txt", qv::testing::numbersText(P));
  ASSERT_EQ(runIn(dark, "240"), kExitOk);
  qv::testing::writeExample(dir, "solver=bvp4c\nNMax=2000\nperiod=free\n", false);
  dir.write("Params.txt", qv::testing::numbersText(P));
  writeSeedFrom(dark, dir, 240 - 23, 0);
  const std::string time = dir.read("Time.txt"), data = dir.read("Data.txt");
  ASSERT_EQ(runIn(dir, "24"), kExitOk);
  EXPECT_EQ(dir.read("ReturnMsg.txt"), "Limit cycle not found! Using seed instead.");
  EXPECT_EQ(dir.read("Time.txt"), time);
  EXPECT_EQ(dir.read("Data.txt"), data);
  EXPECT_FALSE(dir.exists("Floquet.txt"));
}

// Only the value "free" (a CRLF line end allowed) frees the period; any
// other value ends the run with one line naming Settings.txt and the value
// as written (it used to mean the seed's span without a word), and the
// seed stays.
TEST(LimitCycleFreePeriod, OnlyTheValueFreeFreesThePeriod) {
  const auto search = [](const std::string& settings, int exit) {
    WorkDir dir;
    qv::testing::writeExample(dir, settings);
    writeSettledSeed(dir);
    const std::string time = dir.read("Time.txt"), data = dir.read("Data.txt");
    EXPECT_EQ(runIn(dir, "24"), exit) << settings;
    EXPECT_EQ(dir.read("Time.txt"), time) << settings;
    EXPECT_EQ(dir.read("Data.txt"), data) << settings;
    return dir.read("ReturnMsg.txt");
  };
  for (const char* value : {"Free", "fixed", "", "free ", " free", "24"}) {
    // The working directory's path comes first in a test run in-process.
    const std::string msg =
        search(std::string("solver=bvp4c\nNMax=2000\nperiod=") + value + "\n", kExitFailed);
    EXPECT_EQ(msg.substr(std::min(msg.size(), msg.rfind("Settings.txt: "))),
              std::string("Settings.txt: period=\"") + value +
                  "\" is not known (period=free finds the period; without the key it is the "
                  "seed's span).");
  }
  // "free" frees it: over the 12:12 light of the seed's span it is refused.
  for (const char* settings :
       {"solver=bvp4c\nNMax=2000\nperiod=free\n", "solver=bvp4c\r\nNMax=2000\r\nperiod=free\r\n"})
    EXPECT_NE(search(settings, kExitFailed).find("switch at 12 h"), std::string::npos) << settings;
}

}  // namespace
}  // namespace qv
