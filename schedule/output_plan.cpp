// The output quantities of a row, by a plan chosen once.
#include "schedule/output_plan.hpp"

#include "model/model.hpp"

namespace qv {

namespace {

// y's index where the quantity of an output code is a state, else -1.
std::int32_t stateOfCode(int code) {
  if (code >= 1 && code <= 10) return code - 1;
  if (code == 25) return 10;
  if (code == 29) return 11;
  return -1;
}

}  // namespace

OutputPlan::OutputPlan(std::span<const double> OPREQUIRED) {
  columns_.reserve(OPREQUIRED.size());
  for (const double code : OPREQUIRED) {
    if (!model::isOutputCode(code)) {
      columns_.push_back({-1, 0});
      continue;
    }
    const int c = static_cast<int>(code);
    columns_.push_back({stateOfCode(c), c});
  }
}

void OutputPlan::compute(const double* y, const double* P, double L, std::span<double> OUTPUT) const {
  double* out = OUTPUT.data();
  for (const Column& c : columns_) {
    if (c.state >= 0)
      *out = y[c.state];
    else if (c.code != 0)
      *out = model::outputQuantity(c.code, y, P, L);
    ++out;
  }
}

}  // namespace qv
