// Right-hand-side throughput, the example's solve as the program runs it,
// the work of ode45 and ode23 on standard non-stiff problems, and the three
// ways the iteration matrix solves (one factorization and as many solves as
// the method using each way makes per factorization).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "numeric/core/iteration_matrix.hpp"
#include "numeric/methods.hpp"
#include "numeric/ivp/solve_ivp.hpp"
#include "run/callbacks.hpp"
#include "testing/example_context.hpp"

namespace {

using qv::numeric::OdeSystem;
using qv::numeric::Vec;

// The program's model as the solvers call it (schedule and parameter look-ups,
// derivatives, output quantities), 12 components.
void BM_ModelEvaluations(benchmark::State& state) {
  qv::RunContext ctx;
  qv::testing::setUpExample(ctx);
  const OdeSystem sys = qv::bindCallbacks(ctx).system;
  Vec y = qv::testing::exampleState(), dy(12);
  double t = 0;
  for (auto _ : state) {
    sys.f(t, y, dy);
    benchmark::DoNotOptimize(dy.data());
    t += 0.01;
    if (t > 240) t = 0;
  }
  state.counters["evals/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ModelEvaluations);

// The example's solve (240 h, RelTol 1e-6, AbsTol 1e-9, MaxStep 1, Refine 1)
// as the program runs it, the end state only and no output function. Besides
// the time of the whole solve, the time of the same evaluations alone
// (replayed at the points the solve evaluated at, outside the timing of the
// solve) gives what the stepper and the driver add per step attempt.
void solveExample(benchmark::State& state, const char* method) {
  qv::RunContext ctx;
  qv::testing::setUpExample(ctx);
  const OdeSystem sys = qv::bindCallbacks(ctx).system;
  const Vec y0 = qv::testing::exampleState();
  const auto opts = qv::numeric::odeset({{"RelTol", 1e-6}, {"AbsTol", 1e-9}, {"MaxStep", 1.0}, {"Refine", 1.0}});
  auto solve = [&](const OdeSystem& s) {
    return qv::numeric::solveIvp(method, s, {0, 240}, y0, opts, nullptr, qv::numeric::StateRows::kLast);
  };

  // The points of every evaluation, for the replay.
  std::vector<double> ts;
  std::vector<Vec> ys;
  const OdeSystem recording{[&](double t, const Vec& y, Vec& dy) {
                              ts.push_back(t);
                              ys.push_back(y);
                              sys.f(t, y, dy);
                            },
                            {}};
  const qv::numeric::OdeResult res = solve(recording);
  Vec dy(y0.size());
  auto replay = [&] {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t k = 0; k < ts.size(); ++k) {
      sys.f(ts[k], ys[k], dy);
      benchmark::DoNotOptimize(dy.data());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };

  double solves = 0, evals = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto r = solve(sys);
    benchmark::DoNotOptimize(r.r.data());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    solves += seconds;
    evals += replay();
  }
  const double attempts = double(res.stats.steps + res.stats.failed);
  const double iterations = double(state.iterations());
  state.counters["steps"] = double(res.stats.steps);
  state.counters["failed"] = double(res.stats.failed);
  state.counters["fevals"] = double(res.stats.fevals);
  state.counters["evals_us"] = 1e6 * evals / iterations;
  state.counters["beyond_evals/attempt_ns"] = 1e9 * (solves - evals) / iterations / attempts;
}
void BM_Ode45Example(benchmark::State& state) { solveExample(state, "ode45"); }
void BM_Ode23Example(benchmark::State& state) { solveExample(state, "ode23"); }
BENCHMARK(BM_Ode45Example)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ode23Example)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Arenstorf orbit, one period (Hairer, Norsett & Wanner, Solving ODEs I).
OdeSystem arenstorf() {
  return {[](double, const Vec& y, Vec& dy) {
            constexpr double mu = 0.012277471, mup = 1 - mu;
            const double d1 = std::pow((y[0] + mu) * (y[0] + mu) + y[1] * y[1], 1.5);
            const double d2 = std::pow((y[0] - mup) * (y[0] - mup) + y[1] * y[1], 1.5);
            dy[0] = y[2];
            dy[1] = y[3];
            dy[2] = y[0] + 2 * y[3] - mup * (y[0] + mu) / d1 - mu * (y[0] - mup) / d2;
            dy[3] = y[1] - 2 * y[2] - mup * y[1] / d1 - mu * y[1] / d2;
          },
          {}};
}

void solveArenstorf(benchmark::State& state, const char* method) {
  const double relTol = std::pow(10.0, -double(state.range(0)));
  Vec y0(4);
  y0 << 0.994, 0, 0, -2.00158510637908252240537862224;
  const double period = 17.0652165601579625588917206249;
  const auto opts = qv::numeric::odeset({{"RelTol", relTol}, {"AbsTol", relTol * 1e-3}, {"Refine", 1.0}});
  qv::numeric::OdeResult res;
  for (auto _ : state) {
    res = qv::numeric::solveIvp(method, arenstorf(), {0, period}, y0, opts);
    benchmark::DoNotOptimize(res.r.data());
  }
  const auto last = res.r.row(res.r.rows() - 1);
  state.counters["steps"] = double(res.stats.steps);
  state.counters["failed"] = double(res.stats.failed);
  state.counters["fevals"] = double(res.stats.fevals);
  state.counters["err"] = std::hypot(last[0] - y0[0], last[1] - y0[1]);
}
void BM_Ode45Arenstorf(benchmark::State& state) { solveArenstorf(state, "ode45"); }
void BM_Ode23Arenstorf(benchmark::State& state) { solveArenstorf(state, "ode23"); }
BENCHMARK(BM_Ode45Arenstorf)->DenseRange(4, 10, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ode23Arenstorf)->DenseRange(4, 10, 3)->Unit(benchmark::kMicrosecond);

// I - c J of the example's stiff variant at its initial state (c = 0.05 h),
// factored once and solved `solves` times: the LU (ode15s), direct solves
// (ode23s: three solves per factorization) and the kept inverse (ode23t and
// ode23tb: tens of solves per factorization).
enum class Way { kLu, kDirect, kInverse };
void iterationMatrix(benchmark::State& state, Way way) {
  qv::RunContext ctx;
  qv::testing::setUpExample(ctx, true);
  const OdeSystem sys = qv::bindCallbacks(ctx).system;
  const Vec y = qv::testing::exampleState();
  qv::numeric::Mat J(12, 12);
  sys.jacobian(0, y, J);
  const long solves = state.range(0);
  qv::numeric::IterationMatrix M = way == Way::kDirect ? qv::numeric::IterationMatrix::direct(12)
                                                       : qv::numeric::IterationMatrix(12, way == Way::kInverse);
  Vec b = Vec::LinSpaced(12, 1, 2), x(12);
  long lus = 0, count = 0;
  for (auto _ : state) {
    if (!M.factor(J, 0.05, lus)) state.SkipWithError("the iteration matrix was refused");
    for (long k = 0; k < solves; ++k) {
      M.solve(b, x, count);
      benchmark::DoNotOptimize(x.data());
    }
  }
}
void BM_IterationMatrixLu(benchmark::State& state) { iterationMatrix(state, Way::kLu); }
void BM_IterationMatrixDirect(benchmark::State& state) { iterationMatrix(state, Way::kDirect); }
void BM_IterationMatrixInverse(benchmark::State& state) { iterationMatrix(state, Way::kInverse); }
BENCHMARK(BM_IterationMatrixLu)->Arg(3)->Arg(30);
BENCHMARK(BM_IterationMatrixDirect)->Arg(3)->Arg(30);
BENCHMARK(BM_IterationMatrixInverse)->Arg(3)->Arg(30);

}  // namespace

BENCHMARK_MAIN();
