// Formatted text files: textread, the file handle and its readers and writers,
// the number syntax shared by all readers and the "%f" writer.
#include "numeric/text_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

namespace qv::numeric {

namespace {

// Output is collected in blocks of 65536 bytes. The size must stay at least kFixed6MaxLength + 1,
// the largest piece putNumbers asks reserve for.
constexpr std::size_t kBufferSize = std::size_t{1} << 16;
// Bounds the escaped text between the quotes of an error message; see quoted for how the last few
// bytes are used.
constexpr std::size_t kQuotedMax = 40;
constexpr double kInf = std::numeric_limits<double>::infinity();

// A fixed set of six characters, independent of the locale. Every reader here splits or skips with
// it, so a change alters fields, numbers and str2double alike.
constexpr bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Changes ASCII letters only, which is enough for matching the words of parseNumber and does not
// depend on the locale.
constexpr char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Returns the message as a string of its own. readAll hands it on as the reason of a failure,
// where an empty text would mean success.
std::string errnoText(int e) { return std::generic_category().message(e); }

std::string writeMessage(const std::string& name, int e) {
  return "Could not write " + name + ": " + errnoText(e);
}

// Length of the printable UTF-8 character of two to four bytes that starts
// the text; 0 when it starts with anything else (a stray or cut sequence, an
// overlong form, a surrogate, a C1 control character).
std::size_t validUtf8Length(std::string_view text) {
  // Reads text[0] at once, so the text must not be empty. The high bits of the first byte give the
  // length, its low bits the start of the code point: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9,
  // and the result is 2.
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
    // Each following byte must have the form 10xxxxxx and adds six bits. A sequence broken by
    // another byte is refused as a whole, and the caller then goes on one byte later.
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  // Indexed by the length n; entries 0 and 1 are padding. A code point below its entry would fit a
  // shorter form, as C0 80 does: it decodes to 0, less than 0x80.
  static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kSmallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  // After the test above this removes 0x80 to 0x9F, the C1 control characters, which are well
  // formed but not printable.
  if (cp < 0xA0) return 0;
  return n;
}

// A field as it appears in an error message, escaped and shortened so the
// message stays one readable line.
std::string quoted(std::string_view text) {
  std::size_t used = 0;
  std::string out = "\"";
  // escapeText stops once it has 37 bytes or more. The last unit can begin at 36 bytes and add
  // four, so the escaped part has at most 40. used tells whether input was left over, which the
  // "..." then shows.
  out += escapeText(text, kQuotedMax - 3, &used);
  out.append(used < text.size() ? "...\"" : "\"");
  return out;
}

// Ignores case in the text but not in word, which must be given in lower case. The length is
// checked first, so nothing at or after last is read.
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
  long long magnitude = 0;
  bool found = false;
  while (p != end && isDigit(*p)) {
    // Leading zeros do not count. The first other digit sets the exponent to 0 and each later one
    // adds 1, so "0123" gives 2.
    if (!found && *p != '0') {
      found = true;
      magnitude = -1;
    }
    if (found) ++magnitude;
    ++p;
  }
  if (p != end && *p == '.') {
    ++p;
    // Matters when the integer part is all zeros or absent: "0.001" has two zeros before the 1 and
    // gives -3. Once a non-zero digit was found, digits after the point change nothing.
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
      // Stops growing past a billion, so an exponent of any length cannot overflow the variable
      // while its size still decides the sign of the sum.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (*p - '0');
    }
    magnitude += negative ? -exponent : exponent;
  }
  // For "12e400" the sum is 1 + 400, an overflow; for "0.01e-400" it is -2 - 400, an underflow.
  return magnitude >= 0;
}

// Reads one number at p. Returns the end of the number, or nullptr when the
// text at p is no number (value untouched).
const char* parseNumber(const char* p, const char* last, double& value) {
  bool negative = false;
  if (p != last && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  if (p == last) return nullptr;
  double v = 0.0;
  const char* end = nullptr;
  // The longer word is tried first. With "inf" first, "infinity" would end after three letters,
  // and isNumber would reject it for the rest.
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
    if (r.ec == std::errc::result_out_of_range) {
      // On a range error from_chars leaves v as it was but still returns the end of the number, so
      // the value is chosen here: infinity for "1e999", zero for "1e-999".
      v = overflows(p, r.ptr) ? kInf : 0.0;
    } else if (r.ec != std::errc()) {
      return nullptr;
    }
    end = r.ptr;
  }
  // The sign is applied last and so covers words too: "-inf" gives negative infinity, and "-0"
  // keeps its sign as negative zero.
  value = negative ? -v : v;
  return end;
}

// The token counts as a number when parseNumber uses it up to its last byte. For "12abc" the
// result is false although value already holds 12, so callers must not use value after false.
bool isNumber(std::string_view token, double& value) {
  const char* first = token.data();
  const char* last = first + token.size();
  return !token.empty() && parseNumber(first, last, value) == last;
}

// Two kinds of failure are kept apart so that the message for "1.5" differs from the one for
// "9999999999".
enum class IntParse { kOk, kNotInteger, kOutOfRange };

// "%d": an optional sign and digits only, within the range of a 32-bit int.
IntParse parseInteger(std::string_view token, double& value) {
  std::size_t i = 0;
  const bool negative = !token.empty() && token[0] == '-';
  if (!token.empty() && (token[0] == '+' || token[0] == '-')) i = 1;
  // Covers the empty token as well as a lone sign, since i then equals the size in both cases.
  if (i == token.size()) return IntParse::kNotInteger;
  for (std::size_t k = i; k < token.size(); ++k) {
    if (!isDigit(token[k])) return IntParse::kNotInteger;
  }
  long long magnitude = 0;
  const auto r = std::from_chars(token.data() + i, token.data() + token.size(), magnitude);
  // The negative side reaches one further: "-2147483648" passes with magnitude 2147483648, while
  // "2147483648" does not. Working in long long keeps that magnitude and its negation
  // representable.
  const long long limit = negative ? -static_cast<long long>(std::numeric_limits<int>::min())
                                   : std::numeric_limits<int>::max();
  // A digit string too long even for long long makes from_chars fail and is out of range too.
  // value is written after this test, so a refused token leaves it unchanged.
  if (r.ec != std::errc() || magnitude > limit) return IntParse::kOutOfRange;
  value = static_cast<double>(negative ? -magnitude : magnitude);
  return IntParse::kOk;
}

// Calls f(line, number) for each line of data, without its line end ("\n" or
// "\r\n"); numbers are 1-based. A final line without line end counts.
template <class F>
void forEachLine(std::string_view data, F&& f) {
  int number = 1;
  std::size_t start = 0;
  // A trailing "\n" ends the loop here, without an extra empty line. Blank lines inside the data
  // are passed to f, so the numbers stay those of the file.
  while (start < data.size()) {
    const std::size_t nl = data.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? data.size() : nl;
    std::string_view line = data.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line, number);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
    ++number;
  }
}

// Splits a line at white space.
std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isSpace(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !isSpace(line[i])) ++i;
    // At trailing white space start and i are both at the end, and no empty field is added. A
    // blank line therefore gives an empty list, which readRecords uses to skip it.
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// Moves a descriptor above the standard streams, so an id never looks like
// one of them even when they are closed.
int aboveStandardStreams(int fd) {
  // A failed open passes through with errno untouched, so the caller can still report its reason.
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  // close may overwrite errno. The saved value lets the caller explain a failed fcntl, whose -1 is
  // then returned like a failed open.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

// What a file that is not a regular one is, for the message that refuses it.
std::string notRegular(mode_t mode) {
  const char* kind = S_ISFIFO(mode)  ? "a FIFO"
                     : S_ISCHR(mode) ? "a character device"
                     : S_ISBLK(mode) ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "a special file";
  return std::string("not a regular file but ") + kind + "; nothing was read from it";
}

// Opens a file for reading without blocking: a FIFO without a writer would
// otherwise block the open for ever.
int openForReading(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

// Reads the whole of an open descriptor; returns the empty text or the reason
// of the failure. Only regular files are read: a FIFO could block and a
// device (/dev/zero) need never end.
std::string readAll(int fd, std::string& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errnoText(errno);
  // Opening a directory read-only succeeds on POSIX systems, so it has to be refused here rather
  // than by open.
  if (S_ISDIR(st.st_mode)) return errnoText(EISDIR);
  if (!S_ISREG(st.st_mode)) return notRegular(st.st_mode);
  // One byte beyond the size of a regular file lets the first reads reach its
  // end without growing the string.
  std::size_t size = 0;
  // A file of 10000 bytes gets 10001: one read can fetch it all, and the next returns 0 with room
  // still left. The minimum of 4096 serves files that report a size of 0 but have content.
  out.resize(std::max<std::size_t>(S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) + 1 : 0,
                                   4096));
  for (;;) {
    // Keeps the space offered to read above zero. A read of length 0 would return 0 and look like
    // the end of the file.
    if (size == out.size()) out.resize(2 * out.size());
    const ssize_t n = ::read(fd, out.data() + size, out.size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      // Clears the partial content so that a failed read leaves no data that could pass for a
      // whole file.
      out.clear();
      return errnoText(e);
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  // Cuts off the unused tail, which until here is part of the string's length.
  out.resize(size);
  return {};
}

// write may accept fewer bytes than offered, so the loop continues with the rest. When it throws,
// earlier parts may already be in the file.
void writeAll(int fd, const char* p, std::size_t n, const std::string& name) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw WriteError(writeMessage(name, errno));
    }
    // Without this an answer of 0 would repeat the same call for ever.
    if (w == 0) throw WriteError("Could not write " + name + ": the system accepted no bytes");
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Below this magnitude "%f" is computed in integers: v * 10^6 < 2^63.
constexpr double kExactLimit = 1e12;

// __extension__ keeps GCC and Clang from warning about the non-standard type in pedantic builds.
__extension__ using Uint128 = unsigned __int128;

// "%f" of a finite v with |v| < kExactLimit. v is m * 2^e exactly, so
// v * 10^6 = m * 10^6 * 2^e is an exact 128-bit integer divided by a power of
// two, rounded half to even as printf rounds the exact binary value.
std::size_t fixed6Exact(double v, char* out) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  // Takes the 52 stored fraction bits. Normal numbers get their implicit leading bit below; zero
  // and subnormals, with biased exponent 0, have none and use the fixed exponent -1074.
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
    // The shift gives the rounded-down count of millionths, and rest is what it cut off, compared
    // with half a unit. 0.0078125 is 7812.5 millionths and stays at the even 7812; 0.0234375 is
    // 23437.5 and goes up to 23438.
    micros = static_cast<std::uint64_t>(q >> s);
    const Uint128 rest = q - (static_cast<Uint128>(micros) << s);
    const Uint128 half = static_cast<Uint128>(1) << (s - 1);
    if (rest > half || (rest == half && (micros & 1) != 0)) ++micros;
  }  // else q < 2^73 is divided by at least 2^128: rounds to 0
  char* p = out;
  // The sign comes from the sign bit, not from the rounded value, so -0.0 and tiny negative
  // numbers print as "-0.000000", as printf does.
  if (negative) *p++ = '-';
  std::uint64_t whole = micros / 1'000'000;
  std::uint32_t fraction = static_cast<std::uint32_t>(micros % 1'000'000);
  char digits[20];
  int k = 0;
  // Digits come out lowest first and are copied back in reverse. The do loop runs at least once,
  // so 0.5 gets its "0" before the point.
  do {
    digits[k++] = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  while (k > 0) *p++ = digits[--k];
  *p++ = '.';
  // Fills six places from the right, which keeps leading zeros: 42 millionths become "000042".
  for (int i = 5; i >= 0; --i) {
    p[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  return static_cast<std::size_t>(p + 6 - out);
}

enum class Conversion { kInteger, kNumber, kChar };

// The key and value columns and lines grow together, one entry for each line with '='. A line
// without one still counts in the numbering.
TextReadResult readKeyValues(std::string_view data) {
  TextReadResult result;
  result.columns.resize(2);
  forEachLine(data, [&](std::string_view line, int number) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    result.columns[0].texts.emplace_back(line.substr(0, eq));
    result.columns[1].texts.emplace_back(line.substr(eq + 1));
    result.lines.push_back(number);
  });
  return result;
}

// The layout of lines does not matter to the numbers, but each number records the line it stood
// on. Doubles hold any 32-bit integer exactly.
TextReadResult readIntegers(std::string_view data, const std::string& path) {
  TextReadResult result;
  result.columns.resize(1);
  forEachLine(data, [&](std::string_view line, int number) {
    for (const std::string_view token : fieldsOf(line)) {
      double v = 0.0;
      switch (parseInteger(token, v)) {
        case IntParse::kOk:
          break;
        case IntParse::kNotInteger:
          throw TextFormatError(path + " line " + std::to_string(number) + ": " + quoted(token) +
                                " is not an integer");
        case IntParse::kOutOfRange:
          throw TextFormatError(path + " line " + std::to_string(number) + ": " + quoted(token) +
                                " is out of range for an integer");
      }
      result.columns[0].numbers.push_back(v);
      result.lines.push_back(number);
    }
  });
  return result;
}

// Blank lines are skipped; any other line must have exactly as many fields as there are
// conversions. The first error throws, so a returned result has filled columns as long as lines.
TextReadResult readRecords(std::string_view data, const std::string& path,
                           const std::vector<Conversion>& conversions) {
  TextReadResult result;
  result.columns.resize(conversions.size());
  const std::string expected = std::to_string(conversions.size());
  forEachLine(data, [&](std::string_view line, int number) {
    const std::vector<std::string_view> fields = fieldsOf(line);
    if (fields.empty()) return;
    const std::string where = path + " line " + std::to_string(number) + ": ";
    if (fields.size() < conversions.size()) {
      throw TextFormatError(where + "record cut short: " + std::to_string(fields.size()) + " of " +
                            expected + " fields");
    }
    if (fields.size() > conversions.size()) {
      throw TextFormatError(where + "too many fields: " + std::to_string(fields.size()) +
                            " where a record has " + expected);
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // Field positions in messages count from 1, and the field is quoted in escaped form.
      const std::string field = "field " + std::to_string(i + 1) + " (" + quoted(fields[i]) + ")";
      TextColumn& column = result.columns[i];
      double v = 0.0;
      switch (conversions[i]) {
        case Conversion::kInteger:
          switch (parseInteger(fields[i], v)) {
            case IntParse::kOk:
              break;
            case IntParse::kNotInteger:
              throw TextFormatError(where + field + " is not an integer");
            case IntParse::kOutOfRange:
              throw TextFormatError(where + field + " is out of range for an integer");
          }
          column.numbers.push_back(v);
          break;
        case Conversion::kNumber:
          if (!isNumber(fields[i], v)) throw TextFormatError(where + field + " is not a number");
          column.numbers.push_back(v);
          break;
        case Conversion::kChar:
          if (fields[i].size() != 1) {
            throw TextFormatError(where + field + " is not a single character");
          }
          column.chars.push_back(fields[i][0]);
          break;
      }
    }
    result.lines.push_back(number);
  });
  return result;
}

}  // namespace

// Printable ASCII and valid UTF-8 are copied; other bytes become \x and two hex digits, a tab for
// instance \x09. The limit is checked before each unit and no unit is split, so the result can
// exceed maxLength by up to three bytes.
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
    // Escapes one byte and tries again at the next, so a stray byte does not hide a valid
    // character right behind it.
    if (n == 0) {
      escapeByte(c);
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  // Counts bytes of the input, not of the output, so a caller can compare it with text.size() to
  // see whether the text was cut.
  if (consumed) *consumed = i;
  return out;
}

FileNotFound::FileNotFound() : std::runtime_error("File not found.") {}

TextReadResult textread(const std::string& path, std::string_view format) {
  enum class Kind { kKeyValue, kIntegers, kRecords };
  // The default stands for both record formats, so their branches below just fill conversions.
  Kind kind = Kind::kRecords;
  std::vector<Conversion> conversions;
  if (format == "%[^=]%*c%[^\n]") {
    kind = Kind::kKeyValue;
  } else if (format == "%d") {
    kind = Kind::kIntegers;
  } else if (format == "%d %f %f %f %c") {
    conversions = {Conversion::kInteger, Conversion::kNumber, Conversion::kNumber,
                   Conversion::kNumber, Conversion::kChar};
  } else if (format == "%d %f %f %c") {
    conversions = {Conversion::kInteger, Conversion::kNumber, Conversion::kNumber,
                   Conversion::kChar};
  } else {
    throw std::invalid_argument("textread: unsupported format \"" + std::string(format) +
                                "\" for " + path);
  }

  const int fd = openForReading(path);
  if (fd < 0) {
    // Kept before any message is built, since errno may change. A missing file and a missing or
    // non-directory parent give FileNotFound; other reasons, such as denied access, give
    // InvalidFileError.
    const int e = errno;
    if (e == ENOENT || e == ENOTDIR) throw FileNotFound();
    throw InvalidFileError("Could not read " + path + ": " + errnoText(e));
  }
  std::string data;
  const std::string why = readAll(fd, data);
  ::close(fd);
  if (!why.empty()) throw InvalidFileError("Could not read " + path + ": " + why);

  switch (kind) {
    case Kind::kKeyValue:
      return readKeyValues(data);
    case Kind::kIntegers:
      return readIntegers(data, path);
    case Kind::kRecords:
      break;
  }
  // data outlives the call, and the views that the readers use point into it.
  return readRecords(data, path, conversions);
}

// The operations on a TextFile; a friend so the handle keeps its state private.
struct TextFileAccess {
  static TextFile open(const std::string& path, std::string_view mode) {
    TextFile f;
    // Set before anything can fail, so that the handle of a failed open can still name its file in
    // the error of its first use.
    f.name_ = path;
    if (mode == "rt") {
      f.forReading_ = true;
      const int fd = aboveStandardStreams(openForReading(path));
      // An empty text means success from here on. A failure of the read, a directory included,
      // therefore becomes a failed open, and the descriptor is closed again.
      const std::string why = fd < 0 ? errnoText(errno) : readAll(fd, f.data_);
      if (!why.empty()) {
        if (fd >= 0) ::close(fd);
        return failed(std::move(f), why);
      }
      // The descriptor stays open although the content is already in data_, because that is what
      // keeps the id reserved. Later reads use data_ and pos_ alone.
      f.id_ = fd;
      f.state_ = TextFile::State::kReading;
    } else if (mode == "wt") {
      const int fd =
          aboveStandardStreams(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
      if (fd < 0) return failed(std::move(f), errnoText(errno));
      f.id_ = fd;
      f.state_ = TextFile::State::kWriting;
      f.buffer_ = std::make_unique<char[]>(kBufferSize);
    } else {
      throw std::invalid_argument("fopen: unsupported mode \"" + std::string(mode) + "\" for " +
                                  path + " (use \"rt\" or \"wt\")");
    }
    return f;
  }

  // Turns the handle into one that reports the failure when used. name_ and forReading_ are kept
  // for that message.
  static TextFile failed(TextFile f, std::string why) {
    f.state_ = TextFile::State::kFailed;
    f.id_ = -1;
    f.data_.clear();
    f.failure_ = std::move(why);
    return f;
  }

  // Called when the state is not the one an operation needs. A file that is open here must then be
  // open the other way round, which is what the last message says.
  [[noreturn]] static void throwUnusable(const TextFile& f, bool wantReading) {
    using State = TextFile::State;
    switch (f.state_) {
      case State::kFailed:
        throw InvalidFileError("Invalid file identifier: could not open " + f.name_ + " for " +
                               (f.forReading_ ? "reading" : "writing") + " (" + f.failure_ + ").");
      case State::kClosed:
        // A default or moved-from handle has no name; a file that was opened and closed keeps its
        // own.
        if (f.name_.empty()) throw InvalidFileError("Invalid file identifier: no file is open.");
        throw InvalidFileError("Invalid file identifier: " + f.name_ + " is closed.");
      case State::kReading:
      case State::kWriting:
        break;
    }
    throw InvalidFileError("Invalid file identifier: " + f.name_ + " is open for " +
                           (wantReading ? "writing, not reading." : "reading, not writing."));
  }

  static void requireReading(const TextFile& f) {
    if (f.state_ != TextFile::State::kReading) throwUnusable(f, true);
  }

  static void requireWriting(const TextFile& f) {
    if (f.state_ != TextFile::State::kWriting) throwUnusable(f, false);
  }

  // Numbers need no white space between them: "1-2" gives 1 and -2. For "1 2 x" the result is 1
  // and 2, pos_ stays at the x without the end-of-file flag, and a repeated call returns nothing
  // from the same place. A limit of 0 reads nothing.
  static std::vector<double> scan(TextFile& f, std::size_t limit) {
    requireReading(f);
    std::vector<double> out;
    const char* const first = f.data_.data();
    const char* const last = first + f.data_.size();
    const char* p = first + f.pos_;
    while (out.size() < limit) {
      while (p != last && isSpace(*p)) ++p;
      if (p == last) {
        f.eof_ = true;
        break;
      }
      double v = 0.0;
      const char* end = parseNumber(p, last, v);
      if (end == nullptr) break;
      out.push_back(v);
      p = end;
      // C has to look one character past a number to see where it ends;
      // for a number that ends the file that look meets the end.
      if (p == last) f.eof_ = true;
    }
    // Saves the position on every way out of the loop, so a following scan or gets continues
    // there.
    f.pos_ = static_cast<std::size_t>(p - first);
    return out;
  }

  static std::optional<std::string> gets(TextFile& f) {
    requireReading(f);
    if (f.pos_ >= f.data_.size()) {
      f.eof_ = true;
      return std::nullopt;
    }
    const std::size_t nl = f.data_.find('\n', f.pos_);
    // The end includes the "\n". For "a\nb" the calls give "a\n", then "b" with the end-of-file
    // flag set, then nullopt.
    const std::size_t end = nl == std::string::npos ? f.data_.size() : nl + 1;
    std::string line = f.data_.substr(f.pos_, end - f.pos_);
    f.pos_ = end;
    if (nl == std::string::npos) f.eof_ = true;
    return line;
  }

  static bool eof(const TextFile& f) {
    requireReading(f);
    return f.eof_;
  }

  // Hands the buffered bytes to the system. On failure they are dropped: the
  // file stays partly written, and the error is reported once.
  static void flush(TextFile& f) {
    // used_ is reset before the write. If writeAll throws, the flush made by a later close finds
    // nothing and does not write the same bytes twice.
    const std::size_t n = f.used_;
    f.used_ = 0;
    writeAll(f.id_, f.buffer_.get(), n, f.name_);
  }

  // Makes room for n more bytes in the buffer (n <= kBufferSize).
  static char* reserve(TextFile& f, std::size_t n) {
    // Does not advance used_; the caller adds what it really wrote. The pointer is good until the
    // next flush.
    if (kBufferSize - f.used_ < n) flush(f);
    return f.buffer_.get() + f.used_;
  }

  static void put(TextFile& f, std::string_view bytes) {
    if (bytes.size() > kBufferSize - f.used_) {
      // Earlier bytes go out first, which keeps the order. Text as large as the whole buffer or
      // larger is then written directly; anything smaller starts the emptied buffer.
      flush(f);
      if (bytes.size() >= kBufferSize) {
        writeAll(f.id_, bytes.data(), bytes.size(), f.name_);
        return;
      }
    }
    std::memcpy(f.buffer_.get() + f.used_, bytes.data(), bytes.size());
    f.used_ += bytes.size();
  }

  static void putNumbers(TextFile& f, std::span<const double> values, char separator) {
    for (const double v : values) {
      // Asks for the longest possible number plus its separator before formatting, since the real
      // length is known only afterwards. The separator follows the last value too, and an empty
      // span writes nothing.
      char* out = reserve(f, kFixed6MaxLength + 1);
      const std::size_t n = formatFixed6(v, out);
      out[n] = separator;
      f.used_ += n + 1;
    }
  }

  static void row(TextFile& f, std::span<const double> values) {
    requireWriting(f);
    putNumbers(f, values, '\t');
    *reserve(f, 1) = '\n';
    // Added after the byte is stored, because reserve may have flushed and set used_ to 0. A row
    // of 1 and 2 ends with a tab and then the line end.
    f.used_ += 1;
  }

  static void print(TextFile& f, std::string_view format, std::span<const double> values) {
    char separator = '\n';
    // The format is checked before the state, so an unsupported one throws std::invalid_argument
    // even on a closed handle. "%f\n" keeps the default separator.
    if (format == "%f\t") {
      separator = '\t';
    } else if (format != "%f\n" && format != "\n") {
      throw std::invalid_argument("fprintf: unsupported format " + quoted(format) + " for " +
                                  f.name_ + " with values");
    }
    requireWriting(f);
    if (format == "\n") {
      put(f, "\n");
      return;
    }
    putNumbers(f, values, separator);
  }

  static void print(TextFile& f, std::string_view format) {
    if (format != "\n" && format != "%f\n" && format != "%f\t" && format != "%s") {
      throw std::invalid_argument("fprintf: unsupported format " + quoted(format) + " for " +
                                  f.name_);
    }
    requireWriting(f);
    // The other accepted formats have nothing to print without values, but they still need a file
    // open for writing.
    if (format == "\n") put(f, "\n");
  }

  static void print(TextFile& f, std::string_view format, std::string_view text) {
    if (format != "%s") {
      throw std::invalid_argument("fprintf: unsupported format " + quoted(format) + " for " +
                                  f.name_ + " with a text");
    }
    requireWriting(f);
    put(f, text);
  }

  // state_ decides what happens, not id_, which keeps its old number after a close. A failed
  // handle stays failed, so each fclose on it throws.
  static void close(TextFile& f) {
    using State = TextFile::State;
    switch (f.state_) {
      case State::kClosed:
        return;
      case State::kFailed:
        throwUnusable(f, f.forReading_);
      case State::kReading:
        ::close(f.id_);
        f.data_ = std::string();
        f.state_ = State::kClosed;
        return;
      case State::kWriting:
        break;
    }
    std::string error;
    try {
      // A write error is kept instead of leaving at once, so that the descriptor is still closed
      // and the state set. The first error is the one reported.
      flush(f);
    } catch (const WriteError& e) {
      error = e.what();
    }
    // The descriptor is released whatever close reports, so it is not retried.
    if (::close(f.id_) != 0 && error.empty()) error = writeMessage(f.name_, errno);
    f.buffer_.reset();
    // Set before the throw, so closing again after a reported error does nothing.
    f.state_ = State::kClosed;
    if (!error.empty()) throw WriteError(error);
  }
};

// The source is left closed with id -1, so its destructor does not close the descriptor now owned
// here. Its strings are cleared explicitly because a moved-from string may hold anything.
TextFile::TextFile(TextFile&& other) noexcept
    : state_(std::exchange(other.state_, State::kClosed)),
      id_(std::exchange(other.id_, -1)),
      name_(std::move(other.name_)),
      failure_(std::move(other.failure_)),
      forReading_(other.forReading_),
      data_(std::move(other.data_)),
      pos_(std::exchange(other.pos_, 0)),
      eof_(std::exchange(other.eof_, false)),
      buffer_(std::move(other.buffer_)),
      used_(std::exchange(other.used_, 0)) {
  other.name_.clear();
  other.failure_.clear();
  other.data_.clear();
}

TextFile& TextFile::operator=(TextFile&& other) noexcept {
  // Without this test a self-move would close its own file. Otherwise release closes the file held
  // so far, and a write error from that is lost.
  if (this != &other) {
    release();
    state_ = std::exchange(other.state_, State::kClosed);
    id_ = std::exchange(other.id_, -1);
    name_ = std::move(other.name_);
    failure_ = std::move(other.failure_);
    forReading_ = other.forReading_;
    data_ = std::move(other.data_);
    pos_ = std::exchange(other.pos_, 0);
    eof_ = std::exchange(other.eof_, false);
    buffer_ = std::move(other.buffer_);
    used_ = std::exchange(other.used_, 0);
    other.name_.clear();
    other.failure_.clear();
    other.data_.clear();
  }
  return *this;
}

TextFile::~TextFile() { release(); }

void TextFile::release() noexcept {
  // A failed handle is skipped because close would throw for it, and it has no descriptor to give
  // back.
  if (state_ == State::kReading || state_ == State::kWriting) {
    try {
      TextFileAccess::close(*this);
    } catch (...) {
      // A destructor cannot report; fclose is the place to see write errors.
      state_ = State::kClosed;
    }
  }
}

TextFile fopen(const std::string& path, std::string_view mode) {
  return TextFileAccess::open(path, mode);
}

std::vector<double> fscanf(TextFile& f, std::string_view format) {
  // The largest size serves as "no limit", so both overloads share one path.
  return fscanf(f, format, std::numeric_limits<std::size_t>::max());
}

std::vector<double> fscanf(TextFile& f, std::string_view format, std::size_t n) {
  if (format != "%f") {
    throw std::invalid_argument("fscanf: unsupported format " + quoted(format) + " for " +
                                f.name() + " (use \"%f\")");
  }
  return TextFileAccess::scan(f, n);
}

std::optional<std::string> fgets(TextFile& f) { return TextFileAccess::gets(f); }

bool feof(const TextFile& f) { return TextFileAccess::eof(f); }

// Reads like scan but keeps no position: "1 2 x 3" gives 1 and 2, and the rest is dropped without
// an error. Empty text gives an empty vector.
std::vector<double> sscanf(std::string_view text, std::string_view format) {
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
  return out;
}

void fclose(TextFile& f) { TextFileAccess::close(f); }

// stat follows symbolic links, so a link to a regular file gives 2. Directories, and names for
// which stat fails for whatever reason, give 0.
int exist(const std::string& name, std::string_view kind) {
  if (kind != "file") {
    throw std::invalid_argument("exist: unsupported kind \"" + std::string(kind) + "\" for " + name +
                                " (use \"file\")");
  }
  struct stat st {};
  return (::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ? 2 : 0;
}

void deleteFile(const std::string& name) {
  // A file that does not exist is a failure too, so callers that allow for its absence have to
  // handle the exception.
  if (::unlink(name.c_str()) != 0) {
    throw std::runtime_error("Could not delete " + name + ": " + errnoText(errno));
  }
}

// Apart from white space around it, the text must be one number: " -1.5 " gives -1.5, while "",
// "12 34" and "1x" give NaN. The text "nan" gives NaN as well, so the result does not tell the two
// apart.
double str2double(std::string_view text) noexcept {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && isSpace(text[first])) ++first;
  while (last > first && isSpace(text[last - 1])) --last;
  double v = 0.0;
  if (!isNumber(text.substr(first, last - first), v)) return std::numeric_limits<double>::quiet_NaN();
  return v;
}

void fprintf(TextFile& f, std::string_view format, std::span<const double> values) {
  TextFileAccess::print(f, format, values);
}

void fprintf(TextFile& f, std::string_view format) { TextFileAccess::print(f, format); }

void fprintf(TextFile& f, std::string_view format, std::string_view text) {
  TextFileAccess::print(f, format, text);
}

// Returns the length and writes no terminating zero. out needs room for kFixed6MaxLength
// characters. NaN and infinity are handled first because the integer path needs a finite value; a
// NaN's sign is not shown.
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
  // kFixed6MaxLength must hold the longest result: the largest negative double takes 317
  // characters, made up of sign, 309 digits, point and six decimals.
  return static_cast<std::size_t>(r.ptr - out);
}

void writeRow(TextFile& f, std::span<const double> values) { TextFileAccess::row(f, values); }

}  // namespace qv::numeric
