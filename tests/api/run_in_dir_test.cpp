// runInDir against the program: the same files read, deleted and written, the
// same ReturnMsg.txt, exit status and standard error, for runs that complete,
// fail, do nothing, and cannot write ReturnMsg.txt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "api/quorvel.hpp"
#include "api_cases.hpp"

namespace qv::apitest {
namespace {

// The program run as a process in dir: its exit status and standard error.
quorvel::DirRun process(const WorkDir& dir, const std::string& tmax, const std::string& mode) {
  // The captured text goes beside the working directory, not into it, or contents() would list a
  // file that the library's run does not leave.
  const std::string err = dir.path().parent_path() / (dir.path().filename().string() + ".stderr");
  const pid_t pid = ::fork();
  // The child leaves only by execl or _exit, so it cannot fall back into the tests or flush output
  // buffers copied from the parent; 99 marks a failed chdir, 98 a failed execl.
  if (pid == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(99);
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    ::execl(QV_PROGRAM, QV_PROGRAM, "clock", tmax.c_str(), mode.c_str(), static_cast<char*>(nullptr));
    ::_exit(98);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  quorvel::DirRun out;
  // -1 marks a child that did not exit by itself, such as one ended by a signal; WEXITSTATUS gives
  // 0 to 255, so the two cannot be confused.
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(err, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  out.stderrLine = s.str();
  if (!out.stderrLine.empty() && out.stderrLine.back() == '\n') out.stderrLine.pop_back();
  std::filesystem::remove(err);
  return out;
}

std::map<std::string, std::string> contents(const WorkDir& dir) {
  std::map<std::string, std::string> out;
  // A directory has no bytes to read, so a fixed mark stands for it and the cases with
  // ReturnMsg.txt as a directory compare like the rest.
  for (const std::string& name : dir.files())
    out[name] = std::filesystem::is_directory(dir.path() / name) ? "(a directory)" : dir.read(name);
  return out;
}

TEST(RunInDir, DoesWhatTheProgramDoesThere) {
  std::vector<DirCase> cases = completedCases();
  for (const DirCase& c : failedCases()) cases.push_back(c);
  cases.push_back({"ReturnMsg.txt a directory", [](const WorkDir& d) {
                     qv::testing::writeExample(d, "solver=ode99\n");
                     std::filesystem::create_directory(d.file("ReturnMsg.txt"));
                   }, "24"});
  cases.push_back({"search with ReturnMsg.txt a directory", [](const WorkDir& d) {
                     writeSearch(d, "solver=bvp4c\nNMax=2000\n", true, 216);
                     std::filesystem::create_directory(d.file("ReturnMsg.txt"));
                   }, "24"});
  // "Run" beside "run" checks that both sides treat the letter case of the mode alike.
  for (const char* mode : {"run", "final", "Run"}) {
    for (const DirCase& c : cases) {
      // Each side gets a directory of its own, set up alike, because a run deletes and writes
      // files where it works.
      WorkDir a, b;
      c.setUp(a);
      c.setUp(b);
      const quorvel::DirRun p = process(a, c.tmax, mode);
      const quorvel::DirRun l = quorvel::runInDir(b.path(), c.tmax, "clock", mode);
      const std::string name = c.name + " (" + mode + ")";
      EXPECT_EQ(l.status, p.status) << name;
      // The two directories have different paths, so each path becomes DIR before the lines are
      // compared.
      const auto named = [](std::string line, const WorkDir& d) {
        const std::string path = d.path().string();
        for (std::size_t at = line.find(path); at != std::string::npos; at = line.find(path, at))
          line.replace(at, path.size(), "DIR");
        return line;
      };
      EXPECT_EQ(named(l.stderrLine, b), named(p.stderrLine, a)) << name;
      EXPECT_EQ(contents(b), contents(a)) << name;
    }
  }
}

}  // namespace
}  // namespace qv::apitest
