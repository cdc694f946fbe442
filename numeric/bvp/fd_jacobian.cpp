// Finite-difference df/dy for the boundary-value solver: a thin adapter onto
// the suite's adaptive-increment differences (numeric/numjac).
#include "numeric/bvp/pipeline.hpp"
#include "numeric/numjac.hpp"

namespace qv::numeric::bvp {

struct FdJacobian::Impl {
  Impl(const BvpRhsFn& f, int n) : sys{f, {}}, numJac(n) {}
  OdeSystem sys;
  NumJac numJac;
};

FdJacobian::FdJacobian(const BvpRhsFn& f, int n) : impl_(std::make_unique<Impl>(f, n)) {}
FdJacobian::~FdJacobian() = default;

void FdJacobian::compute(double t, const Vec& y, const Vec& f0, double thresh, Mat& J,
                         long& fevals) {
  OdeStats stats;
  const numeric::Problem problem(impl_->sys, stats, nullptr);
  impl_->numJac.compute(problem, t, y, f0, thresh, J);
  fevals += stats.fevals;
}

}  // namespace qv::numeric::bvp
