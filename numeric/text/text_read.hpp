// textread: a whole file read by one of the formats of the program's input
// files. Lines may end in LF or CRLF; numbers follow number_syntax.hpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::numeric {

// One column per conversion of the format; only the vector that matches the
// conversion is filled: numbers for %d and %f, texts for %[...], chars for %c.
struct TextColumn {
  std::vector<double> numbers;
  std::vector<std::string> texts;
  std::vector<char> chars;
};

struct TextReadResult {
  std::vector<TextColumn> columns;
  std::vector<int> lines;  // lines[k]: 1-based line on which record k starts
  // Key=value files: the lines that are not blank but hold no '=', as
  // written (without the line end), and their 1-based numbers.
  std::vector<std::string> skipped;
  std::vector<int> skippedLines;
};

// Applies the format to the whole file, record after record. Formats:
//   "%[^=]%*c%[^\n]"  one key=value entry per line: key is the text before
//                     the first '=', value the rest of the line without its
//                     line end ('\r' included); both kept exactly as written.
//                     Empty lines and lines without '=' are ignored (the
//                     latter, unless blank, are listed in skipped).
//   "%d"              every integer of the file (sign and digits, within the
//                     range of a 32-bit int), whatever the layout.
//   "%d %f %f %f %c", "%d %f %f %c"
//                     one record per non-blank line, fields separated by
//                     blanks or tabs; %c is a single-character field.
// A missing file throws FileNotFound, an unreadable one InvalidFileError,
// content that does not fit TextFormatError, another format
// std::invalid_argument.
TextReadResult textread(const std::string& path, std::string_view format);

}  // namespace qv::numeric
