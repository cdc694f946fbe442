// Tests of the formatted text files: textread, fopen and its readers and
// writers, and the "%f" writer checked byte for byte against C's printf.
#include "numeric/text/fixed6.hpp"
#include "numeric/text/number_syntax.hpp"
#include "numeric/text/text_errors.hpp"
#include "numeric/text/text_file.hpp"
#include "numeric/text/text_read.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace qv::numeric {
namespace {

namespace fs = std::filesystem;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Same value, NaN matching NaN and -0 told apart from +0.
bool sameNumber(double a, double b) {
  // The NaN test has to come first: NaN compares unequal even to itself, so an expected NaN could
  // not match through == alone. The sign check is separate because 0.0 == -0.0 holds.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

::testing::AssertionResult sameNumbers(const std::vector<double>& actual,
                                       const std::vector<double>& expected) {
  // The text is built before the comparison so that both failure paths can show it. Seventeen
  // significant digits tell two different doubles apart, so a mismatch in the last bit is visible
  // in the message.
  std::ostringstream text;
  text.precision(17);
  for (double v : actual) text << v << ' ';
  // A length mismatch returns here, which keeps expected[i] in the loop below within its bounds.
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure() << "got " << actual.size() << " numbers: " << text.str();
  }
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (!sameNumber(actual[i], expected[i])) {
      return ::testing::AssertionFailure() << "number " << i << " differs; got " << text.str();
    }
  }
  return ::testing::AssertionSuccess();
}

// The reference writer. The longest "%f" text of a double is that of the negated maximum: a sign,
// 309 digits, the point and 6 decimals, 317 characters, so 400 leaves room for the terminating
// zero.
std::string printfFixed(double v) {
  char buf[400];
  const int n = std::snprintf(buf, sizeof buf, "%f", v);
  return std::string(buf, static_cast<std::size_t>(n));
}

// The string is built from the returned length, so the writer need not end its output with a zero.
// The buffer must have kFixed6MaxLength characters, enough for the 317 of the negated maximum.
std::string fixed6(double v) {
  char buf[kFixed6MaxLength];
  const std::size_t n = formatFixed6(v, buf);
  return std::string(buf, n);
}

// Each test gets a fresh directory of its own, removed afterwards.
class TextFileTest : public ::testing::Test {
 protected:
  // The directory name joins suite, test and process id, so tests running in parallel processes do
  // not share files. A slash in a test name would make nested directories and becomes an
  // underscore. Removing the directory before creating it clears what an interrupted run with the
  // same process id left behind.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string unique = std::string("qv_text_") + info->test_suite_name() + "_" + info->name() +
                         "_" + std::to_string(::getpid());
    for (char& c : unique) {
      if (c == '/') c = '_';
    }
    dir_ = fs::temp_directory_path() / unique;
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The overload with an error code does not throw for file system errors, so a directory that
    // cannot be removed does not fail a test that has passed.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Binary mode keeps "\r\n" and zero bytes as given. An existing file is truncated, which lets
  // table tests reuse one name. The stream is closed on return, so the content is in the file
  // before the caller opens the returned path.
  std::string write(const std::string& name, const std::string& content) const {
    std::ofstream out(path(name), std::ios::binary);
    out << content;
    return path(name);
  }

  // Reads the raw bytes without changing line ends. A file that cannot be opened reads as an empty
  // string, so a comparison with "" does not prove that the file exists.
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path dir_;
};

// ---------------------------------------------------------------- "%f" writer

TEST(FormatFixed6, WritesWhatPrintfWritesOnKnownValues) {
  struct Case {
    double value;
    const char* expected;
  };
  // A tie example: 0.0078125 is exactly 1/128, so the digit after 0.007812 is a lone 5, and the
  // even 2 stays. 0.0234375 is 3/128, where the odd 7 in 0.023437 goes up to 8. A value such as
  // 0.0000015 has no exact binary form, so the double actually stored decides the direction.
  const Case cases[] = {
      {0.5, "0.500000"},
      {12.5, "12.500000"},
      {-2.0, "-2.000000"},
      {0.0, "0.000000"},
      {-0.0, "-0.000000"},
      {0.0000004, "0.000000"},
      {-0.0000004, "-0.000000"},
      {-2.5e-7, "-0.000000"},
      {5e-324, "0.000000"},
      {-5e-324, "-0.000000"},
      // Exact ties at the seventh decimal round to even.
      {0.0078125, "0.007812"},
      {0.0234375, "0.023438"},
      {0.0390625, "0.039062"},
      {0.9921875, "0.992188"},
      // Decimal ties that are not ties in binary round by the binary value.
      {0.0000005, "0.000000"},
      {0.0000015, "0.000002"},
      {0.0000025, "0.000003"},
      {0.1234565, "0.123456"},
      {1.0000005, "1.000001"},
      {999999.9999995, "999999.999999"},
      {0.1, "0.100000"},
      {1e22, "10000000000000000000000.000000"},
      {9007199254740993.0, "9007199254740992.000000"},
  };
  for (const Case& c : cases) {
    // Both writers are held to the literal. This also checks printf itself on these values, which
    // matters because the tests below take its output as the only reference.
    EXPECT_EQ(fixed6(c.value), c.expected) << c.value;
    EXPECT_EQ(printfFixed(c.value), c.expected) << c.value;
  }
  for (const double v : {1e300, -1e300, std::numeric_limits<double>::max(),
                         -std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                         123456789012345678.0, 0.3, 2.0 / 3.0, 9.9999999, -99.99999951,
                         0.9999995, 999999999999.99988, -999999999999.99988, 1e12,
                         1e12 + 0.5, 4503599627370495.5, 2.2250738585072014e-308}) {
    EXPECT_EQ(fixed6(v), printfFixed(v)) << v;
  }
  // 317 is a sign, 309 digits, the point and 6 decimals. It is the longest output a finite double
  // can give, so it also exercises the full need of the buffer in fixed6.
  EXPECT_EQ(fixed6(-std::numeric_limits<double>::max()).size(), 317u);
}

// These are compared with literals and not with printf, which spells such values "nan" and "inf".
// The sign of a NaN is dropped, while that of an infinity is kept.
TEST(FormatFixed6, WritesWordsForNonFiniteValues) {
  EXPECT_EQ(fixed6(kNaN), "NaN");
  EXPECT_EQ(fixed6(-kNaN), "NaN");
  EXPECT_EQ(fixed6(kInf), "Inf");
  EXPECT_EQ(fixed6(-kInf), "-Inf");
}

TEST(FormatFixed6, WritesWhatPrintfWritesOnRandomValues) {
  // The fixed seed gives the same sequence of random bits on each run, so a failure can be
  // repeated.
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> decade(-12, 22);
  std::uniform_int_distribution<int> binaryPlaces(1, 30);
  std::uniform_int_distribution<long long> micros(-2'000'000'000'000LL, 2'000'000'000'000LL);
  // The check returns a result instead of ending the test, which lets the loop count failures. The
  // value is printed in hexadecimal floating point because that form shows the exact double, where
  // a rounded decimal could hide the bit that matters.
  auto check = [](double v) {
    const std::string expected = printfFixed(v);
    const std::string actual = fixed6(v);
    if (actual != expected) {
      ADD_FAILURE() << "value " << std::hexfloat << v << ": got " << actual << ", printf gives "
                    << expected;
      return false;
    }
    return true;
  };
  int failures = 0;
  // The loop gives up after ten failures so that a broken writer does not flood the log. Of the
  // million rounds, 200,000 go to each of the five remainders, and two of those share the assorted
  // magnitudes.
  for (int i = 0; i < 1'000'000 && failures < 10; ++i) {
    double v = 0.0;
    switch (i % 5) {
      case 0: {  // any finite bit pattern, every magnitude
        // Bit patterns for infinities and NaN are drawn again, since the two writers spell them
        // differently on purpose. Copying the bits with memcpy avoids reading an integer through a
        // pointer to double.
        do {
          const std::uint64_t bits = rng();
          std::memcpy(&v, &bits, sizeof v);
        } while (!std::isfinite(v));
        break;
      }
      case 1:
      case 2:  // assorted magnitudes of both signs
        v = (unit(rng) < 0.5 ? -1.0 : 1.0) * unit(rng) * std::pow(10.0, decade(rng));
        break;
      case 3:  // binary fractions: exact decimal ties at and beyond the 7th decimal
        // The integer part of the draw is at most 2e9 in size, so it converts and scales by a
        // power of two without rounding. With 7 binary places, 3 becomes 3/128 = 0.0234375, a tie
        // at the seventh decimal; with more places the decimals run on beyond it.
        v = std::ldexp(static_cast<double>(micros(rng) / 1000), -binaryPlaces(rng));
        break;
      default:  // half a unit of the 6th decimal off a printed value
        // For a draw of 1 this is about 0.0000015. The rounding of the product and of the sum puts
        // the double slightly to one side of the decimal tie, and the writer has to follow that
        // side.
        v = static_cast<double>(micros(rng)) * 1e-6 + 5e-7;
        break;
    }
    if (!check(v)) ++failures;
  }
  EXPECT_EQ(failures, 0);
}

// Where a fast writer goes wrong: exact ties at the seventh decimal (k/128
// with k odd, the only ones a double can hold) and their neighbours, carries
// into a new leading digit, every length of the whole part, and both sides of
// 1e12 where the integer writer hands over.
TEST(FormatFixed6, WritesWhatPrintfWritesOnTiesAndBoundaries) {
  std::vector<double> values;
  // Each call adds ten values: the number, two neighbours below it and two above, all with both
  // signs. A neighbour one step from a tie must round to its own side, which a writer that scales
  // carelessly would miss.
  auto addAround = [&values](double v) {
    const double down = std::nextafter(v, -kInf);
    const double up = std::nextafter(v, kInf);
    for (const double w : {std::nextafter(down, -kInf), down, v, up, std::nextafter(up, kInf)}) {
      values.push_back(w);
      values.push_back(-w);
    }
  };
  std::mt19937_64 rng(7);
  // Draws of 0 to 63 become the odd numerators 1 to 127 through 2 * odd + 1, which gives the tie
  // fractions k/128.
  std::uniform_int_distribution<int> odd(0, 63);
  double decade = 1.0;
  // The powers run from 1 to 1e12. They are whole numbers that a double holds exactly, so the
  // repeated multiplication adds no error and the boundaries are hit precisely.
  for (int k = 0; k <= 12; ++k, decade *= 10.0) {
    addAround(decade);                  // a new digit in the whole part
    addAround(decade - 5e-7);           // rounds up into it, or stays below
    addAround(decade - 1.0 / 128.0);    // a tie just below it
    // The range covers whole parts of one length, for instance 100 to 1000 when the decade is
    // 1000. In the first round it is 0 to 1, because 0.1 is cut to 0.
    std::uniform_int_distribution<long long> whole(static_cast<long long>(decade / 10.0),
                                                   static_cast<long long>(decade));
    for (int i = 0; i < 2000; ++i) {
      const double n = static_cast<double>(whole(rng));
      // The sum is exact: a whole part up to 1e12 needs at most 40 bits and the fraction 7 more,
      // within the 53 of a double. The value is therefore a true tie and not merely close to one.
      addAround(n + (2.0 * odd(rng) + 1.0) / 128.0);  // an exact tie
      addAround(n + static_cast<double>(i) * 1e-6 + 5e-7);  // a decimal tie
    }
  }
  // The three quotients are the values whose millionfold is 2^52, 2^53 and about 2^63. From 2^52
  // on a double has no halves, and beyond 2^53 it skips whole numbers, so scaling by a million
  // loses digits there. 2^-21 is about 4.77e-7, just under the 5e-7 at which the sixth decimal
  // would round up.
  for (const double v : {1e12, 999999999999.9999, 4503599627370496.0 / 1e6,
                         9007199254740992.0 / 1e6, 9223372036854775807.0 / 1e6, 1e-6, 5e-7,
                         std::ldexp(1.0, -21), std::ldexp(1.0, -22), std::ldexp(1.0, -40),
                         std::numeric_limits<double>::min()}) {
    addAround(v);
  }
  // The exponents cover each power of two a double can hold, from the smallest subnormal to
  // 2^1023. At a power of two the spacing changes, so in the normal range the neighbour below is
  // nearer than the one above.
  for (int e = -1074; e < 1024; ++e) addAround(std::ldexp(1.0, e));
  for (int i = 0; i < 1'000'000; ++i) {  // every six decimals, a quarter millionth above
    // The quarter keeps the value well away from a tie, so the six decimals must come out as the
    // digits of i. For i = 1234 the sum is 234000.00123425, written as 234000.001234. The added
    // thousands vary the length of the whole part.
    values.push_back((i + 0.25) * 1e-6 + static_cast<double>(i % 1000) * 1e3);
  }
  int failures = 0;
  for (const double v : values) {
    // The counter goes up only on a mismatch, because && stops at equal texts. Failures after the
    // tenth are still counted but no longer printed, unlike the random test above, which ends its
    // loop there.
    if (fixed6(v) != printfFixed(v) && ++failures <= 10) {
      ADD_FAILURE() << "value " << std::hexfloat << v << ": got " << fixed6(v) << ", printf gives "
                    << printfFixed(v);
    }
  }
  EXPECT_EQ(failures, 0);
}

// ----------------------------------------------------------- number readers

TEST(Str2double, ReadsExactlyOneNumber) {
  struct Case {
    const char* text;
    double expected;
  };
  // Overflow gives a signed infinity and underflow a signed zero. Text that is not exactly one
  // number gives NaN, so a caller cannot tell it from the word "nan". Blanks around the number are
  // accepted, but not between the sign and the digits. Hexadecimal is refused, although C's strtod
  // would read it.
  const Case cases[] = {
      {"1.5", 1.5},        {"  -2e3\t", -2000.0}, {"\t+4\r", 4.0},     {"1.", 1.0},
      {".5", 0.5},         {"-.5E-1", -0.05},     {"0", 0.0},          {"-0", -0.0},
      {"1e400", kInf},     {"-1e400", -kInf},     {"1e-400", 0.0},     {"-1e-400", -0.0},
      {"5e-324", 5e-324},  {"NaN", kNaN},         {"nan", kNaN},       {"-NAN", kNaN},
      {"Inf", kInf},       {"-inf", -kInf},       {"+INF", kInf},      {"Infinity", kInf},
      {"-iNfInItY", -kInf}, {"0.1\r\n", 0.1},
      {"", kNaN},          {"   ", kNaN},         {"abc", kNaN},       {"1 2", kNaN},
      {"1.5abc", kNaN},    {"0x10", kNaN},        {"--1", kNaN},       {"+-1", kNaN},
      {".", kNaN},         {"e5", kNaN},          {"1e", kNaN},        {"1,5", kNaN},
      {"infinit", kNaN},   {"- 1", kNaN},
  };
  for (const Case& c : cases) {
    // sameNumber is needed here because EXPECT_EQ would fail on the NaN cases and would let "-0"
    // pass as +0.
    EXPECT_TRUE(sameNumber(str2double(c.text), c.expected))
        << '"' << c.text << "\" gives " << str2double(c.text);
  }
}

TEST(Str2double, ReadsTheNearestDouble) {
  EXPECT_EQ(str2double("0.1"), 0.1);
  // This number lies between the largest subnormal and the smallest normal double, so a small
  // error in the conversion picks the wrong neighbour. The literals on the right are converted by
  // the compiler and serve as an independent reference. The 30-digit number below has more digits
  // than a 64-bit integer can hold.
  EXPECT_EQ(str2double("2.2250738585072011e-308"), 2.2250738585072011e-308);
  EXPECT_EQ(str2double("1.7976931348623157e308"), std::numeric_limits<double>::max());
  EXPECT_EQ(str2double("123456789012345678901234567890"), 123456789012345678901234567890.0);
}

TEST(Sscanf, ReadsNumbersUpToTheFirstText) {
  struct Case {
    const char* text;
    std::vector<double> expected;
  };
  // Unlike str2double, this reader keeps the numbers before the first misfit: "1.5abc" gives 1.5,
  // and in "4 5 x 6" the 6 after the x is not reached. A lone sign or point counts as text. Line
  // ends are white space like blanks and tabs.
  const std::vector<Case> cases = {
      {"1 2 3", {1, 2, 3}},
      {"1.5abc", {1.5}},
      {"4 5 x 6", {4, 5}},
      {"abc 1", {}},
      {"", {}},
      {" \t\r\n", {}},
      {"1\r\n2\r\n", {1, 2}},
      {"7\n\n-8\t+9\v1e2\f", {7, -8, 9, 100}},
      {"nan INF -inf Infinity", {kNaN, kInf, -kInf, kInf}},
      {"1e5,2", {1e5}},
      {"-.5e-1 .", {-0.05}},
      {"3 -", {3}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(sameNumbers(sscanf(c.text, "%f"), c.expected)) << '"' << c.text << '"';
  }
  EXPECT_THROW(sscanf("1 2", "%d"), std::invalid_argument);
}

// Where the numbers end: the offset of the first text that is no number, or
// the end when only white space follows them.
TEST(Sscanf, ReportsWhereTheNumbersEnd) {
  struct Case {
    const char* text;
    std::size_t numbers;
    std::size_t stop;
  };
  // In "12 O\n" the number takes offsets 0 and 1 and the blank 2, so the stop is 3, where the
  // letter stands. In "12O" it is 2, directly after the digits. "0 1\r\n" has only white space
  // after its numbers, so the stop is its length, 5.
  const Case cases[] = {
      {"12 O\n", 1, 3},   {"12O", 1, 2},     {"0 1\r\n", 2, 5}, {"", 0, 0},
      {"  # x\n", 0, 2},  {"1e-6x", 1, 4},   {"4 5 x 6", 2, 4}, {"3 -", 1, 2},
  };
  for (const Case& c : cases) {
    // 99 lies beyond the end of each text in the table, so a call that forgets to set the offset
    // is noticed.
    std::size_t stop = 99;
    EXPECT_EQ(sscanf(c.text, "%f", stop).size(), c.numbers) << '"' << c.text << '"';
    EXPECT_EQ(stop, c.stop) << '"' << c.text << '"';
  }
}

TEST(MessageText, ShownQuotesOnlyWhatBlanksOrEmptinessWouldHide) {
  // Quotes appear when the text is empty or has a blank at an end, and a blank inside needs none.
  // Sixty letters are cut to 37 plus three dots, 40 characters together. The literal with \x01 is
  // split in two because the following e would otherwise be read as another hexadecimal digit.
  const std::pair<std::string, std::string> cases[] = {
      {"ode45", "ode45"},
      {"ode45 ", "\"ode45 \""},
      {" ode45", "\" ode45\""},
      {"", "\"\""},
      {"a b", "a b"},
      {"od\x01" "e", "od\\x01e"},
      {std::string(60, 'k'), std::string(37, 'k') + "..."},
  };
  // The loop variable text does not hide the namespace of the same name: a name before :: is
  // looked up only among namespaces and types.
  for (const auto& [text, shownText] : cases) EXPECT_EQ(text::shown(text), shownText) << text;
  EXPECT_EQ(text::firstWord("  O 5\n"), "O");
  EXPECT_EQ(text::firstWord(" \r\n"), "");
}

// ------------------------------------------------------------------ textread

TEST_F(TextFileTest, TextreadKeyValueLines) {
  // The split is at the first equals sign, so "Expr=a=b" gives the value "a=b". A carriage return
  // directly before the line feed is dropped, while one inside the line stays, and blanks around
  // keys and values are kept. An empty key or an empty value is still a record.
  const std::string file = write("Settings.txt",
                                 "ODESolver=ode45\r\n"
                                 "\r\n"
                                 "no equals sign here\n"
                                 "RelTol = 1e-3 \n"
                                 "\n"
                                 "Expr=a=b\r\n"
                                 "=empty key\n"
                                 "EmptyValue=\n"
                                 "Mid\rCR=x\ry\n"
                                 "Last=7");
  const TextReadResult r = textread(file, "%[^=]%*c%[^\n]");
  ASSERT_EQ(r.columns.size(), 2u);
  const std::vector<std::string> keys = {"ODESolver", "RelTol ", "Expr", "", "EmptyValue",
                                         "Mid\rCR", "Last"};
  const std::vector<std::string> values = {"ode45", " 1e-3 ", "a=b", "empty key", "",
                                           "x\ry", "7"};
  EXPECT_EQ(r.columns[0].texts, keys);
  EXPECT_EQ(r.columns[1].texts, values);
  EXPECT_EQ(r.lines, (std::vector<int>{1, 4, 6, 7, 8, 9, 10}));
  EXPECT_EQ(r.skipped, (std::vector<std::string>{"no equals sign here"})) << "blank lines are not listed";
  EXPECT_EQ(r.skippedLines, (std::vector<int>{3}));
  // A column fills only the vector that belongs to its conversion, here texts, and the others stay
  // empty.
  EXPECT_TRUE(r.columns[0].numbers.empty());
  EXPECT_TRUE(r.columns[1].chars.empty());
}

TEST_F(TextFileTest, TextreadKeyValueOfAnEmptyFile) {
  const TextReadResult r = textread(write("Settings.txt", ""), "%[^=]%*c%[^\n]");
  // Both columns exist even when nothing was read, so a caller may index them without checking for
  // an empty file.
  ASSERT_EQ(r.columns.size(), 2u);
  EXPECT_TRUE(r.columns[0].texts.empty());
  EXPECT_TRUE(r.lines.empty());
}

TEST_F(TextFileTest, TextreadIntegersInAnyLayout) {
  const std::string file = write("model.ops", "1 2\n3\r\n\n  -4\t+5\r\n\r\n 2147483647 -2147483648");
  const TextReadResult r = textread(file, "%d");
  ASSERT_EQ(r.columns.size(), 1u);
  EXPECT_TRUE(sameNumbers(r.columns[0].numbers, {1, 2, 3, -4, 5, 2147483647.0, -2147483648.0}));
  EXPECT_EQ(r.lines, (std::vector<int>{1, 1, 2, 4, 4, 6, 6}));
}

TEST_F(TextFileTest, TextreadIntegersRejectsOtherTokens) {
  struct Case {
    const char* content;
    std::string message;  // after the file name
  };
  // A token is taken whole or refused: "3.5" is not cut to 3 and "1e3" is not read as 1000. The
  // two range cases are one step outside the 32-bit limits, whose end values the test above
  // accepts.
  const std::vector<Case> cases = {
      {"1 2 x\n", " line 1: \"x\" is not an integer"},
      {"1\n2\n3.5\n", " line 3: \"3.5\" is not an integer"},
      {"1\r\n2a\r\n", " line 2: \"2a\" is not an integer"},
      {"\n\n-\n", " line 3: \"-\" is not an integer"},
      {"1e3", " line 1: \"1e3\" is not an integer"},
      {"4 2147483648", " line 1: \"2147483648\" is out of range for an integer"},
      {"-2147483649", " line 1: \"-2147483649\" is out of range for an integer"},
      {"99999999999999999999999", " line 1: \"99999999999999999999999\" is out of range for an integer"},
  };
  for (const Case& c : cases) {
    const std::string file = write("model.ops", c.content);
    try {
      textread(file, "%d");
      // Without this line a call that accepts the bad content would pass unnoticed. It does not
      // end the test, so the remaining cases still run.
      ADD_FAILURE() << "no error for " << c.content;
    } catch (const TextFormatError& e) {
      EXPECT_EQ(e.what(), file + c.message);
    }
  }
}

TEST_F(TextFileTest, TextreadParameterRecords) {
  const std::string file = write("abc.pmpt",
                                 "1 0.5 10 2.5 s\r\n"
                                 "\r\n"
                                 "  \t \r\n"
                                 "2\t-1e-3\t+20\tInf\tp\n"
                                 "3 nan .5 -INF x");
  const TextReadResult r = textread(file, "%d %f %f %f %c");
  ASSERT_EQ(r.columns.size(), 5u);
  EXPECT_TRUE(sameNumbers(r.columns[0].numbers, {1, 2, 3}));
  EXPECT_TRUE(sameNumbers(r.columns[1].numbers, {0.5, -1e-3, kNaN}));
  EXPECT_TRUE(sameNumbers(r.columns[2].numbers, {10, 20, 0.5}));
  EXPECT_TRUE(sameNumbers(r.columns[3].numbers, {2.5, kInf, -kInf}));
  EXPECT_EQ(r.columns[4].chars, (std::vector<char>{'s', 'p', 'x'}));
  EXPECT_TRUE(r.columns[4].numbers.empty());
  EXPECT_EQ(r.lines, (std::vector<int>{1, 4, 5}));
}

TEST_F(TextFileTest, TextreadStateRecords) {
  const std::string file = write("abc.stpt", "\n2 5 0.25 a\n1 6.5 -3 m\n\n");
  const TextReadResult r = textread(file, "%d %f %f %c");
  ASSERT_EQ(r.columns.size(), 4u);
  // Records keep the order of the file and are not sorted by their first field: 2 comes before 1.
  EXPECT_TRUE(sameNumbers(r.columns[0].numbers, {2, 1}));
  EXPECT_TRUE(sameNumbers(r.columns[1].numbers, {5, 6.5}));
  EXPECT_TRUE(sameNumbers(r.columns[2].numbers, {0.25, -3}));
  EXPECT_EQ(r.columns[3].chars, (std::vector<char>{'a', 'm'}));
  EXPECT_EQ(r.lines, (std::vector<int>{2, 3}));

  const TextReadResult empty = textread(write("empty.stpt", " \n\r\n"), "%d %f %f %c");
  ASSERT_EQ(empty.columns.size(), 4u);
  EXPECT_TRUE(empty.columns[0].numbers.empty());
  EXPECT_TRUE(empty.lines.empty());
}

TEST_F(TextFileTest, TextreadRecordsRejectMisfits) {
  struct Case {
    const char* format;
    const char* content;
    std::string message;  // after the file name
  };
  const std::vector<Case> cases = {
      {"%d %f %f %f %c", "1 0.5 10 2.5 s\n\n2 1 x1 3 p\n", " line 3: field 3 (\"x1\") is not a number"},
      {"%d %f %f %f %c", "1 0.5 10\n", " line 1: record cut short: 3 of 5 fields"},
      {"%d %f %f %f %c", "1 0.5 10 2.5 s\r\n2 0.5 10 2.5\r\n", " line 2: record cut short: 4 of 5 fields"},
      {"%d %f %f %f %c", "1 0.5 10 2.5 s t\n", " line 1: too many fields: 6 where a record has 5"},
      {"%d %f %f %f %c", "1.5 0.5 10 2.5 s\n", " line 1: field 1 (\"1.5\") is not an integer"},
      {"%d %f %f %f %c", "1 0.5 10 2.5 st\n", " line 1: field 5 (\"st\") is not a single character"},
      {"%d %f %f %f %c", "1 1.5abc 10 2.5 s\n", " line 1: field 2 (\"1.5abc\") is not a number"},
      {"%d %f %f %c", "1 2 3 c d\n", " line 1: too many fields: 5 where a record has 4"},
      {"%d %f %f %c", "1 2 3\n", " line 1: record cut short: 3 of 4 fields"},
      {"%d %f %f %c", "x 2 3 c\n", " line 1: field 1 (\"x\") is not an integer"},
      {"%d %f %f %c", "1 2 , c\n", " line 1: field 3 (\",\") is not a number"},
      {"%d %f %f %c", "9999999999 2 3 c\n",
       " line 1: field 1 (\"9999999999\") is out of range for an integer"},
  };
  for (const Case& c : cases) {
    const std::string file = write("abc.pmpt", c.content);
    try {
      textread(file, c.format);
      ADD_FAILURE() << "no error for " << c.content;
    } catch (const TextFormatError& e) {
      EXPECT_EQ(e.what(), file + c.message);
    }
  }
}

TEST_F(TextFileTest, TextreadLongFieldIsShortenedInTheMessage) {
  const std::string file = write("abc.stpt", "1 2 " + std::string(100, 'x') + " c\n");
  try {
    textread(file, "%d %f %f %c");
    ADD_FAILURE() << "no error";
  } catch (const TextFormatError& e) {
    EXPECT_EQ(e.what(), file + " line 1: field 3 (\"" + std::string(37, 'x') + "...\") is not a number");
  }
}

TEST_F(TextFileTest, TextreadMissingFileIsFileNotFound) {
  for (const char* format : {"%[^=]%*c%[^\n]", "%d", "%d %f %f %f %c", "%d %f %f %c"}) {
    try {
      textread(path("Settings.txt"), format);
      ADD_FAILURE() << "no error for " << format;
    } catch (const FileNotFound& e) {
      // Both sides are C strings, so EXPECT_STREQ is needed to compare the characters; EXPECT_EQ
      // would compare the pointers.
      EXPECT_STREQ(e.what(), "File not found.");
    }
  }
  EXPECT_THROW(textread(path("no_dir/Settings.txt"), "%d"), FileNotFound);
  EXPECT_THROW(textread("", "%d"), FileNotFound);
}

TEST_F(TextFileTest, TextreadUnreadableFileNamesTheFile) {
  // The name exists, so this must not be reported as a missing file. A caller that treats
  // FileNotFound as the normal absence of an optional file would otherwise ignore the problem.
  fs::create_directories(path("Settings.txt"));
  try {
    textread(path("Settings.txt"), "%d");
    ADD_FAILURE() << "no error";
  } catch (const InvalidFileError& e) {
    EXPECT_EQ(e.what(), "Could not read " + path("Settings.txt") + ": Is a directory");
  }
}

TEST_F(TextFileTest, TextreadRejectsOtherFormats) {
  const std::string file = write("x.txt", "1 2\n");
  // The file exists and can be read, so the error can come only from the format. Even an accepted
  // format with a line feed added is refused.
  for (const char* format : {"%f", "%d %f", "%s", "%d %f %f %f %c\n", ""}) {
    EXPECT_THROW(textread(file, format), std::invalid_argument) << format;
  }
}

// -------------------------------------------------------------- open / close

TEST_F(TextFileTest, FailedOpenGivesIdMinusOneAndEveryUseFails) {
  fs::create_directories(path("a_directory"));
  struct Case {
    std::string name;
    const char* mode;
    std::string message;
  };
  const std::vector<Case> cases = {
      {path("Params.txt"), "rt",
       "Invalid file identifier: could not open " + path("Params.txt") +
           " for reading (No such file or directory)."},
      {path("a_directory"), "rt",
       "Invalid file identifier: could not open " + path("a_directory") +
           " for reading (Is a directory)."},
      {path("a_directory"), "wt",
       "Invalid file identifier: could not open " + path("a_directory") +
           " for writing (Is a directory)."},
      {path("missing/Data.txt"), "wt",
       "Invalid file identifier: could not open " + path("missing/Data.txt") +
           " for writing (No such file or directory)."},
  };
  const std::vector<double> values = {1.0, 2.0};
  for (const Case& c : cases) {
    // A failed open does not throw. The handle keeps the name and the reason, has id -1, and each
    // of the uses below throws that same message, so a caller may test the id or wait for the
    // first use to fail.
    TextFile f = fopen(c.name, c.mode);
    EXPECT_EQ(f.id(), -1) << c.name;
    EXPECT_EQ(f.name(), c.name);
    auto expectInvalid = [&](auto&& use, const char* what) {
      try {
        use();
        ADD_FAILURE() << what << " on " << c.name << " did not fail";
      } catch (const InvalidFileError& e) {
        EXPECT_EQ(e.what(), c.message) << what;
      }
    };
    expectInvalid([&] { fscanf(f, "%f"); }, "fscanf");
    expectInvalid([&] { fscanf(f, "%f", 2); }, "fscanf with a count");
    expectInvalid([&] { fgets(f); }, "fgets");
    expectInvalid([&] { feof(f); }, "feof");
    expectInvalid([&] { fprintf(f, "%f\n", values); }, "fprintf");
    expectInvalid([&] { fprintf(f, "\n"); }, "fprintf without values");
    expectInvalid([&] { fprintf(f, "%s", "text"); }, "fprintf with a text");
    expectInvalid([&] { writeRow(f, values); }, "writeRow");
    // Closing a handle whose open failed is an error too. This differs from a handle that was
    // closed before or moved from, where ClosedAndMovedHandles expects fclose to do nothing.
    expectInvalid([&] { fclose(f); }, "fclose");
  }
  // Opening a file for writing must not create the missing directory on its path.
  EXPECT_FALSE(fs::exists(path("missing")));
}

TEST_F(TextFileTest, OpenFilesHaveDistinctPositiveIds) {
  write("a.txt", "1\n");
  TextFile a = fopen(path("a.txt"), "rt");
  TextFile b = fopen(path("b.txt"), "wt");
  TextFile c = fopen(path("a.txt"), "rt");
  // C gives the numbers 0, 1 and 2 to the standard streams, so a file's id lies above them. Two
  // handles on the same file still have different ids.
  EXPECT_GT(a.id(), 2);
  EXPECT_GT(b.id(), 2);
  EXPECT_GT(c.id(), 2);
  EXPECT_NE(a.id(), b.id());
  EXPECT_NE(a.id(), c.id());
  EXPECT_NE(b.id(), c.id());
  EXPECT_EQ(a.name(), path("a.txt"));
  // An unsupported mode throws at once, while a file that cannot be opened gives id -1: the first
  // is an error in the calling code, the second depends on the disk.
  EXPECT_THROW(fopen(path("a.txt"), "r+"), std::invalid_argument);
  EXPECT_THROW(fopen(path("a.txt"), "at"), std::invalid_argument);
}

// fcreate makes a new file whatever is at the name: a link there goes and its
// target is left as it was; a file there is replaced by an empty one; the
// mode is fopen's (0666 less the umask). A directory is named with its reason.
TEST_F(TextFileTest, FcreateNeverWritesThroughALink) {
  write("target", "outside\n");
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"nothing", [] {}},
      {"a link to a file", [&] { fs::create_symlink(path("target"), path("new.txt")); }},
      {"a dangling link", [&] { fs::create_symlink(path("absent"), path("new.txt")); }},
      {"a file", [&] { write("new.txt", "earlier content\n"); }},
  };
  // With a umask of 022 the mode 0666 becomes 0644, whatever the environment had set. The umask
  // belongs to the whole process, so the earlier one is kept and put back after the loop.
  const mode_t mask = ::umask(022);
  for (const Case& c : cases) {
    c.plant();
    TextFile f = fcreate(path("new.txt"));
    fprintf(f, "%s", "new\n");
    fclose(f);
    EXPECT_EQ(read("new.txt"), "new\n") << c.name;
    EXPECT_EQ(read("target"), "outside\n") << c.name;
    // Writing through the dangling link would have created its target, so the target must still be
    // absent.
    EXPECT_FALSE(fs::exists(path("absent"))) << c.name;
    struct stat st {};
    // lstat looks at the name itself, where stat would follow a link and report a regular file
    // even if the link had survived.
    ASSERT_EQ(::lstat(path("new.txt").c_str(), &st), 0) << c.name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
    EXPECT_EQ(st.st_mode & 0777, 0644u) << c.name;
    // The next case plants something under the same name, and create_symlink fails if the name is
    // taken.
    fs::remove(path("new.txt"));
  }
  ::umask(mask);
  fs::create_directory(path("dir.txt"));
  TextFile d = fcreate(path("dir.txt"));
  EXPECT_EQ(d.id(), -1);
  try {
    fprintf(d, "%s", "x");
    ADD_FAILURE() << "a directory was written";
  } catch (const InvalidFileError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Invalid file identifier: could not open " + path("dir.txt") + " for writing (Is a directory).");
  }
  EXPECT_THROW(fopen(path("x.txt"), "new"), std::invalid_argument);
}

TEST_F(TextFileTest, ClosedAndMovedHandles) {
  write("a.txt", "1 2\n");
  TextFile f = fopen(path("a.txt"), "rt");
  fclose(f);
  EXPECT_NO_THROW(fclose(f));
  EXPECT_THROW(fscanf(f, "%f"), InvalidFileError);
  EXPECT_THROW(fgets(f), InvalidFileError);

  TextFile g = fopen(path("a.txt"), "rt");
  const int id = g.id();
  // The move hands over the open file together with its id. The source is left as a closed handle,
  // so closing it again is harmless and reading from it throws.
  TextFile h = std::move(g);
  EXPECT_EQ(h.id(), id);
  EXPECT_EQ(g.id(), -1);  // NOLINT(bugprone-use-after-move): the moved-from state is tested
  EXPECT_NO_THROW(fclose(g));
  EXPECT_THROW(fgets(g), InvalidFileError);
  EXPECT_TRUE(sameNumbers(fscanf(h, "%f"), {1, 2}));

  TextFile w = fopen(path("b.txt"), "wt");
  fprintf(w, "%s", "kept");
  // The assignment must write out the buffer of the old file before it takes over the new one. The
  // next line reads the file while w is still alive, so the destructor cannot have done that work.
  w = fopen(path("a.txt"), "rt");  // the file open for writing is closed, its bytes written
  EXPECT_EQ(read("b.txt"), "kept");
  {
    TextFile scoped = fopen(path("c.txt"), "wt");
    fprintf(scoped, "%s", "also kept");
  }
  EXPECT_EQ(read("c.txt"), "also kept");
}

TEST_F(TextFileTest, ReadingAndWritingNeedTheRightMode) {
  write("a.txt", "1\n");
  TextFile r = fopen(path("a.txt"), "rt");
  TextFile w = fopen(path("b.txt"), "wt");
  const std::vector<double> one = {1.0};
  EXPECT_THROW(fprintf(r, "%f\n", one), InvalidFileError);
  EXPECT_THROW(writeRow(r, one), InvalidFileError);
  EXPECT_THROW(fscanf(w, "%f"), InvalidFileError);
  EXPECT_THROW(fgets(w), InvalidFileError);
  // That the call throws is already checked on the line above, so this block only has to look at
  // the message.
  try {
    fgets(w);
  } catch (const InvalidFileError& e) {
    EXPECT_EQ(e.what(), "Invalid file identifier: " + path("b.txt") +
                            " is open for writing, not reading.");
  }
}

// --------------------------------------------------------------- fgets / feof

TEST_F(TextFileTest, LineLoopReproducesTheFile) {
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"a\nb\n", {"a\n", "b\n"}},
      {"a\nb", {"a\n", "b"}},
      {"", {}},
      {"\n", {"\n"}},
      {"\n\n", {"\n", "\n"}},
      {"x", {"x"}},
      {"a\r\nb\r\n", {"a\r\n", "b\r\n"}},
      {"a\r\nb", {"a\r\n", "b"}},
      {"mixed\nends\r\n\r\n last \t\r", {"mixed\n", "ends\r\n", "\r\n", " last \t\r"}},
      {std::string("nul\0byte\n", 9), {std::string("nul\0byte\n", 9)}},
  };
  for (const Case& c : cases) {
    write("Vern.txt", c.content);
    TextFile f = fopen(path("Vern.txt"), "rt");
    ASSERT_GT(f.id(), 0);
    // As in C, the end is known only after a read has met it, so even an empty file is not at its
    // end just after opening.
    EXPECT_FALSE(feof(f));
    std::vector<std::string> lines;
    int reads = 0;
    // For "a\nb\n" the loop reads three times: the third read finds nothing and sets the end. For
    // "a\nb" reading the last line already meets the end, so two reads are enough. The limit of
    // 100 keeps a faulty feof from hanging the test.
    while (!feof(f) && reads++ < 100) {
      if (const auto line = fgets(f)) lines.push_back(*line);
    }
    EXPECT_EQ(lines, c.lines) << '"' << c.content << '"';
    // The end is reported as an absent value and not as an empty string, and asking again after
    // the end is allowed.
    EXPECT_FALSE(fgets(f).has_value());
    fclose(f);

    // Written back with "%s", the lines give the same file.
    TextFile out = fopen(path("Vern.txt"), "wt");
    for (const std::string& line : lines) fprintf(out, "%s", line);
    fclose(out);
    EXPECT_EQ(read("Vern.txt"), c.content);
  }
}

TEST_F(TextFileTest, FeofFollowsC) {
  struct Step {
    std::size_t count;  // 0: read every number
    std::vector<double> expected;
    bool eofAfter;
  };
  struct Case {
    const char* content;
    std::vector<Step> steps;
  };
  // Zero is only a mark in this table and selects the overload without a count; it is not passed
  // to fscanf.
  constexpr std::size_t kAll = 0;
  // In "5\n" the line feed ends the number, so reading one number stops short of the end and the
  // next read finds it. In "5" the number itself runs into the end. Reading without a count looks
  // for a further number and so meets the end at once. Text such as abc blocks the reader:
  // repeated calls return nothing and feof stays false.
  const std::vector<Case> cases = {
      {"5\n", {{1, {5}, false}, {1, {}, true}}},
      {"5\n", {{kAll, {5}, true}}},
      {"5", {{1, {5}, true}}},
      {"5 ", {{1, {5}, false}, {1, {}, true}}},
      {"", {{1, {}, true}}},
      {"1 2 3\r\n", {{2, {1, 2}, false}, {2, {3}, true}}},
      {"1 2 3", {{3, {1, 2, 3}, true}}},
      {"1 2 abc 3", {{kAll, {1, 2}, false}, {kAll, {}, false}}},
      {"1.5abc", {{kAll, {1.5}, false}}},
  };
  for (const Case& c : cases) {
    write("x.txt", c.content);
    TextFile f = fopen(path("x.txt"), "rt");
    for (const Step& s : c.steps) {
      const std::vector<double> got = s.count == kAll ? fscanf(f, "%f") : fscanf(f, "%f", s.count);
      EXPECT_TRUE(sameNumbers(got, s.expected)) << '"' << c.content << '"';
      EXPECT_EQ(feof(f), s.eofAfter) << '"' << c.content << '"';
    }
  }
}

TEST_F(TextFileTest, FscanfStopsAtTextAndLeavesItUnread) {
  write("x.txt", "1 2\r\n abc 3\r\n");
  TextFile f = fopen(path("x.txt"), "rt");
  EXPECT_TRUE(sameNumbers(fscanf(f, "%f"), {1, 2}));
  EXPECT_FALSE(feof(f));
  // The white space before the text has been consumed, including the blank that starts the second
  // line, so fgets returns the rest of the line from the a on.
  EXPECT_EQ(fgets(f), std::optional<std::string>("abc 3\r\n"));
  EXPECT_FALSE(feof(f));
  EXPECT_FALSE(fgets(f).has_value());
  EXPECT_TRUE(feof(f));
}

TEST_F(TextFileTest, TemperatureLoopReadsPairsThenStops) {
  for (const char* content : {"0 20\n12 25\n", "0 20\r\n12 25\r\n", "0 20\n12 25"}) {
    write("Temp.txt", content);
    TextFile f = fopen(path("Temp.txt"), "rt");
    std::vector<std::vector<double>> reads;
    while (!feof(f) && reads.size() < 10) reads.push_back(fscanf(f, "%f", 2));
    // A final line end costs one more round: the second read stops before it, feof is still false,
    // and the third read comes back empty. A caller of this loop must therefore be ready for an
    // empty result.
    const bool finalLineEnd = std::string(content).back() == '\n';
    ASSERT_EQ(reads.size(), finalLineEnd ? 3u : 2u) << content;
    EXPECT_TRUE(sameNumbers(reads[0], {0, 20}));
    EXPECT_TRUE(sameNumbers(reads[1], {12, 25}));
    if (finalLineEnd) {
      EXPECT_TRUE(reads[2].empty());
    }
  }
}

TEST_F(TextFileTest, FscanfReadsWrittenTablesAndNumberWords) {
  write("Data.txt", "1.000000\t-2.500000\t\r\n3.000000\t4.000000\t\r\n");
  TextFile f = fopen(path("Data.txt"), "rt");
  EXPECT_TRUE(sameNumbers(fscanf(f, "%f"), {1, -2.5, 3, 4}));
  EXPECT_TRUE(feof(f));

  write("w.txt", "NaN nan NAN Inf -INF +inf Infinity -infinity 1e400 -1e400 1e-400 +7");
  TextFile g = fopen(path("w.txt"), "rt");
  // The count stops the first call after three numbers, and the second goes on from there. 1e-400
  // underflows to 0.0 and 1e400 overflows to infinity, as in str2double.
  EXPECT_TRUE(sameNumbers(fscanf(g, "%f", 3), {kNaN, kNaN, kNaN}));
  EXPECT_TRUE(sameNumbers(fscanf(g, "%f"),
                          {kInf, -kInf, kInf, kInf, -kInf, kInf, -kInf, 0.0, 7.0}));
  EXPECT_THROW(fscanf(g, "%d"), std::invalid_argument);
  EXPECT_THROW(fscanf(g, "%g", 1), std::invalid_argument);
}

// ------------------------------------------------------------------- writing

TEST_F(TextFileTest, FprintfFormats) {
  const std::vector<double> values = {0.5, -2.0, 12.5, 0.0000004, -0.0, kNaN, kInf, -kInf};
  const std::string printed = "0.500000|-2.000000|12.500000|0.000000|-0.000000|NaN|Inf|-Inf|";
  auto with = [&](char separator) {
    std::string s = printed;
    for (char& c : s) {
      if (c == '|') c = separator;
    }
    return s;
  };
  const std::vector<double> none;
  struct Case {
    const char* name;
    std::function<void(TextFile&)> write;
    std::string expected;
  };
  // A format with "%f" is repeated for each value, so no values means no output, while "\n" alone
  // is written once whatever is passed with it. A text given to "%s" is copied as it stands,
  // percent signs and backslashes included. An empty row still writes its line end, an empty
  // column nothing.
  const std::vector<Case> cases = {
      {"column", [&](TextFile& f) { fprintf(f, "%f\n", values); }, with('\n')},
      {"row", [&](TextFile& f) { fprintf(f, "%f\t", values); fprintf(f, "\n"); }, with('\t') + "\n"},
      {"line end", [&](TextFile& f) { fprintf(f, "\n"); }, "\n"},
      {"line end given values", [&](TextFile& f) { fprintf(f, "\n", values); }, "\n"},
      {"no values", [&](TextFile& f) { fprintf(f, "%f\n", none); fprintf(f, "%f\t", none); }, ""},
      {"conversion without values",
       [&](TextFile& f) { fprintf(f, "%f\n"); fprintf(f, "%f\t"); fprintf(f, "%s"); }, ""},
      {"text", [&](TextFile& f) { fprintf(f, "%s", "100% done \\n %s %f\r\n"); },
       "100% done \\n %s %f\r\n"},
      {"empty text", [&](TextFile& f) { fprintf(f, "%s", ""); }, ""},
      {"empty rows", [&](TextFile& f) { writeRow(f, none); writeRow(f, none); }, "\n\n"},
      {"writeRow", [&](TextFile& f) { writeRow(f, values); }, with('\t') + "\n"},
      {"writeColumn", [&](TextFile& f) { writeColumn(f, values); writeColumn(f, none); }, with('\n')},
  };
  for (const Case& c : cases) {
    TextFile f = fopen(path("out.txt"), "wt");
    c.write(f);
    // The output is buffered, so the file has to be closed before its content is compared.
    fclose(f);
    EXPECT_EQ(read("out.txt"), c.expected) << c.name;
  }
}

TEST_F(TextFileTest, FprintfRejectsOtherFormats) {
  TextFile f = fopen(path("out.txt"), "wt");
  const std::vector<double> one = {1.0};
  // "%f" must be followed by exactly one separator, a line feed or a tab. "%s" is refused here
  // because the argument is a list of numbers and not a text.
  for (const char* format : {"%f", "%d\n", "%g\t", "%s", "%f\n\n", "\t", ""}) {
    EXPECT_THROW(fprintf(f, format, one), std::invalid_argument) << format;
  }
  for (const char* format : {"%f", "%d", "\t", "x"}) {
    EXPECT_THROW(fprintf(f, format), std::invalid_argument) << format;
  }
  for (const char* format : {"%f\n", "\n", "%d"}) {
    EXPECT_THROW(fprintf(f, format, std::string_view("text")), std::invalid_argument) << format;
  }
  fclose(f);
  // The refused calls left nothing behind: the format is checked before output is produced.
  EXPECT_EQ(read("out.txt"), "");
}

TEST_F(TextFileTest, WriteRowMatchesFprintfOnLargeTables) {
  // Far more than one buffer, to cover every way a row meets a buffer end.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> magnitude(-3.0, 12.0);
  std::uniform_int_distribution<int> columns(0, 40);
  // writeColumn likewise, one value a line; now and then a row too wide for
  // one buffer.
  TextFile a = fopen(path("rows.txt"), "wt");
  TextFile b = fopen(path("fprintf.txt"), "wt");
  TextFile c = fopen(path("columns.txt"), "wt");
  std::string expected, expectedColumns;
  char buf[400];
  for (int r = 0; r < 20000; ++r) {
    // Five of the 20,000 rows have 1000 values, the first of them at r = 1; the others have 0 to
    // 40. The wide rows do not fit the usual pattern of many rows to a buffer, and the empty ones
    // test the bare line end.
    std::vector<double> row(static_cast<std::size_t>(r % 4999 == 1 ? 1000 : columns(rng)));
    for (double& v : row) v = (rng() % 3 == 0 ? -1.0 : 1.0) * std::pow(10.0, magnitude(rng));
    // 1e300 takes 308 characters, so a row that reserves room by the usual length of a number
    // would run out of space.
    if (r % 97 == 0 && !row.empty()) row[0] = 1e300;
    writeRow(a, row);
    fprintf(b, "%f\t", row);
    fprintf(b, "\n");
    writeColumn(c, row);
    // Forty long texts go between the rows of this file only. They shift where the later rows meet
    // the end of the buffer. They are not part of the expected text and are cut out again before
    // the comparison; the letter z does not occur in printed numbers.
    if (r % 501 == 0) fprintf(b, "%s", std::string(70000, 'z'));
    for (double v : row) {
      expected.append(buf, static_cast<std::size_t>(std::snprintf(buf, sizeof buf, "%f\t", v)));
      expectedColumns.append(buf, static_cast<std::size_t>(std::snprintf(buf, sizeof buf, "%f\n", v)));
    }
    expected += '\n';
  }
  fclose(a);
  fclose(b);
  fclose(c);
  // The strings are compared inside EXPECT_TRUE because EXPECT_EQ would print both large texts on
  // a mismatch.
  EXPECT_TRUE(read("rows.txt") == expected);
  EXPECT_TRUE(read("columns.txt") == expectedColumns);
  std::string withText = read("fprintf.txt");
  std::string::size_type at = 0;
  while ((at = withText.find(std::string(70000, 'z'))) != std::string::npos) withText.erase(at, 70000);
  EXPECT_TRUE(withText == expected);
}

TEST_F(TextFileTest, WriteTruncatesAnExistingFile) {
  write("Data.txt", "old content that is longer\n");
  TextFile f = fopen(path("Data.txt"), "wt");
  fprintf(f, "%s", "new");
  fclose(f);
  EXPECT_EQ(read("Data.txt"), "new");
  // Opening for writing is enough to empty the file, even if nothing is written afterwards.
  TextFile g = fopen(path("Data.txt"), "wt");
  fclose(g);
  EXPECT_EQ(read("Data.txt"), "");
}

TEST(TextFileWrite, FullDiskRaisesWriteError) {
  // On Linux this device can be opened, but writing to it fails as if the disk were full. The test
  // is skipped where it does not exist.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  {
    TextFile f = fopen("/dev/full", "wt");
    ASSERT_GT(f.id(), 0);
    // This text is small enough to stay in the buffer, so the error first appears in fclose. A
    // caller that wants to know whether its data was written has to close the file explicitly.
    fprintf(f, "%s", "a short text that stays in the buffer");
    try {
      fclose(f);
      ADD_FAILURE() << "fclose did not fail";
    } catch (const WriteError& e) {
      EXPECT_STREQ(e.what(), "Could not write /dev/full: No space left on device");
    }
    // The failed close still leaves the handle closed, so closing it again does nothing and does
    // not repeat the error.
    EXPECT_NO_THROW(fclose(f));
  }
  {
    TextFile f = fopen("/dev/full", "wt");
    // Thirteen values of ten characters each and a line end make 131 bytes a row, about 13 MB for
    // the whole loop. The buffer must be written out on the way, so the error has to surface in
    // writeRow and not only at the close.
    const std::vector<double> row(13, 12.345678);
    bool raised = false;
    try {
      for (int i = 0; i < 100000; ++i) writeRow(f, row);
    } catch (const WriteError&) {
      raised = true;
    }
    EXPECT_TRUE(raised) << "writing many rows to a full disk passed silently";
  }
  {
    TextFile f = fopen("/dev/full", "wt");
    EXPECT_THROW(fprintf(f, "%s", std::string(1 << 20, 'x')), WriteError);
  }
  {
    TextFile f = fopen("/dev/full", "wt");
    // The line end waits in the buffer until the handle goes out of scope. An exception leaving a
    // destructor would end the program, so this path loses the error.
    fprintf(f, "\n");
  }  // the destructor meets the error and must not throw
}

// ------------------------------------------------------------- exist / delete

TEST_F(TextFileTest, ExistAndDelete) {
  write("LD.txt", "0 1\n");
  fs::create_directories(path("sub"));
  // A regular file gives 2 and a missing name 0. A directory also gives 0, so 0 does not mean that
  // the name is free; notAFile tells the two apart.
  EXPECT_EQ(exist(path("LD.txt"), "file"), 2);
  EXPECT_EQ(exist(path("Temp.txt"), "file"), 0);
  EXPECT_EQ(exist(path("sub"), "file"), 0);
  EXPECT_EQ(exist("", "file"), 0);
  EXPECT_THROW(exist(path("LD.txt"), "dir"), std::invalid_argument);

  deleteFile(path("LD.txt"));
  EXPECT_EQ(exist(path("LD.txt"), "file"), 0);
  EXPECT_FALSE(fs::exists(path("LD.txt")));
  try {
    deleteFile(path("LD.txt"));
    ADD_FAILURE() << "deleting a missing file passed";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), "Could not delete " + path("LD.txt") + ": No such file or directory");
  }
  // The directory is empty, so a general remove call would have deleted it. deleteFile refuses it
  // and leaves it in place.
  EXPECT_THROW(deleteFile(path("sub")), std::runtime_error);
  EXPECT_TRUE(fs::exists(path("sub")));
}

// What stands under a name that exist() does not count as a file, and the
// warning of a reader of an optional file.
TEST_F(TextFileTest, NotAFileNamesWhatStandsThere) {
  write("file.txt", "0 1\n");
  fs::create_directories(path("dir"));
  fs::create_symlink(path("dir"), path("to_dir"));
  fs::create_symlink(path("gone"), path("dangling"));
  fs::create_symlink(path("file.txt"), path("to_file"));
  // The FIFO has to be recognised without opening it for reading, since such an open normally
  // waits until a writer appears and would hang the test.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  // An empty answer means either a regular file, directly or through a link, or nothing at all. A
  // link is named together with what it leads to, and a dangling link is not treated as a missing
  // name.
  const std::pair<const char*, const char*> cases[] = {
      {"file.txt", ""},          {"to_file", ""},           {"missing", ""},
      {"dir", "a directory"},    {"to_dir", "a link to a directory"},
      {"dangling", "a link to nothing"}, {"fifo", "a FIFO"},
  };
  for (const auto& [name, what] : cases) EXPECT_EQ(notAFile(path(name)), what) << name;
  EXPECT_EQ(notAFile("/dev/null"), "a device");

  Warnings warnings;
  // Of the three calls only the second adds a warning: a missing file is a normal absence, and a
  // null list is accepted and ignored. The message joins the path, the words of notAFile and the
  // consequence given by the caller.
  warnIfNotAFile(path("missing"), "nothing is read", &warnings);
  warnIfNotAFile(path("dir"), "nothing is read", &warnings);
  warnIfNotAFile(path("dir"), "nothing is read", nullptr);
  EXPECT_EQ(warnings, (Warnings{path("dir") + " is a directory, so it is taken as absent: nothing is read"}));
}

TEST_F(TextFileTest, DeletingAFileJustReadKeepsTheReadContent) {
  write("Params.txt", "1.5 2.5\n");
  TextFile f = fopen(path("Params.txt"), "rt");
  // The file is deleted before the first number is read. On POSIX systems the data of a removed
  // file lives on while it is open, so a handle opened earlier can still deliver it.
  deleteFile(path("Params.txt"));
  EXPECT_TRUE(sameNumbers(fscanf(f, "%f"), {1.5, 2.5}));
  fclose(f);
}

}  // namespace
}  // namespace qv::numeric
