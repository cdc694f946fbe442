// Every initial-value method on the example run and on its stiff variant
// (240 h, 12:12 light/dark, relt 1e-6, abst 1e-9, maxStep 1): the work
// counters and the time of the solve, as a table.
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "numeric/methods.hpp"
#include "numeric/ivp/solve_ivp.hpp"
#include "run/callbacks.hpp"
#include "testing/example_context.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// A row holds either a result or an error: `error` is filled only when a repetition throws, and
// `ms` is set only once the repetitions have ended without one.
struct Row {
  qv::numeric::OdeStats stats;
  double ms = 0;
  bool ok = false;
  std::string error;
};

// The context is set up anew for each call, so one method's run cannot leave state behind for the
// next.
Row solve(const qv::numeric::MethodInfo& method, bool stiff) {
  Row row;
  qv::RunContext ctx;
  qv::testing::setUpExample(ctx, stiff);
  const auto sys = qv::bindCallbacks(ctx).system;
  const auto opts = qv::numeric::odeset({{"Refine", 1.0}, {"MaxStep", 1.0}, {"RelTol", 1e-6}, {"AbsTol", 1e-9}});
  // The best of a few repetitions; one for slow solves.
  double best = 1e300;
  for (int rep = 0; rep < 5; ++rep) {
    const auto start = Clock::now();
    try {
      // Built inside the timed span and anew for each repetition, so the cost of making the
      // stepper counts in `ms`.
      const auto stepper = method.makeStepper();
      // Thrown rather than returned so that the catch below turns it into the method's error row.
      if (!stepper) throw std::runtime_error("registered without a stepper");
      const auto res = qv::numeric::solveIvp(*stepper, sys, {0, 240}, qv::testing::exampleState(), opts,
                                             nullptr, qv::numeric::StateRows::kLast);
      row.stats = res.stats;
      row.ok = true;
    } catch (const std::exception& e) {
      row.error = e.what();
      return row;
    }
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    // A first solve of 350 ms ends the loop at once, while solves of 60 ms run all five times.
    if (best > 200) break;
  }
  row.ms = best;
  return row;
}

// Returns false when a method failed.
bool table(bool stiff) {
  bool failures = false;
  std::printf("\n%s example (240 h, 12:12 LD, relt 1e-6, abst 1e-9, maxStep 1, analytic Jacobian)\n",
              stiff ? "stiff" : "non-stiff");
  std::printf("%-8s %9s %7s %10s %6s %7s %10s\n", "method", "steps", "failed", "f-evals", "jacs", "LUs",
              "time ms");
  long ode45Evals = 0;
  for (const qv::numeric::MethodInfo& info : qv::numeric::methods()) {
    if (info.kind != qv::numeric::MethodKind::kInitialValue) continue;
    const std::string name(info.name);
    const char* m = name.c_str();
    const Row r = solve(info, stiff);
    if (!r.ok) {
      std::printf("%-8s %s\n", m, r.error.c_str());
      // The remaining methods still run; the failure only reaches the return value.
      failures = true;
      continue;
    }
    // Stays 0 until ode45 has succeeded, so methods registered ahead of it print no ratio.
    if (std::string(m) == "ode45") ode45Evals = r.stats.fevals;
    std::printf("%-8s %9ld %7ld %10ld %6ld %7ld %10.2f", m, r.stats.steps, r.stats.failed, r.stats.fevals,
                r.stats.jacobians, r.stats.lus, r.ms);
    // Above 1 means fewer evaluations than ode45: 12,000 against 3,000 prints 4.0.
    if (ode45Evals > 0 && std::string(m) != "ode45")
      std::printf("   ode45/this f-evals %.1f", double(ode45Evals) / double(r.stats.fevals));
    std::printf("\n");
  }
  return !failures;
}

}  // namespace

int main() {
  // Both tables, whatever the first one shows.
  const bool plain = table(false);
  const bool stiff = table(true);
  const bool ok = plain && stiff;
  std::printf("\nreference (stiff, a mature BDF code): about 5,200 steps and 8,900 f-evals\n");
  return ok ? 0 : 1;
}
