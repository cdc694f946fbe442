// Text from inputs made fit for a one-line message.
#include <gtest/gtest.h>

#include <string>

#include "numeric/text/number_syntax.hpp"
#include "numeric/text/text_read.hpp"

namespace qv::numeric {
namespace {

using namespace std::string_literals;

TEST(EscapeText, KeepsPrintableTextAndValidUtf8AndEscapesEveryOtherByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text 1.5e-3 \"%s\" \\n", "plain text 1.5e-3 \"%s\" \\n"},
      {"a\0b"s, "a\\x00b"},
      {"line\nend\r\n", "line\\x0Aend\\x0D\\x0A"},
      {"\t\x1b[0m\x7f", "\\x09\\x1B[0m\\x7F"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},  // é € and an emoji
      {"\xff\xfe", "\\xFF\\xFE"},                   // bytes that start nothing
      {"\xc3", "\\xC3"},                            // a sequence cut by the end
      {"\xc3(", "\\xC3("},                          // or by a byte that does not continue it
      {"\xc0\xaf", "\\xC0\\xAF"},                   // overlong '/'
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},          // a surrogate
      {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // beyond U+10FFFF
      {"\xc2\x85", "\\xC2\\x85"},                   // C1 control (next line)
      {"\xc2\xa0", "\xc2\xa0"},                     // no-break space is text
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escapeText(in), out) << out;
}

TEST(EscapeText, StopsAtTheLengthWithoutCuttingAnEscapeOrACharacter) {
  std::size_t used = 0;
  EXPECT_EQ(escapeText("abcdef", 3, &used), "abc");
  EXPECT_EQ(used, 3u);
  EXPECT_EQ(escapeText("ab\0cd"s, 3, &used), "ab\\x00");
  EXPECT_EQ(used, 3u);
  EXPECT_EQ(escapeText("a\xc3\xa9z", 2, &used), "a\xc3\xa9");
  EXPECT_EQ(used, 3u);
  EXPECT_EQ(escapeText("", 5, &used), "");
  EXPECT_EQ(used, 0u);
}

}  // namespace
}  // namespace qv::numeric
