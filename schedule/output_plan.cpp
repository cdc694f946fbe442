// The output quantities of a row, by a plan chosen once.
#include "schedule/output_plan.hpp"

#include <algorithm>

#include "model/model.hpp"

namespace qv {

std::int32_t stateOfCode(int code) {
  if (code >= 1 && code <= 10) return code - 1;
  if (code == 25) return 10;
  if (code == 29) return 11;
  return -1;
}

OutputPlan::OutputPlan(std::span<const double> OPREQUIRED) : columns_(OPREQUIRED.size()) {
  for (std::size_t i = 0; i < OPREQUIRED.size(); ++i) {
    const double code = OPREQUIRED[i];
    if (!model::isOutputCode(code)) continue;  // the column keeps its value
    const auto column = static_cast<std::uint32_t>(i);
    const int c = static_cast<int>(code);
    const std::int32_t state = stateOfCode(c);
    if (state >= 0) {
      const auto from = static_cast<std::uint32_t>(state);
      Copied* last = copied_.empty() ? nullptr : &copied_.back();
      if (last && last->column + last->count == column && last->state + last->count == from)
        ++last->count;  // continues the run of columns copied from consecutive states
      else
        copied_.push_back({column, from, 1});
    } else {
      computed_.push_back({column, c});
    }
  }
}

void OutputPlan::compute(const double* y, const double* P, double L, std::span<double> OUTPUT) const {
  double* const out = OUTPUT.data();
  for (const Copied& c : copied_) std::copy_n(y + c.state, c.count, out + c.column);
  for (const Computed& c : computed_) out[c.column] = model::outputQuantity(c.code, y, P, L);
}

}  // namespace qv
