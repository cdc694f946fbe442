// Step control across tolerances: as RelTol loosens from 1e-7 to 1e-2 the
// accepted steps and the f-evaluations fall, and the error stays within a
// small multiple of RelTol^(2/3), the global error of an order-2 method that
// controls the error per step.
#pragma once

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "numeric/ivp/problem.hpp"

namespace qv::testing {

inline constexpr double kWorkSlack = 1.02;   // "falls" allows 2 % of noise
inline constexpr double kErrorMultiple = 5;  // error <= this * RelTol^(2/3)

// The largest error of y against ref, each component relative to |ref| but
// to no less than floor.
inline double relativeError(const Eigen::VectorXd& y, const Eigen::VectorXd& ref, double floor) {
  double err = 0;
  for (Eigen::Index i = 0; i < ref.size(); ++i)
    err = std::max(err, std::abs(y[i] - ref[i]) / std::max(std::abs(ref[i]), floor));
  return err;
}

struct SweepPoint {
  numeric::OdeStats stats;
  double error;  // of the solve's end state
};

// Solves at RelTol 1e-7, 1e-6, ..., 1e-2 (solve(relTol) returns the work and
// the error) and checks the work falls and the error follows; prints one line
// per tolerance, labelled, for the record of the run.
inline void expectWorkFallsAndErrorFollows(const std::string& label,
                                           const std::function<SweepPoint(double relTol)>& solve) {
  long prevSteps = 0, prevFevals = 0;
  for (int e = 7; e >= 2; --e) {
    const double relTol = std::pow(10.0, -e);
    const SweepPoint p = solve(relTol);
    const numeric::OdeStats& s = p.stats;
    std::printf("%-20s RelTol 1e-%d: %6ld steps %7ld f-evals %5ld LUs, error %.2e\n", label.c_str(), e,
                s.steps, s.fevals, s.lus, p.error);
    if (prevSteps > 0) {
      EXPECT_LE(double(s.steps), kWorkSlack * double(prevSteps)) << label << " RelTol " << relTol;
      EXPECT_LE(double(s.fevals), kWorkSlack * double(prevFevals)) << label << " RelTol " << relTol;
    }
    EXPECT_LE(p.error, kErrorMultiple * std::pow(relTol, 2.0 / 3)) << label << " RelTol " << relTol;
    prevSteps = s.steps;
    prevFevals = s.fevals;
  }
}

}  // namespace qv::testing
