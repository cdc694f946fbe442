// The syntax of a number in every text the program reads. A number is a
// decimal number as the "C" locale writes it (optional sign, digits with an
// optional '.', optional exponent) or one of the words NaN, Inf, Infinity in
// any letter case with an optional sign; the process locale plays no part.
// White space is space, tab, '\n', '\r', '\v' and '\f'. A number too large for
// a double reads as +-Inf, one too small as +-0.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv::numeric {

// "%f": the numbers of the text up to its end or the first text that is no
// number.
std::vector<double> sscanf(std::string_view text, std::string_view format);
// The same; stop receives the offset of the first text that is no number,
// or text.size() when only white space followed the numbers.
std::vector<double> sscanf(std::string_view text, std::string_view format, std::size_t& stop);

// The one number written in the text, surrounded by nothing but white space;
// NaN for anything else.
double str2double(std::string_view text) noexcept;

// Text from an input made fit for a one-line message: printable ASCII and
// valid UTF-8 characters stay, every other byte (NUL, control bytes, line
// ends, bytes of invalid UTF-8) becomes \xNN. Stops once the result reaches
// maxLength; consumed, when given, receives how many bytes of text were used.
std::string escapeText(std::string_view text, std::size_t maxLength = std::string::npos,
                       std::size_t* consumed = nullptr);

namespace text {

constexpr bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads one number at p. Returns the end of the number, or nullptr when the
// text at p is no number (value untouched).
const char* parseNumber(const char* p, const char* last, double& value);

// Whether the whole token is one number; its value in value.
bool isNumber(std::string_view token, double& value);

enum class IntParse { kOk, kNotInteger, kOutOfRange };

// "%d": an optional sign and digits only, within the range of a 32-bit int.
IntParse parseInteger(std::string_view token, double& value);

// A field as it appears in an error message, escaped and shortened so the
// message stays one readable line.
std::string quoted(std::string_view text);

// A key or value as a message shows it: as quoted() when it is empty or
// begins or ends with white space (so the blank shows), else escaped and
// shortened the same way without the quotes.
std::string shown(std::string_view text);

// A number as a message shows it: "%.9g" (nine significant digits, enough to
// tell apart the times and values a user wrote).
std::string shownNumber(double v);

// The first word of text (up to white space), after any leading white space.
std::string_view firstWord(std::string_view text);

}  // namespace text

}  // namespace qv::numeric
