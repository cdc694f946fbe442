// The vector and matrix types of the numeric layer and the function types of
// a system of ordinary differential equations and its Jacobian.
#pragma once

#include <Eigen/Dense>

#include <functional>

namespace qv::numeric {

using Vec = Eigen::VectorXd;
using Mat = Eigen::MatrixXd;

// dydt = f(t, y); dydt is sized by the caller.
using RhsFn = std::function<void(double t, const Vec& y, Vec& dydt)>;
// J = df/dy (t, y); J is sized n x n by the caller.
using JacFn = std::function<void(double t, const Vec& y, Mat& J)>;
// dfdt = df/dt (t, y); dfdt is sized by the caller.
using DfdtFn = std::function<void(double t, const Vec& y, Vec& dfdt)>;

// A right-hand side together with the counter its evaluations add to, the
// narrow view that the finite-difference Jacobian and the solvers need.
class CountedRhs {
 public:
  CountedRhs(const RhsFn& f, long& evaluations) : f_(f), evaluations_(evaluations) {}
  void operator()(double t, const Vec& y, Vec& dydt) const {
    ++evaluations_;
    f_(t, y, dydt);
  }

 private:
  const RhsFn& f_;
  long& evaluations_;
};

}  // namespace qv::numeric
