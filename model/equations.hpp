// The model as the solvers see it: each evaluation brings the light value,
// the temperature and the parameter vector of the run state to time t, then
// returns the derivatives and refreshes the recorded output quantities.
#pragma once

#include <vector>

#include "numeric/core/types.hpp"
#include "run/run_state.hpp"

namespace qv {

// LD(t): the light values in force at t; empty when no light schedule is in force.
std::span<const double> LD(RunContext& ctx, double t);
// TEMP(t): the temperature in force at t; empty when no temperature schedule is in force.
std::span<const double> TEMP(RunContext& ctx, double t);

// Sets LD_VAL, TEMP_VAL and P to their values at t.
void setTimeVaryingValues(RunContext& ctx, double t);

// L of the light factor: the first light value, 0 (darkness) without a schedule.
inline double lightFactorL(const RunState& s) { return s.LD_VAL.empty() ? 0.0 : s.LD_VAL[0]; }

// OUTPUT(i) := quantity of code OPREQUIRED(i) at y, with P and LD_VAL as they
// stand; rows whose code is not 1..32 are left unchanged.
void computeOutputs(RunState& s, const double* y);

// One evaluation of the model at (t, y).
void equations(RunContext& ctx, double t, const numeric::Vec& y, numeric::Vec& dydt);

// d equations / d y at (t, y), with the parameters and light in force at t.
void equationsJacobian(RunContext& ctx, double t, const numeric::Vec& y, numeric::Mat& J);

}  // namespace qv
