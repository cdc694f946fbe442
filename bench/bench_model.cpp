// Cost of one evaluation of the model: rate equations, analytic Jacobian and
// the output quantities, on the example parameter set.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <vector>

#include "model/model.hpp"
#include "testing/example.hpp"

namespace {

// The example's parameters and initial state, read once per benchmark.
struct ExampleData {
  std::vector<double> P = qv::testing::readExample().params;
  std::array<double, qv::model::kStates> y{};
  std::vector<int> codes;
  ExampleData() {
    const qv::testing::Example ex = qv::testing::readExample();
    std::copy(ex.states.begin(), ex.states.end(), y.begin());
    for (double c : ex.codes) codes.push_back(static_cast<int>(c));
  }
};

void BM_Derivatives(benchmark::State& state) {
  const ExampleData ex;
  std::array<double, qv::model::kStates> y = ex.y;
  std::array<double, qv::model::kStates> dydt{};
  double L = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(y.data());
    benchmark::DoNotOptimize(L);
    qv::model::derivatives(y.data(), ex.P.data(), L, dydt.data());
    benchmark::DoNotOptimize(dydt.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Derivatives);

void BM_Jacobian(benchmark::State& state) {
  const ExampleData ex;
  std::array<double, qv::model::kStates> y = ex.y;
  std::array<double, qv::model::kStates * qv::model::kStates> J{};
  double L = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(y.data());
    benchmark::DoNotOptimize(L);
    qv::model::jacobian(y.data(), ex.P.data(), L, J.data());
    benchmark::DoNotOptimize(J.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Jacobian);

// All the example's codes per iteration, as a run recording these columns does.
void BM_OutputQuantities12(benchmark::State& state) {
  const ExampleData ex;
  std::array<double, qv::model::kStates> y = ex.y;
  std::vector<double> out(ex.codes.size());
  double L = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(y.data());
    benchmark::DoNotOptimize(L);
    for (std::size_t k = 0; k < ex.codes.size(); ++k) {
      out[k] = qv::model::outputQuantity(ex.codes[k], y.data(), ex.P.data(), L);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(ex.codes.size()));
}
BENCHMARK(BM_OutputQuantities12);

}  // namespace

BENCHMARK_MAIN();
