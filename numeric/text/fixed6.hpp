// The exact "%f" writer: six decimals, byte for byte what C's printf("%f")
// writes for a finite value, and "NaN", "Inf", "-Inf" otherwise.
#pragma once

#include <cstddef>
#include <span>

namespace qv::numeric {

// Longest text formatFixed6 writes: a sign, the 309 digits of the largest
// double, the point and six decimals, with room to spare.
inline constexpr std::size_t kFixed6MaxLength = 330;

// Writes v as "%f" does (or "NaN", "Inf", "-Inf") into out, which must hold
// kFixed6MaxLength chars; returns the length. No terminating zero; the char
// after the text may be overwritten.
std::size_t formatFixed6(double v, char* out) noexcept;

// The text of each value as formatFixed6 writes it, each followed by
// separator, from out on; out must hold values.size() * (kFixed6MaxLength + 1)
// chars. Returns the end of what was written.
char* formatFixed6Values(std::span<const double> values, char separator, char* out) noexcept;

}  // namespace qv::numeric
