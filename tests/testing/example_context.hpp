// A run context holding the example's model inputs as the run leaves them
// after reading the files (parameters, light schedule, output codes), for
// tests and benchmarks that call the model and the solvers in-process.
#pragma once

#include "numeric/ivp/solve_ivp.hpp"
#include "numeric/text/table.hpp"
#include "run/run_state.hpp"
#include "testing/example.hpp"

namespace qv::testing {

// stiff: the example's stiff variant (stiffParams).
inline void setUpExample(RunContext& ctx, bool stiff = false) {
  const Example ex = readExample();
  RunState& s = ctx.state;
  s.PARAM_VALS = stiff ? stiffParams(ex.params) : ex.params;
  s.HAS_LD = 1;
  s.LD_DEF = numeric::Table(0, 2);
  for (std::size_t k = 0; k + 1 < ex.light.size(); k += 2) {
    const double row[2] = {ex.light[k], ex.light[k + 1]};
    s.LD_DEF.appendRow(row);
  }
  s.OPREQUIRED = ex.codes;
  s.OUTPUT.assign(s.OPREQUIRED.size(), 0.0);
}

inline numeric::Vec exampleState() {
  const std::vector<double> y = readExample().states;
  return Eigen::Map<const numeric::Vec>(y.data(), static_cast<Eigen::Index>(y.size()));
}

}  // namespace qv::testing
