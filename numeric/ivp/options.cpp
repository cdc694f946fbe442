// odeset and the resolution of the options: defaults, checks, the RelTol floor.
#include "numeric/ivp/options.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "numeric/ivp/errors.hpp"

namespace qv::numeric {

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();
// RelTol below this is raised to it: tighter tolerances cannot be met in doubles.
constexpr double kMinRelTol = 100 * kEps;
// MaxStep default: a tenth of the span.
constexpr double kDefaultMaxStepFraction = 0.1;
constexpr double kDefaultRelTol = 1e-3;
constexpr double kDefaultAbsTol = 1e-6;
// Upper bound on Refine, tested while the value is still a double, because converting a double
// outside int's range is undefined behaviour.
constexpr double kMaxRefine = 2147483647.0;

// An unset option returns the fallback unchecked; a set one must pass the test, and name goes into
// the error.
double positiveFinite(const std::optional<double>& v, double fallback, const char* name) {
  if (!v) return fallback;
  // NaN needs the isfinite test, since NaN <= 0 is false.
  if (!std::isfinite(*v) || *v <= 0)
    throw OptionError(name, std::string("Invalid solver option ") + name + " = " +
                                formatNumber(*v) + ": it must be a positive finite number.");
  return *v;
}

}  // namespace

// Pairs are applied in order, so a repeated name keeps its last value. Options not named stay
// unset, which is how resolveOptions knows to apply a default.
OdeOptions odeset(std::initializer_list<std::pair<std::string, OptionValue>> pairs) {
  OdeOptions o;
  for (const auto& pair : pairs) {
    // Named references rather than a structured binding: the lambda below
    // captures them, which clang 14 does not allow for bindings.
    const std::string& name = pair.first;
    const OptionValue& value = pair.second;
    // Null when the value holds a function; only numeric() tests it, so the OutputFcn branch is
    // unaffected.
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

ResolvedOptions resolveOptions(const OdeOptions& o, int defaultRefine, double t0, double tf,
                               LastWarning* warn) {
  ResolvedOptions r;
  r.relTol = positiveFinite(o.relTol, kDefaultRelTol, "RelTol");
  r.absTol = positiveFinite(o.absTol, kDefaultAbsTol, "AbsTol");
  // Runs after the positivity check, so 1e-16 is raised to about 2.2e-14 while 0 throws. The raise
  // happens even when warn is null.
  if (r.relTol < kMinRelTol) {
    r.relTol = kMinRelTol;
    if (warn)
      warn->set("RelTol has been increased to " + formatNumber(kMinRelTol) + ".",
                "numeric:ode:RelTolIncrease");
  }
  const double span = std::abs(tf - t0);
  double maxStep = kDefaultMaxStepFraction * span;
  // Does not use positiveFinite because Inf is allowed here; NaN then needs its own test.
  if (o.maxStep) {
    if (std::isnan(*o.maxStep) || *o.maxStep <= 0)
      throw OptionError("MaxStep", "Invalid solver option MaxStep = " + formatNumber(*o.maxStep) +
                                       ": it must be a positive number.");
    maxStep = *o.maxStep;
  }
  // For a span of 10 the default gives 1, while a MaxStep of 50 or Inf gives 10.
  r.hmax = std::min(maxStep, span);
  r.refine = defaultRefine;
  if (o.refine) {
    const double v = *o.refine;
    // Written as a negated conjunction so that NaN, which fails every comparison, is rejected; 2.5
    // fails the floor test and Inf the upper bound.
    if (!(v >= 1 && v <= kMaxRefine && v == std::floor(v)))
      throw OptionError("Refine", "Invalid solver option Refine = " + formatNumber(v) +
                                      ": it must be a whole number of at least 1.");
    r.refine = static_cast<int>(v);
  }
  return r;
}

}  // namespace qv::numeric
