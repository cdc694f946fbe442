// The recorder's plan for a row's output quantities, chosen once from the
// output codes: a code whose quantity is a state (1..10, 25, 29) is copied
// from it, any other code 1..32 is taken from model::outputQuantity, and a
// column whose code is none of them keeps its value. The values are those of
// computeOutputs, bit for bit.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qv {

class OutputPlan {
 public:
  OutputPlan() = default;  // no columns
  explicit OutputPlan(std::span<const double> OPREQUIRED);

  std::size_t size() const { return columns_.size(); }

  // OUTPUT(i) := quantity of column i at (y, P, L); OUTPUT has size() values.
  void compute(const double* y, const double* P, double L, std::span<double> OUTPUT) const;

 private:
  struct Column {
    std::int32_t state;  // >= 0: the quantity is y[state]
    std::int32_t code;   // else: 1..32 through outputQuantity, 0: left unchanged
  };
  std::vector<Column> columns_;
};

}  // namespace qv
