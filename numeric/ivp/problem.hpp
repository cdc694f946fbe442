// The work counters of a solve and the counting access to the problem that
// a stepper is handed.
#pragma once

#include <string>

#include "numeric/core/last_warning.hpp"
#include "numeric/core/types.hpp"
#include "numeric/ivp/ode_system.hpp"

namespace qv::numeric {

struct OdeStats {
  long steps = 0;       // accepted steps
  long failed = 0;      // rejected attempts (error test or Newton)
  long fevals = 0;      // right-hand-side evaluations (finite differences included)
  long jacobians = 0;   // Jacobian evaluations (analytic or finite-difference)
  long lus = 0;         // LU factorizations
  long solves = 0;      // linear solves
};

class Problem {
 public:
  Problem(const OdeSystem& sys, OdeStats& stats, LastWarning* warn)
      : sys_(sys), stats_(stats), warn_(warn) {}
  void f(double t, const Vec& y, Vec& dydt) const {
    ++stats_.fevals;
    sys_.f(t, y, dydt);
  }
  // f with its evaluation counter, for the finite-difference Jacobian.
  CountedRhs rhs() const { return CountedRhs(sys_.f, stats_.fevals); }
  bool hasJacobian() const { return static_cast<bool>(sys_.jacobian); }
  // Analytic Jacobian; only when hasJacobian().
  void jacobian(double t, const Vec& y, Mat& J) const {
    ++stats_.jacobians;
    sys_.jacobian(t, y, J);
  }
  bool hasDfdt() const { return static_cast<bool>(sys_.dfdt); }
  // Analytic df/dt; only when hasDfdt().
  void dfdt(double t, const Vec& y, Vec& T) const { sys_.dfdt(t, y, T); }
  OdeStats& stats() const { return stats_; }
  // Records a warning in the caller's last-warning record, if any.
  void warn(const std::string& message, const std::string& identifier) const {
    if (warn_) warn_->set(message, identifier);
  }
  LastWarning* lastWarning() const { return warn_; }

 private:
  const OdeSystem& sys_;
  OdeStats& stats_;
  LastWarning* warn_;
};

}  // namespace qv::numeric
