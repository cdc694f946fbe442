// Hostile inputs, extreme values and file-system faults. Whatever the working
// directory holds, a run ends: completed, or with one clear line in
// ReturnMsg.txt and exactly the files the failure table leaves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "entry/entry.hpp"
#include "testing/example_inputs.hpp"
#include "testing/work_dir.hpp"

namespace qv {
namespace {

// The example's Params.txt as one line of exact numbers.
std::string exampleParamsText() {
  return qv::testing::numbersText(qv::testing::exampleNumbers("Params.txt"));
}

namespace fs = std::filesystem;
using qv::testing::WorkDir;
using qv::testing::writeExample;
using Files = std::set<std::string>;

const std::string kExampleSettings = qv::testing::settingsText("ode45", 1e-6, 1e-9);
const Files kAllInputs = {"Settings.txt", "Params.txt", "States.txt", "LD.txt", "clock.ops"};

int runIn(const WorkDir& dir, const std::string& tmax, std::optional<std::size_t> ceiling = {}) {
  return quorvel_99(std::string("clock"), tmax, std::nullopt, dir.path(), ceiling);
}

std::string setting(std::string settings, const std::string& key, const std::string& value) {
  const std::size_t at = settings.find(key + "=");
  const std::size_t end = settings.find('\n', at);
  return settings.replace(at, end - at, key + "=" + value);
}

// The example's Settings.txt with one key changed.
std::string exampleWith(const std::string& key, const std::string& value) {
  return setting(kExampleSettings, key, value);
}

Files with(Files files, std::initializer_list<const char*> more) {
  for (const char* f : more) files.insert(f);
  return files;
}

// True when every byte of the message is printable ASCII or part of valid
// UTF-8 text (the messages here quote only ASCII and \xNN escapes).
bool isOneCleanLine(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c >= 0x7f) return false;
  return true;
}

// One hostile working directory: how the example is spoiled, the tmax, what
// the message must hold (empty: the run completes) and the files left.
struct Hostile {
  const char* name;
  std::function<void(const WorkDir&)> spoil;
  const char* tmax;
  std::string message;
  Files left;
};

void expectOutcome(const Hostile& c, std::optional<std::size_t> ceiling = {}) {
  WorkDir dir;
  writeExample(dir, kExampleSettings);
  c.spoil(dir);
  const int rc = runIn(dir, c.tmax, ceiling);
  if (c.message.empty()) {
    EXPECT_EQ(rc, kExitOk) << c.name << ": " << dir.read("ReturnMsg.txt");
  } else {
    EXPECT_EQ(rc, kExitFailed) << c.name;
    const std::string msg = dir.read("ReturnMsg.txt");
    EXPECT_NE(msg.find(c.message), std::string::npos) << c.name << ": " << msg;
    EXPECT_TRUE(isOneCleanLine(msg)) << c.name << ": " << msg;
  }
  EXPECT_EQ(dir.files(), c.left) << c.name;
}

auto settings(std::string text) {
  return [text](const WorkDir& d) { d.write("Settings.txt", text); };
}
auto file(const char* name, std::string text) {
  return [name, text](const WorkDir& d) { d.write(name, text); };
}
const Files kFailedAfterReading = {"clock.ops", "ReturnMsg.txt"};
const Files kCompleted = {"Time.txt", "Data.txt", "LD.txt", "clock.ops"};

// Settings that ask for an absurd amount of work used to run until memory was
// exhausted; they are refused before the solve, naming the settings and the
// count of rows they need.
TEST(RunsWithoutEnd, SettingsThatMustPassTheRowCeilingAreRefusedBeforeTheSolve) {
  const Hostile cases[] = {
      {"maxStep 1e-20", settings(exampleWith("maxStep", "1e-20")), "240",
       "Settings.txt: maxStep 1e-20 with refine 1 over 240 h needs at least 2.4e+22 rows; a run "
       "may record at most 10000000.",
       kFailedAfterReading},
      {"maxStep 1e-300", settings(exampleWith("maxStep", "1e-300")), "240",
       "maxStep 1e-300 with refine 1 over 240 h needs at least 2.4e+302 rows", kFailedAfterReading},
      {"refine 1e9", settings(exampleWith("refine", "1e9")), "240",
       "maxStep 1 with refine 1e+09 over 240 h needs at least 2.4e+11 rows", kFailedAfterReading},
      {"tmax 1e300", [](const WorkDir&) {}, "1e300",
       "maxStep 1 with refine 1 over 1e+300 h needs at least 1e+300 rows", kFailedAfterReading},
      {"a state perturbation at -1e17", file("clock.stpt", "1 -1e17 1 a\n"), "240",
       "over 1e+17 h needs at least 1e+17 rows", with(kFailedAfterReading, {"clock.stpt"})},
  };
  for (const auto& c : cases) expectOutcome(c);
}

// Integrated backwards the example runs into a pole of a rate term. ode45 and
// ode23 kept accepting ever smaller steps until memory ran out; now the row
// that would pass the ceiling ends the run naming the ceiling, the method and
// the time reached. The other methods fail on their own tests first.
TEST(RunsWithoutEnd, TheBackwardRunIntoThePoleEndsWithAReasonForEveryMethod) {
  for (const char* method : {"ode45", "ode23", "ode113", "ode15s", "ode23s", "ode23t", "ode23tb"}) {
    WorkDir dir;
    writeExample(dir, exampleWith("solver", method));
    EXPECT_EQ(runIn(dir, "-1", 20000), kExitFailed) << method;
    const std::string msg = dir.read("ReturnMsg.txt");
    EXPECT_EQ(msg.rfind(std::string(method) + ": ", 0), 0u) << msg;
    if (std::string(method) == "ode45" || std::string(method) == "ode23") {
      EXPECT_NE(msg.find("would record more than 20000 rows, the most a run may record; it was "
                         "stopped at t = -0.5"),
                std::string::npos)
          << msg;
    } else {
      EXPECT_NE(msg.find("integration failed at t = -0.5"), std::string::npos) << msg;
    }
    EXPECT_EQ(dir.files(), kFailedAfterReading) << method;
  }
}

// The tables were sized and zero-filled from tmax alone: a steady state over
// tmax 1e7 (two rows) took gigabytes, 1e8 failed, and beyond about 9e18 the
// conversion to a row count was undefined. A steady state lets one step span
// the run.
TEST(Preallocation, ALongTmaxWithFewRowsCompletes) {
  // With all states 0 and the four sources (P1, P23, P47, P48) 0, nothing changes.
  std::istringstream in(exampleParamsText());
  std::string params, w;
  for (int k = 1; in >> w; ++k) params += (k == 1 || k == 23 || k == 47 || k == 48 ? "0" : w) + " ";
  for (const char* tmax : {"1e7", "1e8", "1e19", "1e300"}) {
    WorkDir dir;
    writeExample(dir, exampleWith("maxStep", "Inf"));
    dir.write("Params.txt", params);
    dir.write("States.txt", "0 0 0 0 0 0 0 0 0 0 0 0\n");
    ASSERT_EQ(runIn(dir, tmax), kExitOk) << tmax << ": " << dir.read("ReturnMsg.txt");
    const std::string time = dir.read("Time.txt");
    EXPECT_EQ(std::count(time.begin(), time.end(), '\n'), 2) << tmax;
  }
}

// A step that cannot move t (t = -1e17, where doubles are 16 apart, with a
// MaxStep of 1) was accepted with t unchanged and its row appended for ever.
// With the row count in bounds (one segment of 4096 h) the solver refuses it.
TEST(RunsWithoutEnd, AStepBelowTheResolutionOfTIsRefused) {
  for (const char* method : {"ode45", "ode23", "ode113", "ode15s", "ode23s", "ode23t", "ode23tb"}) {
    WorkDir dir;
    writeExample(dir, exampleWith("solver", method));
    dir.write("clock.stpt", "1 -1e17 1 a\n1 -99999999999995904 1 a\n");
    EXPECT_EQ(runIn(dir, "-1e17"), kExitFailed) << method;
    const std::string msg = dir.read("ReturnMsg.txt");
    EXPECT_NE(msg.find(std::string(method) + ": integration failed at t = -1e+17: the step is below "
                                             "the resolution of t at this time: MaxStep = 1 "),
              std::string::npos)
        << msg;
  }
}

// A NaN state-perturbation time gave exit 0 and empty result files (the
// segment table came out empty); an infinite one failed without naming the
// file. Both are errors at read, as is a NaN on or off time of a parameter
// perturbation; infinite on and off times mean "for ever" and stay allowed.
TEST(PerturbationTimes, ThatAreNotNumbersAreErrorsAtRead) {
  const Files stpt = with(kFailedAfterReading, {"clock.stpt"});
  const Files pmpt = with(kFailedAfterReading, {"clock.pmpt"});
  const Hostile cases[] = {
      {"stpt NaN", file("clock.stpt", "2 12 0.5 f\n1 NaN 0.5 f\n"), "24",
       "clock.stpt line 2: the perturbation time NaN is not a finite number of hours.", stpt},
      {"stpt Inf", file("clock.stpt", "1 inf 0.5 f\n"), "24",
       "clock.stpt line 1: the perturbation time Inf is not a finite number of hours.", stpt},
      {"stpt -Inf", file("clock.stpt", "1 -Inf 0.5 f\n"), "24",
       "clock.stpt line 1: the perturbation time -Inf is not a finite number of hours.", stpt},
      {"pmpt on NaN", file("clock.pmpt", "3 nan 10 2 f\n"), "24",
       "clock.pmpt line 1: the on time NaN is not a number of hours", pmpt},
      {"pmpt off NaN", file("clock.pmpt", "3 0 10 2 f\n\n3 0 NaN 2 f\n"), "24",
       "clock.pmpt line 3: the off time NaN is not a number of hours", pmpt},
      {"pmpt for ever", file("clock.pmpt", "3 -inf inf 2 f\n4 5 -Inf 0.5 a\n"), "24", "",
       with(kCompleted, {"ParamVals.txt", "clock.pmpt"})},
  };
  for (const auto& c : cases) expectOutcome(c);
}

// Text quoted from an input was copied raw: a NUL cut ReturnMsg.txt in the
// middle of the quote, and control bytes or invalid UTF-8 reached it.
TEST(Messages, QuotedInputIsEscapedSoTheMessageIsOneWholeLine) {
  using namespace std::string_literals;
  const Files ops = {"Params.txt", "States.txt", "LD.txt", "clock.ops", "ReturnMsg.txt"};
  const Hostile cases[] = {
      {"NUL in the output codes", file("clock.ops", "1\n2\n3\0zz\n"s), "24",
       "clock.ops line 3: \"3\\x00zz\" is not an integer", ops},
      {"escape and bell", file("clock.ops", "1\n\x1b[2J\a\n"), "24",
       "clock.ops line 2: \"\\x1B[2J\\x07\" is not an integer", ops},
      {"invalid UTF-8", file("clock.ops", "\xff\xfe\xc3\n"), "24",
       "clock.ops line 1: \"\\xFF\\xFE\\xC3\" is not an integer", ops},
      {"NUL in the solver name", settings(exampleWith("solver", "ode\0"s "45")), "24",
       "the solver \"ode\\x0045\" named in Settings.txt", kFailedAfterReading},
      {"control bytes in a record", file("clock.stpt", "1 2\x01 3 a\n"), "24",
       "clock.stpt line 1: field 2 (\"2\\x01\") is not a number",
       with(kFailedAfterReading, {"clock.stpt"})},
  };
  for (const auto& c : cases) expectOutcome(c);
  // Valid UTF-8 is kept as it is.
  WorkDir dir;
  writeExample(dir, kExampleSettings);
  dir.write("clock.ops", "1 \xc3\xa9t\xc3\xa9\n");
  EXPECT_EQ(runIn(dir, "24"), kExitFailed);
  EXPECT_NE(dir.read("ReturnMsg.txt").find("\"\xc3\xa9t\xc3\xa9\""), std::string::npos)
      << dir.read("ReturnMsg.txt");
}

// Inputs whose cost grew out of proportion: a million extra numbers in
// Params.txt were copied at every evaluation, and every segment start scanned
// every state-perturbation record, and every evaluation every parameter
// record. They complete, with the results of the inputs without the excess.
TEST(Cost, HugeInputsCompleteWithTheSameResults) {
  WorkDir plain;
  writeExample(plain, kExampleSettings);
  ASSERT_EQ(runIn(plain, "240"), kExitOk);
  WorkDir dir;
  writeExample(dir, kExampleSettings);
  std::string params = exampleParamsText();
  params.reserve(params.size() + 4000000);
  for (int k = 0; k < 1000000; ++k) params += "0.5 ";
  dir.write("Params.txt", params);
  ASSERT_EQ(runIn(dir, "240"), kExitOk) << dir.read("ReturnMsg.txt");
  EXPECT_EQ(dir.read("Data.txt"), plain.read("Data.txt"));
  EXPECT_EQ(dir.read("Time.txt"), plain.read("Time.txt"));
}

TEST(Cost, AHundredThousandPerturbationsOfEachKindComplete) {
  std::string stpt, pmpt;
  char line[96];
  for (int k = 0; k < 100000; ++k) {
    std::snprintf(line, sizeof line, "%d %.4f 1.0001 f\n", 1 + k % 12, 0.0024 * (k + 1));
    stpt += line;
    std::snprintf(line, sizeof line, "%d %.4f %.4f 1.0001 f\n", 1 + k % 50, 0.0024 * k, 0.0024 * k + 0.0012);
    pmpt += line;
  }
  WorkDir dir;
  writeExample(dir, kExampleSettings);
  dir.write("clock.stpt", stpt);
  dir.write("clock.pmpt", pmpt);
  ASSERT_EQ(runIn(dir, "240"), kExitOk) << dir.read("ReturnMsg.txt");
  const std::string time = dir.read("Time.txt");
  EXPECT_GT(std::count(time.begin(), time.end(), '\n'), 100000);
}

// Extreme values: each ends in a completed run or one clear line.
TEST(ExtremeValues, EachEndsCompletedOrWithAClearMessage) {
  const auto params = [](int k, const char* v) {
    return [k, v](const WorkDir& d) {
      std::istringstream in(exampleParamsText());
      std::string p, w;
      for (int i = 0; in >> w; ++i) p += (i == k ? std::string(v) : w) + " ";
      d.write("Params.txt", p);
    };
  };
  const std::string notFinite = "ode45: integration failed at t = 0: the derivative is not finite";
  const Hostile cases[] = {
      {"NaN parameter", params(0, "NaN"), "240", notFinite, kFailedAfterReading},
      {"Inf parameter", params(7, "Inf"), "240", notFinite, kFailedAfterReading},
      {"-Inf parameter", params(7, "-Inf"), "240", notFinite, kFailedAfterReading},
      {"NaN state", file("States.txt", "NaN 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0 0"), "240",
       notFinite, kFailedAfterReading},
      {"Inf state", file("States.txt", "0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 Inf 0 0"), "240",
       notFinite, kFailedAfterReading},
      {"tolerances 1e-300", settings(setting(exampleWith("relt", "1e-300"), "abst", "1e-300")), "24",
       "", kCompleted},
      {"tolerances 1e300", settings(setting(exampleWith("relt", "1e300"), "abst", "1e300")), "240",
       "ode45: integration failed at t = ", kFailedAfterReading},
      {"MaxStep 1e-300", settings(exampleWith("maxStep", "1e-300")), "240",
       "needs at least 2.4e+302 rows", kFailedAfterReading},
      {"MaxStep 1e-300, ode23t", settings(setting(exampleWith("maxStep", "1e-300"), "solver", "ode23t")),
       "240", "needs at least 2.4e+302 rows", kFailedAfterReading},
      {"tmax 1e300", [](const WorkDir&) {}, "1e300", "over 1e+300 h", kFailedAfterReading},
      {"a million-line LD.txt",
       [](const WorkDir& d) {
         std::string ld;
         ld.reserve(16000000);
         char line[40];
         for (int k = 0; k < 1000000; ++k) {
           std::snprintf(line, sizeof line, "%.5f %d\n", k * 0.00024, (k / 50000) % 2);
           ld += line;
         }
         d.write("LD.txt", ld);
       },
       "240", "", kCompleted},
  };
  for (const auto& c : cases) expectOutcome(c);
}

// Limit-cycle searches whose first mesh would pass the solver's ceiling (a
// seed of too many rows, or light that switches 100,000 times a day, with
// NMax 1000000) used to run out of memory; they are refused before the solve
// with one line naming the count and the ceiling, and the seed is kept.
TEST(LimitCycleSearch, AFirstMeshAboveTheCeilingIsRefusedWithTheSeedKept) {
  const auto seedText = [](int rows, std::string& time, std::string& data) {
    std::string row;
    for (int j = 0; j < 12; ++j) row += j < 10 ? "0.500000\t" : "0.000000\t";
    row += "\n";
    char buf[32];
    for (int k = 0; k < rows; ++k) {
      std::snprintf(buf, sizeof buf, "%f\n", 24.0 * k / (rows - 1));
      time += buf;
      data += row;
    }
  };
  struct Case {
    const char* name;
    int rows;
    int switchesPerDay;
    const char* message;
  };
  const Case cases[] = {
      {"100,001 rows", 100001, 2,
       "Data.txt: the seed holds 100001 rows; the limit-cycle search takes at most 100000 mesh "
       "points."},
      {"100,000 light switches a day", 3, 100000,
       "Time.txt: the seed's 3 times and the switch times of the light or the parameters inside "
       "its span make a first mesh of 100001 points; the limit-cycle search takes at most 100000 "
       "mesh points."},
  };
  for (const Case& c : cases) {
    WorkDir dir;
    writeExample(dir, "solver=bvp4c\nNMax=1000000\n");
    std::string ld;
    char line[40];
    for (int k = 0; k < c.switchesPerDay; ++k) {
      std::snprintf(line, sizeof line, "%.9f %d\n", 24.0 * k / c.switchesPerDay, (k + 1) % 2);
      ld += line;
    }
    dir.write("LD.txt", ld);
    std::string time, data;
    seedText(c.rows, time, data);
    dir.write("Time.txt", time);
    dir.write("Data.txt", data);
    EXPECT_EQ(runIn(dir, "24"), kExitFailed) << c.name;
    const std::string msg = dir.read("ReturnMsg.txt");
    EXPECT_EQ(msg, c.message) << c.name;
    EXPECT_EQ(dir.read("Time.txt"), time) << c.name;
    EXPECT_EQ(dir.read("Data.txt"), data) << c.name;
    EXPECT_EQ(dir.files(), (Files{"Time.txt", "Data.txt", "ReturnMsg.txt", "clock.ops"})) << c.name;
  }
}

TEST(ExtremeValues, AHundredMegabyteVernTxtIsHandedBack) {
  WorkDir dir;
  writeExample(dir, kExampleSettings);
  const std::string line = std::string(99, 'v') + "\n";
  {
    std::ofstream out(dir.file("Vern.txt"), std::ios::binary);
    for (int k = 0; k < 1000000; ++k) out << line;
  }
  ASSERT_EQ(runIn(dir, "24"), kExitOk) << dir.read("ReturnMsg.txt");
  EXPECT_EQ(fs::file_size(dir.file("Vern.txt")), 100000000u);
}

// ---------------------------------------------------------------------------
// The program as a process: special files, permissions and full file systems.

// The program of the same build: <build>/entry/quorvel_99 beside this test's
// <build>/tests/.
std::string programPath() {
  if (const char* bin = std::getenv("QV_BINARY_DIR")) return std::string(bin) + "/entry/quorvel_99";
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : (self.parent_path().parent_path() / "entry" / "quorvel_99").string();
}

struct ProcessResult {
  int exitCode = -1;  // -1: killed by a signal (a hang ends by the alarm)
  std::string err;
};

constexpr uid_t kNobody = 65534;

// Runs quorvel_99 clock <tmax> in dir, as the user uid when given, with an
// alarm so that a blocked run fails the test instead of hanging it. Exit code
// 126 means the child could not become uid.
ProcessResult runProgram(const fs::path& dir, const std::string& tmax,
                         std::optional<uid_t> uid = std::nullopt) {
  const std::string program = programPath();
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], 2);
    if (uid && (::setgroups(0, nullptr) != 0 || ::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(126);
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::alarm(60);  // kept across exec
    const char* argv[] = {program.c_str(), "clock", tmax.c_str(), nullptr};
    ::execv(program.c_str(), const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(fds[1]);
  ProcessResult r;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) r.err.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  return r;
}

// The user a permission test runs as: nobody when the tests run as root (who
// ignores permissions), else the tests' own user.
std::optional<uid_t> otherUser() {
  if (::geteuid() == 0) return kNobody;
  return std::nullopt;
}

#define REQUIRE_PROGRAM()                                    \
  if (programPath().empty() || !fs::exists(programPath()))   \
  FAIL() << "quorvel_99 not found at " << programPath() << " (set QV_BINARY_DIR to the build)"

// A required input that is a FIFO blocked in open for ever, one that is a
// link to /dev/zero was read until memory ran out. They are refused without
// reading; optional inputs that are not regular files count as absent.
TEST(SpecialFiles, RequiredInputsThatAreNoRegularFilesAreRefusedWithoutBlocking) {
  REQUIRE_PROGRAM();
  struct Case {
    const char* file;
    Files deleted;  // inputs read and deleted before it
  };
  const Case cases[] = {{"Settings.txt", {}},
                        {"clock.ops", {"Settings.txt"}},
                        {"Params.txt", {"Settings.txt"}},
                        {"States.txt", {"Settings.txt", "Params.txt"}}};
  for (const auto& c : cases) {
    for (const char* kind : {"FIFO", "/dev/zero", "/dev/null"}) {
      WorkDir dir;
      writeExample(dir, kExampleSettings);
      fs::remove(dir.file(c.file));
      if (std::string(kind) == "FIFO") {
        ASSERT_EQ(::mkfifo(dir.file(c.file).c_str(), 0644), 0);
      } else {
        fs::create_symlink(kind, dir.file(c.file));
      }
      const ProcessResult r = runProgram(dir.path(), "24");
      EXPECT_EQ(r.exitCode, kExitFailed) << c.file << " as " << kind << " (-1: it blocked)";
      const std::string msg = dir.read("ReturnMsg.txt");
      EXPECT_NE(msg.find(c.file), std::string::npos) << msg;
      EXPECT_NE(msg.find("not a regular file but a"), std::string::npos) << msg;
      Files left = kAllInputs;
      for (const auto& d : c.deleted) left.erase(d);
      left.insert("ReturnMsg.txt");
      EXPECT_EQ(dir.files(), left) << c.file << " as " << kind;
    }
  }
  for (const char* optional : {"LD.txt", "Temp.txt", "Vern.txt", "clock.pmpt", "clock.stpt"}) {
    WorkDir dir;
    writeExample(dir, kExampleSettings);
    fs::remove(dir.file(optional));
    ASSERT_EQ(::mkfifo(dir.file(optional).c_str(), 0644), 0);
    const ProcessResult r = runProgram(dir.path(), "24");
    EXPECT_EQ(r.exitCode, kExitOk) << optional << ": " << dir.read("ReturnMsg.txt");
    EXPECT_TRUE(fs::is_fifo(dir.file(optional))) << optional << " is left alone";
  }
}

TEST(FileSystem, AWorkingDirectoryThatIsNotWritableReportsOnStandardError) {
  REQUIRE_PROGRAM();
  WorkDir dir;
  writeExample(dir, kExampleSettings);
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const ProcessResult r = runProgram(dir.path(), "24", otherUser());
  fs::permissions(dir.path(), fs::perms::owner_all);
  if (r.exitCode == 126) GTEST_SKIP() << "cannot switch to user " << kNobody;
  EXPECT_EQ(r.exitCode, kExitFailed);
  EXPECT_NE(r.err.find("Could not write"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ReturnMsg.txt"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the run failed with: Could not delete"), std::string::npos) << r.err;
  EXPECT_EQ(dir.files(), kAllInputs);
}

TEST(FileSystem, AnInputThatCannotBeReadIsNamed) {
  REQUIRE_PROGRAM();
  WorkDir dir;
  writeExample(dir, kExampleSettings);
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(dir.file("Params.txt"), fs::perms::none);
  const ProcessResult r = runProgram(dir.path(), "24", otherUser());
  if (r.exitCode == 126) GTEST_SKIP() << "cannot switch to user " << kNobody;
  EXPECT_EQ(r.exitCode, kExitFailed) << r.err;
  EXPECT_EQ(dir.read("ReturnMsg.txt"),
            "Invalid file identifier: could not open Params.txt for reading (Permission denied).");
  EXPECT_EQ(dir.files(), with({"Params.txt", "States.txt", "LD.txt", "clock.ops"}, {"ReturnMsg.txt"}));
}

TEST(FileSystem, AResultFileThatCannotBeCreatedInTheMiddleOfTheWriteOrder) {
  // With a light schedule, Vern.txt and perturbed parameters there are five
  // result files: Time.txt, Data.txt, LD.txt, Vern.txt, ParamVals.txt. One of
  // them is a directory; it is found before any file is put in place, so the
  // earlier files stay as they were: here none (the inputs LD.txt and
  // Vern.txt are consumed when read).
  struct Case {
    const char* blocked;
    Files written;
  };
  const Case cases[] = {{"Data.txt", {}}, {"ParamVals.txt", {}}};
  for (const auto& c : cases) {
    WorkDir dir;
    writeExample(dir, kExampleSettings);
    dir.write("Vern.txt", "vern\n");
    dir.write("clock.pmpt", "3 0 10 2 f\n");
    fs::create_directory(dir.file(c.blocked));
    EXPECT_EQ(runIn(dir, "24"), kExitFailed);
    EXPECT_EQ(dir.read("ReturnMsg.txt"), "Invalid file identifier: could not open " + dir.file(c.blocked) +
                                             " for writing (Is a directory).");
    EXPECT_EQ(dir.files(), with(with(c.written, {c.blocked}), {"clock.ops", "clock.pmpt", "ReturnMsg.txt"}))
        << c.blocked;
  }
}

// A result file that may not be written is not replaced either (as
// ReturnMsg.txt): the run fails naming it before any file is put in place.
TEST(FileSystem, AResultFileThatMayNotBeWrittenIsNotReplaced) {
  REQUIRE_PROGRAM();
  WorkDir dir;
  writeExample(dir, kExampleSettings);
  fs::permissions(dir.path(), fs::perms::all);
  dir.write("Time.txt", "earlier time\n");
  dir.write("Data.txt", "earlier data\n");
  fs::permissions(dir.file("Time.txt"), fs::perms::all);
  fs::permissions(dir.file("Data.txt"), fs::perms::owner_read | fs::perms::others_read);
  const ProcessResult r = runProgram(dir.path(), "24", otherUser());
  if (r.exitCode == 126) GTEST_SKIP() << "cannot switch to user " << kNobody;
  EXPECT_EQ(r.exitCode, kExitFailed) << r.err;
  EXPECT_NE(dir.read("ReturnMsg.txt").find("Data.txt for writing (Permission denied)."), std::string::npos)
      << dir.read("ReturnMsg.txt");
  EXPECT_EQ(dir.read("Time.txt"), "earlier time\n");
  EXPECT_EQ(dir.read("Data.txt"), "earlier data\n");
}

// A link planted at a temporary name is never written through: it is
// removed and the file created in its place, the link's target unchanged
// (here /dev/full, which would fail every write, and a file outside the
// working directory), the results complete.
TEST(FileSystem, ALinkAtATemporaryNameIsNotFollowed) {
  WorkDir outside;
  outside.write("target", "outside\n");
  WorkDir reference;
  writeExample(reference, kExampleSettings);
  reference.write("clock.pmpt", "3 0 10 2 f\n");
  ASSERT_EQ(runIn(reference, "24"), kExitOk);
  for (const char* result : {"Time.txt", "Data.txt", "LD.txt", "ParamVals.txt"}) {
    for (const std::string& target : {std::string("/dev/full"), outside.file("target")}) {
      if (!fs::exists(target)) continue;
      WorkDir dir;
      writeExample(dir, kExampleSettings);
      dir.write("clock.pmpt", "3 0 10 2 f\n");
      fs::create_symlink(target, dir.file(std::string(result) + ".tmp"));
      EXPECT_EQ(runIn(dir, "24"), kExitOk) << result << " -> " << target;
      EXPECT_EQ(outside.read("target"), "outside\n") << result;
      for (const char* name : {"Time.txt", "Data.txt", "LD.txt", "ParamVals.txt"})
        EXPECT_TRUE(dir.read(name) == reference.read(name)) << result << " -> " << target << ": " << name;
      EXPECT_FALSE(fs::is_symlink(dir.file(result))) << result;
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file(std::string(result) + ".tmp")))) << result;
    }
  }
}

// A result file whose temporary file cannot be created (a directory in its
// place): the run fails before any row, the message names the path that
// could not be opened and why, and no result or temporary file is left.
TEST(FileSystem, ATemporaryResultFileThatCannotBeCreatedIsReported) {
  for (const char* result : {"Time.txt", "Data.txt", "LD.txt"}) {
    WorkDir dir;
    writeExample(dir, kExampleSettings);
    const std::string blocked = std::string(result) + ".tmp";
    fs::create_directory(dir.file(blocked));
    EXPECT_EQ(runIn(dir, "24"), kExitFailed) << result;
    EXPECT_EQ(dir.read("ReturnMsg.txt"),
              "Invalid file identifier: could not open " + dir.file(blocked) + " for writing (Is a directory).")
        << result;
    EXPECT_EQ(dir.files(), (Files{blocked, "ReturnMsg.txt", "clock.ops"})) << result;
  }
}

TEST(FileSystem, AReturnMsgTxtThatCannotBeWrittenSendsTheReasonToStandardError) {
  REQUIRE_PROGRAM();
  {
    WorkDir dir;
    writeExample(dir, exampleWith("maxStep", "1e-20"));
    fs::create_directory(dir.file("ReturnMsg.txt"));
    const ProcessResult r = runProgram(dir.path(), "24");
    EXPECT_EQ(r.exitCode, kExitFailed);
    EXPECT_NE(r.err.find("Could not write ReturnMsg.txt"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the run failed with: Settings.txt: maxStep 1e-20"), std::string::npos) << r.err;
  }
  {
    WorkDir dir;
    writeExample(dir, exampleWith("maxStep", "1e-20"));
    fs::permissions(dir.path(), fs::perms::all);
    dir.write("ReturnMsg.txt", "earlier message");
    fs::permissions(dir.file("ReturnMsg.txt"), fs::perms::owner_read | fs::perms::others_read);
    const ProcessResult r = runProgram(dir.path(), "24", otherUser());
    if (r.exitCode == 126) GTEST_SKIP() << "cannot switch to user " << kNobody;
    EXPECT_EQ(r.exitCode, kExitFailed);
    EXPECT_NE(r.err.find("the run failed with: Settings.txt: maxStep 1e-20"), std::string::npos) << r.err;
    EXPECT_EQ(dir.read("ReturnMsg.txt"), "earlier message") << "a read-only message is not replaced";
  }
}

// A small full file system (a tmpfs of 64 KiB, mounted in a private mount
// namespace of a child process): the result files cannot be written. The run
// fails and removes its temporary files; ReturnMsg.txt then holds either the
// whole reason (when the space the run freed lets it be written) or, if it
// cannot be written, its earlier content with the reason on standard error.
// Never an empty or cut ReturnMsg.txt.
bool canMountTmpfs() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    char dir[] = "/tmp/qv_mount_probe_XXXXXX";
    if (!::mkdtemp(dir)) ::_exit(1);
    const bool ok = ::unshare(CLONE_NEWNS) == 0 &&
                    ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                    ::mount("tmpfs", dir, "tmpfs", 0, "size=64k") == 0;
    if (ok) ::umount(dir);
    ::rmdir(dir);
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FileSystem, AFullFileSystemLeavesReturnMsgTxtWholeOrUntouched) {
  REQUIRE_PROGRAM();
  if (!canMountTmpfs()) GTEST_SKIP() << "cannot mount a tmpfs here (needs a private mount namespace)";
  WorkDir dir;
  const auto body = [&dir] {
    auto fail = [](const std::string& why) {
      std::fprintf(stderr, "%s\n", why.c_str());
      std::exit(1);
    };
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") != 0)
      fail("mount failed");
    writeExample(dir, kExampleSettings);
    dir.write("ReturnMsg.txt", "earlier message");
    // Fill what is left.
    const int fd = ::open(dir.file("filler").c_str(), O_WRONLY | O_CREAT, 0644);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, "x", 1) > 0) {
    }
    ::close(fd);
    const ProcessResult r = runProgram(dir.path(), "240");
    if (r.exitCode != kExitFailed) fail("exit " + std::to_string(r.exitCode) + ": " + r.err);
    const std::string msg = dir.read("ReturnMsg.txt");
    const bool reported = msg.rfind("Could not write ", 0) == 0 &&
                          msg.find("No space left on device") != std::string::npos;
    if (!reported) {
      if (msg != "earlier message") fail("ReturnMsg.txt: " + msg);
      if (r.err.find("No space left on device") == std::string::npos ||
          r.err.find("the run failed with: Could not write ") == std::string::npos)
        fail("stderr: " + r.err);
    }
    for (const char* left : {"ReturnMsg.txt.tmp", "Time.txt.tmp", "Data.txt.tmp", "LD.txt.tmp"})
      if (dir.exists(left)) fail(std::string("the temporary file is left: ") + left);
    ::umount(dir.path().c_str());
    std::exit(0);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qv
