// The switch times handed to the limit-cycle search: a light schedule's time
// that is NaN is no switch. The times were sorted with the NaNs among them,
// which gives no defined order, and the list handed on held the NaNs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "solve/limit_cycle.hpp"

namespace qv {
namespace {

TEST(LimitCycleSwitchTimes, ANaNTimeInTheLightScheduleIsNoSwitch) {
  // 64 rows of hourly light changes, every eighth time NaN.
  numeric::Table ld(0, 2);
  std::vector<double> expected;
  for (int k = 0; k < 64; ++k) {
    const double t = k % 8 == 5 ? std::nan("") : 64.0 - k;
    const double row[2] = {t, static_cast<double>(k % 2)};
    ld.appendRow(row);
    if (k > 0 && !std::isnan(t)) expected.push_back(t);
  }
  const std::vector<ParamPerturbation> pets = {{3, 10.5, 20.5, 2, 'f'}, {4, 30.25, 0, 1, 'a'}};
  for (double t : {10.5, 20.5, 30.25}) expected.push_back(t);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(switchTimes(1, ld, pets), expected);
}

}  // namespace
}  // namespace qv
