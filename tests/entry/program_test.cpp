// Whole runs in scratch working directories: modes, exit statuses, the
// failure table with the input files left behind, byte-exact result files and
// the decided faults.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "entry/entry.hpp"
#include "testing/example_inputs.hpp"
#include "testing/work_dir.hpp"

namespace qv {
namespace {

using qv::testing::WorkDir;
using qv::testing::writeExample;
using Files = std::set<std::string>;

// An empty string stays a present value, and only a null pointer becomes nullopt. The tests rely
// on the difference: mode "" is a word that does nothing, while a missing mode runs the model.
std::optional<std::string> opt(const char* s) {
  if (s) return std::string(s);
  return std::nullopt;
}

// The scratch directory is passed as the run's working directory, so the test process does not
// change its own. Leaving out mode gives a null pointer and so a missing word, not an empty one.
int runIn(const WorkDir& dir, const char* model, const char* tmax, const char* mode = nullptr) {
  return quorvel_99(opt(model), opt(tmax), opt(mode), dir.path());
}

// Shared by the tests that look at exit statuses, messages and which files remain. Tests that
// depend on computed values write settings of their own.
const std::string kShortRun = qv::testing::settingsText("ode45", 1e-4, 1e-7);

// The order matters: a real run deletes input files, so the modes that must leave the directory
// alone come first and are compared with the set taken before them.
TEST(Modes, RunFinalAndOthers) {
  WorkDir dir;
  writeExample(dir, kShortRun);
  const Files inputs = dir.files();
  EXPECT_EQ(runIn(dir, "clock", "24", "final"), kExitOk);
  EXPECT_EQ(dir.files(), inputs) << "final touches no file";
  // The mode must match exactly: another letter case, a trailing blank or an empty word is
  // accepted with a good exit status, yet runs nothing.
  for (const char* mode : {"Run", "FINAL", "", "run "}) {
    EXPECT_EQ(runIn(dir, "clock", "24", mode), kExitOk);
    EXPECT_EQ(dir.files(), inputs) << "mode '" << mode << "' does nothing";
  }
  EXPECT_EQ(runIn(dir, "clock", "24"), kExitOk);
  // Settings.txt, Params.txt and States.txt are used up by the run. The LD.txt seen here is a
  // result, written after the input of that name was deleted.
  EXPECT_EQ(dir.files(), (Files{"Data.txt", "LD.txt", "Time.txt", "clock.ops"}));
  EXPECT_FALSE(dir.exists("ReturnMsg.txt"));
}

TEST(Modes, MissingWordsAreUndefinedValuesAndTouchNothing) {
  WorkDir dir;
  writeExample(dir, kShortRun);
  const Files inputs = dir.files();
  EXPECT_EQ(runIn(dir, "clock", nullptr), kExitFailed);
  const std::string tmaxMsg = dir.read("ReturnMsg.txt");
  EXPECT_NE(tmaxMsg.find("tmax"), std::string::npos) << tmaxMsg;
  // With both words missing the message is about modelname, so the name is looked at before tmax.
  EXPECT_EQ(runIn(dir, nullptr, nullptr), kExitFailed);
  const std::string nameMsg = dir.read("ReturnMsg.txt");
  EXPECT_NE(nameMsg.find("modelname"), std::string::npos) << nameMsg;
  // Mode "final" does not excuse missing words: the same mode succeeds in the test above, where
  // both words are given.
  EXPECT_EQ(runIn(dir, nullptr, nullptr, "final"), kExitFailed);
  // One directory can serve all three calls because a missing word fails the run before an input
  // is deleted; the message file is the only addition.
  Files after = inputs;
  after.insert("ReturnMsg.txt");
  EXPECT_EQ(dir.files(), after);
}

TEST(Modes, TmaxMustBeAFiniteNumber) {
  // Besides plain words, the list holds the spellings of infinity and NaN, a number too large for
  // a double (1e999) and a number followed by other text (12 h).
  for (const char* tmax : {"final", "abc", "Inf", "-inf", "NaN", "", "1e999", "12 h"}) {
    // Each value needs its own directory, since the failing run has already deleted Settings.txt.
    WorkDir dir;
    writeExample(dir, kShortRun);
    EXPECT_EQ(runIn(dir, "clock", tmax), kExitFailed);
    const std::string msg = dir.read("ReturnMsg.txt");
    EXPECT_NE(msg.find("tmax"), std::string::npos) << msg;
    // These two checks fix the point at which tmax is converted: after Settings.txt has been read
    // and deleted, but before Params.txt is touched.
    EXPECT_FALSE(dir.exists("Settings.txt")) << "the settings were read first";
    EXPECT_TRUE(dir.exists("Params.txt"));
  }
}

TEST(ProcessEntry, ExitStatusesHelpAndTooManyArguments) {
  WorkDir dir;
  writeExample(dir, kShortRun);
  const Files inputs = dir.files();
  struct Case {
    // The word list includes the program name, as in main. It has no closing null pointer, so
    // processEntry must stop at the count it is given.
    std::vector<const char*> argv;
    int status;
    const char* out;
    const char* err;
  };
  // The first row has four words after the program name, one more than the three declared. The
  // other rows stay within the limit and end without a run.
  const Case cases[] = {
      {{"quorvel_99", "a", "b", "c", "d"},
       kExitUsage,
       "",
       "Run-time Error: File: quorvel_99 Line: 1 Column: 1 The function \"quorvel_99\" was called "
       "with more than the declared number of inputs (3).\nusage: quorvel_99 <modelname> <tmax> [<mode>]\n"},
      {{"quorvel_99", "--help"}, kExitOk, "usage: quorvel_99", ""},
      {{"quorvel_99", "-h"}, kExitOk, "usage: quorvel_99", ""},
      {{"quorvel_99", "--version"}, kExitOk, "quorvel_99 ", ""},
      {{"quorvel_99", "clock", "24", "final"}, kExitOk, "", ""},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(processEntry(static_cast<int>(c.argv.size()), c.argv.data(), out, err, dir.path()),
              c.status);
    // Searching backwards from position 0 can match only at the very start, so out is compared as
    // a prefix and the help rows need only the opening of the text. Standard error is compared
    // whole.
    EXPECT_EQ(out.str().rfind(c.out, 0), 0u) << out.str();
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(dir.files(), inputs);
  }
  // The real run comes last because it uses up the inputs that the loop compares against.
  std::ostringstream out, err;
  const char* argv[] = {"quorvel_99", "clock", "24"};
  EXPECT_EQ(processEntry(3, argv, out, err, dir.path()), kExitOk);
  EXPECT_TRUE(dir.exists("Time.txt"));
}

TEST(ReturnMsgFile, MessagesAreWrittenVerbatimOnOneLine) {
  WorkDir dir;
  writeExample(dir, kShortRun);
  // The word holds a percent sign and a backslash followed by the letter n, not a line break. If
  // the message were used as a format string or had its escapes expanded, the exact comparison
  // below would fail.
  EXPECT_EQ(runIn(dir, "clock", "5%s\\n%d"), kExitFailed);
  EXPECT_EQ(dir.read("ReturnMsg.txt"), "tmax \"5%s\\n%d\" is not a finite number of hours.");
  // The failed run deleted Settings.txt, so the inputs are written again; otherwise the next run
  // would stop at the missing file and not at tmax.
  writeExample(dir, kShortRun);
  // Here the word holds a real line break. It becomes a blank, which keeps the message on one
  // line.
  EXPECT_EQ(runIn(dir, "clock", "1\n2"), kExitFailed);
  const std::string msg = dir.read("ReturnMsg.txt");
  EXPECT_EQ(msg.find('\n'), std::string::npos) << msg;
  EXPECT_NE(msg.find("tmax \"1 2\""), std::string::npos) << msg;
}

// One row of the failure table: how the inputs are spoiled, the message, and
// which input files are left afterwards.
struct Failure {
  const char* name;
  // Applied to a directory that already holds the complete example, so a row describes only what
  // differs from a good run.
  std::function<void(const WorkDir&)> spoil;
  const char* message;  // a part of the message
  // ReturnMsg.txt is not listed in the rows; the loop adds it, because each failure here writes
  // it.
  Files left;
};

TEST(FailureTable, MessagesAndTheInputFilesLeft) {
  const Files all = {"Settings.txt", "Params.txt", "States.txt", "LD.txt", "clock.ops"};
  // Builds a spoil function that replaces Settings.txt. Only the pointer is captured, which is
  // enough because the callers pass string literals, and those outlive the table.
  auto settings = [](const char* text) {
    return [text](const WorkDir& d) { d.write("Settings.txt", text); };
  };
  // The files left show how far a run got. Settings.txt goes first, then the ops file is read and
  // kept, then Params.txt, States.txt and LD.txt are used up in that order. A file that fails to
  // parse stays, as with bad LD, whereas wrong value counts and bad solver settings are found only
  // after the reading, when just clock.ops remains of the example.
  const Failure cases[] = {
      {"settings missing", [](const WorkDir& d) { std::filesystem::remove(d.file("Settings.txt")); },
       "File not found.", {"Params.txt", "States.txt", "LD.txt", "clock.ops"}},
      {"ops missing", [](const WorkDir& d) { std::filesystem::remove(d.file("clock.ops")); },
       "File not found.", {"Params.txt", "States.txt", "LD.txt"}},
      {"params missing", [](const WorkDir& d) { std::filesystem::remove(d.file("Params.txt")); },
       "Params.txt", {"States.txt", "LD.txt", "clock.ops"}},
      {"states missing", [](const WorkDir& d) { std::filesystem::remove(d.file("States.txt")); },
       "States.txt", {"LD.txt", "clock.ops"}},
      {"params unreadable", [](const WorkDir& d) {
         // A directory under the expected name exists but cannot be read as a file, which tells
         // this case from a missing file. It also remains afterwards.
         std::filesystem::remove(d.file("Params.txt"));
         std::filesystem::create_directory(d.file("Params.txt"));
       },
       "Params.txt", {"Params.txt", "States.txt", "LD.txt", "clock.ops"}},
      {"solver absent", settings("relt=1e-3\nabst=1e-6\nmaxStep=1\nrefine=1\n"),
       "Undefined value \"ODESolver\"", {"clock.ops"}},
      {"NMax absent", settings("solver=bvp4c\n"), "Undefined value \"NMax\"", {"clock.ops"}},
      {"refine first", settings("solver=ode45\n"), "Undefined value \"refine\"", {"clock.ops"}},
      {"then maxStep", settings("solver=ode45\nrefine=1\n"), "Undefined value \"maxStep\"",
       {"clock.ops"}},
      {"then relt", settings("solver=ode45\nrefine=1\nmaxStep=1\nabst=1\n"),
       "Undefined value \"relt\"", {"clock.ops"}},
      {"then abst", settings("solver=ode45\nrefine=1\nmaxStep=1\nrelt=1\n"),
       "Undefined value \"abst\"", {"clock.ops"}},
      {"unknown method", settings("solver=ODE45\nrefine=1\nmaxStep=1\nrelt=1e-3\nabst=1e-6\n"),
       "Undefined value \"r\"", {"clock.ops"}},
      {"method with a blank", settings("solver=ode45 \nrefine=1\nmaxStep=1\nrelt=1e-3\nabst=1e-6\n"),
       "Undefined value \"r\"", {"clock.ops"}},
      {"solver failure",
       [](const WorkDir& d) { d.write("States.txt", "0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 -1 0 0\n");
                              // The tenth state is -1, and a negative number raised to the power
                              // 4.5 has no real value. The index counts from 0, so p[2] is the
                              // third parameter.
                              std::vector<double> p = qv::testing::readExample().params;
                              p[2] = 4.5;  // P3: y10 < 0 under a non-whole exponent
                              d.write("Params.txt", qv::testing::numbersText(p)); },
       "ode45: integration failed at t = 0", {"clock.ops"}},
      {"bad relt", settings("solver=ode45\nrefine=1\nmaxStep=1\nrelt=abc\nabst=1e-6\n"),
       "relt", {"clock.ops"}},
      {"bad refine", settings("solver=ode23\nrefine=2.5\nmaxStep=1\nrelt=1e-3\nabst=1e-6\n"),
       "refine", {"clock.ops"}},
      {"bad maxStep", settings("solver=ode45\nrefine=1\nmaxStep=-1\nrelt=1e-3\nabst=1e-6\n"),
       "maxStep", {"clock.ops"}},
      {"bad abst", settings("solver=ode45\nrefine=1\nmaxStep=1\nrelt=1e-3\nabst=0\n"),
       "abst", {"clock.ops"}},
      {"too few parameters",
       [](const WorkDir& d) { d.write("Params.txt", "1 2 3\n"); },
       "Params.txt held 3 values; the model needs 50.", {"clock.ops"}},
      {"too many states", [](const WorkDir& d) { d.write("States.txt", "0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0 0 7\n"); },
       "States.txt held 13 values; the model needs 12.", {"clock.ops"}},
      {"bad ops", [](const WorkDir& d) { d.write("clock.ops", "1\n2\n3.5\n"); },
       "clock.ops line 3", {"Params.txt", "States.txt", "LD.txt", "clock.ops"}},
      {"bad pmpt", [](const WorkDir& d) { d.write("clock.pmpt", "3 0 10 2 f\n51 0 10 2 f\n"); },
       "clock.pmpt line 2", {"clock.ops", "clock.pmpt"}},
      {"bad stpt", [](const WorkDir& d) { d.write("clock.stpt", "1 10 2\n"); },
       "clock.stpt line 1", {"clock.ops", "clock.stpt"}},
      {"bad LD", [](const WorkDir& d) { d.write("LD.txt", "0 1\n12\n"); },
       "LD.txt line 2", {"LD.txt", "clock.ops"}},
      {"bad Temp", [](const WorkDir& d) { d.write("Temp.txt", "0 20 12\n"); },
       "Temp.txt", {"Temp.txt", "clock.ops"}},
      {"bvp4c without a seed", settings("solver=bvp4c\nNMax=50\n"), "Time.txt", {"clock.ops"}},
  };
  // Every row gets a fresh directory, since a failed run has usually deleted some inputs.
  for (const auto& c : cases) {
    WorkDir dir;
    writeExample(dir, kShortRun);
    c.spoil(dir);
    EXPECT_EQ(runIn(dir, "clock", "24"), kExitFailed) << c.name;
    const std::string msg = dir.read("ReturnMsg.txt");
    EXPECT_NE(msg.find(c.message), std::string::npos) << c.name << ": " << msg;
    EXPECT_EQ(msg.find('\n'), std::string::npos) << c.name;
    Files left = c.left;
    left.insert("ReturnMsg.txt");
    EXPECT_EQ(dir.files(), left) << c.name << ": " << msg;
  }
  (void)all;
}

// A result file that cannot be replaced (a directory) fails the run before
// any file is put in place: the earlier files stay as they were.
TEST(FailureTable, AResultFileThatCannotBeReplacedLeavesTheFilesBeforeItAsTheyWere) {
  WorkDir dir;
  writeExample(dir, kShortRun);
  dir.write("Time.txt", "earlier\n");
  // A file cannot be renamed over a directory, so this blocks one result while Time.txt could
  // still be replaced. Its old content shows whether anything was put in place too early.
  std::filesystem::create_directory(dir.file("Data.txt"));
  EXPECT_EQ(runIn(dir, "clock", "24"), kExitFailed);
  EXPECT_NE(dir.read("ReturnMsg.txt").find("Data.txt"), std::string::npos) << dir.read("ReturnMsg.txt");
  EXPECT_EQ(dir.read("Time.txt"), "earlier\n");
  EXPECT_FALSE(dir.exists("Time.txt.tmp") || dir.exists("Data.txt.tmp"));
  EXPECT_FALSE(dir.exists("LD.txt")) << "written after Data.txt";
}

// All parameters 0 make every derivative 0, so the steps are exactly MaxStep
// and every value in the result files is known in advance.
void writeGolden(const WorkDir& dir) {
  // Steps of one hour with refine=2 give a row every half hour: tmax 3 yields the seven times 0,
  // 0.5, 1, 1.5, 2, 2.5 and 3.
  dir.write("Settings.txt", "solver=ode45\nrelt=1e-3\nabst=1e-6\nmaxStep=1\nrefine=2\n");
  std::string zeros;
  for (int k = 0; k < 50; ++k) zeros += "0\n";
  dir.write("Params.txt", zeros);
  dir.write("States.txt", "0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5");
  // Four codes on one line give the four columns of Data.txt. The carriage return checks that such
  // line ends are accepted.
  dir.write("g.ops", "1 26 40 25\r\n");
  // Each line is a time and the value that holds from then on. With half-hour rows, 1 covers 0 to
  // 1, 0 covers 1.5 and 2, and 1 returns at 2.5.
  dir.write("LD.txt", "0 1\n1.5 0\n2.5 1\n");
  // The pairs are (0, 20), (2, NaN) and (2.75, -Inf), all on one line. The last change falls
  // between two rows, so it first shows at 3.
  dir.write("Temp.txt", "0 20 2 NaN 2.75 -Inf");
  dir.write("Vern.txt", "a\r\nb");
  // Both lines act on parameter 2, which starts at 0. It is 7 from 0.5 and doubled to 14 from 1.
  // At 2 the first line ends, and twice 0 is 0 again.
  dir.write("g.pmpt", "2 0.5 2 7 a\n2 1 10 2 f\n");
  // State 1 is set to 0.25 at time 2, not increased by it: the sum would be 0.75.
  dir.write("g.stpt", "1 2 0.25 a\n");
}

TEST(Golden, ResultFilesByteForByte) {
  // Both solvers must give the same bytes, because with zero derivatives the choice of method
  // cannot change a value.
  for (const char* solver : {"ode45", "ode23"}) {
    WorkDir dir;
    writeGolden(dir);
    if (std::string(solver) == "ode23")
      dir.write("Settings.txt", "solver=ode23\nrelt=1e-3\nabst=1e-6\nmaxStep=1\nrefine=2\n");
    ASSERT_EQ(runIn(dir, "g", "3"), kExitOk) << dir.read("ReturnMsg.txt");
    EXPECT_EQ(dir.files(), (Files{"Data.txt", "LD.txt", "ParamVals.txt", "Temp.txt", "Time.txt",
                                  "Vern.txt", "g.ops", "g.pmpt", "g.stpt"}));
    EXPECT_EQ(dir.read("Time.txt"),
              "0.000000\n0.500000\n1.000000\n1.500000\n2.000000\n2.500000\n3.000000\n");
    const std::string before = "0.500000\t0.000000\t0.000000\t0.500000\t\n";
    const std::string after = "0.250000\t0.000000\t0.000000\t0.500000\t\n";
    // Five rows carry the old value, those for 0 to 2. The row at the time of the change still
    // shows 0.5, and 0.25 starts with the row at 2.5.
    EXPECT_EQ(dir.read("Data.txt"), before + before + before + before + before + after + after);
    EXPECT_EQ(dir.read("LD.txt"),
              "1.000000\t\n1.000000\t\n1.000000\t\n0.000000\t\n0.000000\t\n1.000000\t\n1.000000\t\n");
    // NaN and -Inf are written as words, without the six decimals that numbers get.
    EXPECT_EQ(dir.read("Temp.txt"),
              "20.000000\n20.000000\n20.000000\n20.000000\nNaN\nNaN\n-Inf\n");
    // Vern.txt comes back unchanged, with its carriage return and without a line end being added.
    EXPECT_EQ(dir.read("Vern.txt"), "a\r\nb");
    // After a first line of 2.000000 comes one value per row of Time.txt: 0, 7, 14, 14, 0, 0, 0.
    EXPECT_EQ(dir.read("ParamVals.txt"),
              "2.000000\t\n0.000000\t\n7.000000\t\n14.000000\t\n14.000000\t\n0.000000\t\n"
              "0.000000\t\n0.000000\t\n");
  }
}

TEST(Golden, NoRowsStillCreatesTheFiles) {
  WorkDir dir;
  writeGolden(dir);
  dir.write("g.ops", "");
  dir.write("g.stpt", "1 0 1 a\n");  // one perturbation at 0 and tmax 0: no segment
  ASSERT_EQ(runIn(dir, "g", "0"), kExitOk) << dir.read("ReturnMsg.txt");
  EXPECT_EQ(dir.read("Time.txt"), "");
  EXPECT_EQ(dir.read("Data.txt"), "");
  // The first line does not depend on there being any rows, so it is all that the file holds here.
  EXPECT_EQ(dir.read("ParamVals.txt"), "2.000000\t\n");
}

TEST(Golden, RowsWithoutOutputCodesAreEmptyLines) {
  WorkDir dir;
  writeGolden(dir);
  // One blank line gives an ops file without codes. The run still has its seven times, and each
  // becomes a bare line end without a tab.
  dir.write("g.ops", "\n");
  ASSERT_EQ(runIn(dir, "g", "3"), kExitOk) << dir.read("ReturnMsg.txt");
  EXPECT_EQ(dir.read("Data.txt"), "\n\n\n\n\n\n\n");
}

TEST(Golden, NegativeTmaxIntegratesBackwards) {
  WorkDir dir;
  writeGolden(dir);
  // The state change is at time 2, which lies outside a run from 0 to -2.
  std::filesystem::remove(dir.file("g.stpt"));
  ASSERT_EQ(runIn(dir, "g", "-2"), kExitOk) << dir.read("ReturnMsg.txt");
  EXPECT_EQ(dir.read("Time.txt"), "0.000000\n-0.500000\n-1.000000\n-1.500000\n-2.000000\n");
}

TEST(Golden, LightScheduleOfTimesOnlyIsNoSchedule) {
  WorkDir dir;
  writeGolden(dir);
  dir.write("LD.txt", "0\n12\n");
  ASSERT_EQ(runIn(dir, "g", "3"), kExitOk) << dir.read("ReturnMsg.txt");
  EXPECT_FALSE(dir.exists("LD.txt")) << "read, deleted and not written again";
}

TEST(Golden, TheExampleEntrainsToTheLightDarkCycle) {
  WorkDir dir;
  writeExample(dir, qv::testing::settingsText("ode45", 1e-6, 1e-9));
  ASSERT_EQ(runIn(dir, "clock", "240"), kExitOk) << dir.read("ReturnMsg.txt");
  std::istringstream time(dir.read("Time.txt")), data(dir.read("Data.txt"));
  std::vector<double> t, y1;
  for (double v; time >> v;) t.push_back(v);
  // The first value is read in the loop condition, so the loop ends cleanly at the end of the
  // file. The other eleven follow in the body. If the rows did not have twelve columns, the count
  // would no longer match Time.txt and the size check would fail.
  for (double row[12]; data >> row[0];) {
    for (int k = 1; k < 12; ++k) data >> row[k];
    y1.push_back(row[0]);
  }
  ASSERT_EQ(t.size(), y1.size());
  EXPECT_EQ(t.back(), 240);
  std::vector<double> peaks;
  // A peak is the largest value within six hours either side.
  for (std::size_t i = 0; i < t.size(); ++i) {
    // The first 96 hours are left out so that the rhythm can settle. The upper bound is 240 - 6,
    // which keeps the whole window of six hours inside the run.
    if (t[i] < 96 || t[i] > 234) continue;
    bool isPeak = true;
    // An equal value elsewhere in the window also rules a point out, so one crest cannot be
    // counted twice.
    for (std::size_t j = 0; j < t.size() && isPeak; ++j)
      if (std::abs(t[j] - t[i]) <= 6 && j != i && y1[j] >= y1[i]) isPeak = false;
    if (isPeak) peaks.push_back(t[i]);
  }
  // The range from 96 to 234 spans 138 hours, or 5.75 cycles of 24 hours, so a rhythm locked to
  // the light must show at least five peaks there.
  ASSERT_GE(peaks.size(), 5u);
  for (std::size_t i = 1; i < peaks.size(); ++i) EXPECT_NEAR(peaks[i] - peaks[i - 1], 24, 0.5);
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST(ReturnMsgFile, WhenItCannotBeWrittenTheProcessReportsOnStandardError) {
  qv::testing::WorkDir dir;
  // The directory has no inputs, so the run fails, and the directory named ReturnMsg.txt then
  // blocks the message. With nowhere to put it, processEntry lets the exception out to its caller.
  std::filesystem::create_directory(dir.file("ReturnMsg.txt"));
  const char* argv[] = {"quorvel_99", "clock", "24"};
  std::ostringstream out, err;
  EXPECT_THROW(processEntry(3, argv, out, err, dir.path()), std::exception)
      << "main reports it on standard error with exit status 1";
}

}  // namespace
}  // namespace qv

#include <sys/resource.h>

#include <cstdio>
#include <string_view>

namespace qv {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// A constant instead of a conditional around the test keeps the test body compiled in both builds;
// it is skipped only when run.
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST(ReturnMsgFile, OutOfMemoryIsReportedByTheSameHandler) {
  if (kAddressSanitizer) GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
  qv::testing::WorkDir dir;
  qv::testing::writeExample(dir, qv::testing::settingsText("ode45", 1e-3, 1e-6));
  // Rows are streamed to the files, so a long run no longer fills memory; an
  // input held whole does. In a child process limited to 128 MiB of address
  // space, a Vern.txt of 192 MiB cannot be read.
  {
    // The enclosing block closes the stream, so the whole file is on disk before the child starts.
    // Each line is 1023 letters plus a line end, 1024 bytes, and 192 * 1024 of them make 192 MiB.
    std::ofstream vern(dir.file("Vern.txt"), std::ios::binary);
    const std::string line(1023, 'v');
    for (int k = 0; k < 192 * 1024; ++k) vern << line << '\n';
  }
  // Runs only in the child process, so the limit does not bind the test program. std::exit does
  // not destroy local objects, so the child leaves the directory in place and the parent can read
  // ReturnMsg.txt afterwards.
  const auto runLimited = [&dir] {
    // 1u << 27 is 134217728 bytes, the 128 MiB named above, set as both the soft and the hard
    // limit.
    const rlimit limit{1u << 27, 1u << 27};
    setrlimit(RLIMIT_AS, &limit);
    // EXPECT_EXIT matches what the child writes to standard error, so the text goes there
    // directly. The length is passed because a string_view need not end in a null character.
    const ConsoleWriter err = [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); };
    std::exit(quorvel_99(std::string("clock"), std::string("24"), std::nullopt, dir.path(), std::nullopt, err));
  };
  // ReturnMsg.txt as the front end knows it; the console names the step.
  EXPECT_EXIT(runLimited(), ::testing::ExitedWithCode(kExitFailed),
              "^quorvel_99: Out of memory while reading Vern\\.txt\\.\n$");
  // The file holds the short message only; the program name and the step appear just on the
  // console.
  EXPECT_EQ(dir.read("ReturnMsg.txt"), "Out of memory.");
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// The rows go to temporary files during the run: a run that fails after they
// were opened leaves neither result files nor temporary files, and a run that
// succeeds replaces the result files of an earlier one.
TEST(StreamedResults, NoTemporaryFileIsLeftAndEarlierResultsAreReplaced) {
  using qv::testing::WorkDir;
  {
    WorkDir dir;
    qv::testing::writeExample(dir, kShortRun);
    // A parameter perturbation adds ParamVals.txt to the results, so the file list below also
    // shows that this one was not put in place.
    dir.write("clock.pmpt", "40 1 2 2 f\n");
    std::filesystem::create_directory(dir.file("Data.txt"));
    EXPECT_EQ(runIn(dir, "clock", "24"), kExitFailed);
    EXPECT_EQ(dir.read("ReturnMsg.txt"),
              "Invalid file identifier: could not open " + dir.file("Data.txt") +
                  " for writing (Is a directory).");
    // Found before the first rename: no result file is put in place.
    EXPECT_EQ(dir.files(), (Files{"Data.txt", "ReturnMsg.txt", "clock.ops", "clock.pmpt"}));
  }
  {
    WorkDir dir;
    qv::testing::writeExample(dir, kShortRun);
    // Stands in for the result of an earlier run, which the failing run must leave alone and the
    // later good run must replace.
    dir.write("Time.txt", "an earlier run's times\n");
    dir.write("States.txt", "0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 -1 0 0\n");
    std::vector<double> p = qv::testing::readExample().params;
    p[2] = 4.5;  // the solver fails at t = 0
    dir.write("Params.txt", qv::testing::numbersText(p));
    EXPECT_EQ(runIn(dir, "clock", "24"), kExitFailed);
    // The inputs were used up before the solver failed, so only clock.ops remains of them. LD.txt
    // is gone as an input and was not written as a result.
    EXPECT_EQ(dir.files(), (Files{"ReturnMsg.txt", "Time.txt", "clock.ops"}));
    EXPECT_EQ(dir.read("Time.txt"), "an earlier run's times\n") << "left as it was";
    // Restores the inputs that the failed run deleted and replaces the spoiled states and
    // parameters, so the next run can succeed in the same directory.
    qv::testing::writeExample(dir, kShortRun);
    EXPECT_EQ(runIn(dir, "clock", "24"), kExitOk);
    // The first row, 0.000000 and its line end, is nine characters long, enough to tell the new
    // file from the earlier text.
    EXPECT_EQ(dir.read("Time.txt").substr(0, 9), "0.000000\n");
  }
}

}  // namespace
}  // namespace qv
