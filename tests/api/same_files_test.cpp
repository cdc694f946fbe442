// The library against the program, file for file: simulate and writeResults
// write the bytes the program writes on the same working directory, a
// failure is a RunError with the program's texts and writes nothing, and
// readInputs deletes nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include "api/quorvel.hpp"
#include "api_cases.hpp"

namespace qv::apitest {
namespace {

using Contents = std::map<std::string, std::string>;

Contents contents(const WorkDir& dir) {
  Contents out;
  for (const std::string& name : dir.files()) out[name] = dir.read(name);
  return out;
}

// copy_file throws on a directory, so the cases copied this way may hold regular files only.
void copyInto(const WorkDir& from, const WorkDir& to) {
  for (const std::string& name : from.files())
    std::filesystem::copy_file(from.path() / name, to.path() / name,
                               std::filesystem::copy_options::overwrite_existing);
}

// The files a run left, less the model's files, which it only reads.
Contents results(const WorkDir& dir) {
  // writeResults fills a directory that starts empty and gets no model files; left in, these three
  // would make the name lists in expectSame differ.
  Contents out = contents(dir);
  for (const char* model : {"clock.ops", "clock.pmpt", "clock.stpt"}) out.erase(model);
  return out;
}

// The names of two files compared, with the first differing line.
std::string firstDifference(const std::string& a, const std::string& b) {
  std::size_t line = 1, k = 0;
  for (; k < a.size() && k < b.size() && a[k] == b[k]; ++k)
    if (a[k] == '\n') ++line;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference on line " + std::to_string(line);
}

void expectSame(const Contents& program, const Contents& library, const std::string& name) {
  std::set<std::string> a, b;
  for (const auto& [f, _] : program) a.insert(f);
  for (const auto& [f, _] : library) b.insert(f);
  // The names must agree before the texts are compared, since library.at(f) throws for a name the
  // library did not write. The assertion leaves this function only, so the caller goes on to its
  // next check.
  ASSERT_EQ(a, b) << name << ": the same files";
  for (const auto& [f, text] : program)
    EXPECT_TRUE(text == library.at(f)) << name << ": " << f << ": " << firstDifference(text, library.at(f));
}

TEST(SameFiles, SimulateAndWriteResultsWriteWhatTheProgramWrites) {
  for (const DirCase& c : completedCases()) {
    // Three directories keep the sides apart: the program runs in the first, the library reads the
    // second, and its results go to the third. The copy must be made before the program runs,
    // because that run consumes its inputs.
    WorkDir program, library, out;
    c.setUp(program);
    copyInto(program, library);
    // This snapshot is compared twice, after readInputs and after simulate, so a change to the
    // directory is traced to the call that made it.
    const Contents given = contents(library);
    ASSERT_EQ(quorvel_99(std::string("clock"), c.tmax, std::nullopt, program.path()), kExitOk)
        << c.name << ": " << program.read("ReturnMsg.txt");
    const quorvel::Inputs in = quorvel::readInputs(library.path());
    EXPECT_EQ(contents(library), given) << c.name << ": readInputs deletes nothing";
    const quorvel::Result r = quorvel::simulate(in, c.tmax);
    EXPECT_EQ(contents(library), given) << c.name << ": simulate touches no file";
    quorvel::writeResults(r, out.path());
    expectSame(results(program), contents(out), c.name);
    // A run without ReturnMsg.txt corresponds to an empty message in the result.
    EXPECT_EQ(r.message, program.exists("ReturnMsg.txt") ? program.read("ReturnMsg.txt") : "") << c.name;
  }
}

// writeInputs writes what readInputs reads back to the same run.
TEST(SameFiles, WrittenInputsReadBackToTheSameRun) {
  for (const DirCase& c : completedCases()) {
    WorkDir given, written;
    c.setUp(given);
    const quorvel::Inputs in = quorvel::readInputs(given.path());
    // The inputs go to a fresh directory, so whatever is read back must come from writeInputs and
    // not from the files of the set-up.
    quorvel::writeInputs(in, written.path());
    const quorvel::Inputs back = quorvel::readInputs(written.path());
    EXPECT_EQ(back.settings, in.settings) << c.name;
    EXPECT_EQ(back.params, in.params) << c.name;
    EXPECT_EQ(back.codes, in.codes) << c.name;
    // The three fields above leave out the schedules, the perturbations and the seed, so both
    // inputs are run too. The results are compared without a tolerance: a number that lost digits
    // in the written text shows up here if it changes the run.
    const quorvel::Result a = quorvel::simulate(in, c.tmax), b = quorvel::simulate(back, c.tmax);
    EXPECT_EQ(a.time, b.time) << c.name;
    EXPECT_EQ(a.data.values, b.data.values) << c.name;
    EXPECT_EQ(a.message, b.message) << c.name;
  }
}

// A text of either run with its working directory named alike.
std::string named(std::string text, const WorkDir& dir) {
  // The path with its slash must go first: "/tmp/x/LD.txt" becomes "LD.txt", as the library names
  // a file, and only a path left bare becomes "DIR". In the other order the file would read
  // "DIR/LD.txt".
  for (const std::string& d : {dir.path().string() + "/", dir.path().string()}) {
    for (std::size_t at = text.find(d); at != std::string::npos; at = text.find(d, at))
      text.replace(at, d.size(), d.back() == '/' ? "" : "DIR");
  }
  return text;
}

// Each failing case runs once through the program's entry point, which gives kExitFailed,
// ReturnMsg.txt and console text, and once through the library, which must throw one RunError
// carrying both texts.
TEST(Failures, EachIsARunErrorWithTheProgramsTextsAndWritesNothing) {
  for (const DirCase& c : failedCases()) {
    WorkDir program, library;
    c.setUp(program);
    copyInto(program, library);
    const Contents given = contents(library);
    std::string err;
    // The callback appends, so err holds the whole console text even if it arrives in several
    // pieces.
    ASSERT_EQ(quorvel_99(std::string("clock"), c.tmax, std::nullopt, program.path(), std::nullopt,
                         [&err](std::string_view s) { err += s; }),
              kExitFailed)
        << c.name;
    const std::string message = named(program.read("ReturnMsg.txt"), program);
    try {
      // Both calls stand in one try block because a case may fail in the read or only in the run;
      // the test accepts either place.
      const quorvel::Inputs in = quorvel::readInputs(library.path());
      quorvel::simulate(in, c.tmax);
      ADD_FAILURE() << c.name << ": no RunError";
    } catch (const quorvel::RunError& e) {
      EXPECT_EQ(named(e.what(), library), message) << c.name;
      // A seed in memory is named as the inputs', not as a directory's.
      const std::string console = "quorvel_99: " + named(e.console(), library) + "\n";
      // The text is cut only where the program's own text has this phrase, so all other cases are
      // compared to the last character.
      const std::string seed = "of an earlier run, ", expected = named(err, program);
      if (expected.find(seed) != std::string::npos)
        EXPECT_EQ(console.substr(0, console.find(seed)), expected.substr(0, expected.find(seed))) << c.name;
      else
        EXPECT_EQ(console, expected) << c.name;
    }
    // The snapshot dates from before the read, so a file deleted by readInputs would show here as
    // well as one written by simulate.
    EXPECT_EQ(contents(library), given) << c.name << ": nothing written or deleted";
  }
}

// A search whose outcome is not "found" is a result, not an error: the seed
// written back and the outcome named.
TEST(Outcomes, TheSearchsOutcomesAreResults) {
  for (const DirCase& c : completedCases()) {
    // rfind from position 0 matches only at the start of the name, so this keeps the cases whose
    // names begin with "search".
    if (c.name.rfind("search", 0) != 0) continue;
    WorkDir dir;
    c.setUp(dir);
    const quorvel::Result r = quorvel::simulate(quorvel::readInputs(dir.path()), 24.0);
    // The assertion must come before *r.outcome, which has no value to give for a run that is not
    // a search.
    ASSERT_TRUE(r.outcome) << c.name;
    // The keys are the exact case names: a new completed case beginning with "search" needs an
    // entry here, or at() throws.
    const std::map<std::string, std::string> expected = {{"search found", "found"},
                                                         {"search free period", "found"},
                                                         {"search not converged", "not converged"},
                                                         {"search not found, perturbed", "not found"}};
    EXPECT_EQ(*r.outcome, expected.at(c.name)) << c.name << ": " << r.message;
    // Only a cycle that was found has Floquet data, while the twelve state columns are there for
    // each outcome.
    const bool found = *r.outcome == "found";
    EXPECT_EQ(r.floquet.has_value(), found) << c.name;
    EXPECT_EQ(r.data.cols, 12u) << c.name;
  }
  WorkDir ivp;
  // The counterpart: an ode45 run is no search, so it has neither an outcome nor a message.
  qv::testing::writeExample(ivp, qv::testing::settingsText("ode45", 1e-4, 1e-7));
  const quorvel::Result r = quorvel::simulate(quorvel::readInputs(ivp.path()), 24.0);
  EXPECT_FALSE(r.outcome);
  EXPECT_TRUE(r.message.empty());
  EXPECT_EQ(r.columns.front(), "state y1");
}

}  // namespace
}  // namespace qv::apitest

namespace qv::apitest {
namespace {

// Inputs made in memory are checked as the readers check their files, with
// the readers' messages; a table of another layout is read as its file would be.
TEST(InMemoryInputs, AreCheckedAsTheirFilesAre) {
  WorkDir dir;
  qv::testing::writeExample(dir, qv::testing::settingsText("ode45", 1e-4, 1e-7));
  const quorvel::Inputs base = quorvel::readInputs(dir.path());
  const quorvel::Result plain = quorvel::simulate(base, 24.0);
  struct Case {
    const char* name;
    std::function<void(quorvel::Inputs&)> change;
    const char* message;  // nullptr: the run completes
  };
  // Two tables without numbers end differently: an empty temperature schedule is refused, while a
  // light schedule of 3 x 0, whose zero values do fill its shape, lets the run complete.
  const Case cases[] = {
      {"a parameter number out of range", [](quorvel::Inputs& in) { in.pmpt = {{51, 0, 1, 1, 'a'}}; },
       "clock.pmpt line 1: parameter number 51 is not a position of the parameter vector (1 to 50)."},
      {"a state perturbation at NaN",
       [](quorvel::Inputs& in) { in.stpt = {{1, 2, 0, 'a'}, {2, std::nan(""), 1, 'a'}}; },
       "clock.stpt line 2: the perturbation time NaN is not a finite number of hours."},
      {"a temperature schedule of an odd count",
       [](quorvel::Inputs& in) { in.temp = quorvel::Table{1, 3, {0, 20, 5}}; },
       "Temp.txt: holds an odd count of numbers (3); it must hold pairs of time and temperature."},
      {"a temperature schedule of no numbers", [](quorvel::Inputs& in) { in.temp = quorvel::Table{}; },
       "Temp.txt: holds no numbers; a temperature schedule needs at least one pair of time and temperature."},
      {"a table whose values do not fill it",
       [](quorvel::Inputs& in) { in.ld = quorvel::Table{2, 2, {0, 1, 12}}; },
       "Inputs.ld: a table of 2 x 2 holds 3 values."},
      {"a light schedule without numbers", [](quorvel::Inputs& in) { in.ld = quorvel::Table{3, 0, {}}; },
       nullptr},
      {"tmax as a word", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    quorvel::Inputs in = base;
    // A std::function made from nullptr tests false. That marks the case of tmax as a word: its
    // inputs stay as read, the string overload of simulate is called with "24", and the data must
    // equal those of the number 24.0.
    if (c.change) c.change(in);
    try {
      const quorvel::Result r =
          c.change ? quorvel::simulate(in, 24.0) : quorvel::simulate(in, std::string("24"));
      // This line is reached only when simulate did not throw, so a case that names a message
      // fails here.
      EXPECT_EQ(c.message, nullptr) << c.name;
      if (!c.change) {
        EXPECT_EQ(r.data.values, plain.data.values) << c.name;
      }
    } catch (const quorvel::RunError& e) {
      // A null message means the run should have completed; the assertion then prints the reason
      // it did not and ends the test.
      ASSERT_NE(c.message, nullptr) << c.name << ": " << e.what();
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
  }
  // 1e400 is written as a number but lies beyond the range of a double, about 1.8e308, so it is
  // refused like a word.
  EXPECT_THROW(quorvel::simulate(base, std::string("1e400")), quorvel::RunError);
  try {
    quorvel::simulate(base, std::string("abc"));
  } catch (const quorvel::RunError& e) {
    EXPECT_STREQ(e.what(), "tmax \"abc\" is not a finite number of hours.");
  }
}

}  // namespace
}  // namespace qv::apitest
