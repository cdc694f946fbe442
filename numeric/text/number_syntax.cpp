// Parsing of numbers and integers in the one syntax of every reader.
#include "numeric/text/number_syntax.hpp"

#include <cstdio>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace qv::numeric {

namespace text {

namespace {

// Turns text into doubles and range-checked integers, and turns arbitrary text into printable form
// for messages. parseNumber is the core: it reads one number from the front of a range and reports
// where it stopped. isNumber accepts a token only if that end is the token's end, str2double adds
// trimming, and sscanf calls parseNumber repeatedly. On the output side, quoted and shown shorten
// text through escapeText, which relies on validUtf8Length to decide what may pass unescaped. The
// functions share no mutable state.
constexpr std::size_t kQuotedMax = 40;
constexpr double kInf = std::numeric_limits<double>::infinity();

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithWord(const char* p, const char* last, std::string_view word) {
  if (static_cast<std::size_t>(last - p) < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(p[i]) != word[i]) return false;
  }
  return true;
}

// For a decimal number that from_chars found out of range: true when it
// overflows (magnitude of at least 1), false when it underflows. Only the
// decimal exponent of the leading non-zero digit matters, since a range error
// means that exponent is far beyond +-300.
bool overflows(const char* p, const char* end) {
  // Becomes the decimal exponent of the leading non-zero digit: "123e400" gives 2 + 400 = 402, an
  // overflow; "0.00012e-400" gives -4 - 400 = -404, an underflow.
  long long magnitude = 0;
  bool found = false;
  while (p != end && isDigit(*p)) {
    if (!found && *p != '0') {
      found = true;
      // Starts at -1 because the increment below also counts this first digit, so a single whole
      // digit ends at 0.
      magnitude = -1;
    }
    if (found) ++magnitude;
    ++p;
  }
  if (p != end && *p == '.') {
    ++p;
    long long zeros = 0;
    while (p != end && isDigit(*p)) {
      if (!found) {
        if (*p == '0') {
          ++zeros;
        } else {
          found = true;
          magnitude = -(zeros + 1);
        }
      }
      ++p;
    }
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
      negative = *p == '-';
      ++p;
    }
    long long exponent = 0;
    for (; p != end && isDigit(*p); ++p) {
      // Digits past this cap are skipped but still consumed, so an exponent of any length stays
      // below 10^10 and cannot overflow the long long.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (*p - '0');
    }
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude >= 0;
}

}  // namespace

std::string quoted(std::string_view text) {
  std::size_t used = 0;
  std::string out = "\"";
  out += escapeText(text, kQuotedMax - 3, &used);
  out.append(used < text.size() ? "...\"" : "\"");
  return out;
}

std::string shown(std::string_view text) {
  // Quotes make empty text and blanks at either end visible; other text is shown bare.
  if (text.empty() || isSpace(text.front()) || isSpace(text.back())) return quoted(text);
  std::size_t used = 0;
  std::string out = escapeText(text, kQuotedMax - 3, &used);
  if (used < text.size()) out += "...";
  return out;
}

std::string shownNumber(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

// The result is a view into text, so it lives no longer than the caller's characters; it is empty
// when text is all blanks.
std::string_view firstWord(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && isSpace(text[start])) ++start;
  std::size_t end = start;
  while (end < text.size() && !isSpace(text[end])) ++end;
  return text.substr(start, end - start);
}

// Reads the longest number at p without skipping blanks or requiring a delimiter: "12abc" yields
// 12 and a pointer to 'a'. Returns nullptr, leaving value untouched, when no number starts there,
// as for a lone sign or "+-5".
const char* parseNumber(const char* p, const char* last, double& value) {
  bool negative = false;
  if (p != last && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  if (p == last) return nullptr;
  double v = 0.0;
  const char* end = nullptr;
  // The long word must be tested before "inf", which would also match and leave "inity" unread.
  if (startsWithWord(p, last, "infinity")) {
    v = kInf;
    end = p + 8;
  } else if (startsWithWord(p, last, "inf")) {
    v = kInf;
    end = p + 3;
  } else if (startsWithWord(p, last, "nan")) {
    v = std::numeric_limits<double>::quiet_NaN();
    end = p + 3;
  } else {
    // The sign is handled above, so from_chars must start on a digit or on
    // '.' followed by a digit; that also keeps it from reading words itself.
    if (!isDigit(*p) && !(*p == '.' && p + 1 != last && isDigit(p[1]))) return nullptr;
    const auto r = std::from_chars(p, last, v, std::chars_format::general);
    // from_chars leaves v unchanged on a range error but still sets ptr past the number, so only
    // the value has to be chosen here: "1e400" becomes infinity, "1e-400" zero.
    if (r.ec == std::errc::result_out_of_range) {
      v = overflows(p, r.ptr) ? kInf : 0.0;
    } else if (r.ec != std::errc()) {
      return nullptr;
    }
    end = r.ptr;
  }
  value = negative ? -v : v;
  return end;
}

// A false result can still have changed value: "12abc" stores 12 before the end check fails.
bool isNumber(std::string_view token, double& value) {
  const char* first = token.data();
  const char* last = first + token.size();
  return !token.empty() && parseNumber(first, last, value) == last;
}

// Checks the syntax before the range, so "1.5" is kNotInteger while a digit string of any
// excessive length is kOutOfRange. value is written only on kOk.
IntParse parseInteger(std::string_view token, double& value) {
  std::size_t i = 0;
  const bool negative = !token.empty() && token[0] == '-';
  if (!token.empty() && (token[0] == '+' || token[0] == '-')) i = 1;
  if (i == token.size()) return IntParse::kNotInteger;
  for (std::size_t k = i; k < token.size(); ++k) {
    if (!isDigit(token[k])) return IntParse::kNotInteger;
  }
  long long magnitude = 0;
  const auto r = std::from_chars(token.data() + i, token.data() + token.size(), magnitude);
  // Widened before negating, since -INT_MIN does not fit an int. The limits differ by one:
  // "-2147483648" passes, "2147483648" does not.
  const long long limit = negative ? -static_cast<long long>(std::numeric_limits<int>::min())
                                   : std::numeric_limits<int>::max();
  if (r.ec != std::errc() || magnitude > limit) return IntParse::kOutOfRange;
  // The negation is done on the integer, so "-0" gives plain 0.0 rather than negative zero.
  value = static_cast<double>(negative ? -magnitude : magnitude);
  return IntParse::kOk;
}

}  // namespace text

namespace {

// Length of the printable UTF-8 character of two to four bytes that starts
// the text; 0 when it starts with anything else (a stray or cut sequence, an
// overlong form, a surrogate, a C1 control character).
std::size_t validUtf8Length(std::string_view text) {
  // Needs non-empty text; escapeText calls it only while a byte remains.
  const auto c = static_cast<unsigned char>(text[0]);
  std::size_t n = 0;
  std::uint32_t cp = 0;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (text.size() < n) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(text[k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  // Indexed by sequence length: the smallest code point that needs n bytes. The bytes C0 80 decode
  // to 0, below 0x80, and are rejected as overlong.
  static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kSmallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  if (cp < 0xA0) return 0;
  return n;
}

}  // namespace

// maxLength is tested before each character and characters are never split, so the result can pass
// it by up to three bytes: at 36 of 37, a four-byte escape still goes in, making 40. A consumed
// count below text.size() tells the caller that text was cut.
std::string escapeText(std::string_view text, std::size_t maxLength, std::size_t* consumed) {
  std::string out;
  std::size_t i = 0;
  const auto escapeByte = [&out](unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  };
  while (i < text.size() && out.size() < maxLength) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const std::size_t n = validUtf8Length(text.substr(i));
    if (n == 0) {
      // Only one byte is escaped before decoding is tried again, so a valid character right after
      // a stray byte survives.
      escapeByte(c);
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  if (consumed) *consumed = i;
  return out;
}


using text::isNumber;
using text::isSpace;
using text::parseNumber;
using text::quoted;

std::vector<double> sscanf(std::string_view text, std::string_view format) {
  std::size_t stop = 0;
  return sscanf(text, format, stop);
}

// Collects numbers until the text ends or something else appears, keeping those already read.
// Blanks are skipped first, so stop is the offset of the offending character: "1 2 x3" gives {1,
// 2} and stop 4. Blanks between numbers are optional: "1-2" gives 1 and -2.
std::vector<double> sscanf(std::string_view text, std::string_view format, std::size_t& stop) {
  if (format != "%f") {
    throw std::invalid_argument("sscanf: unsupported format " + quoted(format) + " (use \"%f\")");
  }
  std::vector<double> out;
  const char* p = text.data();
  const char* const last = p + text.size();
  for (;;) {
    while (p != last && isSpace(*p)) ++p;
    if (p == last) break;
    double v = 0.0;
    const char* end = parseNumber(p, last, v);
    if (end == nullptr) break;
    out.push_back(v);
    p = end;
  }
  stop = static_cast<std::size_t>(p - text.data());
  return out;
}

double str2double(std::string_view text) noexcept {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && isSpace(text[first])) ++first;
  while (last > first && isSpace(text[last - 1])) --last;
  double v = 0.0;
  // The explicit NaN matters because isNumber may have left a parsed prefix in v, as for "1 2".
  if (!isNumber(text.substr(first, last - first), v)) return std::numeric_limits<double>::quiet_NaN();
  return v;
}

}  // namespace qv::numeric
