// The errors of the initial-value solvers, and the reasons a stepper gives
// when it cannot advance.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace qv::numeric {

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

// Reasons a step failure reports.
inline constexpr const char* kTooSmallStepReason =
    "unable to meet the integration tolerances without reducing the step size below the smallest "
    "value allowed";
inline constexpr const char* kNonFiniteReason = "the derivative is not finite (NaN or Inf)";

// A number as messages write it: "%.17g", or NaN, Inf, -Inf.
std::string formatNumber(double v);

}  // namespace qv::numeric
