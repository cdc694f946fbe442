// The formats of textread: key=value lines, integers, and records of fields.
#include "numeric/text/text_read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "numeric/text/number_syntax.hpp"
#include "numeric/text/os_files.hpp"
#include "numeric/text/text_errors.hpp"

namespace qv::numeric {

namespace {

using text::IntParse;
using text::isNumber;
using text::isSpace;
using text::parseInteger;
using text::quoted;
using text::errnoText;
using text::openForReading;
using text::readAll;

// Calls f(line, number) for each line of data, without its line end ("\n" or
// "\r\n"); numbers are 1-based. A final line without line end counts.
template <class F>
void forEachLine(std::string_view data, F&& f) {
  int number = 1;
  std::size_t start = 0;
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
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// How readRecords converts one field. The position in the conversions list is both the field's
// position on the line and the index of its column; kInteger and kNumber fill the column's
// numbers, kChar its chars.
enum class Conversion { kInteger, kNumber, kChar };

TextReadResult readKeyValues(std::string_view data) {
  TextReadResult result;
  result.columns.resize(2);
  forEachLine(data, [&](std::string_view line, int number) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      if (!text::firstWord(line).empty()) {
        result.skipped.emplace_back(line);
        result.skippedLines.push_back(number);
      }
      return;
    }
    // Splitting at the first '=' leaves later ones in the value: "a=b=c" gives "a" and "b=c". For
    // "k=", eq + 1 equals the line's size, which substr accepts, so the value is empty. Both
    // pieces are copied into strings because line points into the caller's buffer.
    result.columns[0].texts.emplace_back(line.substr(0, eq));
    result.columns[1].texts.emplace_back(line.substr(eq + 1));
    result.lines.push_back(number);
  });
  return result;
}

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

TextReadResult readRecords(std::string_view data, const std::string& path,
                           const std::vector<Conversion>& conversions) {
  TextReadResult result;
  result.columns.resize(conversions.size());
  const std::string expected = std::to_string(conversions.size());
  forEachLine(data, [&](std::string_view line, int number) {
    const std::vector<std::string_view> fields = fieldsOf(line);
    if (fields.empty()) return;
    const std::string where = path + " line " + std::to_string(number) + ": ";
    // Both count checks come before the field loop, which uses the same index for fields,
    // conversions and columns. Past them the three have equal length, so no index can run over and
    // the columns grow evenly, one entry per record.
    if (fields.size() < conversions.size()) {
      throw TextFormatError(where + "record cut short: " + std::to_string(fields.size()) + " of " +
                            expected + " fields");
    }
    if (fields.size() > conversions.size()) {
      throw TextFormatError(where + "too many fields: " + std::to_string(fields.size()) +
                            " where a record has " + expected);
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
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
          // The size is counted in bytes, so a character that takes two bytes in UTF-8 is refused
          // here.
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

TextReadResult textread(const std::string& path, std::string_view format) {
  enum class Kind { kKeyValue, kIntegers, kRecords };
  Kind kind = Kind::kRecords;
  std::vector<Conversion> conversions;
  // The format is settled before the file is touched, so an unsupported one throws
  // std::invalid_argument even when the file is missing. The comparison is exact: one more blank
  // in the format makes it unsupported.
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
    // errno is saved first because building the message below may make calls that change it.
    // ENOTDIR, where a part of the path before the last is no directory, counts as a missing file
    // just as ENOENT does.
    const int e = errno;
    if (e == ENOENT || e == ENOTDIR) throw FileNotFound();
    throw InvalidFileError("Could not read " + path + ": " + errnoText(e));
  }
  std::string data;
  // A read failure comes back as text and is thrown only after the descriptor is closed; throwing
  // before that would leave it open.
  const std::string why = readAll(fd, data);
  ::close(fd);
  if (!why.empty()) throw InvalidFileError("Could not read " + path + ": " + why);

  // The readers get a view of data, which dies when this function returns, so what they put into
  // the result has to be copies. Key=value reading takes no path because it rejects no line and so
  // builds no message.
  switch (kind) {
    case Kind::kKeyValue:
      return readKeyValues(data);
    case Kind::kIntegers:
      return readIntegers(data, path);
    case Kind::kRecords:
      break;
  }
  return readRecords(data, path, conversions);
}

}  // namespace qv::numeric
