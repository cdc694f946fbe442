// Every initial-value method on the example run and on its stiff variant
// (240 h, 12:12 light/dark, relt 1e-6, abst 1e-9, maxStep 1): the work
// counters and the time of the solve, as a table.
#include <chrono>
#include <cstdio>
#include <string>

#include "example_setup.hpp"
#include "numeric/methods.hpp"
#include "solve/run_solver.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Row {
  qv::numeric::OdeStats stats;
  double ms = 0;
  bool ok = false;
  std::string error;
};

Row solve(const char* method, bool stiff) {
  Row row;
  if (!qv::numeric::makeStepper(method)) {
    row.error = "not available";
    return row;
  }
  qv::RunContext ctx;
  qv::bench::setUpExample(ctx, stiff);
  const auto sys = qv::bench::exampleSystem(ctx);
  const auto opts = qv::numeric::odeset({{"Refine", 1.0}, {"MaxStep", 1.0}, {"RelTol", 1e-6}, {"AbsTol", 1e-9}});
  // The best of a few repetitions; one for slow solves.
  double best = 1e300;
  for (int rep = 0; rep < 5; ++rep) {
    const auto start = Clock::now();
    try {
      const auto res = qv::numeric::solveIvp(method, sys, {0, 240}, qv::bench::exampleState(), opts,
                                             nullptr, qv::numeric::StateRows::kLast);
      row.stats = res.stats;
      row.ok = true;
    } catch (const std::exception& e) {
      row.error = e.what();
      return row;
    }
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (best > 200) break;
  }
  row.ms = best;
  return row;
}

void table(bool stiff) {
  std::printf("\n%s example (240 h, 12:12 LD, relt 1e-6, abst 1e-9, maxStep 1, analytic Jacobian)\n",
              stiff ? "stiff" : "non-stiff");
  std::printf("%-8s %9s %7s %10s %6s %7s %10s\n", "method", "steps", "failed", "f-evals", "jacs", "LUs",
              "time ms");
  long ode45Evals = 0;
  for (const char* m : qv::kIvpMethods) {
    const Row r = solve(m, stiff);
    if (!r.ok) {
      std::printf("%-8s %s\n", m, r.error.c_str());
      continue;
    }
    if (std::string(m) == "ode45") ode45Evals = r.stats.fevals;
    std::printf("%-8s %9ld %7ld %10ld %6ld %7ld %10.2f", m, r.stats.steps, r.stats.failed, r.stats.fevals,
                r.stats.jacobians, r.stats.lus, r.ms);
    if (ode45Evals > 0 && std::string(m) != "ode45")
      std::printf("   ode45/this f-evals %.1f", double(ode45Evals) / double(r.stats.fevals));
    std::printf("\n");
  }
}

}  // namespace

int main() {
  table(false);
  table(true);
  std::printf("\nreference (stiff, a mature BDF code): about 5,200 steps and 8,900 f-evals\n");
  return 0;
}
