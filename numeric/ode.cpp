// The shared initial-value driver: options, step limits, output points and
// the output function. It never looks at which method it runs.
#include "numeric/ode.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "numeric/steppers.hpp"

namespace qv::numeric {

namespace {

// Integrates an initial-value problem from one end of a time span to the other and gathers the
// output points. Options set by name in odeset() are not checked for range until resolve() turns
// them into the tolerances and limits of one solve. solveIvp() then alternates between the
// stepper, which takes its steps under StepLimits, and Output, which stores points and passes them
// to the output function. A nonzero answer from that function ends the loop early but still gives
// a result, while a StepFailure becomes a SolverError and gives none.
constexpr double kEps = std::numeric_limits<double>::epsilon();
// RelTol below this is raised to it: tighter tolerances cannot be met in doubles.
constexpr double kMinRelTol = 100 * kEps;
// MaxStep default: a tenth of the span.
constexpr double kDefaultMaxStepFraction = 0.1;
constexpr double kDefaultRelTol = 1e-3;
constexpr double kDefaultAbsTol = 1e-6;
// The largest 32-bit int, so that the cast of Refine in resolve() stays in range.
constexpr double kMaxRefine = 2147483647.0;

// 17 significant digits tell any two different finite doubles apart in a message. The longest such
// text, as in -1.2345678901234567e-300, has 24 characters and fits the buffer.
std::string number(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// An unset option takes the fallback unchecked; NaN, infinities, zero and negative values throw
// with the option's name.
double positiveFinite(const std::optional<double>& v, double fallback, const char* name) {
  if (!v) return fallback;
  if (!std::isfinite(*v) || *v <= 0)
    throw OptionError(name, std::string("Invalid solver option ") + name + " = " + number(*v) +
                                ": it must be a positive finite number.");
  return *v;
}

ResolvedOptions resolve(const OdeOptions& o, const Stepper& stepper, double t0, double tf,
                        const Problem& problem) {
  ResolvedOptions r;
  r.relTol = positiveFinite(o.relTol, kDefaultRelTol, "RelTol");
  r.absTol = positiveFinite(o.absTol, kDefaultAbsTol, "AbsTol");
  if (r.relTol < kMinRelTol) {
    r.relTol = kMinRelTol;
    problem.warn("RelTol has been increased to " + number(kMinRelTol) + ".",
                 "numeric:ode:RelTolIncrease");
  }
  const double span = std::abs(tf - t0);
  double maxStep = kDefaultMaxStepFraction * span;
  if (o.maxStep) {
    if (std::isnan(*o.maxStep) || *o.maxStep <= 0)
      throw OptionError("MaxStep", "Invalid solver option MaxStep = " + number(*o.maxStep) +
                                       ": it must be a positive number.");
    maxStep = *o.maxStep;
  }
  // The check above lets +Inf through, and this cap makes it finite: on the span [0, 20], MaxStep
  // = Inf gives hmax = 20 and an unset MaxStep gives 2.
  r.hmax = std::min(maxStep, span);
  r.refine = stepper.defaultRefine();
  if (o.refine) {
    const double v = *o.refine;
    // Negated as a whole so that NaN, which fails the comparisons, is refused too; 2.5 fails the
    // floor test.
    if (!(v >= 1 && v <= kMaxRefine && v == std::floor(v)))
      throw OptionError("Refine", "Invalid solver option Refine = " + number(v) +
                                      ": it must be a whole number of at least 1.");
    r.refine = static_cast<int>(v);
  }
  return r;
}

// Collects output points and forwards them to the output function.
class Output {
 public:
  // Keeps a reference to fcn, so the options it comes from have to outlive this object. n must not
  // be 0, as moveInto() divides by it; solveIvp() refuses an empty state first.
  Output(const OutputFcn& fcn, Eigen::Index n, StateRows rows) : fcn_(fcn), n_(n), rows_(rows) {}
  // Returns true when the output function asks to stop.
  bool add(double t, const Vec& y, bool first) {
    t_.push_back(t);
    if (rows_ == StateRows::kLast) r_.clear();
    r_.insert(r_.end(), y.data(), y.data() + n_);
    if (!fcn_) return false;
    return fcn_(t, y, first ? std::string("init") : std::string()) != 0;
  }
  // The "done" call, with the last output point.
  void done() {
    if (!fcn_) return;
    // Reads the last n_ values of r_, which needs at least one earlier add(); solveIvp() adds t0
    // before anything else.
    const Vec y = Eigen::Map<const Vec>(r_.data() + r_.size() - n_, n_);
    fcn_(t_.back(), y, "done");
  }
  // Has to come after done(), which still reads t_. The states lie one after another in r_, so
  // with n_ = 2 the values 1, 2, 3, 4 become the rows (1, 2) and (3, 4).
  void moveInto(OdeResult& res) {
    const auto rows = static_cast<Eigen::Index>(r_.size()) / n_;
    res.t = std::move(t_);
    res.r = Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
        r_.data(), rows, n_);
  }

 private:
  const OutputFcn& fcn_;
  Eigen::Index n_;
  StateRows rows_;
  std::vector<double> t_;
  std::vector<double> r_;
};

}  // namespace

// Checks names and types only: RelTol = -1.0 is stored here and throws later in resolve(). When a
// name comes twice, the later value wins.
OdeOptions odeset(std::initializer_list<std::pair<std::string, OptionValue>> pairs) {
  OdeOptions o;
  for (const auto& pair : pairs) {
    // Named references rather than a structured binding: the lambda below
    // captures them, which clang 14 does not allow for bindings.
    const std::string& name = pair.first;
    const OptionValue& value = pair.second;
    const double* d = std::get_if<double>(&value);
    auto numeric = [&](std::optional<double>& slot) {
      if (!d) throw OptionError(name, "Invalid solver option " + name + ": it must be a number.");
      slot = *d;
    };
    if (name == "RelTol") {
      numeric(o.relTol);
    } else if (name == "AbsTol") {
      numeric(o.absTol);
    } else if (name == "MaxStep") {
      numeric(o.maxStep);
    } else if (name == "Refine") {
      numeric(o.refine);
    } else if (name == "OutputFcn") {
      const OutputFcn* fn = std::get_if<OutputFcn>(&value);
      if (!fn) throw OptionError(name, "Invalid solver option OutputFcn: it must be a function.");
      o.outputFcn = *fn;
    } else {
      throw OptionError(name, "Unknown solver option \"" + name + "\".");
    }
  }
  return o;
}

StepLimits::StepLimits(double t0, double tf, double hmax)
    : tdir_(tf >= t0 ? 1.0 : -1.0), hmax_(hmax), stop_(tf) {}

// The spacing is taken at |t|, so both signs of t give the same result: at t = 1 the spacing is
// about 2.2e-16 and the result about 3.6e-15.
double StepLimits::hmin(double t) {
  const double a = std::abs(t);
  return 16 * (std::nextafter(a, std::numeric_limits<double>::infinity()) - a);
}

double StepLimits::clip(double t, double absh, bool& last) const {
  // hmax is applied last, so it wins when it is smaller than hmin.
  absh = std::min(hmax_, std::max(hmin(t), absh));
  const double rest = std::abs(stop_ - t);
  // Stretching avoids a tiny leftover step. With 0.1 left, |h| = 0.095 gives 0.1045 and the step
  // becomes 0.1, while |h| = 0.08 gives 0.088 and stays as it is. A stretched step can therefore
  // exceed hmax by up to a tenth.
  last = 1.1 * absh >= rest;
  const double h = last ? stop_ - t : tdir_ * absh;
  // Only MaxStep can bring a step below 16 eps(t); when it is below the
  // spacing of doubles at t, the step would not move t at all.
  if (t + h == t)
    throw StepFailure{t, "the step is below the resolution of t at this time: MaxStep = " +
                             number(hmax_) + " does not change t = " + number(t) +
                             ", where doubles are " + number(hmin(t) / 16) + " apart"};
  return h;
}

// Names match exactly, case included; any other name gives nullptr, which the solveIvp() overload
// taking a name turns into a SolverError.
std::unique_ptr<Stepper> makeStepper(std::string_view method) {
  if (method == "ode45") return makeOde45();
  if (method == "ode23") return makeOde23();
  if (method == "ode113") return makeOde113();
  if (method == "ode15s") return makeOde15s();
  if (method == "ode23s") return makeOde23s();
  if (method == "ode23t") return makeOde23t();
  if (method == "ode23tb") return makeOde23tb();
  return nullptr;
}

OdeResult solveIvp(Stepper& stepper, const OdeSystem& sys, std::array<double, 2> tspan,
                   const Vec& y0, const OdeOptions& options, LastWarning* warn, StateRows rows) {
  const double t0 = tspan[0];
  const double tf = tspan[1];
  const std::string method(stepper.name());
  if (!std::isfinite(t0) || !std::isfinite(tf))
    throw SolverError(method + ": the time span [" + number(t0) + ", " + number(tf) +
                      "] must consist of finite numbers.");
  if (t0 == tf)
    throw SolverError(method + ": the time span [" + number(t0) + ", " + number(tf) +
                      "] has no length; its end must differ from its start.");
  if (y0.size() == 0) throw SolverError(method + ": the initial state is empty.");

  OdeResult res;
  Problem problem(sys, res.stats, warn);
  const ResolvedOptions opt = resolve(options, stepper, t0, tf, problem);
  const StepLimits limits(t0, tf, opt.hmax);

  Output out(options.outputFcn, y0.size(), rows);
  // t0 is output before the stepper starts, so a stop asked for here skips both start() and the
  // loop, and the result holds the initial state alone.
  bool stop = out.add(t0, y0, true);
  try {
    if (!stop) stepper.start(problem, opt, limits, t0, y0);
    Vec yq(y0.size());
    // The comparison is exact, so the stepper has to end its final step on stop() itself; a time
    // one rounding away would keep the loop going.
    while (!stop && stepper.t() != limits.stop()) {
      stepper.step();
      const double ta = stepper.tPrev();
      const double tb = stepper.t();
      // A step that does not advance time is never accepted.
      if (tb == ta)
        throw StepFailure{ta, "the step is below the resolution of t at this time"};
      for (int j = 1; j < opt.refine && !stop; ++j) {
        // With refine = 4, a step from 0 to 1 gives 0.25, 0.5 and 0.75 here; its end point follows
        // after the loop from the stepper's own state, without interpolation.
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
  // Runs after an early stop as well, with the last point added, but not after a failure, which
  // has already thrown.
  out.done();
  out.moveInto(res);
  return res;
}

OdeResult solveIvp(std::string_view method, const OdeSystem& sys, std::array<double, 2> tspan,
                   const Vec& y0, const OdeOptions& options, LastWarning* warn, StateRows rows) {
  auto stepper = makeStepper(method);
  if (!stepper)
    throw SolverError("Unknown or unavailable initial-value method \"" + std::string(method) + "\".");
  return solveIvp(*stepper, sys, tspan, y0, options, warn, rows);
}

}  // namespace qv::numeric
