// The options of the initial-value solvers (odeset) and their resolution.
//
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
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "numeric/core/last_warning.hpp"
#include "numeric/core/types.hpp"
#include "numeric/ivp/errors.hpp"

namespace qv::numeric {

using OutputFcn = std::function<int(double t, const Vec& y, const std::string& flag)>;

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

// Applies the defaults (Refine: the method's defaultRefine) and checks every
// value for a solve over [t0, tf]; a raised RelTol is recorded in warn.
ResolvedOptions resolveOptions(const OdeOptions& o, int defaultRefine, double t0, double tf,
                               LastWarning* warn);

}  // namespace qv::numeric
