// The segment loop around the initial-value solvers.
#include "solve/run_solver.hpp"

#include <algorithm>

#include "model/equations.hpp"
#include "model/model.hpp"
#include "numeric/core/undefined_value.hpp"
#include "numeric/methods.hpp"

namespace qv {

namespace {

bool isIvpMethod(const std::string& name) {
  return std::find(std::begin(kIvpMethods), std::end(kIvpMethods), name) != std::end(kIvpMethods);
}

// The model needs 50 parameters (more are ignored) and exactly 12 states.
void checkModelInputs(const RunContext& ctx, std::size_t nStates) {
  const std::size_t nParams = ctx.state.PARAM_VALS.size();
  if (nParams < static_cast<std::size_t>(model::kParams))
    throw std::runtime_error("Params.txt held " + std::to_string(nParams) +
                             " values; the model needs " + std::to_string(model::kParams) + ".");
  if (nStates != static_cast<std::size_t>(model::kStates))
    throw std::runtime_error("States.txt held " + std::to_string(nStates) +
                             " values; the model needs " + std::to_string(model::kStates) + ".");
}

}  // namespace

double runSolver(RunContext& ctx, const std::string& ODESolver, const SolverOptions& options,
                 const numeric::Table& timespans, std::vector<double> StateValues) {
  double val = 0;
  if (timespans.rows() == 0) return val;
  checkModelInputs(ctx, StateValues.size());

  const numeric::OdeSystem sys{
      [&ctx](double t, const numeric::Vec& y, numeric::Vec& dydt) { equations(ctx, t, y, dydt); },
      [&ctx](double t, const numeric::Vec& y, numeric::Mat& J) { equationsJacobian(ctx, t, y, J); },
      // The model depends on t only through schedules and perturbation
      // windows, piecewise constant: df/dt is zero between their switches.
      [](double, const numeric::Vec&, numeric::Vec& dfdt) { dfdt.setZero(); }};
  numeric::Vec y0(static_cast<Eigen::Index>(StateValues.size()));

  for (std::size_t row = 0; row < timespans.rows(); ++row) {
    const double t0 = timespans(row, 0);
    const double tf = timespans(row, 1);
    state_t(ctx.state.STATE_PET, t0, StateValues);

    std::size_t points = 0;
    if (isIvpMethod(ODESolver)) {
      std::copy(StateValues.begin(), StateValues.end(), y0.data());
      const auto& opts = std::get<numeric::OdeOptions>(options);
      const numeric::OdeResult res =
          numeric::solveIvp(ODESolver, sys, {t0, tf}, y0, opts, &ctx.lastwarn,
                            numeric::StateRows::kLast);
      const Eigen::Index last = res.r.rows() - 1;
      for (std::size_t i = 0; i < StateValues.size(); ++i)
        StateValues[i] = res.r(last, static_cast<Eigen::Index>(i));
      points = res.t.size();
    } else if (ODESolver == "bvp4c") {
      throw std::runtime_error(
          "The limit-cycle search (solver bvp4c) is not available in this version of quorvel_99.");
    } else {
      throw numeric::UndefinedValueError(
          "r", "the solver \"" + ODESolver +
                   "\" named in Settings.txt is none of ode45, ode23, ode113, ode15s, ode23s, "
                   "ode23t, ode23tb, bvp4c, so no solution was computed");
    }
    if (row > 0) val -= 1;
    val += static_cast<double>(points);
  }
  return val;
}

}  // namespace qv
