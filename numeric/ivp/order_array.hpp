// A fixed array indexed by a method's order or step count, an int as the
// formulas count (from 0 or 1): the coefficient tables of the multistep
// methods.
#pragma once

#include <array>
#include <cstddef>

namespace qv::numeric {

template <typename T, int N>
struct OrderArray {
  std::array<T, static_cast<std::size_t>(N)> values{};
  constexpr T& operator[](int k) { return values[static_cast<std::size_t>(k)]; }
  constexpr const T& operator[](int k) const { return values[static_cast<std::size_t>(k)]; }
};

}  // namespace qv::numeric
