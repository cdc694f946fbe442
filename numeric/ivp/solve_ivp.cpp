// The shared initial-value driver: step limits, output points and the output
// function. It never looks at which method it runs.
#include "numeric/ivp/solve_ivp.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "numeric/ivp/step_limits.hpp"

namespace qv::numeric {

namespace {

// Collects output points and forwards them to the output function. With
// StateRows::kLast only the latest point is kept, so memory does not grow
// with the number of points: its time, and the state it was read from,
// copied at the end (every state given to add() stays as it was until the
// next add(): t0's is the caller's, a refined point's the driver's, a step's
// the stepper's until its next step).
class Output {
 public:
  Output(const OutputFcn& fcn, Eigen::Index n, StateRows rows) : fcn_(fcn), n_(n), rows_(rows) {}
  // Returns true when the output function asks to stop.
  bool add(double t, const Vec& y, bool first) {
    ++points_;
    if (rows_ == StateRows::kLast) {
      lastT_ = t;
      lastY_ = &y;
    } else {
      t_.push_back(t);
      r_.insert(r_.end(), y.data(), y.data() + n_);
    }
    if (!fcn_) return false;
    return fcn_(t, y, first ? initFlag_ : noFlag_) != 0;
  }
  // The "done" call, with the last output point.
  void done() {
    if (!fcn_) return;
    if (rows_ == StateRows::kLast) {
      fcn_(lastT_, *lastY_, doneFlag_);
      return;
    }
    const Vec y = Eigen::Map<const Vec>(r_.data() + r_.size() - n_, n_);
    fcn_(t_.back(), y, doneFlag_);
  }
  void moveInto(OdeResult& res) {
    res.points = points_;
    if (rows_ == StateRows::kLast) {
      res.t.assign(1, lastT_);
      res.r = lastY_->transpose();
      return;
    }
    const auto rows = static_cast<Eigen::Index>(r_.size()) / n_;
    res.t = std::move(t_);
    res.r = Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
        r_.data(), rows, n_);
  }

 private:
  const OutputFcn& fcn_;
  Eigen::Index n_;
  StateRows rows_;
  std::size_t points_ = 0;
  std::vector<double> t_;  // StateRows::kAll: every time and row
  std::vector<double> r_;
  double lastT_ = 0;       // StateRows::kLast: the latest point only
  const Vec* lastY_ = nullptr;
  // The flags of the output function's calls, made once per solve.
  const std::string initFlag_{"init"}, noFlag_, doneFlag_{"done"};
};

}  // namespace

OdeResult solveIvp(Stepper& stepper, const OdeSystem& sys, std::array<double, 2> tspan,
                   const Vec& y0, const OdeOptions& options, LastWarning* warn, StateRows rows) {
  const double t0 = tspan[0];
  const double tf = tspan[1];
  const std::string method(stepper.name());
  if (!std::isfinite(t0) || !std::isfinite(tf))
    throw SolverError(method + ": the time span [" + formatNumber(t0) + ", " + formatNumber(tf) +
                      "] must consist of finite numbers.");
  if (t0 == tf)
    throw SolverError(method + ": the time span [" + formatNumber(t0) + ", " + formatNumber(tf) +
                      "] has no length; its end must differ from its start.");
  if (y0.size() == 0) throw SolverError(method + ": the initial state is empty.");

  OdeResult res;
  Problem problem(sys, res.stats, warn);
  const ResolvedOptions opt = resolveOptions(options, stepper.defaultRefine(), t0, tf, warn);
  const StepLimits limits(t0, tf, opt.hmax);

  Output out(options.outputFcn, y0.size(), rows);
  Vec yq(y0.size());  // a refined point; outlives the loop, as Output may hold it
  bool stop = out.add(t0, y0, true);
  try {
    if (!stop) stepper.start(problem, opt, limits, t0, y0);
    while (!stop && stepper.t() != limits.stop()) {
      stepper.step();
      const double ta = stepper.tPrev();
      const double tb = stepper.t();
      // A step that does not advance time is never accepted.
      if (tb == ta)
        throw StepFailure{ta, "the step is below the resolution of t at this time"};
      for (int j = 1; j < opt.refine && !stop; ++j) {
        const double tq = ta + (tb - ta) * (static_cast<double>(j) / opt.refine);
        stepper.interpolate(tq, yq);
        stop = out.add(tq, yq, false);
      }
      if (!stop) stop = out.add(tb, stepper.y(), false);
    }
  } catch (const StepFailure& failure) {
    char when[64];
    std::snprintf(when, sizeof when, "%.17g", failure.t);
    throw SolverError(method + ": integration failed at t = " + when + ": " + failure.reason);
  }
  out.done();
  out.moveInto(res);
  return res;
}

}  // namespace qv::numeric
