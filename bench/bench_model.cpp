// Cost of one evaluation of the model: rate equations, analytic Jacobian and
// the output quantities, on the example parameter set.
#include <benchmark/benchmark.h>

#include <array>

#include "model/model.hpp"

namespace {

constexpr std::array<double, qv::model::kParams> kExampleParams = {
    1.1, 1,    4,   1,    0.2,  0.01, 0.9,  8,    2,   1,     // P1..P10
    2,   0.01, 8,   2,    1,    2,    0.01, 1.2,  0.6, 2.2,   // P11..P20
    0.2, 0.01, 1,   1,    4,    0.7,  0.2,  0.01, 0.9, 8,     // P21..P30
    2,   1,    2,   0.01, 8,    2,    1,    2,    0.01, 3,    // P31..P40
    0.2, 0.01, 1.2, 0.2,  0.01, 0.01, 0,    0,    0,   0};    // P41..P50

constexpr std::array<double, qv::model::kStates> kExampleState = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5,
                                                                 0.5, 0.5, 0.5, 0.5, 0,   0};

constexpr std::array<int, 12> kCodes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 25, 29};

void BM_Derivatives(benchmark::State& state) {
  std::array<double, qv::model::kStates> y = kExampleState;
  std::array<double, qv::model::kStates> dydt{};
  double L = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(y.data());
    benchmark::DoNotOptimize(L);
    qv::model::derivatives(y.data(), kExampleParams.data(), L, dydt.data());
    benchmark::DoNotOptimize(dydt.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Derivatives);

void BM_Jacobian(benchmark::State& state) {
  std::array<double, qv::model::kStates> y = kExampleState;
  std::array<double, qv::model::kStates * qv::model::kStates> J{};
  double L = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(y.data());
    benchmark::DoNotOptimize(L);
    qv::model::jacobian(y.data(), kExampleParams.data(), L, J.data());
    benchmark::DoNotOptimize(J.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Jacobian);

// All twelve codes per iteration, as a run recording these columns does.
void BM_OutputQuantities12(benchmark::State& state) {
  std::array<double, qv::model::kStates> y = kExampleState;
  std::array<double, kCodes.size()> out{};
  double L = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(y.data());
    benchmark::DoNotOptimize(L);
    for (std::size_t k = 0; k < kCodes.size(); ++k) {
      out[k] = qv::model::outputQuantity(kCodes[k], y.data(), kExampleParams.data(), L);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(kCodes.size()));
}
BENCHMARK(BM_OutputQuantities12);

}  // namespace

BENCHMARK_MAIN();
