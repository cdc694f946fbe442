// The problem as the solver's pipeline sees it: f, df/dy, the boundary
// conditions and their Jacobian, each call counted and its size checked.
#include <cmath>
#include <limits>
#include <string>

#include "numeric/bvp/problem.hpp"

namespace qv::numeric::bvp {
namespace {

// Both dimensions must equal n, so a transposed or flattened result with the right number of
// entries still throws.
void checkSize(const char* what, Eigen::Index rows, Eigen::Index cols, int n) {
  if (rows == n && cols == n) return;
  throw BvpError("bvp4c: " + std::string(what) + " returned " + std::to_string(rows) + " x " +
                 std::to_string(cols) + " values where " + std::to_string(n) + " x " +
                 std::to_string(n) + " were expected.");
}

void checkLength(const char* what, Eigen::Index size, int n) {
  if (size == n) return;
  throw BvpError("bvp4c: " + std::string(what) + " returned " + std::to_string(size) +
                 " values where " + std::to_string(n) + " were expected.");
}

}  // namespace

// The system, boundary functions and stats are held by reference and must outlive this object; the
// settings are copied.
Problem::Problem(const BvpSystem& sys, const BcFn& bc, const BcJacFn& bcJac, const Settings& set,
                 BvpStats& stats, int n)
    : sys_(sys), bc_(bc), bcJac_(bcJac), set_(set), stats_(stats), n_(n) {
  // fd_ stays null when an analytic Jacobian is supplied; jacobian() tests the same condition
  // before using it.
  if (!sys_.jacobian) fd_ = std::make_unique<FdJacobian>(sys_.f, n);
}

Problem::~Problem() = default;

void Problem::f(double t, const Vec& y, Vec& out) const {
  ++stats_.fevals;
  sys_.f(t, y, out);
  checkLength("the right-hand side", out.size(), n_);
}

void Problem::jacobian(double t, const Vec& y, const Vec& f0, Mat& J) const {
  ++stats_.fJacobians;
  if (sys_.jacobian) {
    sys_.jacobian(t, y, J);
    checkSize("the Jacobian of the right-hand side", J.rows(), J.cols(), n_);
  } else {
    // The differences add their own evaluations straight to fevals, since they do not go through
    // f().
    fd_->compute(t, y, f0, set_.absTol / set_.relTol, J, stats_.fevals);
  }
}

void Problem::bc(const Vec& ya, const Vec& yb, Vec& res) const {
  bc_(ya, yb, res);
  checkLength("the boundary conditions", res.size(), n_);
}

// Without a supplied Jacobian this costs 2n + 1 calls of bc, so 7 for n = 3.
void Problem::bcJacobian(const Vec& ya, const Vec& yb, Mat& dya, Mat& dyb) const {
  if (bcJac_) {
    bcJac_(ya, yb, dya, dyb);
    checkSize("BCJacobian (dBCdya)", dya.rows(), dya.cols(), n_);
    checkSize("BCJacobian (dBCdyb)", dyb.rows(), dyb.cols(), n_);
    return;
  }
  // Forward differences, one column of ya and of yb at a time.
  const double thresh = set_.absTol / set_.relTol;
  const double root = std::sqrt(std::numeric_limits<double>::epsilon());
  Vec r0(n_), r1(n_), a = ya, b = yb;
  bc(ya, yb, r0);
  dya.resize(n_, n_);
  dyb.resize(n_, n_);
  for (int j = 0; j < n_; ++j) {
    // Adding and then subtracting a[j] makes da the step that survives rounding, so the quotient
    // divides by the change really applied. With the default tolerances thresh is 1e-3, so a zero
    // component still moves by about 1.5e-11.
    const double da = (a[j] + root * std::max(std::abs(a[j]), thresh)) - a[j];
    a[j] += da;
    bc(a, b, r1);
    dya.col(j) = (r1 - r0) / da;
    // Copying the original back, rather than subtracting da, leaves no rounding residue in later
    // columns.
    a[j] = ya[j];
    const double db = (b[j] + root * std::max(std::abs(b[j]), thresh)) - b[j];
    b[j] += db;
    bc(a, b, r1);
    dyb.col(j) = (r1 - r0) / db;
    b[j] = yb[j];
  }
}

}  // namespace qv::numeric::bvp
