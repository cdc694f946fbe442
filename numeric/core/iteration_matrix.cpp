// Factorization of the iteration matrix with its conditioning test.
#include "numeric/core/iteration_matrix.hpp"

#include <cmath>

namespace qv::numeric {

bool IterationMatrix::factor(const Mat& J, double c, long& lus) {
  m_ = -c * J;
  m_.diagonal().array() += 1.0;
  ++lus;
  rcond_ = 0;
  if (!m_.allFinite()) return false;
  lu_.compute(m_);
  const auto& U = lu_.matrixLU();
  for (Eigen::Index i = 0; i < U.rows(); ++i)
    if (U(i, i) == 0 || !std::isfinite(U(i, i))) return false;
  rcond_ = lu_.rcond();
  if (!(rcond_ >= kMinRcond)) return false;
  c_ = c;
  return true;
}

}  // namespace qv::numeric
