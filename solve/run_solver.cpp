// The segment loop around the initial-value solvers and the limit-cycle search.
#include "solve/run_solver.hpp"

#include <algorithm>
#include <memory>

#include "model/model.hpp"
#include "numeric/core/undefined_value.hpp"
#include "numeric/methods.hpp"
#include "numeric/text/number_syntax.hpp"

namespace qv {

namespace {

// The model needs 50 parameters (more are ignored) and exactly 12 states.
void checkModelInputs(std::size_t nParams, std::size_t nStates) {
  if (nParams < static_cast<std::size_t>(model::kParams))
    throw std::runtime_error("Params.txt held " + std::to_string(nParams) +
                             " values; the model needs " + std::to_string(model::kParams) + ".");
  if (nStates != static_cast<std::size_t>(model::kStates))
    throw std::runtime_error("States.txt held " + std::to_string(nStates) +
                             " values; the model needs " + std::to_string(model::kStates) + ".");
}

}  // namespace

double runSolver(const SolverContext& ctx, const std::string& ODESolver, const SolverOptions& options,
                 const numeric::Table& timespans, std::vector<double> StateValues) {
  double val = 0;
  // With no segments the result is 0 before anything is checked, so neither an unknown method name
  // nor a wrong count of parameters is reported.
  if (timespans.rows() == 0) return val;
  // A name that is not registered gives null. It is reported only inside the loop, so a count
  // error from checkModelInputs comes first.
  const numeric::MethodInfo* method = numeric::findMethod(ODESolver);
  // The search is handed neither t0 nor tf below, so it cannot be run segment by segment. Null has
  // to be tested before kind is read.
  if (method && method->kind == numeric::MethodKind::kBoundaryValue && timespans.rows() > 1)
    throw std::runtime_error(
        "The limit-cycle search (solver bvp4c) needs one span, but the state perturbations split "
        "the run into " + std::to_string(timespans.rows()) +
        " segments; only perturbations at time 0 can be used with it.");
  checkModelInputs(ctx.nParams, StateValues.size());

  numeric::Vec y0(static_cast<Eigen::Index>(StateValues.size()));
  // The records sorted by time, file order kept among equal times: each
  // segment start finds its own records by bisection instead of scanning all.
  std::vector<StatePerturbation> byTime = ctx.STATE_PET;
  // equal_range below needs this order. Records at times 12, 0, 12 become 0, 12, 12, with the two
  // at 12 still in file order.
  std::stable_sort(byTime.begin(), byTime.end(),
                   [](const StatePerturbation& a, const StatePerturbation& b) { return a.time < b.time; });

  for (std::size_t row = 0; row < timespans.rows(); ++row) {
    const double t0 = timespans(row, 0);
    const double tf = timespans(row, 1);
    // Only the time of the probe record matters, as the comparison reads nothing else. The match
    // is exact: a record is due only if its time is the same double as t0. With times 0, 12, 12
    // and t0 = 12 the range holds the last two records; without a match it is empty.
    const auto due = std::equal_range(
        byTime.begin(), byTime.end(), StatePerturbation{0, t0, 0, 0},
        [](const StatePerturbation& a, const StatePerturbation& b) { return a.time < b.time; });
    // This comes before the copy into y0, so that the segment starts from the perturbed state.
    state_t(std::span<const StatePerturbation>(due.first, due.second), t0, StateValues);

    std::size_t points = 0;
    if (!method) {
      throw numeric::UndefinedValueError(
          "r", "the solver \"" + numeric::escapeText(ODESolver) + "\" named in Settings.txt is none of " +
                   numeric::methodList() + ", so no solution was computed");
    } else if (method->kind == numeric::MethodKind::kInitialValue) {
      std::copy(StateValues.begin(), StateValues.end(), y0.data());
      // std::get throws std::bad_variant_access when the options are of the other kind, so the
      // caller must build them to suit the method.
      const auto& opts = std::get<numeric::OdeOptions>(options);
      // Each segment gets a new stepper, so no step history is carried across the jump in the
      // state.
      const std::unique_ptr<numeric::Stepper> stepper = method->makeStepper();
      const numeric::OdeResult res = numeric::solveIvp(*stepper, ctx.system, {t0, tf}, y0, opts,
                                                       &ctx.lastwarn, numeric::StateRows::kLast);
      const Eigen::Index last = res.r.rows() - 1;
      // The end state becomes the start of the next segment, to which that segment's perturbations
      // are then applied. StateValues is the function's own copy, so the caller sees only the
      // count.
      for (std::size_t i = 0; i < StateValues.size(); ++i)
        StateValues[i] = res.r(last, static_cast<Eigen::Index>(i));
      points = res.points;
    } else {
      const SearchResult found = limitCycleSearch(ctx.search, ctx.system, ctx.lastwarn,
                                                  std::get<numeric::BvpOptions>(options));
      // An empty lastState means that RESULTS had no rows; the state then stays as it was.
      if (!found.lastState.empty()) StateValues = found.lastState;
      points = found.points;
    }
    // A later segment starts at the time where the one before ended, and that shared point counts
    // once. Segments of 10, 5 and 7 points give 10 + 4 + 6 = 20.
    if (row > 0) val -= 1;
    val += static_cast<double>(points);
  }
  return val;
}

}  // namespace qv
