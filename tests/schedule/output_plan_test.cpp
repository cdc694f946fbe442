// The recorder's plan of the output quantities against computeOutputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "model/equations.hpp"
#include "schedule/output_plan.hpp"

namespace qv {
namespace {

std::uint64_t bits(double v) {
  std::uint64_t b = 0;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Every code 1..32 (some twice, out of order) and columns that are no code,
// at random states, parameters and light: each value is computeOutputs's to
// the bit, and a column without a code keeps what it held.
TEST(OutputPlan, GivesComputeOutputsValuesForEveryCode) {
  std::vector<double> codes;
  for (int code = 32; code >= 1; --code) codes.push_back(code);
  for (const double other : {0.0, 33.0, 2.5, -1.0, 25.0, std::nan(""),
                             std::numeric_limits<double>::infinity(), 29.0, 1.0, 22.0})
    codes.push_back(other);
  const OutputPlan plan(codes);
  ASSERT_EQ(plan.size(), codes.size());

  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> decade(-4.0, 3.0);
  auto draw = [&] { return std::pow(10.0, decade(rng)); };
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<double> y(model::kStates), P(model::kParams);
    for (double& v : y) v = draw();
    for (double& v : P) v = draw();
    const std::vector<double> light = {trial % 3 == 0 ? 0.0 : draw()};
    std::vector<double> expected(codes.size()), actual(codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) expected[i] = actual[i] = -7.0 - double(i);
    computeOutputs(codes, {P, light}, y.data(), expected);
    plan.compute(y.data(), P.data(), lightFactorL(light), actual);
    for (std::size_t i = 0; i < codes.size(); ++i)
      ASSERT_EQ(bits(actual[i]), bits(expected[i])) << "column " << i << ", code " << codes[i];
  }
}

}  // namespace
}  // namespace qv
