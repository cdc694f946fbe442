// Readers of Settings.txt, the output codes, Params.txt, States.txt, Vern.txt.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "input/input_files.hpp"
#include "numeric/text/text_errors.hpp"
#include "testing/work_dir.hpp"

namespace qv {
namespace {

using qv::testing::WorkDir;

// The key solver is set twice, ode45 near the top and bvp4c near the end, and the later one is
// kept. Solver and " solver" differ from it by case or a leading blank, so they are unknown keys.
// The \r\n and \n ends are mixed on purpose, and the last line has no line end at all.
TEST(Settings, KeysConversionsAndTheLastLineWins) {
  WorkDir dir;
  dir.write("Settings.txt",
            "solver=ode45\r\n\r\nmaxStep=abc\r\nrefine=4\nNMax=50\nSolver=ode23\n"
            "comment without equals\nrelt= 1e-6 \nabst=1e-9\nunknown=3\n solver=ode23\n"
            "solver=bvp4c\nenvFile=env=1.txt");
  const Settings s = ReadSettings(dir.file("Settings.txt"));
  EXPECT_EQ(s.solver, "bvp4c");
  // A value that is no number leaves the field set and holding NaN, not unset, so a caller can
  // tell maxStep=abc from a missing maxStep line. The ASSERT guards the dereference below.
  ASSERT_TRUE(s.maxStep);
  EXPECT_TRUE(std::isnan(*s.maxStep));
  EXPECT_EQ(s.refine, 4);
  // NMax stays the text of the file, while refine, relt and abst become numbers; turning it into a
  // count is left to whoever uses it.
  EXPECT_EQ(s.NMax, "50");
  EXPECT_EQ(s.relt, 1e-6);
  EXPECT_EQ(s.abst, 1e-9);
  EXPECT_EQ(s.envFile, "env=1.txt") << "only the first = splits";
  // A successful read consumes the file. A refused one must not, as the next test checks.
  EXPECT_FALSE(dir.exists("Settings.txt"));
}

// period=free is the one value of the key: any other (another case, blanks,
// empty, a number) is refused naming the file and the value as written,
// and Settings.txt stays. The last line of the key decides.
TEST(Settings, APeriodOtherThanFreeIsRefusedNamingIt) {
  struct Case {
    const char* text;
    const char* value;  // as the message quotes it; null: accepted
  };
  const Case cases[] = {
      {"period=Free\n", "Free"},       {"period=fixed\n", "fixed"},
      {"period=\n", ""},               {"period=free \n", "free "},
      {"period= free\n", " free"},     {"period=24\n", "24"},
      {"period=free\nperiod=FREE\n", "FREE"},
      {"period=a\tb\n", "a\\x09b"},  // a control byte is escaped: the message stays one line
      {"period=free\n", nullptr},      {"period=free\r\n", nullptr},
      {"period=Free\nperiod=free\n", nullptr},
  };
  for (const Case& k : cases) {
    WorkDir dir;
    // The two lines in front are valid, so the period line alone decides the outcome.
    const std::string text = std::string("solver=bvp4c\nNMax=2000\n") + k.text;
    dir.write("Settings.txt", text);
    if (!k.value) {
      EXPECT_EQ(ReadSettings(dir.file("Settings.txt")).period, "free") << k.text;
      continue;
    }
    try {
      ReadSettings(dir.file("Settings.txt"));
      // ADD_FAILURE, unlike FAIL, does not return, so the check of the file below and the
      // remaining cases still run.
      ADD_FAILURE() << k.text << " was accepted";
    } catch (const numeric::TextFormatError& e) {
      EXPECT_EQ(e.what(), dir.file("Settings.txt") + ": period=\"" + k.value +
                              "\" is not known (period=free finds the period; without the key "
                              "it is the seed's span).");
    }
    // The refusal has to come before the deletion: the user can then correct the line and run
    // again.
    EXPECT_EQ(dir.read("Settings.txt"), text) << "the user's settings stay";
  }
}

TEST(Settings, MissingFileAndEmptyFile) {
  WorkDir dir;
  try {
    ReadSettings(dir.file("Settings.txt"));
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "File not found.");
  }
  // An empty file is no error: the optional fields come back unset, and the file is deleted like
  // any other that was read.
  dir.write("Settings.txt", "");
  const Settings s = ReadSettings(dir.file("Settings.txt"));
  EXPECT_FALSE(s.solver || s.maxStep || s.relt || s.abst || s.refine || s.NMax || s.envFile);
  EXPECT_FALSE(dir.exists("Settings.txt"));
}

// Lines that set nothing are named, one warning each, with what a near miss
// of a known key means; known keys add no warning.
TEST(Settings, LinesThatSetNothingAreNamed) {
  struct Case {
    const char* content;
    std::vector<std::string> warnings;  // after "<path> line "
  };
  const Case cases[] = {
      {"solver=ode45\nrelt=1\nabst=1\nmaxStep=1\nrefine=1\nNMax=9\nperiod=free\nenvFile=e\n\n", {}},
      {"solver = ode45\n",
       {"1: unknown key \"solver \" is ignored: the blank before \"=\" is part of the key; write solver=ode45"}},
      {" relt=1e-6\n",
       {"1: unknown key \" relt\" is ignored: the blank at the start of the line is part of the key; write "
        "relt=1e-6"}},
      {"relTol=1e-6\nmaxstep=1\n",
       {"1: unknown key relTol is ignored: the keys are solver, relt, abst, maxStep, refine, NMax, period, "
        "envFile",
        "2: unknown key maxstep is ignored: keys are case-sensitive; write maxStep=1"}},
      {"Solver =ode23 \n",
       {"1: unknown key \"Solver \" is ignored: the blank before \"=\" is part of the key and keys are "
        "case-sensitive; write solver=ode23"}},
      {"solver ode45\r\n=3\n",
       {"1: \"solver ode45\" holds no \"=\" and is ignored",
        "2: unknown key \"\" is ignored: the keys are solver, relt, abst, maxStep, refine, NMax, period, "
        "envFile"}},
  };
  for (const Case& c : cases) {
    WorkDir dir;
    dir.write("Settings.txt", c.content);
    numeric::Warnings warnings;
    ReadSettings(dir.file("Settings.txt"), true, &warnings);
    std::vector<std::string> expected;
    // The path of the working directory is known only at run time, so the table holds just the
    // text from the line number on.
    for (const std::string& w : c.warnings) expected.push_back(dir.file("Settings.txt") + " line " + w);
    // Comparing the whole list checks order and count too. In the first case the empty list shows
    // that the eight known keys and a blank line add nothing.
    EXPECT_EQ(warnings, expected) << c.content;
  }
}

TEST(Settings, ManyIgnoredLinesAreCountedAfterTheFirstTen) {
  WorkDir dir;
  std::string content;
  // Writes x0=1 to x24=1, all unknown keys. Ten get a warning of their own and one closing entry
  // counts the other 25 - 10 = 15, hence 11 in total.
  for (int k = 0; k < 25; ++k) content.append("x").append(std::to_string(k)).append("=1\n");
  dir.write("Settings.txt", content);
  numeric::Warnings warnings;
  ReadSettings(dir.file("Settings.txt"), true, &warnings);
  ASSERT_EQ(warnings.size(), 11u);
  EXPECT_EQ(warnings.back(), dir.file("Settings.txt") + ": 15 more lines are ignored (unknown keys or no \"=\")");
}

// What the console line of a missing or rejected setting quotes of the file.
TEST(Settings, TheLineMeantAndTheTextAsWritten) {
  WorkDir dir;
  dir.write("Settings.txt", "solver = ode45\nrelt=1e-6x\nabst=NaN\nmaxStep= 2 \nmaxstep=3\nrefine=1 x\n");
  const std::vector<SettingLine> s = ReadSettingLines(dir.file("Settings.txt"));
  // The result begins with a blank and stands in parentheses, so it can be appended to a message
  // as it is; when there is nothing to add it is empty.
  EXPECT_EQ(lineMeaning(s, "solver"),
            " (the line \"solver = ode45\": the blank before \"=\" is part of the key; write solver=ode45)");
  EXPECT_EQ(lineMeaning(s, "relt"), "") << "relt has a line of its own";
  EXPECT_EQ(lineMeaning(s, "NMax"), "");
  // The whole value has to be a number: 1e-6x is refused although it starts with one.
  EXPECT_EQ(notANumber(s, "relt"), "Settings.txt: relt=1e-6x is not a number");
  EXPECT_EQ(notANumber(s, "abst"), "") << "the word NaN is a number";
  EXPECT_EQ(notANumber(s, "maxStep"), "") << "blanks around a number are allowed";
  EXPECT_EQ(notANumber(s, "refine"), "Settings.txt: refine=1 x is not a number");
  EXPECT_EQ(notANumber(s, "solver"), "") << "no line for the key itself";
}

TEST(Settings, ALineReadsAsItsKeyValuePairWithItsNumber) {
  WorkDir dir;
  dir.write("Settings.txt", "\nsolver=ode45\nno equals\nrelt= 1e-6\n");
  const std::vector<SettingLine> lines = ReadSettingLines(dir.file("Settings.txt"));
  // The blank line and the one without "=" give no entry but are still counted, so the two entries
  // carry the line numbers 2 and 4 of the file.
  ASSERT_EQ(lines.size(), 2u);
  // Two names bind although an entry also has a line member, so SettingLine has to keep its
  // two-element form for structured bindings.
  const auto& [key, value] = lines[1];
  EXPECT_EQ(key, "relt");
  // The blank after "=" is kept, since messages quote the value as written.
  EXPECT_EQ(value, " 1e-6");
  EXPECT_EQ(lines[0].line, 2);
  EXPECT_EQ(lines[1].line, 4);
  EXPECT_TRUE(dir.exists("Settings.txt")) << "the lines alone leave the file";
}

TEST(ModelInputs, NumbersInAnyLayout) {
  WorkDir dir;
  dir.write("Params.txt", "1 2.5\r\n3e-2\n");
  EXPECT_EQ(ReadParamValues(dir.file("Params.txt")), (std::vector<double>{1, 2.5, 0.03}));
  EXPECT_FALSE(dir.exists("Params.txt"));
  dir.write("States.txt", "");
  // An empty file means no values, not a failure, and it is deleted all the same.
  EXPECT_TRUE(ReadStateValues(dir.file("States.txt")).empty());
  EXPECT_FALSE(dir.exists("States.txt"));
  dir.write("Params.txt", "1 NaN -inf 2 stop 3\n");
  const auto v = ReadParamValues(dir.file("Params.txt"));
  // The values are 1, NaN, -inf and 2. The 3 after "stop" is dropped without an error, whereas
  // ReadOutputCodes below throws on such text.
  ASSERT_EQ(v.size(), 4u) << "reading stops at text that is not a number";
  // NaN never equals itself, so comparing whole vectors would fail here.
  EXPECT_TRUE(std::isnan(v[1]));
  EXPECT_EQ(v[2], -INFINITY);
}

TEST(ModelInputs, MissingFileIsTheInvalidFileErrorAndNothingIsDeleted) {
  WorkDir dir;
  // The type of the exception is what counts here; for Settings.txt and the .ops file the tests
  // check the message instead.
  EXPECT_THROW(ReadParamValues(dir.file("Params.txt")), numeric::InvalidFileError);
}

TEST(ModelInputs, OutputCodes) {
  WorkDir dir;
  dir.write("abc.ops", "1 2\r\n40\n-3\n");
  EXPECT_EQ(ReadOutputCodes(dir.file("abc.ops")), (std::vector<double>{1, 2, 40, -3}));
  // Unlike Params.txt and States.txt, the codes file is left in place after reading.
  EXPECT_TRUE(dir.exists("abc.ops"));
  dir.write("abc.ops", "1\n2\nx\n");
  try {
    ReadOutputCodes(dir.file("abc.ops"));
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("abc.ops line 3"), std::string::npos) << e.what();
  }
  try {
    ReadOutputCodes(dir.file("none.ops"));
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "File not found.");
  }
}

TEST(Vern, LinesKeepTheirLineEnds) {
  WorkDir dir;
  struct Case {
    const char* content;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a\nb\r\nc", {"a\n", "b\r\n", "c"}},
      {"one\n", {"one\n"}},
      {"\n\n", {"\n", "\n"}},
  };
  for (const auto& c : cases) {
    // Each pass writes the file anew because ReadVern deletes it.
    dir.write("Vern.txt", c.content);
    auto lines = ReadVern(dir.file("Vern.txt"));
    // An empty file gives a list that is present but has no lines, which differs from the absent
    // result after the loop.
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, c.lines);
    EXPECT_FALSE(dir.exists("Vern.txt"));
  }
  // Relies on the last pass having deleted the file: a missing Vern.txt gives no list and does not
  // throw.
  EXPECT_FALSE(ReadVern(dir.file("Vern.txt")));
}

TEST(Vern, ADirectoryIsNoneAndIsNamed) {
  WorkDir dir;
  std::filesystem::create_directory(dir.file("Vern.txt"));
  numeric::Warnings warnings;
  EXPECT_FALSE(ReadVern(dir.file("Vern.txt"), true, &warnings));
  EXPECT_EQ(warnings, (numeric::Warnings{dir.file("Vern.txt") +
                                         " is a directory, so it is taken as absent: no Vern.txt is written back"}));
  EXPECT_TRUE(dir.exists("Vern.txt")) << "left in place";
}

}  // namespace
}  // namespace qv
