// The boundary-value problem as the solver's pieces see it: the options after
// defaults and checks, the finite-difference df/dy, and f, bc and their
// Jacobians with size checks and the work counters. Internal to numeric/bvp.
#pragma once

#include <memory>

#include "numeric/bvp/bvp4c.hpp"

namespace qv::numeric::bvp {

// Which factorization the Newton iteration uses: the block elimination
// (structured) for a periodic problem, the general sparse LU otherwise; the
// tests ask for either.
enum class LinearSolve { kAutomatic, kStructured, kSparse };

// Options after defaults and checks.
struct Settings {
  double relTol = 1e-3;
  double absTol = 1e-6;
  double nMax = 0;  // most mesh points
  bool freePeriod = false;
  double ceiling = static_cast<double>(kBvpMaxMeshPoints);  // most mesh points, whatever NMax says
  LinearSolve linearSolve = LinearSolve::kAutomatic;
};

// Finite-difference df/dy; the one place that calls the shared
// adaptive-increment differences (NumJac).
class FdJacobian {
 public:
  FdJacobian(const BvpRhsFn& f, int n);
  ~FdJacobian();
  FdJacobian(const FdJacobian&) = delete;
  FdJacobian& operator=(const FdJacobian&) = delete;
  // J = df/dy at (t, y), where f0 = f(t, y); thresh is the size below which
  // |y_j| no longer scales the increment. Adds its evaluations to fevals.
  void compute(double t, const Vec& y, const Vec& f0, double thresh, Mat& J, long& fevals);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The problem as the pipeline sees it: f, df/dy, bc and its Jacobian, with
// size checks and the work counters.
class Problem {
 public:
  Problem(const BvpSystem& sys, const BcFn& bc, const BcJacFn& bcJac, const Settings& set,
          BvpStats& stats, int n);
  ~Problem();

  int n() const { return n_; }
  const Settings& settings() const { return set_; }
  BvpStats& stats() const { return stats_; }

  void f(double t, const Vec& y, Vec& out) const;
  // df/dy at (t, y) with f0 = f(t, y).
  void jacobian(double t, const Vec& y, const Vec& f0, Mat& J) const;
  void bc(const Vec& ya, const Vec& yb, Vec& res) const;
  void bcJacobian(const Vec& ya, const Vec& yb, Mat& dya, Mat& dyb) const;

 private:
  const BvpSystem& sys_;
  const BcFn& bc_;
  const BcJacFn& bcJac_;
  Settings set_;
  BvpStats& stats_;
  int n_;
  std::unique_ptr<FdJacobian> fd_;
};

}  // namespace qv::numeric::bvp
