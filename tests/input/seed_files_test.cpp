// The readers of the limit-cycle seed: Time.txt and Data.txt as an earlier
// run writes them, text that is not a number, a short last row; both files
// stay where they are.
#include "input/seed_files.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "numeric/text/text_errors.hpp"
#include "testing/work_dir.hpp"

namespace qv {
namespace {

namespace nm = numeric;
using qv::testing::WorkDir;

TEST(SeedFiles, AsAnEarlierRunWritesThem) {
  WorkDir dir;
  dir.write("Time.txt", "0.000000\n12.000000\r\n24.000000\n");
  dir.write("Data.txt", "1.000000\t2.000000\t\n3.000000\t4.000000\t\n5.0 6\n");
  EXPECT_EQ(ReadSeedTimes(dir.file("Time.txt")), (std::vector<double>{0, 12, 24}));
  const nm::Table rows = ReadSeedRows(dir.file("Data.txt"), 2);
  ASSERT_EQ(rows.rows(), 3u) << "no empty row after the last line end";
  EXPECT_EQ(rows(2, 1), 6);
  EXPECT_TRUE(dir.exists("Time.txt") && dir.exists("Data.txt")) << "the search deletes them";
  // Groups of n numbers whatever the layout; NaN reads as a number.
  dir.write("Data.txt", "1 2 3\n4 NaN -inf");
  const nm::Table three = ReadSeedRows(dir.file("Data.txt"), 2);
  ASSERT_EQ(three.rows(), 3u);
  EXPECT_EQ(three(1, 0), 3);
  EXPECT_TRUE(std::isnan(three(2, 0)));
}

TEST(SeedFiles, TextThatIsNotANumberOrAShortRowNamesTheFile) {
  struct Case {
    const char* file;
    const char* content;
    const char* message;
  };
  const Case cases[] = {
      {"Time.txt", "0\n1\n2abc\n", "Time.txt line 3: \"2abc\" is not a number."},
      {"Time.txt", "0 x 1\n", "Time.txt line 1: \"x\""},
      {"Data.txt", "1 2\n3 4\n5\n", "Data.txt: the last row holds 1 of the 2 numbers"},
      {"Data.txt", "1 2\n\n3 - 4\n", "Data.txt line 3: \"-\""},
  };
  for (const Case& c : cases) {
    WorkDir dir;
    dir.write(c.file, c.content);
    try {
      if (std::string(c.file) == "Time.txt") {
        ReadSeedTimes(dir.file(c.file));
      } else {
        ReadSeedRows(dir.file(c.file), 2);
      }
      ADD_FAILURE() << c.content;
    } catch (const nm::TextFormatError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_TRUE(dir.exists(c.file)) << "a seed file that cannot be read is kept";
  }
}

}  // namespace
}  // namespace qv
