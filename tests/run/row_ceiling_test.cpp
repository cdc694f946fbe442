// The row ceiling at its boundary, for both of its guards: a run that needs
// more rows than the ceiling is refused before the solve, and the recorder
// stops the row that would pass it. A run that records exactly the ceiling
// completes.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "run/run.hpp"
#include "testing/example_inputs.hpp"

namespace qv {
namespace {

using qv::testing::WorkDir;

std::size_t lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Runs in dir with the ceiling; the error's message, or "" when it completed.
std::string runWithCeiling(const WorkDir& dir, std::size_t ceiling) {
  RunContext ctx;
  ctx.dir = dir.path();
  ctx.rowCeiling = ceiling;
  try {
    run(ctx, "clock", "24");
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The example over a day: more rows than the least its settings allow, so
// the check before the solve lets it pass and the recorder decides.
TEST(RowCeiling, TheRecorderStopsTheRowThatWouldPassIt) {
  const std::string settings = qv::testing::settingsText("ode45", 1e-6, 1e-9, 1, 4);
  WorkDir free;
  qv::testing::writeExample(free, settings);
  ASSERT_EQ(runWithCeiling(free, kRowCeiling), "");
  const std::string time = free.read("Time.txt");
  const std::size_t rows = lines(time);
  ASSERT_GT(rows, 1u + 24 * 4) << "more rows than the least the settings need";

  WorkDir exact;
  qv::testing::writeExample(exact, settings);
  EXPECT_EQ(runWithCeiling(exact, rows), "") << "exactly the ceiling";
  EXPECT_EQ(exact.read("Time.txt"), time);

  // One row fewer: the run stops at the row that would pass the ceiling,
  // its last, at the end of the span.
  WorkDir under;
  qv::testing::writeExample(under, settings);
  EXPECT_EQ(runWithCeiling(under, rows - 1),
            "ode45: the run would record more than " + std::to_string(rows - 1) +
                " rows, the most a run may record; it was stopped at t = 24.");
  EXPECT_FALSE(under.exists("Time.txt")) << "no result files";
}

// A steady state (all states 0, the four sources 0) crosses the day in one
// step of MaxStep 24, and refine 4 gives it 4 rows: 5 rows in all, the least
// these settings allow.
TEST(RowCeiling, ARunThatNeedsMoreIsRefusedBeforeTheSolveAndOneThatNeedsAsManyIsNot) {
  std::vector<double> params = qv::testing::readExample().params;
  for (int k : {1, 23, 47, 48}) params[static_cast<std::size_t>(k - 1)] = 0;
  const auto write = [&](const WorkDir& dir) {
    qv::testing::writeExample(dir, qv::testing::settingsText("ode45", 1e-6, 1e-9, 24, 4));
    dir.write("Params.txt", qv::testing::numbersText(params));
    dir.write("States.txt", "0 0 0 0 0 0 0 0 0 0 0 0\n");
  };
  WorkDir exact;
  write(exact);
  EXPECT_EQ(runWithCeiling(exact, 5), "");
  EXPECT_EQ(lines(exact.read("Time.txt")), 5u);

  WorkDir under;
  write(under);
  EXPECT_EQ(runWithCeiling(under, 4),
            "Settings.txt: maxStep 24 with refine 4 over 24 h needs at least 5 rows; a run may record "
            "at most 4.");
  EXPECT_FALSE(under.exists("Time.txt"));
}

}  // namespace
}  // namespace qv
