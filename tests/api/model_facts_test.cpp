// The model facts of the public interface.
#include <gtest/gtest.h>

#include "api/quorvel.hpp"

namespace {

TEST(ModelFacts, CountsAndNames) {
  EXPECT_EQ(quorvel::kParameterCount, 50);
  EXPECT_EQ(quorvel::kStateCount, 12);
  ASSERT_EQ(quorvel::outputCodeNames().size(), 32u);
  EXPECT_EQ(quorvel::columnName(1), "state y1");
  // Codes are not state numbers: code 25 names state y11, so a column must be looked up by its
  // code; code 0 still has a name, a column of zeros.
  EXPECT_EQ(quorvel::columnName(25), "state y11");
  EXPECT_EQ(quorvel::columnName(32), "production rate of y6 driven by y12");
  EXPECT_EQ(quorvel::columnName(0), "code 0 (zeros)");
  EXPECT_EQ(quorvel::RunError("File not found.").console(), "File not found.");
}

}  // namespace
