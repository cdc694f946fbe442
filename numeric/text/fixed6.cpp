// "%f" in integer arithmetic below 1e12, through to_chars above.
#include "numeric/text/fixed6.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace qv::numeric {

namespace {

// Below this magnitude "%f" is computed in integers: v * 10^6 < 2^63.
constexpr double kExactLimit = 1e12;

__extension__ using Uint128 = unsigned __int128;

// "00" "01" ... "99": two decimal digits per lookup.
constexpr char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The writers below divide only by constants (compiled to multiplications).

// n < 100 as exactly two digits.
inline void put2(char* p, std::uint32_t n) { std::memcpy(p, kDigitPairs + 2 * n, 2); }

// n < 10^4 as exactly four digits.
inline void put4(char* p, std::uint32_t n) {
  const std::uint32_t hi = n / 100;
  put2(p, hi);
  put2(p + 2, n - hi * 100);
}

// n < 10^6 as exactly six digits, by one multiplication per pair: y holds
// n / 10^4 in 32.32 fixed point (rounded up), its integer part is the first
// pair, and each * 100 of the fraction brings up the next. The rounding error
// n * (c - 2^32 / 10^4) < 0.28 * 10^6 stays below what would change a digit;
// the test writes every one of the 10^6 fractions against printf.
inline void put6(char* p, std::uint32_t n) {
  constexpr std::uint64_t kLow = 0xffff'ffff;
  constexpr std::uint64_t kScale = ((std::uint64_t{1} << 32) + 9'999) / 10'000;
  std::uint64_t y = n * kScale;
  put2(p, static_cast<std::uint32_t>(y >> 32));
  y = (y & kLow) * 100;
  put2(p + 2, static_cast<std::uint32_t>(y >> 32));
  y = (y & kLow) * 100;
  put2(p + 4, static_cast<std::uint32_t>(y >> 32));
}

// n < 10^8 as exactly eight digits.
inline void put8(char* p, std::uint32_t n) {
  const std::uint32_t hi = n / 10'000;
  put4(p, hi);
  put4(p + 4, n - hi * 10'000);
}

// n < 10^8 without leading zeros ("0" for 0); returns the end.
inline char* putShort(char* p, std::uint32_t n) {
  if (n < 100) {
    if (n < 10) {
      *p = static_cast<char>('0' + n);
      return p + 1;
    }
    put2(p, n);
    return p + 2;
  }
  if (n < 10'000) {
    if (n < 1'000) {
      const std::uint32_t hi = n / 100;
      *p = static_cast<char>('0' + hi);
      put2(p + 1, n - hi * 100);
      return p + 3;
    }
    put4(p, n);
    return p + 4;
  }
  if (n < 1'000'000) {
    if (n < 100'000) {
      const std::uint32_t hi = n / 10'000;
      *p = static_cast<char>('0' + hi);
      put4(p + 1, n - hi * 10'000);
      return p + 5;
    }
    put6(p, n);
    return p + 6;
  }
  if (n < 10'000'000) {
    const std::uint32_t hi = n / 1'000'000;
    *p = static_cast<char>('0' + hi);
    put6(p + 1, n - hi * 1'000'000);
    return p + 7;
  }
  put8(p, n);
  return p + 8;
}

// "%f" of a finite v with |v| < kExactLimit, given its bits. v is m * 2^e
// exactly, so v * 10^6 = m * 10^6 * 2^e is an exact 128-bit integer q divided
// by 2^s (s = -e), rounded half to even as printf rounds the exact binary
// value. Here s >= 13 (v < 2^40 while m >= 2^52 for normal v), and q < 2^73.
std::size_t fixed6Exact(std::uint64_t bits, char* out) {
  const bool negative = (bits >> 63) != 0;
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
  int s = 1074;
  if (biased != 0) {
    m |= std::uint64_t{1} << 52;
    s = 1075 - biased;
  }
  std::uint64_t micros = 0;
  if (s < 74) {
    // t = floor(q / 2^(s-1)) = 2 * floor(q / 2^s) + (the bit worth half a
    // millionth); sticky tells whether anything lies below that bit. t < 2^61
    // as |v| * 10^6 < 2^60.
    const Uint128 q = static_cast<Uint128>(m) * 1'000'000;
    const int h = s - 1;
    const std::uint64_t t = static_cast<std::uint64_t>(q >> h);
    const bool sticky = (q & ((static_cast<Uint128>(1) << h) - 1)) != 0;
    micros = t >> 1;
    // Above half, or exactly half with an odd neighbour below: round up.
    if ((t & 1) != 0 && (sticky || (micros & 1) != 0)) ++micros;
  }  // else q < 2^73 <= 2^(s-1): less than half a millionth, rounds to 0
  char* p = out;
  *p = '-';
  p += negative ? 1 : 0;
  const std::uint64_t whole = micros / 1'000'000;
  const auto fraction = static_cast<std::uint32_t>(micros - whole * 1'000'000);
  if (whole < 100'000'000) {
    p = putShort(p, static_cast<std::uint32_t>(whole));
  } else {  // whole < 10^12: at most four digits above eight
    const std::uint64_t high = whole / 100'000'000;
    p = putShort(p, static_cast<std::uint32_t>(high));
    put8(p, static_cast<std::uint32_t>(whole - high * 100'000'000));
    p += 8;
  }
  *p++ = '.';
  put6(p, fraction);
  return static_cast<std::size_t>(p + 6 - out);
}

}  // namespace

std::size_t formatFixed6(double v, char* out) noexcept {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  const std::uint64_t magnitude = bits & ~(std::uint64_t{1} << 63);
  constexpr std::uint64_t kInfBits = std::uint64_t{0x7ff} << 52;
  double absolute = 0.0;
  std::memcpy(&absolute, &magnitude, sizeof absolute);
  if (absolute < kExactLimit) return fixed6Exact(bits, out);
  if (magnitude > kInfBits) {
    std::memcpy(out, "NaN", 3);
    return 3;
  }
  if (magnitude == kInfBits) {
    if (bits != magnitude) {
      std::memcpy(out, "-Inf", 4);
      return 4;
    }
    std::memcpy(out, "Inf", 3);
    return 3;
  }
  // to_chars with a precision is defined as printf with the same conversion
  // in the "C" locale, and rounds the exact binary value like glibc does.
  const auto r = std::to_chars(out, out + kFixed6MaxLength, v, std::chars_format::fixed, 6);
  return static_cast<std::size_t>(r.ptr - out);
}

}  // namespace qv::numeric
