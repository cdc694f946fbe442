// "%f" in integer arithmetic below 1e12, through to_chars above.
#include "numeric/text/fixed6.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace qv::numeric {

namespace {

// Below this magnitude "%f" is computed in integers: v * 10^6 < 2^63.
constexpr double kExactLimit = 1e12;

__extension__ using Uint128 = unsigned __int128;

// "%f" of a finite v with |v| < kExactLimit. v is m * 2^e exactly, so
// v * 10^6 = m * 10^6 * 2^e is an exact 128-bit integer divided by a power of
// two, rounded half to even as printf rounds the exact binary value.
std::size_t fixed6Exact(double v, char* out) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
  int e = -1074;
  if (biased != 0) {
    m |= std::uint64_t{1} << 52;
    e = biased - 1075;
  }
  std::uint64_t micros = 0;
  if (e >= 0) {
    micros = (m << e) * 1'000'000;
  } else if (-e < 128) {
    const int s = -e;
    const Uint128 q = static_cast<Uint128>(m) * 1'000'000;
    micros = static_cast<std::uint64_t>(q >> s);
    const Uint128 rest = q - (static_cast<Uint128>(micros) << s);
    const Uint128 half = static_cast<Uint128>(1) << (s - 1);
    if (rest > half || (rest == half && (micros & 1) != 0)) ++micros;
  }  // else q < 2^73 is divided by at least 2^128: rounds to 0
  char* p = out;
  if (negative) *p++ = '-';
  std::uint64_t whole = micros / 1'000'000;
  std::uint32_t fraction = static_cast<std::uint32_t>(micros % 1'000'000);
  char digits[20];
  int k = 0;
  do {
    digits[k++] = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  while (k > 0) *p++ = digits[--k];
  *p++ = '.';
  for (int i = 5; i >= 0; --i) {
    p[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  return static_cast<std::size_t>(p + 6 - out);
}

}  // namespace

std::size_t formatFixed6(double v, char* out) noexcept {
  if (std::isnan(v)) {
    std::memcpy(out, "NaN", 3);
    return 3;
  }
  if (std::isinf(v)) {
    if (v < 0) {
      std::memcpy(out, "-Inf", 4);
      return 4;
    }
    std::memcpy(out, "Inf", 3);
    return 3;
  }
  if (std::fabs(v) < kExactLimit) return fixed6Exact(v, out);
  // to_chars with a precision is defined as printf with the same conversion
  // in the "C" locale, and rounds the exact binary value like glibc does.
  const auto r = std::to_chars(out, out + kFixed6MaxLength, v, std::chars_format::fixed, 6);
  return static_cast<std::size_t>(r.ptr - out);
}

}  // namespace qv::numeric
