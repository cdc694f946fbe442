// The row-by-row table: preallocated rows, growth past them and across
// storage blocks, cutting.
#include <gtest/gtest.h>

#include "numeric/text/table.hpp"

namespace qv::numeric {
namespace {

TEST(Table, GrowsPastThePreallocatedRowsKeepingEveryValue) {
  for (std::size_t prealloc : {0u, 5u, 1023u, 1024u, 1500u}) {
    Table t(prealloc, 3);
    EXPECT_EQ(t.rows(), prealloc);
    for (std::size_t r = 0; r < 3000; ++r) {
      const double row[3] = {double(r), -double(r), 0.5 * double(r)};
      // An index below rows() overwrites and one equal to it appends: with 5 preallocated rows, r
      // = 0 to 4 fill them and r = 5 adds the sixth.
      t.setRow(r, row);
    }
    ASSERT_EQ(t.rows(), 3000u);
    for (std::size_t r = 0; r < 3000; r += 7) {
      EXPECT_EQ(t(r, 0), double(r));
      EXPECT_EQ(t.row(r)[1], -double(r));
      EXPECT_EQ(t(r, 2), 0.5 * double(r));
    }
    const double gap[3] = {0, 0, 0};
    // Rows end at 2999, so 3000 would still append; 3001 would leave a hole and must throw.
    EXPECT_THROW(t.setRow(3001, gap), std::logic_error);
  }
}

TEST(Table, CutKeepsTheFirstRowsAndGrowsAgain) {
  Table t(0, 2);
  for (int r = 0; r < 2500; ++r) {
    const double row[2] = {double(r), 1};
    t.appendRow(row);
  }
  // Lengths descend because each cut acts on what the last one left; 2600 exceeds the 2500 rows
  // and changes nothing.
  for (std::size_t n : {2600u, 2500u, 2048u, 1025u, 1024u, 7u, 0u}) {
    t.cut(n);
    EXPECT_EQ(t.rows(), std::min<std::size_t>(n, 2500));
  }
  const double row[2] = {42, 1};
  t.appendRow(row);
  EXPECT_EQ(t(0, 0), 42);
}

TEST(Table, RowsWithoutColumns) {
  Table t(4, 0);
  EXPECT_EQ(t.rows(), 4u);
  // Four rows of zero columns hold no values, so empty() is true although rows() is 4.
  EXPECT_TRUE(t.empty());
  t.setRow(4, {});
  EXPECT_EQ(t.rows(), 5u);
  EXPECT_TRUE(t.row(2).empty());
}

}  // namespace
}  // namespace qv::numeric
