// The example run's model, built in memory for the benchmarks: parameters,
// initial state, the 12:12 light schedule and the twelve state outputs.
#pragma once

#include <sstream>
#include <string>

#include "model/equations.hpp"
#include "numeric/ivp/ode_system.hpp"
#include "run/run_state.hpp"

namespace qv::bench {

inline const char* kParams =
    "1.1 1 4 1 0.2 0.01 0.9 8 2 1 2 0.01 8 2 1 2 0.01 1.2 0.6 2.2 0.2 0.01 1 1 4 0.7 0.2 0.01 "
    "0.9 8 2 1 2 0.01 8 2 1 2 0.01 3 0.2 0.01 1.2 0.2 0.01 0.01 0 0 0 0";

// stiff: P8, P10, P13, P15, P30, P32, P35, P37 multiplied by 1000.
inline void setUpExample(RunContext& ctx, bool stiff = false) {
  RunState& s = ctx.state;
  std::istringstream p(kParams);
  s.PARAM_VALS.clear();
  for (double v; p >> v;) s.PARAM_VALS.push_back(v);
  if (stiff)
    for (int k : {8, 10, 13, 15, 30, 32, 35, 37}) s.PARAM_VALS[k - 1] *= 1000;
  s.HAS_LD = 1;
  s.LD_DEF = numeric::Table(0, 2);
  for (int t = 0, k = 0; t <= 240; t += 12, ++k) {
    const double row[2] = {double(t), k % 2 == 0 ? 1.0 : 0.0};
    s.LD_DEF.appendRow(row);
  }
  s.OPREQUIRED = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 25, 29};
  s.OUTPUT.assign(12, 0.0);
}

inline numeric::Vec exampleState() {
  numeric::Vec y = numeric::Vec::Constant(12, 0.5);
  y[10] = y[11] = 0;
  return y;
}

inline numeric::OdeSystem exampleSystem(RunContext& ctx) {
  return {[&ctx](double t, const numeric::Vec& y, numeric::Vec& dy) { equations(ctx, t, y, dy); },
          [&ctx](double t, const numeric::Vec& y, numeric::Mat& J) { equationsJacobian(ctx, t, y, J); },
          [](double, const numeric::Vec&, numeric::Vec& dfdt) { dfdt.setZero(); }};
}

}  // namespace qv::bench
