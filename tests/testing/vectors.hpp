// Small helpers of the numeric tests: vectors from lists, the last row of a
// result, and least-squares slopes for observed orders.
#pragma once

#include <Eigen/Dense>

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <vector>

namespace qv::testing {

inline Eigen::VectorXd vec(std::initializer_list<double> v) {
  Eigen::VectorXd r(static_cast<Eigen::Index>(v.size()));
  Eigen::Index i = 0;
  for (double x : v) r[i++] = x;
  return r;
}

// The last row of a matrix as a column vector (the end state of a solve).
inline Eigen::VectorXd lastRow(const Eigen::MatrixXd& r) { return r.row(r.rows() - 1).transpose(); }

// Least-squares slope of y against x.
inline double leastSquaresSlope(const std::vector<double>& x, const std::vector<double>& y) {
  const double n = static_cast<double>(x.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sx += x[i];
    sy += y[i];
    sxx += x[i] * x[i];
    sxy += x[i] * y[i];
  }
  return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// Least-squares slope of log(y) against log(x): the observed exponent of a
// power law y ~ x^p.
inline double logLogSlope(const std::vector<double>& x, const std::vector<double>& y) {
  std::vector<double> lx, ly;
  for (std::size_t i = 0; i < x.size(); ++i) {
    lx.push_back(std::log(x[i]));
    ly.push_back(std::log(y[i]));
  }
  return leastSquaresSlope(lx, ly);
}

}  // namespace qv::testing
