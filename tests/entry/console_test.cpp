// What a failed run says: ReturnMsg.txt exactly as the front end reads it, and
// one line on standard error for the person at the terminal, over every class
// of failure; the words of the command line that do nothing or too much.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "entry/entry.hpp"
#include "testing/example_inputs.hpp"
#include "testing/work_dir.hpp"

namespace qv {
namespace {

using qv::testing::WorkDir;

// {dir} stands for the working directory.
std::string inDir(std::string text, const WorkDir& dir) {
  // The path differs from case to case, so expected texts hold the marker {dir} and are expanded
  // only once the case's directory exists.
  const std::string d = dir.path().string();
  // After a replacement the search starts again at the front and ends when no marker is left, so
  // the path itself must not contain the marker. The 5 is the length of "{dir}".
  for (std::size_t p; (p = text.find("{dir}")) != std::string::npos;) text.replace(p, 5, d);
  return text;
}

// What one run in the test's own process leaves behind: the status returned, and the text sent to
// the two streams kept apart so that a test can demand silence on one of them.
struct Outcome {
  int status;
  std::string out, err;
};

// Runs the entry point as main would, but with string streams for the console and an explicit
// working directory, so the process never changes its own. The words are taken by value because
// the program name is put in front of them: {"clock", "24"} arrives as three words, an empty list
// as one. No null pointer ends the array, so the count is all that bounds it.
Outcome call(const WorkDir& dir, std::vector<const char*> words) {
  words.insert(words.begin(), "quorvel_99");
  std::ostringstream out, err;
  const int status = processEntry(static_cast<int>(words.size()), words.data(), out, err, dir.path());
  return {status, out.str(), err.str()};
}

// The settings the table cases start from; a case that needs others overwrites Settings.txt in its
// spoil step.
const std::string kSettings = qv::testing::settingsText("ode45", 1e-4, 1e-7);
// Compared verbatim, final newline included, wherever a missing or surplus word must be answered
// with the usage line.
const std::string kUsage = "usage: quorvel_99 <modelname> <tmax> [<mode>]\n";

// One row of the failure table. The two expected texts may contain {dir}; the loop expands them
// through inDir.
struct Failure {
  const char* name;
  // Runs after the complete example has been written, so it only has to make the one change that
  // the case is about.
  std::function<void(const WorkDir&)> spoil;
  std::vector<const char*> words;
  const char* returnMsg;  // the whole of ReturnMsg.txt
  const char* console;    // the line on standard error after "quorvel_99: "; null: the same text
};

// Builds a spoil step that runs later, once per directory, rather than deleting at once. The
// pointer is captured, not the text, so the name must be a string literal or live as long as the
// table. Within this namespace the name hides the C library's remove.
auto remove(const char* name) {
  return [name](const WorkDir& d) { std::filesystem::remove(d.file(name)); };
}
// As with remove, only pointers are captured, so both texts must outlive the table. It replaces
// the example's file of that name, or adds one the example lacks.
auto write(const char* name, const char* text) {
  return [name, text](const WorkDir& d) { d.write(name, text); };
}
// A case has a single spoil function, so a failure that needs two files changed at once combines
// them here.
auto writeTwo(const char* a, const char* textA, const char* b, const char* textB) {
  return [=](const WorkDir& d) {
    d.write(a, textA);
    d.write(b, textB);
  };
}
// For cases whose fault lies in the command line: the example stays intact, so the failure can
// only come from the words.
void nothing(const WorkDir&) {}

const char* const kBvp = "solver=bvp4c\nNMax=50\n";

// Checks both audiences of a failure at once: the text of ReturnMsg.txt, and the console line,
// which may be worded differently to name the file, its role or the remedy.
TEST(FailureTable, EveryFailureWritesReturnMsgAndSaysItOnStandardError) {
  const std::vector<const char*> run = {"clock", "24"};
  // The expected numbers follow from the inputs. The perturbation "1 10 2" has 3 of the 4 fields
  // of a record. With maxStep 1e-20 and refine 1, 240 h needs 240 / 1e-20 = 2.4e+22 rows, far
  // above 10000000, so the run is refused before solving. In the solver failure the settings are
  // valid and the files have the right counts, so the fault shows only when the derivative is
  // evaluated at t = 0.
  const Failure cases[] = {
      {"Settings.txt missing", remove("Settings.txt"), run, "File not found.",
       "Settings.txt (the settings) not found in {dir}"},
      {"output codes missing", remove("clock.ops"), run, "File not found.",
       "clock.ops (the output codes of model clock) not found in {dir}"},
      {"Params.txt missing", remove("Params.txt"), run,
       "Invalid file identifier: could not open {dir}/Params.txt for reading (No such file or directory).",
       "Params.txt (the parameters) not found in {dir}"},
      {"States.txt missing", remove("States.txt"), run,
       "Invalid file identifier: could not open {dir}/States.txt for reading (No such file or directory).",
       "States.txt (the initial states) not found in {dir}"},
      {"Params.txt a directory",
       [](const WorkDir& d) {
         // The file has to go first, since a directory cannot be created over it. The name then
         // exists but cannot be read as a file, which gives "Is a directory" instead of "No such
         // file or directory".
         std::filesystem::remove(d.file("Params.txt"));
         std::filesystem::create_directory(d.file("Params.txt"));
       },
       run, "Invalid file identifier: could not open {dir}/Params.txt for reading (Is a directory).",
       nullptr},
      {"solver absent", write("Settings.txt", "relt=1\nabst=1\nmaxStep=1\nrefine=1\n"), run,
       "Undefined value \"ODESolver\": Settings.txt has no line for the key solver.",
       "Settings.txt has no solver= line; the methods are ode45, ode23, ode113, ode15s, ode23s, ode23t, "
       "ode23tb, bvp4c"},
      {"unknown method", write("Settings.txt", "solver=ODE45\nrelt=1\nabst=1\nmaxStep=1\nrefine=1\n"), run,
       "Undefined value \"r\": the solver \"ODE45\" named in Settings.txt is none of ode45, ode23, ode113, "
       "ode15s, ode23s, ode23t, ode23tb, bvp4c, so no solution was computed.",
       "Settings.txt: solver=ODE45 is not a method; the methods are ode45, ode23, ode113, ode15s, ode23s, "
       "ode23t, ode23tb, bvp4c (the names are case-sensitive)"},
      {"NMax absent", write("Settings.txt", "solver=bvp4c\n"), run,
       "Undefined value \"NMax\": Settings.txt has no line for it.",
       "Settings.txt has no NMax= line; solver=bvp4c needs it (the most mesh points, e.g. NMax=2000)"},
      {"refine absent", write("Settings.txt", "solver=ode23\n"), run,
       "Undefined value \"refine\": Settings.txt has no line for it.",
       "Settings.txt has no refine= line; solver=ode23 needs refine, maxStep, relt and abst"},
      {"abst absent", write("Settings.txt", "solver=ode45\nrefine=1\nmaxStep=1\nrelt=1\n"), run,
       "Undefined value \"abst\": Settings.txt has no line for it.",
       "Settings.txt has no abst= line; solver=ode45 needs refine, maxStep, relt and abst"},
      {"setting out of range", write("Settings.txt", "solver=ode45\nrefine=2.5\nmaxStep=1\nrelt=1\nabst=1\n"),
       run,
       "Settings.txt: setting refine: Invalid solver option Refine = 2.5: it must be a whole number of at "
       "least 1.",
       nullptr},
      {"tmax not a number",
       nothing,
       {"clock", "abc"},
       "tmax \"abc\" is not a finite number of hours.",
       nullptr},
      {"too few parameters", write("Params.txt", "1 2 3\n"), run,
       "Params.txt held 3 values; the model needs 50.", nullptr},
      {"bad output code", write("clock.ops", "1\n2\n3.5\n"), run,
       "{dir}/clock.ops line 3: \"3.5\" is not an integer", nullptr},
      {"bad light schedule", write("LD.txt", "0 1\n12\n"), run,
       "{dir}/LD.txt line 2: holds 1 numbers where the lines before hold 2; every line of a light schedule "
       "must hold the same count.",
       "{dir}/LD.txt line 2: holds 1 number where the lines before hold 2; every line of a light schedule "
       "must hold the same count."},
      {"bad perturbation", write("clock.stpt", "1 10 2\n"), run,
       "{dir}/clock.stpt line 1: record cut short: 3 of 4 fields", nullptr},
      {"solver failure",
       writeTwo("States.txt", "0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 -1 0 0\n", "Params.txt",
                "1.1 1 4.5 1 0.2 0.01 0.9 8 2 1 2 0.01 8 2 1 2 0.01 1.2 0.6 2.2 0.2 0.01 1 1 4 0.7 0.2 0.01 "
                "0.9 8 2 1 2 0.01 8 2 1 2 0.01 3 0.2 0.01 1.2 0.2 0.01 0.01 0 0 0 0\n"),
       run, "ode45: integration failed at t = 0: the derivative is not finite (NaN or Inf)", nullptr},
      {"row ceiling before the solve",
       write("Settings.txt", "solver=ode45\nrefine=1\nmaxStep=1e-20\nrelt=1\nabst=1\n"),
       {"clock", "240"},
       "Settings.txt: maxStep 1e-20 with refine 1 over 240 h needs at least 2.4e+22 rows; a run may record "
       "at most 10000000.",
       nullptr},
      {"seed missing", write("Settings.txt", kBvp), run,
       "Invalid file identifier: could not open {dir}/Time.txt for reading (No such file or directory).",
       "Invalid file identifier: could not open {dir}/Time.txt for reading (No such file or directory). "
       "solver=bvp4c needs the seed, Time.txt and Data.txt of an earlier run, in {dir}"},
      {"seed row short",
       [](const WorkDir& d) {
         // Both seed files are present, so the run gets past the missing-seed failure of the case
         // before and reaches the check of the row length: 3 numbers where 12 are needed.
         d.write("Settings.txt", kBvp);
         d.write("Time.txt", "0\n24\n");
         d.write("Data.txt", "1 2 3\n");
       },
       run,
       "{dir}/Data.txt: the last row holds 3 of the 12 numbers that every row needs (one per output code).",
       nullptr},
      {"result file not writable",
       [](const WorkDir& d) { std::filesystem::create_directory(d.file("Data.txt")); }, run,
       "Invalid file identifier: could not open {dir}/Data.txt for writing (Is a directory).", nullptr},
  };
  // A run deletes inputs as it reads them and leaves ReturnMsg.txt, so a directory cannot serve
  // two cases.
  for (const Failure& c : cases) {
    WorkDir dir;
    // The example must be written before the spoil step, or it would put back what the step
    // removed or changed.
    qv::testing::writeExample(dir, kSettings);
    c.spoil(dir);
    const Outcome o = call(dir, c.words);
    EXPECT_EQ(o.status, kExitFailed) << c.name;
    const std::string msg = inDir(c.returnMsg, dir);
    // The whole file is compared: the message carries neither the program name nor a final
    // newline, unlike the console line.
    EXPECT_EQ(dir.read("ReturnMsg.txt"), msg) << c.name;
    // A null console text falls back on the ReturnMsg.txt text: too few parameters gives
    // "quorvel_99: Params.txt held 3 values; the model needs 50." and a newline. The parentheses
    // are needed because + binds tighter than the conditional.
    EXPECT_EQ(o.err, "quorvel_99: " + (c.console ? inDir(c.console, dir) : msg) + "\n") << c.name;
    EXPECT_EQ(o.out, "") << c.name;
  }
}

// What the readers noticed goes to standard error, one line each after
// "quorvel_99: warning: ", before the run's last line; ReturnMsg.txt keeps
// the text the front end knows, and the run goes on as it would without them.
TEST(Warnings, ComeBeforeTheLastLineAndLeaveReturnMsgAsItWas) {
  // Unlike Failure it carries a status, because a run with warnings may still complete, and a list
  // of console lines, because warnings and a failure can appear together.
  struct Case {
    const char* name;
    std::function<void(const WorkDir&)> spoil;
    int status;
    std::optional<std::string> returnMsg;  // the whole of ReturnMsg.txt; nullopt: none written
    // Held without the "quorvel_99: " prefix, in the order printed; when the run fails, the
    // failure is the last entry.
    std::vector<std::string> err;  // the lines of standard error
  };
  const std::string methods = "ode45, ode23, ode113, ode15s, ode23s, ode23t, ode23tb, bvp4c";
  const std::string kRest = "relt=1e-4\nabst=1e-7\nmaxStep=1\nrefine=1\n";
  // The text is often put together from temporaries, so the step keeps its own copy of the string
  // instead of a pointer.
  const auto settings = [](std::string text) {
    return [text](const WorkDir& d) { d.write("Settings.txt", text); };
  };
  // Works whether or not the example has such a file, since removing a missing file is no error.
  const auto directory = [](const char* name) {
    return [name](const WorkDir& d) {
      std::filesystem::remove(d.file(name));
      std::filesystem::create_directory(d.file(name));
    };
  };
  // Some results rest on small details. The blank in "solver = ode45" makes the key "solver ", so
  // one line causes both a warning and the missing-solver failure. In LD.txt, "on" and "off" are
  // the same kind of finding, so only the first is quoted and the second counted as 1 more line;
  // time 6 after 12 is a separate finding. The seed from 0.000109 to 24 spans 23.999891 h, which
  // is not the light's 24 h.
  const Case cases[] = {
      {"blanks around =", settings("solver = ode45\n" + kRest), kExitFailed,
       "Undefined value \"ODESolver\": Settings.txt has no line for the key solver.",
       {"warning: {dir}/Settings.txt line 1: unknown key \"solver \" is ignored: the blank before \"=\" is "
        "part of the key; write solver=ode45",
        "Settings.txt has no solver= line (the line \"solver = ode45\": the blank before \"=\" is part of "
        "the key; write solver=ode45); the methods are " + methods}},
      {"blank after the method", settings("solver=ode45 \n" + kRest), kExitFailed,
       "Undefined value \"r\": the solver \"ode45 \" named in Settings.txt is none of " + methods +
           ", so no solution was computed.",
       {"Settings.txt: solver=\"ode45 \" is not a method; the methods are " + methods +
        " (the names are case-sensitive)"}},
      {"blank before relt's =", settings("solver=ode23\nrelt = 1e-4\nabst=1e-7\nmaxStep=1\nrefine=1\n"),
       kExitFailed, "Undefined value \"relt\": Settings.txt has no line for it.",
       {"warning: {dir}/Settings.txt line 2: unknown key \"relt \" is ignored: the blank before \"=\" is "
        "part of the key; write relt=1e-4",
        "Settings.txt has no relt= line (the line \"relt = 1e-4\": the blank before \"=\" is part of the "
        "key; write relt=1e-4); solver=ode23 needs refine, maxStep, relt and abst"}},
      {"unknown keys", settings("solver=ode45\n" + kRest + "relTol=1e-6\nmaxstep=1\n"), kExitOk, std::nullopt,
       {"warning: {dir}/Settings.txt line 6: unknown key relTol is ignored: the keys are solver, relt, abst, "
        "maxStep, refine, NMax, period, envFile",
        "warning: {dir}/Settings.txt line 7: unknown key maxstep is ignored: keys are case-sensitive; write "
        "maxStep=1"}},
      {"relt not a number", settings("solver=ode45\nrelt=1e-6x\nabst=1e-7\nmaxStep=1\nrefine=1\n"),
       kExitFailed,
       "Settings.txt: setting relt: Invalid solver option RelTol = NaN: it must be a positive finite number.",
       {"Settings.txt: relt=1e-6x is not a number, so RelTol = NaN: it must be a positive finite "
        "number."}},
      {"a letter O for a zero in LD.txt", write("LD.txt", "0 1\n12 O\n24 1\n"), kExitFailed,
       "{dir}/LD.txt line 2: holds 1 numbers where the lines before hold 2; every line of a light schedule "
       "must hold the same count.",
       {"{dir}/LD.txt line 2: \"O\" is not a number, so the line holds 1 number where the lines before hold "
        "2; every line of a light schedule must hold the same count."}},
      {"text after LD.txt's numbers and a time out of order", write("LD.txt", "0 1 on\n12 0 off\n6 1\n"),
       kExitOk, std::nullopt,
       {"warning: {dir}/LD.txt line 1: \"on\" is not a number; it and the rest of the line are ignored (as "
        "on 1 more line)",
        "warning: {dir}/LD.txt line 3: time 6 comes after time 12 (line 2); a light schedule's times are "
        "meant to ascend, and the entry in force then depends on the times asked before"}},
      {"directories under the optional inputs' names",
       [directory](const WorkDir& d) {
         // directory(name) builds the step and the second pair of parentheses runs it. The
         // warnings are expected in this same order.
         for (const char* name : {"LD.txt", "Temp.txt", "Vern.txt", "clock.pmpt", "clock.stpt"})
           directory(name)(d);
       },
       kExitOk, std::nullopt,
       {"warning: {dir}/LD.txt is a directory, so it is taken as absent: the run goes on without a light "
        "schedule (light 0 throughout)",
        "warning: {dir}/Temp.txt is a directory, so it is taken as absent: the run goes on without a "
        "temperature schedule",
        "warning: {dir}/Vern.txt is a directory, so it is taken as absent: no Vern.txt is written back",
        "warning: {dir}/clock.pmpt is a directory, so it is taken as absent: the run goes on without "
        "parameter perturbations",
        "warning: {dir}/clock.stpt is a directory, so it is taken as absent: the run goes on without state "
        "perturbations"}},
      {"a seed that misses the light's period",
       [](const WorkDir& d) {
         // Three times need three rows of 12 numbers: ten of 0.5, then two of 0. The shape is
         // right, so the seed is accepted and only its span draws a warning. The search then finds
         // no cycle, which leaves a message although the status is kExitOk.
         d.write("Settings.txt", kBvp);
         d.write("Time.txt", "0.000109\n12.000000\n24.000000\n");
         std::string row;
         for (int j = 0; j < 12; ++j) row += j < 10 ? "0.5\t" : "0\t";
         d.write("Data.txt", row + "\n" + row + "\n" + row + "\n");
       },
       kExitOk, "Limit cycle not found! Using seed instead.",
       {"warning: {dir}/Time.txt: the seed spans 23.999891 h (0.000109 to 24 h) where the light schedule "
        "repeats every 24 h; without period=free the seed's span is the period, so a cycle found has period "
        "23.999891 h: a seed spanning exactly 24 h finds the entrained cycle"}},
      {"warnings before a failure", writeTwo("LD.txt", "0 1 on\n12 0\n", "clock.stpt", "1 10 2\n"), kExitFailed,
       "{dir}/clock.stpt line 1: record cut short: 3 of 4 fields",
       {"warning: {dir}/LD.txt line 1: \"on\" is not a number; it and the rest of the line are ignored",
        "{dir}/clock.stpt line 1: record cut short: 3 of 4 fields"}},
  };
  for (const Case& c : cases) {
    WorkDir dir;
    qv::testing::writeExample(dir, kSettings);
    c.spoil(dir);
    const Outcome o = call(dir, {"clock", "24"});
    EXPECT_EQ(o.status, c.status) << c.name;
    // No message means no file at all; an empty ReturnMsg.txt would fail the case.
    if (c.returnMsg)
      EXPECT_EQ(dir.read("ReturnMsg.txt"), inDir(*c.returnMsg, dir)) << c.name;
    else
      EXPECT_FALSE(dir.exists("ReturnMsg.txt")) << c.name;
    // Comparing the joined text checks the number of lines, their order and their prefixes
    // together, so an extra warning fails as surely as a missing one.
    std::string err;
    for (const std::string& line : c.err) err += "quorvel_99: " + inDir(line, dir) + "\n";
    EXPECT_EQ(o.err, err) << c.name;
    EXPECT_EQ(o.out, "") << c.name;
  }
}

// The words are checked before the working directory is used, so the complete example stays
// untouched apart from the message.
TEST(FailureTable, AMissingWordIsFollowedByTheUsageLine) {
  struct Case {
    std::vector<const char*> words;
    const char* returnMsg;
  };
  // The first case has a model but no end time; in the second, only the program name is passed,
  // and the model name is the word reported.
  const Case cases[] = {
      {{"clock"}, "Undefined value \"tmax\": no end time was given on the command line."},
      {{}, "Undefined value \"modelname\": no model name was given on the command line."},
  };
  for (const Case& c : cases) {
    WorkDir dir;
    qv::testing::writeExample(dir, kSettings);
    const Outcome o = call(dir, c.words);
    EXPECT_EQ(o.status, kExitFailed);
    EXPECT_EQ(dir.read("ReturnMsg.txt"), c.returnMsg);
    EXPECT_EQ(o.err, "quorvel_99: " + std::string(c.returnMsg) + "\n" + kUsage);
    // Settings.txt is deleted once it has been read, so its presence shows that the run stopped
    // before the inputs.
    EXPECT_TRUE(dir.exists("Settings.txt")) << "no input was read";
  }
}

// A setting's value can carry control bytes and invalid UTF-8 to the terminal; both must come out
// as visible escapes.
TEST(FailureTable, ConsoleTextFromTheInputsIsOneEscapedLine) {
  WorkDir dir;
  // The literal is split after \x01 because a hex escape takes in all the hex digits that follow,
  // and the "e45" would become part of it. The carriage return belongs to the line ending, so it
  // is not expected in the quoted value.
  qv::testing::writeExample(dir,
                            "solver=od\x01"
                            "e45\xff\r\nrelt=1\nabst=1\nmaxStep=1\nrefine=1\n");
  const Outcome o = call(dir, {"clock", "24"});
  EXPECT_EQ(o.status, kExitFailed);
  // The first newline must be the last character, which makes it one line. On empty text both
  // sides would be equal too, so the next check is the one that proves something was said.
  EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
  // The doubled backslashes look for the escapes as printed text, with \xFF in capital digits.
  EXPECT_NE(o.err.find("solver=od\\x01e45\\xFF is not a method"), std::string::npos) << o.err;
}

// Words that run nothing touch no file; what they do is said on the console.
TEST(CommandLine, UnknownModeAndTooManyWordsTouchNoFile) {
  // One directory serves all the cases, which works only because none of them may change it.
  WorkDir dir;
  qv::testing::writeExample(dir, kSettings);
  // The file names before the first call; the comparison after each call covers names, not
  // contents.
  const auto inputs = dir.files();
  struct Case {
    std::vector<const char*> words;
    int status;
    std::string err;
  };
  // Modes are case-sensitive, so "Run" is unknown, and an empty word counts as a mode given, not
  // as one left out. "final" is known and stays silent. Four words exceed the limit of 3 whatever
  // they say, and that message does not begin with the usual "quorvel_99: " prefix.
  const Case cases[] = {
      {{"clock", "24", "Run"},
       kExitOk,
       "quorvel_99: mode \"Run\" is neither run nor final; nothing was done\n"},
      {{"clock", "24", ""}, kExitOk, "quorvel_99: mode \"\" is neither run nor final; nothing was done\n"},
      {{"clock", "24", "final"}, kExitOk, ""},
      {{"a", "b", "c", "d"},
       kExitUsage,
       "Run-time Error: File: quorvel_99 Line: 1 Column: 1 The function \"quorvel_99\" was called with more "
       "than the declared number of inputs (3).\n" +
           kUsage},
  };
  for (const Case& c : cases) {
    const Outcome o = call(dir, c.words);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(dir.files(), inputs);
  }
}

// The counterpart of the tables above: with the example unspoiled there is no warning, so the
// lines expected there come from the spoiled inputs.
TEST(CommandLine, ASuccessfulRunWritesNothingOnTheConsole) {
  WorkDir dir;
  qv::testing::writeExample(dir, kSettings);
  const Outcome o = call(dir, {"clock", "24"});
  EXPECT_EQ(o.status, kExitOk);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, "");
  // Checked separately because kExitOk does not imply it: a limit-cycle search that falls back on
  // its seed returns the same status and still leaves a message.
  EXPECT_FALSE(dir.exists("ReturnMsg.txt"));
}

}  // namespace
}  // namespace qv
