// The warnings of a run through the library: readInputs gives the read's, and
// simulate hands them on in the result followed by the run's own, the same
// lines the program writes on standard error in the same directory (without
// "quorvel_99: warning: ", the files named without the directory).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/program.hpp"
#include "api/quorvel.hpp"
#include "api_cases.hpp"

namespace qv::apitest {
namespace {

const std::string kPrefix = "quorvel_99: warning: ";

// The warning lines the program writes for a run of dir (a copy of it: the
// run consumes its inputs), without their prefix.
std::vector<std::string> programWarnings(const WorkDir& dir, const std::string& tmax) {
  WorkDir copy;
  for (const std::string& name : dir.files())
    std::filesystem::copy(dir.path() / name, copy.path() / name, std::filesystem::copy_options::recursive);
  std::string err;
  quorvel_99InDir("clock", tmax, "run", copy.path(), [&err](std::string_view s) { err += s; });
  std::vector<std::string> out;
  for (std::size_t at = 0; at < err.size();) {
    std::size_t end = err.find('\n', at);
    if (end == std::string::npos) end = err.size();
    const std::string line = err.substr(at, end - at);
    if (line.compare(0, kPrefix.size(), kPrefix) == 0) out.push_back(line.substr(kPrefix.size()));
    at = end + 1;
  }
  return out;
}

TEST(ApiWarnings, AreTheLinesTheProgramWritesOnStandardError) {
  const std::string rest = qv::testing::settingsText("ode45", 1e-4, 1e-7);
  struct Case {
    const char* name;
    std::function<void(const WorkDir&)> setUp;
    std::string tmax;
    std::vector<std::string> read;  // readInputs' warnings
    std::vector<std::string> run;   // what simulate adds after them
  };
  const Case cases[] = {
      {"relTol, a near miss of relt", [&](const WorkDir& d) { qv::testing::writeExample(d, rest + "relTol=1e-6\n"); },
       "24",
       {"Settings.txt line 6: unknown key relTol is ignored: the keys are solver, relt, abst, maxStep, refine, "
        "NMax, period, envFile"},
       {}},
      {"text after LD.txt's numbers and a directory for Vern.txt",
       [&](const WorkDir& d) {
         qv::testing::writeExample(d, rest);
         d.write("LD.txt", "0 1 on\n12 0\n");
         std::filesystem::create_directory(d.file("Vern.txt"));
       },
       "24",
       {"LD.txt line 1: \"on\" is not a number; it and the rest of the line are ignored",
        "Vern.txt is a directory, so it is taken as absent: no Vern.txt is written back"},
       {}},
      {"a seed that misses the light's period: the run's own warning",
       [](const WorkDir& d) {
         qv::testing::writeExample(d, "solver=bvp4c\nNMax=50\n");
         d.write("Time.txt", "0.000109\n12.000000\n24.000000\n");
         std::string row;
         for (int j = 0; j < 12; ++j) row += j < 10 ? "0.5\t" : "0\t";
         d.write("Data.txt", row + "\n" + row + "\n" + row + "\n");
       },
       "24", {},
       {"Time.txt: the seed spans 23.999891 h (0.000109 to 24 h) where the light schedule repeats every 24 h; "
        "without period=free the seed's span is the period, so a cycle found has period 23.999891 h: a seed "
        "spanning exactly 24 h finds the entrained cycle"}},
      {"none", [&](const WorkDir& d) { qv::testing::writeExample(d, rest); }, "24", {}, {}},
  };
  for (const Case& c : cases) {
    WorkDir dir;
    c.setUp(dir);
    const quorvel::Inputs in = quorvel::readInputs(dir.path());
    EXPECT_EQ(in.warnings, c.read) << c.name;
    const quorvel::Result r = quorvel::simulate(in, c.tmax);
    std::vector<std::string> all = c.read;
    all.insert(all.end(), c.run.begin(), c.run.end());
    EXPECT_EQ(r.warnings, all) << c.name;
    EXPECT_EQ(r.warnings, programWarnings(dir, c.tmax)) << c.name << ": the program's lines";
  }
}

// Inputs made in memory carry no warnings unless given; given ones come first
// in the result, and many runs give each its own.
TEST(ApiWarnings, InputsInMemoryAndManyRuns) {
  WorkDir dir;
  qv::testing::writeExample(dir, qv::testing::settingsText("ode45", 1e-4, 1e-7) + "relTol=1e-6\n");
  quorvel::Inputs in = quorvel::readInputs(dir.path());
  ASSERT_EQ(in.warnings.size(), 1u);
  quorvel::Inputs quiet = in;
  quiet.warnings.clear();
  EXPECT_TRUE(quorvel::simulate(quiet, 24.0).warnings.empty());
  const auto many = quorvel::simulateMany({{in, 24.0}, {quiet, 24.0}, {in, 12.0}}, 2);
  ASSERT_EQ(many.size(), 3u);
  EXPECT_EQ(std::get<quorvel::Result>(many[0]).warnings, in.warnings);
  EXPECT_TRUE(std::get<quorvel::Result>(many[1]).warnings.empty());
  EXPECT_EQ(std::get<quorvel::Result>(many[2]).warnings, in.warnings);
}

}  // namespace
}  // namespace qv::apitest
