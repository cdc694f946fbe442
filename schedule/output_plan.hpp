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

// y's index (0..11) where the quantity of an output code is a state, else -1.
std::int32_t stateOfCode(int code);

class OutputPlan {
 public:
  OutputPlan() = default;  // no columns
  explicit OutputPlan(std::span<const double> OPREQUIRED);

  std::size_t size() const { return columns_; }

  // OUTPUT(i) := quantity of column i at (y, P, L); OUTPUT has size() values.
  void compute(const double* y, const double* P, double L, std::span<double> OUTPUT) const;

 private:
  struct Copied {
    std::uint32_t column, state, count;  // OUTPUT[column + k] = y[state + k], k < count
  };
  struct Computed {
    std::uint32_t column;
    int code;  // 1..32, through outputQuantity
  };
  std::size_t columns_ = 0;
  std::vector<Copied> copied_;
  std::vector<Computed> computed_;
};

}  // namespace qv
