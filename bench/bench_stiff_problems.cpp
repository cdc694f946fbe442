// The implicit methods on the long-span stiff test problems, and ode23s on
// the example's stiff variant beside an order-4 Rosenbrock peer.
//
// 1. Robertson's kinetics over [0, 1e11] (AbsTol 1e-4 RelTol) and E5 over
//    [0, 1e13] (AbsTol 1.7e-24), analytic Jacobians, RelTol 1e-3 .. 1e-10:
//    steps, failed steps, f-evaluations, Jacobians, LUs, time and the correct
//    digits in the test sets' mixed measure, -log10 of the largest
//    |error_i| / (|reference_i| + AbsTol / RelTol); "FAIL" with the message
//    when the solve ended in an error. ode23s is run with the Jacobian by
//    differences as well.
// 2. The example's stiff variant (240 h, 12:12 light/dark, MaxStep 1, AbsTol
//    1e-3 RelTol): ode23s with the analytic Jacobian and with differences, and
//    ode15s, against Boost.Odeint's rosenbrock4 (bench/odeint/odeint_rosenbrock,
//    Jacobian and df/dt by forward differences) when Boost's headers are
//    installed; error at 240 h as the
//    largest |error_i| / max(|reference_i|, 1e-3) against ode15s at RelTol
//    1e-11.
//
// 3. E5 as in 1 but with y3' summed from the four rates, whose roundoff moves
//    the invariant y2 - y3 - y4 = 0 that the end values hang on
//    (stiff_problems.hpp): what every method loses to the formulation of f.
//
// Arguments (any of robertson, e5, e5rates, example) choose the tables; none:
// all.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "numeric/ivp/solve_ivp.hpp"
#include "numeric/methods.hpp"
#include "numeric/stiff_problems.hpp"
#include "run/callbacks.hpp"
#include "testing/example_context.hpp"


namespace {

using qv::numeric::Mat;
using qv::numeric::OdeStats;
using qv::numeric::OdeSystem;
using qv::numeric::Vec;
using Clock = std::chrono::steady_clock;

constexpr double kRelTols[] = {1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9, 1e-10};

struct Outcome {
  OdeStats stats;
  Vec end;
  double ms = 0;
  std::string error;  // empty: the solve returned
};

// The best time of a few solves (one when a solve takes over 300 ms).
Outcome solve(const char* method, const OdeSystem& sys, double tf, const Vec& y0, double relTol,
              double absTol, double maxStep = 0) {
  Outcome out;
  const auto opts = maxStep > 0 ? qv::numeric::odeset({{"RelTol", relTol}, {"AbsTol", absTol}, {"MaxStep", maxStep}})
                                : qv::numeric::odeset({{"RelTol", relTol}, {"AbsTol", absTol}});
  double best = 1e300;
  for (int rep = 0; rep < 3; ++rep) {
    const auto start = Clock::now();
    try {
      const auto res = qv::numeric::solveIvp(method, sys, {0, tf}, y0, opts, nullptr,
                                             qv::numeric::StateRows::kLast);
      out.stats = res.stats;
      out.end = res.r.row(res.r.rows() - 1).transpose();
    } catch (const std::exception& e) {
      out.error = e.what();
      out.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      return out;
    }
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (best > 300) break;
  }
  out.ms = best;
  return out;
}

// -log10 of the largest |y_i - ref_i| / (|ref_i| + floor).
double digits(const Vec& y, const Vec& ref, double floor) {
  double e = 0;
  for (Eigen::Index i = 0; i < y.size(); ++i)
    e = std::max(e, std::abs(y[i] - ref[i]) / (std::abs(ref[i]) + floor));
  return e > 0 ? -std::log10(e) : 99;
}

void header() {
  std::printf("%-14s %8s %10s %8s %10s %7s %8s %10s %7s\n", "method", "RelTol", "steps", "failed", "f-evals",
              "jacs", "LUs", "time ms", "digits");
}

void row(const char* label, double relTol, const Outcome& o, double d) {
  if (!o.error.empty()) {
    std::printf("%-14s %8.0e FAIL after %.0f ms: %s\n", label, relTol, o.ms, o.error.c_str());
    return;
  }
  std::printf("%-14s %8.0e %10ld %8ld %10ld %7ld %8ld %10.2f %7.2f\n", label, relTol, o.stats.steps,
              o.stats.failed, o.stats.fevals, o.stats.jacobians, o.stats.lus, o.ms, d);
}

struct TestProblem {
  const char* title;
  std::function<OdeSystem(bool)> system;
  Vec y0;
  double tf;
  Vec reference;
  std::function<double(double)> absTol;  // of RelTol
};

void testProblemTable(const TestProblem& p) {
  std::printf("\n%s\n", p.title);
  header();
  const OdeSystem analytic = p.system(true);
  const OdeSystem differences = p.system(false);
  struct Variant {
    const char* label;
    const char* method;
    const OdeSystem* sys;
  };
  const Variant variants[] = {{"ode15s", "ode15s", &analytic},
                              {"ode23s", "ode23s", &analytic},
                              {"ode23s numJ", "ode23s", &differences},
                              {"ode23t", "ode23t", &analytic},
                              {"ode23tb", "ode23tb", &analytic}};
  for (const Variant& v : variants) {
    for (double rtol : kRelTols) {
      const double atol = p.absTol(rtol);
      const Outcome o = solve(v.method, *v.sys, p.tf, p.y0, rtol, atol);
      row(v.label, rtol, o, o.error.empty() ? digits(o.end, p.reference, atol / rtol) : 0);
    }
  }
}

// ---------------------------------------------------------------------------
// The example's stiff variant.

constexpr double kExampleEnd = 240;
constexpr double kExampleFloor = 1e-3;  // AbsTol / RelTol of the sweep

#ifdef QV_ODEINT_ROSENBROCK
struct PeerRun {
  Vec end;
  long steps = 0;
  long fevals = 0;
  double ms = 0;
  bool ok = false;
};

// bench/odeint/odeint_rosenbrock.cpp at one tolerance (its own best of three).
PeerRun rosenbrockPeer(double relTol, double absTol) {
  PeerRun run;
  char cmd[1024];
  std::snprintf(cmd, sizeof cmd, "%s %s %.17g %.17g 3", QV_ODEINT_ROSENBROCK, QV_EXAMPLE_DIR, relTol, absTol);
  FILE* p = popen(cmd, "r");
  if (!p) return run;
  run.end.resize(12);
  run.ok = std::fscanf(p, "%ld %ld %lf", &run.steps, &run.fevals, &run.ms) == 3;
  for (Eigen::Index i = 0; i < 12 && run.ok; ++i) run.ok = std::fscanf(p, "%lf", &run.end[i]) == 1;
  run.ok = pclose(p) == 0 && run.ok;
  return run;
}
#endif

void exampleTable() {
  qv::RunContext ctx;
  qv::testing::setUpExample(ctx, true);
  const OdeSystem analytic = qv::bindCallbacks(ctx).system;
  const OdeSystem differences{analytic.f, {}};
  const Vec y0 = qv::testing::exampleState();
  const Outcome ref = solve("ode15s", analytic, kExampleEnd, y0, 1e-11, 1e-14, 1);
  const Outcome check = solve("ode23tb", analytic, kExampleEnd, y0, 1e-11, 1e-14, 1);
  if (!ref.error.empty()) {
    std::printf("\nstiff example: no reference (%s)\n", ref.error.c_str());
    return;
  }
  std::printf("\nstiff example (240 h, 12:12 LD, MaxStep 1, AbsTol 1e-3 RelTol); reference ode15s at 1e-11, "
              "ode23tb there agrees to %.1f digits\n",
              check.error.empty() ? digits(check.end, ref.end, kExampleFloor) : 0.0);
  header();
  struct Variant {
    const char* label;
    const char* method;
    const OdeSystem* sys;
  };
  const Variant variants[] = {
      {"ode23s", "ode23s", &analytic}, {"ode23s numJ", "ode23s", &differences}, {"ode15s", "ode15s", &analytic}};
  for (const Variant& v : variants)
    for (double rtol : kRelTols) {
      const Outcome o = solve(v.method, *v.sys, kExampleEnd, y0, rtol, kExampleFloor * rtol, 1);
      row(v.label, rtol, o, o.error.empty() ? digits(o.end, ref.end, kExampleFloor) : 0);
    }
#ifdef QV_ODEINT_ROSENBROCK
  for (double rtol : kRelTols) {
    const PeerRun p = rosenbrockPeer(rtol, kExampleFloor * rtol);
    if (!p.ok) {
      std::printf("%-14s %8.0e FAIL\n", "rosenbrock4", rtol);
      continue;
    }
    std::printf("%-14s %8.0e %10ld %8s %10ld %7ld %8s %10.2f %7.2f\n", "rosenbrock4", rtol, p.steps, "-", p.fevals,
                p.steps, "-", p.ms, digits(p.end, ref.end, kExampleFloor));
  }
#else
  std::printf("(no Boost headers: the rosenbrock4 peer is not built)\n");
#endif
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qv::numeric::stiff;
  auto wanted = [&](const char* table) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i)
      if (std::string(argv[i]) == table) return true;
    return false;
  };
  if (wanted("robertson"))
    testProblemTable({"Robertson over [0, 1e11], AbsTol 1e-4 RelTol", robertson, kRobertsonStart, 1e11,
                    kRobertsonAt1e11, [](double rtol) { return 1e-4 * rtol; }});
  if (wanted("e5"))
    testProblemTable({"E5 over [0, 1e13], AbsTol 1.7e-24", [](bool analyticJacobian) { return e5(analyticJacobian); },
                      kE5Start, 1e13, kE5At1e13, [](double) { return kE5AbsTol; }});
  if (wanted("e5rates"))
    testProblemTable({"E5 with y3' summed from the rates (its roundoff breaks y2 - y3 - y4 = 0)",
                      [](bool analyticJacobian) { return e5(analyticJacobian, true); }, kE5Start, 1e13, kE5At1e13,
                      [](double) { return kE5AbsTol; }});
  if (wanted("example")) exampleTable();
  return 0;
}
