// The count of the first mesh's points, the rule the solver's first mesh and
// the limit-cycle search's check share: the guess's times, and each switch
// inside the span not within kBvpSwitchSnap of the span from a time.
#include <gtest/gtest.h>

#include <vector>

#include "numeric/bvp/bvp4c.hpp"

namespace qv::numeric {
namespace {

TEST(FirstMeshCount, SwitchesAddPointsUnlessWithinTheSnapOfATime) {
  const std::vector<double> times = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};  // span 10: snap 1e-8
  struct Case {
    const char* name;
    std::vector<double> switches;
    std::size_t points;
  };
  const Case cases[] = {
      {"none", {}, 11},
      {"between two times", {5.5}, 12},
      {"twice the same", {5.5, 5.5}, 12},
      {"within the snap after a time", {5 + 5e-9}, 11},
      {"within the snap before a time", {5 - 5e-9}, 11},
      {"just past the snap", {5 + 2e-8}, 12},
      {"a millionth of the span away", {5 + 1e-5}, 12},
      {"at the start and the end", {0, 10, 5e-9, 10 - 5e-9}, 11},
      {"outside the span", {-1, 11}, 11},
      {"several", {0.5, 2 + 1e-9, 7.25, 9.999}, 14},
  };
  for (const Case& c : cases) EXPECT_EQ(bvpFirstMeshPoints(times, c.switches), c.points) << c.name;
  // Guesses the solver refuses count their times.
  EXPECT_EQ(bvpFirstMeshPoints(std::vector<double>{0, 2, 1}, {0.5}), 3u);
  EXPECT_EQ(bvpFirstMeshPoints(std::vector<double>{0, 1, 1, 2}, {0.5}), 4u);
  EXPECT_EQ(bvpFirstMeshPoints(std::vector<double>{3}, {0.5}), 1u);
}

}  // namespace
}  // namespace qv::numeric
