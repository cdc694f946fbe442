// Finite-difference df/dy for the boundary-value solver: a thin adapter onto
// the suite's adaptive-increment differences (numeric/numjac).
#include "numeric/bvp/problem.hpp"
#include "numeric/core/numjac.hpp"

namespace qv::numeric::bvp {

struct FdJacobian::Impl {
  Impl(const BvpRhsFn& rhs, int n) : f(rhs), numJac(n) {}
  RhsFn f;
  NumJac numJac;
};

FdJacobian::FdJacobian(const BvpRhsFn& f, int n) : impl_(std::make_unique<Impl>(f, n)) {}
FdJacobian::~FdJacobian() = default;

void FdJacobian::compute(double t, const Vec& y, const Vec& f0, double thresh, Mat& J,
                         long& fevals) {
  impl_->numJac.compute(CountedRhs(impl_->f, fevals), t, y, f0, thresh, J);
}

}  // namespace qv::numeric::bvp
