// The solvers' view of the pure model.
#include "model/equations.hpp"

#include <algorithm>

#include "model/model.hpp"

namespace qv {

void sizeForStates(numeric::Vec& dydt) { dydt.resize(model::kStates); }

void equationsJacobian(const ModelInputs& in, const numeric::Vec& y, numeric::Mat& J) {
  // Sized before J.data() is taken, as resizing may move the storage. The terms in the inputs are
  // not used here.
  J.resize(model::kStates, model::kStates);
  model::jacobian(y.data(), in.P.data(), lightFactorL(in.LD_VAL), J.data());
}

void computeOutputs(std::span<const double> OPREQUIRED, const ModelInputs& in, const double* y,
                    std::span<double> OUTPUT) {
  const double L = lightFactorL(in.LD_VAL);
  for (std::size_t i = 0; i < OPREQUIRED.size(); ++i) {
    const double code = OPREQUIRED[i];
    // Tested before the cast, since converting a double outside int's range is undefined; a
    // skipped row keeps the caller's value.
    if (model::isOutputCode(code))
      OUTPUT[i] = model::outputQuantity(static_cast<int>(code), y, in.P.data(), L);
  }
}

}  // namespace qv
