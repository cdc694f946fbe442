// Readers of the limit-cycle seed.
#include "input/seed_files.hpp"

#include <cmath>
#include <span>
#include <string_view>

#include "numeric/text/number_syntax.hpp"
#include "numeric/text/text_errors.hpp"
#include "numeric/text/text_file.hpp"

namespace qv {

namespace nm = numeric;

namespace {

using nm::text::isSpace;

// "NaN" with an optional sign, in any letter case: the one word that reads
// as a number whose value is NaN.
bool isNanWord(std::string_view token) {
  if (!token.empty() && (token[0] == '+' || token[0] == '-')) token.remove_prefix(1);
  if (token.size() != 3) return false;
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
  return lower(token[0]) == 'n' && lower(token[1]) == 'a' && lower(token[2]) == 'n';
}

// Every number of the file in file order; any other text is an error naming
// the file and its line.
std::vector<double> readAllNumbers(const std::string& path) {
  nm::TextFile f = nm::fopen(path, "rt");
  std::vector<double> numbers;
  int line = 0;
  while (const auto text = nm::fgets(f)) {
    ++line;
    const std::string_view s = *text;
    std::size_t p = 0;
    while (p < s.size()) {
      while (p < s.size() && isSpace(s[p])) ++p;
      const std::size_t start = p;
      while (p < s.size() && !isSpace(s[p])) ++p;
      if (start == p) break;
      const std::string_view token = s.substr(start, p - start);
      const double v = nm::str2double(token);
      if (std::isnan(v) && !isNanWord(token))
        throw nm::TextFormatError(path + " line " + std::to_string(line) + ": " +
                                  nm::text::quoted(token) + " is not a number.");
      numbers.push_back(v);
    }
  }
  nm::fclose(f);
  return numbers;
}

}  // namespace

std::vector<double> ReadSeedTimes(const std::string& path) { return readAllNumbers(path); }

numeric::Table ReadSeedRows(const std::string& path, std::size_t n) {
  return SeedRowsOf(path, readAllNumbers(path), n);
}

numeric::Table SeedRowsOf(const std::string& path, const std::vector<double>& numbers, std::size_t n) {
  const std::size_t rest = n == 0 ? numbers.size() : numbers.size() % n;
  if (rest != 0)
    throw nm::TextFormatError(path + ": the last row holds " + std::to_string(rest) + " of the " +
                              std::to_string(n) +
                              " numbers that every row needs (one per output code).");
  numeric::Table rows(0, n);
  for (std::size_t k = 0; n > 0 && k < numbers.size(); k += n)
    rows.appendRow(std::span<const double>(numbers.data() + k, n));
  return rows;
}

}  // namespace qv
