// The limit-cycle seed is never lost, and no success is reported beside
// incomplete results: a search that fails for any reason (its first mesh
// over the ceiling by a switch near a seed time, exhausted memory, a signal,
// a ReturnMsg.txt that cannot be written, a full disk) leaves Time.txt and
// Data.txt byte for byte, ends with exit status 1 and one line on standard
// error, and leaves no "Limit cycle found successfully!".
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "entry/entry.hpp"
#include "numeric/bvp/bvp4c.hpp"
#include "numeric/text/number_syntax.hpp"
#include "testing/example_inputs.hpp"
#include "testing/work_dir.hpp"

namespace qv {
namespace {

using qv::testing::WorkDir;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizer = true;
#else
constexpr bool kSanitizer = false;
#endif

int runIn(const WorkDir& dir, std::string* err = nullptr, const char* tmax = "24") {
  return quorvel_99(std::string("clock"), std::string(tmax), std::nullopt, dir.path(), std::nullopt,
                    [err](std::string_view s) {
                      if (err) *err += s;
                    });
}

// The example's settled last day (a cycle found by the search itself),
// linearly interpolated onto `points` equally spaced times over 0..24: a
// smooth seed of any size, in the result-file format.
struct Seed {
  std::string time, data;
};
const Seed& settledDay() {
  static const Seed seed = [] {
    WorkDir ten;
    qv::testing::writeExample(ten, qv::testing::settingsText("ode45", 1e-6, 1e-9));
    ten.write("clock.stpt", "1 216 0 +\n");
    EXPECT_EQ(runIn(ten, nullptr, "240"), kExitOk);
    const std::vector<double> t = numeric::sscanf(ten.read("Time.txt"), "%f");
    const std::vector<double> d = numeric::sscanf(ten.read("Data.txt"), "%f");
    Seed s;
    char buf[64];
    for (std::size_t k = 0; k < t.size(); ++k) {
      if (t[k] < 216) continue;
      std::snprintf(buf, sizeof buf, "%f\n", t[k] - 216);
      s.time += buf;
      for (int j = 0; j < 12; ++j) {
        std::snprintf(buf, sizeof buf, "%f\t", d[12 * k + static_cast<std::size_t>(j)]);
        s.data += buf;
      }
      s.data += "\n";
    }
    return s;
  }();
  return seed;
}

Seed smoothSeed(std::size_t points) {
  const std::vector<double> t = numeric::sscanf(settledDay().time, "%f");
  const std::vector<double> d = numeric::sscanf(settledDay().data, "%f");
  Seed s;
  s.time.reserve(points * 12);
  s.data.reserve(points * 120);
  char buf[64];
  std::size_t j = 0;
  for (std::size_t k = 0; k < points; ++k) {
    const double x = 24.0 * static_cast<double>(k) / static_cast<double>(points - 1);
    while (j + 2 < t.size() && t[j + 1] <= x) ++j;
    const double w = (x - t[j]) / (t[j + 1] - t[j]);
    std::snprintf(buf, sizeof buf, "%f\n", x);
    s.time += buf;
    for (std::size_t c = 0; c < 12; ++c) {
      std::snprintf(buf, sizeof buf, "%f\t", (1 - w) * d[12 * j + c] + w * d[12 * (j + 1) + c]);
      s.data += buf;
    }
    s.data += "\n";
  }
  return s;
}

// The example's inputs for a search under 12:12 light, with the seed.
void writeSearch(const WorkDir& dir, const Seed& seed, const std::string& ld = "0 1\n12 0\n") {
  qv::testing::writeExample(dir, "solver=bvp4c\nNMax=2000\n");
  dir.write("LD.txt", ld);
  dir.write("Time.txt", seed.time);
  dir.write("Data.txt", seed.data);
}

void expectSeedKept(const WorkDir& dir, const Seed& seed, const std::string& name) {
  EXPECT_TRUE(dir.read("Time.txt") == seed.time) << name << ": Time.txt as it was";
  EXPECT_TRUE(dir.read("Data.txt") == seed.data) << name << ": Data.txt as it was";
  EXPECT_FALSE(dir.exists("Time.txt.tmp") || dir.exists("Data.txt.tmp")) << name << ": no temporary file";
}

// A light switch between 1e-9 and 1e-6 of the span from a seed time: the
// solver adds it to the first mesh (it snaps only within 1e-9), so a seed at
// the mesh ceiling is refused by the search's check, which counts as the
// solver does, before the solve, the seed kept. (The check counted with its
// own 1e-6 snap and let the seed through to the solver's ceiling, by then
// deleted.)
TEST(SeedKept, ASwitchNearASeedTimeCountsAsTheSolverCountsIt) {
  const std::size_t n = numeric::kBvpMaxMeshPoints;
  const Seed seed = smoothSeed(n);
  const double step = 24.0 / static_cast<double>(n - 1);
  for (const double d : {2e-9, 5e-7, 9e-7}) {
    WorkDir dir;
    char ld[96];
    // Times print to six decimals: the switch lies d * span from the seed
    // time nearest it once the times are read.
    const std::vector<double> t = numeric::sscanf(seed.time, "%f");
    const double near = *std::lower_bound(t.begin(), t.end(), 12.0 + 0.5 * step);
    std::snprintf(ld, sizeof ld, "0 1\n%.17g 0\n", near + d * 24);
    writeSearch(dir, seed, ld);
    std::string err;
    EXPECT_EQ(runIn(dir, &err), kExitFailed) << d;
    EXPECT_NE(dir.read("ReturnMsg.txt").find("make a first mesh of 100001 points"), std::string::npos)
        << d << ": " << dir.read("ReturnMsg.txt");
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    expectSeedKept(dir, seed, "switch " + std::to_string(d));
  }
}

// "Out of memory." in a child limited in address space: the seed stays.
TEST(SeedKept, OutOfMemoryLeavesTheSeed) {
  if (kSanitizer) GTEST_SKIP() << "the sanitizers reserve more address space than the limits";
  const Seed seed = smoothSeed(99999);
  for (const rlim_t mb : {600, 200}) {
    WorkDir dir;
    writeSearch(dir, seed);
    const auto runLimited = [&dir, mb] {
      const rlimit limit{mb << 20, mb << 20};
      setrlimit(RLIMIT_AS, &limit);
      std::exit(runIn(dir));
    };
    EXPECT_EXIT(runLimited(), ::testing::ExitedWithCode(kExitFailed), "") << mb;
    EXPECT_EQ(dir.read("ReturnMsg.txt"), "Out of memory.") << mb;
    expectSeedKept(dir, seed, std::to_string(mb) + " MB");
  }
}

// SIGTERM or SIGINT while the search solves: the process ends, the seed stays.
TEST(SeedKept, ASignalDuringTheSearchLeavesTheSeed) {
  const Seed seed = smoothSeed(99999);
  for (const int sig : {SIGTERM, SIGINT}) {
    WorkDir dir;
    writeSearch(dir, seed);
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(runIn(dir));
    // The inputs are read (Settings.txt is gone) and the seed is being read
    // or solved: the search of this seed takes far longer than the wait.
    for (int k = 0; k < 2000 && dir.exists("Settings.txt"); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(pid, sig);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the search ended before the signal; status " << status;
    expectSeedKept(dir, seed, sig == SIGTERM ? "SIGTERM" : "SIGINT");
    EXPECT_FALSE(dir.exists("ReturnMsg.txt"));
  }
}

// A ReturnMsg.txt that cannot be written (a directory of that name) fails
// the search before any result file replaces the seed.
TEST(SeedKept, AReturnMsgTxtThatCannotBeWrittenLeavesTheSeed) {
  const Seed& seed = settledDay();
  WorkDir dir;
  writeSearch(dir, seed);
  std::filesystem::create_directory(dir.file("ReturnMsg.txt"));
  // The main function throws only when ReturnMsg.txt cannot be written; the
  // process entry prints the one line and exits with 1.
  try {
    runIn(dir);
    ADD_FAILURE() << "the run did not fail";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Could not write"), std::string::npos) << e.what();
  }
  expectSeedKept(dir, seed, "ReturnMsg.txt a directory");
  EXPECT_FALSE(dir.exists("Floquet.txt"));
}

// A result file that a rename cannot replace (a directory: Floquet.txt with
// a file in it, so that it is not taken for one left by an earlier search)
// fails the search before the first rename: the seed stays, exit 1, one line.
TEST(SeedKept, AResultFileThatCannotBeReplacedLeavesTheSeed) {
  const Seed& seed = settledDay();
  for (const char* blocked : {"Floquet.txt"}) {
    WorkDir dir;
    writeSearch(dir, seed);
    std::filesystem::create_directories(dir.file(blocked) + "/x");
    std::string err;
    EXPECT_EQ(runIn(dir, &err), kExitFailed) << blocked;
    EXPECT_EQ(dir.read("ReturnMsg.txt"),
              "Invalid file identifier: could not open " + dir.file(blocked) + " for writing (Is a directory).");
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    expectSeedKept(dir, seed, std::string(blocked) + " a directory");
    EXPECT_FALSE(dir.exists("Floquet.txt.tmp") || dir.exists("LD.txt.tmp"));
  }
}

// A link planted at a temporary name of a search is not followed: the link
// goes, its target outside the working directory is unchanged, and the
// results are those of a search without it.
TEST(SeedKept, ALinkAtATemporaryNameIsNotFollowed) {
  const Seed& seed = settledDay();
  WorkDir reference;
  writeSearch(reference, seed);
  ASSERT_EQ(runIn(reference), kExitOk);
  const char* const results[] = {"Time.txt", "Data.txt", "LD.txt", "Floquet.txt", "ReturnMsg.txt"};
  WorkDir outside;
  for (const char* result : results) {
    outside.write("target", "outside\n");
    WorkDir dir;
    writeSearch(dir, seed);
    std::filesystem::create_symlink(outside.file("target"), dir.file(std::string(result) + ".tmp"));
    EXPECT_EQ(runIn(dir), kExitOk) << result;
    EXPECT_EQ(outside.read("target"), "outside\n") << result;
    for (const char* name : results)
      EXPECT_TRUE(dir.read(name) == reference.read(name)) << result << ": " << name;
    EXPECT_FALSE(std::filesystem::is_symlink(dir.file(result))) << result;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.file(std::string(result) + ".tmp"))))
        << result;
  }
}

// A full disk (a small tmpfs): the result files cannot be written, the seed
// stays, and an earlier "Limit cycle found successfully!" does not outlive
// the failed run.
TEST(SeedKept, AFullDiskLeavesTheSeedAndNoSuccess) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  WorkDir mountPoint;
  if (::mount("tmpfs", mountPoint.path().c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  // Result files larger than the inputs the run deletes.
  const Seed seed = smoothSeed(2000);
  {
    const std::filesystem::path dir = mountPoint.path() / "run";
    std::filesystem::create_directory(dir);
    qv::testing::copyExample(dir);
    const auto write = [&](const std::string& name, const std::string& text) {
      std::FILE* f = std::fopen((dir / name).c_str(), "wb");
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    };
    write("Settings.txt", "solver=bvp4c\nNMax=2000\n");
    write("LD.txt", "0 1\n12 0\n");
    write("Time.txt", seed.time);
    write("Data.txt", seed.data);
    write("ReturnMsg.txt", "Limit cycle found successfully!");
    // Fill what is left.
    std::FILE* fill = std::fopen((dir / "fill").c_str(), "wb");
    const std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), fill) == block.size() && std::fflush(fill) == 0) {
    }
    std::fclose(fill);
    std::string err;
    int status = -1;
    try {
      status = quorvel_99(std::string("clock"), std::string("24"), std::nullopt, dir, std::nullopt,
                          [&err](std::string_view s) { err += s; });
    } catch (const std::runtime_error& e) {
      status = kExitFailed;
      err = std::string("quorvel_99: ") + e.what() + "\n";
    }
    EXPECT_EQ(status, kExitFailed);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    const auto read = [&](const std::string& name) {
      std::ifstream in(dir / name, std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      return s.str();
    };
    EXPECT_TRUE(read("Time.txt") == seed.time);
    EXPECT_TRUE(read("Data.txt") == seed.data);
    EXPECT_NE(read("ReturnMsg.txt"), "Limit cycle found successfully!") << err;
    EXPECT_FALSE(std::filesystem::exists(dir / "Data.txt.tmp"));
  }
  ::umount(mountPoint.path().c_str());
}

}  // namespace
}  // namespace qv
