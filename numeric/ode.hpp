// The initial-value solver suite: one driver shared by every method, and the
// interface a method's stepper implements.
//
// The driver (solveIvp) owns what all methods share: the span in either
// direction, MaxStep and the smallest step, stretching a step to land exactly
// on the end of the span, the output points (Refine), the output function, the
// returned t and r, and the work counters. A Stepper owns its method: stages,
// error estimate and norm, step-size (and order) control, Newton iterations
// and an interpolant valid over its last accepted step.
//
// Options (odeset):
//   "RelTol"    relative tolerance, default 1e-3; positive and finite; values
//               below 100*eps are raised to 100*eps with a warning.
//   "AbsTol"    absolute tolerance (scalar), default 1e-6; positive and finite.
//   "MaxStep"   largest step, default |tf - t0| / 10; positive (Inf allowed).
//   "Refine"    output points per step, a whole number >= 1; default is the
//               method's (4 for ode45, 1 for the others).
//   "OutputFcn" called with flag "init" (t0, y0) before the first step, with
//               the empty flag once per output point after the first (that
//               point's time and state), and with "done" (last time and state)
//               at the end. A non-zero return stops the solve.
// Options are resolved and checked when the solve starts; a bad value throws
// OptionError naming the option.
//
// Failure: a step size forced below the smallest allowed (16 eps(t)), a Newton
// iteration that cannot converge at that size, or a derivative that stays
// non-finite, throws SolverError naming the method and the time reached.
// Nothing partial is returned.
#pragma once

#include <Eigen/Dense>

#include <array>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "numeric/lastwarn.hpp"

namespace qv::numeric {

using Vec = Eigen::VectorXd;
using Mat = Eigen::MatrixXd;

// dydt = f(t, y); dydt is sized by the caller.
using RhsFn = std::function<void(double t, const Vec& y, Vec& dydt)>;
// J = df/dy (t, y); J is sized n x n by the caller.
using JacFn = std::function<void(double t, const Vec& y, Mat& J)>;
using OutputFcn = std::function<int(double t, const Vec& y, const std::string& flag)>;

struct OdeSystem {
  RhsFn f;
  JacFn jacobian;  // empty: implicit methods use finite differences
};

// A bad option value; the message names the option and the value.
class OptionError : public std::runtime_error {
 public:
  OptionError(std::string option, const std::string& message)
      : std::runtime_error(message), option_(std::move(option)) {}
  const std::string& option() const { return option_; }

 private:
  std::string option_;
};

// The solve could not be completed; the message names the method and time.
class SolverError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown by a stepper when it cannot advance from time t; the driver turns it
// into a SolverError with the method's name.
struct StepFailure {
  double t;
  std::string reason;
};

using OptionValue = std::variant<double, OutputFcn>;

struct OdeOptions {
  std::optional<double> relTol;
  std::optional<double> absTol;
  std::optional<double> maxStep;
  std::optional<double> refine;
  OutputFcn outputFcn;
};

// Builds options from name/value pairs ("RelTol", "AbsTol", "MaxStep",
// "Refine", "OutputFcn"). An unknown name or a value of the wrong kind throws
// OptionError. Values are checked later, when a solve starts.
OdeOptions odeset(std::initializer_list<std::pair<std::string, OptionValue>> pairs);

// Options after defaults and checks, as the steppers see them.
struct ResolvedOptions {
  double relTol = 1e-3;
  double absTol = 1e-6;
  double hmax = 0;  // min(MaxStep, |tf - t0|)
  int refine = 1;
};

struct OdeStats {
  long steps = 0;       // accepted steps
  long failed = 0;      // rejected attempts (error test or Newton)
  long fevals = 0;      // right-hand-side evaluations (finite differences included)
  long jacobians = 0;   // Jacobian evaluations (analytic or finite-difference)
  long lus = 0;         // LU factorizations
  long solves = 0;      // linear solves
};

struct OdeResult {
  std::vector<double> t;  // output times, t0 first, tf last
  Mat r;                  // one row per time (or only the last: StateRows::kLast)
  OdeStats stats;
};

// Which rows of r a solve keeps: every output point, or only the final state
// for callers that need just the end and the count of points.
enum class StateRows { kAll, kLast };

// Step limits and the stop time, owned by the driver and consulted by a
// stepper at the start of every step attempt. The stop is the end of the span;
// interior stops (times a step must end at) may be added later without
// touching the steppers.
class StepLimits {
 public:
  StepLimits(double t0, double tf, double hmax);

  double tdir() const { return tdir_; }
  double hmax() const { return hmax_; }
  double stop() const { return stop_; }
  // Smallest allowed |h| at time t: 16 eps(t).
  static double hmin(double t);
  // Clips a proposed |h| to [hmin, hmax] and stretches it to reach the stop
  // when 1.1 |h| covers the rest. Returns the signed step; `last` tells
  // whether it lands on the stop.
  double clip(double t, double absh, bool& last) const;

 private:
  double tdir_;
  double hmax_;
  double stop_;
};

// Counting access to the problem, handed to a stepper.
class Problem {
 public:
  Problem(const OdeSystem& sys, OdeStats& stats, LastWarning* warn)
      : sys_(sys), stats_(stats), warn_(warn) {}
  void f(double t, const Vec& y, Vec& dydt) const {
    ++stats_.fevals;
    sys_.f(t, y, dydt);
  }
  bool hasJacobian() const { return static_cast<bool>(sys_.jacobian); }
  // Analytic Jacobian; only when hasJacobian().
  void jacobian(double t, const Vec& y, Mat& J) const {
    ++stats_.jacobians;
    sys_.jacobian(t, y, J);
  }
  OdeStats& stats() const { return stats_; }
  // Records a warning in the caller's last-warning record, if any.
  void warn(const std::string& message, const std::string& identifier) const {
    if (warn_) warn_->set(message, identifier);
  }

 private:
  const OdeSystem& sys_;
  OdeStats& stats_;
  LastWarning* warn_;
};

class Stepper {
 public:
  virtual ~Stepper() = default;
  virtual std::string_view name() const = 0;
  virtual int defaultRefine() const { return 1; }
  // Prepares the method at (t0, y0). The references stay valid for the solve.
  virtual void start(const Problem& problem, const ResolvedOptions& opt, const StepLimits& limits,
                     double t0, const Vec& y0) = 0;
  // Takes one step and returns once it is accepted; throws StepFailure.
  virtual void step() = 0;
  virtual double t() const = 0;       // time reached by the last accepted step
  virtual const Vec& y() const = 0;   // state at t()
  virtual double tPrev() const = 0;   // start of the last accepted step
  // State at tq within the last accepted step [tPrev(), t()].
  virtual void interpolate(double tq, Vec& out) const = 0;
};

// The methods by name ("ode45", "ode23", "ode113", "ode15s", "ode23s",
// "ode23t", "ode23tb"); nullptr for any other name.
std::unique_ptr<Stepper> makeStepper(std::string_view method);

// Integrates over tspan = {t0, tf} (either direction) with the given stepper.
OdeResult solveIvp(Stepper& stepper, const OdeSystem& sys, std::array<double, 2> tspan,
                   const Vec& y0, const OdeOptions& options, LastWarning* warn = nullptr,
                   StateRows rows = StateRows::kAll);

// Solves with the named method; throws SolverError for an unknown name.
OdeResult solveIvp(std::string_view method, const OdeSystem& sys, std::array<double, 2> tspan,
                   const Vec& y0, const OdeOptions& options, LastWarning* warn = nullptr,
                   StateRows rows = StateRows::kAll);

}  // namespace qv::numeric
