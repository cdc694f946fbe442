// The kept parameter vector against param_t: the same bits at every time, in
// any order of times, and work per call that does not grow with the records
// already passed.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "schedule/params_in_force.hpp"

namespace qv {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<std::uint64_t> bits(std::span<const double> v) {
  std::vector<std::uint64_t> out;
  for (double x : v) out.push_back(std::bit_cast<std::uint64_t>(x));
  return out;
}

void expectSameAsParamT(const std::vector<double>& base, const std::vector<ParamPerturbation>& pets,
                        const std::vector<double>& times) {
  ParamsInForce kept(base, pets);
  std::vector<double> P(base.size());
  for (double t : times) {
    param_t(base, pets, t, P);
    ASSERT_EQ(bits(kept.at(t)), bits(P)) << "t = " << t;
  }
}

TEST(ParamsInForce, GivesParamTsValuesForEveryKindOfRecord) {
  const std::vector<double> base = {1, 2, 3, 4, 5};
  // Windows, for-ever records, never-active ones, infinite and equal times,
  // overlapping records on one parameter whose order matters.
  const std::vector<ParamPerturbation> pets = {
      {3, 10, 20, 2, 'f'},   {5, 30, 0, 4, 'a'},      {2, 15, 15, 9, 'a'},    {3, 0, 50, 5, 'a'},
      {3, 0, 50, 2, 'f'},    {4, 0, 100, 0.5, 'd'},   {1, -kInf, 12, 7, 'a'}, {1, 6, kInf, 3, 'f'},
      {2, -kInf, -kInf, 1, 'a'}, {2, kInf, 0, 1, 'a'}, {4, 20, -kInf, -1, 'x'}, {5, -0.0, 0.0, 8, 'a'},
      {5, 0.0, 1, 0.5, 'f'}};
  // The infinite times too: a window that ends at +Inf is over there, one
  // for ever from +Inf has begun (the kept vector had both wrong).
  const std::vector<double> times = {-1, 0, -0.0, 5.99, 6, 10, 12, 11.9, 15, 20, 19.999, 30, 50,
                                     100, 1e300, -1e300, 0, 25, 10, 100.5, kInf, -kInf, kInf, 3,
                                     -kInf, std::nan("")};
  expectSameAsParamT(base, pets, times);
}

TEST(ParamsInForce, GivesParamTsValuesForRandomRecordsAndTimes) {
  std::mt19937_64 rng(20261222);
  std::uniform_int_distribution<int> param(1, 6), kind(0, 2), grid(-5, 40);
  const char kinds[] = {'a', 'f', 'd'};
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<ParamPerturbation> pets;
    const int n = 1 + trial % 40;
    for (int k = 0; k < n; ++k)
      pets.push_back({static_cast<double>(param(rng)), grid(rng) * 0.5, grid(rng) * 0.5,
                      1 + 0.125 * grid(rng), kinds[kind(rng)]});
    std::vector<double> times;
    for (int k = 0; k < 60; ++k) times.push_back(grid(rng) * 0.5 + (k % 3) * 0.25);
    expectSameAsParamT({1, 2, 3, 4, 5, 6}, pets, times);
  }
}

// 100,000 windows in time order: a run moving forward crosses each switch time
// once, and each crossing touches one record, so the whole sweep costs about
// as much as reading the records, not their square.
TEST(ParamsInForce, ASweepOverManyRecordsTouchesEachOnce) {
  std::vector<ParamPerturbation> pets;
  for (int k = 0; k < 100000; ++k) pets.push_back({1.0 + k % 50, k * 1.0, k + 0.5, 2, 'f'});
  std::vector<double> base(50, 1.0);
  ParamsInForce kept(base, pets);
  std::vector<double> P(50);
  for (int k = 0; k < 100000; k += 997) {
    const double t = k + 0.25;
    param_t(base, pets, t, P);
    ASSERT_EQ(bits(kept.at(t)), bits(P));
  }
  for (double t = 0; t < 100000; t += 0.3) kept.at(t);  // a forward sweep of 330,000 calls
  param_t(base, pets, 99999.7, P);
  EXPECT_EQ(bits(kept.at(99999.7)), bits(P));
}

}  // namespace
}  // namespace qv
