// "%f" in integer arithmetic below 1e12, through to_chars above.
#include "numeric/text/fixed6.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace qv::numeric {

namespace {

// Below this magnitude "%f" is computed in integers: v * 10^6 < 2^63.
constexpr double kExactLimit = 1e12;
constexpr std::uint64_t kExactLimitBits = std::bit_cast<std::uint64_t>(kExactLimit);
constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
constexpr std::uint64_t kMantissa = (std::uint64_t{1} << 52) - 1;
constexpr std::uint64_t kInfBits = std::uint64_t{0x7ff} << 52;
// From 2^-11 on, v's fraction bits fit a 64-bit word whole.
constexpr std::uint64_t kFastLowBits = std::uint64_t{1075 - 63} << 52;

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

// "000" "001" ... "999", each in the low three bytes of a word (in memory
// order) and a zero byte above them.
constexpr auto kDigitTriples = [] {
  std::array<std::uint32_t, 1000> t{};
  for (std::uint32_t n = 0; n < 1000; ++n) {
    const std::array<unsigned char, 4> chars = {static_cast<unsigned char>('0' + n / 100),
                                                static_cast<unsigned char>('0' + n / 10 % 10),
                                                static_cast<unsigned char>('0' + n % 10), 0};
    t[n] = std::bit_cast<std::uint32_t>(chars);
  }
  return t;
}();

// n < 10^6 as exactly six digits, three per lookup, and one spare char after
// them, which the caller writes over or leaves past the end of its text.
inline void put6Spare(char* p, std::uint32_t n) {
  const std::uint32_t hi = n / 1000;
  std::memcpy(p, &kDigitTriples[hi], 4);
  std::memcpy(p + 3, &kDigitTriples[n - hi * 1000], 4);
}

// n < 10^8 as exactly eight digits.
inline void put8(char* p, std::uint32_t n) {
  const std::uint32_t hi = n / 10'000;
  put4(p, hi);
  put4(p + 4, n - hi * 10'000);
}

// n < 10^8 without leading zeros ("0" for 0); returns the end. The char at
// the end may be overwritten.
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
    put6Spare(p, n);
    return p + 6;
  }
  if (n < 10'000'000) {
    const std::uint32_t hi = n / 1'000'000;
    *p = static_cast<char>('0' + hi);
    put6Spare(p + 1, n - hi * 1'000'000);
    return p + 7;
  }
  put8(p, n);
  return p + 8;
}

// The whole part of "%f" (w < 10^12, no leading zeros), '.' and the six
// decimals; returns the end.
inline char* putWholeAndDecimals(char* p, std::uint64_t whole, std::uint32_t decimals) {
  if (whole < 10) {
    *p++ = static_cast<char>('0' + whole);
  } else if (whole < 100'000'000) {
    p = putShort(p, static_cast<std::uint32_t>(whole));
  } else {  // at most four digits above eight
    const std::uint64_t high = whole / 100'000'000;
    p = putShort(p, static_cast<std::uint32_t>(high));
    put8(p, static_cast<std::uint32_t>(whole - high * 100'000'000));
    p += 8;
  }
  *p = '.';
  put6Spare(p + 1, decimals);
  return p + 7;
}

// "%f" of a finite v with 2^-11 <= |v| < kExactLimit, given its bits; returns
// the end. v is m * 2^-s exactly with 13 <= s <= 63, so its whole part is
// m >> s and its fraction, as a 64-bit fixed-point number f / 2^64, holds
// the low s bits of m shifted to the top, exactly. f * 10^6 is then exact in
// 128 bits: its high word is the fraction's whole millionths and its low word
// what lies below them, which rounds half to even as printf rounds the exact
// binary value: above half (2^63) it rounds up, exactly half only from an odd
// neighbour. Millionths rounded up to 10^6 carry into the whole part.
inline char* fixed6Fast(std::uint64_t bits, char* p) {
  *p = '-';
  p += bits >> 63;
  const std::uint64_t magnitude = bits & ~kSignBit;
  const int s = 1075 - static_cast<int>(magnitude >> 52);
  const std::uint64_t m = (magnitude & kMantissa) | (std::uint64_t{1} << 52);
  std::uint64_t whole = m >> s;
  const std::uint64_t fraction = m << (64 - s);
  const Uint128 product = static_cast<Uint128>(fraction) * 1'000'000;
  const std::uint64_t odd = static_cast<std::uint64_t>(product >> 64) & 1;
  // Adding 2^63 - 1 + odd to the low word carries exactly when it rounds up;
  // the 128-bit sum keeps that carry free of a branch.
  auto micros = static_cast<std::uint64_t>((product + ((std::uint64_t{1} << 63) - 1 + odd)) >> 64);
  if (micros == 1'000'000) [[unlikely]] {
    ++whole;
    micros = 0;
  }
  return putWholeAndDecimals(p, whole, static_cast<std::uint32_t>(micros));
}

// "%f" of a finite v with |v| < 2^-11, given its bits. v is m * 2^-s exactly
// with s >= 64, so v * 10^6 = q / 2^s with q = m * 10^6 exact in 128 bits
// (q < 2^73). Rounded half to even, q / 2^s is
// floor((q + 2^(s-1) - 1 + odd) / 2^s) with odd the lowest bit of
// floor(q / 2^s). Where s >= 74 (also for zero and subnormal v), q < 2^73
// <= 2^(s-1): less than half a millionth, which rounds to 0.
char* fixed6Small(std::uint64_t bits, char* p) {
  *p = '-';
  p += bits >> 63;
  const std::uint64_t magnitude = bits & ~kSignBit;
  const int s = 1075 - static_cast<int>(magnitude >> 52);
  std::uint64_t micros = 0;
  if (s < 74) {
    const std::uint64_t m = (magnitude & kMantissa) | (std::uint64_t{1} << 52);
    const Uint128 q = static_cast<Uint128>(m) * 1'000'000;
    const std::uint64_t odd = static_cast<std::uint64_t>(q >> s) & 1;
    micros = static_cast<std::uint64_t>((q + ((static_cast<Uint128>(1) << (s - 1)) - 1 + odd)) >> s);
  }
  return putWholeAndDecimals(p, 0, static_cast<std::uint32_t>(micros));
}

// "NaN", "Inf", "-Inf", or "%f" of a finite v with |v| >= kExactLimit.
char* fixed6Wide(double v, std::uint64_t bits, char* out) {
  const std::uint64_t magnitude = bits & ~kSignBit;
  if (magnitude > kInfBits) {
    std::memcpy(out, "NaN", 3);
    return out + 3;
  }
  if (magnitude == kInfBits) {
    if (bits != magnitude) {
      std::memcpy(out, "-Inf", 4);
      return out + 4;
    }
    std::memcpy(out, "Inf", 3);
    return out + 3;
  }
  // to_chars with a precision is defined as printf with the same conversion
  // in the "C" locale, and rounds the exact binary value like glibc does.
  return std::to_chars(out, out + kFixed6MaxLength, v, std::chars_format::fixed, 6).ptr;
}

// The text of any v; returns the end.
inline char* fixed6(double v, char* out) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  const std::uint64_t magnitude = bits & ~kSignBit;
  // One comparison for 2^-11 <= |v| < kExactLimit.
  if (magnitude - kFastLowBits < kExactLimitBits - kFastLowBits) [[likely]]
    return fixed6Fast(bits, out);
  if (magnitude < kFastLowBits) return fixed6Small(bits, out);
  return fixed6Wide(v, bits, out);
}

}  // namespace

std::size_t formatFixed6(double v, char* out) noexcept {
  return static_cast<std::size_t>(fixed6(v, out) - out);
}

char* formatFixed6Values(std::span<const double> values, char separator, char* out) noexcept {
  for (const double v : values) {
    out = fixed6(v, out);
    *out++ = separator;
  }
  return out;
}

}  // namespace qv::numeric
